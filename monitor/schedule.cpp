#include "monitor/schedule.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/config.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/timers.h"
#include "wire/message.h"

namespace kvx {

ScheduleState g_Schedule;

namespace {

constexpr int MinutesPerDay = 1440;
constexpr int MinutesPerWeek = WeekDays * MinutesPerDay;
constexpr int MinutesPerHalfHour = 30;
constexpr long SearchSeconds = 14L * 86400;  // how far ahead a switch-off is sought
constexpr long WarningSeconds = 299;         // a switch-off must leave room for the warnings
constexpr int WarningMinutes = 5;
constexpr int ActMinutes = 4;  // a switch-off announced this close is carried out
constexpr std::int16_t MinutesMax = 0x7FFE;
std::time_t WholeMinute(std::time_t t) { return t - ((t % 60) + 60) % 60; }

// Whole minutes from now to t, rounded up, never below 0.
std::int16_t MinutesUntil(std::time_t t, std::time_t now) {
    const long seconds = static_cast<long>(t - now);
    if (seconds <= 0) return 0;
    const long m = (seconds + 59) / 60;
    return static_cast<std::int16_t>(m > MinutesMax ? MinutesMax : m);
}

long ShutdownLead() { return ShutdownLeadSeconds(); }

void Bound(std::time_t& wake, std::time_t t) {
    if (wake == 0 || t < wake) wake = t;
}

bool HasMinute(const WeekMinuteMap& map, bool on) {
    const std::uint8_t want = on ? 0 : 0xFF;  // a byte that holds no such minute
    for (const auto& day : map.Days)
        for (const std::uint8_t b : day)
            if (b != want) return true;
    return false;
}

void SetMinute(WeekMinuteMap& map, int day, int minute, bool on) {
    std::uint8_t& b = map.Days[day][minute / 8];
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (minute % 8));
    if (on) b |= bit;
    else b &= static_cast<std::uint8_t>(~bit);
}

// The monitor's texts hold "%d" where numbers go; they are filled here
// rather than handed to printf.
void FillNumbers(const char* text, const int* numbers, int count, char* out, std::size_t size) {
    std::size_t o = 0;
    int used = 0;
    for (const char* p = text; *p != '\0' && o + 1 < size; ++p) {
        if (p[0] == '%' && p[1] == 'd' && used < count) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%d", numbers[used++]);
            for (const char* d = digits; *d != '\0' && o + 1 < size; ++d) out[o++] = *d;
            ++p;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

// A warning (minutes 1 to 5) or the cancellation of one, in the event ring:
// for this computer when the segment cuts it, for the segment when it
// feeds no computer, and not at all when it feeds only others (they are
// told by their own monitors).
void Announce(int segment, int minutes, bool cancel) {
    int key;
    int numbers[2];
    int count = 0;
    if (IsLocalOnSegment(segment)) {
        // This computer's shutdown under way is announced no more.
        if (g_EventRing.Counters.ShutdownBegun) return;
        key = cancel ? TextScheduledShutdownCancelled : TextScheduledShutdown;
        if (!cancel) numbers[count++] = minutes;
    } else if (!IsAnyComputerOnSegment(segment)) {
        key = cancel ? TextScheduledSegmentCancelled : TextScheduledSegmentShutdown;
        numbers[count++] = segment;
        if (!cancel) numbers[count++] = minutes;
    } else {
        return;
    }
    char text[EventLineSize * 2];
    char line[EventLineSize * 2];
    GetMessageText(key, text, sizeof text);
    FillNumbers(text, numbers, count, line, sizeof line);
    int severity = 0;
    if (!cancel) {
        severity = 1;
        if (minutes == 1) {
            // "minutes" becomes "minute".
            const std::size_t n = std::strlen(line);
            if (n > 0) line[n - 1] = '\0';
            severity = 2;
        }
    }
    RecordEventText(line, 0, 0, severity);
    ++g_EventRing.Counters.AlarmChanges;
}

// When this computer's own run ends by schedule: the earliest switch-off,
// less the lead, of a segment that cuts it; 0 when none is planned. A
// segment already ordered off still counts: the other segments must be
// switched before this computer is gone.
std::time_t LocalScheduledShutdown() {
    std::time_t at = 0;
    const int own = g_Segments.Computers[0].ComputerSegment;
    for (const int s : {0, own}) {
        if (!IsValidSegment(s) || g_Schedule.NextOff[s] == 0) continue;
        const std::time_t t = g_Schedule.NextOff[s] - ShutdownLead();
        if (at == 0 || t < at) at = t;
    }
    return at;
}

// Whole minutes that cover the lead.
std::int16_t LeadMinutes() { return static_cast<std::int16_t>((ShutdownLead() + 59) / 60); }

void QueueSegmentCommand(int segment, std::time_t now) {
    SegmentCommand cmd;
    cmd.Segment = static_cast<std::uint16_t>(segment);
    std::int16_t minutes = MinutesUntil(g_Schedule.NextOff[segment], now);
    // This computer goes down with the segment: it keeps its lead however
    // late the order comes (a clock set past the switch-off included).
    if (IsLocalOnSegment(segment) && minutes < LeadMinutes()) minutes = LeadMinutes();
    cmd.OffMinutes = static_cast<std::uint16_t>(minutes);
    cmd.RestartDelay = static_cast<std::uint16_t>(g_Schedule.OffPeriod[segment]);
    std::uint8_t payload[PayloadSize] = {};
    std::memcpy(payload, &cmd, sizeof cmd);
    QueueSwitchOrder(MsgSegmentCommand, payload);
}

int CheckedSegment(const std::uint8_t* payload) {
    std::uint16_t segment;
    std::memcpy(&segment, payload, sizeof segment);
    if (segment > LastSegment() || segment > g_Segments.Count || !IsSegmentSchedulable(segment))
        return -1;
    return segment;
}

int GetWeeklySchedule(std::uint8_t* payload) {
    const int s = CheckedSegment(payload);
    if (s < 0) return StatusBadRequest;
    WeekBitmap week;
    week.Segment = static_cast<std::uint16_t>(s);
    for (int d = 0; d < WeekDays; ++d) {
        for (int h = 0; h < HalfHoursPerDay; ++h) {
            std::uint8_t on = 1;
            for (int m = h * MinutesPerHalfHour; m < (h + 1) * MinutesPerHalfHour; ++m)
                if (!IsSegmentOnAt(s, d, m)) on = 0;
            week.HalfHours[d][h] = on;
        }
    }
    std::memcpy(payload, &week, sizeof week);
    return StatusOk;
}

int SetWeeklySchedule(std::uint8_t* payload) {
    const int s = CheckedSegment(payload);
    if (s < 0) return StatusBadRequest;
    WeekBitmap week;
    std::memcpy(&week, payload, sizeof week);
    SetWeekAll(s, true);
    for (int d = 0; d < WeekDays; ++d)
        for (int h = 0; h < HalfHoursPerDay; ++h)
            if (week.HalfHours[d][h] == 0)
                for (int m = h * MinutesPerHalfHour; m < (h + 1) * MinutesPerHalfHour; ++m)
                    SetMinute(g_Schedule.Weeks[s], d, m, false);
    FindNextOffTime(s);
    return WriteWeekFile() == FileOk ? StatusOk : StatusFileError;
}

int GetNextScheduledOn(std::uint8_t* payload) {
    const std::time_t now = MonitorTime();
    NextOnTime answer;
    std::memcpy(&answer, payload, sizeof answer);
    answer.MonitorTime = static_cast<std::int32_t>(now);
    const std::time_t base = WholeMinute(now);
    int day = 0;
    int minute = 0;
    bool on[MaxSegments] = {};
    if (GetWeekdayMinute(base, &day, &minute)) {
        for (int s = 0; s < MaxSegments; ++s) on[s] = IsSegmentOnAt(s, day, minute);
        bool found = false;
        for (int k = 0; k < MinutesPerWeek && !found; ++k) {
            const std::time_t t = base + 60L * k;
            if (!GetWeekdayMinute(t, &day, &minute)) break;
            for (int s = 0; s < MaxSegments; ++s) {
                const bool bit = IsSegmentOnAt(s, day, minute);
                if (on[s] && !bit) {
                    on[s] = false;
                } else if (!on[s] && bit) {
                    answer.NextOn = static_cast<std::int32_t>(t);
                    found = true;
                    break;
                }
            }
        }
    }
    std::memcpy(payload, &answer, sizeof answer);
    return StatusOk;
}

}  // namespace

void ClearScheduleState() {
    for (int s = 0; s < MaxSegments; ++s) {
        g_Schedule.NextOff[s] = 0;
        g_Schedule.OffPeriod[s] = 0;
        g_Schedule.Announced[s] = MinutesNone;
        g_Schedule.MemberMinutes[s] = MinutesNone;
        g_Schedule.Commanded[s] = 0;
    }
    for (auto& pending : g_Schedule.PendingCountdown) pending = CountdownNotPending;
    ClearComputerDeadlines();
    SetTimerHandler(TimerWeeklySchedule, RunSchedule);
    StopTimer(TimerWeeklySchedule);
}

int ReadWeekFile() {
    char path[PathSize];
    int got = 0;
    if (MakeProgramFileName(path, sizeof path, ".wkl") &&
        ReadRecords(path, g_Schedule.Weeks, 0, SeekFromStart, 1,
                    static_cast<int>(sizeof g_Schedule.Weeks), &got) == FileOk &&
        got == 1)
        return FileOk;
    // No schedule: nothing is switched on or off until it is reset for the
    // UPS.
    std::memset(g_Schedule.Weeks, 0, sizeof g_Schedule.Weeks);
    return FileError;
}

int WriteWeekFile() {
    char path[PathSize];
    if (!MakeProgramFileName(path, sizeof path, ".wkl")) return FileError;
    return ReplaceFileRange(path, g_Schedule.Weeks, 0, static_cast<long>(sizeof g_Schedule.Weeks));
}

void SetWeekAll(int segment, bool on) {
    if (!IsValidSegment(segment)) return;
    std::memset(&g_Schedule.Weeks[segment], on ? 0xFF : 0x00, sizeof(WeekMinuteMap));
}

bool GetWeekdayMinute(std::time_t t, int* weekday, int* minute) {
    struct tm tm;
    if (!localtime_r(&t, &tm)) return false;
    *weekday = tm.tm_wday;
    *minute = tm.tm_hour * 60 + tm.tm_min;
    return true;
}

bool IsSegmentOnAt(int segment, int weekday, int minute) {
    if (!IsValidSegment(segment) || weekday < 0 || weekday >= WeekDays || minute < 0 ||
        minute >= MinutesPerDay)
        return false;
    const std::uint8_t b = g_Schedule.Weeks[segment].Days[weekday][minute / 8];
    return ((b >> (7 - minute % 8)) & 1) != 0;
}

bool IsSegmentOnNow(int segment) {
    if (segment < 0 || segment >= MaxSegments) return false;
    int day = 0;
    int minute = 0;
    if (!GetWeekdayMinute(MonitorTime(), &day, &minute)) return false;
    return IsSegmentOnAt(segment, day, minute);
}

void FindNextOffTime(int segment) {
    if (!IsValidSegment(segment)) return;
    g_Schedule.NextOff[segment] = 0;
    g_Schedule.Commanded[segment] = 0;
    const WeekMinuteMap& map = g_Schedule.Weeks[segment];
    // A week that is on throughout, or off throughout, has no switch-off.
    if (HasMinute(map, true) && HasMinute(map, false)) {
        const std::time_t now = MonitorTime();
        const std::time_t earliest = now + ShutdownLead() + WarningSeconds;
        int state = 0;
        std::time_t offAt = 0;
        for (std::time_t t = WholeMinute(now); t - now <= SearchSeconds; t += 60) {
            int day = 0;
            int minute = 0;
            if (!GetWeekdayMinute(t, &day, &minute)) break;
            const bool on = IsSegmentOnAt(segment, day, minute);
            if (state == 0) {
                // An off period in progress now is passed over.
                if (on) state = 1;
            } else if (state == 1) {
                if (on) continue;
                if (t > earliest) {
                    offAt = t;
                    g_Schedule.NextOff[segment] = t;
                    state = 2;
                } else {
                    // Too close to warn and shut down in time: the next one.
                    state = 0;
                }
            } else if (on) {
                g_Schedule.OffPeriod[segment] = static_cast<std::int16_t>((t - offAt) / 60);
                break;
            }
        }
    }
    StartTimer(TimerWeeklySchedule, 0);
}

void RunSchedule(std::uint8_t*, int, int) {
    const std::time_t now = MonitorTime();
    const long lead = ShutdownLead();
    const std::time_t localEnd = LocalScheduledShutdown();
    std::time_t wake = 0;
    bool beginShutdown = false;

    for (int s = 0; s <= LastSegment(); ++s) {
        if (!IsSegmentSchedulable(s) || g_Schedule.Commanded[s]) continue;
        const bool local = IsLocalOnSegment(s);
        const std::time_t nextOff = g_Schedule.NextOff[s];
        const std::time_t act = nextOff != 0 ? nextOff - (local ? lead : 0) : 0;
        const std::int16_t minutes = act != 0 ? MinutesUntil(act, now) : MinutesNone;

        std::int16_t& announced = g_Schedule.Announced[s];
        if (minutes != announced) {
            const bool warned = announced >= 1 && announced <= WarningMinutes;
            if (minutes == MinutesNone || minutes > WarningMinutes) {
                if (warned) Announce(s, 0, true);
            } else if (minutes >= 1) {
                Announce(s, minutes, false);
            }
            announced = minutes;
        }
        // Again when the minutes drop by one.
        if (announced != MinutesNone) Bound(wake, act - (announced - 1) * 60L);

        const std::int16_t memberMinutes = nextOff != 0 ? MinutesUntil(nextOff, now) : MinutesNone;
        if (memberMinutes != g_Schedule.MemberMinutes[s]) {
            g_Schedule.MemberMinutes[s] = memberMinutes;
            SetSegmentCountdown(s, memberMinutes);
        }

        if (act == 0) continue;
        // The segment is switched before this computer's own run ends.
        std::time_t moment = act;
        if (localEnd != 0 && localEnd < moment) moment = localEnd;
        moment = WholeMinute(moment);
        if (moment > now) {
            Bound(wake, moment);
        } else if (announced <= ActMinutes) {
            QueueSegmentCommand(s, now);
            if (local) {
                // This computer goes down with the segment: nothing more is
                // planned for it, and its members keep their order.
                g_Schedule.Commanded[s] = 1;
                beginShutdown = true;
            } else {
                FindNextOffTime(s);
                Bound(wake, now);  // the new plan is looked at in the next pass
            }
        }
    }
    if (wake != 0) StartTimer(TimerWeeklySchedule, wake > now ? static_cast<long>(wake - now) : 0);
    else StopTimer(TimerWeeklySchedule);
    if (beginShutdown) BeginSystemShutdown();
}

void SetSegmentCountdown(int segment, std::int16_t minutes) {
    for (int e = 1; e < g_Segments.ComputerCount; ++e)
        if (IsComputerOnSegment(e, segment))
            g_Schedule.PendingCountdown[e] = static_cast<std::uint16_t>(minutes);
}

int TakeMemberCountdown(std::uint16_t* minutes) {
    for (int e = 1; e < g_Segments.ComputerCount; ++e) {
        if (g_Schedule.PendingCountdown[e] == CountdownNotPending) continue;
        if (minutes) *minutes = g_Schedule.PendingCountdown[e];
        g_Schedule.PendingCountdown[e] = CountdownNotPending;
        return e;
    }
    return -1;
}

int ScheduleRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgGetWeeklySchedule: return GetWeeklySchedule(payload);
        case MsgSetWeeklySchedule: return SetWeeklySchedule(payload);
        case MsgGetNextScheduledOn: return GetNextScheduledOn(payload);
        default: return StatusNotAvailable;
    }
}

}  // namespace kvx
