// The alarm scan, the shutdown countdown, the event ring and the battery-test
// schedule, against a throw-away program directory, a settable clock (TZ=UTC)
// and the power log as the record of raised events. Notification children
// are captured, never started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/catalogue.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/monitor_state.h"
#include "monitor/notify.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/sender_auth.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// 31 December 2024 10:07:20 UTC.
constexpr std::time_t Dec31 = 1735639640;

std::time_t g_now = Dec31;
std::time_t FakeClock() { return g_now; }

int g_children = 0;
int CountChild(const char* const*) {
    ++g_children;
    return StatusOk;
}

struct Event {
    int Code;
    int Minutes;
    int Wink;
    std::time_t Time;
    bool operator==(const Event&) const = default;
};

class AlarmScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseUtc();
        dir_ = MakeProgramDir("kvx-scan-");
        ASSERT_FALSE(dir_.empty());
        ControllerWithoutLink();
        g_Monitor.PollSeconds = 10;
        ConfigRecord& c = g_Monitor.Config;
        c.CountdownTime = 5;
        c.ShutdownLead = 180;
        // Critical: 2 (utility failure), 4 (low battery), 10, 14.
        c.CriticalAlarmMask[0] = 0x14;
        c.CriticalAlarmMask[1] = 0x44;

        g_now = Dec31;
        SetClockSource(FakeClock);
        ResetTimers();
        RunTimers();
        ClearRequestQueue();
        ClearEventRing();
        g_Alarms = AlarmState{};
        g_Alarms.LinkState = 1;
        SetLastPollTime(0);
        g_children = 0;
        SetChildStarter(CountChild);
        SetPagerStarter([](const UpsSettings&, const char*) { return 0; });
        // An open UPS line, so that alarm 0 raises its own events.
        savedPort_ = g_UpsPort;
        g_UpsPort = open("/dev/null", O_RDWR | O_CLOEXEC);
        LoadTable(40, {{20, 10}});
        StartAlarmScan();
    }

    void TearDown() override {
        ClearRequestQueue();
        StopAllTimers();
        for (int i = 0; i < TimerCount; ++i) SetTimerHandler(i, nullptr);
        ResetTimers();
        SetClockSource(nullptr);
        SetChildStarter(nullptr);
        SetPagerStarter(nullptr);
        ResetAlertTable();
        if (g_UpsPort >= 0) close(g_UpsPort);
        g_UpsPort = savedPort_;
        RemoveTempDir(dir_);
    }

    // alert.cfg of `count` records, "Event <i>", with the given delays;
    // `broadcast`: each alert tells every user.
    void LoadTable(int count, const std::vector<std::pair<int, int>>& delays,
                   bool broadcast = false) {
        std::vector<AlertRecord> table(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            AlertRecord& r = table[static_cast<std::size_t>(i)];
            std::memset(&r, 0, sizeof r);
            std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Event %d", i);
            r.CommandOffset = r.EmailOffset = r.PagerOffset = r.RecipientOffset = AlertNoAction;
            r.RecipientCount = broadcast ? AlertAllUsers : AlertNoBroadcast;
        }
        for (const auto& [index, delay] : delays)
            table[static_cast<std::size_t>(index)].NotifyDelay = static_cast<std::int16_t>(delay);
        std::ofstream f(dir_ + "/alert.cfg", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(table.data()),
                static_cast<std::streamsize>(table.size() * sizeof(AlertRecord)));
        f.close();
        ASSERT_TRUE(LoadAlertTable());
    }

    // What the drivers do: set or clear an alarm with its onset time.
    void SetAlarm(int n, int severity) {
        g_Alarms.Current.AlarmState[n] = static_cast<std::uint8_t>(severity);
        g_Alarms.Current.AlarmSince[n] = severity ? static_cast<std::int32_t>(g_now) : 0;
    }

    static void Scan() { ScanAlarms(nullptr, 0, 0); }

    // One second of main-loop passes: due timers, the queue, the timers the
    // queue's completions armed.
    void Second() {
        ++g_now;
        RunTimers();
        ASSERT_EQ(int(g_EventRing.Counters.ShutdownBegun), 0) << "would run the system shutdown";
        ServiceQueue();
        RunTimers();
    }

    std::vector<Event> Events() const {
        std::vector<Event> out;
        std::ifstream f(dir_ + "/kvx.log", std::ios::binary);
        PowerLogRecord r;
        while (f.read(reinterpret_cast<char*>(&r), sizeof r))
            out.push_back({r.LogEvent, r.LogMinutes, r.WinkFlag, r.LogTime});
        return out;
    }

    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Event& e : Events()) out.push_back(e.Code);
        return out;
    }

    std::string dir_;
    int savedPort_ = ClosedPort;
};

}  // namespace

TEST_F(AlarmScanTest, AlarmShorterThanItsDelayIsAWinkOnly) {
    SetAlarm(6, 1);  // set event 20, delay 10 s
    Scan();
    EXPECT_TRUE(Events().empty());
    ASSERT_TRUE(IsTimerRunning(TimerAlarmDelay));
    EXPECT_EQ(g_Timers[TimerAlarmDelay].Due, Dec31 + 10);

    g_now += 5;
    SetAlarm(6, 0);
    Scan();
    EXPECT_EQ(Events(), (std::vector<Event>{{20, 1000, 1, Dec31 + 5}}));
    EXPECT_FALSE(IsTimerRunning(TimerAlarmDelay));
}

TEST_F(AlarmScanTest, DelayTimerBringsTheSetEventWhenTheDelayEnds) {
    SetAlarm(6, 1);
    Scan();
    for (int s = 1; s <= 9; ++s) Second();
    EXPECT_TRUE(Events().empty());
    Second();  // 10 s: the delay timer's poll arms the scan
    EXPECT_EQ(Events(), (std::vector<Event>{{20, 1000, 0, Dec31 + 10}}));
    Second();
    Second();
    SetAlarm(6, 0);
    Scan();
    EXPECT_EQ(Codes(), (std::vector<int>{20, 21}));
}

namespace {
long long g_tenths = 0;
long long FakeTenths() { return g_tenths; }
}  // namespace

// The time of day and the monotonic clock turn their seconds at different
// tenths, and the driver stamps the onset (whole seconds of the time of
// day) late or early in its second: the event (delay 10 s) comes no earlier
// than the delay after the alarm was set (so a blip shorter than the delay
// is never announced) and within about a second after it, and its log time
// is no earlier than the delay after the stamped onset. (Read in whole
// seconds, an onset stamped late in a second looked a second older than it
// was: its event came that much early.)
TEST_F(AlarmScanTest, EventComesNoEarlierThanItsDelayAfterTheStampedOnset) {
    SetMonotonicTenthsSource(FakeTenths);
    for (const int phase : {0, 3, 5, 9}) {
        for (const int stampTenth : {0, 5, 9}) {
            SCOPED_TRACE(std::to_string(phase) + "/" + std::to_string(stampTenth));
            TearDown();
            SetUp();
            SetMonotonicTenthsSource(FakeTenths);
            // True time t in tenths: the time of day is Dec31 + t / 10, the
            // monotonic clock turns its second `phase` tenths earlier.
            long long t = 0;
            const auto at = [&](long long to) {
                t = to;
                g_now = Dec31 + static_cast<std::time_t>(t / 10);
                g_tenths = 50'000'000 + t + phase;
            };
            at(0);
            ResetTimers();
            RunTimers();
            Scan();  // the scan before, which saw nothing
            at(10 + stampTenth);
            SetAlarm(6, 1);
            const long long setAt = t;
            const std::int32_t onset = g_Alarms.Current.AlarmSince[6];
            at(t + 1);
            Scan();
            std::time_t loggedAt = 0;
            while (loggedAt == 0 && t < 400) {
                at(t + 1);
                RunTimers();
                ServiceQueue();
                RunTimers();
                for (const Event& e : Events())
                    if (e.Code == 20) loggedAt = e.Time;
            }
            EXPECT_GE(t - setAt, 100);
            EXPECT_LE(t - setAt, 112);
            EXPECT_GE(loggedAt, onset + 10);
        }
    }
    SetMonotonicTenthsSource(nullptr);
}

// The delay's poll waits behind an operation that holds the UPS line: the
// alarm's event still comes when its delay ends, from the table as it
// stands.
TEST_F(AlarmScanTest, DelayEndsOnTimeWhileTheUpsLineIsHeld) {
    UpsLineHold hold;
    ASSERT_TRUE(hold.Hold());
    SetAlarm(6, 1);
    Scan();
    for (int s = 1; s <= 10; ++s) Second();
    EXPECT_EQ(Events(), (std::vector<Event>{{20, 1000, 0, Dec31 + 10}}));
    EXPECT_TRUE(hold.Release());
}

TEST_F(AlarmScanTest, AlarmsTwoAndThreeShareThePowerFailureEvents) {
    SetAlarm(3, 1);
    Scan();
    SetAlarm(3, 0);
    Scan();
    SetAlarm(2, 1);
    Scan();
    SetAlarm(2, 0);
    Scan();
    EXPECT_EQ(Codes(), (std::vector<int>{14, 15, 14, 15}));
}

TEST_F(AlarmScanTest, AlarmPastTheAlertTableUsesTheFallbackEvents) {
    LoadTable(18, {{0, 7}});
    EXPECT_EQ(AlarmEventCode(5, true), 12);
    EXPECT_EQ(AlarmEventCode(4, true), 16);
    EXPECT_EQ(GetAlarmNotifyDelay(5), 7);  // record 0's
    // Past its delay: two whole seconds of the time of day may lie less
    // than a second apart, so 8 of them make 7 s at the least.
    g_now += 8;
    SetAlarm(5, 1);
    g_Alarms.Current.AlarmSince[5] = static_cast<std::int32_t>(Dec31);
    Scan();
    SetAlarm(5, 0);
    Scan();
    EXPECT_EQ(Codes(), (std::vector<int>{12, 13}));
}

TEST_F(AlarmScanTest, CountdownShortensForLowBatteryAndBatteryFailure) {
    SetAlarm(2, 2);
    Scan();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, Dec31 + 480);
    RunTimers();
    EXPECT_EQ(g_Countdown.MinutesToShutdown, 5);

    g_now = Dec31 + 30;
    SetAlarm(4, 2);
    Scan();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, Dec31 + 30 + 240);
    RunTimers();
    EXPECT_EQ(g_Countdown.MinutesToShutdown, 1);

    g_now = Dec31 + 40;
    SetAlarm(14, 2);
    Scan();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, Dec31 + 40 + 180);
    RunTimers();
    // The lead is all that is left: the system shutdown begins and its
    // request is queued.
    EXPECT_EQ(g_Countdown.MinutesToShutdown, CountdownBegunMinutes);
    EXPECT_EQ(int(g_EventRing.Counters.ShutdownBegun), 1);
    EXPECT_EQ(PendingRequestCount(), 1);
    EXPECT_EQ(Events(), (std::vector<Event>{{14, 1000, 0, Dec31},
                                            {0, 5, 0, Dec31},
                                            {16, 5, 0, Dec31 + 30},
                                            {1, 1, 0, Dec31 + 30},
                                            {36, 1, 0, Dec31 + 40},
                                            {3, -1, 0, Dec31 + 40}}));
    // A second road to the shutdown does not run it twice.
    BeginSystemShutdown();
    EXPECT_EQ(PendingRequestCount(), 1);
    ClearRequestQueue();
}

TEST_F(AlarmScanTest, CountdownAnnouncesEveryMinuteToTheShutdown) {
    SetAlarm(2, 2);
    Scan();
    std::vector<int> minutes;
    for (int s = 0; s < 400 && g_EventRing.Counters.ShutdownBegun == 0; ++s) {
        ++g_now;
        RunTimers();
    }
    for (const Event& e : Events()) minutes.push_back(e.Minutes);
    EXPECT_EQ(Codes(), (std::vector<int>{14, 0, 0, 0, 0, 1, 3}));
    EXPECT_EQ(minutes, (std::vector<int>{1000, 5, 4, 3, 2, 1, -1}));
    // The shutdown begins when the lead is all that is left.
    EXPECT_EQ(Events().back().Time, Dec31 + 300);
    ClearRequestQueue();
}

TEST_F(AlarmScanTest, PowerBackCancelsTheCountdown) {
    SetAlarm(2, 2);
    Scan();
    RunTimers();
    g_now += 70;
    RunTimers();
    SetAlarm(2, 0);
    Scan();
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{14, 0, 0, 15, 2}));
    EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
    EXPECT_EQ(g_Countdown.MinutesToShutdown, CountdownIdleMinutes);
    EXPECT_FALSE(IsTimerRunning(TimerCountdown));
}

TEST_F(AlarmScanTest, BypassHoldsTheCountdownOff) {
    SetAlarm(5, 1);
    SetAlarm(2, 2);
    Scan();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
    EXPECT_FALSE(IsTimerRunning(TimerCountdown));
    g_now += 20;
    SetAlarm(5, 0);
    Scan();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, Dec31 + 20 + 480);
    EXPECT_TRUE(IsTimerRunning(TimerCountdown));
}

namespace {

std::time_t g_monotonic = 0;
std::time_t FakeMonotonic() { return g_monotonic; }

struct UpsOrder {
    int Segment;
    int OffSeconds;
    std::time_t When;  // monotonic
    bool operator==(const UpsOrder&) const = default;
};
std::vector<UpsOrder> g_upsOrders;

void CatchUpsOrder(std::uint8_t type, const std::uint8_t* payload) {
    if (type != MsgComputerCommand) return;
    ComputerCommand c;
    std::memcpy(&c, payload, sizeof c);
    g_upsOrders.push_back({c.Segment, c.OffSeconds, g_monotonic});
}

// A countdown of one minute with a lead of 20 s, this computer alone on the
// whole output, the time of day on its own clock; the parameter is how far
// the clock is set during the countdown.
class ClockStepTest : public AlarmScanTest, public ::testing::WithParamInterface<long> {
protected:
    void SetUp() override {
        AlarmScanTest::SetUp();
        g_Monitor.Config.CountdownTime = 1;
        g_Monitor.Config.ShutdownLead = 20;
        g_monotonic = 5'000'000;
        SetMonotonicSource(FakeMonotonic);
        ResetTimers();
        RunTimers();
        LoadSchedule();  // no kvx.cmp: this computer on segment 0
        g_upsOrders.clear();
        SetSwitchOrderSink(CatchUpsOrder);
    }
    void TearDown() override {
        SetSwitchOrderSink(nullptr);
        SetMonotonicSource(nullptr);
        AlarmScanTest::TearDown();
    }
    // One second on both clocks. The queue is served until the shutdown
    // begins; its request then stays queued, never run.
    void Tick() {
        ++g_now;
        ++g_monotonic;
        RunTimers();
        if (g_EventRing.Counters.ShutdownBegun) return;
        ServiceQueue();
        RunTimers();
    }
    bool Raised(int code) const {
        for (const int c : Codes())
            if (c == code) return true;
        return false;
    }
};

}  // namespace

// The clock is set 5 s into a power failure while a warning waits out its
// 10 s delay: the warning's event, the shutdown and the delay the UPS is
// given all keep to the monotonic clock.
TEST_P(ClockStepTest, SettingTheClockMovesNeitherDelaysNorTheShutdownNorTheLead) {
    SetAlarm(6, 1);  // event 20, delay 10 s
    SetAlarm(2, 2);  // the countdown
    Scan();
    RunTimers();
    ASSERT_EQ(g_Countdown.MinutesToShutdown, 1);
    const std::time_t start = g_monotonic;
    for (int s = 0; s < 5; ++s) Tick();
    g_now += GetParam();

    std::time_t eventAt = 0;
    std::time_t begunAt = 0;
    while (begunAt == 0 && g_monotonic < start + 120) {
        Tick();
        if (eventAt == 0 && Raised(20)) eventAt = g_monotonic;
        if (g_EventRing.Counters.ShutdownBegun) begunAt = g_monotonic;
    }
    EXPECT_EQ(eventAt, start + 10);
    EXPECT_EQ(begunAt, start + 60);
    EXPECT_EQ(Codes(), (std::vector<int>{14, 1, 20, 3}));
    EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 20, start + 60}}));
    ClearRequestQueue();
}

// The driver stamps an onset, then the clock is set before the scan sees
// it: the alarm is no older for that.
TEST_P(ClockStepTest, OnsetStampedJustBeforeTheClockIsSetStillWaitsItsDelay) {
    Scan();  // the scan before, which saw nothing
    Tick();
    SetAlarm(6, 1);
    const std::time_t stampedAt = g_monotonic;
    g_now += GetParam();
    Scan();
    EXPECT_TRUE(Events().empty());
    std::time_t eventAt = 0;
    while (eventAt == 0 && g_monotonic < stampedAt + 30) {
        Tick();
        if (Raised(20)) eventAt = g_monotonic;
    }
    // Within the second between the two scans.
    EXPECT_GE(eventAt, stampedAt + 9);
    EXPECT_LE(eventAt, stampedAt + 10);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTest, ::testing::Values(3600L, -3600L, -3L, 86400L),
                         [](const ::testing::TestParamInfo<long>& p) {
                             const long v = p.param;
                             return (v < 0 ? "Back" : "Forward") + std::to_string(v < 0 ? -v : v);
                         });

TEST_F(AlarmScanTest, LinkFailureAndRecoveryRaiseTheLinkEvents) {
    ApplyPollResult(StatusUpsIoError);
    EXPECT_EQ(g_Alarms.LinkState, 0);
    EXPECT_EQ(g_Alarms.Current.AlarmState[0], SeverityWarning);
    EXPECT_TRUE(IsTimerRunning(TimerAlarmScan));
    RunTimers();
    ApplyPollResult(StatusUpsIoError);  // once per failure
    RunTimers();
    ApplyPollResult(StatusOk);
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{10, 11}));

    // A restarted link's first answer.
    g_Alarms.Previous.AlarmState[0] = SeverityLinkUnknown;
    g_Alarms.LinkState = 0xFF;
    ApplyPollResult(StatusOk);
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{10, 11, 11}));

    // With the port closed the change is event 9.
    close(g_UpsPort);
    g_UpsPort = ClosedPort;
    ApplyPollResult(StatusUpsIoError);
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{10, 11, 11, 9}));
}

TEST_F(AlarmScanTest, DryContactLinkRecoveryClearsTheAlarm) {
    g_Monitor.Config.UpsType = 10;
    ApplyPollResult(StatusUpsIoError);
    RunTimers();
    ApplyPollResult(StatusOk);
    EXPECT_EQ(g_Alarms.Current.AlarmState[0], SeverityOff);
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{10, 11}));
}

TEST_F(AlarmScanTest, ScanWaitsWhileTheTableIsRewritten) {
    SetAlarm(2, 1);
    g_Alarms.ScanGuard = 1;
    Scan();
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(g_Timers[TimerAlarmScan].Due, Dec31 + 1);
    g_Alarms.ScanGuard = 0;
    ++g_now;
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{14}));
}

TEST_F(AlarmScanTest, ChangeCountersFollowTheHighestState) {
    const std::uint32_t changes = g_Scan.TableChanges;
    SetAlarm(6, 1);
    g_Alarms.Current.AlarmSince[6] -= 11;  // at least 10 s ago: past its delay
    Scan();
    EXPECT_EQ(int(g_EventRing.Counters.AlarmChanges), 1);
    EXPECT_EQ(g_Scan.TableChanges, changes + 1);
    SetAlarm(7, 1);
    Scan();  // another warning: the highest state stays 1
    EXPECT_EQ(int(g_EventRing.Counters.AlarmChanges), 1);
    EXPECT_EQ(g_Scan.TableChanges, changes + 2);
    Scan();
    EXPECT_EQ(g_Scan.TableChanges, changes + 2);
}

TEST_F(AlarmScanTest, RingKeepsTheFiveNewestLinesCutTo75) {
    const std::string longText(100, 'x');
    for (int i = 0; i < 7; ++i) {
        RecordEventText((std::to_string(i) + longText).c_str(), 0, 0, i % 3);
        ++g_now;
    }
    const EventLines& lines = g_EventRing.Snapshot;
    for (int k = 0; k < EventLineCount; ++k) {
        const std::string line = lines.Lines[k];
        EXPECT_EQ(line.size(), 75u);
        EXPECT_EQ(line.substr(0, 20), "12/31/2024 10:07:2" + std::to_string(k + 2) + " ");
        EXPECT_EQ(line[20], static_cast<char>('0' + k + 2));
        EXPECT_EQ(int(lines.Severity[k]), (k + 2) % 3);
    }
    EXPECT_EQ(int(g_EventRing.Counters.EventLineChanges), 7);
}

TEST_F(AlarmScanTest, RingFillsOnlyItsOwnNumberIntoALine) {
    RecordEventText(nullptr, 14, 5, 1);
    EXPECT_STREQ(g_EventRing.Snapshot.Lines[4] + 20, "Scheduled system shutdown in 5 minutes");
    // A stored text is never a format: only "%d" takes the number.
    RecordEventText("100%% %s %n %d", 0, 7, 0);
    EXPECT_STREQ(g_EventRing.Snapshot.Lines[4] + 20, "100% %s %n 7");
    RecordEventText("as %d is", 0, 0, 0);
    EXPECT_STREQ(g_EventRing.Snapshot.Lines[4] + 20, "as %d is");
}

TEST_F(AlarmScanTest, RaisedEventsTakeTheirRingLineFromTheAlertText) {
    RaiseEvent(6);
    RaiseEvent(14);
    EXPECT_STREQ(g_EventRing.Snapshot.Lines[3], "12/31/2024 10:07:20 Event 6");
    EXPECT_EQ(int(g_EventRing.Snapshot.Severity[3]), 0);
    EXPECT_EQ(int(g_EventRing.Snapshot.Severity[4]), 1);
    RaiseEvent(40);  // no record: not raised at all
    EXPECT_EQ(Codes(), (std::vector<int>{6, 14}));
}

TEST_F(AlarmScanTest, BatteryTestDueAcrossMonthAndYearEnds) {
    ConfigRecord& c = g_Monitor.Config;
    SetRoute(MsgSetTestInterval, RouteExecuteByte);
    c.TestInterval = 30;
    struct Case {
        int LastMonth, LastDay, LastYear;
        const char* Now;  // yyyy-mm-dd, noon UTC
        long Days;
    };
    const Case cases[] = {
        {12, 20, 2024, "2025-01-05", 15},  // across the year end
        {1, 31, 2025, "2025-02-01", 30},   // across a month end: 30-day months
        {11, 30, 2024, "2024-12-30", 0},   // due today: the fallback
        {12, 1, 2023, "2025-01-05", 0},    // more than a year ago
        {3, 1, 2026, "2025-01-05", 30},    // "in the future": a whole interval
    };
    for (const Case& k : cases) {
        c.LastTestMonth = static_cast<std::uint8_t>(k.LastMonth);
        c.LastTestDay = static_cast<std::uint8_t>(k.LastDay);
        c.LastTestYear = static_cast<std::uint16_t>(k.LastYear);
        struct tm tm = {};
        ASSERT_NE(strptime(k.Now, "%Y-%m-%d", &tm), nullptr);
        tm.tm_hour = 12;
        const std::time_t now = timegm(&tm);
        EXPECT_EQ(BatteryTestDelay(now, 0), k.Days * 86400) << k.Now;
    }
    EXPECT_EQ(BatteryTestDelay(Dec31, 1) % 86400, 0);
    c.TestInterval = 0;
    EXPECT_EQ(BatteryTestDelay(Dec31, 1), -1);
}

TEST_F(AlarmScanTest, TestDueTimerRaisesEventEightAndReschedulesDaily) {
    ConfigRecord& c = g_Monitor.Config;
    SetRoute(MsgSetTestInterval, RouteExecuteByte);
    c.TestInterval = 30;
    c.LastTestMonth = 1;
    c.LastTestDay = 1;
    c.LastTestYear = 2024;
    OnTestScheduleTimer(nullptr, 0, 0);
    EXPECT_EQ(g_Timers[TimerBatteryTestDue].Due, Dec31);
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{8}));
    EXPECT_EQ(g_Timers[TimerBatteryTestDue].Due, Dec31 + 86400);
}

TEST_F(AlarmScanTest, PollTimersQueueTheirPollsAndReArm) {
    OnDataLogTimer(nullptr, 0, 0);
    EXPECT_EQ(PendingRequestCount(), 1);
    ServiceQueue();  // the completion writes the data-log step and re-arms
    EXPECT_EQ(g_Timers[TimerDataLog].Due, Dec31 + 10);  // next multiple of 30 s
    OnPollTimer(nullptr, 0, 0);                         // no input waiting: just re-armed
    EXPECT_EQ(g_Timers[TimerInputCheck].Due, Dec31 + 1);
    SetLastPollTime(g_now);
    OnAlarmDelayTimer(nullptr, 0, 0);
    EXPECT_EQ(LastPollTime(), 0);  // the delay's poll reaches the UPS
    EXPECT_EQ(PendingRequestCount(), 1);
}

namespace {

// A power failure against a battery that may not last: a 10 s notification
// delay for the failure (alarms 2 and 3), none for the low battery, the
// installer's critical alarms (the low battery a warning, which the driver
// makes critical on battery), a countdown of 5 minutes with a lead of 180 s,
// this computer alone on the whole output, and the UPS orders caught.
class PowerSafetyTest : public AlarmScanTest {
protected:
    static constexpr long Delay = 10;
    void SetUp() override {
        AlarmScanTest::SetUp();
        LoadTable(40, {{14, Delay}, {20, 10}});
        const std::uint8_t critical[4] = {0x8C, 0x08, 0x08, 0x0C};
        std::memset(g_Monitor.Config.CriticalAlarmMask, 0,
                    sizeof g_Monitor.Config.CriticalAlarmMask);
        std::memcpy(g_Monitor.Config.CriticalAlarmMask, critical, sizeof critical);
        g_BatteryBlock = StatusBlock{};
        g_monotonic = 7'000'000;
        SetMonotonicSource(FakeMonotonic);
        ResetTimers();
        RunTimers();
        LoadSchedule();
        g_upsOrders.clear();
        SetSwitchOrderSink(CatchUpsOrder);
        StartAlarmScan();
        start_ = g_monotonic;
    }
    void TearDown() override {
        SetSwitchOrderSink(nullptr);
        SetMonotonicSource(nullptr);
        ClearRequestQueue();
        AlarmScanTest::TearDown();
    }

    // What the ASCII driver writes: a new onset only when the state changes.
    void Alarm(int n, int severity) {
        if (g_Alarms.Current.AlarmState[n] == severity) return;
        SetAlarm(n, severity);
    }
    // The utility fails (alarms 2 and 3) or comes back, and the scan looks
    // at once, as after the UPS's notice.
    void Utility(bool failed) {
        Alarm(AlarmUtilityFailure, failed ? 2 : 0);
        Alarm(AlarmOnBattery, failed ? 2 : 0);
        if (g_Alarms.Current.AlarmState[AlarmLowBattery] != 0)
            g_Alarms.Current.AlarmState[AlarmLowBattery] = failed ? 2 : 1;
        Scan();
    }
    void LowBattery() {
        Alarm(AlarmLowBattery, 1);
        Scan();
    }
    // One second on both clocks, the queue served until the shutdown
    // begins (its request then stays queued, never run).
    void Tick() {
        ++g_now;
        ++g_monotonic;
        RunTimers();
        if (g_EventRing.Counters.ShutdownBegun) return;
        ServiceQueue();
        RunTimers();
    }
    void Ticks(int seconds) {
        for (int s = 0; s < seconds; ++s) Tick();
    }
    // A fresh start for the next case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }
    long Elapsed() const { return static_cast<long>(g_monotonic - start_); }
    bool Begun() const { return g_EventRing.Counters.ShutdownBegun != 0; }
    // The raised events (winks left out), with their minutes; without
    // `lowBattery`, event 16 is left out too (a warning that becomes
    // critical on battery is announced again at each change).
    std::vector<std::pair<int, int>> Raised(bool lowBattery = false) const {
        std::vector<std::pair<int, int>> out;
        for (const Event& e : Events())
            if (!e.Wink && (lowBattery || e.Code != 16)) out.push_back({e.Code, e.Minutes});
        return out;
    }
    std::time_t start_ = 0;
};

using Raise = std::vector<std::pair<int, int>>;

}  // namespace

// Alarms 2 and 3 are one power failure: one event 14 when the first is
// reported, one event 15 once both are clear, even when the second clears
// within its delay.
TEST_F(PowerSafetyTest, OnePowerFailureOneFailureEventOneRestoreEvent) {
    Utility(true);
    Ticks(static_cast<int>(Delay) + 1);
    EXPECT_EQ(Codes(), (std::vector<int>{14, 0}));
    // The utility is back, the output still on battery: nothing restored.
    Alarm(AlarmUtilityFailure, 0);
    Scan();
    EXPECT_EQ(Codes(), (std::vector<int>{14, 0}));
    Tick();
    Alarm(AlarmOnBattery, 0);
    Scan();
    RunTimers();
    EXPECT_EQ(Codes(), (std::vector<int>{14, 0, 15, 2}));
    Ticks(static_cast<int>(Delay));

    // 3 (a warning here) reported; 2 set again and both clear while 2
    // waits its delay.
    Alarm(AlarmOnBattery, 1);
    Scan();
    Ticks(static_cast<int>(Delay) + 1);
    Alarm(AlarmUtilityFailure, 2);
    Scan();
    Alarm(AlarmOnBattery, 0);
    Scan();
    Tick();
    Alarm(AlarmUtilityFailure, 0);
    Scan();
    RunTimers();
    std::vector<int> announced;
    for (const auto& [code, minutes] : Raised()) announced.push_back(code);
    EXPECT_EQ(announced, (std::vector<int>{14, 0, 15, 2, 14, 15}));
}

// The utility flickers: failures of 3 s, returns of 2 s, each shorter than
// the failure's 10 s delay.
TEST_F(PowerSafetyTest, FlickeringUtility) {
    const struct {
        const char* Name;
        bool Low;
        int Cycles;  // then the utility stays back
        Raise Events;
        long BegunAt;  // -1: no shutdown
    } cases[] = {
        // The low battery cuts the countdown to its last minute at the first
        // failure, and no short return cancels it.
        {"low battery", true, 30, {{1, 1}, {3, -1}}, 60},
        // A return that lasts the delay does: 10 s after the last one.
        {"low battery, then the utility stays back", true, 4, {{1, 1}, {2, 1000}}, -1},
        // A healthy battery waits the delay, which no failure lasts.
        {"healthy battery", false, 30, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        if (c.Low) LowBattery();
        long cancelledAt = -1;
        for (int i = 0; i < c.Cycles && !Begun(); ++i) {
            Utility(true);
            Ticks(3);
            Utility(false);
            Ticks(2);
        }
        const long lastReturn = Elapsed() - 2;
        for (int s = 0; s < 200 && !Begun(); ++s) {
            Tick();
            if (cancelledAt < 0 && g_Countdown.MinutesToShutdown == CountdownIdleMinutes &&
                !Raised().empty() && Raised().back().first == 2)
                cancelledAt = Elapsed();
        }
        EXPECT_EQ(Raised(), c.Events);
        if (c.BegunAt >= 0) {
            EXPECT_TRUE(Begun());
            // Told once, with the whole lead.
            EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 180, start_ + c.BegunAt}}));
        } else {
            EXPECT_FALSE(Begun());
            EXPECT_TRUE(g_upsOrders.empty());
        }
        if (c.Cycles < 30 && c.Low) {
            EXPECT_EQ(cancelledAt, lastReturn + Delay);
        }
    }
}

// A countdown cancelled by a return shorter than the delay goes on towards
// its old deadline when the failure comes back; after a return that lasted
// the delay a failure starts a new countdown.
TEST_F(PowerSafetyTest, ShortReturnResumesTheOldDeadline) {
    Utility(true);
    Ticks(static_cast<int>(Delay));
    const std::time_t due = g_Countdown.ShutdownDueTime;
    EXPECT_EQ(due, start_ + Delay + 480);
    Ticks(60);
    Utility(false);
    RunTimers();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
    Ticks(3);
    Utility(true);  // not reported yet: the countdown goes on all the same
    RunTimers();
    EXPECT_EQ(g_Countdown.ShutdownDueTime, due);
    Ticks(5);
    EXPECT_EQ(g_Countdown.ShutdownDueTime, due);
    Utility(false);
    Ticks(static_cast<int>(Delay) + 5);
    Utility(true);
    EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
    Ticks(static_cast<int>(Delay));
    EXPECT_EQ(g_Countdown.ShutdownDueTime, g_monotonic + 480);
    EXPECT_EQ(Raised(), (Raise{{14, 1000},
                               {0, 5},
                               {0, 4},
                               {15, 4},
                               {2, 1000},
                               {0, 4},
                               {2, 1000},
                               {14, 1000},
                               {0, 5}}));
}

// On battery with a low battery the countdown does not wait for the
// failure's delay; a run time no longer than the last minute and the lead
// begins the shutdown at once, and a longer one that would not outlast the
// lead by a minute brings it forward. A run time within the lead and a
// minute does not wait for the delay either, with a healthy battery too
// (it used to wait: a flicker shorter than the delay drained the battery
// unseen).
TEST_F(PowerSafetyTest, LowBatteryOnBatteryAgainstTheRunTime) {
    const struct {
        const char* Name;
        bool Low;
        int RunTime;  // minutes x 100 + seconds; -1 absent
        long Left;    // seconds from now to ShutdownDueTime
    } cases[] = {
        {"low, 1:30 left", true, 130, 180},           {"low, 4:00 left", true, 400, 180},
        {"low, 4:01 left", true, 401, 181},           {"low, 5:00 left", true, 500, 240},
        {"low, run time unknown", true, 999900, 240}, {"low, no run time", true, -1, 240},
        {"healthy, 1:30 left", false, 130, 180},      {"healthy, 4:00 left", false, 400, 180},
        {"healthy, 4:01 left", false, 401, -1},  // waits the delay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        if (c.RunTime >= 0) {
            g_BatteryBlock.ValuePresent[BatIdxRunTime] = 1;
            g_BatteryBlock.Reading[BatIdxRunTime] = c.RunTime;
        }
        if (c.Low) LowBattery();
        Tick();
        Utility(true);
        if (c.Left < 0) {
            EXPECT_EQ(g_Countdown.ShutdownDueTime, 0);
        } else {
            EXPECT_EQ(g_Countdown.ShutdownDueTime, g_monotonic + c.Left);
            RunTimers();
            EXPECT_EQ(Begun(), c.Left == 180);
        }
    }
}

// The table a member is sent carries each onset as its age on the
// monotonic clock back from the sending time, whatever the time of day did
// since the scan: a member that joins just after the clock was set back an
// hour reads the failure's true age. (The onsets were times of day,
// corrected only at the next scan, up to a poll later: such a member
// counted its whole countdown from age 0.)
TEST_F(PowerSafetyTest, PushedOnsetsAreAgesWhateverTheClockDid) {
    Utility(true);
    Ticks(40);
    for (const long step : {-3600L, 86400L, -5L}) {
        SCOPED_TRACE(step);
        g_now += step;
        ++g_monotonic;
        RunTimers();  // sees the step; the next scan is still to come
        AlarmTable pushed;
        CopyAlarmTableToPush(&pushed, MonitorTime());
        EXPECT_EQ(pushed.SentAt, static_cast<std::int32_t>(g_now));
        for (const int n : {int(AlarmUtilityFailure), int(AlarmOnBattery)})
            EXPECT_EQ(pushed.SentAt - pushed.AlarmSince[n], Elapsed()) << n;
        Scan();
    }
}

// A switch-off order the link lost goes out again each time the link
// answers, with the delay left to the moment the output was to go off, at
// least 5 s, until the UPS takes it; a lost order keeps the link polled.
TEST_F(PowerSafetyTest, LostSwitchOffOrderIsSentAgainWhenTheLinkAnswers) {
    g_Monitor.Config.CountdownTime = 1;
    g_Monitor.Config.ShutdownLead = 20;
    Utility(true);
    while (!Begun() && Elapsed() < 200) Tick();
    ASSERT_TRUE(Begun());
    const std::time_t off = g_monotonic + 20;
    ASSERT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 20, g_monotonic}}));
    std::uint8_t payload[PayloadSize] = {};
    const ComputerCommand order = {0, 20};
    std::memcpy(payload, &order, sizeof order);

    OnSwitchOffOrderDone(payload, StatusUpsIoError, 1);
    ApplyPollResult(StatusUpsIoError);
    EXPECT_TRUE(IsSwitchOffOrderLost());
    Scan();
    ASSERT_TRUE(IsTimerRunning(TimerAlarmDelay));
    EXPECT_LE(g_Timers[TimerAlarmDelay].Due, g_now + 5);
    EXPECT_EQ(g_upsOrders.size(), 1u);

    g_monotonic += 8;
    ApplyPollResult(StatusOk);
    ApplyPollResult(StatusOk);  // once on its way, not again
    EXPECT_EQ(g_upsOrders.back(), (UpsOrder{0, 12, g_monotonic}));
    EXPECT_EQ(g_upsOrders.size(), 2u);
    OnSwitchOffOrderDone(payload, StatusUpsIoError, 1);
    g_monotonic = off + 30;
    ApplyPollResult(StatusOk);
    EXPECT_EQ(g_upsOrders.back(), (UpsOrder{0, 5, g_monotonic}));
    OnSwitchOffOrderDone(payload, StatusOk, 1);
    EXPECT_FALSE(IsSwitchOffOrderLost());
    ApplyPollResult(StatusOk);
    EXPECT_EQ(g_upsOrders.size(), 3u);

    // Refused by the UPS itself: nothing to send again.
    g_Shutdown.OffOrderQueued[0] = 1;
    OnSwitchOffOrderDone(payload, StatusBadRequest, 1);
    EXPECT_FALSE(IsSwitchOffOrderLost());
}

// A kvx.cfg lead outside 1..999 s counts as the nearest end of that range,
// for the shutdown moment and for the delay the UPS is given.
TEST_F(PowerSafetyTest, StoredLeadOutsideItsRangeIsBroughtIntoIt) {
    const struct {
        std::uint16_t Stored;
        long Lead;
    } cases[] = {{0, 1}, {40000, 999}, {999, 999}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        Restart();
        g_Monitor.Config.CountdownTime = 1;
        g_Monitor.Config.ShutdownLead = c.Stored;
        Utility(true);
        Ticks(static_cast<int>(Delay));
        EXPECT_EQ(g_Countdown.ShutdownDueTime, g_monotonic + 60 + c.Lead);
        while (!Begun() && Elapsed() < 200) Tick();
        EXPECT_EQ(Elapsed(), Delay + 60);
        EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, static_cast<int>(c.Lead), g_monotonic}}));
    }
}

namespace {

// Broadcast texts the alerts sent, in order.
std::vector<std::string> g_broadcasts;
int CatchBroadcast(const char* const* argv) {
    if (argv[1]) g_broadcasts.push_back(argv[1]);
    return StatusOk;
}

// What the UPS tells of its battery and the run time it reports.
class RunTimeTest : public PowerSafetyTest {
protected:
    static void RunTime(long seconds) {
        g_BatteryBlock.ValuePresent[BatIdxRunTime] = 1;
        g_BatteryBlock.Reading[BatIdxRunTime] =
            static_cast<std::int32_t>(seconds / 60 * 100 + seconds % 60);
    }
    // A poll reads the run time now, and the scan follows it.
    static void Read(long seconds) {
        RunTime(seconds);
        ApplyPollResult(StatusOk);
        RunTimers();
    }
    long DueIn() const { return static_cast<long>(g_Countdown.ShutdownDueTime - g_monotonic); }
};

}  // namespace

// On battery every poll weighs the run time against what the computer
// still needs, low battery or not: the shutdown begins no later than the
// run time less the lead and a minute, and moves forward when the run time
// falls faster than the clock.
TEST_F(RunTimeTest, EveryPollWeighsTheRunTimeAgainstTheLead) {
    RunTime(400);  // of a countdown of 5 minutes and a lead of 180 s
    Utility(true);
    Ticks(static_cast<int>(Delay));
    EXPECT_EQ(DueIn(), 340);  // begins in 160 s, down a minute before the battery ends
    Ticks(30);
    Read(370);  // as the clock: no change
    EXPECT_EQ(DueIn(), 310);
    Read(250);  // a battery failing faster
    EXPECT_EQ(DueIn(), 190);
    while (!Begun() && Elapsed() < 600) Tick();
    EXPECT_EQ(Elapsed(), Delay + 30 + 10);
    EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 180, g_monotonic}}));
    // The lead a minute before the battery is empty.
    EXPECT_EQ(250 - 10 - 180, 60);
}

// The stand-alone build counting down on the run time less the reserve
// (5 minutes) reads the run time again at every poll, and a run time
// already within the reserve begins the shutdown at once, within the
// failure's delay, and the UPS is given no more than the battery holds
// less 10 s (it was given the whole lead, past the battery's end).
TEST_F(RunTimeTest, StandAloneRunTimeCountdownFollowsTheRunTime) {
    const struct {
        const char* Name;
        std::uint16_t Lead;
        long RunTime, DueAtStart;
        long RunTimeLater, DueLater;  // 30 s later
    } cases[] = {
        // 7 minutes and the lead; the battery must outlast the lead by a minute.
        {"lead of the reserve", 300, 750, 690, 480, 420},
        // A lead shorter than the reserve: the run-time countdown itself moves.
        {"shorter lead", 60, 750, 480, 480, 240},
        // The UPS's delay: the battery less 10 s, the lead not fitting. (It
        // was the battery less a minute, 180 s, where the minute is the
        // shutdown's to keep, not the switch-off's.)
        {"within the reserve", 300, 240, 230, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        UseBuild(BuildStandAlone);
        ConfigRecord& cfg = g_Monitor.Config;
        cfg.RunTimeShutdown = 1;
        cfg.ReserveMinutes = 5;
        cfg.ShutdownLead = c.Lead;
        RunTime(c.RunTime);
        Utility(true);
        if (c.RunTimeLater < 0) {
            RunTimers();
            EXPECT_TRUE(Begun());
            EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, int(c.DueAtStart), start_}}));
            continue;
        }
        Ticks(static_cast<int>(Delay));
        EXPECT_EQ(DueIn(), c.DueAtStart);
        Ticks(30);
        Read(c.RunTimeLater);
        EXPECT_EQ(DueIn(), c.DueLater);
        EXPECT_FALSE(Begun());
    }
    UseBuild(BuildController);
}

// Failures of 8 s with returns of 2 s, each shorter than the 10 s delay,
// while the battery runs down (only while the UPS is on battery), its run
// time read as each failure begins: no failure is ever reported, but the
// shutdown begins when the run time no longer covers the lead and a minute
// (240 s), projected between readings, and the UPS is given the whole
// lead. (It used to wait for a failure to last the delay, or for the low
// battery.) A full battery changes nothing.
TEST_F(RunTimeTest, RunTimeRuleActsInsideAFlicker) {
    for (const long full : {300L, 3600L}) {
        SCOPED_TRACE(full);
        Restart();
        long left = full;
        long leftAtBegin = -1;
        for (int cycle = 0; cycle < 20 && leftAtBegin < 0; ++cycle) {
            RunTime(left);  // read as the UPS tells of the failure
            Utility(true);
            // No poll reads the run time again before the failure ends.
            for (int s = 0; s < 8 && leftAtBegin < 0; ++s) {
                Tick();
                --left;
                if (Begun()) leftAtBegin = left;
            }
            Utility(false);
            Ticks(2);
        }
        if (full > 1000) {
            EXPECT_FALSE(Begun());
            EXPECT_TRUE(Raised().empty());
            EXPECT_TRUE(g_upsOrders.empty());
            continue;
        }
        EXPECT_EQ(leftAtBegin, 240);
        EXPECT_EQ(Raised(), (Raise{{3, -1}}));
        ASSERT_EQ(g_upsOrders.size(), 1u);
        EXPECT_EQ(g_upsOrders[0].OffSeconds, 180);
    }
}

// A countdown resumed after a return shorter than the delay is held to the
// run time as it resumes, inside the failure's delay too: a run time within
// the lead and a minute begins the shutdown at once (the UPS given the lead,
// which the battery holds with 10 s to spare: it was given the battery less
// a minute, 140 s of the 180), a longer one brings the deadline forward to a
// minute before the battery ends. (The resumed countdown kept its old deadline
// until the failure had lasted its delay again, which a flicker never does.)
TEST_F(RunTimeTest, ResumedCountdownIsHeldToTheRunTime) {
    const struct {
        const char* Name;
        long RunTime;  // read as the failure comes back
        long DueIn;    // -1: the shutdown has begun
    } cases[] = {
        {"within the lead and a minute", 200, -1},
        {"short of the old deadline", 300, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        RunTime(3600);
        Utility(true);
        Ticks(static_cast<int>(Delay) + 20);
        ASSERT_EQ(DueIn(), 460);
        Utility(false);
        Ticks(2);
        RunTime(c.RunTime);
        Utility(true);
        RunTimers();
        if (c.DueIn >= 0) {
            EXPECT_EQ(DueIn(), c.DueIn);
            EXPECT_FALSE(Begun());
            continue;
        }
        EXPECT_TRUE(Begun());
        EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 180, g_monotonic}}));
    }
}

// The link fails before the shutdown (the driver forgets the run time) and
// the switch-off order is lost; when the link answers again its poll reads
// a battery that now holds 100 s, and the order sent again is given no
// more than that less 10 s, the cut in the power log. (It was sent with
// the delay left to the moment first planned; then with the battery less a
// minute, 40 s.)
TEST_F(RunTimeTest, LostOrderSentAgainFitsTheBatteryTheLinkReads) {
    RunTime(400);
    Utility(true);
    Ticks(150);
    g_BatteryBlock = StatusBlock{};
    ApplyPollResult(StatusUpsIoError);
    while (!Begun() && Elapsed() < 400) Tick();
    ASSERT_TRUE(Begun());
    ASSERT_EQ(g_upsOrders.size(), 1u);
    ASSERT_GT(g_upsOrders[0].OffSeconds, 80);
    std::uint8_t payload[PayloadSize] = {};
    const ComputerCommand order = {0, static_cast<std::uint16_t>(g_upsOrders[0].OffSeconds)};
    std::memcpy(payload, &order, sizeof order);
    OnSwitchOffOrderDone(payload, StatusUpsIoError, 1);
    ASSERT_TRUE(IsSwitchOffOrderLost());
    g_monotonic += 40;
    Read(100);
    EXPECT_EQ(g_upsOrders.back(), (UpsOrder{0, 90, g_monotonic}));
    const std::vector<int> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int(LogEventDelayCut)), 1);
}

namespace {

// This computer (lead 30 s) and two members on the whole output: one that
// counts down and reported a lead of 60 s, one never heard reporting.
class MemberRunTimeTest : public RunTimeTest {
protected:
    void SetUp() override {
        RunTimeTest::SetUp();
        g_Monitor.Config.ShutdownLead = 30;
        for (int e = 1; e <= 2; ++e) {
            ComputerEntry& c = g_Segments.Computers[e];
            c = ComputerEntry{};
            std::snprintf(c.ComputerAddress, sizeof c.ComputerAddress, "10.78.%d.2", e);
            SetMemberJoined(e, true);
        }
        g_Segments.ComputerCount = 3;
    }
    // The members told to go down (102) since the last look. Each answers
    // it at once, as a member does: unanswered, a 102 goes again.
    static std::vector<int> Told() {
        std::vector<int> told;
        for (int e = TakeMemberShutdown(); e >= 0; e = TakeMemberShutdown()) {
            told.push_back(e);
            TakeMemberAnswer(e);
        }
        return told;
    }
};

}  // namespace

// A steady failure with 400 s of battery, read once as it begins. Each
// member is told to go down at its moment, the battery's end less its lead
// and a minute, projected between readings: the one that reported 60 s at
// 280 s, long before its own countdown would end, the one never heard at
// the controller's own moment (310 s, less its lead of 30 s). (Members were
// told at the first scan whose run time was short of the group's whole
// timing, or up to the next reading late.) The UPS's delay never runs past
// the battery less 10 s: the never-heard member's longest lead (340 s) is
// cut to 80 s. That lead is the group's fallback, a guess, so the power log
// records no cut. (The delay was the battery less a minute, 30 s, and the
// cut was recorded.)
TEST_F(MemberRunTimeTest, MembersGoDownAtTheirMomentsAndTheDelayFitsTheBattery) {
    RunTime(400);
    ApplyPollResult(StatusOk);
    Utility(true);
    // The UPS reports the battery running down, should a poll read it.
    const auto second = [this] {
        RunTime(400 - Elapsed() - 1);
        Tick();
    };
    while (Elapsed() < Delay) second();
    const CountdownReport counting = {5, 60};
    EXPECT_TRUE(TakeMemberReport(1, counting));
    std::vector<std::pair<long, int>> told;
    while (!Begun() && Elapsed() < 400) {
        second();
        for (const int e : Told()) told.push_back({Elapsed(), e});
    }
    EXPECT_EQ(told, (std::vector<std::pair<long, int>>{{280, 1}, {310, 2}}));
    EXPECT_EQ(Elapsed(), 310);
    EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 80, g_monotonic}}));
    const std::vector<int> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int(LogEventDelayCut)), 0);
}

// The member that reported 60 s is told at 280 s, and the utility comes
// back for 2 s, shorter than the delay: the failure goes on, and so does the
// member's shutdown. It is not told again, and the switch-off waits only for
// the lead it was given then (down at 340 s, a minute before the battery
// ends), so no cut goes into the power log. (Each short return made the
// next failure tell it again and wait its lead from then, past the battery,
// with a cut recorded that was none.)
TEST_F(MemberRunTimeTest, ShortReturnDoesNotTellAMemberTwice) {
    g_Segments.ComputerCount = 2;
    RunTime(400);
    Utility(true);
    const auto second = [this] {
        RunTime(400 - Elapsed() - 1);
        Tick();
    };
    while (Elapsed() < Delay) second();
    EXPECT_TRUE(TakeMemberReport(1, CountdownReport{5, 60}));
    std::vector<long> told;
    const auto look = [&told, this] {
        for (const int e : Told()) told.push_back(e == 1 ? Elapsed() : -e);
    };
    while (Elapsed() < 285) {
        second();
        look();
    }
    Utility(false);
    Ticks(2);
    look();
    Utility(true);
    while (!Begun() && Elapsed() < 400) {
        second();
        look();
    }
    EXPECT_EQ(told, (std::vector<long>{280}));
    EXPECT_EQ(Elapsed(), 310);
    EXPECT_EQ(g_upsOrders, (std::vector<UpsOrder>{{0, 30, g_monotonic}}));
    const std::vector<int> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), int(LogEventDelayCut)), 0);
}

// A flickering utility: failures of 12 s (past the 10 s delay) and
// returns of 2 s, the low-battery warning becoming critical at each
// failure. Within the failure each event is announced (ring line, alert)
// once, "power restored" and "countdown cancelled" only when the utility
// has stayed back for the delay; the power log keeps every one as it came.
// A new failure after that is announced again.
TEST_F(PowerSafetyTest, FlickerAnnouncesEachEventOncePerFailure) {
    LoadTable(40, {{14, Delay}, {20, 10}}, true);
    g_broadcasts.clear();
    SetChildStarter(CatchBroadcast);
    LowBattery();
    g_broadcasts.clear();
    ClearEventRing();
    const auto announced = [](int code) {
        const std::string text = "Event " + std::to_string(code);
        int n = 0;
        for (const std::string& b : g_broadcasts) n += b == text;
        return n;
    };
    const auto logged = [this](int code) {
        int n = 0;
        for (const auto& [c, minutes] : Raised(true)) n += c == code;
        return n;
    };
    // Within the last minute the low battery leaves.
    for (int i = 0; i < 3; ++i) {
        Utility(true);
        Ticks(12);
        Utility(false);
        Ticks(2);
    }
    EXPECT_EQ(logged(14), 3);
    EXPECT_EQ(logged(15), 3);
    EXPECT_EQ(logged(16), 7);  // the warning before, then each change
    EXPECT_EQ(g_broadcasts, (std::vector<std::string>{"Event 16", "Event 1", "Event 14"}));
    EXPECT_EQ(g_EventRing.Counters.EventLineChanges, 3);
    // Back for good: the power is restored, then the countdown cancelled.
    Ticks(static_cast<int>(Delay));
    EXPECT_FALSE(Begun());
    EXPECT_EQ(g_broadcasts,
              (std::vector<std::string>{"Event 16", "Event 1", "Event 14", "Event 15", "Event 2"}));
    EXPECT_EQ(logged(15), 3);
    EXPECT_EQ(logged(2), 1);
    // The next failure is a new one.
    Utility(true);
    Ticks(static_cast<int>(Delay) + 1);
    EXPECT_EQ(announced(14), 2);
    EXPECT_EQ(announced(16), 2);
}

// The same with a healthy battery: each return cancels the countdown and
// each failure resumes it, which the log keeps; people are told of it once,
// and of its cancellation once the utility stays back.
TEST_F(PowerSafetyTest, FlickerAnnouncesAResumedCountdownOnce) {
    LoadTable(40, {{14, Delay}, {20, 10}}, true);
    g_broadcasts.clear();
    SetChildStarter(CatchBroadcast);
    for (int i = 0; i < 4; ++i) {
        Utility(true);
        Ticks(12);
        Utility(false);
        Ticks(2);
    }
    EXPECT_EQ(Raised(), (Raise{{14, 1000},
                               {0, 5},
                               {15, 5},
                               {2, 1000},
                               {0, 5},
                               {14, 5},
                               {15, 5},
                               {2, 1000},
                               {0, 5},
                               {14, 5},
                               {15, 5},
                               {2, 1000},
                               {0, 5},
                               {14, 5},
                               {15, 5},
                               {2, 1000}}));
    EXPECT_EQ(g_broadcasts, (std::vector<std::string>{"Event 14", "Event 0"}));
    Ticks(static_cast<int>(Delay));
    EXPECT_EQ(g_broadcasts,
              (std::vector<std::string>{"Event 14", "Event 0", "Event 15", "Event 2"}));
}

// A countdown whose moment passed during a return shorter than the delay
// begins the shutdown as the failure comes back. The cancellation that
// return brought, held back until the utility stays back, is then never
// told: "countdown cancelled" went to every user while the computer shut
// down.
TEST_F(PowerSafetyTest, NoCancellationIsToldOnceTheShutdownBegan) {
    LoadTable(40, {{14, Delay}, {20, 10}}, true);
    g_broadcasts.clear();
    SetChildStarter(CatchBroadcast);
    g_Monitor.Config.CountdownTime = 1;
    Utility(true);
    Ticks(static_cast<int>(Delay) + 59);  // a second before the shutdown
    Utility(false);
    Ticks(2);
    Utility(true);
    RunTimers();
    ASSERT_TRUE(Begun());
    Utility(false);
    Ticks(static_cast<int>(Delay) + 1);
    Scan();
    EXPECT_EQ(std::count(g_broadcasts.begin(), g_broadcasts.end(), "Event 2"), 0);
    EXPECT_EQ(std::count(g_broadcasts.begin(), g_broadcasts.end(), "Event 15"), 1);
}

// A member's table comes from its controller, whose clock runs 120 s ahead
// here: the same rules, with the age of the failure on that clock taken off
// a new countdown; a low battery acts at once whatever the member's own
// delays; the link alarm is the controller's (no port events); no log.
TEST_F(PowerSafetyTest, MemberFollowsTheSameRules) {
    const struct {
        const char* Name;
        long Age;  // of the failure on the controller's clock
        bool Low;
        long DueIn;
    } cases[] = {
        {"told at once", 0, false, -1},  // waits the failure's delay
        {"told 90 s late", 90, false, 390},
        {"low battery", 0, true, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        UseBuild(BuildMember);
        g_Scan.TableClockOffset = 120;
        const auto since = static_cast<std::int32_t>(g_now + 120 - c.Age);
        for (const int n : {int(AlarmUtilityFailure), int(AlarmOnBattery)}) {
            g_Alarms.Current.AlarmState[n] = SeverityCritical;
            g_Alarms.Current.AlarmSince[n] = since;
        }
        if (c.Low) {
            g_Alarms.Current.AlarmState[AlarmLowBattery] = SeverityCritical;
            g_Alarms.Current.AlarmSince[AlarmLowBattery] = since;
        }
        Scan();
        EXPECT_EQ(g_Countdown.ShutdownDueTime == 0 ? -1 : g_Countdown.ShutdownDueTime - g_monotonic,
                  c.DueIn);
    }
    // The controller lost its UPS: its alarm 0, not this member's port.
    g_Alarms.Current.AlarmState[AlarmCommFailure] = SeverityWarning;
    g_Alarms.Current.AlarmSince[AlarmCommFailure] = static_cast<std::int32_t>(g_now + 120);
    Scan();
    const std::string newest = g_EventRing.Ring.Lines[EventLineCount - 1];
    EXPECT_NE(newest.find("Event 10"), std::string::npos) << newest;
    EXPECT_TRUE(Events().empty());
    UseBuild(BuildController);
}

namespace {

// The ring's lines as the consoles read them, the empty ones left out.
std::vector<std::string> RingLines() {
    std::vector<std::string> out;
    for (const auto& line : g_EventRing.Snapshot.Lines)
        if (line[0] != '\0') out.emplace_back(line, strnlen(line, EventLineSize));
    return out;
}

bool Ends(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// "MM/DD/YYYY hh:mm:ss" as the ring dates its lines (UTC here) turned
// round, so that later lines compare greater.
std::string Sortable(const std::string& line) {
    if (line.size() < 19) return line;
    return line.substr(6, 4) + line.substr(0, 2) + line.substr(3, 2) + line.substr(11, 8);
}

}  // namespace

// Refused group datagrams from ten new addresses a second through a
// failure of seven minutes, its countdown telling each minute: the guard
// lines (one a minute) push out neither the failure under way nor the
// countdown's latest line, and the countdown's minutes push out all but
// the failure; the lines stay in the order they came. Once the utility
// has stayed back, the failure's line goes like any other.
TEST_F(PowerSafetyTest, AFailureUnderWayKeepsItsLineThroughTheGuardLines) {
    g_Monitor.Config.CountdownTime = 10;
    ClearSenderGuard();
    int sent = 0;
    const auto forgeAndTick = [&] {
        for (int i = 0; i < 10; ++i, ++sent) {
            const std::string name =
                "udp:10.9." + std::to_string(sent / 250 % 250) + "." + std::to_string(sent % 250);
            NoteFailedProof(name.c_str());
            NoteRefusedGroupMessage(name.c_str(), 80);
        }
        Tick();
    };
    const auto countOf = [](const std::vector<std::string>& ring, const std::string& tail) {
        return std::count_if(ring.begin(), ring.end(),
                             [&](const std::string& l) { return Ends(l, tail); });
    };
    const auto guardLines = [](const std::vector<std::string>& ring) {
        return std::count_if(ring.begin(), ring.end(), [](const std::string& l) {
            return l.find("Refused") != std::string::npos;
        });
    };
    Utility(true);
    for (int s = 0; s < 7 * 60; ++s) {
        forgeAndTick();
        if (s <= Delay) continue;
        const std::vector<std::string> ring = RingLines();
        ASSERT_EQ(countOf(ring, "Event 14"), 1) << s << ::testing::PrintToString(ring);
        // The countdown's latest line: the minute last raised, to the second.
        std::time_t told = 0;
        for (const Event& e : Events())
            if (e.Code == EventCountdownMinute) told = e.Time;
        char stamp[40];
        struct tm tm;
        gmtime_r(&told, &tm);
        std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S Event 0", &tm);
        ASSERT_EQ(std::count(ring.begin(), ring.end(), std::string(stamp)), 1)
            << s << " " << stamp << ::testing::PrintToString(ring);
        ASSERT_TRUE(std::is_sorted(ring.begin(), ring.end(),
                                   [](const std::string& a, const std::string& b) {
                                       return Sortable(a) < Sortable(b);
                                   }))
            << s << ::testing::PrintToString(ring);
    }
    const std::vector<std::string> during = RingLines();
    EXPECT_TRUE(Ends(during.front(), "Event 14")) << ::testing::PrintToString(during);
    EXPECT_GE(countOf(during, "Event 0"), 2) << ::testing::PrintToString(during);
    EXPECT_GE(guardLines(during), 1) << ::testing::PrintToString(during);
    EXPECT_FALSE(Begun());

    Utility(false);
    for (int s = 0; s < 5 * 60; ++s) forgeAndTick();
    const std::vector<std::string> after = RingLines();
    EXPECT_EQ(countOf(after, "Event 14"), 0) << ::testing::PrintToString(after);
    EXPECT_GE(guardLines(after), 4) << ::testing::PrintToString(after);
    ClearSenderGuard();
}
