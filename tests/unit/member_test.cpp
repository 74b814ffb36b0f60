// The member build's countdown and ordered shutdown on the settable clock.
// Linked with the member build (no UPS link), so these are its own rules.
#include <gtest/gtest.h>

#include <ctime>

#include "common/clock.h"
#include "monitor/alarm_scan.h"
#include "monitor/builds/kvxm_member.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "upslink/ups_data.h"
#include "wire/alarm_records.h"

namespace kvx {
namespace {

std::time_t g_now = 1700000000;
std::time_t Now() { return g_now; }

class MemberRules : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1700000000;
        SetClockSource(Now);
        ResetTimers();
        g_Monitor = MonitorState{};
        g_Monitor.Config.ShutdownLead = 180;
        g_Scan = AlarmScanState{};
        ClearEventRing();
        ResetShutdownCountdown();
        g_Member = MemberState{};
        g_Member.PendingReport = -1;
        g_Alarms = AlarmState{};
        StartAlarmScan();
        ResetMemberCountdown();
        SetTimerHandler(TimerCountdown, RunMemberCountdown);
    }
    void TearDown() override {
        SetTimerHandler(TimerCountdown, nullptr);
        SetClockSource(nullptr);
    }

    // A table as the controller pushes it, its clock `ahead` seconds ahead
    // of this one's, then the scan it arms.
    void Push(AlarmTable t, long ahead = 0) {
        t.SentAt = static_cast<std::int32_t>(g_now + ahead);
        StoreAlarmTable(reinterpret_cast<const std::uint8_t*>(&t));
        StopTimer(TimerAlarmScan);
        ScanAlarms(nullptr, 0, 0);
    }
    // The timers due now: the countdown's run, reports included.
    static void Tick() { RunTimers(); }
    // The utility failed `age` seconds ago on the controller's clock.
    static AlarmTable Failure(long age, long ahead = 0) {
        AlarmTable t = {};
        t.AlarmState[AlarmUtilityFailure] = SeverityCritical;
        t.AlarmSince[AlarmUtilityFailure] = static_cast<std::int32_t>(g_now + ahead - age);
        return t;
    }
    long DueIn(int slot) { return static_cast<long>(g_Timers[slot].Due - g_now); }
    // Seconds until the shutdown begins.
    long MomentIn() {
        return static_cast<long>(g_Countdown.ShutdownDueTime - g_Monitor.Config.ShutdownLead -
                                 g_now);
    }
};

// The first minute count and the first tick come from CountdownTime and the
// age of the oldest critical alarm on the controller's clock (120 s ahead
// here); each new minute is reported.
TEST_F(MemberRules, FirstMinutesAndTickFromAge) {
    struct Case {
        int Countdown;
        long Age;
        int Minutes;
        long Tick;
    } const cases[] = {
        {5, 90, 4, 30},  // 210 s left: 4 minutes, the first after 30 s
        {5, 0, 5, 60},  {5, 120, 3, 60},
        {5, 299, 1, 1}, {5, 400, 0, 0},  // already over: shutdown at once
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        g_Monitor.Config.CountdownTime = static_cast<std::uint16_t>(c.Countdown);
        Push(Failure(c.Age, 120), 120);
        EXPECT_TRUE(IsTimerRunning(TimerCountdown));
        EXPECT_EQ(DueIn(TimerCountdown), 0);
        if (c.Minutes == 0) {
            // Not run here: it would begin the system shutdown.
            EXPECT_LE(MomentIn(), 0) << c.Countdown << "/" << c.Age;
            continue;
        }
        Tick();
        EXPECT_EQ(g_Member.PendingReport, c.Minutes) << c.Countdown << "/" << c.Age;
        EXPECT_EQ(g_Countdown.MinutesToShutdown, c.Minutes);
        EXPECT_EQ(DueIn(TimerCountdown), c.Tick) << c.Countdown << "/" << c.Age;
        // The next minute is reported when it comes, not before.
        g_Member.PendingReport = -1;
        Tick();
        EXPECT_EQ(g_Member.PendingReport, -1);
        if (c.Minutes < 2) continue;
        g_now += c.Tick;
        Tick();
        EXPECT_EQ(g_Member.PendingReport, c.Minutes - 1);
    }
}

// The pushed tables feed the rules the controller counts down by: a later
// table restarts nothing; a low battery on battery cuts the countdown to
// its last minute at once and no later table lengthens it; a table from a
// controller without its UPS cancels nothing; one with the power back does.
TEST_F(MemberRules, LaterTablesShortenOrCancelOnly) {
    g_Monitor.Config.CountdownTime = 5;
    AlarmTable t = Failure(0);
    Push(t);
    Tick();
    EXPECT_EQ(g_Member.PendingReport, 5);
    g_now += 30;
    const std::time_t due = g_Countdown.ShutdownDueTime;
    Push(t);
    EXPECT_EQ(g_Countdown.ShutdownDueTime, due);

    t.AlarmState[AlarmLowBattery] = SeverityCritical;
    t.AlarmSince[AlarmLowBattery] = static_cast<std::int32_t>(g_now);
    Push(t);
    EXPECT_EQ(MomentIn(), 60);
    Tick();
    EXPECT_EQ(g_Member.PendingReport, 1);
    g_now += 20;
    Push(t);
    EXPECT_EQ(MomentIn(), 40);

    AlarmTable blind = {};
    blind.AlarmState[AlarmCommFailure] = SeverityWarning;
    blind.AlarmSince[AlarmCommFailure] = static_cast<std::int32_t>(g_now);
    Push(blind);
    EXPECT_NE(g_Countdown.ShutdownDueTime, 0);
    Push(AlarmTable{});
    EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
    Tick();
    EXPECT_EQ(g_Countdown.MinutesToShutdown, CountdownIdleMinutes);
    EXPECT_FALSE(IsTimerRunning(TimerCountdown));
}

// Told to go down (102) while it counts, or by a console, the member
// announces nothing more: no minute of its countdown, reported or shown
// (its alert read "shuts down in -1 minutes"), and no warning of an
// ordered shutdown. The shutdown's start is as BeginSystemShutdown leaves
// it, so that no shutdown command runs here.
TEST_F(MemberRules, NothingIsAnnouncedOnceTheShutdownBegan) {
    g_Monitor.Config.CountdownTime = 5;
    Push(Failure(0));
    Tick();
    EXPECT_EQ(g_Member.PendingReport, 5);
    g_EventRing.Counters.ShutdownBegun = 1;
    g_Countdown.MinutesToShutdown = CountdownBegunMinutes;
    g_Member.PendingReport = -1;
    SetTimerHandler(TimerWeeklySchedule, RunOrderedShutdown);
    ScheduleOrderedShutdown(4);
    const ChangeCounters before = g_EventRing.Counters;
    for (int minute = 0; minute < 6; ++minute) {
        g_now += 60;
        Tick();
    }
    EXPECT_EQ(g_Member.PendingReport, -1);
    EXPECT_EQ(g_EventRing.Counters.AlarmChanges, before.AlarmChanges);
    EXPECT_EQ(g_EventRing.Counters.EventLineChanges, before.EventLineChanges);
    EXPECT_EQ(g_Countdown.MinutesToShutdown, CountdownBegunMinutes);
    SetTimerHandler(TimerWeeklySchedule, nullptr);
}

// t = now + 60 x minutes - lead; a later order within 300 s is ignored,
// one further out or any earlier one replaces it; the ticks fall on whole
// minutes before the ordered time.
TEST_F(MemberRules, OrderedTimeRule) {
    ScheduleOrderedShutdown(10);
    EXPECT_EQ(g_Order.OrderedTime, g_now + 420);
    EXPECT_EQ(DueIn(TimerWeeklySchedule), 0);
    const std::time_t first = g_Order.OrderedTime;
    ScheduleOrderedShutdown(10 + 200 / 60);  // 180 s later: kept
    EXPECT_EQ(g_Order.OrderedTime, first);
    ScheduleOrderedShutdown(10 + 400 / 60);  // 360 s later: taken
    EXPECT_EQ(g_Order.OrderedTime, first + 360);
    EXPECT_EQ(DueIn(TimerWeeklySchedule), (780 % 60));
    ScheduleOrderedShutdown(8);  // earlier: taken
    EXPECT_EQ(g_Order.OrderedTime, g_now + 300);
    g_now += 10;
    ScheduleOrderedShutdown(9);  // 70 s later: kept, the tick on its minute
    EXPECT_EQ(g_Order.OrderedTime, g_now + 290);
    EXPECT_EQ(DueIn(TimerWeeklySchedule), 290 % 60);
    ScheduleOrderedShutdown(0x7fff);
    EXPECT_EQ(g_Order.OrderedTime, 0);
    EXPECT_EQ(DueIn(TimerWeeklySchedule), 0);
}

// An order already due arms the tick at once.
TEST_F(MemberRules, OrderAlreadyDueArmsAtOnce) {
    ScheduleOrderedShutdown(1);  // 60 - 180: 120 s ago
    EXPECT_EQ(g_Order.OrderedTime, g_now - 120);
    EXPECT_TRUE(IsTimerRunning(TimerWeeklySchedule));
    EXPECT_EQ(DueIn(TimerWeeklySchedule), 0);
}

// A clock set back moves the ordered time with it: the time left stays.
TEST_F(MemberRules, ShiftTimersMovesTheOrderedTime) {
    ScheduleOrderedShutdown(10);
    RunOrderedShutdown(nullptr, 0, 0);
    RunTimers();
    const long left = static_cast<long>(g_Order.OrderedTime - g_now);
    g_now -= 3600;
    RunTimers();
    EXPECT_EQ(static_cast<long>(g_Order.OrderedTime - g_now), left);
    EXPECT_EQ(DueIn(TimerWeeklySchedule), 60);
}

// A cancelled order stays cancelled when the clock goes back in the pass
// that announces the cancellation: the step must not turn "no ordered
// time" into one long past.
TEST_F(MemberRules, CancelSurvivesClockGoingBack) {
    g_EventRing.Counters.ShutdownBegun = 0;
    SetTimerHandler(TimerWeeklySchedule, RunOrderedShutdown);
    ScheduleOrderedShutdown(10);
    RunTimers();
    ScheduleOrderedShutdown(0x7fff);
    g_now -= 3600;
    RunTimers();
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 0);
    EXPECT_NE(g_Countdown.MinutesToShutdown, CountdownBegunMinutes);
    // A later order is taken as the first one.
    ScheduleOrderedShutdown(10);
    EXPECT_EQ(g_Order.OrderedTime, g_now + 420);
    SetTimerHandler(TimerWeeklySchedule, nullptr);
}

// The join tick asks for a join and arms the watchdog once; while the
// contact is lost it does not arm it again; with networking off it does
// neither.
TEST_F(MemberRules, JoinTickAndWatchdog) {
    g_Monitor.NetworkingOn = 1;
    OnJoinTimer(nullptr, 0, 0);
    EXPECT_TRUE(g_Member.JoinWanted);
    EXPECT_EQ(DueIn(TimerSlot10), 5);
    EXPECT_EQ(DueIn(TimerSlot11), 30);
    g_now += 5;
    OnJoinTimer(nullptr, 0, 0);
    EXPECT_EQ(DueIn(TimerSlot11), 25);  // not pushed back by later joins
    g_now += 25;
    OnControllerSilentTimer(nullptr, 0, 0);
    StopTimer(TimerSlot11);
    EXPECT_EQ(g_Member.ControllerContact, ContactLost);
    OnJoinTimer(nullptr, 0, 0);
    EXPECT_FALSE(IsTimerRunning(TimerSlot11));

    SetUp();
    g_Monitor.NetworkingOn = 0;
    OnJoinTimer(nullptr, 0, 0);
    EXPECT_FALSE(g_Member.JoinWanted);
    EXPECT_FALSE(IsTimerRunning(TimerSlot11));
}

// A pushed table with a state no controller has changes nothing; one from
// a controller that has not read its UPS yet (0xFF in alarm 0) counts as
// contact but is not stored; a good one is stored with the clock offset
// in place of its sending time.
TEST_F(MemberRules, PushedTablesThatCount) {
    g_Member.ControllerContact = ContactNever;
    AlarmTable t = {};
    t.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    t.AlarmSince[AlarmUtilityFailure] = static_cast<std::int32_t>(g_now + 100);
    t.SentAt = static_cast<std::int32_t>(g_now + 120);

    AlarmTable bad = t;
    bad.AlarmState[AlarmOnBattery] = 3;
    StoreAlarmTable(reinterpret_cast<const std::uint8_t*>(&bad));
    EXPECT_EQ(g_Member.ControllerContact, ContactNever);
    EXPECT_FALSE(IsTimerRunning(TimerAlarmScan));

    AlarmTable unread = t;
    unread.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
    StoreAlarmTable(reinterpret_cast<const std::uint8_t*>(&unread));
    EXPECT_EQ(g_Member.ControllerContact, ContactMade);
    EXPECT_EQ(DueIn(TimerSlot10), 30);
    EXPECT_EQ(g_Alarms.Current.AlarmState[AlarmUtilityFailure], SeverityOff);
    EXPECT_FALSE(IsTimerRunning(TimerAlarmScan));

    StoreAlarmTable(reinterpret_cast<const std::uint8_t*>(&t));
    EXPECT_EQ(g_Alarms.Current.AlarmState[AlarmUtilityFailure], SeverityCritical);
    EXPECT_EQ(g_Scan.TableClockOffset, 120);
    EXPECT_EQ(g_Alarms.Current.SentAt, 120);
    EXPECT_TRUE(IsTimerRunning(TimerAlarmScan));
}

}  // namespace
}  // namespace kvx
