// The Maintenance menu on the toolkit: a test of the selected node (1100,
// 1200) or of every authorised monitor of a network (2400, 2500), followed
// to its end. The steps and texts are in maintenance_rules.h.

#include <cstring>
#include <new>

#include "xconsole/dialogs/maintenance_rules.h"
#include "xconsole/dialogs/shutdown_dialogs.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// The wait passed to WaitAndPump on each loop pass, in milliseconds. The network loop waits half
// as long because each of its passes advances only one node's test, in turn.
constexpr int kNodeLoopMs = 100;
constexpr int kNetworkLoopMs = 50;

// Set while a test dialog's loop runs. Both Run functions return at once while it is set, so only
// one test dialog is open at a time; the dialog's close button clears it to end the loop.
bool g_testOpen = false;

// Start, and in a network dialog the network list, follow whether tests run.
void FollowRunning(Widget dialog, bool network) {
    // Control ids are offsets from the dialog id; +2 is the network list. StartSensitive holds the
    // last setting, so controls change only when Running moves between zero and nonzero, not on
    // every pass.
    const int id = g_TestRun.DialogId;
    if (g_TestRun.Running == 0 && !g_TestRun.StartSensitive) {
        EnableControl(dialog, g_TestRun.StartId);
        if (network) {
            EnableControl(dialog, id + 2);
            SelectListRow(dialog, id + 2, g_ChosenNetwork);
        }
        g_TestRun.StartSensitive = true;
    } else if (g_TestRun.Running > 0 && g_TestRun.StartSensitive) {
        DisableControl(dialog, g_TestRun.StartId);
        if (network) {
            // The selection is cleared before the list is disabled. NetworkTestDialogProc also
            // ignores selections while Running is above 0.
            SelectListRow(dialog, id + 2, -1);
            DisableControl(dialog, id + 2);
        }
        g_TestRun.StartSensitive = false;
    }
}

void StartTestRun(int dialogId, int startId) {
    // Clears every shared field, so Running starts at 0 and a StartRequested left from an earlier
    // dialog is dropped. StartSensitive is set true so that FollowRunning changes nothing while no
    // test runs.
    g_TestRun = TestRun{};
    g_TestRun.StartSensitive = true;
    g_TestRun.DialogId = dialogId;
    g_TestRun.StartId = startId;
}

// ---- One node ------------------------------------------------------------------

void NodeTestDialogProc(Widget, int id, void*) {
    // Start only sets a request, and the loop in RunNodeTest acts on it after its next pump. A
    // press while a test is running is ignored.
    if (id == g_TestRun.DialogId + 2) {
        if (g_TestRun.Running == 0) g_TestRun.StartRequested = true;
    } else if (id == g_TestRun.DialogId + 3) {
        // The UPS's test goes on; only the watching ends.
        g_testOpen = false;
    }
}

// NoteTestShown records the state and the second that were drawn, so TestTextStale asks for a
// redraw only when the state changes or, while running, when the clock moves on.
void ShowNodeTest(Widget dialog, NodeTestState& t) {
    const std::time_t now = ConsoleTime();
    char text[RowTextSize];
    FormatTestText(text, sizeof text, t, now);
    SetLabelText(dialog, g_TestRun.DialogId + 1, text);
    NoteTestShown(t, now);
}

void RunNodeTest(int dialogId) {
    if (g_testOpen) return;
    const int node = g_Console.CurrentNode;
    if (!ValidNode(node)) return;
    // Heap state, freed only after ReleaseTestRequests, because an outstanding request writes its
    // answer into t->Answer.
    auto* t = new (std::nothrow) NodeTestState;
    if (!t) return;
    // Dialog 1100 prefers the hardware script and 1200 the maintenance one. The state starts Idle,
    // so nothing is sent until Start.
    ResetNodeTest(*t, node, ChooseTestScript(node, dialogId == 1100));
    StartTestRun(dialogId, dialogId + 2);
    Widget dialog = CreateDialog(dialogId, NodeTestDialogProc);
    if (!dialog) {
        delete t;
        return;
    }
    g_testOpen = true;
    ShowNodeTest(dialog, *t);
    while (g_testOpen) {
        WaitAndPump(-1, kNodeLoopMs);
        // The close button may have cleared the flag during the pump; the test is then not
        // advanced again.
        if (!g_testOpen) break;
        if (g_TestRun.Running > 0) {
            AdvanceTestScript(*t);
            if (TestTextStale(*t, ConsoleTime())) ShowNodeTest(dialog, *t);
        }
        if (g_TestRun.StartRequested) {
            g_TestRun.StartRequested = false;
            // Only a finished test (Passed or later, which includes Idle and RequestFailed)
            // restarts. RestartNodeTest raises Running, and FollowRunning then disables Start.
            if (t->State >= TestPassed) {
                RestartNodeTest(*t);
                ShowNodeTest(dialog, *t);
            }
        }
        FollowRunning(dialog, false);
    }
    // Before the state goes: an answer still on its way finds no slot.
    ReleaseTestRequests(*t);
    Trace("test-dialog done state=%d", t->State);
    DestroyDialog(dialog);
    delete t;
}

// ---- A network -------------------------------------------------------------------

NodeTestState* g_states = nullptr;
int g_capacity = 0;
int g_listed = 0;
bool g_hardware = true;

void ChooseNetwork(Widget dialog, int row) {
    // The old states' requests are released before FillTestNodeList resets the same array;
    // otherwise a late answer would land in a reused Answer buffer.
    for (int i = 0; i < g_listed; ++i) ReleaseTestRequests(g_states[i]);
    g_ChosenNetwork = row;
    CollectTestNodes();
    g_listed = FillTestNodeList(g_states, g_capacity, g_hardware);
    SetListCount(dialog, g_TestRun.DialogId + 1, g_listed);
    Trace("test-network row=%d nodes=%d", row, g_listed);
}

void NetworkTestDialogProc(Widget dialog, int id, void* call) {
    const int base = g_TestRun.DialogId;
    auto* req = static_cast<RowRequest*>(call);
    if (id == base + 1) {
        if (!req) return;
        if (req->Reason == RowTextReason && req->Text && req->TextSize > 0) {
            // Rows are drawn on demand. A row outside the listed states gets empty text.
            if (req->Row < 0 || req->Row >= g_listed) {
                req->Text[0] = '\0';
                return;
            }
            NodeTestState& t = g_states[req->Row];
            FormatTestRow(req->Text, static_cast<std::size_t>(req->TextSize), t, ConsoleTime());
            // Marking the row as shown here pairs with RefreshListRow in the loop: a stale row is
            // refreshed, redrawn through this branch, and noted again.
            NoteTestShown(t, ConsoleTime());
        } else if (req->Reason == RowSelectReason || req->Reason == RowDefaultReason) {
            // The node list only shows.
            SelectListRow(dialog, base + 1, -1);
        }
    } else if (id == base + 2) {
        if (!req) return;
        if (req->Reason == RowTextReason && req->Text && req->TextSize > 0) {
            FormatNetworkRow(req->Text, req->TextSize, req->Row);
        } else if (req->Reason == RowSelectReason && req->Row >= 0 && g_TestRun.Running == 0 &&
                   req->Row != g_ChosenNetwork && req->Row <= g_Networks.Count) {
            ChooseNetwork(dialog, req->Row);
        }
    } else if (id == base + 3) {
        if (g_TestRun.Running == 0) g_TestRun.StartRequested = true;
    } else if (id == base + 4) {
        g_testOpen = false;
    }
}

void RunNetworkTest(int dialogId) {
    if (g_testOpen) return;
    // At least one slot. FillTestNodeList stops at this capacity, so each known node can have a
    // slot.
    g_capacity = g_Nodes.Count > 0 ? g_Nodes.Count : 1;
    g_states = new (std::nothrow) NodeTestState[static_cast<std::size_t>(g_capacity)];
    if (!g_states) {
        ShowMessageBox(g_MainShell, GetStatusText(87), GetStatusText(88));
        return;
    }
    g_listed = 0;
    // Dialog 2400 prefers hardware scripts and 2500 maintenance scripts.
    g_hardware = dialogId == 2400;
    StartTestRun(dialogId, dialogId + 3);
    Widget dialog = CreateDialog(dialogId, NetworkTestDialogProc);
    if (!dialog) {
        delete[] g_states;
        g_states = nullptr;
        return;
    }
    g_testOpen = true;
    // -1 means no network has been chosen yet, so any row, row 0 included, counts as a new choice.
    g_ChosenNetwork = -1;
    SetListCount(dialog, dialogId + 2, g_Networks.Count + 1);
    SelectListRow(dialog, dialogId + 2, 0);
    int turn = 0;
    while (g_testOpen) {
        if (g_TestRun.Running > 0 && g_listed > 0) {
            // One node is advanced per pass, in turn. With 3 listed, turn runs 0, 1, 2, 0; the
            // modulo keeps it in range when a new choice lists fewer nodes.
            turn %= g_listed;
            NodeTestState& t = g_states[turn];
            AdvanceTestScript(t);
            if (TestTextStale(t, ConsoleTime())) RefreshListRow(dialog, dialogId + 1, turn);
            ++turn;
        }
        WaitAndPump(-1, kNetworkLoopMs);
        if (!g_testOpen) break;
        if (g_TestRun.StartRequested) {
            g_TestRun.StartRequested = false;
            for (int i = 0; i < g_listed; ++i) {
                // Only finished tests restart, so a node whose test still runs keeps its progress.
                if (g_states[i].State < TestPassed) continue;
                RestartNodeTest(g_states[i]);
                RefreshListRow(dialog, dialogId + 1, i);
            }
        }
        FollowRunning(dialog, true);
    }
    for (int i = 0; i < g_listed; ++i) ReleaseTestRequests(g_states[i]);
    Trace("test-dialog done nodes=%d", g_listed);
    DestroyDialog(dialog);
    delete[] g_states;
    g_states = nullptr;
    g_listed = 0;
    // A dialog closed with no choice leaves row 0 (all networks) rather than -1.
    if (g_ChosenNetwork < 0) g_ChosenNetwork = 0;
}

}  // namespace

// Menu command ids choose the dialog id; other ids do nothing.
void RunMaintenanceCommand(int commandId) {
    switch (commandId) {
        case 51: RunNodeTest(1100); break;
        case 52: RunNodeTest(1200); break;
        case 53: RunNetworkTest(2400); break;
        case 54: RunNetworkTest(2500); break;
        default: break;
    }
}

}  // namespace kvx
