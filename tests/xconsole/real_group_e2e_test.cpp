// A real UPS group in the graphical console on Xvfb under twm (inside
// kvx-isolate), driven as a user drives it: a Kvxc on the simulated ASCII
// UPS here (wink 2 s, down time 30 s) and Kvxm members on peer hosts. The
// group timing dialog opens whole in fresh consoles whatever its chart
// holds; the lists follow members that leave and join; an unload of the
// whole group after a member's own unload says done. Screenshots of every
// opening are kept as artefacts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/group_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kScale = 5;
constexpr const char* kCode = "Group";
constexpr const char* kController = "10.77.0.1";
constexpr int kSetupMenu = 40;

// ---- The group ------------------------------------------------------------------------

// A Kvxm on the peer host `name` at 10.78.<net>.2 with a one-minute
// countdown, started and joined.
void AddMember(MemberMonitor& m, const std::string& name, int net) {
    ConfigRecord config = DefaultConfig(kCode);
    config.WinkTime = 2;
    config.CountdownTime = 1;
    config.ShutdownLead = 30;
    ASSERT_NO_FATAL_FAILURE(InstallMember(m, name, net, config));
    ASSERT_NO_FATAL_FAILURE(StartMember(m));
    ASSERT_TRUE(WaitMemberListed(m, 30000)) << MonitorStderr(m.Proc);
}

// Whether the controller lists the address in one of its member slots.
bool ControllerLists(const std::string& address) {
    ClientSocket sock;
    if (OpenUdpSocket(sock) != 0) return true;
    for (int slot = 0; slot < 64; ++slot)
        if (MemberAddressAt(sock, UdpEndpoint(kController), slot) == address) return true;
    return false;
}

// The member unloaded by a request of the test's own: it leaves the group
// as it stops.
void UnloadMember(MemberMonitor& m) {
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    Received a;
    ASSERT_TRUE(Login(sock, UdpEndpoint(m.Address), kCode, a, 5000));
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, kCode);
    ASSERT_TRUE(Exchange(sock, UdpEndpoint(m.Address), MsgUnloadMonitor, code, sizeof code, a,
                         5000));
    ASSERT_TRUE(WaitMonitorExit(m.Proc, 15000)) << MonitorStderr(m.Proc);
    ASSERT_TRUE(WaitFor([&] { return !ControllerLists(m.Address); }, 10000, 200));
}

struct Group {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    RigProcess Twm;
};

// The controller with its UPS and `countdown` minutes, Xvfb and twm.
void StartGroup(Group& g, int countdown) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    g.Sim = std::make_unique<AsciiUpsSim>();
    ASSERT_EQ(StartAsciiSim(*g.Sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, g.Sim->Line.Line.SlavePath);
    spec.Config.WinkTime = 2;
    spec.Config.CountdownTime = static_cast<std::uint16_t>(countdown);
    spec.Config.ShutdownLead = 30;
    SetAccessCode(spec.Config, kCode);
    ASSERT_EQ(StartSession(spec, {}, g.Inst, g.Mon, kCode, StepMs), "");
    // The UPS has said what it is: the down time is served.
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            const Received a = AskLocal(sock, MsgSystemInfo);
            return a.Status == 0 && SystemInfoOf(a).SupportedTypes[MsgGetShutdownLead] != 0;
        },
        StepMs, 200));
    ASSERT_EQ(StartXServer(g.X), 0) << RigStderr(g.X.Proc);
    ASSERT_EQ(StartWindowManager(g.X, g.Twm), 0);
}

// The controller with `countdown` minutes and both members, joined.
void StartGroupOfThree(Group& g, int countdown, MemberMonitor& beta, MemberMonitor& gamma) {
    ASSERT_NO_FATAL_FAILURE(StartGroup(g, countdown));
    ASSERT_NO_FATAL_FAILURE(AddMember(beta, "beta", 1));
    ASSERT_NO_FATAL_FAILURE(AddMember(gamma, "gamma", 2));
}

// ---- The console ----------------------------------------------------------------------

struct Console {
    ConsoleDriver Driver;
    ConsoleProcess Proc;
};

// A fresh console named the controller, its menus set.
void StartGroupConsole(Group& g, Console& c, const std::string& name) {
    const std::string env = MakeConsoleDriver(c.Driver, "driver-" + name);
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(StartConsole(g.X, {"-a", kCode, kController}, c.Proc, name, {env}), 0);
    ASSERT_TRUE(WaitTrace(c.Proc, "ready", "", StepMs)) << RigStderr(c.Proc.Proc);
    ASSERT_TRUE(WaitFor([&] { return TracedSensitive(ReadTrace(c.Proc), kSetupMenu, false); },
                        30000))
        << ReadFileText(c.Proc.TracePath);
}

std::string Do(Console& c, const std::string& command) {
    return DriveExpect(c.Driver, c.Proc, command, 0, 30000);
}

// A menu item chosen with the pointer and its mnemonic, as a user does.
void ChooseMenuItem(Group& g, Console& c, int menu, const char* key) {
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, g.X.Name));
    ASSERT_TRUE(XDoTool(g.X, {"mousemove", "5", "5"}));
    ASSERT_TRUE(ClickMenuBar(g.X, c.Proc, menu));
    ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) >= 1; }, 5000))
        << ReadFileText(c.Proc.TracePath);
    ASSERT_TRUE(XDoTool(g.X, {"key", key}));
}

// Opens a dialog from its menu and waits until it is shown; the trace
// line it was shown at.
int OpenFromMenu(Group& g, Console& c, int menu, const char* key, int dialog) {
    const int from = TraceLength(c.Proc);
    ChooseMenuItem(g, c, menu, key);
    EXPECT_TRUE(WaitTraceEvent(c.Proc, "dialog-shown", std::to_string(dialog), from, 60000))
        << ReadFileText(c.Proc.TracePath);
    return FindTrace(ReadTrace(c.Proc), "dialog-shown", std::to_string(dialog), from);
}

void CloseWith(Console& c, int button, int dialog) {
    const int from = TraceLength(c.Proc);
    Do(c, "press " + std::to_string(button));
    ASSERT_TRUE(WaitTraceEvent(c.Proc, "dialog-close", std::to_string(dialog), from))
        << ReadFileText(c.Proc.TracePath);
}

// The texts of a list's rows as the driver reads them.
std::vector<std::string> ListRows(Console& c, int id) {
    const std::string read = Do(c, "read " + std::to_string(id));
    std::vector<std::string> rows;
    const std::size_t bar = read.find('|');
    if (bar == std::string::npos) return rows;
    std::string rest = read.substr(bar + 1);
    for (std::size_t at; !rest.empty();) {
        at = rest.find(',');
        rows.push_back(rest.substr(0, at));
        if (at == std::string::npos) break;
        rest.erase(0, at + 1);
    }
    return rows;
}

// The hosts a list's rows name, in order: "alpha", "beta", "gamma".
std::vector<std::string> HostsOf(const std::vector<std::string>& rows) {
    std::vector<std::string> hosts;
    for (const std::string& r : rows) {
        const std::size_t open = r.find('(');
        const std::size_t close = r.find(')', open);
        if (open != std::string::npos && close != std::string::npos)
            hosts.push_back(r.substr(open + 1, close - open - 1));
    }
    return hosts;
}

std::vector<std::string> TimingHosts(Group& g, Console& c) {
    OpenFromMenu(g, c, kSetupMenu, "s", 1900);
    const std::vector<std::string> hosts = HostsOf(ListRows(c, 1901));
    CloseWith(c, 1907, 1900);
    return hosts;
}

std::vector<std::string> UnloadHosts(Group& g, Console& c) {
    OpenFromMenu(g, c, 60, "u", 2900);
    const std::vector<std::string> hosts = HostsOf(ListRows(c, 2901));
    CloseWith(c, 2903, 2900);
    return hosts;
}

// ---- What the screen shows ----------------------------------------------------------------

struct ScreenRect {
    int X = 0, Y = 0;
    unsigned W = 0, H = 0;
};

// A control's (or its named child's) window as the X server has it.
ScreenRect ServerRect(XProbe& probe, Console& c, const std::string& what,
                      unsigned long* shell = nullptr) {
    ScreenRect r;
    unsigned long top = 0;
    const std::string root = Do(c, "root " + what);
    if (std::sscanf(root.c_str(), "%*d %*d %*d %*d %lx", &top) != 1) {
        ADD_FAILURE() << what << ": " << root;
        return r;
    }
    if (shell) *shell = top;
    const unsigned long window = std::strtoul(Do(c, "xwin " + what).c_str(), nullptr, 16);
    EXPECT_TRUE(ScreenBox(probe, window, r.X, r.Y, r.W, r.H)) << what;
    return r;
}

bool Inside(const ScreenRect& in, const ScreenRect& out) {
    return in.X >= out.X && in.Y >= out.Y &&
           in.X + static_cast<int>(in.W) <= out.X + static_cast<int>(out.W) &&
           in.Y + static_cast<int>(in.H) <= out.Y + static_cast<int>(out.H);
}

// The timing dialog as shown at trace line `shownAt`: mapped at the size it
// was shown with and not grown since (nothing raced the window manager),
// each field, its caption and its value whole in the window, the three
// fields equally tall, the values those of the controller's row.
void ExpectTimingWhole(Group& g, Console& c, int shownAt, int countdown, const std::string& shot) {
    SCOPED_TRACE(shot);
    const std::vector<TraceLine> lines = ReadTrace(c.Proc);
    ASSERT_GE(shownAt, 0);
    unsigned shownWidth = 0, shownHeight = 0;
    ASSERT_EQ(std::sscanf(lines[static_cast<std::size_t>(shownAt)].Text.c_str(), "%*d %ux%u",
                          &shownWidth, &shownHeight),
              2);
    for (std::size_t i = static_cast<std::size_t>(shownAt); i < lines.size(); ++i)
        EXPECT_FALSE(lines[i].Event.rfind("dialog-fit", 0) == 0) << lines[i].Text;
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, g.X.Name));
    unsigned long shell = 0;
    ServerRect(probe, c, "0", &shell);
    ScreenRect window;
    ASSERT_TRUE(WaitFor([&] { return WindowViewable(probe, shell); }, 10000));
    ASSERT_TRUE(ScreenBox(probe, shell, window.X, window.Y, window.W, window.H));
    EXPECT_EQ(window.W, shownWidth);
    EXPECT_EQ(window.H, shownHeight);
    const std::vector<int> values = {2, countdown, 30};
    unsigned fieldHeight = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string id = std::to_string(1902 + k);
        for (const char* part : {"label", "editfield"}) {
            const ScreenRect r = ServerRect(probe, c, id + " " + part);
            EXPECT_TRUE(Inside(r, window)) << id << " " << part;
            if (std::string(part) != "editfield") continue;
            if (k == 0) fieldHeight = r.H;
            EXPECT_EQ(r.H, fieldHeight) << id;
            EXPECT_GE(r.H, 20u) << id;
        }
        const std::string read = Do(c, "read " + id);
        EXPECT_EQ(read, std::to_string(values[static_cast<std::size_t>(k)]) + "|" +
                            std::to_string(values[static_cast<std::size_t>(k)]))
            << id;
    }
    EXPECT_EQ(std::atoi(Do(c, "fit").c_str()), 0);
    Screenshot(g.X, shot);
}

// ---- Tests ------------------------------------------------------------------------------

// Twenty openings of the group timing dialog, each first opening in a fresh
// console, with the controller's countdown at 2, 3 and 10 minutes (the
// chart's scale and bars change with it): every one whole at the size it
// was shown, the console never waiting on the window manager.
TEST(GroupTimingDialog, OpensWholeEveryTimeWhateverItsChartHolds) {
    ScopedTimeScale scale(kScale);
    Group g;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartGroupOfThree(g, 2, beta, gamma));
    struct Round {
        int Countdown, Openings;
    };
    int openings = 0;
    for (const Round round : {Round{2, 7}, Round{3, 7}, Round{10, 6}}) {
        Console c;
        ASSERT_NO_FATAL_FAILURE(StartGroupConsole(g, c,
                                                  "timing-" + std::to_string(round.Countdown)));
        for (int n = 1; n <= round.Openings; ++n) {
            const int shown = OpenFromMenu(g, c, kSetupMenu, "s", 1900);
            ASSERT_NO_FATAL_FAILURE(ExpectTimingWhole(g, c, shown, round.Countdown,
                                                      "timing-" + std::to_string(round.Countdown) +
                                                          "-" + std::to_string(n)));
            ++openings;
            if (n < round.Openings || round.Countdown == 10) {
                CloseWith(c, 1907, 1900);
                continue;
            }
            // The next round's countdown, written from the dialog.
            Do(c, "set 1903 " + std::to_string(round.Countdown == 2 ? 3 : 10));
            const int from = TraceLength(c.Proc);
            Do(c, "press 1905");
            ASSERT_TRUE(WaitTraceEvent(c.Proc, "dialog-close", "1900", from, 60000));
        }
        for (const TraceLine& t : ReadTrace(c.Proc))
            EXPECT_NE(t.Event, "dialog-fit-wait") << t.Text;
        ExpectNoSanitizerReport(c.Proc);
    }
    EXPECT_EQ(openings, 20);
    ConfigRecord cfg{};
    ASSERT_EQ(ReadConfig(g.Inst, cfg), FixtureOk);
    EXPECT_EQ(cfg.CountdownTime, 10);
}

// A member that joins after the console started, leaves, and joins again:
// the timing dialog and the unload list show the group as it is each time
// they open.
TEST(GroupLists, FollowMembersThatLeaveAndJoin) {
    ScopedTimeScale scale(kScale);
    Group g;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartGroup(g, 3));
    ASSERT_NO_FATAL_FAILURE(AddMember(beta, "beta", 1));
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartGroupConsole(g, c, "lists"));
    EXPECT_EQ(TimingHosts(g, c), (std::vector<std::string>{"alpha", "beta"}));

    // Gamma joins: the console has never heard of it.
    ASSERT_NO_FATAL_FAILURE(AddMember(gamma, "gamma", 2));
    EXPECT_EQ(TimingHosts(g, c), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    Screenshot(g.X, "joined");

    // Beta leaves.
    ASSERT_NO_FATAL_FAILURE(UnloadMember(beta));
    EXPECT_EQ(UnloadHosts(g, c), (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_EQ(TimingHosts(g, c), (std::vector<std::string>{"alpha", "gamma"}));
    OpenFromMenu(g, c, 60, "u", 2900);
    Screenshot(g.X, "beta-left");
    CloseWith(c, 2903, 2900);

    // And comes back.
    ASSERT_NO_FATAL_FAILURE(StartMember(beta));
    ASSERT_TRUE(WaitMemberListed(beta, 30000)) << MonitorStderr(beta.Proc);
    EXPECT_EQ(UnloadHosts(g, c), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(TimingHosts(g, c), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    ExpectNoSanitizerReport(c.Proc);
}

// A member unloaded from the list is gone from it; "unload all" after that
// unloads the controller and the other member and says done: no failure
// held on the screen, no node left selected.
TEST(GroupUnload, UnloadAllAfterAMembersUnloadSaysDone) {
    ScopedTimeScale scale(kScale);
    Group g;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartGroupOfThree(g, 3, beta, gamma));
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartGroupConsole(g, c, "unload"));

    const auto unload = [&](int row, const char* shot) {
        OpenFromMenu(g, c, 60, "u", 2900);
        Do(c, "set 2901 " + std::to_string(row));
        Screenshot(g.X, shot);
        const int from = TraceLength(c.Proc);
        const int seq = SendDriverCommand(c.Driver, "press 2902");
        ASSERT_GE(seq, 0);
        ASSERT_TRUE(WaitTraceEvent(c.Proc, "box", "terminate all nodes selected", from));
        Do(c, "box ok");
        EXPECT_TRUE(WaitDriverReply(c.Proc, seq, 60000).Answered);
    };
    // Beta alone (the list's second row).
    int from = TraceLength(c.Proc);
    ASSERT_NO_FATAL_FAILURE(unload(1, "beta-chosen"));
    ASSERT_TRUE(WaitTraceEvent(c.Proc, "unload", "row=1", from, 60000))
        << ReadFileText(c.Proc.TracePath);
    EXPECT_GE(FindTrace(ReadTrace(c.Proc), "unload", "done", from), 0);
    EXPECT_TRUE(WaitMonitorExit(beta.Proc, 15000));

    // The list offers alpha and gamma only; all of them go.
    EXPECT_EQ(UnloadHosts(g, c), (std::vector<std::string>{"alpha", "gamma"}));
    from = TraceLength(c.Proc);
    ASSERT_NO_FATAL_FAILURE(unload(0, "all-chosen"));
    ASSERT_TRUE(WaitTraceEvent(c.Proc, "select", "-1", from, 60000))
        << ReadFileText(c.Proc.TracePath);
    const std::vector<TraceLine> lines = ReadTrace(c.Proc);
    std::vector<std::string> after;
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i)
        if (lines[i].Event == "unload")
            after.push_back(lines[i].Fields.at(0) + " " + lines[i].Fields.back());
    EXPECT_EQ(after, (std::vector<std::string>{"row=0 done", "row=1 done"}));
    for (MonitorProcess* m : {&g.Mon, &gamma.Proc}) {
        EXPECT_TRUE(WaitMonitorExit(*m, 15000));
        EXPECT_EQ(MonitorExitCode(*m), 1);
    }
    Screenshot(g.X, "all-unloaded");
    ExpectNoSanitizerReport(c.Proc);
}

}  // namespace
