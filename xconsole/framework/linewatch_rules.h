// The Linewatch power-flow diagram, the parts that run without a display:
// where every block, meter and pipe lies for a window size, which paths
// flow and which pictures show for a UPS class, output mode and charge
// state, the colours of the moving dash, the digit pictures, the scaling of
// a picture to its box, the level bar and the registry of flowing paths.
#pragma once
#include <cstdint>
#include <vector>

#include "wire/ups_records.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_grid.h"

namespace kvx {

// A rectangle in window pixels; width Right - Left, height Bottom - Top.
struct LwRect {
    int Left, Top, Right, Bottom;
};

// Empty or inverted (a window too small for it): nothing is drawn there.
bool RectEmpty(const LwRect& r);
// Inset by 2 on every side.
LwRect ShrinkRect(const LwRect& r);
// Inset by 2, then a box of w x h (2w x 2h when twice fits) centred in it;
// a side the rectangle cannot give stays the rectangle's.
LwRect FitRect(const LwRect& r, int w, int h);

// -1, 0 or 1 as a is below, equal to or above b.
int CompareSign(int a, int b);

struct FlowPoint {
    std::int16_t X, Y;
};

// The blocks of the diagram (each a rectangle in the layout).
enum LwBlock : int {
    LwUtility = 0,
    LwLoadPicture,
    LwInputFilter,
    LwOutputFilter,
    LwRectifier,  // the charger of classes 0 and 1
    LwInverter,
    LwBoost,
    LwBuck,
    LwBypass,
    LwBattery,
    LwLoadBox,
    LwRunTimeBox,
    LwLoadDigits,
    LwRunTimeDigits,
    LwInMeter,
    LwInDigits,
    LwInLevel,
    LwInPhase,
    LwInVolts,
    LwOutMeter,
    LwOutDigits,
    LwOutLevel,
    LwOutPhase,
    LwOutVolts,
    // Where the load and run-time pictures keep their label (drawn with
    // the picture, beside the digits).
    LwLoadLabel,
    LwRunTimeLabel,
    LwBlockCount
};

// The smallest cells at which every digit of the diagram is a whole glyph
// (8 x 12, never squeezed, which drops the middle bar of a digit): the
// meters' digit boxes, 9/2 cells by one inset by 2, take three glyphs. The
// console keeps its window at least that large.
constexpr int LinewatchMinCellWidth = 7;
constexpr int LinewatchMinCellHeight = 16;
// The smallest drawing area that gives those cells.
constexpr int LinewatchMinAreaWidth = LinewatchMinCellWidth * (GridColumns + 1);
constexpr int LinewatchMinAreaHeight = LinewatchMinCellHeight * (GridRows + 1);

// The pipes. The first six every class has.
enum LwPipe : int {
    PipeUtilityFeed = 0,
    PipeInputToFilter,
    PipeFilterToRectifier,
    PipeInverterToOutput,
    PipeOutputToMeter,
    PipeOutputFeed,
    PipeBoostIn,  // class 0
    PipeBoostOut,
    PipeBuckIn,
    PipeBuckOut,
    PipeDirect,  // classes 0 and 1
    PipeChargerToBattery,
    // Classes 0 and 1: battery to inverter; classes 2 and 3: battery to
    // the DC link. The rules treat both as the battery's feed.
    PipeBatteryToInverter,
    PipeToBypass,  // class 2
    PipeFromBypass,
    PipeDcLink,  // classes 2 and 3
    PipeLinkToBattery,
    LwPipeCount
};

constexpr int PipePointMax = 4;

struct LwPipePoints {
    FlowPoint Points[PipePointMax];
    int Count;
};

struct LinewatchLayout {
    LwRect Cabinet;
    LwRect Blocks[LwBlockCount];
    LwPipePoints Pipes[LwPipeCount];
};

// Everything's place for the grid of a window (the battery's feed runs to
// the inverter or to the DC link by the class).
void ComputeLinewatchLayout(const CellGrid& grid, int upsClass, LinewatchLayout& out);

// Whether the static diagram of a class has the pipe.
bool ClassHasPipe(int upsClass, int pipe);

// Styles of a flowing path.
constexpr int FlowMains = 0;
constexpr int FlowFloat = 1;
constexpr int FlowBattery = 2;

// What the state rules decide; a later rule overrides an earlier one.
constexpr int PathUntouched = -2;
constexpr int PathStops = -1;  // else the style it flows with
struct LinewatchActions {
    int Path[LwPipeCount];
    int Picture[LwBlockCount];  // -1 untouched
    bool Regulating;
};
void ClearLinewatchActions(LinewatchActions& a);

// The battery rules for a charge state (0-6; any other gives nothing).
void ApplyBatteryRules(int upsClass, int chargeState, LinewatchActions& a);
// The output-mode rules (0-4; any other gives nothing). alarm23: inverter
// power off; alarm26: rectifier power off.
void ApplyOutputModeRules(int upsClass, int mode, bool alarm23, bool alarm26, LinewatchActions& a);
// The charge state's picture (11-17), -1 for a state without one.
int ChargePicture(int chargeState);

// A discharging battery puts the output on battery whatever the mode says
// (unless on bypass), any other state takes it off battery. Corrects the
// output block's mode in place; true when it changed. Needs both values.
bool CorrectOutputMode(const StatusBlock& battery, StatusBlock& output);

// The dash's colours at pixel n of an animation step.
void FlowDashColors(int style, int phase, long n, int& edge, int& centre);

// The picture DrawDigits shows for a character: 20-29 for the digits, 30
// for '+', -1 (nothing) for anything else.
int DigitPicture(char c);

// The rectangle of character i of n in a digits box: the box split into n
// cells, a glyph box of 8 x 12 (16 x 24 when twice fits) centred in the
// cell; a side the cell cannot give stays the cell's.
LwRect DigitGlyphRect(const LwRect& box, int i, int n);

// Texts of the figures, bounded to the buffer.
void FormatRunTime(const StatusBlock& battery, char* out, int size);
void FormatLoad(long load, char* out, int size);
void FormatVolts(long volts, char* out, int size);

// The voltage meter of a block: v, lo and hi in whole volts when the
// phase's voltage and both limits are present.
bool MeterVolts(const StatusBlock& b, int phase, long& v, long& lo, long& hi);
// The top of a level bar in `r` for `value` on minimum..maximum; false
// when there is nothing to draw (no room, no range).
bool LevelBarTop(const LwRect& r, long minimum, long maximum, long value, int& top);
// The level bar's maximum for the limits: ((lo + hi) / 2 x 12) / 10.
long LevelMaximum(long lo, long hi);

// One row of a picture scaled to a box of width x height: runs of equal
// colour. Colour -1 is the current foreground, -2 the background (a
// two-colour picture); else a palette index.
struct PixelRun {
    int X, Length, Color;
};
void ScaledPictureRow(const PictureEntry& p, int width, int height, int row,
                      std::vector<PixelRun>& runs);

// One stroke of a pipe: a filled rectangle (inclusive corners) in a colour.
struct PipeStroke {
    int X0, Y0, X1, Y1, Color;
};
// The core and both shaded edges of every segment, corners joined.
void PipeStrokes(const FlowPoint* points, int count, bool shade, std::vector<PipeStroke>& out);

// ---- Registry of flowing paths ------------------------------------------------

constexpr int FlowPathMax = 10;
struct FlowPath {
    const FlowPoint* Points;  // the pipe's point list, its identity
    int Count;
    int Style;
};
// Registers a path, or updates the count and style of one already there;
// a full registry ignores a new one.
void AddFlowPath(const FlowPoint* points, int count, int style);
// Drops a registered path (keeping the order of the others); false, and
// nothing done, when it is not registered. `count` gets its point count.
bool DropFlowPath(const FlowPoint* points, int& count);
void ClearFlowPaths();
int FlowPathCount();
const FlowPath& FlowPathAt(int i);
// The animation's phase, 0-9; Advance moves it on by one.
int FlowPhase();
int AdvanceFlowPhase();

// One animation step's pixels: every registered path in order, each
// segment pixel by pixel from its first point, n counting on across paths.
// `across` is true when the neighbours lie above and below (a horizontal
// run), false when left and right.
using FlowPixelFn = void (*)(void* data, int x, int y, bool across, long n, int style);
void WalkFlowPaths(FlowPixelFn fn, void* data);

}  // namespace kvx
