// The dry-contact driver over a pseudo-terminal and the modem-line seam:
// every polarity pattern of the lines into the alarm table, the link failure
// of a failing line read, and the shutdown pulse.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "tests/upssim/ups_sim.h"
#include "upslink/dry_contact.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// The time the fake clock reports. Tests move it by hand, so alarm onset times and timer deadlines
// can be checked as exact numbers.
std::time_t g_now = 0;
std::time_t FakeClock() { return g_now; }

// Reduces the modem log to its operation names, in order, so a test can compare the whole sequence
// of line changes (for example "RTS 1", "DTR 0", "BREAK").
std::vector<std::string> OpsOf(const kvx::test::ModemScript& script) {
    std::vector<std::string> names;
    for (const auto& op : kvx::test::ReadModemLog(script)) names.push_back(op.Op);
    return names;
}

class DryContact : public ::testing::Test {
protected:
    kvx::test::PtyLine line;
    kvx::test::ModemScript script;
    std::string dir;

    void SetUp() override {
        char d[] = "/tmp/kvx-contactXXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        ASSERT_TRUE(kvx::test::CreateModemScript(dir, script));
        setenv("KVX_MODEM_SCRIPT", script.ScriptPath.c_str(), 1);
        setenv("KVX_MODEM_LOG", script.LogPath.c_str(), 1);
        ResetModemSeam();
        ASSERT_EQ(kvx::test::OpenPtyLine(line), 0);

        ResetMonitorGlobals();
        g_now = 1'700'000'000;
        SetClockSource(FakeClock);
        RunTimers();
        g_Alarms = AlarmState{};
        g_Monitor.Config = ConfigRecord{};
        // ConfigRecord{} has just zeroed PortName, and strncpy copies at most size-1 bytes, so the
        // last byte stays a terminator even for an overlong slave path.
        std::strncpy(g_Monitor.Config.PortName, line.SlavePath.c_str(),
                     sizeof g_Monitor.Config.PortName - 1);
        // Both signals are on by default. Tests that need the low-battery line or the shutdown
        // pulse absent clear them after SetUp.
        g_Monitor.Config.LowBatterySignal = 1;
        g_Monitor.Config.ShutdownSignal = 1;
        ClearRoutes();
        // These routes are set beforehand so a test can see whether a connect changes them.
        // ConnectSetsTheIdleLevelsAndRoutes expects MsgGetBatteryLogLines to end up not available.
        SetRoute(MsgGetBatteryLogSize, RouteExecuteByte);
        SetRoute(MsgGetBatteryLogLines, RouteExecuteByte);
        SetRoute(MsgClearBatteryLog, RouteExecuteByte);
        // With this handler, RunTimers past the pulse deadline calls RunUpsShutdownPulse, which
        // logs "BREAK" and then the pulse level.
        SetTimerHandler(TimerDryContactPulse,
                        [](std::uint8_t*, int, int) { RunUpsShutdownPulse(); });
    }

    // The UPS is closed before the pulse handler is cleared and the timers reset, and the real
    // clock comes back before the environment and files are removed.
    void TearDown() override {
        CloseContactUps();
        SetTimerHandler(TimerDryContactPulse, nullptr);
        ResetTimers();
        SetClockSource(nullptr);
        unsetenv("KVX_MODEM_SCRIPT");
        unsetenv("KVX_MODEM_LOG");
        ResetModemSeam();
        unlink(script.ScriptPath.c_str());
        unlink(script.LogPath.c_str());
        rmdir(dir.c_str());
        g_Monitor.Config = ConfigRecord{};
        g_Alarms = AlarmState{};
    }

    // An ASSERT inside a void helper returns only from the helper, so a failed connect is reported
    // but the calling test keeps running.
    void Connect(int type) {
        g_Monitor.Config.UpsType = static_cast<std::uint8_t>(type);
        ASSERT_EQ(ConnectContactUps(), StatusOk);
    }

    std::uint8_t Alarm(int n) const { return g_Alarms.Current.AlarmState[n]; }
};

}  // namespace

// For every installer-made type, drive each line to its active and idle level
// as the type's polarity bits define it.
TEST_F(DryContact, EveryPolarityPatternMapsTheLinesToTheAlarms) {
    // bits = type - 10. Bit 0 makes low battery active high, bit 1 makes power failure active
    // high. For example, type 13 gives bits 3: both lines active high.
    for (int type = 10; type <= 17; ++type) {
        SCOPED_TRACE(type);
        const int bits = type - 10;
        const bool lowBatteryHigh = bits & 1;
        const bool powerFailHigh = bits & 2;
        Connect(type);

        // Normal: both lines at their idle level.
        ASSERT_TRUE(kvx::test::SetModemLines(script, !powerFailHigh, !lowBatteryHigh));
        PollContactUps();
        EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
        EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);

        // Utility failure.
        ASSERT_TRUE(kvx::test::SetModemLines(script, powerFailHigh, !lowBatteryHigh));
        PollContactUps();
        EXPECT_EQ(Alarm(AlarmOnBattery), SeverityWarning);
        EXPECT_EQ(+g_Alarms.Current.AlarmSince[AlarmOnBattery], g_now);
        EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);

        // Low battery as well: critical because the UPS is on battery. The
        // power failure keeps its onset time.
        g_now += 30;
        ASSERT_TRUE(kvx::test::SetModemLines(script, powerFailHigh, lowBatteryHigh));
        PollContactUps();
        EXPECT_EQ(Alarm(AlarmLowBattery), SeverityCritical);
        EXPECT_EQ(+g_Alarms.Current.AlarmSince[AlarmLowBattery], g_now);
        EXPECT_EQ(+g_Alarms.Current.AlarmSince[AlarmOnBattery], g_now - 30);

        // Low battery alone, after the utility came back: a warning.
        ASSERT_TRUE(kvx::test::SetModemLines(script, !powerFailHigh, lowBatteryHigh));
        PollContactUps();
        EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
        // Clearing an alarm also zeroes its onset time.
        EXPECT_EQ(+g_Alarms.Current.AlarmSince[AlarmOnBattery], 0);
        EXPECT_EQ(Alarm(AlarmLowBattery), SeverityWarning);

        // The table is reset so each type starts with every alarm off.
        CloseContactUps();
        g_Alarms = AlarmState{};
    }
}

// The DTR idle level follows bit 2 of type - 10: type 10 (bits 0) idles at 1, 14 (bits 4) and 17
// (bits 7) at 0. Type 18 (bits 8) idles at 1 and makes MsgSetShutdownLead not available.
TEST_F(DryContact, ConnectSetsTheIdleLevelsAndRoutes) {
    const struct {
        int type;
        const char* dtrIdle;
        std::uint8_t setLeadRoute;
    } cases[] = {{10, "DTR 1", RouteExecuteByte},
                 {14, "DTR 0", RouteExecuteByte},
                 {17, "DTR 0", RouteExecuteByte},
                 {18, "DTR 1", RouteNotAvailableByte}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Removing the log leaves only this connect's operations in OpsOf.
        unlink(script.LogPath.c_str());
        ClearRoutes();
        SetRoute(MsgGetBatteryLogLines, RouteExecuteByte);
        SetRoute(MsgSetShutdownLead, RouteExecuteByte);  // as an earlier UPS left it
        Connect(c.type);
        EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", c.dtrIdle}));
        EXPECT_EQ(RouteOf(MsgGetShutdownLead), RouteExecuteByte);
        EXPECT_EQ(RouteOf(MsgSetShutdownLead), c.setLeadRoute);
        EXPECT_EQ(RouteOf(MsgGetBatteryLogLines), RouteNotAvailableByte);
        EXPECT_EQ(g_UpsClass, UpsClassNoLink);
        CloseContactUps();
    }
}

// Type 10 is active low, so both lines false means power failure. With LowBatterySignal 0, DCD at
// either level leaves low battery off.
TEST_F(DryContact, WithoutALowBatteryLineAlarmFourNeverComes) {
    g_Monitor.Config.LowBatterySignal = 0;
    Connect(10);
    for (bool dcd : {false, true}) {
        ASSERT_TRUE(kvx::test::SetModemLines(script, false, dcd));
        PollContactUps();
        EXPECT_EQ(Alarm(AlarmOnBattery), SeverityWarning);
        EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);
    }
}

TEST_F(DryContact, SeverityFollowsTheCriticalMask) {
    // Alarm 3 critical, alarm 4 a warning by the mask.
    g_Monitor.Config.CriticalAlarmMask[0] = 1 << 3;
    Connect(13);  // power failure and low battery active high
    // Type 13 with lines false/true means utility normal and low battery active.
    ASSERT_TRUE(kvx::test::SetModemLines(script, false, true));
    PollContactUps();
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityWarning);
    ASSERT_TRUE(kvx::test::SetModemLines(script, true, true));
    PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityCritical);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityCritical);
}

TEST_F(DryContact, ScanGuardOrClosedPortLeavesTheTableAlone) {
    // ScanGuard set makes the poll skip, and so does a closed port. Either way the power failure
    // these idle lines would mean never reaches the table.
    Connect(10);  // active low: no line asserted is a power failure
    g_Alarms.ScanGuard = 1;
    PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
    g_Alarms.ScanGuard = 0;
    CloseContactUps();
    PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
}

// On an active-low cable "no line asserted" means power failure and low
// battery: a read that fails must never be taken for that.
TEST_F(DryContact, FailingReadsKeepTheAlarmsAndBecomeALinkFailure) {
    Connect(10);
    // LinkState starts at 1 so the test can see the poll drop it to 0 at the failure threshold.
    g_Alarms.LinkState = 1;
    ASSERT_TRUE(kvx::test::SetModemLines(script, true, true));  // normal
    PollContactUps();
    ASSERT_EQ(Alarm(AlarmOnBattery), SeverityOff);

    ASSERT_TRUE(kvx::test::SetModemReadFailing(script));
    // Runs one failing read fewer than ContactReadFailuresForLinkDown, and the link still holds.
    // The next failure, at the threshold, marks it failed.
    for (int i = 1; i < ContactReadFailuresForLinkDown; ++i) {
        PollContactUps();
        EXPECT_FALSE(IsContactLinkFailed());
        EXPECT_EQ(g_Alarms.LinkState, 1);
    }
    PollContactUps();
    EXPECT_TRUE(IsContactLinkFailed());
    EXPECT_EQ(g_Alarms.LinkState, 0);
    EXPECT_NE(Alarm(AlarmCommFailure), SeverityOff);
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);
    EXPECT_EQ(g_Alarms.ScanGuard, 0);

    // Reported once, however long it lasts.
    g_Alarms.LinkState = 0;
    for (int i = 0; i < 10; ++i) PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);

    // Reads come back: the lines count again and the link answers.
    ASSERT_TRUE(kvx::test::SetModemLines(script, false, true));
    PollContactUps();
    EXPECT_FALSE(IsContactLinkFailed());
    EXPECT_EQ(g_Alarms.LinkState, 1);
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityWarning);
}

// Five failing reads neither clear the power failure seen before nor add low battery.
TEST_F(DryContact, AnAlarmSetBeforeTheFailureStaysSet) {
    Connect(10);
    ASSERT_TRUE(kvx::test::SetModemLines(script, false, true));  // power failure
    PollContactUps();
    ASSERT_EQ(Alarm(AlarmOnBattery), SeverityWarning);
    ASSERT_TRUE(kvx::test::SetModemReadFailing(script));
    for (int i = 0; i < 5; ++i) PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityWarning);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);
}

TEST_F(DryContact, ShutdownPulseAfterTheGivenSeconds) {
    const struct {
        int type;
        const char* idle;
        const char* pulse;
    } cases[] = {{10, "DTR 1", "DTR 0"}, {17, "DTR 0", "DTR 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        unlink(script.LogPath.c_str());
        Connect(c.type);
        // A nonzero first argument is refused. With 0, the pulse is due 120 s later: nothing at
        // 119 s, then BREAK and the level opposite to idle at 120 s.
        EXPECT_EQ(SwitchContactUpsOff(2, 120), StatusNotAvailable);
        EXPECT_EQ(SwitchContactUpsOff(0, 120), StatusOk);
        g_now += 119;
        RunTimers();
        EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", c.idle}));
        g_now += 1;
        RunTimers();
        EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", c.idle, "BREAK", c.pulse}));
        CloseContactUps();
    }
}

// A switch-off held from a run of the monitor before this one, whose pulse
// timer ended with it: the connect arms the pulse for its moment, and once
// that has come keeps DTR at the shutdown level and pulses at once.
TEST_F(DryContact, HeldSwitchOffKeepsItsPulse) {
    // Records a switch-off held with a 120 s delay. Connecting 20 s later leaves 100 s: nothing
    // after 99 s, the pulse after 100 s.
    NoteSwitchOffOrdering(0, 120, 0);
    NoteSwitchOffOutcome(0, StatusOk);
    g_now += 20;
    Connect(10);
    g_now += 99;
    RunTimers();
    EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", "DTR 1"}));
    g_now += 1;
    RunTimers();
    EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", "DTR 1", "BREAK", "DTR 0"}));
    CloseContactUps();

    unlink(script.LogPath.c_str());
    // Connecting again 10 s past the pulse moment sets DTR straight to the shutdown level 0, and
    // the first RunTimers pulses.
    g_now += 10;
    Connect(10);
    RunTimers();
    EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", "DTR 0", "BREAK", "DTR 0"}));
}

TEST_F(DryContact, TypeWithBitEightPulsesAtOnce) {
    // Type 18 ignores the 300 s delay and pulses at the first RunTimers.
    Connect(18);
    EXPECT_EQ(SwitchContactUpsOff(0, 300), StatusOk);
    RunTimers();
    EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", "DTR 1", "BREAK", "DTR 0"}));
}

TEST_F(DryContact, NoShutdownSignalNoPulse) {
    // Without a shutdown signal the switch-off is refused, and the log holds only the connect's
    // two operations.
    g_Monitor.Config.ShutdownSignal = 0;
    Connect(10);
    EXPECT_EQ(SwitchContactUpsOff(0, 0), StatusNotAvailable);
    RunTimers();
    EXPECT_EQ(OpsOf(script), (std::vector<std::string>{"RTS 1", "DTR 1"}));
}

TEST_F(DryContact, UnopenablePortGivesIoErrorAndNoReads) {
    g_Monitor.Config.UpsType = 10;
    std::strcpy(g_Monitor.Config.PortName, "/dev/kvx-no-such-port");
    // Captures stderr so any error text from the failed open stays out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConnectContactUps(), StatusUpsIoError);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsUpsPortOpen());
    // The port stayed closed, so the poll leaves the alarm table untouched.
    PollContactUps();
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityOff);
}

TEST_F(DryContact, IdentityIsTheFixedTextUnlessTheMakerFileNamesAModel) {
    UpsIdentity id{};
    // An empty identity gets the fixed model text, with no serial, part number or revision. A
    // model already set (HasModel 1) is kept as it is.
    IdentifyContactUps(&id);
    EXPECT_EQ(id.HasModel, 1);
    EXPECT_STREQ(id.ModelText, "Dry Contact UPS");
    EXPECT_EQ(id.HasSerial + id.HasPartNumber + id.HasRevision, 0);

    UpsIdentity named{};
    named.HasModel = 1;
    std::strcpy(named.ModelText, "KV 1500");
    IdentifyContactUps(&named);
    EXPECT_STREQ(named.ModelText, "KV 1500");
}
