#include "monitor/power_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/build_variant.h"
#include "monitor/data_log.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/notify.h"
#include "wire/log_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

constexpr int RecordSize = static_cast<int>(sizeof(PowerLogRecord));
constexpr int ExpandSize = AlertExpandSize;
constexpr char BlankDate[] = "  /  /     :  :  ";
constexpr char WriteFailedText[] = "Unable to write the power event log";

bool g_appendFailing = false;  // the last record could not be written

bool PowerLogName(char* out, std::size_t size) { return MakeProgramFileName(out, size, ".log"); }

// Reads up to `wanted` records from record `first`. 0 with the count read;
// 6 for a failed read, a torn log or a torn read.
int ReadPowerLogRecords(std::uint32_t first, int wanted, PowerLogRecord* out, int* got) {
    *got = 0;
    char name[PathSize];
    if (!PowerLogName(name, sizeof name)) return StatusFileError;
    // A torn last record leaves the whole log unreadable until it is cleared.
    const long size = GetFileSize(name);
    if (size % RecordSize != 0) return StatusFileError;
    // Only the monitor writes its log, so a page past the end stays past
    // it: answer at once instead of retrying for half a second, which a
    // stream of such requests would turn into a stalled main loop.
    if (static_cast<long long>(first) * RecordSize >= size) return StatusFileError;
    int bytes = 0;
    const long offset = static_cast<long>(first) * RecordSize;
    if (ReadRecords(name, out, offset, SeekFromStart, wanted * RecordSize, 1, &bytes) != FileOk)
        return StatusFileError;
    if (bytes % RecordSize != 0) return StatusFileError;
    *got = bytes / RecordSize;
    return StatusOk;
}

bool LocalTimeOf(std::int32_t t, std::tm* tm) {
    const std::time_t tt = t;
    return localtime_r(&tt, tm) != nullptr;
}

// The event text of one record as the text page shows it.
bool BuildEventText(const PowerLogRecord& rec, char* out, std::size_t size) {
    if (rec.LogEvent == LogEventCleared || rec.LogEvent == LogEventDelayCut) {
        GetMessageText(rec.LogEvent == LogEventCleared ? TextPowerLogCleared : TextDelayCut, out,
                       size);
        return true;
    }
    char text[ExpandSize] = {};
    if (!GetEventMessageText(rec.LogEvent, text, sizeof text)) return false;
    text[sizeof text - 1] = '\0';
    ExpandAlertFields(rec.LogEvent, rec.LogMinutes, text, sizeof text);
    text[sizeof text - 1] = '\0';
    if (rec.WinkFlag) {
        const std::size_t n = std::strlen(text);
        CopyText(text + n, sizeof text - n, " (wink)");
    }
    CopyText(out, size, text);
    return true;
}

int CountRecords(std::uint8_t* payload) {
    char name[PathSize];
    const long size = PowerLogName(name, sizeof name) ? GetFileSize(name) : 0;
    const std::uint32_t count = static_cast<std::uint32_t>(size / RecordSize);
    std::memcpy(payload, &count, sizeof count);
    return size % RecordSize == 0 ? StatusOk : StatusFileError;
}

// Removes the log; after a removal the log holds the one 'cleared' record.
int RemovePowerLog() {
    char name[PathSize];
    if (!PowerLogName(name, sizeof name) || RemoveFile(name) != FileOk) return StatusFileError;
    AppendPowerLog(LogEventCleared, NoCountdownMinutes, 0);
    return StatusOk;
}

}  // namespace

void AppendPowerLog(std::uint16_t event, std::int16_t minutes, std::uint8_t wink) {
    PowerLogRecord rec = {};
    rec.LogTime = static_cast<std::int32_t>(MonitorTime());
    rec.LogEvent = event;
    rec.LogMinutes = minutes;
    rec.WinkFlag = wink;
    char name[PathSize];
    // A record that did not go in whole is taken back, so the consoles can
    // read the log on; the event itself goes on to its notifications.
    const bool written = PowerLogName(name, sizeof name) &&
                         AppendRecord(name, &rec, RecordSize) == FileOk;
    ReportWriteFailure(written, &g_appendFailing, WriteFailedText);
}

void LogRaisedEvent(int code, int minutes) {
    if (!Build().OwnsUps) return;
    if (code < 0 || code > 0xFFFF) return;
    if (minutes > 0x7FFF) minutes = 0x7FFF;
    if (minutes < -0x8000) minutes = -0x8000;
    AppendPowerLog(static_cast<std::uint16_t>(code), static_cast<std::int16_t>(minutes), 0);
    LogEventInDataLog(code);
}

void FormatLogLineDate(std::int32_t t, char* out, std::size_t size) {
    std::tm tm;
    if (!LocalTimeOf(t, &tm)) {
        CopyText(out, size, BlankDate);
        return;
    }
    std::snprintf(out, size, "%02i/%02i/%04i %02i:%02i:%02i ", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void FormatLogEntryDate(std::int32_t t, char* out, std::size_t size) {
    std::tm tm;
    char text[64];
    if (!LocalTimeOf(t, &tm)) {
        CopyText(text, sizeof text, BlankDate);
    } else {
        std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d ", tm.tm_mon + 1,
                      tm.tm_mday, (tm.tm_year + 1900) % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    text[PowerLogDateSize - 1] = '\0';  // the first 17 characters
    CopyText(out, size, text);
}

int PowerLogCountRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    return CountRecords(payload);
}

int PowerLogLinesRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    auto* page = reinterpret_cast<LogTextPage*>(payload);
    int wanted = page->LineCount;
    if (wanted > LogPageLines) wanted = LogPageLines;
    std::memset(page->Lines, 0, sizeof page->Lines);
    PowerLogRecord recs[LogPageLines];
    int got = 0;
    const int status = ReadPowerLogRecords(page->FirstIndex, wanted, recs, &got);
    if (status != StatusOk) return status;
    for (int k = 0; k < got; ++k) {
        char date[32];
        char event[ExpandSize];
        FormatLogLineDate(recs[k].LogTime, date, sizeof date);
        if (!BuildEventText(recs[k], event, sizeof event)) {
            std::memset(page->Lines, 0, sizeof page->Lines);
            return StatusFileError;
        }
        // The event text takes a column of 56. The slot keeps the first 76
        // bytes: a line with a real date fills it without line end or
        // terminator, a blank date leaves room for both.
        char line[128];
        const int n = std::snprintf(line, sizeof line, "%s%-56.56s\r\n", date, event);
        std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
        if (len >= sizeof line) len = sizeof line - 1;
        std::memcpy(page->Lines[k], line, len + 1 < LogLineSize ? len + 1 : LogLineSize);
    }
    page->LineCount = static_cast<std::uint8_t>(got);
    return StatusOk;
}

int ClearPowerLogRequest(std::uint8_t, std::uint8_t*, std::uint8_t) {
    RemovePowerLog();
    return StatusOk;
}

int PowerLogRecordsRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    auto* page = reinterpret_cast<PowerLogPage*>(payload);
    int wanted = page->EntryCount;
    if (wanted > PowerLogPageEntries) wanted = PowerLogPageEntries;
    std::memset(page->Entries, 0, sizeof page->Entries);
    PowerLogRecord recs[PowerLogPageEntries];
    int got = 0;
    const int status = ReadPowerLogRecords(page->FirstIndex, wanted, recs, &got);
    if (status != StatusOk) return status;
    for (int k = 0; k < got; ++k) {
        PowerLogEntry& e = page->Entries[k];
        FormatLogEntryDate(recs[k].LogTime, e.DateText, sizeof e.DateText);
        e.LogEvent = recs[k].LogEvent;
        e.LogMinutes = recs[k].LogMinutes;
        e.WinkFlag = recs[k].WinkFlag;
        e.Zero9 = recs[k].Zero9;
    }
    page->EntryCount = static_cast<std::uint8_t>(got);
    return StatusOk;
}

int ErasePowerLogRequest(std::uint8_t, std::uint8_t*, std::uint8_t) { return RemovePowerLog(); }

}  // namespace kvx
