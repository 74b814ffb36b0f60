/*
 * Holds the monitor's numbered texts in a fixed table and copies one out by key with a linear
 * search; some texts carry printf-style fields that the caller fills in.
 */
#include "monitor/message_texts.h"

#include "common/file_utils.h"

namespace kvx {

// The keys are not positions: key 14 sits in slot 12. Only 26 of the 32 slots are given here, and
// the other six are zero.
const MonitorText MonitorTextTable[MonitorTextTableSize] = {
    {0, "***** Log file cleared by user *****"},
    {2, "INFORMATION: Battery management log started"},
    {3, "INFORMATION: Battery management log stopped"},
    {4, "***** Log file cleared by user *****"},
    {5, "TZK STATUS: Charging"},
    {6, "TZK STATUS: Discharging"},
    {7, "TZK STATUS: Floating"},
    {8, "TZK STATUS: Resting"},
    {9, "BATTERY STATUS: Charging"},
    {10, "BATTERY STATUS: Discharging"},
    {11, "BATTERY STATUS: Floating"},
    {12, "System shutdown is complete, power down is imminent"},
    {13, "System error during shutdown"},
    {14, "Scheduled system shutdown in %d minutes"},
    {15, "Scheduled shutdown for load segment %d in %d minutes"},
    {16, "Scheduled system shutdown cancelled"},
    {17, "Scheduled shutdown for load segement %d cancelled"},
    {19, "Log rate set to %u minutes, size %u days"},
    {20, "Logs cleared"},
    {21, "Keelvolt - Fatal Error"},
    {23, "Unable to initialize IPC operations."},
    {24, "Unable to read configuration file. Reinstall Keelvolt and try again."},
    {25, "Unable to read group ID file. Reinstall Keelvolt and try again."},
    {26, "Unable to read alert customization file. Reinstall Keelvolt and try again."},
    {28,
     "USAGE: kvx [-StandAlone] [-poll <UPS Poll Rate>] [-B<UPS Baud Rate>] [-P<UPS Baud Rate>] "
     "[-T<units_ms>,<start>,<stop>]"},
    {29, "Battery too short: UPS output off before a computer's whole lead"},
};

void GetMessageText(int key, char* buffer, std::size_t size) {
    // With no room, even for the terminator, the buffer is not touched.
    if (size == 0) return;
    for (const MonitorText& t : MonitorTextTable) {
        // Empty entries have key 0 and no text; key 0 itself is the first entry.
        if (t.Text && t.Key == key) {
            CopyText(buffer, size, t.Text);
            return;
        }
    }
    // An unknown key leaves the empty text.
    buffer[0] = '\0';
}

}  // namespace kvx
