// The periodic-log graph, dialog 3800: its modal loop reading the node's
// daily data log page by page, the dialog procedure (zoom, centring,
// scrolling, channels and scales) and the drawing of frames, time and value
// labels and the plot. What is read and where it falls is decided in
// periodic_graph.cpp.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/periodic_graph.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

// Toolkit headers last: Xlib defines Status.
#include "xconsole/dialogs/bevel_draw.h"
#include "xconsole/framework/dialog_controls.h"
#include "xconsole/framework/screen_resources.h"
#include "xconsole/framework/x_console.h"

#include <Xm/DrawingA.h>
#include <Xm/Protocols.h>
#include <Xm/ScrollBar.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// Each control's id is the dialog id plus a small offset, and kPlot minus kGraphDialog indexes the
// drawing-area size arrays. The per-channel controls take one id per channel, counted up from
// kChannelToggle, kAuto, kBottomField and kSpanField.
constexpr int kGraphDialog = 3800;
constexpr int kDone = 3801;
constexpr int kClearLog = 3802;
constexpr int kPlot = 3803;
constexpr int kHint = 3804;
constexpr int kLeftAxis = 3805;
constexpr int kRightAxis = 3806;
constexpr int kZoomIn = 3810;
constexpr int kZoomOut = 3811;
constexpr int kFailures = 3813;
constexpr int kChannelToggle = 3820;
constexpr int kAuto = 3825;
constexpr int kBottomField = 3830;
constexpr int kSpanField = 3835;
constexpr int kRequestTimeoutAddMs = 10;
constexpr int kIdleMs = 50;
constexpr int kTextClearFailed = 37;
constexpr int kTextClearWarning = 44;
constexpr int kTextClearQuestion = 45;
constexpr int kTextZoomHint = 95;
constexpr int kTextCentreHint = 96;
// Sets the nine low bits. Callers mask off RedrawAxisFields or RedrawNewColumns when those parts
// need no work.
constexpr unsigned kRedrawAll = 0x1ff;

// The single view state shared by the modal loop, the dialog procedure and the drawing code.
// OpenPeriodicLogGraph zeroes it on each open, and its g_dialog guard keeps only one graph open at
// a time.
GraphView g_graph;
Widget g_dialog = nullptr;
// g_gc exists only once the plot window is realised. g_font is either borrowed from g_FontList or
// loaded as "fixed", and g_ownFont tells CloseGraph whether it must free it.
GC g_gc = nullptr;
XFontStruct* g_font = nullptr;
bool g_ownFont = false;
char g_settingsPath[ConsolePathSize + 16];
// These buffers are global because SendMsgToNode takes their addresses and the reply is read only
// on a later loop pass, once GetRequestStatus stops returning 0.
DateStampTable g_dateAnswer;
DataLogPage g_dataRequest;
DataLogPage g_dataAnswer;

Widget Plot() { return g_dialog ? GetDrawingArea(g_dialog, kPlot) : nullptr; }

Display* Dpy() { return XtDisplay(g_MainShell); }

// Every drawing path checks this first. Before the drawing area is realised there is no window to
// draw into, and before the loop creates the GC there is nothing to draw with.
bool CanDraw() {
    Widget p = Plot();
    return p && XtIsRealized(p) && g_gc && g_font;
}

Window PlotWindow() { return XtWindow(Plot()); }

void SetFg(int palette) {
    // Masking keeps any palette number inside the pixel table, provided PaletteSize is a power of
    // two.
    XSetForeground(Dpy(), g_gc, g_PalettePixels[palette & (PaletteSize - 1)]);
}

void Line(int x1, int y1, int x2, int y2) { XDrawLine(Dpy(), PlotWindow(), g_gc, x1, y1, x2, y2); }

void Fill(const GraphRect& r) {
    // An empty or inverted rectangle is skipped, because its negative width or height would turn
    // into a huge unsigned size.
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    XFillRectangle(Dpy(), PlotWindow(), g_gc, r.Left, r.Top,
                   static_cast<unsigned>(r.Right - r.Left),
                   static_cast<unsigned>(r.Bottom - r.Top));
}

void Text(int x, int baseline, const char* text) {
    XDrawString(Dpy(), PlotWindow(), g_gc, x, baseline, text, static_cast<int>(std::strlen(text)));
}

int TextWidth(const char* text) {
    return XTextWidth(g_font, text, static_cast<int>(std::strlen(text)));
}

FrameRect Frame(const GraphRect& r) { return {r.Top, r.Bottom, r.Left, r.Right}; }

// ---- Drawing ----

void DrawGraphFrames() {
    const GraphLayout& l = g_graph.Layout;
    // Each of the four areas gets an outer bevel of shadow and light, then an inner band drawn in
    // face colour on both sides.
    for (const GraphRect* r : {&l.LeftLabels, &l.RightLabels, &l.Strip, &l.Plot}) {
        DrawBevelFrame(Dpy(), PlotWindow(), g_gc, Frame(*r), 1, 3, MapSysColor(SysShadow),
                       MapSysColor(SysLight));
        DrawBevelFrame(Dpy(), PlotWindow(), g_gc, Frame(*r), 4, 6, MapSysColor(SysFace),
                       MapSysColor(SysFace));
    }
}

void DrawTimeLabels() {
    const GraphLayout& l = g_graph.Layout;
    const GraphRect& s = l.Strip;
    const GraphRect& p = l.Plot;
    const ZoomRow& z = CurrentZoom(g_graph);
    // The strip is repainted black first, so labels from an earlier view never show through.
    SetFg(ColBlack);
    Fill(s);
    SetFg(ColWhite);
    const int rh = l.RowHeight, t = l.TickLength;
    const int lineY = s.Top + t + rh;
    const TickMark* previous = nullptr;
    int previousX = s.Left;
    for (int i = 0; i < g_graph.TickCount; ++i) {
        const TickMark& tick = g_graph.Ticks[i];
        const int x = p.Left + TimeToColumn(g_graph, tick.Time);
        // Ticks outside the plot's columns are skipped entirely, including the date-row
        // bookkeeping below, so `previous` stays on the last visible date tick.
        if (x < p.Left || x > p.Right) continue;
        char text[32];
        // Rule bit 0x1 draws a half-length tick. Bit 0x2 draws a full tick with its time label
        // centred under it, its width estimated as characters times CharWidth.
        if (tick.Rules & 0x1) Line(x, s.Top, x, s.Top + t / 2);
        if (tick.Rules & 0x2) {
            Line(x, s.Top, x, s.Top + t);
            FormatTickLabel(tick, z.DateLabels, text, sizeof text);
            const int width = static_cast<int>(std::strlen(text)) * l.CharWidth;
            Text(x - width / 2 + static_cast<int>(0.1 * l.Cell),
                 s.Top + t + rh - static_cast<int>(0.1 * l.LineHeight), text);
        }
        const bool last = i == g_graph.TickCount - 1;
        const bool dateTick = (tick.Rules & 0x4) != 0;
        // The date row waits until all ticks are in. It is then drawn only at a date tick or at
        // the last tick.
        if (!g_graph.TicksComplete || (!last && !dateTick)) continue;
        // The text names the date that began at the previous date tick, or the first tick if none
        // has been passed. It is centred between that tick's x and this one, or the strip's right
        // end for a final tick that is not a date tick. For example, with previousX 100, to 300
        // and width 80, the text starts at 160.
        const TickMark& labelTick = previous ? *previous : g_graph.Ticks[0];
        FormatDateLine(labelTick, z.DateLabels, text, sizeof text);
        const int to = last && !dateTick ? s.Right : x;
        const int width = TextWidth(text);
        // Only where it fits between its two lines.
        if (width < to - previousX)
            Text((previousX + to) / 2 - width / 2,
                 s.Top + t + 2 * rh - static_cast<int>(0.1 * l.LineHeight), text);
        Line(s.Left, lineY, s.Right - 1, lineY);
        // A date tick splits the date row with a vertical line and becomes the start of the next
        // date's span.
        if (dateTick) {
            Line(x, s.Bottom - 1, x, lineY);
            previous = &tick;
            previousX = x;
        }
    }
}

// Side 0 is the left label column and any other value the right. Values are kept in hundredths, so
// each label prints v/100 with the channel's unit.
void DrawValueLabels(int side) {
    const GraphLayout& l = g_graph.Layout;
    const GraphRect& r = side == 0 ? l.LeftLabels : l.RightLabels;
    SetFg(ColBlack);
    Fill(r);
    const int c = side == 0 ? g_graph.Settings.LeftAxis : g_graph.Settings.RightAxis;
    if (c < 0 || c >= GraphChannels) return;
    // Labels run from Bottom to Bottom+Span in steps chosen from the span. With Bottom 0, Span
    // 1000 and a step of 250, labels fall at 0, 250, 500, 750 and 1000, printed as 0, 2, 5, 7 and
    // 10.
    const std::int32_t step = ValueLabelStep(g_graph.Settings.Span[c]);
    if (step <= 0) return;
    SetFg(g_graph.Settings.Colour[c]);
    const std::int64_t bottom = g_graph.Settings.Bottom[c];
    const std::int64_t top = bottom + g_graph.Settings.Span[c];
    for (std::int64_t v = bottom; v <= top; v += step) {
        const int y = ValueToRow(g_graph, v, c);
        char text[32];
        std::snprintf(text, sizeof text, "%3u %s", static_cast<unsigned>(v / 100),
                      g_GraphCaptions.Unit[c]);
        // The baseline puts the text roughly centred on the tick at y.
        const int baseline =
            y - l.RowHeight / 2 + l.RowHeight - static_cast<int>(0.1 * l.LineHeight);
        const int cell = static_cast<int>(0.1 * l.Cell);
        // On the left, a 5-pixel tick runs inward from the right edge and the text is
        // right-aligned 5 pixels beyond it. The right side mirrors this.
        if (side == 0) {
            const int start = r.Right - 1;
            Line(start, y, start - 5, y);
            Text(start - 5 - 5 - TextWidth(text) + cell, baseline, text);
        } else {
            Line(r.Left, y, r.Left + 5, y);
            Text(r.Left + 5 + 5 + cell, baseline, text);
        }
    }
}

void DrawGraphPlot(bool whole) {
    const GraphLayout& l = g_graph.Layout;
    const GraphRect& p = l.Plot;
    const GraphRect& s = l.Scale;
    // A full redraw clears the plot above and below the Scale band. The per-column lines below
    // only cover the band itself.
    if (whole) {
        SetFg(ColBlack);
        Fill({p.Top, s.Top, p.Left, p.Right});
        Fill({s.Bottom + 1, p.Bottom, p.Left, p.Right});
        // Columns past the last one the graph keeps stay empty.
        if (p.Right - p.Left > GraphColumnCount)
            Fill({s.Top, s.Bottom + 1, p.Left + GraphColumnCount, p.Right});
    }
    PlotCarry carry{false, 0};
    // Every column up to the kept count is visited, even when not redrawn. PlotColumnBackground
    // and CarryColumnState pass `carry` from left to right, so skipping one would shift the
    // backgrounds of all the columns after it.
    const int n = std::min(g_graph.Width, GraphColumnCount);
    for (int i = 0; i < n; ++i) {
        GraphColumn& col = g_graph.Columns[i];
        bool failure = false;
        const int background = PlotColumnBackground(g_graph, i, carry, &failure);
        if (whole || col.Redraw) {
            const int x = p.Left + i;
            SetFg(background);
            Line(x, s.Top, x, s.Bottom);
            // A failure marks the column with red wedges above and below the band. Each row k away
            // from the band spans x-k to x+k, clipped to the plot.
            if (failure) {
                SetFg(ColRed);
                for (int k = 0; k < s.Top - p.Top; ++k)
                    Line(std::max(x - k, p.Left), s.Top - 1 - k, std::min(x + k, p.Right - 1),
                         s.Top - 1 - k);
                for (int k = 0; k < p.Bottom - s.Bottom - 1; ++k)
                    Line(std::max(x - k, p.Left), s.Bottom + 1 + k, std::min(x + k, p.Right - 1),
                         s.Bottom + 1 + k);
            }
            if (col.Flags & ColumnHasSamples) {
                for (int c = 0; c < GraphChannels; ++c) {
                    if (!g_graph.Settings.Shown[c] || !(col.HasValue & (1u << c))) continue;
                    SetFg(g_graph.Settings.Colour[c]);
                    // One vertical line per shown channel spans the column's minimum to maximum.
                    Line(x, ValueToRow(g_graph, col.Minimum[c], c), x,
                         ValueToRow(g_graph, col.Maximum[c], c));
                    // Link names an earlier column. A line then joins that column's last value to
                    // this column's first, bridging columns that have no samples. It is skipped
                    // when Link is not to the left or lacks the channel.
                    if (col.Link < 0 || col.Link >= i) continue;
                    const GraphColumn& from = g_graph.Columns[col.Link];
                    if (!(from.HasValue & (1u << c))) continue;
                    Line(p.Left + col.Link, ValueToRow(g_graph, from.Last[c], c), x,
                         ValueToRow(g_graph, col.First[c], c));
                }
            }
        }
        // Cleared for every visited column, so a partial redraw repaints only columns marked since
        // the last pass.
        col.Redraw = 0;
        CarryColumnState(col, &carry);
    }
}

void ShowGraphClickHint() {
    // Zoom-row flag 2, the bit that also enables Zoom in, picks the zoom hint. Otherwise the
    // centring hint is shown.
    const bool zoomIn = (CurrentZoom(g_graph).Flags & 2) != 0;
    SetLabelText(g_dialog, kHint, GetStatusText(zoomIn ? kTextZoomHint : kTextCentreHint));
}

void UpdateScaleFields(int field, int channel) {
    // Each axis spin counts positions among the shown channels, 0 to count-1, with a range of 0..0
    // when none is shown. A channel that is not shown leaves the field blank.
    const int count = ShownChannelCount(g_graph.Settings);
    SetSpinRange(g_dialog, field, 0, count > 0 ? count - 1 : 0, 1);
    const int position = ShownChannelPosition(g_graph.Settings, channel);
    if (position >= 0) SetSpinValue(g_dialog, field, position);
    else SetSpinText(g_dialog, field, "");
}

void DrawGraph(unsigned flags) {
    if (!g_dialog) return;
    // The axis fields and the hint are widget updates, so they run even before the plot can be
    // drawn.
    if (flags & RedrawAxisFields) {
        UpdateScaleFields(kLeftAxis, g_graph.Settings.LeftAxis);
        UpdateScaleFields(kRightAxis, g_graph.Settings.RightAxis);
    }
    if (flags & RedrawClickHint) ShowGraphClickHint();
    if (!CanDraw()) return;
    if (flags & RedrawFrames) DrawGraphFrames();
    if (flags & RedrawTimeLabels) DrawTimeLabels();
    if (flags & RedrawLeftLabels) DrawValueLabels(0);
    if (flags & RedrawRightLabels) DrawValueLabels(1);
    // A whole-plot redraw covers the newly added columns too, so RedrawNewColumns is only looked
    // at without it.
    if (flags & RedrawPlot) DrawGraphPlot(true);
    else if (flags & RedrawNewColumns) DrawGraphPlot(false);
    // Sends the queued drawing to the server at once, rather than waiting for the next event wait.
    XFlush(Dpy());
}

// ---- Dialog procedure ----

void SetChannelControls(int c) {
    // Bottom, span and auto controls are usable only while their channel is shown.
    for (int id : {kBottomField + c, kSpanField + c, kAuto + c}) {
        if (g_graph.Settings.Shown[c]) EnableControl(g_dialog, id);
        else DisableControl(g_dialog, id);
    }
}

void OnChannelToggle(int c) {
    g_graph.Settings.Shown[c] = GetToggleState(g_dialog, kChannelToggle + c) ? 1 : 0;
    SetChannelControls(c);
    // A change in which channels are shown can move the axes. RepickAxes returns the redraw flags
    // that result.
    g_graph.Redraw |= RepickAxes(&g_graph.Settings, c);
}

unsigned AxisFlags(int c) {
    unsigned flags = 0;
    // One channel can hold both axes, and then both label columns are redrawn.
    if (c == g_graph.Settings.LeftAxis) flags |= RedrawLeftLabels;
    if (c == g_graph.Settings.RightAxis) flags |= RedrawRightLabels;
    return flags;
}

void OpenGraphControls() {
    // Opening makes the bottom and span handlers ignore the spin callbacks raised while the fields
    // are filled from Settings.
    g_graph.Opening = true;
    for (int c = 0; c < GraphChannels; ++c) {
        SetToggleState(g_dialog, kChannelToggle + c, g_graph.Settings.Shown[c] != 0);
        OnChannelToggle(c);
    }
    SetToggleState(g_dialog, kFailures, g_graph.Settings.FailuresAsBackground != 0);
    for (int c = 0; c < GraphChannels; ++c) {
        // The spin fields hold whole units, and Settings holds hundredths.
        SetSpinValue(g_dialog, kBottomField + c, g_graph.Settings.Bottom[c] / 100);
        SetSpinValue(g_dialog, kSpanField + c, g_graph.Settings.Span[c] / 100);
    }
    StartGraphView(&g_graph, g_graph.MonitorTime, g_graph.KeepDays);
    const SystemInfo* info = ValidNode(g_Console.CurrentNode);
    // Clearing the log is offered only when the node supports the clear message and the console is
    // authorised on it.
    if (info && info->SupportedTypes[MsgClearDataLog] && info->AuthorisedFlag)
        EnableControl(g_dialog, kClearLog);
    else DisableControl(g_dialog, kClearLog);
    g_graph.Opening = false;
}

void OnPlotInput(void* call) {
    const auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call);
    if (!cbs || !cbs->event) return;
    if (cbs->reason == XmCR_EXPOSE) {
        // Expose events arrive in series, and count 0 marks the last one, so the graph is redrawn
        // once per series. The axis fields are left alone because exposure does not touch them.
        if (cbs->event->xexpose.count == 0) DrawGraph(kRedrawAll & ~RedrawAxisFields);
        return;
    }
    if (cbs->reason != XmCR_INPUT || cbs->event->type != ButtonPress ||
        cbs->event->xbutton.button != Button1)
        return;
    // Where the pointer is now, as the press is handled.
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // The pointer is read relative to the plot window. A failed query, for example with the
    // pointer on another screen, ignores the press.
    if (!XQueryPointer(Dpy(), PlotWindow(), &root, &child, &rootX, &rootY, &x, &y, &mask)) return;
    const GraphRect& p = g_graph.Layout.Plot;
    // Presses above or below the plot rows are ignored, including those on the time strip.
    if (y < p.Top || y > p.Bottom) return;
    if (GraphClick(&g_graph, x)) Trace("graph click x=%d level=%d", x, g_graph.Settings.ZoomLevel);
}

void GraphDialogProc(Widget, int id, void* call) {
    if (!g_dialog) return;
    if (id == kGraphDialog) {
        OpenGraphControls();
        return;
    }
    if (id == DrawHorizontalBarId) {
        const auto* cbs = static_cast<XmScrollBarCallbackStruct*>(call);
        if (cbs) GraphScrollTo(&g_graph, cbs->value);
        return;
    }
    if (id >= kChannelToggle && id < kChannelToggle + GraphChannels) {
        OnChannelToggle(id - kChannelToggle);
        return;
    }
    if (id >= kBottomField && id < kBottomField + GraphChannels) {
        if (g_graph.Opening) return;
        const int c = id - kBottomField;
        // For example, a bottom field of 25 stores 2500.
        g_graph.Settings.Bottom[c] = SpinCallValue(call) * 100;
        g_graph.Redraw |= AxisFlags(c) | RedrawPlot;
        return;
    }
    if (id >= kSpanField && id < kSpanField + GraphChannels) {
        if (g_graph.Opening) return;
        const int c = id - kSpanField;
        const std::int32_t span = SpinCallValue(call) * 100;
        // A span of zero or less is not stored, which keeps the old span, but the redraw is still
        // requested.
        if (span > 0) g_graph.Settings.Span[c] = span;
        g_graph.Redraw |= AxisFlags(c) | RedrawPlot;
        return;
    }
    if (id >= kAuto && id < kAuto + GraphChannels) {
        const int c = id - kAuto;
        std::int32_t bottom = 0, span = 0;
        // Computes a scale from the values seen so far and writes it to the spin fields in whole
        // units.
        AutoScale(g_graph.SeenMin[c], g_graph.SeenMax[c], &bottom, &span);
        SetSpinValue(g_dialog, kBottomField + c, bottom / 100);
        SetSpinValue(g_dialog, kSpanField + c, span / 100);
        g_graph.Redraw |= AxisFlags(c) | RedrawPlot;
        return;
    }
    switch (id) {
        // Done and Clear log only raise flags. The loop acts on them, so the confirmation box and
        // shutdown run outside this callback.
        case kDone: g_graph.CloseRequested = true; break;
        case kClearLog: g_graph.ClearRequested = true; break;
        case kZoomIn: GraphZoomIn(&g_graph); break;
        case kZoomOut: GraphZoomOut(&g_graph); break;
        case kPlot: OnPlotInput(call); break;
        case kFailures:
            g_graph.Settings.FailuresAsBackground = GetToggleState(g_dialog, kFailures) ? 1 : 0;
            g_graph.Redraw |= RedrawPlot;
            break;
        case kLeftAxis:
        case kRightAxis: {
            // The spin value is a position among the shown channels. ShownChannelAt maps it back
            // to a channel number, and a negative result blanks the field.
            const int channel = ShownChannelAt(g_graph.Settings, SpinCallValue(call));
            const bool left = id == kLeftAxis;
            (left ? g_graph.Settings.LeftAxis : g_graph.Settings.RightAxis) = channel;
            SetSpinText(g_dialog, id, channel >= 0 ? g_GraphCaptions.Caption[channel] : "");
            g_graph.Redraw |= left ? RedrawLeftLabels : RedrawRightLabels;
            break;
        }
        default: break;
    }
}

// ---- Loop ----

void OnDestroyed(Widget w, XtPointer, XtPointer) {
    // Once the dialog widget is destroyed, nothing else may use it. Clearing g_dialog stops both
    // the loop and the procedure.
    if (w == g_dialog) g_dialog = nullptr;
}

// A window-manager close acts as "Done".
void OnWindowClose(Widget, XtPointer, XtPointer) { g_graph.CloseRequested = true; }

// -1 marks an empty slot, so releasing an already empty slot does nothing.
void Release(int* slot) {
    if (*slot >= 0) ReleaseRequest(*slot);
    *slot = -1;
}

void SetZoomButtons() {
    const std::uint8_t flags = CurrentZoom(g_graph).Flags;
    Trace("graph view level=%d end=%lld in=%d out=%d", g_graph.Settings.ZoomLevel,
          static_cast<long long>(g_graph.End), (flags & 2) ? 1 : 0, flags & 1);
    // Zoom-row flag 2 enables Zoom in and flag 1 enables Zoom out.
    if (flags & 2) EnableControl(g_dialog, kZoomIn);
    else DisableControl(g_dialog, kZoomIn);
    if (flags & 1) EnableControl(g_dialog, kZoomOut);
    else DisableControl(g_dialog, kZoomOut);
}

void StepClear(int node) {
    // The clear runs in two phases across loop passes: one pass sends the message and later passes
    // poll. If the send returns a negative slot, the next pass sends again.
    if (g_graph.ClearSlot < 0) {
        g_graph.ClearSlot =
            SendMsgToNode(node, MsgClearDataLog, nullptr, 0, nullptr, 0, kRequestTimeoutAddMs);
        return;
    }
    const int status = GetRequestStatus(g_graph.ClearSlot);
    // Status 0 means the reply is still pending.
    if (status == 0) return;
    Release(&g_graph.ClearSlot);
    g_graph.Clearing = false;
    // A successful clear reloads the view. A failure reports the status in a message box. Either
    // way the clear ends.
    if (status == StatusCommOk) g_graph.Reload = true;
    else ShowMessageBox(g_dialog, GetStatusText(kTextClearFailed), StatusCodeText(status));
}

void StepDates(int node) {
    if (g_graph.DatesComplete) return;
    if (g_graph.DateSlot < 0) {
        FillDateRequest(&g_graph);
        g_graph.DateSlot = SendMsgToNode(node, MsgFillDates, &g_graph.Dates, sizeof g_graph.Dates,
                                         &g_dateAnswer, sizeof g_dateAnswer, kRequestTimeoutAddMs);
        g_graph.DateStale = false;
        return;
    }
    const int status = GetRequestStatus(g_graph.DateSlot);
    if (status == 0) return;
    Release(&g_graph.DateSlot);
    // DateStale marks a reply to a request sent for an earlier view. It is dropped, and the next
    // pass asks for the current view.
    if (g_graph.DateStale) {
        // Asked for a view that has gone: the next pass asks for this one.
        g_graph.DateStale = false;
        return;
    }
    if (status == StatusCommOk) {
        // DatesComplete and TicksComplete are set only when BuildTickMarks returns true. Either
        // way the time labels are redrawn with whatever ticks were built.
        if (BuildTickMarks(&g_graph, g_dateAnswer))
            g_graph.DatesComplete = g_graph.TicksComplete = true;
        g_graph.Redraw |= RedrawTimeLabels;
    } else {
        // No more ticks for this view; a reload asks again.
        g_graph.DatesComplete = true;
    }
}

void StepData(int node, std::time_t now) {
    if (g_graph.DataComplete) return;
    if (g_graph.DataSlot < 0) {
        // A new page is asked for only once NextPoll has passed. The request carries NextDataTime
        // narrowed to 32 bits.
        if (now < g_graph.NextPoll) return;
        std::memset(&g_dataRequest, 0, sizeof g_dataRequest);
        g_dataRequest.Time = static_cast<std::int32_t>(g_graph.NextDataTime);
        g_graph.DataSlot = SendMsgToNode(node, MsgReadDataLog, &g_dataRequest, sizeof g_dataRequest,
                                         &g_dataAnswer, sizeof g_dataAnswer, kRequestTimeoutAddMs);
        g_graph.DataStale = false;
        if (g_graph.DataSlot >= 0)
            Trace("graph page from=%lld", static_cast<long long>(g_graph.NextDataTime));
        return;
    }
    const int status = GetRequestStatus(g_graph.DataSlot);
    if (status == 0) return;
    Release(&g_graph.DataSlot);
    if (g_graph.DataStale) {
        g_graph.DataStale = false;
        return;
    }
    Trace("graph page status=%d count=%d", status, g_dataAnswer.SampleCount);
    // The answer goes to TakeDataPage along with whether it arrived. That call decides the next
    // page time, when to poll next and when the data is complete.
    TakeDataPage(&g_graph, g_dataAnswer, status == StatusCommOk, now);
}

void StepScrollBar() {
    if (!GraphScrollBarDue(&g_graph)) return;
    Widget bar = GetHorizontalScrollBar(g_dialog, kPlot);
    if (!bar) return;
    const std::int64_t span = CurrentZoom(g_graph).Span;
    // Motif scroll-bar resources are int, so the 64-bit times are clamped to int's range.
    auto clamp = [](std::int64_t v) {
        return static_cast<int>(std::max<std::int64_t>(INT_MIN,
                                                       std::min<std::int64_t>(INT_MAX, v)));
    };
    // The slider is one zoom span wide, and its value is the view's start. For example, End 10000
    // with span 3600 gives value 6400.
    XtVaSetValues(bar, XmNminimum, clamp(g_graph.Earliest), XmNmaximum, clamp(g_graph.Latest),
                  XmNincrement, clamp(CurrentZoom(g_graph).Step), XmNsliderSize, clamp(span),
                  XmNpageIncrement, clamp(span), XmNvalue, clamp(g_graph.End - span), nullptr);
}

// The status screen's fonts, widest first: the widest that leaves the plot
// at least two thirds of the drawing area (the two label columns are ten
// characters each), else the server's "fixed".
const FontChoice* PickFont(int wd) {
    g_ownFont = false;
    g_font = nullptr;
    // For example, with wd 900 this gives (150-15)/10 = 13. The first listed font whose mean width
    // is 13 or less is used.
    const int widest = (wd / 6 - 15) / 10;
    for (const FontChoice& f : g_FontList) {
        if (f.Font && f.MeanWidth > 0 && f.MeanWidth <= widest) {
            g_font = static_cast<XFontStruct*>(f.Font);
            return &f;
        }
    }
    // When no listed font fits, "fixed" is loaded and marked as owned, so CloseGraph frees it.
    g_font = XLoadQueryFont(Dpy(), "fixed");
    g_ownFont = g_font != nullptr;
    return nullptr;
}

void ComputeLayout(int wd, int hd, const FontChoice* font) {
    // These defaults apply only when neither a listed font nor "fixed" is available.
    int cw = 8, lh = 13, cell = 8;
    if (font) {
        cw = font->MeanWidth;
        lh = font->Height;
        cell = font->MeanRightBearing;
    } else if (g_font) {
        cw = g_font->max_bounds.width;
        lh = g_font->ascent + g_font->descent;
        cell = cw;
    }
    ComputeGraphLayout(&g_graph.Layout, wd, hd, cw, lh, cell);
    // Width counts the plot's columns and is never negative. DrawGraphPlot caps it at
    // GraphColumnCount.
    g_graph.Width = std::max(0, g_graph.Layout.Plot.Right - g_graph.Layout.Plot.Left);
    const GraphLayout& l = g_graph.Layout;
    Trace("graph layout plot=%d,%d,%d,%d scale=%d,%d width=%d", l.Plot.Left, l.Plot.Top,
          l.Plot.Right, l.Plot.Bottom, l.Scale.Top, l.Scale.Bottom, g_graph.Width);
}

void CloseGraph() {
    // Outstanding requests are released before their answer buffers can be reused by another open.
    Release(&g_graph.DateSlot);
    Release(&g_graph.DataSlot);
    Release(&g_graph.ClearSlot);
    WriteGraphSettings(g_settingsPath, g_graph.Settings);
    Widget d = g_dialog;
    // g_dialog is cleared before destroying the dialog, so OnDestroyed and any callbacks raised
    // during destruction see no dialog.
    g_dialog = nullptr;
    if (d) DestroyDialog(d);
    if (g_gc) XFreeGC(Dpy(), g_gc);
    g_gc = nullptr;
    if (g_ownFont && g_font) XFreeFont(Dpy(), g_font);
    g_font = nullptr;
    Trace("graph closed");
}

}  // namespace

void OpenPeriodicLogGraph() {
    if (g_dialog) return;
    // Zeroing would leave the request slots at 0, which counts as a slot, so they are set to -1
    // just after.
    std::memset(&g_graph, 0, sizeof g_graph);
    g_graph.DateSlot = g_graph.DataSlot = g_graph.ClearSlot = -1;
    // Reload makes the first loop pass load the view. Redraw asks for everything but the
    // new-column pass, since the whole plot is drawn.
    g_graph.Reload = true;
    g_graph.Redraw = kRedrawAll & ~RedrawNewColumns;
    const int node = g_Console.CurrentNode;

    DataLogSetup setup{};
    if (ReadNodeData(node, MsgGetDataLogSetup, &setup, sizeof setup)) {
        g_graph.MonitorTime = setup.MonitorTime;
        g_graph.KeepDays = setup.KeepDays;
    } else {
        // Without a setup reply from the node, the view is based on the console's time and 30 kept
        // days.
        g_graph.MonitorTime = ConsoleTime();
        g_graph.KeepDays = 30;
    }
    if (!GraphSettingsPath(g_Settings.ProgramPath, g_settingsPath, sizeof g_settingsPath))
        std::snprintf(g_settingsPath, sizeof g_settingsPath, "kvxgraph.ini");
    ReadGraphSettings(g_settingsPath, &g_graph.Settings);
    ResetGraphData(&g_graph);

    Dimension width = 0, height = 0;
    if (g_StatusArea) XtVaGetValues(g_StatusArea, XmNwidth, &width, XmNheight, &height, nullptr);
    // The plot takes 90% of the status area's width and half its height. These sizes are stored
    // before CreateDialog so the drawing area is built with them.
    const int wd = static_cast<int>(0.9 * width), hd = static_cast<int>(0.5 * height);
    g_DrawingAreaWidths[kPlot - kGraphDialog] = static_cast<std::int16_t>(wd);
    g_DrawingAreaHeights[kPlot - kGraphDialog] = static_cast<std::int16_t>(hd);

    g_dialog = CreateDialog(kGraphDialog, GraphDialogProc);
    if (!g_dialog) return;
    XtAddCallback(g_dialog, XmNdestroyCallback, OnDestroyed, nullptr);
    Widget shell = XtParent(g_dialog);
    Atom close = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, close, OnWindowClose, nullptr);
    if (Widget vbar = GetVerticalScrollBar(g_dialog, kPlot)) XtUnmanageChild(vbar);
    ComputeLayout(wd, hd, PickFont(wd));
    // Calling the procedure with the dialog's own id fills the controls and starts the view.
    GraphDialogProc(g_dialog, kGraphDialog, nullptr);
    XtManageChild(g_dialog);
    // The GC can be made here only if the plot is already realised. Otherwise the loop makes it
    // later.
    if (Widget plot = Plot()) {
        if (XtIsRealized(plot) && g_font) {
            g_gc = XCreateGC(Dpy(), XtWindow(plot), 0, nullptr);
            XSetFont(Dpy(), g_gc, g_font->fid);
        }
    }
    Trace("graph open level=%d end=%lld width=%d", g_graph.Settings.ZoomLevel,
          static_cast<long long>(g_graph.End), g_graph.Width);

    while (g_dialog && !g_graph.CloseRequested) {
        PumpEvents();
        DispatchReplies();
        // Events and replies may have destroyed or closed the dialog, so this is checked again
        // before any step uses it.
        if (!g_dialog || g_graph.CloseRequested) break;
        // The plot's window may come only with the first events.
        if (!g_gc && Plot() && XtIsRealized(Plot()) && g_font) {
            g_gc = XCreateGC(Dpy(), XtWindow(Plot()), 0, nullptr);
            XSetFont(Dpy(), g_gc, g_font->fid);
            // The first GC means nothing has been drawn yet, so everything except the axis fields
            // is redrawn.
            g_graph.Redraw |= kRedrawAll & ~RedrawAxisFields;
        }
        const std::time_t now = ConsoleTime();
        if (g_graph.ClearRequested) {
            g_graph.ClearRequested = false;
            // AskYesNo returning 1 means yes. The box is modal, so the dialog may be gone when it
            // returns, which the next check handles.
            if (AskYesNo(g_dialog, GetStatusText(kTextClearWarning),
                         GetStatusText(kTextClearQuestion)) == 1)
                g_graph.Clearing = true;
        }
        if (!g_dialog) break;
        // The order matters here: clear first, then reload, then dates, the scroll bar and data
        // for the same view, and last the drawing of whatever those steps flagged.
        if (g_graph.Clearing) StepClear(node);
        if (g_graph.Reload) {
            SetZoomButtons();
            ReloadGraphView(&g_graph, now);
        }
        StepDates(node);
        StepScrollBar();
        StepData(node, now);
        if (g_graph.Redraw) {
            // The flags are taken and cleared before drawing, so the next pass sees only new
            // requests.
            const unsigned flags = g_graph.Redraw;
            g_graph.Redraw = 0;
            DrawGraph(flags);
        } else {
            // With nothing to draw, the loop waits up to 50 ms for console socket traffic instead
            // of spinning.
            WaitAndPump(ConsoleSocketFd(), kIdleMs);
        }
    }
    // Runs however the loop ended, whether by Done, window close or destruction, so requests,
    // settings, GC and font are always dealt with.
    CloseGraph();
}

}  // namespace kvx
