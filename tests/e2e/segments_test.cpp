// Load segments and weekly schedules end to end: a real Kvxc on the
// harness's private test host, once without a UPS link and once with the
// simulated ASCII UPS (a load-control unit listing segments 1 and 2) on a
// pseudo-terminal. The monitor's clocks are moved on through the offset
// files (ClockOffset) to reach a scheduled switch-off; TZ=UTC, so that the
// test and the monitor agree on weekdays and minutes.
//
// Run only through tests/harness/kvx-isolate (see segments.cmake).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int WeekFileSize = MaxSegments * 1260;

template <typename T>
std::vector<std::uint8_t> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

std::time_t WholeMinute(std::time_t t) { return t - t % 60; }

// Day of the week (0 = Sunday) and minute of the day, in UTC.
void WeekMinute(std::time_t t, int& day, int& minute) {
    struct tm tm;
    gmtime_r(&t, &tm);
    day = tm.tm_wday;
    minute = tm.tm_hour * 60 + tm.tm_min;
}

void SetBit(std::vector<std::uint8_t>& week, int segment, int day, int minute, bool on) {
    std::uint8_t& b = week[static_cast<std::size_t>(1260 * segment + 180 * day + minute / 8)];
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (minute % 8));
    b = on ? (b | bit) : (b & static_cast<std::uint8_t>(~bit));
}

// The simulated UPS: ASCII protocol with a load-control unit that lists
// segments 1 and 2 (the monitor then knows segments 0 to 3, of which 0, 1
// and 2 are present and 1 and 2 switchable with restart delays).
AsciiUpsProfile SegmentUps() {
    AsciiUpsProfile p;
    for (const char* word : {"UPLC", "UPLR", "UPPM"}) p.Commands.push_back(word);
    p.HasParameter15 = true;
    p.Parameter15 = 1;
    p.ListedSegments = {1, 2};
    return p;
}

class SegmentsE2e : public ::testing::Test {
protected:
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    std::unique_ptr<AsciiUpsSim> sim_;
    ClockOffset clock_;

    void Install(bool asciiUps, const std::vector<std::uint8_t>& weekFile = {}) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        InstallSpec spec = SessionSpec();
        if (asciiUps) {
            sim_ = std::make_unique<AsciiUpsSim>(SegmentUps());
            ASSERT_EQ(StartAsciiSim(*sim_), 0);
            spec.Config.UpsType = 0;
            UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        }
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        if (!weekFile.empty()) {
            ASSERT_EQ(WriteInstallFile(inst_, "kvx.wkl", weekFile.data(), weekFile.size()),
                      FixtureOk);
        }
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));
    }

    void Start() {
        StartOptions opts;
        opts.Binary = inst_.Starts == 0 ? BuiltProgram("monitor/builds/Kvxc") : "";
        opts.Env = ClockOffsetEnv(clock_);
        opts.Env.push_back("TZ=UTC");
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        ASSERT_TRUE(WaitMonitorReady(proc_)) << MonitorStderr(proc_);
        CloseSocket(sock_);
        ASSERT_EQ(OpenLocalSocket(sock_), 0);
        Received r;
        ASSERT_TRUE(Login(sock_, LocalEndpoint(), SessionCode, r));
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override { StopMonitor(proc_, 1500); }

    void AdvanceClock(long seconds) { ASSERT_TRUE(MoveClockOn(clock_, seconds)); }

    int Ask(std::uint8_t type, const void* record, std::size_t size, void* answer = nullptr,
            std::size_t answerSize = 0) {
        Received a;
        if (!Exchange(sock_, LocalEndpoint(), type, record, size, a, 5000)) return -1;
        if (answer) std::memcpy(answer, a.Payload.data(), answerSize);
        return a.Status;
    }

    // Once the UPS is identified the segment requests open.
    bool WaitForSegments() {
        return WaitFor(
            [&] {
                SegmentTable t = {};
                return Ask(MsgGetSegmentTable, nullptr, 0, &t, sizeof t) == StatusOk &&
                       t.Present[1] && t.Present[2] &&
                       Ask(MsgGetSegmentRunTimes, nullptr, 0) == StatusOk;
            },
            15000, 100);
    }

    std::vector<std::uint8_t> File(const char* name) {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(inst_, name), bytes);
        return bytes;
    }

    std::vector<std::string> RingLines() { return EventRingLines(sock_, 5000); }
    bool RingHasLineEnding(const std::string& tail) {
        return kvx::test::RingHasLineEnding(sock_, tail, 5000);
    }
};

TEST_F(SegmentsE2e, WithoutUpsLinkOnlyTheTableAndTheNextSwitchOnAnswer) {
    // Segment 5 is off all week but for one minute two hours from now.
    const std::time_t comesOn = WholeMinute(std::time(nullptr) + 2 * 3600);
    std::vector<std::uint8_t> week(WeekFileSize, 0xFF);
    std::fill(week.begin() + 1260 * 5, week.begin() + 1260 * 6, 0x00);
    int day = 0;
    int minute = 0;
    WeekMinute(comesOn, day, minute);
    SetBit(week, 5, day, minute, true);
    Install(false, week);
    Start();

    SegmentTable table = {};
    ASSERT_EQ(Ask(MsgGetSegmentTable, nullptr, 0, &table, sizeof table), StatusOk);
    SegmentTable want = {};
    want.Present[0] = 1;
    EXPECT_EQ(Bytes(table), Bytes(want));

    std::uint8_t payload[400] = {};
    for (std::uint8_t type = MsgGetSegmentRunTimes; type <= MsgSetWeeklySchedule; ++type)
        EXPECT_EQ(Ask(type, payload, 338), StatusNotAvailable) << int(type);

    NextOnTime next = {0, 0x5A5A5A5A};
    ASSERT_EQ(Ask(MsgGetNextScheduledOn, &next, sizeof next, &next, sizeof next), StatusOk);
    EXPECT_LE(std::abs(next.MonitorTime - static_cast<std::int32_t>(std::time(nullptr))), 5);
    EXPECT_EQ(next.NextOn, static_cast<std::int32_t>(comesOn));
    // A schedule without a UPS that switches is not rewritten.
    EXPECT_EQ(File("kvx.wkl"), week);
}

TEST_F(SegmentsE2e, SettingsAreWrittenByteExactAndKeptOverARestart) {
    Install(true);
    Start();
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);

    // The first identification found no files and wrote the defaults.
    SegmentTable live = {};
    ASSERT_EQ(Ask(MsgGetSegmentTable, nullptr, 0, &live, sizeof live), StatusOk);
    EXPECT_EQ(File("kvx.chl"), Bytes(live));
    EXPECT_EQ(live.Schedulable[0], 0);
    EXPECT_EQ(live.Schedulable[2], 1);
    EXPECT_EQ(live.RestartCapable[1], 1);

    // This computer moves to segment 1, so segment 2 may have a run time.
    ComputerEntry local = {};
    std::snprintf(local.ComputerName, sizeof local.ComputerName, "alpha");
    std::snprintf(local.ComputerAddress, sizeof local.ComputerAddress, "10.77.0.1");
    std::snprintf(local.ComputerPort, sizeof local.ComputerPort, "3069");
    local.ComputerSegment = 1;
    ASSERT_EQ(Ask(MsgSetComputer, &local, sizeof local), StatusOk);
    std::vector<std::uint8_t> cmp(6272, 0);
    std::memcpy(cmp.data(), &local, sizeof local);
    EXPECT_EQ(File("kvx.cmp"), cmp);

    SegmentMinutes runTimes;
    for (auto& m : runTimes.RunMinutes) m = RunTimeNone;
    runTimes.RunMinutes[2] = 20;
    ASSERT_EQ(Ask(MsgSetSegmentRunTimes, &runTimes, sizeof runTimes), StatusOk);
    EXPECT_EQ(File("kvx.rnt"), Bytes(runTimes));

    RestartDelays delays = {};
    delays.DelaySeconds[1] = 120;
    delays.RestartStep = 60;
    ASSERT_EQ(Ask(MsgSetRestartDelays, &delays, sizeof delays), StatusOk);
    EXPECT_EQ(File("kvx.rst"), Bytes(delays));
    EXPECT_EQ(sim_->Model.SegmentRestartMinutes(1), 2);
    // Segment 0 keeps no restart delay.
    RestartDelays bad = delays;
    bad.DelaySeconds[0] = 30;
    EXPECT_EQ(Ask(MsgSetRestartDelays, &bad, sizeof bad), StatusBadRequest);

    // Segment 2 off on Mondays 09:00-10:00 and Fridays 17:30-18:00.
    WeekBitmap week = {};
    week.Segment = 2;
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    week.HalfHours[1][18] = week.HalfHours[1][19] = 0;
    week.HalfHours[5][35] = 0;
    ASSERT_EQ(Ask(MsgSetWeeklySchedule, &week, sizeof week), StatusOk);
    std::vector<std::uint8_t> wkl(WeekFileSize, 0x00);
    std::fill(wkl.begin() + 1260 * 1, wkl.begin() + 1260 * 3, 0xFF);  // 1 and 2 were on all week
    for (int m = 540; m < 600; ++m) SetBit(wkl, 2, 1, m, false);
    for (int m = 1050; m < 1080; ++m) SetBit(wkl, 2, 5, m, false);
    EXPECT_EQ(File("kvx.wkl"), wkl);

    const auto readBack = [&] {
        SegmentMinutes m = {};
        EXPECT_EQ(Ask(MsgGetSegmentRunTimes, nullptr, 0, &m, sizeof m), StatusOk);
        EXPECT_EQ(Bytes(m), Bytes(runTimes));
        ComputerEntry c = {};
        std::snprintf(c.ComputerAddress, sizeof c.ComputerAddress, "10.77.0.1");
        EXPECT_EQ(Ask(MsgGetComputer, &c, sizeof c, &c, sizeof c), StatusOk);
        EXPECT_EQ(Bytes(c), Bytes(local));
        RestartDelays d = {};
        EXPECT_EQ(Ask(MsgGetRestartDelays, nullptr, 0, &d, sizeof d), StatusOk);
        EXPECT_EQ(Bytes(d), Bytes(delays));
        WeekBitmap w = {};
        w.Segment = 2;
        EXPECT_EQ(Ask(MsgGetWeeklySchedule, &w, sizeof w, &w, sizeof w), StatusOk);
        EXPECT_EQ(Bytes(w), Bytes(week));
    };
    readBack();

    // The same UPS after a restart: the files fit and are kept as they are.
    const auto files = std::vector<std::vector<std::uint8_t>>{File("kvx.chl"), File("kvx.rnt"),
                                                              File("kvx.rst"), File("kvx.cmp"),
                                                              File("kvx.wkl")};
    ASSERT_EQ(StopMonitor(proc_, 5000), FixtureOk);
    Start();
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);
    readBack();
    EXPECT_EQ(File("kvx.chl"), files[0]);
    EXPECT_EQ(File("kvx.rnt"), files[1]);
    EXPECT_EQ(File("kvx.rst"), files[2]);
    EXPECT_EQ(File("kvx.cmp"), files[3]);
    EXPECT_EQ(File("kvx.wkl"), files[4]);
}

TEST_F(SegmentsE2e, ScheduledSwitchOffSendsTheSegmentCommand) {
    Install(true);
    Start();
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);

    // Segment 2 (no computer on it) off for the first half hour that begins
    // at least 15 minutes from now.
    const std::time_t now = std::time(nullptr);
    std::time_t off = (now + 15 * 60 + 1799) / 1800 * 1800;
    int day = 0;
    int minute = 0;
    WeekMinute(off, day, minute);
    WeekBitmap week = {};
    week.Segment = 2;
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    week.HalfHours[day][minute / 30] = 0;
    ASSERT_EQ(Ask(MsgSetWeeklySchedule, &week, sizeof week), StatusOk);

    NextOnTime next = {};
    ASSERT_EQ(Ask(MsgGetNextScheduledOn, &next, sizeof next, &next, sizeof next), StatusOk);
    EXPECT_EQ(next.NextOn, static_cast<std::int32_t>(off + 1800));

    // Five minutes before: the warning for the segment.
    AdvanceClock(static_cast<long>(off - now) - 5 * 60 + 1);
    EXPECT_TRUE(WaitFor(
        [&] { return RingHasLineEnding("Scheduled shutdown for load segment 2 in 5 minutes"); },
        10000, 100))
        << ::testing::PrintToString(RingLines());
    sim_->Model.ClearRequests();

    // At the switch-off: "UPSD" with the shortest delay, then "UPLC" with
    // the segment and the off period.
    AdvanceClock(5 * 60);
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto s = sim_->Model.SegmentSwitches();
            return std::find(s.begin(), s.end(), "C02T00030") != s.end();
        },
        10000, 100))
        << ::testing::PrintToString(ShownRequests(sim_->Model, 0));
    const auto shown = ShownRequests(sim_->Model, 0);
    const auto uplc = std::find(shown.begin(), shown.end(), "UPLC|C02T00030|");
    ASSERT_NE(uplc, shown.end());
    ASSERT_NE(uplc, shown.begin());
    EXPECT_EQ(*(uplc - 1), "UPSD|001|");
    // Once only.
    AdvanceClock(120);
    EXPECT_FALSE(WaitFor(
        [&] {
            const auto s = sim_->Model.SegmentSwitches();
            return std::count(s.begin(), s.end(), "C02T00030") > 1;
        },
        2500, 100));
}

}  // namespace
