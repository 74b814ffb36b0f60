// A dry-contact UPS end to end: a real Kvxc on the harness's private test
// host, its UPS port a pseudo-terminal, the contact lines driven through the
// modem-line seam (KVX_MODEM_SCRIPT / KVX_MODEM_LOG) and the monitor's
// clocks moved on through the offset files (ClockOffset) where a test would
// otherwise wait for minutes.
//
// Run only through tests/harness/kvx-isolate (see upslink.cmake).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ups_sim.h"
#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Contact";
constexpr int WinkSeconds = 2;
constexpr int LeadSeconds = 30;
constexpr int AskMs = 2000;

// Lines at their idle levels, or at the levels that signal a power failure
// and a low battery, as the polarity bits of UpsType - 10 define them.
struct Lines {
    bool Cts;
    bool Dcd;
};
Lines LinesFor(int type, bool powerFailure, bool lowBattery) {
    const int bits = type - 10;
    const bool failHigh = bits & 2;
    const bool lowHigh = bits & 1;
    return Lines{powerFailure ? failHigh : !failHigh, lowBattery ? lowHigh : !lowHigh};
}

class DryContactE2e : public ::testing::Test {
protected:
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    PtyLine line_;
    ModemScript modem_;
    ClockOffset clock_;

    void Start(int type, bool failingReads = false, bool writeMaker = true) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_EQ(OpenPtyLine(line_), 0);
        InstallSpec spec;
        spec.AlertTable = QuietAlertTable();
        spec.WriteMaker = writeMaker;
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = static_cast<std::uint8_t>(type);
        spec.Config.LowBatterySignal = 1;
        spec.Config.ShutdownSignal = 1;
        spec.Config.WinkTime = WinkSeconds;
        spec.Config.CountdownTime = 3;
        spec.Config.ShutdownLead = LeadSeconds;
        UseTestLine(spec.Config, line_.SlavePath);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);

        ASSERT_TRUE(CreateModemScript(inst_.Root, modem_));
        const Lines idle = LinesFor(type, false, false);
        if (failingReads) ASSERT_TRUE(SetModemReadFailing(modem_));
        else ASSERT_TRUE(SetModemLines(modem_, idle.Cts, idle.Dcd));
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));

        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        opts.Env = ModemEnvironment(modem_);
        for (const std::string& e : ClockOffsetEnv(clock_)) opts.Env.push_back(e);
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, login, 10000, 200)) << MonitorStderr(proc_);
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override { StopMonitor(proc_, 1500); }

    void SetLines(int type, bool powerFailure, bool lowBattery) {
        const Lines l = LinesFor(type, powerFailure, lowBattery);
        ASSERT_TRUE(SetModemLines(modem_, l.Cts, l.Dcd));
    }

    // Moves the monitor's clock on; it reads the file at most once a second.
    void AdvanceClock(long seconds) { ASSERT_TRUE(MoveClockOn(clock_, seconds)); }
    std::uint8_t AlarmNow(int n) { return AlarmStateNow(sock_, n, AskMs); }
    bool WaitAlarm(int n, std::uint8_t state, int ms) {
        return WaitAlarmState(sock_, n, state, ms, AskMs);
    }
    std::vector<std::string> Ring() { return EventRingLines(sock_, AskMs); }
    // True when a ring line ends in "Event <code>".
    bool RingHas(int code) { return RingHasEvent(sock_, code, AskMs); }
    bool WaitEvent(int code, int ms) { return WaitForEvent(sock_, code, ms, AskMs); }

    std::vector<std::string> ModemOps() {
        std::vector<std::string> ops;
        for (const auto& op : ReadModemLog(modem_)) ops.push_back(op.Op);
        return ops;
    }
};

class DryContactPolarity : public DryContactE2e, public ::testing::WithParamInterface<int> {};

}  // namespace

// For each polarity pattern the installer can make: a power failure shorter
// than its delay raises nothing; a longer one raises its event and starts
// the countdown; the low battery shortens it to its last minute; the end of
// the countdown runs the site's shutdown script.
TEST_P(DryContactPolarity, LinesDriveAlarmsEventsAndTheCountdown) {
    const int type = GetParam();
    Start(type);
    // Connected: RTS feeds the interface, DTR rests opposite its shutdown level.
    const std::string idleDtr = (type - 10) & 4 ? "DTR 0" : "DTR 1";
    ASSERT_TRUE(WaitFor([&] { return ModemOps().size() >= 2; }, 5000));
    EXPECT_EQ(ModemOps(), (std::vector<std::string>{"RTS 1", idleDtr}));
    EXPECT_EQ(AlarmNow(AlarmOnBattery), SeverityOff);
    EXPECT_EQ(AlarmNow(AlarmLowBattery), SeverityOff);
    EXPECT_EQ(AlarmNow(AlarmCommFailure), SeverityOff);

    // A wink: the utility is back before the notification delay.
    SetLines(type, true, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    SetLines(type, false, false);
    std::this_thread::sleep_for(std::chrono::milliseconds((WinkSeconds + 2) * 1000));
    EXPECT_FALSE(RingHas(EventPowerFailureCode));
    EXPECT_FALSE(RingHas(EventCountdownMinuteCode));
    EXPECT_EQ(AlarmNow(AlarmOnBattery), SeverityOff);

    // A real power failure: alarm 3 at once, its event after the delay, and
    // the countdown (alarm 3 is critical in the fixture's mask).
    SetLines(type, true, false);
    EXPECT_TRUE(WaitAlarm(AlarmOnBattery, SeverityCritical, 3000));
    EXPECT_TRUE(WaitEvent(EventPowerFailureCode, (WinkSeconds + 4) * 1000))
        << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownMinuteCode, 3000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    // Low battery on battery: critical, and one minute is left.
    SetLines(type, true, true);
    EXPECT_TRUE(WaitAlarm(AlarmLowBattery, SeverityCritical, 3000));
    EXPECT_TRUE(WaitEvent(EventLowBatteryCode, 3000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 3000)) << ::testing::PrintToString(Ring());

    // That minute passes: the system shutdown begins and the site's script runs.
    AdvanceClock(61);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    EXPECT_TRUE(SystemShutdownLines(inst_).empty());
    EXPECT_TRUE(MonitorRunning(proc_));
}

INSTANTIATE_TEST_SUITE_P(Types, DryContactPolarity, ::testing::Range(10, 18));

// An active-low cable reads as "power failure and low battery" when no line
// is asserted. A line read that fails must not be taken for that: no
// countdown, no shutdown, but the link failure.
TEST_F(DryContactE2e, FailingLineReadsRaiseTheLinkFailureNotACountdown) {
    Start(10, true);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, 5000));
    EXPECT_TRUE(WaitEvent(EventLinkFailedCode, 5000)) << ::testing::PrintToString(Ring());
    std::this_thread::sleep_for(std::chrono::milliseconds((WinkSeconds + 2) * 1000));
    AdvanceClock(600);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(AlarmNow(AlarmOnBattery), SeverityOff);
    EXPECT_EQ(AlarmNow(AlarmLowBattery), SeverityOff);
    EXPECT_FALSE(RingHas(EventPowerFailureCode));
    EXPECT_FALSE(RingHas(EventCountdownMinuteCode));
    EXPECT_FALSE(RingHas(EventShutdownBegunCode));
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    EXPECT_TRUE(SystemShutdownLines(inst_).empty());

    // The reads come back: the link answers again and the lines count.
    SetLines(10, false, false);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityOff, 5000));
    EXPECT_TRUE(WaitEvent(EventLinkBackCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_EQ(AlarmNow(AlarmOnBattery), SeverityOff);
}

// The identity a console shows, and the requests a dry-contact UPS offers.
TEST_F(DryContactE2e, IdentityAndOfferedRequests) {
    Start(12, false, false);
    Received a;
    ASSERT_TRUE(Exchange(sock_, LocalEndpoint(), MsgGetUpsIdentity, nullptr, 0, a));
    EXPECT_EQ(a.Status, StatusOk);
    UpsIdentity id;
    std::memcpy(&id, a.Payload.data(), sizeof id);
    EXPECT_EQ(id.HasModel, 1);
    EXPECT_STREQ(id.ModelText, "Dry Contact UPS");
    EXPECT_EQ(id.HasSerial, 0);

    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, a));
    const SystemInfo info = SystemInfoOf(a);
    EXPECT_EQ(info.SupportedTypes[MsgGetShutdownLead], 1);
    EXPECT_EQ(info.SupportedTypes[MsgSetShutdownLead], 1);
    EXPECT_EQ(info.SupportedTypes[MsgGetBatteryLogLines], 0);
    EXPECT_EQ(info.SupportedTypes[MsgReboot], 0);
    EXPECT_EQ(info.UpsClass, 4);
}

// A dry-contact UPS offers the shutdown lead (12): kvx.cfg is rewritten in
// place with exactly that field changed.
TEST_F(DryContactE2e, ShutdownLeadRewritesTheConfigurationInPlace) {
    Start(10);
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "kvx.cfg"), before));
    ASSERT_EQ(before.size(), sizeof(ConfigRecord));
    const std::uint16_t lead = 0x0102;
    Received a;
    ASSERT_TRUE(Exchange(sock_, LocalEndpoint(), MsgSetShutdownLead, &lead, sizeof lead, a));
    EXPECT_EQ(a.Status, StatusOk);
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "kvx.cfg"), after));
    std::vector<std::uint8_t> expected = before;
    expected[offsetof(ConfigRecord, ShutdownLead)] = 0x02;
    expected[offsetof(ConfigRecord, ShutdownLead) + 1] = 0x01;
    EXPECT_EQ(after, expected);
    ASSERT_TRUE(Exchange(sock_, LocalEndpoint(), MsgGetShutdownLead, nullptr, 0, a));
    EXPECT_EQ(a.Payload[0], 0x02);
    EXPECT_EQ(a.Payload[1], 0x01);
}

// The countdown's end orders the UPS off (message 83 for the whole output,
// with the shutdown lead): after the lead, a break and DTR to the shutdown
// level. Enabled once the countdown sends that order.
TEST_P(DryContactPolarity, CountdownEndsInTheShutdownPulse) {
    const int type = GetParam();
    Start(type);
    const bool shutdownHigh = (type - 10) & 4;
    SetLines(type, true, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (WinkSeconds + 5) * 1000));
    AdvanceClock(61);
    ASSERT_TRUE(WaitEvent(EventShutdownBegunCode, 5000));
    AdvanceClock(LeadSeconds);
    EXPECT_TRUE(WaitFor([&] { return ModemOps().size() >= 4; }, 5000));
    EXPECT_EQ(ModemOps(), (std::vector<std::string>{"RTS 1", shutdownHigh ? "DTR 0" : "DTR 1",
                                                    "BREAK", shutdownHigh ? "DTR 1" : "DTR 0"}));
}
