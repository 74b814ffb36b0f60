#include "monitor/schedule.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alarm_scan.h"
#include "monitor/config.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/segments.h"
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
constexpr long ComputerCommandMaxSeconds = 32767;

SwitchOrderSink g_orderSink = nullptr;

// Queued for the UPS driver; a full queue drops the order, and the segment
// counts as handled all the same.
// False when the queue was full.
bool QueueSwitchOrder(std::uint8_t type, const std::uint8_t* payload, Completion done = nullptr) {
    if (g_orderSink) {
        g_orderSink(type, payload);
        return true;
    }
    return RouteRequest(type, payload, PriorityInternal, done, done ? 1 : 0, SourceInternal) != 0;
}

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

bool SendComputerCommand(int segment, long seconds) {
    ComputerCommand cmd;
    cmd.Segment = static_cast<std::uint16_t>(segment);
    cmd.OffSeconds = static_cast<std::uint16_t>(seconds);
    std::uint8_t payload[PayloadSize] = {};
    std::memcpy(payload, &cmd, sizeof cmd);
    g_Schedule.OffOrderQueued[segment] = 1;
    const bool queued = QueueSwitchOrder(MsgComputerCommand, payload, OnSwitchOffOrderDone);
    if (!queued) g_Schedule.OffOrderQueued[segment] = 0;
    return queued;
}

void QueueComputerCommand(int segment, long seconds, std::time_t now) {
    g_Schedule.OffAt[segment] = now + seconds;
    g_Schedule.OffOrderLost[segment] = 0;
    SendComputerCommand(segment, seconds);
}

void ForgetSwitchOffOrders() {
    for (int s = 0; s < MaxSegments; ++s) {
        g_Schedule.OffAt[s] = 0;
        g_Schedule.OffOrderLost[s] = 0;
    }
}

std::time_t DeadlineOf(int entry) {
    return entry == 0 ? g_Countdown.ShutdownDueTime : g_Schedule.Deadline[entry];
}

bool IsMember(int entry) { return entry >= 1 && entry < g_Segments.ComputerCount; }

// A member in the group that the switch-off of the segment cuts and that
// has not reported is told to go down now and given its lead to do it: the
// UPS must not cut a computer that was never told. A computer on the whole
// output goes with any segment (as in GetComputersDownTime). True when one
// was told.
bool OrderSilentMembers(int segment, std::time_t now) {
    bool ordered = false;
    for (int e = 1; e < g_Segments.ComputerCount; ++e) {
        const int own = g_Segments.Computers[e].ComputerSegment;
        if (!g_Schedule.Joined[e] || g_Schedule.Deadline[e] != 0) continue;
        if (segment != 0 && own != 0 && own != segment) continue;
        g_Schedule.ShutdownOrdered[e] = 1;
        g_Schedule.Deadline[e] = now + MemberLead(e);
        ordered = true;
    }
    return ordered;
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
        g_Schedule.SwitchedOff[s] = 0;
        g_Schedule.Commanded[s] = 0;
        g_Schedule.OffAt[s] = 0;
        g_Schedule.OffOrderLost[s] = 0;
        g_Schedule.OffOrderQueued[s] = 0;
    }
    // At start, before any member joins.
    for (int e = 0; e < ComputerTableEntries; ++e) {
        g_Schedule.Deadline[e] = 0;
        g_Schedule.PendingCountdown[e] = CountdownNotPending;
        g_Schedule.ShutdownOrdered[e] = 0;
        g_Schedule.Joined[e] = 0;
        g_Schedule.ReportedLead[e] = 0;
    }
    g_Schedule.TableCritical = 0;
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

std::time_t GetComputersDownTime(int segment) {
    if (!IsValidSegment(segment)) return 0;
    const int count = g_Segments.ComputerCount;
    std::time_t latest = 0;
    if (segment == 0) {
        // The whole output goes off only when every computer is on it.
        for (int e = 0; e < count; ++e)
            if (g_Segments.Computers[e].ComputerSegment != 0) return 0;
        for (int e = 0; e < count; ++e)
            if (DeadlineOf(e) > latest) latest = DeadlineOf(e);
        return latest;
    }
    // Computers on the whole output count too: a UPS that cannot switch one
    // segment switches everything.
    for (int e = 0; e < count; ++e) {
        const int on = g_Segments.Computers[e].ComputerSegment;
        if ((on == 0 || on == segment) && DeadlineOf(e) > latest) latest = DeadlineOf(e);
    }
    const std::time_t due = g_Countdown.ShutdownDueTime;
    const std::uint16_t run = g_Segments.RunTimes.RunMinutes[segment];
    if (latest == 0 && due != 0 && run != RunTimeNone) {
        // From the start of the power-failure countdown, the segment's run time.
        latest = due - 60L * g_Monitor.Config.CountdownTime - ShutdownLead() + 60L * run;
    }
    return latest < 1 ? 0 : latest;
}

long RunSegmentCountdown(std::time_t now) {
    const std::time_t due = g_Countdown.ShutdownDueTime;
    if (due == 0) {
        for (int e = 1; e < ComputerTableEntries; ++e) g_Schedule.Deadline[e] = 0;
        std::memset(g_Schedule.SwitchedOff, 0, sizeof g_Schedule.SwitchedOff);
        ForgetSwitchOffOrders();
    }
    const std::time_t shutdownAt = due != 0 ? due - ShutdownLead() : 0;
    std::time_t wake = 0;
    for (int s = 0; s <= LastSegment(); ++s) {
        if (g_Schedule.SwitchedOff[0]) break;
        if (g_Schedule.SwitchedOff[s] || !IsSegmentPresent(s)) continue;
        std::time_t down = GetComputersDownTime(s);
        if (down == 0) continue;
        std::time_t at = down;
        if (shutdownAt != 0 && shutdownAt < at) at = shutdownAt;
        // Due now, at this computer's shutdown moment at the latest.
        if (at <= now && OrderSilentMembers(s, now)) down = GetComputersDownTime(s);
        if (at > now) {
            Bound(wake, at);
        } else if (down - now <= ComputerCommandMaxSeconds) {
            // Once only, however late. A segment that feeds this computer
            // goes off no sooner than the lead from now: its shutdown begins
            // now.
            long seconds = down > now ? static_cast<long>(down - now) : 0;
            if (due != 0 && IsLocalOnSegment(s) && seconds < ShutdownLead())
                seconds = ShutdownLead();
            QueueComputerCommand(s, seconds, now);
            g_Schedule.SwitchedOff[s] = 1;
        } else {
            // Too far for the command's delay: again once it fits.
            Bound(wake, down - ComputerCommandMaxSeconds);
        }
    }
    if (wake == 0) return -1;
    return wake > now ? static_cast<long>(wake - now) : 0;
}

void OnSwitchOffOrderDone(std::uint8_t* payload, int status, int) {
    ComputerCommand cmd;
    std::memcpy(&cmd, payload, sizeof cmd);
    const int s = cmd.Segment;
    if (s < 0 || s >= MaxSegments) return;
    g_Schedule.OffOrderQueued[s] = 0;
    // Taken, or refused by the UPS itself: nothing to send again. A
    // countdown cancelled meanwhile wants no switch-off either.
    const bool on = g_Countdown.ShutdownDueTime != 0 || g_EventRing.Counters.ShutdownBegun;
    g_Schedule.OffOrderLost[s] = status == StatusUpsIoError && on && g_Schedule.OffAt[s] != 0;
}

void RetrySwitchOffOrders() {
    const std::time_t now = MonotonicTime();
    for (int s = 0; s < MaxSegments; ++s) {
        if (!g_Schedule.OffOrderLost[s] || g_Schedule.OffOrderQueued[s]) continue;
        long seconds = static_cast<long>(g_Schedule.OffAt[s] - now);
        if (seconds < SwitchOffRetryMinSeconds) seconds = SwitchOffRetryMinSeconds;
        if (seconds > ComputerCommandMaxSeconds) seconds = ComputerCommandMaxSeconds;
        // A full queue leaves it lost: the next answer of the link tries again.
        g_Schedule.OffOrderLost[s] = SendComputerCommand(s, seconds) ? 0 : 1;
    }
}

bool IsSwitchOffOrderLost() {
    for (const std::uint8_t lost : g_Schedule.OffOrderLost)
        if (lost) return true;
    return false;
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

void SetMemberDeadline(int entry, const CountdownReport* report) {
    if (!IsMember(entry)) return;
    std::time_t& deadline = g_Schedule.Deadline[entry];
    if (!report || report->MinutesLeft == CountdownNone) {
        deadline = 0;
        return;
    }
    const std::time_t t = MonotonicTime() + 60L * report->MinutesLeft + report->ShutdownLead;
    // A member's deadline only moves earlier until it is cleared.
    if (deadline != 0 && deadline <= t) return;
    deadline = t;
    if (g_Countdown.ShutdownDueTime != 0) StartTimer(TimerCountdown, 0);
}

bool TakeMemberReport(int entry, const CountdownReport& report) {
    if (!IsMember(entry)) return false;
    // The lead a counting member gives holds for any failure to come.
    const long lead = report.ShutdownLead;
    if (report.MinutesLeft != CountdownNone && lead >= ShutdownLeadMin)
        g_Schedule.ReportedLead[entry] =
            static_cast<std::uint16_t>(lead > ShutdownLeadMax ? ShutdownLeadMax : lead);
    if (!g_Schedule.TableCritical) return false;
    SetMemberDeadline(entry, &report);
    return true;
}

void FollowScannedTable(const AlarmTable& table) {
    g_Schedule.TableCritical = 0;
    for (const std::uint8_t state : table.AlarmState)
        if (state == SeverityCritical) g_Schedule.TableCritical = 1;
    // A report from a failure the countdown never took up, or one that came
    // in as power came back, must not cut a member at the next failure.
    if (g_Schedule.TableCritical || g_Countdown.MinutesToShutdown == CountdownBegunMinutes) return;
    for (int e = 1; e < ComputerTableEntries; ++e) g_Schedule.Deadline[e] = 0;
}

void SetMemberJoined(int entry, bool joined) {
    if (entry >= 1 && entry < ComputerTableEntries) g_Schedule.Joined[entry] = joined ? 1 : 0;
}

long MemberLead(int entry) {
    if (entry >= 1 && entry < ComputerTableEntries && g_Schedule.ReportedLead[entry] != 0)
        return g_Schedule.ReportedLead[entry];
    const ConfigRecord& c = g_Monitor.Config;
    const long whole = c.WinkTime + 60L * c.CountdownTime + ShutdownLead();
    return whole < ShutdownLeadMax ? whole : ShutdownLeadMax;
}

void OrderMembersBeforeTheBatteryEnds(long runTime, std::time_t now) {
    for (int e = 1; e < g_Segments.ComputerCount && e < ComputerTableEntries; ++e) {
        if (!g_Schedule.Joined[e] || g_Schedule.ShutdownOrdered[e]) continue;
        const long lead = MemberLead(e);
        // Down by its deadline, if it reported one; it begins a lead before.
        const std::time_t deadline = g_Schedule.Deadline[e];
        if (deadline != 0 && deadline - lead <= now) continue;
        if (runTime - lead - 60 > 0) continue;
        g_Schedule.ShutdownOrdered[e] = 1;
        if (deadline == 0 || deadline > now + lead) g_Schedule.Deadline[e] = now + lead;
    }
}

int TakeMemberShutdown() {
    for (int e = 1; e < g_Segments.ComputerCount; ++e) {
        if (!g_Schedule.ShutdownOrdered[e]) continue;
        g_Schedule.ShutdownOrdered[e] = 0;
        return e;
    }
    return -1;
}

int SegmentShutdownLead(int segment) {
    return IsLocalOnSegment(segment) ? static_cast<int>(ShutdownLead()) : 0;
}

int OrderSegmentShutdown(int segment) {
    for (int e = 1; e < g_Segments.ComputerCount; ++e)
        if (IsComputerOnSegment(e, segment)) g_Schedule.ShutdownOrdered[e] = 1;
    return SegmentShutdownLead(segment);
}

void ShutdownLocalOnSegment(int segment) {
    if (IsLocalOnSegment(segment)) BeginSystemShutdown();
}

void SetSwitchOrderSink(SwitchOrderSink sink) { g_orderSink = sink; }

int ScheduleRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgGetWeeklySchedule: return GetWeeklySchedule(payload);
        case MsgSetWeeklySchedule: return SetWeeklySchedule(payload);
        case MsgGetNextScheduledOn: return GetNextScheduledOn(payload);
        default: return StatusNotAvailable;
    }
}

}  // namespace kvx
