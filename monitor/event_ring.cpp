#include "monitor/event_ring.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/countdown_state.h"
#include "monitor/message_texts.h"
#include "monitor/power_episode.h"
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

// Whether line i stays when a line of `incoming` kind comes: the line of
// the power failure under way always does; the countdown's latest line
// does against a guard line while the countdown runs or has begun the
// shutdown.
bool Kept(int i, EventLineKind incoming) {
    const EventRingState& s = g_EventRing;
    if (s.Kinds[i] == LinePowerFailure)
        return s.Episodes[i] != 0 && s.Episodes[i] == g_Episode.Number;
    if (s.Kinds[i] != LineCountdown || incoming != LineGuard ||
        g_Countdown.MinutesToShutdown == CountdownIdleMinutes)
        return false;
    for (int later = i + 1; later < EventLineCount; ++later)
        if (s.Kinds[later] == LineCountdown) return false;
    return true;
}

void AddLine(const char* text, int severity, EventLineKind kind) {
    EventRingState& s = g_EventRing;
    EventLines& r = s.Ring;
    // Oldest first: the oldest line that is not kept makes room, those
    // after it move up, and the new line goes last.
    int out = 0;
    while (out < EventLineCount - 1 && Kept(out, kind)) ++out;
    const auto after = static_cast<std::size_t>(EventLineCount - 1 - out);
    std::memmove(r.Lines[out], r.Lines[out + 1], sizeof r.Lines[0] * after);
    std::memmove(&r.Severity[out], &r.Severity[out + 1], sizeof r.Severity[0] * after);
    std::memmove(&s.Kinds[out], &s.Kinds[out + 1], sizeof s.Kinds[0] * after);
    std::memmove(&s.Episodes[out], &s.Episodes[out + 1], sizeof s.Episodes[0] * after);
    const int last = EventLineCount - 1;
    std::memset(r.Lines[last], 0, EventLineSize);
    CopyText(r.Lines[last], EventLineSize, text);
    r.Severity[last] = static_cast<std::int16_t>(severity);
    s.Kinds[last] = kind;
    s.Episodes[last] = kind == LinePowerFailure ? g_Episode.Number : 0;
    s.Snapshot = r;
    ++s.Counters.EventLineChanges;
}

void RecordLine(const char* text, int key, int number, int severity, EventLineKind kind) {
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
    AddLine(out, severity, kind);
}

}  // namespace

EventRingState g_EventRing;

void AddEventLine(const char* text, int severity) { AddLine(text, severity, LineOther); }

void ClearEventRing() { g_EventRing = EventRingState{}; }

void RecordEventText(const char* text, int key, int number, int severity) {
    RecordLine(text, key, number, severity, LineOther);
}

void RecordEventLine(const char* text, int severity, EventLineKind kind) {
    RecordLine(text, 0, 0, severity, kind);
}

EventLineKind EventLineKindOf(int code) {
    if (code == AlarmSetEvent(AlarmUtilityFailure)) return LinePowerFailure;
    if (code >= EventCountdownMinute && code <= EventShutdownBegun) return LineCountdown;
    return LineOther;
}

void ReportWriteFailure(bool written, bool* failing, const char* text) {
    if (!written && !*failing) RecordEventText(text, 0, 0, SeverityWarning);
    *failing = !written;
}

}  // namespace kvx
