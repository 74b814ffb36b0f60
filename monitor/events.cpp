#include "monitor/events.h"

#include <cstring>

#include "common/file_utils.h"
#include "monitor/alerts.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/notify.h"
#include "monitor/power_episode.h"
#include "monitor/power_log.h"
#include "wire/alarm_records.h"

namespace kvx {

// Records the event in the logs and the ring and carries out its alert.
// The scan maps alarm codes past the alert table to the fallback event, so
// every event raised has a record; one without (or before the table is
// loaded) is not raised, since its log record could never be shown.
void RaiseEvent(int code) {
    if (!IsAlertTableLoaded() || !LiveAlert(code)) return;
    const int minutes = CurrentMinutesToShutdown();
    LogRaisedEvent(code, minutes);
    // A flickering utility: the logs keep every event, people hear of each
    // once per power failure.
    if (EpisodeHoldsBack(code, minutes)) return;
    NotifyEvent(code);
}

void AnnounceHeldEvent(int code) { NotifyEvent(code); }

}  // namespace kvx
