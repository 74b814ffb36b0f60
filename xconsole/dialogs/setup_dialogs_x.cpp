// The Setup menu's dialogs on the toolkit: each opener reads what it shows
// with ReadNodeData, runs its dialog modally and writes with WriteNodeData;
// the procedures apply the rules of setup_rules.h to the controls.

#include <cstdio>
#include <cstring>

#include "wire/catalogue_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/dialogs/setup_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/Xm.h>

namespace kvx {

namespace {

constexpr int kCodeBuffer = 80;  // a hidden field's real text and the NUL

// The single-node dialogs act on the node current in the console.
int Current() { return g_Console.CurrentNode; }

// ---- Communications port ----------------------------------------------------

ModalDialog g_port;
// Working copy that both port dialogs edit; filled from the node or from g_DefaultModemPort when a
// dialog opens.
UpsSettings g_portWork;
// List row to restore when the list option is chosen again; 0 when the stored name matched no row.
int g_portRemembered = 0;

// OK and Cancel of both port dialogs end here, so modem-port mode ends with the dialog.
void EndPortDialog() {
    g_port.Open = false;
    g_ModemPortMode = false;
}

// In modem-port mode the edit only replaces g_DefaultModemPort; otherwise it is written to the
// current node, with timeoutAddMs passed on to WriteNodeData.
void SavePort(int timeoutAddMs) {
    if (g_ModemPortMode) {
        g_DefaultModemPort = g_portWork;
        return;
    }
    WriteNodeData(Current(), MsgSetUpsSettings, &g_portWork, sizeof g_portWork, timeoutAddMs);
}

// Row r shows the pattern formatted with port number FirstPort + r; with FirstPort 1, row 2 uses
// number 3.
void PortRowText(int row, char* out, int size) {
    FormatPortRow(out, static_cast<std::size_t>(size), g_portWork.PortPattern,
                  sizeof g_portWork.PortPattern, g_portWork.FirstPort + row);
}

void PutPortName(const char* name) {
    // The field is zero-filled and at most its size minus one bytes are copied, so the name always
    // ends with a NUL inside the field.
    std::memset(g_portWork.PortName, 0, sizeof g_portWork.PortName);
    const std::size_t n = strnlen(name, sizeof g_portWork.PortName - 1);
    std::memcpy(g_portWork.PortName, name, n);
}

void CommPortAddressDialogProc(Widget dialog, int id, void*) {
    switch (id) {
        case 1551:
        case 1552:
            // Choices 1551 and 1552 lock the IRQ and address fields 1554 and 1555; choice 1553
            // opens them for entry.
            DisableControl(dialog, 1554);
            DisableControl(dialog, 1555);
            break;
        case 1553:
            EnableControl(dialog, 1554);
            EnableControl(dialog, 1555);
            break;
        case 1556: {
            // Choices 1 and 2 set fixed IRQ and address pairs; any other choice keeps the low byte
            // of the IRQ field and parses the address field as hex through ParseHexAddress.
            const int choice = GetRadioChoice(dialog, 1551);
            if (choice == 1) {
                g_portWork.PortIrq = 4;
                g_portWork.PortAddress = 0x3F8;
            } else if (choice == 2) {
                g_portWork.PortIrq = 3;
                g_portWork.PortAddress = 0x2F8;
            } else {
                g_portWork.PortIrq = static_cast<std::uint8_t>(GetFieldNumber(dialog, 1554) & 0xFF);
                char text[64];
                GetFieldText(dialog, 1555, text, sizeof text);
                g_portWork.PortAddress = ParseHexAddress(text);
            }
            // Passes 10 as timeoutAddMs; the name-form OK passes 0.
            SavePort(10);
            EndPortDialog();
            break;
        }
        // Reset selects the first radio choice, 1551.
        case 1557: SetRadioChoice(dialog, 1551); break;
        case 1558: EndPortDialog(); break;
        default: break;
    }
}

void CommPortDialogProc(Widget dialog, int id, void* call) {
    switch (id) {
        case 1602: {
            auto* req = static_cast<RowRequest*>(call);
            // Only text requests are answered; other list reasons are ignored.
            if (req && req->Reason == RowTextReason && req->Text && req->TextSize > 0)
                PortRowText(req->Row, req->Text, req->TextSize);
            break;
        }
        // List option: the typed-name field 1604 is locked and the list shows the remembered row
        // again.
        case 1601:
            DisableControl(dialog, 1604);
            EnableControl(dialog, 1602);
            SelectListRow(dialog, 1602, g_portRemembered);
            break;
        // Typed-name option: the chosen row's text, if any, is copied into the field as a starting
        // point, and the list is locked.
        case 1603: {
            const int row = GetListSelection(dialog, 1602);
            // With no row selected, row 0 is remembered.
            g_portRemembered = row < 0 ? 0 : row;
            if (row >= 0) {
                char text[RowTextSize];
                PortRowText(row, text, sizeof text);
                SetFieldText(dialog, 1604, text);
            }
            EnableControl(dialog, 1604);
            DisableControl(dialog, 1602);
            break;
        }
        case 1605: {
            // Choice 2 of the radio group takes the typed name; any other choice takes the
            // selected row's formatted text.
            if (GetRadioChoice(dialog, 1601) == 2) {
                char text[sizeof g_portWork.PortName];
                GetFieldText(dialog, 1604, text, sizeof text);
                PutPortName(text);
            } else {
                // With no row chosen the name read from the monitor stays.
                const int row = GetListSelection(dialog, 1602);
                if (row >= 0) {
                    char text[RowTextSize];
                    PortRowText(row, text, sizeof text);
                    PutPortName(text);
                    g_portRemembered = row;
                }
            }
            // Saved even when the name was left unchanged.
            SavePort(0);
            EndPortDialog();
            break;
        }
        // Reset returns to the list option at row 0.
        case 1607:
            g_portRemembered = 0;
            SetRadioChoice(dialog, 1601);
            break;
        case 1606: EndPortDialog(); break;
        default: break;
    }
}

void RunCommPortSetup() {
    // Only one port dialog at a time.
    if (g_port.Open) return;
    if (g_ModemPortMode) {
        g_portWork = g_DefaultModemPort;
    } else {
        UpsSettings read = {};
        // A failed read opens nothing and leaves g_portWork as it was.
        if (!ReadNodeData(Current(), MsgGetUpsSettings, &read, sizeof read)) return;
        g_portWork = read;
    }
    // Texts from the network end within their fields.
    g_portWork.PortPattern[sizeof g_portWork.PortPattern - 1] = '\0';
    g_portWork.PortName[sizeof g_portWork.PortName - 1] = '\0';
    // PortKind 1 opens the address form 1550; every other kind opens the port-name form 1600.
    if (g_portWork.PortKind == 1) {
        Widget dialog = OpenModal(g_port, 1550, CommPortAddressDialogProc);
        if (!dialog) {
            // Modem-port mode is cleared here too, since no dialog will close to clear it.
            g_ModemPortMode = false;
            return;
        }
        // The radio shows the choice whose fixed pair matches the stored IRQ and address; any
        // other pair shows the custom choice.
        if (g_portWork.PortIrq == 4 && g_portWork.PortAddress == 0x3F8)
            SetRadioChoice(dialog, 1551);
        else if (g_portWork.PortIrq == 3 && g_portWork.PortAddress == 0x2F8)
            SetRadioChoice(dialog, 1552);
        else SetRadioChoice(dialog, 1553);
        // The IRQ is shown as a number and the address as four lowercase hex digits, so 0x2F8
        // shows as 02f8.
        SetFieldText(dialog, 1554, nullptr, g_portWork.PortIrq);
        char address[16];
        std::snprintf(address, sizeof address, "%04x", g_portWork.PortAddress);
        SetFieldText(dialog, 1555, address);
    } else {
        Widget dialog = OpenModal(g_port, 1600, CommPortDialogProc);
        if (!dialog) {
            g_ModemPortMode = false;
            return;
        }
        // PortRowCount is 0 unless the pattern holds exactly one conversion, and then the list is
        // empty.
        SetListCount(dialog, 1602, PortRowCount(g_portWork));
        // A stored name equal to one of the rows opens on the list at that row; any other name
        // opens in the typed-name field.
        const int row = FindPortRow(g_portWork);
        if (row >= 0) {
            g_portRemembered = row;
            SetRadioChoice(dialog, 1601);
        } else {
            g_portRemembered = 0;
            SetRadioChoice(dialog, 1603);
            SetFieldText(dialog, 1604, g_portWork.PortName);
        }
    }
    // The procedures end the dialog by clearing g_port.Open.
    WaitModal(g_port);
    // Modem-port mode never outlives the dialog, whichever way it ended.
    g_ModemPortMode = false;
}

// ---- Shutdown timing, one node ----------------------------------------------

ModalDialog g_timing;

void ShutdownTimingDialogProc(Widget dialog, int id, void*) {
    // The single-node form edits row 0 of g_GroupTimingTable; its down time is kept only when the
    // node supports MsgGetShutdownLead and is stored as 0 otherwise.
    const bool lead = NodeSupports(g_GroupList.Nodes[0], MsgGetShutdownLead);
    GroupTimingRow& row = g_GroupTimingTable[0];
    switch (id) {
        case 1804:
            row.DownTime = lead ? static_cast<std::uint16_t>(GetSpinValue(dialog, 1802)) : 0;
            row.Wink = static_cast<std::uint16_t>(GetSpinValue(dialog, 1803));
            row.Countdown = static_cast<std::uint16_t>(GetSpinValue(dialog, 1801));
            // Only OK, 1804, writes the table; Cancel, 1805, closes without writing.
            WriteShutdownTiming();
            g_timing.Open = false;
            break;
        case 1806:
            // Defaults change only the spins; row 0 changes when OK reads them back.
            if (lead) SetSpinValue(dialog, 1802, DefaultShutdownLeadSeconds);
            SetSpinValue(dialog, 1803, DefaultWinkSeconds);
            SetSpinValue(dialog, 1801, DefaultCountdownMinutes);
            break;
        case 1805: g_timing.Open = false; break;
        default: break;
    }
}

// ---- Shutdown timing, a group -------------------------------------------------

struct GroupChart {
    // Set while the dialog is being built; GroupTimingDialogProc ignores every call meanwhile.
    bool Building;
    // Set while SetGroupTimingLimits moves the spins, so spin callbacks during that time do not
    // call it again.
    bool Limits;
    // Set while RebuildTimingScale redraws the rows, so list callbacks during that time leave the
    // spins alone.
    bool Refreshing;
    ChartMetrics Metrics;
    // Font of the chart list, or null; widths are then counted in characters.
    XFontStruct* Font;
};
GroupChart g_chart;

// Pixel width of text in the list font, or its length in characters without a font; this is the
// TextWidthFn given to FormatTimingRow.
int ChartTextWidth(const char* text, void*) {
    const int n = static_cast<int>(std::strlen(text));
    if (!g_chart.Font) return n;
    return XTextWidth(g_chart.Font, text, n);
}

// Average width of c measured over twenty copies, at least 1; a run of twenty that is 140 pixels
// wide gives 7.
int TwentyWide(char c) {
    char text[21];
    std::memset(text, c, 20);
    text[20] = '\0';
    const int w = ChartTextWidth(text, nullptr) / 20;
    return w < 1 ? 1 : w;
}

// First font of the list's Motif font list, or null when any step fails; the charset string and
// the context are freed before returning.
XFontStruct* ListFont(Widget list) {
    if (!list) return nullptr;
    XmFontList fonts = nullptr;
    XtVaGetValues(list, XmNfontList, &fonts, nullptr);
    if (!fonts) return nullptr;
    XmFontContext context;
    if (!XmFontListInitFontContext(&context, fonts)) return nullptr;
    XmStringCharSet charset = nullptr;
    XFontStruct* font = nullptr;
    if (!XmFontListGetNextFont(context, &charset, &font)) font = nullptr;
    if (charset) XtFree(charset);
    XmFontListFreeFontContext(context);
    return font;
}

// These metrics feed MakeChartScale, FormatTimingRow and FormatTimingScale.
void MeasureChartFont(Widget dialog) {
    g_chart.Font = ListFont(GetListWidget(dialog, 1901));
    g_chart.Metrics.Blank = TwentyWide(' ');
    g_chart.Metrics.Dot = TwentyWide('.');
    for (int d = 0; d < 10; ++d) g_chart.Metrics.Digit[d] = TwentyWide(static_cast<char>('0' + d));
}

// Sets each spin's range from GroupTimingLimits and then loads the row's values; the down-time
// spin is disabled for a row whose DownTime is 0.
void SetGroupTimingLimits(Widget dialog, int row, std::int32_t controllerTotal) {
    if (row < 0 || row >= g_GroupList.Count) return;
    g_chart.Limits = true;
    const RowLimits l =
        GroupTimingLimits(g_GroupTimingTable, g_GroupList.Count, row, controllerTotal);
    SetSpinRange(dialog, 1902, l.Wink.Minimum, l.Wink.Maximum, 1);
    SetSpinRange(dialog, 1903, l.Countdown.Minimum, l.Countdown.Maximum, 1);
    SetSpinRange(dialog, 1904, l.DownTime.Minimum, l.DownTime.Maximum, 1);
    const GroupTimingRow r = g_GroupTimingTable[row];
    SetSpinValue(dialog, 1902, r.Wink);
    SetSpinValue(dialog, 1903, r.Countdown);
    if (r.DownTime != 0) {
        EnableControl(dialog, 1904);
        SetSpinValue(dialog, 1904, r.DownTime);
    } else {
        DisableControl(dialog, 1904);
    }
    g_chart.Limits = false;
}

// The scale label and every row are redrawn, because a new controller total changes the scale of
// all of them.
void RebuildTimingScale(Widget dialog, const ChartScale& sc) {
    char text[RowTextSize];
    FormatTimingScale(text, sizeof text, g_chart.Metrics, sc);
    SetListLabel(dialog, 1901, text);
    g_chart.Refreshing = true;
    for (int r = 0; r < g_GroupList.Count; ++r) RefreshListRow(dialog, 1901, r);
    g_chart.Refreshing = false;
}

void GroupTimingDialogProc(Widget dialog, int id, void* call) {
    if (g_chart.Building) return;
    // Every call recomputes the scale from this total, passed on as the controller total, and
    // reads which row is selected.
    const std::int32_t t0 = GetTotalShutdownTime(0);
    const ChartScale sc = MakeChartScale(g_chart.Metrics, t0);
    const int edited = GetListSelection(dialog, 1901);
    const bool editing = edited >= 0 && edited < g_GroupList.Count;
    switch (id) {
        case 1901: {
            auto* req = static_cast<RowRequest*>(call);
            // Text requests draw a row; any other request on the list is treated as a change of
            // selection.
            if (req && req->Reason == RowTextReason) {
                if (req->Row < 0 || req->Row >= g_GroupList.Count || !req->Text) return;
                const SystemInfo* info = ValidNode(g_GroupList.Nodes[req->Row]);
                FormatTimingRow(req->Text, static_cast<std::size_t>(req->TextSize),
                                info ? info->NodeName : "", req->Row != 0,
                                g_GroupTimingTable[req->Row], g_chart.Metrics, sc, ChartTextWidth,
                                nullptr);
                return;
            }
            if (!editing) {
                DisableControl(dialog, 1902);
                DisableControl(dialog, 1903);
                DisableControl(dialog, 1904);
            } else if (!g_chart.Refreshing) {
                EnableControl(dialog, 1902);
                EnableControl(dialog, 1903);
                EnableControl(dialog, 1904);
                SetGroupTimingLimits(dialog, edited, t0);
            }
            return;
        }
        case 1902:
        case 1903:
        case 1904: {
            if (editing) {
                GroupTimingRow& r = g_GroupTimingTable[edited];
                // The new value comes from the spin's call data; a DownTime of 0 stays 0, so a row
                // without down time never gains one.
                const auto value = static_cast<std::uint16_t>(SpinCallValue(call));
                if (id == 1902) r.Wink = value;
                if (id == 1903) r.Countdown = value;
                if (id == 1904 && r.DownTime != 0) r.DownTime = value;
                // Limits are recomputed after each change, unless the change came from
                // SetGroupTimingLimits itself.
                if (!g_chart.Limits) SetGroupTimingLimits(dialog, edited, GetTotalShutdownTime(0));
            }
            RebuildTimingScale(dialog, MakeChartScale(g_chart.Metrics, GetTotalShutdownTime(0)));
            return;
        }
        case 1905:
            WriteShutdownTiming();
            g_timing.Open = false;
            return;
        case 1907: g_timing.Open = false; return;
        case 1908:
            // Defaults select row 0 and reset only member rows, from 1, in the table; row 0 gets
            // the default values in its spins.
            SelectListRow(dialog, 1901, 0);
            for (int r = 1; r < g_GroupList.Count; ++r) {
                g_GroupTimingTable[r].Wink = DefaultWinkSeconds;
                g_GroupTimingTable[r].Countdown = DefaultCountdownMinutes;
                if (g_GroupTimingTable[r].DownTime != 0)
                    g_GroupTimingTable[r].DownTime = DefaultShutdownLeadSeconds;
            }
            SetSpinValue(dialog, 1902, DefaultWinkSeconds);
            if (g_GroupTimingTable[0].DownTime != 0)
                SetSpinValue(dialog, 1904, DefaultShutdownLeadSeconds);
            SetSpinValue(dialog, 1903, DefaultCountdownMinutes);
            return;
        default: return;
    }
}

// These calls fill g_GroupList and g_GroupTimingTable; an empty group or a failed read opens
// nothing.
void RunShutdownTimingSetup() {
    if (g_timing.Open) return;
    RefreshGroupList();
    if (g_GroupList.Count < 1 || !ReadShutdownTiming()) return;
    // A single node uses the simple form, 1800, on row 0.
    if (g_GroupList.Count == 1) {
        Widget dialog = OpenModal(g_timing, 1800, ShutdownTimingDialogProc);
        if (!dialog) return;
        const GroupTimingRow r = g_GroupTimingTable[0];
        SetSpinValue(dialog, 1803, r.Wink);
        SetSpinValue(dialog, 1801, r.Countdown);
        SetSpinValue(dialog, 1802, r.DownTime);
        if (NodeSupports(g_GroupList.Nodes[0], MsgGetShutdownLead)) EnableControl(dialog, 1802);
        else DisableControl(dialog, 1802);
        WaitModal(g_timing);
        return;
    }
    // Values read that let a member outlast its controller are mended first;
    // Cancel leaves the monitors as they were.
    const bool extended = ExtendControllerCountdown(g_GroupTimingTable, g_GroupList.Count);
    // Fresh chart state; Building holds the procedure off until the list has its rows and the font
    // is measured.
    g_chart = GroupChart{};
    g_chart.Building = true;
    Widget dialog = OpenModal(g_timing, 1900, GroupTimingDialogProc);
    if (!dialog) {
        g_chart.Building = false;
        return;
    }
    SetListCount(dialog, 1901, g_GroupList.Count);
    MeasureChartFont(dialog);
    g_chart.Building = false;
    // Opens with row 0, the controller, selected.
    SelectListRow(dialog, 1901, 0);
    // Said once, over the dialog that shows the extended countdown.
    if (extended) ShowMessageBox(dialog, MemberOutlastsControllerText, ControllerExtendedText);
    WaitModal(g_timing);
}

// ---- Maintenance schedule -----------------------------------------------------

ModalDialog g_maint;

void MaintScheduleDialogProc(Widget dialog, int id, void*) {
    switch (id) {
        // The first radio choice locks the day spin 1703; the second choice unlocks it.
        case 1701: DisableControl(dialog, 1703); break;
        case 1702: EnableControl(dialog, 1703); break;
        case 1704: {
            // Choice 2 sends the spin's day count; any other choice sends 0, which the opener
            // reads back as the first choice.
            const std::uint16_t days = GetRadioChoice(dialog, 1701) == 2
                                           ? static_cast<std::uint16_t>(GetSpinValue(dialog, 1703))
                                           : 0;
            WriteNodeData(Current(), MsgSetTestInterval, &days, sizeof days, 0);
            g_maint.Open = false;
            break;
        }
        // Reset returns to the first choice with the spin locked.
        case 1706:
            DisableControl(dialog, 1703);
            SetRadioChoice(dialog, 1701);
            break;
        case 1705: g_maint.Open = false; break;
        default: break;
    }
}

void RunMaintenanceSetup() {
    if (g_maint.Open) return;
    std::uint16_t days = 0;
    if (!ReadNodeData(Current(), MsgGetTestInterval, &days, sizeof days)) return;
    Widget dialog = OpenModal(g_maint, 1700, MaintScheduleDialogProc);
    if (!dialog) return;
    // A nonzero interval opens on the second choice, showing that number of days.
    if (days != 0) {
        SetRadioChoice(dialog, 1702);
        EnableControl(dialog, 1703);
        SetSpinValue(dialog, 1703, days);
    } else {
        SetRadioChoice(dialog, 1701);
        DisableControl(dialog, 1703);
    }
    WaitModal(g_maint);
}

// ---- Periodic log -------------------------------------------------------------

ModalDialog g_logSetup;
// Working record; only RateMinutes and KeepDays are edited, and its other fields are sent back as
// they were read.
DataLogSetup g_logRecord;

// Label 1858 shows LogSizeEstimate through status text 94 as the format.
void ShowLogEstimate(Widget dialog, std::int32_t rate, std::int32_t days) {
    char text[RowTextSize];
    std::snprintf(text, sizeof text, GetStatusText(94),
                  LogSizeEstimate(static_cast<std::uint32_t>(days), g_logRecord.BytesPerDay,
                                  static_cast<std::uint32_t>(rate)));
    SetLabelText(dialog, 1858, text);
}

void EnableLogSpins(Widget dialog, bool on) {
    for (const int id : {1853, 1854, 1858}) {
        if (on) EnableControl(dialog, id);
        else DisableControl(dialog, id);
    }
}

void PeriodicLogSetupDialogProc(Widget dialog, int id, void* call) {
    switch (id) {
        case 1851: EnableLogSpins(dialog, false); break;
        case 1852: EnableLogSpins(dialog, true); break;
        // The changed spin's value comes from its call data and the other spin's value is read
        // directly, so the estimate follows each change.
        case 1853: ShowLogEstimate(dialog, SpinCallValue(call), GetSpinValue(dialog, 1854)); break;
        case 1854: ShowLogEstimate(dialog, GetSpinValue(dialog, 1853), SpinCallValue(call)); break;
        case 1855:
            g_logRecord.RateMinutes = static_cast<std::uint32_t>(GetSpinValue(dialog, 1853));
            g_logRecord.KeepDays = static_cast<std::uint32_t>(GetSpinValue(dialog, 1854));
            // Unless choice 2 is selected, a rate of 0 is sent, which the opener reads as a log
            // that is off.
            if (GetRadioChoice(dialog, 1851) != 2) g_logRecord.RateMinutes = 0;
            WriteNodeData(Current(), MsgSetDataLogSetup, &g_logRecord, sizeof g_logRecord, 0);
            g_logSetup.Open = false;
            break;
        case 1856:
            SetRadioChoice(dialog, 1852);
            // Defaults enable the log at 30 and 30, in both the record and the spins.
            g_logRecord.RateMinutes = 30;
            g_logRecord.KeepDays = 30;
            SetSpinValue(dialog, 1853, 30);
            SetSpinValue(dialog, 1854, 30);
            break;
        case 1857: g_logSetup.Open = false; break;
        default: break;
    }
}

void RunPeriodicLogSetup() {
    if (g_logSetup.Open) return;
    DataLogSetup read = {};
    if (!ReadNodeData(Current(), MsgGetDataLogSetup, &read, sizeof read)) return;
    g_logRecord = read;
    // The time zone is ended within its field before the record is sent back.
    g_logRecord.TimeZone[sizeof g_logRecord.TimeZone - 1] = '\0';
    Widget dialog = OpenModal(g_logSetup, 1850, PeriodicLogSetupDialogProc);
    if (!dialog) return;
    // The monitor reports a log that is off with rate 1, so such a log opens
    // on "Enabled" here; only a rate of 0 reads as off.
    const bool on = g_logRecord.RateMinutes != 0;
    EnableLogSpins(dialog, on);
    SetRadioChoice(dialog, on ? 1852 : 1851);
    SetSpinValue(dialog, 1853, static_cast<std::int32_t>(g_logRecord.RateMinutes));
    SetSpinValue(dialog, 1854, static_cast<std::int32_t>(g_logRecord.KeepDays));
    WaitModal(g_logSetup);
}

// ---- Access codes -------------------------------------------------------------

ModalDialog g_code;  // 2700 and 2800 alike: one at a time

// Reads and compares the two fields; shows the box when they differ.
bool ReadMatchingCodes(Widget dialog, int codeId, int verifyId, char* code, unsigned size) {
    // The verify copy is always wiped; on a mismatch the code is wiped too, so the caller has
    // nothing left to clear.
    char verify[kCodeBuffer];
    GetFieldText(dialog, codeId, code, size);
    GetFieldText(dialog, verifyId, verify, sizeof verify);
    const bool same = std::strcmp(code, verify) == 0;
    WipeBytes(verify, sizeof verify);
    if (!same) {
        WipeBytes(code, size);
        ShowMessageBox(dialog, GetStatusText(74), GetStatusText(75));
    }
    return same;
}

// Sends the pair to each node; true for those that took it.
int SendCodeChange(const int* nodes, int count, const AccessCodePair& pair, bool* took) {
    int accepted = 0;
    for (int i = 0; i < count; ++i) {
        // Only a result of exactly 1 counts as taken.
        took[i] = LogInAndWriteNodeData(nodes[i], MsgSetAccessCode, &pair, sizeof pair, 0) == 1;
        if (took[i]) ++accepted;
    }
    return accepted;
}

// After a refusal the console keeps its code: adopting the new one would lock
// it out. After Yes it logs in anew with the new code where it was taken,
// since the monitor ends logins made with the old one.
void OfferNewCode(Widget dialog, const AccessCodePair& pair, const int* nodes, int count,
                  const bool* took, int accepted) {
    // When no node took the code, nothing is asked.
    if (accepted == 0) return;
    if (!AskYesNo(dialog, GetStatusText(78), GetStatusText(79))) return;
    // The pair's new code is already scrambled, so g_Settings.AccessCode keeps the scrambled form
    // that BuildAccessCodePair expects as the current code.
    std::memcpy(g_Settings.AccessCode, pair.NewCode, AccessCodeSize);
    Trace("access-code adopted");
    for (int i = 0; i < count; ++i) {
        if (!took[i]) continue;
        SystemInfo info = {};
        // Each node that took the code is read again and its record is replaced; a failed read
        // keeps the old record.
        if (ReadNodeData(nodes[i], MsgSystemInfo, &info, sizeof info)) {
            if (SystemInfo* record = ValidNode(nodes[i])) *record = info;
        }
    }
}

void AccessCodeSetupDialogProc(Widget dialog, int id, void*) {
    // 2704 closes without a change; any id other than 2703 is ignored.
    if (id == 2704) {
        g_code.Open = false;
        return;
    }
    if (id != 2703) return;
    char code[kCodeBuffer];
    if (!ReadMatchingCodes(dialog, 2701, 2702, code, sizeof code)) return;
    AccessCodePair pair;
    BuildAccessCodePair(&pair, g_Settings.AccessCode, code);
    // The plain code is wiped as soon as the pair is built; the pair is wiped after use.
    WipeBytes(code, sizeof code);
    const int node = Current();
    bool took = false;
    // The one-node case of the helpers that the network dialog also uses.
    const int accepted = SendCodeChange(&node, 1, pair, &took);
    OfferNewCode(dialog, pair, &node, 1, &took, accepted);
    WipeBytes(&pair, sizeof pair);
    // A code that does not match returns earlier and keeps the dialog open; once sent, the dialog
    // closes whether or not the node took it.
    g_code.Open = false;
}

void RunAccessCodeSetup() {
    if (g_code.Open) return;
    Widget dialog = OpenModal(g_code, 2700, AccessCodeSetupDialogProc);
    if (!dialog) return;
    char code[kCodeBuffer];
    // Both fields start with the console's current code; the local copy is wiped once they are
    // set.
    CopyConsoleCode(code, sizeof code);
    SetFieldText(dialog, 2701, code);
    SetFieldText(dialog, 2702, code);
    WipeBytes(code, sizeof code);
    WaitModal(g_code);
}

// ---- Access codes of a network -----------------------------------------------

int g_codeNodes[MaxNodes];
// Number of entries in g_codeNodes; g_codeTook holds, at the same index, whether that node took
// the code.
int g_codeNodeCount = 0;
bool g_codeTook[MaxNodes];

void FillAccessCodeNodeList(Widget dialog) {
    // Keeps only the current rows' nodes that take a code change, at most MaxNodes of them.
    g_codeNodeCount =
        CollectAccessCodeNodes(g_NodeRows.Rows, g_NodeRows.Count, g_codeNodes, MaxNodes);
    // The count goes to 0 and then to the new count, so the list asks for every row again.
    SetListCount(dialog, 2801, 0);
    SetListCount(dialog, 2801, g_codeNodeCount);
}

void NetworkAccessCodeDialogProc(Widget dialog, int id, void* call) {
    auto* req = static_cast<RowRequest*>(call);
    switch (id) {
        case 2802:
            if (!req) return;
            if (req->Reason == RowTextReason) {
                if (req->Text) FormatNetworkRow(req->Text, req->TextSize, req->Row);
            } else if (req->Reason == RowSelectReason && req->Row >= 0 &&
                       req->Row <= g_Networks.Count) {
                // Choosing a network also sets g_ChosenNetwork and rebuilds g_NodeRows, the state
                // that Select Node's lists read.
                g_ChosenNetwork = req->Row;
                FillNodeRows();
                FillAccessCodeNodeList(dialog);
            }
            return;
        case 2801:
            if (!req) return;
            if (req->Reason == RowTextReason) {
                if (req->Text && req->Row >= 0 && req->Row < g_codeNodeCount)
                    FormatNodeLine(req->Text, req->TextSize, g_codeNodes[req->Row]);
            } else {
                // The list only shows which monitors will change.
                DeselectAllListRows(dialog, 2801);
            }
            return;
        case 2805: {
            char code[kCodeBuffer];
            if (!ReadMatchingCodes(dialog, 2803, 2804, code, sizeof code)) return;
            AccessCodePair pair;
            BuildAccessCodePair(&pair, g_Settings.AccessCode, code);
            WipeBytes(code, sizeof code);
            // The code goes to the nodes listed at the moment OK is pressed.
            const int count = g_codeNodeCount;
            const int accepted = SendCodeChange(g_codeNodes, count, pair, g_codeTook);
            OfferNewCode(dialog, pair, g_codeNodes, count, g_codeTook, accepted);
            WipeBytes(&pair, sizeof pair);
            g_code.Open = false;
            return;
        }
        case 2806: g_code.Open = false; return;
        default: return;
    }
}

void RunNetworkAccessCodeSetup() {
    if (g_code.Open) return;
    // Starts with no nodes; only a network selection fills g_codeNodes.
    g_codeNodeCount = 0;
    Widget dialog = OpenModal(g_code, 2800, NetworkAccessCodeDialogProc);
    if (!dialog) return;
    char code[kCodeBuffer];
    CopyConsoleCode(code, sizeof code);
    SetFieldText(dialog, 2803, code);
    SetFieldText(dialog, 2804, code);
    WipeBytes(code, sizeof code);
    // Count + 1 network rows, as in Select Node.
    SetListCount(dialog, 2802, g_Networks.Count + 1);
    SelectListRow(dialog, 2802, 0);
    WaitModal(g_code);
}

}  // namespace

void RunSetupCommand(int commandId) {
    // Traced before dispatch, also for ids that do nothing.
    Trace("setup %d", commandId);
    switch (commandId) {
        case 41: RunCommPortSetup(); break;
        case 42: RunShutdownTimingSetup(); break;
        case 43: RunMaintenanceSetup(); break;
        case 44: RunAccessCodeSetup(); break;
        case 45: RunNetworkAccessCodeSetup(); break;
        case 445: RunPeriodicLogSetup(); break;
        default: break;
    }
}

}  // namespace kvx
