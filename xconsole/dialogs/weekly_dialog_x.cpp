// The weekly shutdown schedule (3750) on the toolkit: a modeless dialog
// with a day's ruler and the rows of segments and computers, each segment
// row with its day's ON and OFF stretches. The rows and the two rules it
// checks after every change are in segment_rules.h.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/shown_text.h"
#include "wire/message.h"
#include "xconsole/dialogs/bevel_draw.h"
#include "xconsole/dialogs/bevel_frame.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/segment_data.h"
#include "xconsole/dialogs/segment_dialogs.h"
#include "xconsole/dialogs/segment_draw.h"
#include "xconsole/dialogs/segment_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/DrawingA.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// The dialog's id, also subtracted from the drawing-area ids to index g_DrawingAreaWidths and
// g_DrawingAreaHeights (3752 gives index 2, 3760 gives index 10).
constexpr int kDialog = 3750;
constexpr int kMessageSize = 160;

// Everything the one open weekly dialog needs. Dialog is non-null while a dialog exists. Active is
// set by the proc's kDialog call. Selected is the clicked row, and SelectedSegment highlights
// every row with that segment. Edited is the row whose On and Off the spins change. Weekday picks
// which day's half-hours are shown and edited. Violation keeps the last check for the 3764 button.
struct WeeklyState {
    Widget Dialog;
    bool Active;
    ScheduleRows Rows;
    int SchedulableCount;
    int First, Visible;
    int Selected, SelectedSegment, Edited;
    int Weekday;
    ScheduleViolation Violation;
    // Geometry.
    int Rh, Nw, R, B, X0, X1, Cell, Cw, Lh;
    // May be null; OpenWeeklySchedule then uses fixed metrics of 6 pixels per cell and character
    // and 13 per line.
    XFontStruct* Font;
    // Made on the first draw by EnsureGc, and freed by CloseWeekly.
    GC Gc;
};
// Zeroed by the memset in OpenWeeklySchedule on every open.
WeeklyState g_weekly;

// Maps a half-hour 0..HalfHoursPerDay linearly onto X0..X1, multiplying before dividing. With X0 =
// 164 and X1 = 783, t = 0 gives 164 and t = HalfHoursPerDay gives 783.
int HalfX(int t) { return g_weekly.X0 + t * (g_weekly.X1 - g_weekly.X0) / HalfHoursPerDay; }

// Null when Edited is outside the rows, e.g. a negative Parent; callers then leave the spins and
// times alone.
ScheduleRow* EditedRow() {
    const int e = g_weekly.Edited;
    return e >= 0 && e < g_weekly.Rows.Count ? &g_weekly.Rows.Rows[e] : nullptr;
}

// The segment of the controller row's parent; 0 when either index lies outside the rows.
int ControllerSegment() {
    const int c = g_weekly.Rows.ControllerRow;
    if (c < 0 || c >= g_weekly.Rows.Count) return 0;
    const int parent = g_weekly.Rows.Rows[c].Parent;
    return parent >= 0 && parent < g_weekly.Rows.Count ? g_weekly.Rows.Rows[parent].Segment : 0;
}

// Falls back to row 0 when ControllerRow is out of range, and to an empty name when there are no
// rows.
const char* ControllerName() {
    const int c = g_weekly.Rows.ControllerRow;
    const int row = c >= 0 && c < g_weekly.Rows.Count ? c : 0;
    return g_weekly.Rows.Count > 0 ? g_weekly.Rows.Rows[row].Name : "";
}

// Nothing is drawn until the area has a window. The GC is made once per dialog and takes the
// dialog's font when one was found.
bool EnsureGc(Widget area) {
    if (!area || !XtIsRealized(area)) return false;
    if (!g_weekly.Gc) {
        g_weekly.Gc = XCreateGC(XtDisplay(area), XtWindow(area), 0, nullptr);
        if (g_weekly.Font) XSetFont(XtDisplay(area), g_weekly.Gc, g_weekly.Font->fid);
    }
    return true;
}

// Corners are given as left, top, right, bottom with the far edges exclusive. An empty or inverted
// box is skipped, so the unsigned width and height cannot wrap.
void Fill(Display* d, Window w, int color, int x0, int y0, int x1, int y1) {
    if (x1 <= x0 || y1 <= y0) return;
    UseDialogColors(d, g_weekly.Gc, color, color);
    XFillRectangle(d, w, g_weekly.Gc, x0, y0, static_cast<unsigned>(x1 - x0),
                   static_cast<unsigned>(y1 - y0));
}

// One stretch of a bar, half-hours a..b, with its bevel inside.
void Stretch(Display* d, Window w, int a, int b, bool on, int top, int bottom) {
    if (b <= a) return;
    const int x0 = HalfX(a), x1 = HalfX(b);
    Fill(d, w, on ? ColDarkGreen : ColDarkRed, x0, top, x1, bottom);
    const FrameRect r{top, bottom, x0, x1};
    DrawBevelFrame(d, w, g_weekly.Gc, r, -4, 0, on ? ColGreen : ColRed, ColBlack);
}

// Draws Visible rows from First on. Each row gets its indent, icon, a tree line, its name with
// selection colours and, for a segment row, the current weekday's bar. The whole list is redrawn
// on every call.
void DrawList() {
    Widget area = g_weekly.Dialog ? GetDrawingArea(g_weekly.Dialog, 3752) : nullptr;
    if (!EnsureGc(area)) return;
    Display* d = XtDisplay(area);
    const Window w = XtWindow(area);
    GC gc = g_weekly.Gc;
    const int rh = g_weekly.Rh, x0 = g_weekly.X0, x1 = g_weekly.X1;
    const int window = MapSysColor(SysWindow);
    const FrameRect frame{5, rh * g_weekly.Visible + 6, 5, x1 + 1};
    DrawBevelFrame(d, w, gc, frame, 0, 5, ColBlack, ColLightGray);
    for (int i = 0; i < g_weekly.Visible; ++i) {
        const int r = g_weekly.First + i;
        const int top = 5 + i * rh, bottom = top + rh;
        // When the list is shorter than the window, the remaining rows are blanked.
        if (r >= g_weekly.Rows.Count) {
            Fill(d, w, window, 5, top, x1, bottom);
            continue;
        }
        const ScheduleRow& row = g_weekly.Rows.Rows[r];
        const int level = row.Level;
        if (level > 0) Fill(d, w, window, 5, top, 5 + level * rh, bottom);
        const int iconLeft = 5 + level * rh, iconRight = iconLeft + rh;
        UseDialogColors(d, gc, ColBlack, window);
        ScreenRect icon{};
        SetRect(&icon, iconLeft, top, iconRight, bottom);
        DrawScaledBitmap(d, w, gc, icon, row.Icon);
        const int m = top + rh / 2;
        UseDialogColors(d, gc, ColBlack, window);
        // A segment row's line runs left and then up: to the bottom of the first row when scrolled
        // to the top, else to the area's top edge.
        if (!row.Computer && row.Segment != 0) {
            const int x = 5 + rh / 3;
            XDrawLine(d, w, gc, iconLeft, m, x, m);
            XDrawLine(d, w, gc, x, m, x, g_weekly.First == 0 ? rh + 5 : 5);
        } else if (row.Computer) {
            const int x = iconLeft - rh / 3;
            int parentShown = row.Parent - g_weekly.First + 1;
            if (parentShown < 0) parentShown = 0;
            XDrawLine(d, w, gc, iconLeft, m, x, m);
            XDrawLine(d, w, gc, x, m, x, 5 + rh * parentShown);
        }
        const int nameLength = static_cast<int>(strnlen(row.Name, sizeof row.Name));
        const int baseline = top + static_cast<int>(0.9 * g_weekly.Lh);
        int text = ColBlack;
        if (!row.Selectable) {
            Fill(d, w, ColDarkGray, iconRight, top, x1, bottom);
        } else if (row.Segment == g_weekly.SelectedSegment) {
            const int highlight = MapSysColor(SysHighlight);
            const int textRight = iconRight + nameLength * g_weekly.Cw;
            if (textRight >= x1) {
                Fill(d, w, highlight, iconRight, top, x0, bottom);
            } else {
                Fill(d, w, highlight, iconRight, top, textRight, bottom);
                Fill(d, w, window, textRight, top, x0, bottom);
            }
            text = MapSysColor(SysHighlightText);
        } else {
            Fill(d, w, window, iconRight, top, x0, bottom);
            text = MapSysColor(SysWindowText);
        }
        UseDialogColors(d, gc, text, window);
        std::string shown(row.Name, static_cast<std::size_t>(nameLength));
        // The copy is made showable, so the row's stored name stays as read.
        MakeShowable(shown.data());
        XDrawString(d, w, gc, iconRight + 4, baseline, shown.data(), nameLength);
        // Greyed rows get no bar, and a computer row gets an empty bar column.
        if (!row.Selectable) continue;
        if (row.Computer) {
            Fill(d, w, window, x0, top, x1, bottom);
            continue;
        }
        const int on = row.On[g_weekly.Weekday], off = row.Off[g_weekly.Weekday];
        // ON between the two times. With on = 16 and off = 40, the bar shows OFF 0..16, ON 16..40
        // and OFF 40..end of day.
        if (on < off) {
            Stretch(d, w, 0, on, false, top, bottom);
            Stretch(d, w, on, off, true, top, bottom);
            Stretch(d, w, off, HalfHoursPerDay, false, top, bottom);
        } else if (on > off) {
            Stretch(d, w, 0, off, true, top, bottom);
            Stretch(d, w, off, on, false, top, bottom);
            Stretch(d, w, on, HalfHoursPerDay, true, top, bottom);
        } else {
            Stretch(d, w, 0, HalfHoursPerDay, false, top, bottom);
        }
    }
    XFlush(d);
}

// Ticks at every half-hour from 0 to HalfHoursPerDay inclusive. Every fourth tick (two hours) is
// longest and carries the hour t / 2, centred on it (t = 8 is labelled "4"). Odd hours get a
// middle tick, and half-hours the shortest.
void DrawRuler() {
    Widget area = g_weekly.Dialog ? GetDrawingArea(g_weekly.Dialog, 3760) : nullptr;
    if (!EnsureGc(area)) return;
    Display* d = XtDisplay(area);
    const Window w = XtWindow(area);
    GC gc = g_weekly.Gc;
    const int b = g_weekly.B, lh = g_weekly.Lh;
    Fill(d, w, MapSysColor(SysFace), 5, 5, g_weekly.R, b);
    DrawBevelFrame(d, w, gc, FrameRect{5, b, 5, g_weekly.R}, 0, 5, MapSysColor(SysLight),
                   MapSysColor(SysShadow));
    const int tick = MapSysColor(SysLight);
    for (int t = 0; t <= HalfHoursPerDay; ++t) {
        const int x = HalfX(t);
        UseDialogColors(d, gc, tick, MapSysColor(SysFace));
        if (t % 4 == 0) {
            XDrawLine(d, w, gc, x, b + 4, x, b - 3);
            char label[8];
            const int n = std::snprintf(label, sizeof label, "%i", t / 2);
            UseDialogColors(d, gc, MapSysColor(SysWindowText), MapSysColor(SysFace));
            // The label's line box is 1.2 line heights plus 3 pixels above the ruler's base, and
            // its baseline sits 0.9 line height into that box.
            const int baseline = b - (static_cast<int>(1.2 * lh) + 3) + static_cast<int>(0.9 * lh);
            XDrawString(d, w, gc, x - n * g_weekly.Cw / 2, baseline, label, n);
        } else if (t % 4 == 2) {
            XDrawLine(d, w, gc, x, b + 4, x, b - 1);
        } else {
            XDrawLine(d, w, gc, x, b + 4, x, b);
        }
    }
    XFlush(d);
}

void SetSensitive(Widget dialog, int id, bool on) {
    if (on) EnableControl(dialog, id);
    else DisableControl(dialog, id);
}

// Run after every change. It rewrites the spin texts for the edited row, rechecks all rows against
// g_WeekBitmaps and the controller's segment, and enables OK (3759) only when the check passes.
// The two message labels and the 3764 button are enabled only when it fails. It then redraws the
// list.
void Recheck(Widget dialog) {
    ScheduleRow* edited = EditedRow();
    if (edited) {
        char text[8];
        FormatHalfHour(text, sizeof text, edited->On[g_weekly.Weekday]);
        SetSpinText(dialog, 3753, text);
        FormatHalfHour(text, sizeof text, edited->Off[g_weekly.Weekday]);
        SetSpinText(dialog, 3754, text);
    }
    g_weekly.Violation = ApplyScheduleRows(g_weekly.Rows, g_WeekBitmaps, ControllerSegment(),
                                           g_weekly.SchedulableCount);
    const ScheduleViolation& v = g_weekly.Violation;
    SetSensitive(dialog, 3759, v.Ok);
    for (const int id : {3762, 3763, 3764}) SetSensitive(dialog, id, !v.Ok);
    char first[kMessageSize] = "", second[kMessageSize] = "";
    // A negative Day means the fault belongs to a row (texts 99 and 100, naming the row).
    // Otherwise it is a segment at a given day and time (texts 97 and 98). Half-hour 15, for
    // example, is shown as hour 7 with minutes 30.
    if (!v.Ok && v.Day < 0) {
        // An out-of-range row falls back to row 0 for the name.
        const int row = v.Row >= 0 && v.Row < g_weekly.Rows.Count ? v.Row : 0;
        std::snprintf(first, sizeof first, GetStatusText(99), g_weekly.Rows.Rows[row].Name);
        std::snprintf(second, sizeof second, "%s", GetStatusText(100));
    } else if (!v.Ok) {
        std::snprintf(first, sizeof first, GetStatusText(97), static_cast<unsigned>(v.Segment),
                      GetDayName(v.Day), v.HalfHour / 2, v.HalfHour % 2 ? 30u : 0u);
        std::snprintf(second, sizeof second, GetStatusText(98),
                      static_cast<unsigned>(ControllerSegment()), ControllerName());
    }
    SetLabelText(dialog, 3762, first);
    SetLabelText(dialog, 3763, second);
    Trace("weekly check ok=%d segment=%d day=%d half=%u row=%d", v.Ok ? 1 : 0, v.Segment, v.Day,
          v.HalfHour, v.Row);
    DrawList();
}

// Shows the edited row's times for the current weekday and its name; does nothing when no row is
// edited.
void ShowEditedRow(Widget dialog) {
    ScheduleRow* edited = EditedRow();
    if (!edited) return;
    const int day = g_weekly.Weekday;
    const int on = edited->On[day], off = edited->Off[day];
    SetSpinValue(dialog, 3753, on);
    SetSpinValue(dialog, 3754, off);
    SetLabelText(dialog, 3761, edited->Name);
}

// Out-of-range rows are ignored. The spins edit the selected row's Parent, not the row itself.
void SelectRow(int row) {
    if (row < 0 || row >= g_weekly.Rows.Count) return;
    g_weekly.Selected = row;
    g_weekly.SelectedSegment = g_weekly.Rows.Rows[row].Segment;
    g_weekly.Edited = g_weekly.Rows.Rows[row].Parent;
}

void DestroyLater(XtPointer client, XtIntervalId*) { DestroyDialog(static_cast<Widget>(client)); }

// Dialog and Active are cleared first, so later callbacks and OnDestroyed ignore this dialog. The
// GC is freed while the dialog still gives a display, and the destruction is deferred to a
// zero-length timeout.
void CloseWeekly() {
    Widget dialog = g_weekly.Dialog;
    g_weekly.Dialog = nullptr;
    g_weekly.Active = false;
    if (g_weekly.Gc && dialog) XFreeGC(XtDisplay(dialog), g_weekly.Gc);
    g_weekly.Gc = nullptr;
    // Not from inside the dialog's own callback.
    if (dialog) XtAppAddTimeOut(g_App, 0, DestroyLater, dialog);
}

// Exposes redraw only on the last of a series (count 0). A Button1 press picks the row under the
// pointer as (y - 5) / Rh + First: with Rh = 15, y = 37 and First = 2, that is row 4.
void OnListInput(Widget dialog, const XmDrawingAreaCallbackStruct* cbs) {
    if (!cbs || !cbs->event) return;
    if (cbs->reason == XmCR_EXPOSE) {
        if (cbs->event->xexpose.count == 0) DrawList();
        return;
    }
    if (cbs->reason != XmCR_INPUT || cbs->event->type != ButtonPress ||
        cbs->event->xbutton.button != Button1)
        return;
    Widget area = GetDrawingArea(dialog, 3752);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!area || !XQueryPointer(XtDisplay(area), XtWindow(area), &root, &child, &rootX, &rootY, &x,
                                &y, &mask))
        return;
    // Clicks in the top margin are ignored, and the Rh check guards the division.
    if (y < 5 || g_weekly.Rh <= 0) return;
    const int row = (y - 5) / g_weekly.Rh + g_weekly.First;
    // Rows past the end and greyed rows cannot be selected.
    if (row >= g_weekly.Rows.Count || !g_weekly.Rows.Rows[row].Selectable) return;
    SelectRow(row);
    Trace("weekly select row=%d segment=%d edited=%d", row, g_weekly.SelectedSegment,
          g_weekly.Edited);
    ShowEditedRow(dialog);
}

// The kDialog call marks the dialog active. Every other id is handled only while active and only
// for the current dialog, so a dialog awaiting destruction is ignored.
void WeeklyDialogProc(Widget dialog, int id, void* call) {
    if (id == kDialog) {
        g_weekly.Active = true;
        ShowEditedRow(dialog);
        return;
    }
    if (!g_weekly.Active || dialog != g_weekly.Dialog) return;
    switch (id) {
        case 3751: {
            int day = SpinCallValue(call);
            // A day outside 0..WeekDays-1 becomes 0.
            if (day < 0 || day >= WeekDays) day = 0;
            g_weekly.Weekday = day;
            SetSpinText(dialog, 3751, GetDayName(day));
            ShowEditedRow(dialog);
            break;
        }
        case 3753:
        case 3754: {
            ScheduleRow* edited = EditedRow();
            if (!edited) break;
            // The spin value is clamped to 0..HalfHoursPerDay and stored as the edited row's ON or
            // OFF for the current day, then everything is rechecked.
            int value = SpinCallValue(call);
            if (value < 0) value = 0;
            if (value > HalfHoursPerDay) value = HalfHoursPerDay;
            (id == 3753 ? edited->On : edited->Off)[g_weekly.Weekday] =
                static_cast<std::int16_t>(value);
            Recheck(dialog);
            break;
        }
        case 3752: OnListInput(dialog, static_cast<XmDrawingAreaCallbackStruct*>(call)); break;
        case DrawVerticalBarId: {
            const auto* cbs = static_cast<XmScrollBarCallbackStruct*>(call);
            if (!cbs) break;
            // Scrolling sets the first shown row; negative values become 0.
            g_weekly.First = cbs->value < 0 ? 0 : cbs->value;
            DrawList();
            break;
        }
        case 3760: {
            const auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call);
            if (cbs && cbs->reason == XmCR_EXPOSE && cbs->event && cbs->event->xexpose.count == 0)
                DrawRuler();
            break;
        }
        // Every row and day gets ON at 0 and OFF at HalfHoursPerDay, which DrawList shows as ON
        // all day.
        case 3757:
            for (int r = 0; r < g_weekly.Rows.Count; ++r)
                for (int day = 0; day < WeekDays; ++day) {
                    g_weekly.Rows.Rows[r].On[day] = 0;
                    g_weekly.Rows.Rows[r].Off[day] = HalfHoursPerDay;
                }
            Recheck(dialog);
            ShowEditedRow(dialog);
            break;
        case 3758: CloseWeekly(); break;
        // OK is enabled only while the last check passed; the schedule is sent, then the dialog
        // closes.
        case 3759:
            SendSetWeeklySchedule();
            CloseWeekly();
            break;
        // Jumps to the reported fault: a row fault selects that row, and a day fault sets the day
        // spin.
        case 3764: {
            const ScheduleViolation& v = g_weekly.Violation;
            if (v.Ok) break;
            if (v.Day < 0) {
                SelectRow(v.Row);
                ShowEditedRow(dialog);
            } else {
                SetSpinValue(dialog, 3751, v.Day);
            }
            break;
        }
        default: break;
    }
}

// Only the current dialog's destruction clears the state, so a new dialog can be opened
// afterwards.
void OnDestroyed(Widget w, XtPointer, XtPointer) {
    if (w == g_weekly.Dialog) {
        g_weekly.Dialog = nullptr;
        g_weekly.Active = false;
        g_weekly.Gc = nullptr;
    }
}

}  // namespace

// Only one dialog at a time. The segment table and the weekly schedule are requested first, and a
// failed request opens nothing. Group-list members are turned into computers, with role 0 and an
// empty address when a node's info is not valid.
void OpenWeeklySchedule() {
    if (g_weekly.Dialog) return;
    if (!SendGetSegmentTable()) return;
    if (!SendGetWeeklySchedule()) return;
    int schedulable = 0;
    for (const std::uint8_t s : g_SegmentTable.Schedulable) schedulable += s ? 1 : 0;
    const int present = CountPresentSegments();
    const int computersRead = ReadComputersFor(present);

    ScheduleComputer computers[GroupListMax];
    const int count = g_GroupList.Count < GroupListMax ? g_GroupList.Count : GroupListMax;
    for (int i = 0; i < count; ++i) {
        const SystemInfo* info = ValidNode(g_GroupList.Nodes[i]);
        computers[i] = {g_ComputerSegments[i], info ? info->NodeRole : 0,
                        info ? info->NetworkAddressText : ""};
    }
    // The wipe comes after the open check, since it also clears Dialog, Gc and Font. It comes
    // before the checks below, so a refused open leaves zeroed state.
    std::memset(&g_weekly, 0, sizeof g_weekly);
    BuildScheduleRows(g_WeekBitmaps, present, computers, count, g_weekly.Rows);
    g_weekly.SchedulableCount = schedulable;
    if (!computersRead || g_weekly.Rows.Count == 0) return;
    // Starts with the row that BuildScheduleRows chose, setting SelectedSegment and Edited from
    // it.
    SelectRow(g_weekly.Rows.Selected);

    Dimension width = 0;
    // Without a status area the width stays 0.
    if (g_StatusArea) XtVaGetValues(g_StatusArea, XmNwidth, &width, nullptr);
    const int W = width;
    g_weekly.Font = CurrentScreenFont();
    XFontStruct* f = g_weekly.Font;
    g_weekly.Cell = f ? (f->min_bounds.rbearing + f->max_bounds.rbearing) / 2 : 6;
    g_weekly.Cw = f ? (f->min_bounds.width + f->max_bounds.width) / 2 : 6;
    g_weekly.Lh = f ? f->ascent + f->descent : 13;
    // Row height is 1.2 line heights and at least 1, so Lh = 13 gives Rh = 15.
    g_weekly.Rh = static_cast<int>(1.2 * g_weekly.Lh);
    if (g_weekly.Rh <= 0) g_weekly.Rh = 1;
    // With W = 1000, Cell = 6 and Lh = 13: Nw = 159, R = 795, B = 21, X0 = 164 and X1 = 783.
    g_weekly.Nw = 20 * g_weekly.Cell + 3 * g_weekly.Lh;
    g_weekly.R = static_cast<int>(0.8 * W) - 5;
    g_weekly.B = 2 * g_weekly.Lh - 5;
    g_weekly.X0 = g_weekly.Nw + 5;
    g_weekly.X1 = g_weekly.R - 2 * g_weekly.Cell;
    // At most ten rows are shown; the scroll bar reaches the rest.
    g_weekly.Visible = g_weekly.Rows.Count < 10 ? g_weekly.Rows.Count : 10;
    // The ruler area is R + 5 wide and two lines tall. The list area is X1 + 5 wide, and Visible
    // rows plus a 5-pixel margin above and below tall.
    g_DrawingAreaWidths[3760 - kDialog] = static_cast<std::int16_t>(g_weekly.R + 5);
    g_DrawingAreaHeights[3760 - kDialog] = static_cast<std::int16_t>(2 * g_weekly.Lh);
    g_DrawingAreaWidths[3752 - kDialog] = static_cast<std::int16_t>(g_weekly.X1 + 5);
    g_DrawingAreaHeights[3752 - kDialog] =
        static_cast<std::int16_t>(g_weekly.Rh * g_weekly.Visible + 10);

    Widget dialog = CreateDialog(kDialog, WeeklyDialogProc);
    if (!dialog) return;
    g_weekly.Dialog = dialog;
    XtAddCallback(dialog, XmNdestroyCallback, OnDestroyed, nullptr);
    if (Widget bar = GetHorizontalScrollBar(dialog, 3752)) XtUnmanageChild(bar);
    // The range 0..Count with a slider of Visible makes Count - Visible the largest first row.
    if (Widget bar = GetVerticalScrollBar(dialog, 3752))
        XtVaSetValues(bar, XmNminimum, 0, XmNmaximum, g_weekly.Rows.Count, XmNincrement, 1,
                      XmNsliderSize, g_weekly.Visible, XmNpageIncrement, g_weekly.Visible, XmNvalue,
                      0, nullptr);
    Trace(
        "weekly open rows=%d controller=%d placement=%d selected=%d schedulable=%d x0=%d x1=%d "
        "rh=%d",
        g_weekly.Rows.Count, g_weekly.Rows.ControllerRow, g_weekly.Rows.Placement,
        g_weekly.Selected, schedulable, g_weekly.X0, g_weekly.X1, g_weekly.Rh);
    // Marks the dialog active and shows the edited row, then starts the day spin at day 0.
    WeeklyDialogProc(dialog, kDialog, nullptr);
    SetSpinValue(dialog, 3751, 0);
}

}  // namespace kvx
