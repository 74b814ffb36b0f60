// The Customize Alerts dialogs on the toolkit: the member choice of a group
// controller (3200), the alerts of one node (3000) and the broadcast users
// (3100). Every edit goes into the alert store at once; only OK writes it.

#include <cstdio>
#include <cstring>

#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "xconsole/dialogs/alert_rules.h"
#include "xconsole/dialogs/customize_alerts.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/select_node.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/Xm.h>

namespace kvx {

namespace {

// This is the poll interval of the modal waits below, which pump events until a flag or a dialog
// pointer changes.
constexpr int kLoopMs = 100;
constexpr int kNormalColor = 0;
// Colour index for the text of a field whose selected alerts disagree; kNormalColor is used when
// they agree.
constexpr int kMixedColor = 8;

// 3200
constexpr int kMemberOk = 3201;
constexpr int kMemberCancel = 3202;
constexpr int kMemberList = 3203;
// 3000
constexpr int kOk = 3001;
constexpr int kCancel = 3002;
constexpr int kDefaults = 3003;
constexpr int kAlertList = 3004;
constexpr int kCopyFrom = 3005;
constexpr int kMessage = 3006;
constexpr int kSelectAll = 3007;
constexpr int kCommandToggle = 3009;
constexpr int kCommand = 3010;
constexpr int kCommandTest = 3011;
constexpr int kDelay = 3012;
constexpr int kEmailToggle = 3013;
constexpr int kEmail = 3014;
constexpr int kEmailTest = 3015;
constexpr int kPagerToggle = 3016;
constexpr int kPager = 3017;
constexpr int kPagerTest = 3018;
constexpr int kBroadcast = 3019;
constexpr int kCommPort = 3023;
constexpr int kVariables = 3025;
constexpr int kMessageLabel = 3026;
constexpr int kConfigure = 3030;
// 3100
constexpr int kUsersOk = 3101;
constexpr int kUsersCancel = 3102;
constexpr int kAll = 3103;
constexpr int kSome = 3104;
constexpr int kUsers = 3105;
constexpr int kUsersTest = 3106;

// Each pointer is non-null only while its dialog is open. The open routines check them so that no
// dialog opens twice, and the close routines clear them.
Widget g_memberDialog = nullptr;
Widget g_alertsDialog = nullptr;
Widget g_usersDialog = nullptr;

// Nodes offered by the member dialog; a list row is an index into this array.
int g_memberNodes[GroupListMax];
int g_memberCount = 0;

// Alert indices of the current list selection; every edit handler writes into each of these
// alerts. It is emptied before the store is released so that a late focus-loss callback writes
// nothing.
AlertSelection g_selection = {0, {}};
// The Recipients value shown for the selection; PickAlertUsers sets its radio choice from it.
std::int16_t g_shownRecipients = 0;
bool g_alert0Selected = false;
// While false, kDelay callbacks are ignored, so a spin callback raised by the dialog's own
// SetSpinValue does not write a delay into the selection.
bool g_delayReady = false;
const char* g_macroRows[MacroHelpRows] = {"", "", "", "", "", ""};

// Texts from the network end within their fields and are only ever
// arguments of the row formats.
void NodeNameOf(int node, char* out, std::size_t size) {
    // The copy stops at the first NUL, at the end of NodeName or at size-1 bytes, whichever comes
    // first. With size 4 and a name "ALPHA" the result is "ALP"; an invalid node gives "".
    out[0] = '\0';
    const SystemInfo* info = ValidNode(node);
    if (!info) return;
    std::size_t n = 0;
    while (n < sizeof info->NodeName && n + 1 < size && info->NodeName[n] != '\0') ++n;
    std::memcpy(out, info->NodeName, n);
    out[n] = '\0';
}

// A dialog goes once its callback has returned.
void DestroyLater(XtPointer data, XtIntervalId*) { DestroyDialog(static_cast<Widget>(data)); }

// A zero-length timeout runs only after the current callback returns, so the widget is not
// destroyed while its own callback is still on the stack.
void CloseLater(Widget dialog) { XtAppAddTimeOut(g_App, 0, DestroyLater, dialog); }

// The first int of the call data is the reason code; a null call gives 0, which matches neither
// focus reason.
int ReasonOf(void* call) { return call ? *static_cast<int*>(call) : 0; }

// ---- Member choice (3200) ---------------------------------------------------

void CollectMembers(int selected) {
    // The members are the selected controller's row plus the member rows that follow it, up to the
    // first row that is invalid or not RoleMember, capped at GroupListMax.
    g_memberCount = 0;
    // The group as its controller has it now, in the rows too.
    if (RefreshGroupMembers(selected)) FillNodeRows();
    const int row = g_SelectedNodeRow;
    if (row >= 0 && row < g_NodeRows.Count && g_NodeRows.Rows[row] == selected) {
        g_memberNodes[g_memberCount++] = selected;
        for (int r = row + 1; r < g_NodeRows.Count && g_memberCount < GroupListMax; ++r) {
            const SystemInfo* info = ValidNode(g_NodeRows.Rows[r]);
            if (!info || info->NodeRole != RoleMember) break;
            g_memberNodes[g_memberCount++] = g_NodeRows.Rows[r];
        }
        return;
    }
    // A node named on the command line has no row: its group list stands in.
    BuildGroupList();
    for (int i = 0; i < g_GroupList.Count && g_memberCount < GroupListMax; ++i)
        g_memberNodes[g_memberCount++] = g_GroupList.Nodes[i];
}

// Clearing g_memberDialog ends RunMemberChoice's loop; a target of -1 tells CustomizeAlerts the
// choice was cancelled.
void EndMemberChoice(int target) {
    g_AlertStore.TargetNode = target;
    g_memberDialog = nullptr;
}

void AlertMemberDialogProc(Widget dialog, int id, void* call) {
    switch (id) {
        case kMemberList: {
            auto* request = static_cast<RowRequest*>(call);
            if (!request || request->Reason != RowTextReason || !request->Text) break;
            request->Text[0] = '\0';
            if (request->Row >= 0 && request->Row < g_memberCount)
                FormatNodeLine(request->Text, request->TextSize, g_memberNodes[request->Row]);
            break;
        }
        case kMemberOk: {
            const int row = GetListSelection(dialog, kMemberList);
            // With no valid row selected, the message box appears and the member dialog stays
            // open.
            if (row < 0 || row >= g_memberCount) {
                ShowMessageBox(dialog, "No Node is selected", "Please select a node");
                break;
            }
            EndMemberChoice(g_memberNodes[row]);
            break;
        }
        case kMemberCancel: EndMemberChoice(-1); break;
        default: break;
    }
}

// This is a modal run. If CreateDialog fails, TargetNode -1 stops CustomizeAlerts; otherwise the
// loop pumps until the dialog proc clears g_memberDialog.
void RunMemberChoice(int selected) {
    CollectMembers(selected);
    Widget dialog = CreateDialog(3200, AlertMemberDialogProc);
    if (!dialog) {
        g_AlertStore.TargetNode = -1;
        return;
    }
    g_memberDialog = dialog;
    SetListCount(dialog, kMemberList, g_memberCount);
    Trace("alerts members %d", g_memberCount);
    while (g_memberDialog == dialog) WaitAndPump(-1, kLoopMs);
    DestroyDialog(dialog);
}

// ---- Control routines of 3000 -------------------------------------------------

void EnableCommandFields(Widget d) {
    EnableControl(d, kCommand);
    EnableControl(d, kCommandTest);
}
// The toggle is switched off but left enabled, so the user can turn the action back on.
void ClearCommandFields(Widget d) {
    SetFieldText(d, kCommand, "");
    SetToggleState(d, kCommandToggle, false);
    DisableControl(d, kCommand);
    DisableControl(d, kCommandTest);
}
void EnableEmailFields(Widget d) {
    EnableControl(d, kEmail);
    EnableControl(d, kEmailTest);
}
void ClearEmailFields(Widget d) {
    SetFieldText(d, kEmail, "");
    SetToggleState(d, kEmailToggle, false);
    DisableControl(d, kEmail);
    DisableControl(d, kEmailTest);
}
void EnableModemFields(Widget d) {
    EnableControl(d, kPager);
    EnableControl(d, kPagerTest);
    EnableControl(d, kCommPort);
}
void ClearModemFields(Widget d) {
    SetFieldText(d, kPager, "");
    SetToggleState(d, kPagerToggle, false);
    DisableControl(d, kPager);
    DisableControl(d, kPagerTest);
    DisableControl(d, kCommPort);
}
void EnableRecipientButton(Widget d) { EnableControl(d, kConfigure); }
void DisableRecipientButton(Widget d) { DisableControl(d, kConfigure); }
void EnableAlertNameFields(Widget d) {
    EnableControl(d, kMessage);
    EnableControl(d, kMessageLabel);
}
void ClearAlertNameFields(Widget d) {
    SetFieldText(d, kMessage, "");
    DisableControl(d, kMessage);
    DisableControl(d, kMessageLabel);
}

// Puts the dialog into its no-selection state: every toggle is off and disabled, and every text
// field is emptied and disabled. The Clear routines do not re-enable the toggles.
void ClearAlertFields(Widget d) {
    for (const int id : {kCommandToggle, kEmailToggle, kPagerToggle, kBroadcast})
        SetToggleState(d, id, false);
    for (const int id : {kDelay, kCommandToggle, kEmailToggle, kPagerToggle, kBroadcast})
        DisableControl(d, id);
    ClearCommandFields(d);
    ClearEmailFields(d);
    ClearModemFields(d);
    DisableRecipientButton(d);
    ClearAlertNameFields(d);
}

// Fills a multiple-selection list with `count` rows; the list keeps the
// height its table gives it and scrolls.
void FillRows(Widget d, int id, int count) {
    // The visible item count is set back to the table's VisibleRows only when both the spec and
    // the list widget are found.
    SetListVisibleRows(d, id, count);
    const ListSpec* spec = FindListSpec(id);
    Widget list = GetListWidget(d, id);
    if (spec && list)
        XtVaSetValues(list, XmNvisibleItemCount, static_cast<int>(spec->VisibleRows), nullptr);
}

void SetAlertListRowCount(Widget d) { FillRows(d, kAlertList, g_AlertStore.Count); }

void FillMacroHelpList(Widget d, int field) {
    FillMacroHelpRows(field, g_alert0Selected, g_macroRows);
    // The count passes through zero so that the six rows are set again with the new g_macroRows
    // texts instead of staying at an unchanged count.
    SetListCount(d, kVariables, 0);
    SetListCount(d, kVariables, MacroHelpRows);
}

// ---- The mixed selection ------------------------------------------------------

struct ActionControls {
    // This struct binds one action's toggle, text field and enable and clear routines, so the
    // command, email and pager handlers share one code path.
    int Toggle;
    int Field;
    void (*Enable)(Widget);
    void (*Clear)(Widget);
};
const ActionControls kCommandControls = {kCommandToggle, kCommand, EnableCommandFields,
                                         ClearCommandFields};
const ActionControls kEmailControls = {kEmailToggle, kEmail, EnableEmailFields, ClearEmailFields};
const ActionControls kPagerControls = {kPagerToggle, kPager, EnableModemFields, ClearModemFields};

// When all selected alerts agree that the action is off, the fields are cleared. In any other case
// the toggle shows on, even if only some alerts have the action, and the field shows the view's
// text in the normal or mixed colour.
void ShowAction(Widget d, const ActionControls& c, const ActionView& v) {
    EnableControl(d, c.Toggle);
    if (v.Same && !v.On) {
        SetTextFieldColor(d, c.Field, kNormalColor);
        c.Clear(d);
        EnableControl(d, c.Toggle);
        return;
    }
    SetToggleState(d, c.Toggle, true);
    SetTextFieldColor(d, c.Field, v.Same ? kNormalColor : kMixedColor);
    SetFieldText(d, c.Field, v.Text);
    c.Enable(d);
}

void ShowSelectedAlert(Widget d) {
    int positions[AlertMax];
    const int n = GetSelectedRowCount(d, kAlertList, positions, AlertMax);
    g_selection.Count = 0;
    for (int k = 0; k < n && k < AlertMax; ++k)
        g_selection.Alerts[g_selection.Count++] = positions[k] - 1;
    const AlertView v = ComputeAlertView(g_selection);
    if (!v.Any) {
        g_selection.Count = 0;
        g_alert0Selected = false;
        ClearAlertFields(d);
        return;
    }
    g_shownRecipients = v.Recipients;
    g_alert0Selected = v.Alert0Selected;

    SetSpinTextColor(d, kDelay, v.DelaySame ? kNormalColor : kMixedColor);
    // A Delay of -1 from ComputeAlertView disables the spin box and leaves its value as it was.
    if (v.Delay == -1) {
        DisableControl(d, kDelay);
    } else {
        g_delayReady = false;
        SetSpinValue(d, kDelay, v.Delay);
        g_delayReady = true;
        EnableControl(d, kDelay);
    }
    ShowAction(d, kCommandControls, v.Command);
    ShowAction(d, kEmailControls, v.Email);
    ShowAction(d, kPagerControls, v.Pager);

    EnableControl(d, kBroadcast);
    SetToggleState(d, kBroadcast, v.BroadcastOn);
    if (v.BroadcastOn) EnableRecipientButton(d);
    else DisableRecipientButton(d);

    SetTextFieldColor(d, kMessage, v.MessageSame ? kNormalColor : kMixedColor);
    SetFieldText(d, kMessage, v.MessageText);
    EnableAlertNameFields(d);
    Trace("alerts selection %d first=%d", g_selection.Count, v.First);
}

// ---- Edits into the selected alerts -----------------------------------------------

enum ActionKind { ActionCommand, ActionEmail, ActionPager };

// The field is read once, and only when turning on; then each selected alert gets the flag and a
// bounded copy of the text, or loses the text when off. The pager text is limited to
// AlertModemTextSize-1 bytes and the others to AlertTextSize-1.
void StoreAction(Widget d, ActionKind kind, bool on) {
    char text[AlertTextSize + 1] = {};
    const int field = kind == ActionCommand ? kCommand : kind == ActionEmail ? kEmail : kPager;
    if (on) GetFieldText(d, field, text, sizeof text);
    for (int k = 0; k < g_selection.Count; ++k) {
        AlertEntry& a = g_AlertStore.Alerts[g_selection.Alerts[k]];
        const auto flag = static_cast<std::uint8_t>(on ? 1 : 0);
        char** slot = nullptr;
        int limit = AlertTextSize - 1;
        switch (kind) {
            case ActionCommand:
                a.Def.CommandOn = flag;
                slot = &a.CommandText;
                break;
            case ActionEmail:
                a.Def.EmailOn = flag;
                slot = &a.EmailText;
                break;
            case ActionPager:
                a.Def.ModemOn = flag;
                slot = &a.PagerText;
                limit = AlertModemTextSize - 1;
                // A pager turned on gets its own copy of g_DefaultModemPort; turned off, it keeps
                // no port.
                SetAlertPagerPort(a, on ? &g_DefaultModemPort : nullptr);
                break;
        }
        if (on) SetAlertHeapText(slot, text, limit);
        else ClearAlertHeapText(slot);
    }
}

// The toggle now applies one state to every selected alert, so the mixed colour no longer applies.
void OnActionToggle(Widget d, ActionKind kind, const ActionControls& c) {
    const bool on = GetToggleState(d, c.Toggle) != 0;
    SetTextFieldColor(d, c.Field, kNormalColor);
    if (on) c.Enable(d);
    else c.Clear(d);
    StoreAction(d, kind, on);
}

// Gaining focus switches the toggle on in the dialog only and loads the variables list for this
// field. Losing focus stores the text and turns the action on in each selected alert.
void OnActionText(Widget d, ActionKind kind, const ActionControls& c, void* call) {
    const int reason = ReasonOf(call);
    if (reason == XmCR_FOCUS) {
        SetToggleState(d, c.Toggle, true);
        SetTextFieldColor(d, c.Field, kNormalColor);
        FillMacroHelpList(d, c.Field);
    } else if (reason == XmCR_LOSING_FOCUS) {
        StoreAction(d, kind, true);
    }
}

void ReselectRows(Widget d) {
    for (int k = 0; k < g_selection.Count; ++k)
        SetListRowSelected(d, kAlertList, g_selection.Alerts[k]);
}

// The text buffer is zero-filled, so copying AlertMessageSize-1 bytes past a shorter text copies
// zeros. The last byte of the field always stays NUL.
void OnMessageText(Widget d, void* call) {
    const int reason = ReasonOf(call);
    if (reason == XmCR_FOCUS) {
        SetTextFieldColor(d, kMessage, kNormalColor);
        FillMacroHelpList(d, kMessage);
    } else if (reason == XmCR_LOSING_FOCUS && g_selection.Count > 0) {
        char text[AlertMessageSize] = {};
        GetFieldText(d, kMessage, text, sizeof text);
        for (int k = 0; k < g_selection.Count; ++k) {
            char* field = g_AlertStore.Alerts[g_selection.Alerts[k]].Def.MessageText;
            std::memset(field, 0, AlertMessageSize);
            std::memcpy(field, text, AlertMessageSize - 1);
        }
        // The list is refilled so the "n - message" rows show the new text, and the selection is
        // then marked again.
        SetAlertListRowCount(d);
        ReselectRows(d);
    }
}

// Either way each selected alert's user list is freed. On gives AlertAllUsers, and particular
// users can then be picked through Configure (3100).
void OnBroadcast(Widget d) {
    const bool on = GetToggleState(d, kBroadcast) != 0;
    g_shownRecipients = on ? AlertAllUsers : 0;
    for (int k = 0; k < g_selection.Count; ++k) {
        AlertEntry& a = g_AlertStore.Alerts[g_selection.Alerts[k]];
        FreeStringList(&a.Recipients);
        a.Def.Recipients = g_shownRecipients;
    }
    if (on) EnableRecipientButton(d);
    else DisableRecipientButton(d);
}

// The wait lasts until g_ModemPortMode is cleared elsewhere. The chosen default port is then
// copied only to selected alerts whose pager is on.
void OnCommPort() {
    g_ModemPortMode = true;
    RunSetupCommand(41);
    while (g_ModemPortMode) WaitAndPump(-1, kLoopMs);
    for (int k = 0; k < g_selection.Count; ++k) {
        AlertEntry& a = g_AlertStore.Alerts[g_selection.Alerts[k]];
        if (!a.Def.ModemOn) continue;
        SetAlertPagerPort(a, &g_DefaultModemPort);
    }
}

// A wait's dialog opened from this dialog's own button can leave the dialog
// unmapped when it goes: map it again.
void ShowAgain(Widget d) {
    Widget shell = XtParent(d);
    if (!shell || !XtIsRealized(shell)) return;
    XMapRaised(XtDisplay(shell), XtWindow(shell));
}

// The pointer is cleared at once, so a second call schedules no second destroy.
void CloseUsersDialog() {
    if (!g_usersDialog) return;
    CloseLater(g_usersDialog);
    g_usersDialog = nullptr;
}

// The order matters: the selection and the delay guard are cleared before the store is released,
// so callbacks raised while the dialogs go cannot write into freed alerts.
void CloseAlertsDialog() {
    if (!g_alertsDialog) return;
    // A field losing its focus as the dialog goes writes into no alert.
    g_selection.Count = 0;
    g_delayReady = false;
    CloseUsersDialog();
    ReleaseAllAlertData();
    CloseLater(g_alertsDialog);
    g_alertsDialog = nullptr;
    Trace("alerts closed");
}

// In copy mode the node dialog leaves the chosen node in g_CopySourceNode, and -1 means none was
// chosen. AskYesNo returns 1 for yes. ReadAlertConfig's result is not checked: the list is
// recounted either way.
void OnCopyFrom(Widget d) {
    g_NodeCopyMode = true;
    g_CopySourceNode = -1;
    RunSelectNodeDialog();
    const int source = g_CopySourceNode;
    if (source != -1) {
        g_selection.Count = 0;
        // The selection is dropped before the question is asked, so no edit lands on an alert that
        // the copy replaces.
        SetListRowSelected(d, kAlertList, -1);
        ClearAlertFields(d);
        char name[sizeof(SystemInfo{}.NodeName)];
        NodeNameOf(source, name, sizeof name);
        char first[160];
        std::snprintf(first, sizeof first,
                      "You have chosen to copy the alert configuration from %s.", name);
        if (AskYesNo(d, first, "Are you sure you wish to do this?") == 1) {
            ReadAlertConfig(g_Console.CurrentNode, source);
            SetAlertListRowCount(d);
        }
    }
    g_NodeCopyMode = false;
}

void PickAlertUsers();

void CustomizeAlertsDialogProc(Widget d, int id, void* call) {
    // Callbacks from any widget other than the current alerts dialog are ignored, including one
    // that is closed but still waiting for its timed destroy.
    if (d != g_alertsDialog) return;
    switch (id) {
        case kAlertList: {
            auto* request = static_cast<RowRequest*>(call);
            // Row text requests are answered here; any other list callback is a selection change.
            // Row 3 with the message "Test" reads "3 - Test".
            if (request && request->Reason == RowTextReason) {
                if (!request->Text || request->TextSize <= 0) break;
                request->Text[0] = '\0';
                if (request->Row >= 0 && request->Row < g_AlertStore.Count)
                    std::snprintf(request->Text, static_cast<std::size_t>(request->TextSize),
                                  "%d - %.127s", request->Row,
                                  g_AlertStore.Alerts[request->Row].Def.MessageText);
                break;
            }
            ShowSelectedAlert(d);
            break;
        }
        case kVariables: {
            auto* request = static_cast<RowRequest*>(call);
            if (!request || request->Reason != RowTextReason || !request->Text) break;
            request->Text[0] = '\0';
            if (request->Row >= 0 && request->Row < MacroHelpRows)
                std::snprintf(request->Text, static_cast<std::size_t>(request->TextSize), "%s",
                              g_macroRows[request->Row]);
            break;
        }
        case kSelectAll: SelectAllListRows(d, kAlertList); break;
        // The copy, test and port actions each run a wait whose dialog can unmap this one, so the
        // dialog is mapped again afterwards.
        case kCopyFrom:
            OnCopyFrom(d);
            ShowAgain(d);
            break;
        case kMessage: OnMessageText(d, call); break;
        case kCommandToggle: OnActionToggle(d, ActionCommand, kCommandControls); break;
        case kEmailToggle: OnActionToggle(d, ActionEmail, kEmailControls); break;
        case kPagerToggle: OnActionToggle(d, ActionPager, kPagerControls); break;
        case kCommand: OnActionText(d, ActionCommand, kCommandControls, call); break;
        case kEmail: OnActionText(d, ActionEmail, kEmailControls, call); break;
        case kPager: OnActionText(d, ActionPager, kPagerControls, call); break;
        case kCommandTest:
        case kEmailTest:
        case kPagerTest: {
            char text[AlertTextSize + 1] = {};
            const int field = id == kCommandTest ? kCommand : id == kEmailTest ? kEmail : kPager;
            GetFieldText(d, field, text, sizeof text);
            if (id == kCommandTest) SendTestAlertCommand(g_selection, text);
            else if (id == kEmailTest) SendTestAlertEmail(g_selection, text);
            else SendTestAlertModem(g_selection, text);
            ShowAgain(d);
            break;
        }
        case kCommPort:
            OnCommPort();
            ShowAgain(d);
            break;
        case kDelay:
            // The spin value goes into NotifyDelay of every selected alert, but only after
            // ShowSelectedAlert has set the guard.
            if (!g_delayReady) break;
            for (int k = 0; k < g_selection.Count; ++k)
                g_AlertStore.Alerts[g_selection.Alerts[k]].Def.NotifyDelay =
                    static_cast<std::int16_t>(SpinCallValue(call));
            break;
        case kBroadcast: OnBroadcast(d); break;
        case kConfigure: PickAlertUsers(); break;
        case kOk:
            // If the write fails, the dialog stays open with the store intact, so OK can be
            // pressed again.
            if (WriteAlertConfig()) CloseAlertsDialog();
            else ShowAgain(d);
            break;
        case kDefaults:
            // The selection and the users dialog go before the restore replaces the store. On
            // failure there is nothing left to edit, so the alerts dialog closes.
            g_selection.Count = 0;
            CloseUsersDialog();
            if (SendRestoreAlertDefaults()) {
                SetAlertListRowCount(d);
                ClearAlertFields(d);
                ShowAgain(d);
            } else {
                CloseAlertsDialog();
            }
            break;
        case kCancel: CloseAlertsDialog(); break;
        default: break;
    }
}

// ---- Broadcast users (3100) -------------------------------------------------------

void SelectFirstAlertRecipients(Widget d) {
    // Only the first selected alert's recipients are marked; names not found in the user list are
    // skipped.
    if (g_selection.Count <= 0) return;
    const AlertEntry& a = g_AlertStore.Alerts[g_selection.Alerts[0]];
    for (const StringNode* n = a.Recipients; n; n = n->Next) {
        const int row = FindStringListItem(g_AlertStore.Users, n->Text);
        if (row >= 0) SetListRowSelected(d, kUsers, row);
    }
}

void AlertUsersDialogProc(Widget d, int id, void* call) {
    if (d != g_usersDialog) return;
    switch (id) {
        case kAll:
            DisableControl(d, kUsers);
            SelectAllListRows(d, kUsers);
            break;
        // All rows are unmarked (-1) before the first alert's recipients are marked.
        case kSome:
            EnableControl(d, kUsers);
            SetListRowSelected(d, kUsers, -1);
            SelectFirstAlertRecipients(d);
            break;
        case kUsers: {
            auto* request = static_cast<RowRequest*>(call);
            if (!request || request->Reason != RowTextReason || !request->Text) break;
            request->Text[0] = '\0';
            const char* name = GetStringListItem(g_AlertStore.Users, request->Row);
            if (name)
                std::snprintf(request->Text, static_cast<std::size_t>(request->TextSize),
                              "%d - %.63s", request->Row, name);
            break;
        }
        case kUsersTest:
        case kUsersOk: {
            int positions[AlertMax];
            int n = GetSelectedRowCount(d, kUsers, positions, AlertMax);
            if (n < 0) n = 0;
            if (n > AlertMax) n = AlertMax;
            int rows[AlertMax];
            // 1-based positions become 0-based user rows; n has already been clamped to 0 through
            // AlertMax.
            for (int k = 0; k < n; ++k) rows[k] = positions[k] - 1;
            const int choice = GetRadioChoice(d, kSome);
            if (id == kUsersTest) {
                // A test only sends; nothing is stored and the dialog stays open.
                SendTestAlertRecipient(g_selection, choice == 2, rows, n);
                ShowAgain(d);
                break;
            }
            // Radio choice 2 means all users, 1 means the picked rows and anything else means
            // none. Choosing Some with 3 rows gives each alert Recipients 3 and a sorted list of
            // those 3 names.
            const std::int16_t value = choice == 2   ? AlertAllUsers
                                       : choice == 1 ? static_cast<std::int16_t>(n)
                                                     : 0;
            g_shownRecipients = value;
            for (int k = 0; k < g_selection.Count; ++k) {
                AlertEntry& a = g_AlertStore.Alerts[g_selection.Alerts[k]];
                a.Def.Recipients = value;
                FreeStringList(&a.Recipients);
                for (int r = 0; value > 0 && r < n; ++r) {
                    const char* name = GetStringListItem(g_AlertStore.Users, rows[r]);
                    if (name) a.Recipients = InsertSortedString(a.Recipients, name);
                }
            }
            CloseUsersDialog();
            break;
        }
        case kUsersCancel: CloseUsersDialog(); break;
        default: break;
    }
}

// The dialog is not modal, so this returns at once and 3100's proc stores the choice. A shown
// value of 0 sets no radio and leaves the list disabled.
void PickAlertUsers() {
    if (g_usersDialog) return;
    Widget d = CreateDialog(3100, AlertUsersDialogProc);
    if (!d) return;
    g_usersDialog = d;
    FillRows(d, kUsers, g_AlertStore.UserCount);
    if (g_shownRecipients == AlertAllUsers) {
        SetRadioChoice(d, kAll);
    } else if (g_shownRecipients > 0) {
        SetRadioChoice(d, kSome);
    } else {
        DisableControl(d, kUsers);
    }
}

// The actions' column starts at a fraction of the form, which the form's
// own size request leaves out: widen the form until the widest action
// control fits beside the alert list.
void FitActionColumn(Widget d) {
    constexpr int kListPercent = 45;
    Dimension formWidth = 0;
    XtVaGetValues(d, XmNwidth, &formWidth, nullptr);
    int need = formWidth;
    for (const int id : {kCommandToggle, kEmailToggle, kPagerToggle, kBroadcast}) {
        Widget w = FindControlWidget(d, id);
        if (!w) continue;
        Dimension width = 0;
        XtVaGetValues(w, XmNwidth, &width, nullptr);
        int extra = 3 * FormSpacing + width;
        if (id == kBroadcast) {
            Widget button = FindControlWidget(d, kConfigure);
            Dimension bw = 0;
            if (button) XtVaGetValues(button, XmNwidth, &bw, nullptr);
            extra += FormSpacing + bw;
        }
        // The action column's share of the form is FormFractionBase minus 45 parts. For a base of
        // 100, an extra of 110 needs 110*100/55+1 = 201 pixels. The form only ever grows.
        const int fits = extra * FormFractionBase / (FormFractionBase - kListPercent) + 1;
        if (fits > need) need = fits;
    }
    if (need > formWidth) XtVaSetValues(d, XmNwidth, static_cast<Dimension>(need), nullptr);
}

}  // namespace

// This is a no-op while either dialog is open. A non-controller edits itself, while a controller
// first picks a member, and cancelling that choice leaves -1.
void CustomizeAlerts() {
    if (g_alertsDialog || g_memberDialog) return;
    const int selected = g_Console.CurrentNode;
    const SystemInfo* info = ValidNode(selected);
    if (!info) return;
    g_AlertStore.TargetNode = selected;
    if (info->NodeRole == RoleController) RunMemberChoice(selected);
    const int target = g_AlertStore.TargetNode;
    // The member loop pumps events, so g_alertsDialog is checked again after it.
    if (target == -1 || g_alertsDialog) return;
    // The store is read before the dialog exists, so a failed read opens nothing.
    if (!ReadAlertConfig(selected, target)) {
        Trace("alerts unread node=%d", target);
        return;
    }
    Widget d = CreateDialog(3000, CustomizeAlertsDialogProc);
    if (!d) {
        // The store was filled by the read, so a failed create releases it.
        ReleaseAllAlertData();
        return;
    }
    g_alertsDialog = d;
    char name[sizeof(SystemInfo{}.NodeName)];
    NodeNameOf(target, name, sizeof name);
    char title[96];
    std::snprintf(title, sizeof title, "Customize Alerts for %s", name);
    SetDialogTitle(d, title);
    FitActionColumn(d);
    // The dialog opens with no selection, and the dialog proc handles everything from here on.
    g_selection.Count = 0;
    g_delayReady = false;
    SetAlertListRowCount(d);
    ClearAlertFields(d);
    Trace("alerts open count=%d title=%s", g_AlertStore.Count, title);
}

}  // namespace kvx
