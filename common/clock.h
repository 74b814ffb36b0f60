// The monitor's two clocks. Every time read goes through them so tests can
// set the clocks.
//
// MonitorTime() is the time of day: for dates, logs, the day files and the
// weekly schedule. It jumps when the system clock is set.
//
// MonotonicTime() counts whole seconds that only ever move forward, one a
// second, whatever the time of day is set to: every delay, countdown, age
// and lead is measured on it, so that setting the clock neither shortens
// nor stretches them. Its readings are no dates; compare them only with
// each other. They never come near 0, which callers keep for "none".
#pragma once
#include <ctime>

namespace kvx {

std::time_t MonitorTime();
std::time_t MonotonicTime();

// Test seams: a function that replaces a clock (nullptr restores it).
// While a ClockSource is set and no MonotonicSource is, the monotonic clock
// reads the ClockSource too: a test that moves its clock on lets time pass
// for both. A test that sets both can step the time of day alone.
//
// Test builds (KVX_TEST_BUILD) have two more seams for a real monitor
// process, each a file of signed whole seconds in decimal text (e.g.
// "86400\n"), read again at most once per second of real time; a missing,
// empty or garbled file counts as 0:
// - KVX_CLOCK_OFFSET_FILE names the file added to the time of day: the
//   clock is set, the monotonic clock does not notice;
// - KVX_MONOTONIC_OFFSET_FILE names the file added to the monotonic clock:
//   time passes faster. The monotonic clock never goes back: a smaller
//   value than one already taken is ignored.
// They do not apply while a source is set, and production builds ignore
// both variables.
using ClockSource = std::time_t (*)();
void SetClockSource(ClockSource source);
void SetMonotonicSource(ClockSource source);

}  // namespace kvx
