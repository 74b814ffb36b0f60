// Test builds only: the control driver end-to-end tests steer dialogs
// with, a FIFO of commands answered in the trace, and the procedure that
// traces every call a dialog makes (see dialog_controls.h).

#ifdef KVX_TEST_BUILD

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

// After x_console.h: it brings the toolkit headers.
#include "xconsole/framework/dialog_records.h"
#include "xconsole/framework/help_viewer.h"

#include <X11/IntrinsicP.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// A longer command line is cut to this many bytes before parsing; the rest of that line is
// dropped.
constexpr size_t kLineMax = 512;
// When a read would push the unparsed input past this size, the buffer is cleared first, so any
// partial line in it is lost.
constexpr size_t kPendingMax = 8192;

// Dialogs in the order they opened; the last one is TopDialog, the one every driver command acts
// on.
std::vector<Widget> g_open;
// -1 until StartControlDriver opens the FIFO; a second start sees it set and does nothing.
int g_driverFd = -1;
// Bytes read from the FIFO but not yet split into lines.
std::string g_pending;

void Reply(char* out, unsigned size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Reply(char* out, unsigned size, const char* format, ...) {
    // A null or empty reply buffer takes no output; vsnprintf otherwise truncates to size and
    // NUL-terminates.
    if (!out || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
}

int CountWidgets(Widget w) {
    if (!w) return 0;
    // Counts the widget itself, then recursively the children of composites and each popup child,
    // so the "widgets" total over g_MainShell includes dialog shells.
    int n = 1;
    if (XtIsComposite(w)) {
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        for (Cardinal k = 0; k < count; ++k) n += CountWidgets(children[k]);
    }
    for (Cardinal k = 0; k < w->core.num_popups; ++k) n += CountWidgets(w->core.popup_list[k]);
    return n;
}

// Describes the call data of one notification by the control's kind.
void DescribeCall(Widget dialog, int id, void* call, char* out, size_t size) {
    // The drawing-area scroll bars have no control record and so get a fixed description.
    if (id == DrawVerticalBarId || id == DrawHorizontalBarId) {
        std::snprintf(out, size, "bar");
        return;
    }
    ControlRecord* rec = GetControl(dialog, id);
    // A control without a record has kind 0 and lands in the default branch.
    const int kind = rec ? rec->Kind : 0;
    // Every call data but a spin field's value begins with its reason.
    const int reason = call && kind != KindSpin ? *static_cast<int*>(call) : -1;
    switch (kind) {
        case KindSpin: std::snprintf(out, size, "value %d", SpinCallValue(call)); break;
        case KindList:
            // When the list asks for a row's text, the driver writes "Row n" or "Item n" (by Mode)
            // into the request's own buffer, so the list has text to show, and reports "fetch n".
            if (reason == RowTextReason) {
                auto* req = static_cast<RowRequest*>(call);
                std::snprintf(req->Text, static_cast<size_t>(req->TextSize),
                              rec->Mode == 0 ? "Row %d" : "Item %d", req->Row);
                std::snprintf(out, size, "fetch %d", req->Row);
            } else if (rec->Mode == 0) {
                auto* req = static_cast<RowRequest*>(call);
                std::snprintf(out, size, "%s %d", reason == RowDefaultReason ? "default" : "select",
                              req->Row);
            } else {
                // Lists whose Mode is not 0 pass the Motif list callback data; the reason and the
                // number of selected items are reported.
                auto* cbs = static_cast<XmListCallbackStruct*>(call);
                std::snprintf(out, size, "list %d %d", reason, cbs->selected_item_count);
            }
            break;
        // Null call data means the radio choice was set by the program rather than by a user.
        case KindRadio: std::snprintf(out, size, "radio %s", call ? "user" : "set"); break;
        case KindToggle:
            std::snprintf(out, size, "toggle %d",
                          call ? static_cast<XmToggleButtonCallbackStruct*>(call)->set : -1);
            break;
        case KindTextField: std::snprintf(out, size, "text %d", reason); break;
        case KindDrawingArea: std::snprintf(out, size, "draw %d", reason); break;
        case KindButton: std::snprintf(out, size, "press"); break;
        default: std::snprintf(out, size, "other %d", reason); break;
    }
}

ControlRecord* TopRecord(int id) {
    // Null when no dialog is open or the top dialog has no control with this id.
    Widget top = TopDialog();
    return top ? GetControl(top, id) : nullptr;
}

int PressControl(ControlRecord* rec) {
    switch (rec->Kind) {
        case KindButton: {
            // Runs the activate callbacks directly with a made-up single click, so the dialog
            // reacts as to a real press without any pointer event.
            XmPushButtonCallbackStruct cbs{};
            cbs.reason = XmCR_ACTIVATE;
            cbs.click_count = 1;
            XtCallCallbacks(rec->Outer, XmNactivateCallback, &cbs);
            return 0;
        }
        // Passing True for notify makes the radio's value-changed callbacks run, as a click would.
        case KindRadio: XmToggleButtonSetState(rec->Outer, True, True); return 0;
        case KindToggle:
            // Flips the toggle's current state and notifies.
            XmToggleButtonSetState(rec->Outer, XmToggleButtonGetState(rec->Outer) ? False : True,
                                   True);
            return 0;
        // -2 marks a kind that cannot be pressed; -1 is kept for a missing dialog or control.
        default: return -2;
    }
}

int AnswerBox(const char* which) {
    Widget box = TopDialog();
    if (!box || !XmIsMessageBox(box)) return -1;
    // Only "ok" picks the OK button; any other word picks Cancel.
    const bool ok = std::strcmp(which, "ok") == 0;
    Widget button = XmMessageBoxGetChild(box, ok ? XmDIALOG_OK_BUTTON : XmDIALOG_CANCEL_BUTTON);
    // A button that is absent or unmanaged (not shown) cannot be answered.
    if (!button || !XtIsManaged(button)) return -1;
    XmPushButtonCallbackStruct cbs{};
    cbs.reason = XmCR_ACTIVATE;
    cbs.click_count = 1;
    XtCallCallbacks(button, XmNactivateCallback, &cbs);
    return 0;
}

int ReadControl(ControlRecord* rec, char* reply, unsigned size) {
    Widget dialog = rec->Dialog;
    switch (rec->Kind) {
        case KindTextField: {
            char text[RealTextSize];
            // The reply pairs the dialog's own text for the field with what the widget shows, as
            // "text|shown"; the local copy goes through WipeBytes once the reply is built.
            GetFieldText(dialog, rec->Id, text, sizeof text);
            char* shown = XmTextFieldGetString(rec->Text);
            Reply(reply, size, "%s|%s", text, shown ? shown : "");
            WipeBytes(text, sizeof text);
            XtFree(shown);
            return 0;
        }
        case KindSpin: {
            char* shown = XmTextFieldGetString(rec->Text);
            // Reply is "value|shown text".
            Reply(reply, size, "%d|%s", GetSpinValue(dialog, rec->Id), shown ? shown : "");
            XtFree(shown);
            return 0;
        }
        case KindToggle: Reply(reply, size, "%d", GetToggleState(dialog, rec->Id)); return 0;
        case KindRadio: Reply(reply, size, "%d", GetRadioChoice(dialog, rec->Id)); return 0;
        case KindList: {
            int items = 0;
            // The widget's item count may differ from the record's row count; both go into the
            // reply.
            XtVaGetValues(rec->List, XmNitemCount, &items, nullptr);
            std::string shown;
            XmStringTable table = nullptr;
            XtVaGetValues(rec->List, XmNitems, &table, nullptr);
            for (int k = 0; k < items && table; ++k) {
                char* text = nullptr;
                // An item that does not convert to text is skipped and leaves no comma.
                if (XmStringGetLtoR(table[k], const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) &&
                    text) {
                    if (!shown.empty()) shown += ",";
                    shown += text;
                    XtFree(text);
                }
            }
            // Reply is "selection firstVisibleRow recordRows widgetItems|item,item,...".
            Reply(reply, size, "%d %d %d %d|%s", GetListSelection(dialog, rec->Id),
                  GetFirstVisibleRow(dialog, rec->Id), rec->Rows.Count, items, shown.c_str());
            return 0;
        }
        case KindLabel: {
            XmString s = nullptr;
            XtVaGetValues(rec->Outer, XmNlabelString, &s, nullptr);
            char* text = nullptr;
            if (s) XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text);
            Reply(reply, size, "%s", text ? text : "");
            XtFree(text);
            // Getting XmNlabelString hands back a copy, which is freed here.
            if (s) XmStringFree(s);
            return 0;
        }
        default: return -2;
    }
}

int Geometry(Widget dialog, int id, char* reply, unsigned size) {
    // Id 0 means the dialog itself rather than one of its controls.
    Widget w = id == 0 ? dialog : nullptr;
    if (!w) {
        ControlRecord* rec = GetControl(dialog, id);
        if (!rec) return -1;
        w = rec->Outer;
    }
    Position x = 0, y = 0;
    Dimension width = 0, height = 0, fw = 0, fh = 0;
    XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
    // The dialog's own size follows the control's position and size, so a test can check that the
    // control lies inside it.
    XtVaGetValues(dialog, XmNwidth, &fw, XmNheight, &fh, nullptr);
    Reply(reply, size, "%d %d %d %d %d %d", x, y, width, height, fw, fh);
    return 0;
}

// Whether the top dialog shows every control whole, as FitDialog measures.
int CheckFit(Widget dialog, char* reply, unsigned size) {
    // A dialog not yet realized has no geometry to measure, so -1.
    if (!XtIsRealized(dialog)) return -1;
    DialogShortfall lack;
    MeasureShortfall(dialog, lack);
    Dimension width = 0, height = 0;
    // The size reported is that of the dialog's parent, its shell.
    XtVaGetValues(XtParent(dialog), XmNwidth, &width, XmNheight, &height, nullptr);
    std::string found;
    // At most FitFindingMax findings are listed even when lack.Short counts more; each reads "
    // id/name:cut-or-squeezed:WxH<WantWxWantH".
    for (int k = 0; k < lack.Short && k < FitFindingMax; ++k) {
        const FitFinding& f = lack.Found[k];
        char line[96];
        std::snprintf(line, sizeof line, " %d/%s:%s:%dx%d<%dx%d", f.Id, XtName(f.W),
                      f.Cut ? "cut" : "squeezed", f.Width, f.Height, f.WantWidth, f.WantHeight);
        found += line;
    }
    // Reply is "short leaves WxH" followed by the findings.
    Reply(reply, size, "%d %d %dx%d%s", lack.Short, lack.Leaves, width, height, found.c_str());
    return 0;
}

// A request through SendAndWait with the communications dialog, as the
// menu dialogs make them; the answer buffer lives only for the call.
int SendWait(int type, const char* payload, char* reply, unsigned size) {
    // The type must fit in the one byte SendAndWait takes.
    if (type < 0 || type > 255) return -2;
    auto* answer = new (std::nothrow) unsigned char[PayloadSize];
    // A failed allocation answers -1 without sending anything.
    if (!answer) return -1;
    // Cleared before the dialog opens, since OpenCommDialog resets it only when it creates a new
    // dialog; a cancel left over from an earlier wait would otherwise end this one at once.
    g_CommCancelled = false;
    g_CommOperationText = GetStatusText(29);
    g_CommStatus = 0;
    OpenCommDialog();
    // strnlen caps the payload at PayloadSize; an empty payload sends zero bytes.
    const int n = payload ? static_cast<int>(strnlen(payload, PayloadSize)) : 0;
    const int result = SendAndWait(g_Console.CurrentNode, static_cast<std::uint8_t>(type), payload,
                                   n, answer, PayloadSize, 0);
    CloseCommDialog();
    delete[] answer;
    // Reply is "result cancelled", cancelled being 1 when the Cancel button ended the wait.
    Reply(reply, size, "%d %d", result, g_CommCancelled ? 1 : 0);
    return 0;
}

int CallOperation(const char* op, Widget dialog, int id, const int* n, int count, const char* text,
                  char* reply, unsigned size) {
    // Numbers not given default to 0.
    const int a = count > 0 ? n[0] : 0;
    const int b = count > 1 ? n[1] : 0;
    const int c = count > 2 ? n[2] : 0;
    const std::string name = op;
    if (name == "SetListCount") SetListCount(dialog, id, a);
    else if (name == "SelectListRow") SelectListRow(dialog, id, a);
    else if (name == "ScrollListToRow") ScrollListToRow(dialog, id, a);
    else if (name == "RefreshListRow") RefreshListRow(dialog, id, a);
    else if (name == "SetListVisibleRows") SetListVisibleRows(dialog, id, a);
    else if (name == "SelectAllListRows") SelectAllListRows(dialog, id);
    else if (name == "DeselectAllListRows") DeselectAllListRows(dialog, id);
    else if (name == "SetListRowSelected") SetListRowSelected(dialog, id, a);
    else if (name == "GetSelectedRowCount") {
        int positions[8] = {};
        // At most eight positions are collected and listed, though the count reported is what
        // GetSelectedRowCount returned.
        const int got = GetSelectedRowCount(dialog, id, positions, 8);
        std::string list;
        for (int k = 0; k < got && k < 8; ++k) list += " " + std::to_string(positions[k]);
        Reply(reply, size, "%d%s", got, list.c_str());
    } else if (name == "SetListLabel") SetListLabel(dialog, id, text);
    else if (name == "SetLabelText") SetLabelText(dialog, id, text);
    else if (name == "SetFieldText") SetFieldText(dialog, id, *text ? text : nullptr, a);
    else if (name == "GetFieldNumber") Reply(reply, size, "%d", GetFieldNumber(dialog, id));
    else if (name == "SetSpinValue") SetSpinValue(dialog, id, a);
    else if (name == "SetSpinText") SetSpinText(dialog, id, text);
    else if (name == "SetSpinRange") SetSpinRange(dialog, id, a, b, c);
    else if (name == "SetRadioChoice") SetRadioChoice(dialog, id);
    else if (name == "SetToggleState") SetToggleState(dialog, id, a != 0);
    else if (name == "EnableControl") EnableControl(dialog, id);
    else if (name == "DisableControl") DisableControl(dialog, id);
    else if (name == "HideControl") HideControl(dialog, id);
    else if (name == "IsSensitive") {
        Widget w = FindControlWidget(dialog, id);
        if (!w) return -1;
        // Reports the control's sensitivity and that of its "editfield" child, -1 for the child
        // when it has none.
        Widget inner = FindControlWidgetByName(w, "editfield");
        Reply(reply, size, "%d %d", XtIsSensitive(w) ? 1 : 0,
              inner ? (XtIsSensitive(inner) ? 1 : 0) : -1);
    } else if (name == "IsManaged") {
        Widget w = FindControlWidget(dialog, id);
        if (!w) return -1;
        Reply(reply, size, "%d", XtIsManaged(w) ? 1 : 0);
    } else if (name == "FindByName") {
        Widget w = FindControlWidgetByName(dialog, text);
        Reply(reply, size, "%s", w ? XtName(w) : "-");
    } else return -2;
    return 0;
}

// A menu command runs from a timer, as from the menu: its modal dialogs
// pump events after the driver has answered.
void RunMenuLater(XtPointer client, XtIntervalId*) { OnMenuCommand(nullptr, client, nullptr); }

void OnDriverInput(XtPointer, int* fd, XtInputId*) {
    char chunk[1024];
    for (;;) {
        // The FIFO is non-blocking, so reading stops when no data is left (or on end or error);
        // everything read is queued before any line runs.
        const ssize_t got = read(*fd, chunk, sizeof chunk);
        if (got <= 0) break;
        if (g_pending.size() + static_cast<size_t>(got) > kPendingMax) g_pending.clear();
        g_pending.append(chunk, static_cast<size_t>(got));
    }
    // A command may pump events and so come back here; each line leaves the
    // buffer before it runs.
    for (;;) {
        const size_t end = g_pending.find('\n');
        if (end == std::string::npos) break;
        // A line longer than kLineMax is cut, but the erase still removes it up to and including
        // its newline.
        std::string line = g_pending.substr(0, std::min(end, kLineMax));
        g_pending.erase(0, end + 1);
        char* rest = nullptr;
        // The leading number is a sequence echoed in the trace so a test can match each answer to
        // its command; without one it is 0 and the whole line is the command.
        const long seq = std::strtol(line.c_str(), &rest, 10);
        while (rest && *rest == ' ') ++rest;
        char reply[400] = "";
        // A command acts on dialogs as a user sees them.
        ShowPendingDialogs();
        const int rc = RunDriverCommand(rest ? rest : "", reply, sizeof reply);
        // Line breaks in a reply become spaces, so each answer stays on one trace line.
        for (char* p = reply; *p; ++p)
            if (*p == '\n' || *p == '\r') *p = ' ';
        Trace("driver %ld %d %s", seq, rc, reply);
    }
}

}  // namespace

void NoteDialogOpen(Widget dialog) { g_open.push_back(dialog); }

void NoteDialogClosed(Widget dialog) {
    // Only the first match is removed; a dialog not in the list is ignored.
    auto it = std::find(g_open.begin(), g_open.end(), dialog);
    if (it != g_open.end()) g_open.erase(it);
}

Widget TopDialog() { return g_open.empty() ? nullptr : g_open.back(); }

void TracingDialogProc(Widget dialog, int controlId, void* call) {
    WorkingCopy* copy = CopyOf(dialog);
    char what[160];
    DescribeCall(dialog, controlId, call, what, sizeof what);
    // A dialog without a working copy is traced with template id 0.
    Trace("proc %d %d %s", copy ? copy->Template.Id : 0, controlId, what);
    // The test template's OK takes its own dialog down inside the
    // notification, as the console's dialogs do.
    if (copy && copy->Template.Id == TestTemplateId && controlId == 9901) DestroyDialog(dialog);
}

int RunDriverCommand(const char* command, char* reply, unsigned size) {
    // Emptied first, so a command that writes nothing answers with an empty reply.
    if (reply && size) reply[0] = '\0';
    char verb[32] = "";
    char op[48] = "";
    int consumed = 0;
    // The verb is at most 31 characters; a blank command answers -2.
    if (std::sscanf(command, "%31s%n", verb, &consumed) != 1) return -2;
    const char* args = command + consumed;
    while (*args == ' ') ++args;
    const std::string v = verb;
    if (v == "open") {
        const int id = std::atoi(args);
        if (id == TestTemplateId) {
            // The test template's drawing area (position 15 of 9900 is 9915).
            g_DrawingAreaWidths[15] = 180;
            g_DrawingAreaHeights[15] = 60;
        }
        // TracingDialogProc as the procedure makes every notification of the new dialog show in
        // the trace.
        Widget dialog = CreateDialog(id, TracingDialogProc);
        return dialog ? 0 : -1;
    }
    if (v == "close") {
        Widget top = TopDialog();
        if (!top) return -1;
        DestroyDialog(top);
        return 0;
    }
    if (v == "box") return AnswerBox(args);
    if (v == "menu") {
        const long id = std::atol(args);
        // The menu id travels as the timer's client pointer, so it must be positive.
        if (id <= 0) return -2;
        XtAppAddTimeOut(g_App, 0, RunMenuLater, reinterpret_cast<XtPointer>(id));
        return 0;
    }
    if (v == "widgets") {
        Reply(reply, size, "%d", CountWidgets(g_MainShell));
        return 0;
    }
    if (v == "helpsend") {
        // The viewer's message to a window given by the test (one that may
        // be gone by then).
        HelpViewer viewer{};
        unsigned long window = 0;
        // Arguments are the window in hex and the viewer id.
        if (std::sscanf(args, "%lx %32s", &window, viewer.ViewerId) != 2) return -2;
        viewer.Id = static_cast<Window>(window);
        SendHelpViewerMessage(XtDisplay(g_MainShell), viewer);
        return 0;
    }
    if (v == "sendwait") {
        int type = -1;
        int used = 0;
        // The type comes first; the rest of the line after spaces is the payload text.
        if (std::sscanf(args, "%d%n", &type, &used) != 1) return -2;
        const char* payload = args + used;
        while (*payload == ' ') ++payload;
        return SendWait(type, payload, reply, size);
    }
    if (v == "geom") {
        Widget top = TopDialog();
        if (!top) return -1;
        return Geometry(top, std::atoi(args), reply, size);
    }
    if (v == "fit") {
        Widget top = TopDialog();
        return top ? CheckFit(top, reply, size) : -1;
    }
    if (v == "root" || v == "xwin") {
        // Where a control (or its child of that name) is on the screen, or
        // its own window for a probe of the server.
        Widget top = TopDialog();
        int id = 0;
        char child[32] = "";
        // The control id is required (0 for the dialog itself); a child name is optional.
        if (!top || std::sscanf(args, "%d %31s", &id, child) < 1) return -2;
        Widget w = id == 0 ? top : FindControlWidget(top, id);
        if (w && child[0]) w = FindControlWidgetByName(w, child);
        // An unrealized widget has no window to report, so -1.
        if (!w || !XtIsRealized(w)) return -1;
        if (v == "xwin") {
            Reply(reply, size, "%lx", static_cast<unsigned long>(XtWindow(w)));
            return 0;
        }
        Position x = 0, y = 0;
        Dimension width = 0, height = 0;
        // The position is the widget's origin in root-window coordinates; the reply ends with the
        // window of the dialog's shell when its parent is one.
        XtTranslateCoords(w, 0, 0, &x, &y);
        XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
        Reply(reply, size, "%d %d %d %d %lx", x, y, width, height,
              static_cast<unsigned long>(XtWindow(XtIsShell(XtParent(top)) ? XtParent(top) : top)));
        return 0;
    }
    if (v == "call") {
        int id = 0;
        int used = 0;
        // After the operation name and id, up to three integers are read, yet the text argument is
        // the whole rest: "call SetSpinRange 12 0 10 1" gives 0, 10, 1 and text "0 10 1".
        if (std::sscanf(args, "%47s %d%n", op, &id, &used) != 2) return -2;
        const char* rest = args + used;
        while (*rest == ' ') ++rest;
        int numbers[3] = {};
        int count = 0;
        const char* p = rest;
        while (count < 3) {
            char* after = nullptr;
            const long value = std::strtol(p, &after, 10);
            if (after == p) break;
            numbers[count++] = static_cast<int>(value);
            p = after;
        }
        Widget top = TopDialog();
        // Only dialogs that have a working copy take these calls.
        if (!top || !CopyOf(top)) return -1;
        return CallOperation(op, top, id, numbers, count, rest, reply, size);
    }
    const int id = std::atoi(args);
    // The value is everything after the first space: "set 12 hello world" sets control 12 to
    // "hello world".
    const char* value = std::strchr(args, ' ');
    value = value ? value + 1 : "";
    if (v == "press" || v == "set" || v == "read") {
        ControlRecord* rec = TopRecord(id);
        if (!rec) return -1;
        if (v == "press") return PressControl(rec);
        if (v == "read") return ReadControl(rec, reply, size);
        switch (rec->Kind) {
            // A text field is set on its widget directly, as typing would change it.
            case KindTextField: XmTextFieldSetString(rec->Text, const_cast<char*>(value)); return 0;
            case KindSpin: SetSpinValue(rec->Dialog, id, std::atoi(value)); return 0;
            case KindToggle: SetToggleState(rec->Dialog, id, std::atoi(value) != 0); return 0;
            case KindList: SelectListRow(rec->Dialog, id, std::atoi(value)); return 0;
            default: return -2;
        }
    }
    return -2;
}

void StartControlDriver() {
    const char* path = std::getenv("KVX_CONSOLE_DRIVER");
    // The driver starts only when the variable names a path and the application context exists,
    // and only once.
    if (!path || !*path || g_driverFd >= 0 || !g_App) return;
    // Read and write, so the FIFO never reads as ended between two writers.
    g_driverFd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (g_driverFd < 0) return;
    // OnDriverInput runs whenever the FIFO has data to read.
    XtAppAddInput(g_App, g_driverFd, reinterpret_cast<XtPointer>(XtInputReadMask), OnDriverInput,
                  nullptr);
    // This trace line tells the test that commands can be written.
    Trace("driver-ready");
}

}  // namespace kvx

#endif
