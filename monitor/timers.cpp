/*
 * Keeps the monitor's timer slots in g_Timers, each with its due time on its own clock: the time
 * of day for the slots IsWallClockSlot names, the monotonic clock for the rest. RunTimers, called
 * once per loop pass, compares each active slot with both clocks read once, clears it and calls
 * its handler. It also remembers the last time of day it saw; when the clock has gone back,
 * ShiftTimers moves the time-of-day slots and the registered times back by the same amount.
 */
#include "monitor/timers.h"

#include "common/clock.h"

namespace kvx {

TimerSlot g_Timers[TimerCount] = {};

namespace {
std::time_t g_previousTick = 0;
constexpr int kMaxShifted = 8;
std::time_t* g_shifted[kMaxShifted] = {};
int g_shiftedCount = 0;

bool ValidSlot(int slot) { return slot >= 0 && slot < TimerCount; }

std::time_t SlotNow(int slot) { return IsWallClockSlot(slot) ? MonitorTime() : MonotonicTime(); }
}  // namespace

bool IsWallClockSlot(int slot) {
    switch (slot) {
        case TimerDataLog:
        case TimerBatteryTestDue:
        case TimerBatteryTestSchedule:
        case TimerWeeklySchedule: return true;
        default: return false;
    }
}

void SetTimerHandler(int slot, TimerHandler handler) {
    if (ValidSlot(slot)) g_Timers[slot].Handler = handler;
}

void StartTimer(int slot, long seconds) {
    if (!ValidSlot(slot)) return;
    if (seconds >= 0) {
        g_Timers[slot].Due = SlotNow(slot) + seconds;
        g_Timers[slot].DueTenth = 0;
        g_Timers[slot].Active = 1;
    } else {
        // A negative value moves the due time back without arming the slot; ShiftTimers uses this
        // with the clock's (negative) jump.
        g_Timers[slot].Due += seconds;
    }
}

void StartTimerTenths(int slot, long long tenths) {
    if (!ValidSlot(slot)) return;
    if (IsWallClockSlot(slot)) {
        // Rounded up to whole seconds: 15 tenths give 2 s.
        StartTimer(slot, static_cast<long>((tenths + 9) / 10));
        return;
    }
    // Example: at 12345 tenths, 15 more gives 12360, so Due is 1236 and DueTenth is 0.
    const long long due = MonotonicTenths() + (tenths > 0 ? tenths : 0);
    g_Timers[slot].Due = static_cast<std::time_t>(due / 10);
    g_Timers[slot].DueTenth = static_cast<std::uint8_t>(due % 10);
    g_Timers[slot].Active = 1;
}

void StartTimerAligned(int slot, long period) {
    if (!ValidSlot(slot) || period <= 0) return;
    // Whole periods of the time of day, whichever clock the slot runs on.
    const std::time_t wall = MonitorTime();
    // Example: at 1000 with a period of 30, (1030/30)*30 = 1020, a wait of 20; at exactly 1020 the
    // wait is a full 30, never 0.
    const std::time_t wait = ((wall + period) / period) * period - wall;
    g_Timers[slot].Due = SlotNow(slot) + wait;
    g_Timers[slot].DueTenth = 0;
    g_Timers[slot].Active = 1;
}

void StopTimer(int slot) {
    if (ValidSlot(slot)) g_Timers[slot].Active = 0;
}

int IsTimerRunning(int slot) { return ValidSlot(slot) ? g_Timers[slot].Active : 0; }

void StopAllTimers() {
    for (int i = 0; i < TimerCount; ++i) StopTimer(i);
}

void RegisterShiftedTime(std::time_t* t) {
    for (int i = 0; i < g_shiftedCount; ++i)
        if (g_shifted[i] == t) return;
    // A time already registered is not added twice.
    if (g_shiftedCount < kMaxShifted) g_shifted[g_shiftedCount++] = t;
}

// The clock went back: the time-of-day slots keep their remaining time; the
// monotonic ones did not notice.
void ShiftTimers(long delta) {
    StopTimer(TimerSlot11);
    for (int i = 0; i < TimerCount; ++i)
        if (g_Timers[i].Active && IsWallClockSlot(i)) StartTimer(i, delta);
    for (int i = 0; i < g_shiftedCount; ++i) *g_shifted[i] += delta;
}

void RunTimers() {
    const std::time_t wall = MonitorTime();
    const long long tenths = MonotonicTenths();
    // The first pass sees 0 before it, so it shifts nothing.
    if (wall < g_previousTick) ShiftTimers(static_cast<long>(wall - g_previousTick));
    g_previousTick = wall;
    for (int i = 0; i < TimerCount; ++i) {
        TimerSlot& t = g_Timers[i];
        const bool due = IsWallClockSlot(i) ? t.Due <= wall : 10LL * t.Due + t.DueTenth <= tenths;
        if (t.Active && due) {
            // Cleared before the handler runs, so the handler can start the slot again.
            t.Active = 0;
            if (t.Handler) t.Handler(nullptr, 0, 0);
        }
    }
}

void ResetTimers() {
    for (auto& t : g_Timers) {
        t.Active = 0;
        t.Due = 0;
        t.DueTenth = 0;
    }
    g_previousTick = 0;
}

}  // namespace kvx
