// The countdown's switch-off of the UPS output on a battery that may not
// hold every computer's lead: the delay the UPS is given, the order sent
// again as the utility and the battery change, and the power log's
// "battery too short" record. The segment step runs on a settable
// monotonic clock, with the UPS orders caught (and taken at once) and the
// power log in a throw-away program directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/switch_off_record.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/link_host.h"
#include "upslink/ups_data.h"
#include "upslink/ups_driver.h"
#include "wire/catalogue_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

std::time_t g_clock = 0;
std::time_t FakeMonotonic() { return g_clock; }

// The delays of the switch-off orders (83) the UPS was sent, in order.
std::vector<int> g_delays;
// What the UPS answers them: taken, lost on the link, or refused.
int g_answer = StatusOk;
// Seconds after it was reckoned that each order's delay is started (the
// clock moves on that much), in the orders' turn; at once past the list.
std::vector<long> g_startLate;
void TakeOrder(std::uint8_t type, const std::uint8_t* payload) {
    if (type != MsgComputerCommand) return;
    ComputerCommand c;
    std::memcpy(&c, payload, sizeof c);
    if (g_delays.size() < g_startLate.size()) g_clock += g_startLate[g_delays.size()];
    g_delays.push_back(c.OffSeconds);
    NoteSwitchOffStarted();
    std::uint8_t done[PayloadSize] = {};
    std::memcpy(done, payload, sizeof c);
    OnSwitchOffOrderDone(done, g_answer, 1);
}

// This computer (lead 20 s, countdown 3 minutes, delay 2 s) alone on the
// whole output, its shutdown beginning at the clock's start.
class SwitchOffTest : public ::testing::Test {
protected:
    static constexpr long Lead = 20;
    static constexpr std::time_t Start = 1'000'000;

    void SetUp() override {
        UseUtc();
        dir_ = MakeProgramDir("kvx-off-");
        ASSERT_FALSE(dir_.empty());
        ControllerWithoutLink();
        ConfigRecord& c = g_Monitor.Config;
        c.ShutdownLead = Lead;
        c.CountdownTime = 3;
        c.WinkTime = 2;
        g_clock = Start;
        SetMonotonicSource(FakeMonotonic);
        ResetTimers();
        LoadSchedule();
        g_delays.clear();
        g_answer = StatusOk;
        g_startLate.clear();
        g_Alarms.Previous = AlarmTable{};
        // No system shutdown has begun (a case may begin one).
        g_EventRing.Counters.ShutdownBegun = 0;
        g_Shutdown.ShutdownStartedTenths = 0;
        ForgetSwitchOffRecord();
        SetSwitchOrderSink(TakeOrder);
        g_Countdown.ShutdownDueTime = Start + Lead;
    }
    void TearDown() override {
        SetSwitchOrderSink(nullptr);
        SetMonotonicSource(nullptr);
        ResetTimers();
        RemoveTempDir(dir_);
    }

    // Members on the whole output, in the group (or out of it), each with
    // the lead it told (0: never heard reporting).
    struct Member {
        int Lead;
        bool Joined = true;
    };
    static void Members(const std::vector<Member>& members) {
        g_Monitor.NetworkingOn = 1;
        g_Segments.ComputerCount = static_cast<std::uint16_t>(members.size() + 1);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const int e = static_cast<int>(i) + 1;
            ComputerEntry& entry = g_Segments.Computers[e];
            entry = ComputerEntry{};
            std::snprintf(entry.ComputerAddress, sizeof entry.ComputerAddress, "10.78.1.%d", e + 1);
            SetMemberJoined(e, members[i].Joined);
            if (members[i].Lead != 0) {
                // A counting report outside a failure leaves only its lead.
                const CountdownReport told = {5, static_cast<std::uint16_t>(members[i].Lead)};
                EXPECT_FALSE(TakeMemberReport(e, told));
            }
        }
    }
    // The UPS on battery, `left` seconds of it from now by the run time it
    // reported; or the utility back.
    static void Battery(long left) {
        g_Shutdown.Battery.OnBattery = 1;
        g_Shutdown.Battery.EndsAt = g_clock + left;
    }
    static void UtilityBack() {
        g_Shutdown.Battery.OnBattery = 0;
        g_Shutdown.Battery.EndsAt = 0;
    }
    static void Step() { RunSegmentCountdown(g_clock); }

    // The power log's "battery too short" records.
    int CutRecords() const {
        std::ifstream f(dir_ + "/kvx.log", std::ios::binary);
        PowerLogRecord r;
        int n = 0;
        while (f.read(reinterpret_cast<char*>(&r), sizeof r)) n += r.LogEvent == LogEventDelayCut;
        return n;
    }

    std::string dir_;
};

}  // namespace

// The delay the UPS is given as this computer's shutdown begins and the
// members are told to go down: what the computers need, never past the
// battery less 10 s (the minute the shutdowns keep is not the switch-off's:
// "UPSD 000" with 50 s of battery cut every computer). A cut is recorded
// only where a computer whose need is known gets less: this computer, or a
// member in the group that told its lead; not one never heard (its lead is
// the group's fallback, 2 + 180 + 20 s, a guess) nor one out of the group.
TEST_F(SwitchOffTest, DelayIsWhatTheComputersNeedWithinTheBattery) {
    const struct {
        const char* Name;
        long Battery;
        std::vector<Member> Members;
        int Delay;
        int Records;
    } cases[] = {
        {"a minute to spare", 200, {}, 20, 0},
        {"within the last minute", 50, {{30}}, 30, 0},
        {"need and battery less 10 s alike", 70, {{60}, {30}}, 60, 0},
        {"this computer's lead past the battery", 25, {}, 15, 1},
        {"ten seconds of battery or less", 8, {}, 0, 1},
        {"a known member's lead past the battery", 50, {{60}}, 40, 1},
        {"a member never heard", 50, {{30}, {0}}, 40, 0},
        {"a member out of the group", 50, {{60, false}}, 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Members(c.Members);
        Battery(c.Battery);
        Step();
        EXPECT_EQ(g_delays, (std::vector<int>{c.Delay}));
        EXPECT_EQ(CutRecords(), c.Records);
    }
}

// A switch-off under way follows the power. Battery 65 s, this computer
// (20 s) and a member that told 60 s: the UPS is given 55 s. The utility
// comes back 2 s later: the order goes again with the whole 60 s, so the
// member is not cut while the utility carries the load. A run time that
// wanders by a second changes nothing; the utility failing again on a
// battery short of the order shortens it, a battery that then holds more
// lengthens it again, and a member that answers its order late (the 102
// that reached it was not the first) has its lead from the answer. One
// record for the failure, however often the order went out.
TEST_F(SwitchOffTest, OrderUnderWayFollowsTheUtilityAndTheBattery) {
    Members({{60}});
    Battery(65);
    OrderMembersBeforeTheBatteryEnds(g_Shutdown.Battery.EndsAt, g_clock);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    Step();
    EXPECT_EQ(g_delays, (std::vector<int>{55}));

    const struct {
        const char* Name;
        long At;                // seconds since the start
        long Battery;           // left from then; -1: the utility is back
        bool Answers = false;   // the member answers its 102 then
        std::vector<int> Sent;  // since the last step
    } steps[] = {
        {"utility back", 2, -1, 0, {58}},
        {"still back", 3, -1, 0, {}},
        {"fails again, battery short of the order", 4, 45, 0, {35}},
        {"run time one second up", 5, 45, 0, {}},
        {"run time two seconds down", 6, 41, 0, {}},
        {"battery holds more: load dropped", 8, 60, 0, {50}},
        {"utility back", 9, -1, 0, {51}},
        {"the member answers late", 15, -1, true, {60}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Name);
        g_clock = Start + s.At;
        if (s.Battery < 0) UtilityBack();
        else Battery(s.Battery);
        if (s.Answers) {
            EXPECT_TRUE(TakeMemberAnswer(1));
        }
        g_delays.clear();
        Step();
        EXPECT_EQ(g_delays, s.Sent);
    }
    EXPECT_EQ(CutRecords(), 1);
    // Gone off: nothing more to follow.
    g_clock = Start + 75;
    EXPECT_FALSE(IsSwitchOffUnderWay(g_clock));
    Battery(5);
    g_delays.clear();
    Step();
    EXPECT_TRUE(g_delays.empty());
}

// An order the link lost goes out again once the link answers with what
// the computers need then: the whole lead when the utility came back
// meanwhile, though it was first cut by the battery.
TEST_F(SwitchOffTest, LostOrderSentAgainGivesTheNeedOnceTheUtilityIsBack) {
    Members({{60}});
    Battery(50);
    OrderMembersBeforeTheBatteryEnds(g_Shutdown.Battery.EndsAt, g_clock);
    g_answer = StatusUpsIoError;
    Step();
    EXPECT_EQ(g_delays, (std::vector<int>{40}));
    ASSERT_TRUE(IsSwitchOffOrderLost());
    g_answer = StatusOk;
    g_clock += 6;
    UtilityBack();
    g_delays.clear();
    RetrySwitchOffOrders();
    EXPECT_EQ(g_delays, (std::vector<int>{54}));
    EXPECT_FALSE(IsSwitchOffOrderLost());
    Step();
    EXPECT_EQ(g_delays.size(), 1u);
}

// A switch-off whose delay the UPS refused as longer than it takes goes
// again with the delay left at each answer of the link, until it is taken:
// later, never shorter than this computer's lead needs. One the UPS refused
// outright is not sent again, however often the link answers.
TEST_F(SwitchOffTest, OrderRefusedAsTooLongGoesAgainLaterNeverShorter) {
    g_answer = SwitchOffTooLong;
    Step();
    EXPECT_EQ(g_delays, (std::vector<int>{20}));
    ASSERT_TRUE(IsSwitchOffOrderLost());
    g_clock += 4;
    RetrySwitchOffOrders();
    g_answer = StatusOk;
    g_clock += 5;
    RetrySwitchOffOrders();
    EXPECT_EQ(g_delays, (std::vector<int>{20, 16, 11}));
    EXPECT_FALSE(IsSwitchOffOrderLost());
    g_clock += 1;
    RetrySwitchOffOrders();
    Step();
    EXPECT_EQ(g_delays.size(), 3u);

    TearDown();
    SetUp();
    g_answer = StatusNotAvailable;
    Step();
    EXPECT_FALSE(IsSwitchOffOrderLost());
    for (int i = 0; i < 3; ++i) {
        g_clock += 5;
        RetrySwitchOffOrders();
        Step();
    }
    EXPECT_EQ(g_delays, (std::vector<int>{20}));
}

// The UPS counts its delay from the command that starts it. One started 3 s
// or more after the delay was reckoned (the order queued behind a slow
// poll, or the loop held up between the delay and its start) is sent again
// with the delay left, within the battery less 10 s; a second or two late
// is the link's own pace and stands. The order sent again starting late as
// well goes no more: one more would start as late (it used to go again and
// again for the same moment on a loaded machine). Battery 200 s (64 s),
// this computer (20 s) and a member that told 60 s (sent down as the
// shutdown begins).
TEST_F(SwitchOffTest, StartThatWentLateIsSentAgainWithTheDelayLeft) {
    const struct {
        const char* Name;
        long Battery;
        std::vector<long> Late;
        std::vector<int> Sent;
    } cases[] = {
        {"on time", 200, {0}, {60}},
        {"two seconds late", 200, {2}, {60}},
        {"eight seconds late", 200, {8}, {60, 52}},
        {"eight seconds late, the battery short", 64, {8}, {54, 46}},
        {"eight seconds late, sent again four late", 200, {8, 4, 4}, {60, 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Members({{60}});
        Battery(c.Battery);
        g_startLate = c.Late;
        Step();
        EXPECT_EQ(g_delays, c.Sent);
        // Nothing more to send while nothing changes.
        g_delays.clear();
        ++g_clock;
        Step();
        EXPECT_TRUE(g_delays.empty());
    }
}

// 31 members on the whole output, sent down as this computer's shutdown
// begins; one never answers and is sent 102 every 3 s. Its need moves with
// each 102 by seconds only: the UPS keeps the one order (each 102 sent
// again used to send it again, delay and start, some 6 times in 20 s).
// Its answer, when it comes, is a real change: the order goes again once.
// With the battery capping the delay, nothing changes at all.
TEST_F(SwitchOffTest, SilentMemberSentItsOrderAgainLeavesTheUpsOrderAlone) {
    for (const long battery : {0L, 70L}) {
        SCOPED_TRACE(battery);
        TearDown();
        SetUp();
        Members(std::vector<Member>(31, Member{60}));
        if (battery != 0) Battery(battery);
        constexpr int Silent = 17;
        Step();
        const auto sendOrders = [] {
            for (int e = TakeMemberShutdown(); e >= 0; e = TakeMemberShutdown())
                if (e != Silent) TakeMemberAnswer(e);
        };
        sendOrders();
        for (int t = 1; t <= 20; ++t) {
            ++g_clock;
            sendOrders();
            Step();
        }
        EXPECT_EQ(g_delays, (std::vector<int>{60}));
        EXPECT_GT(MemberDeadline(Silent), Start + 60);
        EXPECT_EQ(MemberFirmDeadline(Silent), Start + 60);
        EXPECT_TRUE(TakeMemberAnswer(Silent));
        Step();
        EXPECT_EQ(g_delays, battery == 0 ? (std::vector<int>{60, 60}) : (std::vector<int>{60}));
    }
}

// The utility comes back while a switch-off is under way: the output goes
// off all the same, so each member it cuts that is not going down is told
// to go down now, given its lead within the order. A return that lasts a
// member's delay would cancel its countdown; the one it starts when the
// utility fails again would end past the order (the controller, down by
// then, could send none), and a return that lasts would leave it running
// as the output goes. A return before any switch-off tells nobody.
TEST_F(SwitchOffTest, ReturnDuringASwitchOffSendsItsMembersDown) {
    Members({{60}, {60}});
    g_Shutdown.TableCritical = 1;
    for (const int e : {1, 2}) EXPECT_TRUE(TakeMemberReport(e, CountdownReport{2, 60}));
    g_Alarms.Previous.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    UpdateShutdownCountdown(SeverityCritical, 0, false);
    g_Alarms.Previous = AlarmTable{};
    UpdateShutdownCountdown(0, 0, false);
    EXPECT_EQ(TakeMemberShutdown(), -1) << "told before any switch-off";

    g_Alarms.Previous.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    UpdateShutdownCountdown(SeverityCritical, 0, false);
    g_Countdown.ShutdownDueTime = Start + Lead;
    Step();
    EXPECT_EQ(g_delays, (std::vector<int>{180}));
    BeginSystemShutdown();
    g_clock += 10;
    g_Alarms.Previous = AlarmTable{};
    UpdateShutdownCountdown(0, 0, false);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    EXPECT_EQ(TakeMemberShutdown(), 2);
    for (const int e : {1, 2}) EXPECT_EQ(MemberDeadline(e), g_clock + 60);
    // The order standing gives them more than that: it stays.
    g_delays.clear();
    Step();
    EXPECT_TRUE(g_delays.empty());
}

std::time_t g_wall = 0;
std::time_t FakeWall() { return g_wall; }

// A controller started again while a switch-off an earlier run ordered is
// still to come (a segment's, kept in kvx.off): each member that order cuts
// and that is not on its way down is told to go down at once, its 102 going
// as it joins (a restarted controller hears its members again within
// seconds), so it gets what is left before the order's moment. The first
// scans, the utility on, do not forget those orders (they used to, and the
// members were told nothing); a member on another segment is not told.
TEST_F(SwitchOffTest, MembersCutByAnEarlierRunsOrderAreToldAtStart) {
    g_wall = 1'700'000'000;
    SetClockSource(FakeWall);
    NoteSwitchOffOrdering(2, 40, 0);
    NoteSwitchOffOutcome(2, StatusOk);
    ForgetSwitchOffRecord();
    g_wall += 5;
    ASSERT_EQ(LoadSwitchOffRecord(), SwitchOffRecordHeld);
    Members({{60, false}, {60, false}, {60, false}});
    g_Segments.Computers[1].ComputerSegment = 2;
    g_Segments.Computers[2].ComputerSegment = 3;
    g_Countdown.ShutdownDueTime = 0;
    OrderMembersCutByEarlierOrders();
    for (int scan = 0; scan < 2; ++scan) {
        UpdateShutdownCountdown(0, 0, false);
        ++g_clock;
        ++g_wall;
    }
    EXPECT_EQ(TakeMemberShutdown(), -1) << "none in the group yet";
    for (const int e : {1, 2, 3}) SetMemberJoined(e, true);
    EXPECT_EQ(TakeMemberShutdown(), 1);
    EXPECT_EQ(TakeMemberShutdown(), 3);  // on the whole output
    EXPECT_EQ(TakeMemberShutdown(), -1);
    // Once that moment has come, a scan with the utility on forgets them as
    // ever.
    g_wall += 40;
    UpdateShutdownCountdown(0, 0, false);
    EXPECT_FALSE(IsMemberOrdered(1));
    ForgetSwitchOffRecord();
    SetClockSource(nullptr);
}

// This computer (20 s) alone on the whole output: its shutdown has its whole
// lead from when it started, however the loop was held up between the
// switch-off's order and that start, as far as the battery holds. An order
// that started late is sent again no shorter than that (it used to go with
// the delay left to the moment first reckoned: 12 of 20 s after 8 s held
// up); one taken on time before a shutdown that started a second or more
// late goes again with the whole lead (the slack of the orders' other
// changes is not this lead's); a shutdown yet to start when a late order is
// taken is counted as starting then. Nothing follows while nothing changes.
TEST_F(SwitchOffTest, ShutdownStartedLateKeepsItsLead) {
    const struct {
        const char* Name;
        long Battery;  // seconds from the start; 0: plenty
        long Late;     // of the order's start
        // Of the shutdown, seconds from the order's reckoning; -1 with the
        // order, -2 in a run before this one (taken over at start).
        long StartAt;
        std::vector<int> Sent;
        int Records;
    } cases[] = {
        {"the order started late", 0, 8, -1, {20, 12}, 0},
        {"the order started late, the shutdown then", 0, 8, 8, {20}, 0},
        {"the shutdown started late", 0, 0, 8, {20, 20}, 0},
        {"the shutdown started two seconds late", 0, 0, 2, {20, 20}, 0},
        {"the shutdown started in the order's second", 0, 0, 0, {20}, 0},
        {"the shutdown started late, the battery short", 35, 0, 8, {20, 17}, 1},
        {"the shutdown started in the run before, the order late", 0, 8, -2, {20, 12}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        if (c.Battery != 0) Battery(c.Battery);
        g_EventRing.Counters.ShutdownBegun = 1;
        if (c.StartAt == -1) SystemShutdownStarted();
        if (c.StartAt == -2) SystemShutdownStartedBefore();
        g_startLate = {c.Late};
        Step();
        if (c.StartAt >= 0) {
            g_clock = Start + c.StartAt;
            SystemShutdownStarted();
        }
        EXPECT_EQ(g_delays, c.Sent);
        EXPECT_EQ(CutRecords(), c.Records);
        const std::time_t started = g_Shutdown.ShutdownStartedTenths / 10;
        if (c.Battery == 0 && c.StartAt != -2) {
            EXPECT_EQ(g_Shutdown.OffAt[0], started + Lead);
        }
        g_delays.clear();
        for (int i = 0; i < 3; ++i) {
            ++g_clock;
            Step();
        }
        EXPECT_TRUE(g_delays.empty());
    }
}
