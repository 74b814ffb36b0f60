// The two modal boxes every part of the console uses, the settings of a
// box, taking a dialog down, and the busy cursor.

#include <cstdio>
#include <cstring>
#include <string>

#include "common/shown_text.h"
#include "xconsole/framework/dialog_table.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

// After x_console.h: it brings the toolkit headers.
#include "xconsole/framework/dialog_records.h"

#include <X11/IntrinsicP.h>
#include <X11/cursorfont.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

constexpr int kWaitMs = 100;
Cursor g_busyCursor = None;

struct BoxWait {
    bool Done = false;
    int Answer = 0;
};

void OnBoxAnswer(Widget, XtPointer client, XtPointer call) {
    auto* wait = static_cast<BoxWait*>(client);
    const auto* cbs = static_cast<XmAnyCallbackStruct*>(call);
    // Also after the unmap: the box may be unmapped before its button's callback runs.
    wait->Answer = cbs && cbs->reason == XmCR_OK ? 1 : 0;
    wait->Done = true;
}

// The box's window closed without an answer.
void OnBoxClosed(Widget, XtPointer client, XtPointer) {
    auto* wait = static_cast<BoxWait*>(client);
    wait->Done = true;
}

Cursor BusyCursor(Display* display) {
    if (g_busyCursor == None) g_busyCursor = XCreateFontCursor(display, XC_watch);
    return g_busyCursor;
}

int RunBox(Widget parent, bool question, const char* first, const char* second) {
    // Over a dialog its opener has not shown yet, the box comes after it.
    ShowPendingDialogs();
    const char* kind = question ? "question" : "message";
    Trace("box %s \"%s\" \"%s\"", kind, first ? first : "", second ? second : "");
    Widget box = question
                     ? XmCreateQuestionDialog(parent, const_cast<char*>("question_dlg"), nullptr, 0)
                     : XmCreateMessageDialog(parent, const_cast<char*>("message_dlg"), nullptr, 0);
    SetDialogTitle(box, GetStatusText(question ? TextInquiryTitle : TextNotificationTitle));
    SetDialogStyle(box);
    if (question) {
        SetBoxButtonLabel(box, XmDIALOG_OK_BUTTON, "Yes");
        SetBoxButtonLabel(box, XmDIALOG_CANCEL_BUTTON, "No");
    } else {
        SetBoxButtonLabel(box, XmDIALOG_OK_BUTTON, "OK");
        SetBoxButtonLabel(box, XmDIALOG_CANCEL_BUTTON, nullptr);
    }
    SetBoxButtonLabel(box, XmDIALOG_HELP_BUTTON, nullptr);
    BoxWait wait;
    XtAddCallback(box, XmNokCallback, OnBoxAnswer, &wait);
    XtAddCallback(box, XmNcancelCallback, OnBoxAnswer, &wait);
    XtAddCallback(box, XmNunmapCallback, OnBoxClosed, &wait);
    std::string text = std::string(first ? first : "") + "\n" + (second ? second : "");
    MakeShowable(text.data(), true);
    XmString message = XmStringCreateLtoR(text.data(), const_cast<char*>(XmFONTLIST_DEFAULT_TAG));
    XtVaSetValues(box, XmNmessageString, message, nullptr);
    XmStringFree(message);
    XtManageChild(box);
    NoteDialogOpen(box);
    while (!wait.Done) WaitAndPump(-1, kWaitMs);
    XtRemoveCallback(box, XmNunmapCallback, OnBoxClosed, &wait);
    DestroyDialog(box);
    Trace("box-done %s %d", kind, wait.Answer);
    return wait.Answer;
}

}  // namespace

int AskYesNo(Widget parent, const char* first, const char* second) {
    return RunBox(parent, true, first, second);
}

void ShowMessageBox(Widget parent, const char* first, const char* second) {
    RunBox(parent, false, first, second);
}

void SetDialogStyle(Widget box) {
    XtVaSetValues(box, XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
}

void SetDialogTitle(Widget box, int dialogId) {
    const char* title = DialogTitle(dialogId);
    SetDialogTitle(box, title ? title : "Unknown");
}

void SetDialogTitle(Widget box, const char* title) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(title));
    XtVaSetValues(box, XmNdialogTitle, s, nullptr);
    XmStringFree(s);
    WidenToTitleWhenMapped(box);
}

int TitleBarWidth(Display* display, const char* title) {
    // The window manager draws the title in its own font, which is not ours
    // to know: the usual bold 12-point helvetica measures it (a fixed font
    // when that is missing), with room for the title bar's buttons.
    static XFontStruct* font = nullptr;
    if (!font) font = XLoadQueryFont(display, "-*-helvetica-bold-r-normal--*-120-*-*-*-*-*-*");
    if (!font) font = XLoadQueryFont(display, "fixed");
    const int length = static_cast<int>(std::strlen(title ? title : ""));
    const int text = font ? XTextWidth(font, title ? title : "", length) : 9 * length;
    return text + TitleBarButtonRoom;
}

void WidenToTitle(Widget dialog) {
    Widget shell = XtParent(dialog);
    if (!shell || !XtIsShell(shell)) return;
    char* title = nullptr;
    XtVaGetValues(shell, XmNtitle, &title, nullptr);
    if (!title) return;
    const int need = TitleBarWidth(XtDisplay(dialog), title);
    Dimension width = 0, height = 0, border = 0;
    unsigned char policy = XmRESIZE_ANY;
    XtVaGetValues(dialog, XmNwidth, &width, XmNheight, &height, XmNborderWidth, &border,
                  XmNresizePolicy, &policy, nullptr);
    if (width >= need) return;
    // A dialog free to resize would shrink back to its children's width at
    // its next layout (a text set after it opened): from here on it only
    // grows.
    if (policy == XmRESIZE_ANY) XtVaSetValues(dialog, XmNresizePolicy, XmRESIZE_GROW, nullptr);
    // Not shown yet, it takes the width itself, and its shell maps at it.
    if (!XtIsManaged(dialog)) XtResizeWidget(dialog, static_cast<Dimension>(need), height, border);
    else XtVaSetValues(dialog, XmNwidth, static_cast<Dimension>(need), nullptr);
    Trace("widen %d %d", static_cast<int>(width), need);
}

namespace {

void OnMapWidenToTitle(Widget w, XtPointer, XtPointer) { WidenToTitle(w); }

}  // namespace

void WidenToTitleWhenMapped(Widget dialog) {
    XtRemoveCallback(dialog, XmNmapCallback, OnMapWidenToTitle, nullptr);
    XtAddCallback(dialog, XmNmapCallback, OnMapWidenToTitle, nullptr);
}

void SetBoxButtonLabel(Widget box, unsigned char which, const char* text) {
    Widget button = XmMessageBoxGetChild(box, which);
    if (!button) return;
    if (!text || !*text) {
        XtUnmanageChild(button);
        return;
    }
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    XtVaSetValues(button, XmNlabelString, s, nullptr);
    XmStringFree(s);
}

void DestroyDialog(Widget dialog) {
    if (!dialog) return;
    CancelShow(CopyOf(dialog));
    PumpEvents();
    Widget shell = XtParent(dialog);
    XtUnmanageChild(dialog);
    ReleaseDialogRecords(dialog);
    if (shell && XtIsShell(shell)) XtPopdown(shell);
    XtDestroyWidget(shell && XtIsShell(shell) ? shell : dialog);
    XFlush(XtDisplay(g_MainShell));
    PumpEvents();
}

void SetBusyCursor(Widget shell) {
    if (!shell || !XtIsRealized(shell)) return;
    SetShellCursor(shell, BusyCursor(XtDisplay(shell)));
    XFlush(XtDisplay(shell));
}

void ClearBusyCursor(Widget shell) {
    if (!shell || !XtIsRealized(shell)) return;
    XUndefineCursor(XtDisplay(shell), XtWindow(shell));
}

void SetShellCursor(Widget shell, Cursor cursor) {
    if (!shell || !XtIsRealized(shell)) return;
    XDefineCursor(XtDisplay(shell), XtWindow(shell), cursor);
}

// Asynchronous: a frozen pointer would hold the whole display while the
// console waits without reading its events.
void GrabBusyPointer(Display* display) {
    XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask | ButtonReleaseMask,
                 GrabModeAsync, GrabModeAsync, None, BusyCursor(display), CurrentTime);
}

void ReleaseBusyPointer(Display* display) {
    XUngrabPointer(display, CurrentTime);
    XFlush(display);
}

}  // namespace kvx
