// The power-flow diagram's rules without a display: the layout for one
// window, the state rules over every class, mode and charge state, the
// output-mode correction, the dash colours, the digits, the pictures'
// scaling, the pipes' corners and the registry of flowing paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xconsole/framework/linewatch.h"
#include "xconsole/framework/linewatch_rules.h"
#include "xconsole/framework/pane_draw.h"

using namespace kvx;

namespace {

bool SameRect(const LwRect& a, const LwRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

std::string Show(const LwRect& r) {
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) +
           "," + std::to_string(r.Bottom);
}

// ---- Layout ---------------------------------------------------------------------

TEST(LinewatchLayout, RectanglesForA810By500Window) {
    // Cells of 10 x 20 pixels, the grid at (5, 10): the cabinet spans
    // columns 17-60 and rows 8-22, so L 177, T 172, R 603, B 446 (W 426,
    // H 274); every figure below is worked out from those by hand.
    LinewatchLayout lw;
    ComputeLinewatchLayout(ComputeCellGrid(810, 500), 2, lw);
    EXPECT_EQ(Show(lw.Cabinet), "177,172,603,446");
    const struct {
        int Block;
        LwRect Want;
    } cases[] = {
        {LwUtility, {24, 202, 64, 278}},        // 40 x 76 centred in 61 x 135
        {LwLoadPicture, {713, 148, 797, 326}},  // taken as it is
        {LwInputFilter, {201, 224, 258, 256}},  // 57 x 32 in 100 x 60
        {LwOutputFilter, {521, 224, 578, 256}},
        {LwBattery, {372, 388, 409, 435}},  // 37 x 47 in 106 x 64: not doubled
        {LwInMeter, {89, 194, 160, 424}},
        {LwInDigits, {103, 226, 144, 242}},
        {LwInLevel, {103, 256, 144, 392}},
        {LwInPhase, {104, 403, 144, 415}},
        {LwInVolts, {104, 202, 144, 214}},
        {LwOutMeter, {625, 194, 696, 424}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(SameRect(lw.Blocks[c.Block], c.Want))
            << "block " << c.Block << ": " << Show(lw.Blocks[c.Block]);

    // The feed runs at the input filter's middle height from the utility
    // picture to the meter and on from the meter to the filter.
    const LwPipePoints& feed = lw.Pipes[PipeUtilityFeed];
    ASSERT_EQ(feed.Count, 2);
    EXPECT_EQ(feed.Points[0].X, 64);
    EXPECT_EQ(feed.Points[0].Y, 240);
    EXPECT_EQ(feed.Points[1].X, 89);
    const LwPipePoints& in = lw.Pipes[PipeInputToFilter];
    EXPECT_EQ(in.Points[0].X, 160);
    EXPECT_EQ(in.Points[1].X, 201);
    EXPECT_EQ(in.Points[1].Y, 240);
    // Every pipe bends only at right angles.
    for (int p = 0; p < LwPipeCount; ++p) {
        const LwPipePoints& pp = lw.Pipes[p];
        EXPECT_GE(pp.Count, 2) << p;
        for (int i = 0; i + 1 < pp.Count; ++i)
            EXPECT_TRUE(pp.Points[i].X == pp.Points[i + 1].X ||
                        pp.Points[i].Y == pp.Points[i + 1].Y)
                << "pipe " << p << " segment " << i;
    }
}

TEST(LinewatchLayout, FitShrinkAndTinyWindows) {
    EXPECT_EQ(Show(ShrinkRect({10, 10, 50, 30})), "12,12,48,28");
    EXPECT_EQ(Show(FitRect({0, 0, 200, 100}, 40, 20)), "60,30,140,70");  // doubled
    EXPECT_EQ(Show(FitRect({0, 0, 60, 40}, 40, 20)), "10,10,50,30");
    EXPECT_EQ(Show(FitRect({0, 0, 30, 10}, 40, 20)), "2,2,28,8");  // too small: as inset
    EXPECT_TRUE(RectEmpty(FitRect({0, 0, 3, 3}, 40, 20)));

    // A window shrunk to 200 x 100 leaves blocks empty or inverted, which
    // the painter skips; the layout itself stays finite.
    LinewatchLayout lw;
    ComputeLinewatchLayout(ComputeCellGrid(200, 100), 0, lw);
    int empty = 0;
    for (const LwRect& r : lw.Blocks) empty += RectEmpty(r);
    EXPECT_GT(empty, 0);

    EXPECT_EQ(CompareSign(3, 5), -1);
    EXPECT_EQ(CompareSign(5, 5), 0);
    EXPECT_EQ(CompareSign(INT_MAX, INT_MIN), 1);
}

// ---- Legibility from the smallest window up -------------------------------------

// Half-open pixel areas: [Left, Right) x [Top, Bottom).
bool Meet(const LwRect& a, const LwRect& b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}
bool Within(const LwRect& inner, const LwRect& outer) {
    return inner.Left >= outer.Left && inner.Right <= outer.Right && inner.Top >= outer.Top &&
           inner.Bottom <= outer.Bottom;
}
LwRect Grow(const LwRect& r, int by) {
    return {r.Left - by, r.Top - by, r.Right + by, r.Bottom + by};
}

// What a drawn element covers: a bevelled box its two rings outside the
// rectangle, a picture its rectangle, a pipe its strokes.
struct Footprint {
    std::string Name;
    std::vector<LwRect> Areas;
    int Block = -1;
};

std::vector<Footprint> Footprints(const LinewatchLayout& lw, int upsClass) {
    std::vector<Footprint> out;
    const auto box = [&](int b, const char* name) {
        out.push_back({name, {Grow(lw.Blocks[b], 2)}, b});
    };
    out.push_back({"cabinet", {Grow(lw.Cabinet, 2)}, -2});
    const struct {
        int Block;
        const char* Name;
    } boxes[] = {{LwInputFilter, "input filter"}, {LwOutputFilter, "output filter"},
                 {LwRectifier, "rectifier"},      {LwInverter, "inverter"},
                 {LwLoadBox, "load box"},         {LwRunTimeBox, "run-time box"},
                 {LwLoadDigits, "load digits"},   {LwRunTimeDigits, "run-time digits"},
                 {LwInMeter, "input meter"},      {LwInDigits, "input digits"},
                 {LwInLevel, "input level"},      {LwOutMeter, "output meter"},
                 {LwOutDigits, "output digits"},  {LwOutLevel, "output level"}};
    for (const auto& b : boxes) box(b.Block, b.Name);
    if (upsClass == 0) box(LwBoost, "boost"), box(LwBuck, "buck");
    if (upsClass == 2) box(LwBypass, "bypass");
    const struct {
        int Block;
        const char* Name;
    } pictures[] = {{LwUtility, "utility"},
                    {LwLoadPicture, "load picture"},
                    {LwBattery, "battery"},
                    {LwInVolts, "input volts label"},
                    {LwInPhase, "input phase label"},
                    {LwOutVolts, "output volts label"},
                    {LwOutPhase, "output phase label"},
                    {LwLoadLabel, "load label"},
                    {LwRunTimeLabel, "run-time label"}};
    for (const auto& p : pictures) out.push_back({p.Name, {lw.Blocks[p.Block]}, p.Block});
    std::vector<PipeStroke> strokes;
    for (int p = 0; p < LwPipeCount; ++p) {
        if (!ClassHasPipe(upsClass, p)) continue;
        PipeStrokes(lw.Pipes[p].Points, lw.Pipes[p].Count, true, strokes);
        Footprint f{"pipe " + std::to_string(p), {}, -1};
        for (const PipeStroke& s : strokes) f.Areas.push_back({s.X0, s.Y0, s.X1 + 1, s.Y1 + 1});
        out.push_back(f);
    }
    return out;
}

// The first fault that makes the diagram of a window hard to read, "" when
// none: a digit not a whole glyph (8 x 12 or twice that) inside its box, a
// label picture drawn smaller than itself, outside its meter or box, or
// meeting anything else drawn.
std::string LegibilityFault(int width, int height, int upsClass) {
    LinewatchLayout lw;
    ComputeLinewatchLayout(ComputeCellGrid(width, height), upsClass, lw);
    const LwRect* b = lw.Blocks;
    // Three characters: a load up to 999 %, "30+" minutes, volts "%03d".
    for (const int digits : {LwLoadDigits, LwRunTimeDigits, LwInDigits, LwOutDigits}) {
        for (int i = 0; i < 3; ++i) {
            const LwRect g = DigitGlyphRect(b[digits], i, 3);
            const int w = g.Right - g.Left, h = g.Bottom - g.Top;
            if (!((w == 8 && h == 12) || (w == 16 && h == 24)) || !Within(g, b[digits]))
                return "block " + std::to_string(digits) + " digit " + std::to_string(i) + " " +
                       Show(g);
        }
    }
    const struct {
        int Label, Container, Width, Height;
    } labels[] = {{LwInVolts, LwInMeter, 40, 12},   {LwInPhase, LwInMeter, 40, 12},
                  {LwOutVolts, LwOutMeter, 40, 12}, {LwOutPhase, LwOutMeter, 40, 12},
                  {LwLoadLabel, LwLoadBox, 15, 11}, {LwRunTimeLabel, LwRunTimeBox, 15, 11}};
    const std::vector<Footprint> drawn = Footprints(lw, upsClass);
    for (const auto& l : labels) {
        const LwRect& r = b[l.Label];
        if (r.Right - r.Left < l.Width || r.Bottom - r.Top < l.Height || !Within(r, b[l.Container]))
            return "label " + std::to_string(l.Label) + " " + Show(r);
        for (const Footprint& f : drawn) {
            // Itself, the meter or box it is part of, and the cabinet that
            // holds that box.
            if (f.Block == l.Label || f.Block == l.Container ||
                (f.Block == -2 && Within(b[l.Container], lw.Cabinet)))
                continue;
            for (const LwRect& a : f.Areas)
                if (Meet(r, a)) return "label " + std::to_string(l.Label) + " under " + f.Name;
        }
    }
    // The figures' pictures drawn whole (48 x 48 or twice), so their label
    // lies where the layout says.
    for (const int figure : {LwLoadBox, LwRunTimeBox}) {
        const int w = b[figure].Right - b[figure].Left, h = b[figure].Bottom - b[figure].Top;
        if (!((w == 48 && h == 48) || (w == 96 && h == 96)))
            return "figure " + std::to_string(figure) + " " + Show(b[figure]);
    }
    return "";
}

TEST(LinewatchLegibility, EveryDigitWholeAndNoLabelCoveredFromTheSmallestWindowUp) {
    // Every cell size from the smallest the console allows to a window far
    // larger than any screen, with odd leftovers (the grid centred).
    int windows = 0;
    for (int cw = LinewatchMinCellWidth; cw <= 30; ++cw) {
        for (int ch = LinewatchMinCellHeight; ch <= 50; ++ch) {
            const int width = cw * (GridColumns + 1) + (cw * 7 + ch) % (GridColumns + 1);
            const int height = ch * (GridRows + 1) + (ch * 5 + cw) % (GridRows + 1);
            for (int upsClass = 0; upsClass <= 4; ++upsClass) {
                const std::string fault = LegibilityFault(width, height, upsClass);
                ASSERT_EQ(fault, "") << width << " x " << height << " class " << upsClass;
                ++windows;
            }
        }
    }
    EXPECT_GT(windows, 4000);
    EXPECT_EQ(LegibilityFault(LinewatchMinAreaWidth, LinewatchMinAreaHeight, 2), "");
    // A window of a 1024 x 768 screen (three quarters, less the menu bar)
    // had "80" as four dots and "12" as "1C": now whole glyphs.
    EXPECT_EQ(LegibilityFault(768, 546, 2), "");
    LinewatchLayout lw;
    ComputeLinewatchLayout(ComputeCellGrid(768, 546), 2, lw);
    EXPECT_EQ(Show(DigitGlyphRect(lw.Blocks[LwLoadDigits], 1, 3)), "502,452,510,464");
    // One cell narrower or lower and the meters' digits are squeezed: the
    // smallest window is no larger than it must be.
    EXPECT_NE(LegibilityFault(LinewatchMinAreaWidth - GridColumns - 1, LinewatchMinAreaHeight, 2),
              "");
    EXPECT_NE(LegibilityFault(LinewatchMinAreaWidth, LinewatchMinAreaHeight - GridRows - 1, 2), "");
}

// The figures' pictures as the console reads them: nothing under the
// digits' sunken box (ring included) but the picture's fill, and the label
// inside its place, at the box's single and double size.
TEST(LinewatchLegibility, FigurePicturesLeaveTheDigitsTheirPlace) {
    PictureEntry pictures[PictureCount];
    LoadPictures(KVX_CONSOLE_BITMAPS, pictures);
    const struct {
        int Picture, Box, Digits, Label;
    } figures[] = {{32, LwLoadBox, LwLoadDigits, LwLoadLabel},
                   {31, LwRunTimeBox, LwRunTimeDigits, LwRunTimeLabel}};
    for (const auto& [width, height] :
         {std::pair{LinewatchMinAreaWidth, LinewatchMinAreaHeight}, std::pair{1600, 1200}}) {
        LinewatchLayout lw;
        ComputeLinewatchLayout(ComputeCellGrid(width, height), 1, lw);
        for (const auto& f : figures) {
            const PictureEntry& p = pictures[f.Picture];
            ASSERT_EQ(p.Width, 48) << f.Picture;
            const LwRect& box = lw.Blocks[f.Box];
            const LwRect digits = Grow(lw.Blocks[f.Digits], 2);
            const LwRect& label = lw.Blocks[f.Label];
            const int w = box.Right - box.Left, h = box.Bottom - box.Top;
            int underDigits = 0, labelStrokes = 0, strokesBelowIcon = 0;
            std::vector<PixelRun> runs;
            for (int y = 0; y < h; ++y) {
                ScaledPictureRow(p, w, h, y, runs);
                for (const PixelRun& run : runs) {
                    for (int x = run.X; x < run.X + run.Length; ++x) {
                        const LwRect px{box.Left + x, box.Top + y, box.Left + x + 1,
                                        box.Top + y + 1};
                        underDigits += Meet(px, digits) && run.Color != ColLightGray;
                        if (run.Color != ColBlack || y < h * 30 / 48) continue;
                        ++strokesBelowIcon;
                        labelStrokes += Within(px, label);
                    }
                }
            }
            EXPECT_EQ(underDigits, 0) << f.Picture << " at " << w;
            EXPECT_GT(labelStrokes, 0) << f.Picture << " at " << w;
            EXPECT_EQ(labelStrokes, strokesBelowIcon) << f.Picture << " at " << w;
        }
    }
}

// ---- State rules -------------------------------------------------------------------

const char* const kPipeNames[LwPipeCount] = {
    "feed", "in",  "f2r", "i2o", "o2m", "out", "bi", "bo",  "ki",
    "ko",   "dir", "c2b", "b2i", "2by", "by2", "dc", "l2b",
};

// "flows: name/style ...; stops: ...; pictures: block=n ..." for the
// touched paths and pictures.
std::string Describe(const LinewatchActions& a) {
    std::string flows, stops, pictures;
    for (int p = 0; p < LwPipeCount; ++p) {
        if (a.Path[p] >= 0)
            flows += std::string(" ") + kPipeNames[p] + "/" + std::to_string(a.Path[p]);
        if (a.Path[p] == PathStops) stops += std::string(" ") + kPipeNames[p];
    }
    for (int b = 0; b < LwBlockCount; ++b)
        if (a.Picture[b] >= 0) pictures += " " + std::to_string(a.Picture[b]);
    return "flows:" + flows + "; stops:" + stops + "; pictures:" + pictures +
           (a.Regulating ? "; regulating" : "");
}

std::string Rules(int upsClass, int mode, int state, bool a23 = false, bool a26 = false) {
    LinewatchActions a;
    ClearLinewatchActions(a);
    ApplyBatteryRules(upsClass, state, a);
    ApplyOutputModeRules(upsClass, mode, a23, a26, a);
    return Describe(a);
}

// Pictures are listed in block order: input filter, output filter,
// rectifier, inverter, boost, buck, bypass, battery.
TEST(LinewatchRules, ModesAndChargeStatesGivePathsStylesAndPictures) {
    const struct {
        int Class, Mode, State;
        bool A23, A26;
        const char* Want;
    } cases[] = {
        // A bypass UPS on line, charging: mains through the inverter, the
        // link charging the battery.
        {2, 0, 4, false, false,
         "flows: feed/0 in/0 f2r/0 i2o/0 dc/2 l2b/2; stops: b2i 2by by2; pictures: 2 18 6 37 15"},
        // Utility failed: the battery feeds the inverter, the input filter idles.
        {2, 1, 5, false, false,
         "flows: i2o/0 b2i/2; stops: feed in f2r 2by by2 dc l2b; pictures: 33 19 6 37 16"},
        // On bypass without alarms, floating: both bypass paths carry the load.
        {2, 2, 6, false, false,
         "flows: feed/0 in/0 f2r/0 2by/0 by2/0 dc/2 l2b/1; stops: i2o b2i; pictures: 2 18 6 36 "
         "17"},
        // On bypass with the rectifier and the inverter off.
        {2, 2, 6, true, true,
         "flows: feed/0 in/0 2by/0 by2/0; stops: f2r i2o b2i dc l2b; pictures: 2 19 5 36 17"},
        // A line-regulation UPS stepping up, charging: boost paths only.
        {0, 3, 4, false, false,
         "flows: feed/0 in/0 f2r/0 bi/0 bo/0 c2b/2; stops: i2o ki ko dir b2i; pictures: 2 4 5 8 "
         "9 15; regulating"},
        {0, 4, 2, false, false,
         "flows: feed/0 in/0 f2r/0 ki/0 ko/0 c2b/1; stops: i2o bi bo dir b2i; pictures: 2 4 5 7 "
         "10 13; regulating"},
        // Class 1 on line resting: the direct path, charger and inverter idle.
        {1, 0, 3, false, false,
         "flows: feed/0 in/0 dir/0; stops: f2r i2o c2b b2i; pictures: 2 3 5 14"},
        // Class 3 resting keeps the link alive.
        {3, 0, 3, false, false,
         "flows: feed/0 in/0 f2r/0 i2o/0 dc/2; stops: b2i l2b; pictures: 2 18 6 14"},
        // Modes of another class only set the regulating flag, or nothing.
        {3, 3, 0, false, false,
         "flows: f2r/0 dc/2 l2b/2; stops: b2i; pictures: 18 6 11; regulating"},
        {1, 2, 0, false, false, "flows: f2r/0 c2b/2; stops: b2i; pictures: 4 5 11"},
        // A class without a diagram of its own gets only the common parts.
        {4, 1, 1, false, false, "flows: i2o/0 b2i/2; stops: feed in f2r; pictures: 33 6 12"},
        // States and modes the UPS cannot report give no rules at all.
        {2, 9, 200, true, true, "flows:; stops:; pictures:"},
        {0, -1, -1, false, false, "flows:; stops:; pictures:"},
        {0, 5, 7, false, false, "flows:; stops:; pictures:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rules(c.Class, c.Mode, c.State, c.A23, c.A26), c.Want)
            << "class " << c.Class << " mode " << c.Mode << " state " << c.State;
}

TEST(LinewatchRules, EveryCombinationStaysInsideItsClassDiagram) {
    for (int c = 0; c <= 3; ++c) {
        for (int mode = 0; mode <= 4; ++mode) {
            for (int state = 0; state <= 6; ++state) {
                for (int alarms = 0; alarms < 4; ++alarms) {
                    LinewatchActions a;
                    ClearLinewatchActions(a);
                    ApplyBatteryRules(c, state, a);
                    ApplyOutputModeRules(c, mode, alarms & 1, alarms & 2, a);
                    const std::string where = "class " + std::to_string(c) + " mode " +
                                              std::to_string(mode) + " state " +
                                              std::to_string(state);
                    for (int p = 0; p < LwPipeCount; ++p) {
                        if (a.Path[p] == PathUntouched) continue;
                        EXPECT_TRUE(ClassHasPipe(c, p)) << where << " pipe " << p;
                    }
                    EXPECT_EQ(a.Picture[LwBattery], 11 + state) << where;
                    if (c != 0) {
                        EXPECT_EQ(a.Picture[LwBoost] + a.Picture[LwBuck], -2) << where;
                    }
                    if (c != 2) {
                        EXPECT_EQ(a.Picture[LwBypass], -1) << where;
                    }
                    EXPECT_EQ(a.Regulating, mode >= 3) << where;
                    // The utility feed and the input leg always move together.
                    EXPECT_EQ(a.Path[PipeUtilityFeed], a.Path[PipeInputToFilter]) << where;
                }
            }
        }
    }
}

TEST(LinewatchRules, DischargingPutsTheOutputOnBattery) {
    const struct {
        int State, Mode;
        bool StatePresent, ModePresent;
        int WantMode;
        bool Changed;
    } cases[] = {
        {1, 0, true, true, 1, true},    {5, 3, true, true, 1, true},
        {5, 2, true, true, 2, false},                                 // bypass stays bypass
        {1, 1, true, true, 1, false},   {4, 1, true, true, 0, true},  // charging: not on battery
        {3, 1, true, true, 0, true},    {6, 4, true, true, 4, false},
        {5, 0, false, true, 0, false},   // no charge state: nothing to go by
        {5, 0, true, false, 0, false},   // no mode to correct
        {200, 1, true, true, 1, false},  // a state the UPS cannot report
        {-1, 1, true, true, 1, false},
    };
    for (const auto& c : cases) {
        StatusBlock battery{}, output{};
        battery.ValuePresent[BatIdxChargeState] = c.StatePresent;
        battery.Reading[BatIdxChargeState] = c.State;
        output.ValuePresent[OutIdxMode] = c.ModePresent;
        output.Reading[OutIdxMode] = c.Mode;
        EXPECT_EQ(CorrectOutputMode(battery, output), c.Changed) << c.State << "/" << c.Mode;
        EXPECT_EQ(output.Reading[OutIdxMode], c.WantMode) << c.State << "/" << c.Mode;
    }
}

// ---- Animation -----------------------------------------------------------------

TEST(LinewatchFlow, DashColoursPerStyleAndPhase) {
    // Edge and centre colours for k = 0..9; Y yellow, R red, W white, K black.
    const char* const want[3] = {
        "YR RR YR WY WY YK YK YK WY WY",  // mains: dark gap
        "YR RR YR WY WY YW YW YW WY WY",  // float: white gap
        "YR RR YR WY WY YR RR YR WY WY",  // battery: a second pulse
    };
    const auto letter = [](int c) {
        return c == ColYellow  ? 'Y'
               : c == ColRed   ? 'R'
               : c == ColWhite ? 'W'
               : c == ColBlack ? 'K'
                               : '?';
    };
    for (int style = 0; style < 3; ++style) {
        std::string got;
        for (int k = 0; k < 10; ++k) {
            int edge = -1, centre = -1;
            // k = (phase - n) mod 10 with n past the phase, as on a long path.
            FlowDashColors(style, 3, 3 - k + 10 * 57, edge, centre);
            if (k) got += ' ';
            got += letter(edge);
            got += letter(centre);
        }
        EXPECT_EQ(got, want[style]) << "style " << style;
    }
}

struct Pixel {
    int X, Y;
    bool Across;
    long N;
    int Style;
};

void Collect(void* data, int x, int y, bool across, long n, int style) {
    static_cast<std::vector<Pixel>*>(data)->push_back({x, y, across, n, style});
}

TEST(LinewatchFlow, RegistryKeepsTenPathsInOrderAndWalksThemPixelByPixel) {
    static const FlowPoint bend[] = {{10, 5}, {12, 5}, {12, 3}};
    static const FlowPoint line[] = {{0, 0}, {0, 1}};
    static FlowPoint many[12][2];
    ClearFlowPaths();
    AddFlowPath(bend, 3, FlowMains);
    AddFlowPath(line, 2, FlowFloat);
    AddFlowPath(bend, 3, FlowBattery);  // an update keeps its place
    ASSERT_EQ(FlowPathCount(), 2);
    EXPECT_EQ(FlowPathAt(0).Points, bend);
    EXPECT_EQ(FlowPathAt(0).Style, FlowBattery);

    std::vector<Pixel> px;
    WalkFlowPaths(Collect, &px);
    // The first point is drawn, each corner once; n runs on into the next path.
    const Pixel want[] = {{10, 5, true, 0, 2},  {11, 5, true, 1, 2},  {12, 5, true, 2, 2},
                          {12, 4, false, 3, 2}, {12, 3, false, 4, 2}, {0, 0, false, 5, 1},
                          {0, 1, false, 6, 1}};
    ASSERT_EQ(px.size(), std::size(want));
    for (std::size_t i = 0; i < px.size(); ++i) {
        EXPECT_EQ(px[i].X, want[i].X) << i;
        EXPECT_EQ(px[i].Y, want[i].Y) << i;
        EXPECT_EQ(px[i].Across, want[i].Across) << i;
        EXPECT_EQ(px[i].N, want[i].N) << i;
        EXPECT_EQ(px[i].Style, want[i].Style) << i;
    }

    // Full at ten: an eleventh path is ignored.
    for (int i = 0; i < 12; ++i) AddFlowPath(many[i], 2, FlowMains);
    EXPECT_EQ(FlowPathCount(), FlowPathMax);
    EXPECT_EQ(FlowPathAt(9).Points, many[7]);
    int count = 0;
    EXPECT_FALSE(DropFlowPath(many[8], count));
    ASSERT_TRUE(DropFlowPath(bend, count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(FlowPathAt(0).Points, line);  // the rest keep their order
    EXPECT_EQ(FlowPathCount(), 9);
    ClearFlowPaths();
    px.clear();
    WalkFlowPaths(Collect, &px);
    EXPECT_TRUE(px.empty());

    int phase = FlowPhase();
    for (int i = 0; i < 10; ++i) phase = AdvanceFlowPhase();
    EXPECT_EQ(phase, FlowPhase());
    EXPECT_GE(phase, 0);
    EXPECT_LT(phase, 10);
}

TEST(LinewatchPipe, CornersJoinTheOuterAndInnerEdges) {
    // Right, then down: the outer (upper, right) edges meet at (22, 8), the
    // inner ones at (18, 12); with the shade flag the upper and left edges
    // are dark gray.
    const FlowPoint pts[] = {{10, 10}, {20, 10}, {20, 20}};
    std::vector<PipeStroke> s;
    PipeStrokes(pts, 3, true, s);
    ASSERT_EQ(s.size(), 6u);
    const auto show = [](const PipeStroke& p) {
        return std::to_string(p.X0) + "," + std::to_string(p.Y0) + "-" + std::to_string(p.X1) +
               "," + std::to_string(p.Y1) + ":" + std::to_string(p.Color);
    };
    EXPECT_EQ(show(s[0]), "9,9-21,11:7");  // three-pixel core
    EXPECT_EQ(show(s[1]), "10,8-22,8:8");
    EXPECT_EQ(show(s[2]), "10,12-18,12:15");
    EXPECT_EQ(show(s[3]), "19,9-21,21:7");
    EXPECT_EQ(show(s[4]), "18,12-18,20:8");
    EXPECT_EQ(show(s[5]), "22,8-22,20:15");
    // Without the flag the edges swap colours; points off the axes draw nothing.
    PipeStrokes(pts, 3, false, s);
    EXPECT_EQ(s[1].Color, ColWhite);
    EXPECT_EQ(s[4].Color, ColWhite);
    const FlowPoint skew[] = {{0, 0}, {5, 5}, {5, 5}};
    PipeStrokes(skew, 3, true, s);
    EXPECT_TRUE(s.empty());
    PipeStrokes(nullptr, 3, true, s);
    EXPECT_TRUE(s.empty());
}

// ---- Figures --------------------------------------------------------------------

std::string Pictures(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) out += std::to_string(DigitPicture(*p)) + " ";
    return out;
}

TEST(LinewatchDigits, OnlyDigitsPlusAndSpaceDrawAndTextsStayBounded) {
    EXPECT_EQ(Pictures("0189+ -A."), "20 21 28 29 30 -1 -1 -1 -1 ");

    StatusBlock battery{};
    char text[12];
    const struct {
        bool Present;
        std::int32_t Reading;
        const char* Want;
    } runTimes[] = {
        {true, 999900, "30+"}, {true, 1230, "12"}, {true, -5, "0"},
        {true, -500, "-5"},    {false, 1230, ""},  {true, INT_MIN, "-21474836"},
    };
    for (const auto& c : runTimes) {
        battery.ValuePresent[BatIdxRunTime] = c.Present;
        battery.Reading[BatIdxRunTime] = c.Reading;
        FormatRunTime(battery, text, sizeof text);
        EXPECT_STREQ(text, c.Want) << c.Reading;
    }
    FormatLoad(7, text, sizeof text);
    EXPECT_STREQ(text, "  7");
    FormatLoad(4294967295L, text, sizeof text);
    EXPECT_STREQ(text, "4294967295");
    FormatVolts(5, text, sizeof text);
    EXPECT_STREQ(text, "005");
    // A hostile reading fills the buffer, never more.
    FormatVolts(LONG_MIN, text, 6);
    EXPECT_EQ(std::strlen(text), 5u);

    // Glyph boxes of 8 x 12 in cells of a 40-pixel box split three ways;
    // three whole glyphs in 24 pixels, twice the size in 48 x 24.
    const LwRect box{100, 50, 140, 70};
    EXPECT_EQ(Show(DigitGlyphRect(box, 0, 3)), "102,54,110,66");
    EXPECT_EQ(Show(DigitGlyphRect(box, 2, 3)), "128,54,136,66");
    EXPECT_EQ(Show(DigitGlyphRect({0, 0, 24, 12}, 2, 3)), "16,0,24,12");
    EXPECT_EQ(Show(DigitGlyphRect({0, 0, 48, 24}, 1, 3)), "16,0,32,24");
    // Eleven characters in a three-digit box: squeezed into their cells.
    EXPECT_EQ(Show(DigitGlyphRect(box, 10, 11)), "130,54,133,66");
    EXPECT_TRUE(RectEmpty(DigitGlyphRect(box, 0, 0)));
}

TEST(LinewatchDigits, MeterVoltsAndTheLevelBar) {
    StatusBlock b{};
    long v = 0, lo = 0, hi = 0;
    EXPECT_FALSE(MeterVolts(b, 0, v, lo, hi));
    b.ValuePresent[1] = b.ValuePresent[2] = b.ValuePresent[4] = 1;
    b.Reading[1] = 25300;
    b.Reading[2] = 20700;
    b.Reading[4] = 23150;
    EXPECT_FALSE(MeterVolts(b, 0, v, lo, hi));  // phase 1's voltage missing
    ASSERT_TRUE(MeterVolts(b, 1, v, lo, hi));
    EXPECT_EQ(v, 231);
    EXPECT_EQ(lo, 207);
    EXPECT_EQ(hi, 253);
    EXPECT_FALSE(MeterVolts(b, 3, v, lo, hi));
    EXPECT_EQ(LevelMaximum(207, 253), 276);

    const LwRect r{0, 100, 10, 200};
    int top = -1;
    ASSERT_TRUE(LevelBarTop(r, 0, 276, 231, top));
    EXPECT_EQ(top, 200 - 100 * 231 / 277);
    ASSERT_TRUE(LevelBarTop(r, 0, 276, 5000, top));
    EXPECT_EQ(top, 100);  // kept inside
    ASSERT_TRUE(LevelBarTop(r, 0, 276, -5, top));
    EXPECT_EQ(top, 200);
    ASSERT_TRUE(LevelBarTop(r, 0, 276, INT_MIN, top));
    EXPECT_EQ(top, 200);
    EXPECT_FALSE(LevelBarTop(r, 0, 0, 5, top));  // no range
    EXPECT_FALSE(LevelBarTop(r, 0, LevelMaximum(-300, -200), 5, top));
    EXPECT_FALSE(LevelBarTop({0, 100, 10, 100}, 0, 276, 5, top));
}

TEST(LinewatchPicture, ScalingByNearestNeighbourInRuns) {
    PictureEntry p;
    p.Width = 3;
    p.Height = 2;
    p.PaletteColors = 16;
    p.Pixels = {9, 9, 10, 4, 4, 4};
    std::vector<PixelRun> runs;
    // Doubled across: 9 9 9 9 10 10.
    ScaledPictureRow(p, 6, 4, 1, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].X, 0);
    EXPECT_EQ(runs[0].Length, 4);
    EXPECT_EQ(runs[0].Color, 9);
    EXPECT_EQ(runs[1].X, 4);
    EXPECT_EQ(runs[1].Length, 2);
    ScaledPictureRow(p, 6, 4, 3, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Color, 4);
    // Shrunk to one pixel: the top-left pixel.
    ScaledPictureRow(p, 1, 1, 0, runs);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Color, 9);

    // Two colours: black strokes take the foreground, the rest the background.
    PictureEntry two;
    two.Width = 2;
    two.Height = 1;
    two.PaletteColors = 2;
    two.Pixels = {0, 15};
    ScaledPictureRow(two, 2, 1, 0, runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Color, -1);
    EXPECT_EQ(runs[1].Color, -2);

    // Nothing for an empty box, a row outside it, or a picture that failed.
    for (const auto& [w, h, row] : {std::tuple{0, 4, 0}, {6, 0, 0}, {6, 4, 4}, {-1, 4, 0}}) {
        ScaledPictureRow(p, w, h, row, runs);
        EXPECT_TRUE(runs.empty()) << w << "x" << h << " row " << row;
    }
    ScaledPictureRow(PictureEntry{}, 6, 4, 0, runs);
    EXPECT_TRUE(runs.empty());
}

// ---- Drawing operations through a recording primitives table ---------------------

struct Op {
    char Kind;  // 'f' fill, 'p' point, 'l' line
    int X, Y, W, H, Color;
};
std::vector<Op> g_ops;
int g_fg = -1;

void RecColors(int fg, int) { g_fg = fg; }
void RecFill(int x, int y, int w, int h) { g_ops.push_back({'f', x, y, w, h, g_fg}); }
void RecLine(int x0, int y0, int x1, int y1) { g_ops.push_back({'l', x0, y0, x1, y1, g_fg}); }
void RecPoint(int x, int y) { g_ops.push_back({'p', x, y, 1, 1, g_fg}); }
const DrawPrimitives kRecorder = {RecColors, RecFill, RecLine, RecPoint, nullptr, nullptr, nullptr};

class LinewatchDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ResetScreenDrawState();
        SetDrawPrimitives(&kRecorder);
        SetScreenGrid(810, 500);
        ClearFlowPaths();
        g_ops.clear();
        // Picture 20 ("0"): 2 x 2, strokes on the left column.
        pictures_[20].Width = 2;
        pictures_[20].Height = 2;
        pictures_[20].PaletteColors = 2;
        pictures_[20].Pixels = {0, 15, 0, 15};
        // Picture 5: 16 colours, one row of red then green.
        pictures_[5].Width = 2;
        pictures_[5].Height = 1;
        pictures_[5].PaletteColors = 16;
        pictures_[5].Pixels = {ColRed, ColGreen};
        SetLinewatchPictures(pictures_);
    }
    void TearDown() override {
        SetLinewatchPictures(nullptr);
        SetDrawPrimitives(nullptr);
        ClearFlowPaths();
    }
    static bool Inside(const Op& op, const LwRect& r) {
        return op.X >= r.Left && op.Y >= r.Top && op.X + op.W <= r.Right + 1 &&
               op.Y + op.H <= r.Bottom + 1;
    }
    PictureEntry pictures_[PictureCount];
};

TEST_F(LinewatchDrawing, DigitsStayInTheirBoxWhateverTheText) {
    const LwRect box{100, 50, 140, 70};
    DrawDigits(box, "0-0", ColGreen, ColDarkBlue);
    // The background, then two glyphs: '-' draws nothing.
    ASSERT_FALSE(g_ops.empty());
    EXPECT_EQ(g_ops[0].Color, ColDarkBlue);
    EXPECT_EQ(g_ops[0].W, 41);
    int strokes = 0, glyphLeft = 1000, glyphRight = 0;
    for (std::size_t i = 1; i < g_ops.size(); ++i) {
        strokes += g_ops[i].Color == ColGreen;
        glyphLeft = std::min(glyphLeft, g_ops[i].X);
        glyphRight = std::max(glyphRight, g_ops[i].X + g_ops[i].W);
    }
    EXPECT_GT(strokes, 0);
    EXPECT_LT(glyphRight, 140);  // the last cell's glyph ends inside

    // A hostile figure of eleven characters never draws outside the box.
    for (const char* text : {"-2147483648", "99999999999", "+++++++++++"}) {
        g_ops.clear();
        DrawDigits(box, text, ColRed, ColDarkBlue);
        for (const Op& op : g_ops) EXPECT_TRUE(Inside(op, box)) << text << " at " << op.X;
    }
    g_ops.clear();
    DrawDigits({10, 10, 5, 5}, "123", ColRed, ColDarkBlue);
    DrawDigits(box, nullptr, ColRed, ColDarkBlue);
    EXPECT_TRUE(g_ops.empty());
}

TEST_F(LinewatchDrawing, PicturesLevelBarsAndBoxesDrawNothingWithoutRoom) {
    // Two-colour pictures take the current colours, others their own.
    SetColor(ColYellow, ColBlack);
    DrawBitmap({0, 0, 4, 2}, 20);
    ASSERT_EQ(g_ops.size(), 4u);  // per row: a stroke run and a background run
    EXPECT_EQ(g_ops[0].Color, ColYellow);
    EXPECT_EQ(g_ops[0].W, 2);
    EXPECT_EQ(g_ops[1].Color, ColBlack);
    g_ops.clear();
    DrawBitmap({0, 0, 4, 1}, 5);
    ASSERT_EQ(g_ops.size(), 2u);
    EXPECT_EQ(g_ops[0].Color, ColRed);
    EXPECT_EQ(g_ops[1].Color, ColGreen);
    EXPECT_EQ(g_Screen.Foreground, ColYellow);  // colours as they were

    g_ops.clear();
    DrawBitmap({0, 0, 0, 10}, 5);    // empty
    DrawBitmap({0, 0, 10, 10}, 6);   // not loaded
    DrawBitmap({0, 0, 10, 10}, 46);  // no such picture
    DrawBitmap({0, 0, 10, 10}, -1);
    DrawLevelBar({0, 0, 10, 100}, 0, 0, 5, ColGreen, ColDarkBlue);    // no range
    DrawLevelBar({0, 0, 10, 100}, 0, -10, 5, ColGreen, ColDarkBlue);  // reversed
    DrawLevelBar({0, 100, 10, 0}, 0, 276, 5, ColGreen, ColDarkBlue);  // inverted box
    DrawBevelBox({10, 10, 10, 20}, true, true);
    EXPECT_TRUE(g_ops.empty());

    // Above its maximum the level fills the box, never more.
    DrawLevelBar({0, 0, 10, 100}, 0, 276, 100000, ColRed, ColDarkBlue);
    ASSERT_EQ(g_ops.size(), 2u);
    EXPECT_EQ(g_ops[1].Color, ColRed);
    EXPECT_EQ(g_ops[1].Y, 0);
    EXPECT_EQ(g_ops[1].H, 100);
}

TEST_F(LinewatchDrawing, StoppingAPathRedrawsItsPipeAndTheAnimationWalksTheRest) {
    static const FlowPoint a[] = {{10, 10}, {14, 10}};
    static const FlowPoint b[] = {{30, 10}, {30, 12}};
    AnimatePowerFlow();  // nothing registered: nothing drawn
    EXPECT_TRUE(g_ops.empty());

    AddFlowPath(a, 2, FlowMains);
    AddFlowPath(b, 2, FlowBattery);
    AnimatePowerFlow();
    // Three points a pixel: 5 along a, 3 along b.
    ASSERT_EQ(g_ops.size(), 24u);
    EXPECT_EQ(g_ops[0].X, 10);
    EXPECT_EQ(g_ops[1].Y, 9);  // across a horizontal run: above and below
    EXPECT_EQ(g_ops[2].Y, 11);
    EXPECT_EQ(g_ops[15].X, 30);
    EXPECT_EQ(g_ops[16].X, 29);  // across a vertical run: left and right
    for (const Op& op : g_ops) EXPECT_EQ(op.Kind, 'p');

    g_ops.clear();
    RemoveFlowPath(b);
    EXPECT_EQ(FlowPathCount(), 1);
    ASSERT_EQ(g_ops.size(), 3u);  // the plain pipe: core and two edges
    EXPECT_EQ(g_ops[0].Color, ColLightGray);
    g_ops.clear();
    RemoveFlowPath(b);
    EXPECT_TRUE(g_ops.empty());

    ClearPowerFlowPaths();
    AnimatePowerFlow();
    EXPECT_TRUE(g_ops.empty());
}

}  // namespace
