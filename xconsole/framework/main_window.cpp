// The main window: a form with the menu bar and the status screen's drawing
// area, three quarters of the screen (never below the Linewatch's smallest
// legible size), with the console's own icon; the menu bar built from the
// menu table, and the dispatch of every menu command.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xconsole/dialogs/customize_alerts.h"
#include "xconsole/dialogs/log_view.h"
#include "xconsole/dialogs/periodic_graph.h"
#include "xconsole/dialogs/segment_dialogs.h"
#include "xconsole/dialogs/select_node.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/dialogs/shutdown_dialogs.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/linewatch.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"
// Toolkit headers: after the project's own (see x_console.h).
#include "xconsole/framework/help_viewer.h"

#include <X11/Xutil.h>
#include <Xm/CascadeB.h>
#include <Xm/DrawingA.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

namespace kvx {

// Builds the console's main window and menu bar and routes every menu command. CreateMainWindow
// makes the form and calls CreateMainMenuBar. That call creates one widget per menu-table entry,
// stores it back in the entry, attaches the help and cascade callbacks, and hands the menu model
// the hooks that push sensitivity and toggle state to those widgets. CreateMainWindow then sets
// the icon, adds the status drawing area, sizes and realizes the shell and creates the shared GC.
// Each menu widget carries its item id as callback data, which OnMenuCommand decodes and
// dispatches; g_cascading lets help and closing act on the menu that is open.
Widget g_MainForm = nullptr;
Widget g_MenuBar = nullptr;
Widget g_StatusArea = nullptr;
GC g_DrawGC = nullptr;
Pixmap g_IconPixmap = None;

namespace {

// Room for one label with its mnemonic marker stripped by StripMnemonic.
constexpr int kLabelSize = 128;
Widget g_aboutBox = nullptr;
Widget g_cascading = nullptr;  // the cascade being opened last

// Packs a menu id into toolkit client data through intptr_t; OnMenuCommand reverses the cast the
// same way.
XtPointer IdData(int id) { return reinterpret_cast<XtPointer>(static_cast<std::intptr_t>(id)); }

// Sensitivity hook for the menu model; an entry whose widget has not been created yet is skipped.
void ApplySensitive(MenuItem* item, bool on) {
    if (item->Widget) XtSetSensitive(static_cast<Widget>(item->Widget), on ? True : False);
}

// Only toggle buttons carry a state. The last argument False sets it without firing valueChanged,
// so SetMenuItemState never re-enters OnMenuCommand.
void ApplyState(MenuItem* item, bool on) {
    Widget w = static_cast<Widget>(item->Widget);
    if (w && XmIsToggleButton(w)) XmToggleButtonSetState(w, on ? True : False, False);
}

// A mnemonic of 0 leaves the widget's mnemonic unset; the localized string is freed once the label
// is set.
void SetLabel(Widget w, const char* text, int mnemonic) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    XtVaSetValues(w, XmNlabelString, s, nullptr);
    XmStringFree(s);
    if (mnemonic) XtVaSetValues(w, XmNmnemonic, static_cast<KeySym>(mnemonic), nullptr);
}

// Each table level ends at the first entry with a null Label. At depth 0 every entry becomes a
// cascade button with its own pulldown. Below that, an empty label makes a separator, a leading
// '_' makes a one-of-many toggle (the underscore is not shown), and anything else makes a push
// button. Each entry's widget is written back into e->Widget for the hooks and callback walks.
void CreateMenuItems(Widget parent, MenuItem* level, int depth) {
    for (MenuItem* e = level; e->Label; ++e) {
        char name[kLabelSize];
        int mnemonic = 0;
        Widget w = nullptr;
        if (depth == 0) {
            Widget pulldown =
                XmCreatePulldownMenu(parent, const_cast<char*>("pulldown"), nullptr, 0);
            StripMnemonic(name, sizeof name, e->Label, &mnemonic);
            w = XtVaCreateManagedWidget(name, xmCascadeButtonWidgetClass, parent, XmNsubMenuId,
                                        pulldown, nullptr);
            SetLabel(w, name, mnemonic);
            // Submenu is followed only here, so entries one level down take the separator, toggle
            // and push-button branches, and their own Submenu is not built.
            if (e->Submenu) CreateMenuItems(pulldown, e->Submenu, depth + 1);
        } else if (e->Label[0] == '\0') {
            w = XtVaCreateManagedWidget("separator", xmSeparatorWidgetClass, parent, nullptr);
        } else if (e->Label[0] == '_') {
            StripMnemonic(name, sizeof name, e->Label + 1, &mnemonic);
            w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, parent, XmNindicatorType,
                                        XmONE_OF_MANY, nullptr);
            SetLabel(w, name, mnemonic);
            XtAddCallback(w, XmNvalueChangedCallback, OnMenuCommand, IdData(e->Id));
        } else {
            StripMnemonic(name, sizeof name, e->Label, &mnemonic);
            w = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, nullptr);
            SetLabel(w, name, mnemonic);
            XtAddCallback(w, XmNactivateCallback, OnMenuCommand, IdData(e->Id));
            if (e->Accelerator) {
                // An accelerator without display text gets an empty accelerator label.
                XmString text = XmStringCreateLocalized(const_cast<char*>(e->AcceleratorText
                                                                              ? e->AcceleratorText
                                                                              : ""));
                XtVaSetValues(w, XmNaccelerator, e->Accelerator, XmNacceleratorText, text, nullptr);
                XmStringFree(text);
            }
        }
        e->Widget = w;
    }
}

Widget CreateMenuBar(Widget parent, MenuItem* table) {
    Widget bar = XmCreateMenuBar(parent, const_cast<char*>("menubar"), nullptr, 0);
    CreateMenuItems(bar, table, 0);
    XtManageChild(bar);
    return bar;
}

// Push buttons reach this through their arm callback with another reason and are ignored; only an
// opening cascade is recorded.
void OnMenuCascading(Widget w, XtPointer, XtPointer call) {
    const auto* cbs = static_cast<XmAnyCallbackStruct*>(call);
    if (cbs && cbs->reason == XmCR_CASCADING) g_cascading = w;
}

// Runs the menu bar's CleanupMenuBar action to take down the open menus; does nothing before any
// cascade has opened.
void CloseMenuBar() {
    if (g_cascading) XtCallActionProc(g_cascading, "CleanupMenuBar", nullptr, nullptr, 0);
}

// The help key on the menu bar: help for the menu that is open.
void OnMenuHelp(Widget, XtPointer, XtPointer call) {
    // Nothing happens before a cascade is opened or when that cascade has no help callback;
    // otherwise the menus close before its help runs.
    if (!g_cascading || XtHasCallbacks(g_cascading, XmNhelpCallback) != XtCallbackHasSome) return;
    Widget w = g_cascading;
    CloseMenuBar();
    XtCallCallbacks(w, XmNhelpCallback, call);
}

// Walks the whole tree: cascade buttons report on cascading, push buttons on arm, and toggles and
// separators get nothing. The client data is the entry itself.
void AddMenuCascadeCallbacks(MenuItem* table, XtCallbackProc callback) {
    for (MenuItem* e = table; e->Label; ++e) {
        Widget w = static_cast<Widget>(e->Widget);
        if (!w) continue;
        if (XmIsCascadeButton(w)) XtAddCallback(w, XmNcascadingCallback, callback, e);
        else if (XmIsPushButton(w)) XtAddCallback(w, XmNarmCallback, callback, e);
        if (e->Submenu) AddMenuCascadeCallbacks(e->Submenu, callback);
    }
}

// Every created widget, separators included, gets the help callback with its own id as data.
void AddMenuHelpCallbacks(MenuItem* table, XtCallbackProc callback) {
    for (MenuItem* e = table; e->Label; ++e) {
        if (e->Widget)
            XtAddCallback(static_cast<Widget>(e->Widget), XmNhelpCallback, callback, IdData(e->Id));
        if (e->Submenu) AddMenuHelpCallbacks(e->Submenu, callback);
    }
}

// Help asked for on the form outside any menu falls back to the general help.
void OnFormHelp(Widget, XtPointer, XtPointer) { ShowGeneralHelp(); }

// One of a group of toggles that the toolkit does not group: the command
// keeps one item set. Returns true when the choice changed.
bool ChooseRadio(int& current, int firstId, int chosen) {
    MenuItem* menu = g_MainMenu;
    // current is an offset from firstId. With current 0 and chosen 2, item firstId is cleared,
    // current becomes 2, item firstId + 2 is set and true is returned.
    const bool changed = chosen != current;
    if (changed) {
        SetMenuItemState(menu, firstId + current, false);
        current = chosen;
    }
    // Also when unchanged: the toolkit has just cleared the item the user chose again.
    SetMenuItemState(menu, firstId + current, true);
    return changed;
}

#ifdef KVX_TEST_BUILD
// Where the menu-bar entries are in the shell's window, for tests that open
// the menus with the pointer.
void TraceMenuGeometry(Widget shell) {
    // Test builds only, after the shell is realized, so that each entry has a window.
    Display* display = XtDisplay(shell);
    Trace("window 0x%lx", static_cast<unsigned long>(XtWindow(shell)));
    for (MenuItem* e = g_MainMenu; e->Label; ++e) {
        Widget w = static_cast<Widget>(e->Widget);
        if (!w || !XtWindow(w)) continue;
        int x = 0, y = 0;
        Window child;
        // Each entry's top-left corner in the shell window's coordinates.
        XTranslateCoordinates(display, XtWindow(w), XtWindow(shell), 0, 0, &x, &y, &child);
        Dimension width = 0, height = 0;
        XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
        Trace("cascade %d %d %d %u %u", e->Id, x, y, width, height);
    }
}
#endif

}  // namespace

// Runs after every widget exists, because the callback walks skip entries without one; the hooks
// are installed last.
Widget CreateMainMenuBar(Widget parent) {
    Widget bar = CreateMenuBar(parent, g_MainMenu);
    XtVaSetValues(bar, XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM,
                  XmNrightAttachment, XmATTACH_FORM, nullptr);
    XtAddCallback(bar, XmNhelpCallback, OnMenuHelp, nullptr);
    AddMenuHelpCallbacks(g_MainMenu, OnHelp);
    AddMenuCascadeCallbacks(g_MainMenu, OnMenuCascading);
    SetMenuWidgetHooks(ApplySensitive, ApplyState);
    return bar;
}

Widget CreateMainWindow(Widget shell) {
    XtVaSetValues(shell, XmNbaseWidth, 162, XmNbaseHeight, 100, nullptr);
    g_MainForm = XtVaCreateWidget("form", xmFormWidgetClass, shell, XmNresizePolicy, XmRESIZE_GROW,
                                  XmNfractionBase, 100, nullptr);
    g_MenuBar = CreateMainMenuBar(g_MainForm);
    XtAddCallback(g_MainForm, XmNhelpCallback, OnFormHelp, nullptr);
    XtManageChild(g_MainForm);

    // The eight extra bytes leave room for ".ico"; snprintf truncates a longer path.
    char path[ConsolePathSize + 8];
    std::snprintf(path, sizeof path, "%s.ico", g_Settings.ProgramPath);
    Pixel background = 0;
    XtVaGetValues(shell, XmNbackground, &background, nullptr);
    int width = 0, height = 0;
    g_IconPixmap = LoadIconFile(shell, path, &width, &height, background, GetIconScale(shell));
    // Without a loaded icon the shell keeps the window manager's default.
    if (g_IconPixmap != None) {
        XtVaSetValues(shell, XmNiconPixmap, g_IconPixmap, nullptr);
        SetWindowIcon(shell, g_IconPixmap, width, height);
    }

    g_StatusArea =
        XtVaCreateManagedWidget("text", xmDrawingAreaWidgetClass, g_MainForm, XmNresizePolicy,
                                XmRESIZE_GROW, XmNtopAttachment, XmATTACH_WIDGET, XmNtopWidget,
                                g_MenuBar, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                                XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, nullptr);
    // Exposure and resizing share one handler that redraws the status area.
    XtAddCallback(g_StatusArea, XmNexposeCallback, OnDrawAreaExposeResize, nullptr);
    XtAddCallback(g_StatusArea, XmNresizeCallback, OnDrawAreaExposeResize, nullptr);

    // Three quarters of the screen, never smaller than the window whose
    // status area keeps the Linewatch's digits whole (the menu bar above it
    // on one row); the window manager keeps it at least that large.
    XtWidgetGeometry bar{};
    // The bar's preferred size, asked for before realizing, sets the smallest window.
    XtQueryGeometry(g_MenuBar, nullptr, &bar);
    const int minWidth = std::max(LinewatchMinAreaWidth, static_cast<int>(bar.width));
    // The menu bar sits above the status area, so its height adds to the Linewatch minimum, while
    // the width is the larger of the two. On a 1920 x 1080 screen the window starts at 1440 x 810
    // unless a minimum is larger.
    const int minHeight = LinewatchMinAreaHeight + bar.height;
    Screen* screen = XtScreen(shell);
    const int shellWidth = std::max(WidthOfScreen(screen) * 3 / 4, minWidth);
    const int shellHeight = std::max(HeightOfScreen(screen) * 3 / 4, minHeight);
    XtVaSetValues(shell, XmNminWidth, minWidth, XmNminHeight, minHeight, XmNwidth,
                  static_cast<Dimension>(shellWidth), XmNheight,
                  static_cast<Dimension>(shellHeight), nullptr);
    // The windows must exist before their attributes change and before the GC is created on the
    // shell's window.
    XtRealizeWidget(shell);
    XSetWindowAttributes attributes;
    // ForgetGravity discards the area's contents on resize instead of shifting old pixels, so the
    // resize redraw starts from a blank area.
    attributes.bit_gravity = ForgetGravity;
    XChangeWindowAttributes(XtDisplay(shell), XtWindow(g_StatusArea), CWBitGravity, &attributes);
    g_DrawGC = XCreateGC(XtDisplay(shell), XtWindow(shell), 0, nullptr);
#ifdef KVX_TEST_BUILD
    TraceMenuGeometry(shell);
#endif
    return g_MainForm;
}

void OnMenuCommand(Widget, XtPointer client, XtPointer) {
    // The id packed by IdData when the widget was created.
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(client));
    Trace("command %d", id);
    switch (id) {
        case ItemSelectNode: RunSelectNodeDialog(); break;
        case ItemEnterCode: RunAccessCodeDialog(1); break;
        case ItemExit: ExitConsole(0);
        case ItemInputPhase1:
        case ItemInputPhase2:
        case ItemInputPhase3:
            // id - ItemInputPhase1 is the phase index 0-2. Only a change clears anything: the
            // input pane in the data view, or the whole Linewatch pane otherwise.
            if (ChooseRadio(g_Console.InputPhase, ItemInputPhase1, id - ItemInputPhase1))
                ClearPaneArea(g_Console.ScreenView == ViewData ? PaneInput : PaneLinewatch);
            break;
        case ItemOutputPhase1:
        case ItemOutputPhase2:
        case ItemOutputPhase3:
            if (ChooseRadio(g_Console.OutputPhase, ItemOutputPhase1, id - ItemOutputPhase1))
                ClearPaneArea(g_Console.ScreenView == ViewData ? PaneOutput : PaneLinewatch);
            break;
        case ItemViewData:
        case ItemViewLinewatch:
            // A change of view clears the Linewatch pane. Being in the data view also drops the
            // flowing paths, even when the choice did not change.
            if (ChooseRadio(g_Console.ScreenView, ItemViewData, id - ItemViewData))
                ClearPaneArea(PaneLinewatch);
            if (g_Console.ScreenView == ViewData) ClearPowerFlowPaths();
            break;
        case ItemCommPort:
        case ItemShutdownTiming:
        case ItemMaintenanceSchedule:
        case ItemUpsAccessCode:
        case ItemNetworkAccessCode:
        // These setup commands share one runner that tells them apart by id.
        case ItemPeriodicLogSetup: RunSetupCommand(id); break;
        case ItemCustomizeAlerts: CustomizeAlerts(); break;
        case ItemHardwareOptions: OpenHardwareOptions(); break;
        case ItemRestartDelay: OpenRestartDelay(); break;
        case ItemLoadSegments: OpenLoadSegmentConfig(); break;
        case ItemTestHardware:
        case ItemMaintenance:
        case ItemTestHardwareNetwork:
        case ItemMaintenanceNetwork: RunMaintenanceCommand(id); break;
        case ItemUnload:
        case ItemShutdownReboot: RunShutdownCommand(id); break;
        case ItemWeeklySchedule: OpenWeeklySchedule(); break;
        case ItemPowerLog:
        case ItemBatteryLog: ViewLog(id); break;
        case ItemPeriodicLog: OpenPeriodicLogGraph(); break;
        case ItemGeneralHelp: ShowGeneralHelp(); break;
        case ItemAbout: ShowAboutBox(); break;
        default: break;
    }
}

// Keeps at most one about box: a different box destroys the old one's parent, while passing the
// same box again keeps it.
void KeepAboutBox(Widget box) {
    if (g_aboutBox && g_aboutBox != box) XtDestroyWidget(XtParent(g_aboutBox));
    g_aboutBox = box;
}

}  // namespace kvx
