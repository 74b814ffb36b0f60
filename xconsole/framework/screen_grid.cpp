/*
 * Maps the status screen's 80 x 24 cell grid onto a drawing area of any pixel size, and holds the
 * fixed tables of pane rectangles, pane captions and alarm texts. ComputeCellGrid's result is what
 * CellOrigin turns into pixels. The meter functions turn a reading into a grid column and a
 * palette colour, not into pixels.
 */
#include "xconsole/framework/screen_grid.h"

#include "xconsole/framework/palette.h"

namespace kvx {

// Pane 6 spans rows 8-21 across the full width, the same area that panes 1 to 4 cover together
// (rows 8-11, 14-16 and 19-21).
const PaneRect g_PaneRects[PaneCount] = {
    {1, 1, 78, 5},   {1, 8, 78, 11},  {1, 14, 54, 16}, {57, 14, 78, 16},
    {1, 19, 78, 21}, {1, 23, 78, 23}, {1, 8, 78, 21},
};

// Entries are taken by position, so repeated texts such as the two "Volts" are separate entries
// and must both stay where they are.
const char* const g_PaneCaptions[PaneCaptionCount] = {
    "Node Information", "Node Type:",   "Address:",
    "Software:",        "UPS Model:",   "Serial #:",
    "Part #:",          "Revision:",    "Output (Phase %d)",
    "Status:",          "On Line",      "On Battery",
    "On Bypass",        "Boosted",      "Reduced",
    "% Load",           "Volts",        "Hz",
    "Battery Status",   "TZK Charging", "TZK Discharging",
    "TZK Floating",     "TZK Resting",  "Charging",
    "Discharging",      "Floating",     "Run Time: %d%s Min.",
    "Input (Phase %d)", "Volts",        "Operational Status",
};

const char* const g_AlarmTexts[AlarmTextCount] = {
    "Operation normal.",        "I/O failure with UPS.",   "Abnormal operation.",
    "Utility power failure.",   "Utility power failure.",  "Low battery.",
    "Bypass condition.",        "Battery disconnect.",     "Backfeed contact failure.",
    "Abnormal batt discharge.", "Battery fuse failure.",   "Abnormally low battery.",
    "DC overvoltage.",          "Bypass fuse failure.",    "Abnormal battery charge.",
    "Battery failure.",         "Cabinet overtemp.",       "High utility frequency.",
    "Low utility frequency.",   "Utility ground failure.", "Inverter fuse failure.",
    "Inverter overvoltage.",    "Inverter overtemp.",      "Inverter undervoltage.",
    "Inverter power off.",      "Oscillator failure.",     "UPS overload.",
    "Rectifier power off.",     "Rectifier fuse failure.", "Rectifier overtemp.",
    "Static switch overtemp.",  "Disabled UPS condition.", "High utility voltage.",
};

const char* AlarmText(int alarm) {
    // Alarm n is entry n + 1, so the last accepted alarm is 31 (entry 32). Negative alarms and any
    // alarm past 31 give an empty text, so this never returns entry 0.
    if (alarm < 0 || alarm + 1 >= AlarmTextCount) return "";
    return g_AlarmTexts[alarm + 1];
}

CellGrid ComputeCellGrid(int width, int height) {
    CellGrid g{};
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    // Dividing by one more than the column or row count leaves a margin. For example, width 800
    // gives 800 / 81 = 9 pixels per cell and OffsetX = (800 - 720) / 2 = 40.
    g.CellWidth = width / (GridColumns + 1);
    g.CellHeight = height / (GridRows + 1);
    // The clamp keeps a tiny or zero-sized area usable, though the offset then goes negative:
    // width 0 gives OffsetX (0 - 80) / 2 = -40.
    if (g.CellWidth < 1) g.CellWidth = 1;
    if (g.CellHeight < 1) g.CellHeight = 1;
    g.OffsetX = (width - GridColumns * g.CellWidth) / 2;
    g.OffsetY = (height - GridRows * g.CellHeight) / 2;
    return g;
}

void CellOrigin(const CellGrid& grid, int column, int row, int& x, int& y) {
    x = grid.OffsetX + column * grid.CellWidth;
    y = grid.OffsetY + row * grid.CellHeight;
}

MeterMarker LoadMarker(long load) {
    // Each cell covers 3 %, so load 45 is cell 15 and any load from 111 up sits at cell 37. Loads
    // 99 and 100 both land on cell 33, the first green and the second red.
    long cell = load / 3;
    if (cell > 37) cell = 37;
    if (cell < 0) cell = 0;
    return {static_cast<int>(cell), load <= 99 ? ColGreen : ColRed};
}

namespace {

// A scale of cells first..last between two red end cells.
bool ScaleMarker(long value, long low, long step, int first, int last, MeterMarker& out) {
    // A zero or negative step leaves out untouched.
    if (step <= 0) return false;
    // Integer division truncates toward zero, so a value less than one step below low still maps
    // to cell first and stays green.
    const long cell = (value - low) / step + first;
    if (cell > last) {
        out = {last + 1, ColRed};
    } else if (cell < first) {
        out = {first - 1, ColRed};
    } else {
        out = {static_cast<int>(cell), ColGreen};
    }
    return true;
}

}  // namespace

bool VoltageMarker(long value, long low, long high, MeterMarker& out) {
    // There are 21 steps over cells 42-62. With low 100 and high 142 the step is 2, so 120 lands
    // on cell 52 and 143 on the red cell 63.
    return ScaleMarker(value, low, (high - low) / 21, 42, 62, out);
}

bool FrequencyMarker(long value, long low, long high, MeterMarker& out) {
    // The + 1 counts both limits. With low 55 and high 62 the step is 1 over cells 68-75, so 62
    // reaches cell 75.
    return ScaleMarker(value, low, (high - low + 1) / 8, 68, 75, out);
}

}  // namespace kvx
