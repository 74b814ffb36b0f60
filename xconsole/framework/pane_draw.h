// The status screen's panes without a display: the drawing state (the cell
// grid, the current pane and text cell, the colours), the cell primitives
// that the panes, the Linewatch diagram and a few dialogs draw with, the
// bookkeeping of what each pane drew last and the painters of the Data view.
// Every pixel goes out through a small table of primitives: the toolkit side
// installs one that draws into the status area, the tests one that records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/ups_records.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_grid.h"

namespace kvx {

// ---- Primitives --------------------------------------------------------------

// Pixel operations in window coordinates; colours are palette indices.
struct DrawPrimitives {
    // The colours of the drawing context.
    void (*SetColors)(int foreground, int background);
    // A filled rectangle in the foreground.
    void (*FillRect)(int x, int y, int width, int height);
    // A one-pixel line, both ends included, in the foreground.
    void (*DrawLine)(int x0, int y0, int x1, int y1);
    void (*DrawPoint)(int x, int y);
    // Text with its background box in the current colours.
    void (*DrawImageText)(int x, int baseline, const char* text, int length);
    // The current font's ascent and descent and the text's width.
    void (*TextExtents)(const char* text, int length, int* ascent, int* descent, int* width);
    // Clears an area to the window's background; the exposure that follows
    // makes the next screen tick redraw.
    void (*ClearArea)(int x, int y, int width, int height);
};

// The table stays the caller's; nullptr draws nothing.
void SetDrawPrimitives(const DrawPrimitives* table);
const DrawPrimitives* GetDrawPrimitives();

// ---- Drawing state -----------------------------------------------------------

constexpr int AlignCentre = 0;
constexpr int AlignLeft = 1;
constexpr int AlignRight = 2;

struct ScreenDrawState {
    CellGrid Grid;
    bool FontChosen;  // nothing is drawn into panes before the first layout
    int CurrentPane;
    PaneRect Rect;  // the current rectangle; text cells are relative to it
    int Foreground, Background;
    int TextColumn, TextRow;
    int TextAlign;
};

extern ScreenDrawState g_Screen;

// Everything back to the state before the first layout.
void ResetScreenDrawState();
// The grid for a drawing area of width x height pixels; the font is then
// taken as chosen.
void SetScreenGrid(int width, int height);

// The first font (widest first) whose mean right bearing x 13 / 10 fits the
// cell width and whose height fits the cell height; else the last one; -1
// for an empty list.
int ChooseFontIndex(const std::vector<FontChoice>& fonts, int cellWidth, int cellHeight);

// ---- Cell primitives ---------------------------------------------------------

// Colours by palette index; -1 leaves that colour as it is.
void SetColor(int foreground, int background);
// Makes a rectangle current: white on dark blue, text centred.
void BeginPane(const PaneRect& rect);
// Text at a cell of the current rectangle; the text owns one cell per
// character and the current column moves past it.
void DrawTextAt(int column, int row, const char* text);
void DrawCellText(const char* text);
// A dark blue box: framed (bevelled rings and a black outline) or flat (a
// dark gray outline); a title is drawn centred on the row above.
void DrawFrameBox(int column, int row, int width, int height, const char* title, bool framed);
// The sunken frame around cells first..last of a row.
void DrawBarFrame(int first, int last, int row);
void FillCells(int first, int last, int row, int color);
// Clears a pane's area with a margin; the exposure redraws the screen.
void ClearPaneArea(const PaneRect& rect);
// Zeroes the bytes after the text's terminator to the end of its field.
void ClearTextTail(char* text, int size);

// ---- Panes -------------------------------------------------------------------

// A pane's frame and title, the title remembered per pane for RedrawPaneFrame.
void DrawPaneBorder(const PaneRect& rect, const char* title, int pane);
// The current pane's frame with its remembered title.
void RedrawPaneFrame();
// Frame, then the pane's painter drawing everything.
void DrawPane(const PaneRect& rect, const char* title, int pane);
// Lays the whole screen out again for a drawing area of that size.
void LayoutPanes(int width, int height);
// New data for a pane: repaints what changed (nothing before the first layout).
void RefreshScreenPane(int pane);

// What a pane drew last of one polled record.
template <typename Record>
struct DrawnRecord {
    int Status;  // -1 before anything was drawn
    Record Copy;
};

struct PaneDrawState {
    DrawnRecord<SystemInfo> NodeInfo;       // the node-information pane's
    DrawnRecord<SystemInfo> LinewatchInfo;  // the Linewatch diagram's own
    DrawnRecord<UpsIdentity> Identity;
    DrawnRecord<StatusBlock> Output;
    DrawnRecord<StatusBlock> Input;
    DrawnRecord<StatusBlock> Battery;
    DrawnRecord<AlarmTable> Alarms;
    int StatusLineCode;  // -1 before the status line was drawn
};

extern PaneDrawState g_PaneDraw;
void ResetPaneDrawState();

// Change detectors: true when the pane must be redrawn; the drawn copy then
// holds the record and status. All false while the poll is outstanding.
// SystemInfoChanged also applies the menu rules of the node's status, and
// the output and input detectors set the View menu's phase items.
bool SystemInfoChanged(DrawnRecord<SystemInfo>& drawn);
bool UpsIdentityChanged(DrawnRecord<UpsIdentity>& drawn);
bool OutputDataChanged(DrawnRecord<StatusBlock>& drawn);
bool InputDataChanged(DrawnRecord<StatusBlock>& drawn);
bool BatteryDataChanged(DrawnRecord<StatusBlock>& drawn);
bool AlarmDataChanged(DrawnRecord<AlarmTable>& drawn);

// The largest load percentage of output phase p (0 when none is known).
long GetOutputMeterValue(int phase);

// Painters; `changedOnly` limits the redraw to a change of their data.
void PaintNodeInfoPane(bool changedOnly);
void PaintOutputPane(bool changedOnly);
void PaintInputPane(bool changedOnly);
void PaintBatteryPane(bool changedOnly);
void PaintOpStatusPane(bool changedOnly);
void PaintStatusLine(bool changedOnly);

// The Linewatch painter comes from the diagram's own module.
using PanePainter = void (*)(bool changedOnly);
void SetLinewatchPainter(PanePainter painter);

// Sets the console's maker name (g_MakerName, read from kvxconX.mfg at
// start-up), which the model line shows.
void SetScreenMakerName(const char* maker);

// The model line: the model text is never used as a format; its first "%s"
// becomes the maker text, "%%" becomes '%' and any other '%' stays as it is.
void FormatModelText(const char* model, const char* maker, char* out, std::size_t size);

}  // namespace kvx
