// The weekly schedule and the segment countdowns on a settable clock (TZ=UTC):
// planning the next switch-off, the five-minute warnings and their
// cancellation, the switch orders handed to the UPS driver, the members'
// orders and deadlines, and requests 78, 79 and 94. The switch orders are
// caught before the router; the request queue is never served, so the
// system shutdown that a test begins stays a queued request.
#include <gtest/gtest.h>

#include <unistd.h>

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
#include "monitor/catalogue.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Sunday 29 December 2024 00:00:00 UTC.
constexpr std::time_t Sunday = 1735430400;
constexpr int Monday = 1;

std::time_t At(int day, int hour, int minute, int second = 0) {
    return Sunday + day * 86400L + hour * 3600L + minute * 60L + second;
}

std::time_t g_now = At(Monday, 8, 0);
std::time_t FakeClock() { return g_now; }

struct Order {
    std::uint8_t Type;
    int Segment;
    int Value;    // off minutes (82) or off seconds (83)
    int Restart;  // 82: off period in minutes
    std::time_t When;
    bool operator==(const Order&) const = default;
};
std::vector<Order> g_orders;

void CatchOrder(std::uint8_t type, const std::uint8_t* payload) {
    if (type == MsgSegmentCommand) {
        SegmentCommand c;
        std::memcpy(&c, payload, sizeof c);
        g_orders.push_back({type, c.Segment, c.OffMinutes, c.RestartDelay, g_now});
    } else {
        ComputerCommand c;
        std::memcpy(&c, payload, sizeof c);
        g_orders.push_back({type, c.Segment, c.OffSeconds, 0, g_now});
    }
}

ComputerEntry Computer(const char* address, int segment) {
    ComputerEntry e = {};
    CopyText(e.ComputerAddress, sizeof e.ComputerAddress, address);
    e.ComputerSegment = static_cast<std::int16_t>(segment);
    return e;
}

// Minutes [from, to) of a day switched off in a segment's week.
void SwitchOff(int segment, int day, int fromMinute, int toMinute) {
    for (int m = fromMinute; m < toMinute; ++m)
        g_Schedule.Weeks[segment].Days[day][m / 8] &=
            static_cast<std::uint8_t>(~(0x80u >> (m % 8)));
}

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseUtc();
        dir_ = MakeProgramDir("kvx-wkl-");
        ASSERT_FALSE(dir_.empty());
        ControllerWithoutLink();
        g_Monitor.Config.CountdownTime = 5;
        g_Monitor.Config.ShutdownLead = 180;
        g_now = At(Monday, 8, 0);
        SetClockSource(FakeClock);
        ResetTimers();
        RunTimers();
        ClearRequestQueue();
        ClearEventRing();
        ResetShutdownCountdown();
        g_orders.clear();
        SetSwitchOrderSink(CatchOrder);

        g_Segments = SegmentState{};
        LoadSchedule();
        for (int s = 0; s < MaxSegments; ++s) SetWeekAll(s, true);
        // Segments 0 to 3, all switchable; this computer on segment 2.
        g_Segments.Count = 3;
        for (int s = 0; s <= 3; ++s)
            g_Segments.Live.Present[s] = g_Segments.Live.Schedulable[s] = 1;
        SetComputers(2, {});
    }

    void TearDown() override {
        SetSwitchOrderSink(nullptr);
        StopAllTimers();
        SetTimerHandler(TimerWeeklySchedule, nullptr);
        ResetTimers();
        ClearRequestQueue();
        ClearEventRing();
        ResetShutdownCountdown();
        SetClockSource(nullptr);
        RemoveTempDir(dir_);
    }

    static void SetComputers(int localSegment, const std::vector<int>& memberSegments) {
        std::memset(g_Segments.Computers, 0, sizeof g_Segments.Computers);
        g_Segments.Computers[0] = Computer("10.77.0.1", localSegment);
        int e = 1;
        for (const int s : memberSegments) {
            const std::string address = "10.77.0." + std::to_string(e + 1);
            g_Segments.Computers[e++] = Computer(address.c_str(), s);
        }
        g_Segments.ComputerCount = static_cast<std::uint16_t>(e);
    }

    // Main-loop passes, one per second, up to and including `to`.
    static void RunUntil(std::time_t to) {
        while (g_now < to) {
            ++g_now;
            RunTimers();
        }
    }

    // The event ring's lines without their time stamps, oldest first.
    static std::vector<std::pair<std::string, int>> Lines() {
        std::vector<std::pair<std::string, int>> out;
        const EventLines& r = g_EventRing.Ring;
        for (int i = 0; i < EventLineCount; ++i) {
            const std::string line = r.Lines[i];
            if (line.empty()) continue;
            out.emplace_back(line.size() > 20 ? line.substr(20) : line, r.Severity[i]);
        }
        return out;
    }

    int Request(std::uint8_t type, void* record, std::size_t size) {
        std::uint8_t payload[PayloadSize] = {};
        std::memcpy(payload, record, size);
        const int status = ScheduleRequest(type, payload, SourceInternal);
        std::memcpy(record, payload, size);
        return status;
    }

    std::string dir_;
};

TEST_F(ScheduleTest, NextOffTime) {
    struct Case {
        const char* What;
        std::time_t Now;
        int OffDay, OffFrom, OffTo;  // -1: week on throughout; -2: off throughout
        std::time_t NextOff;
        int Period;
    };
    const Case cases[] = {
        {"on all week", At(Monday, 8, 0), -1, 0, 0, 0, 0},
        {"off all week", At(Monday, 8, 0), -2, 0, 0, 0, 0},
        {"later today", At(Monday, 8, 0), Monday, 600, 660, At(Monday, 10, 0), 60},
        // 8 minutes ahead leaves the lead (3) and the warnings (5).
        {"8 min ahead", At(Monday, 9, 51, 59), Monday, 600, 660, At(Monday, 10, 0), 60},
        {"4 min ahead", At(Monday, 9, 56), Monday, 600, 660, At(Monday + 7, 10, 0), 60},
        {"7 min 59 s ahead", At(Monday, 9, 52, 1), Monday, 600, 660, At(Monday + 7, 10, 0), 60},
        {"during the off period", At(Monday, 10, 30), Monday, 600, 660, At(Monday + 7, 10, 0), 60},
        {"over midnight", At(Monday, 8, 0), 6, 1380, 1440, At(6, 23, 0), 60 + 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        g_now = c.Now;
        SetWeekAll(1, c.OffDay != -2);
        if (c.OffDay >= 0) SwitchOff(1, c.OffDay, c.OffFrom, c.OffTo);
        if (c.OffDay == 6) SwitchOff(1, 0, 0, 90);  // ... until Sunday 01:30
        g_Schedule.OffPeriod[1] = 0;
        FindNextOffTime(1);
        EXPECT_EQ(g_Schedule.NextOff[1], c.NextOff);
        EXPECT_EQ(g_Schedule.OffPeriod[1], c.Period);
        EXPECT_TRUE(IsTimerRunning(TimerWeeklySchedule));
    }
}

TEST_F(ScheduleTest, LocalSegmentWarnsThenSwitchesAndShutsDown) {
    SwitchOff(2, Monday, 600, 660);
    g_now = At(Monday, 9, 50);
    FindNextOffTime(2);
    ASSERT_EQ(g_Schedule.NextOff[2], At(Monday, 10, 0));

    RunUntil(At(Monday, 9, 51, 59));
    EXPECT_TRUE(Lines().empty());
    RunUntil(At(Monday, 9, 56, 59));
    const std::vector<std::pair<std::string, int>> warnings = {
        {"Scheduled system shutdown in 5 minutes", 1},
        {"Scheduled system shutdown in 4 minutes", 1},
        {"Scheduled system shutdown in 3 minutes", 1},
        {"Scheduled system shutdown in 2 minutes", 1},
        {"Scheduled system shutdown in 1 minute", 2},
    };
    EXPECT_EQ(Lines(), warnings);
    EXPECT_EQ(g_EventRing.Counters.AlarmChanges, 5);
    EXPECT_TRUE(g_orders.empty());
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 0);

    // 09:57: three minutes before the switch-off, the lead before it.
    RunUntil(At(Monday, 9, 57));
    const std::vector<Order> want = {{MsgSegmentCommand, 2, 3, 60, At(Monday, 9, 57)}};
    EXPECT_EQ(g_orders, want);
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 1);
    EXPECT_EQ(g_Countdown.MinutesToShutdown, CountdownBegunMinutes);

    // The order is given once.
    RunUntil(At(Monday, 11, 0));
    EXPECT_EQ(g_orders, want);
}

TEST_F(ScheduleTest, WarningsDependOnWhoTheSegmentFeeds) {
    struct Case {
        const char* What;
        std::vector<int> Members;
        const char* Warning;  // at 5 minutes; nullptr: none
    };
    const Case cases[] = {
        {"no computer", {}, "Scheduled shutdown for load segment 3 in 5 minutes"},
        {"a member", {3}, nullptr},
        {"members on the whole output only",
         {0},
         "Scheduled shutdown for load segment 3 in 5 minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ClearEventRing();
        g_orders.clear();
        SetComputers(2, c.Members);
        SetWeekAll(3, true);
        SwitchOff(3, Monday, 600, 630);
        g_now = At(Monday, 9, 50);
        FindNextOffTime(3);
        RunUntil(At(Monday, 9, 55));
        const auto lines = Lines();
        if (c.Warning) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, c.Warning);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // Not this computer's segment: switched at the off time itself, with
        // no delay, and planned again for next week.
        RunUntil(At(Monday, 10, 0));
        const std::vector<Order> want = {{MsgSegmentCommand, 3, 0, 30, At(Monday, 10, 0)}};
        EXPECT_EQ(g_orders, want);
        EXPECT_EQ(g_Schedule.NextOff[3], At(Monday + 7, 10, 0));
        EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 0);
    }
}

TEST_F(ScheduleTest, SwitchOffsCloseBehindThisComputersOwnAreOrderedBeforeIt) {
    // This computer goes down for segment 2 at 09:57; segment 3 follows four
    // minutes later, segment 1 five.
    SwitchOff(2, Monday, 600, 660);
    SwitchOff(3, Monday, 601, 660);
    SwitchOff(1, Monday, 602, 660);
    g_now = At(Monday, 9, 50);
    for (const int s : {1, 2, 3}) FindNextOffTime(s);
    RunUntil(At(Monday, 9, 57));
    const std::vector<Order> want = {
        {MsgSegmentCommand, 2, 3, 60, At(Monday, 9, 57)},
        {MsgSegmentCommand, 3, 4, 59, At(Monday, 9, 57)},
    };
    EXPECT_EQ(g_orders, want);
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 1);
}

TEST_F(ScheduleTest, NewScheduleCancelsAnnouncedSwitchOff) {
    SwitchOff(2, Monday, 600, 660);
    SwitchOff(3, Monday, 600, 660);
    g_now = At(Monday, 9, 50);
    FindNextOffTime(2);
    FindNextOffTime(3);
    RunUntil(At(Monday, 9, 55, 30));
    ASSERT_EQ(Lines().size(), 5u);  // four for segment 2, one for segment 3

    // Both weeks now switch off at noon instead.
    for (const int s : {2, 3}) {
        WeekBitmap week = {};
        week.Segment = static_cast<std::uint16_t>(s);
        std::memset(week.HalfHours, 1, sizeof week.HalfHours);
        week.HalfHours[Monday][24] = 0;
        ASSERT_EQ(Request(MsgSetWeeklySchedule, &week, sizeof week), StatusOk);
    }
    RunUntil(At(Monday, 9, 55, 31));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], std::make_pair(std::string("Scheduled system shutdown cancelled"), 0));
    EXPECT_EQ(lines[4],
              std::make_pair(std::string("Scheduled shutdown for load segement 3 cancelled"), 0));
    EXPECT_EQ(g_Schedule.NextOff[2], At(Monday, 12, 0));
    RunUntil(At(Monday, 10, 30));
    EXPECT_TRUE(g_orders.empty());
}

TEST_F(ScheduleTest, PassesThatSkipMinutes) {
    SwitchOff(2, Monday, 600, 660);
    SwitchOff(3, Monday, 600, 660);
    g_now = At(Monday, 9, 50);
    FindNextOffTime(2);
    FindNextOffTime(3);
    RunUntil(At(Monday, 9, 52));
    ClearEventRing();

    // A pass that comes late announces what is left (2 and 5 minutes, where
    // 4 and 7 were due).
    g_now = At(Monday, 9, 55, 30);
    RunTimers();
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[0].first, "Scheduled system shutdown in 2 minutes");
    EXPECT_EQ(Lines()[1].first, "Scheduled shutdown for load segment 3 in 5 minutes");

    // The clock jumps past both switch-offs: each is carried out once, and
    // this computer's segment still waits out the lead (3 minutes).
    g_now = At(Monday, 10, 20);
    RunTimers();
    RunUntil(At(Monday, 10, 40));
    const std::vector<Order> want = {
        {MsgSegmentCommand, 2, 3, 60, At(Monday, 10, 20)},
        {MsgSegmentCommand, 3, 0, 60, At(Monday, 10, 20)},
    };
    EXPECT_EQ(g_orders, want);
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 1);
    EXPECT_EQ(g_Schedule.NextOff[3], At(Monday + 7, 10, 0));
}

TEST_F(ScheduleTest, WeeksWithoutSwitchOffStayQuiet) {
    SetComputers(2, {3});
    SetWeekAll(2, true);
    SetWeekAll(3, false);
    FindNextOffTime(2);
    FindNextOffTime(3);
    RunUntil(At(Monday, 8, 5));
    EXPECT_FALSE(IsTimerRunning(TimerWeeklySchedule));
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(g_orders.empty());
    std::uint16_t minutes = 0;
    EXPECT_EQ(TakeMemberCountdown(&minutes), -1);
}

TEST_F(ScheduleTest, MembersAreToldTheMinutesToTheSwitchOff) {
    SetComputers(0, {3, 1, 3});
    SwitchOff(3, Monday, 600, 660);
    g_now = At(Monday, 9, 0);
    FindNextOffTime(3);
    RunUntil(At(Monday, 9, 0, 1));
    std::uint16_t minutes = 0;
    EXPECT_EQ(TakeMemberCountdown(&minutes), 1);
    EXPECT_EQ(minutes, 60);
    EXPECT_EQ(TakeMemberCountdown(&minutes), 3);
    EXPECT_EQ(TakeMemberCountdown(&minutes), -1);
    RunUntil(At(Monday, 9, 1, 1));
    EXPECT_EQ(TakeMemberCountdown(&minutes), 1);
    EXPECT_EQ(minutes, 59);

    // The week switched on throughout cancels the members' order.
    WeekBitmap week = {};
    week.Segment = 3;
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    ASSERT_EQ(Request(MsgSetWeeklySchedule, &week, sizeof week), StatusOk);
    RunUntil(At(Monday, 9, 1, 2));
    EXPECT_EQ(TakeMemberCountdown(&minutes), 1);
    EXPECT_EQ(minutes, 0x7FFF);
}

TEST_F(ScheduleTest, WeeklyRequestsMapHalfHoursToMinutes) {
    SwitchOff(1, 3, 14 * 60 + 29, 14 * 60 + 30);  // one minute of Wednesday 14:00-14:30
    WeekBitmap week = {};
    week.Segment = 1;
    ASSERT_EQ(Request(MsgGetWeeklySchedule, &week, sizeof week), StatusOk);
    EXPECT_EQ(week.Segment, 1);
    int off = 0;
    for (const auto& day : week.HalfHours)
        for (const std::uint8_t h : day) off += h == 0;
    EXPECT_EQ(off, 1);
    EXPECT_EQ(week.HalfHours[3][28], 0);

    // Back: each half-hour byte of 0 is thirty minutes off; any other value is on.
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    week.HalfHours[0][0] = 0;
    week.HalfHours[6][47] = 0;
    week.HalfHours[2][10] = 7;
    ASSERT_EQ(Request(MsgSetWeeklySchedule, &week, sizeof week), StatusOk);
    for (int m = 0; m < 1440; ++m) {
        EXPECT_EQ(IsSegmentOnAt(1, 0, m), m >= 30) << m;
        EXPECT_EQ(IsSegmentOnAt(1, 6, m), m < 1410) << m;
    }
    std::vector<std::uint8_t> file;
    {
        std::ifstream in(dir_ + "/kvx.wkl", std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(file.size(), 80640u);
    EXPECT_EQ(file[1260 + 0], 0x00);              // Sunday 00:00-00:07 of segment 1
    EXPECT_EQ(file[1260 + 3], 0x03);              // minutes 24-31: 30 and 31 on
    EXPECT_EQ(file[1260 + 6 * 180 + 176], 0xC0);  // Saturday 1408-1415: 1410 on off
    WeekBitmap back = {};
    back.Segment = 1;
    ASSERT_EQ(Request(MsgGetWeeklySchedule, &back, sizeof back), StatusOk);
    week.HalfHours[2][10] = 1;
    EXPECT_EQ(std::memcmp(&back, &week, sizeof week), 0);

    // Segments above the count or not switchable are refused.
    g_Segments.Live.Schedulable[2] = 0;
    for (const int s : {2, 4, 63, 64, 0xFFFF}) {
        week.Segment = static_cast<std::uint16_t>(s);
        EXPECT_EQ(Request(MsgGetWeeklySchedule, &week, sizeof week), StatusBadRequest) << s;
        EXPECT_EQ(Request(MsgSetWeeklySchedule, &week, sizeof week), StatusBadRequest) << s;
    }
}

TEST_F(ScheduleTest, NextScheduledSwitchOn) {
    struct Case {
        const char* What;
        std::time_t Now;
        std::int32_t NextOn;
    };
    SwitchOff(1, Monday, 600, 660);
    SwitchOff(2, 4, 0, 1);  // Thursday 00:00
    const Case cases[] = {
        {"before the off period", At(Monday, 8, 0, 30),
         static_cast<std::int32_t>(At(Monday, 11, 0))},
        {"during it", At(Monday, 10, 30), static_cast<std::int32_t>(At(Monday, 11, 0))},
        {"after it", At(Monday, 11, 0), static_cast<std::int32_t>(At(4, 0, 1))},
    };
    for (const Case& c : cases) {
        g_now = c.Now;
        NextOnTime answer = {0, 0x5A5A5A5A};
        EXPECT_EQ(Request(MsgGetNextScheduledOn, &answer, sizeof answer), StatusOk);
        EXPECT_EQ(answer.MonitorTime, static_cast<std::int32_t>(c.Now)) << c.What;
        EXPECT_EQ(answer.NextOn, c.NextOn) << c.What;
    }
    // Nothing comes on within the week: the field stays as it was sent.
    SetWeekAll(1, true);
    SetWeekAll(2, true);
    SetWeekAll(5, false);
    NextOnTime answer = {0, 0x5A5A5A5A};
    EXPECT_EQ(Request(MsgGetNextScheduledOn, &answer, sizeof answer), StatusOk);
    EXPECT_EQ(answer.NextOn, 0x5A5A5A5A);
}

// Power failure: this computer on segment 2 (lead 180, its shutdown beginning
// at 10:10), two members on segment 1 down by 10:05 and 10:08.
class SegmentCountdownTest : public ScheduleTest {
protected:
    void SetUp() override {
        ScheduleTest::SetUp();
        SetComputers(2, {1, 1});
        g_now = At(Monday, 9, 50);
        CountdownReport r = {15, 0};  // down at 10:05
        SetMemberDeadline(1, &r);
        r = {15, 180};  // down at 10:08
        SetMemberDeadline(2, &r);
        g_Countdown.ShutdownDueTime = At(Monday, 10, 13);
    }

    // The countdown run by its own timing: the next run when it asks.
    static void RunCountdownUntil(std::time_t to) {
        std::time_t next = g_now;
        while (g_now <= to) {
            if (g_now >= next) {
                const long wait = RunSegmentCountdown(g_now);
                next = wait < 0 ? to + 1 : g_now + (wait > 0 ? wait : 1);
            }
            ++g_now;
        }
    }
};

TEST_F(SegmentCountdownTest, EachSegmentGoesOffOnceItsComputersAreDown) {
    EXPECT_EQ(RunSegmentCountdown(g_now), 18 * 60);  // first at 10:08
    RunCountdownUntil(At(Monday, 10, 30));
    const std::vector<Order> want = {
        {MsgComputerCommand, 1, 0, 0, At(Monday, 10, 8)},
        {MsgComputerCommand, 2, 180, 0, At(Monday, 10, 10)},
    };
    EXPECT_EQ(g_orders, want);
}

TEST_F(SegmentCountdownTest, WholeOutputOnlyWhenEveryComputerIsOnIt) {
    EXPECT_EQ(GetComputersDownTime(0), 0);
    SetComputers(0, {0, 0});
    g_MemberOrders[1].ReportedDeadline = At(Monday, 10, 5);
    g_MemberOrders[2].ReportedDeadline = At(Monday, 10, 20);
    EXPECT_EQ(GetComputersDownTime(0), At(Monday, 10, 20));
    RunCountdownUntil(At(Monday, 10, 30));
    // Sent when this computer begins its shutdown, timed to the last one down.
    const std::vector<Order> want = {{MsgComputerCommand, 0, 600, 0, At(Monday, 10, 10)}};
    EXPECT_EQ(g_orders, want);
}

TEST_F(SegmentCountdownTest, ComputersOnTheWholeOutputHoldEverySegment) {
    // A UPS that cannot switch one segment alone switches everything.
    SetComputers(2, {1, 0});
    g_MemberOrders[1].ReportedDeadline = At(Monday, 10, 5);
    g_MemberOrders[2].ReportedDeadline = At(Monday, 10, 9);
    EXPECT_EQ(GetComputersDownTime(1), At(Monday, 10, 9));
    EXPECT_EQ(GetComputersDownTime(2), At(Monday, 10, 13));
    EXPECT_EQ(GetComputersDownTime(3), At(Monday, 10, 9));
}

// The countdown runs long past every deadline (a monitor held up): each
// segment is switched once; the members' at once, this computer's after its
// lead, since its shutdown begins only now.
TEST_F(SegmentCountdownTest, LateRunPastTheDeadlinesActsOnceAndKeepsTheLead) {
    EXPECT_GT(RunSegmentCountdown(g_now), 0);
    g_now = At(Monday, 11, 0);
    RunCountdownUntil(At(Monday, 11, 10));
    const std::vector<Order> want = {
        {MsgComputerCommand, 1, 0, 0, At(Monday, 11, 0)},
        {MsgComputerCommand, 2, 180, 0, At(Monday, 11, 0)},
    };
    EXPECT_EQ(g_orders, want);
}

TEST_F(SegmentCountdownTest, RunTimeOfASegmentWithoutComputers) {
    // Countdown of 5 minutes from 10:05 (due 10:13 with the lead): segment 3
    // may run 10 minutes from the start of the power failure.
    g_Segments.RunTimes.RunMinutes[3] = 10;
    EXPECT_EQ(GetComputersDownTime(3), At(Monday, 10, 15));
    g_Segments.RunTimes.RunMinutes[3] = RunTimeNone;
    EXPECT_EQ(GetComputersDownTime(3), 0);

    // The countdown ended: deadlines and switched-off marks are forgotten.
    RunCountdownUntil(At(Monday, 10, 9));
    ASSERT_EQ(g_orders.size(), 1u);
    g_Countdown.ShutdownDueTime = 0;
    EXPECT_EQ(RunSegmentCountdown(g_now), -1);
    EXPECT_EQ(MemberDeadline(1), 0);
    EXPECT_EQ(g_Shutdown.SwitchedOff[1], 0);
}

TEST_F(SegmentCountdownTest, MemberDeadlinesOnlyMoveEarlier) {
    CountdownReport r = {30, 0};
    SetMemberDeadline(1, &r);
    EXPECT_EQ(MemberDeadline(1), At(Monday, 10, 5));
    r = {5, 60};
    SetMemberDeadline(1, &r);
    EXPECT_EQ(MemberDeadline(1), At(Monday, 9, 56));
    r = {CountdownNone, 0};
    SetMemberDeadline(1, &r);
    EXPECT_EQ(MemberDeadline(1), 0);
    SetMemberDeadline(2, nullptr);
    EXPECT_EQ(MemberDeadline(2), 0);
    // Entry 0 is this computer and out-of-table entries are not members.
    r = {1, 0};
    for (const int e : {0, 3, 64, -1}) SetMemberDeadline(e, &r);
    EXPECT_EQ(MemberDeadline(0), 0);
    EXPECT_EQ(MemberDeadline(3), 0);
}

// Members in the group that have not reported are told to go down, and
// given their lead, before a switch-off cuts them: segment 1 at 10:08 cuts
// the one on the whole output, segment 3 at this computer's shutdown moment
// the one on it. A member that never reported a lead gets the longest the
// group's timing allows (this computer's countdown and lead, 480 s); one
// that reported in an earlier failure gets its own. A computer of the table
// out of the group (a restarted controller's, not joined yet) counts as one
// never heard: its switch-off covers the 480 s (it used to count for
// nothing), and the order waits until it joins.
TEST_F(SegmentCountdownTest, SilentMembersAreSentDownBeforeTheSwitchCutsThem) {
    const struct {
        const char* Name;
        int KnownLead;  // of the member on the whole output; 0 none
        std::vector<Order> Orders;
        std::time_t Deadline3, Deadline4;
    } cases[] = {
        {"leads unknown",
         0,
         {{MsgComputerCommand, 1, 480, 0, At(Monday, 10, 8)},
          {MsgComputerCommand, 2, 360, 0, At(Monday, 10, 10)},
          {MsgComputerCommand, 3, 480, 0, At(Monday, 10, 10)}},
         At(Monday, 10, 16),
         At(Monday, 10, 18)},
        // The one on the whole output is down at 10:09: segment 3 goes
        // then, its own member told and given the longest lead.
        {"a lead reported before",
         60,
         {{MsgComputerCommand, 1, 480, 0, At(Monday, 10, 8)},
          {MsgComputerCommand, 3, 480, 0, At(Monday, 10, 9)},
          {MsgComputerCommand, 2, 180, 0, At(Monday, 10, 10)}},
         At(Monday, 10, 9),
         At(Monday, 10, 17)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        SetComputers(2, {1, 1, 0, 3, 1});
        for (const int e : {1, 2, 3, 4}) SetMemberJoined(e, true);
        if (c.KnownLead != 0) {
            // Taken from a report while no failure was scanned: only the
            // lead is kept.
            g_Shutdown.TableCritical = 0;
            const CountdownReport r = {4, static_cast<std::uint16_t>(c.KnownLead)};
            EXPECT_FALSE(TakeMemberReport(3, r));
            EXPECT_EQ(MemberDeadline(3), 0);
            // A cancellation carries no lead worth keeping.
            EXPECT_FALSE(TakeMemberReport(3, CountdownReport{CountdownNone, 0}));
        }
        RunCountdownUntil(At(Monday, 10, 30));
        EXPECT_EQ(g_orders, c.Orders);
        EXPECT_EQ(MemberDeadline(3), c.Deadline3);
        EXPECT_EQ(MemberDeadline(4), c.Deadline4);
        EXPECT_EQ(MemberDeadline(5), At(Monday, 10, 16));
        EXPECT_EQ(TakeMemberShutdown(), 3);
        EXPECT_EQ(TakeMemberShutdown(), 4);
        EXPECT_EQ(TakeMemberShutdown(), -1);
        SetMemberJoined(5, true);
        EXPECT_EQ(TakeMemberShutdown(), 5);
    }
}

// On battery each member is told to go down at its moment: the battery's
// end less its lead and a minute, the controller's lead (180 s) for one
// never heard reporting (it used to be the group's whole timing, 480 s, which
// ordered such a member down at the first scan of any failure shorter than
// that). A member whose own shutdown has begun is left alone; the order goes
// once. Between two moments the next is asked for.
TEST_F(SegmentCountdownTest, MembersAreSentDownBeforeTheBatteryEnds) {
    SetComputers(2, {1, 1, 0});
    for (const int e : {1, 2, 3}) SetMemberJoined(e, true);
    g_MemberOrders[1].Lead = 60;
    g_MemberOrders[2].Lead = 180;
    g_MemberOrders[1].ReportedDeadline = g_now + 100;  // begins in 40 s
    g_MemberOrders[2].ReportedDeadline = g_now + 900;
    // 600 s of battery: member 2 and 3 at 360 s, member 1 at 480 s.
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 600, g_now), g_now + 360);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    // The battery falls faster: 240 s left.
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 240, g_now), g_now + 120);
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(TakeMemberShutdown(), 3);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    EXPECT_EQ(MemberDeadline(1), g_now + 100);
    EXPECT_EQ(MemberDeadline(2), g_now + 180);
    // The switch-off covers the longest lead for the one never heard.
    EXPECT_EQ(MemberDeadline(3), g_now + 480);
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 240, g_now), g_now + 120);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    g_now += 40;
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 200, g_now), 0);
    // Member 1 began on its own and is not told; 2 and 3 have not answered
    // and are told again.
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(TakeMemberShutdown(), 3);
    EXPECT_EQ(TakeMemberShutdown(), -1);
}

// A 102 goes again every 3 s until the member answers it or reports its
// shutdown begun; until then its lead counts from the last one sent, never
// later than its reports give. What it surely needs counts from the first
// 102: the seconds each one sent again adds wake no switch-off already
// sent (they used to wake the countdown, which sent the UPS its order
// again with each 102 to a member that stayed silent), its answer does. A
// 102 that could not be sent goes at the next look.
TEST_F(SegmentCountdownTest, AnOrderGoesAgainUntilTheMemberHasIt) {
    for (const int e : {1, 2}) SetMemberJoined(e, true);
    g_MemberOrders[1].Lead = g_MemberOrders[2].Lead = 60;
    const CountdownReport soon = {1, 30};  // member 2 down by 9:51:30
    SetMemberDeadline(2, &soon);
    const std::time_t ordered = g_now;
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 100, g_now), 0);
    bool first = false;
    EXPECT_EQ(TakeMemberShutdown(&first), 1);
    EXPECT_TRUE(first);
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    g_now += 2;
    EXPECT_EQ(TakeMemberShutdown(), -1);
    g_now += 1;
    g_Shutdown.SwitchedOff[1] = 1;
    StopTimer(TimerCountdown);
    EXPECT_EQ(TakeMemberShutdown(&first), 1);
    EXPECT_FALSE(first);
    EXPECT_EQ(MemberDeadline(1), g_now + 60);
    EXPECT_EQ(MemberFirmDeadline(1), ordered + 60);
    EXPECT_FALSE(IsTimerRunning(TimerCountdown));
    MemberShutdownNotSent(1);
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    g_now += 40;
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(MemberDeadline(2), ordered + 90);

    const std::time_t answered = g_now;
    EXPECT_TRUE(TakeMemberAnswer(1));
    EXPECT_FALSE(TakeMemberAnswer(1));
    EXPECT_EQ(MemberDeadline(1), answered + 60);
    EXPECT_EQ(MemberFirmDeadline(1), answered + 60);
    EXPECT_TRUE(IsTimerRunning(TimerCountdown));
    // 0 minutes: its shutdown has begun (out of a failure too).
    g_Shutdown.TableCritical = 0;
    EXPECT_FALSE(TakeMemberReport(2, CountdownReport{0, 60}));
    EXPECT_EQ(TakeMemberShutdown(), -1);
    g_now += 60;
    EXPECT_EQ(TakeMemberShutdown(), -1);
    EXPECT_EQ(MemberDeadline(1), answered + 60);
    EXPECT_EQ(MemberDeadline(2), ordered + 90);
    g_Shutdown.SwitchedOff[1] = 0;
}

// The failure ends: an unanswered order goes no more. A member known to be
// going down is not ordered again in the next failure, its deadline still
// from when it began (it used to be told again and given its lead anew,
// past the battery, with a cut recorded that was none); a new run of it,
// or its leave, ends that.
TEST_F(SegmentCountdownTest, MemberGoingDownIsNotOrderedInTheNextFailure) {
    SetComputers(2, {1, 1, 1});
    for (const int e : {1, 2, 3}) {
        SetMemberJoined(e, true);
        g_MemberOrders[e].Lead = 60;
    }
    const auto failureOver = [] {
        g_Shutdown.Battery = BatteryWatch{};
        UpdateShutdownCountdown(0, 0, false);
    };
    const auto told = [] {
        std::vector<int> t;
        for (int e = TakeMemberShutdown(); e >= 0; e = TakeMemberShutdown()) t.push_back(e);
        return t;
    };
    const std::time_t began = g_now;
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 100, g_now), 0);
    EXPECT_EQ(told(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(TakeMemberAnswer(1));
    EXPECT_TRUE(TakeMemberAnswer(2));
    failureOver();
    g_now += 3;
    EXPECT_EQ(told(), std::vector<int>{});
    EXPECT_FALSE(TakeMemberAnswer(3));

    g_now += 600;
    SetMemberJoined(2, true);  // a new run of member 2
    failureOver();
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 100, g_now), 0);
    EXPECT_EQ(told(), (std::vector<int>{2, 3}));
    EXPECT_EQ(MemberDeadline(1), began + 60);
    EXPECT_EQ(MemberDeadline(2), g_now + 60);
}

// Every report gives the member's lead, "no countdown" included, which
// then times its order on the battery before a failure's report told it.
// A "no countdown" report during a failure clears no deadline.
TEST_F(SegmentCountdownTest, ReportsGiveTheLeadAndNoCountdownClearsNothing) {
    SetComputers(2, {1});
    SetMemberJoined(1, true);
    g_Shutdown.TableCritical = 0;
    // 400 s of battery, this computer's lead (180 s) for one never heard.
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 400, g_now), g_now + 160);
    EXPECT_FALSE(TakeMemberReport(1, CountdownReport{CountdownNone, 60}));
    EXPECT_EQ(g_MemberOrders[1].Lead, 60);
    EXPECT_EQ(OrderMembersBeforeTheBatteryEnds(g_now + 400, g_now), g_now + 280);
    g_Shutdown.TableCritical = 1;
    EXPECT_FALSE(TakeMemberReport(1, CountdownReport{CountdownNone, 90}));
    EXPECT_EQ(MemberDeadline(1), At(Monday, 10, 5));
    EXPECT_EQ(g_MemberOrders[1].Lead, 90);
}

// Members' reports count while the scanned table holds a critical alarm; a
// table without one clears them, unless the system shutdown has begun.
TEST_F(SegmentCountdownTest, MemberDeadlinesFollowTheScannedTable) {
    AlarmTable table = {};
    table.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    FollowScannedTable(table);
    const CountdownReport r = {5, 0};
    EXPECT_TRUE(TakeMemberReport(1, r));
    EXPECT_EQ(MemberDeadline(1), At(Monday, 9, 55));
    EXPECT_EQ(MemberDeadline(2), At(Monday, 10, 8));

    table.AlarmState[AlarmUtilityFailure] = SeverityWarning;
    FollowScannedTable(table);
    EXPECT_EQ(MemberDeadline(1), 0);
    EXPECT_EQ(MemberDeadline(2), 0);
    EXPECT_FALSE(TakeMemberReport(1, r));
    EXPECT_EQ(MemberDeadline(1), 0);

    table.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    FollowScannedTable(table);
    EXPECT_TRUE(TakeMemberReport(1, r));
    g_Countdown.MinutesToShutdown = CountdownBegunMinutes;
    FollowScannedTable(AlarmTable{});
    EXPECT_EQ(MemberDeadline(1), At(Monday, 9, 55));
}

TEST_F(ScheduleTest, PowerCommandsOrderTheComputersOnTheSegment) {
    SetComputers(2, {1, 0, 2});
    for (const int e : {1, 2, 3}) SetMemberJoined(e, true);
    EXPECT_EQ(OrderSegmentShutdown(1), 0);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    EXPECT_EQ(OrderSegmentShutdown(2), 180);
    EXPECT_EQ(TakeMemberShutdown(), 3);
    EXPECT_EQ(TakeMemberShutdown(), -1);
    EXPECT_EQ(OrderSegmentShutdown(0), 180);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    EXPECT_EQ(TakeMemberShutdown(), 2);
    EXPECT_EQ(TakeMemberShutdown(), 3);
    EXPECT_EQ(OrderSegmentShutdown(70), 0);
    EXPECT_EQ(TakeMemberShutdown(), -1);

    ShutdownLocalOnSegment(1);
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 0);
    ShutdownLocalOnSegment(2);
    EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 1);
}

}  // namespace
