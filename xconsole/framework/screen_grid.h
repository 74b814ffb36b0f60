// The status screen's grid of 80 x 24 character cells, scaled to the
// drawing area and centred in it, the panes' places on it and the texts
// the panes show.
#pragma once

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

enum PaneIndex {
    PaneNodeInfo = 0,
    PaneOutput,
    PaneInput,
    PaneBattery,
    PaneOpStatus,
    PaneStatusText,
    PaneLinewatch,
    PaneCount
};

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

}  // namespace kvx
