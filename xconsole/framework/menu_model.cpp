/*
 * Keeps the console's menu tree as static tables, each ended by an entry with a null label, and
 * tracks every item's sensitivity and toggle state in two arrays indexed directly by command id.
 * The setters first look the id up in the given table, so only ids naming a real, non-separator
 * entry change the arrays, and then pass the change to whichever toolkit hook is installed.
 * ApplySystemInfoRules turns a node's supported-message map and authorised flag into setter calls,
 * first item by item and then for each whole pull-down.
 */
#include "xconsole/framework/menu_model.h"

#include <cstring>

#include "wire/message.h"
#include "xconsole/framework/trace.h"

namespace kvx {

namespace {

// Each level ends at the entry with a null label, which is where FindMenuItem stops; entries with
// label "" and id 0 are separators, and the lookup skips them.
MenuItem g_fileMenu[] = {
    {nullptr, "&Select Node ...", ItemSelectNode, nullptr, nullptr, nullptr},
    {nullptr, "&Enter Console Access Code ...", ItemEnterCode, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "E&xit", ItemExit, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_viewMenu[] = {
    {nullptr, "_&Input Phase 1", ItemInputPhase1, nullptr, nullptr, nullptr},
    {nullptr, "_I&nput Phase 2", ItemInputPhase2, nullptr, nullptr, nullptr},
    {nullptr, "_In&put Phase 3", ItemInputPhase3, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "_&Output Phase 1", ItemOutputPhase1, nullptr, nullptr, nullptr},
    {nullptr, "_O&utput Phase 2", ItemOutputPhase2, nullptr, nullptr, nullptr},
    {nullptr, "_Ou&tput Phase 3", ItemOutputPhase3, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "_&Data", ItemViewData, nullptr, nullptr, nullptr},
    {nullptr, "_Line&watch", ItemViewLinewatch, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_setupMenu[] = {
    {nullptr, "&Communications Port ...", ItemCommPort, nullptr, nullptr, nullptr},
    {nullptr, "&Shutdown Timing ...", ItemShutdownTiming, nullptr, nullptr, nullptr},
    {nullptr, "&Maintenance Schedule ...", ItemMaintenanceSchedule, nullptr, nullptr, nullptr},
    {nullptr, "&UPS Access Code ...", ItemUpsAccessCode, nullptr, nullptr, nullptr},
    {nullptr, "Customize &Alerts ...", ItemCustomizeAlerts, nullptr, nullptr, nullptr},
    {nullptr, "Periodic Log Setup ...", ItemPeriodicLogSetup, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "Configure &Harware Options ...", ItemHardwareOptions, nullptr, nullptr, nullptr},
    {nullptr, "&Restart Delay ...", ItemRestartDelay, nullptr, nullptr, nullptr},
    {nullptr, "&Load Segment Configuration ...", ItemLoadSegments, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "U&PS Access Code for Network ...", ItemNetworkAccessCode, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_maintenanceMenu[] = {
    {nullptr, "&Test Hardware ...", ItemTestHardware, nullptr, nullptr, nullptr},
    {nullptr, "&Preventive Maintenance ...", ItemMaintenance, nullptr, nullptr, nullptr},
    {nullptr, "", 0, nullptr, nullptr, nullptr},
    {nullptr, "Test &Hardware for Network ...", ItemTestHardwareNetwork, nullptr, nullptr, nullptr},
    {nullptr, "Preventive &Maintenance for Network ...", ItemMaintenanceNetwork, nullptr, nullptr,
     nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_shutdownMenu[] = {
    {nullptr, "&Unload Power Monitor ...", ItemUnload, nullptr, nullptr, nullptr},
    {nullptr, "&Shutdown/Reboot System ...", ItemShutdownReboot, nullptr, nullptr, nullptr},
    {nullptr, "&Weekly Schedule ...", ItemWeeklySchedule, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_logsMenu[] = {
    {nullptr, "View/Clear &Power Event Log ...", ItemPowerLog, nullptr, nullptr, nullptr},
    {nullptr, "View/Clear &Battery Management Log ...", ItemBatteryLog, nullptr, nullptr, nullptr},
    {nullptr, "View/Clear &Periodic Log ...", ItemPeriodicLog, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

MenuItem g_helpMenu[] = {
    {nullptr, "&General Usage ...", ItemGeneralHelp, nullptr, nullptr, nullptr},
    {nullptr, "&About ...", ItemAbout, nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

// Indexed by the command id itself, so an id as high as ItemPeriodicLogSetup (445) needs every
// MenuIdLimit slot. Static storage starts both arrays all false, so every item reads insensitive
// until ResetMenuModel runs.
bool g_sensitive[MenuIdLimit];
bool g_state[MenuIdLimit];
// Null until SetMenuWidgetHooks is called; until then the setters update only the arrays.
MenuWidgetHook g_sensitiveHook = nullptr;
MenuWidgetHook g_stateHook = nullptr;

bool ValidId(int id) { return id > 0 && id < MenuIdLimit; }

}  // namespace

MenuItem g_MainMenu[] = {
    {nullptr, "&File", MenuFile, nullptr, nullptr, g_fileMenu},
    {nullptr, "&View", MenuView, nullptr, nullptr, g_viewMenu},
    {nullptr, "&Setup", MenuSetup, nullptr, nullptr, g_setupMenu},
    {nullptr, "&Maintenance", MenuMaintenance, nullptr, nullptr, g_maintenanceMenu},
    {nullptr, "Shut&down", MenuShutdown, nullptr, nullptr, g_shutdownMenu},
    {nullptr, "&Logs", MenuLogs, nullptr, nullptr, g_logsMenu},
    {nullptr, "F1=&Help", MenuHelp, nullptr, nullptr, g_helpMenu},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};

// Depth-first search that returns the first match, so an id placed twice resolves to the earlier
// entry. Id 0 never matches, because separators have an empty label, and a null table gives
// nullptr.
MenuItem* FindMenuItem(MenuItem* table, int id) {
    for (MenuItem* e = table; e && e->Label; ++e) {
        if (e->Id == id && e->Label[0] != '\0') return e;
        if (e->Submenu) {
            if (MenuItem* found = FindMenuItem(e->Submenu, id)) return found;
        }
    }
    return nullptr;
}

// Every '&' is dropped and the character after it is kept; when there are several, the last '&'
// sets the mnemonic. Example: "E&xit" with size 16 gives "Exit", mnemonic 'x', and returns dest +
// 4. With size 3 it gives "Ex" and still sets 'x'. The returned pointer is at the NUL, so a caller
// can append there.
char* StripMnemonic(char* dest, std::size_t size, const char* label, int* mnemonic) {
    if (mnemonic) *mnemonic = 0;
    std::size_t n = 0;
    if (size == 0) return dest;
    for (const char* p = label; p && *p && n + 1 < size; ++p) {
        if (*p == '&') {
            if (mnemonic && p[1] != '\0') *mnemonic = static_cast<unsigned char>(p[1]);
            continue;
        }
        dest[n++] = *p;
    }
    dest[n] = '\0';
    return dest + n;
}

void SetMenuWidgetHooks(MenuWidgetHook sensitive, MenuWidgetHook state) {
    g_sensitiveHook = sensitive;
    g_stateHook = state;
}

void ResetMenuModel() {
    for (bool& s : g_sensitive) s = true;
    for (bool& s : g_state) s = false;
}

void SetMenuItemSensitive(MenuItem* table, int id, bool on) {
    MenuItem* item = FindMenuItem(table, id);
    if (!item || !ValidId(id)) return;
    // The trace fires only on a real change, but the hook runs on every set, so the widget is
    // re-synced even when the array already held the value.
    if (g_sensitive[id] != on) Trace("sensitive %d %d", id, on ? 1 : 0);
    g_sensitive[id] = on;
    if (g_sensitiveHook) g_sensitiveHook(item, on);
}

void SetMenuItemState(MenuItem* table, int id, bool on) {
    MenuItem* item = FindMenuItem(table, id);
    if (!item || !ValidId(id)) return;
    if (g_state[id] != on) Trace("state %d %d", id, on ? 1 : 0);
    g_state[id] = on;
    if (g_stateHook) g_stateHook(item, on);
}

bool MenuItemSensitive(int id) { return ValidId(id) && g_sensitive[id]; }
bool MenuItemState(int id) { return ValidId(id) && g_state[id]; }

void ApplySystemInfoRules(const SystemInfo& info, bool standAlone, int status) {
    MenuItem* menu = g_MainMenu;
    // Without a good reply only the listed items and their pull-downs are switched off, and
    // nothing is switched back on here. A later call with a good status is needed to restore them.
    if (status != StatusCommOk) {
        for (const int id :
             {ItemCommPort, MenuSetup, ItemTestHardware, ItemMaintenance, MenuMaintenance,
              ItemShutdownReboot, MenuShutdown, ItemPowerLog, ItemBatteryLog, MenuLogs})
            SetMenuItemSensitive(menu, id, false);
        return;
    }
    const std::uint8_t* m = info.SupportedTypes;
    const bool authorised = info.AuthorisedFlag != 0;
    // Returns the value it set, so each group's `any |=` chain records whether at least one item
    // of that pull-down ended up sensitive.
    auto set = [menu](int id, bool on) {
        SetMenuItemSensitive(menu, id, on);
        return on;
    };
    set(ItemSelectNode, !standAlone);

    // An m[...] entry is nonzero when the node supports that message type, and most items need
    // both the read and the write message.
    bool any = false;
    // Setup's pull-down opens only when some item here is sensitive and the node is authorised. An
    // unauthorised node leaves these items sensitive but the whole pull-down closed.
    any |= set(ItemCommPort, m[MsgGetUpsSettings] && m[MsgSetUpsSettings]);
    any |= set(ItemCustomizeAlerts, m[MsgGetAlert] && m[MsgCommitAlerts]);
    any |= set(ItemRestartDelay, m[MsgGetRestartDelays]);
    any |= set(ItemHardwareOptions, m[MsgGetHardwareOptions]);
    any |= set(ItemLoadSegments, m[MsgGetComputer]);
    any |= set(ItemMaintenanceSchedule, m[MsgGetTestInterval] && m[MsgSetTestInterval]);
    any |= set(ItemNetworkAccessCode, !standAlone);
    any |= set(ItemShutdownTiming, m[MsgGetShutdownTiming] && m[MsgSetShutdownTiming]);
    any |= set(ItemPeriodicLogSetup, m[MsgGetDataLogSetup] && m[MsgSetDataLogSetup]);
    set(MenuSetup, any && authorised);

    // Maintenance is not gated by the authorised flag. On a networked console the two network
    // items keep it open, while the local test items still need authorisation.
    any = false;
    any |= set(ItemTestHardwareNetwork, !standAlone);
    any |= set(ItemMaintenanceNetwork, !standAlone);
    // Either test message enables both items. Example: stand-alone and unauthorised, tests is
    // false and both network items are false, so the Maintenance pull-down goes insensitive.
    const bool tests = (m[MsgStartHardwareTest] || m[MsgStartMaintenanceTest]) && authorised;
    any |= set(ItemTestHardware, tests);
    any |= set(ItemMaintenance, tests);
    set(MenuMaintenance, any);

    any = false;
    // Any one of the three shutdown messages enables the combined item; Shutdown's pull-down also
    // needs authorisation.
    any |= set(ItemShutdownReboot, m[MsgReboot] || m[MsgTimedShutdown] || m[MsgPermanentShutdown]);
    any |= set(ItemWeeklySchedule, m[MsgGetWeeklySchedule]);
    any |= set(ItemUnload, m[MsgUnloadMonitor]);
    set(MenuShutdown, any && authorised);

    any = false;
    // Logs, like Maintenance, ignores the authorised flag. ItemEnterCode, ItemUpsAccessCode and
    // the View and Help items are never set here and keep whatever state they had.
    any |= set(ItemPowerLog, m[MsgGetPowerLogLines] && m[MsgGetPowerLogSize]);
    any |= set(ItemBatteryLog, m[MsgGetBatteryLogLines] && m[MsgGetBatteryLogSize]);
    any |= set(ItemPeriodicLog, m[MsgReadDataLog] && m[MsgGetDataLogSetup]);
    set(MenuLogs, any);
}

}  // namespace kvx
