// A test build's monitor under KVX_TIME_SCALE: the main road from a power
// failure to the shutdown takes the same steps, in the same order and at
// the same intervals of the monitor's own clock as in real time, in a tenth
// of the real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/config_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int Scale = 10;
constexpr int WinkSeconds = 20;
constexpr int CountdownMinutes = 2;
constexpr int LeadSeconds = 30;
// How far a step may stray from its place on the monitor's clock: the
// clock's whole seconds, and the UPS poll that has to notice the failure
// first (its exchanges keep their real duration, tenfold on this clock).
constexpr long Slack = 5;

struct Step {
    std::string Name;
    long long At;  // on the monitor's time of day
};

// The ring's lines as named steps: "Event <n>" of the quiet alert table, or
// the closing line of the system shutdown.
std::vector<Step> RingSteps(const std::vector<std::string>& ring) {
    std::vector<Step> steps;
    for (const std::string& line : ring) {
        const std::size_t event = line.rfind("Event ");
        std::string name;
        if (line.find("System shutdown is complete") != std::string::npos) name = "complete";
        else if (event != std::string::npos) name = line.substr(event);
        else continue;
        steps.push_back({name, RingLineTime(line)});
    }
    return steps;
}

}  // namespace

TEST(TimeScaleE2e, PowerFailureRoadKeepsItsStepsAndIntervalsAtATenthOfTheTime) {
    ScopedTimeScale scale(Scale);
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    spec.Config.WinkTime = WinkSeconds;
    spec.Config.CountdownTime = CountdownMinutes;
    spec.Config.ShutdownLead = LeadSeconds;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(spec, {"-poll", "1"}, inst, proc), "");
    ClientSocket sock;
    Received login;
    ASSERT_TRUE(OpenAndLogIn(proc, sock, SessionCode, login, 30000, 500));
    ASSERT_TRUE(WaitFor(
        [&] {
            Received a;
            if (!Login(sock, LocalEndpoint(), SessionCode, a, 2000)) return false;
            const std::uint8_t c = SystemInfoOf(a).UpsClass;
            return c != UpsClassUnknown && c != 4;
        },
        30000))
        << MonitorStderr(proc);

    const auto failedReal = std::chrono::steady_clock::now();
    const long long failedAt = MonitorTime();  // the monitor's time of day, shared with it
    FailUtility(sim, true);
    const long programSeconds = WinkSeconds + 60L * CountdownMinutes;
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst, "shutdown").empty(); },
                        static_cast<int>(RealMs(programSeconds * 1000)) + 60000, 100))
        << ::testing::PrintToString(EventRingLines(sock));
    const double tookReal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - failedReal).count();

    // Never faster than the scale allows; far from the real-time road.
    EXPECT_GE(tookReal, (programSeconds - Slack) / double(Scale));
    EXPECT_LT(tookReal, programSeconds / 2.0);

    std::vector<Step> steps;
    ASSERT_TRUE(WaitFor(
        [&] {
            steps = RingSteps(EventRingLines(sock));
            return !steps.empty() && steps.back().Name == "complete";
        },
        10000));
    std::vector<std::string> names;
    for (const Step& s : steps) names.push_back(s.Name);
    // Power failure after its delay, the countdown at two minutes, at one,
    // the shutdown begun, and its end.
    ASSERT_EQ(names,
              (std::vector<std::string>{"Event 14", "Event 0", "Event 1", "Event 3", "complete"}));
    const long long powerFail = steps[0].At, twoLeft = steps[1].At, oneLeft = steps[2].At,
                    begun = steps[3].At;
    std::printf("real %.1f s; on the monitor's clock from the failure: %lld %lld %lld %lld s\n",
                tookReal, powerFail - failedAt, twoLeft - failedAt, oneLeft - failedAt,
                begun - failedAt);
    EXPECT_GE(powerFail - failedAt, WinkSeconds);
    EXPECT_LE(powerFail - failedAt, WinkSeconds + Slack);
    EXPECT_GE(twoLeft - powerFail, 0);
    EXPECT_LE(twoLeft - powerFail, 2);
    EXPECT_GE(oneLeft - twoLeft, 58);
    EXPECT_LE(oneLeft - twoLeft, 62);
    EXPECT_GE(begun - oneLeft, 58);
    EXPECT_LE(begun - oneLeft, 62);
    // The UPS is told to switch off after the lead. A tenth of a second
    // spent on the line is a second on this clock, so a start that went out
    // late is sent again with what is left of the lead: never longer.
    EXPECT_TRUE(WaitFor([&] { return sim.Model.OffPending(); }, 10000));
    EXPECT_LE(sim.Model.ShutdownDelay(), LeadSeconds);
    EXPECT_GE(sim.Model.ShutdownDelay(), LeadSeconds - 2 * Slack);
    StopMonitor(proc, 1500);
}
