// The Shutdown menu on the toolkit: the unload question or the UPS Group
// Unload list, the Shutdown/Reboot dialog and the UPS Group Shutdown
// progress. The rules and requests are in shutdown_rules.h.

#include <clocale>
#include <cstring>

#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/shutdown_dialogs.h"
#include "xconsole/dialogs/shutdown_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_select.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// Each pass of the group shutdown loop waits this many milliseconds for events; rows are redrawn
// only when the console clock's second changes or the run ends.
constexpr int kGroupLoopMs = 200;

// The group list's count held to GroupListMax, so each row index used here stays inside the arrays
// sized by it.
int Rows() { return g_GroupList.Count < GroupListMax ? g_GroupList.Count : GroupListMax; }

// Row 0 is the controller and shows its bare name; members follow "  +"; a node that ValidNode
// rejects leaves just the prefix.
void RowName(char* out, int size, int row) {
    const SystemInfo* info = ValidNode(g_GroupList.Nodes[row]);
    std::snprintf(out, static_cast<std::size_t>(size), "%s%s", row == 0 ? "" : "  +",
                  info ? info->NodeName : "");
}

// ---- Unload -------------------------------------------------------------------

ModalDialog g_unload;
// Rows to unload, one flag per group row: the question or the dialog fills it, and
// UnloadFlaggedRows reads it after the modal wait.
bool g_unloadFlags[GroupListMax];

// The selected rows as flags; the count, 0 when none.
int ReadUnloadSelection(Widget dialog, bool* selected) {
    int positions[GroupListMax];
    const int got = GetSelectedRowCount(dialog, 2901, positions, GroupListMax);
    std::memset(selected, 0, sizeof(bool) * GroupListMax);
    int count = 0;
    for (int k = 0; k < got && k < GroupListMax; ++k) {
        // The list reports 1-based positions; one outside the group's rows is skipped and not
        // counted.
        const int row = positions[k] - 1;
        if (row < 0 || row >= Rows()) continue;
        selected[row] = true;
        ++count;
    }
    return count;
}

void GroupUnloadDialogProc(Widget dialog, int id, void* call) {
    switch (id) {
        case 2901: {
            // Both call kinds begin with their reason.
            const int reason = call ? *static_cast<const int*>(call) : 0;
            // A row text request fills that row's name; any other call on the list is taken as a
            // change of selection.
            if (reason == RowTextReason) {
                auto* req = static_cast<RowRequest*>(call);
                if (req->Text && req->TextSize > 0 && req->Row >= 0 && req->Row < Rows())
                    RowName(req->Text, req->TextSize, req->Row);
                break;
            }
            bool selected[GroupListMax];
            ReadUnloadSelection(dialog, selected);
            // Selecting the controller pulls in its members: with 3 rows and only row 0 picked,
            // the flags become all true, 2 are added, and rows 1 and 2 are marked selected in the
            // list too.
            if (ApplyUnloadSelection(selected, Rows(), g_unloadFlags) > 0) {
                for (int row = 0; row < Rows(); ++row)
                    if (g_unloadFlags[row] && !selected[row]) SetListRowSelected(dialog, 2901, row);
            }
            break;
        }
        case 2902: {
            bool selected[GroupListMax];
            if (ReadUnloadSelection(dialog, selected) == 0) {
                ShowMessageBox(dialog, GetStatusText(69), GetStatusText(70));
                break;
            }
            if (!AskYesNo(dialog, GetStatusText(73), GetStatusText(47))) break;
            for (int row = 0; row < Rows(); ++row) g_unloadFlags[row] = selected[row];
            g_unload.Open = false;
            break;
        }
        case 2903:
            std::memset(g_unloadFlags, 0, sizeof g_unloadFlags);
            g_unload.Open = false;
            break;
        default: break;
    }
}

void RunUnload() {
    if (g_unload.Open) return;
    RefreshGroupList();
    if (Rows() <= 0) return;
    std::memset(g_unloadFlags, 0, sizeof g_unloadFlags);
    if (Rows() == 1) {
        g_unloadFlags[0] = AskYesNo(g_MainShell, GetStatusText(46), GetStatusText(47)) == 1;
    } else {
        Widget dialog = OpenModal(g_unload, 2900, GroupUnloadDialogProc);
        if (!dialog) return;
        SetListVisibleRows(dialog, 2901, Rows());
        WaitModal(g_unload);
    }
    // UnloadFlaggedRows gives 1 only once row 0, the controller, was unloaded; the node selection
    // is then reset with -1.
    if (UnloadFlaggedRows(g_unloadFlags, Rows())) SelectNode(-1);
}

// ---- Shutdown/Reboot -----------------------------------------------------------

// Shared by the Shutdown/Reboot and the UPS Group Shutdown dialogs, never
// both open.
ModalDialog g_shutdown;
// Switch-on window for a timed shutdown: preset from the console clock, replaced by the monitor's
// times when it answers, and settled before the dialog opens.
ComeUpWindow g_window;
// The minutes spent in the dialog since this time are taken off the timed shutdown's spin value.
std::time_t g_openedAt = 0;
int g_chosen = 0;
std::int32_t g_spinMinutes = 0;

void ShowComeUp(Widget dialog) {
    char text[ComeUpTextSize];
    // Instead of its number, the spin shows the local switch-on time for the window's base plus
    // its minutes.
    FormatComeUpTime(text, sizeof text, g_window, GetSpinValue(dialog, 2004));
    SetSpinText(dialog, 2004, text);
}

void ShutdownDialogProc(Widget dialog, int id, void*) {
    switch (id) {
        case 2001:
        case 2003: DisableControl(dialog, 2004); break;
        case 2002:
            EnableControl(dialog, 2004);
            SetSpinValue(dialog, 2004, ComeUpSpinPreset(g_window));
            ShowComeUp(dialog);
            break;
        case 2004: ShowComeUp(dialog); break;
        case 2005: {
            if (!AskYesNo(g_MainShell, GetStatusText(50), GetStatusText(51))) break;
            // Positions 1 to 3 follow buttons 2001 to 2003; any other position leaves g_chosen at
            // the 0 set before opening, so nothing is sent.
            const int position = GetRadioChoice(dialog, 2001);
            if (position == 1) g_chosen = MsgReboot;
            else if (position == 2) {
                g_chosen = MsgTimedShutdown;
                g_spinMinutes = GetSpinValue(dialog, 2004);
            } else if (position == 3) g_chosen = MsgPermanentShutdown;
            g_shutdown.Open = false;
            break;
        }
        case 2006:
            g_chosen = 0;
            g_shutdown.Open = false;
            break;
        default: break;
    }
}

// ---- UPS Group Shutdown ---------------------------------------------------------

void GroupShutdownDialogProc(Widget, int id, void* call) {
    if (id == 2102) {
        // 2102 stays disabled while the shutdown loop runs, so here it ends the final modal wait.
        g_shutdown.Open = false;
        return;
    }
    if (id != 2101 || !call) return;
    auto* req = static_cast<RowRequest*>(call);
    // The text reflects the row's state at this console time; formatting it can itself move an
    // answered row to its shut-down state.
    if (req->Reason == RowTextReason && req->Text && req->TextSize > 0)
        FormatGroupShutdownRow(req->Text, static_cast<std::size_t>(req->TextSize), req->Row,
                               ConsoleTime());
}

void RefreshGroupRows(Widget dialog) {
    for (int row = 0; row < Rows(); ++row) RefreshListRow(dialog, 2101, row);
}

int RunGroupShutdown(int type, const void* payload, int size) {
    if (!ReadShutdownTiming()) return 0;
    StartGroupShutdownRows(ConsoleTime());
    Widget dialog = OpenModal(g_shutdown, 2100, GroupShutdownDialogProc);
    if (!dialog) return 0;
    SetListCount(dialog, 2101, Rows());
    DisableControl(dialog, 2102);
    std::time_t shown = ConsoleTime();
    // Rows are advanced on every pass; the loop ends once each row has an outcome or the dialog is
    // no longer open.
    for (;;) {
        WaitAndPump(-1, kGroupLoopMs);
        const std::time_t now = ConsoleTime();
        const bool finished = AdvanceGroupShutdown(type, payload, size, now);
        if (now != shown || finished) {
            RefreshGroupRows(dialog);
            shown = now;
        }
        if (finished || !g_shutdown.Open) break;
    }
    // Requests still pending after an early close are released before the close button is enabled.
    ReleaseGroupShutdownRequests();
    Trace("group-shutdown done");
    EnableControl(dialog, 2102);
    WaitModal(g_shutdown);
    // Returns 1 whatever the rows' outcomes, so the caller resets the node selection once the
    // dialog has run.
    return 1;
}

void RunShutdownReboot() {
    if (g_shutdown.Open) return;
    RefreshGroupList();
    if (Rows() <= 0) return;
    g_chosen = 0;
    if (!ReadShutdownTiming()) return;
    // The controller, row 0, decides which commands are offered and whose scheduled switch-on time
    // bounds the window.
    const int node = g_GroupList.Nodes[0];
    PresetComeUpWindow(g_window, ConsoleTime());
    if (NodeSupports(node, MsgGetNextScheduledOn)) {
        // The request goes out zero-filled: with nothing scheduled the
        // monitor leaves the switch-on time 0, which the span rule replaces.
        NextOnTime next = {};
        if (ReadNodeData(node, MsgGetNextScheduledOn, &next, sizeof next)) {
            g_window.Base = next.MonitorTime;
            g_window.Latest = next.NextOn;
        }
    }
    SettleComeUpWindow(g_window);
    Trace("come-up base=%ld latest=%ld", static_cast<long>(g_window.Base),
          static_cast<long>(g_window.Latest));
    // Takes the user's locale for time formats, so "%c" in the switch-on text follows it.
    std::setlocale(LC_TIME, "");
    g_openedAt = ConsoleTime();
    Widget dialog = OpenModal(g_shutdown, 2000, ShutdownDialogProc);
    if (!dialog) return;
    const int radios[3] = {2001, 2002, 2003};
    const int types[3] = {MsgReboot, MsgTimedShutdown, MsgPermanentShutdown};
    for (int i = 0; i < 3; ++i) {
        if (NodeSupports(node, static_cast<std::uint8_t>(types[i])))
            EnableControl(dialog, radios[i]);
        else DisableControl(dialog, radios[i]);
    }
    SetRadioChoice(dialog, 2001);
    WaitModal(g_shutdown);

    if (g_chosen == 0) return;
    UpsPowerCommand cmd{};
    std::int32_t value = 0;
    if (g_chosen == MsgTimedShutdown)
        value = TimedShutdownMinutes(g_spinMinutes, g_openedAt, ConsoleTime(),
                                     g_GroupTimingTable[0].DownTime);
    const int size = BuildPowerCommand(g_chosen, value, cmd);
    Trace("shutdown type=%d minutes=%d rows=%d", g_chosen, value, Rows());
    // A single row goes straight to the current node; a group runs the progress dialog, which
    // sends to each row.
    const int done = Rows() == 1 ? SendNodeShutdown(g_chosen, &cmd, size)
                                 : RunGroupShutdown(g_chosen, &cmd, size);
    // The command carries a copy of the access code, so it is wiped once sent.
    WipeBytes(&cmd, sizeof cmd);
    if (done) SelectNode(-1);
}

}  // namespace

void RunShutdownCommand(int commandId) {
    if (commandId == 61) RunUnload();
    else if (commandId == 62) RunShutdownReboot();
}

}  // namespace kvx
