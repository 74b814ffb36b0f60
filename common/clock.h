// The one source of the time of day for the monitor and its UPS link. Every
// time read goes through MonitorTime() so tests can set the clock.
#pragma once
#include <ctime>

namespace kvx {

std::time_t MonitorTime();

// Test seam: a function that replaces the system clock (nullptr restores it).
//
// Test builds (KVX_TEST_BUILD) have a second seam for a real monitor process:
// when the environment variable KVX_CLOCK_OFFSET_FILE names a file, the
// system clock is read plus the signed whole seconds written in that file
// (decimal text, e.g. "86400\n"). The file is read again at most once per
// second of real time; a missing, empty or garbled file counts as 0. It does
// not apply while a ClockSource is set, and production builds ignore the
// variable.
using ClockSource = std::time_t (*)();
void SetClockSource(ClockSource source);

}  // namespace kvx
