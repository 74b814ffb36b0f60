// A dialog's size against what it holds: the form's own layout can leave a
// control that is attached on two sides thinner than it needs once its
// neighbours grew (a list's caption set after the dialog opened), or too
// narrow for a control placed at a fraction of its width. FitDialog grows
// the dialog until every control shows whole.

#include <algorithm>
#include <cstring>

#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

// After x_console.h: it brings the toolkit headers.
#include "xconsole/framework/dialog_records.h"

#include <X11/IntrinsicP.h>
#include <Xm/Form.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// Growing converges within a few rounds; a control placed at a fraction of
// the width moves on by that fraction of each step.
constexpr int kFitRounds = 8;
constexpr int kFitStrideMax = 8;
// A size not granted yet is asked for again a little later, a few times.
constexpr int kFitRetries = 20;
constexpr unsigned long kFitRetryMs = 100;

struct Box {
    int X, Y, W, H;
};

// A realized widget's place on the screen, its border included.
Box ScreenBox(Widget w) {
    Position x = 0, y = 0;
    Dimension width = 0, height = 0, border = 0;
    XtTranslateCoords(w, 0, 0, &x, &y);
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, nullptr);
    return {x - border, y - border, width + 2 * border, height + 2 * border};
}

// The size a leaf needs to show what it holds, 0 where it has no claim. A
// push button needs its text inside its shadow (its preferred size also
// counts the ring of a default button, which the form never gives it); a
// list its rows (it scrolls sideways by itself); a drawing area scrolls and
// a separator holds nothing.
void Needed(Widget w, int& width, int& height) {
    width = height = 0;
    const char* name = XtName(w);
    if (std::strcmp(name, "drawarea") == 0 || std::strcmp(name, "separator") == 0) return;
    if (XmIsPushButton(w)) {
        XmString label = nullptr;
        XmFontList fonts = nullptr;
        Dimension shadow = 0, highlight = 0;
        XtVaGetValues(w, XmNlabelString, &label, XmNfontList, &fonts, XmNshadowThickness, &shadow,
                      XmNhighlightThickness, &highlight, nullptr);
        Dimension tw = 0, th = 0;
        if (label && fonts) XmStringExtent(fonts, label, &tw, &th);
        if (label) XmStringFree(label);
        width = tw + 2 * (shadow + highlight);
        height = th + 2 * (shadow + highlight);
        return;
    }
    XtWidgetGeometry want{};
    XtQueryGeometry(w, nullptr, &want);
    if ((want.request_mode & CWWidth) && !XmIsList(w)) width = want.width;
    if (want.request_mode & CWHeight) height = want.height;
}

void Note(DialogShortfall& out, int id, Widget w, int width, int height, int wantWidth,
          int wantHeight, bool cut) {
    if (out.Short < FitFindingMax)
        out.Found[out.Short] = {id, w, width, height, wantWidth, wantHeight, cut};
    ++out.Short;
}

void MeasureLeaf(Widget w, Widget outer, int id, DialogShortfall& out) {
    ++out.Leaves;
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    int wantWidth = 0, wantHeight = 0;
    Needed(w, wantWidth, wantHeight);
    int lackWidth = std::max(wantWidth - width, 0);
    int lackHeight = std::max(wantHeight - height, 0);
    const bool squeezed = lackWidth > 0 || lackHeight > 0;
    // Whole inside every widget above it: what reaches out is not shown.
    const Box box = ScreenBox(w);
    bool cut = false;
    for (Widget up = XtParent(w); up; up = XtParent(up)) {
        const Box around = ScreenBox(up);
        const int right = box.X + box.W - (around.X + around.W);
        const int bottom = box.Y + box.H - (around.Y + around.H);
        if (box.X < around.X || box.Y < around.Y || right > 0 || bottom > 0) cut = true;
        lackWidth = std::max(lackWidth, right);
        lackHeight = std::max(lackHeight, bottom);
        if (up == outer) break;
    }
    if (!squeezed && !cut) return;
    out.Width = std::max(out.Width, lackWidth);
    out.Height = std::max(out.Height, lackHeight);
    Note(out, id, w, width, height, wantWidth, wantHeight, cut);
}

// `outer` is the widget everything must show inside: the shell, or the
// dialog itself while it is laid out unmanaged before it is first shown.
void MeasureTree(Widget w, Widget outer, int id, DialogShortfall& out) {
    if (!w || !XtIsRealized(w) || (w != outer && !XtIsManaged(w))) return;
    if (ControlRecord* rec = RecordOfWidget(w)) id = rec->Id;
    if (!XtIsComposite(w)) {
        MeasureLeaf(w, outer, id, out);
        return;
    }
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
    for (Cardinal k = 0; k < count; ++k) MeasureTree(children[k], outer, id, out);
}

// The dialog's shell takes the size and gives it to the form: a form
// asking for it itself may be refused (a dialog the user may not resize).
// Unmanaged, before it is first shown, the form takes it directly.
void SetDialogSize(Widget dialog, int width, int height) {
    Dimension border = 0;
    XtVaGetValues(dialog, XmNborderWidth, &border, nullptr);
    if (!XtIsManaged(dialog)) {
        XtResizeWidget(dialog, static_cast<Dimension>(width), static_cast<Dimension>(height),
                       border);
        return;
    }
    XtVaSetValues(XtParent(dialog), XmNwidth, static_cast<Dimension>(width + 2 * border), XmNheight,
                  static_cast<Dimension>(height + 2 * border), nullptr);
}

void OnFitTimer(XtPointer client, XtIntervalId*) {
    Widget dialog = static_cast<Widget>(client);
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy) return;
    copy->FitTimer = 0;
    if (FitDialog(dialog) || copy->FitRetries >= kFitRetries) return;
    ++copy->FitRetries;
    copy->FitTimer = XtAppAddTimeOut(g_App, kFitRetryMs, OnFitTimer, dialog);
}

// Mapped by the window manager: the size it gave may be another one.
void OnShellMapped(Widget, XtPointer client, XEvent* event, Boolean*) {
    if (event && event->type == MapNotify) ScheduleFit(static_cast<Widget>(client));
}

}  // namespace

void MeasureShortfall(Widget dialog, DialogShortfall& out) {
    out = DialogShortfall{};
    Widget shell = dialog ? XtParent(dialog) : nullptr;
    if (!shell || !XtIsShell(shell) || !XtIsRealized(dialog)) return;
    MeasureTree(dialog, XtIsManaged(dialog) ? shell : dialog, 0, out);
}

bool FitDialog(Widget dialog) {
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy || !XtIsRealized(dialog)) return true;
    // Fixed once shown: asking a window manager for another size would
    // only wait for its refusal.
    Boolean fixed = False;
    XtVaGetValues(dialog, XmNnoResize, &fixed, nullptr);
    if (fixed) return true;
    Screen* screen = XtScreen(dialog);
    DialogShortfall lack;
    MeasureShortfall(dialog, lack);
    int rounds = 0;
    bool settled = true;
    // A control between fractions of the width takes only part of a step:
    // a step that shows nothing more is tried again twice as large.
    int stride = 1;
    for (; rounds < kFitRounds && (lack.Width > 0 || lack.Height > 0); ++rounds) {
        Dimension width = 0, height = 0;
        XtVaGetValues(dialog, XmNwidth, &width, XmNheight, &height, nullptr);
        const int w = std::min(width + stride * lack.Width, WidthOfScreen(screen));
        const int h = std::min(height + stride * lack.Height, HeightOfScreen(screen));
        if (w == width && h == height) break;
        // A form free to resize would shrink back at its next layout: from
        // here on it only grows.
        unsigned char policy = XmRESIZE_ANY;
        XtVaGetValues(dialog, XmNresizePolicy, &policy, nullptr);
        if (policy == XmRESIZE_ANY) XtVaSetValues(dialog, XmNresizePolicy, XmRESIZE_GROW, nullptr);
        SetDialogSize(dialog, w, h);
        Dimension nowWidth = 0, nowHeight = 0;
        XtVaGetValues(dialog, XmNwidth, &nowWidth, XmNheight, &nowHeight, nullptr);
        if (nowWidth == width && nowHeight == height) {
            // Not granted yet (a window manager still placing the dialog).
            settled = false;
            break;
        }
        DialogShortfall after;
        MeasureShortfall(dialog, after);
        // Room that shows nothing more is given back: a control that no
        // size of the dialog makes whole must not grow it on every change.
        if (after.Width + after.Height >= lack.Width + lack.Height) {
            SetDialogSize(dialog, width, height);
            if (stride >= kFitStrideMax) break;
            stride *= 2;
            continue;
        }
        lack = after;
    }
    Dimension width = 0, height = 0;
    XtVaGetValues(dialog, XmNwidth, &width, XmNheight, &height, nullptr);
    if (rounds > 0) Trace("dialog-fit %d %d %dx%d", copy->Template.Id, rounds, width, height);
    if (!settled) Trace("dialog-fit-wait %d %dx%d", copy->Template.Id, width, height);
    // Fixed once shown whole: from then on a window manager refuses its
    // new sizes, and a request it leaves unanswered holds the console for
    // seconds.
    if (settled && copy->Fixed && XtIsManaged(dialog))
        XtVaSetValues(dialog, XmNnoResize, True, nullptr);
    return settled;
}

void ShowFitted(Widget dialog) {
    Widget shell = XtParent(dialog);
    if (!shell || !XtIsShell(shell)) return;
    // The dialog shell maps its child the moment it is managed, and a
    // window manager busy mapping it answers a resize late, or with the size
    // it is mapping. So the form is laid out and fitted on its own first,
    // and the shell takes that size without waiting for a window manager's
    // answer (one passes the request on before it maps the window). Its
    // title's width too: widened once mapped, it waits for the window
    // manager, which a busy one answers after the console gave up.
    XtRealizeWidget(dialog);
    WidenToTitle(dialog);
    FitDialog(dialog);
    Dimension width = 0, height = 0, border = 0, shellBorder = 0;
    XtVaGetValues(dialog, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border, nullptr);
    XtVaGetValues(shell, XmNborderWidth, &shellBorder, nullptr);
    XtResizeWidget(shell, static_cast<Dimension>(width + 2 * border),
                   static_cast<Dimension>(height + 2 * border), shellBorder);
    XtAddEventHandler(shell, StructureNotifyMask, False, OnShellMapped, dialog);
    XtManageChild(dialog);
}

void ScheduleFit(Widget dialog) {
    WorkingCopy* copy = CopyOf(dialog);
    if (!copy) return;
    copy->FitRetries = 0;
    if (copy->FitTimer) XtRemoveTimeOut(copy->FitTimer);
    copy->FitTimer = XtAppAddTimeOut(g_App, 0, OnFitTimer, dialog);
}

void CancelFit(WorkingCopy* copy) {
    if (copy && copy->FitTimer) XtRemoveTimeOut(copy->FitTimer);
    if (copy) copy->FitTimer = 0;
}

}  // namespace kvx
