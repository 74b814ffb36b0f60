#include "upslink/dry_contact.h"

#include <sys/ioctl.h>

#include <cstring>

#include "monitor/config.h"
#include "monitor/alarm_scan.h"
#include "monitor/alarms.h"
#include "common/clock.h"
#include "wire/message.h"
#include "monitor/monitor_state.h"
#include "monitor/timers.h"
#include "upslink/serial_line.h"

namespace kvx {

namespace {

constexpr unsigned ContactBaud = 1200;

std::uint8_t g_shutdownLevel = 0;  // DTR level that switches the UPS off
int g_powerFailMatch = 0;          // CTS bit as it reads during a power failure
int g_lowBatteryMatch = 0;         // DCD bit as it reads at low battery
int g_failedReads = 0;
bool g_linkFailed = false;

int PolarityBits() {
    const int type = g_Monitor.Config.UpsType;
    return type >= ContactTypeBase ? type - ContactTypeBase : 0;
}

bool IsContactType() { return g_Monitor.Config.UpsType >= ContactTypeBase; }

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
    g_UpsPort = OpenSerialPort(UpsPortName(), g_Monitor.Config.PortAddress,
                               g_Monitor.Config.PortIrq, ContactBaud);
    if (g_UpsPort == ClosedPort) return StatusUpsIoError;
    DrainSerialOutput(g_UpsPort);

    const int bits = PolarityBits();
    g_shutdownLevel = (bits & ContactShutdownHigh) ? 1 : 0;
    // RTS can feed the contact interface; DTR rests opposite the shutdown level.
    SetRtsLine(g_UpsPort, true);
    SetDtrLine(g_UpsPort, g_shutdownLevel == 0);
    g_powerFailMatch = (bits & ContactPowerFailHigh) ? TIOCM_CTS : 0;
    g_lowBatteryMatch = (bits & ContactLowBatteryHigh) ? TIOCM_CAR : 0;

    std::uint8_t* routes = g_Monitor.RoutingTable;
    routes[MsgGetShutdownLead] = RouteExecuteByte;
    // A UPS that switches off at once has no lead to set, whatever an
    // earlier UPS allowed.
    routes[MsgSetShutdownLead] = (bits & ContactImmediateOff) ? RouteNotAvailableByte : RouteExecuteByte;
    routes[MsgGetBatteryLogSize] = RouteNotAvailableByte;
    routes[MsgGetBatteryLogLines] = RouteNotAvailableByte;
    routes[MsgClearBatteryLog] = RouteNotAvailableByte;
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
    else
        ClearAlarm(AlarmOnBattery);

    if ((lines & TIOCM_CAR) == g_lowBatteryMatch && g_Monitor.Config.LowBatterySignal != 0) {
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
    if (g_Monitor.Config.ShutdownSignal == 0 || segment != 0) return StatusNotAvailable;
    if (seconds < 0) seconds = 0;
    StartTimer(TimerDryContactPulse, (PolarityBits() & ContactImmediateOff) ? 0 : seconds);
    return StatusOk;
}

void OnContactShutdownTimer(std::uint8_t*, int, int) {
    // The order stands across a reconnect of the same kind of UPS, but never
    // reaches a line that another driver now owns.
    if (!IsContactType() || g_UpsPort == ClosedPort) return;
    SendBreak(g_UpsPort);
    SetDtrLine(g_UpsPort, g_shutdownLevel != 0);
}

bool IsContactLinkFailed() { return g_linkFailed; }

}  // namespace kvx
