// The load-segment dialogs on the toolkit: hardware options (3500), restart
// delays (3600) and the load segment configuration (4200) with its tree of
// segments and computers, dragged with mouse button 1. The rules they apply
// are in segment_rules.h; the records and their senders in segment_data.h.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/shown_text.h"
#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/segment_data.h"
#include "xconsole/dialogs/segment_dialogs.h"
#include "xconsole/dialogs/segment_draw.h"
#include "xconsole/dialogs/segment_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/linewatch_rules.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_resources.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/DrawingA.h>
#include <Xm/List.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// The node that dialog requests address, read at call time.
int Current() { return g_Console.CurrentNode; }

// Clamps the list count to the array capacity used by the tree and the attached lists.
int GroupRows() { return g_GroupList.Count < GroupListMax ? g_GroupList.Count : GroupListMax; }

// A node line cut to `size` - 1 characters.
void NodeLine(int row, char* out, int size) {
    char line[RowTextSize];
    FormatNodeLine(line, sizeof line, g_GroupList.Nodes[row]);
    // With a non-positive size, `out` is left untouched.
    if (size <= 0) return;
    // With a size of 64 and an 80-character line, 63 characters are copied and out[63] gets the
    // terminator.
    const std::size_t n = strnlen(line, static_cast<std::size_t>(size - 1));
    std::memcpy(out, line, n);
    out[n] = '\0';
}

}  // namespace

// ---- Pictures ----------------------------------------------------------------------

namespace {
// Palette indices that the special run colours -1 and -2 map to in DrawScaledBitmap.
// UseDialogColors sets them; they start as 0 and 15.
int g_gcForeground = 0, g_gcBackground = 15;
}  // namespace

// Draws the picture scaled to the rectangle, one row at a time, as horizontal runs of one colour
// each. An out-of-range picture index draws nothing.
void DrawScaledBitmap(Display* display, Drawable drawable, GC gc, const ScreenRect& r,
                      int picture) {
    if (picture < 0 || picture >= PictureCount) return;
    const PictureEntry& p = g_Pictures[picture];
    const int width = r.Right - r.Left, height = r.Bottom - r.Top;
    const int foreground = g_gcForeground, background = g_gcBackground;
    std::vector<PixelRun> runs;
    for (int y = 0; y < height; ++y) {
        ScaledPictureRow(p, width, height, y, runs);
        for (const PixelRun& run : runs) {
            // -1 means the current foreground, -2 the current background; any other value is a
            // palette index.
            const int color = run.Color == -1 ? foreground
                                              : (run.Color == -2 ? background : run.Color);
            // Masking keeps the index inside g_PalettePixels for a power-of-two PaletteSize; with
            // a size of 16, an index of 17 becomes 1.
            XSetForeground(display, gc, g_PalettePixels[color & (PaletteSize - 1)]);
            XDrawLine(display, drawable, gc, r.Left + run.X, r.Top + y,
                      r.Left + run.X + run.Length - 1, r.Top + y);
        }
    }
    // The colours the caller had.
    XSetForeground(display, gc, g_PalettePixels[foreground & (PaletteSize - 1)]);
}

// Stores the pair so later scaled pictures resolve -1 and -2 to them, then sets both on the GC.
void UseDialogColors(Display* display, GC gc, int foreground, int background) {
    g_gcForeground = foreground;
    g_gcBackground = background;
    XSetForeground(display, gc, g_PalettePixels[foreground & (PaletteSize - 1)]);
    XSetBackground(display, gc, g_PalettePixels[background & (PaletteSize - 1)]);
}

namespace {

void UseColors(Display* display, GC gc, int foreground, int background) {
    UseDialogColors(display, gc, foreground, background);
}

// ---- Hardware options (3500) ---------------------------------------------------------

ModalDialog g_hardware;

// Handles OK (3503) and Cancel (3504); both clear Open.
void HardwareOptionsDialogProc(Widget dialog, int id, void*) {
    switch (id) {
        case 3503: {
            // 3502 is the group's first button: 2 means "NOT attached".
            const std::uint8_t option = GetRadioChoice(dialog, 3502) == 2 ? 0 : 1;
            if (WriteNodeData(Current(), MsgSetHardwareOptions, &option, sizeof option, 15)) {
                // The Load Segments, Restart Delay and Weekly Schedule menu items follow the new
                // option only when the write succeeded.
                for (const int item : {ItemLoadSegments, ItemRestartDelay, ItemWeeklySchedule})
                    SetMenuItemSensitive(g_MainMenu, item, option != 0);
            }
            // Open is cleared whether or not the write succeeded.
            g_hardware.Open = false;
            break;
        }
        case 3504: g_hardware.Open = false; break;
        default: break;
    }
}

// ---- Restart delays (3600) ------------------------------------------------------------

struct RestartState {
    // Building blocks the dialog proc while the dialog is set up. Limits marks a spin value set by
    // code. Refreshing marks the row-0 selection made by Reset.
    ModalDialog M;
    bool Building, Limits, Refreshing;
    // Segment numbers of the restart-capable segments, in ascending order, one per chart row.
    int Rows[MaxSegments];
    int RowCount;
    ChartMetrics Metrics;
    XmRenderTable Font;
    // Lines of the computers on the selected segment, served to list 3602 on its row text
    // requests.
    std::vector<std::string> Attached;
};
RestartState g_restart;

// Measures text in the chart list's render table; returns 0 when there is no font or the length is
// not positive.
int ListTextWidth(const char* text, int length, void*) {
    if (!g_restart.Font || length <= 0) return 0;
    const std::string s(text, static_cast<std::size_t>(length));
    XmString xs = XmStringCreateLocalized(const_cast<char*>(s.c_str()));
    const int width = static_cast<int>(XmStringWidth(g_restart.Font, xs));
    XmStringFree(xs);
    return width;
}

int Measure(const char* twenty) {
    // Measuring twenty copies and dividing reduces rounding: twenty characters 130 pixels wide
    // give 6 per character.
    return ListTextWidth(twenty, static_cast<int>(std::strlen(twenty)), nullptr) / 20;
}

void MeasureChart(Widget dialog) {
    // The font is cleared first, so a missing list leaves every width at 0.
    g_restart.Font = nullptr;
    if (Widget list = GetListWidget(dialog, 3601))
        XtVaGetValues(list, XmNrenderTable, &g_restart.Font, nullptr);
    ChartMetrics& m = g_restart.Metrics;
    m = {};
    m.TextWidth = ListTextWidth;
    m.Blank = Measure("                    ");
    m.Dot = Measure("....................");
    m.X = Measure("XXXXXXXXXXXXXXXXXXXX");
    for (int d = 0; d < 10; ++d) {
        char twenty[21];
        std::memset(twenty, '0' + d, 20);
        twenty[20] = '\0';
        m.Digit[d] = Measure(twenty);
    }
    // The name column is as wide as an 18-character sample label.
    m.NameColumn = ListTextWidth("Load Segment 999  ", 18, nullptr);
}

// Recomputed on each call from the current longest delay, so it follows edits to the delays.
ChartScale CurrentScale() { return ComputeChartScale(g_restart.Metrics, GetLongestRestartDelay()); }

int RowSegment(int row) {
    // An out-of-range row falls back to row 0, and an empty chart yields segment 0.
    if (row < 0 || row >= g_restart.RowCount) row = 0;
    return g_restart.RowCount > 0 ? g_restart.Rows[row] : 0;
}

void BuildTimeScale(Widget dialog) {
    char text[RowTextSize];
    // The time scale is shown as the chart list's label.
    TimeScaleText(text, sizeof text, g_restart.Metrics, CurrentScale());
    SetListLabel(dialog, 3601, text);
}

void RefetchChart(Widget dialog) {
    // Each row's text is fetched again through the proc's RowTextReason path.
    for (int r = 0; r < g_restart.RowCount; ++r) RefreshListRow(dialog, 3601, r);
}

void FillRestartDelayList(Widget dialog, int list, int segment) {
    int rows[GroupListMax];
    int count = 0;
    // The return value is not used; a count of 0 empties the list.
    FindSegmentRow(segment, rows, &count);
    // Attached is filled before the count is set, so text requests for the new rows find their
    // lines.
    g_restart.Attached.clear();
    for (int i = 0; i < count; ++i) {
        char line[64];
        NodeLine(rows[i], line, sizeof line);
        g_restart.Attached.emplace_back(line);
    }
    // Sets the row count, then asks for every row's text again.
    SetListCount(dialog, list, count);
    for (int i = 0; i < count; ++i) RefreshListRow(dialog, list, i);
}

// A step of 0 or below means the delay spin cannot move.
bool StepUsable() { return g_RestartDelays.RestartStep > 0; }

void RestartDelayDialogProc(Widget dialog, int id, void* call) {
    // Callbacks raised while OpenRestartDelay builds the dialog are ignored.
    if (g_restart.Building) return;
    const ChartScale scale = CurrentScale();
    int selected = GetListSelection(dialog, 3601);
    // With no selection the spin is disabled and row 0 is used.
    if (selected < 0) {
        DisableControl(dialog, 3603);
        selected = 0;
    }
    auto* req = static_cast<RowRequest*>(call);
    switch (id) {
        case 3601:
            if (!req) break;
            if (req->Reason == RowTextReason && req->Text && req->TextSize > 0) {
                // Rows outside the chart get an empty text.
                if (req->Row < 0 || req->Row >= g_restart.RowCount) {
                    req->Text[0] = '\0';
                    break;
                }
                const int seg = g_restart.Rows[req->Row];
                ChartRowText(req->Text, req->TextSize, g_restart.Metrics, scale, seg,
                             g_RestartDelays.DelaySeconds[seg]);
            } else if (req->Reason == RowSelectReason && !g_restart.Refreshing) {
                if (req->Row < 0 || req->Row >= g_restart.RowCount) {
                    DisableControl(dialog, 3603);
                    break;
                }
                const int seg = g_restart.Rows[req->Row];
                // Without a restart step the delays cannot be stepped: they
                // stay as read.
                if (StepUsable()) EnableControl(dialog, 3603);
                // Limits brackets SetSpinValue so the spin callback it raises (case 3603) does not
                // store the value back.
                g_restart.Limits = true;
                SetSpinValue(dialog, 3603, g_RestartDelays.DelaySeconds[seg]);
                g_restart.Limits = false;
                FillRestartDelayList(dialog, 3602, seg);
            }
            break;
        case 3602:
            if (req && req->Reason == RowTextReason && req->Text && req->TextSize > 0) {
                const bool inside = req->Row >= 0 &&
                                    req->Row < static_cast<int>(g_restart.Attached.size());
                // Rows beyond Attached are shown blank.
                std::snprintf(req->Text, static_cast<std::size_t>(req->TextSize), "%s",
                              inside
                                  ? g_restart.Attached[static_cast<std::size_t>(req->Row)].c_str()
                                  : "");
            }
            break;
        case 3603: {
            // Spin changes are ignored when set by code, with no chart selection, or without a
            // usable step.
            if (g_restart.Limits || GetListSelection(dialog, 3601) < 0 || !StepUsable()) break;
            const int seg = RowSegment(selected);
            const int value = SpinCallValue(call);
            // Negative spin values are stored as 0.
            g_RestartDelays.DelaySeconds[seg] = static_cast<std::uint16_t>(value < 0 ? 0 : value);
            // When the new value equals the longest delay, the scale and every row are rebuilt;
            // otherwise only the selected row is redrawn.
            if (value == GetLongestRestartDelay()) {
                BuildTimeScale(dialog);
                RefetchChart(dialog);
            } else {
                RefreshListRow(dialog, 3601, selected);
            }
            Trace("restart delay segment=%d value=%d longest=%d", seg, value,
                  GetLongestRestartDelay());
            break;
        }
        case 3605:
            // Row 0 is selected under Refreshing so the selection handler leaves the spin and list
            // alone.
            g_restart.Refreshing = true;
            SelectListRow(dialog, 3601, 0);
            g_restart.Refreshing = false;
            // Reset zeroes only the delays of the charted, restart-capable segments.
            for (int r = 0; r < g_restart.RowCount; ++r)
                g_RestartDelays.DelaySeconds[g_restart.Rows[r]] = 0;
            RefetchChart(dialog);
            BuildTimeScale(dialog);
            break;
        case 3606:
            // The dialog closes whether or not the write succeeds.
            SendSetRestartDelays();
            g_restart.M.Open = false;
            break;
        case 3607: g_restart.M.Open = false; break;
        default: break;
    }
}

}  // namespace

// Takes the maximum over the current table and delays each time it is called.
int GetLongestRestartDelay() { return LongestRestartDelay(g_SegmentTable, g_RestartDelays); }

void OpenHardwareOptions() {
    // Does nothing while the dialog is open or when the node does not list the get message.
    if (g_hardware.Open || !NodeSupports(Current(), MsgGetHardwareOptions)) return;
    std::uint8_t option = 0;
    // A failed read opens no dialog.
    if (!ReadNodeData(Current(), MsgGetHardwareOptions, &option, sizeof option)) return;
    Widget dialog = OpenModal(g_hardware, 3500, HardwareOptionsDialogProc);
    if (!dialog) return;
    // The stored option picks which radio button starts selected.
    SetRadioChoice(dialog, option ? 3502 : 3501);
    WaitModal(g_hardware);
}

void OpenRestartDelay() {
    if (g_restart.M.Open) return;
    // Both records must be read before the dialog opens; either failure aborts silently.
    if (!SendGetSegmentTable() || !SendGetRestartDelays()) return;
    g_restart.RowCount = 0;
    // Chart rows are the restart-capable segments in ascending order.
    for (int s = 0; s < MaxSegments; ++s)
        if (g_SegmentTable.RestartCapable[s]) g_restart.Rows[g_restart.RowCount++] = s;
    // Computer segments are read, or all put on 0, before the dialog opens so the attached lists
    // can be filled.
    if (!ReadComputersFor(CountPresentSegments())) return;

    g_restart.Building = true;
    Widget dialog = OpenModal(g_restart.M, 3600, RestartDelayDialogProc);
    if (!dialog) {
        g_restart.Building = false;
        return;
    }
    SetListCount(dialog, 3601, g_restart.RowCount);
    // Metrics must exist before BuildTimeScale and before any row text is produced.
    MeasureChart(dialog);
    int maximum = 0;
    // Without a valid maximum for the step, the spin stays disabled.
    if (RestartSpinMaximum(g_RestartDelays.RestartStep, &maximum)) {
        SetSpinRange(dialog, 3603, 0, maximum, g_RestartDelays.RestartStep);
    } else {
        DisableControl(dialog, 3603);
    }
    g_restart.Building = false;
    BuildTimeScale(dialog);
    // Building is false by now, so this selection runs the proc and fills the spin and the
    // attached list.
    SelectListRow(dialog, 3601, 0);
    RefetchChart(dialog);
    Trace("restart open rows=%d step=%d max=%d", g_restart.RowCount, g_RestartDelays.RestartStep,
          maximum);
    WaitModal(g_restart.M);
}

// ---- Load segment configuration (4200) --------------------------------------------------

namespace {

// One tree row per segment plus one per GroupList computer.
constexpr int kTreeMax = MaxSegments + GroupListMax;

struct TreeState {
    ModalDialog M;
    // Suppress marks spin values set by code; NoRedraw stops DrawTree.
    bool Building, Suppress, NoRedraw;
    int SegRows[MaxSegments];
    int SegCount;
    TreeRow Rows[kTreeMax];
    int RowCount;
    // Wa and Ha are the drawing size in pixels; RowH and CharW are the row height and average
    // character width; Visible is how many rows fit.
    int Wa, Ha, RowH, CharW, Visible;
    // Top is the first row shown; Selected and DropTarget are tree row indices, with -1 meaning no
    // drop target. DragRow is the GroupList row of the dragged computer.
    int Top, Selected, DropTarget, DragRow;
    bool Dragging, Scrolling;
    XFontStruct* Font;
    GC Gc;
    Cursor Ok, NotOk;
};
TreeState g_tree;

// Null while the dialog does not exist.
Widget TreeArea() { return g_tree.M.Dialog ? GetDrawingArea(g_tree.M.Dialog, 4203) : nullptr; }

// Counts every possible row, including segments that may show no computers.
int TreeTotal() { return g_tree.SegCount + GroupRows(); }

// Rebuilds the rows from the current segment list and computer assignments. The names live on the
// stack only for the duration of the build.
void RebuildTree() {
    char names[GroupListMax][TreeTextSize];
    const char* pointers[GroupListMax];
    for (int i = 0; i < GroupRows(); ++i) {
        NodeLine(i, names[i], TreeTextSize);
        pointers[i] = names[i];
    }
    g_tree.RowCount = BuildSegmentTree(g_tree.SegRows, g_tree.SegCount, g_ComputerSegments,
                                       pointers, GroupRows(), g_tree.RowH, g_tree.Rows, kTreeMax);
}

// Right edge of the highlight box, clipped to Wa - 2. With Indent 20, RowH 19 and 10 characters at
// CharW 6, the text fits and the edge is 20+19+66 = 105.
int BoxRight(const TreeRow& r) {
    const int length = static_cast<int>(strnlen(r.Text, sizeof r.Text));
    if (r.Indent + g_tree.RowH + length * g_tree.CharW > g_tree.Wa - 2) return g_tree.Wa - 2;
    return r.Indent + g_tree.RowH + (length + 1) * g_tree.CharW;
}

// Logs the scroll, selection and drag state plus every row as s or c with its value.
void TraceTree() {
    std::string rows;
    for (int i = 0; i < g_tree.RowCount; ++i) {
        char one[24];
        std::snprintf(one, sizeof one, "%s%c%d", i ? "," : "",
                      g_tree.Rows[i].Kind == TreeSegment ? 's' : 'c', g_tree.Rows[i].Value);
        rows += one;
    }
    Trace("segtree top=%d sel=%d drop=%d drag=%d rows=%s", g_tree.Top, g_tree.Selected,
          g_tree.DropTarget, g_tree.Dragging ? g_tree.DragRow : -1, rows.c_str());
}

// Repaints the whole area: frame, white fill, then each visible row with its icon, text, highlight
// and connecting lines.
void DrawTree() {
    Widget area = TreeArea();
    if (!area || !XtIsRealized(area) || g_tree.NoRedraw) return;
    Display* d = XtDisplay(area);
    const Window w = XtWindow(area);
    // The GC is made on the first draw and freed by CloseTree.
    if (!g_tree.Gc) {
        g_tree.Gc = XCreateGC(d, w, 0, nullptr);
        if (g_tree.Font) XSetFont(d, g_tree.Gc, g_tree.Font->fid);
    }
    GC gc = g_tree.Gc;
    const int wa = g_tree.Wa, ha = g_tree.Ha, rowH = g_tree.RowH;
    UseColors(d, gc, ColBlack, ColWhite);
    // The frame spans 0..Wa+1 by 0..Ha, matching the drawing-area size set in
    // OpenLoadSegmentConfig.
    XDrawRectangle(d, w, gc, 0, 0, static_cast<unsigned>(wa + 1), static_cast<unsigned>(ha));
    UseColors(d, gc, ColWhite, ColWhite);
    if (wa > 1 && ha > 2)
        XFillRectangle(d, w, gc, 1, 1, static_cast<unsigned>(wa - 1),
                       static_cast<unsigned>(ha - 2));
    // Rows are rebuilt on every draw, so a drop or reset shows at once.
    RebuildTree();
    int lastSegmentMid = -1;
    bool moreSegments = false;
    // Only the Visible rows starting at Top are drawn.
    for (int h = 0; h < g_tree.Visible && h < TreeTotal(); ++h) {
        const int r = g_tree.Top + h;
        if (r >= g_tree.RowCount) break;
        const TreeRow& row = g_tree.Rows[r];
        // With RowH 19 and h 2: top 39, bottom 58, mid 47.
        const int top = h * rowH + 1, bottom = (h + 1) * rowH + 1, mid = h * rowH + rowH / 2;
        UseColors(d, gc, ColBlack, ColWhite);
        // Row 0 shows the UPS picture, whatever its kind.
        const int picture = r == 0 ? PictureUps
                                   : (row.Kind == TreeSegment ? PictureSegment : PictureComputer);
        ScreenRect icon{};
        SetRect(&icon, row.Indent, top, row.Indent + rowH, bottom);
        DrawScaledBitmap(d, w, gc, icon, picture);
        const int textLeft = row.Indent + rowH + g_tree.CharW;
        const int length = static_cast<int>(strnlen(row.Text, sizeof row.Text));
        // The selected row is drawn as white text on a black box.
        if (r == g_tree.Selected) {
            UseColors(d, gc, ColBlack, ColBlack);
            const int right = BoxRight(row);
            if (right > textLeft)
                XFillRectangle(d, w, gc, textLeft, top, static_cast<unsigned>(right - textLeft),
                               static_cast<unsigned>(bottom - top));
            UseColors(d, gc, ColWhite, ColBlack);
        } else {
            UseColors(d, gc, ColBlack, ColWhite);
        }
        // A copy is made so MakeShowable never alters the stored row text.
        std::string shown(row.Text, static_cast<std::size_t>(length));
        MakeShowable(shown.data());
        XDrawString(d, w, gc, textLeft, bottom - 4, shown.data(), length);
        UseColors(d, gc, ColBlack, ColWhite);
        // During a drag the drop target gets an outline.
        if (g_tree.Dragging && r == g_tree.DropTarget) {
            const int right = BoxRight(row);
            if (right > textLeft)
                XDrawRectangle(d, w, gc, textLeft, top, static_cast<unsigned>(right - textLeft),
                               static_cast<unsigned>(bottom - top - 1));
        }
        // A segment row gets a branch from the trunk (none for row 0), and its mid height ends the
        // trunk if no segment follows.
        if (row.Kind == TreeSegment) {
            if (r != 0) XDrawLine(d, w, gc, rowH / 2, mid, row.Indent - 2, mid);
            lastSegmentMid = mid;
        } else {
            const bool onZero = g_ComputerSegments[row.Value] == 0;
            // Computers on segment 0 have their vertical connector shifted 2 pixels right.
            const int x0 = row.Indent - rowH / 2 + (onZero ? 2 : 0);
            const bool aboveComputer = h > 0 && r > 0 && g_tree.Rows[r - 1].Kind == TreeComputer;
            // The connector starts at the mid of a computer row just above, otherwise at this
            // row's top.
            const int from = aboveComputer ? (h - 1) * rowH + rowH / 2 : top;
            XDrawLine(d, w, gc, x0, from, x0, mid);
            XDrawLine(d, w, gc, x0, mid, row.Indent - 2, mid);
        }
    }
    const int lastShown = g_tree.Top + g_tree.Visible - 1;
    // If any segment lies below the shown rows, the trunk runs to the bottom edge.
    for (int r = lastShown + 1; r < g_tree.RowCount; ++r)
        if (g_tree.Rows[r].Kind == TreeSegment) moreSegments = true;
    const int trunkEnd = moreSegments ? ha - 1 : lastSegmentMid;
    if (trunkEnd >= 0)
        XDrawLine(d, w, gc, rowH / 2, g_tree.Top == 0 ? rowH : 0, rowH / 2, trunkEnd);
    XFlush(d);
    TraceTree();
}

// The selected row's segment, -1 for a computer row.
int SelectedSegment() {
    if (g_tree.Selected < 0 || g_tree.Selected >= g_tree.RowCount) return -1;
    const TreeRow& r = g_tree.Rows[g_tree.Selected];
    return r.Kind == TreeSegment ? r.Value : -1;
}

void ShowRunTime(Widget dialog, int minutes) {
    // Values at or above RunTimeNone read INFINITE; other values keep the spin's own text.
    if (minutes >= RunTimeNone) SetSpinText(dialog, 4201, "INFINITE");
}

// Sets both spins for the selected row under Suppress, so their callbacks do not write back.
void SetSegmentSpins(Widget dialog) {
    const int row = g_tree.Selected;
    const int seg = SelectedSegment();
    const bool segmentRow = seg >= 0;
    g_tree.Suppress = true;
    // The restart spin works only for a restart-capable segment row other than row 0, and only
    // when the node gives a step.
    if (segmentRow && row != 0 && g_SegmentTable.RestartCapable[seg] &&
        g_RestartDelays.RestartStep > 0) {
        EnableControl(dialog, 4202);
        SetSpinValue(dialog, 4202, g_RestartDelays.DelaySeconds[seg]);
    } else {
        DisableControl(dialog, 4202);
    }
    bool anyOnZero = false;
    for (int i = 0; i < GroupRows(); ++i) anyOnZero |= g_ComputerSegments[i] == 0;
    int count = 0;
    // The run time is automatic for a computer row, row 0, the own segment, a segment with a
    // computer on it, any computer on segment 0, or an unschedulable segment. !segmentRow comes
    // first, so a seg of -1 never indexes Schedulable.
    const bool automatic = !segmentRow || row == 0 || seg == g_OwnSegment ||
                           FindSegmentRow(seg, nullptr, &count) || anyOnZero ||
                           !g_SegmentTable.Schedulable[seg];
    if (automatic) {
        SetSpinText(dialog, 4201, "AUTO");
        DisableControl(dialog, 4201);
    } else {
        EnableControl(dialog, 4201);
        SetSpinValue(dialog, 4201, g_SegmentMinutes.RunMinutes[seg]);
        ShowRunTime(dialog, g_SegmentMinutes.RunMinutes[seg]);
    }
    g_tree.Suppress = false;
}

void SetTreeCursor(Cursor c) {
    Widget area = TreeArea();
    if (!area || !XtIsRealized(area)) return;
    // A cursor of 0 restores the window's default.
    if (c) XDefineCursor(XtDisplay(area), XtWindow(area), c);
    else XUndefineCursor(XtDisplay(area), XtWindow(area));
}

void ScrollTreeBy(int delta) {
    Widget bar = g_tree.M.Dialog ? GetVerticalScrollBar(g_tree.M.Dialog, 4203) : nullptr;
    if (!bar) return;
    // Passing True makes the scroll bar notify its callback, which sets Top and redraws.
    XmScrollBarSetValues(bar, g_tree.Top + delta, g_tree.Visible, 1, g_tree.Visible, True);
}

void OnTreeInput(Widget dialog, const XmDrawingAreaCallbackStruct* cbs) {
    if (!cbs || !cbs->event) return;
    if (cbs->reason == XmCR_EXPOSE) {
        // Draws only on the last expose of a series.
        if (cbs->event->xexpose.count == 0) DrawTree();
        return;
    }
    if (cbs->reason != XmCR_INPUT) return;
    Widget area = TreeArea();
    if (!area) return;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // The pointer is queried so motion outside the area still gives coordinates relative to it.
    if (!XQueryPointer(XtDisplay(area), XtWindow(area), &root, &child, &rootX, &rootY, &x, &y,
                       &mask))
        return;
    const int rowH = g_tree.RowH > 0 ? g_tree.RowH : 1;
    // With y 45, RowH 19 and Top 3, d is 2 + 3 = 5.
    const int d = y >= 0 ? y / rowH + g_tree.Top : -1;
    const bool inRows = d >= 0 && d < g_tree.RowCount;
    const int type = cbs->event->type;
    // A press selects any row; a computer row also starts a drag of its GroupList row.
    if (type == ButtonPress && cbs->event->xbutton.button == Button1) {
        if (!inRows) return;
        g_tree.Selected = d;
        if (g_tree.Rows[d].Kind == TreeComputer && !g_tree.Dragging) {
            g_tree.Dragging = true;
            g_tree.DragRow = g_tree.Rows[d].Value;
            SetTreeCursor(g_tree.Ok);
        }
        SetSegmentSpins(dialog);
        DrawTree();
    } else if (type == MotionNotify && g_tree.Dragging) {
        // Inside the interior, the row under the pointer becomes the drop target.
        if (x > 1 && x < g_tree.Wa && y > 1 && y < g_tree.Ha - 1) {
            const int target = inRows ? d : -1;
            if (target != g_tree.DropTarget) {
                g_tree.DropTarget = target;
                SetTreeCursor(g_tree.Ok);
                DrawTree();
            }
        } else {
            // Outside, each motion event scrolls one row toward the pointer when the tree scrolls;
            // the target is cleared and the refusing cursor shown.
            if (g_tree.Scrolling) {
                if (y < 0 && g_tree.Top > 0) ScrollTreeBy(-1);
                else if (y > 0 && g_tree.Top < TreeTotal() - g_tree.Visible) ScrollTreeBy(1);
            }
            if (g_tree.DropTarget != -1) {
                g_tree.DropTarget = -1;
                SetTreeCursor(g_tree.NotOk);
                DrawTree();
            }
        }
    } else if (type == ButtonRelease && g_tree.Dragging) {
        g_tree.Dragging = false;
        g_tree.DropTarget = -1;
        SetTreeCursor(0);
        // A drop counts only inside the interior and on a row; otherwise the release just ends the
        // drag.
        if (x > 0 && x < g_tree.Wa && y > 0 && y < g_tree.Ha - 1 && inRows) {
            const int seg =
                DropSegment(g_tree.Rows, g_tree.RowCount, d, g_ComputerSegments, GroupRows());
            const int c = g_tree.DragRow;
            if (seg >= 0 && c >= 0 && c < GroupRows()) {
                g_ComputerSegments[c] = static_cast<std::int16_t>(seg);
                // Row 0 is the node itself, so its segment is the own segment too.
                if (c == 0) g_OwnSegment = seg;
                Trace("segdrop computer=%d segment=%d", c, seg);
            }
            // Dropping above the selected row moves the selection to the row after the drop row.
            g_tree.Selected = d < g_tree.Selected ? d + 1 : d;
        }
        DrawTree();
    }
}

// Puts every computer and the own segment on the first present segment, zeroes all delays and sets
// every run time to RunTimeNone.
void LoadSegmentDefaults(Widget dialog) {
    const int first = g_tree.SegCount > 0 ? g_tree.SegRows[0] : 0;
    g_OwnSegment = first;
    for (std::int16_t& s : g_ComputerSegments) s = static_cast<std::int16_t>(first);
    for (int s = 0; s < MaxSegments; ++s) {
        g_RestartDelays.DelaySeconds[s] = 0;
        g_SegmentMinutes.RunMinutes[s] = RunTimeNone;
    }
    g_tree.Selected = 0;
    g_tree.DropTarget = -1;
    SetSpinText(dialog, 4201, "AUTO");
    DisableControl(dialog, 4201);
    DisableControl(dialog, 4202);
    DrawTree();
}

void SaveLoadSegments(Widget dialog) {
    // NoRedraw is set before the question and stays set whatever the answer.
    g_tree.NoRedraw = true;
    // Any answer other than 1 returns without sending.
    if (AskYesNo(dialog, GetStatusText(92), GetStatusText(93)) != 1) return;
    SendSetComputer();
    SendSetSegmentRunTimes();
    SendSetRestartDelays();
    // Every segment's bitmap is rebuilt with all half-hours set to 1 before sending;
    // WeeklyRequests sends only the schedulable ones.
    for (int s = 0; s < MaxSegments; ++s) {
        g_WeekBitmaps[s].Segment = static_cast<std::uint16_t>(s);
        std::memset(g_WeekBitmaps[s].HalfHours, 1, sizeof g_WeekBitmaps[s].HalfHours);
    }
    SendSetWeeklySchedule();
}

void LoadSegmentDialogProc(Widget dialog, int id, void* call) {
    // Callbacks raised while the dialog is built are ignored.
    if (g_tree.Building) return;
    switch (id) {
        case 4203: OnTreeInput(dialog, static_cast<XmDrawingAreaCallbackStruct*>(call)); break;
        case DrawVerticalBarId: {
            const auto* cbs = static_cast<XmScrollBarCallbackStruct*>(call);
            if (!cbs) break;
            // A negative scroll value is taken as 0.
            g_tree.Top = cbs->value < 0 ? 0 : cbs->value;
            DrawTree();
            break;
        }
        case 4201: {
            const int seg = SelectedSegment();
            // Ignored when set by code or when a computer row is selected.
            if (g_tree.Suppress || seg < 0) break;
            const int value = SpinCallValue(call);
            // Negative values are stored as 0; 865 does the same for delays.
            g_SegmentMinutes.RunMinutes[seg] = static_cast<std::uint16_t>(value < 0 ? 0 : value);
            ShowRunTime(dialog, value);
            break;
        }
        case 4202: {
            const int seg = SelectedSegment();
            if (g_tree.Suppress || seg < 0) break;
            const int value = SpinCallValue(call);
            g_RestartDelays.DelaySeconds[seg] = static_cast<std::uint16_t>(value < 0 ? 0 : value);
            break;
        }
        case 4204: LoadSegmentDefaults(dialog); break;
        case 4206:
            // The dialog closes after Save whether or not the user confirmed.
            SaveLoadSegments(dialog);
            g_tree.M.Open = false;
            break;
        case 4205: g_tree.M.Open = false; break;
        default: break;
    }
}

// Builds a cursor from a shape and a mask bitmap file in `dir`. Returns 0 if either file fails to
// load, freeing the shape pixmap in that case.
Cursor MakeCursor(Display* d, const std::string& dir, const char* shape, const char* mask) {
    const Window root = DefaultRootWindow(d);
    unsigned w = 0, h = 0, mw = 0, mh = 0;
    int hx = 0, hy = 0, mx = 0, my = 0;
    Pixmap source = 0, maskMap = 0;
    if (XReadBitmapFile(d, root, (dir + shape).c_str(), &w, &h, &source, &hx, &hy) != BitmapSuccess)
        return 0;
    if (XReadBitmapFile(d, root, (dir + mask).c_str(), &mw, &mh, &maskMap, &mx, &my) !=
        BitmapSuccess) {
        XFreePixmap(d, source);
        return 0;
    }
    XColor black{}, white{};
    black.pixel = BlackPixel(d, DefaultScreen(d));
    white.pixel = WhitePixel(d, DefaultScreen(d));
    // Only white needs its colour set; black stays zero.
    white.red = white.green = white.blue = 65535;
    black.flags = white.flags = DoRed | DoGreen | DoBlue;
    // XReadBitmapFile gives -1 for a missing hotspot, which is clamped to 0.
    const Cursor c = XCreatePixmapCursor(d, source, maskMap, &black, &white,
                                         static_cast<unsigned>(hx < 0 ? 0 : hx),
                                         static_cast<unsigned>(hy < 0 ? 0 : hy));
    // The pixmaps are freed once the cursor holds its own copy.
    XFreePixmap(d, source);
    XFreePixmap(d, maskMap);
    return c;
}

// Zeroing the handles lets the next opening create them again.
void CloseTree() {
    Display* d = XtDisplay(g_MainShell);
    if (g_tree.Gc) XFreeGC(d, g_tree.Gc);
    if (g_tree.Ok) XFreeCursor(d, g_tree.Ok);
    if (g_tree.NotOk) XFreeCursor(d, g_tree.NotOk);
    g_tree.Gc = nullptr;
    g_tree.Ok = g_tree.NotOk = 0;
}

}  // namespace

void OpenLoadSegmentConfig() {
    if (g_tree.M.Open) return;
    // All three records must be read before the dialog opens; any failure aborts silently.
    if (!SendGetSegmentTable() || !SendGetRestartDelays() || !SendGetSegmentRunTimes()) return;
    g_tree.SegCount = 0;
    // Tree segments are the present segments in ascending order.
    for (int s = 0; s < MaxSegments; ++s)
        if (g_SegmentTable.Present[s]) g_tree.SegRows[g_tree.SegCount++] = s;
    // With fewer than two segments, computers are zeroed and then all placed on the first present
    // segment.
    if (g_tree.SegCount >= 2 && ComputersReadable(g_tree.SegCount)) {
        SendGetComputer();
    } else {
        ReadComputersFor(0);
        g_OwnSegment = g_tree.SegCount > 0 ? g_tree.SegRows[0] : 0;
        for (int i = 0; i < GroupListMax; ++i)
            g_ComputerSegments[i] = static_cast<std::int16_t>(g_OwnSegment);
    }

    g_tree.Building = true;
    Dimension width = 0, height = 0;
    XtVaGetValues(g_MainShell, XmNwidth, &width, XmNheight, &height, nullptr);
    // With an 800 by 600 main shell, the area is 560 by 180.
    g_tree.Wa = 7 * width / 10;
    g_tree.Ha = 3 * height / 10;
    g_tree.Font = CurrentScreenFont();
    const int fontHeight = g_tree.Font ? g_tree.Font->ascent + g_tree.Font->descent : 13;
    // A 13-pixel font gives rows 19 high, so (180 - 1) / 19 = 9 rows are visible.
    g_tree.RowH = fontHeight + 6;
    g_tree.CharW = g_tree.Font ? (g_tree.Font->min_bounds.width + g_tree.Font->max_bounds.width) / 2
                               : 6;
    if (g_tree.CharW <= 0) g_tree.CharW = 1;
    g_tree.Visible = (g_tree.Ha - 1) / g_tree.RowH;
    // Set before OpenModal; these are 2 wider and 1 taller than the area, matching the frame
    // DrawTree draws.
    g_DrawingAreaWidths[3] = static_cast<std::int16_t>(g_tree.Wa + 2);
    g_DrawingAreaHeights[3] = static_cast<std::int16_t>(g_tree.Ha + 1);
    Widget dialog = OpenModal(g_tree.M, 4200, LoadSegmentDialogProc);
    if (!dialog) {
        g_tree.Building = false;
        return;
    }
    // The scroll bar is used only when the rows outnumber the visible lines.
    g_tree.Scrolling = g_tree.Visible < TreeTotal();
    if (Widget bar = GetVerticalScrollBar(dialog, 4203)) {
        if (g_tree.Scrolling) {
            XtVaSetValues(bar, XmNminimum, 0, XmNmaximum, TreeTotal(), XmNvalue, 0, XmNsliderSize,
                          g_tree.Visible, XmNpageIncrement, g_tree.Visible, XmNincrement, 1,
                          nullptr);
        } else {
            XtSetSensitive(bar, False);
        }
    }
    if (Widget bar = GetHorizontalScrollBar(dialog, 4203)) XtSetSensitive(bar, False);
    g_tree.Top = 0;
    g_tree.Selected = 0;
    g_tree.DropTarget = -1;
    g_tree.Dragging = false;
    g_tree.NoRedraw = false;
    DisableControl(dialog, 4202);
    DisableControl(dialog, 4201);
    // Suppress keeps the range changes from writing spin values back.
    g_tree.Suppress = true;
    int maximum = 0;
    if (RestartSpinMaximum(g_RestartDelays.RestartStep, &maximum))
        SetSpinRange(dialog, 4202, 0, maximum, g_RestartDelays.RestartStep);
    SetSpinRange(dialog, 4201, 0, 1000, 1);
    g_tree.Suppress = false;
    const std::string dir = PictureDirectory(g_Settings.ProgramPath);
    Display* d = XtDisplay(dialog);
    // Either cursor may be 0 when its files are missing; SetTreeCursor then restores the default
    // cursor.
    g_tree.Ok = MakeCursor(d, dir, "ok.bmp", "okm.bmp");
    g_tree.NotOk = MakeCursor(d, dir, "not_ok.bmp", "not_okm.bmp");
    // Building is cleared only after setup, so earlier callbacks are ignored.
    g_tree.Building = false;
#ifdef KVX_TEST_BUILD
    // Where the area is on the screen, for the tests' pointer.
    if (Widget area = TreeArea()) {
        // The display is updated first so the translated position reflects the mapped area.
        XmUpdateDisplay(area);
        int rootX = 0, rootY = 0;
        Window child;
        if (XtIsRealized(area))
            XTranslateCoordinates(d, XtWindow(area), DefaultRootWindow(d), 0, 0, &rootX, &rootY,
                                  &child);
        Trace("segarea %d %d %d %d %d %d cursors=%d", g_tree.Wa, g_tree.Ha, g_tree.RowH,
              g_tree.Visible, rootX, rootY, g_tree.Ok && g_tree.NotOk ? 1 : 0);
    }
#endif
    // Draws the initial tree before waiting.
    DrawTree();
    WaitModal(g_tree.M);
    // GC and cursors are freed once the modal wait returns.
    CloseTree();
}

}  // namespace kvx
