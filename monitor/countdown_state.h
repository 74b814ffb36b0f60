// The countdown to the system shutdown as the event texts, the logs and the
// schedule read it. The alarm scan runs the countdown; everything that only
// reads it looks here, below the scan.
#pragma once
#include <cstdint>
#include <ctime>

namespace kvx {

constexpr std::int16_t CountdownIdleMinutes = 1000;  // no countdown runs
constexpr std::int16_t CountdownBegunMinutes = -1;   // the system shutdown has begun

struct CountdownState {
    // By when the system must be down, lead included, on the monotonic
    // clock (a countdown is a duration); 0 none.
    std::time_t ShutdownDueTime;
    std::int16_t MinutesToShutdown;  // 1000 none, -1 begun
    std::int16_t AnnouncedMinutes;   // the value last announced
};

extern CountdownState g_Countdown;

inline int CurrentMinutesToShutdown() { return g_Countdown.MinutesToShutdown; }

}  // namespace kvx
