// The ASCII command protocol driver (UpsType 0-4): a UPS that takes
// four-letter text commands at 1200 baud and answers with text lines, with
// binary sub-frames for load segments, pass-through and options.
//
// ascii_driver.cpp: framing, the command table, identification, connect.
// ascii_poll.cpp:   the status poll, device data, alarm codes, segments.
// ascii_commands.cpp: the commands that act on the UPS.
#pragma once
#include <cstdint>

#include "upslink/ups_driver.h"
#include "wire/catalogue_records.h"
#include "wire/ups_records.h"

namespace kvx {

// --- entry points of the operation layer -----------------------------------

extern const UpsDriver g_AsciiDriver;

bool IsAsciiDataPending();
// True while the UPS announces its changes ("UPEA" taken on an open line).
bool AsciiAnnounces();
int PollAsciiUps();
void CloseAsciiUps();
int ConnectAsciiUps();
// Fills serial number, part number and revision; leaves the model alone.
void IdentifyAsciiUps(UpsIdentity* answer);
int SetAsciiTestInterval(int days);
int SwitchAsciiUpsOff(int segment, int seconds);
int ShutdownAsciiLoad(int segment, int delaySeconds, int restartSeconds);
// Cancels a pending power command of the whole UPS; a single segment's
// command cannot be cancelled (3, no traffic).
int CancelAsciiShutdown(int segment);
int StartAsciiSelfTest();
int StartAsciiBatteryTest();
int PassThroughAscii(std::uint8_t* payload);
void ResetAsciiState();
int ReadAsciiOption(std::uint8_t* payload);
int WriteAsciiOption(std::uint8_t* payload);
int GetAsciiLcuAttached(std::uint8_t* payload);
int SetAsciiLcuAttached(std::uint8_t* payload);
int GetAsciiSegmentDelay(int segment, std::int16_t* seconds);
int SetAsciiSegmentDelay(int segment, int seconds);
int SwitchAsciiSegment(const SegmentCommand& command);

// --- the command table --------------------------------------------------------

enum AsciiCommand : int {
    AsciiCmdList = 0,            // "UPCL"
    AsciiCmdBatteryTest = 1,     // "UPBT" days
    AsciiCmdCycleRestart = 2,    // "UPCD" seconds
    AsciiCmdStatus = 3,          // "UPDS"
    AsciiCmdDevice = 4,          // "UPDV"
    AsciiCmdEvents = 5,          // "UPEA"
    AsciiCmdSelfTest = 6,        // "UPIS"
    AsciiCmdPowerCycle = 7,      // "UPPC" guard A
    AsciiCmdPowerDown = 8,       // "UPPD" guard B
    AsciiCmdPowerOff = 9,        // "UPPF" guard A
    AsciiCmdPartNumber = 10,     // "UPPN" 0
    AsciiCmdCancel = 11,         // "UPPU"
    AsciiCmdShutdownDelay = 12,  // "UPSD" seconds
    AsciiCmdSerialNumber = 13,   // "UPSN" 0
    AsciiCmdRevision = 14,       // "UPTP"
    AsciiCmdSegmentDelay = 15,   // "UPLR" segment, minutes
    AsciiCmdSegmentSwitch = 16,  // "UPLC" segment, time
    AsciiCmdSegmentList = 17,    // "UPLC" 0
    AsciiCmdParamWrite = 18,     // "UPPM" parameter, value
    AsciiCmdParamList = 19,      // "UPPM" 0
    AsciiCmdParamRead = 20,      // "UPPM" parameter
    AsciiCmdSubFrame = 21,       // "UP??": the staged sub-frame
    AsciiCommandCount = 22,
};

struct AsciiCommandEntry {
    std::uint32_t Supported;
    const char* Format;  // nullptr ends the table
};
// AsciiCommandCount entries and the end mark; only entry 0 is supported
// until the UPS's command list has been read.
extern AsciiCommandEntry g_AsciiCommands[AsciiCommandCount + 1];

constexpr int AsciiReplyLimit = 1000;
constexpr int SubFrameDataLimit = 255;

struct SubFrame {
    std::uint8_t Group;
    std::uint8_t Op;
    std::uint8_t Length;
    std::uint8_t Data[SubFrameDataLimit];
};

// Stages a sub-frame request for SendAsciiCommand(AsciiCmdSubFrame);
// false (nothing staged) when it carries more than 7 data bytes.
bool StageSubFrame(std::uint8_t group, std::uint8_t op, const std::uint8_t* data, int length);
// The answer to the last sub-frame exchange that returned 0.
const SubFrame& SubFrameAnswer();
// Sends a staged sub-frame and checks its answer: 0, 3 or 7.
int SendSubFrame(std::uint8_t group, std::uint8_t op, const std::uint8_t* data, int length);

// Sends entry `index` formatted with a and b (or the staged sub-frame) and
// takes its reply: 0, 3 (not in the UPS's list) or 7 (no usable reply).
// Identifies the UPS first when its command list has not been read.
int SendAsciiCommand(int index, int a = 0, int b = 0);
// Opens the line and identifies the UPS when that has not been done: 0 or
// the failing status.
int EnsureAsciiIdentified();
// The text of the last text reply, NUL-terminated.
const char* AsciiReplyText();

int ReadAsciiCommandList();
// Mode 0: a "UPCL" reply; modes 10, 13, 14: the part number, serial number
// and revision replies. True when the reply was accepted.
bool ParseCommandList(int mode);
void MapOemPartNumber(UpsIdentity* answer);
std::uint8_t SumSubframe(const std::uint8_t* frame);

// Driver state readable by the other driver files and by tests.
struct AsciiDriverState {
    std::uint8_t CommandListRead;
    std::uint8_t DeviceDataRead;
    std::uint8_t BatteryMgmtSeen;  // kept across resets
    std::uint8_t LinkBusy;
    std::uint8_t OptionBytes[8];
    UpsIdentity Identity;  // as the UPS reported it, until the next reset
    // Exchanges that ended in 7 since start; identification compares it to
    // tell a transient failure from what the UPS reported.
    std::uint32_t FailedExchanges;
    // Until this monotonic time a power-off order the UPS accepted is
    // outstanding: no identification may switch segments on or rewrite the
    // shutdown delay. Kept across resets.
    long long OffOrderedUntil;
};
extern AsciiDriverState g_Ascii;

// Default capability bytes of the sub-frame groups 0x80-0x87.
extern const std::uint8_t AsciiDefaultOptionBytes[8];

// --- polling ---------------------------------------------------------------------

int ReadAsciiDeviceData();
bool ParseStatusReply(const char* reply);
bool ParseDeviceDataReply(const char* reply);
// "dddd.dd" or "-ddd.dd" in hundredths; false (out unchanged) when the
// text has another form.
bool ParseAsciiValue(const char* text, std::int32_t* out);
int GetStatusCodeAlarm(const char* code);
int MapOutputMeterKey(const char* key);
int MapInputMeterKey(const char* key);
int MapBatteryMeterKey(const char* key);
int MapOutputNominalKey(const char* key);
int MapInputNominalKey(const char* key);
int MapBatteryNominalKey(const char* key);
// Load-segment discovery during identification: by "UPPM"/"UPLC", and by
// the segment sub-frame group.
void ReadAsciiSegmentSupport();
void ReadAsciiSegmentCount();

// --- commands ---------------------------------------------------------------------

int ShutdownAsciiSegments(int segment, int delaySeconds, int restartSeconds);
int SwitchAsciiSegments(int segment, int offMinutes, int restart);
int ReadAsciiSegmentDelay(int segmentByte);
// True while a power-off order the UPS accepted is outstanding.
bool IsAsciiPowerOffPending();

}  // namespace kvx
