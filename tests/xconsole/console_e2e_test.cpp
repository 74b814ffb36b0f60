// kvxconX end to end: the real console on Xvfb inside kvx-isolate, a real
// Kvxc watching the simulated ASCII UPS (or kvx_fakemon for answers no
// monitor gives), the datagrams on the wire from a packet tap, and the
// console's own trace for what it decided.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/datagram_tap.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// The access code the demo monitor accepts, and the one most consoles here pass with -a.
constexpr const char* kCode = "demo";
constexpr int kStartMs = StepMs;  // a console or monitor coming up

// The address the tests log in to and look for in the console's trace. It comes from the isolation
// environment when set, otherwise a fixed default.
std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "10.77.0.1";
}

// A Kvxc whose UPS is the simulated ASCII UPS, answering the access code `code`.
struct DemoMonitor {
    // Members are destroyed in reverse order: the monitor process first, then the installation,
    // then the simulator it talks to.
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
};

// A failed ASSERT here returns from this helper only, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE. The monitor is pointed at the simulator's line through its slave path
// before the session starts.
void StartDemoMonitor(DemoMonitor& m, const char* code = kCode) {
    m.Sim = std::make_unique<AsciiUpsSim>();
    ASSERT_EQ(StartAsciiSim(*m.Sim), 0);
    InstallSpec spec = SessionSpec();
    SetAccessCode(spec.Config, code);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, m.Sim->Line.Line.SlavePath);
    const std::string why = StartSession(spec, {}, m.Inst, m.Proc, code, kStartMs);
    ASSERT_EQ(why, "");
    // Once the UPS has said what it is, the monitor's map of supported types
    // (which the menus follow) stays as it is.
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    // Each attempt logs in with a 1 s wait, and attempts repeat every 200 ms until kStartMs
    // passes. The monitor counts as ready only once its system information reports the bypass
    // class.
    ASSERT_TRUE(WaitFor(
        [&] {
            Received answer;
            return Login(sock, UdpEndpoint(HostAddress()), code, answer, 1000) &&
                   SystemInfoOf(answer).UpsClass == UpsClassBypass;
        },
        kStartMs, 200));
}

// Checks isolation before starting a server, so a run outside kvx-isolate fails with the reason
// instead of touching the host's display.
void StartX(XServer& x) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
}

void Launch(const XServer& x, ConsoleProcess& c, const std::vector<std::string>& args,
            const std::string& name, const std::vector<std::string>& env = {}) {
    ASSERT_EQ(StartConsole(x, args, c, name, env), 0);
}

// The console writes "ready" to its trace once it is up; on failure its stderr and whole trace go
// into the message.
void WaitReady(ConsoleProcess& c) {
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs))
        << RigStderr(c.Proc) << ReadFileText(c.TracePath);
}

// No sanitizer report and no toolkit warning of the console's own making.
void ExpectCleanStderr(const ConsoleProcess& c) { ExpectNoSanitizerReport(c); }

// The menus a node's system information allows, written out from the
// sensitivity table for the items the console rules.
std::map<int, bool> ExpectedMenus(const SystemInfo& s, bool standAlone) {
    // m(t) is true when supported-type slot t is non-zero; each leaf item needs all of the slots
    // it names.
    const auto m = [&](int t) { return s.SupportedTypes[t] != 0; };
    const bool a = s.AuthorisedFlag != 0;
    std::map<int, bool> e;
    // Items 21 and 45 depend only on mode: they are on unless the console is stand-alone.
    e[21] = !standAlone;
    e[41] = m(7) && m(8);
    e[46] = m(45) && m(59);
    e[48] = m(76);
    e[47] = m(70);
    e[49] = m(74);
    e[43] = m(13) && m(14);
    e[45] = !standAlone;
    e[42] = m(9) && m(10);
    e[445] = m(89) && m(90);
    // Parent 40 needs the code accepted and at least one child on. For example, with slots 7 and 8
    // set, 41 is on, so 40 follows AuthorisedFlag.
    e[40] = a && (e[41] || e[46] || e[48] || e[47] || e[49] || e[43] || e[45] || e[42] || e[445]);
    e[53] = e[54] = !standAlone;
    // Items 51 and 52 need slot 27 or slot 28, and also the accepted code.
    e[51] = e[52] = (m(27) || m(28)) && a;
    // Parent 50 does not need the code: a stand-alone false keeps 53 and 54 on, so 50 stays on
    // even when the code is refused.
    e[50] = e[51] || e[52] || e[53] || e[54];
    e[62] = m(29) || m(30) || m(31);
    e[63] = m(78);
    e[61] = m(34);
    // Parent 60, like 40, needs the accepted code as well as one of its children.
    e[60] = a && (e[62] || e[63] || e[61]);
    e[71] = m(18) && m(17);
    e[72] = m(21) && m(20);
    e[73] = m(92) && m(89);
    // Parent 70 needs no code, only one of its three children.
    e[70] = e[71] || e[72] || e[73];
    return e;
}

// Uses EXPECT, so a failed open or login is reported and the test goes on with whatever
// SystemInfoOf makes of the answer.
SystemInfo AskSystemInfo(const char* code) {
    ClientSocket sock;
    EXPECT_EQ(OpenUdpSocket(sock), 0);
    Received answer;
    EXPECT_TRUE(Login(sock, UdpEndpoint(HostAddress()), code, answer, 5000));
    return SystemInfoOf(answer);
}

// The console sets its menus item by item as the answers come in (seconds
// apart on a busy machine): they are checked once all are as wanted, or
// after 15 s.
void ExpectMenus(const ConsoleProcess& c, const std::map<int, bool>& want,
                 const std::string& what) {
    // WaitFor's result is not checked. Whether all items matched within 15 s or not, the final
    // loop reports each mismatch in the last trace read.
    std::vector<TraceLine> lines;
    WaitFor(
        [&] {
            lines = ReadTrace(c);
            for (const auto& [id, on] : want)
                if (TracedSensitive(lines, id) != on) return false;
            return true;
        },
        15000, 100);
    for (const auto& [id, on] : want)
        EXPECT_EQ(TracedSensitive(lines, id), on) << what << " item " << id;
}

// Counts poll events whose text equals `text` exactly, across the whole trace so far.
int CountPolls(const ConsoleProcess& c, const std::string& text) {
    int n = 0;
    for (const TraceLine& t : ReadTrace(c)) n += t.Event == "poll" && t.Text == text;
    return n;
}

// ---- Command line --------------------------------------------------------------

TEST(ConsoleStart, BadCommandLinesPrintTheUsageAndOpenNoDisplay) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    // Display :9 has no server, so any attempt to open a display would show on stderr.
    XServer none;  // nothing listens on :9
    none.Name = ":9";
    const std::vector<std::vector<std::string>> cases = {
        {"-poll", "-5", "alpha"},
        {"alpha", "-poll"},
        {"-poll", "soon"},
        {"my-host"},
        {std::string(60, 'h')},
        {"-a", std::string(60, 'c')},
        {"-nets", "/" + std::string(300, 'n')},
        {"-timeout"},
        {"-geometry", "10x10"},
    };
    // Each case gets its own name, so their traces and output do not mix.
    int n = 0;
    for (const auto& args : cases) {
        ConsoleProcess c;
        Launch(none, c, args, "usage" + std::to_string(n++));
        ASSERT_TRUE(WaitRigExit(c.Proc, 20000)) << args[0];
        EXPECT_EQ(RigExitCode(c.Proc), 0) << args[0];
        // Each bad command line ends with status 0 and the usage line, ending in "\n\r", on
        // stdout.
        EXPECT_EQ(RigStdout(c.Proc),
                  "USAGE: kvxconX [host] [-aA AccessCode] [-nets NetworksFile]\n\r")
            << args[0];
        // Nothing past the command line ran: no display opened, no trace begun.
        EXPECT_EQ(RigStderr(c.Proc), "") << args[0];
        EXPECT_FALSE(PathExists(c.TracePath)) << args[0];
    }
}

// ---- Polling a real monitor ------------------------------------------------------

TEST(ConsolePolling, PollsTheMonitorInTurnAndFollowsItsTypes) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    Launch(x, c, {"-a", kCode, "-poll", "5", "alpha"}, "console");
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));

    // The console's requests: to the kvx port from a port of its own.
    const auto requests = [&] {
        std::vector<TappedDatagram> out;
        for (const TappedDatagram& d : tap.Seen())
            if (d.ToMonitor && d.FromPort != 3069) out.push_back(d);
        return out;
    };
    // Three type-0 requests means the console has begun polling in turn, past its first contact.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto r = requests();
            return std::count_if(r.begin(), r.end(), [](auto& d) { return d.Type == 0; }) >= 3;
        },
        30000, 100));
    const std::vector<TappedDatagram> sent = requests();
    // Every request must share the first one's source port: the console sends from a single
    // socket.
    const std::uint16_t port = sent.front().FromPort;
    std::vector<int> types;
    for (const TappedDatagram& d : sent) {
        EXPECT_EQ(d.FromPort, port);
        types.push_back(d.Type);
    }
    // The direct contact, the controller's 64 member slots, then the polls
    // in turn.
    ASSERT_GE(types.size(), 72u);
    EXPECT_EQ(types[0], 0);
    EXPECT_EQ(std::count(types.begin() + 1, types.begin() + 65, int{MsgGetMember}), 64);
    // Positions 65 to 71 hold the first round of polls in order, starting and ending with type 0.
    EXPECT_EQ(std::vector<int>(types.begin() + 65, types.begin() + 72),
              (std::vector<int>{0, 1, 4, 5, 6, 2, 0}));
    // Every datagram to or from the console's port is 512 bytes. Type-0 requests carry the code,
    // and type-0 replies report it accepted.
    for (const TappedDatagram& d : tap.Seen()) {
        if (d.FromPort != port && d.ToPort != port) continue;
        EXPECT_EQ(d.Size, 512u) << "type " << int(d.Type);
        if (d.Type != 0) continue;
        if (d.ToMonitor) {
            EXPECT_EQ(d.Code, kCode);
        } else {
            EXPECT_EQ(d.Authorised, 1);
        }
    }
    // No poll of a type again within its 5 s, by the console's clock (whole
    // seconds) and on the wire.
    std::map<int, long> lastMs;
    // Index 0 is the direct contact and member requests are not polls, so both are skipped when
    // spacing is checked.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const int t = sent[i].Type;
        if (t == MsgGetMember) continue;
        if (lastMs.count(t)) {
            // On the wire only 4000 ms is required. The console's clock has whole seconds, so
            // sends at 10.9 s and 15.0 s are 5 apart by its clock (10 and 15) but only 4.1 s apart
            // in real time.
            EXPECT_GE(sent[i].Ms - lastMs[t], 4000) << "type " << t;
        }
        lastMs[t] = sent[i].Ms;
    }
    std::map<std::string, long> lastNow;
    for (const TraceLine& t : ReadTrace(c)) {
        if (t.Event != "send") continue;
        const std::string type = t.Fields.size() > 1 ? t.Fields[1] : "";
        if (lastNow.count(type)) {
            // By the console's own whole-second clock, two sends of the same type are at least 5
            // apart, matching "-poll 5".
            EXPECT_GE(t.Now - lastNow[type], 5) << type;
        }
        lastNow[type] = t.Now;
    }

    // The menus follow the node's supported types and its answer to the code.
    const SystemInfo info = AskSystemInfo(kCode);
    ASSERT_EQ(info.AuthorisedFlag, 1);
    const std::map<int, bool> want = ExpectedMenus(info, false);
    ExpectMenus(c, want, "authorised");
    // Items 20 and 30 are on no matter what the monitor answers.
    EXPECT_TRUE(TracedSensitive(ReadTrace(c), 20));
    EXPECT_TRUE(TracedSensitive(ReadTrace(c), 30));

    // Each menu opened with the pointer: the sensitive ones drop down.
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    // Menus 20, 30 and 80 always drop down; the others only when the computed map has them
    // sensitive.
    for (const int id : {20, 30, 40, 50, 60, 70, 80}) {
        const bool on = id == 20 || id == 30 || id == 80 || want.at(id);
        ASSERT_TRUE(ClickMenuBar(x, c, id)) << id;
        if (on) {
            EXPECT_TRUE(WaitFor([&] { return MappedMenuCount(probe) == 1; }, 3000)) << id;
        } else {
            // An insensitive menu is given 500 ms to show nothing, because absence cannot be
            // waited for directly.
            usleep(500 * 1000);
            EXPECT_EQ(MappedMenuCount(probe), 0) << id;
        }
        Screenshot(x, "menu-" + std::to_string(id));
        // Escape closes the menu, and the next menu is clicked only once none is mapped.
        XDoTool(x, {"key", "Escape"});
        EXPECT_TRUE(WaitFor([&] { return MappedMenuCount(probe) == 0; }, 3000)) << id;
    }
    EXPECT_TRUE(RigRunning(c.Proc));
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    // A console ended by a signal is expected to report that signal's number as its exit code.
    EXPECT_EQ(RigExitCode(c.Proc), SIGTERM);
    ExpectCleanStderr(c);
}

// Without "-a" the access-code dialog comes first; its hidden field follows
// the edits and the code it stores is the one the polls carry.
TEST(ConsoleAccessCode, DialogSetsTheCodeOrLeavesItEmpty) {
    DemoMonitor mon;
    // The monitor here accepts "xab", the code the key sequence below is meant to leave in the
    // field.
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon, "xab"));
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    // Collects the code in each type-0 request from the console's own port.
    const auto codes = [&] {
        std::vector<std::string> out;
        for (const TappedDatagram& d : tap.Seen())
            if (d.ToMonitor && d.FromPort != 3069 && d.Type == 0) out.push_back(d.Code);
        return out;
    };

    ConsoleProcess c;
    Launch(x, c, {"alpha"}, "typed");
    ASSERT_TRUE(WaitTrace(c, "dialog-open", "2600", kStartMs)) << RigStderr(c.Proc);
    // Nothing goes out before the code is known.
    EXPECT_TRUE(codes().empty());
    // Typing a, b, c gives "abc", BackSpace makes "ab", Home moves to the start, and x makes
    // "xab".
    for (const char* k : {"a", "b", "c", "BackSpace", "Home", "x"})
        ASSERT_TRUE(XDoTool(x, {"key", "--delay", "50", k}));
    usleep(300 * 1000);
    Screenshot(x, "access-code");
    ASSERT_TRUE(XDoTool(x, {"key", "Return"}));
    WaitReady(c);
    // Two type-0 requests, all carrying "xab", show that the stored code is the one typed and not
    // the hidden field's display.
    ASSERT_TRUE(WaitFor([&] { return codes().size() >= 2; }, 30000, 100));
    for (const std::string& code : codes()) EXPECT_EQ(code, "xab");
    const SystemInfo info = AskSystemInfo("xab");
    ASSERT_EQ(info.AuthorisedFlag, 1);
    ASSERT_TRUE(WaitFor([&] { return TracedSensitive(ReadTrace(c), 40, false); }, 15000));
    ExpectMenus(c, ExpectedMenus(info, false), "typed code");
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    ExpectCleanStderr(c);

    // Cancel keeps the empty code: Setup and the UPS's shutdown items stay
    // insensitive.
    tap.Stop();
    // A fresh tap, so only the second console's datagrams are counted.
    DatagramTap tap2;
    ASSERT_EQ(tap2.Start(), 0);
    ConsoleProcess e;
    Launch(x, e, {"alpha"}, "cancelled");
    ASSERT_TRUE(WaitTrace(e, "dialog-open", "2600", kStartMs)) << RigStderr(e.Proc);
    // The q typed before Escape must be thrown away: a cancelled dialog leaves the code empty.
    ASSERT_TRUE(XDoTool(x, {"key", "q"}));
    ASSERT_TRUE(XDoTool(x, {"key", "Escape"}));
    ASSERT_TRUE(WaitTrace(e, "access-code", "cancelled", 10000));
    WaitReady(e);
    // Every type-0 request from the cancelled console carries an empty code; two of them are
    // waited for.
    ASSERT_TRUE(WaitFor(
        [&] {
            int n = 0;
            for (const TappedDatagram& d : tap2.Seen())
                if (d.ToMonitor && d.FromPort != 3069 && d.Type == 0) {
                    EXPECT_EQ(d.Code, "");
                    ++n;
                }
            return n >= 2;
        },
        30000, 100));
    // The expected menus come from the monitor's own answer to an empty code, which must refuse
    // it.
    const SystemInfo refused = AskSystemInfo("");
    EXPECT_EQ(refused.AuthorisedFlag, 0);
    ExpectMenus(e, ExpectedMenus(refused, false), "cancelled");
    const std::vector<TraceLine> lines = ReadTrace(e);
    for (const int id : {40, 51, 52}) EXPECT_FALSE(TracedSensitive(lines, id)) << id;
    kill(e.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(e.Proc, 10000));
    ExpectCleanStderr(e);
}

// From the File menu while polling: the code stays scrambled on the wire
// and the polls stay authorised while the dialog is up; a window-manager
// close is its Cancel, and the dialog opens afresh the next time.
TEST(ConsoleAccessCode, MenuDialogWhilePollingAndWindowManagerClose) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    // A window manager is needed for the close request sent later in each round.
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(x, twm), 0);
    ConsoleProcess c;
    // "-poll 1" keeps type-0 polls frequent, so they show up while the dialog is open.
    Launch(x, c, {"-a", kCode, "-poll", "1", "alpha"}, "menu");
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    // Two rounds, so the second shows the dialog opening afresh after a close.
    for (int round = 0; round < 2; ++round) {
        // Trace length before the menu opens; the dialog-open and the cancel are looked for only
        // after it.
        const int opened = static_cast<int>(ReadTrace(c).size());
        // A synchronous move to where the pointer already is never ends.
        ASSERT_TRUE(XDoTool(x, {"mousemove", "5", "5"}));
        ASSERT_TRUE(ClickMenuBar(x, c, 20));
        const bool dropped = WaitFor([&] { return MappedMenuCount(probe) >= 1; }, 3000);
        Screenshot(x, "file-menu-" + std::to_string(round));
        ASSERT_TRUE(dropped) << ReadFileText(c.TracePath);
        // Typing e in the dropped File menu picks the item that opens dialog 2600.
        ASSERT_TRUE(XDoTool(x, {"key", "e"}));
        ASSERT_TRUE(WaitFor(
            [&] { return FindTrace(ReadTrace(c), "dialog-open", "2600", opened) >= 0; }, 10000));
        std::vector<unsigned long> wins;
        ASSERT_TRUE(WaitFor(
            [&] {
                wins = WindowsNamed(probe, "Console Access Code Entry");
                return !wins.empty();
            },
            5000));
        // Only datagrams after the window appeared count, so the polls checked are those made
        // while the dialog is up.
        const std::size_t seenBefore = tap.Seen().size();
        // Polls go on with the code, answered as authorised.
        int asked = 0, answered = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                asked = answered = 0;
                const std::vector<TappedDatagram> seen = tap.Seen();
                for (std::size_t i = seenBefore; i < seen.size(); ++i) {
                    const TappedDatagram& d = seen[i];
                    // Skips non-type-0 datagrams and those whose port does not fit their
                    // direction. A request must come from a port other than 3069, and a reply from
                    // 3069.
                    if (d.Type != 0 || (d.FromPort == 3069) == d.ToMonitor) continue;
                    if (d.ToMonitor) {
                        EXPECT_EQ(d.Code, kCode);
                        ++asked;
                    } else {
                        EXPECT_EQ(d.Authorised, 1);
                        ++answered;
                    }
                }
                return asked >= 1 && answered >= 1;
            },
            20000, 200))
            << ReadFileText(c.TracePath);
        Screenshot(x, "menu-dialog-" + std::to_string(round));
        // Closing through the window manager must be logged as a cancel, the same as the dialog's
        // Cancel.
        ASSERT_TRUE(SendDeleteWindow(probe, wins.front()));
        ASSERT_TRUE(WaitFor(
            [&] { return FindTrace(ReadTrace(c), "access-code", "cancelled", opened) >= 0; },
            5000));
        EXPECT_TRUE(WaitFor(
            [&] { return WindowsNamed(probe, "Console Access Code Entry").empty(); }, 5000));
    }
    // Still the same code, still authorised.
    const std::size_t after = tap.Seen().size();
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<TappedDatagram> seen = tap.Seen();
            for (std::size_t i = after; i < seen.size(); ++i)
                if (seen[i].Type == 0 && seen[i].ToMonitor && seen[i].FromPort != 3069)
                    return seen[i].Code == kCode;
            return false;
        },
        10000, 100));
    EXPECT_TRUE(RigRunning(c.Proc));
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    ExpectCleanStderr(c);
}

TEST(ConsolePolling, WrongCodeAndStandAloneRuleTheirMenus) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess wrong, local;
    Launch(x, wrong, {"-a", "nope", "alpha"}, "wrong-code");
    // A stand-alone console takes no host; both consoles share one display.
    Launch(x, local, {"-a", kCode, "-StandAlone"}, "stand-alone");
    ASSERT_NO_FATAL_FAILURE(WaitReady(wrong));
    ASSERT_NO_FATAL_FAILURE(WaitReady(local));
    // Each console is waited on until a poll is answered with status 17, so its menus have answers
    // to follow.
    ASSERT_TRUE(WaitTrace(wrong, "poll", "type=0 status=17", 15000));
    ASSERT_TRUE(WaitTrace(local, "poll", "type=2 status=17", 15000));
    Screenshot(x, "two-consoles");

    // Wrong code: Setup and Shutdown insensitive, Maintenance not (its
    // for-Network items stay).
    const SystemInfo refused = AskSystemInfo("nope");
    EXPECT_EQ(refused.AuthorisedFlag, 0);
    ExpectMenus(wrong, ExpectedMenus(refused, false), "wrong code");
    const std::vector<TraceLine> w = ReadTrace(wrong);
    EXPECT_FALSE(TracedSensitive(w, 40));
    EXPECT_FALSE(TracedSensitive(w, 60));
    EXPECT_TRUE(TracedSensitive(w, 50));

    // Stand-alone: everything over "/tmp/s.kvx", the network items off.
    const std::vector<TraceLine> l = ReadTrace(local);
    EXPECT_GE(FindTrace(l, "network", "standalone=1"), 0);
    EXPECT_GE(FindTrace(l, "contact", MonitorSocketPath), 0);
    for (const int id : {21, 45, 53, 54}) EXPECT_FALSE(TracedSensitive(l, id)) << id;
    EXPECT_TRUE(TracedSensitive(l, 40));
    // The console's own socket: a fresh private name that goes when it ends.
    const auto consoleSockets = [] {
        std::string listing;
        RunProgram({"/bin/sh", "-c", "cd /tmp && ls | grep '^kvx[A-Za-z0-9]\\{6\\}$' || true"}, {},
                   listing, 5000);
        return listing;
    };
    const std::string names = consoleSockets();
    ASSERT_NE(names, "");
    // Takes the first listed name; the test expects the stand-alone console's socket to be the one
    // matched.
    const std::string name = "/tmp/" + names.substr(0, names.find('\n'));
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket: permission bits 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    // Two different signals, each expected back as the matching console's exit code.
    kill(local.Proc.Pid, SIGINT);
    kill(wrong.Proc.Pid, SIGQUIT);
    ASSERT_TRUE(WaitRigExit(local.Proc, 10000));
    ASSERT_TRUE(WaitRigExit(wrong.Proc, 10000));
    EXPECT_EQ(RigExitCode(local.Proc), SIGINT);
    EXPECT_EQ(RigExitCode(wrong.Proc), SIGQUIT);
    // After both consoles end, no socket name matching the pattern remains in /tmp.
    EXPECT_EQ(consoleSockets(), "");
    ExpectCleanStderr(local);
    ExpectCleanStderr(wrong);
}

TEST(ConsolePolling, StoppedMonitorFailsTheItemsAndTheyComeBack) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ClockOffset clock;
    // The console reads its clock offset from this file, so MoveClockOn can push its time forward
    // without waiting.
    ASSERT_TRUE(CreateClockOffset(clock, "/tmp/console.clock"));
    ConsoleProcess c;
    Launch(x, c, {"-a", kCode, "alpha"}, "console", {"KVX_CLOCK_OFFSET_FILE=" + clock.Path});
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    ASSERT_TRUE(WaitTrace(c, "poll", "type=2 status=17", 15000));
    // These ten items must all go insensitive once the monitor stops answering, and come back
    // afterwards.
    const std::vector<int> ten = {41, 40, 51, 52, 50, 62, 60, 71, 72, 70};
    const std::map<int, bool> want = ExpectedMenus(AskSystemInfo(kCode), false);
    ExpectMenus(c, want, "before");

    // SIGSTOP keeps the monitor's socket open but silent, so requests get no answer and no error.
    ASSERT_EQ(kill(mon.Proc.Pid, SIGSTOP), 0);
    // The request out when the monitor stopped ends 12 after its deadline:
    // the node's reply time + 5 + 10 s.
    const int sentAt = static_cast<int>(ReadTrace(c).size());
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "timeout", "", sentAt) >= 0; }, 25000,
                        100));
    std::vector<TraceLine> lines = ReadTrace(c);
    const int timeout = FindTrace(lines, "timeout", "", sentAt);
    int send = -1;
    // Walks back from the timeout line to the nearest send, the request that ran out.
    for (int i = timeout; i >= 0 && send < 0; --i)
        if (lines[static_cast<std::size_t>(i)].Event == "send") send = i;
    ASSERT_GE(send, 0);
    // The first successful contact line carries "reply=<seconds>", the monitor's reply time the
    // timeout is built from.
    const int contact = FindTrace(lines, "contact", "result=0");
    ASSERT_GE(contact, 0);
    long replySeconds = 0;
    for (const std::string& f : lines[static_cast<std::size_t>(contact)].Fields)
        if (f.rfind("reply=", 0) == 0) replySeconds = std::atol(f.c_str() + 6);
    const long waited =
        lines[static_cast<std::size_t>(timeout)].Ms - lines[static_cast<std::size_t>(send)].Ms;
    // The wait must fall between reply time + 15 s and reply time + 18 s. With reply=3 that is
    // 18000 to 21000 ms.
    EXPECT_GE(waited, (replySeconds + 15) * 1000);
    EXPECT_LE(waited, (replySeconds + 18) * 1000);

    // The console's clock moved on to let the other items run out quickly,
    // until the system information itself and one of the status blocks (which
    // tell the status line) ended 12.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (CountPolls(c, "type=0 status=12") > 0 &&
                FindTrace(ReadTrace(c), "status", "12") >= 0)
                return true;
            MoveClockOn(clock, 20);
            usleep(1200 * 1000);
            return false;
        },
        40000, 10));
    lines = ReadTrace(c);
    EXPECT_GE(FindTrace(lines, "status", "12"), 0);
    for (const int id : ten) EXPECT_FALSE(TracedSensitive(lines, id)) << id;
    Screenshot(x, "monitor-stopped");

    ASSERT_EQ(kill(mon.Proc.Pid, SIGCONT), 0);
    // The count taken just after SIGCONT means only a fresh accepted type-0 answer proves the
    // monitor is back.
    const int before = CountPolls(c, "type=0 status=17");
    ASSERT_TRUE(WaitFor([&] { return CountPolls(c, "type=0 status=17") > before; }, 20000, 100));
    ExpectMenus(c, want, "after");
    EXPECT_TRUE(RigRunning(c.Proc));
    ExpectCleanStderr(c);
}

// ---- Start-up failures ---------------------------------------------------------------

void AnswerBox(const XServer& x) {
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    std::vector<unsigned long> boxes;
    ASSERT_TRUE(WaitFor(
        [&] {
            boxes = WindowsNamed(probe, "Keelvolt Notification");
            return !boxes.empty() && WindowViewable(probe, boxes.front());
        },
        5000));
    int bx = 0, by = 0;
    ASSERT_TRUE(RootPosition(probe, boxes.front(), bx, by));
    ASSERT_TRUE(XDoTool(x,
                        {"mousemove", "--sync", std::to_string(bx + 20), std::to_string(by + 20)}));
    ASSERT_TRUE(XDoTool(x, {"key", "Return"}));
}

TEST(ConsoleStart, UnknownAndSilentHostsEndWithTheirBox) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess unknown, silent;
    Launch(x, unknown, {"-a", kCode, "nosuchhost"}, "unknown-host");
    ASSERT_TRUE(WaitTrace(unknown, "box", "Unknown node name specified on command line.",
                          kStartMs));
    Screenshot(x, "unknown-host");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x));
    ASSERT_TRUE(WaitRigExit(unknown.Proc, 10000));
    // Each start-up failure ends with its own exit status once its box is answered.
    EXPECT_EQ(RigExitCode(unknown.Proc), StatusUnknownHost);

    // alpha resolves, but no monitor runs there.
    Launch(x, silent, {"-a", kCode, "alpha"}, "silent-host");
    ASSERT_TRUE(WaitTrace(silent, "box", "Node specified on command line is not responding.",
                          30000));
    const std::vector<TraceLine> lines = ReadTrace(silent);
    // The contact line naming the host address marks when the first request went out.
    const int sent = FindTrace(lines, "contact", HostAddress());
    const int box = FindTrace(lines, "box");
    ASSERT_GE(sent, 0);
    const long waited =
        lines[static_cast<std::size_t>(box)].Ms - lines[static_cast<std::size_t>(sent)].Ms;
    // The not-responding box appears 9 to 11 s after that first contact.
    EXPECT_GE(waited, 9000);
    EXPECT_LE(waited, 11000);
    Screenshot(x, "silent-host");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x));
    ASSERT_TRUE(WaitRigExit(silent.Proc, 10000));
    EXPECT_EQ(RigExitCode(silent.Proc), StatusNodeSilent);
    ExpectCleanStderr(unknown);
    ExpectCleanStderr(silent);
}

// Test builds open sockets only in the test host's network namespace, and a
// stand-alone console talks only to a local monitor socket that root or its
// own user made.
TEST(ConsoleStart, SocketsOnlyWhereTheyBelong) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess outside;
    // The namespace named in KVX_ISOLATE_NETNS is not this one, so the console must refuse to open
    // UDP and never trace a contact.
    Launch(x, outside, {"-a", kCode, "alpha"}, "outside", {"KVX_ISOLATE_NETNS=net:[1]"});
    ASSERT_TRUE(WaitTrace(outside, "box", "ERROR: Unable to open UDP port.", kStartMs));
    EXPECT_LT(FindTrace(ReadTrace(outside), "contact"), 0);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x));
    ASSERT_TRUE(WaitRigExit(outside.Proc, 10000));
    EXPECT_EQ(RigExitCode(outside.Proc), StatusNoUdpPort);

    // A socket at the monitor's name, made by the test and handed to another user.
    ClientSocket fakeMonitor;
    // The test's own socket stands at the monitor's path. It can receive what a console sends
    // there.
    ASSERT_EQ(OpenLocalSocket(fakeMonitor, MonitorSocketPath), 0);
    // Handing the file to uid 1002 needs privilege; without it the rest of the test is skipped.
    if (chown(MonitorSocketPath, 1002, 1002) != 0)
        GTEST_SKIP() << "cannot hand a file to uid 1002 here";
    ConsoleProcess foreign;
    Launch(x, foreign, {"-a", kCode, "-StandAlone"}, "foreign-socket");
    ASSERT_NO_FATAL_FAILURE(WaitReady(foreign));
    // With the socket owned by another user, the contact fails with result 26, no select is
    // traced, and nothing arrives within 500 ms.
    EXPECT_GE(FindTrace(ReadTrace(foreign), "contact", "result=26"), 0);
    EXPECT_LT(FindTrace(ReadTrace(foreign), "select", "0"), 0);
    EXPECT_TRUE(NothingArrives(fakeMonitor, 500));
    // Root's socket is taken.
    ASSERT_EQ(chown(MonitorSocketPath, 0, 0), 0);
    ConsoleProcess trusted;
    Launch(x, trusted, {"-a", kCode, "-StandAlone"}, "root-socket");
    Received request;
    ASSERT_TRUE(ReceiveAny(fakeMonitor, request, 10000));
    EXPECT_EQ(request.Raw.size(), 512u);
    EXPECT_EQ(request.Type, MsgSystemInfo);
    for (ConsoleProcess* c : {&foreign, &trusted}) {
        kill(c->Proc.Pid, SIGTERM);
        ASSERT_TRUE(WaitRigExit(c->Proc, 10000));
        EXPECT_EQ(RigExitCode(c->Proc), SIGTERM);
        ExpectCleanStderr(*c);
    }
}

// ---- Ending and signals ---------------------------------------------------------------

TEST(ConsoleExit, EndsAsAskedSurvivesHangupAndRaisesOnUsr1) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));

    // File, Exit with the pointer and the item's mnemonic: status 0. The
    // window and its icon as the console made them, without a window manager.
    {
        ConsoleProcess c;
        // A code found nowhere else, so its absence from the window properties and the process's
        // argument list can be checked.
        Launch(x, c, {"-a", "Sesame42", "alpha"}, "file-exit");
        ASSERT_NO_FATAL_FAILURE(WaitReady(c));
        const unsigned long shell = TracedShellWindow(c);
        unsigned w = 0, h = 0;
        // The icon window is 48 by 48 and the class part of WM_CLASS is "KvxconX", both without a
        // window manager.
        ASSERT_TRUE(IconWindowSize(probe, shell, w, h));
        EXPECT_EQ(w, 48u);
        EXPECT_EQ(h, 48u);
        const std::vector<std::string> cls = WmClass(probe, shell);
        ASSERT_EQ(cls.size(), 2u);
        EXPECT_EQ(cls[1], "KvxconX");
        // The code is neither published with the window nor left in ps.
        const std::vector<std::string> command = WmCommand(probe, shell);
        ASSERT_FALSE(command.empty());
        EXPECT_EQ(command.back(), "alpha");
        for (const std::string& word : command) EXPECT_EQ(word.find("Sesame42"), std::string::npos);
        std::vector<std::uint8_t> cmdline;
        ASSERT_TRUE(ReadFileBytes("/proc/" + std::to_string(c.Proc.Pid) + "/cmdline", cmdline));
        EXPECT_EQ(std::string(cmdline.begin(), cmdline.end()).find("Sesame42"), std::string::npos);

        ASSERT_TRUE(ClickMenuBar(x, c, 20));
        ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) == 1; }, 3000));
        Screenshot(x, "file-menu");
        // With the File menu dropped, x picks Exit, which must end the console with status 0.
        ASSERT_TRUE(XDoTool(x, {"key", "x"}));
        ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
        EXPECT_EQ(RigExitCode(c.Proc), 0);
        ExpectCleanStderr(c);
    }

    // The window manager's close request, and the signals.
    struct Case {
        const char* Name;
        int Signal;  // 0: WM_DELETE_WINDOW
        int Exit;
    } const cases[] = {{"close", 0, 0},
                       {"term", SIGTERM, 15},
                       {"int", SIGINT, 2},
                       {"quit", SIGQUIT, 3},
                       {"hup", SIGHUP, -1}};
    // Held by pointer, so each ConsoleProcess keeps one address while the vector grows.
    std::vector<std::unique_ptr<ConsoleProcess>> consoles;
    for (const Case& k : cases) {
        consoles.push_back(std::make_unique<ConsoleProcess>());
        Launch(x, *consoles.back(), {"-a", kCode, "alpha"}, k.Name);
    }
    // All five are ready before any is told to end, so they run side by side.
    for (auto& c : consoles) ASSERT_NO_FATAL_FAILURE(WaitReady(*c));
    for (std::size_t i = 0; i < consoles.size(); ++i) {
        if (cases[i].Signal == 0)
            ASSERT_TRUE(SendDeleteWindow(probe, TracedShellWindow(*consoles[i])));
        else ASSERT_EQ(kill(consoles[i]->Proc.Pid, cases[i].Signal), 0);
    }
    for (std::size_t i = 0; i < consoles.size(); ++i) {
        ConsoleProcess& c = *consoles[i];
        // The hangup case is skipped here and checked on its own below.
        if (cases[i].Exit < 0) continue;
        ASSERT_TRUE(WaitRigExit(c.Proc, 10000)) << cases[i].Name;
        EXPECT_EQ(RigExitCode(c.Proc), cases[i].Exit) << cases[i].Name;
        ExpectCleanStderr(c);
    }
    ConsoleProcess& hup = *consoles.back();
    // One second after SIGHUP the console must still run and must have traced no exit.
    usleep(1000 * 1000);
    EXPECT_TRUE(RigRunning(hup.Proc));
    EXPECT_LT(FindTrace(ReadTrace(hup), "exit"), 0);

    // Under a window manager: iconified, SIGUSR1 brings the window back.
    RigProcess twm;
    // The window manager starts only now, so the cases above ran without one.
    ASSERT_EQ(StartWindowManager(x, twm), 0);
    ConsoleProcess raised;
    Launch(x, raised, {"-a", kCode, "alpha"}, "raise");
    ASSERT_NO_FATAL_FAILURE(WaitReady(raised));
    const unsigned long shell = TracedShellWindow(raised);
    // WM_STATE 1 is NormalState and 3 is IconicState. The window is minimised, then SIGUSR1 must
    // bring it back to normal and viewable.
    ASSERT_TRUE(WaitFor([&] { return WmState(probe, shell) == 1; }, 5000));
    ASSERT_TRUE(XDoTool(x, {"windowminimize", "--sync", std::to_string(shell)}));
    ASSERT_TRUE(WaitFor([&] { return WmState(probe, shell) == 3; }, 5000));
    EXPECT_FALSE(WindowViewable(probe, shell));
    Screenshot(x, "iconified");
    ASSERT_EQ(kill(raised.Proc.Pid, SIGUSR1), 0);
    EXPECT_TRUE(WaitFor([&] { return WmState(probe, shell) == 1 && WindowViewable(probe, shell); },
                        5000));
    Screenshot(x, "raised");
    EXPECT_TRUE(RigRunning(raised.Proc));
    // The hangup console is ended only now; SIGTERM must still end it with its own number.
    kill(hup.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(hup.Proc, 10000));
    EXPECT_EQ(RigExitCode(hup.Proc), SIGTERM);
    ExpectCleanStderr(hup);
    ExpectCleanStderr(raised);
}

// ---- Odd answers -----------------------------------------------------------------

TEST(ConsoleRobustness, OddAnswersLeaveItRunning) {
    const char* other = std::getenv("KVX_ISOLATE_EXTRA_ADDRS");
    // The fake monitor needs a second address to send replies from a place the console did not
    // ask.
    ASSERT_TRUE(other && *other) << "needs a second address (--extra-addr)";
    RigProcess fake;
    // The fake monitor plays these steps in turn and prints "ready" on stdout once it listens.
    ASSERT_EQ(StartRigProcess({BuiltProgram("tests/xconsole/kvx_fakemon"), "--address",
                               HostAddress(), "--other", other, "--step", "unterminated", "--step",
                               "burst", "--step", "status200", "--step", "late:7000", "--step",
                               "unterminated"},
                              {}, "/tmp/fakemon", fake),
              0);
    ASSERT_TRUE(WaitFor([&] { return RigStdout(fake).find("ready") != std::string::npos; }, 5000));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    // "-timeout 0": each poll runs out 5 s after it was sent.
    Launch(x, c, {"-a", kCode, "-timeout", "0", "alpha"}, "console");
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    // The first poll of type 0 answered again after the script.
    ASSERT_TRUE(WaitFor([&] { return CountPolls(c, "type=0 status=17") >= 2; }, 30000, 100))
        << RigStdout(fake);
    const std::vector<TraceLine> lines = ReadTrace(c);
    EXPECT_GE(FindTrace(lines, "poll", "type=1 status=17"), 0);  // after the burst
    EXPECT_GE(FindTrace(lines, "poll", "type=4 status=200"), 0);
    EXPECT_GE(FindTrace(lines, "status", "200"), 0);
    EXPECT_GE(FindTrace(lines, "poll", "type=5 status=12"), 0);  // the late one
    EXPECT_GE(FindTrace(lines, "drop", "type=5"), 0);
    // Replies of 100 bytes and of 0 bytes, and any reply from the other address, must each be
    // dropped and traced as such.
    EXPECT_GE(FindTrace(lines, "drop", "size=100"), 0);
    EXPECT_GE(FindTrace(lines, "drop", "size=0"), 0);
    EXPECT_GE(FindTrace(lines, "drop", std::string("from=") + other), 0);
    Screenshot(x, "after-odd-answers");
    ASSERT_TRUE(RigRunning(c.Proc)) << RigStderr(c.Proc);
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    EXPECT_EQ(RigExitCode(c.Proc), SIGTERM);
    ExpectCleanStderr(c);
}

// ---- Colours, fonts and pictures ---------------------------------------------------

const std::uint16_t kPalette[16][3] = {
    {0, 0, 0},
    {0xBF00, 0, 0},
    {0, 0xBF00, 0},
    {0xBF00, 0xBF00, 0},
    {0, 0, 0xBF00},
    {0xBF00, 0, 0xBF00},
    {0, 0xBF00, 0xBF00},
    {0xBF00, 0xBF00, 0xBF00},
    {0x8000, 0x8000, 0x8000},
    {0xFF00, 0, 0},
    {0, 0xFF00, 0},
    {0xFF00, 0xFF00, 0},
    {0, 0, 0xFF00},
    {0xFF00, 0, 0xFF00},
    {0, 0xFF00, 0xFF00},
    {0xFF00, 0xFF00, 0xFF00},
};

// Reads the first "palette" trace line and parses each field as a hexadecimal pixel value. The
// result is empty when no such line exists.
std::vector<unsigned long> TracedPalette(const ConsoleProcess& c) {
    const auto lines = ReadTrace(c);
    const int at = FindTrace(lines, "palette");
    std::vector<unsigned long> out;
    if (at < 0) return out;
    for (const std::string& f : lines[static_cast<std::size_t>(at)].Fields)
        out.push_back(std::strtoul(f.c_str(), nullptr, 16));
    return out;
}

// Cell n of a full colormap: a colour a little off palette entry n % 16.
void NearPalette(unsigned long n, unsigned short rgb[3]) {
    // Adds 0x0300 to each part and clamps at 0xFFFF, so 0xFF00 becomes 0xFFFF. Every near cell
    // then stays within the 0x0400 allowed later.
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<unsigned short>(std::min(0xFFFF, kPalette[n % 16][k] + 0x0300));
}

// Only checks that the console ends within 10 s and leaves a clean stderr. The exit code is not
// checked.
void StopConsole(ConsoleProcess& c) {
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    ExpectCleanStderr(c);
}

TEST(ConsoleScreen, PaletteFontsAndPicturesOnTrueColor) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    Launch(x, c, {"-a", kCode, "-StandAlone"}, "truecolor");
    // The "pictures" line is waited on because the palette and fonts lines are looked up after it.
    ASSERT_TRUE(WaitTrace(c, "pictures", "", kStartMs)) << RigStderr(c.Proc);
    // Every colour allocated exactly: the pixel is the colour itself.
    const std::vector<unsigned long> pixels = TracedPalette(c);
    ASSERT_EQ(pixels.size(), 16u);
    for (int n = 0; n < 16; ++n) {
        // On this display a pixel is the top byte of each part. For example, entry 1 (0xBF00, 0,
        // 0) must give 0xBF0000.
        const unsigned long want =
            static_cast<unsigned long>((kPalette[n][0] >> 8) << 16 | (kPalette[n][1] >> 8) << 8 |
                                       kPalette[n][2] >> 8);
        EXPECT_EQ(pixels[static_cast<std::size_t>(n)], want) << n;
    }
    // The widest bold roman ISO helvetica comes first.
    const auto lines = ReadTrace(c);
    const int fonts = FindTrace(lines, "fonts");
    ASSERT_GE(fonts, 0);
    const TraceLine& f = lines[static_cast<std::size_t>(fonts)];
    // The fonts line has two fields: a positive number, then a font name that must contain
    // "-bold-r-" and "-iso8859-1".
    ASSERT_EQ(f.Fields.size(), 2u);
    EXPECT_GT(std::atoi(f.Fields[0].c_str()), 0);
    EXPECT_NE(f.Fields[1].find("-bold-r-"), std::string::npos) << f.Text;
    EXPECT_NE(f.Fields[1].find("-iso8859-1"), std::string::npos) << f.Text;
    // The build's pictures beside the program: all 46.
    EXPECT_GE(FindTrace(lines, "pictures", "46"), 0);
    StopConsole(c);
}

TEST(ConsoleScreen, FullPseudoColorMapGivesEachColourItsNearestFreeCell) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    XServer x;
    // An 8-bit display on server 2 keeps a single colormap small enough to fill.
    ASSERT_EQ(StartXServer(x, 2, "1024x768x8", {"-cc", "3"}), 0) << RigStderr(x.Proc);
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    // Fills every free cell with near-palette colours. More than 100 must be taken, so the console
    // finds no free cell for an exact match.
    ASSERT_GT(FillColormap(probe, NearPalette), 100);  // the rest the server holds
    ConsoleProcess c;
    Launch(x, c, {"-a", kCode, "-StandAlone"}, "pseudocolor");
    ASSERT_TRUE(WaitTrace(c, "pictures", "", kStartMs)) << RigStderr(c.Proc);
    const std::vector<unsigned long> pixels = TracedPalette(c);
    ASSERT_EQ(pixels.size(), 16u);
    // All 16 pixels must differ: no two palette entries may share a cell.
    EXPECT_EQ(std::set<unsigned long>(pixels.begin(), pixels.end()).size(), 16u)
        << "no two colours share a cell";
    for (int n = 0; n < 16; ++n) {
        unsigned short rgb[3];
        ASSERT_TRUE(CellColour(probe, pixels[static_cast<std::size_t>(n)], rgb));
        // Each cell the console chose must lie within 0x0400 of its palette entry in every part;
        // the filled cells are 0x0300 off.
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(rgb[k] - kPalette[n][k]), 0x0400) << "colour " << n << " part " << k;
    }
    StopConsole(c);
}

}  // namespace
