// kvx.cfg and the records built from it: the port settings of messages 7/8
// and the system information of messages 0/84.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int AccessCodeSize = 50;

#pragma pack(push, 1)
// Packed to exactly 256 bytes with no padding of its own, so the static_asserts below pin each
// offset. The Reserved fields hold those offsets in place. Changing any field's type or order
// moves every later offset, and the build then stops on an assert.
struct ConfigRecord {
    std::uint8_t LowBatterySignal;            // 0
    std::uint8_t ShutdownSignal;              // 1
    // The value that picks the driver row, as the operation layer reads it at every call.
    std::uint8_t UpsType;                     // 2
    // From here to PortAddress the layout repeats UpsSettings two bytes further on: FirstPort sits
    // at 4 here and at 2 there, and PortAddress at 138 here and at 136 there.
    std::uint8_t PortKind;                    // 3
    std::int16_t FirstPort;                   // 4
    std::int16_t LastPort;                    // 6
    char PortPattern[64];                     // 8
    char PortName[64];                        // 72
    std::uint8_t PortIrq;                     // 136
    std::uint8_t Reserved137;                 // 137
    std::uint16_t PortAddress;                // 138
    // Wink seconds, countdown minutes and lead seconds, held within TimingMax and the lead range
    // declared below. The defaults are 5, 5 and 180.
    std::uint16_t WinkTime;                   // 140
    std::uint16_t CountdownTime;              // 142
    std::uint16_t ShutdownLead;               // 144
    std::uint16_t TestInterval;               // 146
    std::uint8_t LastTestMonth;               // 148
    std::uint8_t LastTestDay;                 // 149
    std::uint16_t LastTestYear;               // 150
    // The same 50-byte scrambled form that the access-code requests carry.
    std::uint8_t AccessCode[AccessCodeSize];  // 152, scrambled
    // These four bytes (a u8, a spare byte, then a u16 at 204) match BatteryMgmtSettings byte for
    // byte.
    std::uint8_t RunTimeShutdown;             // 202
    std::uint8_t Reserved203;                 // 203
    std::uint16_t ReserveMinutes;             // 204
    std::uint8_t Reserved206[2];              // 206
    std::int32_t LogKeepDays;                 // 208
    std::int32_t LogRate;                     // 212
    std::uint16_t LinkBaud;                   // 216
    // Read as one bit per alarm, 13 bytes give 104 bits, which covers AlarmCount's 100 alarms.
    std::uint8_t CriticalAlarmMask[13];       // 218
    std::uint8_t Reserved231[19];             // 231
    std::uint16_t ReplyUnitMs;                // 250
    std::uint8_t ReplyFirstUnits;             // 252
    std::uint8_t ReplyGapUnits;               // 253
    std::uint8_t Reserved254[2];              // 254
};

// The 138-byte port record of messages 7 and 8. AlertModemRecord also embeds it at offset 2 to
// name the modem's device. Pad1 and Pad135 put each u16 on an even offset.
struct UpsSettings {
    std::uint8_t PortKind;      // 0
    std::uint8_t Pad1;          // 1
    std::int16_t FirstPort;     // 2
    std::int16_t LastPort;      // 4
    char PortPattern[64];       // 6
    char PortName[64];          // 70
    std::uint8_t PortIrq;       // 134
    std::uint8_t Pad135;        // 135
    std::uint16_t PortAddress;  // 136
};

// UpsClass values of the system information.
constexpr std::uint8_t UpsClassLineRegulation = 0;
constexpr std::uint8_t UpsClassUnknown = 1;
constexpr std::uint8_t UpsClassBypass = 2;
constexpr std::uint8_t UpsClassOther = 3;
// The class a monitor reports when it has no link to the UPS.
constexpr std::uint8_t UpsClassNoLink = 4;

// SystemInfo's node role: what the installer made of the computer.
constexpr std::uint8_t RoleStandAlone = 0;
constexpr std::uint8_t RoleController = 1;
constexpr std::uint8_t RoleMember = 2;

// The shutdown timing of a first installation and of the consoles'
// "Defaults": wink seconds, countdown minutes, seconds to shut down.
constexpr std::uint16_t DefaultWinkSeconds = 5;
constexpr std::uint16_t DefaultCountdownMinutes = 5;
constexpr std::uint16_t DefaultShutdownLeadSeconds = 180;
// The timing a monitor takes and the installer stores: wink seconds and
// countdown minutes up to 999, of which a group counts down at least a
// minute (so its members hear of it); a lead of 1 to 999 seconds (0 would
// drop the output as the shutdown begins; the UPS takes three digits).
constexpr std::uint16_t TimingMax = 999;
constexpr std::uint16_t ShutdownLeadMin = 1;
constexpr std::uint16_t ShutdownLeadMax = 999;
// Returns 0 only for RoleStandAlone. Any other byte gets 1, including a value outside the three
// roles. For example, RoleMember (2) gives 1, so a member counts down at least a minute.
constexpr std::uint16_t LowestCountdownMinutes(std::uint8_t role) {
    return role == RoleStandAlone ? 0 : 1;
}

// System information for messages 0 and 84, 497 bytes in all. Inside the 509-byte payload it ends
// at byte 497, before PayloadCookieOffset (505), so filling it never touches the cookie or the
// answer mark.
struct SystemInfo {
    char NodeName[50];                 // 0
    char OsText[25];                   // 50
    char SoftwareText[25];             // 75
    std::uint8_t AlwaysOne;            // 100
    std::uint8_t NodeRole;             // 101
    // The 32-byte group fields and 5-byte port texts match the widths in GroupFile and JoinRecord,
    // so their text fits without trimming.
    char NetworkField[32];             // 102
    char NetworkAddressText[32];       // 134
    char PortText[5];                  // 166
    char GroupNameField[32];           // 171
    char ControllerAddressText[32];    // 203
    char ControllerPortText[5];        // 235
    // A single byte that comes after the texts and comes before the 255-byte table at 241.
    std::uint8_t AuthorisedFlag;       // 240
    std::uint8_t SupportedTypes[255];  // 241
    // Holds one of the UpsClass values above, 0 to 4.
    std::uint8_t UpsClass;             // 496
};
#pragma pack(pop)

// These checks fail the build when the packed layout drifts from the file and wire offsets written
// beside each field.
static_assert(sizeof(ConfigRecord) == 256);
static_assert(offsetof(ConfigRecord, UpsType) == 2);
static_assert(offsetof(ConfigRecord, FirstPort) == 4);
static_assert(offsetof(ConfigRecord, PortPattern) == 8);
static_assert(offsetof(ConfigRecord, PortName) == 72);
static_assert(offsetof(ConfigRecord, PortIrq) == 136);
static_assert(offsetof(ConfigRecord, PortAddress) == 138);
static_assert(offsetof(ConfigRecord, WinkTime) == 140);
static_assert(offsetof(ConfigRecord, CountdownTime) == 142);
static_assert(offsetof(ConfigRecord, ShutdownLead) == 144);
static_assert(offsetof(ConfigRecord, TestInterval) == 146);
static_assert(offsetof(ConfigRecord, LastTestMonth) == 148);
static_assert(offsetof(ConfigRecord, LastTestYear) == 150);
static_assert(offsetof(ConfigRecord, AccessCode) == 152);
static_assert(offsetof(ConfigRecord, RunTimeShutdown) == 202);
static_assert(offsetof(ConfigRecord, ReserveMinutes) == 204);
static_assert(offsetof(ConfigRecord, LogKeepDays) == 208);
static_assert(offsetof(ConfigRecord, LogRate) == 212);
static_assert(offsetof(ConfigRecord, LinkBaud) == 216);
static_assert(offsetof(ConfigRecord, CriticalAlarmMask) == 218);
static_assert(offsetof(ConfigRecord, ReplyUnitMs) == 250);
static_assert(offsetof(ConfigRecord, ReplyFirstUnits) == 252);
static_assert(offsetof(ConfigRecord, ReplyGapUnits) == 253);

// The offsets here are the ConfigRecord offsets minus two, from FirstPort through PortAddress.
static_assert(sizeof(UpsSettings) == 138);
static_assert(offsetof(UpsSettings, FirstPort) == 2);
static_assert(offsetof(UpsSettings, LastPort) == 4);
static_assert(offsetof(UpsSettings, PortPattern) == 6);
static_assert(offsetof(UpsSettings, PortName) == 70);
static_assert(offsetof(UpsSettings, PortIrq) == 134);
static_assert(offsetof(UpsSettings, PortAddress) == 136);

// 497 plus the 3-byte message header is 500, which stays below the cookie's frame offset of 508.
static_assert(sizeof(SystemInfo) == 497);
static_assert(offsetof(SystemInfo, OsText) == 50);
static_assert(offsetof(SystemInfo, SoftwareText) == 75);
static_assert(offsetof(SystemInfo, NodeRole) == 101);
static_assert(offsetof(SystemInfo, NetworkField) == 102);
static_assert(offsetof(SystemInfo, NetworkAddressText) == 134);
static_assert(offsetof(SystemInfo, PortText) == 166);
static_assert(offsetof(SystemInfo, GroupNameField) == 171);
static_assert(offsetof(SystemInfo, ControllerAddressText) == 203);
static_assert(offsetof(SystemInfo, ControllerPortText) == 235);
static_assert(offsetof(SystemInfo, AuthorisedFlag) == 240);
static_assert(offsetof(SystemInfo, SupportedTypes) == 241);
static_assert(offsetof(SystemInfo, UpsClass) == 496);

}  // namespace kvx
