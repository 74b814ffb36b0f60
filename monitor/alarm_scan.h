// The alarm scan: turns changes of the UPS's alarm table into events after
// each alarm's notification delay and hands what it saw to the countdown
// (in every build: a member's table is the one its controller pushes),
// keeps the UPS polled (input check, data-log tick, delay re-poll) and
// schedules the battery test.
#pragma once
#include <cstdint>
#include <ctime>

#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "upslink/link_host.h"  // ApplyPollResult, GetAlarmSeverity
#include "wire/alarm_records.h"

namespace kvx {

struct AlarmScanState {
    std::uint8_t ReportedFlags[AlarmCount];  // 1 once the alarm's set event was raised
    std::int16_t HighestState;               // of the last scan
    // +1 after every scan that found an alarm state changed; the group
    // controller restarts its push of the alarm table when it moves.
    std::uint32_t TableChanges;
    // The power failure (alarm 2 or 3) was announced (event 14) and is not
    // over yet (event 15).
    std::uint8_t PowerFailAnnounced;
    // A poll has read the UPS since its link last started (the start's own
    // result reads nothing), and whether it had when the last scan ran: a
    // table not read says nothing, and the group is not told it.
    std::uint8_t CurrentRead;
    std::uint8_t TableRead;
    // The clock the table's onset times were taken on, less this one's: a
    // member's table comes from its controller. 0 for a table read here.
    std::time_t TableClockOffset;
};

extern AlarmScanState g_Scan;

// Event code of alarm n's set (or clear) event, mapped to 12/13 when the
// alert table has no record for it.
int AlarmEventCode(int alarm, bool set);

// Timer 0.
void ScanAlarms(std::uint8_t* payload, int status, int slot);

void CopyAlarmTable(void* destination);
// The same table as a group member is sent it at `sentAt` (the time of
// day, which SentAt carries): each set alarm's onset is `sentAt` less its
// age on the monotonic clock, so that a member, however late it joins,
// reads the age this monitor counts, whatever either clock was set to.
void CopyAlarmTableToPush(AlarmTable* out, std::time_t sentAt);

// Timer handlers; called with slot 0 when the timer fired and with a
// nonzero slot as the completion of their own queued poll.
void OnAlarmDelayTimer(std::uint8_t* payload, int status, int slot);    // 1
void OnPollTimer(std::uint8_t* payload, int status, int slot);          // 3
void OnDataLogTimer(std::uint8_t* payload, int status, int slot);       // 4
void OnTestDueTimer(std::uint8_t* payload, int status, int slot);       // 5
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
