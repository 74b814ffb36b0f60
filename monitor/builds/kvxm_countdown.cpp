// The member's countdown, run from the alarm table its controller pushes,
// the shutdown times the controller orders, and the requests only the
// controller may make.
#include <cstddef>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "monitor/alarm_scan.h"
#include "monitor/builds/kvxm_member.h"
#include "monitor/config.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/notify.h"
#include "monitor/router.h"
#include "monitor/timers.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

namespace kvx {

OrderState g_Order = {};

namespace {

constexpr std::uint16_t OrderCancelled = 0x7fff;
constexpr long OrderKeepSeconds = 300;  // a later order within this is ignored
constexpr int WarnMinutes = 5;
constexpr int TimerMemberCountdown = TimerCountdown;
constexpr int TimerRescan = TimerAlarmDelay;
constexpr int TimerOrdered = TimerWeeklySchedule;

bool IsReported(int alarm) { return g_Scan.ReportedFlags[alarm] != 0; }
bool Begun() { return g_Countdown.MinutesToShutdown == CountdownBegunMinutes; }

void ArmCountdownNow(int minutes) {
    g_Countdown.MinutesToShutdown = static_cast<std::int16_t>(minutes);
    StartTimer(TimerMemberCountdown, 0);
}

void AnnounceCancel() {
    if (!g_Order.Announced) return;
    RecordEventText(nullptr, TextScheduledShutdownCancelled, 0, 0);
    g_Order.Announced = false;
}

// "Scheduled system shutdown in %d minutes", "minute" for the last one.
void AnnounceMinutes(int minutes) {
    char text[EventLineSize * 2];
    GetMessageText(TextScheduledShutdown, text, sizeof text);
    std::string line = text;
    const std::size_t at = line.find("%d");
    if (at != std::string::npos) line.replace(at, 2, std::to_string(minutes));
    if (minutes == 1 && !line.empty()) line.pop_back();
    RecordEventText(line.c_str(), 0, 0, minutes == 1 ? 2 : 1);
    SendBroadcast(line.c_str(), "ALL");
    ++g_EventRing.Counters.AlarmChanges;
}

bool FromController(std::uint8_t flags) { return flags == PeerMark; }

// A clock set back moves the ordered time even when there is none, to
// below zero: that is still none, never a time long past.
bool NoOrderedTime() { return g_Order.OrderedTime <= 0; }

}  // namespace

void ResetMemberCountdown() {
    g_Order = OrderState{0, false, -1, 60};
    RegisterShiftedTime(&g_Order.OrderedTime);
}

void UpdateMemberCountdown(int level, long age, bool controllerBlind) {
    if (IsReported(AlarmBypass)) level = 0;
    // Once the system shutdown has begun nothing starts, shortens or
    // cancels a countdown.
    if (Begun()) return;
    if (level >= SeverityCritical) {
        if (g_Countdown.MinutesToShutdown == CountdownIdleMinutes && !IsTimerRunning(TimerRescan)) {
            long m = g_Monitor.Config.CountdownTime;
            g_Order.TickSeconds = 60;
            if (m > 0) {
                // Only the time left on the controller's clock is counted.
                const long s = 60 * m - age;
                if (s < 0) {
                    m = 0;
                } else {
                    m = s / 60;
                    if (s % 60 != 0) {
                        ++m;
                        g_Order.TickSeconds = s % 60;
                    }
                }
            }
            ArmCountdownNow(static_cast<int>(m));
        }
        if (IsReported(AlarmUtilityFailure) || IsReported(AlarmOnBattery)) {
            const int left = g_Countdown.MinutesToShutdown;
            if (IsReported(AlarmBatteryFailure)) {
                if (left != 0) ArmCountdownNow(0);
            } else if (IsReported(AlarmVeryLowBattery) || IsReported(AlarmLowBattery)) {
                // Only ever shortened: a push every half minute must not
                // hold the last minute off for good.
                if (left > 1) {
                    g_Order.TickSeconds = 60;
                    ArmCountdownNow(1);
                }
            }
        }
        return;
    }
    // A controller without its UPS says nothing of the power coming back.
    if (IsTimerRunning(TimerMemberCountdown) && !controllerBlind) {
        StopTimer(TimerMemberCountdown);
        g_Countdown.MinutesToShutdown = CountdownIdleMinutes;
        RaiseEvent(EventCountdownCancelled);
    }
    if (IsTimerRunning(TimerRescan)) StopTimer(TimerRescan);
}

void RunMemberCountdown(std::uint8_t*, int, int) {
    const int minutes = g_Countdown.MinutesToShutdown;
    if (minutes == CountdownIdleMinutes || Begun()) return;
    if (minutes == 0) {
        BeginSystemShutdown();
        return;
    }
    g_Member.PendingReport = minutes;
    RaiseEvent(minutes == 1 ? EventCountdownLastMinute : EventCountdownMinute);
    ++g_EventRing.Counters.AlarmChanges;
    g_Countdown.MinutesToShutdown = static_cast<std::int16_t>(minutes - 1);
    StartTimer(TimerMemberCountdown, g_Order.TickSeconds);
    g_Order.TickSeconds = 60;
}

void ScheduleOrderedShutdown(std::uint16_t minutes) {
    if (minutes == OrderCancelled) {
        g_Order.OrderedTime = 0;
        StartTimer(TimerOrdered, 0);  // announces the cancellation
        return;
    }
    const std::time_t now = MonitorTime();
    const std::time_t t = now + 60 * static_cast<std::time_t>(minutes) - ShutdownLeadSeconds();
    std::time_t& ordered = g_Order.OrderedTime;
    if (NoOrderedTime() || t < ordered || t > ordered + OrderKeepSeconds) ordered = t;
    // Later ticks fall on whole minutes before the ordered time; one
    // already reached is acted on at once.
    const long r = static_cast<long>(ordered - now);
    StartTimer(TimerOrdered, r <= 0 ? 0 : r % 60);
}

void RunOrderedShutdown(std::uint8_t*, int, int) {
    if (NoOrderedTime()) {
        AnnounceCancel();
        return;
    }
    const long r = static_cast<long>(g_Order.OrderedTime - MonitorTime());
    if (r <= 0) {
        BeginSystemShutdown();
        return;
    }
    const int m = static_cast<int>((r + 30) / 60);
    if (m <= WarnMinutes) {
        if (m != 0 && m != g_Order.LastAnnounced) {
            g_Order.LastAnnounced = m;
            AnnounceMinutes(m);
        }
        g_Order.Announced = true;
    } else {
        AnnounceCancel();
    }
    StartTimer(TimerOrdered, r % 60 == 0 ? 60 : r % 60);
}

int MemberAlarmTableRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t flags) {
    if (FromController(flags)) StoreAlarmTable(payload);
    return StatusOk;
}

int MemberAccessCodeRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t flags) {
    if (!FromController(flags)) return StatusOk;
    AccessCodePair pair;
    std::memcpy(&pair, payload, sizeof pair);
    AdoptAccessCode(pair.NewCode);
    return StatusOk;
}

int MemberLeadRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const auto lead = static_cast<std::uint16_t>(ShutdownLeadSeconds());
    std::memcpy(payload, &lead, sizeof lead);
    return StatusOk;
}

int MemberPowerCommandRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    // No UPS here: only this computer's own shutdown, on the whole output.
    if (PayloadWord(payload + offsetof(UpsPowerCommand, Segment)) != 0) return StatusBadRequest;
    BeginSystemShutdown();
    return StatusOk;
}

int MemberOrderRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t flags) {
    if (FromController(flags)) ScheduleOrderedShutdown(PayloadWord(payload));
    return StatusOk;
}

int MemberShutdownRequest(std::uint8_t, std::uint8_t*, std::uint8_t flags) {
    if (!FromController(flags)) return StatusBadRequest;
    BeginSystemShutdown();
    return StatusOk;
}

}  // namespace kvx
