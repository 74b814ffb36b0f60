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
}  // namespace

void SetTimerHandler(int slot, TimerHandler handler) {
    if (ValidSlot(slot)) g_Timers[slot].Handler = handler;
}

void StartTimer(int slot, long seconds) {
    if (!ValidSlot(slot)) return;
    if (seconds >= 0) {
        g_Timers[slot].Due = MonitorTime() + seconds;
        g_Timers[slot].Active = 1;
    } else {
        g_Timers[slot].Due += seconds;
    }
}

void StartTimerAligned(int slot, long period) {
    if (!ValidSlot(slot) || period <= 0) return;
    const std::time_t now = MonitorTime();
    g_Timers[slot].Due = ((now + period) / period) * period;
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
    if (g_shiftedCount < kMaxShifted) g_shifted[g_shiftedCount++] = t;
}

void ShiftTimers(long delta) {
    StopTimer(TimerSlot11);
    for (int i = 0; i < TimerCount; ++i)
        if (g_Timers[i].Active) StartTimer(i, delta);
    for (int i = 0; i < g_shiftedCount; ++i) *g_shifted[i] += delta;
}

void RunTimers() {
    const std::time_t now = MonitorTime();
    if (now < g_previousTick) ShiftTimers(static_cast<long>(now - g_previousTick));
    g_previousTick = now;
    for (int i = 0; i < TimerCount; ++i) {
        TimerSlot& t = g_Timers[i];
        if (t.Active && t.Due <= now) {
            t.Active = 0;
            if (t.Handler) t.Handler(nullptr, 0, 0);
        }
    }
}

void ResetTimers() {
    for (auto& t : g_Timers) {
        t.Active = 0;
        t.Due = 0;
    }
    g_previousTick = 0;
}

}  // namespace kvx
