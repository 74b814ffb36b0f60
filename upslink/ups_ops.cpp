#include "upslink/ups_ops.h"

#include <cstring>

#include "common/clock.h"
#include "upslink/exchange_engine.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "wire/catalogue_records.h"

namespace kvx {

namespace {

std::time_t g_lastPollTime = 0;
// Every real poll attempt, forced or not; never cleared.
std::time_t g_lastPollAttempt = 0;
std::time_t g_readAt = 0;  // monotonic

// The row whose Connect the last reconnect ran. A close goes by the
// configured type, which message 8 may already have changed.
const UpsDriver* g_connected = &g_NoLinkDriver;

// True when at least the poll spacing has passed since `last`. A clock set
// back behind `last` does not hold polls off until it catches up.
bool SpacingPassed(std::time_t now, std::time_t last) {
    return now < last || now - last > PollSpacingSeconds();
}

long WholeMinutes(long seconds) { return seconds <= 0 ? 0 : (seconds + 59) / 60 * 60; }

// A link whose line reads keep failing must not be reported as answering.
void ReportResult(int result) {
    const UpsDriver& d = CurrentDriver();
    if (d.LinkFailed && d.LinkFailed()) result = StatusUpsIoError;
    ApplyPollResult(result);
}

}  // namespace

const UpsDriver& CurrentDriver() { return DriverFor(LinkSettings().UpsType); }

bool IsUpsDataPending() {
    // The bytes on a line an operation holds are its reply.
    if (LinkOperationRunning()) return false;
    const UpsDriver& d = CurrentDriver();
    return d.DataPending && d.DataPending();
}

int UpsInputDescriptor() {
    if (LinkOperationRunning()) return LinkWaitDescriptor();
    const UpsDriver& d = CurrentDriver();
    return d.DataPending && IsUpsPortOpen() ? g_UpsPort : ClosedPort;
}

bool UpsAnnouncesChanges() {
    const UpsDriver& d = CurrentDriver();
    return d.Announces && d.Announces();
}

bool UpsPollDue() {
    const UpsDriver& d = CurrentDriver();
    if (!d.Poll || g_Alarms.ScanGuard) return false;
    const std::time_t now = MonitorTime();
    // A failed link is tried again once the spacing has passed since the
    // last attempt, whatever forced polls ask for.
    if (g_Alarms.LinkState == 0) return SpacingPassed(now, g_lastPollAttempt);
    return now < g_lastPollTime || now - g_lastPollTime >= PollSpacingSeconds();
}

bool RunUpsOperation(void (*body)(void*), void* arg) { return StartLinkOperation(body, arg); }

bool UpsLinkBusy() { return LinkOperationRunning(); }

bool InsideUpsOperation() { return OnLinkStack(); }

long long UpsWakeDeadlineMs() { return LinkWaitDeadlineMs(); }

bool AdvanceUpsLink(bool lineReady) { return StepLinkOperation(lineReady); }

void AbandonUpsOperation() { AbandonLinkOperation(); }

bool CanOpenUpsPort(const char* path) {
    const int fd = OpenSerialPort(path, LinkSettings().PortAddress, LinkSettings().PortIrq, 1200);
    if (fd == ClosedPort) return false;
    CloseSerialPort(fd);
    return true;
}

int PollUps() {
    const std::time_t now = MonitorTime();
    if (!SpacingPassed(now, g_lastPollTime) || g_Alarms.ScanGuard) return StatusOk;
    // A dead UPS costs a full reply window per exchange; forcing a poll must
    // not turn that into back-to-back failing exchanges. Pending
    // notification delays still need their scan.
    if (g_Alarms.LinkState == 0 && !SpacingPassed(now, g_lastPollAttempt)) {
        ScanAlarmsSoon();
        return StatusOk;
    }
    const UpsDriver& d = CurrentDriver();
    const std::time_t started = MonotonicTime();
    const int result = d.Poll ? d.Poll() : StatusNotAvailable;
    if (result == StatusOk) g_readAt = started;
    const std::time_t after = MonitorTime();
    g_lastPollTime = after;
    g_lastPollAttempt = after;
    ReportResult(result);
    return result;
}

void ForceNextPoll() { g_lastPollTime = 0; }
std::time_t LastPollTime() { return g_lastPollTime; }
std::time_t UpsReadTime() { return g_readAt; }
void SetLastPollTime(std::time_t t) { g_lastPollTime = t; }

bool RunUpsPassStep() {
    const UpsDriver& d = CurrentDriver();
    if (!d.EveryPass || LinkOperationRunning()) return false;
    d.EveryPass();
    return true;
}

void CloseUpsLink() {
    const UpsDriver& d = CurrentDriver();
    if (d.Close) d.Close();
    // A family replaced by another leaves nothing of its own behind.
    if (g_connected != &d && g_connected->Leave) g_connected->Leave();
    g_connected = &g_NoLinkDriver;
    // Whatever driver opened the line, it does not outlive a close.
    if (IsUpsPortOpen()) {
        CloseSerialPort(g_UpsPort);
        g_UpsPort = ClosedPort;
    }
}

int ReconnectUps() {
    CloseUpsLink();
    const UpsDriver& d = CurrentDriver();
    if (d.LinkFailed) {
        // Lines only: the link answers until its reads fail.
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityOff;
        g_Alarms.LinkState = 1;
    } else {
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
        g_UpsClass = UpsClassUnknown;
        g_Alarms.LinkState = 0xFF;
    }
    g_connected = &d;
    const int result = d.Connect ? d.Connect() : StatusOk;
    ApplyPollResult(result);
    return result;
}

void ResetUpsState() {
    const UpsDriver& d = CurrentDriver();
    if (d.Reset) d.Reset();
}

void IdentifyUps(UpsIdentity* id) {
    const UpsDriver& d = CurrentDriver();
    if (d.Identify) d.Identify(id);
}

void RunUpsShutdownPulse() {
    // Never reaches a line that another family now owns.
    const UpsDriver& d = CurrentDriver();
    if (d.ShutdownPulse) d.ShutdownPulse();
}

bool UpsKeepsTestInterval() { return CurrentDriver().SetTestInterval != nullptr; }

int SetUpsTestInterval(int days) {
    const UpsDriver& d = CurrentDriver();
    return d.SetTestInterval ? d.SetTestInterval(days) : StatusNotAvailable;
}

int StartUpsTest(bool hardware) {
    const UpsDriver& d = CurrentDriver();
    int (*test)() = hardware ? d.SelfTest : d.BatteryTest;
    return test ? test() : StatusNotAvailable;
}

int ShutdownUpsLoad(int segment, int delaySeconds, int restartSeconds) {
    const UpsDriver& d = CurrentDriver();
    if (!d.ShutdownLoad) return StatusNotAvailable;
    // Held in whole minutes, as the coarsest UPS counts them.
    NoteSwitchOffOrdering(segment, WholeMinutes(delaySeconds), WholeMinutes(restartSeconds));
    const int result = d.ShutdownLoad(segment, delaySeconds, restartSeconds);
    NoteSwitchOffOutcome(segment, result);
    return result;
}

int GetSegmentRestartDelay(int segment, std::int16_t* seconds) {
    const UpsDriver& d = CurrentDriver();
    return d.GetSegmentDelay ? d.GetSegmentDelay(segment, seconds) : StatusNotAvailable;
}

int SetSegmentRestartDelay(int segment, int seconds) {
    const UpsDriver& d = CurrentDriver();
    return d.SetSegmentDelay ? d.SetSegmentDelay(segment, seconds) : StatusNotAvailable;
}

int UpsReadRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    const int poll = PollUps();
    const StatusBlock* b = type == MsgGetOutputData    ? &g_OutputBlock
                           : type == MsgGetInputData   ? &g_InputBlock
                           : type == MsgGetBatteryData ? &g_BatteryBlock
                                                       : nullptr;
    if (!b) return StatusNotAvailable;
    if (poll != StatusOk) return poll;
    std::memcpy(payload, b, sizeof *b);
    return StatusOk;
}

int CancelShutdownRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const UpsDriver& d = CurrentDriver();
    if (!d.CancelShutdown) return StatusNotAvailable;
    const int segment = PayloadWord(payload + offsetof(UpsPowerCommand, Segment));
    const int result = d.CancelShutdown(segment);
    if (result == StatusOk) NoteSwitchOffCancelled(segment);
    return result;
}

int PassThroughRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const UpsDriver& d = CurrentDriver();
    return d.PassThrough ? d.PassThrough(payload) : StatusNotAvailable;
}

int HardwareOptionsRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    const UpsDriver& d = CurrentDriver();
    int (*op)(std::uint8_t*) = type == MsgGetHardwareOptions ? d.GetHardwareOptions
                                                             : d.SetHardwareOptions;
    return op ? op(payload) : StatusNotAvailable;
}

int SegmentCommandRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    SegmentCommand cmd;
    std::memcpy(&cmd, payload, sizeof cmd);
    const UpsDriver& d = CurrentDriver();
    return d.SwitchSegment ? d.SwitchSegment(cmd) : StatusNotAvailable;
}

int ComputerCommandRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const int segment = PayloadWord(payload + offsetof(ComputerCommand, Segment));
    const int seconds = PayloadWord(payload + offsetof(ComputerCommand, OffSeconds));
    const UpsDriver& d = CurrentDriver();
    if (!d.SwitchOff) {
        ReportResult(StatusNotAvailable);
        return StatusNotAvailable;
    }
    // An earlier run's order that ends sooner stands: nothing is sent, and
    // the output goes off at its moment all the same.
    const long delay = DelayWithinEarlierOrder(segment, seconds);
    if (delay < 0) return StatusOk;
    NoteSwitchOffOrdering(segment, delay, 0);
    const int result = d.SwitchOff(segment, static_cast<int>(delay));
    NoteSwitchOffOutcome(segment, result);
    ReportResult(result);
    return result;
}

int UpsOptionRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    const UpsDriver& d = CurrentDriver();
    int (*op)(std::uint8_t*) = type == MsgGetUpsOption ? d.ReadOption : d.WriteOption;
    return op ? op(payload) : StatusNotAvailable;
}

void ResetUpsOps() {
    g_lastPollTime = 0;
    g_lastPollAttempt = 0;
    g_readAt = 0;
    g_connected = &g_NoLinkDriver;
}

}  // namespace kvx
