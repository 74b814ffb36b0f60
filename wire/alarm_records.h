// The alarm table the drivers fill and the scan compares, the alarm numbers
// and event codes the monitor core acts on, and the two snapshots a console
// can ask for: the recent event lines and the change counters.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int AlarmCount = 100;

enum AlarmSeverity : std::uint8_t {
    SeverityOff = 0,
    SeverityWarning = 1,
    SeverityCritical = 2,
    SeverityLinkUnknown = 0xFF,  // alarm 0 only: link state not known yet
};

enum AlarmNumber : int {
    AlarmCommFailure = 0,
    AlarmAbnormal = 1,
    AlarmUtilityFailure = 2,
    AlarmOnBattery = 3,
    AlarmLowBattery = 4,
    AlarmBypass = 5,
    AlarmVeryLowBattery = 10,
    AlarmBatteryFailure = 14,
};

// Event codes; each is also the index of the event's alert record.
enum EventCode : std::uint8_t {
    EventCountdownMinute = 0,  // another minute passed, more than one left
    EventCountdownLastMinute = 1,
    EventCountdownCancelled = 2,
    EventShutdownBegun = 3,
    EventControllerLost = 4,     // member build
    EventControllerContact = 5,  // member build: restored or first made
    EventMonitorStarted = 6,
    EventMonitorStopped = 7,
    EventBatteryTestDue = 8,
    EventPortClosedLinkChange = 9,  // alarm 0 changed while the UPS port is closed
    EventAlarmFallback = 12,        // set code of an alarm beyond the alert table
};

// Set event of alarm n; its clear event is one higher. Alarms 2 and 3 share
// events 14 and 15. The caller maps codes past the alert table to
// EventAlarmFallback.
constexpr int AlarmSetEvent(int alarm) { return alarm <= 2 ? 2 * alarm + 10 : 2 * alarm + 8; }
static_assert(AlarmSetEvent(AlarmCommFailure) == 10);
static_assert(AlarmSetEvent(AlarmUtilityFailure) == 14);
static_assert(AlarmSetEvent(AlarmOnBattery) == 14);
static_assert(AlarmSetEvent(AlarmLowBattery) == 16);

constexpr int EventLineCount = 5;
constexpr int EventLineSize = 76;  // 75 characters and the NUL

#pragma pack(push, 1)
struct AlarmTable {
    std::uint8_t AlarmState[AlarmCount];  // 0, AlarmSeverity per alarm
    std::int32_t AlarmSince[AlarmCount];  // 100, time first seen; 0 when off
    std::int32_t SentAt;                  // 500, controller's time of a group push
};

struct EventLines {
    char Lines[EventLineCount][EventLineSize];  // 0, oldest first
    std::int16_t Severity[EventLineCount];      // 380
};

struct ChangeCounters {
    std::int16_t AlarmChanges;      // 0
    std::int16_t EventLineChanges;  // 2
    std::int16_t ShutdownBegun;     // 4, 1 once the system shutdown began
};
#pragma pack(pop)

static_assert(sizeof(AlarmTable) == 504);
static_assert(offsetof(AlarmTable, AlarmSince) == 100);
static_assert(offsetof(AlarmTable, SentAt) == 500);

static_assert(sizeof(EventLines) == 390);
static_assert(offsetof(EventLines, Severity) == 380);

static_assert(sizeof(ChangeCounters) == 6);
static_assert(offsetof(ChangeCounters, EventLineChanges) == 2);
static_assert(offsetof(ChangeCounters, ShutdownBegun) == 4);

}  // namespace kvx
