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
#include "monitor/monitor_state.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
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
// What the UPS answers them: taken, or lost on the link.
int g_answer = StatusOk;
void TakeOrder(std::uint8_t type, const std::uint8_t* payload) {
    if (type != MsgComputerCommand) return;
    ComputerCommand c;
    std::memcpy(&c, payload, sizeof c);
    g_delays.push_back(c.OffSeconds);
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
// lengthens it again, and a member whose deadline moved later (its order
// came late) has it. One record for the failure, however often the order
// went out.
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
        long MemberDownAt = 0;  // the member's deadline moves there
        std::vector<int> Sent;  // since the last step
    } steps[] = {
        {"utility back", 2, -1, 0, {58}},
        {"still back", 3, -1, 0, {}},
        {"fails again, battery short of the order", 4, 45, 0, {35}},
        {"run time one second up", 5, 45, 0, {}},
        {"run time two seconds down", 6, 41, 0, {}},
        {"battery holds more: load dropped", 8, 60, 0, {50}},
        {"utility back", 9, -1, 0, {51}},
        {"the member's deadline later", 10, -1, 75, {65}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Name);
        g_clock = Start + s.At;
        if (s.Battery < 0) UtilityBack();
        else Battery(s.Battery);
        if (s.MemberDownAt != 0) g_Shutdown.Deadline[1] = Start + s.MemberDownAt;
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
