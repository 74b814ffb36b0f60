/*
 * Draws the status screen's panes in character cells through a table of drawing primitives that is
 * handed in from outside. `g_Screen` holds the shared drawing state (cell grid, colours, current
 * pane rectangle, text cursor and alignment), and `g_PaneDraw` holds the last drawn copy of each
 * polled record. LayoutPanes sets the grid and fully paints every pane of the current view.
 * RefreshScreenPane later runs painters in changed-only mode. Each painter first calls its change
 * detector, which compares the polled record with the stored copy and takes a new copy on change,
 * then draws from that copy. Every pixel call is skipped while no primitive table or entry is set.
 */
#include "xconsole/framework/pane_draw.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"
#include "common/shown_text.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/help_rules.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/texts.h"

namespace kvx {

// Shared by every helper below: CellX/CellY read the grid and rectangle, DrawCellText reads and
// advances the text cursor, and SetColor writes the colours.
ScreenDrawState g_Screen;
// The last drawn copy and status of each pane's record; the painters draw only from these copies,
// never straight from the polled records.
PaneDrawState g_PaneDraw;

namespace {

// Null until SetDrawPrimitives; each primitive call below checks both the table and the entry it
// uses.
const DrawPrimitives* g_prims = nullptr;
// Set by SetLinewatchPainter; while null, PainterOf returns null for the linewatch pane and
// nothing is painted there.
PanePainter g_linewatchPainter = nullptr;

constexpr int kTitleSize = 40;
// Kept per pane so RedrawPaneFrame can redraw a frame with its title; CopyField cuts a title to 39
// bytes plus the terminator.
char g_paneTitles[PaneCount][kTitleSize];

// The longest text a cell run takes: more than a row of the grid.
constexpr std::size_t kMaxRunText = 255;
constexpr int kLineSize = 160;

// Poll items by the record they keep (poll_items.cpp).
constexpr int kPollSystemInfo = 0;
constexpr int kPollIdentity = 1;
constexpr int kPollOutput = 2;
constexpr int kPollInput = 3;
constexpr int kPollBattery = 4;
constexpr int kPollAlarms = 5;

// A battery reading 6 equal to this is shown as 30 with a "+" instead of being divided by 100.
constexpr std::int32_t kRunTimeUnlimited = 999900;

// Column relative to the current pane to a pixel x: column 2, Left 3, CellWidth 8, OffsetX 4 gives
// (2 + 3) * 8 + 4 = 44; CellY works the same way for rows.
int CellX(int column) {
    return (column + g_Screen.Rect.Left) * g_Screen.Grid.CellWidth + g_Screen.Grid.OffsetX;
}
int CellY(int row) {
    return (row + g_Screen.Rect.Top) * g_Screen.Grid.CellHeight + g_Screen.Grid.OffsetY;
}

// A negative CurrentNode means no node is selected; painters then draw frames and labels but no
// values.
bool NodeSelected() { return g_Console.CurrentNode >= 0; }

// Capped at kMaxRunText, so a text without a terminator is never read past 255 bytes.
int TextLength(const char* text) { return static_cast<int>(strnlen(text, kMaxRunText)); }

// A text field of a record as a terminated text, however the field ends.
void CopyField(char* out, std::size_t outSize, const char* field, std::size_t fieldSize) {
    // Copies at most the smaller of fieldSize and outSize - 1 bytes and stops at the first NUL. An
    // 8-byte field with no NUL copied into 40 bytes gives 8 characters and a terminator. outSize
    // must be at least 1.
    const std::size_t n = strnlen(field, fieldSize < outSize - 1 ? fieldSize : outSize - 1);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// A text centred over `width` cells of the current rectangle.
void DrawCentred(int width, int row, const char* text) {
    // Integer halving: a 10-character text over 22 cells starts at column 6; a text wider than
    // `width` gets a negative column.
    DrawTextAt((width - TextLength(text)) / 2, row, text);
}

// "Not supported by UPS." centred in its pane; true when the status was 1.
bool ShowNotSupported(int status, int width, int row) {
    // Leaves the foreground yellow for the caller.
    if (status != StatusNotAvailable) return false;
    SetColor(ColYellow, -1);
    DrawCentred(width, row, GetStatusText(StatusNotAvailable));
    return true;
}

// A value under its meter's marker cell.
void DrawUnderMarker(int cell, int row, const char* text) {
    // A 3-character text under cell 20 starts at cell 19, so the middle character sits under the
    // marker.
    DrawTextAt(cell - TextLength(text) / 2, row, text);
}

bool Present(const StatusBlock& b, int reading) {
    // An index outside the reading table counts as missing, so callers may pass any index.
    return reading >= 0 && reading < ReadingCount && b.ValuePresent[reading] != 0;
}

// reading[value] x 100 / reading[divisor] in unsigned 32-bit arithmetic,
// 0 when either is missing or the divisor is 0.
long Percent(const StatusBlock& b, int value, int divisor) {
    if (!Present(b, value) || !Present(b, divisor) || b.Reading[divisor] == 0) return 0;
    const std::uint32_t v = static_cast<std::uint32_t>(b.Reading[value]);
    const std::uint32_t d = static_cast<std::uint32_t>(b.Reading[divisor]);
    // Example: 4500 * 100 / 9000 gives 50.
    return static_cast<long>(v * 100u / d);
}

// The largest of four percentages for the phase: reading 11+phase over 9 and over 10, 19+phase
// over 18, and 23+phase over 22. A missing pair gives 0, so the result is never below 0; a phase
// outside 0-2 gives 0.
long MeterValueOf(const StatusBlock& b, int phase) {
    if (phase < 0 || phase > 2) return 0;
    long best = Percent(b, 11 + phase, 9);
    const long others[3] = {Percent(b, 11 + phase, 10), Percent(b, 19 + phase, 18),
                            Percent(b, 23 + phase, 22)};
    for (const long v : others)
        if (v > best) best = v;
    return best;
}

// "%ld.%01ld" of hundredths.
void FormatTenths(char* out, std::size_t size, long value) {
    // The tenths digit is truncated, not rounded: 5000 gives "50.0" and 5994 gives "59.9".
    std::snprintf(out, size, "%ld.%01ld", value / 100, std::labs((value / 10) % 10));
}

// Menu items firstItem to firstItem+2 are sensitive only when reading 3+i is present; a null block
// makes all three insensitive.
void SetPhaseSensitivity(int firstItem, const StatusBlock* block) {
    for (int i = 0; i < 3; ++i)
        SetMenuItemSensitive(g_MainMenu, firstItem + i, block && block->ValuePresent[3 + i] != 0);
}

// Status 0 means nothing has been polled yet: no change, and the drawn copy is kept. A status
// other than OK disables the three phase items, keeps the old copy and counts as a change only
// when the status differs. On OK, the whole record is compared byte for byte.
bool PhaseBlockChanged(DrawnRecord<StatusBlock>& drawn, StatusBlock& polled, int status,
                       int firstItem) {
    if (status == 0) return false;
    if (status != StatusCommOk) {
        SetPhaseSensitivity(firstItem, nullptr);
        const bool changed = status != drawn.Status;
        drawn.Status = status;
        return changed;
    }
    // Readings 0-2 under 200 are zeroed in the shared polled record itself before the comparison.
    // A move between two values under 200 is therefore no change, and the zeros are what get
    // copied and drawn.
    for (int r = 0; r < 3; ++r)
        if (polled.Reading[r] < 200) polled.Reading[r] = 0;
    const bool changed = status != drawn.Status ||
                         std::memcmp(&polled, &drawn.Copy, sizeof polled) != 0;
    if (changed) {
        drawn.Copy = polled;
        drawn.Status = status;
    }
    SetPhaseSensitivity(firstItem, &polled);
    return changed;
}

// Like PhaseBlockChanged but with no zeroing and no menu items: on OK the record is unchanged only
// when the previous status was also OK and every byte matches.
template <typename Record>
bool RecordChanged(DrawnRecord<Record>& drawn, const Record& polled, int status) {
    if (status == 0) return false;
    if (status == StatusCommOk) {
        if (drawn.Status == StatusCommOk && std::memcmp(&polled, &drawn.Copy, sizeof polled) == 0)
            return false;
        drawn.Copy = polled;
        drawn.Status = status;
        return true;
    }
    const bool changed = status != drawn.Status;
    drawn.Status = status;
    return changed;
}

PanePainter PainterOf(int pane) {
    switch (pane) {
        case PaneNodeInfo: return PaintNodeInfoPane;
        case PaneOutput: return PaintOutputPane;
        case PaneInput: return PaintInputPane;
        case PaneBattery: return PaintBatteryPane;
        case PaneOperational: return PaintOpStatusPane;
        case PaneStatusLine: return PaintStatusLine;
        // May be null; RunPainter and DrawPane then skip the pane.
        case PaneLinewatch: return g_linewatchPainter;
        default: return nullptr;
    }
}

// Makes a pane current and runs its painter.
void RunPainter(int pane, bool changedOnly) {
    // The pane is made current and BeginPane resets the colours to white on dark blue and the
    // alignment to centre, so no painter inherits another pane's settings.
    const PanePainter painter = PainterOf(pane);
    if (!painter) return;
    g_Screen.CurrentPane = pane;
    BeginPane(g_PaneRects[pane]);
    painter(changedOnly);
}

}  // namespace

// ---- Primitives and state ----------------------------------------------------

void SetDrawPrimitives(const DrawPrimitives* table) { g_prims = table; }
const DrawPrimitives* GetDrawPrimitives() { return g_prims; }

void FillPixels(int x, int y, int width, int height) {
    // Zero or negative sizes are skipped, so FillCells with first > last draws nothing.
    if (g_prims && g_prims->FillRect && width > 0 && height > 0)
        g_prims->FillRect(x, y, width, height);
}

void DrawPixelLine(int x0, int y0, int x1, int y1) {
    if (g_prims && g_prims->DrawLine) g_prims->DrawLine(x0, y0, x1, y1);
}

// Top and left edges use `topLeft`, bottom and right use `bottomRight`, which stays as the
// foreground. Callers wrap rings in PushColor/PopColor.
void DrawPixelRing(int x0, int y0, int x1, int y1, int topLeft, int bottomRight) {
    SetColor(topLeft, -1);
    DrawPixelLine(x0, y0, x1, y0);
    DrawPixelLine(x0, y0, x0, y1);
    SetColor(bottomRight, -1);
    DrawPixelLine(x0, y1, x1, y1);
    DrawPixelLine(x1, y0, x1, y1);
}

void SetLinewatchPainter(PanePainter painter) { g_linewatchPainter = painter; }

void SetScreenMakerName(const char* maker) {
    // A null maker gives an empty name; the name is cut to fit g_MakerName.
    CopyField(g_MakerName, sizeof g_MakerName, maker ? maker : "", sizeof g_MakerName);
}

// The grid from ComputeCellGrid(0, 0) stands until a size is known; only SetScreenGrid sets
// FontChosen, which gates ClearPaneArea and RefreshScreenPane. The hook makes PopColor restore
// colours through SetColor, so the primitives see the restored pair too.
void ResetScreenDrawState() {
    g_Screen = ScreenDrawState{};
    g_Screen.Grid = ComputeCellGrid(0, 0);
    g_Screen.Foreground = ColWhite;
    g_Screen.Background = ColDarkBlue;
    g_Screen.CurrentPane = PaneNodeInfo;
    g_Screen.Rect = g_PaneRects[PaneNodeInfo];
    // Until DrawPaneBorder records a title, RedrawPaneFrame draws each pane untitled.
    std::memset(g_paneTitles, 0, sizeof g_paneTitles);
    ResetColorStack();
    SetColorStackHook(SetColor);
}

void SetScreenGrid(int width, int height) {
    g_Screen.Grid = ComputeCellGrid(width, height);
    g_Screen.FontChosen = true;
}

// Picks the first font in list order whose right bearing, widened by 30%, and height fit the cell:
// a bearing of 10 gives 10 * 13 / 10 = 13, which fits a 13-pixel cell. When none fits, the last
// entry is returned, and -1 for an empty list.
int ChooseFontIndex(const std::vector<FontChoice>& fonts, int cellWidth, int cellHeight) {
    if (fonts.empty()) return -1;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const FontChoice& f = fonts[i];
        if (f.MeanRightBearing * 13 / 10 <= cellWidth && f.Height <= cellHeight)
            return static_cast<int>(i);
    }
    return static_cast<int>(fonts.size()) - 1;
}

void SetColor(int foreground, int background) {
    // An index outside 0-15, such as -1, leaves that colour as it is, so SetColor(c, -1) changes
    // only the foreground.
    if (foreground >= 0 && foreground < PaletteSize) g_Screen.Foreground = foreground;
    if (background >= 0 && background < PaletteSize) g_Screen.Background = background;
    // Recorded for the colour stack, so a later PushColor saves this pair.
    NoteCurrentColors(g_Screen.Foreground, g_Screen.Background);
    if (g_prims && g_prims->SetColors) g_prims->SetColors(g_Screen.Foreground, g_Screen.Background);
}

void BeginPane(const PaneRect& rect) {
    g_Screen.Rect = rect;
    SetColor(ColWhite, ColDarkBlue);
    g_Screen.TextAlign = AlignCentre;
}

void DrawTextAt(int column, int row, const char* text) {
    // Sets the cursor in cells relative to the current pane; DrawCellText then advances it.
    g_Screen.TextColumn = column;
    g_Screen.TextRow = row;
    DrawCellText(text);
}

void DrawCellText(const char* shownText) {
    if (!shownText) return;
    // Most texts came from a monitor: none may draw a control byte.
    char text[kMaxRunText + 1];
    // The copy stops at 255 bytes and MakeShowable works on that copy, so the caller's text is
    // never changed.
    CopyField(text, sizeof text, shownText, kMaxRunText);
    MakeShowable(text);
    const int n = TextLength(text);
    const CellGrid& g = g_Screen.Grid;
    const int x = CellX(g_Screen.TextColumn);
    const int y = CellY(g_Screen.TextRow);
    const int runWidth = n * g.CellWidth;
    // The cursor advances by the character count even when nothing is drawn, so back-to-back calls
    // continue along the row.
    g_Screen.TextColumn += n;
    if (!g_prims || !g_prims->DrawImageText || n == 0) return;
    int ascent = 0, descent = 0, width = 0;
    // Without TextExtents, ascent, descent and width stay 0.
    if (g_prims->TextExtents) g_prims->TextExtents(text, n, &ascent, &descent, &width);
    // Centres the glyph box vertically in the cell: CellHeight 16, ascent 11 and descent 3 give
    // (16 - 14 + 1) / 2 = 1, so the baseline is y + 12.
    const int baseline = y + ascent + (g.CellHeight - ascent - descent + 1) / 2;
    int tx = x;
    // Alignment works within the run of n cells: a run 80 pixels wide holding text 74 pixels wide
    // starts 3 pixels in when centred, or 6 pixels in when right-aligned.
    if (g_Screen.TextAlign == AlignCentre) tx = x + (runWidth - width + 1) / 2;
    else if (g_Screen.TextAlign == AlignRight) tx = x + runWidth - width;
    g_prims->DrawImageText(tx, baseline, text, n);
}

// Positions are relative to the pane. The box starts three quarters of a cell into column - 1:
// column 1, Left 0 and CellWidth 8 give x0 = 6, and width 37 gives x1 = 6 + 38 * 8 - 4 = 306. The
// caller's colours are pushed, and the title is drawn after the pop, in those colours, centred on
// the row above.
void DrawFrameBox(int column, int row, int width, int height, const char* title, bool framed) {
    PushColor();
    const CellGrid& g = g_Screen.Grid;
    const int cw = g.CellWidth, ch = g.CellHeight;
    const int x0 = (column + g_Screen.Rect.Left - 1) * cw + g.OffsetX + 3 * cw / 4;
    int x1, y0, y1;
    // Framed boxes start 2 pixels above row - 1 and grow by one more cell when there is no title.
    // Unframed boxes start half a cell lower.
    if (framed) {
        x1 = x0 + (width + 1) * cw - cw / 2;
        y0 = (row + g_Screen.Rect.Top - 1) * ch + g.OffsetY - 2;
        y1 = y0 + (height + 1) * ch + 4 + (title ? 0 : ch);
    } else {
        x1 = x0 + (width + 1) * cw - cw / 2 + 1;
        y0 = (row + g_Screen.Rect.Top - 1) * ch + g.OffsetY + ch / 2 - 2;
        y1 = y0 + (height + 1) * ch + 4;
    }
    SetColor(ColDarkBlue, -1);
    // The dark blue fill clears the inside before the rings are drawn.
    FillPixels(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    if (framed) {
        // Two bevel rings (dark gray top-left, white bottom-right) and an outer black ring, each
        // one pixel further out than the last.
        DrawPixelRing(x0 - 1, y0 - 1, x1 + 1, y1 + 1, ColDarkGray, ColWhite);
        DrawPixelRing(x0 - 2, y0 - 2, x1 + 2, y1 + 2, ColDarkGray, ColWhite);
        DrawPixelRing(x0 - 3, y0 - 3, x1 + 3, y1 + 3, ColBlack, ColBlack);
    } else {
        DrawPixelRing(x0 - 1, y0 - 1, x1 + 1, y1 + 1, ColDarkGray, ColDarkGray);
    }
    PopColor();
    if (title && title[0]) DrawTextAt(column + (width - TextLength(title)) / 2, row - 1, title);
}

void DrawBarFrame(int first, int last, int row) {
    PushColor();
    // The ring lies one pixel outside the cells horizontally and runs from the top of the row to
    // the top of the next row, with black top-left and white bottom-right.
    const int x0 = CellX(first) - 1;
    const int y0 = CellY(row);
    const int x1 = CellX(last + 1) + 1;
    const int y1 = y0 + g_Screen.Grid.CellHeight;
    DrawPixelRing(x0, y0, x1, y1, ColBlack, ColWhite);
    PopColor();
}

void FillCells(int first, int last, int row, int color) {
    PushColor();
    SetColor(color, -1);
    const int x0 = CellX(first);
    // Starts one pixel below the row top and is one pixel shorter than the cell, so a fill sits
    // inside the top line of a bar frame.
    FillPixels(x0, CellY(row) + 1, CellX(last + 1) - x0, g_Screen.Grid.CellHeight - 1);
    PopColor();
}

// Covers one cell left and above the rectangle and up to two cells past Right and Bottom, plus 5
// pixels vertically, so the frame rings DrawFrameBox draws outside the rectangle are cleared too.
void ClearPaneArea(const PaneRect& rect) {
    if (!g_Screen.FontChosen || !g_prims || !g_prims->ClearArea) return;
    const CellGrid& g = g_Screen.Grid;
    const int x0 = (rect.Left - 1) * g.CellWidth + g.OffsetX;
    const int y0 = (rect.Top - 1) * g.CellHeight + g.OffsetY - 5;
    const int x1 = (rect.Right + 2) * g.CellWidth + g.OffsetX;
    const int y1 = (rect.Bottom + 2) * g.CellHeight + g.OffsetY + 5;
    g_prims->ClearArea(x0, y0, x1 - x0, y1 - y0);
}

// Zeroes the terminator and every byte after it, so the byte-for-byte comparisons of the change
// detectors never see leftover bytes behind a text. Nothing happens when the terminator is on the
// last byte or missing.
void ClearTextTail(char* text, int size) {
    if (!text || size <= 0) return;
    const std::size_t n = strnlen(text, static_cast<std::size_t>(size));
    if (n + 1 < static_cast<std::size_t>(size))
        std::memset(text + n, 0, static_cast<std::size_t>(size) - n);
}

// ---- Panes -------------------------------------------------------------------

void DrawPaneBorder(const PaneRect& rect, const char* title, int pane) {
    // Titled panes get a frame from row 0 over the full height, with the title on row -1. Untitled
    // panes start at row 1 and are two rows shorter.
    g_Screen.Rect = rect;
    SetColor(ColWhite, ColDarkBlue);
    const int width = rect.Right - rect.Left + 1;
    if (pane >= 0 && pane < PaneCount)
        CopyField(g_paneTitles[pane], kTitleSize, title ? title : "", kTitleSize);
    if (title && title[0]) DrawFrameBox(0, 0, width, rect.Bottom - rect.Top + 1, title, true);
    else DrawFrameBox(0, 1, width, rect.Bottom - rect.Top - 1, nullptr, true);
}

// Uses the stored title of the current pane and the current rectangle; the push and pop keep the
// painter's colours, which DrawPaneBorder overwrites.
void RedrawPaneFrame() {
    const int pane = g_Screen.CurrentPane;
    if (pane < 0 || pane >= PaneCount) return;
    PushColor();
    DrawPaneBorder(g_Screen.Rect, g_paneTitles[pane][0] ? g_paneTitles[pane] : nullptr, pane);
    PopColor();
}

// Runs the painter with changedOnly false, so everything is drawn; the painter's detectors still
// run and update the drawn copies.
void DrawPane(const PaneRect& rect, const char* title, int pane) {
    DrawPaneBorder(rect, title, pane);
    g_Screen.CurrentPane = pane;
    g_Screen.Rect = rect;
    SetColor(ColWhite, ColDarkBlue);
    g_Screen.TextAlign = AlignCentre;
    if (const PanePainter painter = PainterOf(pane)) painter(false);
}

// The data view paints node info, output, input, battery, operational status and the status line.
// Any other view paints node info, linewatch and the status line. The output and input titles show
// the phase number from 1, formatted through captions 8 and 27.
void LayoutPanes(int width, int height) {
    SetScreenGrid(width, height);
    DrawPane(g_PaneRects[PaneNodeInfo], g_PaneCaptions[0], PaneNodeInfo);
    if (g_Console.ScreenView == ViewData) {
        char title[kTitleSize];
        std::snprintf(title, sizeof title, g_PaneCaptions[8], g_Console.OutputPhase + 1);
        DrawPane(g_PaneRects[PaneOutput], title, PaneOutput);
        std::snprintf(title, sizeof title, g_PaneCaptions[27], g_Console.InputPhase + 1);
        DrawPane(g_PaneRects[PaneInput], title, PaneInput);
        DrawPane(g_PaneRects[PaneBattery], g_PaneCaptions[18], PaneBattery);
        DrawPane(g_PaneRects[PaneOperational], g_PaneCaptions[29], PaneOperational);
    } else {
        DrawPane(g_PaneRects[PaneLinewatch], "Linewatch", PaneLinewatch);
    }
    DrawPane(g_PaneRects[PaneStatusLine], nullptr, PaneStatusLine);
}

// The pane is recorded as current even before a font is chosen. In the data view, every pane but
// linewatch is repainted in changed-only mode. Otherwise the status line is repainted alone, node
// info is followed by linewatch, and any other pane repaints only linewatch.
void RefreshScreenPane(int pane) {
    if (pane < 0 || pane >= PaneCount) return;
    g_Screen.CurrentPane = pane;
    if (!g_Screen.FontChosen) return;
    if (g_Console.ScreenView == ViewData) {
        if (pane != PaneLinewatch) RunPainter(pane, true);
        return;
    }
    if (pane == PaneStatusLine) {
        RunPainter(PaneStatusLine, true);
        return;
    }
    if (pane == PaneNodeInfo) RunPainter(PaneNodeInfo, true);
    RunPainter(PaneLinewatch, true);
}

// A status of -1 matches no polled status, so the first result of each poll counts as a change and
// gets drawn. A StatusLineCode of -1 makes the first full paint take the current code.
void ResetPaneDrawState() {
    std::memset(&g_PaneDraw, 0, sizeof g_PaneDraw);
    g_PaneDraw.NodeInfo.Status = -1;
    g_PaneDraw.LinewatchInfo.Status = -1;
    g_PaneDraw.Identity.Status = -1;
    g_PaneDraw.Output.Status = -1;
    g_PaneDraw.Input.Status = -1;
    g_PaneDraw.Battery.Status = -1;
    g_PaneDraw.Alarms.Status = -1;
    g_PaneDraw.StatusLineCode = -1;
}

// ---- Change detectors --------------------------------------------------------

bool SystemInfoChanged(DrawnRecord<SystemInfo>& drawn) {
    // Needs a selected node with a valid record. The three texts are trimmed in the node table's
    // record itself. Unlike RecordChanged, bytes are compared for every non-zero status.
    // ApplySystemInfoRules changes that record in place only on a change, and the copy holds the
    // result.
    const int status = g_PollItems[kPollSystemInfo].Status;
    if (status == 0 || !NodeSelected()) return false;
    SystemInfo* info = ValidNode(g_Console.CurrentNode);
    if (!info) return false;
    ClearTextTail(info->NodeName, sizeof info->NodeName);
    ClearTextTail(info->OsText, sizeof info->OsText);
    ClearTextTail(info->SoftwareText, sizeof info->SoftwareText);
    if (status == drawn.Status && std::memcmp(info, &drawn.Copy, sizeof *info) == 0) return false;
    ApplySystemInfoRules(*info, g_Settings.StandAlone, status);
    drawn.Copy = *info;
    drawn.Status = status;
    return true;
}

// Same rules as SystemInfoChanged, over the shared polled identity, with no extra rules applied.
bool UpsIdentityChanged(DrawnRecord<UpsIdentity>& drawn) {
    const int status = g_PollItems[kPollIdentity].Status;
    if (status == 0) return false;
    UpsIdentity& id = g_PolledIdentity;
    ClearTextTail(id.ModelText, sizeof id.ModelText);
    ClearTextTail(id.SerialNumber, sizeof id.SerialNumber);
    ClearTextTail(id.PartNumber, sizeof id.PartNumber);
    ClearTextTail(id.RevisionText, sizeof id.RevisionText);
    if (status == drawn.Status && std::memcmp(&id, &drawn.Copy, sizeof id) == 0) return false;
    drawn.Copy = id;
    drawn.Status = status;
    return true;
}

bool OutputDataChanged(DrawnRecord<StatusBlock>& drawn) {
    return PhaseBlockChanged(drawn, g_PolledOutput, g_PollItems[kPollOutput].Status,
                             ItemOutputPhase1);
}

bool InputDataChanged(DrawnRecord<StatusBlock>& drawn) {
    return PhaseBlockChanged(drawn, g_PolledInput, g_PollItems[kPollInput].Status, ItemInputPhase1);
}

bool BatteryDataChanged(DrawnRecord<StatusBlock>& drawn) {
    return RecordChanged(drawn, g_PolledBattery, g_PollItems[kPollBattery].Status);
}

bool AlarmDataChanged(DrawnRecord<AlarmTable>& drawn) {
    return RecordChanged(drawn, g_PolledAlarms, g_PollItems[kPollAlarms].Status);
}

// Reads the polled record, not the drawn copy, so it can differ from the meter on screen.
long GetOutputMeterValue(int phase) { return MeterValueOf(g_PolledOutput, phase); }

// ---- Painters ----------------------------------------------------------------

void PaintNodeInfoPane(bool changedOnly) {
    // Both detectors run before the early return, so both copies are updated even when only one
    // changed.
    const bool infoChanged = SystemInfoChanged(g_PaneDraw.NodeInfo);
    const bool idChanged = UpsIdentityChanged(g_PaneDraw.Identity);
    if (changedOnly && !infoChanged && !idChanged) return;

    // Labels and values are left-aligned; centre alignment is restored at the end for the next
    // painter.
    g_Screen.TextAlign = AlignLeft;
    RedrawPaneFrame();
    SetColor(ColWhite, -1);
    DrawTextAt(0, 0, g_PaneCaptions[1]);
    DrawTextAt(0, 1, g_PaneCaptions[2]);
    DrawTextAt(0, 2, g_PaneCaptions[3]);
    DrawTextAt(0, 3, g_PaneCaptions[4]);
    DrawTextAt(42, 3, g_PaneCaptions[5]);
    DrawTextAt(0, 4, g_PaneCaptions[6]);
    DrawTextAt(42, 4, g_PaneCaptions[7]);

    char line[kLineSize];
    SetColor(ColYellow, -1);
    const SystemInfo& info = g_PaneDraw.NodeInfo.Copy;
    if (NodeSelected() && g_PaneDraw.NodeInfo.Status == StatusCommOk) {
        CopyField(line, sizeof line, info.NodeName, sizeof info.NodeName);
        DrawTextAt(12, 0, line);
        if (g_Settings.StandAlone) {
            DrawTextAt(12, 1, "Local Connection");
        } else {
            CopyField(line, sizeof line, info.NetworkAddressText, sizeof info.NetworkAddressText);
            DrawTextAt(12, 1, line);
        }
        // One byte larger than the fields, so an unterminated field still fits with its
        // terminator.
        char os[sizeof info.OsText + 1], software[sizeof info.SoftwareText + 1];
        CopyField(os, sizeof os, info.OsText, sizeof info.OsText);
        CopyField(software, sizeof software, info.SoftwareText, sizeof info.SoftwareText);
        std::snprintf(line, sizeof line, "%s with %s", os, software);
        DrawTextAt(12, 2, line);
    }
    const UpsIdentity& id = g_PaneDraw.Identity.Copy;
    if (g_PaneDraw.Identity.Status == StatusCommOk) {
        // CopyField cuts each identity field to this buffer's size.
        char field[UpsRevisionSize + 1];
        if (id.HasModel) {
            CopyField(field, sizeof field, id.ModelText, sizeof id.ModelText);
            FormatModelText(field, g_MakerName, line, sizeof line);
            DrawTextAt(12, 3, line);
        }
        if (id.HasSerial) {
            CopyField(field, sizeof field, id.SerialNumber, sizeof id.SerialNumber);
            DrawTextAt(52, 3, field);
        }
        if (id.HasPartNumber) {
            CopyField(field, sizeof field, id.PartNumber, sizeof id.PartNumber);
            DrawTextAt(12, 4, field);
        }
        if (id.HasRevision) {
            CopyField(field, sizeof field, id.RevisionText, sizeof id.RevisionText);
            DrawTextAt(52, 4, field);
        }
    }
    g_Screen.TextAlign = AlignCentre;
}

void PaintOutputPane(bool changedOnly) {
    const bool changed = OutputDataChanged(g_PaneDraw.Output);
    if (changedOnly && !changed) return;

    RedrawPaneFrame();
    SetColor(ColWhite, -1);
    DrawTextAt(30, 0, g_PaneCaptions[9]);
    DrawFrameBox(1, 2, 37, 1, g_PaneCaptions[15], false);
    DrawFrameBox(41, 2, 23, 1, g_PaneCaptions[16], false);
    DrawFrameBox(67, 2, 10, 1, g_PaneCaptions[17], false);

    // The frame, labels and meter boxes are drawn even with no node or no data; values follow only
    // with a node and an OK status.
    const int status = g_PaneDraw.Output.Status;
    if (!NodeSelected()) return;
    if (ShowNotSupported(status, 78, 2) || status != StatusCommOk) return;

    const StatusBlock& b = g_PaneDraw.Output.Copy;
    // A phase outside 0-2 falls back to phase 0.
    const int p = g_Console.OutputPhase >= 0 && g_Console.OutputPhase <= 2 ? g_Console.OutputPhase
                                                                           : 0;
    char text[32];
    // Readings 0-4 pick captions 10-14; other values show no text.
    if (Present(b, 33) && b.Reading[33] >= 0 && b.Reading[33] <= 4) {
        SetColor(ColYellow, -1);
        DrawTextAt(40, 0, g_PaneCaptions[10 + b.Reading[33]]);
    }

    // Load.
    const long load = MeterValueOf(b, p);
    // Cells 1-33 are green and 34-37 red, with the "100" label over cell 33.
    DrawBarFrame(1, 37, 2);
    FillCells(1, 33, 2, ColDarkGreen);
    FillCells(34, 37, 2, ColDarkRed);
    SetColor(ColWhite, -1);
    DrawTextAt(1, 1, "0");
    DrawTextAt(33, 1, "100");
    const MeterMarker loadMarker = LoadMarker(load);
    FillCells(loadMarker.Cell, loadMarker.Cell, 2, loadMarker.Color);
    std::snprintf(text, sizeof text, "%ld", load);
    SetColor(loadMarker.Color, -1);
    DrawUnderMarker(loadMarker.Cell, 3, text);

    // Voltage.
    if (Present(b, 3 + p) && Present(b, 2) && Present(b, 1)) {
        const long v = b.Reading[3 + p], lo = b.Reading[2], hi = b.Reading[1];
        DrawBarFrame(41, 63, 2);
        FillCells(41, 41, 2, ColDarkRed);
        FillCells(63, 63, 2, ColDarkRed);
        FillCells(42, 62, 2, ColDarkGreen);
        SetColor(ColWhite, -1);
        std::snprintf(text, sizeof text, "%ld", lo / 100);
        DrawTextAt(40, 1, text);
        std::snprintf(text, sizeof text, "%ld", hi / 100);
        DrawTextAt(62, 1, text);
        MeterMarker m{};
        if (VoltageMarker(v, lo, hi, m)) {
            FillCells(m.Cell, m.Cell, 2, m.Color);
            std::snprintf(text, sizeof text, "%ld", v / 100);
            SetColor(m.Color, -1);
            DrawUnderMarker(m.Cell, 3, text);
        }
    }

    // Frequency.
    if (Present(b, 28) && Present(b, 27) && Present(b, 26)) {
        const long f = b.Reading[28], lo = b.Reading[27], hi = b.Reading[26];
        DrawBarFrame(67, 76, 2);
        FillCells(67, 67, 2, ColDarkRed);
        FillCells(76, 76, 2, ColDarkRed);
        FillCells(68, 75, 2, ColDarkGreen);
        SetColor(ColWhite, -1);
        FormatTenths(text, sizeof text, lo);
        DrawTextAt(66, 1, text);
        FormatTenths(text, sizeof text, hi);
        DrawTextAt(74, 1, text);
        MeterMarker m{};
        if (FrequencyMarker(f, lo, hi, m)) {
            FillCells(m.Cell, m.Cell, 2, m.Color);
            FormatTenths(text, sizeof text, f);
            SetColor(m.Color, -1);
            DrawTextAt(m.Cell - 1, 3, text);
        }
    }
}

void PaintInputPane(bool changedOnly) {
    const bool changed = InputDataChanged(g_PaneDraw.Input);
    if (changedOnly && !changed) return;

    RedrawPaneFrame();
    SetColor(ColWhite, -1);
    DrawFrameBox(1, 1, 52, 1, g_PaneCaptions[28], false);

    const int status = g_PaneDraw.Input.Status;
    if (!NodeSelected()) return;
    if (ShowNotSupported(status, 54, 1) || status != StatusCommOk) return;

    const StatusBlock& b = g_PaneDraw.Input.Copy;
    const int p = g_Console.InputPhase >= 0 && g_Console.InputPhase <= 2 ? g_Console.InputPhase : 0;
    if (!Present(b, 3 + p) || !Present(b, 2) || !Present(b, 1)) return;
    // Example: lo 207 and hi 253 give range (46 * 5) + 5 = 235, unit 235 * 20 / 26 = 180 and edge
    // 235 / 180 + 13 = 14. The edge is always clamped to 14-15.
    const long v = b.Reading[3 + p] / 100, lo = b.Reading[2] / 100, hi = b.Reading[1] / 100;
    const long range = (hi - lo) * 5 + 5;
    const long unit = range * 20 / 26;
    long e = unit > 0 ? range / unit + 13 : 14;
    if (e < 14) e = 14;
    if (e > 15) e = 15;
    const int edge = static_cast<int>(e);

    DrawBarFrame(1, 52, 1);
    // With edge 14: cells 1-13 red, 14 yellow, 15-38 green, 39 yellow and 40-52 red. With edge 15,
    // the yellow bands are 14-15 and 38-39.
    FillCells(1, 13, 1, ColDarkRed);
    FillCells(14, edge, 1, ColDarkYellow);
    FillCells(edge + 1, 52 - edge, 1, ColDarkGreen);
    FillCells(53 - edge, 39, 1, ColDarkYellow);
    FillCells(40, 52, 1, ColDarkRed);
    char text[32];
    SetColor(ColWhite, -1);
    std::snprintf(text, sizeof text, "%ld", lo);
    DrawTextAt(13, 0, text);
    std::snprintf(text, sizeof text, "%ld", hi);
    DrawTextAt(38, 0, text);

    // Limits that leave no unit (reversed) get no marker.
    if (unit <= 0) return;
    // With unit 180 and lo 207: v 230 gives 23 * 100 / 180 + 14 = 26, green. v equal to lo gives
    // 14, yellow. v 253 gives 39, which is neither below 53 - 14 nor above 39, so it keeps the
    // starting yellow. The result is clamped to cells 1-52.
    long m = (v - lo) * 100 / unit + 14;
    if (m < 1) m = 1;
    if (m > 52) m = 52;
    int color = ColYellow;
    if (m <= 13) color = ColRed;
    else if (m <= e) color = ColYellow;
    else if (m < 53 - e) color = ColGreen;
    else if (m > 39) color = ColRed;
    const int cell = static_cast<int>(m);
    FillCells(cell, cell, 1, color);
    std::snprintf(text, sizeof text, "%ld", v);
    SetColor(color, -1);
    DrawUnderMarker(cell, 2, text);
}

// Readings 9 in 0-6 pick captions 19-25. Reading 6 is shown divided by 100 through caption 26,
// with an empty suffix, or as 30 with "+" for the unlimited value.
void PaintBatteryPane(bool changedOnly) {
    const bool changed = BatteryDataChanged(g_PaneDraw.Battery);
    if (changedOnly && !changed) return;

    RedrawPaneFrame();
    const int status = g_PaneDraw.Battery.Status;
    if (!NodeSelected()) return;
    if (ShowNotSupported(status, 22, 1) || status != StatusCommOk) return;

    const StatusBlock& b = g_PaneDraw.Battery.Copy;
    SetColor(ColYellow, -1);
    if (Present(b, 9) && b.Reading[9] >= 0 && b.Reading[9] <= 6)
        DrawCentred(22, 1, g_PaneCaptions[19 + b.Reading[9]]);
    if (Present(b, 6)) {
        char text[48];
        if (b.Reading[6] == kRunTimeUnlimited)
            std::snprintf(text, sizeof text, g_PaneCaptions[26], 30, "+");
        else std::snprintf(text, sizeof text, g_PaneCaptions[26], b.Reading[6] / 100, "");
        DrawCentred(22, 2, text);
    }
}

void PaintOpStatusPane(bool changedOnly) {
    const bool changed = AlarmDataChanged(g_PaneDraw.Alarms);
    if (changedOnly && !changed) return;

    RedrawPaneFrame();
    const int status = g_PaneDraw.Alarms.Status;
    if (!NodeSelected()) return;
    // After the not-available message nothing else is drawn. Any other status that is not OK
    // leaves just the frame.
    if (ShowNotSupported(status, 78, 1)) return;
    g_Screen.TextAlign = AlignLeft;
    if (status == StatusCommOk) {
        const AlarmTable& a = g_PaneDraw.Alarms.Copy;
        // A lost UPS link says nothing about the UPS: never "Operation
        // normal." then, however alarm 1 reads.
        const int link = a.AlarmState[AlarmCommFailure];
        if (link == SeverityWarning || link == SeverityCritical) {
            SetColor(ColRed, -1);
            DrawTextAt(1, 0, AlarmText(AlarmCommFailure));
        } else {
            const int summary = a.AlarmState[AlarmAbnormal];
            // Severity 0 of the summary alarm shows g_AlarmTexts[0] in green, 1 shows yellow and
            // any other value red.
            SetColor(summary == 0 ? ColGreen : summary == 1 ? ColYellow : ColRed, -1);
            DrawTextAt(1, 0, summary == 0 ? g_AlarmTexts[0] : AlarmText(AlarmAbnormal));
        }
        // Up to 8 alarms from 2-31 follow, severity 2 in red before severity 1 in yellow. Entries
        // run down three rows in columns 26 cells apart: entry 1 is at (1, 1), entry 3 at (27, 0)
        // and entry 8 at (53, 2). Slot 0 is the summary line.
        int entry = 1;
        for (const int severity : {2, 1}) {
            SetColor(severity == 2 ? ColRed : ColYellow, -1);
            for (int n = 2; n <= 31 && entry <= 8; ++n) {
                if (a.AlarmState[n] != severity) continue;
                DrawTextAt((entry / 3) * 26 + 1, entry % 3, AlarmText(n));
                ++entry;
            }
        }
    }
    g_Screen.TextAlign = AlignCentre;
}

void PaintStatusLine(bool changedOnly) {
    int code = g_StatusLineCode;
    // With no node, code 0 is shown as StatusContacting2.
    if (!NodeSelected() && code == 0) code = StatusContacting2;
    // Changed-only paints return when the code matches the one last shown. A full paint reuses the
    // last recorded code, or records the current one when none is recorded yet.
    if (changedOnly) {
        if (code == g_PaneDraw.StatusLineCode) return;
        g_PaneDraw.StatusLineCode = code;
    } else if (g_PaneDraw.StatusLineCode >= 0) {
        code = g_PaneDraw.StatusLineCode;
    } else {
        g_PaneDraw.StatusLineCode = code;
    }
    // A not-available code draws nothing, and code 0 is drawn only on a full paint.
    if (code == StatusNotAvailable || (code == 0 && changedOnly)) return;
    g_Screen.TextAlign = AlignLeft;
    RedrawPaneFrame();
    SetColor(code == StatusCommOk ? ColGreen : ColYellow, -1);
    DrawTextAt(0, 0, StatusCodeText(code));
    g_Screen.TextAlign = AlignCentre;
}

// ---- Texts -------------------------------------------------------------------

void FormatModelText(const char* model, const char* maker, char* out, std::size_t size) {
    // A null or zero-size output does nothing; otherwise CopyText fills `out` with the model text
    // after ExpandMakerName.
    if (!out || size == 0) return;
    CopyText(out, size, ExpandMakerName(model, maker).c_str());
}

}  // namespace kvx
