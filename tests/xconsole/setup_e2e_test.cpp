// The Setup menu's dialogs in the real console on Xvfb (inside kvx-isolate)
// against a real Kvxc: opened through the menu command, steered through the
// console's control driver; what went on the wire read from the console's
// trace, what the monitor kept read from its files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/group_rig.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up
// The tests that wait for a discovery or for members to join run their
// programs this much faster.
constexpr int kScale = 5;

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
void Start(Rig& r, InstallSpec spec, bool ascii, const std::vector<std::string>& extra = {},
           const char* monitorCode = SessionCode, const char* consoleCode = SessionCode) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    if (ascii) {
        r.Sim = std::make_unique<AsciiUpsSim>();
        ASSERT_EQ(StartAsciiSim(*r.Sim), 0);
        spec.Config.UpsType = 0;
        UseTestLine(spec.Config, r.Sim->Line.Line.SlavePath);
    }
    SetAccessCode(spec.Config, monitorCode);
    ASSERT_EQ(StartSession(spec, {}, r.Inst, r.Mon, monitorCode, kStartMs), "");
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
    std::vector<std::string> args = {"-a", consoleCode, "-StandAlone"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(StartConsole(r.X, args, r.Proc, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", kStartMs)) << RigStderr(r.Proc.Proc);
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0, int timeoutMs = 15000) {
    return DriveExpect(r.Driver, r.Proc, command, wantRc, timeoutMs);
}

int TraceSize(const Rig& r) { return TraceLength(r.Proc); }

bool WaitEvent(Rig& r, const std::string& event, const std::string& part, int from,
               int timeoutMs = 20000) {
    return WaitTraceEvent(r.Proc, event, part, from, timeoutMs);
}

// Runs a menu command and waits for its dialog.
void OpenDialog(Rig& r, int command, int dialog) {
    OpenMenuDialog(r.Driver, r.Proc, command, dialog);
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

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '|') {
        char* end = nullptr;
        const long v = std::strtol(text.c_str() + i, &end, 10);
        if (end == text.c_str() + i) break;
        out.push_back(static_cast<int>(v));
        i = static_cast<std::size_t>(end - text.c_str());
    }
    if (out.empty()) out.push_back(-99);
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

void ExpectCleanStderr(const Rig& r) { ExpectNoSanitizerReport(r.Proc); }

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

// ---- Maintenance schedule ------------------------------------------------------

TEST(SetupMaintenance, EnabledIntervalReachesConfigAndUpsDisabledSendsZero) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), true));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 43, 1700));
    // No test interval yet: "Disabled", the days insensitive.
    EXPECT_EQ(Do(r, "read 1701"), "1");
    EXPECT_FALSE(Sensitive(r, 1703));
    Do(r, "press 1702");
    EXPECT_TRUE(Sensitive(r, 1703));
    Do(r, "set 1703 45");
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1704, 1700));
    EXPECT_EQ(SetupTypes(r, from), (std::vector<int>{MsgSetTestInterval}));
    EXPECT_EQ(ReadCfg(r).TestInterval, 45);
    EXPECT_TRUE(WaitFor([&] { return r.Sim->Model.TestIntervalDays() == 45; }, 10000, 100));

    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 43, 1700));
    EXPECT_EQ(Do(r, "read 1701"), "2");
    EXPECT_EQ(SpinValue(r, 1703), 45);
    Do(r, "press 1701");
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1704, 1700));
    EXPECT_EQ(SetupTypes(r, from), (std::vector<int>{MsgSetTestInterval}));
    EXPECT_EQ(ReadCfg(r).TestInterval, 0);
    ExpectCleanStderr(r);
}

// ---- Periodic log ----------------------------------------------------------------

// True when a file of the installation's "Log" directory holds `text`.
bool DayLogsHold(const Rig& r, const std::string& text) {
    const std::string dir = InstallPath(r.Inst, "Log");
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        found = found || ReadFileText(dir + "/" + e->d_name).find(text) != std::string::npos;
    }
    closedir(d);
    return found;
}

TEST(SetupPeriodicLog, RateDaysEstimateAndOff) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), false));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 445, 1850));
    // The monitor gives rate 1 for a log that is off: the dialog opens on "Enabled".
    EXPECT_EQ(Do(r, "read 1851"), "2");
    Do(r, "set 1853 1");
    Do(r, "set 1854 1");
    EXPECT_EQ(Do(r, "read 1858"), "Log will occupy approximately 214 K of disk space");
    Do(r, "set 1853 5");
    Do(r, "set 1854 7");
    Screenshot(r.X, "periodic-log-1850");
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1855, 1850));
    EXPECT_EQ(SetupTypes(r, from), (std::vector<int>{MsgSetDataLogSetup}));
    ConfigRecord cfg = ReadCfg(r);
    EXPECT_EQ(cfg.LogRate, 300);
    EXPECT_EQ(cfg.LogKeepDays, 7);
    EXPECT_TRUE(WaitFor([&] { return DayLogsHold(r, "Log rate set to 5 minutes, size 7 days"); },
                        10000, 100));

    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 445, 1850));
    EXPECT_EQ(SpinValue(r, 1853), 5);
    EXPECT_EQ(SpinValue(r, 1854), 7);
    Do(r, "press 1851");
    EXPECT_FALSE(Sensitive(r, 1853));
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1855, 1850));
    cfg = ReadCfg(r);
    EXPECT_EQ(cfg.LogRate, 0);
    EXPECT_EQ(cfg.LogKeepDays, 7);  // the days stay as the spin showed them
    EXPECT_TRUE(WaitFor([&] { return DayLogsHold(r, "Log turned off"); }, 10000, 100));
    ExpectCleanStderr(r);
}

// ---- Access codes ------------------------------------------------------------------

// Presses a button whose procedure asks a question, then answers it.
void PressAndAnswer(Rig& r, int button, const std::string& answer, const std::string& boxPart) {
    const int from = TraceSize(r);
    const int seq = SendDriverCommand(r.Driver, "press " + std::to_string(button));
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "box", boxPart, from)) << ReadFileText(r.Proc.TracePath);
    Do(r, "box " + answer);
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
}

TEST(SetupAccessCode, NewCodeIsStoredAndAdoptedMismatchSendsNothing) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), false, {}, "old", "old"));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 44, 2700));
    // Both fields start with the console's code, hidden.
    EXPECT_EQ(Do(r, "read 2701"), "old|***");
    EXPECT_EQ(Do(r, "read 2702"), "old|***");

    // Fields that differ: the box, the dialog stays, nothing sent.
    Do(r, "set 2701 new");
    Do(r, "set 2702 neW");
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2703, "ok",
                                           "The ACCESS CODE and VERIFY fields do not match."));
    EXPECT_EQ(SetupTypes(r, from), std::vector<int>{});
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "dialog-close", "2700", from), 0);
    EXPECT_EQ(AccessCodeText(ReadCfg(r)), "old");

    Do(r, "set 2702 new");
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2703, "ok", "no longer matches"));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2700", from));
    EXPECT_EQ(AccessCodeText(ReadCfg(r)), "new");
    // Adopted: the console logs in anew with the new code, and a write after
    // it goes through.
    ASSERT_TRUE(WaitEvent(r, "access-code", "adopted", from));
    std::vector<int> sent = SetupTypes(r, from);
    EXPECT_EQ(sent, std::vector<int>{MsgSetAccessCode});
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 42, 1800));
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1804, 1800));
    EXPECT_GE(FindTrace(ReadTrace(r.Proc), "wait", "type=10 node=0 status=17", from), 0)
        << ReadFileText(r.Proc.TracePath);
    ExpectCleanStderr(r);
}

TEST(SetupAccessCode, RefusedChangeAsksNothingAndKeepsTheCode) {
    Rig r;
    // The console holds a code the monitor does not know.
    ASSERT_NO_FATAL_FAILURE(Start(r, SessionSpec(), false, {}, "old", "stale"));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 44, 2700));
    Do(r, "set 2701 new");
    Do(r, "set 2702 new");
    const int from = TraceSize(r);
    const int seq = SendDriverCommand(r.Driver, "press 2703");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", from));
    ASSERT_TRUE(WaitFor(
        [&] { return Do(r, "read 1502").find("UPS access code violation.") != std::string::npos; },
        15000, 200));
    Do(r, "press 1503");
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2700", from));
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    EXPECT_LT(FindTrace(lines, "box", "", from), 0);
    EXPECT_LT(FindTrace(lines, "access-code", "adopted", from), 0);
    EXPECT_EQ(AccessCodeText(ReadCfg(r)), "old");
    ExpectCleanStderr(r);
}

// ---- Communications port ------------------------------------------------------

int PtsNumber(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return std::stoi(path.substr(slash + 1));
}

TEST(SetupPort, DeviceRowsFromThePatternAndOnlyTerminalsTaken) {
    // A second UPS on a pseudo-terminal of its own, to move the monitor to.
    AsciiUpsSim other;
    ASSERT_EQ(StartAsciiSim(other), 0);
    const std::string otherPath = other.Line.Line.SlavePath;
    Rig r;
    InstallSpec spec = SessionSpec();
    std::snprintf(spec.Config.PortPattern, sizeof spec.Config.PortPattern, "/dev/pts/%%d");
    spec.Config.PortKind = 0;
    spec.Config.FirstPort = 0;
    spec.Config.LastPort = static_cast<std::int16_t>(PtsNumber(otherPath) + 8);
    ASSERT_NO_FATAL_FAILURE(Start(r, spec, true));
    const int simRow = PtsNumber(r.Sim->Line.Line.SlavePath);
    const int otherRow = PtsNumber(otherPath);
    ASSERT_LT(simRow, spec.Config.LastPort);

    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 41, 1600));
    // The monitor's own port is a "Standard" row, selected.
    EXPECT_EQ(Do(r, "read 1601"), "1");
    std::string list = Do(r, "read 1602");
    EXPECT_EQ(Numbers(list).front(), simRow) << list;
    EXPECT_FALSE(Sensitive(r, 1604));
    Screenshot(r.X, "port-1600");

    Do(r, "set 1602 " + std::to_string(otherRow));
    std::vector<std::uint8_t> before = ConfigBytes(r);
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1605, 1600));
    EXPECT_EQ(SetupTypes(r, from), std::vector<int>{MsgSetUpsSettings});
    std::vector<std::uint8_t> after = ConfigBytes(r);
    ExpectOnlyChanged(before, after, 72, 136);
    char want[64] = {};
    std::snprintf(want, sizeof want, "%s", otherPath.c_str());
    EXPECT_EQ(std::memcmp(after.data() + 72, want, sizeof want), 0);

    // A path that is no terminal: refused, shown until Cancel, nothing kept.
    const std::string plain = r.Inst.Root + "/notatty";
    ASSERT_TRUE(WriteFileText(plain, "x"));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 41, 1600));
    EXPECT_EQ(Numbers(Do(r, "read 1602")).front(), otherRow);
    Do(r, "press 1603");
    EXPECT_TRUE(Sensitive(r, 1604));
    EXPECT_EQ(Do(r, "read 1604"), otherPath + "|" + otherPath);
    Do(r, "set 1604 " + plain);
    before = ConfigBytes(r);
    from = TraceSize(r);
    const int seq = SendDriverCommand(r.Driver, "press 1605");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", from));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Do(r, "read 1502").find("Power Monitor reports an invalid request.") !=
                   std::string::npos;
        },
        15000, 200));
    Do(r, "press 1503");
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1600", from));
    EXPECT_EQ(ConfigBytes(r), before);
    ExpectCleanStderr(r);
}

TEST(SetupPort, PatternsThatAreNoSafeFormatOfferNoStandardPort) {
    Rig r;
    InstallSpec spec = SessionSpec();
    std::snprintf(spec.Config.PortPattern, sizeof spec.Config.PortPattern, "%s", "%s%s%n");
    spec.Config.FirstPort = 1;
    spec.Config.LastPort = 2;
    ASSERT_NO_FATAL_FAILURE(Start(r, spec, false));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 41, 1600));
    // Nothing matches the port name: "Custom" with the name.
    EXPECT_EQ(Do(r, "read 1601"), "2");
    const std::string list = Do(r, "read 1602");
    EXPECT_EQ(list.find("%s"), std::string::npos) << list;
    PressAndClose(r, 1606, 1600);
    ExpectCleanStderr(r);
}

TEST(SetupPort, AddressPortCustomIrqAndAddress) {
    Rig r;
    InstallSpec spec = SessionSpec();
    spec.Config.PortKind = 1;
    spec.Config.PortIrq = 4;
    spec.Config.PortAddress = 0x3F8;
    ASSERT_NO_FATAL_FAILURE(Start(r, spec, false));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 41, 1550));
    EXPECT_EQ(Do(r, "read 1551"), "1");
    EXPECT_FALSE(Sensitive(r, 1554));
    EXPECT_EQ(Do(r, "read 1555"), "03f8|03f8");
    Do(r, "press 1553");
    EXPECT_TRUE(Sensitive(r, 1554));
    Do(r, "set 1554 5");
    Do(r, "set 1555 3F8h");
    const std::vector<std::uint8_t> before = ConfigBytes(r);
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 1556, 1550));
    const std::vector<std::uint8_t> after = ConfigBytes(r);
    ExpectOnlyChanged(before, after, 136, 140);
    EXPECT_EQ(after[136], 5);
    EXPECT_EQ(after[138], 0xF8);
    EXPECT_EQ(after[139], 0x03);
    ExpectCleanStderr(r);
}

// ---- Access codes of a network ---------------------------------------------------

// This host's name also for its end of a link to a peer, so that link counts
// as one of this host's networks.
void NameAlphaAlso(const std::string& address) {
    std::ofstream hosts("/etc/hosts", std::ios::app);
    hosts << address << "\talpha\n";
}

struct PeerMonitor {
    PeerHost Host;
    Installation Inst;
    MonitorProcess Proc;
    std::string Address;
};

// A Kvxc without a UPS line on the peer `name`, at 192.168.<net>.2.
void StartPeerMonitor(PeerMonitor& m, const std::string& name, int net, const char* code) {
    const std::string prefix = "192.168." + std::to_string(net);
    m.Address = prefix + ".2";
    ASSERT_TRUE(m.Host.Start(name, m.Address + "/24", prefix + ".1/24"));
    NameAlphaAlso(prefix + ".1");
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(code);
    ASSERT_EQ(StartControllerOn(name, spec, UdpEndpoint(m.Address), code, m.Inst, m.Proc, 15000),
              "");
}

std::string PeerCode(const PeerMonitor& m) {
    ConfigRecord cfg{};
    EXPECT_EQ(ReadConfig(m.Inst, cfg), 0);
    return AccessCodeText(cfg);
}

// Three monitors on three links, found by discovery: the two that know the
// console's code take the new one, the third is not listed.
TEST(SetupNetworkAccessCode, AuthorisedNodesOfAllNetworksTakeTheNewCode) {
    ScopedTimeScale scale(kScale);
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerMonitor beta, gamma, delta;
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(beta, "beta", 5, "demo"));
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(gamma, "gamma", 6, "demo"));
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(delta, "delta", 7, "other"));
    Rig r;
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(StartConsole(r.X, {"-a", "demo"}, r.Proc, "console", {env}), 0);
    // No monitor here: discovery, then the Select Node dialog.
    ASSERT_TRUE(WaitTrace(r.Proc, "dialog-open", "2200", 90000)) << RigStderr(r.Proc.Proc);
    Do(r, "set 2201 0");
    Do(r, "press 2206");
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", 10000));

    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 45, 2800));
    EXPECT_EQ(Do(r, "read 2803"), "demo|****");
    const std::string nets = Do(r, "read 2802");
    EXPECT_NE(nets.find("|      All       ,"), std::string::npos) << nets;
    const std::string nodes = Do(r, "read 2801");
    EXPECT_NE(nodes.find("beta"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("gamma"), std::string::npos) << nodes;
    EXPECT_EQ(nodes.find("delta"), std::string::npos) << nodes;
    Screenshot(r.X, "network-access-codes-2800");

    Do(r, "set 2803 fresh");
    Do(r, "set 2804 fresh");
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2805, "ok", "no longer matches"));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2800", from));
    int changes = 0;
    for (int t : SetupTypes(r, from)) changes += t == MsgSetAccessCode;
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(PeerCode(beta), "fresh");
    EXPECT_EQ(PeerCode(gamma), "fresh");
    EXPECT_EQ(PeerCode(delta), "other");
    ExpectCleanStderr(r);
}

// ---- Group shutdown timing ----------------------------------------------------------

// A member monitor (Kvxm) on a peer host at 10.78.<net>.2 with `countdown`
// minutes, following the controller on alpha.
void StartMemberMonitor(MemberMonitor& m, const std::string& name, int net, int countdown = 1) {
    ConfigRecord config = DefaultConfig("Group");
    config.WinkTime = 2;
    config.CountdownTime = static_cast<std::uint16_t>(countdown);
    config.ShutdownLead = 30;
    ASSERT_NO_FATAL_FAILURE(InstallMember(m, name, net, config));
    ASSERT_NO_FATAL_FAILURE(StartMember(m));
}

// Joined: the controller lists the member.
bool WaitJoined(MemberMonitor& m) { return WaitMemberListed(m, 20000); }

std::vector<std::uint8_t> MemberConfig(const MemberMonitor& m) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadFileBytes(InstallPath(m.Inst, "kvx.cfg"), bytes));
    return bytes;
}

std::uint16_t WordAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

struct GroupConsole {
    ConsoleDriver Driver;
    ConsoleProcess Proc;
};

// The console named a member: it turns to the controller and lists both
// members after it.
void StartGroupConsole(Rig& r, GroupConsole& c, const MemberMonitor& member) {
    const std::string env = MakeConsoleDriver(c.Driver, "driver-group");
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(StartConsole(r.X, {"-a", "Group", member.Address}, c.Proc, "group", {env}), 0);
    ASSERT_TRUE(WaitTrace(c.Proc, "box", "Group Member", kStartMs)) << RigStderr(c.Proc.Proc);
    ASSERT_EQ(Drive(c.Driver, c.Proc, "box ok").Rc, 0);
    ASSERT_TRUE(WaitTrace(c.Proc, "ready", "", 60000)) << ReadFileText(c.Proc.TracePath);
}

// A Kvxc with the simulated UPS, 212 s in all (wink 2 s, countdown 3 min,
// down time 30 s), and two members with `countdown` minutes each.
void StartGroup(Rig& r, MemberMonitor& beta, MemberMonitor& gamma, int countdown) {
    InstallSpec spec = SessionSpec();
    spec.Config.WinkTime = 2;
    spec.Config.CountdownTime = 3;
    spec.Config.ShutdownLead = 30;
    ASSERT_NO_FATAL_FAILURE(Start(r, spec, true, {}, "Group", "Group"));
    // Start() made a console on the local socket; the group needs one over UDP.
    StopRigProcess(r.Proc.Proc);
    ASSERT_NO_FATAL_FAILURE(StartMemberMonitor(beta, "beta", 1, countdown));
    ASSERT_NO_FATAL_FAILURE(StartMemberMonitor(gamma, "gamma", 2, countdown));
    ASSERT_TRUE(WaitJoined(beta)) << MonitorStderr(beta.Proc);
    ASSERT_TRUE(WaitJoined(gamma)) << MonitorStderr(gamma.Proc);
}

// At the size dialog 1900 opens, each of its three fields, its caption and
// the value it shows lie wholly inside the dialog, as tall as a field is
// (the third is no thin strip), and the dialog shows all else it holds.
void ExpectTimingFieldsWhole(ConsoleDriver& driver, ConsoleProcess& console,
                             const std::vector<std::string>& values) {
    ExpectDialogFits(driver, console, 1900);
    const std::vector<int> form = Numbers(DriveExpect(driver, console, "root 0"));
    ASSERT_GE(form.size(), 4u);
    const auto inside = [&](const std::vector<int>& b) {
        return b.size() >= 4 && b[0] >= form[0] && b[1] >= form[1] &&
               b[0] + b[2] <= form[0] + form[2] && b[1] + b[3] <= form[1] + form[3];
    };
    int fieldHeight = -1;
    for (int k = 0; k < 3; ++k) {
        const std::string id = std::to_string(1902 + k);
        for (const char* part : {"label", "editfield"}) {
            const std::vector<int> b =
                Numbers(DriveExpect(driver, console, "root " + id + " " + part));
            EXPECT_TRUE(inside(b)) << id << " " << part;
            if (std::string(part) != "editfield" || b.size() < 4) continue;
            if (fieldHeight < 0) fieldHeight = b[3];
            EXPECT_EQ(b[3], fieldHeight) << id;
        }
        const std::string read = DriveExpect(driver, console, "read " + id);
        EXPECT_EQ(read.substr(read.find('|') + 1), values[static_cast<std::size_t>(k)]) << id;
    }
}

// Dialog 1900 keeps the controller longest and writes every row.
TEST(SetupGroupTiming, ControllerAndMembersEachWrittenTheControllerLongest) {
    ScopedTimeScale scale(kScale);
    Rig r;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartGroup(r, beta, gamma, 1));
    GroupConsole c;
    ASSERT_NO_FATAL_FAILURE(StartGroupConsole(r, c, beta));
    ConsoleDriver& driver = c.Driver;
    ConsoleProcess& console = c.Proc;

    const auto run = [&](const std::string& command) {
        const DriverReply reply = Drive(driver, console, command, 20000);
        EXPECT_TRUE(reply.Answered) << command;
        EXPECT_EQ(reply.Rc, 0) << command << " -> " << reply.Text;
        return reply.Text;
    };
    const auto spin = [&](int id) { return std::stoi(run("read " + std::to_string(id))); };
    int from = static_cast<int>(ReadTrace(console).size());
    run("menu 42");
    ASSERT_TRUE(
        WaitFor([&] { return FindTrace(ReadTrace(console), "dialog-open", "1900", from) >= 0; },
                30000, 100))
        << ReadFileText(console.TracePath);
    const std::string rows = run("read 1901");
    EXPECT_EQ(Numbers(rows), (std::vector<int>{0, 0, 3, 3})) << rows;
    // Each bar: its name column, then at least one '1', '2' and '3'.
    for (const char* part : {"1", "2", "3", "+"})
        EXPECT_NE(rows.find(part, rows.find('|')), std::string::npos) << rows;
    Screenshot(r.X, "group-timing-1900");
    ExpectTimingFieldsWhole(driver, console, {"2", "3", "30"});
    EXPECT_EQ(spin(1902), 2);
    EXPECT_EQ(spin(1903), 3);
    EXPECT_EQ(spin(1904), 30);

    // A member may not outlast the controller: 3 minutes at most.
    run("set 1901 1");
    EXPECT_EQ(spin(1903), 1);
    run("set 1903 5");
    EXPECT_EQ(spin(1903), 3);
    // Nor may the controller drop below that member now.
    run("set 1901 0");
    run("set 1903 1");
    EXPECT_EQ(spin(1903), 3);
    run("set 1902 9");

    const std::vector<std::uint8_t> before = ConfigBytes(r);
    const std::vector<std::uint8_t> betaBefore = MemberConfig(beta);
    const std::vector<std::uint8_t> gammaBefore = MemberConfig(gamma);
    from = static_cast<int>(ReadTrace(console).size());
    run("press 1905");
    ASSERT_TRUE(
        WaitFor([&] { return FindTrace(ReadTrace(console), "dialog-close", "1900", from) >= 0; },
                30000, 100));
    int writes = 0;
    for (const TraceLine& t : ReadTrace(console))
        writes += t.Event == "wait" &&
                  (t.Text.find("type=10 ") != std::string::npos ||
                   t.Text.find("type=12 ") != std::string::npos) &&
                  t.Text.find("status=17") != std::string::npos;
    EXPECT_EQ(writes, 6);

    const std::vector<std::uint8_t> after = ConfigBytes(r);
    ExpectOnlyChanged(before, after, 140, 146);
    EXPECT_EQ(WordAt(after, 140), 9);
    EXPECT_EQ(WordAt(after, 142), 3);
    EXPECT_EQ(WordAt(after, 144), 30);
    const std::vector<std::uint8_t> betaAfter = MemberConfig(beta);
    ExpectOnlyChanged(betaBefore, betaAfter, 140, 146);
    EXPECT_EQ(WordAt(betaAfter, 140), 2);
    EXPECT_EQ(WordAt(betaAfter, 142), 3);
    EXPECT_EQ(WordAt(betaAfter, 144), 30);
    EXPECT_EQ(MemberConfig(gamma), gammaBefore);
    const std::string err = RigStderr(console.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

// Members read with a longer total than the controller's: the controller's
// countdown is raised to cover them, said once; Cancel writes nothing.
TEST(SetupGroupTiming, MemberOutlastingTheControllerExtendsItUntilCancel) {
    ScopedTimeScale scale(kScale);
    Rig r;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartGroup(r, beta, gamma, 9));  // 572 s each
    // With a window manager this time.
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(r.X, twm), 0);
    GroupConsole c;
    ASSERT_NO_FATAL_FAILURE(StartGroupConsole(r, c, beta));
    const std::vector<std::uint8_t> before = ConfigBytes(r);
    const int from = static_cast<int>(ReadTrace(c.Proc).size());
    const int seq = SendDriverCommand(c.Driver, "menu 42");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(
        WaitFor([&] { return FindTrace(ReadTrace(c.Proc), "box", "A Member's total", from) >= 0; },
                30000, 100))
        << ReadFileText(c.Proc.TracePath);
    Screenshot(r.X, "group-timing-extended");
    ASSERT_EQ(Drive(c.Driver, c.Proc, "box ok").Rc, 0);
    ASSERT_TRUE(
        WaitFor([&] { return FindTrace(ReadTrace(c.Proc), "dialog-open", "1900", from) >= 0; },
                30000, 100));
    // 2 + 60 x 9 + 30 = 572: nine minutes cover the members.
    EXPECT_EQ(std::stoi(Drive(c.Driver, c.Proc, "read 1903").Text), 9);
    ExpectTimingFieldsWhole(c.Driver, c.Proc, {"2", "9", "30"});
    Screenshot(r.X, "group-timing-twm");
    int boxes = 0;
    for (const TraceLine& t : ReadTrace(c.Proc)) boxes += t.Event == "box";
    EXPECT_EQ(boxes, 2);  // the member box at start-up, and this one
    const int closing = static_cast<int>(ReadTrace(c.Proc).size());
    ASSERT_EQ(Drive(c.Driver, c.Proc, "press 1907").Rc, 0);
    ASSERT_TRUE(
        WaitFor([&] { return FindTrace(ReadTrace(c.Proc), "dialog-close", "1900", closing) >= 0; },
                10000, 100));
    for (const TraceLine& t : ReadTrace(c.Proc))
        EXPECT_FALSE(t.Event == "send" && (t.Text.find("type=10 ") != std::string::npos ||
                                           t.Text.find("type=12 ") != std::string::npos))
            << t.Text;
    EXPECT_EQ(ConfigBytes(r), before);
}

}  // namespace
