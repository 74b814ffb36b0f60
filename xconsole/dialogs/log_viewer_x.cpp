// The power and battery-management log viewer, dialogs 1300 and 1400: the
// list, its buttons and the viewer's modal loop. What the loop decides
// lives in log_view.cpp; this side moves it onto the widgets.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "wire/message.h"
#include "xconsole/dialogs/log_view.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

// Toolkit headers last: Xlib defines Status.
#include "xconsole/framework/dialog_controls.h"
#include "xconsole/framework/x_console.h"

#include <Xm/Protocols.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// Console text numbers for GetStatusText.
constexpr int kTextWriteFailed = 40;
constexpr int kTextClearWarning = 44;
constexpr int kTextClearQuestion = 45;
// Passed to WaitAndPump as the wait of each pass of the viewer loop.
constexpr int kPassWaitMs = 100;

// The one viewer state, shared by the hooks, the dialog procedure, ExportLog and ViewLog's loop.
LogView g_view;
// nullptr while no dialog exists; the hooks then do nothing and ViewLog's loop ends.
Widget g_dialog = nullptr;

// Follows Battery, so after BeginLogSwitch it names the list of the other log's dialog.
int ListId() { return LogDialogId(g_view) + LogListOffset; }

// Boxes go to the main shell once the dialog is gone.
Widget BoxParent() { return g_dialog ? g_dialog : g_MainShell; }

void SetRows(std::int32_t rows) {
    if (g_dialog) SetListCount(g_dialog, ListId(), rows);
}

void SelectAndShow(std::int32_t row) {
    if (!g_dialog) return;
    SelectListRow(g_dialog, ListId(), row);
    ScrollListToRow(g_dialog, ListId(), row);
}

void RefetchRow(std::int32_t row) {
    if (g_dialog) RefreshListRow(g_dialog, ListId(), row);
}

// Without a dialog the first shown row counts as 0.
std::int32_t FirstShown() { return g_dialog ? GetFirstVisibleRow(g_dialog, ListId()) : 0; }

void SetButton(int offset, bool on) {
    if (!g_dialog) return;
    Trace("logview button %d %d", LogDialogId(g_view) + offset, on ? 1 : 0);
    if (on) EnableControl(g_dialog, LogDialogId(g_view) + offset);
    else DisableControl(g_dialog, LogDialogId(g_view) + offset);
}

void ShowFailure(int text, int status) {
    ShowMessageBox(BoxParent(), GetStatusText(text), StatusCodeText(status));
}

void ShowIncomplete(int status) {
    ShowMessageBox(BoxParent(), "This log is incomplete: some of its rows could not be read!",
                   StatusCodeText(status));
}

bool ConfirmClear() {
    return AskYesNo(BoxParent(), GetStatusText(kTextClearWarning),
                    GetStatusText(kTextClearQuestion)) == 1;
}

// Built anew on each pass, so Node and Info follow the console's current node; Info is whatever
// ValidNode returns for it.
LogViewHooks Hooks() {
    LogViewHooks h = {SetRows,        SelectAndShow, RefetchRow,
                      FirstShown,     SetButton,     ShowFailure,
                      ShowIncomplete, ConfirmClear,  g_Console.CurrentNode,
                      nullptr};
    h.Info = ValidNode(h.Node);
    return h;
}

// A dialog destroyed from elsewhere also ends ViewLog's loop, which runs only while g_dialog is
// set.
void OnDestroyed(Widget w, XtPointer, XtPointer) {
    if (w == g_dialog) g_dialog = nullptr;
}

// A window-manager close acts as "Exit".
void OnWindowClose(Widget, XtPointer, XtPointer) { g_view.ExitRequested = true; }

// List callbacks carry a RowRequest: text requests are filled from LogRowText, cut to TextSize by
// snprintf, and selections go to LogRowSelected. Buttons only set flags that ViewLog's loop
// handles after its next wait, except Export, which runs at once.
void LogDialogProc(Widget, int controlId, void* call) {
    const int base = LogDialogId(g_view);
    if (controlId == base + LogListOffset) {
        auto* r = static_cast<RowRequest*>(call);
        if (!r) return;
        if (r->Reason == RowTextReason && r->Text && r->TextSize > 0) {
            char text[LogRowChars + 1];
            LogRowText(&g_view, r->Row, text);
            std::snprintf(r->Text, static_cast<std::size_t>(r->TextSize), "%s", text);
        } else if (r->Reason == RowSelectReason || r->Reason == RowDefaultReason) {
            LogRowSelected(&g_view, r->Row);
        }
        return;
    }
    switch (controlId - base) {
        case LogClearOffset: g_view.ClearRequested = true; break;
        case LogGoToOffset: g_view.SwitchRequested = true; break;
        case LogExitOffset: g_view.ExitRequested = true; break;
        case LogExportOffset: ExportLog(); break;
        default: break;
    }
}

// Creates the current log's dialog, hooks its destruction and the window manager's close, shows
// it, then resets the view. The reset empties the list and sets the Clear and Go-to buttons.
bool OpenViewerDialog() {
    g_dialog = CreateDialog(LogDialogId(g_view), LogDialogProc);
    if (!g_dialog) return false;
    XtAddCallback(g_dialog, XmNdestroyCallback, OnDestroyed, nullptr);
    Widget shell = XtParent(g_dialog);
    Atom close = XmInternAtom(XtDisplay(shell), const_cast<char*>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(shell, close, OnWindowClose, nullptr);
    XtManageChild(g_dialog);
    ResetLogView(&g_view, Hooks());
    Trace("logview open %d", LogDialogId(g_view));
    return true;
}

// g_dialog is cleared before the destroy, so OnDestroyed and the hooks already see no dialog.
void CloseViewerDialog() {
    Widget d = g_dialog;
    g_dialog = nullptr;
    if (d) DestroyDialog(d);
}

struct ExportContext {
    int Node;
    std::uint8_t Type;
};

// Turns the communications dialog for a while before a page is asked
// again; true when the user pressed Cancel meanwhile.
bool PauseExport() {
    const CommWaitUi* ui = GetCommWaitUi();
    // The pause lasts LogAskAgainSeconds, converted through RealMs. Without a wait UI or its Turn
    // it counts as Cancel at once, and a Turn returning true ends it as Cancel.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(RealMs(LogAskAgainSeconds * 1000));
    while (std::chrono::steady_clock::now() < until)
        if (!ui || !ui->Turn || ui->Turn()) return true;
    return false;
}

// The first asking goes out at once; each later one follows a pause. The page is both request and
// answer, as in StepPages. A cancel during the pause or the request comes back as
// LogExportCancelled, which WriteLogExport does not ask again.
int ReadExportPage(void* context, LogTextPage* page, int asking) {
    const auto* c = static_cast<const ExportContext*>(context);
    if (asking > 0) {
        Trace("logview export ask again %u", page->FirstIndex);
        if (PauseExport()) return LogExportCancelled;
    }
    bool cancelled = false;
    const int status =
        RunRequest(c->Node, c->Type, page, sizeof *page, page, sizeof *page, 0, &cancelled);
    return cancelled ? LogExportCancelled : status;
}

// Why an export stopped short, for its box.
const char* ShortExportReason(int status) {
    // The export's own results get their own texts; any other status gets the console's status
    // text.
    if (status == LogExportCancelled) return "The export was cancelled.";
    if (status == LogExportShort) return "The log ended before its last record.";
    return StatusCodeText(status);
}

}  // namespace

void ExportLog() {
    // The export pumps events while it waits: a second press waits its turn.
    if (g_view.Exporting) return;
    // Exporting is cleared on every return path below.
    g_view.Exporting = true;
    const char* path = LogExportPath(g_view.Battery);
    std::FILE* file = OpenLogExportFile(path);
    if (!file) {
        ShowMessageBox(BoxParent(), GetStatusText(kTextWriteFailed),
                       StatusCodeText(StatusFileError));
        g_view.Exporting = false;
        return;
    }
    const std::uint8_t sizeType = LogSizeType(g_view);
    // Pages are asked with the log's size type + 1, the page message StepPages also uses.
    ExportContext context = {g_Console.CurrentNode, static_cast<std::uint8_t>(sizeType + 1)};
    const CommWaitUi* ui = GetCommWaitUi();
    // Text 34 is the one log_view.cpp names kTextReading.
    if (ui && ui->Open) ui->Open(GetStatusText(34));
    // The size as it is now: the viewer's may be seconds old, and the
    // records added since belong to a whole export.
    std::uint32_t count = 0;
    bool cancelled = false;
    int status =
        RunRequest(context.Node, sizeType, nullptr, 0, &count, sizeof count, 0, &cancelled);
    if (cancelled) status = LogExportCancelled;
    // Without a count no page is read, and the file stays empty, as the not-counted box says.
    const bool counted = status == StatusCommOk;
    if (!counted) count = 0;
    std::uint32_t written = 0;
    if (counted) status = WriteLogExport(file, count, ReadExportPage, &context, &written);
    if (ui && ui->Close) ui->Close();
    // A failed close turns any result into a write failure.
    if (std::fclose(file) != 0) status = LogExportWriteFailed;
    Trace("logview export %s status=%d written=%u of %u", path, status, written, count);
    // The box's second line; snprintf cuts any longer text to the buffer.
    char held[PathSize + 96];
    if (status == 0) {
        ShowMessageBox(BoxParent(), "Exported this Log to File:", path);
    } else if (status == LogExportWriteFailed) {
        ShowMessageBox(BoxParent(), GetStatusText(kTextWriteFailed),
                       StatusCodeText(StatusFileError));
    } else if (!counted) {
        std::snprintf(held, sizeof held, "%s %s is empty.", ShortExportReason(status), path);
        ShowMessageBox(BoxParent(),
                       status == LogExportCancelled
                           ? "This Log was not exported!"
                           : "This Log was not exported: its size could not be read!",
                       held);
    } else {
        // What the file holds: the log's first records, whole lines.
        if (written == 0)
            std::snprintf(held, sizeof held, "%s None of its %u records is in %s.",
                          ShortExportReason(status), count, path);
        else
            std::snprintf(held, sizeof held, "%s Only records 1 to %u of %u are in %s.",
                          ShortExportReason(status), written, count, path);
        ShowMessageBox(BoxParent(), "The export of this Log is incomplete!", held);
    }
    g_view.Exporting = false;
}

// Command 72 opens the battery-management log, any other the power log. A call while a viewer is
// open returns at once.
void ViewLog(int commandId) {
    if (g_dialog) return;
    OpenLogView(&g_view, commandId == 72);
    if (!OpenViewerDialog()) return;
    while (g_dialog) {
        // Each pass first waits for the console socket or events, up to kPassWaitMs, and
        // dispatches replies; either may have destroyed the dialog.
        WaitAndPump(ConsoleSocketFd(), kPassWaitMs);
        DispatchReplies();
        if (!g_dialog) break;
        // Exit releases every request slot before the dialog is destroyed.
        if (g_view.ExitRequested) {
            ReleaseLogRequests(&g_view);
            CloseViewerDialog();
            break;
        }
        // A switch drops the requests and any clear of the old log, flips Battery in
        // BeginLogSwitch and destroys the old dialog. It pumps events so the destruction is
        // handled, then opens the other log's dialog, whose search starts from the time of the row
        // left.
        if (g_view.SwitchRequested) {
            ReleaseLogRequests(&g_view);
            g_view.Clearing = false;
            BeginLogSwitch(&g_view);
            CloseViewerDialog();
            PumpEvents();
            if (!OpenViewerDialog()) break;
            continue;
        }
        // Runs the logic of the pass with fresh hooks and the console's time.
        RunLogViewPass(&g_view, Hooks(), ConsoleTime());
    }
    // Also releases the slots when the loop ended because the dialog was destroyed or could not be
    // reopened.
    ReleaseLogRequests(&g_view);
    Trace("logview closed");
}

}  // namespace kvx
