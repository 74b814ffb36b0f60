/*
 * Builds the text console's menus, forms and the handlers behind their items, and works the
 * monitor's settings, group timing, tests, shutdowns, UPS readings and log exports through the
 * requests in console_client. Settings live in this file's working copies: SettingsToForm writes
 * them into the form fields, FormToSettings reads the fields back and raises a changed flag, and
 * the save paths send them to the node or to a group row's monitor and then read them back. Each
 * handler runs from the menu loop with its item's data pointer and ends by redrawing g_CurrentMenu
 * or by setting g_LeaveMenu. Items whose message type is missing from the node's SupportedTypes
 * are disabled before their menu runs. The public helpers at the end parse yes/no and number
 * answers, format readings, page the view and check group totals.
 */
#include "textconsole/console_screens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "common/shown_text.h"
#include "textconsole/code_entry.h"
#include "textconsole/console_client.h"
#include "wire/log_records.h"

namespace kvx {

namespace {

// The installer's values: "Restore Defaults" puts back what a fresh
// installation has.
constexpr std::uint16_t DefaultInterval = 180;

constexpr int FormLabelWidth = 50;
constexpr int NodeLabelWidth = 21;
// PrintViewLines is not involved: ExportLog cuts each log line at this many characters, or sooner
// at its terminator.
constexpr int ExportLineLength = 74;
// PrintViewLines pauses before the line at index 22, 45, 68 and so on: 22 lines first, then 23
// between pauses.
constexpr int ViewPauseEvery = 23;
// The timed shutdown's default, lowest and highest minutes to stay down, matching the "5-999" in
// its prompt.
constexpr int DefaultDownMinutes = 5;
constexpr int MinDownMinutes = 5;
constexpr int MaxDownMinutes = 999;

// ---- Settings held while configuring ---------------------------------------

UpsSettings g_working;
// The UPS settings as last read successfully; SaveSettings sends the port only when the working
// port name differs from this one.
UpsSettings g_lastRead;
// The working timing and interval values the forms show, 16 bits like the wire settings; for a
// controller, the timings are those of the group row being edited.
std::uint16_t g_wink = 0;
std::uint16_t g_countdown = 0;
std::uint16_t g_delay = 0;
std::uint16_t g_interval = 0;
// A controller saves its port and interval from the configure menu and its
// timings from the group timing screen: each has its own changed flag. A
// stand-alone node saves all four together and uses only the first.
bool g_configChanged = false;
// Set only for a controller's timing fields; LeaveConfigureMenu checks it when leaving the group
// timing menu and g_configChanged for the other menus.
bool g_timingChanged = false;
// The row chosen on the group timing screen or for an unload: 1 the
// controller, n + 1 the n-th member; 0 none yet.
int g_selectedRow = 0;
// The menu the save prompt was raised from; SaveChangedSettings uses it to choose between
// SaveGroupTiming and SaveSettings.
TextMenu* g_savingMenu = nullptr;

// The node's role, from the system information held in g_Console.
std::uint8_t Role() { return g_Console.Info.NodeRole; }

bool Supports(int type) {
    // A type outside the SupportedTypes table counts as unsupported rather than indexing past it.
    return type >= 0 && type < static_cast<int>(sizeof g_Console.Info.SupportedTypes) &&
           g_Console.Info.SupportedTypes[type] != 0;
}

// ---- Forms -----------------------------------------------------------------

// The monitor's own ranges: what it takes, and what the installer stored,
// the forms take too. The countdown's lowest depends on the node's role.
ValueRange g_winkRange = {0, TimingMax};
// Its Min is set again by SettingsToForm from the node's role, before each form is filled.
ValueRange g_countdownRange = {0, TimingMax};
ValueRange g_leadRange = {ShutdownLeadMin, ShutdownLeadMax};
// 0: no scheduled maintenance test, as a fresh installation has it.
ValueRange g_intervalRange = {0, 250};

TextFormField g_portFields[] = {
    {1, "Device", FormLabelWidth, nullptr, nullptr, ValidateDeviceField, nullptr},
};
// FormToSettings reads these fields by index: 0 the wink, 1 the countdown, 2 the delay, so their
// order must stay.
TextFormField g_timingFields[] = {
    {1, "Wink Time (seconds)", FormLabelWidth, nullptr, nullptr, ValidateNumberField, &g_winkRange},
    {1, "Power Failure Countdown Time (minutes)", FormLabelWidth, nullptr, nullptr,
     ValidateNumberField, &g_countdownRange},
    {1, "Time Needed to Down System (seconds)", FormLabelWidth, nullptr, nullptr,
     ValidateNumberField, &g_leadRange},
};
TextFormField g_maintenanceFields[] = {
    {1, "Preventive Maintence Schedule (days)", FormLabelWidth, nullptr, nullptr,
     ValidateNumberField, &g_intervalRange},
};
// No validators: the fields only show what FillNodeInfoForm put in, and PrintNodeInfoHeader prints
// them above the main menu.
TextFormField g_nodeFields[] = {
    {1, "Hostname", NodeLabelWidth, nullptr, nullptr, nullptr, nullptr},
    {1, "Network Address", NodeLabelWidth, nullptr, nullptr, nullptr, nullptr},
    {1, "OS Software", NodeLabelWidth, nullptr, nullptr, nullptr, nullptr},
    {1, "Software", NodeLabelWidth, nullptr, nullptr, nullptr, nullptr},
    {1, "Hardware", NodeLabelWidth, nullptr, nullptr, nullptr, nullptr},
};

// Each form's count is the length of its field array; a wrong count would make the form read past
// it or leave fields out.
TextForm g_portForm = {"Communication Port", g_portFields, 1};
TextForm g_timingForm = {"Shutdown Timing Data", g_timingFields, 3};
TextForm g_maintenanceForm = {"Maintenance Schedule", g_maintenanceFields, 1};
TextForm g_nodeForm = {"Node Information", g_nodeFields, 5};

void SetNumberField(TextFormField& field, int value) {
    // Sixteen characters hold any int in decimal, sign included.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetFieldValue(&field, text);
}

// A field's number as FormToSettings takes it: 16 bits, like the settings.
std::uint16_t FieldNumber(const TextFormField& field, std::uint16_t held) {
    // Text without a leading number, or one outside 0 to 65535, keeps the held value, so
    // FormToSettings sees no change and raises no flag: "70000" leaves a wink of 10 at 10.
    long long v = 0;
    if (!ParseLeadingNumber(GetFieldValue(&field), &v) || v < 0 || v > 0xFFFF) return held;
    return static_cast<std::uint16_t>(v);
}

void SettingsToForm() {
    // The countdown's lowest is set first so the field's validator checks against the role's
    // limit.
    g_countdownRange.Min = LowestCountdownMinutes(Role());
    SetFieldValue(&g_portFields[0], g_working.PortName);
    SetNumberField(g_timingFields[0], g_wink);
    SetNumberField(g_timingFields[1], g_countdown);
    SetNumberField(g_timingFields[2], g_delay);
    SetNumberField(g_maintenanceFields[0], g_interval);
}

void FormToSettings() {
    const char* device = GetFieldValue(&g_portFields[0]);
    // The comparison is bounded by the buffer's size, so a port name that fills it without a
    // terminator is still compared safely.
    if (std::strncmp(device, g_working.PortName, sizeof g_working.PortName) != 0) {
        // The buffer is cleared before the copy so no bytes of a longer old name stay behind it.
        std::memset(g_working.PortName, 0, sizeof g_working.PortName);
        CopyText(g_working.PortName, sizeof g_working.PortName, device);
        g_configChanged = true;
    }
    // A controller saves its timings from the group timing screen, so their changes raise that
    // screen's flag; any other node saves them with the configuration.
    bool& timingFlag = Role() == RoleController ? g_timingChanged : g_configChanged;
    std::uint16_t* timing[] = {&g_wink, &g_countdown, &g_delay};
    for (int i = 0; i < 3; ++i) {
        // Each value is compared with the held one and the flag is raised only on a real change;
        // retyping the same number leaves it down.
        const std::uint16_t v = FieldNumber(g_timingFields[i], *timing[i]);
        if (v != *timing[i]) {
            *timing[i] = v;
            timingFlag = true;
        }
    }
    const std::uint16_t interval = FieldNumber(g_maintenanceFields[0], g_interval);
    if (interval != g_interval) {
        g_interval = interval;
        g_configChanged = true;
    }
}

// The item's display callback: prints the item's form, passed as the item's data, under the item.
void ShowFormUnderItem(TextMenuItem*, void* data) {
    ConsolePrint("\n");
    PrintForm(static_cast<TextForm*>(data));
}

// The item's action: edits the form named by the data pointer, then redraws the menu the item
// belongs to.
void EditFormItem(void* data) {
    EditForm(static_cast<TextForm*>(data));
    ShowMenu(g_CurrentMenu);
}

// ---- Handlers, declared for the menu tables --------------------------------

void ExitTextConsole(void*);
void ConfigureMonitor(void*);
void RunHardwareTest(void*);
void RunPreventiveMaintenance(void*);
void RunShutdownMenu(void*);
void RunViewMenu(void*);
void RunExportMenu(void*);
void LeaveConfigureMenu(void*);
void ChangeAccessCode(void*);
void SaveSettingsItem(void*);
void RestoreDefaultSettings(void*);
void RunGroupTimingMenu(void*);
void SaveGroupTimingItem(void*);
void RestoreDefaultGroupTiming(void*);
void ShutdownHostTimed(void*);
void RebootHost(void*);
void ShutdownHostPermanently(void*);
void UnloadSoftware(void*);
void ShowUpsDataItem(void*);
void ExportPowerLog(void*);
void ExportBatteryLog(void*);
void LeaveMenu(void*);
void SaveChangedSettings(void*);

// The main menu's header callback, printing the node information form above its items.
void PrintNodeInfoHeader(TextMenu*, void*) {
    PrintForm(&g_nodeForm);
    ConsolePrint("\n");
}

void PrintViewHeader(TextMenu*, void*) { ConsolePrint("\n"); }

// ---- Menus -----------------------------------------------------------------

TextMenuItem g_mainItems[] = {
    {1, "Exit", ExitTextConsole, nullptr, nullptr},
    {1, "Configure Keelvolt", ConfigureMonitor, nullptr, nullptr},
    {1, "Start Hardware Test", RunHardwareTest, nullptr, nullptr},
    {1, "Start Preventive Maintenance", RunPreventiveMaintenance, nullptr, nullptr},
    {1, "Shutdown/Reboot Workstation", RunShutdownMenu, nullptr, nullptr},
    {1, "View Output Load, Input Utility Power and Battery", RunViewMenu, nullptr, nullptr},
    {1, "Export Power and Battery Log Files", RunExportMenu, nullptr, nullptr},
};
// GateMainMenu disables these items by index: 1 to 4 when the node is not authorised, 2 and 3 when
// neither test is supported, 5 without output data.
TextMenu g_mainMenu = {"\n\nKeelvolt", g_mainItems, 7, PrintNodeInfoHeader, nullptr};

// ConfigureMonitor disables items of this menu by index, from 1 to 4, when their set request is
// not supported.
TextMenuItem g_configureItems[] = {
    {1, "Exit", LeaveConfigureMenu, nullptr, nullptr},
    {1, "Communication Port", EditFormItem, ShowFormUnderItem, &g_portForm},
    {1, "Shutdown Timing Settings", EditFormItem, ShowFormUnderItem, &g_timingForm},
    {1, "Maintenance Schedule", EditFormItem, ShowFormUnderItem, &g_maintenanceForm},
    {1, "Change Access Code", ChangeAccessCode, nullptr, nullptr},
    {1, "Save Settings", SaveSettingsItem, nullptr, nullptr},
    {1, "Restore Defaults", RestoreDefaultSettings, nullptr, nullptr},
};
TextMenu g_configureMenu = {"\n\nConfigure Keelvolt", g_configureItems, 7, nullptr, nullptr};

// The same as the configure menu except for item 2, which opens the group timing screen instead of
// the timing form; ConfigureMonitor runs this one for a controller.
TextMenuItem g_groupConfigureItems[] = {
    {1, "Exit", LeaveConfigureMenu, nullptr, nullptr},
    {1, "Communication Port", EditFormItem, ShowFormUnderItem, &g_portForm},
    {1, "Group Shutdown Timing Settings", RunGroupTimingMenu, nullptr, nullptr},
    {1, "Maintenance Schedule", EditFormItem, ShowFormUnderItem, &g_maintenanceForm},
    {1, "Change Access Code", ChangeAccessCode, nullptr, nullptr},
    {1, "Save Settings", SaveSettingsItem, nullptr, nullptr},
    {1, "Restore Defaults", RestoreDefaultSettings, nullptr, nullptr},
};
TextMenu g_groupConfigureMenu = {"\n\nConfigure Keelvolt Group", g_groupConfigureItems, 7, nullptr,
                                 nullptr};

// Exit goes through LeaveConfigureMenu, which checks g_timingChanged for this menu.
TextMenuItem g_groupTimingItems[] = {
    {1, "Exit", LeaveConfigureMenu, nullptr, nullptr},
    {1, "Edit Shutdown Timing", EditFormItem, ShowFormUnderItem, &g_timingForm},
    {1, "Save Settings", SaveGroupTimingItem, nullptr, nullptr},
    {1, "Restore Defaults", RestoreDefaultGroupTiming, nullptr, nullptr},
};
TextMenu g_groupTimingMenu = {"\n\nGroup Shutdown Timing Settings", g_groupTimingItems, 4, nullptr,
                              nullptr};

// RunShutdownMenu disables items 1 to 4 by index when their message type is not supported.
TextMenuItem g_shutdownItems[] = {
    {1, "Exit", LeaveMenu, nullptr, nullptr},
    {1, "Timed Shutdown", ShutdownHostTimed, nullptr, nullptr},
    {1, "Reboot", RebootHost, nullptr, nullptr},
    {1, "Permanent Shutdown", ShutdownHostPermanently, nullptr, nullptr},
    {1, "Unload Software", UnloadSoftware, nullptr, nullptr},
};
TextMenu g_shutdownMenu = {"\n\nShutdown/Reboot Workstation", g_shutdownItems, 5, nullptr, nullptr};

// Update reads the three blocks again and redraws them.
TextMenuItem g_viewItems[] = {
    {1, "Exit", LeaveMenu, nullptr, nullptr},
    {1, "Update", ShowUpsDataItem, nullptr, nullptr},
};
TextMenu g_viewMenu = {"\n\nView Output Load, Input Utility Power and Battery", g_viewItems, 2,
                       PrintViewHeader, nullptr};

TextMenuItem g_exportItems[] = {
    {1, "Exit", LeaveMenu, nullptr, nullptr},
    {1, "Export Power Log", ExportPowerLog, nullptr, nullptr},
    {1, "Export Battery Log", ExportBatteryLog, nullptr, nullptr},
};
TextMenu g_exportMenu = {"\n\nExport Power and Battery Log file", g_exportItems, 3, nullptr,
                         nullptr};

// Raised by LeaveConfigureMenu when the leaving menu's changed flag is set; Exit leaves without
// saving.
TextMenuItem g_saveItems[] = {
    {1, "Exit", LeaveMenu, nullptr, nullptr},
    {1, "Save", SaveChangedSettings, nullptr, nullptr},
};
TextMenu g_saveMenu = {"\n\nConfiguration changed, save?", g_saveItems, 2, nullptr, nullptr};

void DisableUnless(TextMenu& menu, int item, int type) {
    // Only ever disables: nothing here enables an item again, so a disabled item stays disabled
    // while the console runs.
    if (!Supports(type)) SetItemEnabled(GetMenuItem(&menu, item), false);
}

// ---- Main menu items -------------------------------------------------------

void ExitTextConsole(void*) { std::exit(0); }

void ReadConfiguration() {
    // A controller's timings come from the group timing table, so only other nodes read their
    // timing and lead here.
    if (Role() != RoleController) {
        // Starts from the held values, which stay when the read does not succeed.
        ShutdownTiming timing = {g_wink, g_countdown};
        if (SendGetShutdownTiming(g_Console.Node, timing) == ReplyOk) {
            g_wink = timing.WinkTime;
            g_countdown = timing.CountdownTime;
        }
        SendGetShutdownLead(g_Console.Node, g_delay);
    }
    // g_lastRead changes only on a successful read, so the port comparison in SaveSettings is
    // against what the monitor last reported.
    if (SendGetUpsSettings(g_working) == ReplyOk) g_lastRead = g_working;
    SendGetTestInterval(g_interval);
}

void ConfigureMonitor(void*) {
    // Each visit reads the node again and clears both flags, so edits from an earlier visit that
    // were not saved are dropped.
    ConsolePrint("\nReading configuration data ...\n");
    ReadConfiguration();
    g_configChanged = false;
    g_timingChanged = false;
    SettingsToForm();
    DisableUnless(g_configureMenu, 1, MsgSetUpsSettings);
    DisableUnless(g_configureMenu, 2, MsgSetShutdownTiming);
    DisableUnless(g_configureMenu, 3, MsgSetTestInterval);
    DisableUnless(g_configureMenu, 4, MsgSetShutdownLead);
    // A controller gets the group menu, where timings are edited per row.
    RunSubMenu(Role() == RoleController ? &g_groupConfigureMenu : &g_configureMenu);
}

void RunTest(int first, int second) {
    // Falls back to the other test when the preferred one is not supported; with neither supported
    // nothing is sent.
    if (Supports(first)) SendStartTest(static_cast<std::uint8_t>(first));
    else if (Supports(second)) SendStartTest(static_cast<std::uint8_t>(second));
    ShowMenu(&g_mainMenu);
}

void RunHardwareTest(void*) { RunTest(MsgStartHardwareTest, MsgStartMaintenanceTest); }

void RunPreventiveMaintenance(void*) { RunTest(MsgStartMaintenanceTest, MsgStartHardwareTest); }

void RunShutdownMenu(void*) {
    DisableUnless(g_shutdownMenu, 1, MsgTimedShutdown);
    DisableUnless(g_shutdownMenu, 2, MsgReboot);
    DisableUnless(g_shutdownMenu, 3, MsgPermanentShutdown);
    DisableUnless(g_shutdownMenu, 4, MsgUnloadMonitor);
    RunSubMenu(&g_shutdownMenu);
}

void ShowUpsData();

// Runs the view's menu loop itself rather than through RunSubMenu, so ShowUpsData prints the
// readings before the menu is shown.
void RunViewMenu(void*) {
    TextMenu* parent = g_CurrentMenu;
    ShowUpsData();
    // Cleared before and after the loop so that the view's Exit ends only this loop, not the
    // parent menu's.
    g_LeaveMenu = false;
    while (!g_LeaveMenu) RunMenuChoice(&g_viewMenu);
    g_LeaveMenu = false;
    // The parent is restored by hand because the view menu became current while it ran.
    g_CurrentMenu = parent;
    ShowMenu(parent);
}

void RunExportMenu(void*) { RunSubMenu(&g_exportMenu); }

// Read by the menu loop, which ends after the handler returns.
void LeaveMenu(void*) { g_LeaveMenu = true; }

// ---- Configure items -------------------------------------------------------

// `leaving`: part of "Configuration changed, save?", which shows nothing
// more afterwards.
void SaveSettings(bool leaving) {
    // The form is read first so that edits not yet pulled back are saved too. With `leaving` set,
    // the save is part of "Configuration changed, save?", which shows nothing more afterwards.
    FormToSettings();
    ConsolePrint("\nSending new configuration data to Power Monitor...\n");
    // The port is written only when it differs from the last read, so an unchanged port is not
    // rewritten.
    if (std::strncmp(g_working.PortName, g_lastRead.PortName, sizeof g_working.PortName) != 0 &&
        SendSetUpsSettings(g_working) != ReplyOk)
        ConsolePrint("Error Updating Comm Port \n");
    // A controller's timings are its group's: they are saved from the group
    // timing screen, row by row.
    if (Role() != RoleController) {
        // A ShutdownTiming holds the wink first and the countdown second.
        const ShutdownTiming timing = {g_wink, g_countdown};
        if (SendSetShutdownTiming(g_Console.Node, timing) != ReplyOk)
            ConsolePrint("Error Updating Shutdown Timing\n");
        if (SendSetShutdownLead(g_Console.Node, g_delay) != ReplyOk)
            ConsolePrint("Error Updating Shutdown Delay \n");
    }
    // The interval is sent on every save, changed or not.
    if (SendSetTestInterval(g_interval) != ReplyOk) ConsolePrint("Error Updating PM Schedule \n");
    // Read back so the forms show what the monitor now holds; the flag is cleared even when a send
    // failed.
    ReadConfiguration();
    SettingsToForm();
    g_configChanged = false;
    if (!leaving) ShowMenu(g_CurrentMenu);
}

void SaveSettingsItem(void*) { SaveSettings(false); }

// Only the held values and the forms change; nothing is sent until Save, and the port keeps its
// value.
void RestoreDefaultSettings(void*) {
    ConsolePrint("\nSetting to default configuration ...\n");
    g_wink = DefaultWinkSeconds;
    g_countdown = DefaultCountdownMinutes;
    g_delay = DefaultShutdownLeadSeconds;
    g_interval = DefaultInterval;
    g_configChanged = true;
    SettingsToForm();
    ShowMenu(g_CurrentMenu);
}

void LeaveConfigureMenu(void*) {
    // This handler is the Exit of three menus; the menu being left picks the flag and, through
    // g_savingMenu, the save.
    TextMenu* leaving = g_CurrentMenu;
    // Field edits not yet pulled back count as changes.
    FormToSettings();
    const bool changed = leaving == &g_groupTimingMenu ? g_timingChanged : g_configChanged;
    if (changed) {
        g_savingMenu = leaving;
        RunSubMenu(&g_saveMenu, false);
    }
    // Set after the save prompt returns, so the menu is left whether the user saved or not.
    g_LeaveMenu = true;
}

void SaveGroupTiming(bool leaving);

void SaveChangedSettings(void*) {
    if (g_savingMenu == &g_groupTimingMenu) SaveGroupTiming(true);
    else SaveSettings(true);
    // Ends the save prompt's own menu.
    g_LeaveMenu = true;
}

void WipeCode(char* code) {
    // Writes go through a volatile pointer so the zeroing is kept even though the buffer is not
    // read again; always AccessCodeSize bytes.
    volatile char* p = code;
    for (int i = 0; i < AccessCodeSize; ++i) p[i] = 0;
}

void ChangeAccessCode(void*) {
    char first[AccessCodeSize];
    char again[AccessCodeSize];
    BeginCodeEntry();
    // Asks for the code twice until both entries match; when input ends at either prompt the
    // console exits.
    for (;;) {
        if (AskAccessCode(first, "\nPlease enter your new Access Code\n") == CodeInputEnded ||
            AskAccessCode(again, "\nPlease reenter your new Access Code\n") == CodeInputEnded)
            std::exit(0);
        // Both buffers are AccessCodeSize bytes and are compared as strings.
        if (std::strcmp(first, again) == 0) break;
        ConsolePrint("The Access Codes did not match \n");
        ConsolePrint("Please try again\n");
    }
    EndCodeEntry();
    WipeCode(again);
    ConsolePrint("Are you sure you wish to change the Access Code? (y/n) [n] \n");
    if (ReadYesNo(AnswerNo) != AnswerYes) {
        ConsolePrint("Change Access Code aborted \n");
    } else {
        std::uint8_t code[AccessCodeSize];
        std::memcpy(code, first, AccessCodeSize);
        // The code is scrambled before it is sent and before it is kept in g_Console.Code.
        ScrambleBuffer(code, AccessCodeSize);
        if (SendSetAccessCode(code) == StatusOk) {
            std::memcpy(g_Console.Code, code, AccessCodeSize);
            // The monitor ended every login with the old code.
            ForgetLogins();
            ConsolePrint("Access Code has been changed. \n");
        } else {
            ConsolePrint("Could not change the Access Code. \n");
        }
        // Each copy of the plain or scrambled code is zeroed once it is no longer needed, whatever
        // the outcome.
        WipeCode(reinterpret_cast<char*>(code));
    }
    WipeCode(first);
    ShowMenu(g_CurrentMenu);
}

// ---- Group timing ----------------------------------------------------------

// Asks for a row from 1 to `rows` until one is given; an empty line is 1.
int AskRow(const char* prompt, int rows) {
    // The prompt's %d takes `rows`. An empty line gives 1; anything else must begin with a number
    // from 1 to `rows`, or it is named and asked again: with 3 rows, "4" is refused and "2"
    // returns 2.
    char line[AnswerSize];
    for (;;) {
        ConsolePrint(prompt, rows);
        ReadAnswerOrExit(line);
        char word[AnswerSize];
        if (!FirstWord(line, word, sizeof word)) return 1;
        long long row = 0;
        if (ParseLeadingNumber(word, &row) && row >= 1 && row <= rows) return static_cast<int>(row);
        ConsolePrint("%s is not a Valid Row Number.\n", line);
    }
}

void FetchMembersOnce() {
    // The member list is polled once until something clears MembersFetched, as UnloadSoftware
    // does.
    if (!g_Console.MembersFetched) ListGroupMembers();
}

void RunGroupTimingMenu(void*) {
    FetchMembersOnce();
    // The table is rebuilt each time from the member list: row 1 the controller, rows 2 on the
    // members.
    const int rows = BuildGroupTimingTable();
    PrintGroupTimingTable();
    g_selectedRow =
        AskRow("\nPlease enter the Row number of the host you wish to edit. (1->%d) [1]: ", rows);
    // Rows are asked 1-based and stored 0-based.
    const GroupTimingRow& row = g_Console.Timing[g_selectedRow - 1];
    // The row's timings become the working values, cut to 16 bits like the forms.
    g_wink = static_cast<std::uint16_t>(row.Wink);
    g_countdown = static_cast<std::uint16_t>(row.Countdown);
    g_delay = static_cast<std::uint16_t>(row.Delay);
    SettingsToForm();
    g_timingChanged = false;
    RunSubMenu(&g_groupTimingMenu);
}

void SaveGroupTiming(bool leaving) {
    FormToSettings();
    // A row outside the table, such as 0 when none was chosen, sends nothing.
    if (g_selectedRow < 1 || g_selectedRow > g_Console.TimingRows) {
        if (!leaving) g_LeaveMenu = true;
        return;
    }
    // The edited row's new total must keep the controller's total the longest; otherwise nothing
    // is sent and the flag stays raised.
    if (!CheckGroupTotals(g_selectedRow, g_wink, g_countdown, g_delay)) {
        ConsolePrint("ERROR: The Controller's Total Shutdown Time must be the longest.\n");
        ConsolePrint(
            "The Controller must have the greatest Total so it is the last to shut down.\n");
        ConsolePrint("You must either lengthen the Controller's Total shut down time\n.");
        ConsolePrint("or shorten a Member's Total shut down time. \n");
    } else {
        ConsolePrint("\nSending new Timing data to Power Monitor...\n");
        // The timings go to the chosen row's own monitor, not to the node.
        const ConsoleTarget& to = g_Console.Timing[g_selectedRow - 1].Target;
        const ShutdownTiming timing = {g_wink, g_countdown};
        if (SendSetShutdownTiming(to, timing) != ReplyOk)
            ConsolePrint("Error Updating Shutdown Timing\n");
        if (SendSetShutdownLead(to, g_delay) != ReplyOk)
            ConsolePrint("Error Updating Shutdown Delay \n");
        SettingsToForm();
        // The form shows the sent values and the flag is cleared; the table row itself is not
        // updated until it is built again.
        g_timingChanged = false;
    }
    // From the group timing menu the save leaves it, sent or not.
    if (!leaving) g_LeaveMenu = true;
}

// The menu item's entry, a save that is not part of leaving.
void SaveGroupTimingItem(void*) { SaveGroupTiming(false); }

// Only the held timings and the form change; the next save sends them to the chosen row.
void RestoreDefaultGroupTiming(void*) {
    ConsolePrint("\nSetting to default configuration ...\n");
    g_wink = DefaultWinkSeconds;
    g_countdown = DefaultCountdownMinutes;
    g_delay = DefaultShutdownLeadSeconds;
    g_timingChanged = true;
    SettingsToForm();
    ShowMenu(g_CurrentMenu);
}

// ---- Shutdown items --------------------------------------------------------

void WarnGroupShutdown() {
    // The list printed is the one held, fetched at most once; the question ends the warning and
    // the caller reads the answer.
    FetchMembersOnce();
    ConsolePrint("WARNING: Executing this command will perform an orderly shutdown\n");
    ConsolePrint("\ton the following computers:\n");
    ConsolePrint("Controller:\t%s\n", g_Console.ControllerName);
    for (int i = 0; i < g_Console.MemberCount; ++i)
        ConsolePrint("Member:\t\t%s\n", g_Console.Members[i].HostName);
    ConsolePrint("\nAny computer plugged into the UPS but not on this list\n");
    ConsolePrint("must be shutdown manually before the power is turned off.\n");
    ConsolePrint("Do you wish to perform the shutdown? (y/n) [n] \n");
}

void WarnImmediateShutdown() {
    // A controller's shutdown takes its whole group, so it shows the group warning instead.
    if (Role() == RoleController) {
        WarnGroupShutdown();
        return;
    }
    ConsolePrint("This will shutdown the host IMMEDIATELY.\n");
    ConsolePrint("Do you wish to perform the shutdown? (y/n) [n] \n");
}

void RebootHost(void*) {
    WarnImmediateShutdown();
    // Sent only on a clear yes; the default, a no and any other answer send nothing.
    if (ReadYesNo(AnswerNo) == AnswerYes) SendReboot();
    ShowMenu(g_CurrentMenu);
}

void ShutdownHostPermanently(void*) {
    WarnImmediateShutdown();
    if (ReadYesNo(AnswerNo) == AnswerYes) SendPermanentShutdown();
    ShowMenu(g_CurrentMenu);
}

void ShutdownHostTimed(void*) {
    if (Role() == RoleController) {
        WarnGroupShutdown();
    } else {
        ConsolePrint("\nThis will shutdown the host IMMEDIATELY.\n");
        ConsolePrint("\nIf you answer [y]es here, you will be prompted to enter\n ");
        ConsolePrint("minutes to remain down next.\n");
        ConsolePrint("\nDo you wish to perform the shutdown? (y/n) [n]\n ");
    }
    if (ReadYesNo(AnswerNo) == AnswerYes) {
        long minutes = 0;
        for (;;) {
            ConsolePrint("\nPlease enter the Minutes to Remain Down (5-999 min.) [%d]: ",
                         DefaultDownMinutes);
            // ReadNumberLine gives -99 for an empty line and -1 for text with a non-digit, which
            // falls below the range and is asked again.
            minutes = ReadNumberLine();
            // An empty line takes the default of 5 minutes; "1000" is out of range and asked
            // again.
            if (minutes == -99) minutes = DefaultDownMinutes;
            if (minutes >= MinDownMinutes && minutes <= MaxDownMinutes) break;
            ConsolePrint(
                "\nThe Time to Remain Down you entered (%ld) is out of range (5-999 mins.) \n",
                minutes);
            ConsolePrint("Please try again.\n");
        }
        SendTimedShutdown(static_cast<int>(minutes));
    }
    ShowMenu(g_CurrentMenu);
}

void UnloadSoftware(void*) {
    if (Role() == RoleController) {
        // A member unloaded or gone since the last list is not offered.
        ListGroupMembers();
        ConsolePrint("\n1.\tController:\t%s\n", g_Console.ControllerName);
        for (int i = 0; i < g_Console.MemberCount; ++i)
            ConsolePrint("%d.\tMember:\t\t%s\n", i + 2, g_Console.Members[i].HostName);
        // Row 1 is the controller and row n is member n - 2 of the list, matching the numbers
        // printed above.
        g_selectedRow =
            AskRow("Please enter the Row number of the host you wish to unload. (1->%d) [1]: ",
                   g_Console.MemberCount + 1);
        if (g_selectedRow == 1) {
            ConsolePrint("Warning: Unloading the Power Monitor daemon on the Controller\n");
            ConsolePrint("\twill also unload the daemon on all the members.\n");
            ConsolePrint("Do you wish to unload all the Power Monitors? (y/n) [n] \n");
        } else {
            ConsolePrint("Warning: This will unload the Power Monitor daemon on %s\n",
                         g_Console.Members[g_selectedRow - 2].HostName);
            ConsolePrint("\tIt will not be shutdown during a power failure.\n");
            ConsolePrint(" Do you wish to unload the daemon? (y/n) [n] \n");
        }
        if (ReadYesNo(AnswerNo) == AnswerYes) {
            if (g_selectedRow == 1) {
                // Each member is sent its unload first, and the node's own monitor last.
                for (int i = 0; i < g_Console.MemberCount; ++i)
                    SendUnloadMonitor(UdpTarget(g_Console.Members[i].Address),
                                      g_Console.Members[i].HostName);
                SendUnloadMonitor(g_Console.Node, g_Console.ControllerName);
            } else {
                const MemberListEntry& m = g_Console.Members[g_selectedRow - 2];
                SendUnloadMonitor(UdpTarget(m.Address), m.HostName);
            }
            // The other screens read the group again too.
            g_Console.MembersFetched = false;
        }
    } else {
        ConsolePrint("Warning: This will unload the Power Monitor deamon.\n");
        ConsolePrint("\tThe system will not be shutdown during a power failure. \n");
        ConsolePrint("\tDo you wish to unload the daemon? (y/n) [n] \n");
        // A node that is not a controller unloads only its own monitor.
        if (ReadYesNo(AnswerNo) == AnswerYes)
            SendUnloadMonitor(g_Console.Node, g_Console.ControllerName);
    }
    ShowMenu(g_CurrentMenu);
}

// ---- UPS data view ---------------------------------------------------------

const char* const OutputLabels[] = {
    "Output Voltage: Nominal",      "Output Voltage: Maximum",      "Output Voltage: Minimum",
    "Output Voltage: Phase 1",      "Output Voltage: Phase 2",      "Output Voltage: Phase 3",
    "Output Voltage: Phase 1 to 2", "Output Voltage: Phase 2 to 3", "Output Voltage: Phase 3 to 1",
    "Output RMS Current: Nominal",  "Output RMS Current: Maximum",  "Output RMS Current: Phase 1",
    "Output RMS Current: Phase 2",  "Output RMS Current: Phase 3",  "Output Peak Current: Maximum",
    "Output Peak Current: Phase 1", "Output Peak Current: Phase 2", "Output Peak Current: Phase 3",
    "Output KW: Nominal",           "Output KW: Phase 1",           "Output KW: Phase 2",
    "Output KW: Phase 3",           "Output KVA: Nominal",          "Output KVA: Phase 1",
    "Output KVA: Phase 2",          "Output KVA: Phase 3",          "Output Frequency: Maximum",
    "Output Frequency: Minimum",    "Output Frequency: ",           "Output Power Factor: Phase 1",
    "Output Power Factor: Phase 2", "Output Power Factor: Phase 3", "Output Current on Dist 01:",
};
// Each label names the reading at its index in its block; AddReadings walks all the labels, so the
// block's arrays must have at least as many entries.
const char* const InputLabels[] = {
    "Input Voltage: Nominal",      "Input Voltage: Maximum",      "Input Voltage: Minimum",
    "Input Voltage: Phase 1",      "Input Voltage: Phase 2",      "Input Voltage: Phase 3",
    "Input Voltage: Phase 1 to 2", "Input Voltage: Phase 2 to 3", "Input Voltage: Phase 3 to 1",
    "Input RMS Current: Nominal",  "Input RMS Current: Maximum",  "Input RMS Current: Phase 1",
    "Input RMS Current: Phase 2",  "Input RMS Current: Phase 3",  "Input KW: Nominal",
    "Input KW: Maximum",           "Input KW: Phase 1",           "Input KW: Phase 2",
    "Input KW: Phase 3",           "Input KVA: Nominal",          "Input KVA: Maximum",
    "Input KVA: Phase 1",          "Input KVA: Phase 2",          "Input KVA: Phase 3",
};
const char* const BatteryLabels[] = {
    "Battery Voltage: Nominal:",
    "Battery Voltage: Maximum",
    "Battery Voltage: Minimum",
    "Battery Voltage",
    "Battery Amp Hours: Normal",
    "Maximum Backup Time",
    "Backup Time",
    "Battery Current",
    "Percent Charge",
};
// A mode or charge state is shown as the word at its index.
const char* const ModeWords[] = {"ONLINE", "ONBATTERY", "ONBYPASS", "ONBOOST", "ONBUCK"};
const char* const ChargeWords[] = {"TZKCHARGING", "TZKDISCHARGING", "TZKFLOATING", "TZKRESTING",
                                   "CHARGING",    "DISCHARGING",    "FLOATING"};

template <std::size_t N>
std::string WordOf(const char* const (&words)[N], std::int32_t value) {
    // A value outside the table is shown as its number: 7 with five mode words gives "7", as does
    // any negative value.
    if (value >= 0 && static_cast<std::size_t>(value) < N) return words[value];
    return std::to_string(value);
}

template <std::size_t N>
void AddReadings(std::vector<std::string>& lines, const StatusBlock& block,
                 const char* const (&labels)[N]) {
    // Only readings the block marks present are listed, as "label=value" with two decimals.
    for (std::size_t i = 0; i < N; ++i)
        if (block.ValuePresent[i])
            lines.push_back(std::string(labels[i]) + "=" + FormatHundredths(block.Reading[i]));
}

// The blocks shown by the view; a type the node does not support is never written and keeps its
// zero state, so nothing of it is listed.
StatusBlock g_output;
StatusBlock g_input;
StatusBlock g_battery;

// The statuses the monitor answered while the view was read, each once.
struct ViewStatuses {
    // Up to four distinct statuses, each other than StatusOk; a fifth distinct one is dropped.
    std::uint8_t Codes[4];
    int Count;
    void Add(std::uint8_t status) {
        if (status == StatusOk) return;
        for (int i = 0; i < Count; ++i)
            if (Codes[i] == status) return;
        if (Count < static_cast<int>(sizeof Codes)) Codes[Count++] = status;
    }
};

void FetchBlock(int type, StatusBlock& block, ViewStatuses& statuses) {
    if (!Supports(type)) return;
    // A fresh zeroed block replaces the old one even when the read failed, so readings from an
    // earlier update are not shown as current.
    StatusBlock fresh;
    std::memset(&fresh, 0, sizeof fresh);
    // Starts as StatusOk, so a read that got no answer adds no status.
    std::uint8_t status = StatusOk;
    SendGetBlock(static_cast<std::uint8_t>(type), fresh, status);
    statuses.Add(status);
    block = fresh;
}

// A monitor that cannot read its UPS may still answer the blocks, empty,
// with status 0: its alarm table says so, as the graphical console shows.
void CheckUpsLink(ViewStatuses& statuses) {
    // Without the alarm table there is no way to tell, and nothing is added.
    if (!Supports(MsgAlarmTable)) return;
    AlarmTable table;
    std::memset(&table, 0, sizeof table);
    std::uint8_t status = StatusOk;
    const int result = SendGetAlarmTable(table, status);
    statuses.Add(status);
    const std::uint8_t link = table.AlarmState[AlarmCommFailure];
    // The table is trusted only from an answer with status 0; a warning or critical comm-failure
    // alarm reports StatusUpsIoError like a status the monitor answered.
    if (result == ReplyOk && (link == SeverityWarning || link == SeverityCritical))
        statuses.Add(StatusUpsIoError);
}

void ShowUpsData() {
    ConsolePrint("\nReading UPS data ...\n");
    ViewStatuses statuses{};
    FetchBlock(MsgGetOutputData, g_output, statuses);
    FetchBlock(MsgGetInputData, g_input, statuses);
    FetchBlock(MsgGetBatteryData, g_battery, statuses);
    CheckUpsLink(statuses);
    // The statuses are printed before the readings, in the order they were first met.
    for (int i = 0; i < statuses.Count; ++i) {
        const char* text = MonitorStatusText(statuses.Codes[i]);
        if (text) ConsolePrint("%s\r\n", text);
        else ConsolePrint("Power Monitor status %d.\r\n", statuses.Codes[i]);
    }
    PrintViewLines(BuildViewLines(g_output, g_input, g_battery));
    ShowMenu(&g_viewMenu);
}

void ShowUpsDataItem(void*) { ShowUpsData(); }

// ---- Log export ------------------------------------------------------------

// Why a log read ended the export: no answer, the monitor's status, or a
// receive error.
void ReadFailureText(int result, std::uint8_t status, char* text, std::size_t size) {
    // ReplyNone means no answer came; a ReplyFailed with status 0 means the answer could not be
    // received, since an answered failure carries a status.
    if (result == ReplyNone) {
        std::snprintf(text, size, "the Power Monitor did not answer.");
        return;
    }
    if (status == StatusOk) {
        std::snprintf(text, size, "the answer could not be received.");
        return;
    }
    const char* why = MonitorStatusText(status);
    if (why) std::snprintf(text, size, "%s", why);
    else std::snprintf(text, size, "Power Monitor status %d.", status);
}

// Writes the log page by page. An export that cannot read the whole log
// says so and keeps what it wrote: the first records of the log, in order,
// each line whole.
void ExportLog(const char* path, std::uint8_t sizeType, std::uint8_t linesType, const char* name,
               const char* done) {
    // Opens the export file as a descriptor and wraps it in a stream; when the wrap fails, the
    // descriptor is closed here. The export writes page by page and keeps what it wrote when it
    // cannot read the whole log: the first records, in order, each line whole.
    const int fd = OpenExportFile(path);
    std::FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        ConsolePrint("Cannot open logfile %s.\n", path);
        ShowMenu(&g_exportMenu);
        return;
    }
    // Reads are not gated, so a monitor restarted since the console's last
    // login would answer them as a stranger's: a few a second.
    RenewLogin(g_Console.Node);
    std::uint32_t count = 0;
    std::uint32_t next = 0;
    std::uint8_t status = StatusOk;
    bool failed = false;
    char why[96] = {};
    // When the size cannot be read the loop never runs and the file stays empty.
    int result = SendGetLogSize(sizeType, count, status);
    const bool counted = result == ReplyOk;
    if (!counted) ReadFailureText(result, status, why, sizeof why);
    while (counted && next < count && !failed) {
        LogTextPage page;
        result = SendGetLogLines(linesType, next, page, status);
        if (result != ReplyOk) {
            ReadFailureText(result, status, why, sizeof why);
            break;
        }
        // The page's count is capped at LogPageLines so a larger count never reads past the page's
        // lines.
        const int lines = page.LineCount < LogPageLines ? page.LineCount : LogPageLines;
        // A page without lines would never let the export end.
        if (lines == 0) {
            // Records are numbered from 1 in the messages, so the record after `next` is `next +
            // 1`.
            std::snprintf(why, sizeof why, "the log ended before record %u.", next + 1);
            break;
        }
        for (int i = 0; i < lines && !failed; ++i) {
            // Each line ends at its terminator or at ExportLineLength characters, whichever comes
            // first, so a line without a terminator is still cut.
            const std::size_t n = strnlen(page.Lines[i], ExportLineLength);
            failed = std::fprintf(file, "%.*s\n", static_cast<int>(n), page.Lines[i]) < 0;
        }
        // For a log of 25 records in pages of 10, `next` goes 0, 10, 20, 25, and the loop ends.
        next += static_cast<std::uint32_t>(lines);
    }
    // A failing flush or close also counts as a write failure.
    if (std::fflush(file) != 0) failed = true;
    if (std::fclose(file) != 0) failed = true;
    // A write failure is reported first; then a size that could not be read, then an export that
    // stopped short, which says how many records were written.
    if (failed) {
        ConsolePrint("Cannot write to logfile %s.\n", path);
    } else if (!counted) {
        ConsolePrint("\nThe %s was not exported: %s\nThe file %s is empty.\n", name, why, path);
    } else if (next < count) {
        ConsolePrint("\nThe %s export is incomplete: %s\n", name, why);
        if (next == 0)
            ConsolePrint("None of its %u records was written: the file %s is empty.\n", count,
                         path);
        else
            ConsolePrint("Only records 1 to %u of %u were written to file: %s\n", next, count,
                         path);
    } else {
        ConsolePrint(done, path);
    }
    ShowMenu(&g_exportMenu);
}

void ExportPowerLog(void*) {
    // The done text is a format taking the file's path.
    ExportLog(PowerLogExportPath, MsgGetPowerLogSize, MsgGetPowerLogLines, "powerlog",
              "\nExported powerlog to file: %s");
}

void ExportBatteryLog(void*) {
    ExportLog(BatteryLogExportPath, MsgGetBatteryLogSize, MsgGetBatteryLogLines, "battery log",
              "\nExported battery log to file: %s");
}

// A fixed text field of a record as shown text, never past its end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    // Passing the array's size keeps ShowableText within the field even when it has no terminator.
    return ShowableText(field, N);
}

}  // namespace

// ---- Public pieces ---------------------------------------------------------

TextMenu* MainMenu() { return &g_mainMenu; }

void FillNodeInfoForm() {
    // The node's fields come from the system information; the hardware field is the model text
    // expanded with the maker's name.
    const SystemInfo& info = g_Console.Info;
    SetFieldValue(&g_nodeFields[0], FieldText(info.NodeName).c_str());
    SetFieldValue(&g_nodeFields[1], FieldText(info.NetworkAddressText).c_str());
    SetFieldValue(&g_nodeFields[2], FieldText(info.OsText).c_str());
    SetFieldValue(&g_nodeFields[3], FieldText(info.SoftwareText).c_str());
    const std::string model = FieldText(g_Console.Identity.ModelText);
    const std::string maker = FieldText(g_Console.MakerName);
    SetFieldValue(&g_nodeFields[4], ExpandMakerName(model.c_str(), maker.c_str()).c_str());
}

void GateMainMenu() {
    // An unauthorised node keeps only Exit, the view and the export.
    if (!g_Console.Info.AuthorisedFlag)
        for (int i = 1; i <= 4; ++i) SetItemEnabled(GetMenuItem(&g_mainMenu, i), false);
    // The tests are disabled only when neither is supported, since RunTest falls back to the
    // other.
    if (!Supports(MsgStartHardwareTest) && !Supports(MsgStartMaintenanceTest)) {
        SetItemEnabled(GetMenuItem(&g_mainMenu, 2), false);
        SetItemEnabled(GetMenuItem(&g_mainMenu, 3), false);
    }
    DisableUnless(g_mainMenu, 5, MsgGetOutputData);
}

YesNo ParseYesNo(const char* line, YesNo defaultAnswer) {
    char word[AnswerSize];
    // An empty line gives the default answer.
    if (!FirstWord(line, word, sizeof word)) return defaultAnswer;
    const auto lower = [&](int i) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
    };
    const std::size_t n = std::strlen(word);
    // "y", or a word of three or more characters beginning with "yes" in any case, is yes: "Yes"
    // and "yess" are yes, while "ye" is neither.
    if ((n == 1 && lower(0) == 'y') ||
        (n >= 3 && lower(0) == 'y' && lower(1) == 'e' && lower(2) == 's'))
        return AnswerYes;
    // Only "n" or "no" is no: "nope" is neither. The callers compare with AnswerYes, so neither
    // acts as no there.
    if ((n == 1 && lower(0) == 'n') || (n == 2 && lower(0) == 'n' && lower(1) == 'o'))
        return AnswerNo;
    return AnswerNeither;
}

YesNo ReadYesNo(YesNo defaultAnswer) {
    char line[AnswerSize];
    ReadAnswerOrExit(line);
    return ParseYesNo(line, defaultAnswer);
}

long ParseNumberLine(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
    if (n == 0) return -99;
    long value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Any non-digit, a sign included, gives -1: "-5" and "+5" both do.
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
        // Wide enough that no number wraps into the accepted range.
        if (value <= 99999) value = value * 10 + (line[i] - '0');
    }
    // Large numbers come back as 99999: "1234567" grows to 123456, stops there, and returns 99999.
    return value > 99999 ? 99999 : value;
}

long ReadNumberLine() {
    char line[AnswerSize];
    ReadAnswerOrExit(line);
    return ParseNumberLine(line);
}

std::string FormatHundredths(std::int32_t value) {
    // Widened before negating so the lowest 32-bit value has a magnitude; -5 gives "-0.05" and
    // 12345 gives "123.45".
    const long long v = value;
    const long long magnitude = v < 0 ? -v : v;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    return text;
}

std::vector<std::string> BuildViewLines(const StatusBlock& output, const StatusBlock& input,
                                        const StatusBlock& battery) {
    // The order is fixed: output readings, STATUS, input readings, battery readings, then
    // TZKSTATUS.
    std::vector<std::string> lines;
    AddReadings(lines, output, OutputLabels);
    if (output.ValuePresent[OutIdxMode])
        lines.push_back("STATUS=" + WordOf(ModeWords, output.Reading[OutIdxMode]));
    AddReadings(lines, input, InputLabels);
    AddReadings(lines, battery, BatteryLabels);
    if (battery.ValuePresent[BatIdxChargeState])
        lines.push_back("TZKSTATUS=" + WordOf(ChargeWords, battery.Reading[BatIdxChargeState]));
    return lines;
}

void PrintViewLines(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The wait reads a whole line, so any answer ending with Enter goes on.
        if (i % ViewPauseEvery == ViewPauseEvery - 1) {
            ConsolePrint("\r\nPress any key to continue... ");
            char line[AnswerSize];
            ReadAnswerOrExit(line);
            ConsolePrint("\n\n");
        }
        ConsolePrint("%s\r\n", lines[i].c_str());
    }
}

bool CheckGroupTotals(int row, int wink, int countdown, int delay) {
    // The total in seconds: a countdown of 5 minutes, a wink of 10 and a delay of 30 give 340.
    const long total = static_cast<long>(countdown) * 60 + wink + delay;
    // For row 1, the controller, no other row's stored total may exceed its new one; equal totals
    // pass.
    if (row == 1) {
        for (int i = 1; i < g_Console.TimingRows; ++i)
            if (g_Console.Timing[i].Total > total) return false;
        return true;
    }
    // A member row's new total may not exceed the controller's stored total in row 0.
    return total <= g_Console.Timing[0].Total;
}

}  // namespace kvx
