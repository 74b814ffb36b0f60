/*
 * Answers the time of day from the function a test set, or from std::time while none is set.
 */
#include "monitor/clock.h"

namespace kvx {

namespace {
ClockSource g_source = nullptr;
}

std::time_t MonitorTime() { return g_source ? g_source() : std::time(nullptr); }

void SetClockSource(ClockSource source) { g_source = source; }

}  // namespace kvx
