#include "monitor/monitor_requests.h"

#include <cstring>

#include "monitor/alarm_scan.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/event_ring.h"
#include "monitor/group_auth.h"
#include "monitor/monitor_state.h"
#include "monitor/sender_auth.h"
#include "monitor/system_shutdown.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

namespace kvx {

int SystemInfoRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    // The executor sets AuthorisedFlag after this; the reply completes the
    // node name and the address fields.
    BuildSystemInfo(payload);
    return StatusOk;
}

int SetAccessCodeRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const auto* pair = reinterpret_cast<const AccessCodePair*>(payload);
    // An empty code would let anyone in and authenticate no group traffic.
    if (IsEmptyAccessCode(pair->NewCode)) return StatusBadRequest;
    std::uint8_t saved[AccessCodeSize];
    std::memcpy(saved, g_Monitor.Config.AccessCode, sizeof saved);
    std::memcpy(g_Monitor.Config.AccessCode, pair->NewCode, AccessCodeSize);
    if (!SaveConfig()) {
        // Keep memory and file in agreement: the old code stays in force.
        std::memcpy(g_Monitor.Config.AccessCode, saved, sizeof saved);
        return StatusFileError;
    }
    // Logins made with the old code end with it.
    ClearSenders();
    if (Build().Group && Build().Group->CodeChanged) Build().Group->CodeChanged();
    return StatusOk;
}

int ShutdownSystemRequest(std::uint8_t, std::uint8_t*, std::uint8_t) {
    // The commands run beside the loop, which records their outcome (text
    // 12 or 13) when they end: meanwhile the members' orders, the UPS's
    // switch-off and the requests go on.
    StartSystemShutdown();
    return StatusOk;
}

int UnloadMonitorRequest(std::uint8_t, std::uint8_t*, std::uint8_t) {
    g_Monitor.QuitFlag = 1;
    return StatusOk;
}

int EventLinesRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    std::memcpy(payload, &g_EventRing.Snapshot, sizeof g_EventRing.Snapshot);
    return StatusOk;
}

int CountersRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    std::memcpy(payload, &g_EventRing.Counters, sizeof g_EventRing.Counters);
    return StatusOk;
}

}  // namespace kvx
