/*
 * Holds the fixed table of every dialog the console opens, each with its id, title and control
 * count, and finds a title by id with a linear scan of that table.
 */
#include "xconsole/framework/dialog_table.h"

namespace kvx {

// The entries run in rising id order, and the ids are distinct, although 1550 and 1600 carry the
// same title; the array size is fixed by DialogCount, so adding a dialog means raising that
// constant too.
const DialogEntry g_Dialogs[DialogCount] = {
    {1000, "About Keelvolt", 0},
    {1100, "Test Hardware For Selected Node", 4},
    {1200, "Preventive Maintenance For Selected Node", 4},
    {1300, "Power Log", 6},
    {1400, "Battery Management Log", 6},
    {1500, "Communications In Progress", 4},
    {1550, "Communications Port Setup", 9},
    {1600, "Communications Port Setup", 8},
    {1700, "Maintenance Schedule Setup", 7},
    {1800, "Shutdown Timing Setup", 7},
    {1850, "Periodic Log Setup", 9},
    {1900, "UPS Group Shutdown Timing Setup", 8},
    {2000, "Shutdown/Reboot Node", 7},
    {2100, "UPS Group Shutdown", 3},
    {2200, "Select Node", 7},
    {2300, "Building Node List", 4},
    {2400, "Test Hardware For Network", 5},
    {2500, "Preventive Maintenance For Network", 5},
    {2600, "Console Access Code Entry", 5},
    {2700, "Configure UPS Access Code", 5},
    {2800, "Configure Network UPS Access Codes", 7},
    {2900, "UPS Group Unload", 7},
    {3000, "Customize Alerts", 24},  // its controls as the dialog lists them
    {3100, "Configure Broadcasts", 8},
    {3200, "UPS Group List", 4},
    {3500, "Hardware Options Setup", 5},
    {3600, "Restart Delay", 7},
    {3750, "Weekly Shutdown Schedule", 13},
    {3800, "Periodic Log", 33},
    {4200, "Load Segment Configuration", 9},
};

// Walks all DialogCount entries and returns the first match, for example 2350, which lies between
// 2300 and 2400, gets nullptr.
const char* DialogTitle(int id) {
    for (const DialogEntry& d : g_Dialogs)
        if (d.Id == id) return d.Title;
    return nullptr;
}

}  // namespace kvx
