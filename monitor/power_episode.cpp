#include "monitor/power_episode.h"

#include <cstring>

#include "monitor/countdown_state.h"
#include "wire/alarm_records.h"

namespace kvx {

PowerEpisode g_Episode = {};

namespace {

std::uint32_t g_episodes = 0;  // begun in this run

constexpr int PowerFailEvent = AlarmSetEvent(AlarmUtilityFailure);  // 14
constexpr int PowerBackEvent = PowerFailEvent + 1;                  // 15

// A countdown already announced when the utility goes is carried into the
// episode: each minute less is news.
void Begin() {
    ClearPowerEpisode();
    g_Episode.On = 1;
    g_Episode.Number = ++g_episodes;
    const int announced = g_Countdown.AnnouncedMinutes;
    if (announced > 0 && announced != CountdownIdleMinutes) g_Episode.LeastMinutes = announced;
}

// The utility stayed back: what waited is told now, in the order it came.
// A cancellation is not, once the system shutdown has begun since.
void End(EpisodeEnd* end) {
    const PowerEpisode e = g_Episode;
    ClearPowerEpisode();
    const bool begun = g_Countdown.MinutesToShutdown == CountdownBegunMinutes;
    if (e.RestorePending) end->Codes[end->Count++] = PowerBackEvent;
    if (e.CancelPending && !begun) end->Codes[end->Count++] = EventCountdownCancelled;
}

// Events of alarms (the link's included) say the same thing each time.
bool IsAlarmEvent(int code) { return code >= EventPortClosedLinkChange; }

bool Noted(int code) { return (g_Episode.Announced[code / 8] >> (code % 8)) & 1; }
void Note(int code) {
    g_Episode.Announced[code / 8] =
        static_cast<std::uint8_t>(g_Episode.Announced[code / 8] | (1u << (code % 8)));
}

}  // namespace

void ClearPowerEpisode() {
    std::memset(&g_Episode, 0, sizeof g_Episode);
    g_Episode.LeastMinutes = CountdownIdleMinutes;
}

long long FollowPowerEpisode(bool failing, long long now, long delay, EpisodeEnd* end) {
    PowerEpisode& e = g_Episode;
    *end = EpisodeEnd{};
    const long long tenths = 10LL * delay;
    // Back for the delay: over, whether a scan saw that moment or not.
    if (e.On && e.BackSince != 0 && now - e.BackSince >= tenths) End(end);
    if (failing) {
        if (!e.On) Begin();
        e.BackSince = 0;
        return -1;
    }
    if (!e.On) return -1;
    if (e.BackSince == 0) e.BackSince = now;
    const long long left = tenths - (now - e.BackSince);
    if (left > 0) return left;
    End(end);
    return -1;
}

bool EpisodeHoldsBack(int code, int minutes) {
    PowerEpisode& e = g_Episode;
    if (!e.On || code < 0 || code >= 8 * static_cast<int>(sizeof e.Announced)) return false;
    switch (code) {
        case EventCountdownMinute:
        case EventCountdownLastMinute:
            // Running again after a cancellation nobody was told of.
            e.CancelPending = 0;
            if (minutes >= e.LeastMinutes) return true;
            e.LeastMinutes = minutes;
            return false;
        case EventCountdownCancelled: e.CancelPending = 1; return true;
        case PowerBackEvent: e.RestorePending = 1; return true;
        case PowerFailEvent: e.RestorePending = 0; break;
        default: break;
    }
    if (!IsAlarmEvent(code)) return false;
    if (Noted(code)) return true;
    Note(code);
    return false;
}

}  // namespace kvx
