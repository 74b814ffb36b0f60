// The small request and answer records of the message catalogue that no
// subsystem owns: access codes, UPS power commands, shutdown timing, the
// group join and member records, the battery-management settings, the
// program list and the internal segment and computer switch orders.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/config_records.h"

namespace kvx {

// One-word payloads carry a bare u16 at payload offset 0 (a u32 for the log
// counts of 17, 20 and 63, a u8 for the option byte of 70 and 71).
constexpr std::uint16_t CountdownNone = 1000;            // minutes: no countdown runs
constexpr std::uint16_t OrderedShutdownCancel = 0x7FFF;  // minutes word of 81
constexpr std::uint16_t SegmentNeverOff = 0x7FFF;        // SegmentCommand off minutes
constexpr int MemberSlots = 64;                          // slot word of 37: 0 to 63

constexpr int JoinTextSize = 32;
constexpr int JoinPortSize = 5;

constexpr int ProgramFileNameSize = 220;
constexpr int ProgramVersionSize = 6;
constexpr int ProgramDateSize = 18;
constexpr int ProgramTitleSize = 220;

// Messages 31 and 33 carry only the code and the segment.
constexpr int UpsPowerCommandShortSize = 52;

#pragma pack(push, 1)
struct AccessCodePair {
    std::uint8_t CurrentCode[AccessCodeSize];  // 0, scrambled; checked by the gate
    std::uint8_t NewCode[AccessCodeSize];      // 50, scrambled; stored as it comes
};

// Messages 29 and 30 send all 54 bytes; 31 and 33 send the first 52 and the
// receiver must not read RestartAfter for them.
struct UpsPowerCommand {
    std::uint8_t AccessCode[AccessCodeSize];  // 0, scrambled
    std::uint16_t Segment;                    // 50, 0 = the whole UPS output
    std::uint16_t RestartAfter;               // 52, seconds (29) or minutes (30)
};

struct ShutdownTiming {
    std::uint16_t WinkTime;       // 0, seconds
    std::uint16_t CountdownTime;  // 2, minutes
};

struct JoinRecord {
    char Name[JoinTextSize];     // 0, zero-filled
    char Address[JoinTextSize];  // 32, member's dotted address on the join's interface
    char Port[JoinPortSize];     // 64, member's kvx port as decimal text
};

struct MemberRecord {
    std::uint16_t Slot;          // 0, 0 to 63, echoed from the request
    std::uint8_t InUse;          // 2
    char Name[JoinTextSize];     // 3
    char Address[JoinTextSize];  // 35
    char Port[JoinPortSize];     // 67
    std::uint8_t Unused72[2];    // 72
};

struct CountdownReport {
    std::uint16_t MinutesLeft;   // 0, CountdownNone when no countdown runs
    std::uint16_t ShutdownLead;  // 2, seconds
};

struct BatteryMgmtSettings {
    std::uint8_t RunTimeShutdown;  // 0
    std::uint8_t Pad1;             // 1
    std::uint16_t ReserveMinutes;  // 2
};

struct ProgramList {
    std::uint16_t ProgramCount;  // 0, program files found
};

struct ProgramInfo {
    std::uint16_t ProgramIndex;            // 0, request
    char FileName[ProgramFileNameSize];    // 2
    char VersionText[ProgramVersionSize];  // 222, "4.16"
    char DateText[ProgramDateSize];        // 228, "mm/dd/yy hh:mm:ss"
    char Title[ProgramTitleSize];          // 246
};

struct SegmentCommand {
    std::uint16_t Segment;       // 0
    std::uint16_t OffMinutes;    // 2, SegmentNeverOff: leave the segment on
    std::uint16_t RestartDelay;  // 4, how long the segment stays off once switched
};

struct ComputerCommand {
    std::uint16_t Segment;     // 0, 0 = the whole UPS output
    std::uint16_t OffSeconds;  // 2
};
#pragma pack(pop)

static_assert(sizeof(AccessCodePair) == 100);
static_assert(offsetof(AccessCodePair, NewCode) == 50);

static_assert(sizeof(UpsPowerCommand) == 54);
static_assert(offsetof(UpsPowerCommand, Segment) == 50);
static_assert(offsetof(UpsPowerCommand, RestartAfter) == UpsPowerCommandShortSize);

static_assert(sizeof(ShutdownTiming) == 4);
static_assert(offsetof(ShutdownTiming, CountdownTime) == 2);

static_assert(sizeof(JoinRecord) == 69);
static_assert(offsetof(JoinRecord, Address) == 32);
static_assert(offsetof(JoinRecord, Port) == 64);

static_assert(sizeof(MemberRecord) == 74);
static_assert(offsetof(MemberRecord, InUse) == 2);
static_assert(offsetof(MemberRecord, Name) == 3);
static_assert(offsetof(MemberRecord, Address) == 35);
static_assert(offsetof(MemberRecord, Port) == 67);
static_assert(offsetof(MemberRecord, Unused72) == 72);

static_assert(sizeof(CountdownReport) == 4);
static_assert(offsetof(CountdownReport, ShutdownLead) == 2);

static_assert(sizeof(BatteryMgmtSettings) == 4);
static_assert(offsetof(BatteryMgmtSettings, ReserveMinutes) == 2);

static_assert(sizeof(ProgramList) == 2);

static_assert(sizeof(ProgramInfo) == 466);
static_assert(offsetof(ProgramInfo, FileName) == 2);
static_assert(offsetof(ProgramInfo, VersionText) == 222);
static_assert(offsetof(ProgramInfo, DateText) == 228);
static_assert(offsetof(ProgramInfo, Title) == 246);

static_assert(sizeof(SegmentCommand) == 6);
static_assert(offsetof(SegmentCommand, OffMinutes) == 2);
static_assert(offsetof(SegmentCommand, RestartDelay) == 4);

static_assert(sizeof(ComputerCommand) == 4);
static_assert(offsetof(ComputerCommand, OffSeconds) == 2);

}  // namespace kvx
