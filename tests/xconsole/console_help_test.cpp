// kvxconX's help and About box end to end: the real console on Xvfb inside
// kvx-isolate (a private /tmp, so the viewer's command files of parallel
// tests never meet), the help viewer kvxhelp with its test build's log, and
// windows of the test's own that claim to be the viewer. The viewer by
// itself: a long topic scrolled and the window closed as a user does.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up
constexpr const char* kVersionLine = "Keelvolt for UNIX (4.16.1)";
constexpr const char* kNotice = "Keelvolt Notification";

// ---- An installation of the console in a directory of the test's own -------------

struct HelpFiles {
    bool Help = true;      // kvxconX.hlp
    bool Launcher = true;  // kvxhelp
    std::string Maker;     // kvxconX.mfg: "" the built one, else these bytes
};

HelpFiles MakerFile(const std::string& bytes) {
    HelpFiles f;
    f.Maker = bytes;
    return f;
}

HelpFiles Without(bool help, bool launcher) {
    HelpFiles f;
    f.Help = help;
    f.Launcher = launcher;
    return f;
}

// The built console and its files linked into a fresh directory, as chosen.
std::string MakeInstall(const HelpFiles& files) {
    char templ[] = "/tmp/kvx-help-install-XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) return "";
    const std::string dir = made;
    const std::string built = BuiltProgram("xconsole/kvxconX");
    const std::string from = built.substr(0, built.rfind('/'));
    std::vector<std::string> names = {"kvxconX", "kvxconX.ico", "bitmaps"};
    if (files.Help) names.push_back("kvxconX.hlp");
    if (files.Launcher) names.push_back("kvxhelp");
    if (files.Maker.empty()) names.push_back("kvxconX.mfg");
    else WriteFileBytes(dir + "/kvxconX.mfg", files.Maker.data(), files.Maker.size());
    for (const std::string& n : names)
        if (symlink((from + "/" + n).c_str(), (dir + "/" + n).c_str()) != 0) return "";
    return dir;
}

struct HelpConsole {
    ConsoleProcess Console;
    std::string Dir;
    std::string ViewerLog;
};

void StartHelpConsole(const XServer& x, const HelpFiles& files,
                      const std::vector<std::string>& args, const std::string& name, HelpConsole& c,
                      const std::string& extraEnv = "") {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    c.Dir = MakeInstall(files);
    ASSERT_NE(c.Dir, "");
    c.ViewerLog = c.Dir + "/kvxhelp.log";
    c.Console.Name = name;
    c.Console.TracePath = c.Dir + "/" + name + ".trace";
    std::vector<std::string> argv = {c.Dir + "/kvxconX"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"DISPLAY=" + x.Name, "KVX_CONSOLE_TRACE=" + c.Console.TracePath,
                                    "KVXHELP_LOG=" + c.ViewerLog,
                                    "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS};
    if (!extraEnv.empty()) env.push_back(extraEnv);
    ASSERT_EQ(StartRigProcess(argv, env, c.Dir + "/" + name, c.Console.Proc), 0);
}

// Without a monitor: stand-alone mode finds no local socket and goes on.
const std::vector<std::string> kNoDialog = {"-StandAlone", "-a", "code"};

void WaitReady(HelpConsole& c) {
    ASSERT_TRUE(WaitTrace(c.Console, "ready", "", kStartMs))
        << RigStderr(c.Console.Proc) << ReadFileText(c.Console.TracePath);
}

void StopConsole(HelpConsole& c) {
    EXPECT_TRUE(RigRunning(c.Console.Proc)) << RigStderr(c.Console.Proc);
    kill(c.Console.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Console.Proc, 10000));
    const std::string err = RigStderr(c.Console.Proc);
    for (const char* bad : {"AddressSanitizer", "runtime error", "LeakSanitizer", "X Error"})
        EXPECT_EQ(err.find(bad), std::string::npos) << err;
}

void StartX(XServer& x) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
}

// Opens the Help menu and chooses an item by its mnemonic.
void ChooseHelpItem(const XServer& x, HelpConsole& c, const char* key) {
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ASSERT_TRUE(XDoTool(x, {"mousemove", "5", "5"}));
    ASSERT_TRUE(ClickMenuBar(x, c.Console, 80));
    ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) >= 1; }, 3000))
        << ReadFileText(c.Console.TracePath);
    ASSERT_TRUE(XDoTool(x, {"key", key}));
}

// The viewer's log: the words after each line's first.
std::vector<std::string> ViewerLines(const HelpConsole& c, const std::string& kind) {
    std::vector<std::string> out;
    std::istringstream in(ReadFileText(c.ViewerLog));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, kind.size() + 1, kind + " ") == 0)
            out.push_back(line.substr(kind.size() + 1));
    return out;
}

bool WaitViewerLine(const HelpConsole& c, const std::string& kind, const std::string& text,
                    int timeoutMs) {
    return WaitFor(
        [&] {
            for (const std::string& l : ViewerLines(c, kind))
                if (l == text) return true;
            return false;
        },
        timeoutMs, 50);
}

int TraceIndex(const HelpConsole& c, const std::string& event, const std::string& part = "") {
    return FindTrace(ReadTrace(c.Console), event, part);
}

// ---- Windows of the test's own -------------------------------------------------------

struct TestDisplay {
    Display* D = nullptr;
    ~TestDisplay() {
        if (D) XCloseDisplay(D);
    }
};

// Without a window manager the keys go to the window under the pointer:
// the window titled `title` raised (over the help viewer, say) and the
// pointer to its middle.
void PointAt(const XServer& x, const std::string& title) {
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    Display* d = static_cast<Display*>(probe.Display);
    unsigned long box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = ViewableWindowNamed(probe, title)) != 0; }, 5000))
        << title;
    XRaiseWindow(d, box);
    XSync(d, False);
    XWindowAttributes a;
    int bx = 0, by = 0;
    ASSERT_TRUE(XGetWindowAttributes(d, box, &a) && RootPosition(probe, box, bx, by));
    // (A synchronous move to where the pointer already is never ends.)
    ASSERT_TRUE(XDoTool(x, {"mousemove", "1", "1"}));
    ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", std::to_string(bx + a.width / 2),
                            std::to_string(by + a.height / 2)}));
}

// Presses Return in the box titled `title`.
void AnswerBox(const XServer& x, const std::string& title) {
    ASSERT_NO_FATAL_FAILURE(PointAt(x, title));
    ASSERT_TRUE(XDoTool(x, {"key", "Return"}));
}

// A chain of `levels` windows below the root; the last one's "HyperHelp"
// property is `value`. The last window.
Window MakeChain(Display* d, int levels, const std::string& value) {
    Window parent = DefaultRootWindow(d);
    for (int i = 0; i < levels; ++i) parent = XCreateSimpleWindow(d, parent, 0, 0, 10, 10, 0, 0, 0);
    const Atom atom = XInternAtom(d, "HyperHelp", False);
    XChangeProperty(d, parent, atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()),
                    static_cast<int>(value.size()));
    XSync(d, False);
    return parent;
}

std::vector<std::string> CommandFiles() {
    std::vector<std::string> out;
    std::string listing;
    RunProgram({"/bin/ls", "-a", "/tmp"}, {}, listing, 5000);
    std::istringstream in(listing);
    for (std::string name; std::getline(in, name);)
        if (name.compare(0, 3, "hh.") == 0) out.push_back(name);
    return out;
}

// ---- Tests ----------------------------------------------------------------------------

// F1 in the access-code dialog with no viewer running starts the launcher
// with the topic on its command line; General Usage then goes to the
// running viewer through its command file and a ClientMessage; the viewer
// closed later is reaped.
TEST(ConsoleHelp, StartsTheViewerThenTalksToIt) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, {"-StandAlone"}, "console", c));
    ASSERT_TRUE(WaitTrace(c.Console, "dialog-open", "2600", kStartMs)) << RigStderr(c.Console.Proc);
    ASSERT_TRUE(XDoTool(x, {"key", "F1"}));
    ASSERT_TRUE(WaitTrace(c.Console, "help-launched", "", 15000))
        << ReadFileText(c.Console.TracePath);
    EXPECT_GE(TraceIndex(c, "help-launched", "found"), 0) << ReadFileText(c.Console.TracePath);
    const std::string help = c.Dir + "/kvxconX.hlp";
    EXPECT_EQ(ViewerLines(c, "arg"),
              (std::vector<std::string>{"0 " + help, "1 -display", "2 " + x.Name, "3 " + help,
                                        "4 -c", "5 2600", "6 -s 0"}));
    ASSERT_TRUE(WaitViewerLine(c, "show", "2600 Console Access Code Entry", 5000))
        << ReadFileText(c.ViewerLog);
    // The console's sockets, its X connection and its trace stay behind
    // (what the test itself was started with may pass through).
    const std::vector<std::string> fds = ViewerLines(c, "fds");
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0].find("socket:"), std::string::npos) << fds[0];
    EXPECT_EQ(fds[0].find(".trace"), std::string::npos) << fds[0];
    EXPECT_EQ(fds[0].compare(0, 14, "0=/dev/null 1="), 0) << fds[0];
    Screenshot(x, "viewer-2600");

    // Cancel the code (the key to the dialog, not to the viewer that may
    // now lie under the pointer); General Usage with the viewer up.
    ASSERT_NO_FATAL_FAILURE(PointAt(x, "Console Access Code Entry"));
    ASSERT_TRUE(XDoTool(x, {"key", "Escape"}));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    const std::vector<std::string> started = ViewerLines(c, "start");
    ASSERT_EQ(started.size(), 1u);
    const std::string id = started[0];
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitTrace(c.Console, "help-sent", id, 10000)) << ReadFileText(c.Console.TracePath);
    const std::string file = "/tmp/hh." + id;
    EXPECT_EQ(ReadFileText(file), "-i " + help + "\n");
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(WaitViewerLine(c, "show", "0 Keelvolt Graphical Console", 5000))
        << ReadFileText(c.ViewerLog);
    EXPECT_EQ(ViewerLines(c, "message"), std::vector<std::string>{id});
    EXPECT_EQ(ViewerLines(c, "command-file"), std::vector<std::string>{"600"});
    // Still the one viewer: nothing was launched again.
    EXPECT_EQ(ViewerLines(c, "start").size(), 1u);
    Screenshot(x, "viewer-contents");

    // The help key on a menu item asks for that item's topic.
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "F1"));
    ASSERT_TRUE(WaitViewerLine(c, "show", "81 General Usage", 10000))
        << ReadFileText(c.Console.TracePath) << ReadFileText(c.ViewerLog);
    ASSERT_TRUE(XDoTool(x, {"key", "Escape"}));

    // The viewer ends by itself; the console leaves no zombie behind.
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    const std::vector<std::string> ready = ViewerLines(c, "ready");
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_TRUE(SendDeleteWindow(probe, std::strtoul(ready[0].c_str(), nullptr, 16)));
    const std::string proc = "/proc/" + id;
    EXPECT_TRUE(WaitFor([&] { return !PathExists(proc); }, 5000)) << ReadFileText(proc + "/status");
    StopConsole(c);
}

// The About box shows the maker from the ".mfg" file; a second one replaces
// the first; a maker file one byte short gives an empty name.
TEST(ConsoleHelp, AboutBoxShowsTheMakerAndIsKeptOnce) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, kNoDialog, "about", c));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    for (int round = 0; round < 2; ++round) {
        const int before = static_cast<int>(ReadTrace(c.Console).size());
        ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "a"));
        ASSERT_TRUE(WaitFor(
            [&] {
                return FindTrace(ReadTrace(c.Console), "about-open",
                                 std::string("\"Brindlemoor Power ") + kVersionLine + "\"",
                                 before) >= 0;
            },
            10000))
            << ReadFileText(c.Console.TracePath);
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const unsigned long w : WindowsNamed(probe, "About Keelvolt"))
                    if (WindowViewable(probe, w)) return true;
                return false;
            },
            5000));
        usleep(300 * 1000);
        Screenshot(x, "about-" + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(AnswerBox(x, "About Keelvolt"));
        ASSERT_TRUE(WaitFor(
            [&] { return FindTrace(ReadTrace(c.Console), "about-done", "", before) >= 0; }, 5000));
        EXPECT_EQ(WindowsNamed(probe, "About Keelvolt").size(), 1u) << round;
    }
    StopConsole(c);

    std::string shortMaker(24, '\0');
    HelpConsole s;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, MakerFile(shortMaker), kNoDialog, "short", s));
    ASSERT_NO_FATAL_FAILURE(WaitReady(s));
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, s, "a"));
    ASSERT_TRUE(WaitTrace(s.Console, "about-open", std::string("\" ") + kVersionLine + "\"", 10000))
        << ReadFileText(s.Console.TracePath);
    usleep(300 * 1000);
    Screenshot(x, "about-no-maker");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x, "About Keelvolt"));
    ASSERT_TRUE(WaitTrace(s.Console, "about-done", "", 5000));
    StopConsole(s);
}

// No launcher: the box comes once the start has failed. No help file: the
// start-up box, and General Usage stays insensitive. A viewer window three
// levels below the root's children is not looked at.
TEST(ConsoleHelp, MissingLauncherOrHelpFileSayWhy) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    TestDisplay t;
    t.D = XOpenDisplay(x.Name.c_str());
    ASSERT_NE(t.D, nullptr);
    MakeChain(t.D, 4, "HHSERVER4444");

    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, Without(true, false), kNoDialog, "no-launcher", c));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitTrace(c.Console, "box", "Unable to execute help program.", 15000))
        << ReadFileText(c.Console.TracePath);
    const std::vector<TraceLine> lines = ReadTrace(c.Console);
    const int asked = FindTrace(lines, "help");
    const int box = FindTrace(lines, "box", "Unable to execute help program.");
    ASSERT_GE(asked, 0);
    EXPECT_LE(lines[static_cast<std::size_t>(box)].Ms - lines[static_cast<std::size_t>(asked)].Ms,
              10500);
    EXPECT_GE(FindTrace(lines, "help-launched", "failed"), 0);
    EXPECT_LT(FindTrace(lines, "help-sent"), 0);
    EXPECT_TRUE(CommandFiles().empty());
    Screenshot(x, "no-launcher");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x, kNotice));
    ASSERT_TRUE(WaitTrace(c.Console, "box-done", "", 5000));
    StopConsole(c);

    HelpConsole h;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, Without(false, true), kNoDialog, "no-help", h));
    ASSERT_TRUE(WaitTrace(h.Console, "box", "Unable to open Keelvolt help file.", kStartMs))
        << ReadFileText(h.Console.TracePath);
    EXPECT_GE(TraceIndex(h, "box", "On-line help will not be available."), 0);
    usleep(300 * 1000);
    Screenshot(x, "no-help-file");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x, kNotice));
    ASSERT_NO_FATAL_FAILURE(WaitReady(h));
    EXPECT_FALSE(TracedSensitive(ReadTrace(h.Console), 81));
    StopConsole(h);

    // A launcher that runs but never shows a window: ten looks, then the box.
    HelpConsole q;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, Without(true, false), kNoDialog, "quiet", q));
    ASSERT_TRUE(WriteFileText(q.Dir + "/kvxhelp", "#!/bin/sh\nexec sleep 60\n", 0755));
    ASSERT_NO_FATAL_FAILURE(WaitReady(q));
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, q, "g"));
    ASSERT_TRUE(WaitTrace(q.Console, "box", "Unable to execute help program.", 20000))
        << ReadFileText(q.Console.TracePath);
    const std::vector<TraceLine> quiet = ReadTrace(q.Console);
    const int launched = FindTrace(quiet, "help-launched", "none");
    ASSERT_GE(launched, 0) << ReadFileText(q.Console.TracePath);
    const long waited = quiet[static_cast<std::size_t>(launched)].Ms -
                        quiet[static_cast<std::size_t>(FindTrace(quiet, "help-launch"))].Ms;
    EXPECT_GE(waited, 9500);
    EXPECT_LE(waited, 12000);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x, kNotice));
    ASSERT_TRUE(WaitTrace(q.Console, "box-done", "", 5000));
    StopConsole(q);
}

// Windows that claim to be the viewer: one whose id is no plain word gets
// nothing written anywhere; one with a link at its command file's name gets
// a fresh file and its message, and the link's target stays as it was. The
// viewer is found two levels below the root's children.
TEST(ConsoleHelp, ClaimedViewersGetNothingUnsafe) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    TestDisplay t;
    t.D = XOpenDisplay(x.Name.c_str());
    ASSERT_NE(t.D, nullptr);
    const Window hostile = MakeChain(t.D, 1, "HHSERVER../../tmp/evil");

    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, kNoDialog, "claims", c));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitTrace(c.Console, "help-dropped", "", 10000))
        << ReadFileText(c.Console.TracePath);
    EXPECT_TRUE(CommandFiles().empty());
    EXPECT_FALSE(PathExists("/tmp/evil"));
    EXPECT_FALSE(PathExists(c.ViewerLog)) << "no launch for a window that is the viewer";
    XDestroyWindow(t.D, hostile);

    // A long id is refused whole, not cut to fit.
    const Window longer = MakeChain(t.D, 1, "HHSERVER" + std::string(40, '7'));
    const int before = static_cast<int>(ReadTrace(c.Console).size());
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitFor(
        [&] { return FindTrace(ReadTrace(c.Console), "help-dropped", "40", before) >= 0; }, 10000))
        << ReadFileText(c.Console.TracePath);
    EXPECT_TRUE(CommandFiles().empty());
    XDestroyWindow(t.D, longer);
    XSync(t.D, False);

    ASSERT_TRUE(WriteFileText("/tmp/target", "precious\n"));
    ASSERT_EQ(symlink("/tmp/target", "/tmp/hh.4242"), 0);
    const Window claimed = MakeChain(t.D, 3, "HHSERVER4242");
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitTrace(c.Console, "help-sent", "4242", 10000))
        << ReadFileText(c.Console.TracePath);
    EXPECT_EQ(ReadFileText("/tmp/target"), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat("/tmp/hh.4242", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFileText("/tmp/hh.4242"), "-i " + c.Dir + "/kvxconX.hlp\n");
    XEvent event;
    ASSERT_TRUE(WaitFor([&] { return XCheckTypedWindowEvent(t.D, claimed, ClientMessage, &event); },
                        5000));
    EXPECT_EQ(event.xclient.message_type, XInternAtom(t.D, "HyperHelp", False));
    EXPECT_EQ(event.xclient.format, 8);
    EXPECT_EQ(std::string(event.xclient.data.b, 4), "4242");
    EXPECT_EQ(event.xclient.data.b[4], '\0');
    EXPECT_FALSE(PathExists(c.ViewerLog));
    StopConsole(c);
}

// The viewer on its own: it shows the topic asked for in its window, a
// page key scrolls a long one, a topic the file lacks says so, and its
// Close button ends it.
TEST(HelpViewer, ShowsScrollsAndCloses) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    const std::string dir = MakeInstall({});
    ASSERT_NE(dir, "");
    std::string help = "KVXHELP 1\n@topic 0 Contents\nThe contents.\n@topic 1800 Long Topic\n";
    for (int n = 1; n <= 120; ++n) help += "Line " + std::to_string(n) + " of the long topic.\n";
    help += "@end\n";
    const std::string file = dir + "/long.hlp";
    ASSERT_TRUE(WriteFileText(file, help));
    HelpConsole c;  // only its log
    c.ViewerLog = dir + "/viewer.log";
    const auto start = [&](RigProcess& viewer, const std::string& topic) {
        ASSERT_EQ(StartRigProcess({dir + "/kvxhelp", file, "-display", x.Name, file, "-c", topic,
                                   "-s 0"},
                                  {"KVXHELP_LOG=" + c.ViewerLog,
                                   "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS},
                                  dir + "/viewer-" + topic, viewer),
                  0);
    };
    RigProcess viewer;
    ASSERT_NO_FATAL_FAILURE(start(viewer, "1800"));
    ASSERT_TRUE(WaitViewerLine(c, "show", "1800 Long Topic", 10000)) << ReadFileText(c.ViewerLog);
    ASSERT_TRUE(WaitFor([&] { return ViewerLines(c, "ready").size() == 1; }, 10000));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    const unsigned long window = std::strtoul(ViewerLines(c, "ready")[0].c_str(), nullptr, 16);
    ASSERT_TRUE(WaitFor([&] { return WindowViewable(probe, window); }, 5000));
    XWindowAttributes a;
    int wx = 0, wy = 0;
    Display* d = static_cast<Display*>(probe.Display);
    ASSERT_TRUE(XGetWindowAttributes(d, window, &a) && RootPosition(probe, window, wx, wy));
    // Room for a readable page: wider than 60 characters, taller than 20 lines.
    EXPECT_GT(a.width, 400);
    EXPECT_GT(a.height, 300);
    usleep(300 * 1000);
    Screenshot(x, "long-topic");

    // Page Down in the text: the page shown changes.
    const auto page = [&] {
        return ScreenPixels(probe, wx, wy + a.height / 4, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height / 2));
    };
    const std::vector<unsigned long> first = page();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", std::to_string(wx + a.width / 2),
                            std::to_string(wy + a.height / 2)}));
    ASSERT_TRUE(XDoTool(x, {"click", "1"}));
    ASSERT_TRUE(XDoTool(x, {"key", "Next", "Next"}));
    EXPECT_TRUE(WaitFor([&] { return page() != first; }, 5000));
    usleep(300 * 1000);
    Screenshot(x, "long-topic-scrolled");

    // Close, at the bottom of the window in its middle.
    ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", std::to_string(wx + a.width / 2),
                            std::to_string(wy + a.height - 25)}));
    ASSERT_TRUE(XDoTool(x, {"click", "1"}));
    ASSERT_TRUE(WaitRigExit(viewer, 5000)) << ReadFileText(c.ViewerLog);
    EXPECT_EQ(RigExitCode(viewer), 0) << RigStderr(viewer) << ReadFileText(c.ViewerLog);
    EXPECT_NE(ReadFileText(c.ViewerLog).find("\nclosed\n"), std::string::npos);

    // A topic the file does not hold.
    RigProcess missing;
    ASSERT_NO_FATAL_FAILURE(start(missing, "2600"));
    ASSERT_TRUE(WaitViewerLine(c, "show-missing", "2600", 10000)) << ReadFileText(c.ViewerLog);
    usleep(500 * 1000);
    Screenshot(x, "missing-topic");
    StopRigProcess(missing);
}

// Opened from the Help menu under a window manager, the help window lies
// wholly on the screen it opens on, frame and Close button included, on
// a 1280 x 1024 screen and on a small one; a click on Close ends it.
TEST(HelpViewer, OpensWhollyOnTheScreen) {
    const std::vector<std::pair<std::string, std::vector<int>>> screens =
        {{"1280x1024x24", {1280, 1024}}, {"640x480x24", {640, 480}}};
    int display = 1;
    for (const auto& [screen, size] : screens) {
        SCOPED_TRACE(screen);
        XServer x;
        ASSERT_EQ(StartXServer(x, display++, screen), 0) << RigStderr(x.Proc);
        RigProcess twm;
        ASSERT_EQ(StartWindowManager(x, twm), 0);
        HelpConsole c;
        ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, kNoDialog, "console-" + screen, c));
        ASSERT_NO_FATAL_FAILURE(WaitReady(c));
        ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
        // The console has found the viewer and let the pointer go.
        ASSERT_TRUE(WaitTrace(c.Console, "help-launched", "found", 15000))
            << ReadFileText(c.ViewerLog) << ReadFileText(c.Console.TracePath);
        ASSERT_EQ(ViewerLines(c, "ready").size(), 1u) << ReadFileText(c.ViewerLog);
        unsigned long shell = 0, close = 0;
        ASSERT_EQ(std::sscanf(ViewerLines(c, "ready")[0].c_str(), "%lx close %lx", &shell, &close),
                  2);
        XProbe probe;
        ASSERT_TRUE(OpenProbe(probe, x.Name));
        ASSERT_TRUE(WaitFor([&] { return WindowViewable(probe, close); }, 10000));
        const auto onScreen = [&](unsigned long window, const char* what) {
            int wx = 0, wy = 0;
            unsigned w = 0, h = 0;
            // Placed once the window manager has framed it and the viewer
            // has looked where it landed.
            const bool inside = WaitFor(
                [&] {
                    return FrameBox(probe, window, wx, wy, w, h) && wx >= 0 && wy >= 0 &&
                           wx + static_cast<int>(w) <= size[0] &&
                           wy + static_cast<int>(h) <= size[1];
                },
                5000, 100);
            EXPECT_TRUE(inside) << what << " frame at " << wx << "," << wy << " " << w << "x" << h;
            ASSERT_TRUE(ScreenBox(probe, window, wx, wy, w, h));
            EXPECT_TRUE(wx >= 0 && wy >= 0 && wx + static_cast<int>(w) <= size[0] &&
                        wy + static_cast<int>(h) <= size[1])
                << what << " at " << wx << "," << wy << " " << w << "x" << h;
        };
        onScreen(shell, "window");
        onScreen(close, "Close");
        // Still a readable page on the small screen.
        unsigned width = 0, height = 0;
        ASSERT_TRUE(WindowSize(probe, shell, width, height));
        EXPECT_GT(width, 300u);
        EXPECT_GT(height, 200u);
        Screenshot(x, "help-" + screen);

        int bx = 0, by = 0;
        unsigned bw = 0, bh = 0;
        ASSERT_TRUE(ScreenBox(probe, close, bx, by, bw, bh));
        ASSERT_TRUE(XDoTool(x,
                            {"mousemove", "--sync", std::to_string(bx + static_cast<int>(bw / 2)),
                             std::to_string(by + static_cast<int>(bh / 2))}));
        ASSERT_TRUE(XDoTool(x, {"click", "1"}));
        EXPECT_TRUE(WaitFor(
            [&] { return ReadFileText(c.ViewerLog).find("\nclosed\n") != std::string::npos; },
            5000))
            << ReadFileText(c.ViewerLog);
        StopConsole(c);
    }
}

// Windows of another client come and go while the console looks for the
// viewer: their errors are caught, the console goes on and still finds it.
TEST(ConsoleHelp, WindowsVanishingDuringTheSearchAreHarmless) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, kNoDialog, "churn", c));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
    ASSERT_TRUE(WaitTrace(c.Console, "help-launched", "found", 15000))
        << ReadFileText(c.Console.TracePath);

    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::thread churn([&] {
        Display* d = XOpenDisplay(x.Name.c_str());
        if (!d) return;
        // A crowd of windows, each replaced after a while: many of those the
        // console lists are gone by the time it reads them.
        std::vector<Window> tops;
        while (!stop) {
            const Window top = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
            for (int i = 0; i < 10; ++i) {
                const Window w = XCreateSimpleWindow(d, top, 0, 0, 5, 5, 0, 0, 0);
                XCreateSimpleWindow(d, w, 0, 0, 2, 2, 0, 0, 0);
            }
            tops.push_back(top);
            if (tops.size() > 40) {
                XDestroyWindow(d, tops.front());
                tops.erase(tops.begin());
            }
            XSync(d, False);
            ++rounds;
        }
        XCloseDisplay(d);
    });
    constexpr int kAsks = 8;
    for (int i = 0; i < kAsks && RigRunning(c.Console.Proc); ++i) {
        ASSERT_NO_FATAL_FAILURE(ChooseHelpItem(x, c, "g"));
        usleep(200 * 1000);
    }
    const bool allSent = WaitFor(
        [&] {
            int sent = 0;
            for (const TraceLine& t : ReadTrace(c.Console)) sent += t.Event == "help-sent";
            return sent >= kAsks || !RigRunning(c.Console.Proc);
        },
        10000);
    stop = true;
    churn.join();
    ASSERT_TRUE(RigRunning(c.Console.Proc)) << RigStderr(c.Console.Proc);
    EXPECT_GT(rounds.load(), 100);
    EXPECT_TRUE(allSent) << ReadFileText(c.Console.TracePath);
    EXPECT_EQ(ViewerLines(c, "start").size(), 1u);
    StopConsole(c);
}

// The viewer's window may close between the search and the message: the
// message to a window that is gone by then costs the console nothing.
TEST(ConsoleHelp, MessageToAViewerGoneMeanwhileIsHarmless) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    HelpConsole c;
    ASSERT_NO_FATAL_FAILURE(StartHelpConsole(x, {}, kNoDialog, "gone", c, env));
    ASSERT_NO_FATAL_FAILURE(WaitReady(c));
    TestDisplay t;
    t.D = XOpenDisplay(x.Name.c_str());
    ASSERT_NE(t.D, nullptr);
    const Window gone = MakeChain(t.D, 1, "HHSERVER4242");
    XDestroyWindow(t.D, gone);
    XSync(t.D, False);

    char window[32];
    std::snprintf(window, sizeof window, "%lx", static_cast<unsigned long>(gone));
    const DriverReply sent = Drive(driver, c.Console, std::string("helpsend ") + window + " 4242");
    EXPECT_TRUE(sent.Answered) << RigStderr(c.Console.Proc);
    EXPECT_EQ(sent.Rc, 0);
    // The console goes on answering.
    EXPECT_TRUE(Drive(driver, c.Console, "widgets").Answered) << RigStderr(c.Console.Proc);
    StopConsole(c);
}

}  // namespace
