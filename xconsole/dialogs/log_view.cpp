/*
 * Keeps the log viewer's state in a LogView and moves it forward one pass at a time.
 * RunLogViewPass may run a clear, then asks the log size every few seconds, then fetches one page
 * for the oldest queued row into a ring of cache blocks, then takes one step of a binary search by
 * time. Rows join the queue when the list asks for their text through LogRowText or
 * FindCachedLogRecord. They leave it when a page covering them arrives or stays unanswered. Each
 * request has a slot, -1 when free, polled with GetRequestStatus until its status is non-zero.
 * Widgets are reached only through LogViewHooks, and WriteLogExport writes normalised lines read
 * through a caller's reader.
 */
#include "xconsole/dialogs/log_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/file_utils.h"
#include "wire/message.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

namespace {

// Console text numbers passed to GetStatusText and ShowFailure.
constexpr int kTextReading = 34;
constexpr int kTextSearchPower = 35;
constexpr int kTextSearchBattery = 36;
constexpr int kTextClearFailed = 37;
constexpr int kTextSizeFailed = 38;
constexpr int kTextReadFailed = 39;
// Length of the key TimeKey builds: four year digits, "mm/", "dd" and the eight characters of the
// time of day.
constexpr int kKeyChars = 17;

// True only when Info exists and lists all three message types as supported; a null Info counts as
// unsupported.
bool Supports(const SystemInfo* info, int a, int b, int c) {
    if (!info) return false;
    return info->SupportedTypes[a] && info->SupportedTypes[b] && info->SupportedTypes[c];
}

// Copies at most LogTimeChars bytes, the time at the start of a line, and terminates the copy, so
// dest needs LogTimeChars + 1 bytes.
void SetTime(char* dest, const char* line) {
    std::size_t n = 0;
    while (n < LogTimeChars && line[n]) ++n;
    std::memcpy(dest, line, n);
    dest[n] = '\0';
}

// Year, month and day, then the time of day, so the texts compare in order.
void TimeKey(const char* t, char* key) {
    // Example: "03/15/2004 12:30:00" becomes the 17 bytes "200403/1512:30:00". Positions past the
    // end of a shorter text become NUL bytes.
    static const int kOrder[kKeyChars] = {6,  7,  8,  9,  0,  1,  2,  3, 4,
                                          11, 12, 13, 14, 15, 16, 17, 18};
    const std::size_t len = std::strlen(t);
    for (int i = 0; i < kKeyChars; ++i)
        key[i] = static_cast<std::size_t>(kOrder[i]) < len ? t[kOrder[i]] : '\0';
}

// Negative when a is the earlier time, 0 when they are equal, positive when a is later. The keys
// have no terminator, so exactly kKeyChars bytes are compared.
int CompareTimes(const char* a, const char* b) {
    char ka[kKeyChars], kb[kKeyChars];
    TimeKey(a, ka);
    TimeKey(b, kb);
    return std::memcmp(ka, kb, kKeyChars);
}

// The cached line of a row without queueing it.
const char* CachedLine(const LogView* v, std::int32_t row) {
    // Scans every valid block, so an answered page is found until its block is reused. Blocks
    // being read have Status 0 and are skipped.
    if (row < 0) return nullptr;
    for (const LogBlock& b : v->Blocks) {
        if (b.Status != LogBlockValid) continue;
        const std::int64_t first = b.Page.FirstIndex;
        if (row >= first && row < first + b.Page.LineCount) return b.Page.Lines[row - first];
    }
    return nullptr;
}

// Removes every copy of the row and keeps the others in order, so the front stays the oldest
// wanted row.
void RemoveQueued(LogView* v, std::int32_t row) {
    int out = 0;
    for (int i = 0; i < v->QueueCount; ++i)
        if (v->Queue[i] != row) v->Queue[out++] = v->Queue[i];
    v->QueueCount = out;
}

// Queues the row if it is uncached, has the list select and show it, then records the selection.
// SelectedRow and SelectedTime change at once only for a cached line; otherwise they change when
// its page arrives in StepPages.
void SelectRow(LogView* v, const LogViewHooks& h, std::int32_t row) {
    FindCachedLogRecord(v, row);
    h.SelectAndShow(row);
    LogRowSelected(v, row);
}

// Asks the list again only for visible rows: from the first shown row, at most LogRowsShown of
// them and none at or past ListRows.
void RefetchShownRows(const LogView* v, const LogViewHooks& h) {
    const std::int32_t first = h.FirstShownRow();
    for (std::int32_t r = first; r >= 0 && r < v->ListRows && r - first < LogRowsShown; ++r)
        h.RefetchRow(r);
}

// A slot of -1 is free and is not released, so a second call only stores -1 again.
void Release(int* slot) {
    if (*slot >= 0) ReleaseRequest(*slot);
    *slot = -1;
}

// With no row to restore, the row found becomes RestoreRow, so a switch straight back can return
// to the row left in the other log. With a row to restore, that row becomes SelectedRow. The shown
// rows are asked again because during the search they showed only the reading text.
void EndSearch(LogView* v, const LogViewHooks& h) {
    v->Searching = false;
    v->SearchStarted = false;
    if (v->RestoreRow == LogNoRow) v->RestoreRow = v->SelectedRow;
    else v->SelectedRow = v->RestoreRow;
    RefetchShownRows(v, h);
    Trace("logview found row=%d", v->SelectedRow);
}

// Works in two phases. The first call sends the clear message, the size type + 2, and returns;
// later calls poll until the status is non-zero. On success the view is emptied and RestoreRow is
// dropped, since the cleared log's rows are gone.
void StepClear(LogView* v, const LogViewHooks& h) {
    if (v->ClearSlot < 0) {
        v->ClearSlot = SendMsgToNode(h.Node, static_cast<std::uint8_t>(LogSizeType(*v) + 2),
                                     nullptr, 0, nullptr, 0, LogTimeoutAddMs);
        return;
    }
    const int status = GetRequestStatus(v->ClearSlot);
    if (status == 0) return;
    Release(&v->ClearSlot);
    v->Clearing = false;
    Trace("logview cleared status=%d", status);
    if (status == StatusCommOk) {
        ResetLogView(v, h);
        v->RestoreRow = LogNoRow;
    } else {
        h.ShowFailure(kTextClearFailed, status);
    }
}

// Asks only when more than LogSizeEverySeconds have passed since the last answer. LastSizeTime is
// 0 after OpenLogView and ResetLogView, so the first pass asks at once. It is set only on an
// answer, so a pending request is polled on every pass.
void StepSize(LogView* v, const LogViewHooks& h, std::time_t now) {
    if (now - v->LastSizeTime <= LogSizeEverySeconds) return;
    if (v->SizeSlot < 0) {
        v->SizeAnswer = 0;
        v->SizeSlot = SendMsgToNode(h.Node, LogSizeType(*v), nullptr, 0, &v->SizeAnswer,
                                    sizeof v->SizeAnswer, LogTimeoutAddMs);
        return;
    }
    const int status = GetRequestStatus(v->SizeSlot);
    if (status == 0) return;
    Release(&v->SizeSlot);
    if (status == StatusCommOk) {
        // A list holds at most INT32_MAX rows.
        v->RecordCount = v->SizeAnswer > INT32_MAX ? INT32_MAX : v->SizeAnswer;
        // The list is resized only when the count changed.
        if (static_cast<std::int64_t>(v->RecordCount) != v->ListRows) {
            v->ListRows = static_cast<std::int32_t>(v->RecordCount);
            h.SetListRows(v->ListRows);
        }
        Trace("logview size %u", v->RecordCount);
        // SelectLastRow is set only by OpenLogView. The last record is therefore selected after
        // the first size answer of a freshly opened viewer, not after a switch or a later size.
        if (v->SelectLastRow && v->RecordCount > 0)
            SelectRow(v, h, static_cast<std::int32_t>(v->RecordCount - 1));
        v->SelectLastRow = false;
    } else {
        h.ShowFailure(kTextSizeFailed, status);
    }
    v->LastSizeTime = now;
}

// A page that stayed unanswered through its askings: its row leaves the
// queue (the list asks for it again when it shows it), and the first such
// page tells the user that the log shown is incomplete.
void GiveUpPage(LogView* v, const LogViewHooks& h, std::int32_t row, int status) {
    v->PageAskings = 0;
    RemoveQueued(v, row);
    Trace("logview incomplete row=%d status=%d", row, status);
    // Only the first give-up shows the box; later ones stay silent until an answered page clears
    // Incomplete.
    if (v->Incomplete) return;
    v->Incomplete = true;
    h.ShowIncomplete(status);
    // The shown rows are asked again so the uncached ones show LogRowNotRead instead of the
    // reading text.
    RefetchShownRows(v, h);
}

// False while a page request is pending or waits to be asked again (the
// pass then ends).
bool StepPages(LogView* v, const LogViewHooks& h, std::time_t now) {
    // An empty queue lets the pass go on to the search.
    if (v->QueueCount == 0) return true;
    // Pages fill the blocks in turn, NextBlock advancing modulo LogCacheBlocks, so the block
    // filled longest ago is the one overwritten.
    LogBlock& b = v->Blocks[v->NextBlock];
    if (v->PageSlot < 0) {
        // The askings are the row's: a row that came to the front since
        // (the user scrolled on) is asked afresh, at once.
        if (v->PageAskings > 0 && v->Queue[0] != v->PageRow) v->PageAskings = 0;
        if (v->PageAskings > 0 && now < v->PageAskAt) return false;
        // The block is emptied first, so CachedLine skips it while it is being read and the answer
        // lands in a zeroed page.
        b.Status = 0;
        std::memset(&b.Page, 0, sizeof b.Page);
        v->PageRow = v->Queue[0];
        b.Page.FirstIndex = static_cast<std::uint32_t>(v->PageRow);
        b.Page.LineCount = LogPageLines;
        // Sends the page with FirstIndex and LineCount set, type size + 1, and receives the answer
        // into the same page.
        v->PageSlot = SendMsgToNode(h.Node, static_cast<std::uint8_t>(LogSizeType(*v) + 1), &b.Page,
                                    sizeof b.Page, &b.Page, sizeof b.Page, LogTimeoutAddMs);
        return false;
    }
    const int status = GetRequestStatus(v->PageSlot);
    if (status == 0) return false;
    Release(&v->PageSlot);
    const std::int32_t asked = v->PageRow;
    // An earlier asking's answer, come late, is another page's.
    const bool stale = status == StatusCommOk &&
                       b.Page.FirstIndex != static_cast<std::uint32_t>(asked);
    // Example with LogPageAskings 3: the first two failures set PageAskings to 1 and 2 and wait
    // LogAskAgainSeconds; the third reaches 3 and gives the row up.
    if (stale || IsUnanswered(status)) {
        b.Status = 0;
        const int why = stale ? StatusNoResponse : status;
        if (++v->PageAskings < LogPageAskings) {
            v->PageAskAt = now + LogAskAgainSeconds;
            Trace("logview ask again row=%d status=%d", asked, status);
            return false;
        }
        GiveUpPage(v, h, asked, why);
        return true;
    }
    v->PageAskings = 0;
    // Any other failure shows a box. The row is not removed from the queue, so a later pass asks
    // for it again.
    if (status != StatusCommOk) {
        h.ShowFailure(kTextReadFailed, status);
        return true;
    }
    BoundLogPage(&b.Page);
    // Each line is normalised through its own buffer. It is then copied without its NUL into its
    // slot, which is zeroed first.
    for (int i = 0; i < b.Page.LineCount; ++i) {
        char line[LogRowChars + 1];
        NormaliseLogLine(b.Page.Lines[i], line);
        std::memset(b.Page.Lines[i], 0, LogLineSize);
        std::memcpy(b.Page.Lines[i], line, std::strlen(line));
    }
    b.Status = LogBlockValid;
    // The first shown row is read once, before the page's rows leave the queue.
    const std::int32_t first = h.FirstShownRow();
    RemoveQueued(v, asked);
    // Every row the page covers leaves the queue. During a search only the list's selected row is
    // redrawn; otherwise every row in view is. The selected row's selection is recorded again now
    // that its time is cached.
    for (int i = 0; i < b.Page.LineCount; ++i) {
        // Stops before asked + i would pass INT32_MAX.
        if (asked > INT32_MAX - i) break;
        const std::int32_t row = asked + i;
        const bool shown = row >= first && row - first < LogRowsShown;
        if (v->Searching ? row == v->ListSelected : shown) h.RefetchRow(row);
        if (row == v->ListSelected) LogRowSelected(v, row);
        RemoveQueued(v, row);
    }
    v->NextBlock = (v->NextBlock + 1) % LogCacheBlocks;
    // Answered again: the rows shown as not read are read again.
    if (v->Incomplete) {
        v->Incomplete = false;
        Trace("logview answered again");
        if (!v->Searching) RefetchShownRows(v, h);
    }
    return true;
}

void StepSearch(LogView* v, const LogViewHooks& h) {
    // The search moves only when no rows are queued, so each probed row's time is known before the
    // next step.
    if (v->QueueCount != 0 || !v->Searching || v->RecordCount == 0) return;
    // A row to restore, set by BeginLogSwitch, is selected directly instead of being searched for.
    if (v->RestoreRow != LogNoRow) {
        SelectRow(v, h, v->RestoreRow);
        EndSearch(v, h);
        return;
    }
    // Example with 100 records: Low 0, High 99, Middle 49, and all three times unknown.
    if (!v->SearchStarted) {
        v->SearchStarted = true;
        v->Low = 0;
        v->High = static_cast<std::int32_t>(v->RecordCount - 1);
        v->Middle = v->High / 2;
        v->LowTime[0] = v->MiddleTime[0] = v->HighTime[0] = '\0';
    }
    // With at most two rows left, the search ends on the row now selected.
    if (v->High - v->Low <= 1 || SearchLogByTime(v, h) == 0) EndSearch(v, h);
}

}  // namespace

int LogDialogId(const LogView& v) { return v.Battery ? BatteryLogDialog : PowerLogDialog; }

// The page and clear messages of the same log are this type + 1 and + 2, as StepPages, StepClear
// and ResetLogView use it.
std::uint8_t LogSizeType(const LogView& v) {
    return v.Battery ? MsgGetBatteryLogSize : MsgGetPowerLogSize;
}

// Zeroes the whole view, then sets the values meaning none: -1 for free slots and unselected rows,
// LogNoRow for rows a switch would restore.
void OpenLogView(LogView* v, bool battery) {
    std::memset(v, 0, sizeof *v);
    v->Battery = battery;
    v->SelectLastRow = true;
    v->SizeSlot = v->PageSlot = v->ClearSlot = -1;
    v->RestoreRow = LogNoRow;
    v->LeftRow = LogNoRow;
    v->SelectedRow = -1;
    v->ListSelected = -1;
}

void NormaliseLogLine(const char* line, char* out) {
    char in[LogLineSize + 1];
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(LogLineSize) && line[n]) ++n;
    std::memcpy(in, line, n);
    in[n] = '\0';
    // A short year is recognised by "mm/dd/yy ": slashes at 2 and 5, a space at 8 and a digit at
    // 6.
    const bool shortYear = n > 8 && in[2] == '/' && in[5] == '/' && in[8] == ' ' && in[6] >= '0' &&
                           in[6] <= '9';
    // Room for the two added century digits and the NUL.
    char wide[LogLineSize + 3];
    if (shortYear) {
        std::memcpy(wide, in, 6);
        // A first year digit of 0-5 gets "20", one of 6-9 gets "19". For example, "12/31/98 "
        // becomes "12/31/1998 ".
        wide[6] = in[6] <= '5' ? '2' : '1';
        wide[7] = in[6] <= '5' ? '0' : '9';
        // Copies the rest of the line from the year on, NUL included.
        std::memcpy(wide + 8, in + 6, n - 6 + 1);
    } else {
        std::memcpy(wide, in, n + 1);
    }
    std::size_t m = std::strlen(wide);
    if (m > static_cast<std::size_t>(LogRowChars)) m = LogRowChars;
    std::memcpy(out, wide, m);
    out[m] = '\0';
}

void BoundLogPage(LogTextPage* page) {
    if (page->LineCount > LogPageLines) page->LineCount = LogPageLines;
}

// Returns a cached row. A row already queued is not queued twice. With the queue full, the oldest
// entry is dropped, so the rows asked for last are kept.
const char* FindCachedLogRecord(LogView* v, std::int32_t row) {
    if (row < 0) return nullptr;
    if (const char* line = CachedLine(v, row)) return line;
    for (int i = 0; i < v->QueueCount; ++i)
        if (v->Queue[i] == row) return nullptr;
    if (v->QueueCount == LogRowQueueSize) {
        std::memmove(v->Queue, v->Queue + 1, sizeof v->Queue[0] * (LogRowQueueSize - 1));
        --v->QueueCount;
    }
    v->Queue[v->QueueCount++] = row;
    return nullptr;
}

// During a search only the list's selected row is queued, and it shows the search text with
// SearchTime. Other rows show the reading text and are not queued. Otherwise an uncached row is
// queued and shows LogRowNotRead once the log is incomplete, the reading text before that.
void LogRowText(LogView* v, std::int32_t row, char* out) {
    char text[LogRowChars + 1];
    if (v->Searching) {
        // Only the row the search looks at is read meanwhile.
        if (row == v->ListSelected) {
            FindCachedLogRecord(v, row);
            const char* format = GetStatusText(v->Battery ? kTextSearchBattery : kTextSearchPower);
            std::snprintf(text, sizeof text, format, v->SearchTime);
        } else {
            std::snprintf(text, sizeof text, "%s", GetStatusText(kTextReading));
        }
    } else {
        const char* line = FindCachedLogRecord(v, row);
        const char* missing = v->Incomplete ? LogRowNotRead : GetStatusText(kTextReading);
        std::snprintf(text, sizeof text, "%s", line ? line : missing);
    }
    // Pads to LogRowChars characters; out needs LogRowChars + 1 bytes.
    std::snprintf(out, LogRowChars + 1, "%-74s", text);
}

// ListSelected always follows the list. SelectedRow and SelectedTime change only when the row is
// cached, so the search keeps the last known time until the page arrives.
void LogRowSelected(LogView* v, std::int32_t row) {
    v->ListSelected = row;
    const char* line = CachedLine(v, row);
    if (!line) return;
    v->SelectedRow = row;
    SetTime(v->SelectedTime, line);
}

void ResetLogView(LogView* v, const LogViewHooks& h) {
    // The clear slot is left alone; StepClear releases it before calling here.
    v->QueueCount = 0;
    v->NextBlock = 0;
    Release(&v->PageSlot);
    Release(&v->SizeSlot);
    for (LogBlock& b : v->Blocks) b.Status = 0;
    v->RecordCount = 0;
    v->ListRows = 0;
    v->LastSizeTime = 0;
    v->PageAskings = 0;
    v->Incomplete = false;
    v->SelectedTime[0] = '\0';
    v->ListSelected = -1;
    h.SetListRows(0);

    // Go-to is enabled when the other log's messages are supported. For the battery view, the
    // power log's Count, Records and Erase types are checked when MsgCountPowerLog is listed,
    // otherwise its Size, Lines and Clear types.
    bool other;
    if (!v->Battery)
        other = Supports(h.Info, MsgGetBatteryLogSize, MsgGetBatteryLogLines, MsgClearBatteryLog);
    else if (h.Info && h.Info->SupportedTypes[MsgCountPowerLog])
        other = Supports(h.Info, MsgCountPowerLog, MsgGetPowerLogRecords, MsgErasePowerLog);
    else other = Supports(h.Info, MsgGetPowerLogSize, MsgGetPowerLogLines, MsgClearPowerLog);
    h.SetButtonSensitive(LogGoToOffset, other);

    const int size = LogSizeType(*v);
    // Clear needs this log's size, page and clear messages and a non-zero authorisation flag.
    // Supports is false on a null Info, so the flag is read only when Info exists.
    v->ClearAllowed = Supports(h.Info, size, size + 1, size + 2) && h.Info->AuthorisedFlag != 0;
    v->ClearSensitive = v->ClearAllowed;
    h.SetButtonSensitive(LogClearOffset, v->ClearSensitive);
}

// Takes one binary-search step over the rows by time. The selected row's time fills whichever of
// Low, High and Middle it is, if that one still lacks a time. With all three known, a target
// strictly inside the range moves High or Low to Middle; otherwise the search ends on a bound or
// on Middle. A row still lacking a time is selected, and its time is taken on a later step once
// its page is cached.
int SearchLogByTime(LogView* v, const LogViewHooks& h) {
    const std::int32_t sel = v->SelectedRow;
    if (sel == v->Low && !v->LowTime[0]) SetTime(v->LowTime, v->SelectedTime);
    if (sel == v->High && !v->HighTime[0]) SetTime(v->HighTime, v->SelectedTime);
    if (sel == v->Middle && !v->MiddleTime[0]) SetTime(v->MiddleTime, v->SelectedTime);

    if (v->LowTime[0] && v->HighTime[0] && v->MiddleTime[0]) {
        const int toLow = CompareTimes(v->SearchTime, v->LowTime);
        const int toHigh = CompareTimes(v->SearchTime, v->HighTime);
        const int toMiddle = CompareTimes(v->SearchTime, v->MiddleTime);
        // Example: Low 0, High 99, Middle 49 and a target earlier than row 49's time give High 49
        // and Middle 24.
        if (toLow >= 0 && toHigh <= 0 && toMiddle != 0) {
            if (toMiddle < 0) {
                v->High = v->Middle;
                SetTime(v->HighTime, v->MiddleTime);
            } else {
                v->Low = v->Middle;
                SetTime(v->LowTime, v->MiddleTime);
            }
            v->Middle = v->Low + (v->High - v->Low) / 2;
            // Once Low and High are one apart, the power log probes Low and the battery log probes
            // High. StepSearch then ends the search on that row.
            if (v->Battery && v->High - v->Low == 1) v->Middle = v->High;
            v->MiddleTime[0] = '\0';
        } else {
            // A target later than High selects High, earlier than Low selects Low, equal to Middle
            // selects Middle; the search then ends.
            std::int32_t target = -1;
            if (toHigh > 0) target = v->High;
            else if (toLow < 0) target = v->Low;
            else if (toMiddle == 0) target = v->Middle;
            if (target >= 0 && target != v->ListSelected) SelectRow(v, h, target);
            return 0;
        }
    }
    // Probes are selected one at a time: Low first, then High, then Middle.
    if (!v->LowTime[0]) SelectRow(v, h, v->Low);
    else if (!v->HighTime[0]) SelectRow(v, h, v->High);
    else if (!v->MiddleTime[0]) SelectRow(v, h, v->Middle);
    return 1;
}

// Order of a pass: the Clear button, a clear if asked and confirmed, then size, pages and search.
// While a clear runs nothing else does. The search waits while a page is pending or due again.
void RunLogViewPass(LogView* v, const LogViewHooks& h, std::time_t now) {
    // Clear is disabled while rows are queued on a log longer than one screen, and while the log
    // is empty.
    const bool busy = (v->QueueCount > 0 && v->RecordCount > LogRowsShown) || v->RecordCount == 0;
    const bool clearOn = !busy && v->ClearAllowed;
    if (clearOn != v->ClearSensitive) {
        v->ClearSensitive = clearOn;
        h.SetButtonSensitive(LogClearOffset, clearOn);
    }
    if (v->ClearRequested) {
        v->ClearRequested = false;
        if (v->ClearAllowed && h.ConfirmClear()) v->Clearing = true;
    }
    if (v->Clearing) {
        StepClear(v, h);
        if (v->Clearing) return;
    }
    StepSize(v, h, now);
    if (!StepPages(v, h, now)) return;
    StepSearch(v, h);
}

// Example: row 10 selected in the power log, then a switch. RestoreRow becomes LogNoRow and
// LeftRow becomes 10, and the battery search ends on row 37, which becomes RestoreRow. Switching
// back without moving finds SelectedRow 37 equal to RestoreRow, so RestoreRow becomes 10 and the
// power log selects row 10 without a search.
void BeginLogSwitch(LogView* v) {
    SetTime(v->SearchTime, v->SelectedTime);
    v->Searching = true;
    v->SearchStarted = false;
    v->RestoreRow = v->RestoreRow == v->SelectedRow ? v->LeftRow : LogNoRow;
    v->LeftRow = v->SelectedRow;
    v->SwitchRequested = false;
    v->Battery = !v->Battery;
}

void ReleaseLogRequests(LogView* v) {
    Release(&v->PageSlot);
    Release(&v->SizeSlot);
    Release(&v->ClearSlot);
}

// ---- Export ----

const char* LogExportPath(bool battery) {
    return battery ? BatteryLogExportPath : PowerLogExportPath;
}

// If fdopen fails, the descriptor is closed, so a nullptr result leaves nothing open.
std::FILE* OpenLogExportFile(const char* path) {
    const int fd = OpenExportFile(path);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "w");
    if (!f) close(fd);
    return f;
}

bool IsUnanswered(int status) { return status == StatusNoResponse || status == StatusSendFailed; }

// Reads pages from record 0 while no result is set. Each page is asked up to LogPageAskings times
// and the asking stops early on any status but no answer or send failure, Cancel included. next
// counts only records of pages written without error and is stored in *written.
int WriteLogExport(std::FILE* file, std::uint32_t count, LogPageReader reader, void* context,
                   std::uint32_t* written) {
    std::uint32_t next = 0;
    int result = 0;
    while (next < count && result == 0) {
        LogTextPage page;
        int status = StatusNoResponse;
        for (int asking = 0; asking < LogPageAskings; ++asking) {
            std::memset(&page, 0, sizeof page);
            page.FirstIndex = next;
            page.LineCount = LogPageLines;
            status = reader(context, &page, asking);
            // An earlier asking's answer, come late, is another page's.
            if (status == StatusCommOk && page.FirstIndex != next) status = StatusNoResponse;
            if (!IsUnanswered(status)) break;
        }
        if (status != StatusCommOk) {
            result = status;
            break;
        }
        BoundLogPage(&page);
        // A log that shrank while it was read (cleared, say) cannot be
        // exported whole.
        if (page.LineCount == 0) {
            result = LogExportShort;
            break;
        }
        for (int i = 0; i < page.LineCount; ++i) {
            char line[LogRowChars + 1];
            NormaliseLogLine(page.Lines[i], line);
            // A write error is kept and the page's remaining lines are still tried; next then
            // stays before this page.
            if (std::fprintf(file, "%s\n", line) < 0) result = LogExportWriteFailed;
        }
        if (result == 0) next += page.LineCount;
    }
    // A failed flush is reported even when every fprintf succeeded.
    if (std::fflush(file) != 0) result = LogExportWriteFailed;
    if (written) *written = next;
    return result;
}

}  // namespace kvx
