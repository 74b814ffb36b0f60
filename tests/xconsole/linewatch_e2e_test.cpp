// The power-flow diagram end to end: the real kvxconX on Xvfb inside
// kvx-isolate watching a real Kvxc on the simulated ASCII UPS (or
// kvx_fakemon for blocks no UPS sends). What the console decided comes from
// its trace; whether a path moves comes from the window's pixels along the
// pipe, placed by the same layout the console computes for its window size.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "xconsole/framework/linewatch_rules.h"
#include "xconsole/framework/palette.h"

// Xlib's Status macro would clash with the project's names: after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* kCode = "demo";
constexpr int kStartMs = StepMs;  // a console or monitor coming up
constexpr int kChangeMs = 20000;

std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "10.77.0.1";
}

struct LwMonitor {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
};

// A Kvxc on the simulated UPS of `profile` (UPS type 0), or with a UPS type
// that has no link; ready once its system information shows `upsClass`
// (-1: once it answers).
void StartLwMonitor(LwMonitor& m, const AsciiUpsProfile& profile, int upsClass, int upsType = 0) {
    InstallSpec spec = SessionSpec();
    SetAccessCode(spec.Config, kCode);
    spec.Config.UpsType = static_cast<std::uint8_t>(upsType);
    if (upsType == 0) {
        m.Sim = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*m.Sim), 0);
        UseTestLine(spec.Config, m.Sim->Line.Line.SlavePath);
    }
    ASSERT_EQ(StartSession(spec, {}, m.Inst, m.Proc, kCode, kStartMs), "");
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            Received answer;
            return Login(sock, UdpEndpoint(HostAddress()), kCode, answer, 1000) &&
                   (upsClass < 0 || SystemInfoOf(answer).UpsClass == upsClass);
        },
        kStartMs, 200));
}

void StartX(XServer& x) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
}

void StartPolling(const XServer& x, ConsoleProcess& c) {
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "-poll", "1", "alpha"}, c, "console"), 0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs)) << RigStderr(c.Proc);
}

// The console reading the test pictures (each picture two halves in a
// colour pair of its own): the program is linked into a directory of the
// test host's private /tmp whose bitmaps/ is the test set.
void StartPollingTestSet(const XServer& x, ConsoleProcess& c) {
    const std::string dir = "/tmp/linewatch-console";
    std::string out;
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", dir}, {}, out, 5000), 0);
    // The program and the files it keeps beside itself.
    for (const char* file : {"kvxconX", "kvxconX.ico", "kvxconX.mfg", "kvxconX.hlp"}) {
        ASSERT_EQ(symlink(BuiltProgram(std::string("xconsole/") + file).c_str(),
                          (dir + "/" + file).c_str()),
                  0)
            << file;
    }
    ASSERT_EQ(symlink(BuiltProgram("xconsole/test-bitmaps").c_str(), (dir + "/bitmaps").c_str()),
              0);
    c.Name = "console";
    c.TracePath = dir + "/console.trace";
    ASSERT_EQ(StartRigProcess({dir + "/kvxconX", "-a", kCode, "-poll", "1", "alpha"},
                              {"DISPLAY=" + x.Name, "KVX_CONSOLE_TRACE=" + c.TracePath,
                               "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS},
                              dir + "/console", c.Proc),
              0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs)) << RigStderr(c.Proc);
}

// The console's trace kept beside the screenshots.
void KeepTrace(const ConsoleProcess& c) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    WriteFileText(ArtefactDir() + "/" + t->test_suite_name() + "." + t->name() + "-trace.txt",
                  ReadFileText(c.TracePath));
}

void ExpectCleanEnd(ConsoleProcess& c) {
    KeepTrace(c);
    ASSERT_TRUE(RigRunning(c.Proc)) << RigStderr(c.Proc);
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    EXPECT_EQ(RigExitCode(c.Proc), SIGTERM);
    const std::string err = RigStderr(c.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

int TraceCount(const ConsoleProcess& c) { return static_cast<int>(ReadTrace(c).size()); }

// Waits for a "linewatch" line containing `part` from line `from` on.
bool WaitLinewatch(const ConsoleProcess& c, const std::string& part, int from,
                   int timeoutMs = kChangeMs) {
    return WaitFor([&] { return FindTrace(ReadTrace(c), "linewatch", part, from) >= 0; }, timeoutMs,
                   100);
}

// The registry as the console last traced it: pipe letter and style pairs.
std::string LastFlows(const ConsoleProcess& c) {
    std::string flows;
    for (const TraceLine& t : ReadTrace(c))
        if (t.Event == "linewatch" && t.Fields.size() == 2 && t.Fields[0] == "flows")
            flows = t.Fields[1];
    return flows;
}

// The style pipe `p` flows with in a traced registry, -1 when it does not.
int FlowStyle(const std::string& flows, int pipe) {
    for (std::size_t i = 0; i + 1 < flows.size(); i += 2)
        if (flows[i] == 'a' + pipe) return flows[i + 1] - '0';
    return -1;
}

// ---- Pixels ------------------------------------------------------------------------

struct Area {
    unsigned long Window = 0;
    int Width = 0, Height = 0;
};

// The status area: the console's last layout gives its size; it is the
// deepest window of that size under the main window.
unsigned long FindSized(Display* d, Window w, int width, int height) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    unsigned long found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = FindSized(d, children[i], width, height);
    if (children) XFree(children);
    if (found) return found;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height &&
        a.map_state == IsViewable)
        return w;
    return 0;
}

bool FindArea(XProbe& probe, const ConsoleProcess& c, Area& area) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    for (const TraceLine& t : lines) {
        if (t.Event != "layout" || t.Fields.size() < 2) continue;
        area.Width = std::atoi(t.Fields[0].c_str());
        area.Height = std::atoi(t.Fields[1].c_str());
    }
    const unsigned long shell = TracedShellWindow(c);
    if (!shell || area.Width <= 0) return false;
    area.Window = FindSized(static_cast<Display*>(probe.Display), shell, area.Width, area.Height);
    return area.Window != 0;
}

struct Capture {
    int Width = 0, Height = 0;
    std::vector<unsigned long> Pixels;
    unsigned long At(int x, int y) const {
        if (x < 0 || y < 0 || x >= Width || y >= Height) return ~0ul;
        return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) +
                      static_cast<std::size_t>(x)];
    }
};

Capture Grab(XProbe& probe, const Area& area) {
    Capture cap;
    Display* d = static_cast<Display*>(probe.Display);
    XImage* img = XGetImage(d, area.Window, 0, 0, static_cast<unsigned>(area.Width),
                            static_cast<unsigned>(area.Height), AllPlanes, ZPixmap);
    if (!img) return cap;
    cap.Width = area.Width;
    cap.Height = area.Height;
    for (int y = 0; y < area.Height; ++y)
        for (int x = 0; x < area.Width; ++x) cap.Pixels.push_back(XGetPixel(img, x, y));
    XDestroyImage(img);
    return cap;
}

// Where two captures differ: the bounding box, empty when nowhere.
std::string Differences(const Capture& a, const Capture& b) {
    if (a.Width != b.Width || a.Height != b.Height) return "sizes differ";
    int x0 = a.Width, y0 = a.Height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.Height; ++y) {
        for (int x = 0; x < a.Width; ++x) {
            if (a.At(x, y) == b.At(x, y)) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y);
            x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return "";
    return std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) + "," +
           std::to_string(y1);
}

// The 24-bit pixel of a palette colour on the TrueColor server.
unsigned long PixelOf(int color) {
    const PaletteColor& c = g_ConsolePalette[color];
    return (static_cast<unsigned long>(c.Red >> 8) << 16) |
           (static_cast<unsigned long>(c.Green >> 8) << 8) | (c.Blue >> 8);
}

// The centre pixels of a pipe, its ends left out (the blocks' frames).
std::vector<unsigned long> Along(const Capture& cap, const LwPipePoints& pipe) {
    std::vector<unsigned long> out;
    for (int s = 0; s + 1 < pipe.Count; ++s) {
        const FlowPoint a = pipe.Points[s], b = pipe.Points[s + 1];
        const int dx = CompareSign(b.X, a.X), dy = CompareSign(b.Y, a.Y);
        int x = a.X, y = a.Y;
        while (x != b.X || y != b.Y) {
            x += dx;
            y += dy;
            out.push_back(cap.At(x, y));
        }
    }
    if (out.size() > 8) out = std::vector<unsigned long>(out.begin() + 3, out.end() - 3);
    return out;
}

// The test picture shown in a block: the one whose colour pair its left and
// right quarters show, -1 when none.
int PictureIn(const Capture& cap, const LwRect& r) {
    const int y = (r.Top + r.Bottom) / 2;
    const int w = r.Right - r.Left;
    const unsigned long left = cap.At(r.Left + w / 4, y), right = cap.At(r.Left + 3 * w / 4, y);
    for (int p = 0; p < PictureCount; ++p) {
        int a = 0, b = 0;
        TestPictureColors(p, a, b);
        if (PixelOf(a) == left && PixelOf(b) == right) return p;
    }
    return -1;
}

struct Diagram {
    XProbe Probe;
    Area Where;
    LinewatchLayout Layout;
};

bool OpenDiagram(const XServer& x, const ConsoleProcess& c, int upsClass, Diagram& d) {
    if (!OpenProbe(d.Probe, x.Name) || !FindArea(d.Probe, c, d.Where)) return false;
    ComputeLinewatchLayout(ComputeCellGrid(d.Where.Width, d.Where.Height), upsClass, d.Layout);
    return true;
}

// Two captures a second apart: which pipes changed along their centre line.
// A console the machine holds up may skip a frame: captured again until
// every pipe of `flowing` moved, or the time for a change has passed. A
// pipe that does not flow never changes, however long the wait.
std::vector<bool> MovingPipes(Diagram& d, const std::vector<int>& flowing) {
    std::vector<bool> moving;
    WaitFor(
        [&] {
            const Capture a = Grab(d.Probe, d.Where);
            usleep(1000 * 1000);
            const Capture b = Grab(d.Probe, d.Where);
            moving.clear();
            for (int p = 0; p < LwPipeCount; ++p)
                moving.push_back(Along(a, d.Layout.Pipes[p]) != Along(b, d.Layout.Pipes[p]));
            return std::all_of(flowing.begin(), flowing.end(),
                               [&](int p) { return moving[static_cast<std::size_t>(p)]; });
        },
        kChangeMs, 0);
    return moving;
}

// Waits until block `block` shows test picture `picture` on the screen.
bool WaitShown(Diagram& d, int block, int picture) {
    return WaitFor(
        [&] { return PictureIn(Grab(d.Probe, d.Where), d.Layout.Blocks[block]) == picture; },
        kChangeMs, 100);
}

// Opens a menu of the menu bar and chooses its item by mnemonic.
bool ChooseMenuItem(const XServer& x, const ConsoleProcess& c, int menuId, const char* key,
                    const char* pointerAt) {
    XProbe probe;
    return OpenProbe(probe, x.Name) && XDoTool(x, {"mousemove", pointerAt, pointerAt}) &&
           ClickMenuBar(x, c, menuId) &&
           WaitFor([&] { return MappedMenuCount(probe) >= 1; }, kChangeMs) &&
           XDoTool(x, {"key", key});
}

// ---- Bypass UPS -------------------------------------------------------------------

TEST(LinewatchE2e, BypassUpsOnLineOnBypassAndThroughAPowerFailure) {
    LwMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartLwMonitor(mon, AsciiUpsProfile(), UpsClassBypass));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartPollingTestSet(x, c));
    ASSERT_TRUE(WaitLinewatch(c, "diagram 2", 0, kStartMs)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "picture 2 2", 0)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "runtime", 0)) << ReadFileText(c.TracePath);
    Diagram d;
    ASSERT_TRUE(OpenDiagram(x, c, UpsClassBypass, d)) << ReadFileText(c.TracePath);
    EXPECT_TRUE(WaitShown(d, LwInverter, 6));
    Screenshot(x, "on-line");

    // On line: the utility through the filter and the inverter to the load;
    // the bypass idles.
    const std::vector<int> onLine = {PipeUtilityFeed, PipeInputToFilter, PipeInverterToOutput,
                                     PipeOutputToMeter, PipeOutputFeed};
    std::vector<bool> moving = MovingPipes(d, onLine);
    for (const int p : onLine)
        EXPECT_TRUE(moving[static_cast<std::size_t>(p)]) << "on line, pipe " << p;
    for (const int p : {PipeToBypass, PipeFromBypass})
        EXPECT_FALSE(moving[static_cast<std::size_t>(p)]) << "on line, pipe " << p;
    // The pictures on the screen: utility, load, the active input filter,
    // the output filter, the idle bypass, rectifier and inverter at work.
    const auto shows = [&](int block) {
        return PictureIn(Grab(d.Probe, d.Where), d.Layout.Blocks[block]);
    };
    EXPECT_EQ(shows(LwUtility), 0);
    EXPECT_EQ(shows(LwLoadPicture), 1);
    EXPECT_EQ(shows(LwInputFilter), 2);
    EXPECT_EQ(shows(LwOutputFilter), 34);
    EXPECT_EQ(shows(LwBypass), 37);
    EXPECT_EQ(shows(LwRectifier), 18);
    EXPECT_EQ(shows(LwInverter), 6);
    EXPECT_EQ(shows(LwLoadBox), 32);

    // On bypass: both bypass paths carry the load, the inverter's leg stops.
    int mark = TraceCount(c);
    mon.Sim->Model.SetOnBypass(true);
    AnnounceChange(*mon.Sim);
    ASSERT_TRUE(WaitLinewatch(c, "picture 8 36", mark)) << ReadFileText(c.TracePath);
    EXPECT_TRUE(WaitShown(d, LwBypass, 36));
    Screenshot(x, "on-bypass");
    EXPECT_EQ(shows(LwBypass), 36);
    moving = MovingPipes(d, {PipeToBypass, PipeFromBypass});
    EXPECT_TRUE(moving[PipeToBypass]);
    EXPECT_TRUE(moving[PipeFromBypass]);
    EXPECT_FALSE(moving[PipeInverterToOutput]);
    std::string flows = LastFlows(c);
    EXPECT_EQ(FlowStyle(flows, PipeToBypass), FlowMains) << flows;
    EXPECT_EQ(FlowStyle(flows, PipeInverterToOutput), -1) << flows;

    mark = TraceCount(c);
    mon.Sim->Model.SetOnBypass(false);
    AnnounceChange(*mon.Sim);
    ASSERT_TRUE(WaitLinewatch(c, "picture 8 37", mark)) << ReadFileText(c.TracePath);
    EXPECT_TRUE(WaitShown(d, LwBypass, 37));
    moving = MovingPipes(d, {PipeInverterToOutput});
    EXPECT_TRUE(moving[PipeInverterToOutput]);
    EXPECT_FALSE(moving[PipeToBypass]);
    EXPECT_EQ(shows(LwBypass), 37);

    // The utility fails: the battery feeds the inverter with the battery
    // pulse (a second red pulse, never a dark gap), the input filter idles.
    mark = TraceCount(c);
    FailUtility(*mon.Sim, true);
    ASSERT_TRUE(WaitLinewatch(c, "picture 2 33", mark)) << ReadFileText(c.TracePath);
    const std::vector<TraceLine> lines = ReadTrace(c);
    EXPECT_GE(FindTrace(lines, "linewatch", "picture 5 6", mark), 0);   // ainvert
    EXPECT_GE(FindTrace(lines, "linewatch", "picture 9 16", mark), 0);  // dchrg
    EXPECT_TRUE(WaitShown(d, LwBattery, 16));
    Screenshot(x, "power-failure");
    EXPECT_EQ(shows(LwInputFilter), 33);
    EXPECT_EQ(shows(LwInverter), 6);
    EXPECT_EQ(shows(LwBattery), 16);
    flows = LastFlows(c);
    EXPECT_EQ(FlowStyle(flows, PipeBatteryToInverter), FlowBattery) << flows;
    EXPECT_EQ(FlowStyle(flows, PipeUtilityFeed), -1) << flows;
    moving = MovingPipes(d, {PipeBatteryToInverter});
    EXPECT_FALSE(moving[PipeUtilityFeed]);
    EXPECT_TRUE(moving[PipeBatteryToInverter]);
    const std::vector<unsigned long> pulse =
        Along(Grab(d.Probe, d.Where), d.Layout.Pipes[PipeBatteryToInverter]);
    int red = 0, dark = 0;
    for (const unsigned long px : pulse) {
        red += px == PixelOf(ColRed);
        dark += px == PixelOf(ColBlack);
    }
    EXPECT_GT(red, static_cast<int>(pulse.size()) / 3) << pulse.size();
    EXPECT_EQ(dark, 0);

    mark = TraceCount(c);
    FailUtility(*mon.Sim, false);
    ASSERT_TRUE(WaitLinewatch(c, "picture 2 2", mark)) << ReadFileText(c.TracePath);
    EXPECT_TRUE(WaitShown(d, LwInputFilter, 2));
    Screenshot(x, "restored");
    EXPECT_EQ(shows(LwInputFilter), 2);
    moving = MovingPipes(d, {PipeUtilityFeed});
    EXPECT_TRUE(moving[PipeUtilityFeed]);
    ExpectCleanEnd(c);
}

// ---- Line-regulation UPS ------------------------------------------------------------

TEST(LinewatchE2e, LineRegulationUpsSteppingUpWithFiguresAtTheirLimits) {
    AsciiUpsProfile profile;
    profile.Kind = AsciiKindLineRegulation;
    profile.LineRegulation = "SU";
    LwMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartLwMonitor(mon, profile, UpsClassLineRegulation));
    // An unlimited run time and an output above its rating.
    mon.Sim->Model.SetMeter("BTIME", 999900);
    mon.Sim->Model.SetMeter("MOSL1", 160);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartPolling(x, c));
    ASSERT_TRUE(WaitLinewatch(c, "diagram 0", 0, kStartMs)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "picture 6 8", 0)) << ReadFileText(c.TracePath);  // aboost
    ASSERT_TRUE(WaitLinewatch(c, "runtime 30+", 0)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "load 106 9", 0)) << ReadFileText(c.TracePath);  // red
    // The input, inside its limits, is yellow while the UPS regulates.
    ASSERT_TRUE(WaitLinewatch(c, "volts 0 229 11", 0)) << ReadFileText(c.TracePath);
    const std::vector<TraceLine> lines = ReadTrace(c);
    EXPECT_GE(FindTrace(lines, "linewatch", "picture 7 9"), 0);  // ibuck
    Diagram d;
    ASSERT_TRUE(OpenDiagram(x, c, UpsClassLineRegulation, d));
    const std::vector<bool> moving = MovingPipes(d, {PipeBoostIn, PipeBoostOut});
    Screenshot(x, "stepping-up");
    EXPECT_TRUE(moving[PipeBoostIn]);
    EXPECT_TRUE(moving[PipeBoostOut]);
    EXPECT_FALSE(moving[PipeBuckIn]);
    EXPECT_FALSE(moving[PipeDirect]);
    ExpectCleanEnd(c);
}

// ---- No UPS link ------------------------------------------------------------------

TEST(LinewatchE2e, UpsTypeWithoutALinkShowsOnlyNotSupported) {
    LwMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartLwMonitor(mon, AsciiUpsProfile(), -1, 6));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartPolling(x, c));
    ASSERT_TRUE(WaitLinewatch(c, "unsupported", 0, kStartMs)) << ReadFileText(c.TracePath);
    usleep(3000 * 1000);
    Screenshot(x, "not-supported");
    // Until the blocks answer, the diagram may show; from then on only the text.
    const std::vector<TraceLine> lines = ReadTrace(c);
    const int unsupported = FindTrace(lines, "linewatch", "unsupported");
    EXPECT_LT(FindTrace(lines, "linewatch", "diagram", unsupported), 0);
    EXPECT_LT(FindTrace(lines, "linewatch", "flows", unsupported), 0);
    EXPECT_LT(FindTrace(lines, "linewatch", "picture", unsupported), 0);
    ExpectCleanEnd(c);
}

// ---- Views ------------------------------------------------------------------------

TEST(LinewatchE2e, DataViewStopsTheAnimationAndLinewatchStartsItAgain) {
    LwMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartLwMonitor(mon, AsciiUpsProfile(), UpsClassBypass));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartPolling(x, c));
    ASSERT_TRUE(WaitLinewatch(c, "flows", 0, kStartMs)) << ReadFileText(c.TracePath);
    Diagram d;
    ASSERT_TRUE(OpenDiagram(x, c, UpsClassBypass, d));

    int mark = TraceCount(c);
    ASSERT_TRUE(ChooseMenuItem(x, c, 30, "d", "5"));
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "command", "37", mark) >= 0; },
                        10000));
    // The Data panes fill in as their polls come back.
    usleep(8000 * 1000);
    Screenshot(x, "data-view");
    const Capture a = Grab(d.Probe, d.Where);
    usleep(1000 * 1000);
    const Capture b = Grab(d.Probe, d.Where);
    ASSERT_FALSE(a.Pixels.empty());
    EXPECT_EQ(Differences(a, b), "");

    mark = TraceCount(c);
    ASSERT_TRUE(ChooseMenuItem(x, c, 30, "w", "6"));
    ASSERT_TRUE(WaitLinewatch(c, "diagram 2", mark)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "flows", mark));
    const std::vector<bool> moving = MovingPipes(d, {PipeUtilityFeed, PipeOutputFeed});
    Screenshot(x, "linewatch-again");
    EXPECT_TRUE(moving[PipeUtilityFeed]);
    EXPECT_TRUE(moving[PipeOutputFeed]);
    ExpectCleanEnd(c);
}

// ---- Hostile blocks ----------------------------------------------------------------

TEST(LinewatchE2e, HostileBlocksAndATinyWindowLeaveItRunning) {
    RigProcess fake;
    ASSERT_EQ(StartRigProcess({BuiltProgram("tests/xconsole/kvx_fakemon"), "--address",
                               HostAddress(), "--class", "2", "--hostile"},
                              {}, "/tmp/fakemon", fake),
              0);
    ASSERT_TRUE(WaitFor([&] { return RigStdout(fake).find("ready") != std::string::npos; }, 5000));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartPolling(x, c));
    ASSERT_TRUE(WaitLinewatch(c, "diagram 2", 0, kStartMs)) << ReadFileText(c.TracePath);
    // Run time -5 hundredths is 0 minutes; volts below zero lose their sign.
    ASSERT_TRUE(WaitLinewatch(c, "runtime 0", 0)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitLinewatch(c, "volts 1 -230", 0)) << ReadFileText(c.TracePath);
    usleep(2000 * 1000);
    Screenshot(x, "hostile");
    // Mode 9 and charge state 200 give no rules: only the output's own paths.
    const std::string flows = LastFlows(c);
    const std::string outputOnly = {char('a' + PipeOutputToMeter), '0', char('a' + PipeOutputFeed),
                                    '0'};
    EXPECT_EQ(flows, outputOnly);
    EXPECT_LT(FindTrace(ReadTrace(c), "linewatch", "picture 9"), 0);

    const unsigned long shell = TracedShellWindow(c);
    ASSERT_NE(shell, 0ul);
    char id[32];
    std::snprintf(id, sizeof id, "%lu", shell);
    const int mark = TraceCount(c);
    ASSERT_TRUE(XDoTool(x, {"windowsize", id, "200", "100"}));
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "layout", "", mark) >= 0; }, 10000));
    usleep(3000 * 1000);
    Screenshot(x, "tiny-window");
    ASSERT_TRUE(XDoTool(x, {"windowsize", id, "810", "560"}));
    usleep(2000 * 1000);
    Screenshot(x, "window-back");
    ExpectCleanEnd(c);
}

}  // namespace
