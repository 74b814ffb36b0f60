/*
 * Runs the modal node-selection dialog, with a network list that filters the host rows built by
 * FillNodeRows into g_NodeRows. The hosts list asks for its row text through HostsRow. The dialog
 * stays up while g_selectDialog still points at it; callbacks close it by clearing that pointer,
 * and RunSelectNodeDialog then destroys it. In copy mode a pick only records g_CopySourceNode and
 * the rebuild and access-code buttons are hidden; otherwise the pick goes to SelectNode. A failed
 * discovery poll shows a message and exits the console.
 */
#include "xconsole/dialogs/select_node.h"

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_discovery.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_select.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

// The toolkit headers last: Xlib makes "Status" a macro.
#include "xconsole/framework/dialog_controls.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// Control ids of the dialog's widgets, passed to the list helpers and received as controlId in
// SelectNodeDialogProc.
constexpr int kHosts = 2201;
constexpr int kNetworks = 2202;
constexpr int kCancel = 2203;
constexpr int kEnterCode = 2204;
constexpr int kRebuild = 2205;
constexpr int kSelect = 2206;

// Non-null only while a dialog is open; the opener's loop waits for it to change, and FillNodeList
// touches the widget only when it is set.
Widget g_selectDialog = nullptr;

// Never returns: shows the status text for code over the given widget, then exits the console with
// the same code.
[[noreturn]] void EndConsole(Widget over, int code) {
    ShowMessageBox(over, StatusCodeText(code), GetStatusText(TextCannotContinue));
    ExitConsole(code);
}

void ShowNetworks(Widget dialog) {
    // Count + 1 rows, numbered 0 to Count, which is also the range NetworksRow accepts.
    SetListCount(dialog, kNetworks, g_Networks.Count + 1);
    // This loop only traces each row's text; the widget gets its text through NetworksRow.
    for (int r = 0; r <= g_Networks.Count; ++r) {
        char row[RowTextSize];
        FormatNetworkRow(row, sizeof row, r);
        Trace("network-row %d %s", r, row);
    }
}

void RebuildList(Widget dialog) {
    // No node is current while the poll runs.
    SelectNode(-1);
    const int result = PollNetworkForMonitors();
    ShowNetworks(dialog);
    // A nonzero poll result ends the console, so FillNodeList runs only after a successful poll.
    if (result != 0) EndConsole(dialog, result);
    FillNodeList();
}

void CloseSelectDialog() {
    // The waiting opener takes the dialog down once this callback is over.
    g_selectDialog = nullptr;
}

void ChooseRow(Widget dialog) {
    const int picked = GetListSelection(dialog, kHosts);
    // A group is chosen through its controller.
    const int row = SelectableRow(picked);
    if (row < 0) {
        ShowMessageBox(dialog, GetStatusText(71), GetStatusText(72));
        return;
    }
    // g_NodeRows.Rows maps a list row to a node index.
    const int node = g_NodeRows.Rows[row];
    // Copy mode only records the source and closes; the current node is not changed.
    if (g_NodeCopyMode) {
        g_CopySourceNode = node;
        CloseSelectDialog();
        return;
    }
    g_SelectedNodeRow = row;
    SelectNode(node);
    // The dialog stays open when SelectNode leaves no current node.
    if (g_Console.CurrentNode >= 0) CloseSelectDialog();
}

void HostsRow(Widget dialog, RowRequest* request) {
    switch (request->Reason) {
        case RowTextReason:
            if (!request->Text || request->TextSize <= 0) return;
            // Cleared first, so a row out of range shows as empty text.
            request->Text[0] = '\0';
            if (request->Row >= 0 && request->Row < g_NodeRows.Count)
                FormatNodeLine(request->Text, request->TextSize, g_NodeRows.Rows[request->Row]);
            break;
        case RowSelectReason: {
            const int row = SelectableRow(request->Row);
            // When the toolkit selects a row that cannot be chosen, the selection moves to the row
            // SelectableRow gives instead.
            if (row >= 0 && row != request->Row) SelectListRow(dialog, kHosts, row);
            break;
        }
        // The default action on a row chooses it, as the Select button does.
        case RowDefaultReason: ChooseRow(dialog); break;
        default: break;
    }
}

void NetworksRow(RowRequest* request) {
    switch (request->Reason) {
        case RowTextReason:
            if (request->Text && request->TextSize > 0)
                FormatNetworkRow(request->Text, request->TextSize, request->Row);
            break;
        case RowSelectReason:
            // Rows 0 to Count match the Count + 1 rows; choosing a network rebuilds the hosts for
            // it.
            if (request->Row < 0 || request->Row > g_Networks.Count) return;
            g_ChosenNetwork = request->Row;
            Trace("network-chosen %d", g_ChosenNetwork);
            FillNodeList();
            break;
        default: break;
    }
}

void SelectNodeDialogProc(Widget dialog, int controlId, void* call) {
    switch (controlId) {
        case kHosts:
            if (call) HostsRow(dialog, static_cast<RowRequest*>(call));
            break;
        case kNetworks:
            if (call) NetworksRow(static_cast<RowRequest*>(call));
            break;
        case kEnterCode: RunAccessCodeDialog(1); break;
        case kRebuild: RebuildList(dialog); break;
        case kSelect: ChooseRow(dialog); break;
        case kCancel:
            // Cancelling in copy mode leaves no copy source, -1.
            if (g_NodeCopyMode) g_CopySourceNode = -1;
            CloseSelectDialog();
            break;
        default: break;
    }
}

}  // namespace

void FillNodeList() {
    // The count is set to 0 while the rows are rebuilt and then to the new count, so the widget
    // asks for every row again.
    if (g_selectDialog) SetListCount(g_selectDialog, kHosts, 0);
    FillNodeRows();
    Trace("hosts %d network=%d", g_NodeRows.Count, g_ChosenNetwork);
    for (int r = 0; r < g_NodeRows.Count; ++r) {
        char row[RowTextSize];
        FormatNodeLine(row, sizeof row, g_NodeRows.Rows[r]);
        Trace("host-row %d %s", r, row);
    }
    if (g_selectDialog) SetListCount(g_selectDialog, kHosts, g_NodeRows.Count);
}

void RunSelectNodeDialog() {
    // A call while the dialog is already open returns at once.
    if (g_selectDialog) return;
    Widget dialog = CreateDialog(2200, SelectNodeDialogProc);
    if (!dialog) return;
    g_selectDialog = dialog;
    // Opens on network 0, with that row selected in the list.
    g_ChosenNetwork = 0;
    ShowNetworks(dialog);
    SelectListRow(dialog, kNetworks, 0);
    if (g_NodeCopyMode) {
        for (const int id : {kRebuild, kEnterCode}) {
            DisableControl(dialog, id);
            HideControl(dialog, id);
        }
    }
    FillNodeList();
    while (g_selectDialog == dialog) WaitAndPump(-1, 100);
    DestroyDialog(dialog);
    Trace("select-dialog closed node=%d", g_Console.CurrentNode);
}

void ReconnectAfterNewCode() {
    SelectNode(-1);
    if (g_selectDialog) {
        // With the dialog open, the rebuild happens inside it, as its Rebuild List button does,
        // and the dialog stays up.
        RebuildList(g_selectDialog);
        return;
    }
    const int result = PollNetworkForMonitors();
    // A failed poll ends the console before any dialog opens.
    if (result != 0) EndConsole(g_MainForm, result);
    SelectNode(-1);
    RunSelectNodeDialog();
}

}  // namespace kvx
