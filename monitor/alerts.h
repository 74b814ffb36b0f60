// The alert table: one AlertRecord per event code in alert.cfg, the texts
// its records point at in custom.cfg, the edit copies a console builds
// (alert.tmp, custom.tmp) and the defaults it can go back to (alert.def).
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/alert_records.h"

namespace kvx {

// The count of alerts is one byte.
constexpr int MaxAlertRecords = 255;
// Every event code the monitor raises directly (0-9, the link alarm 10/11,
// the fallback 12/13 of alarms past the table and the power failure 14/15)
// must have its record; a shorter table is refused at start.
constexpr int MinAlertRecords = 16;
// A dry-contact UPS raises nothing past the low-battery events (16/17), or
// past the power-failure events without a low-battery line.
constexpr int ContactAlertRecords = 18;
constexpr int ContactAlertRecordsNoLowBattery = 16;

constexpr int PowerFailAlert = 14;
constexpr long AlertRecordSize = static_cast<long>(sizeof(AlertRecord));

// At start, before the table is loaded: finishes a commit that a crash cut
// short, then drops the edit copies. False when the commit could not be
// finished (the files are then left as they are).
bool RecoverAlertFiles();
// Loads alert.cfg into the live table; false when it is missing, torn,
// shorter than MinAlertRecords or cannot be read whole.
bool LoadAlertTable();
bool IsAlertTableLoaded();
int CountAlerts();
// The live record of an alert, in host order; nullptr past the table.
const AlertRecord* LiveAlert(int index);

// Converts one record between file order and host order (its own inverse).
void SwapAlertRecord(AlertRecord* record);

// The NotifyDelay of alarm n's set event; record 0's for an event past the
// table.
int GetAlarmNotifyDelay(int alarm);
// Keeps record 14's delay equal to WinkTime, in memory and in alert.cfg.
// 0, or 6 when alert.cfg could not be written.
int SyncPowerFailAlertDelay(int seconds);
int SetWinkAlertDelay(std::uint16_t seconds);

// The AlertDefinition of an alert: from alert.tmp when editCopy is set and
// its record can be read there, else from the live table. False past the
// table.
bool ReadAlertRecord(int index, bool editCopy, AlertDefinition* out);

// The readers behind 47, 50, 53 and 56, also used by the event actions.
// Status 0; 3 when past the table or no text is stored; 6 on a read error.
// The texts come back NUL-terminated within their fields.
int ReadAlertCommandText(int index, char* text, std::size_t size);
int ReadAlertEmailText(int index, char* text, std::size_t size);
int ReadAlertModemRecord(int index, AlertModemRecord* out);
int ReadAlertRecipient(int index, int entry, char (&name)[UserNameSize]);

// Handler of requests 45-48, 50, 51, 53, 54, 56, 57, 59, 60 and 67.
int AlertRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// The file names, built from the program's directory; alert.cmt marks a
// commit under way.
enum AlertFile : int {
    AlertFileDef,
    AlertFileCfg,
    AlertFileTmp,
    CustomFileCfg,
    CustomFileTmp,
    AlertCommitMarker
};
bool AlertFileName(AlertFile which, char* out, std::size_t size);

// Forgets the live table (tests).
void ResetAlertTable();

}  // namespace kvx
