// The daily data log: comma-separated text lines of five UPS measurements
// and notices, one file "MMDDYYYY.VLG" per local day in "<program dir>Log/",
// purged of old days once a day and read back twenty samples at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kvx {

// Upper bounds a console may set through request 90.
constexpr int DataLogMaxRateMinutes = 60;
constexpr int DataLogMaxKeepDays = 10000;

// True when this monitor keeps a data log at all: the controller and
// stand-alone builds with a UPS type 0 to 9 (a dry-contact UPS has no
// measurements to log).
bool DataLogKept();
// True when it is kept and LogRate is on.
bool DataLogOn();

// Writes one line for the monitor's current time: the notice `text`, or a
// measurement line when `text` is null. A line that cannot be written is lost.
void AppendDataLog(const char* text);

// Start and stop of monitoring: "Log started" and the next line time, and
// "Log stopped", each only while the log is on.
void StartDataLog();
void StopDataLog();

// The data-log lines of a raised event: "Shutting down" (3), "Power failure"
// (14) and "Power restored" (15), the last two followed by a measurement line.
void LogEventInDataLog(int code);

// The step of the 30-second data-log tick, run when the tick's alarm-table
// poll has been served: purges old day files once a day and writes a
// measurement line on each multiple of LogRate.
void RunDataLogStep();

// Deletes the regular files of the log directory other than the day files of
// first, first + 12 h, ... up to last (every file when first == last); names
// beginning with '.' stay. Then sets the next purge time to the first hour of
// the day after `last`. Does nothing when the directory cannot be opened or
// "Log" is not a real directory.
void PurgeDataLogs(std::time_t first, std::time_t last);

// The day-file name of a time, "%02u%02u%04u.VLG" of the local date, or
// "00001900.VLG" when the date cannot be computed.
void DayFileName(std::time_t t, char* out, std::size_t size);
// "<program dir>Log/".
bool DataLogDirectory(char* out, std::size_t size);

// The data-log times the timers move when the clock goes back.
std::time_t NextDataLogLineTime();
std::time_t NextDataLogPurgeTime();
// Back to the state at process start (tests).
void ResetDataLogState();

// Request handlers (catalogue signature).
int GetDataLogSetupRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 89
int SetDataLogSetupRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 90
int ClearDataLogRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);     // 91
int ReadDataLogRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);      // 92
int FillDatesRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);        // 93

}  // namespace kvx
