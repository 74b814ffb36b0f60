// The 512-byte datagram every program of the suite exchanges, the message
// type numbers and the status codes a monitor or a console can report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/datagram_socket.h"

namespace kvx {

constexpr std::uint8_t MsgMark = 0xFE;
constexpr int MsgSize = 512;
constexpr int PayloadSize = 509;
// The sockets below wire/ size their frames on their own.
static_assert(MsgSize == DatagramSize && PayloadSize == DatagramPayloadSize);

#pragma pack(push, 1)
struct MonitorMsg {
    std::uint8_t Mark;
    std::uint8_t Status;
    std::uint8_t Type;
    std::uint8_t Payload[PayloadSize];
};
#pragma pack(pop)
static_assert(sizeof(MonitorMsg) == 512);
static_assert(offsetof(MonitorMsg, Status) == 1);
static_assert(offsetof(MonitorMsg, Type) == 2);
static_assert(offsetof(MonitorMsg, Payload) == 3);

// A login's cookie: the last four bytes of the frame. A successful login (0
// or 84 with the right access code) finds it there in its answer, and every
// request that changes the monitor or makes it act carries it back in the
// same place; 0 is no cookie. No record reaches these bytes, and the
// byte-order codec leaves them alone: they are copied as they came.
constexpr int CookieOffset = MsgSize - 4;
constexpr int CookieSize = 4;
// The same bytes counted from the start of the payload.
constexpr int PayloadCookieOffset = CookieOffset - static_cast<int>(offsetof(MonitorMsg, Payload));
static_assert(PayloadCookieOffset + CookieSize == PayloadSize);

inline std::uint32_t PayloadCookie(const std::uint8_t* payload) {
    std::uint32_t v;
    std::memcpy(&v, payload + PayloadCookieOffset, sizeof v);
    return v;
}
inline void PutPayloadCookie(std::uint8_t* payload, std::uint32_t cookie) {
    std::memcpy(payload + PayloadCookieOffset, &cookie, sizeof cookie);
}

// What a monitor's answer carries in the cookie's place, unless it is a
// successful login's, which carries the cookie there (a cookie never
// equals it): a monitor drops any frame that carries it, so it never
// answers an answer, whatever ports the two ends use, and an echo of its
// own answer ends there. Consoles read no record that reaches these
// bytes, and ours take a cookie only from an authorised login's answer.
// Group frames carry their authenticator here and are not marked: an
// answer to an authentic group datagram keeps its bytes.
constexpr std::uint8_t AnswerMark[CookieSize] = {'K', 'v', 'A', 0xA5};

inline bool CarriesAnswerMark(const std::uint8_t* payload) {
    return std::memcmp(payload + PayloadCookieOffset, AnswerMark, CookieSize) == 0;
}
inline void PutAnswerMark(std::uint8_t* payload) {
    std::memcpy(payload + PayloadCookieOffset, AnswerMark, CookieSize);
}

enum StatusCode : std::uint8_t {
    StatusOk = 0,
    StatusNotAvailable = 1,
    StatusCannotUnload = 2,
    StatusBadRequest = 3,
    StatusLoginFailed = 4,
    StatusFileBusy = 5,
    StatusFileError = 6,
    StatusUpsIoError = 7,
    StatusAccessDenied = 8,
    StatusModemError = 9,
    StatusCommandFailed = 10,
    StatusNoMemory = 11,
    StatusNoResponse = 12,
    StatusSendFailed = 13,
    StatusNoHelp = 14,
    StatusContacting = 15,
    StatusContacting2 = 16,
    StatusCommOk = 17,
    StatusNoUdpPort = 22,
    StatusNoNode = 24,
    StatusUnknownHost = 25,
    StatusNodeSilent = 26,
};

enum MsgType : std::uint8_t {
    MsgSystemInfo = 0,
    MsgGetUpsIdentity = 1,
    MsgAlarmTable = 2,
    MsgSetAccessCode = 3,
    MsgGetOutputData = 4,
    MsgGetInputData = 5,
    MsgGetBatteryData = 6,
    MsgGetUpsSettings = 7,
    MsgSetUpsSettings = 8,
    MsgGetShutdownTiming = 9,
    MsgSetShutdownTiming = 10,
    MsgGetShutdownLead = 11,
    MsgSetShutdownLead = 12,
    MsgGetTestInterval = 13,
    MsgSetTestInterval = 14,
    MsgReserved15 = 15,
    MsgReserved16 = 16,
    MsgGetPowerLogSize = 17,
    MsgGetPowerLogLines = 18,
    MsgClearPowerLog = 19,
    MsgGetBatteryLogSize = 20,
    MsgGetBatteryLogLines = 21,
    MsgClearBatteryLog = 22,
    MsgReserved23 = 23,
    MsgReserved24 = 24,
    MsgReserved25 = 25,
    MsgReserved26 = 26,
    MsgStartHardwareTest = 27,
    MsgStartMaintenanceTest = 28,
    MsgReboot = 29,
    MsgTimedShutdown = 30,
    MsgPermanentShutdown = 31,
    MsgShutdownSystem = 32,
    MsgCancelShutdown = 33,
    MsgUnloadMonitor = 34,
    MsgJoinGroup = 35,
    MsgLeaveGroup = 36,
    MsgGetMember = 37,
    MsgGetEventLines = 38,
    MsgGetCounters = 39,
    MsgReserved40 = 40,
    MsgReserved41 = 41,
    MsgReserved42 = 42,
    MsgReserved43 = 43,
    MsgReserved44 = 44,
    MsgGetAlert = 45,
    MsgSetAlert = 46,
    MsgGetAlertCommand = 47,
    MsgSetAlertCommand = 48,
    MsgTestAlertCommand = 49,
    MsgGetAlertEmail = 50,
    MsgSetAlertEmail = 51,
    MsgTestAlertEmail = 52,
    MsgGetAlertModem = 53,
    MsgSetAlertModem = 54,
    MsgTestAlertModem = 55,
    MsgGetAlertRecipient = 56,
    MsgSetAlertRecipient = 57,
    MsgTestAlertRecipient = 58,
    MsgCommitAlerts = 59,
    MsgRestoreAlertDefaults = 60,
    MsgGetUserCount = 61,
    MsgGetUser = 62,
    MsgCountPowerLog = 63,
    MsgGetPowerLogRecords = 64,
    MsgErasePowerLog = 65,
    MsgGetHostName = 66,
    MsgGetAlertCount = 67,
    MsgUpsPassThrough = 68,
    MsgGetSegmentTable = 69,
    MsgGetHardwareOptions = 70,
    MsgSetHardwareOptions = 71,
    MsgGetSegmentRunTimes = 72,
    MsgSetSegmentRunTimes = 73,
    MsgGetComputer = 74,
    MsgSetComputer = 75,
    MsgGetRestartDelays = 76,
    MsgSetRestartDelays = 77,
    MsgGetWeeklySchedule = 78,
    MsgSetWeeklySchedule = 79,
    MsgCountdownReport = 80,
    MsgOrderedShutdown = 81,
    MsgSegmentCommand = 82,
    MsgComputerCommand = 83,
    MsgDirectSystemInfo = 84,
    MsgGetBatteryMgmt = 85,
    MsgSetBatteryMgmt = 86,
    MsgGetProgramList = 87,
    MsgGetProgramInfo = 88,
    MsgGetDataLogSetup = 89,
    MsgSetDataLogSetup = 90,
    MsgClearDataLog = 91,
    MsgReadDataLog = 92,
    MsgFillDates = 93,
    MsgGetNextScheduledOn = 94,
    MsgReserved95 = 95,
    MsgReserved96 = 96,
    MsgReserved97 = 97,
    MsgGetUpsOption = 98,
    MsgSetUpsOption = 99,
    MsgReserved100 = 100,
    MsgReserved101 = 101,
    MsgShutdownNow = 102,
};

constexpr int MsgTypeCount = 103;

// The requests a monitor takes only with the access code or from a
// logged-in sender with its cookie: the consoles send the cookie with these.
// The monitor's catalogue gates exactly these (checked where it is built).
constexpr std::uint8_t GatedTypes[] = {
    MsgSetAccessCode,
    MsgSetUpsSettings,
    MsgSetShutdownTiming,
    MsgSetShutdownLead,
    MsgSetTestInterval,
    MsgClearPowerLog,
    MsgClearBatteryLog,
    MsgStartHardwareTest,
    MsgStartMaintenanceTest,
    MsgReboot,
    MsgTimedShutdown,
    MsgPermanentShutdown,
    MsgCancelShutdown,
    MsgUnloadMonitor,
    MsgSetAlert,
    MsgSetAlertCommand,
    MsgTestAlertCommand,
    MsgSetAlertEmail,
    MsgTestAlertEmail,
    MsgSetAlertModem,
    MsgTestAlertModem,
    MsgSetAlertRecipient,
    MsgTestAlertRecipient,
    MsgCommitAlerts,
    MsgRestoreAlertDefaults,
    MsgErasePowerLog,
    MsgUpsPassThrough,
    MsgSetHardwareOptions,
    MsgSetSegmentRunTimes,
    MsgSetComputer,
    MsgSetRestartDelays,
    MsgSetWeeklySchedule,
    MsgSetBatteryMgmt,
    MsgSetDataLogSetup,
    MsgClearDataLog,
    MsgSetUpsOption,
};

constexpr bool IsGatedType(std::uint8_t type) {
    for (std::uint8_t gated : GatedTypes)
        if (gated == type) return true;
    return false;
}

// A 16-bit word of a payload at any offset (payloads are little-endian and
// unaligned; the byte-order codec has already run).
inline std::uint16_t PayloadWord(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A request's handler: reads the request from the payload, writes its
// answer over it and returns the status.
using RequestHandler = int (*)(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

}  // namespace kvx
