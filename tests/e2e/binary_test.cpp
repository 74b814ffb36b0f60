// A binary-protocol UPS end to end: a real Kvxc on the harness's private test
// host, its UPS port a pseudo-terminal with the simulated binary UPS behind
// it, the modem lines through the test build's seam (DSR follows DTR, and
// the UPS sees the monitor's DTR pulses), and the monitor's clock moved on
// through KVX_CLOCK_OFFSET_FILE where a test would otherwise wait.
//
// Run only through tests/harness/kvx-isolate (see binary.cmake).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/binary_sim.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Binary";
constexpr int WinkSeconds = 2;
constexpr int LeadSeconds = 30;
constexpr int AskMs = 5000;
// A session start through the probe holds the monitor for seconds.
constexpr int LinkMs = 30000;
const std::string RecordCall = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";

// Polls and session reads; what is left are the commands that act.
const std::set<int> Reads = {49, 51, 52, 53, 54, 59, 60, 63, 64, 65, 66, 67, 160, 206};

using Strings = std::vector<std::string>;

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

class BinaryE2e : public ::testing::Test {
protected:
    std::unique_ptr<BinaryUpsSim> sim_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;
    ModemScript modem_;
    StartOptions opts_;

    // The installation and the UPS; the monitor starts with Run().
    void Prepare(const BinaryUpsProfile& profile = BinaryUpsProfile(), int lead = LeadSeconds,
                 std::uint16_t linkBaud = 0) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        InstallSpec spec;
        spec.AlertTable = AlertTable();
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = 5;
        spec.Config.WinkTime = WinkSeconds;
        spec.Config.CountdownTime = 3;
        spec.Config.ShutdownLead = static_cast<std::uint16_t>(lead);
        spec.Config.LinkBaud = linkBaud;
        sim_ = std::make_unique<BinaryUpsSim>(profile);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_TRUE(CreateModemScript(inst_.Root, modem_));
        ASSERT_TRUE(SetDsrFollowsDtr(modem_));
        ASSERT_EQ(StartBinarySim(*sim_, modem_.LogPath), 0);
        UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        ASSERT_EQ(WriteConfig(inst_, spec.Config), FixtureOk);
        ASSERT_EQ(CopyIntoInstallation(inst_, "kvx.alert", RecordCall), FixtureOk);
        ASSERT_EQ(chmod(InstallPath(inst_, "kvx.alert").c_str(), 0755), 0);
        const std::string command = InstallPath(inst_, "kvx.alert") + " power-failure";
        ASSERT_EQ(WriteInstallFile(inst_, "custom.cfg", command.c_str(), command.size() + 1),
                  FixtureOk);
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));
        opts_.Binary = BuiltProgram("monitor/builds/Kvxc");
        opts_.Args = {"-poll", "1"};
        opts_.Env = ModemEnvironment(modem_);
        for (const std::string& e : ClockOffsetEnv(clock_)) opts_.Env.push_back(e);
    }

    // Starts the monitor; with `identified` waits until the UPS is known.
    void Run(bool identified = true) {
        ASSERT_EQ(StartMonitor(inst_, opts_, proc_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, login, LinkMs, 500)) << MonitorStderr(proc_);
        if (identified) {
            ASSERT_TRUE(WaitFor([&] { return Identified(); }, LinkMs)) << MonitorStderr(proc_);
        }
    }

    void Start(const BinaryUpsProfile& profile = BinaryUpsProfile(), int lead = LeadSeconds,
               const char* build = "Kvxc") {
        Prepare(profile, lead);
        opts_.Binary = BuiltProgram(std::string("monitor/builds/") + build);
        Run();
    }

    void TearDown() override {
        StopMonitor(proc_, 1500);
        if (sim_) StopBinarySim(*sim_);
    }

    bool Identified() {
        const SystemInfo info = Info();
        return info.UpsClass != UpsClassUnknown && info.UpsClass != UpsClassNoLink &&
               info.SupportedTypes[MsgGetOutputData] == 1;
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
    bool WaitAlarm(int n, std::uint8_t state, int ms) {
        return WaitAlarmState(sock_, n, state, ms, AskMs);
    }
    std::vector<std::string> Ring() { return EventRingLines(sock_, AskMs); }
    bool RingHas(int code) { return RingHasEvent(sock_, code, AskMs); }
    bool WaitEvent(int code, int ms) { return WaitForEvent(sock_, code, ms, AskMs); }

    std::size_t Mark() { return sim_->Model.FrameCount(); }
    // The commands after `mark` that act on the UPS, waiting until `count`.
    Strings Sent(std::size_t mark, std::size_t count) {
        Strings shown;
        WaitFor(
            [&] {
                shown = ShownCommands(sim_->Model, mark, Reads);
                return shown.size() >= count;
            },
            5000);
        return shown;
    }
    std::vector<std::uint8_t> ConfigBytes() {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(inst_, "kvx.cfg"), bytes);
        return bytes;
    }
};

class BinaryMainRoad : public BinaryE2e, public ::testing::WithParamInterface<const char*> {};
class BinaryRestart : public BinaryE2e, public ::testing::WithParamInterface<const char*> {};

// A switch-off (138) as the UPS heard it: its delay, and when.
struct OffOrder {
    int Seconds;
    long AtMs;
};
std::vector<OffOrder> OffOrders(BinaryUpsModel& model, std::size_t from) {
    std::vector<OffOrder> out;
    const auto frames = model.Frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const auto& b = frames[i].Bytes;
        if (frames[i].Authorisation || b.size() < 6 || b[2] != 138) continue;
        out.push_back({b[3] | (b[4] << 8), frames[i].AtMs});
    }
    return out;
}

}  // namespace

// A UPS at 1200 that lists 1200, 9600 and 2400: the monitor asks for the
// list, moves it to 9600 and starts the session there, keeps the rate, and
// opens at it after a restart without asking again.
TEST_F(BinaryE2e, RateNegotiationIdentityAndRestart) {
    Prepare();
    Run();
    const auto frames = sim_->Model.Frames();
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(ShortFrame(frames[0]), "66 [00]");
    EXPECT_EQ(frames[0].Baud, 1200u);
    EXPECT_EQ(ShowFrame(frames[1]), "<A>");
    EXPECT_EQ(ShowFrame(frames[2]), "AB 05 98 00 01 80 25 12");
    EXPECT_EQ(frames[2].Baud, 1200u);
    EXPECT_EQ(ShowFrame(frames[3]), "<A>");
    EXPECT_EQ(ShowFrame(frames[4]), "AB 01 A0 B4");
    EXPECT_EQ(frames[4].Baud, 9600u);
    // The UPS's probe answered the monitor's DTR pulses.
    int pulses = 0;
    for (const auto& op : ReadModemLog(modem_)) pulses += op.Op == "DTR 0";
    EXPECT_GE(pulses, 2);
    auto cfg = ConfigBytes();
    ASSERT_EQ(cfg.size(), 256u);
    EXPECT_EQ(cfg[216], 0x80);
    EXPECT_EQ(cfg[217], 0x25);

    const Received id = Ask(MsgGetUpsIdentity);
    ASSERT_EQ(id.Status, StatusOk);
    UpsIdentity ident;
    std::memcpy(&ident, id.Payload.data(), sizeof ident);
    EXPECT_STREQ(ident.ModelText, "KV 1500");  // kvx.mfg
    EXPECT_STREQ(ident.SerialNumber, "KV-B-0042");
    EXPECT_STREQ(ident.PartNumber, "KVB1500-01");
    EXPECT_STREQ(ident.RevisionText, "3 230 (CI1.02 R.15) T");
    const SystemInfo info = Info();
    EXPECT_EQ(info.UpsClass, UpsClassBypass);
    for (int type : {MsgGetOutputData, MsgGetInputData, MsgGetBatteryData, MsgStartHardwareTest,
                     MsgStartMaintenanceTest, MsgReboot, MsgTimedShutdown, MsgPermanentShutdown,
                     MsgCancelShutdown, MsgGetShutdownLead, MsgGetTestInterval, MsgGetUpsIdentity})
        EXPECT_EQ(info.SupportedTypes[type], 1) << type;
    for (int type : {MsgUpsPassThrough, MsgGetHardwareOptions, MsgGetUpsOption})
        EXPECT_EQ(info.SupportedTypes[type], 0) << type;
    const StatusBlock out = ReadStatusBlock(sock_, MsgGetOutputData, AskMs);
    EXPECT_EQ(out.Reading[OutIdxVoltageL1], 23000);
    EXPECT_EQ(out.Reading[OutIdxFrequencyHigh], 5150);
    const StatusBlock bat = ReadStatusBlock(sock_, MsgGetBatteryData, AskMs);
    EXPECT_EQ(bat.Reading[BatIdxRunTime], 2500);  // 1500 s

    StopMonitor(proc_, 3000);
    const std::size_t mark = Mark();
    Run();
    const auto again = sim_->Model.Frames();
    ASSERT_GT(again.size(), mark + 1);
    EXPECT_EQ(ShowFrame(again[mark + 1]), "AB 01 A0 B4");
    EXPECT_EQ(again[mark + 1].Baud, 9600u);
    for (std::size_t i = mark; i < again.size(); ++i) EXPECT_NE(again[i].Bytes[2], 66);
}

TEST_F(BinaryE2e, RefusedRateFallsToTheNext) {
    BinaryUpsProfile p;
    p.RefusedRates = {9600};
    Prepare(p);
    Run();
    const auto cfg = ConfigBytes();
    ASSERT_EQ(cfg.size(), 256u);
    EXPECT_EQ(cfg[216] | (cfg[217] << 8), 2400);
    EXPECT_EQ(sim_->Model.Baud(), 2400u);
}

// "-B 2400" with the UPS at 1200: nothing but 2400 on the wire, and no
// link. "-P 2400" with the UPS at 2400: no rate command, the rate is kept.
TEST_F(BinaryE2e, ForcedAndPreferredRates) {
    Prepare();
    opts_.Args = {"-poll", "1", "-B", "2400"};
    Run(false);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, LinkMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::set<unsigned> speeds;
    for (const auto& b : ReceivedBytes(sim_->Line)) speeds.insert(b.Baud);
    EXPECT_EQ(speeds, (std::set<unsigned>{2400}));
    EXPECT_EQ(sim_->Model.FrameCount(), 0u);
    StopMonitor(proc_, 3000);
    StopBinarySim(*sim_);

    BinaryUpsProfile p;
    p.Baud = 2400;
    Prepare(p);
    opts_.Args = {"-poll", "1", "-P", "2400"};
    Run();
    for (const auto& f : sim_->Model.Frames()) EXPECT_NE(f.Bytes[2], 152);
    const auto cfg = ConfigBytes();
    ASSERT_EQ(cfg.size(), 256u);
    EXPECT_EQ(cfg[216] | (cfg[217] << 8), 2400);
}

// Utility power fails: alarm, event after the notification delay, the
// countdown; power back before its end cancels it and nothing reaches the
// UPS. It fails again, the battery runs low, the countdown ends: the site's
// shutdown script runs and the UPS is told to switch off after the lead.
TEST_P(BinaryMainRoad, PowerFailureLeadsToTheShutdownAndTheSwitchOff) {
    Start(BinaryUpsProfile(), LeadSeconds, GetParam());
    std::size_t mark = Mark();
    sim_->Model.SetUtilityFailed(true);
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityCritical, 5000));
    EXPECT_FALSE(RingHas(EventPowerFailureCode));  // still within its delay
    EXPECT_TRUE(WaitEvent(EventPowerFailureCode, (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownMinuteCode, 3000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "alert").empty(); }, 5000));

    // A console's polls bring the change: this UPS announces nothing.
    sim_->Model.SetUtilityFailed(false);
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityOff, 5000));
    EXPECT_TRUE(WaitEvent(EventPowerBackCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownCancelledCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    EXPECT_TRUE(ShownCommands(sim_->Model, mark, Reads).empty());

    sim_->Model.SetUtilityFailed(true);
    EXPECT_TRUE(WaitAlarm(AlarmUtilityFailure, SeverityCritical, 5000));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto ring = Ring();
            return !ring.empty() && ring.back().find("Event 0") != std::string::npos;
        },
        (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    sim_->Model.SetBatteryLow(true);
    EXPECT_TRUE(WaitAlarm(AlarmLowBattery, SeverityCritical, 5000));
    EXPECT_TRUE(WaitEvent(EventLowBatteryCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    mark = Mark();
    AdvanceClock(61);
    EXPECT_TRUE(WaitEvent(EventShutdownBegunCode, 5000)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
    EXPECT_TRUE(SystemShutdownLines(inst_).empty());
    // Off once the lead has passed: the lead less the seconds the clock
    // jumped past the shutdown moment, behind the authorisation frame.
    ASSERT_EQ(Sent(mark, 1).size(), 1u) << ::testing::PrintToString(Sent(mark, 1));
    const auto frames = sim_->Model.Frames();
    std::size_t off = mark;
    while (off < frames.size() && (frames[off].Authorisation || frames[off].Bytes[2] != 138)) ++off;
    ASSERT_LT(off, frames.size());
    ASSERT_GT(off, 0u);
    EXPECT_TRUE(frames[off - 1].Authorisation);
    const auto& b = frames[off].Bytes;
    ASSERT_EQ(b.size(), 6u) << ShowFrame(frames[off]);
    EXPECT_EQ(b[1], 0x03);
    const int seconds = b[3] | (b[4] << 8);
    EXPECT_TRUE(seconds > LeadSeconds - 10 && seconds <= LeadSeconds) << ShowFrame(frames[off]);
    EXPECT_EQ(sim_->Model.LastOffSeconds(), seconds);
}

INSTANTIATE_TEST_SUITE_P(Builds, BinaryMainRoad, ::testing::Values("Kvxc", "Kvxs"),
                         [](const ::testing::TestParamInfo<const char*>& build) {
                             return std::string(build.param);
                         });

// Killed (SIGKILL) after its switch-off order, the site's script still
// running in the runner it left, and started again at once, as the sample
// unit restarts a crash: the new run reads the order from kvx.off and its
// session cancels nothing and switches nothing on (no 147, no 137); it
// takes the script's run as its own, so its countdown, ending past the
// order's moment, starts no second one and sends no later order; the UPS
// keeps the first order, and the output goes off at its moment. Started
// again once that moment and a minute have passed, the session switches
// the output on as ever, the stale record gone.
TEST_P(BinaryRestart, KilledAfterTheOrderTheSwitchOffStands) {
    // Long enough that the order stays under way on a busy machine.
    constexpr int Lead = 120;
    constexpr double ScriptSeconds = 8;
    Prepare(BinaryUpsProfile(), Lead);
    opts_.Binary = BuiltProgram(std::string("monitor/builds/") + GetParam());
    ASSERT_EQ(SetRecorderDelay(inst_, "kvx.shutdown", ScriptSeconds), FixtureOk);
    Run();
    sim_->Model.SetUtilityFailed(true);
    sim_->Model.SetBatteryLow(true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 10000)) << ::testing::PrintToString(Ring());
    const std::size_t first = Mark();
    AdvanceClock(61);
    ASSERT_TRUE(WaitFor([&] { return !OffOrders(sim_->Model, first).empty(); }, 10000))
        << ::testing::PrintToString(ShownCommands(sim_->Model, first, Reads));
    ASSERT_TRUE(WaitFor([&] { return RecordedCalls(inst_, "shutdown").size() == 1; }, 10000));
    ASSERT_EQ(kill(proc_.Pid, SIGKILL), 0);
    ASSERT_TRUE(WaitMonitorExit(proc_, 5000));
    const OffOrder order = OffOrders(sim_->Model, first).front();
    EXPECT_GT(order.Seconds, Lead - 10);
    EXPECT_LE(order.Seconds, Lead);
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "kvx.off"), record));
    EXPECT_EQ(record.size(), 784u);

    const std::size_t restart = Mark();
    Run();
    // Some polls after the session's reads.
    std::size_t polled = Mark();
    ASSERT_TRUE(WaitFor([&] { return Mark() >= polled + 10; }, 15000));
    EXPECT_EQ(ShownCommands(sim_->Model, restart, Reads), Strings{});
    const std::string said = MonitorStderr(proc_);
    EXPECT_NE(said.find("A switch-off ordered before this start is under way"), std::string::npos)
        << said;
    EXPECT_NE(said.find("the system shutdown a run before this one began still runs"),
              std::string::npos)
        << said;
    // Its own shutdown moment, and the switch-off it would order then.
    AdvanceClock(61);
    polled = Mark();
    ASSERT_TRUE(WaitFor([&] { return Mark() >= polled + 10; }, 15000));
    EXPECT_EQ(ShownCommands(sim_->Model, restart, Reads), Strings{});
    // The script's outcome reaches the new run once it has ended.
    EXPECT_TRUE(WaitFor(
        [&] {
            return RingHasLineEnding(sock_, "System shutdown is complete, power down is imminent",
                                     AskMs);
        },
        static_cast<int>(ScriptSeconds * 1000) + 10000))
        << ::testing::PrintToString(Ring());
    EXPECT_EQ(RecordedCalls(inst_, "shutdown").size(), 1u);
    EXPECT_TRUE(SystemShutdownLines(inst_).empty());
    int begun = 0;
    for (const PowerLogRecord& r : PowerLogRecords(inst_))
        begun += r.LogEvent == EventShutdownBegunCode;
    EXPECT_EQ(begun, 1);
    // The UPS heard one order; counted from it, the output goes off at its
    // moment.
    ASSERT_EQ(OffOrders(sim_->Model, first).size(), 1u);
    EXPECT_EQ(sim_->Model.LastOffSeconds(), order.Seconds);

    // Past the moment and the minute after it: nothing is held.
    ASSERT_EQ(kill(proc_.Pid, SIGKILL), 0);
    ASSERT_TRUE(WaitMonitorExit(proc_, 5000));
    AdvanceClock(Lead);
    const std::size_t after = Mark();
    Run();
    EXPECT_EQ(Sent(after, 2), (Strings{"147 [00 00]", "137"}));
    EXPECT_FALSE(PathExists(InstallPath(inst_, "kvx.off")));
}

INSTANTIATE_TEST_SUITE_P(Builds, BinaryRestart, ::testing::Values("Kvxc", "Kvxs"),
                         [](const ::testing::TestParamInfo<const char*>& build) {
                             return std::string(build.param);
                         });

// Stopped (SIGSTOP) as its switch-off order (138) reaches the UPS, before
// the system shutdown's runner has started, and killed there: kvx.off holds
// the order, not known to be taken, and no runner holds kvx.lck. Started
// again, the monitor begins the system shutdown at once, well before the
// order's moment, where it used to count down afresh (minutes) while the
// UPS kept the order; its session cancels nothing and switches nothing on
// (no 147, no 137), and the order goes again once, as the link first
// answers, for its own moment: the output goes off when the first order
// said.
TEST_F(BinaryE2e, KilledBeforeItsShutdownBeganTheRestartBeginsItAtOnce) {
    constexpr int Lead = 120;
    Prepare(BinaryUpsProfile(), Lead);
    Run();
    sim_->Model.SetUtilityFailed(true);
    sim_->Model.SetBatteryLow(true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 10000)) << ::testing::PrintToString(Ring());
    const pid_t pid = proc_.Pid;
    sim_->Model.OnNextCommand(138, [pid] { kill(pid, SIGSTOP); });
    const std::size_t first = Mark();
    AdvanceClock(61);
    ASSERT_TRUE(WaitFor([&] { return !OffOrders(sim_->Model, first).empty(); }, 10000))
        << ::testing::PrintToString(ShownCommands(sim_->Model, first, Reads));
    ASSERT_EQ(kill(proc_.Pid, SIGKILL), 0);
    ASSERT_TRUE(WaitMonitorExit(proc_, 5000));
    // A runner forked before the stop would have called the recorder by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(RecordedCalls(inst_, "shutdown").empty()) << "the runner started before the stop";
    const OffOrder order = OffOrders(sim_->Model, first).front();
    const long offAt = order.AtMs + 1000L * order.Seconds;

    const std::size_t restart = Mark();
    const long restartAt = sim_->Model.NowMs();
    ASSERT_EQ(StartMonitor(inst_, opts_, proc_), FixtureOk);
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 15000))
        << MonitorStderr(proc_);
    const long downAt = sim_->Model.NowMs();
    EXPECT_LT(downAt - restartAt, 10000);
    EXPECT_GT(offAt - downAt, 1000L * Lead / 2);
    // The order again, for its moment, and nothing else that acts.
    ASSERT_TRUE(WaitFor([&] { return !OffOrders(sim_->Model, restart).empty(); }, LinkMs))
        << ::testing::PrintToString(ShownCommands(sim_->Model, restart, Reads));
    const std::size_t polled = Mark();
    ASSERT_TRUE(WaitFor([&] { return Mark() >= polled + 10; }, 15000));
    const auto again = OffOrders(sim_->Model, restart);
    ASSERT_EQ(again.size(), 1u);
    const long moved = again[0].AtMs + 1000L * again[0].Seconds - offAt;
    EXPECT_LE(moved < 0 ? -moved : moved, 2000) << ::testing::PrintToString(again[0].Seconds);
    EXPECT_EQ(ShownCommands(sim_->Model, restart, Reads).size(), 1u)
        << ::testing::PrintToString(ShownCommands(sim_->Model, restart, Reads));
    const std::string said = MonitorStderr(proc_);
    EXPECT_NE(said.find("its system shutdown begins now"), std::string::npos) << said;
    EXPECT_EQ(RecordedCalls(inst_, "shutdown").size(), 1u);
    std::printf(
        "[ figures  ] restarted: shutdown %.1f s after the start, %.1f s before the "
        "output goes off (lead %d)\n",
        static_cast<double>(downAt - restartAt) / 1000.0,
        static_cast<double>(offAt - downAt) / 1000.0, Lead);
}

// A UPS that takes only the one-byte switch-off, and a lead of 300 s: the
// two-byte order it refuses is no lost link. No link alarm in the power
// log, and no new session whose cancel (147) and switch-on (137) would undo
// the order; the order goes again with the delay left until one byte
// carries it (the clock moved on 50 s to get there), and the output goes
// off no sooner than the computers need.
TEST_F(BinaryE2e, SwitchOffTooLongForTheUpsGoesLaterWithoutALinkFailure) {
    constexpr int Lead = 300;
    constexpr long Skip = 50;
    BinaryUpsProfile p;
    p.OneByteOffOnly = true;
    Start(p, Lead);
    const std::size_t mark = Mark();
    sim_->Model.SetUtilityFailed(true);
    sim_->Model.SetBatteryLow(true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 10000)) << ::testing::PrintToString(Ring());
    AdvanceClock(61);
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 10000));

    // The 138s of the order, each with the real time the UPS heard it.
    struct Off {
        int Seconds;
        bool OneByte;
        long AtMs;
    };
    const auto offs = [&] {
        std::vector<Off> out;
        const auto frames = sim_->Model.Frames();
        for (std::size_t i = mark; i < frames.size(); ++i) {
            const auto& b = frames[i].Bytes;
            if (frames[i].Authorisation || b[2] != 138) continue;
            const bool one = b.size() == 5;
            out.push_back({one ? b[3] : b[3] | (b[4] << 8), one, frames[i].AtMs});
        }
        return out;
    };
    // Refused at first, then sent again, still too long, as the link answers.
    ASSERT_TRUE(WaitFor([&] { return offs().size() >= 6; }, 15000))
        << ::testing::PrintToString(ShownCommands(sim_->Model, mark, Reads));
    EXPECT_EQ(sim_->Model.LastOffSeconds(), -1);
    AdvanceClock(Skip);
    ASSERT_TRUE(WaitFor([&] { return sim_->Model.LastOffSeconds() >= 0; }, 15000))
        << ::testing::PrintToString(ShownCommands(sim_->Model, mark, Reads));

    const std::vector<Off> sent = offs();
    const Off& first = sent.front();
    const Off& taken = sent.back();
    EXPECT_FALSE(first.OneByte);
    EXPECT_GT(first.Seconds, Lead - 10);
    EXPECT_LE(first.Seconds, Lead);
    ASSERT_TRUE(taken.OneByte);
    EXPECT_EQ(sim_->Model.LastOffSeconds(), taken.Seconds);
    // Off when the first order would have had it, counted from when the UPS
    // heard each: no sooner, and not much later. The monitor counts whole
    // seconds, and the first order may have waited a moment in the queue
    // after its delay was reckoned: 2 s either way (255 s at once would
    // have been 45 s short).
    const long offAtMs = 1000L * (taken.Seconds + Skip) + (taken.AtMs - first.AtMs);
    EXPECT_GE(offAtMs, 1000L * (first.Seconds - 2));
    EXPECT_LE(offAtMs, 1000L * (first.Seconds + 2));
    int oneByte = 0;
    for (const Off& o : sent) oneByte += o.OneByte;
    EXPECT_EQ(oneByte, 1);

    for (const std::string& c : ShownCommands(sim_->Model, mark, Reads))
        EXPECT_EQ(c.substr(0, 4), "138 ");
    for (const PowerLogRecord& r : PowerLogRecords(inst_))
        EXPECT_NE(r.LogEvent, EventLinkFailedCode) << r.LogTime;
    EXPECT_EQ(AlarmStateNow(sock_, AlarmCommFailure, AskMs), SeverityOff);
}

// Each request that acts on the UPS sends its frames (the countdown's
// switch-off, which only the monitor itself orders, is on the main road); a
// refused one begins no shutdown of this computer and is answered "not
// available" (it was 7, a failed link, before a refusal was told from no
// answer); a wrong access code changes nothing.
TEST_F(BinaryE2e, PowerCommandsSendTheirFrames) {
    BinaryUpsProfile p;
    p.Segments = 3;
    Start(p, 180);  // a lead of 3 minutes
    std::size_t size = 0;
    std::size_t mark = Mark();
    const auto wrong = PowerCommand("wrong", 0, 300, &size);
    EXPECT_EQ(Ask(MsgReboot, wrong.data(), size).Status, StatusAccessDenied);
    sim_->Model.SetFault(145, BinFaultRefuse);
    const auto refused = PowerCommand(Code, 0, 300, &size);
    EXPECT_EQ(Ask(MsgReboot, refused.data(), size).Status, StatusNotAvailable);
    EXPECT_EQ(Sent(mark, 3), (Strings{"145 [08 00]", "145 [08 00]", "145 [08 00]"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    EXPECT_FALSE(RingHas(EventShutdownBegunCode));
    sim_->Model.ClearFaults();

    const struct {
        std::uint8_t Type;
        int Segment;
        int Restart;  // -1: the short payload
        Strings Frames;
    } cases[] = {
        {MsgStartHardwareTest, 0, -2, {"178 [01]"}},
        {MsgStartMaintenanceTest, 0, -2, {"177 [01 1E]"}},
        {MsgPermanentShutdown, 2, -1, {"145 [00 00 02]", "139 [02]"}},
        {MsgCancelShutdown, 0, -1, {"147 [00 00]"}},
        // 20 minutes: back on 3 + 20 minutes after the order.
        {MsgTimedShutdown, 0, 20, {"145 [17 00]", "147 [03 00]"}},
        // 300 s: 3 + 5 minutes.
        {MsgReboot, 0, 300, {"145 [08 00]", "147 [03 00]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Type));
        mark = Mark();
        Received a;
        if (c.Restart == -2) {
            a = Ask(c.Type);
        } else {
            const auto cmd = PowerCommand(Code, c.Segment, c.Restart, &size);
            a = Ask(c.Type, cmd.data(), size);
        }
        EXPECT_EQ(a.Status, StatusOk);
        EXPECT_EQ(Sent(mark, c.Frames.size()), c.Frames);
        if (c.Type == MsgPermanentShutdown) {
            // Segment 2 feeds no computer: nothing here shuts down.
            EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
        }
    }
    EXPECT_EQ(sim_->Model.SelfTests(), 1);
    EXPECT_EQ(sim_->Model.BatteryTests(), 1);
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));
}

// The UPS falls silent: the link failure; it answers again: the link comes
// back with its requests. Switched off and on it is back at 1200 baud: the
// monitor finds it and moves it to 9600 again.
TEST_F(BinaryE2e, LinkLossRecoveryAndPowerCycle) {
    Start(BinaryUpsProfile(), LeadSeconds);
    ASSERT_EQ(sim_->Model.Baud(), 9600u);
    sim_->Line.Mode.store(LineSilent);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, LinkMs));
    EXPECT_TRUE(WaitEvent(EventLinkFailedCode, LinkMs)) << ::testing::PrintToString(Ring());
    EXPECT_EQ(Info().SupportedTypes[MsgGetOutputData], 0);

    sim_->Line.Mode.store(LineAnswering);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityOff, LinkMs));
    EXPECT_TRUE(WaitEvent(EventLinkBackCode, LinkMs)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return Identified(); }, LinkMs));
    EXPECT_EQ(Ask(MsgGetOutputData).Status, StatusOk);

    const std::size_t mark = Mark();
    sim_->Model.PowerCycle();
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, LinkMs));
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityOff, LinkMs));
    EXPECT_TRUE(WaitFor([&] { return Identified(); }, LinkMs));
    EXPECT_EQ(sim_->Model.Baud(), 9600u);
    const Strings again = ShownCommands(sim_->Model, mark, {});
    EXPECT_NE(std::find(again.begin(), again.end(), "152 [00 01 80 25]"), again.end())
        << ::testing::PrintToString(again);
}

// A short blip after a switch-off the UPS accepted (segment 1 off now, on
// again in 20 minutes): the new session switches nothing on and cancels
// nothing, and the user's schedule files stay as they were.
TEST_F(BinaryE2e, BlipAfterAnOffOrderChangesNothing) {
    BinaryUpsProfile p;
    p.Segments = 3;
    Start(p, LeadSeconds);
    std::vector<std::uint8_t> before[3];
    const char* files[3] = {"kvx.rnt", "kvx.rst", "kvx.wkl"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, files[i]), before[i]));

    std::size_t mark = Mark();
    std::size_t size = 0;
    const auto off = PowerCommand(Code, 1, 20, &size);
    ASSERT_EQ(Ask(MsgTimedShutdown, off.data(), size).Status, StatusOk);
    EXPECT_EQ(Sent(mark, 2), (Strings{"145 [14 00 01]", "139 [01]"}));

    mark = Mark();
    sim_->Line.Mode.store(LineSilent);
    EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, LinkMs));
    sim_->Line.Mode.store(LineAnswering);
    EXPECT_TRUE(WaitEvent(EventLinkBackCode, LinkMs)) << ::testing::PrintToString(Ring());
    EXPECT_TRUE(WaitFor([&] { return Identified(); }, LinkMs));
    // The session's reads came; none of its switch-ons.
    const Strings shown = ShownCommands(sim_->Model, mark, {});
    EXPECT_NE(std::find(shown.begin(), shown.end(), "160"), shown.end());
    for (const auto& s : shown) {
        EXPECT_NE(s.rfind("137", 0), 0u) << s;
        EXPECT_NE(s.rfind("147 [00 00", 0), 0u) << s;
    }
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> after;
        ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, files[i]), after));
        EXPECT_EQ(after, before[i]) << files[i];
    }
}

// A console on this host and one over UDP ask a request that needs no UPS
// every 100 ms: each is answered at once whatever the UPS does, healthy,
// answering late, cut off and back, or gone, while the monitor goes on
// polling it and starting the link again.
TEST_F(BinaryE2e, ConsolesAreAnsweredAtOnceWhateverTheUpsDoes) {
    Start();
    AtOnceConsoles consoles;
    ASSERT_TRUE(consoles.Start(true, IsolatedHostAddress()));
    // Far below the seconds a held loop took (a poll of five exchanges, a
    // session start of five attempts), with room for a busy machine.
    constexpr long HeldMs = 1000;
    const auto phase = [&](const char* what, const std::function<void()>& run) {
        SCOPED_TRACE(what);
        consoles.Reset();
        run();
        EXPECT_GT(consoles.Answers(), 0);
        EXPECT_LT(consoles.MaxWaitMs(), HeldMs);
    };
    const std::size_t frames = Mark();
    phase("healthy", [&] {
        // The monitor polls by itself ("-poll 1"): frames keep coming.
        EXPECT_TRUE(WaitFor([&] { return Mark() >= frames + 15; }, 10000));
    });
    phase("answering 0.8 s late", [&] {
        sim_->Line.ReplyDelayMs.store(800);
        const std::size_t mark = Mark();
        EXPECT_TRUE(WaitFor([&] { return Mark() >= mark + 10; }, 20000));
        sim_->Line.ReplyDelayMs.store(0);
    });
    phase("cut and restored", [&] {
        sim_->Line.Mode.store(LineSilent);
        EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityWarning, LinkMs));
        sim_->Line.Mode.store(LineAnswering);
        EXPECT_TRUE(WaitAlarm(AlarmCommFailure, SeverityOff, 2 * LinkMs));
    });
    phase("gone", [&] {
        sim_->Line.Mode.store(LineSilent);
        EXPECT_TRUE(WaitEvent(EventLinkFailedCode, LinkMs));
        // Restart attempts of the link meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(15));
    });
    consoles.Stop();
}

// The UPS announces nothing: the monitor polls it itself at the poll
// spacing, so a power failure reaches its alert within the spacing (and the
// alert's notification delay) though no console asks anything.
TEST_F(BinaryE2e, PowerFailureIsSeenWithinThePollSpacing) {
    constexpr int PollSeconds = 2;
    Prepare();
    opts_.Args = {"-poll", std::to_string(PollSeconds)};
    Run();
    // Some polls on a healthy UPS first.
    const std::size_t mark = Mark();
    ASSERT_TRUE(WaitFor([&] { return Mark() >= mark + 10; }, 15000));
    const Clock::time_point failed = Clock::now();
    sim_->Model.SetUtilityFailed(true);
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "alert").empty(); }, 30000));
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - failed).count());
    // Spacing + 2 s, then the notification delay; a second more for a busy
    // machine. Polled only on the 30-second data-log tick it took up to 30 s.
    EXPECT_LT(ms, (PollSeconds + 2 + WinkSeconds + 1) * 1000);
}

// The link is lost during a power failure: the countdown ends while the
// monitor keeps trying to start the link again, and the site's shutdown
// script runs at once, not behind the attempts.
TEST_F(BinaryE2e, ShutdownRunsAtOnceWhileTheLinkIsLost) {
    Start();
    sim_->Model.SetUtilityFailed(true);
    EXPECT_TRUE(WaitEvent(EventPowerFailureCode, (WinkSeconds + 10) * 1000))
        << ::testing::PrintToString(Ring());
    sim_->Line.Mode.store(LineSilent);
    EXPECT_TRUE(WaitEvent(EventLinkFailedCode, LinkMs)) << ::testing::PrintToString(Ring());
    // Attempts to start the link under way.
    const std::size_t heard = ReceivedBytes(sim_->Line).size();
    ASSERT_TRUE(WaitFor([&] { return ReceivedBytes(sim_->Line).size() > heard + 8; }, LinkMs));
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    const Clock::time_point moment = Clock::now();
    AdvanceClock(3 * 60);  // the countdown's three minutes
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 30000))
        << ::testing::PrintToString(Ring());
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - moment).count());
    // The clock file is read once a second and the countdown's timer ticks
    // in seconds; an attempt to start the link takes far longer.
    EXPECT_LT(ms, 4000);
}

// At ten times real speed, a low battery's last minute passes at once, and
// the monitor is stopped (SIGSTOP) for 8 s of its time as the UPS hears the
// switch-off's one command (138), which starts its delay: the system
// shutdown, one pass behind it, starts 8 s late. The order goes again with the whole lead from that
// start (1500 s of battery), so the computer's shutdown begins at least its lead before the
// output's moment by the order the UPS took last: two orders, no more. (The output went 92 s after
// the controller's shutdown began, of its 100.)
TEST_F(BinaryE2e, ShutdownStartedLateKeepsItsLead) {
    constexpr int Lead = 100;
    ScopedTimeScale scale(10);
    const int heldMs = static_cast<int>(RealMs(8000));
    Start(BinaryUpsProfile(), Lead);
    sim_->Model.SetUtilityFailed(true);
    sim_->Model.SetBatteryLow(true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, 10000)) << ::testing::PrintToString(Ring());
    const std::size_t mark = Mark();
    // The 138s after the mark: when the UPS heard each, and its seconds.
    const auto offs = [&] {
        std::vector<std::pair<long, int>> out;
        const auto frames = sim_->Model.Frames();
        for (std::size_t i = mark; i < frames.size(); ++i) {
            const auto& b = frames[i].Bytes;
            if (!frames[i].Authorisation && b.size() >= 6 && b[2] == 138)
                out.emplace_back(frames[i].AtMs, b[3] | (b[4] << 8));
        }
        return out;
    };
    // The simulator's time when the recorder was first seen: the shutdown
    // runs on while the monitor is stopped.
    long downAt = -1;
    const auto watch = [&] {
        if (downAt < 0 && !RecordedCalls(inst_, "shutdown").empty()) downAt = sim_->Model.NowMs();
    };
    AdvanceClock(61);
    ASSERT_TRUE(WaitFor(
        [&] {
            watch();
            return !offs().empty();
        },
        10000, 2));
    ASSERT_EQ(kill(proc_.Pid, SIGSTOP), 0);
    const bool downBefore = downAt >= 0;
    const Clock::time_point heldUntil = DeadlineIn(heldMs);
    WaitFor(
        [&] {
            watch();
            return MsLeft(heldUntil) <= 0;
        },
        heldUntil + std::chrono::seconds(1), 5);
    ASSERT_EQ(kill(proc_.Pid, SIGCONT), 0);
    // Settled: no new order for 3 s (a real second at the least) since the
    // shutdown was seen: the order its start sends again may reach the UPS
    // after it.
    std::size_t seen = 0;
    Clock::time_point quietSince = Clock::now();
    bool downSeen = false;
    const auto quiet = std::chrono::milliseconds(std::max<long>(RealMs(3000), 1000));
    ASSERT_TRUE(WaitFor(
        [&] {
            watch();
            if (offs().size() != seen) seen = offs().size(), quietSince = Clock::now();
            if (downAt >= 0 && !downSeen) downSeen = true, quietSince = Clock::now();
            return downSeen && Clock::now() - quietSince >= quiet;
        },
        15000, 5));
    const auto sent = offs();
    ASSERT_FALSE(sent.empty());
    const long offAt = sent.back().first + 1000L * sent.back().second;
    // The recorder is seen up to 400 real ms after the shutdown's start (the
    // shell's start and the test's look, on a busy machine): 4 s of the
    // programs' time here, half the hold-up the lead must not lose.
    EXPECT_GE(offAt - downAt, 1000L * (Lead - 4)) << ::testing::PrintToString(sent);
    EXPECT_LE(offAt - downAt, 1000L * (Lead + 3)) << ::testing::PrintToString(sent);
    EXPECT_LE(sent.size(), 2u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sim_->Model.LastOffSeconds(), sent.back().second);
    EXPECT_EQ(RecordedCalls(inst_, "shutdown").size(), 1u);
    std::printf(
        "[ figures  ] held 8 s at 138%s: output off %.1f s after the shutdown began "
        "(lead %d), orders %s\n",
        downBefore ? " (shutdown begun before)" : "", static_cast<double>(offAt - downAt) / 1000.0,
        Lead, ::testing::PrintToString(sent).c_str());
}
