// The five most recent event lines and the change counters consoles poll.
#pragma once
#include "wire/alarm_records.h"

namespace kvx {

struct EventRingState {
    EventLines Ring = {};
    EventLines Snapshot = {};  // answer of message 38
    ChangeCounters Counters = {};
};

extern EventRingState g_EventRing;
void ClearEventRing();

}  // namespace kvx
