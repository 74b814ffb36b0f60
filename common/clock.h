// The programs' clocks. Every time read goes through them so tests can set
// the clocks, and run a test build's programs faster than real time.
//
// MonitorTime() is the time of day: for dates, logs, the day files and the
// weekly schedule. It jumps when the system clock is set.
//
// MonotonicTime() counts whole seconds that only ever move forward, one a
// second, whatever the time of day is set to: every delay, countdown, age
// and lead is measured on it, so that setting the clock neither shortens
// nor stretches them. Its readings are no dates; compare them only with
// each other. They never come near 0, which callers keep for "none".
// MonotonicTenths() is the same clock in tenths of a second, for ages and
// delays that must hold to less than a second; MonotonicTime() is it cut
// down to whole seconds. MonotonicTimeMs() is the same clock in
// milliseconds (without the offset-file seam below), for waits finer than
// a second.
#pragma once
#include <ctime>

namespace kvx {

std::time_t MonitorTime();
std::time_t MonotonicTime();
long long MonotonicTenths();
long long MonotonicTimeMs();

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
// A source of the monotonic clock in tenths of a second, for tests of what
// happens within a second; it comes before the two above for both
// monotonic readings (nullptr restores them).
using TenthsSource = long long (*)();
void SetMonotonicTenthsSource(TenthsSource source);

// Time scale (test builds only; production builds ignore both variables and
// always run at 1). KVX_TIME_SCALE=N, a whole number in decimal digits
// (values above 100 count as 100), makes a program's seconds pass N times
// faster than real ones; absent, empty, garbled or 1: real time. Under it:
// - the monotonic clock reads the real one when the program first reads a
//   clock and from then on runs N times as fast (MonotonicTime and
//   MonotonicTimeMs alike);
// - the time of day is origin + N x (real time of day - origin), origin
//   being KVX_TIME_ORIGIN (Unix seconds; ignored unless within a day of the
//   real time) or else the real time of day at the first clock read. Every
//   program given the same origin reads the same time of day, so a test
//   sets it once for all the programs it starts;
// - readings are the scaled nanoseconds cut down to whole seconds (or
//   milliseconds); the offset files above add to the scaled clocks;
// - clock sources, when set, are read as they are.
// Waits that stand for the program's own time convert with RealMs; what
// runs on real time stays real (serial-line timing, pauses between retried
// file reads, the consoles' screen ticks).
int TimeScale();
// The real milliseconds that `ms` of a program's time take: `ms` itself, or
// ms / N rounded up under a time scale of N.
long long RealMs(long long ms);
// Reads KVX_TIME_SCALE and KVX_TIME_ORIGIN again, for a test that changed
// its own environment; the monotonic clock goes on from its last reading.
// Does nothing in production builds.
void ReloadTimeScale();

}  // namespace kvx
