/*
 * Makes another node current, or none when node is negative. The five main menus are disabled
 * first, and only View is enabled again when a node is chosen. The node is stored in g_Console
 * before BuildGroupList and ResetPollItems run. Every pane is refreshed at the end, so none keeps
 * the previous node's view.
 */
#include "xconsole/framework/node_select.h"

#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/trace.h"

namespace kvx {

void SelectNode(int node) {
    MenuItem* menu = g_MainMenu;
    for (const int id : {MenuSetup, MenuView, MenuShutdown, MenuMaintenance, MenuLogs})
        SetMenuItemSensitive(menu, id, false);
    g_Console.CurrentNode = node;
    // The node and, for a group controller, its members: what the timing and
    // shutdown commands work on.
    BuildGroupList();
    ResetPollItems();
    Trace("select %d", node);
    if (node < 0) {
        StatusLineCode(StatusNoNode);
    } else {
        SetMenuItemSensitive(menu, MenuView, true);
        g_Console.InputPhase = 0;
        g_Console.OutputPhase = 0;
        // Each phase item in this id range is disabled, and only the first input and first output
        // items are set, which matches the phases reset to 0 above.
        for (int id = ItemInputPhase1; id <= ItemOutputPhase3; ++id) {
            SetMenuItemSensitive(menu, id, false);
            SetMenuItemState(menu, id, id == ItemInputPhase1 || id == ItemOutputPhase1);
        }
        StatusLineCode(StatusContacting2);
    }
    for (const int pane :
         {PaneStatusLine, PaneNodeInfo, PaneOutput, PaneInput, PaneBattery, PaneOperational})
        RefreshPane(pane);
}

}  // namespace kvx
