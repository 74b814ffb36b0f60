#include "upslink/ups_ops.h"

#include <cstring>
#include <initializer_list>

#include "monitor/catalogue.h"
#include "monitor/alarm_scan.h"
#include "monitor/alarms.h"
#include "wire/catalogue_records.h"
#include "common/clock.h"
#include "monitor/config.h"
#include "wire/message.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/timers.h"
#include "upslink/ascii_driver.h"
#include "upslink/binary_driver.h"
#include "upslink/dry_contact.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "upslink/serial_line.h"
#include "wire/ups_records.h"

namespace kvx {

std::time_t g_LastPollTime = 0;

UpsFamily GetUpsFamily(std::uint8_t upsType) {
    if (upsType <= 4) return UpsFamilyAscii;
    if (upsType == 5) return UpsFamilyBinary;
    if (upsType <= 9) return UpsFamilyNone;
    return UpsFamilyContact;
}

namespace {

// Every real poll attempt, forced or not; never cleared.
std::time_t g_lastPollAttempt = 0;

// The family whose driver the last reconnect opened. A close goes by the
// configured type, which message 8 may already have changed.
UpsFamily g_connectedFamily = UpsFamilyNone;

UpsFamily Family() { return GetUpsFamily(g_Monitor.Config.UpsType); }

// True when at least PollSeconds have passed since `last`. A clock set back
// behind `last` does not hold polls off until it catches up.
bool SpacingPassed(std::time_t now, std::time_t last) {
    return now < last || now - last > g_Monitor.PollSeconds;
}

// A dry-contact UPS's link state belongs to its line reads: while they fail,
// an answer from the layer must not report the link as answering.
void ReportResult(int result) {
    if (Family() == UpsFamilyContact && IsContactLinkFailed()) result = StatusUpsIoError;
    ApplyPollResult(result);
}

std::uint16_t ReadWord(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int CeilMinutes(int seconds) { return seconds <= 0 ? 0 : (seconds + 59) / 60; }

enum PowerCommandKind { PowerReboot, PowerTimed, PowerPermanent };

int HandlePowerCommand(const std::uint8_t* payload, PowerCommandKind kind) {
    const UpsFamily family = Family();
    if (family == UpsFamilyContact) return StatusNotAvailable;
    const int segment = ReadWord(payload + offsetof(UpsPowerCommand, Segment));
    // Message 31 carries no restart word.
    const int restart =
        kind == PowerPermanent ? 0 : ReadWord(payload + offsetof(UpsPowerCommand, RestartAfter));
    const int delay = SegmentShutdownLead(segment);
    int result = StatusOk;
    if (family == UpsFamilyAscii) {
        const int seconds = kind == PowerReboot ? restart : kind == PowerTimed ? restart * 60 : 0;
        result = ShutdownAsciiLoad(segment, delay, seconds);
    } else if (family == UpsFamilyBinary) {
        const int minutes = kind == PowerReboot ? CeilMinutes(restart) : kind == PowerTimed ? restart : 0;
        result = ShutdownBinLoad(segment, CeilMinutes(delay), minutes);
    }
    // The computers on the segment, the members and this one, are sent down
    // only when the UPS took the order.
    if (result == StatusOk) {
        OrderSegmentShutdown(segment);
        ShutdownLocalOnSegment(segment);
    }
    return result;
}

int StartTest(bool hardware) {
    StopTimer(TimerBatteryTestDue);
    if (g_Monitor.Config.TestInterval != 0) ScheduleBatteryTest(g_Monitor.Config.TestInterval);
    switch (Family()) {
        case UpsFamilyAscii: return hardware ? StartAsciiSelfTest() : StartAsciiBatteryTest();
        case UpsFamilyBinary: return hardware ? StartBinSelfTest() : StartBinBatteryTest();
        case UpsFamilyNone: return StatusOk;
        case UpsFamilyContact: return StatusNotAvailable;
    }
    return StatusNotAvailable;
}

}  // namespace

bool IsUpsDataPending() {
    switch (Family()) {
        case UpsFamilyAscii: return IsAsciiDataPending();
        case UpsFamilyBinary: return IsBinDataPending();
        default: return false;
    }
}

int PollUps() {
    const std::time_t now = MonitorTime();
    if (!SpacingPassed(now, g_LastPollTime) || g_Alarms.ScanGuard) return StatusOk;
    // A dead UPS costs a full reply window per exchange; forcing a poll must
    // not turn that into back-to-back failing exchanges. Pending
    // notification delays still need their scan.
    if (g_Alarms.LinkState == 0 && !SpacingPassed(now, g_lastPollAttempt)) {
        StartTimer(TimerAlarmScan, 0);
        return StatusOk;
    }
    int result = StatusNotAvailable;
    switch (Family()) {
        case UpsFamilyAscii: result = PollAsciiUps(); break;
        case UpsFamilyBinary: result = PollBinUps(); break;
        default: break;
    }
    const std::time_t after = MonitorTime();
    g_LastPollTime = after;
    g_lastPollAttempt = after;
    ReportResult(result);
    return result;
}

void CloseUpsLink() {
    switch (Family()) {
        case UpsFamilyAscii: CloseAsciiUps(); break;
        case UpsFamilyBinary: CloseBinUps(); break;
        case UpsFamilyContact: CloseContactUps(); break;
        case UpsFamilyNone: break;
    }
    // An ASCII UPS replaced by one of another family leaves neither its
    // identification nor its routing bytes behind.
    if (g_connectedFamily == UpsFamilyAscii && Family() != UpsFamilyAscii) CloseAsciiUps();
    // Likewise the routing bytes a dry-contact UPS rewrote go back to what
    // the monitor starts with.
    if (g_connectedFamily == UpsFamilyContact && Family() != UpsFamilyContact) {
        std::uint8_t initial[256];
        LoadInitialRoutes(initial);
        for (const int type : {MsgGetShutdownLead, MsgSetShutdownLead, MsgGetBatteryLogSize,
                               MsgGetBatteryLogLines, MsgClearBatteryLog})
            g_Monitor.RoutingTable[type] = initial[type];
    }
    g_connectedFamily = UpsFamilyNone;
    // Whatever driver opened the line, it does not outlive a close.
    if (IsUpsPortOpen()) {
        CloseSerialPort(g_UpsPort);
        g_UpsPort = ClosedPort;
    }
}

int ReconnectUps() {
    CloseUpsLink();
    const UpsFamily family = Family();
    if (family != UpsFamilyContact) {
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
        g_Monitor.UpsClass = UpsClassUnknown;
        g_Alarms.LinkState = 0xFF;
    } else {
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityOff;
        g_Alarms.LinkState = 1;
    }
    int result = StatusOk;
    g_connectedFamily = family;
    switch (family) {
        case UpsFamilyAscii: result = ConnectAsciiUps(); break;
        case UpsFamilyBinary: result = ConnectBinUps(); break;
        case UpsFamilyContact: result = ConnectContactUps(); break;
        case UpsFamilyNone: break;
    }
    ApplyPollResult(result);
    return result;
}

int IdentifyUps(std::uint8_t* payload) {
    UpsIdentity id{};
    if (g_Monitor.ModelName[0] != '\0') {
        std::memcpy(id.ModelText, g_Monitor.ModelName,
                    sizeof id.ModelText < sizeof g_Monitor.ModelName ? sizeof id.ModelText
                                                                     : sizeof g_Monitor.ModelName);
        id.ModelText[sizeof id.ModelText - 1] = '\0';
        id.HasModel = 1;
    }
    switch (Family()) {
        case UpsFamilyAscii: IdentifyAsciiUps(&id); break;
        case UpsFamilyBinary: IdentifyBinUps(&id); break;
        case UpsFamilyContact: IdentifyContactUps(&id); break;
        case UpsFamilyNone: break;
    }
    std::memcpy(payload, &id, sizeof id);
    return StatusOk;
}

int HandleSetTestInterval(std::uint8_t* payload) {
    StopTimer(TimerBatteryTestDue);
    const UpsFamily family = Family();
    if (family == UpsFamilyContact) return StatusNotAvailable;
    const std::uint16_t days = ReadWord(payload);
    int result = StatusOk;
    if (family == UpsFamilyAscii) result = SetAsciiTestInterval(days);
    else if (family == UpsFamilyBinary) result = SetBinTestInterval(days);
    // Saved even when the UPS refused it; the UPS's answer is what is told.
    g_Monitor.Config.TestInterval = days;
    if (!SaveConfig()) return StatusFileError;
    if (days != 0) ScheduleBatteryTest(days);
    return result;
}

int HandleComputerCommand(std::uint8_t* payload) {
    const int segment = ReadWord(payload + offsetof(ComputerCommand, Segment));
    const int seconds = ReadWord(payload + offsetof(ComputerCommand, OffSeconds));
    int result = StatusOk;
    switch (Family()) {
        case UpsFamilyAscii: result = SwitchAsciiUpsOff(segment, seconds); break;
        case UpsFamilyBinary: result = SwitchBinUpsOff(segment, seconds); break;
        case UpsFamilyContact: result = SwitchContactUpsOff(segment, seconds); break;
        case UpsFamilyNone: break;
    }
    ReportResult(result);
    return result;
}

int HandleReboot(std::uint8_t* payload) { return HandlePowerCommand(payload, PowerReboot); }
int HandleTimedShutdown(std::uint8_t* payload) { return HandlePowerCommand(payload, PowerTimed); }
int HandlePermanentShutdown(std::uint8_t* payload) {
    return HandlePowerCommand(payload, PowerPermanent);
}

int HandleCancelShutdown(std::uint8_t* payload) {
    switch (Family()) {
        case UpsFamilyAscii:
            return CancelAsciiShutdown(ReadWord(payload + offsetof(UpsPowerCommand, Segment)));
        case UpsFamilyBinary:
            return CancelBinShutdown(ReadWord(payload + offsetof(UpsPowerCommand, Segment)));
        case UpsFamilyNone: return StatusOk;
        case UpsFamilyContact: return StatusNotAvailable;
    }
    return StatusNotAvailable;
}

int HandleStartHardwareTest(std::uint8_t*) { return StartTest(true); }
int HandleStartMaintenanceTest(std::uint8_t*) { return StartTest(false); }

int HandleUpsPassThrough(std::uint8_t* payload) {
    switch (Family()) {
        case UpsFamilyAscii: return PassThroughAscii(payload);
        case UpsFamilyNone: return StatusOk;
        default: return StatusNotAvailable;
    }
}

void ResetUpsState() {
    switch (Family()) {
        case UpsFamilyAscii: ResetAsciiState(); break;
        case UpsFamilyBinary: ResetBinState(); break;
        default: break;
    }
}

int HandleGetUpsOption(std::uint8_t* payload) {
    return Family() == UpsFamilyAscii ? ReadAsciiOption(payload) : StatusNotAvailable;
}
int HandleSetUpsOption(std::uint8_t* payload) {
    return Family() == UpsFamilyAscii ? WriteAsciiOption(payload) : StatusNotAvailable;
}
int HandleGetHardwareOptions(std::uint8_t* payload) {
    return Family() == UpsFamilyAscii ? GetAsciiLcuAttached(payload) : StatusNotAvailable;
}
int HandleSetHardwareOptions(std::uint8_t* payload) {
    return Family() == UpsFamilyAscii ? SetAsciiLcuAttached(payload) : StatusNotAvailable;
}

int GetSegmentRestartDelay(int segment, std::int16_t* seconds) {
    switch (Family()) {
        case UpsFamilyAscii: return GetAsciiSegmentDelay(segment, seconds);
        case UpsFamilyBinary: return GetBinSegmentDelay(segment, seconds);
        default: return StatusNotAvailable;
    }
}

int SetSegmentRestartDelay(int segment, int seconds) {
    switch (Family()) {
        case UpsFamilyAscii: return SetAsciiSegmentDelay(segment, seconds);
        case UpsFamilyBinary: return SetBinSegmentDelay(segment, seconds);
        default: return StatusNotAvailable;
    }
}

int HandleSegmentCommand(std::uint8_t* payload) {
    SegmentCommand cmd;
    std::memcpy(&cmd, payload, sizeof cmd);
    switch (Family()) {
        case UpsFamilyAscii: return SwitchAsciiSegment(cmd);
        case UpsFamilyBinary: return SwitchBinSegment(cmd);
        default: return StatusOk;
    }
}

void StartUpsLink() {
    SetTimerHandler(TimerDryContactPulse, OnContactShutdownTimer);
    std::memset(&g_Alarms.Previous, 0, sizeof g_Alarms.Previous);
    std::memset(&g_Alarms.Current, 0, sizeof g_Alarms.Current);
    ClearRequestQueue();
    // So that the first poll result of a protocol link raises an event.
    if (Family() != UpsFamilyContact)
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
    std::memset(&g_OutputBlock, 0, sizeof g_OutputBlock);
    std::memset(&g_InputBlock, 0, sizeof g_InputBlock);
    std::memset(&g_BatteryBlock, 0, sizeof g_BatteryBlock);
    LoadSchedule();
    // Queued: the first pass of the main loop opens the link.
    std::uint8_t settings[PayloadSize] = {};
    CopyUpsSettings(settings);
    RouteRequest(MsgSetUpsSettings, settings, PriorityInternal, nullptr, 0, SourceInternal);
}

int HandleUpsRead(std::uint8_t type, std::uint8_t* payload) {
    const int poll = PollUps();
    switch (type) {
        case MsgGetOutputData:
        case MsgGetInputData:
        case MsgGetBatteryData: {
            if (poll != StatusOk) return poll;
            const StatusBlock& b = type == MsgGetOutputData  ? g_OutputBlock
                                   : type == MsgGetInputData ? g_InputBlock
                                                             : g_BatteryBlock;
            std::memcpy(payload, &b, sizeof b);
            return StatusOk;
        }
        default:
            return StatusNotAvailable;
    }
}

void ResetUpsOps() {
    g_LastPollTime = 0;
    g_lastPollAttempt = 0;
    g_connectedFamily = UpsFamilyNone;
}

}  // namespace kvx
