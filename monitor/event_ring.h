// The five most recent event lines and the change counters consoles poll.
// Below the events, the scan and the notifications, which all add lines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/alarm_records.h"

namespace kvx {

// What a ring line stands for, kept beside it (the consoles read only the
// lines). A new line pushes out the oldest, but never the line of a power
// failure that still lasts; a guard line (a sender refused or blocked, a
// joiner with another code: at most one a minute) also never pushes out
// the countdown's latest line while the countdown runs or the shutdown has
// begun. The lines stay in the order they came.
enum EventLineKind : std::uint8_t {
    LineOther = 0,
    LineGuard = 1,
    LinePowerFailure = 2,  // event 14 (alarm 2 or 3 set)
    LineCountdown = 3,     // events 0 to 3
};

struct EventRingState {
    EventLines Ring = {};
    EventLines Snapshot = {};  // answer of message 38
    ChangeCounters Counters = {};
    std::uint8_t Kinds[EventLineCount] = {};
    // Of a power failure's line: the episode it belongs to.
    std::uint32_t Episodes[EventLineCount] = {};
};

extern EventRingState g_EventRing;
void ClearEventRing();

// Adds a line to the five-line ring of recent event texts.
void AddEventLine(const char* text, int severity);
// Adds one line to the event ring: the local time, then `text` or, without
// one, monitor text `key`; a nonzero `number` fills the line's "%d".
void RecordEventText(const char* text, int key, int number, int severity);
// The same for a line of the given kind.
void RecordEventLine(const char* text, int severity, EventLineKind kind);
// The kind of the line an event adds.
EventLineKind EventLineKindOf(int code);
// A log written again and again reports its failing writes once: `text`
// goes into the ring (as a warning) when a write failed after one that went
// through, or as the first; `failing` remembers how the last one went.
void ReportWriteFailure(bool written, bool* failing, const char* text);

}  // namespace kvx
