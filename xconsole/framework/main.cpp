// kvxconX, the graphical console: reads its command line, starts the
// toolkit and its main window, makes the first contact with a monitor and
// runs the event loop for the rest of the process.

#include <cstdio>

#include "common/scrambler.h"
#include "xconsole/dialogs/alert_rules.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/select_node.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_discovery.h"
#include "xconsole/framework/node_select.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"
// Toolkit headers: after the project's own (see x_console.h).
#include "xconsole/framework/help_viewer.h"

#include <Xm/Xm.h>

using namespace kvx;

namespace {

String g_fallbackResources[] = {
    const_cast<char*>("*fontList: -*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1"),
    nullptr,
};

[[noreturn]] void FailStartup(int code) {
    if (code == TextUsage) {
        std::fputs(GetStatusText(TextUsage), stdout);
        std::fflush(stdout);
    } else {
        ShowMessageBox(g_MainForm, StatusCodeText(code), GetStatusText(TextCannotContinue));
    }
    ExitConsole(code);
}

}  // namespace

int main(int argc, char** argv) {
    // The user's file-creation mask stays; the console's own files are made private.
    ResetConsoleSettings();
    if (!ParseCommandLine(argc, argv)) {
        std::fputs(GetStatusText(TextUsage), stdout);
        std::fflush(stdout);
        return 0;
    }
    // The code leaves the argument list before the toolkit can publish it.
    HideAccessCodeWords(argc, argv);
    OpenTrace();

    ResetConsoleState();
    FreeNodeTable();
    ResetMenuModel();
    InitGraphCaptions();
    InitAlertNames();
    SetPaneRectangles();

    g_MainShell = CreateAppShell(&g_App, nullptr, 0, &argc, argv, OnMainWindowClose, nullptr,
                                 g_fallbackResources);
    InitDialogKit();
    InstallCommWaitDialog();
    AllocateColors();
    Display* display = XtDisplay(g_MainShell);

    GrabBusyPointer(display);
    LoadFontList("*helv*");
    LoadBitmaps();
    CreateMainWindow(g_MainShell);
    ReleaseBusyPointer(display);
    StartControlDriver();

    InstallSignals();
    g_Console.ConsoleNow = ConsoleTime();

    MenuItem* menu = g_MainMenu;
    for (const int id : {MenuFile, MenuView, MenuSetup, MenuShutdown, MenuMaintenance, MenuLogs})
        SetMenuItemSensitive(menu, id, false);
    SetMenuItemState(menu, ItemViewData, false);
    SetMenuItemState(menu, ItemViewLinewatch, true);
    XFlush(display);

    LoadMakerAndHelpFiles();
    SelectNode(-1);
    const int network = InitNetwork();
    StartTimers();
    if (network != 0) FailStartup(network);

    ScrambleBuffer(g_Settings.AccessCode, AccessCodeSize);
    // Without "-a" the code is asked for once the access-code dialog exists;
    // until then it stays empty.
    if (!g_Settings.AccessCodeGiven) RunAccessCodeDialog(0);

    int result = 0;
    bool direct = false;
    if (g_Settings.HostName[0] != '\0') {
        result = AttachInitialNode(g_Settings.HostName);
        direct = result == 0;
    } else if (AttachInitialNode(nullptr) == 0) {
        direct = true;
    } else if (!g_Settings.StandAlone) {
        // A silent local node: the monitors of the local networks to choose from.
        result = PollNetworkForMonitors();
    }
    if (result != 0) FailStartup(result);

    if (direct) SelectNode(0);
    else if (!g_Settings.StandAlone) RunSelectNodeDialog();

    // Stand-alone there is no node list to choose from, node or not.
    if (g_Settings.StandAlone) SetMenuItemSensitive(menu, ItemSelectNode, false);
    SetMenuItemSensitive(menu, MenuFile, true);
    Trace("ready");
    RunEventLoop(g_App);
}
