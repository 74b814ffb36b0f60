// The monitor's one source of the time of day. Every time read in the
// monitor goes through MonitorTime() so tests can set the clock.
#pragma once
#include <ctime>

namespace kvx {

std::time_t MonitorTime();

// Test seam: a function that replaces the system clock (nullptr restores it).
using ClockSource = std::time_t (*)();
void SetClockSource(ClockSource source);

}  // namespace kvx
