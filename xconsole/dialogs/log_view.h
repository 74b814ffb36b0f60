// The power and battery-management log viewer without its widgets: the
// cache of pages read from the monitor, the queue of rows still wanted, the
// lines as shown and exported, the search for a moment in time when the
// viewer switches logs, the export file, and one pass of the viewer's loop.
// The dialog side hands in its list and boxes through LogViewHooks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "wire/config_records.h"
#include "wire/log_records.h"

namespace kvx {

constexpr int LogCacheBlocks = 50;
constexpr int LogRowQueueSize = 15;
constexpr int LogRowsShown = 15;
constexpr int LogRowChars = 74;
constexpr int LogTimeChars = 19;  // "mm/dd/yyyy hh:mm:ss"
constexpr int LogBlockValid = 17;
constexpr int LogNoRow = -2;
constexpr int LogSizeEverySeconds = 9;  // a size is asked when more have passed
constexpr int LogTimeoutAddMs = 10000;
// A page that gets no answer (or another page's) is asked this often in
// all, a second apart, before the log counts as incomplete: a monitor
// drops what it cannot answer at once, and answers an asking after a while.
constexpr int LogPageAskings = 3;
constexpr int LogAskAgainSeconds = 1;
// An uncached row's text once a page has stayed unanswered.
constexpr const char* LogRowNotRead =
    "Not read: the Power Monitor did not answer (the log is incomplete)";

constexpr int PowerLogDialog = 1300;
constexpr int BatteryLogDialog = 1400;
// Controls of either dialog, counted from the dialog id.
constexpr int LogListOffset = 2;
constexpr int LogClearOffset = 3;
constexpr int LogGoToOffset = 4;
constexpr int LogExitOffset = 5;
constexpr int LogExportOffset = 6;

struct LogBlock {
    LogTextPage Page;
    int Status;  // LogBlockValid, or 0 empty / being read
};

struct LogView {
    bool Battery;  // false: power log
    std::uint32_t RecordCount;
    std::int32_t ListRows;
    LogBlock Blocks[LogCacheBlocks];
    int NextBlock;
    std::int32_t Queue[LogRowQueueSize];  // oldest first
    int QueueCount;
    int SizeSlot, PageSlot, ClearSlot;
    std::uint32_t SizeAnswer;
    bool ExitRequested, ClearRequested, Clearing, SwitchRequested, Searching;
    bool SelectLastRow, ClearAllowed, ClearSensitive;
    std::time_t LastSizeTime;
    std::int32_t ListSelected;  // the row the list has selected, -1 none
    std::int32_t SelectedRow;   // the last selected row whose text was known
    char SelectedTime[LogTimeChars + 1];
    char SearchTime[LogTimeChars + 1];
    std::int32_t RestoreRow;
    std::int32_t LeftRow;
    bool SearchStarted;
    std::int32_t Low, Middle, High;
    char LowTime[LogTimeChars + 1], MiddleTime[LogTimeChars + 1], HighTime[LogTimeChars + 1];
    bool Exporting;
    std::int32_t PageRow;   // the row the current page was asked for
    int PageAskings;        // unanswered askings of the current page
    std::time_t PageAskAt;  // the current page is asked again from then on
    bool Incomplete;        // a page stayed unanswered: rows are missing
};

// What the viewer needs from its dialog and the console.
struct LogViewHooks {
    void (*SetListRows)(std::int32_t rows);
    // Selects the row and brings it into view; the list then asks for the
    // row's text and reports the selection back (LogRowSelected).
    void (*SelectAndShow)(std::int32_t row);
    // The list asks again for the row's text.
    void (*RefetchRow)(std::int32_t row);
    std::int32_t (*FirstShownRow)();
    void (*SetButtonSensitive)(int offset, bool on);
    // A two-line box: console text `textNumber` and the status's text.
    void (*ShowFailure)(int textNumber, int status);
    // A box saying the log shown is incomplete, with the status's text.
    void (*ShowIncomplete)(int status);
    bool (*ConfirmClear)();
    // The node the viewer reads from and its record (nullptr: none).
    int Node;
    const SystemInfo* Info;
};

// Command 71 (power log) or 72 (battery-management log): runs the viewer
// until its dialog is closed.
void ViewLog(int commandId);
// Writes the open log to its file in /tmp (the viewer's "Export").
void ExportLog();

int LogDialogId(const LogView& v);
std::uint8_t LogSizeType(const LogView& v);

// Opening state for command 71 (power) or 72 (battery), before the dialog
// exists.
void OpenLogView(LogView* v, bool battery);

// The shown form of a monitor line: at most LogLineSize bytes read (no NUL
// needed), cut to 74 characters, a two-digit year widened ("01/02/03 " to
// "01/02/2003 ", 60-99 to 19xx). `out` holds 75 bytes.
void NormaliseLogLine(const char* line, char* out);

// Bounds an answer page in place: a line count above 6 counts as 6.
void BoundLogPage(LogTextPage* page);

// The cached line of a row, or nullptr (then the row is queued).
const char* FindCachedLogRecord(LogView* v, std::int32_t row);

// The list's text of a row, "%-74s" (75 bytes with the NUL).
void LogRowText(LogView* v, std::int32_t row, char* out);

// The list selected a row.
void LogRowSelected(LogView* v, std::int32_t row);

// Empties the cache, the queue and the list and sets the buttons.
void ResetLogView(LogView* v, const LogViewHooks& h);

// One step of the time search: 1 while it goes on, 0 when it has ended.
int SearchLogByTime(LogView* v, const LogViewHooks& h);

// The part of a loop pass after the events (clear, size, pages, search).
void RunLogViewPass(LogView* v, const LogViewHooks& h, std::time_t now);

// Prepares the switch to the other log (the dialog is then replaced).
void BeginLogSwitch(LogView* v);

// Gives back every outstanding request slot.
void ReleaseLogRequests(LogView* v);

// ---- Export ----

// "/tmp/pwrlog.txt" or "/tmp/tzklog.txt".
const char* LogExportPath(bool battery);

// The export file opened by OpenExportFile (common/file_utils.h) as a
// FILE*, or nullptr.
std::FILE* OpenLogExportFile(const char* path);

// WriteLogExport's results besides 0 and a page's status.
constexpr int LogExportCancelled = -1;    // the user pressed Cancel
constexpr int LogExportShort = -2;        // a page of 0 lines before the count
constexpr int LogExportWriteFailed = -3;  // the file could not be written

// Reads one page for the export: fills `page` (first record and 6 asked
// for) and returns the final status, or LogExportCancelled. `asking` counts
// from 0; the reader pauses before an asking again.
using LogPageReader = int (*)(void* context, LogTextPage* page, int asking);

// Writes records 0 .. count - 1 page by page, one normalised line each.
// A page without an answer, or answered for another first record, is asked
// again, LogPageAskings times in all. Stops at a page that stays so, a page
// with another status, a page of 0 lines or Cancel. Returns 0, the page's
// status, LogExportCancelled, LogExportShort or LogExportWriteFailed. The
// file then holds the log's first *written records, whole lines, except
// after LogExportWriteFailed: what it holds then is not known.
int WriteLogExport(std::FILE* file, std::uint32_t count, LogPageReader reader, void* context,
                   std::uint32_t* written);

// Whether a page's final status is worth asking again: no answer, or no
// way to send just now.
bool IsUnanswered(int status);

}  // namespace kvx
