#include "monitor/events.h"

#include <cstring>

#include "common/file_utils.h"
#include "wire/alarm_records.h"
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/event_ring.h"
#include "monitor/notify.h"
#include "monitor/power_log.h"

namespace kvx {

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

void ClearEventRing() {
    g_EventRing = EventRingState{};
}

// Records the event in the logs and the ring and carries out its alert.
// The scan maps alarm codes past the alert table to the fallback event, so
// every event raised has a record; one without (or before the table is
// loaded) is not raised, since its log record could never be shown.
void RaiseEvent(int code) {
    if (!IsAlertTableLoaded() || !LiveAlert(code)) return;
    LogRaisedEvent(code, CurrentMinutesToShutdown());
    NotifyEvent(code);
}

}  // namespace kvx
