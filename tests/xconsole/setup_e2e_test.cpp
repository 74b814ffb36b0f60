// The Setup menu's dialogs in the real console on Xvfb (inside kvx-isolate)
// against a real Kvxc: opened through the menu command, steered through the
// console's control driver; what went on the wire read from the console's
// trace, what the monitor kept read from its files.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = 30000;

struct Rig {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Proc;
};

// A Kvxc with kvx.cfg from `spec` (the simulated ASCII UPS when `ascii`),
// and the console talking to it through "/tmp/s.kvx".
void Start(Rig& r, InstallSpec spec, bool ascii, const std::vector<std::string>& extra = {}) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    if (ascii) {
        r.Sim = std::make_unique<AsciiUpsSim>();
        ASSERT_EQ(StartAsciiSim(*r.Sim), 0);
        spec.Config.UpsType = 0;
        UseTestLine(spec.Config, r.Sim->Line.Line.SlavePath);
    }
    ASSERT_EQ(StartSession(spec, {}, r.Inst, r.Mon, SessionCode, kStartMs), "");
    if (ascii) {
        // The UPS has said what it is: the map of supported types is final.
        ClientSocket sock;
        ASSERT_EQ(OpenLocalSocket(sock), 0);
        ASSERT_TRUE(WaitFor(
            [&] {
                const Received a = AskLocal(sock, MsgSystemInfo);
                return a.Status == 0 && SystemInfoOf(a).UpsClass != UpsClassUnknown &&
                       SystemInfoOf(a).SupportedTypes[MsgGetShutdownLead] != 0;
            },
            kStartMs, 200));
    }
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    std::vector<std::string> args = {"-a", SessionCode, "-StandAlone"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(StartConsole(r.X, args, r.Proc, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", kStartMs)) << RigStderr(r.Proc.Proc);
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0, int timeoutMs = 15000) {
    const DriverReply reply = Drive(r.Driver, r.Proc, command, timeoutMs);
    EXPECT_TRUE(reply.Answered) << command << "\n" << RigStderr(r.Proc.Proc);
    EXPECT_EQ(reply.Rc, wantRc) << command << " -> " << reply.Text;
    return reply.Text;
}

int TraceSize(const Rig& r) { return static_cast<int>(ReadTrace(r.Proc).size()); }

bool WaitEvent(Rig& r, const std::string& event, const std::string& part, int from,
               int timeoutMs = 20000) {
    return WaitFor([&] { return FindTrace(ReadTrace(r.Proc), event, part, from) >= 0; }, timeoutMs,
                   100);
}

// Runs a menu command and waits for its dialog.
void OpenDialog(Rig& r, int command, int dialog) {
    const int from = TraceSize(r);
    Do(r, "menu " + std::to_string(command));
    ASSERT_TRUE(WaitEvent(r, "dialog-open", std::to_string(dialog), from))
        << ReadFileText(r.Proc.TracePath);
}

// Presses a dialog's button and waits until the dialog is gone.
void PressAndClose(Rig& r, int button, int dialog) {
    const int from = TraceSize(r);
    Do(r, "press " + std::to_string(button));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", std::to_string(dialog), from))
        << ReadFileText(r.Proc.TracePath);
}

// The message types the console sent from trace line `from` on.
std::vector<int> SentTypes(const Rig& r, int from) {
    std::vector<int> out;
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
        if (lines[i].Event != "send") continue;
        const std::size_t at = lines[i].Text.find("type=");
        if (at != std::string::npos) out.push_back(std::stoi(lines[i].Text.substr(at + 5)));
    }
    return out;
}

// The polls go on meanwhile; only the setup's own types count.
std::vector<int> SetupTypes(const Rig& r, int from) {
    std::vector<int> out;
    for (int t : SentTypes(r, from))
        if (t != MsgSystemInfo && t != MsgGetUpsIdentity && t != MsgAlarmTable &&
            t != MsgGetOutputData && t != MsgGetInputData && t != MsgGetBatteryData)
            out.push_back(t);
    return out;
}

int SpinValue(Rig& r, int id) { return std::stoi(Do(r, "read " + std::to_string(id))); }
bool Sensitive(Rig& r, int id) {
    return Do(r, "call IsSensitive " + std::to_string(id)).rfind("1", 0) == 0;
}

std::vector<std::uint8_t> FileBytes(const Rig& r, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadFileBytes(InstallPath(r.Inst, name), bytes)) << name;
    return bytes;
}

std::vector<std::uint8_t> ConfigBytes(const Rig& r) { return FileBytes(r, "kvx.cfg"); }

// Only the bytes [from, to) may differ.
void ExpectOnlyChanged(const std::vector<std::uint8_t>& before,
                       const std::vector<std::uint8_t>& after, std::size_t from, std::size_t to) {
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i < from || i >= to) {
            EXPECT_EQ(before[i], after[i]) << "kvx.cfg byte " << i;
        }
    }
}

void ExpectCleanStderr(const Rig& r) {
    const std::string err = RigStderr(r.Proc.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

ConfigRecord ReadCfg(const Rig& r) {
    ConfigRecord cfg{};
    EXPECT_EQ(ReadConfig(r.Inst, cfg), 0);
    return cfg;
}

// ---- Shutdown timing ---------------------------------------------------------

TEST(SetupTiming, NoLinkMonitorTakesWinkAndCountdownOnly) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), false));
    const ConfigRecord first = ReadCfg(r);
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 42, 1800));
    EXPECT_EQ(SpinValue(r, 1803), first.WinkTime);
    EXPECT_EQ(SpinValue(r, 1801), first.CountdownTime);
    EXPECT_FALSE(Sensitive(r, 1802));
    EXPECT_TRUE(Sensitive(r, 1803));
    Screenshot(r.X, "shutdown-timing-1800");

    Do(r, "set 1803 20");
    Do(r, "set 1801 7");
    const std::vector<std::uint8_t> before = ConfigBytes(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1804, 1800));
    EXPECT_EQ(SetupTypes(r, from), (std::vector<int>{MsgGetShutdownTiming, MsgSetShutdownTiming}));

    const std::vector<std::uint8_t> after = ConfigBytes(r);
    ExpectOnlyChanged(before, after, 140, 144);
    const ConfigRecord cfg = ReadCfg(r);
    EXPECT_EQ(cfg.WinkTime, 20);
    EXPECT_EQ(cfg.CountdownTime, 7);
    EXPECT_EQ(cfg.ShutdownLead, first.ShutdownLead);
    // The power-failure alert waits as long as the wink.
    const std::vector<std::uint8_t> alerts = FileBytes(r, "alert.cfg");
    EXPECT_EQ(AlertRecordAt(alerts, 14).NotifyDelay, 20);
    ExpectCleanStderr(r);
}

TEST(SetupTiming, AsciiUpsTakesTheDownTimeToo) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), true));
    const ConfigRecord first = ReadCfg(r);
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 42, 1800));
    EXPECT_EQ(SpinValue(r, 1802), first.ShutdownLead);
    EXPECT_TRUE(Sensitive(r, 1802));
    // Defaults, then one change of each.
    Do(r, "press 1806");
    EXPECT_EQ(SpinValue(r, 1802), 180);
    EXPECT_EQ(SpinValue(r, 1803), 5);
    EXPECT_EQ(SpinValue(r, 1801), 5);
    Do(r, "set 1802 120");
    Do(r, "set 1801 9");
    const std::vector<std::uint8_t> before = ConfigBytes(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1804, 1800));
    EXPECT_EQ(SetupTypes(r, from), (std::vector<int>{MsgGetShutdownLead, MsgGetShutdownTiming,
                                                     MsgSetShutdownLead, MsgSetShutdownTiming}));
    ExpectOnlyChanged(before, ConfigBytes(r), 140, 146);
    const ConfigRecord cfg = ReadCfg(r);
    EXPECT_EQ(cfg.WinkTime, 5);
    EXPECT_EQ(cfg.CountdownTime, 9);
    EXPECT_EQ(cfg.ShutdownLead, 120);
    ExpectCleanStderr(r);
}

TEST(SetupTiming, StoppedMonitorShowsNotRespondingAndItsLateAnswerIsDropped) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), false, {"-timeout", "2"}));
    ASSERT_EQ(kill(r.Mon.Pid, SIGSTOP), 0);
    const int from = TraceSize(r);
    Do(r, "menu 42");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", from));
    // The failure stays on the dialog until Cancel.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Do(r, "read 1502").find("The Power Monitor is not responding.") !=
                   std::string::npos;
        },
        20000, 300));
    SleepMs(1500);
    EXPECT_NE(Do(r, "read 1502").find("not responding"), std::string::npos);
    Screenshot(r.X, "not-responding");
    Do(r, "press 1503");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1500", from));
    ASSERT_EQ(kill(r.Mon.Pid, SIGCONT), 0);
    // The answer that comes now finds no request: dropped, and no dialog opens.
    EXPECT_TRUE(WaitEvent(r, "drop", "type=9", from, 15000)) << ReadFileText(r.Proc.TracePath);
    SleepMs(500);
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "dialog-open", "1800", from), 0);
    ExpectCleanStderr(r);
}

}  // namespace
