// The monitor's log files and the pages the consoles read them through:
// the power event log (kvx.log), the battery-management log (kvx.tzk) and
// the daily data log. Times in files and on the wire are 32-bit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr std::uint16_t LogEventCleared = 0xFFFF;  // record written when the log was cleared
// Record written when the UPS's switch-off delay was cut to what the battery
// holds, shorter than a computer on the output needs.
constexpr std::uint16_t LogEventDelayCut = 0xFFFE;

constexpr int LogPageLines = 6;
constexpr int LogLineSize = 76;
constexpr int PowerLogPageEntries = 20;
constexpr int PowerLogDateSize = 18;  // "mm/dd/yy hh:mm:ss" and the NUL

// LogState of a battery-management record; 0 to 6 are ChargeState values.
constexpr std::int8_t BatteryLogStarted = -3;
constexpr std::int8_t BatteryLogStopped = -2;
constexpr std::int8_t BatteryLogCleared = -1;

constexpr int DataLogPageSamples = 20;
constexpr int DataLogValues = 5;
constexpr int DataLogTimeZoneSize = 80;
constexpr int DateStampEntries = 40;
constexpr std::uint32_t DataLogBytesPerDay = 109655;

// Order of the five values of a data-log sample.
enum DataLogValue : int {
    SampleInputVoltage = 0,
    SampleOutputVoltage = 1,
    SampleBatteryVoltage = 2,
    SampleOutputFrequency = 3,
    SampleOutputLoad = 4,
};

// Values of a sample that are not measurements: a missing reading, or the
// mark of an event line (all five values then hold it).
constexpr std::int32_t SampleNoData = -7;
constexpr std::int32_t SampleLogStarted = -1;
constexpr std::int32_t SampleLogStopped = -2;
constexpr std::int32_t SamplePowerFailure = -3;
constexpr std::int32_t SamplePowerRestored = -4;
constexpr std::int32_t SampleLogTurnedOff = -5;
constexpr std::int32_t SampleShuttingDown = -6;

#pragma pack(push, 1)
struct PowerLogRecord {
    std::int32_t LogTime;     // 0
    std::uint16_t LogEvent;   // 4, EventCode or LogEventCleared
    std::int16_t LogMinutes;  // 6, 1000 no countdown, -1 shutdown begun
    std::uint8_t WinkFlag;    // 8
    std::uint8_t Zero9;       // 9, always 0
    std::uint8_t Pad10[2];    // 10
};

// Payload of 18 and 21.
struct LogTextPage {
    std::uint32_t FirstIndex;               // 0
    std::uint8_t LineCount;                 // 4, wanted (at most 6) / returned
    char Lines[LogPageLines][LogLineSize];  // 5, not always NUL-terminated
    std::uint8_t Pad461[3];                 // 461
};

struct PowerLogEntry {
    char DateText[PowerLogDateSize];  // 0
    std::uint16_t LogEvent;           // 18
    std::int16_t LogMinutes;          // 20
    std::uint8_t WinkFlag;            // 22
    std::uint8_t Zero9;               // 23, the record's byte 9
};

// Payload of 64.
struct PowerLogPage {
    std::uint32_t FirstIndex;                    // 0
    std::uint8_t EntryCount;                     // 4, wanted (at most 20) / returned
    std::uint8_t Pad5;                           // 5
    PowerLogEntry Entries[PowerLogPageEntries];  // 6
    std::uint8_t Pad486[2];                      // 486
};

struct BatteryLogRecord {
    std::int32_t LogTime;   // 0
    std::int8_t LogState;   // 4
    std::uint8_t Zero5[3];  // 5, always 0
};

// Payload of 89 and 90.
struct DataLogSetup {
    std::uint32_t RateMinutes;           // 0, 0 = log off
    std::uint32_t KeepDays;              // 4
    std::uint32_t BytesPerDay;           // 8, answer: DataLogBytesPerDay
    std::int32_t MonitorTime;            // 12, answer
    char TimeZone[DataLogTimeZoneSize];  // 16, answer: "%Z"
};

struct DataLogSample {
    std::int32_t Time;                   // 0
    std::int32_t Values[DataLogValues];  // 4, hundredths, by DataLogValue
};

// Payload of 92.
struct DataLogPage {
    std::int32_t Time;                          // 0, request: start; answer: monitor's time
    std::int32_t SampleCount;                   // 4, answer: 0 to 20
    DataLogSample Samples[DataLogPageSamples];  // 8
};

struct DateStamp {
    std::int32_t Time;     // 0, filled by the console; 0 = leave alone
    std::uint8_t Year;     // 4, year - 1900
    std::uint8_t Month;    // 5, 0 to 11
    std::uint8_t Day;      // 6
    std::uint8_t Hour;     // 7
    std::uint8_t Minute;   // 8
    std::uint8_t Second;   // 9
    std::uint8_t Weekday;  // 10, 0 = Sunday
    std::uint8_t Pad11;    // 11
};

// Payload of 93.
struct DateStampTable {
    DateStamp Entries[DateStampEntries];
};
#pragma pack(pop)

static_assert(sizeof(PowerLogRecord) == 12);
static_assert(offsetof(PowerLogRecord, LogEvent) == 4);
static_assert(offsetof(PowerLogRecord, LogMinutes) == 6);
static_assert(offsetof(PowerLogRecord, WinkFlag) == 8);
static_assert(offsetof(PowerLogRecord, Zero9) == 9);
static_assert(offsetof(PowerLogRecord, Pad10) == 10);

static_assert(sizeof(LogTextPage) == 464);
static_assert(offsetof(LogTextPage, LineCount) == 4);
static_assert(offsetof(LogTextPage, Lines) == 5);
static_assert(offsetof(LogTextPage, Pad461) == 461);

static_assert(sizeof(PowerLogEntry) == 24);
static_assert(offsetof(PowerLogEntry, LogEvent) == 18);
static_assert(offsetof(PowerLogEntry, LogMinutes) == 20);
static_assert(offsetof(PowerLogEntry, WinkFlag) == 22);
static_assert(offsetof(PowerLogEntry, Zero9) == 23);

static_assert(sizeof(PowerLogPage) == 488);
static_assert(offsetof(PowerLogPage, EntryCount) == 4);
static_assert(offsetof(PowerLogPage, Entries) == 6);
static_assert(offsetof(PowerLogPage, Pad486) == 486);

static_assert(sizeof(BatteryLogRecord) == 8);
static_assert(offsetof(BatteryLogRecord, LogState) == 4);
static_assert(offsetof(BatteryLogRecord, Zero5) == 5);

static_assert(sizeof(DataLogSetup) == 96);
static_assert(offsetof(DataLogSetup, KeepDays) == 4);
static_assert(offsetof(DataLogSetup, BytesPerDay) == 8);
static_assert(offsetof(DataLogSetup, MonitorTime) == 12);
static_assert(offsetof(DataLogSetup, TimeZone) == 16);

static_assert(sizeof(DataLogSample) == 24);
static_assert(offsetof(DataLogSample, Values) == 4);

static_assert(sizeof(DataLogPage) == 488);
static_assert(offsetof(DataLogPage, SampleCount) == 4);
static_assert(offsetof(DataLogPage, Samples) == 8);

static_assert(sizeof(DateStamp) == 12);
static_assert(offsetof(DateStamp, Year) == 4);
static_assert(offsetof(DateStamp, Weekday) == 10);
static_assert(sizeof(DateStampTable) == 480);

}  // namespace kvx
