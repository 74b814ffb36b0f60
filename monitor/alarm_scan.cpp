#include "monitor/alarm_scan.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alerts.h"
#include "monitor/battery_log.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/countdown_state.h"
#include "monitor/data_log.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/power_episode.h"
#include "monitor/power_log.h"
#include "monitor/router.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"
#include "wire/ups_records.h"
#include "wire/ups_types.h"

namespace kvx {

AlarmScanState g_Scan = {};

namespace {

constexpr long SecondsPerDay = 86400;
constexpr int DataLogTickSeconds = 30;
// Moved by the timers when the clock goes back (RegisterShiftedTime): the
// seconds the clock went back since the scan last looked. The alarms'
// onsets are times of day and move with it.
std::time_t g_alarmShift = 0;

// Each set alarm's onset on the monotonic clock, in tenths of a second,
// taken when the scan first sees the onset time the driver wrote
// (AlarmSince); the notification delays run from it.
struct AlarmOnset {
    std::uint8_t Known;
    std::int32_t Stamp;  // the AlarmSince it was taken from
    long long At;        // monotonic tenths
};
AlarmOnset g_onsets[AlarmCount] = {};
long long g_lastScan = 0;  // monotonic tenths; 0 before the first scan

// While a switch-off order waits to go out again (the link lost it, or the
// UPS refused its delay as too long), the link is polled this often.
constexpr long SwitchOffRetryPollSeconds = 5;

bool IsReported(int alarm) { return g_Scan.ReportedFlags[alarm] != 0; }
bool IsSet(const AlarmTable& t, int alarm) { return t.AlarmState[alarm] != SeverityOff; }

// Alarms 2 (utility failure) and 3 (on battery) tell of one power failure:
// it is announced once, when the first is reported, and over when both are
// clear.
bool IsPowerFailAlarm(int alarm) { return alarm == AlarmUtilityFailure || alarm == AlarmOnBattery; }
bool PowerFailOver(const AlarmTable& t) {
    return !IsSet(t, AlarmUtilityFailure) && !IsSet(t, AlarmOnBattery);
}

// Under ScanGuard.
void ShiftAlarmOnsets() {
    if (g_alarmShift == 0) return;
    const auto shift = static_cast<std::int32_t>(g_alarmShift);
    for (AlarmTable* t : {&g_Alarms.Current, &g_Alarms.Previous}) {
        for (int n = 0; n < AlarmCount; ++n)
            if (t->AlarmState[n] != SeverityOff && t->AlarmSince[n] != 0) t->AlarmSince[n] += shift;
    }
    // The onsets already taken stay where they are.
    for (AlarmOnset& o : g_onsets)
        if (o.Known && o.Stamp != 0) o.Stamp += shift;
    g_alarmShift = 0;
}

// Tenths of a second alarm n has been set, on the monotonic clock. A new
// onset's age is read from the time of day once. From our own UPS it is
// taken as the least it can be: whole seconds of the time of day stamped
// the onset and read the clock now, so the alarm may be up to a second
// younger than they differ (its event must not come before its delay has
// passed); and it can be no more than the time since the last scan, which
// did not see it, so a clock set between the driver's reading and the scan
// does not age the alarm. A member's table carries its controller's onsets
// on the controller's clock, taken from its monotonic ages when it pushed:
// taken as they are, so a member that hears late of a failure counts only
// what is left of it, however recently it looked at a quiet table.
long long AlarmAge(int n, std::int32_t since, std::time_t wall, long long monotonic, bool ownUps) {
    AlarmOnset& o = g_onsets[n];
    if (!o.Known || o.Stamp != since) {
        long long age = static_cast<long long>(wall) - since;
        if (ownUps) --age;
        if (age < 0) age = 0;  // set "in the future" by a clock that went back
        age *= 10;
        if (ownUps && g_lastScan != 0 && age > monotonic - g_lastScan) age = monotonic - g_lastScan;
        o = AlarmOnset{1, since, monotonic - age};
    }
    return monotonic - o.At;
}

void RaiseAlarmEvent(int alarm, bool set) { RaiseEvent(AlarmEventCode(alarm, set)); }

// Cleared within its delay: a wink, logged but not announced (a member
// keeps no log).
void LogWink(int alarm) {
    if (!Build().OwnsUps) return;
    AppendPowerLog(static_cast<std::uint16_t>(AlarmEventCode(alarm, true)),
                   g_Countdown.MinutesToShutdown, 1);
}

// Alarm 2 or 3 is due an event (state s): the power failure's set event
// only when it is not announced yet, its clear event only when both are
// clear.
void ReportPowerFail(int n, std::uint8_t s, std::uint8_t& reported, const AlarmTable& current) {
    std::uint8_t& announced = g_Scan.PowerFailAnnounced;
    if (s != SeverityOff) {
        reported = 1;
        if (!announced) {
            announced = 1;
            RaiseAlarmEvent(n, true);
        }
        return;
    }
    const bool wink = !reported;
    reported = 0;
    if (announced) {
        if (PowerFailOver(current)) {
            announced = 0;
            RaiseAlarmEvent(n, false);
        }
    } else if (wink) {
        LogWink(n);
    }
}

// Queues the status poll (message 2) of a timer, with the timer's handler
// as its completion; false when the queue had no room.
bool QueuePoll(Completion self) {
    return RouteRequest(MsgAlarmTable, nullptr, PriorityPoll, self, 1, SourceInternal) != 0;
}

}  // namespace

int GetAlarmSeverity(int alarm) {
    if (alarm < 0 || alarm >= AlarmCount) return SeverityWarning;
    const std::uint8_t byte = g_Monitor.Config.CriticalAlarmMask[alarm / 8];
    return (byte >> (alarm % 8)) & 1 ? SeverityCritical : SeverityWarning;
}

int AlarmEventCode(int alarm, bool set) {
    int code = AlarmSetEvent(alarm);
    if (alarm < 0 || alarm >= AlarmCount || code >= CountAlerts()) code = EventAlarmFallback;
    return set ? code : code + 1;
}

void ScanAlarms(std::uint8_t*, int, int) {
    if (g_Alarms.ScanGuard) {
        // The table is being rewritten: look again in a second.
        StartTimer(TimerAlarmScan, 1);
        return;
    }
    g_Alarms.ScanGuard = 1;
    AlarmTable& current = g_Alarms.Current;
    const AlarmTable& previous = g_Alarms.Previous;
    // A member's table has its controller's times: its ages are read on
    // that clock.
    const std::time_t wall = MonitorTime() + g_Scan.TableClockOffset;
    const long long monotonic = MonotonicTenths();
    const bool ownUps = Build().OwnsUps;
    ShiftAlarmOnsets();
    EpisodeEnd episodeEnd;
    const long long episodeLeft =
        FollowPowerEpisode(!PowerFailOver(current), monotonic, PowerFailDelay(), &episodeEnd);
    for (int i = 0; i < episodeEnd.Count; ++i) AnnounceHeldEvent(episodeEnd.Codes[i]);

    int changed = 0;
    for (int n = 0; n < AlarmCount; ++n)
        if (current.AlarmState[n] != previous.AlarmState[n]) ++changed;

    int highest = 0;
    long long oldestCritical = 0;
    long long wait = -1;  // tenths
    for (int n = 0; n < AlarmCount; ++n) {
        const std::uint8_t s = current.AlarmState[n];
        long long age = 0;  // tenths
        if (s != SeverityOff) age = AlarmAge(n, current.AlarmSince[n], wall, monotonic, ownUps);
        else g_onsets[n].Known = 0;
        long long delay = 10LL * GetAlarmNotifyDelay(n);
        if (delay < 0) delay = 0;
        std::uint8_t& reported = g_Scan.ReportedFlags[n];

        if (s != SeverityOff && !reported && age < delay) {
            // Still within its delay: no event yet, and it does not count.
            if (wait < 0 || delay - age < wait) wait = delay - age;
            continue;
        }
        const bool differs = s != previous.AlarmState[n];
        // A member's link alarm is its controller's: no port of its own.
        const bool ownLink = ownUps && n == AlarmCommFailure;
        if (differs || (s != SeverityOff && !reported)) {
            if (ownLink && !IsUpsPortOpen()) {
                RaiseEvent(EventPortClosedLinkChange);
                reported = s != SeverityOff ? 1 : 0;
            } else if (ownLink && previous.AlarmState[n] == SeverityLinkUnknown &&
                       s == SeverityOff) {
                reported = 0;
                RaiseAlarmEvent(n, false);
            } else if (IsPowerFailAlarm(n)) {
                ReportPowerFail(n, s, reported, current);
            } else if (s != SeverityOff) {
                reported = 1;
                RaiseAlarmEvent(n, true);
            } else if (reported) {
                reported = 0;
                RaiseAlarmEvent(n, false);
            } else {
                LogWink(n);
            }
        }
        const int level = static_cast<std::int8_t>(s);  // 0xFF (link unknown) does not count
        if (level > highest) highest = level;
        if (level == SeverityCritical && age > oldestCritical) oldestCritical = age;
    }

    std::memcpy(&g_Alarms.Previous, &current, sizeof current);
    g_Alarms.ScanGuard = 0;
    g_Scan.TableRead = g_Scan.CurrentRead;
    FollowScannedTable(g_Alarms.Previous);
    g_lastScan = monotonic;

    if (changed) {
        ++g_Scan.TableChanges;
        if (highest != g_Scan.HighestState) ++g_EventRing.Counters.AlarmChanges;
    }
    g_Scan.HighestState = static_cast<std::int16_t>(highest);
    // A member learns of a failure from its controller, maybe late: it
    // counts only what is left of the countdown since the failure began.
    const long long lookAgain =
        UpdateShutdownCountdown(highest, ownUps ? 0 : static_cast<long>(oldestCritical / 10),
                                IsReported(AlarmBypass));
    // Again when the countdown trusts a return, and when the failure is
    // over for the people told of it.
    for (const long long again : {lookAgain, episodeLeft})
        if (again >= 0 && (wait < 0 || again < wait)) wait = again;
    // A switch-off order kept goes out again once the link answers: keep
    // asking it.
    if (IsSwitchOffOrderLost() && (wait < 0 || wait > 10 * SwitchOffRetryPollSeconds))
        wait = 10 * SwitchOffRetryPollSeconds;
    if (wait >= 0) StartTimerTenths(TimerAlarmDelay, wait);
    else StopTimer(TimerAlarmDelay);
    LogChargeStateChange();
}

void ApplyPollResult(int status) {
    const std::uint8_t guard = g_Alarms.ScanGuard;
    // The link's start reads no alarms; a poll that got an answer does.
    if (g_Alarms.LinkState == 0xFF) g_Scan.CurrentRead = 0;
    else if (status != StatusUpsIoError) g_Scan.CurrentRead = 1;
    if (status == StatusUpsIoError) {
        ResetUpsState();
        if (g_Alarms.LinkState != 0) {
            g_Alarms.ScanGuard = 1;
            g_Alarms.Current.AlarmState[AlarmCommFailure] =
                static_cast<std::uint8_t>(GetAlarmSeverity(AlarmCommFailure));
            g_Alarms.Current.AlarmSince[AlarmCommFailure] =
                static_cast<std::int32_t>(MonitorTime());
            g_Alarms.ScanGuard = guard;
            g_Alarms.LinkState = 0;
        }
    } else if (g_Alarms.LinkState != 1) {
        // A link that answers again clears its alarm, for every UPS type: the
        // scan then raises the clear event.
        g_Alarms.ScanGuard = 1;
        g_Alarms.Current.AlarmState[AlarmCommFailure] = SeverityOff;
        g_Alarms.Current.AlarmSince[AlarmCommFailure] = 0;
        g_Alarms.ScanGuard = guard;
        g_Alarms.LinkState = 1;
    }
    if (status != StatusUpsIoError) {
        RetrySwitchOffOrders();
        SendEarlierSwitchOffsAgain();
    }
    StartTimer(TimerAlarmScan, 0);
}

void CopyAlarmTable(void* destination) {
    std::memcpy(destination, &g_Alarms.Previous, sizeof g_Alarms.Previous);
}

void CopyAlarmTableToPush(AlarmTable* out, std::time_t sentAt) {
    CopyAlarmTable(out);
    const long long now = MonotonicTenths();
    for (int n = 0; n < AlarmCount; ++n) {
        const AlarmOnset& o = g_onsets[n];
        if (out->AlarmState[n] == SeverityOff || out->AlarmSince[n] == 0 || !o.Known ||
            o.Stamp != out->AlarmSince[n])
            continue;
        const long long age = (now - o.At) / 10;
        out->AlarmSince[n] = static_cast<std::int32_t>(sentAt - (age > 0 ? age : 0));
    }
    out->SentAt = static_cast<std::int32_t>(sentAt);
}

void OnAlarmDelayTimer(std::uint8_t*, int status, int slot) {
    if (IsDryContactType(g_Monitor.Config.UpsType)) {
        StartTimer(TimerAlarmScan, 0);
        return;
    }
    if (slot != 0) {
        // The poll's result has armed the scan; a failed poll is tried
        // again in a second rather than on every pass.
        if (status == StatusOk) StartTimer(TimerAlarmScan, 0);
        else StartTimer(TimerAlarmDelay, 1);
        return;
    }
    ForceNextPoll();
    // A poll behind a UPS operation, or one a failed link cannot answer,
    // must not hold back an alarm whose delay has passed: the scan reads the
    // table as it stands now.
    if (UpsLinkBusy() || g_Alarms.LinkState == 0) StartTimer(TimerAlarmScan, 0);
    if (!QueuePoll(OnAlarmDelayTimer)) StartTimer(TimerAlarmDelay, 1);
}

void OnPollTimer(std::uint8_t*, int, int slot) {
    // A UPS that tells of its changes is polled when it does; one that tells
    // nothing (or a link that failed) is polled at the poll spacing, so a
    // failure shows within it.
    if (slot == 0 && (IsUpsDataPending() || (!UpsAnnouncesChanges() && UpsPollDue()))) {
        ForceNextPoll();
        if (QueuePoll(OnPollTimer)) return;  // re-armed by the completion
    }
    StartTimer(TimerInputCheck, 1);
}

void OnDataLogTimer(std::uint8_t*, int, int slot) {
    if (slot == 0) {
        if (!QueuePoll(OnDataLogTimer)) StartTimerAligned(TimerDataLog, DataLogTickSeconds);
        return;
    }
    RunDataLogStep();
    StartTimerAligned(TimerDataLog, DataLogTickSeconds);
}

void OnTestDueTimer(std::uint8_t*, int, int) {
    if (g_Monitor.Config.TestInterval == 0) return;
    RaiseEvent(EventBatteryTestDue);
    ScheduleBatteryTest(1);
}

void OnTestScheduleTimer(std::uint8_t*, int, int) { ScheduleBatteryTest(0); }

long BatteryTestDelay(std::time_t now, int fallbackDays) {
    const ConfigRecord& c = g_Monitor.Config;
    if (c.TestInterval == 0 || RouteOf(MsgSetTestInterval) == RouteNotAvailableByte) return -1;
    struct tm tm;
    if (!localtime_r(&now, &tm)) return -1;
    // Months of 30 days since the last test; every year between counts 12.
    long months = tm.tm_mon - (static_cast<long>(c.LastTestMonth) - 1);
    const long year = tm.tm_year + 1900L;
    if (year != c.LastTestYear) months += 12 * (year - static_cast<long>(c.LastTestYear));
    long days = 30 * months + tm.tm_mday - static_cast<long>(c.LastTestDay);
    // A last test "in the future" (clock set back) waits one interval.
    if (days < 0) days = 0;
    const long wait = days < c.TestInterval ? c.TestInterval - days : fallbackDays;
    return wait * SecondsPerDay;
}

void ScheduleBatteryTest(int fallbackDays) {
    const long seconds = BatteryTestDelay(MonitorTime(), fallbackDays);
    if (seconds >= 0) StartTimer(TimerBatteryTestDue, seconds);
}

int AlarmTableRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    int status = PollUps();
    // A UPS type that cannot be polled still has its table; only a failed
    // link is reported.
    if (status == StatusNotAvailable) status = StatusOk;
    CopyAlarmTable(payload);
    return status;
}

void StartAlarmScan() {
    std::memset(g_Scan.ReportedFlags, 0, sizeof g_Scan.ReportedFlags);
    g_Scan.HighestState = 0;
    g_Scan.PowerFailAnnounced = 0;
    g_Scan.CurrentRead = 0;
    g_Scan.TableRead = 0;
    g_Scan.TableClockOffset = 0;
    ResetShutdownCountdown();
    ClearPowerEpisode();
    g_alarmShift = 0;
    std::memset(g_onsets, 0, sizeof g_onsets);
    g_lastScan = 0;
    RegisterShiftedTime(&g_alarmShift);
    if (!Build().OwnsUps) return;
    SetTimerHandler(TimerAlarmScan, ScanAlarms);
    SetTimerHandler(TimerAlarmDelay, OnAlarmDelayTimer);
    SetTimerHandler(TimerCountdown, RunCountdown);
    SetTimerHandler(TimerBatteryRule, OnBatteryRuleTimer);
    SetTimerHandler(TimerInputCheck, OnPollTimer);
    SetTimerHandler(TimerDataLog, OnDataLogTimer);
    SetTimerHandler(TimerBatteryTestDue, OnTestDueTimer);
    SetTimerHandler(TimerBatteryTestSchedule, OnTestScheduleTimer);
}

}  // namespace kvx
