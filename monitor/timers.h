// The monitor's twelve software timers, tested once per main-loop pass.
//
// Most slots measure a duration and run on the monotonic clock: setting the
// clock neither fires them early nor holds them back. The slots that follow
// the time of day (the data-log tick on whole half minutes, the battery-test
// dates, the weekly schedule) run on the monitor's clock: a clock set
// forward fires those overdue at once, a clock set back keeps their
// remaining time (ShiftTimers).
#pragma once
#include <cstdint>
#include <ctime>

namespace kvx {

constexpr int TimerCount = 12;

enum TimerId : int {
    TimerAlarmScan = 0,
    TimerAlarmDelay = 1,
    TimerCountdown = 2,
    TimerInputCheck = 3,
    TimerDataLog = 4,
    TimerBatteryTestDue = 5,
    TimerBatteryTestSchedule = 6,
    TimerDryContactPulse = 7,
    TimerBatteryRule = 8,
    TimerWeeklySchedule = 9,
    TimerSlot10 = 10,
    TimerSlot11 = 11,
};

// Handlers share the request-completion signature: a timer calls them with
// all three arguments 0; a completion passes a nonzero slot.
using TimerHandler = void (*)(std::uint8_t* payload, int status, int slot);

struct TimerSlot {
    std::uint8_t Active;
    std::time_t Due;  // on the slot's clock
    TimerHandler Handler;
    // A monotonic slot armed in tenths of a second is due this many tenths
    // after Due.
    std::uint8_t DueTenth;
};

// True for the slots that run on the time of day (MonitorTime), false for
// those on the monotonic clock.
bool IsWallClockSlot(int slot);

extern TimerSlot g_Timers[TimerCount];

void SetTimerHandler(int slot, TimerHandler handler);
void StartTimer(int slot, long seconds);
// A monotonic slot, due `tenths` tenths of a second from now (never less
// than 0).
void StartTimerTenths(int slot, long long tenths);
void StartTimerAligned(int slot, long period);
void StopTimer(int slot);
int IsTimerRunning(int slot);
void StopAllTimers();
void RunTimers();
void ShiftTimers(long delta);
void ResetTimers();  // back to the start-up state (tests)

// Other times of day that move with the time-of-day slots when the clock
// goes back (the data log's next line and purge times). Owners register
// them once.
void RegisterShiftedTime(std::time_t* t);

}  // namespace kvx
