// The binary driver in-process against the simulated binary UPS on a
// pseudo-terminal: a temporary installation directory for the schedule and
// configuration files, a fake clock, short reply windows. The UPS's speed is
// stored as the link's rate, so the driver opens at it without probing;
// tests of the probe switch the modem-line seam on.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/segments.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "tests/upssim/binary_sim.h"
#include "upslink/binary_driver.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

namespace kvx::test {

inline std::time_t g_binaryNow = 0;
inline std::time_t BinaryFakeClock() { return g_binaryNow; }

// Status polls and the reads of a session start, left out where a test
// looks only at the commands that act on the UPS.
inline const std::set<int> BinaryReads = {49, 51, 52, 53, 54, 59, 60, 63, 64, 65, 66, 67, 160, 206};

class BinaryLink : public ::testing::Test {
protected:
    std::unique_ptr<BinaryUpsSim> sim;
    std::string dir;
    ModemScript modem;

    void SetUp() override {
        dir = MakeProgramDir("kvx-binary");
        ASSERT_FALSE(dir.empty());
        ResetMonitorGlobals();
        UseProgramDir(dir);
        UseUtc();
        g_binaryNow = 1'700'000'000;
        SetClockSource(BinaryFakeClock);
        g_Monitor.Config.UpsType = 5;
        g_Monitor.Config.ReplyUnitMs = 10;
        g_Monitor.Config.ReplyFirstUnits = 60;
        g_Monitor.Config.ReplyGapUnits = 3;
        g_Monitor.Config.ShutdownLead = 90;
        g_Monitor.PollSeconds = 0;
        g_UpsClass = UpsClassUnknown;
        ResetBinState();
        g_Bin = BinDriverState{};
        unsetenv("KVX_MODEM_SCRIPT");
        unsetenv("KVX_MODEM_LOG");
        ResetModemSeam();
        LoadSchedule();
    }

    void TearDown() override {
        CloseBinUps();
        if (sim) StopBinarySim(*sim);
        sim.reset();
        unsetenv("KVX_MODEM_SCRIPT");
        unsetenv("KVX_MODEM_LOG");
        ResetModemSeam();
        g_Bin = BinDriverState{};
        ResetMonitorGlobals();
        RemoveTempDir(dir);
    }

    // The UPS on its line; with `probe` the monitor's DTR reaches it and
    // its DSR follows DTR.
    void StartUps(const BinaryUpsProfile& profile = BinaryUpsProfile(), bool probe = false) {
        sim = std::make_unique<BinaryUpsSim>(profile);
        std::string log;
        if (probe) {
            ASSERT_TRUE(CreateModemScript(dir, modem));
            ASSERT_TRUE(SetDsrFollowsDtr(modem));
            setenv("KVX_MODEM_SCRIPT", modem.ScriptPath.c_str(), 1);
            setenv("KVX_MODEM_LOG", modem.LogPath.c_str(), 1);
            ResetModemSeam();
            log = modem.LogPath;
        }
        ASSERT_EQ(StartBinarySim(*sim, log), 0);
        std::snprintf(g_Monitor.Config.PortName, sizeof g_Monitor.Config.PortName, "%s",
                      sim->Line.Line.SlavePath.c_str());
    }

    // Starts the UPS and opens the link at its speed (session included).
    void Connected(const BinaryUpsProfile& profile = BinaryUpsProfile()) {
        g_Monitor.Config.LinkBaud = static_cast<std::uint16_t>(profile.Baud);
        StartUps(profile);
        ASSERT_EQ(ConnectBinUps(), StatusOk);
        ASSERT_TRUE(g_Bin.Id.Parsed);
    }

    std::size_t Mark() { return sim->Model.FrameCount(); }
    // The commands after `mark`, the reads left out.
    std::vector<std::string> Commands(std::size_t mark) {
        return ShownCommands(sim->Model, mark, BinaryReads);
    }
    std::vector<std::string> AllCommands(std::size_t mark) {
        return ShownCommands(sim->Model, mark);
    }
    std::uint8_t Alarm(int n) const { return g_Alarms.Current.AlarmState[n]; }
    std::uint8_t Route(int type) const { return RouteOf(static_cast<std::uint8_t>(type)); }
};

}  // namespace kvx::test
