// One power failure as people are told of it: from the first scan that sees
// the utility gone until it has been back for the failure's notification
// delay. A flickering utility makes the same events again and again; within
// one episode each is announced (ring line and alert) once, a countdown
// that resumes is announced only when its minutes fall below those already
// told, and "power restored" and "countdown cancelled" wait for the end of
// the episode. Every event still goes to the logs when it happens.
#pragma once
#include <cstdint>
#include <ctime>

namespace kvx {

struct PowerEpisode {
    std::uint8_t On;
    long long BackSince;  // monotonic tenths; 0 while the utility is gone
    // Event codes announced in this episode, one bit each.
    std::uint8_t Announced[32];
    // The fewest minutes to the shutdown announced in this episode.
    int LeastMinutes;
    // Raised and held back for the end of the episode.
    std::uint8_t RestorePending;
    std::uint8_t CancelPending;
    // Which episode of this run it is (1 the first); 0 while none is on.
    std::uint32_t Number;
};

extern PowerEpisode g_Episode;

// The events an episode held back for its end, to be told now in this
// order.
struct EpisodeEnd {
    int Codes[2];
    int Count;
};

// Each scan, before its events: whether the scanned table has the utility
// gone (alarm 2 or 3 set), the monotonic time in tenths of a second and the
// failure's notification delay in seconds. An episode that ends leaves in
// `end` what it held back. Tenths until the episode ends if the utility
// stays back, or -1.
long long FollowPowerEpisode(bool failing, long long now, long delay, EpisodeEnd* end);

// Whether the event, raised now, is not to be announced now: it repeats
// what this episode has announced, or waits for its end.
bool EpisodeHoldsBack(int code, int minutes);

void ClearPowerEpisode();

}  // namespace kvx
