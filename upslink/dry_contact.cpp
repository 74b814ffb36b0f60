#include "upslink/dry_contact.h"

#include <sys/ioctl.h>

#include <cstring>

#include "common/clock.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "wire/message.h"

namespace kvx {

namespace {

constexpr unsigned ContactBaud = 1200;

std::uint8_t g_shutdownLevel = 0;  // DTR level that switches the UPS off
int g_powerFailMatch = 0;          // CTS bit as it reads during a power failure
int g_lowBatteryMatch = 0;         // DCD bit as it reads at low battery
int g_failedReads = 0;
bool g_linkFailed = false;

int PolarityBits() { return ContactPolarityBits(LinkSettings().UpsType); }

// The routing bytes a dry-contact UPS rewrites at connect.
constexpr std::uint8_t ContactRoutedTypes[] = {MsgGetShutdownLead, MsgSetShutdownLead,
                                               MsgGetBatteryLogSize, MsgGetBatteryLogLines,
                                               MsgClearBatteryLog};

void SetAlarm(int n, std::uint8_t severity, std::time_t now) {
    AlarmTable& t = g_Alarms.Current;
    t.AlarmState[n] = severity;
    if (t.AlarmSince[n] == 0) t.AlarmSince[n] = static_cast<std::int32_t>(now);
}

void ClearAlarm(int n) {
    g_Alarms.Current.AlarmState[n] = SeverityOff;
    g_Alarms.Current.AlarmSince[n] = 0;
}

}  // namespace

int ConnectContactUps() {
    g_failedReads = 0;
    g_linkFailed = false;
    g_UpsPort = OpenSerialPort(UpsPortName(), LinkSettings().PortAddress, LinkSettings().PortIrq,
                               ContactBaud);
    if (g_UpsPort == ClosedPort) return StatusUpsIoError;
    DrainSerialOutput(g_UpsPort);

    const int bits = PolarityBits();
    g_shutdownLevel = (bits & ContactShutdownHigh) ? 1 : 0;
    // A switch-off held from before (ordered by a run of the monitor before
    // this one, whose timer is gone) keeps its signal: the pulse comes at its
    // moment, and DTR stays at the shutdown level once that has come. A UPS
    // that is pulsed at once had its pulse with the order.
    const bool immediate = (bits & ContactImmediateOff) != 0;
    const long held = LinkSettings().ShutdownSignal != 0 ? HeldWholeOutputSeconds() : -1;
    const bool signalled = held == 0 || (held > 0 && immediate);
    // RTS can feed the contact interface; DTR rests opposite the shutdown level.
    SetRtsLine(g_UpsPort, true);
    SetDtrLine(g_UpsPort, signalled ? g_shutdownLevel != 0 : g_shutdownLevel == 0);
    if (held >= 0 && !immediate) ArmShutdownPulse(held);
    g_powerFailMatch = (bits & ContactPowerFailHigh) ? TIOCM_CTS : 0;
    g_lowBatteryMatch = (bits & ContactLowBatteryHigh) ? TIOCM_CAR : 0;

    SetRoute(MsgGetShutdownLead, RouteExecuteByte);
    // A UPS that switches off at once has no lead to set, whatever an
    // earlier UPS allowed.
    SetRoute(MsgSetShutdownLead,
             (bits & ContactImmediateOff) ? RouteNotAvailableByte : RouteExecuteByte);
    SetRoute(MsgGetBatteryLogSize, RouteNotAvailableByte);
    SetRoute(MsgGetBatteryLogLines, RouteNotAvailableByte);
    SetRoute(MsgClearBatteryLog, RouteNotAvailableByte);
    return StatusOk;
}

void CloseContactUps() {
    CloseSerialPort(g_UpsPort);
    g_UpsPort = ClosedPort;
    g_failedReads = 0;
    g_linkFailed = false;
}

void PollContactUps() {
    if (g_Alarms.ScanGuard || g_UpsPort == ClosedPort) return;
    g_Alarms.ScanGuard = 1;
    int lines = 0;
    if (!ReadModemLines(g_UpsPort, &lines)) {
        // A read that fails says nothing about the lines: on an active-low
        // cable "nothing asserted" would be a power failure with a low
        // battery. Keep the alarms and report the link once it keeps failing.
        g_Alarms.ScanGuard = 0;
        if (g_failedReads < ContactReadFailuresForLinkDown) ++g_failedReads;
        if (g_failedReads >= ContactReadFailuresForLinkDown && !g_linkFailed) {
            g_linkFailed = true;
            ApplyPollResult(StatusUpsIoError);
        }
        return;
    }
    g_failedReads = 0;

    const std::time_t now = MonitorTime();
    if ((lines & TIOCM_CTS) == g_powerFailMatch)
        SetAlarm(AlarmOnBattery, static_cast<std::uint8_t>(GetAlarmSeverity(AlarmOnBattery)), now);
    else ClearAlarm(AlarmOnBattery);

    if ((lines & TIOCM_CAR) == g_lowBatteryMatch && LinkSettings().LowBatterySignal != 0) {
        const bool onBattery = g_Alarms.Current.AlarmState[AlarmOnBattery] != SeverityOff;
        const int severity = onBattery ? SeverityCritical : GetAlarmSeverity(AlarmLowBattery);
        SetAlarm(AlarmLowBattery, static_cast<std::uint8_t>(severity), now);
    } else {
        ClearAlarm(AlarmLowBattery);
    }
    g_Alarms.ScanGuard = 0;

    if (g_linkFailed) {
        g_linkFailed = false;
        ApplyPollResult(StatusOk);
    }
}

void IdentifyContactUps(UpsIdentity* answer) {
    if (!answer->HasModel) {
        std::memset(answer->ModelText, 0, sizeof answer->ModelText);
        std::strncpy(answer->ModelText, "Dry Contact UPS", sizeof answer->ModelText - 1);
        answer->HasModel = 1;
    }
    answer->HasSerial = 0;
    std::memset(answer->SerialNumber, 0, sizeof answer->SerialNumber);
    answer->HasPartNumber = 0;
    std::memset(answer->PartNumber, 0, sizeof answer->PartNumber);
    answer->HasRevision = 0;
    std::memset(answer->RevisionText, 0, sizeof answer->RevisionText);
}

int SwitchContactUpsOff(int segment, int seconds) {
    if (LinkSettings().ShutdownSignal == 0 || segment != 0) return StatusNotAvailable;
    if (seconds < 0) seconds = 0;
    ArmShutdownPulse((PolarityBits() & ContactImmediateOff) ? 0 : seconds);
    NoteSwitchOffStarted();
    return StatusOk;
}

void SendContactShutdownPulse() {
    // The order stands across a reconnect of the same kind of UPS; the
    // operation layer never hands it to a line another driver now owns.
    if (g_UpsPort == ClosedPort) return;
    SendBreak(g_UpsPort);
    SetDtrLine(g_UpsPort, g_shutdownLevel != 0);
}

bool IsContactLinkFailed() { return g_linkFailed; }

// A contact UPS has no segments: the order is taken and nothing happens.
int SwitchContactSegment(const SegmentCommand&) { return StatusOk; }

void LeaveContactUps() {
    // The routing bytes go back to what the monitor starts with.
    for (const std::uint8_t type : ContactRoutedTypes) ResetRoute(type);
}

const UpsDriver g_ContactDriver = {
    .Family = UpsFamilyContact,
    .Connect = ConnectContactUps,
    .Close = CloseContactUps,
    .Leave = LeaveContactUps,
    .Identify = IdentifyContactUps,
    .SwitchOff = SwitchContactUpsOff,
    .SwitchSegment = SwitchContactSegment,
    .EveryPass = PollContactUps,
    .LinkFailed = IsContactLinkFailed,
    .ShutdownPulse = SendContactShutdownPulse,
};

}  // namespace kvx
