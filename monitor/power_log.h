// The power event log, kvx.log beside the program: one 12-byte record per
// raised event (and per alarm wink), read back by the consoles as ready-made
// text lines (18) or as records with a formatted date (64).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr std::int16_t NoCountdownMinutes = 1000;

// Appends one record stamped with the monitor's time. A record that cannot
// be written whole is taken back (the log keeps whole records) and the
// failure goes into the event ring once while it lasts.
void AppendPowerLog(std::uint16_t event, std::int16_t minutes, std::uint8_t wink);

// What raising an event writes into the logs: the power-log record with the
// current minutes to shutdown and, while the data log is kept and on, the
// notice lines of events 3, 14 and 15. The member build keeps no logs.
void LogRaisedEvent(int code, int minutes);

// Request handlers (catalogue signature).
int PowerLogCountRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);    // 17, 63
int PowerLogLinesRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);    // 18
int ClearPowerLogRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);    // 19
int PowerLogRecordsRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 64
int ErasePowerLogRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);    // 65

// Date texts of the pages for a record time: "mm/dd/yyyy hh:mm:ss " (20
// characters) for the text lines, "mm/dd/yy hh:mm:ss" (17) for the record
// page; the blank "  /  /     :  :  " when the time cannot be converted.
void FormatLogLineDate(std::int32_t t, char* out, std::size_t size);
void FormatLogEntryDate(std::int32_t t, char* out, std::size_t size);

}  // namespace kvx
