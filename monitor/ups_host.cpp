// The monitor's side of the UPS link's host window (upslink/link_host.h):
// the settings a driver reads and the few it changes, and the timers the
// link uses. Routing bytes, poll results and the segment window are
// implemented by the router, the alarm scan and the segment modules.
#include <ctime>

#include "common/clock.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "monitor/timers.h"
#include "upslink/link_host.h"

namespace kvx {

const ConfigRecord& LinkSettings() { return g_Monitor.Config; }

int PollSpacingSeconds() { return g_Monitor.PollSeconds; }

void DefaultReplyTimingIfUnset() {
    ConfigRecord& c = g_Monitor.Config;
    if (c.ReplyUnitMs == 0 || c.ReplyFirstUnits == 0 || c.ReplyGapUnits == 0) {
        c.ReplyUnitMs = 100;
        c.ReplyFirstUnits = 20;
        c.ReplyGapUnits = 10;
    }
}

void RecordSelfTestRun() {
    const std::time_t now = MonitorTime();
    struct tm tm;
    if (!localtime_r(&now, &tm)) return;
    ConfigRecord& c = g_Monitor.Config;
    c.LastTestMonth = static_cast<std::uint8_t>(tm.tm_mon + 1);
    c.LastTestDay = static_cast<std::uint8_t>(tm.tm_mday);
    c.LastTestYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    SaveConfig();
}

std::uint16_t LinkBaudOption() { return g_Monitor.LinkBaudOption; }

bool LinkBaudForced() { return g_Monitor.LinkBaudOption != 0 && g_Monitor.LinkBaudForced; }

void SaveLinkBaud(std::uint16_t baud) {
    // Unchanged: kvx.cfg is not rewritten at every reconnect.
    if (g_Monitor.Config.LinkBaud == baud) return;
    g_Monitor.Config.LinkBaud = baud;
    SaveConfig();
}

void ScanAlarmsSoon() { StartTimer(TimerAlarmScan, 0); }

void ArmShutdownPulse(long seconds) { StartTimer(TimerDryContactPulse, seconds); }

}  // namespace kvx
