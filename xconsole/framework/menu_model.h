// The console's menu as one static table, the walk that finds an item by
// its command id, and which items a user may choose: the sensitivity and
// toggle state of every item as the console last set them. The toolkit's
// widgets follow through two hooks, so the rules themselves run (and are
// tested) without a display.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/config_records.h"

namespace kvx {

// One entry of a menu level; a level ends with an entry whose label is
// absent. An entry with a submenu is a menu-bar entry, whose id names the
// whole pull-down; every other entry is an item whose callback gets its id.
struct MenuItem {
    void* Widget;       // the toolkit widget, once the menu is built
    const char* Label;  // '&' marks the mnemonic; leading '_' a radio toggle; "" a separator
    int Id;
    const char* Accelerator;      // none in this menu
    const char* AcceleratorText;  // none in this menu
    MenuItem* Submenu;
};

enum MenuId : int {
    MenuFile = 20,
    ItemSelectNode = 21,
    ItemEnterCode = 22,
    ItemExit = 23,
    MenuView = 30,
    ItemInputPhase1 = 31,
    ItemInputPhase2 = 32,
    ItemInputPhase3 = 33,
    ItemOutputPhase1 = 34,
    ItemOutputPhase2 = 35,
    ItemOutputPhase3 = 36,
    ItemViewData = 37,
    ItemViewLinewatch = 38,
    MenuSetup = 40,
    ItemCommPort = 41,
    ItemShutdownTiming = 42,
    ItemMaintenanceSchedule = 43,
    ItemUpsAccessCode = 44,
    ItemNetworkAccessCode = 45,
    ItemCustomizeAlerts = 46,
    ItemHardwareOptions = 47,
    ItemRestartDelay = 48,
    ItemLoadSegments = 49,
    ItemPeriodicLogSetup = 445,
    MenuMaintenance = 50,
    ItemTestHardware = 51,
    ItemMaintenance = 52,
    ItemTestHardwareNetwork = 53,
    ItemMaintenanceNetwork = 54,
    MenuShutdown = 60,
    ItemUnload = 61,
    ItemShutdownReboot = 62,
    ItemWeeklySchedule = 63,
    MenuLogs = 70,
    ItemPowerLog = 71,
    ItemBatteryLog = 72,
    ItemPeriodicLog = 73,
    MenuHelp = 80,
    ItemGeneralHelp = 81,
    ItemAbout = 82,
};

constexpr int MenuIdLimit = 446;  // ids are below this

extern MenuItem g_MainMenu[];

// The entry with that command id anywhere in the tree (depth first,
// descending only through menu-bar entries), or nullptr.
MenuItem* FindMenuItem(MenuItem* table, int id);

// Copies `label` into `dest` (of `size` bytes) without its '&'; `mnemonic`
// gets the character that followed the '&', 0 when there is none. Returns
// the end of the copied text.
char* StripMnemonic(char* dest, std::size_t size, const char* label, int* mnemonic);

// What the toolkit does when the console changes an item (the hooks are
// empty until the menu is built).
using MenuWidgetHook = void (*)(MenuItem* item, bool on);
void SetMenuWidgetHooks(MenuWidgetHook sensitive, MenuWidgetHook state);

// Every item sensitive and no toggle set, as a freshly built menu is.
void ResetMenuModel();

// Sensitivity of an item, or of a whole pull-down by its menu-bar id; the
// set state of a toggle item. Unknown ids do nothing.
void SetMenuItemSensitive(MenuItem* table, int id, bool on);
void SetMenuItemState(MenuItem* table, int id, bool on);
bool MenuItemSensitive(int id);
bool MenuItemState(int id);

// The items a node's system information allows, after its type-0 request
// ended with `status`: with 17, by the node's map of supported types, its
// authorised flag and stand-alone mode; with any other status the items
// that need a live, authorised node go insensitive and the rest stay.
void ApplySystemInfoRules(const SystemInfo& info, bool standAlone, int status);

}  // namespace kvx
