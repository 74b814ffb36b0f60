/*
 * Defines the one shared countdown record, which starts idle.
 */
#include "monitor/countdown_state.h"

namespace kvx {

// Due time 0 and both minute fields idle: no countdown yet.
CountdownState g_Countdown = {0, CountdownIdleMinutes, CountdownIdleMinutes};

}  // namespace kvx
