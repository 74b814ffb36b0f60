// The ASCII driver in-process against the simulated ASCII UPS on a
// pseudo-terminal: a temporary installation directory for the schedule and
// configuration files, a fake clock, short reply windows.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "monitor/alarm_scan.h"
#include "monitor/catalogue.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "tests/upssim/ascii_sim.h"
#include "upslink/ascii_driver.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

namespace kvx::test {

// Fake time for the driver; SetUp fixes it at 1'700'000'000 and tests move it forward by assigning
// to it.
inline std::time_t g_asciiNow = 0;
inline std::time_t AsciiFakeClock() { return g_asciiNow; }

// Sets bit alarm % 8 of byte alarm / 8 without touching other bits, so alarm 11 sets 0x08 in byte
// 1.
inline void SetCritical(ConfigRecord& c, int alarm) {
    c.CriticalAlarmMask[alarm / 8] =
        static_cast<std::uint8_t>(c.CriticalAlarmMask[alarm / 8] | (1u << (alarm % 8)));
}

// Each test starts from reset timers, queues, alarms, status blocks, routes and driver state, with
// a fresh configuration and the fake clock installed.
class AsciiLink : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim;
    std::string dir;
    // Copy of g_Monitor taken before SetUp changes it; TearDown restores it last so no test's
    // configuration reaches the next.
    MonitorState saved;

    void SetUp() override {
        saved = g_Monitor;
        dir = MakeProgramDir("kvx-ascii");
        ASSERT_FALSE(dir.empty());
        g_asciiNow = 1'700'000'000;
        SetClockSource(AsciiFakeClock);
        ResetTimers();
        ResetUpsOps();
        ForgetSwitchOffRecord();
        ClearRequestQueue();
        g_Alarms = AlarmState{};
        g_OutputBlock = StatusBlock{};
        g_InputBlock = StatusBlock{};
        g_BatteryBlock = StatusBlock{};
        g_Monitor.Config = ConfigRecord{};
        g_Monitor.Config.UpsType = 0;
        // With a 10 ms unit, the first reply window is 20 units (200 ms) and the gap 3 units (30
        // ms), which keeps silent-UPS cases quick.
        g_Monitor.Config.ReplyUnitMs = 10;
        g_Monitor.Config.ReplyFirstUnits = 20;
        g_Monitor.Config.ReplyGapUnits = 3;
        g_Monitor.Config.ShutdownLead = 90;
        SetCritical(g_Monitor.Config, AlarmUtilityFailure);
        SetCritical(g_Monitor.Config, AlarmOnBattery);
        g_Monitor.PollSeconds = 0;
        g_Monitor.ModelName[0] = '\0';
        g_UpsClass = UpsClassUnknown;
        ResetRoutes();
        ResetAsciiState();
        g_Ascii = AsciiDriverState{};
        LoadSchedule();
    }

    // The driver's port is closed before the simulator behind it is stopped, and the real clock
    // source is restored before the temporary directory is removed.
    void TearDown() override {
        CloseAsciiUps();
        if (sim) StopSimulator(sim->Line);
        sim.reset();
        ResetTimers();
        ClearRequestQueue();
        SetClockSource(nullptr);
        RemoveTempDir(dir);
        g_Alarms = AlarmState{};
        g_Ascii = AsciiDriverState{};
        g_Monitor = saved;
    }

    // A failed ASSERT here returns from this helper only, not from the calling test.
    void StartUps(const AsciiUpsProfile& profile = AsciiUpsProfile()) {
        sim = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*sim), 0);
        // The driver opens the pseudo-terminal's slave side named here; snprintf cuts a longer
        // path to the buffer.
        std::snprintf(g_Monitor.Config.PortName, sizeof g_Monitor.Config.PortName, "%s",
                      sim->Line.Line.SlavePath.c_str());
    }

    // Starts the UPS and opens the link (identification included).
    void Connected(const AsciiUpsProfile& profile = AsciiUpsProfile()) {
        StartUps(profile);
        ASSERT_EQ(ConnectAsciiUps(), StatusOk);
        ASSERT_TRUE(g_Ascii.CommandListRead);
    }

    // Mark and SentSince work as a pair: take the request count before an action, then list only
    // the requests sent after it, minus any in skip.
    std::size_t Mark() { return sim->Model.Requests().size(); }
    std::vector<std::string> SentSince(std::size_t mark,
                                       const std::vector<std::string>& skip = {}) {
        return ShownRequests(sim->Model, mark, skip);
    }
    std::uint8_t Alarm(int n) const { return g_Alarms.Current.AlarmState[n]; }
    std::uint8_t Route(int type) const { return RouteOf(static_cast<std::uint8_t>(type)); }
};

// A UPS with the sub-frame groups: segments (group 0x80) with the given
// capability byte and count, pass-through (0x81) and options (0x83).
inline AsciiUpsProfile SubFrameProfile(std::uint8_t segmentBits, int segments) {
    AsciiUpsProfile p;
    p.Commands.push_back("UP??");
    // 0x0B is binary 1011, bits 0, 1 and 3, so Capability is filled at the matching indexes 0, 1
    // and 3.
    p.GroupBits = 0x0B;  // 0x80, 0x81, 0x83
    p.Capability[0] = segmentBits;
    p.Capability[1] = 0x01;
    p.Capability[3] = 0x05;
    p.SubFrameSegments = segments;
    return p;
}

// Shown form of a segment-group request: "SF 80 op 03 byte hi lo sum".
inline std::string SegmentFrame(std::uint8_t op, std::vector<std::uint8_t> data) {
    // Builds the group 0x80 sub-frame bytes for op and data and returns them in the simulator's
    // shown form.
    return ShowRequest(SubFrameBytes(0x80, op, data));
}

}  // namespace kvx::test
