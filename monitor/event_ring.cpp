#include "monitor/event_ring.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/message_texts.h"
#include "wire/alert_records.h"

namespace kvx {

namespace {

// Copies `line` with its first "%d" (or "%i", "%u") replaced by the number
// and "%%" by "%"; any other '%' stays as it is. The line may hold a text
// from a file, so it is never handed to printf as a format.
void FillNumber(const char* line, int number, char* out, std::size_t size) {
    std::size_t o = 0;
    bool used = false;
    for (const char* p = line; *p != '\0' && o + 1 < size; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out[o++] = '%';
            ++p;
        } else if (!used && p[0] == '%' && (p[1] == 'd' || p[1] == 'i' || p[1] == 'u')) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%d", number);
            for (const char* d = digits; *d != '\0' && o + 1 < size; ++d) out[o++] = *d;
            used = true;
            ++p;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

}  // namespace

EventRingState g_EventRing;

void AddEventLine(const char* text, int severity) {
    EventLines& r = g_EventRing.Ring;
    // Oldest first: shift up and put the new line last.
    std::memmove(r.Lines[0], r.Lines[1], sizeof r.Lines[0] * (EventLineCount - 1));
    std::memmove(&r.Severity[0], &r.Severity[1], sizeof r.Severity[0] * (EventLineCount - 1));
    std::memset(r.Lines[EventLineCount - 1], 0, EventLineSize);
    CopyText(r.Lines[EventLineCount - 1], EventLineSize, text);
    r.Severity[EventLineCount - 1] = static_cast<std::int16_t>(severity);
    g_EventRing.Snapshot = r;
    ++g_EventRing.Counters.EventLineChanges;
}

void ClearEventRing() { g_EventRing = EventRingState{}; }

void RecordEventText(const char* text, int key, int number, int severity) {
    char line[2 * EventLineSize + AlertMessageSize];
    line[0] = '\0';
    const std::time_t now = MonitorTime();
    struct tm tm;
    if (localtime_r(&now, &tm)) {
        std::snprintf(line, sizeof line, "%02d/%02d/%04d %02d:%02d:%02d ", tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    const std::size_t used = std::strlen(line);
    if (text) CopyText(line + used, sizeof line - used, text);
    else GetMessageText(key, line + used, sizeof line - used);
    char out[sizeof line];
    if (number != 0) FillNumber(line, number, out, sizeof out);
    else CopyText(out, sizeof out, line);
    out[EventLineSize - 1] = '\0';
    AddEventLine(out, severity);
}

void ReportWriteFailure(bool written, bool* failing, const char* text) {
    if (!written && !*failing) RecordEventText(text, 0, 0, SeverityWarning);
    *failing = !written;
}

}  // namespace kvx
