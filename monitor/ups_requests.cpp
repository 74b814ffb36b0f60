#include "monitor/ups_requests.h"

#include <cstddef>
#include <cstring>

#include "monitor/alarm_scan.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

namespace kvx {

namespace {

void OnShutdownPulseTimer(std::uint8_t*, int, int) { RunUpsShutdownPulse(); }

}  // namespace

int UpsIdentityRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    UpsIdentity id{};
    // The model the installer chose (kvx.mfg) stands unless the UPS names one.
    if (g_Monitor.ModelName[0] != '\0') {
        std::memcpy(id.ModelText, g_Monitor.ModelName,
                    sizeof id.ModelText < sizeof g_Monitor.ModelName ? sizeof id.ModelText
                                                                     : sizeof g_Monitor.ModelName);
        id.ModelText[sizeof id.ModelText - 1] = '\0';
        id.HasModel = 1;
    }
    IdentifyUps(&id);
    std::memcpy(payload, &id, sizeof id);
    return StatusOk;
}

int TestIntervalRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    StopTimer(TimerBatteryTestDue);
    if (!UpsKeepsTestInterval()) return StatusNotAvailable;
    const std::uint16_t days = PayloadWord(payload);
    const int result = SetUpsTestInterval(days);
    // Saved even when the UPS refused it; the UPS's answer is what is told.
    g_Monitor.Config.TestInterval = days;
    if (!SaveConfig()) return StatusFileError;
    if (days != 0) ScheduleBatteryTest(days);
    return result;
}

int UpsTestRequest(std::uint8_t type, std::uint8_t*, std::uint8_t) {
    StopTimer(TimerBatteryTestDue);
    if (g_Monitor.Config.TestInterval != 0) ScheduleBatteryTest(g_Monitor.Config.TestInterval);
    return StartUpsTest(type == MsgStartHardwareTest);
}

int PowerCommandRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    const int segment = PayloadWord(payload + offsetof(UpsPowerCommand, Segment));
    // A permanent shutdown carries no restart word; a timed one counts in
    // minutes, a reboot in seconds.
    int restartSeconds = 0;
    if (type == MsgReboot)
        restartSeconds = PayloadWord(payload + offsetof(UpsPowerCommand, RestartAfter));
    if (type == MsgTimedShutdown)
        restartSeconds = 60 * PayloadWord(payload + offsetof(UpsPowerCommand, RestartAfter));
    const int result = ShutdownUpsLoad(segment, SegmentShutdownLead(segment), restartSeconds);
    // The computers on the segment, the members and this one, are sent down
    // only when the UPS took the order.
    if (result == StatusOk) {
        OrderSegmentShutdown(segment);
        ShutdownLocalOnSegment(segment);
    }
    return result;
}

void StartUpsLink() {
    SetTimerHandler(TimerDryContactPulse, OnShutdownPulseTimer);
    ClearUpsData();
    ClearRequestQueue();
    // So that the first poll result of a protocol link raises an event.
    if (!IsDryContactType(g_Monitor.Config.UpsType))
        g_Alarms.Previous.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
    LoadSchedule();
    // Queued: the first pass of the main loop opens the link.
    std::uint8_t settings[PayloadSize] = {};
    CopyUpsSettings(settings);
    RouteRequest(MsgSetUpsSettings, settings, PriorityInternal, nullptr, 0, SourceInternal);
}

}  // namespace kvx
