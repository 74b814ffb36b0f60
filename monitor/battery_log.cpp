/*
 * Keeps the battery-management log: each change of charge state read from the battery block, and
 * each clear mark, becomes one record appended to the log file. The three request handlers count
 * those records, turn a page of them into dated text lines, or empty the file. Pages take their
 * texts from a cache that LoadBatteryLogTexts fills, so it must run before any page is built. The
 * last logged state is kept here, and ResetChargeStateLogged sets it back to -1.
 */
#include "monitor/battery_log.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "upslink/ups_data.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

namespace kvx {

namespace {

constexpr int RecordSize = static_cast<int>(sizeof(BatteryLogRecord));
constexpr int StateTextSize = 56;
constexpr int FirstState = BatteryLogStarted;  // -3
constexpr int LastState = 6;
// States run from -3 to 6, ten in all; a state's text sits at index state - FirstState, so state 0
// uses slot 3, filled from text 5.
constexpr int StateCount = LastState - FirstState + 1;
constexpr char BlankDate[] = "  /  /     :  :   ";
constexpr char WriteFailedText[] = "Unable to write the battery management log";

char g_stateTexts[StateCount][StateTextSize];
// A reading equal to this value is not logged, so -1 is never logged right after a reset.
std::int8_t g_lastChargeState = -1;
bool g_appendFailing = false;  // the last record could not be written

bool BatteryLogName(char* out, std::size_t size) { return MakeProgramFileName(out, size, ".tzk"); }

// A dry-contact UPS reports no charge state and keeps no battery log.
bool IsDryContact() { return IsDryContactType(g_Monitor.Config.UpsType); }

}  // namespace

void LoadBatteryLogTexts() {
    // Text number = state + 5.
    for (int i = 0; i < StateCount; ++i)
        GetMessageText(FirstState + i + 5, g_stateTexts[i], StateTextSize);
}

void AppendBatteryLog(std::int8_t state) {
    BatteryLogRecord rec = {};
    rec.LogTime = static_cast<std::int32_t>(MonitorTime());
    rec.LogState = state;
    char name[PathSize];
    // As the power event log: whole records or none, a failure reported once.
    const bool written = BatteryLogName(name, sizeof name) &&
                         AppendRecord(name, &rec, RecordSize) == FileOk;
    ReportWriteFailure(written, &g_appendFailing, WriteFailedText);
}

void LogChargeStateChange() {
    if (!g_BatteryBlock.ValuePresent[BatIdxChargeState]) return;
    const auto state = static_cast<std::int8_t>(g_BatteryBlock.Reading[BatIdxChargeState]);
    if (state == g_lastChargeState) return;
    // The state is remembered even when the append failed, so a failed write is not retried on the
    // next scan.
    AppendBatteryLog(state);
    g_lastChargeState = state;
}

void ResetChargeStateLogged() { g_lastChargeState = -1; }

int BatteryLogCountRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    if (IsDryContact()) return StatusNotAvailable;
    char name[PathSize];
    const long size = BatteryLogName(name, sizeof name) ? GetFileSize(name) : 0;
    // A torn tail still yields the count of whole records (two records and one byte gives 2), but
    // the status then reports a file error; a name that cannot be built counts as 0 with status 0.
    const std::uint32_t count = static_cast<std::uint32_t>(size / RecordSize);
    std::memcpy(payload, &count, sizeof count);
    return size % RecordSize == 0 ? StatusOk : StatusFileError;
}

int BatteryLogLinesRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    if (IsDryContact()) return StatusNotAvailable;
    auto* page = reinterpret_cast<LogTextPage*>(payload);
    int wanted = page->LineCount;
    // At most one page of lines is filled, whatever count the console asks for.
    if (wanted > LogPageLines) wanted = LogPageLines;
    std::memset(page->Lines, 0, sizeof page->Lines);
    char name[PathSize];
    if (!BatteryLogName(name, sizeof name)) return StatusFileError;
    // A page past the end answers at once (see the power log).
    if (static_cast<long long>(page->FirstIndex) * RecordSize >= GetFileSize(name))
        return StatusFileError;
    BatteryLogRecord recs[LogPageLines];
    int got = 0;
    if (ReadRecords(name, recs, page->FirstIndex, SeekFromStart, wanted, RecordSize, &got) !=
        FileOk)
        return StatusFileError;
    // No more lines than asked are formatted, even if the reader reports more.
    if (got > wanted) got = wanted;
    for (int k = 0; k < got; ++k) {
        char date[80];  // room for any int the format could print
        const std::time_t t = recs[k].LogTime;
        std::tm tm;
        if (localtime_r(&t, &tm)) {
            std::snprintf(date, sizeof date, "%02d/%02d/%04d %02d:%02d:%02d ", tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        } else {
            CopyText(date, sizeof date, BlankDate);
        }
        const int state = recs[k].LogState;
        // A state outside -3..6 gets an empty text, so its line holds only the date.
        const char* text =
            (state >= FirstState && state <= LastState) ? g_stateTexts[state - FirstState] : "";
        // Date and text share the line slot; a long text is cut at its end.
        CopyText(page->Lines[k], LogLineSize, date);
        const std::size_t used = std::strlen(page->Lines[k]);
        CopyText(page->Lines[k] + used, LogLineSize - used, text);
    }
    page->LineCount = static_cast<std::uint8_t>(got);
    return StatusOk;
}

int ClearBatteryLogRequest(std::uint8_t, std::uint8_t*, std::uint8_t) {
    if (IsDryContact()) return StatusNotAvailable;
    char name[PathSize];
    // The clear mark is written only after the file is removed, so the new log starts with it; a
    // failed removal keeps the log and writes no mark.
    if (!BatteryLogName(name, sizeof name) || RemoveFile(name) != FileOk) return StatusFileError;
    AppendBatteryLog(BatteryLogCleared);
    return StatusOk;
}

}  // namespace kvx
