// The alarm scan: turns changes of the UPS's alarm table into events after
// each alarm's notification delay, keeps the countdown to the system
// shutdown, keeps the UPS polled (input check, data-log tick, delay
// re-poll), schedules the battery test and begins the system shutdown.
#pragma once
#include <cstdint>
#include <ctime>

#include "wire/alarm_records.h"

namespace kvx {

constexpr std::int16_t CountdownIdleMinutes = 1000;   // no countdown runs
constexpr std::int16_t CountdownBegunMinutes = -1;    // the system shutdown has begun

struct AlarmScanState {
    std::uint8_t ReportedFlags[AlarmCount];  // 1 once the alarm's set event was raised
    std::int16_t HighestState;               // of the last scan
    // +1 after every scan that found an alarm state changed; the group
    // controller restarts its push of the alarm table when it moves.
    std::uint32_t TableChanges;
};

struct CountdownState {
    std::time_t ShutdownDueTime;     // by when the system must be down, lead included; 0 none
    std::int16_t MinutesToShutdown;  // 1000 none, -1 begun
    std::int16_t AnnouncedMinutes;   // the value last announced
};

extern AlarmScanState g_Scan;
extern CountdownState g_Countdown;

// 2 when alarm n is marked critical in CriticalAlarmMask, else 1.
int GetAlarmSeverity(int alarm);
// Event code of alarm n's set (or clear) event, mapped to 12/13 when the
// alert table has no record for it.
int AlarmEventCode(int alarm, bool set);

// Timer 0.
void ScanAlarms(std::uint8_t* payload, int status, int slot);
void UpdateShutdownCountdown(int level);
// Timer 2.
void RunCountdown(std::uint8_t* payload, int status, int slot);
void BeginSystemShutdown();
int CurrentMinutesToShutdown();

// Adds one line to the event ring: the local time, then `text` or, without
// one, monitor text `key`; a nonzero `number` fills the line's "%d".
void RecordEventText(const char* text, int key, int number, int severity);

// After every real UPS poll and every link (re)connect: 7 counts as a link
// failure, anything else as an answering link; arms the scan.
void ApplyPollResult(int status);
void CopyAlarmTable(void* destination);

// Timer handlers; called with slot 0 when the timer fired and with a
// nonzero slot as the completion of their own queued poll.
void OnAlarmDelayTimer(std::uint8_t* payload, int status, int slot);  // 1
void OnPollTimer(std::uint8_t* payload, int status, int slot);        // 3
void OnDataLogTimer(std::uint8_t* payload, int status, int slot);     // 4
void OnTestDueTimer(std::uint8_t* payload, int status, int slot);     // 5
void OnTestScheduleTimer(std::uint8_t* payload, int status, int slot);  // 6
// Arms timer 5 for the next battery test: when the last test is older than
// TestInterval days, in `fallbackDays` days.
void ScheduleBatteryTest(int fallbackDays);
// Seconds from `now` until the battery test is next due, or -1 when no test
// is to be scheduled (time unknown, tests off or not available).
long BatteryTestDelay(std::time_t now, int fallbackDays);

// Request 2: a UPS poll, then the table the last scan saw.
int AlarmTableRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// Start of monitoring: the scan's timer handlers, no alarm reported, no
// countdown.
void StartAlarmScan();

}  // namespace kvx
