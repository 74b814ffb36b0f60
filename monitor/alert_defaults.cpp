/*
 * Builds the default alert table: each record starts blank with every action off, events 0 to 9
 * take the monitor's own texts, and each alarm's set and clear events take the status-screen name
 * and a clear text derived from it. Clear texts come from the short special list first, otherwise
 * from the set text with its final period replaced by " cleared.".
 */
#include "monitor/alert_defaults.h"

#include <cstdio>
#include <cstring>

namespace kvx {

namespace {

// Text of a monitor event and whether it reaches every user rather than no one by default.
struct EventText {
    const char* Text;
    bool BroadcastAll;
};

// Events 0 to 9.
const EventText MonitorEvents[10] = {
    {"$MACHINE shuts down in $MINUTES minutes", true},
    {"$MACHINE shuts down in 1 minute", true},
    {"System shutdown of $MACHINE cancelled", true},
    {"System shutdown of $MACHINE begun", true},
    {"Contact with the UPS group controller lost", false},
    {"Contact with the UPS group controller made", false},
    {"Power monitor started on $MACHINE", false},
    {"Power monitor stopped on $MACHINE", false},
    {"UPS battery test due", false},
    {"UPS port is not open", false},
};

// The status screen's alarm texts, alarm n at index n.
const char* const AlarmTexts[32] = {
    "I/O failure with UPS.",
    "Abnormal operation.",
    "Utility power failure.",
    "Utility power failure.",
    "Low battery.",
    "Bypass condition.",
    "Battery disconnect.",
    "Backfeed contact failure.",
    "Abnormal batt discharge.",
    "Battery fuse failure.",
    "Abnormally low battery.",
    "DC overvoltage.",
    "Bypass fuse failure.",
    "Abnormal battery charge.",
    "Battery failure.",
    "Cabinet overtemp.",
    "High utility frequency.",
    "Low utility frequency.",
    "Utility ground failure.",
    "Inverter fuse failure.",
    "Inverter overvoltage.",
    "Inverter overtemp.",
    "Inverter undervoltage.",
    "Inverter power off.",
    "Oscillator failure.",
    "UPS overload.",
    "Rectifier power off.",
    "Rectifier fuse failure.",
    "Rectifier overtemp.",
    "Static switch overtemp.",
    "Disabled UPS condition.",
    "High utility voltage.",
};

// Clear texts where "<alarm> cleared." would read wrongly.
struct ClearText {
    int Alarm;
    const char* Text;
};
// Searched before the generic wording is built; an alarm not listed here gets the derived text.
const ClearText SpecialClears[] = {
    {0, "Communication with UPS restored."},
    {1, "UPS operation normal."},
    {2, "Utility power restored."},
};

// Zeroes the whole field first so the bytes after the terminator are defined; a longer text is cut
// to fit.
void SetText(AlertRecord& r, const char* text) {
    std::memset(r.AlertMessage, 0, sizeof r.AlertMessage);
    std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "%s", text);
}

// Zeroes the record, then turns every action off and broadcasts to no one, with no delay.
AlertRecord Blank() {
    AlertRecord r;
    std::memset(&r, 0, sizeof r);
    r.CommandOffset = AlertNoAction;
    r.EmailOffset = AlertNoAction;
    r.PagerOffset = AlertNoAction;
    r.RecipientOffset = AlertNoAction;
    r.RecipientCount = AlertNoBroadcast;
    r.NotifyDelay = 0;
    return r;
}

void AlarmClearText(int alarm, char* out, std::size_t size) {
    for (const ClearText& c : SpecialClears) {
        if (c.Alarm == alarm) {
            std::snprintf(out, size, "%s", c.Text);
            return;
        }
    }
    char set[64];
    AlarmSetText(alarm, set, sizeof set);
    const std::size_t n = std::strlen(set);
    // Drops one trailing period, so "Low battery." becomes "Low battery cleared.".
    if (n > 0 && set[n - 1] == '.') set[n - 1] = '\0';
    std::snprintf(out, size, "%s cleared.", set);
}

}  // namespace

// Alarms 0 to 31 read their name from the table; higher numbers get a generic numbered text.
void AlarmSetText(int alarm, char* out, std::size_t size) {
    if (alarm < 32) std::snprintf(out, size, "%s", AlarmTexts[alarm]);
    else std::snprintf(out, size, "UPS alarm %d.", alarm);
}

int BuildDefaultAlerts(AlertRecord* out) {
    for (int code = 0; code < DefaultAlertCount; ++code) out[code] = Blank();
    for (int code = 0; code < 10; ++code) {
        SetText(out[code], MonitorEvents[code].Text);
        if (MonitorEvents[code].BroadcastAll) out[code].RecipientCount = AlertAllUsers;
    }
    // Alarm n raises 2n+10 / 2n+11 for n up to 2 and 2n+8 / 2n+9 from 3 on,
    // so alarms 2 and 3 share the power-failure events 14 and 15.
    for (int alarm = 0; alarm < 100; ++alarm) {
        // Alarm 3 maps to event 14 as well, so skipping it keeps alarm 2's "Utility power
        // restored." clear text.
        if (alarm == 3) continue;
        // Alarm 2 gives events 14 and 15; alarm 4 gives 2*4+8 = 16 and 17; alarm 99 gives 206 and
        // 207, the last records of DefaultAlertCount.
        const int set = alarm <= 2 ? 2 * alarm + 10 : 2 * alarm + 8;
        char text[AlertMessageSize];
        AlarmSetText(alarm, text, sizeof text);
        SetText(out[set], text);
        AlarmClearText(alarm, text, sizeof text);
        SetText(out[set + 1], text);
    }
    // The power-failure event waits DefaultPowerFailDelay seconds; every other record keeps a
    // delay of 0.
    out[14].NotifyDelay = DefaultPowerFailDelay;
    // Power failure, its end and a low battery reach every user.
    out[14].RecipientCount = AlertAllUsers;
    out[15].RecipientCount = AlertAllUsers;
    out[16].RecipientCount = AlertAllUsers;
    return DefaultAlertCount;
}

}  // namespace kvx
