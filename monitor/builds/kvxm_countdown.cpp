// The member's countdown reports (the countdown itself is the core's, fed
// by the alarm table its controller pushes), the shutdown times the
// controller orders, and the requests only the controller may make.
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
#include "monitor/shutdown_countdown.h"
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
constexpr int TimerOrdered = TimerWeeklySchedule;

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
    g_Order = OrderState{0, false, -1};
    RegisterShiftedTime(&g_Order.OrderedTime);
}

void RunMemberCountdown(std::uint8_t* payload, int status, int slot) {
    const int before = g_Countdown.AnnouncedMinutes;
    RunCountdown(payload, status, slot);
    // Each new minute goes to the controller, which keeps the output on
    // until this computer is down.
    const int minutes = g_Countdown.AnnouncedMinutes;
    if (minutes != before && minutes > 0 && minutes != CountdownIdleMinutes)
        g_Member.PendingReport = minutes;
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
    // A shutdown under way is announced no more.
    if (g_EventRing.Counters.ShutdownBegun) return;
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
