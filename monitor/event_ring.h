// The five most recent event lines and the change counters consoles poll.
// Below the events, the scan and the notifications, which all add lines.
#pragma once
#include <cstddef>

#include "wire/alarm_records.h"

namespace kvx {

struct EventRingState {
    EventLines Ring = {};
    EventLines Snapshot = {};  // answer of message 38
    ChangeCounters Counters = {};
};

extern EventRingState g_EventRing;
void ClearEventRing();

// Adds a line to the five-line ring of recent event texts.
void AddEventLine(const char* text, int severity);
// Adds one line to the event ring: the local time, then `text` or, without
// one, monitor text `key`; a nonzero `number` fills the line's "%d".
void RecordEventText(const char* text, int key, int number, int severity);
// A log written again and again reports its failing writes once: `text`
// goes into the ring (as a warning) when a write failed after one that went
// through, or as the first; `failing` remembers how the last one went.
void ReportWriteFailure(bool written, bool* failing, const char* text);

}  // namespace kvx
