// The status screen's grid of 80 x 24 character cells, scaled to the
// drawing area and centred in it, the panes' places on it and the texts
// the panes show.
#pragma once

#include "xconsole/framework/screen_hooks.h"

namespace kvx {

constexpr int GridColumns = 80;
constexpr int GridRows = 24;

struct CellGrid {
    int CellWidth, CellHeight;  // at least 1
    int OffsetX, OffsetY;       // of cell (0, 0)
};

CellGrid ComputeCellGrid(int width, int height);
// The top-left pixel of cell (column, row).
void CellOrigin(const CellGrid& grid, int column, int row, int& x, int& y);

// The pane numbers are those of screen_hooks.h; 6 is the Linewatch pane.
constexpr int PaneCount = 7;

struct PaneRect {
    int Left, Top, Right, Bottom;  // cells, inclusive
};
extern const PaneRect g_PaneRects[PaneCount];

constexpr int PaneCaptionCount = 30;
extern const char* const g_PaneCaptions[PaneCaptionCount];

// Entry 0 for a node without abnormal state; alarm n's text is entry n + 1.
constexpr int AlarmTextCount = 33;
extern const char* const g_AlarmTexts[AlarmTextCount];
const char* AlarmText(int alarm);

// A meter's marker: the cell it takes and its colour (palette index).
struct MeterMarker {
    int Cell;
    int Color;
};
// The output pane's load meter (cells 1-37): a cell per 3 %, red above 99 %.
MeterMarker LoadMarker(long load);
// The voltage meter (cells 41-63) and the frequency meter (cells 67-76):
// false, and no marker, when the limits leave no room for a step (too
// close or reversed).
bool VoltageMarker(long value, long low, long high, MeterMarker& out);
bool FrequencyMarker(long value, long low, long high, MeterMarker& out);

}  // namespace kvx
