// Power failures that must still end in a clean shutdown, end to end: a real
// Kvxc (or Kvxs) on the harness's private test host, the simulated ASCII UPS on its
// port (with a battery that runs down where a test needs one), the
// recorders in place of the system shutdown, and the monitor's clocks moved
// on (ClockOffset) where a test would otherwise wait for minutes.
//
// Run only through tests/harness/kvx-isolate (see power_safety.cmake).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "upslink/ascii_protocol.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Power";
constexpr int AskMs = 5000;

struct Timing {
    int Delay = 2;  // the power failure's notification delay (WinkTime)
    int CountdownMinutes = 3;
    int Lead = 20;
    const char* Build = "Kvxc";
    int Reserve = 0;  // minutes; the countdown follows the run time (Kvxs)
    // Each alert broadcasts its text to every user.
    bool Broadcasts = false;
};

// The least delay a switch-off order sent late is given.
constexpr long SwitchOffMinimum = 5;
// How much later than needed a switch-off may stand before it is sent again.
constexpr long SwitchOffResendSlackSeconds = 3;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class PowerSafetyE2e : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;

    void Start(const AsciiUpsProfile& profile, const Timing& t) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        sim_ = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*sim_), 0);
        InstallSpec spec;
        spec.AlertTable = QuietAlertTable();
        if (t.Broadcasts) {
            for (int i = 0; i < 208; ++i) {
                AlertRecord r = AlertRecordAt(spec.AlertTable, i);
                r.RecipientCount = AlertAllUsers;
                PutAlertRecord(spec.AlertTable, i, r);
            }
        }
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = 0;
        spec.Config.WinkTime = static_cast<std::uint16_t>(t.Delay);
        spec.Config.CountdownTime = static_cast<std::uint16_t>(t.CountdownMinutes);
        spec.Config.ShutdownLead = static_cast<std::uint16_t>(t.Lead);
        spec.Config.RunTimeShutdown = t.Reserve != 0 ? 1 : 0;
        spec.Config.ReserveMinutes = static_cast<std::uint16_t>(t.Reserve);
        UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));
        StartOptions opts;
        opts.Binary = BuiltProgram(std::string("monitor/builds/") + t.Build);
        opts.Args = {"-poll", "1"};
        for (const std::string& e : ClockOffsetEnv(clock_)) opts.Env.push_back(e);
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, login, 10000, 200)) << MonitorStderr(proc_);
        // Identified, and the UPS's notices switched on: the monitor hears
        // of every change at once.
        ASSERT_TRUE(WaitFor(
            [&] {
                Received a;
                if (!Login(sock_, LocalEndpoint(), Code, a, 2000)) return false;
                const std::uint8_t c = SystemInfoOf(a).UpsClass;
                return c != UpsClassUnknown && c != 4 && sim_->Model.EventsEnabled();
            },
            10000))
            << MonitorStderr(proc_);
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override {
        StopMonitor(proc_, 1500);
        if (sim_) StopSimulator(sim_->Line);
    }

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size, AskMs);
    }
    std::vector<std::string> Ring() { return EventRingLines(sock_, AskMs); }
    bool RingHas(int code) { return RingHasEvent(sock_, code, AskMs); }
    bool WaitEvent(int code, int ms) { return WaitForEvent(sock_, code, ms, AskMs); }
    bool Begun() { return RingHas(EventShutdownBegunCode); }
    std::size_t ShutdownCalls() { return RecordedCalls(inst_, "shutdown").size(); }
    void PassTime(long seconds) { ASSERT_TRUE(MoveClockOn(clock_, seconds)); }

    std::size_t Mark() { return sim_->Model.Requests().size(); }
    // The UPS requests after `mark` other than status polls, waiting until
    // `count` have come.
    std::vector<std::string> Sent(std::size_t mark, std::size_t count = 0, int ms = 5000) {
        std::vector<std::string> shown;
        WaitFor(
            [&] {
                shown = ShownRequests(sim_->Model, mark, {"UPDS"});
                return shown.size() >= count;
            },
            ms);
        return shown;
    }
    // How many delay commands ("UPSD") the UPS has received.
    int DelayOrders() {
        int n = 0;
        for (const std::string& r : ShownRequests(sim_->Model, 0, {}))
            if (r.compare(0, 5, "UPSD|") == 0) ++n;
        return n;
    }

    // The power log's announced events (winks left out) with `code`.
    int Logged(int code) {
        int n = 0;
        for (const PowerLogRecord& r : PowerLogRecords(inst_))
            if (r.LogEvent == code && r.WinkFlag == 0) ++n;
        return n;
    }

    // One failure of `failMs` and a return of `backMs`.
    void Flicker(int failMs, int backMs) {
        FailUtility(*sim_, true);
        Pause(failMs);
        FailUtility(*sim_, false);
        Pause(backMs);
    }

    // A UPS whose battery runs down: `seconds` when full, low at `lowAt`.
    void StartOnBattery(int seconds, int lowAt, const Timing& t) {
        AsciiUpsProfile p;
        p.BatterySeconds = seconds;
        p.LowBatterySeconds = lowAt;
        Start(p, t);
    }

    // The utility failed, `seconds` pass at once for the monitor and the
    // battery alike. The monitor counts a run time from the poll that read
    // it: the battery loses the seconds once the monitor has taken them
    // (it reads its clock files once a second), and a poll reads it then.
    void FailedFor(long seconds) {
        FailUtility(*sim_, true);
        PassTime(seconds);
        Pause(1200);
        sim_->Model.DrainBattery(static_cast<int>(seconds));
        AnnounceChange(*sim_);
    }
    // Waits up to `ms` for the first system shutdown; the battery's seconds
    // then left, or -1.
    double BatteryAtShutdown(int ms) {
        double left = -1;
        WaitFor(
            [&] {
                if (ShutdownCalls() == 0) return false;
                left = sim_->Model.BatteryLeft();
                return true;
            },
            ms, 50);
        return left;
    }
    // The delay of the first switch-off order after `mark`, or -1.
    int SwitchOffDelay(std::size_t mark, int ms = 5000) {
        int delay = -1;
        WaitFor(
            [&] {
                for (const std::string& r : ShownRequests(sim_->Model, mark, {}))
                    if (r.compare(0, 5, "UPSD|") == 0) {
                        delay = std::atoi(r.c_str() + 5);
                        return true;
                    }
                return false;
            },
            ms);
        return delay;
    }
    // A measured figure, for the record.
    static void Figure(const std::string& text) { std::printf("[ figures  ] %s\n", text.c_str()); }
};

// ---- A flickering utility ---------------------------------------------------

struct FlickerCase {
    const char* Name;
    int BatterySeconds;  // full battery
    int LowSeconds;      // low at this much or less
    bool LastMinute;     // the flicker starts the countdown's last minute
    bool SteadyReturn;   // then the utility stays back
    bool Shutdown;
};

class FlickerTest : public PowerSafetyE2e, public ::testing::WithParamInterface<FlickerCase> {};

constexpr int FailMs = 3000;  // each failure shorter than the 5 s delay
constexpr int BackMs = 1500;  // and each return too
constexpr int Cycles = 8;
constexpr long Skipped = 50;  // of the last minute, passed at once

}  // namespace

// Failures of 3 s with returns of 1.5 s and a 5 s notification delay. With a
// low battery the countdown starts at its last minute and no short return
// cancels it: one shutdown, the UPS told once, long before the battery is
// flat. With a healthy battery nothing starts. A return that lasts the
// delay still cancels.
TEST_P(FlickerTest, ShortFailures) {
    const FlickerCase& c = GetParam();
    AsciiUpsProfile p;
    p.BatterySeconds = c.BatterySeconds;
    p.LowBatterySeconds = c.LowSeconds;
    Timing t;
    t.Delay = 5;
    Start(p, t);

    bool lastMinute = false;
    for (int i = 0; i < Cycles && !lastMinute; ++i) {
        Flicker(FailMs, BackMs);
        lastMinute = RingHas(EventCountdownLastMinuteCode);
    }
    // The rest of the minute passes during more flicker, or with the
    // utility back.
    EXPECT_EQ(lastMinute, c.LastMinute) << ::testing::PrintToString(Ring());
    if (c.SteadyReturn) {
        Pause(5000 + 3000);
        EXPECT_TRUE(RingHas(EventCountdownCancelledCode)) << ::testing::PrintToString(Ring());
    }
    PassTime(Skipped);
    sim_->Model.DrainBattery(static_cast<int>(Skipped));
    double leftAtShutdown = -1;
    for (int i = 0; i < 6 && leftAtShutdown < 0; ++i) {
        if (!c.SteadyReturn) Flicker(FailMs, BackMs);
        else Pause(FailMs + BackMs);
        if (Begun()) leftAtShutdown = sim_->Model.BatteryLeft();
    }
    FailUtility(*sim_, false);
    Pause(1500);
    if (!c.Shutdown) {
        EXPECT_FALSE(Begun()) << ::testing::PrintToString(Ring());
        EXPECT_EQ(ShutdownCalls(), 0u);
        EXPECT_EQ(DelayOrders(), 0);
        return;
    }
    ASSERT_GE(leftAtShutdown, 0) << ::testing::PrintToString(Ring());
    // The lead and a minute to spare, at the least.
    EXPECT_GT(leftAtShutdown, t.Lead + 60.0);
    EXPECT_TRUE(WaitFor([&] { return ShutdownCalls() >= 1; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return DelayOrders() >= 1; }, 5000));
    Pause(1500);
    EXPECT_EQ(ShutdownCalls(), 1u);
    EXPECT_EQ(DelayOrders(), 1);
    EXPECT_EQ(sim_->Model.ShutdownDelay(), t.Lead);
    EXPECT_TRUE(sim_->Model.OffPending());
}

INSTANTIATE_TEST_SUITE_P(
    Batteries, FlickerTest,
    ::testing::Values(
        // Low from its tenth second on battery.
        FlickerCase{"LowBattery", 200, 190, true, false, true},
        FlickerCase{"HealthyBattery", 3600, 120, false, false, false},
        FlickerCase{"LowBatteryThenSteadyReturn", 200, 190, true, true, false}),
    [](const ::testing::TestParamInfo<FlickerCase>& p) { return std::string(p.param.Name); });

// ---- The low battery does not wait --------------------------------------------

// A 30 s notification delay: the battery runs low a second into the
// failure, and the countdown's last minute starts at once, before the
// failure is even announced.
TEST_F(PowerSafetyE2e, LowBatteryStartsTheLastMinuteAtOnce) {
    Timing t;
    t.Delay = 30;
    t.CountdownMinutes = 5;
    t.Lead = 30;
    Start(AsciiUpsProfile(), t);
    FailUtility(*sim_, true);
    Pause(1000);
    SetLowBattery(*sim_, true);
    EXPECT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 4000)) << ::testing::PrintToString(Ring());
    EXPECT_FALSE(RingHas(EventPowerFailureCode));  // still within its delay
    EXPECT_FALSE(RingHas(EventCountdownMinuteCode));
    PassTime(61);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 5000)) << ::testing::PrintToString(Ring());
}

namespace {
struct RunTimeCase {
    const char* Name;
    int RunTime;  // seconds
    bool AtOnce;
};
class RunTimeTest : public PowerSafetyE2e, public ::testing::WithParamInterface<RunTimeCase> {};
}  // namespace

// With a low battery on battery, a run time no longer than the last minute
// and the lead (180 s) begins the shutdown at once, and the UPS is given no
// more than the battery holds less 10 s (it was given the whole lead, past
// the battery's end; then the battery less a minute, where the minute is
// the shutdown's to keep), a cut the power log records; a longer one leaves
// the last minute.
TEST_P(RunTimeTest, LowBatteryAgainstTheLead) {
    const RunTimeCase& c = GetParam();
    AsciiUpsProfile p;
    p.BatterySeconds = c.RunTime;
    p.LowBatterySeconds = c.RunTime;  // low from the start
    Timing t;
    t.Lead = 180;
    Start(p, t);
    const std::size_t mark = Mark();
    FailUtility(*sim_, true);
    if (c.AtOnce) {
        EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 4000)) << ::testing::PrintToString(Ring());
        EXPECT_FALSE(RingHas(EventCountdownLastMinuteCode));
        EXPECT_TRUE(WaitFor([&] { return ShutdownCalls() == 1; }, 5000));
        const int delay = SwitchOffDelay(mark);
        EXPECT_LE(delay, c.RunTime - 10);
        EXPECT_GE(delay, c.RunTime - 10 - 6);
        EXPECT_TRUE(WaitFor([&] { return Logged(LogEventDelayCut) == 1; }, 5000));
    } else {
        EXPECT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 4000))
            << ::testing::PrintToString(Ring());
        Pause(1000);
        EXPECT_FALSE(Begun());
    }
}

INSTANTIATE_TEST_SUITE_P(RunTimes, RunTimeTest,
                         ::testing::Values(RunTimeCase{"OneAndAHalfMinutes", 90, true},
                                           RunTimeCase{"FiveMinutes", 300, false}),
                         [](const ::testing::TestParamInfo<RunTimeCase>& p) {
                             return std::string(p.param.Name);
                         });

// ---- The UPS unreachable at the shutdown moment -------------------------------

// The link falls silent before the shutdown moment: the computer's shutdown
// begins on time all the same, and once the link answers again, 10 s later,
// the UPS is told to switch off with the delay that is left of the lead.
TEST_F(PowerSafetyE2e, SwitchOffOrderWaitsForTheLink) {
    Timing t;
    t.CountdownMinutes = 1;
    t.Lead = 30;
    Start(AsciiUpsProfile(), t);
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (t.Delay + 6) * 1000))
        << ::testing::PrintToString(Ring());
    sim_->Line.Mode.store(LineSilent);
    Pause(500);
    const long momentMs = sim_->Model.NowMs();
    PassTime(60);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 8000)) << ::testing::PrintToString(Ring());
    long downMs = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (downMs < 0 && ShutdownCalls() > 0) downMs = sim_->Model.NowMs();
            return downMs >= 0;
        },
        8000, 5));
    Pause(2000);
    EXPECT_FALSE(sim_->Model.OffPending());

    PassTime(10);
    Pause(1200);  // the monitor reads its clock once a second
    const std::size_t mark = Mark();
    sim_->Line.Mode.store(LineAnswering);
    std::vector<std::string> orders;
    long orderMs = 0;
    WaitFor(
        [&] {
            orders.clear();
            const auto all = sim_->Model.Requests();
            for (std::size_t i = mark; i < all.size(); ++i) {
                const std::string r = ShowRequest(all[i].Bytes);
                for (const char* word : {"UPSD", "UPCD", "UPPC"})
                    if (r.compare(0, 4, word) == 0) orders.push_back(r);
                if (r.compare(0, 4, "UPSD") == 0) orderMs = all[i].AtMs;
            }
            return orders.size() >= 3;
        },
        15000);
    ASSERT_EQ(orders.size(), 3u) << ::testing::PrintToString(orders);
    EXPECT_EQ(orders[1], "UPCD|015|");
    EXPECT_EQ(orders[2], "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|");
    // What is left of the 30 s from the shutdown's start: less the 10 s
    // passed at once and the real seconds until the order went out. The
    // start lies between the moment (the monitor sees it within a second)
    // and the recorder's first sight.
    const auto left = [&](long fromMs) {
        return 30 - 10 - static_cast<double>(orderMs - fromMs) / 1000.0;
    };
    const int delay = sim_->Model.ShutdownDelay();
    EXPECT_GE(delay, left(momentMs) - 2) << orders[0];
    EXPECT_LE(delay, left(downMs) + 2) << orders[0];
    EXPECT_GT(delay, static_cast<int>(SwitchOffMinimum));
    EXPECT_TRUE(sim_->Model.OffPending());
    EXPECT_EQ(ShutdownCalls(), 1u);
}

// A UPS whose command list has no delay command still gets the off command
// at the shutdown moment; it applies its own delay.
TEST_F(PowerSafetyE2e, UpsWithoutTheDelayCommandIsStillSwitchedOff) {
    AsciiUpsProfile p;
    p.Commands = {"UPCL", "UPCD", "UPDS", "UPDV", "UPEA", "UPPC", "UPPF", "UPPU"};
    Timing t;
    t.CountdownMinutes = 1;
    Start(p, t);
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (t.Delay + 6) * 1000))
        << ::testing::PrintToString(Ring());
    const std::size_t mark = Mark();
    PassTime(61);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_EQ(Sent(mark, 2),
              (std::vector<std::string>{"UPCD|015|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    EXPECT_TRUE(WaitFor([&] { return ShutdownCalls() == 1; }, 5000));
}

// ---- "Power restored" only when it is -------------------------------------------

// The UPS reports the utility back while its output stays on battery: no
// "restored" event and the countdown goes on until both are clear; each
// failure is announced once and its end once.
TEST_F(PowerSafetyE2e, RestoredOnlyWhenOffBattery) {
    Start(AsciiUpsProfile(), Timing{});
    for (int failure = 1; failure <= 2; ++failure) {
        SCOPED_TRACE(failure);
        FailUtility(*sim_, true);
        ASSERT_TRUE(WaitFor([&] { return Logged(EventPowerFailureCode) == failure; }, 8000))
            << ::testing::PrintToString(Ring());
        sim_->Model.SetHeldOnBattery(true);
        FailUtility(*sim_, false);
        Pause(3000);
        EXPECT_EQ(Logged(EventPowerBackCode), failure - 1);
        EXPECT_EQ(Logged(EventCountdownCancelledCode), failure - 1);
        sim_->Model.SetHeldOnBattery(false);
        AnnounceChange(*sim_);
        EXPECT_TRUE(WaitFor([&] { return Logged(EventCountdownCancelledCode) == failure; }, 5000))
            << ::testing::PrintToString(Ring());
        Pause(1000);
        EXPECT_EQ(Logged(EventPowerFailureCode), failure);
        EXPECT_EQ(Logged(EventPowerBackCode), failure);
        // A new failure after a return that lasted the delay.
        Pause(2500);
    }
}

// ---- The lead's range ----------------------------------------------------------

// Request 12 takes 1..999 s; anything else answers 3 and kvx.cfg stays as
// it was.
TEST_F(PowerSafetyE2e, LeadRequestTakesOnlyItsRange) {
    Start(AsciiUpsProfile(), Timing{});
    const std::string cfg = InstallPath(inst_, "kvx.cfg");
    const struct {
        std::uint16_t Lead;
        std::uint8_t Status;
    } cases[] = {{0, StatusBadRequest},
                 {1000, StatusBadRequest},
                 {40000, StatusBadRequest},
                 {1, StatusOk},
                 {999, StatusOk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lead);
        std::vector<std::uint8_t> before;
        ASSERT_TRUE(ReadFileBytes(cfg, before));
        EXPECT_EQ(Ask(MsgSetShutdownLead, &c.Lead, sizeof c.Lead).Status, c.Status);
        std::vector<std::uint8_t> after;
        ASSERT_TRUE(ReadFileBytes(cfg, after));
        ConfigRecord stored;
        ASSERT_GE(after.size(), sizeof stored);
        std::memcpy(&stored, after.data(), sizeof stored);
        if (c.Status == StatusOk) {
            EXPECT_EQ(stored.ShutdownLead, c.Lead);
        } else {
            EXPECT_EQ(after, before);
        }
        const Received a = Ask(MsgGetShutdownLead);
        ASSERT_EQ(a.Status, StatusOk);
        std::uint16_t inForce;
        std::memcpy(&inForce, a.Payload.data(), sizeof inForce);
        EXPECT_EQ(inForce, stored.ShutdownLead);
    }
}

// ---- The run time against what the computer still needs -------------------------

// A battery of 400 s, low at 120 s left, a countdown of 5 minutes and a lead
// of 180 s: the run time cuts the countdown as soon as it runs, so the
// shutdown begins with the lead and a minute still on the battery, long
// before the low flag. 140 s of the failure pass at once.
TEST_F(PowerSafetyE2e, RunTimeCutsTheCountdownBeforeTheBatteryIsLow) {
    Timing t;
    t.CountdownMinutes = 5;
    t.Lead = 180;
    StartOnBattery(400, 120, t);
    const std::size_t mark = Mark();
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownMinuteCode, (t.Delay + 6) * 1000))
        << ::testing::PrintToString(Ring());
    FailedFor(140);
    const double left = BatteryAtShutdown(40000);
    ASSERT_GE(left, 0) << ::testing::PrintToString(Ring());
    EXPECT_GE(left, t.Lead + 60 - 4);
    EXPECT_GT(left, 120);
    EXPECT_EQ(SwitchOffDelay(mark), t.Lead);
    Pause(1500);
    EXPECT_EQ(ShutdownCalls(), 1u);
    Figure("battery 400 s / low at 120 s / countdown 5 / lead 180: battery at shutdown " +
           std::to_string(left) + " s, UPS delay " + std::to_string(SwitchOffDelay(mark)) +
           " s, so " + std::to_string(left - t.Lead) + " s left when the output goes off");
}

// The same against a flickering utility (8 s gone, 1.5 s back, a 5 s
// delay) with a countdown of 10 minutes and a lead of 90 s: each return
// cancels the countdown and each failure resumes it at its cut deadline;
// the shutdown begins once, with the lead and a minute on the battery,
// before the low flag at 60 s. 200 s of one failure pass at once.
TEST_F(PowerSafetyE2e, RunTimeCutsTheCountdownOfAFlickeringUtility) {
    Timing t;
    t.Delay = 5;
    t.CountdownMinutes = 10;
    t.Lead = 90;
    StartOnBattery(400, 60, t);
    const std::size_t mark = Mark();
    Flicker(8000, 1500);
    Flicker(8000, 1500);
    FailedFor(200);
    double left = -1;
    for (int i = 0; i < 8 && left < 0; ++i) {
        FailUtility(*sim_, true);
        left = BatteryAtShutdown(8000);
        FailUtility(*sim_, false);
        if (left < 0) left = BatteryAtShutdown(1500);
    }
    ASSERT_GE(left, 0) << ::testing::PrintToString(Ring());
    EXPECT_GE(left, t.Lead + 60 - 4);
    EXPECT_GT(left, 60);
    EXPECT_EQ(SwitchOffDelay(mark), t.Lead);
    Pause(1500);
    EXPECT_EQ(ShutdownCalls(), 1u);
    EXPECT_EQ(DelayOrders(), 1);
    Figure(
        "flicker, battery 400 s / low at 60 s / countdown 10 / lead 90: battery at "
        "shutdown " +
        std::to_string(left) + " s, UPS delay " + std::to_string(SwitchOffDelay(mark)) + " s");
}

namespace {
struct StandAloneRunTimeCase {
    const char* Name;
    int Battery;  // seconds, full
    int Drain;    // seconds the battery loses at once as the countdown runs
    long Skip;    // then seconds of the failure that pass at once
    int Reserve;  // minutes; the lead is 60 times that
    int FallsTo;  // or: the run time falls at once to this (seconds) as the countdown runs
    bool WholeLead;
};
class StandAloneRunTimeTest : public PowerSafetyE2e,
                              public ::testing::WithParamInterface<StandAloneRunTimeCase> {};
}  // namespace

// Kvxs counting down on the run time less the reserve: a run time that falls
// faster than the clock mid-failure moves the shutdown forward, and one
// already within the reserve begins it at once; the UPS is given the lead
// wherever the battery holds it with 10 s to spare, else what it holds less
// 10 s, a cut the power log records once. (The UPS's delay never ran past
// the battery less a minute: a run time falling at once to 1:30 gave 29 s
// of a 60-s lead, a lead of 300 s on a 200-s battery 139 s, and one of
// 300 s on 330 s of battery 270 s.)
TEST_P(StandAloneRunTimeTest, LeadWithinTheBattery) {
    const StandAloneRunTimeCase& c = GetParam();
    Timing t;
    t.Build = "Kvxs";
    t.Reserve = c.Reserve;
    t.Lead = 60 * c.Reserve;
    StartOnBattery(c.Battery, 60, t);
    const std::size_t mark = Mark();
    FailUtility(*sim_, true);
    double left = -1;
    if (c.Drain > 0 || c.FallsTo > 0) {
        ASSERT_TRUE(WaitEvent(EventCountdownMinuteCode, (t.Delay + 6) * 1000))
            << ::testing::PrintToString(Ring());
        const int drain = c.FallsTo > 0 ? static_cast<int>(sim_->Model.BatteryLeft()) - c.FallsTo
                                        : c.Drain;
        sim_->Model.DrainBattery(drain);
        Pause(1500);  // a poll reads it
        FailedFor(c.Skip);
    }
    left = BatteryAtShutdown(40000);
    ASSERT_GE(left, 0) << ::testing::PrintToString(Ring());
    const int delay = SwitchOffDelay(mark);
    if (c.WholeLead) {
        EXPECT_GE(left, t.Lead + 10);
        EXPECT_EQ(delay, t.Lead);
    } else {
        // The battery as the UPS reports it, in whole seconds from a poll.
        EXPECT_LE(delay, left - 10 + 1);
        EXPECT_GE(delay, left - 10 - 4);
        EXPECT_TRUE(WaitFor([&] { return Logged(LogEventDelayCut) == 1; }, 5000));
    }
    Pause(1500);
    EXPECT_EQ(Logged(LogEventDelayCut), c.WholeLead ? 0 : 1);
    // The whole lead: nothing to follow. (A cut one may follow a run time
    // that a slow poll reads seconds short.)
    if (c.WholeLead) {
        EXPECT_EQ(DelayOrders(), 1);
    }
    Figure(std::string("Kvxs ") + c.Name + ": battery at shutdown " + std::to_string(left) +
           " s, lead " + std::to_string(t.Lead) + " s, UPS delay " + std::to_string(delay) + " s");
}

INSTANTIATE_TEST_SUITE_P(
    RunTimes, StandAloneRunTimeTest,
    ::testing::Values(
        // 15 minutes less 3 in reserve; 400 s of battery gone at once.
        StandAloneRunTimeCase{"RunTimeFallingMidFailure", 900, 400, 240, 3, 0, true},
        // 5:30 against a reserve of 5 minutes: no whole minute left.
        StandAloneRunTimeCase{"RunTimeWithinTheReserve", 330, 0, 0, 5, 0, true},
        // A reserve of 1 minute: 1:30 holds the 60-s lead, not the minute too.
        StandAloneRunTimeCase{"RunTimeFallsAtOnceToOneAndAHalfMinutes", 900, 0, 0, 1, 90, true},
        StandAloneRunTimeCase{"LeadLongerThanTheBattery", 200, 0, 0, 5, 0, false}),
    [](const ::testing::TestParamInfo<StandAloneRunTimeCase>& p) {
        return std::string(p.param.Name);
    });

// Request 86 with a reserve of 0 answers 3 and changes nothing, like a lead
// of 0 for request 12.
TEST_F(PowerSafetyE2e, ReserveOfZeroIsRefused) {
    Timing t;
    t.Build = "Kvxs";
    t.Reserve = 3;
    t.Lead = 180;
    Start(AsciiUpsProfile(), t);
    const std::string cfg = InstallPath(inst_, "kvx.cfg");
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(ReadFileBytes(cfg, before));
    const BatteryMgmtSettings zero = {1, 0, 0};
    EXPECT_EQ(Ask(MsgSetBatteryMgmt, &zero, sizeof zero).Status, StatusBadRequest);
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(ReadFileBytes(cfg, after));
    EXPECT_EQ(after, before);
    const Received a = Ask(MsgGetBatteryMgmt);
    ASSERT_EQ(a.Status, StatusOk);
    BatteryMgmtSettings now;
    std::memcpy(&now, a.Payload.data(), sizeof now);
    EXPECT_EQ(now.RunTimeShutdown, 1);
    EXPECT_EQ(now.ReserveMinutes, 3);
    const Received lead = Ask(MsgGetShutdownLead);
    ASSERT_EQ(lead.Status, StatusOk);
    EXPECT_EQ(lead.Payload[0] | lead.Payload[1] << 8, 180);
}

// ---- One announcement per failure ------------------------------------------------

// A utility failing 8 s and back 1.5 s (a 5 s delay), the battery low from
// the third failure: each event is announced, and its alert (a broadcast
// here) run, once in the whole flicker; "power restored" and the
// cancellation come when the utility has stayed back for the delay. The
// power log still has every event as it came.
TEST_F(PowerSafetyE2e, FlickerRunsEachAlertOncePerFailure) {
    Timing t;
    t.Delay = 5;
    t.Broadcasts = true;
    Start(AsciiUpsProfile(), t);
    for (int i = 0; i < 4; ++i) {
        if (i == 2) SetLowBattery(*sim_, true);
        Flicker(8000, 1500);
    }
    const auto alerts = [&](int code) {
        const std::string text = "Event " + std::to_string(code);
        int n = 0;
        for (const RecordedCall& c : RecordedCalls(inst_, "broadcast"))
            n += !c.Args.empty() && c.Args[0] == text;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return alerts(EventCountdownCancelledCode) > 0; }, 10000))
        << ::testing::PrintToString(Ring());
    Pause(1500);
    for (const int code :
         {EventPowerFailureCode, EventPowerBackCode, EventLowBatteryCode, EventCountdownMinuteCode,
          EventCountdownLastMinuteCode, EventCountdownCancelledCode})
        EXPECT_EQ(alerts(code), 1) << code;
    // Nothing else twice either (the monitor's start and its link are told
    // once too).
    std::vector<std::string> texts;
    for (const RecordedCall& c : RecordedCalls(inst_, "broadcast"))
        if (!c.Args.empty()) texts.push_back(c.Args[0]);
    for (const std::string& text : texts)
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1)
            << ::testing::PrintToString(texts);
    EXPECT_GE(Logged(EventPowerFailureCode), 3);
    EXPECT_GE(Logged(EventPowerBackCode), 3);
    EXPECT_GE(Logged(EventLowBatteryCode), 3);
    EXPECT_FALSE(Begun());
    Figure("flicker of 4 failures: broadcasts " +
           std::to_string(RecordedCalls(inst_, "broadcast").size()) + ", power log: event 14 x" +
           std::to_string(Logged(EventPowerFailureCode)) + ", 15 x" +
           std::to_string(Logged(EventPowerBackCode)) + ", 16 x" +
           std::to_string(Logged(EventLowBatteryCode)));
}

// ---- A flicker shorter than the notification delay --------------------------------

// Failures of 10 s with returns of 2 s against a 15 s delay: no failure is
// ever counted. A battery of 400 s (low at 60 s) that runs down during the
// failures and, at once, between them (each return stands for many
// failures): as soon as its run time no longer covers the lead of 90 s and
// a minute, the shutdown begins, inside a failure, and the UPS is given the
// whole lead. (The shutdown used to wait for the low battery: 52.5 s of the
// 90-s lead were left.)
TEST_F(PowerSafetyE2e, FlickerShorterThanTheDelayKeepsTheWholeLead) {
    Timing t;
    t.Delay = 15;
    t.CountdownMinutes = 5;
    t.Lead = 90;
    StartOnBattery(400, 60, t);
    const std::size_t mark = Mark();
    double left = -1;
    // Before each failure the battery is brought down to this (seconds):
    // the last leaves the moment some 7 s into a failure.
    for (const int before : {400, 190, 157, 152, 150}) {
        const double now = sim_->Model.BatteryLeft();
        if (now > before) sim_->Model.DrainBattery(static_cast<int>(now - before));
        FailUtility(*sim_, true);
        left = BatteryAtShutdown(10000);
        FailUtility(*sim_, false);
        if (left >= 0) break;
        Pause(2000);
    }
    ASSERT_GE(left, 0) << ::testing::PrintToString(Ring());
    EXPECT_EQ(Logged(EventPowerFailureCode), 0);
    EXPECT_GE(left, t.Lead + 60 - 3);
    EXPECT_EQ(SwitchOffDelay(mark), t.Lead);
    Pause(1000);
    EXPECT_EQ(ShutdownCalls(), 1u);
    Figure("flicker 10 s / 2 s against a 15 s delay, lead 90: battery at shutdown " +
           std::to_string(left) + " s, UPS delay " + std::to_string(SwitchOffDelay(mark)) + " s");
}

// ---- Delays to the tenth of a second -------------------------------------------------

// A 2 s delay for the power failure: five failures, each logged (event 14)
// no earlier than 2 s after the onset the monitor stamped (message 2 shows
// it). (Ages were whole seconds of the time of day: the event was logged a
// second after the onset in 2 of 3 runs.)
TEST_F(PowerSafetyE2e, TwoSecondDelayLogsTheFailureTwoSecondsAfterItsOnset) {
    Start(AsciiUpsProfile(), Timing{});
    std::vector<std::int32_t> onsets;
    for (int failure = 1; failure <= 5; ++failure) {
        SCOPED_TRACE(failure);
        FailUtility(*sim_, true);
        std::int32_t onset = 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                const Received a = Ask(MsgAlarmTable);
                AlarmTable table;
                if (a.Status != StatusOk || a.Payload.size() < sizeof table) return false;
                std::memcpy(&table, a.Payload.data(), sizeof table);
                onset = table.AlarmSince[AlarmUtilityFailure];
                return table.AlarmState[AlarmUtilityFailure] != SeverityOff;
            },
            5000));
        onsets.push_back(onset);
        ASSERT_TRUE(WaitFor([&] { return Logged(EventPowerFailureCode) == failure; }, 8000))
            << ::testing::PrintToString(Ring());
        FailUtility(*sim_, false);
        ASSERT_TRUE(WaitFor([&] { return Logged(EventPowerBackCode) == failure; }, 8000));
        Pause(500);
    }
    const std::vector<PowerLogRecord> records = PowerLogRecords(inst_);
    ASSERT_FALSE(records.empty());
    std::vector<std::int32_t> logged;
    for (const PowerLogRecord& r : records)
        if (r.LogEvent == EventPowerFailureCode && r.WinkFlag == 0) logged.push_back(r.LogTime);
    ASSERT_EQ(logged.size(), onsets.size());
    std::string figures;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_GE(logged[i] - onsets[i], 2) << i;
        figures += std::to_string(logged[i] - onsets[i]) + " ";
    }
    Figure("2 s delay: event 14 logged after the stamped onset by " + figures + "s");
}

// ---- A monitor held up between its order and its shutdown ---------------------------

namespace {
struct HoldUpCase {
    const char* Name;
    const char* Build;
    int Lead;
    int Scale;
    // Until the output goes off (else until the orders have settled).
    bool WaitForTheOff;
};
void PrintTo(const HoldUpCase& c, std::ostream* os) { *os << c.Name; }
class HoldUpTest : public PowerSafetyE2e, public ::testing::WithParamInterface<HoldUpCase> {};

// Seconds a monitor is held up.
constexpr int HeldSeconds = 8;
// How much later than the shutdown's start the recorder may be seen, in the
// programs' milliseconds: the test looks every few milliseconds, and the
// shell takes a moment to start the recorder, more on a busy machine; 400
// real ms of that are 4 s of the programs' time at ten times real speed,
// still half the hold-up the lead must not lose.
long SeenWithinMs(int scale) { return std::max(1000L, 400L * scale); }

// A guard that lets a stopped monitor go on, whatever the test does.
struct Stopped {
    pid_t Pid;
    explicit Stopped(pid_t pid) : Pid(pid) {}
    ~Stopped() { Resume(); }
    void Resume() {
        if (Pid > 0) kill(Pid, SIGCONT);
        Pid = -1;
    }
};
}  // namespace

// The countdown's last minute passes at once; the monitor is stopped
// (SIGSTOP) for 8 s of its own time as the UPS takes the delay of its
// switch-off ("UPSD"), before the command that starts it, with 12:30 of
// battery: the computer's shutdown begins at least its lead before the
// UPS's output goes off, by the order the UPS took last; one order, and at
// most one sent again. (The order that started late was sent again with
// the delay left to the moment first reckoned, and the shutdown, one pass
// behind the order and as late, had 32.3 s of its 40.)
TEST_P(HoldUpTest, ComputerKeepsItsLead) {
    const HoldUpCase& c = GetParam();
    ScopedTimeScale scale(c.Scale);
    Timing t;
    t.Build = c.Build;
    t.Lead = c.Lead;
    t.CountdownMinutes = 1;
    Start(AsciiUpsProfile(), t);
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (t.Delay + 6) * 1000))
        << ::testing::PrintToString(Ring());
    const std::size_t mark = Mark();
    const auto orders = [&](const char* word) {
        int n = 0;
        for (const std::string& r : Sent(mark)) n += r.compare(0, 4, word) == 0;
        return n;
    };
    // The simulator's time when the recorder was first seen: the shutdown
    // runs on while the monitor is stopped.
    long downAt = -1;
    const auto watch = [&] {
        if (downAt < 0 && ShutdownCalls() > 0) downAt = sim_->Model.NowMs();
    };
    PassTime(60);
    ASSERT_TRUE(WaitFor(
        [&] {
            watch();
            return orders("UPSD") > 0;
        },
        10000, 2))
        << ::testing::PrintToString(Sent(mark));
    Stopped stopped(proc_.Pid);
    ASSERT_EQ(kill(proc_.Pid, SIGSTOP), 0);
    const bool downBefore = downAt >= 0;
    const Clock::time_point heldUntil = DeadlineIn(static_cast<int>(RealMs(HeldSeconds * 1000)));
    WaitFor(
        [&] {
            watch();
            return MsLeft(heldUntil) <= 0;
        },
        heldUntil + std::chrono::seconds(1), 5);
    stopped.Resume();

    // The output's moment by the order the UPS took last.
    long offAt = -1;
    if (c.WaitForTheOff) {
        EXPECT_TRUE(WaitFor(
            [&] {
                watch();
                const long at = sim_->Model.OffAtMs();
                if (at >= 0) offAt = at;
                return !sim_->Model.OutputOn();
            },
            static_cast<int>(RealMs((c.Lead + 30) * 1000L)) + 5000, 5))
            << ::testing::PrintToString(Sent(mark));
    } else {
        // Settled: no order for 3 s of the program's time (a real second at
        // the least) since the shutdown was seen: the order its start sends
        // again may reach the UPS after it.
        std::size_t seen = 0;
        Clock::time_point quietSince = Clock::now();
        bool downSeen = false;
        const auto quiet = std::chrono::milliseconds(std::max<long>(RealMs(3000), 1000));
        EXPECT_TRUE(WaitFor(
            [&] {
                watch();
                const std::size_t n = Sent(mark).size();
                if (n != seen) seen = n, quietSince = Clock::now();
                if (ShutdownCalls() > 0 && !downSeen) downSeen = true, quietSince = Clock::now();
                return downSeen && Clock::now() - quietSince >= quiet;
            },
            15000, 5));
        offAt = sim_->Model.OffAtMs();
    }
    ASSERT_GE(downAt, 0);
    ASSERT_GE(offAt, 0) << ::testing::PrintToString(Sent(mark));
    const long leadMs = offAt - downAt;
    EXPECT_GE(leadMs, c.Lead * 1000L - SeenWithinMs(c.Scale))
        << ::testing::PrintToString(Sent(mark));
    // Not a late start's seconds past what it needs.
    EXPECT_LE(leadMs, (c.Lead + 2 * SwitchOffResendSlackSeconds) * 1000L)
        << ::testing::PrintToString(Sent(mark));
    EXPECT_GE(orders("UPSD"), 1);
    EXPECT_LE(orders("UPSD"), 2) << ::testing::PrintToString(Sent(mark));
    EXPECT_EQ(orders("UPSD"), orders("UPPC")) << ::testing::PrintToString(Sent(mark));
    EXPECT_EQ(ShutdownCalls(), 1u);
    Figure(std::string(c.Name) + ": held " + std::to_string(HeldSeconds) + " s at UPSD" +
           (downBefore ? " (shutdown begun before)" : "") + ", output off " +
           std::to_string(static_cast<double>(leadMs) / 1000.0) +
           " s after the shutdown began (lead " + std::to_string(c.Lead) + "), orders " +
           ::testing::PrintToString(Sent(mark)));
}

INSTANTIATE_TEST_SUITE_P(Orders, HoldUpTest,
                         ::testing::Values(
                             // In real time the orders, not the off; at ten times its speed the
                             // controller's output goes off.
                             HoldUpCase{"StandAlone", "Kvxs", 40, 1, false},
                             HoldUpCase{"ControllerScaled", "Kvxc", 100, 10, true}),
                         [](const ::testing::TestParamInfo<HoldUpCase>& p) {
                             return std::string(p.param.Name);
                         });
