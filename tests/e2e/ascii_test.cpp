// An ASCII-protocol UPS end to end: a real Kvxc on the harness's private test
// host, its UPS port a pseudo-terminal with the simulated ASCII UPS behind
// it, and the monitor's clocks moved on through the offset files
// (ClockOffset) where a test would otherwise wait for minutes, or its time of
// day set alone.
//
// Run only through tests/harness/kvx-isolate (see ascii.cmake).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor_state.h"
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
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Ascii";
constexpr int WinkSeconds = 2;
constexpr int LeadSeconds = 30;
constexpr int AskMs = 5000;
const std::string RecordCall = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";

// alert.cfg whose every event only writes "Event <code>" into the event
// ring, except the power failure (14), which also runs the alert recorder.
std::vector<std::uint8_t> AlertTable() {
    std::vector<std::uint8_t> bytes = QuietAlertTable();
    AlertRecord r = AlertRecordAt(bytes, EventPowerFailureCode);
    r.CommandOffset = 0;
    PutAlertRecord(bytes, EventPowerFailureCode, r);
    return bytes;
}

std::vector<std::uint8_t> PowerCommand(const char* code, int segment, int restart,
                                       std::size_t* size) {
    UpsPowerCommand c{};
    MakeAccessCode(c.AccessCode, code);
    c.Segment = static_cast<std::uint16_t>(segment);
    c.RestartAfter = static_cast<std::uint16_t>(restart);
    std::vector<std::uint8_t> bytes(sizeof c);
    std::memcpy(bytes.data(), &c, sizeof c);
    *size = restart < 0 ? UpsPowerCommandShortSize : sizeof c;
    return bytes;
}

class AsciiE2e : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;

    // `build`: the monitor program below monitor/builds/.
    void Start(const AsciiUpsProfile& profile = AsciiUpsProfile(), int countdownMinutes = 3,
               int lead = LeadSeconds, const char* build = "Kvxc") {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        sim_ = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*sim_), 0);
        InstallSpec spec;
        spec.AlertTable = AlertTable();
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = 0;
        spec.Config.WinkTime = WinkSeconds;
        spec.Config.CountdownTime = static_cast<std::uint16_t>(countdownMinutes);
        spec.Config.ShutdownLead = static_cast<std::uint16_t>(lead);
        UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_EQ(CopyIntoInstallation(inst_, "kvx.alert", RecordCall), FixtureOk);
        ASSERT_EQ(chmod(InstallPath(inst_, "kvx.alert").c_str(), 0755), 0);
        const std::string command = InstallPath(inst_, "kvx.alert") + " power-failure";
        ASSERT_EQ(WriteInstallFile(inst_, "custom.cfg", command.c_str(), command.size() + 1),
                  FixtureOk);
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));

        StartOptions opts;
        opts.Binary = BuiltProgram(std::string("monitor/builds/") + build);
        opts.Args = {"-poll", "1"};
        for (const std::string& e : ClockOffsetEnv(clock_)) opts.Env.push_back(e);
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, login, 10000, 200)) << MonitorStderr(proc_);
        // Identified: the class comes with the first status poll.
        ASSERT_TRUE(WaitFor(
            [&] { return Info().UpsClass != UpsClassUnknown && Info().UpsClass != 4; }, 10000))
            << MonitorStderr(proc_);
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override {
        StopMonitor(proc_, 1500);
        if (sim_) StopSimulator(sim_->Line);
    }

    SystemInfo Info() {
        Received a;
        if (!Login(sock_, LocalEndpoint(), Code, a, 2000)) return SystemInfo{};
        return SystemInfoOf(a);
    }

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size, AskMs);
    }
    void AdvanceClock(long seconds) { ASSERT_TRUE(MoveClockOn(clock_, seconds)); }
    std::uint8_t AlarmNow(int n) { return AlarmStateNow(sock_, n, AskMs); }
    bool WaitAlarm(int n, std::uint8_t state, int ms) {
        return WaitAlarmState(sock_, n, state, ms, AskMs);
    }
    std::vector<std::string> Ring() { return EventRingLines(sock_, AskMs); }
    bool RingHas(int code) { return RingHasEvent(sock_, code, AskMs); }
    bool WaitEvent(int code, int ms) { return WaitForEvent(sock_, code, ms, AskMs); }
    StatusBlock Block(std::uint8_t type) { return ReadStatusBlock(sock_, type, AskMs); }

    // The UPS requests after `mark` other than status polls, waiting until
    // `count` have come.
    std::vector<std::string> Sent(std::size_t mark, std::size_t count) {
        std::vector<std::string> shown;
        WaitFor(
            [&] {
                shown = ShownRequests(sim_->Model, mark, {"UPDS"});
                return shown.size() >= count;
            },
            5000);
        return shown;
    }
    std::size_t Mark() { return sim_->Model.Requests().size(); }

    std::vector<PowerLogRecord> PowerLog() {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(inst_, "kvx.log"), bytes);
        std::vector<PowerLogRecord> recs(bytes.size() / sizeof(PowerLogRecord));
        if (!recs.empty())
            std::memcpy(recs.data(), bytes.data(), recs.size() * sizeof(PowerLogRecord));
        return recs;
    }
};

// The road from a power failure to the shutdown is the same in every build
// that watches a UPS of its own.
class AsciiMainRoad : public AsciiE2e, public ::testing::WithParamInterface<const char*> {};

}  // namespace

// What a console sees of an identified UPS: identity, class, the requests
// its command list allows, measurements and alarms.
TEST_F(AsciiE2e, IdentityMeasurementsAndAlarms) {
    Start();
    const Received id = Ask(MsgGetUpsIdentity);
    ASSERT_EQ(id.Status, StatusOk);
    UpsIdentity ident;
    std::memcpy(&ident, id.Payload.data(), sizeof ident);
    EXPECT_STREQ(ident.ModelText, "KV 1500");  // kvx.mfg
    EXPECT_STREQ(ident.SerialNumber, "KV0012345");
    EXPECT_STREQ(ident.PartNumber, "860100150001");
    EXPECT_STREQ(ident.RevisionText, "KV-1500 firmware 2.07");

    const SystemInfo info = Info();
    EXPECT_EQ(info.UpsClass, UpsClassBypass);
    for (int type : {MsgGetOutputData, MsgGetInputData, MsgGetBatteryData, MsgGetShutdownLead,
                     MsgGetTestInterval, MsgStartHardwareTest, MsgStartMaintenanceTest, MsgReboot,
                     MsgPermanentShutdown, MsgCancelShutdown})
        EXPECT_EQ(info.SupportedTypes[type], 1) << type;
    for (int type : {MsgTimedShutdown, MsgUpsPassThrough, MsgGetUpsOption, MsgSetUpsOption,
                     MsgGetHardwareOptions})
        EXPECT_EQ(info.SupportedTypes[type], 0) << type;

    const StatusBlock out = Block(MsgGetOutputData);
    EXPECT_EQ(out.Reading[3], 23000);
    EXPECT_EQ(out.Reading[28], 5000);
    EXPECT_EQ(out.Reading[0], 23000);  // nominal, from the device data
    EXPECT_TRUE(out.ValuePresent[33]);
    EXPECT_EQ(out.Reading[33], 0);  // on line
    const StatusBlock in = Block(MsgGetInputData);
    EXPECT_EQ(in.Reading[3], 22950);
    const StatusBlock bat = Block(MsgGetBatteryData);
    EXPECT_EQ(bat.Reading[3], 5410);
    EXPECT_EQ(bat.Reading[6], 2500);
    EXPECT_EQ(bat.Reading[9], 6);  // floating

    sim_->Model.SetStatusCodes({"OL"});
    AnnounceChange(*sim_);
    EXPECT_TRUE(WaitAlarm(25, SeverityWarning, 5000));
    EXPECT_EQ(AlarmNow(AlarmCommFailure), SeverityOff);
    EXPECT_EQ(AlarmNow(AlarmAbnormal), SeverityOff);
}

TEST_F(AsciiE2e, RequestsFollowTheCommandList) {
    AsciiUpsProfile p;
    p.Commands = {"UPCL", "UPDS", "UPSD", "UPPF", "UPSN"};
    Start(p);
    const SystemInfo info = Info();
    EXPECT_EQ(info.SupportedTypes[MsgGetOutputData], 1);
    EXPECT_EQ(info.SupportedTypes[MsgGetShutdownLead], 1);
    for (int type : {MsgStartHardwareTest, MsgStartMaintenanceTest, MsgGetTestInterval, MsgReboot,
                     MsgPermanentShutdown, MsgCancelShutdown})
        EXPECT_EQ(info.SupportedTypes[type], 0) << type;
    // What the UPS cannot do is not available, and nothing reaches it.
    const std::size_t mark = Mark();
    std::size_t size = 0;
    const auto cmd = PowerCommand(Code, 0, 120, &size);
    EXPECT_EQ(Ask(MsgReboot, cmd.data(), size).Status, StatusNotAvailable);
    EXPECT_EQ(Ask(MsgStartHardwareTest).Status, StatusNotAvailable);
    EXPECT_TRUE(ShownRequests(sim_->Model, mark, {"UPDS"}).empty());
}

// Utility power fails: alarm and event after the notification delay, the
// countdown; power back before its end cancels it. It fails again, the
// battery runs low, the countdown ends: the site's shutdown script runs and
// the UPS is told to switch off once the lead has passed. The battery runs
// down from half an hour, so that the run time it reports still covers the
// lead when the last minute passes at once (the UPS is never given more
// than the run time less a minute, and a fixed reading of 2:30 read before
// the minute passed would leave 29 s).
TEST_P(AsciiMainRoad, PowerFailureLeadsToTheShutdownAndTheSwitchOff) {
    AsciiUpsProfile ups;
    ups.BatterySeconds = 1800;
    Start(ups, 3, LeadSeconds, GetParam());
    FailUtility(*sim_, true);
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityCritical, 5000));
    EXPECT_FALSE(RingHas(EventPowerFailureCode));  // still within its delay
    EXPECT_TRUE(WaitEvent(EventPowerFailureCode, (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownMinuteCode, 3000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "alert").empty(); }, 5000));
    bool logged = false;
    for (const auto& r : PowerLog())
        logged |= r.LogEvent == EventPowerFailureCode && r.WinkFlag == 0;
    EXPECT_TRUE(logged);

    FailUtility(*sim_, false);
    EXPECT_TRUE(WaitEvent(EventPowerBackCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownCancelledCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto ring = Ring();
            return !ring.empty() && ring.back().find("Event 0") != std::string::npos;
        },
        (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    SetLowBattery(*sim_, true);
    EXPECT_TRUE(WaitAlarm(AlarmLowBattery, SeverityCritical, 5000));
    EXPECT_TRUE(WaitEvent(EventLowBatteryCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    const std::size_t mark = Mark();
    AdvanceClock(61);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    EXPECT_TRUE(SystemShutdownLines(inst_).empty());
    // Off once the whole lead has passed, though time ran on past the
    // shutdown moment before the monitor saw it.
    EXPECT_EQ(Sent(mark, 3), (std::vector<std::string>{"UPSD|030|", "UPCD|015|",
                                                       "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    EXPECT_TRUE(sim_->Model.OffPending());
}

INSTANTIATE_TEST_SUITE_P(Builds, AsciiMainRoad, ::testing::Values("Kvxc", "Kvxs"),
                         [](const ::testing::TestParamInfo<const char*>& build) {
                             return std::string(build.param);
                         });

namespace {
class AsciiClockStep : public AsciiE2e, public ::testing::WithParamInterface<long> {};
}  // namespace

// The clock is set an hour either way during a countdown of one minute with
// a lead of 20 s: the shutdown still comes when the minute has passed, and
// the UPS is given the whole lead. To keep the test short, 45 s of the
// minute then pass at once (both clocks move on).
TEST_P(AsciiClockStep, SettingTheClockMovesNeitherTheShutdownNorTheLead) {
    constexpr int Lead = 20;
    constexpr long Skipped = 45;
    Start(AsciiUpsProfile(), 1, Lead);
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (WinkSeconds + 6) * 1000))
        << ::testing::PrintToString(Ring());
    const auto begun = std::chrono::steady_clock::now();
    const std::size_t mark = Mark();
    ASSERT_TRUE(StepClock(clock_, GetParam()));

    // A countdown that followed the time of day would be over by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_FALSE(RingHas(EventShutdownBegunCode)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    ASSERT_TRUE(MoveClockOn(clock_, Skipped));
    ASSERT_TRUE(WaitFor([&] { return RingHas(EventShutdownBegunCode); }, 30000, 100))
        << ::testing::PrintToString(Ring());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    // The minute less what was skipped, within the clock's whole seconds.
    EXPECT_GE(took, 60.0 - Skipped - 2.0);
    EXPECT_LE(took, 60.0 - Skipped + 4.0);
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    EXPECT_EQ(Sent(mark, 3), (std::vector<std::string>{"UPSD|020|", "UPCD|015|",
                                                       "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    EXPECT_EQ(sim_->Model.ShutdownDelay(), Lead);
}

INSTANTIATE_TEST_SUITE_P(Steps, AsciiClockStep, ::testing::Values(3600L, -3600L),
                         [](const ::testing::TestParamInfo<long>& p) {
                             return std::string(p.param < 0 ? "BackAnHour" : "ForwardAnHour");
                         });

// The UPS falls silent: the link failure; it answers again: the link comes
// back by itself. Garbled replies meanwhile raise no alarm.
TEST_F(AsciiE2e, LinkLossAndRecovery) {
    Start();
    sim_->Line.Mode.store(LineSilent);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, 8000));
    EXPECT_TRUE(WaitEvent(EventLinkFailedCode, 5000)) << ::testing::PrintToString(Ring());

    sim_->Line.Mode.store(LineAnswering);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityOff, 8000));
    EXPECT_TRUE(WaitEvent(EventLinkBackCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_EQ(Ask(MsgGetOutputData).Status, StatusOk);

    // Status replies that arrive garbled are not read: the failure shows
    // only once they are readable again.
    sim_->Model.SetFault("UPDS", AsciiFaultGarbled);
    sim_->Model.SetUtilityFailed(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(AlarmNow(AlarmUtilityFailure), SeverityOff);
    EXPECT_EQ(AlarmNow(AlarmCommFailure), SeverityOff);
    sim_->Model.ClearFaults();
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityCritical, 5000));
}

// Each power command's bytes on the line; a wrong access code changes
// nothing.
TEST_F(AsciiE2e, PowerCommandsSendTheirBytes) {
    Start();
    std::size_t size = 0;
    std::size_t mark = Mark();
    auto wrong = PowerCommand("wrong", 0, 120, &size);
    EXPECT_EQ(Ask(MsgReboot, wrong.data(), size).Status, StatusAccessDenied);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ShownRequests(sim_->Model, mark, {"UPDS"}).empty());

    const struct {
        std::uint8_t Type;
        int Restart;  // -1: the short payload of 31 and 33
        std::vector<std::string> Bytes;
    } cases[] = {
        {MsgReboot, 120, {"UPSD|030|", "UPCD|120|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        // The UPS counts its restart in three digits.
        {MsgReboot, 1200, {"UPSD|030|", "UPCD|999|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        {MsgTimedShutdown, 20, {}},  // not available on this UPS
        {MsgCancelShutdown, -1, {"UPPU|"}},
        {MsgPermanentShutdown, -1, {"UPSD|030|", "UPPD|" KVX_DOC_ASCII_END_GUARD "|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        mark = Mark();
        const auto cmd = PowerCommand(Code, 0, c.Restart, &size);
        const Received a = Ask(c.Type, cmd.data(), size);
        EXPECT_EQ(a.Status, c.Bytes.empty() ? StatusNotAvailable : StatusOk);
        EXPECT_EQ(Sent(mark, c.Bytes.size()), c.Bytes);
    }
    // The local computer is on the whole output: its shutdown began, once.
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(RecordedCalls(inst_, "shutdown").size(), 1u);
}

// A UPS with two load segments that takes timed per-segment orders: all four
// power commands are open to a console. Reboot and timed shutdown of the
// whole output become per-segment orders (restart in whole minutes, off
// after the lead), the permanent shutdown still goes to the whole UPS. With
// a wrong access code none of them reaches the UPS or begins the shutdown.
TEST_F(AsciiE2e, PowerCommandsOnASegmentedUps) {
    AsciiUpsProfile p;
    p.Commands.push_back("UP??");
    p.GroupBits = 0x01;
    p.Capability[0] = 0x0C;
    p.SubFrameSegments = 2;
    Start(p);
    const SystemInfo info = Info();
    for (int type : {MsgReboot, MsgTimedShutdown, MsgPermanentShutdown, MsgCancelShutdown})
        EXPECT_EQ(info.SupportedTypes[type], 1) << type;

    const struct {
        std::uint8_t Type;
        int Restart;  // -1: the short payload of 31 and 33
    } commands[] = {{MsgReboot, 120},
                    {MsgTimedShutdown, 20},
                    {MsgPermanentShutdown, -1},
                    {MsgCancelShutdown, -1}};
    std::size_t size = 0;
    std::size_t mark = Mark();
    for (const auto& c : commands) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        const auto wrong = PowerCommand("wrong", 0, c.Restart, &size);
        EXPECT_EQ(Ask(c.Type, wrong.data(), size).Status, StatusAccessDenied);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(ShownRequests(sim_->Model, mark, {"UPDS"}).empty())
        << ::testing::PrintToString(ShownRequests(sim_->Model, mark, {"UPDS"}));
    EXPECT_FALSE(sim_->Model.OffPending());

    // Segment byte, then minutes high byte first; off after the 30 s lead is
    // one minute.
    const auto frame = [](SegmentOp op, std::uint8_t segmentByte, int minutes) {
        return ShowRequest(SubFrameBytes(SubFrameSegmentGroup, op,
                                         {segmentByte, static_cast<std::uint8_t>(minutes >> 8),
                                          static_cast<std::uint8_t>(minutes & 0xFF)}));
    };
    const struct {
        std::uint8_t Type;
        int Restart;
        std::vector<std::string> Bytes;
    } cases[] = {
        {MsgCancelShutdown, -1, {"UPPU|"}},
        // 20 minutes reach the driver as 1200 s: back on after 20 minutes.
        {MsgTimedShutdown,
         20,
         {frame(SegOpOnAfter, 0, 20), frame(SegOpOffAfter, 0, 1), frame(SegOpOnAfter, 1, 20),
          frame(SegOpOffAfter, 1, 1)}},
        // 120 s: back on after 2 minutes.
        {MsgReboot,
         120,
         {frame(SegOpOnAfter, 0, 2), frame(SegOpOffAfter, 0, 1), frame(SegOpOnAfter, 1, 2),
          frame(SegOpOffAfter, 1, 1)}},
        {MsgPermanentShutdown, -1, {"UPSD|030|", "UPPD|" KVX_DOC_ASCII_END_GUARD "|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        if (c.Type == MsgTimedShutdown) {
            // Nothing so far took the computer down.
            EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
        }
        mark = Mark();
        const auto cmd = PowerCommand(Code, 0, c.Restart, &size);
        EXPECT_EQ(Ask(c.Type, cmd.data(), size).Status, StatusOk);
        EXPECT_EQ(Sent(mark, c.Bytes.size()), c.Bytes);
    }
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(RecordedCalls(inst_, "shutdown").size(), 1u);
}

// A power command the UPS refuses leaves the computer running.
TEST_F(AsciiE2e, RefusedPowerCommandBeginsNoShutdown) {
    Start();
    sim_->Model.SetFault("UPSD", AsciiFaultRefuse);
    std::size_t size = 0;
    const std::size_t mark = Mark();
    const auto cmd = PowerCommand(Code, 0, 120, &size);
    // The refusal byte alone is no usable reply.
    EXPECT_EQ(Ask(MsgReboot, cmd.data(), size).Status, StatusUpsIoError);
    EXPECT_EQ(Sent(mark, 1), (std::vector<std::string>{"UPSD|030|"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    EXPECT_FALSE(RingHas(EventShutdownBegunCode));
}

// A port change to a port that cannot be opened is answered the failure as
// before, and changes nothing: kvx.cfg stays byte for byte, the settings
// read back the old port, and the monitor goes on talking to the UPS there.
TEST_F(AsciiE2e, PortThatCannotBeOpenedKeepsTheOldPort) {
    Start();
    std::vector<std::uint8_t> before;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "kvx.cfg"), before));
    Received old = Ask(MsgGetUpsSettings);
    ASSERT_EQ(old.Status, StatusOk);
    UpsSettings s;
    std::memcpy(&s, old.Payload.data(), sizeof s);
    // A terminal device, but never a serial line.
    std::memset(s.PortName, 0, sizeof s.PortName);
    std::strcpy(s.PortName, "/dev/ptmx");
    EXPECT_EQ(Ask(MsgSetUpsSettings, &s, sizeof s).Status, StatusUpsIoError);

    std::vector<std::uint8_t> after;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "kvx.cfg"), after));
    EXPECT_EQ(after, before);
    const Received now = Ask(MsgGetUpsSettings);
    ASSERT_EQ(now.Status, StatusOk);
    EXPECT_EQ(now.Payload, old.Payload);
    const std::size_t mark = Mark();
    EXPECT_EQ(Ask(MsgGetOutputData).Status, StatusOk);
    sim_->Model.SetUtilityFailed(true);
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityCritical, 5000));
    EXPECT_GT(Mark(), mark);
    EXPECT_EQ(AlarmNow(AlarmCommFailure), SeverityOff);
}
