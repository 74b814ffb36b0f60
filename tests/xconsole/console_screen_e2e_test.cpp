// kvxconX's status screen end to end: the Data view of a real Kvxc watching
// the simulated ASCII UPS, and of kvx_fakemon's records no monitor sends,
// on Xvfb inside kvx-isolate. What the console drew comes from its trace
// (every text with its colour, every layout with the area's place on the
// screen); pixel probes at cell centres check the meters' markers.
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
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* kCode = "demo";
constexpr int kStartMs = StepMs;  // a console or monitor coming up

// Palette indices as the trace gives them.
constexpr int kRed = 9, kGreen = 10, kYellow = 11, kWhite = 15;

std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "10.77.0.1";
}

struct DemoMonitor {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
};

void StartDemoMonitor(DemoMonitor& m) {
    m.Sim = std::make_unique<AsciiUpsSim>();
    ASSERT_EQ(StartAsciiSim(*m.Sim), 0);
    InstallSpec spec = SessionSpec();
    // The model line takes the console's maker name for "%s".
    spec.Model = "%s KV 1500";
    SetAccessCode(spec.Config, kCode);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, m.Sim->Line.Line.SlavePath);
    ASSERT_EQ(StartSession(spec, {}, m.Inst, m.Proc, kCode, kStartMs), "");
}

SystemInfo AskSystemInfo() {
    ClientSocket sock;
    EXPECT_EQ(OpenUdpSocket(sock), 0);
    Received answer;
    EXPECT_TRUE(Login(sock, UdpEndpoint(HostAddress()), kCode, answer, 5000));
    return SystemInfoOf(answer);
}

void StartX(XServer& x, const std::string& screen = "1024x768x24",
            const std::vector<std::string>& extra = {}) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x, 1, screen, extra), 0) << RigStderr(x.Proc);
}

void StartAndWait(const XServer& x, ConsoleProcess& c, const std::vector<std::string>& args) {
    ASSERT_EQ(StartConsole(x, args, c, "console"), 0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs))
        << RigStderr(c.Proc) << ReadFileText(c.TracePath);
}

void StopAndCheck(ConsoleProcess& c) {
    // The trace beside the screenshots, to read what was drawn when.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    WriteFileText(ArtefactDir() + "/" + info->test_suite_name() + "." + info->name() + "-trace.txt",
                  ReadFileText(c.TracePath));
    ASSERT_TRUE(RigRunning(c.Proc)) << RigStderr(c.Proc);
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    const std::string err = RigStderr(c.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

// A text the console drew: "text <colour> <x> <baseline> <text>".
struct DrawnText {
    int Color = -1;
    int X = 0, Y = 0;
    int Line = -1;  // index in the trace
};

std::string TextOf(const TraceLine& t) {
    std::size_t at = 0;
    for (int n = 0; n < 3 && at != std::string::npos; ++n) at = t.Text.find(' ', at + 1);
    return at == std::string::npos ? "" : t.Text.substr(at + 1);
}

// The latest drawing of `text` (from trace line `from` on), or Line -1;
// with `at`, only a drawing at that place (the same text may stand in
// another pane too, such as an event line).
DrawnText LastDrawn(const ConsoleProcess& c, const std::string& text, int from = 0,
                    const DrawnText* at = nullptr) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    DrawnText d;
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        const TraceLine& t = lines[static_cast<std::size_t>(i)];
        if (t.Event != "text" || t.Fields.size() < 4 || TextOf(t) != text) continue;
        const int x = std::atoi(t.Fields[1].c_str());
        const int y = std::atoi(t.Fields[2].c_str());
        if (at && (x != at->X || y != at->Y)) continue;
        d.Color = std::atoi(t.Fields[0].c_str());
        d.X = x;
        d.Y = y;
        d.Line = i;
    }
    return d;
}

bool WaitDrawn(ConsoleProcess& c, const std::string& text, int color, int from = 0,
               int timeoutMs = 20000, const DrawnText* at = nullptr) {
    return WaitFor(
        [&] {
            const DrawnText d = LastDrawn(c, text, from, at);
            return d.Line >= 0 && (color < 0 || d.Color == color);
        },
        timeoutMs, 100);
}

// The drawing area as the latest layout left it.
struct Layout {
    int Width = 0, Height = 0, RootX = 0, RootY = 0, CellWidth = 0, CellHeight = 0;
    std::string Font;
    int Line = -1;
    // The screen pixel at the centre of grid cell (column, row).
    int CentreX(int column) const {
        return RootX + (Width - 80 * CellWidth) / 2 + column * CellWidth + CellWidth / 2;
    }
    int CentreY(int row) const {
        return RootY + (Height - 24 * CellHeight) / 2 + row * CellHeight + CellHeight / 2;
    }
};

Layout LastLayout(const ConsoleProcess& c) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    Layout l;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        const TraceLine& t = lines[static_cast<std::size_t>(i)];
        if (t.Event != "layout" || t.Fields.size() != 7) continue;
        l.Width = std::atoi(t.Fields[0].c_str());
        l.Height = std::atoi(t.Fields[1].c_str());
        l.RootX = std::atoi(t.Fields[2].c_str());
        l.RootY = std::atoi(t.Fields[3].c_str());
        l.CellWidth = std::atoi(t.Fields[4].c_str());
        l.CellHeight = std::atoi(t.Fields[5].c_str());
        l.Font = t.Fields[6];
        l.Line = i;
    }
    return l;
}

// The palette colour a probe expects, 16 bits a component.
struct Rgb {
    unsigned short R, G, B;
};
constexpr Rgb kRgbRed{0xFF00, 0, 0}, kRgbGreen{0, 0xFF00, 0}, kRgbDarkGreen{0, 0xBF00, 0},
    kRgbDarkBlue{0, 0, 0xBF00};

// A server gives 0xFFFF for 0xFF00 and 0xBFBF for 0xBF00.
::testing::AssertionResult PixelIs(XProbe& probe, int x, int y, Rgb want, int slack = 0x100) {
    unsigned short rgb[3];
    if (!ScreenPixel(probe, x, y, rgb)) return ::testing::AssertionFailure() << "no pixel";
    const auto near = [slack](unsigned short a, unsigned short b) {
        return std::abs(static_cast<int>(a) - static_cast<int>(b)) <= slack;
    };
    if (near(rgb[0], want.R) && near(rgb[1], want.G) && near(rgb[2], want.B))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                         << rgb[0] << " " << rgb[1] << " " << rgb[2];
}

// Opens the View menu and chooses an item by its mnemonic.
void ChooseView(const XServer& x, ConsoleProcess& c, const char* key, int id) {
    const int from = static_cast<int>(ReadTrace(c).size());
    // The pointer away first: a synchronous move to where it stands never ends.
    ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", "0", "0"}));
    ASSERT_TRUE(ClickMenuBar(x, c, 30));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) >= 1; }, 20000, 50));
    ASSERT_TRUE(XDoTool(x, {"key", key}));
    const bool chosen =
        WaitFor([&] { return FindTrace(ReadTrace(c), "command", std::to_string(id), from) >= 0; },
                5000, 100);
    if (chosen) return;
    std::string menu;
    for (const TraceLine& t : ReadTrace(c))
        if (t.Event == "sensitive" || t.Event == "command" || t.Event == "state")
            menu += t.Event + " " + t.Text + "\n";
    FAIL() << "command " << id << " not chosen\n" << menu;
}

// A console on its own display showing the Data view.
void StartDataView(XServer& x, ConsoleProcess& c, const std::vector<std::string>& args) {
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ASSERT_NO_FATAL_FAILURE(StartAndWait(x, c, args));
    ASSERT_NO_FATAL_FAILURE(ChooseView(x, c, "d", 37));
}

// The load marker (output cell 35, grid column 36, row 10) and the volts
// marker (output cell 52) under the layout in force.
void ExpectMeterMarkers(XProbe& probe, const Layout& l) {
    EXPECT_TRUE(PixelIs(probe, l.CentreX(36), l.CentreY(10), kRgbRed)) << "load marker";
    EXPECT_TRUE(PixelIs(probe, l.CentreX(31), l.CentreY(10), kRgbDarkGreen)) << "load scale";
    EXPECT_TRUE(PixelIs(probe, l.CentreX(53), l.CentreY(10), kRgbGreen)) << "volts marker";
}

TEST(ConsoleDataView, ShowsTheSimulatedUpsThroughFailureStopAndResize) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    // 1.58 kVA of 1.50: 105 %; the battery's run time beyond its range.
    mon.Sim->Model.SetMeter("MOSL1", 158);
    mon.Sim->Model.SetMeter("BTIME", 999900);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    // "-timeout 0": a poll runs out 5 s after it went.
    ASSERT_NO_FATAL_FAILURE(StartAndWait(x, c, {"-a", kCode, "-timeout", "0", "alpha"}));
    ASSERT_NO_FATAL_FAILURE(ChooseView(x, c, "d", 37));
    ASSERT_TRUE(WaitDrawn(c, "Run Time: 30+ Min.", kYellow)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitDrawn(c, "105", kRed));
    ASSERT_TRUE(WaitDrawn(c, "KV0012345", kYellow));
    ASSERT_TRUE(WaitDrawn(c, "Operation normal.", kGreen));

    // The node pane: the monitor's own answers, in yellow beside white captions.
    const SystemInfo info = AskSystemInfo();
    EXPECT_EQ(LastDrawn(c, info.NodeName).Color, kYellow) << info.NodeName;
    EXPECT_EQ(LastDrawn(c, info.NetworkAddressText).Color, kYellow);
    const std::string software = std::string(info.OsText) + " with " + info.SoftwareText;
    EXPECT_NE(software.find("Keelvolt (4.16)"), std::string::npos) << software;
    EXPECT_EQ(LastDrawn(c, software).Color, kYellow) << software;
    for (const char* caption : {"Node Type:", "Address:", "Software:", "UPS Model:", "Serial #:"})
        EXPECT_EQ(LastDrawn(c, caption).Color, kWhite) << caption;
    EXPECT_EQ(LastDrawn(c, "860100150001").Color, kYellow);
    EXPECT_EQ(LastDrawn(c, "KV-1500 firmware 2.07").Color, kYellow);
    // The model stands at column 12 of the node pane, on the model's row.
    const Layout l = LastLayout(c);
    ASSERT_GT(l.CellWidth, 0);
    const DrawnText serial = LastDrawn(c, "KV0012345");
    const DrawnText model = LastDrawn(c, "UPS Model:");
    EXPECT_EQ(serial.Y, model.Y);
    bool withMaker = false;
    for (const TraceLine& t : ReadTrace(c)) {
        const std::string text = TextOf(t);
        const std::string tail = " KV 1500";
        if (t.Event == "text" && text.size() > tail.size() &&
            text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
            text.find('%') == std::string::npos && std::atoi(t.Fields[0].c_str()) == kYellow &&
            std::atoi(t.Fields[2].c_str()) == model.Y)
            withMaker = true;
    }
    EXPECT_TRUE(withMaker) << "the model line with the maker's name";
    EXPECT_TRUE(WaitDrawn(c, "Power Monitor communications OK.", kGreen));
    EXPECT_EQ(l.Font, "helv");

    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ExpectMeterMarkers(probe, l);
    Screenshot(x, "data-view");

    // Utility failure: the alarms in the operational pane.
    const int failAt = static_cast<int>(ReadTrace(c).size());
    FailUtility(*mon.Sim, true);
    ASSERT_TRUE(WaitDrawn(c, "Utility power failure.", -1, failAt)) << ReadFileText(c.TracePath);
    const DrawnText failure = LastDrawn(c, "Utility power failure.", failAt);
    EXPECT_TRUE(failure.Color == kRed || failure.Color == kYellow) << failure.Color;
    Screenshot(x, "utility-failure");
    FailUtility(*mon.Sim, false);

    // The monitor stopped, then back.
    const int stopAt = static_cast<int>(ReadTrace(c).size());
    ASSERT_EQ(kill(mon.Proc.Pid, SIGSTOP), 0);
    EXPECT_TRUE(WaitDrawn(c, "The Power Monitor is not responding.", kYellow, stopAt, 40000));
    Screenshot(x, "monitor-stopped");
    const int backAt = static_cast<int>(ReadTrace(c).size());
    ASSERT_EQ(kill(mon.Proc.Pid, SIGCONT), 0);
    EXPECT_TRUE(WaitDrawn(c, "Power Monitor communications OK.", kGreen, backAt, 40000));

    // A smaller window: the grid is laid out again and the markers follow.
    const unsigned long shell = TracedShellWindow(c);
    ASSERT_TRUE(XDoTool(x, {"windowsize", "--sync", std::to_string(shell), "660", "420"}));
    ASSERT_TRUE(WaitFor([&] { return LastLayout(c).CellWidth != l.CellWidth; }, 20000, 100));
    EXPECT_TRUE(WaitFor([&] { return LastLayout(c).Width < l.Width; }, 20000, 100));
    const Layout small = LastLayout(c);
    EXPECT_LT(small.Width, l.Width);
    EXPECT_TRUE(WaitDrawn(c, "105", kRed, small.Line));
    ExpectMeterMarkers(probe, small);
    Screenshot(x, "resized");
    StopAndCheck(c);
}

// Red and green pixels of the first entry of the operational pane: the
// run of 20 cells from column 1 of its first row (grid row 19).
void CountFirstEntryPixels(XProbe& probe, const Layout& l, int& red, int& green) {
    red = green = 0;
    const int x = l.CentreX(2) - l.CellWidth / 2;
    const int y = l.CentreY(19) - l.CellHeight / 2;
    const unsigned width = static_cast<unsigned>(20 * l.CellWidth);
    const unsigned height = static_cast<unsigned>(l.CellHeight);
    for (const unsigned long p : ScreenPixels(probe, x, y, width, height)) {
        red += p == 0xFF0000;
        green += p == 0x00FF00;
    }
}

// The UPS falls silent: the monitor's link alarm takes the first entry of
// the operational pane, in red, where "Operation normal." stood in green;
// it answers again: normal once more.
TEST(ConsoleDataView, LostUpsLinkIsShownFirstInRedNeverAsNormal) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon));
    XServer x;
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartDataView(x, c, {"-a", kCode, "alpha"}));
    ASSERT_TRUE(WaitDrawn(c, "Operation normal.", kGreen)) << ReadFileText(c.TracePath);
    const DrawnText normal = LastDrawn(c, "Operation normal.");
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    int red = 0, green = 0;
    const Layout l = LastLayout(c);
    ASSERT_TRUE(WaitFor(
        [&] {
            CountFirstEntryPixels(probe, l, red, green);
            return green > 0 && red == 0;
        },
        5000, 100))
        << red << " " << green;
    Screenshot(x, "link-up");

    const int lostAt = static_cast<int>(ReadTrace(c).size());
    mon.Sim->Line.Mode.store(LineSilent);
    // The monitor's event line says the same in its own pane: only the
    // first entry's place counts.
    ASSERT_TRUE(WaitDrawn(c, "I/O failure with UPS.", kRed, lostAt, 60000, &normal))
        << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitFor(
        [&] {
            CountFirstEntryPixels(probe, LastLayout(c), red, green);
            return red > 0 && green == 0;
        },
        5000, 100))
        << red << " " << green;
    // Held while the link stays lost: a later poll draws no normal state.
    usleep(6 * 1000 * 1000);
    EXPECT_LT(LastDrawn(c, "Operation normal.", lostAt).Line, 0);
    EXPECT_EQ(LastDrawn(c, "I/O failure with UPS.", lostAt, &normal).Color, kRed);
    Screenshot(x, "link-lost");

    const int backAt = static_cast<int>(ReadTrace(c).size());
    mon.Sim->Line.Mode.store(LineAnswering);
    EXPECT_TRUE(WaitDrawn(c, "Operation normal.", kGreen, backAt, 60000, &normal))
        << ReadFileText(c.TracePath);
    Screenshot(x, "link-back");
    StopAndCheck(c);
}

TEST(ConsoleDataView, RecordsNoMonitorSendsAndTheInputPhase) {
    RigProcess fake;
    ASSERT_EQ(StartRigProcess({BuiltProgram("tests/xconsole/kvx_fakemon"), "--address",
                               HostAddress(), "--screen"},
                              {}, "/tmp/fakemon", fake),
              0);
    ASSERT_TRUE(WaitFor([&] { return RigStdout(fake).find("ready") != std::string::npos; }, 5000));
    XServer x;
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartDataView(x, c, {"-a", kCode, "alpha"}));
    ASSERT_TRUE(WaitDrawn(c, "FAKE-SN", kYellow)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitDrawn(c, "Run Time: 45 Min.", kYellow));
    ASSERT_TRUE(WaitDrawn(c, "Input (Phase 1)", kWhite));
    EXPECT_TRUE(WaitDrawn(c, "Abnormally low battery.", kRed));

    // The model text is no format: "%n" stays, the first "%s" takes the maker.
    const std::vector<TraceLine> lines = ReadTrace(c);
    bool model = false;
    for (const TraceLine& t : lines) {
        const std::string s = TextOf(t);
        if (t.Event == "text" && s.rfind("%n", 0) == 0 && s.size() >= 4 &&
            s.compare(s.size() - 2, 2, "%s") == 0)
            model = true;
    }
    EXPECT_TRUE(model);
    // Ten criticals: the first eight in alarm order, in red; no warning.
    for (const char* text :
         {"Utility power failure.", "Low battery.", "Bypass condition.", "Battery disconnect.",
          "Backfeed contact failure.", "Abnormal batt discharge.", "Battery fuse failure.",
          "Abnormally low battery."})
        EXPECT_EQ(LastDrawn(c, text).Color, kRed) << text;
    EXPECT_LT(LastDrawn(c, "DC overvoltage.").Line, 0);
    EXPECT_LT(LastDrawn(c, "Bypass fuse failure.").Line, 0);
    EXPECT_LT(LastDrawn(c, "Inverter overvoltage.").Line, 0);
    // Mode 9 and charge state 200 have no caption; equal and reversed limits no marker.
    for (const char* none : {"On Line", "On Battery", "On Bypass", "Boosted", "Reduced", "Charging",
                             "Discharging", "Floating", "120", "60.0"})
        EXPECT_LT(LastDrawn(c, none).Line, 0) << none;
    EXPECT_GE(LastDrawn(c, "110").Line, 0);  // input phase 1
    Screenshot(x, "fake-records");

    // Input Phase 2: the title changes and only the input pane's pixels.
    const Layout l = LastLayout(c);
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    const std::vector<unsigned long> before = ScreenPixels(probe, l.RootX, l.RootY,
                                                           static_cast<unsigned>(l.Width),
                                                           static_cast<unsigned>(l.Height));
    ASSERT_FALSE(before.empty());
    const int from = static_cast<int>(ReadTrace(c).size());
    ASSERT_NO_FATAL_FAILURE(ChooseView(x, c, "n", 32));
    ASSERT_TRUE(WaitDrawn(c, "Input (Phase 2)", kWhite, from));
    ASSERT_TRUE(WaitDrawn(c, "125", -1, from));
    // Drawn once the screen holds still for a second.
    std::vector<unsigned long> after;
    WaitFor(
        [&] {
            const std::vector<unsigned long> was = after;
            usleep(1000 * 1000);
            after = ScreenPixels(probe, l.RootX, l.RootY, static_cast<unsigned>(l.Width),
                                 static_cast<unsigned>(l.Height));
            return !after.empty() && after == was;
        },
        20000, 0);
    ASSERT_EQ(after.size(), before.size());
    // The input pane's area as a phase change clears it: cells 0-55 across,
    // rows 13-17 with five pixels above and below.
    const int ox = (l.Width - 80 * l.CellWidth) / 2, oy = (l.Height - 24 * l.CellHeight) / 2;
    const int x0 = ox, x1 = ox + 56 * l.CellWidth;
    const int y0 = oy + 13 * l.CellHeight - 5, y1 = oy + 18 * l.CellHeight + 5;
    int changed = 0, outside = 0;
    for (int py = 0; py < l.Height; ++py) {
        for (int px = 0; px < l.Width; ++px) {
            const std::size_t i = static_cast<std::size_t>(py) * static_cast<std::size_t>(l.Width) +
                                  static_cast<std::size_t>(px);
            if (before[i] == after[i]) continue;
            ++changed;
            if (px < x0 || px >= x1 || py < y0 || py >= y1) ++outside;
        }
    }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
    Screenshot(x, "input-phase-2");
    StopAndCheck(c);
    StopRigProcess(fake);
}

// Cell n of a full colormap: a colour a little off palette entry n % 16.
void NearPalette(unsigned long n, unsigned short rgb[3]) {
    static const unsigned short palette[16][3] = {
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
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<unsigned short>(std::min(0xFFFF, palette[n % 16][k] + 0x0300));
}

// An 8-bit server with its colormap full and no helvetica: the texts in
// "fixed", the panes in the nearest free cells.
TEST(ConsoleDataView, FullPseudoColorMapWithoutHelveticaStillDraws) {
    RigProcess fake;
    ASSERT_EQ(StartRigProcess({BuiltProgram("tests/xconsole/kvx_fakemon"), "--address",
                               HostAddress(), "--screen"},
                              {}, "/tmp/fakemon", fake),
              0);
    ASSERT_TRUE(WaitFor([&] { return RigStdout(fake).find("ready") != std::string::npos; }, 5000));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x, "1024x768x8",
                                   {"-cc", "3", "-fp", "/usr/share/fonts/X11/misc"}));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ASSERT_GT(FillColormap(probe, NearPalette), 100);
    ConsoleProcess c;
    ASSERT_NO_FATAL_FAILURE(StartAndWait(x, c, {"-a", kCode, "alpha"}));
    EXPECT_GE(FindTrace(ReadTrace(c), "fonts", "0 -"), 0);
    ASSERT_NO_FATAL_FAILURE(ChooseView(x, c, "d", 37));
    ASSERT_TRUE(WaitDrawn(c, "FAKE-SN", kYellow)) << ReadFileText(c.TracePath);
    ASSERT_TRUE(WaitDrawn(c, "Power Monitor communications OK.", kGreen));
    const Layout l = LastLayout(c);
    EXPECT_EQ(l.Font, "fixed");
    // An empty cell of the node pane in the cell nearest to dark blue.
    EXPECT_TRUE(PixelIs(probe, l.CentreX(70), l.CentreY(2), kRgbDarkBlue, 0x0400));
    Screenshot(x, "pseudocolor-fixed");
    StopAndCheck(c);
    StopRigProcess(fake);
}

}  // namespace
