// What a user must be able to read, end to end on Xvfb inside kvx-isolate:
// the Linewatch's figures (load, run time, both voltages) read back from
// the screen's pixels, digit by digit, against what the simulated UPS
// reports, at the window a 1024 x 768 screen gives, at the smallest window
// the console allows and at a 1024 x 768 window, with the figures' labels
// left whole; and the dialogs whose titles a window manager cut, measured
// against their title in the window manager's title font. Screenshots are
// kept as artefacts.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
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

constexpr int kStartMs = 30000;
constexpr int kDrawMs = 20000;
// The title font of the tests' twm (twmrc), the usual one of window managers.
constexpr const char* kTitleFont = "-adobe-helvetica-bold-r-normal--*-120-*-*-*-*-*-*";

void StartX(XServer& x) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
}

void StopConsole(ConsoleProcess& c) {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    WriteFileText(ArtefactDir() + "/" + t->test_suite_name() + "." + t->name() + "-trace.txt",
                  ReadFileText(c.TracePath));
    ASSERT_TRUE(RigRunning(c.Proc)) << RigStderr(c.Proc);
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    ExpectNoSanitizerReport(c);
}

// ---- The Linewatch's figures --------------------------------------------------------

// The status area as the console's latest layout left it, from line `from`.
struct Area {
    int Width = 0, Height = 0, RootX = 0, RootY = 0, CellWidth = 0, CellHeight = 0;
    int Line = -1;
};

Area LatestLayout(const ConsoleProcess& c, int from = 0) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    Area a;
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        const TraceLine& t = lines[static_cast<std::size_t>(i)];
        if (t.Event != "layout" || t.Fields.size() < 6) continue;
        int* fields[] = {&a.Width, &a.Height, &a.RootX, &a.RootY, &a.CellWidth, &a.CellHeight};
        for (int f = 0; f < 6; ++f) *fields[f] = std::stoi(t.Fields[static_cast<std::size_t>(f)]);
        a.Line = i;
    }
    return a;
}

// The 24-bit pixel of a palette colour on the TrueColor server.
unsigned long PixelOf(int color) {
    const PaletteColor& c = g_ConsolePalette[color];
    return (static_cast<unsigned long>(c.Red >> 8) << 16) |
           (static_cast<unsigned long>(c.Green >> 8) << 8) | (c.Blue >> 8);
}

struct Capture {
    Area Where;
    std::vector<unsigned long> Pixels;
    unsigned long At(int x, int y) const {
        if (x < 0 || y < 0 || x >= Where.Width || y >= Where.Height) return ~0ul;
        return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Where.Width) +
                      static_cast<std::size_t>(x)];
    }
};

Capture Grab(XProbe& probe, const Area& a) {
    Capture cap;
    cap.Where = a;
    cap.Pixels = ScreenPixels(probe, a.RootX, a.RootY, static_cast<unsigned>(a.Width),
                              static_cast<unsigned>(a.Height));
    if (cap.Pixels.size() != static_cast<std::size_t>(a.Width) * static_cast<std::size_t>(a.Height))
        cap.Pixels.clear();
    return cap;
}

// Whether digit picture `p` (8 x 12, two colours) drawn at `scale` has its
// top left at (x, y): its strokes in `color`, everything else dark blue.
bool GlyphAt(const Capture& cap, const PictureEntry& p, int x, int y, int scale, int color) {
    for (int py = 0; py < p.Height * scale; ++py) {
        for (int px = 0; px < p.Width * scale; ++px) {
            const bool stroke =
                p.Pixels[static_cast<std::size_t>(py / scale * p.Width + px / scale)] == 0;
            if (cap.At(x + px, y + py) != PixelOf(stroke ? color : ColDarkBlue)) return false;
        }
    }
    return true;
}

// The figure a digits box shows, read from the pixels: every whole digit
// glyph (single or double size) found in the box, left to right; glyphs
// squeezed or cut read as nothing. `heights` gets each glyph's height.
std::string ReadDigits(const Capture& cap, const PictureEntry* pictures, const LwRect& box,
                       int color, std::vector<int>& heights) {
    struct Found {
        int X, Right, Digit, Height;
    };
    std::vector<Found> found;
    for (int scale = 2; scale >= 1; --scale) {
        for (int y = box.Top; y + 12 * scale <= box.Bottom + 1; ++y) {
            for (int x = box.Left; x + 8 * scale <= box.Right + 1; ++x) {
                for (int d = 0; d <= 9; ++d) {
                    const PictureEntry& p = pictures[20 + d];
                    if (p.Width != 8 || p.Height != 12 || !GlyphAt(cap, p, x, y, scale, color))
                        continue;
                    const bool overlaps = std::any_of(found.begin(), found.end(), [&](auto& f) {
                        return x < f.Right && f.X < x + 8 * scale;
                    });
                    if (!overlaps) found.push_back({x, x + 8 * scale, d, 12 * scale});
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.X < b.X; });
    std::string text;
    heights.clear();
    for (const Found& f : found) {
        text += static_cast<char>('0' + f.Digit);
        heights.push_back(f.Height);
    }
    return text;
}

// The part `part` of picture `p` drawn scaled into `drawn` is on the screen
// as the picture has it: palette colours exactly, a two-colour picture's
// strokes in one colour and the rest in another. "" or the first fault.
std::string PictureWhole(const Capture& cap, const PictureEntry& p, const LwRect& drawn,
                         const LwRect& part) {
    const int w = drawn.Right - drawn.Left, h = drawn.Bottom - drawn.Top;
    unsigned long two[2] = {~0ul, ~0ul};
    std::vector<PixelRun> runs;
    for (int y = part.Top; y < part.Bottom; ++y) {
        ScaledPictureRow(p, w, h, y - drawn.Top, runs);
        if (runs.empty()) return "no picture";
        for (const PixelRun& run : runs) {
            for (int x = drawn.Left + run.X; x < drawn.Left + run.X + run.Length; ++x) {
                if (x < part.Left || x >= part.Right) continue;
                const unsigned long px = cap.At(x, y);
                unsigned long want = run.Color >= 0 ? PixelOf(run.Color) : px;
                if (run.Color < 0) {
                    unsigned long& seen = two[run.Color == -1 ? 0 : 1];
                    if (seen == ~0ul) seen = px;
                    want = seen;
                }
                if (px != want)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " covered";
            }
        }
    }
    if (two[0] != ~0ul && two[0] == two[1]) return "strokes in the background colour";
    return "";
}

struct Figures {
    std::string Load, RunTime, Output, Input;
    int MinHeight = 0;
    std::string LabelFault;  // "" when every label is whole
};

// Reads the four figures of the diagram on the screen and looks whether
// the labels beside them are whole.
Figures ReadFigures(XProbe& probe, const Area& area, const PictureEntry* pictures) {
    LinewatchLayout lw;
    ComputeLinewatchLayout(ComputeCellGrid(area.Width, area.Height), UpsClassBypass, lw);
    const Capture cap = Grab(probe, area);
    Figures f;
    if (cap.Pixels.empty()) return f;
    f.MinHeight = 1000;
    const struct {
        int Block;
        std::string* Text;
    } boxes[] = {{LwLoadDigits, &f.Load},
                 {LwRunTimeDigits, &f.RunTime},
                 {LwOutDigits, &f.Output},
                 {LwInDigits, &f.Input}};
    std::vector<int> heights;
    for (const auto& b : boxes) {
        *b.Text = ReadDigits(cap, pictures, lw.Blocks[b.Block], ColGreen, heights);
        for (const int h : heights) f.MinHeight = std::min(f.MinHeight, h);
    }
    const struct {
        int Picture, Drawn, Part;
    } labels[] = {{32, LwLoadBox, LwLoadLabel}, {31, LwRunTimeBox, LwRunTimeLabel},
                  {42, LwInVolts, LwInVolts},   {42, LwOutVolts, LwOutVolts},
                  {39, LwInPhase, LwInPhase},   {39, LwOutPhase, LwOutPhase}};
    for (const auto& l : labels) {
        const std::string fault =
            PictureWhole(cap, pictures[l.Picture], lw.Blocks[l.Drawn], lw.Blocks[l.Part]);
        if (!fault.empty() && f.LabelFault.empty())
            f.LabelFault = "label of block " + std::to_string(l.Part) + ": " + fault;
    }
    return f;
}

// After a layout of `width` pixels (any, for 0) from trace line `from`,
// the figures the UPS reports read from the screen, the labels whole: the
// area they were read in.
Area ExpectFigures(ConsoleProcess& c, XProbe& probe, const PictureEntry* pictures, int from,
                   int width) {
    Area area;
    Figures f;
    const auto read = [&] {
        area = LatestLayout(c, from);
        if (area.Line < 0 || (width && area.Width != width)) return false;
        f = ReadFigures(probe, area, pictures);
        return f.Load == "80" && f.RunTime == "12" && f.Output == "230" && f.Input == "229" &&
               f.LabelFault.empty();
    };
    // The figures come with the polls after the layout's full redraw.
    EXPECT_TRUE(WaitFor(read, kDrawMs, 200)) << ReadFileText(c.TracePath);
    const std::string where = std::to_string(area.Width) + " x " + std::to_string(area.Height);
    EXPECT_EQ(f.Load, "80") << where;
    EXPECT_EQ(f.RunTime, "12") << where;
    EXPECT_EQ(f.Output, "230") << where;
    EXPECT_EQ(f.Input, "229") << where;
    EXPECT_EQ(f.LabelFault, "") << where;
    EXPECT_GE(f.MinHeight, 7) << where;
    return area;
}

bool ResizeShell(const XServer& x, unsigned long shell, int width, int height) {
    const std::string id = std::to_string(shell);
    return XDoTool(x, {"windowmove", id, "0", "0"}) &&
           XDoTool(x, {"windowsize", id, std::to_string(width), std::to_string(height)});
}

// The UPS reports a load of 80 % (85 of 105 W), 12 minutes of run time,
// 230 V out and 229 V in; the console reads them at three window sizes.
TEST(LinewatchFigures, ReadFromThePixelsAtA1024By768ScreenAndTheSmallestWindow) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    AsciiUpsSim sim{AsciiUpsProfile()};
    ASSERT_EQ(StartAsciiSim(sim), 0);
    sim.Model.SetMeter("BTIME", 1200);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    Installation inst;
    MonitorProcess mon;
    ASSERT_EQ(StartSession(spec, {}, inst, mon, SessionCode, kStartMs), "");
    PictureEntry pictures[PictureCount];
    LoadPictures(KVX_CONSOLE_BITMAPS, pictures);

    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", SessionCode, "-StandAlone", "-poll", "1"}, c), 0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs)) << RigStderr(c.Proc);
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));

    // Three quarters of the 1024 x 768 screen, as a user first sees it.
    Area area = ExpectFigures(c, probe, pictures, 0, 0);
    EXPECT_EQ(area.Width, 768);
    Screenshot(x, "screen-1024x768");

    // The smallest window the console allows: its size hints' minimum.
    const unsigned long shell = TracedShellWindow(c);
    ASSERT_NE(shell, 0ul);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(static_cast<Display*>(probe.Display), shell, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    int from = static_cast<int>(ReadTrace(c).size());
    ASSERT_TRUE(ResizeShell(x, shell, hints.min_width, hints.min_height));
    area = ExpectFigures(c, probe, pictures, from, hints.min_width);
    EXPECT_GE(area.Width, LinewatchMinAreaWidth);
    EXPECT_GE(area.Height, LinewatchMinAreaHeight);
    // No larger than it must be: the cells are the smallest legible ones.
    EXPECT_EQ(area.CellWidth, LinewatchMinCellWidth);
    EXPECT_EQ(area.CellHeight, LinewatchMinCellHeight);
    Screenshot(x, "smallest-window");

    // A window of 1024 x 768.
    from = static_cast<int>(ReadTrace(c).size());
    ASSERT_TRUE(ResizeShell(x, shell, 1024, 768));
    area = ExpectFigures(c, probe, pictures, from, 1024);
    EXPECT_GE(area.CellWidth, 12);  // figures at twice the size
    Screenshot(x, "window-1024x768");
    StopConsole(c);
}

// ---- Dialog titles ------------------------------------------------------------------

struct TitleCheck {
    int Width = 0;         // the dialog's window
    int TitleWidth = 0;    // its title in the title font
    int ButtonsWidth = 0;  // the title bar's two square buttons
};

// Waits for the viewable window titled `title` and measures it against its
// title bar: the window manager's frame holds the title bar above it.
TitleCheck MeasureTitle(XProbe& probe, const std::string& title) {
    Display* d = static_cast<Display*>(probe.Display);
    unsigned long window = 0;
    EXPECT_TRUE(WaitFor([&] { return (window = ViewableWindowNamed(probe, title)) != 0; }, 10000,
                        50))
        << title;
    TitleCheck t;
    XWindowAttributes a;
    if (!window || !XGetWindowAttributes(d, window, &a)) return t;
    t.Width = a.width;
    // Reparented into the frame below its title bar: its top is the bar's height.
    EXPECT_GT(a.y, 0) << "no title bar";
    t.ButtonsWidth = 2 * a.y;
    XFontStruct* font = XLoadQueryFont(d, kTitleFont);
    EXPECT_NE(font, nullptr);
    if (font) {
        t.TitleWidth = XTextWidth(font, title.c_str(), static_cast<int>(title.size()));
        XFreeFont(d, font);
    }
    return t;
}

void ExpectWholeTitle(XProbe& probe, const std::string& title) {
    const TitleCheck t = MeasureTitle(probe, title);
    EXPECT_GT(t.TitleWidth, 0);
    EXPECT_GE(t.Width, t.TitleWidth + t.ButtonsWidth)
        << title << ": title " << t.TitleWidth << " + buttons " << t.ButtonsWidth;
}

// The maintenance dialog of the selected node and a notification box,
// whose titles were cut ("Preventive Maintenance For Selecte...", "Keelvolt
// Notific..."), under a window manager that draws their title bars.
TEST(DialogTitles, MaintenanceDialogAndNotificationBoxAreAsWideAsTheirTitles) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    Installation inst;
    MonitorProcess mon;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, mon, SessionCode, kStartMs), "");
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(x, twm), 0);
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", SessionCode, "-StandAlone"}, c, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs)) << RigStderr(c.Proc);
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));

    ASSERT_NO_FATAL_FAILURE(OpenMenuDialog(driver, c, 52, 1200));
    ExpectWholeTitle(probe, "Preventive Maintenance For Selected Node");
    Screenshot(x, "maintenance-1200");
    int from = TraceLength(c);
    DriveExpect(driver, c, "press 1203");
    ASSERT_TRUE(WaitTraceEvent(c, "dialog-close", "1200", from));

    // Access codes that differ: the notification box.
    ASSERT_NO_FATAL_FAILURE(OpenMenuDialog(driver, c, 44, 2700));
    DriveExpect(driver, c, "set 2701 one");
    DriveExpect(driver, c, "set 2702 two");
    from = TraceLength(c);
    const int seq = SendDriverCommand(driver, "press 2703");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitTraceEvent(c, "box", "do not match", from)) << ReadFileText(c.TracePath);
    ExpectWholeTitle(probe, "Keelvolt Notification");
    Screenshot(x, "notification-box");
    DriveExpect(driver, c, "box ok");
    EXPECT_TRUE(WaitDriverReply(c, seq, 15000).Answered);
    StopConsole(c);
}

}  // namespace
