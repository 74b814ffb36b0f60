#include "monitor/shutdown_countdown.h"

#include <algorithm>
#include <cstring>

#include "common/clock.h"
#include "monitor/alerts.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/monitor_state.h"
#include "monitor/power_log.h"
#include "monitor/router.h"
#include "monitor/segments.h"
#include "monitor/switch_off_record.h"
#include "monitor/timers.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

namespace kvx {

ShutdownCountdownState g_Shutdown = {};

namespace {

constexpr int RunTimeUnknownMinutes = 9999;  // the UPS cannot tell: counts as 30
constexpr int RunTimeAssumedMinutes = 30;
constexpr int CountdownMinutesMax = 999;
constexpr long ComputerCommandMaxSeconds = 32767;
// How far a switch-off may fall short of this computer's lead, counted from
// the start of its system shutdown, before it is sent again: the delays are
// reckoned in whole seconds.
constexpr long long LeadShortfallTenths = 10;

SwitchOrderSink g_orderSink = nullptr;

bool IsSet(const AlarmTable& t, int alarm) { return t.AlarmState[alarm] != SeverityOff; }

void Bound(std::time_t& wake, std::time_t t) {
    if (wake == 0 || t < wake) wake = t;
}

// The UPS's reported run time in seconds, or -1 when it tells none.
long RunTimeSeconds() {
    if (!g_BatteryBlock.ValuePresent[BatIdxRunTime]) return -1;
    const long reading = g_BatteryBlock.Reading[BatIdxRunTime];
    if (reading < 0 || reading / 100 >= RunTimeUnknownMinutes) return -1;
    return reading / 100 * 60 + reading % 100;
}

// The countdown follows the UPS's run time (messages 85/86).
bool RunTimeCountdown() { return Build().RunTimeShutdown && g_Monitor.Config.RunTimeShutdown; }

// Minutes of a new countdown: CountdownTime, or the UPS's run time less the
// reserve when the countdown follows the run time; a run time already
// within the reserve leaves none.
long CountdownMinutes() {
    if (!RunTimeCountdown()) return g_Monitor.Config.CountdownTime;
    if (!g_BatteryBlock.ValuePresent[BatIdxRunTime]) return 1;
    long minutes = g_BatteryBlock.Reading[BatIdxRunTime] / 100;
    if (minutes == RunTimeUnknownMinutes) minutes = RunTimeAssumedMinutes;
    minutes -= ReserveMinutesInForce();
    return minutes < 0 ? 0 : minutes;
}

// On battery: the latest the computer may be down by, lead included. A low
// battery leaves the last minute, a failed one only the lead. The battery
// must outlast the lead by a minute: the shutdown begins no later than the
// run time less both, at once when that is gone already, and a countdown
// on the run time moves with it as it falls.
std::time_t LatestDueOnBattery(std::time_t now, long lead, bool batteryLow) {
    const AlarmTable& seen = g_Alarms.Previous;
    std::time_t latest = g_Countdown.ShutdownDueTime;
    const auto bound = [&latest, now, lead](long seconds) {
        const std::time_t t = now + (seconds > 0 ? seconds : 0) + lead;
        if (t < latest) latest = t;
    };
    if (batteryLow) bound(60);
    if (IsSet(seen, AlarmBatteryFailure)) bound(0);
    const std::time_t ends = g_Shutdown.Battery.EndsAt;
    if (ends != 0) {
        const long left = static_cast<long>(ends - now);
        bound(left - lead - 60);
        if (RunTimeCountdown()) bound(left - 60 * ReserveMinutesInForce());
    }
    return latest;
}

bool IsMember(int entry) { return entry >= 1 && entry < g_Segments.ComputerCount; }

// A member of the group: an entry of the computers table after this
// computer's. While the group's networking is on, each counts whether it is
// in the group now or not (a restarted controller does not forget who it
// feeds); otherwise only one in the group.
bool CountsAsMember(int entry) {
    if (!IsMember(entry)) return false;
    if (g_MemberOrders[entry].Joined) return true;
    return Build().OwnsUps && !Build().OneComputer && g_Monitor.NetworkingOn;
}

// The lead a member needs once told to go down: its reported one; one never
// heard reporting keeps within the controller's own, as the group's timing
// asks.
long OrderedLead(int entry) {
    const std::uint16_t reported = g_MemberOrders[entry].Lead;
    return reported != 0 ? reported : ShutdownLeadSeconds();
}

// The member's own countdown has ended: its shutdown runs, and telling it
// again gains nothing.
bool BeganOnItsOwn(int entry, std::time_t now) {
    const std::time_t deadline = MemberDeadline(entry);
    return deadline != 0 && deadline - OrderedLead(entry) <= now;
}

bool AnySegmentSwitchedOff() {
    for (const std::uint8_t off : g_Shutdown.SwitchedOff)
        if (off) return true;
    return false;
}

// A member's deadline that moved past `before` once a switch-off went out
// wakes the countdown: that order may no longer give the member what it
// needs.
void WakeIfLater(int entry, std::time_t before) {
    if (MemberFirmDeadline(entry) > before && Build().OwnsUps && AnySegmentSwitchedOff())
        StartTimer(TimerCountdown, 0);
}

// When the battery runs out by the run time the UPS last told, counted from
// the poll that read it (no later than its start); 0 when it tells none.
std::time_t RunTimeEndsAt(std::time_t now) {
    const long runTime = RunTimeSeconds();
    if (runTime < 0) return 0;
    const std::time_t readAt = UpsReadTime() != 0 ? UpsReadTime() : now;
    return readAt + runTime;
}

// Seconds from now a switch-off may give while the battery runs out at
// `ends`: all it holds but the spare. (The shutdowns themselves begin a
// minute before the battery less their leads; only the switch-off goes
// closer, so a lead the battery can hold is never cut.)
long FitBefore(std::time_t ends, std::time_t now) {
    const long fit = static_cast<long>(ends - now) - SwitchOffBatterySpare;
    return fit > 0 ? fit : 0;
}

// Seconds the battery still holds a switch-off; -1 when the UPS is not on
// battery or tells no run time.
long BatteryFit(std::time_t now) {
    const BatteryWatch& w = g_Shutdown.Battery;
    if (!w.OnBattery || w.EndsAt == 0) return -1;
    return FitBefore(w.EndsAt, now);
}

// The run-time rule, after every scan and at each moment it asked for
// between them: this computer's shutdown begins, inside the failure's
// notification delay too, once the run time no longer covers its lead and
// a minute (a countdown already running is held to that at each scan), and
// each member is told to go down at its own moment.
void ApplyBatteryRule(std::time_t now) {
    const BatteryWatch& w = g_Shutdown.Battery;
    if (!w.OnBattery || w.EndsAt == 0) {
        StopTimer(TimerBatteryRule);
        return;
    }
    std::time_t& due = g_Countdown.ShutdownDueTime;
    const long lead = ShutdownLeadSeconds();
    const bool begun = g_Countdown.MinutesToShutdown == CountdownBegunMinutes;
    std::time_t next = 0;
    const std::time_t moment = w.EndsAt - lead - 60;
    // A countdown that would begin later (one resumed after a short return,
    // before its failure is reported again) is held to the moment too.
    if (!begun && !w.Bypass && (due == 0 || due - lead > moment)) {
        if (moment <= now) {
            // At once, in this second: the switch-off's delay counts from
            // now, and the lead fits the battery only now.
            due = now + lead;
            RunCountdown(nullptr, 0, 0);
        } else if (due != 0) {
            due = moment + lead;
            StartTimer(TimerCountdown, 0);
        } else {
            Bound(next, moment);
        }
    }
    const std::time_t member = OrderMembersBeforeTheBatteryEnds(w.EndsAt, now);
    if (member != 0) Bound(next, member);
    if (next == 0) StopTimer(TimerBatteryRule);
    else StartTimer(TimerBatteryRule, next > now ? static_cast<long>(next - now) : 0);
}

// A switch-off cut by the battery to `offAt` while a computer whose need
// is known needs it no sooner than `known`: the battery holds no more. The
// power log keeps one record of it a failure, however often the order goes
// out again.
void NoteDelayCut(std::time_t offAt, std::time_t known) {
    if (offAt >= known || g_Shutdown.DelayCutLogged) return;
    g_Shutdown.DelayCutLogged = 1;
    AppendPowerLog(LogEventDelayCut, g_Countdown.MinutesToShutdown, 0);
}

// `firm`: a member told to go down counts from its first 102 until it
// answers (MemberFirmDeadline).
std::time_t DeadlineOf(int entry, bool firm = false) {
    if (entry == 0) return g_Countdown.ShutdownDueTime;
    return firm ? MemberFirmDeadline(entry) : MemberDeadline(entry);
}

// Whether a cut of the computer's time counts as one: this computer, and a
// member in the group that told its lead. A member never heard has only
// the group's fallback, a guess; one out of the group may be down already.
bool NeedIsKnown(int entry) {
    if (entry == 0) return true;
    return IsMember(entry) && g_MemberOrders[entry].Joined && g_MemberOrders[entry].Lead != 0;
}

// The latest deadline among the computers whose need is known that the
// segment's switch-off cuts (those GetComputersDownTime counts); 0 none.
std::time_t KnownDownTime(int segment) {
    std::time_t latest = 0;
    for (int e = 0; e < g_Segments.ComputerCount && e < ComputerTableEntries; ++e) {
        const int on = g_Segments.Computers[e].ComputerSegment;
        if (segment != 0 && on != 0 && on != segment) continue;
        if (NeedIsKnown(e) && DeadlineOf(e) > latest) latest = DeadlineOf(e);
    }
    return latest;
}

// When the segment's switch-off may come at the earliest for this
// computer's sake (monotonic tenths): its lead from the start of its system
// shutdown, or from `nowTenths` while that has begun and is yet to start; 0
// when the segment does not cut it or its shutdown has not begun.
long long LocalNeedTenths(int segment, long long nowTenths) {
    if (!g_EventRing.Counters.ShutdownBegun || !IsLocalOnSegment(segment)) return 0;
    const long long started = g_Shutdown.ShutdownStartedTenths;
    return (started != 0 ? started : nowTenths) + 10LL * ShutdownLeadSeconds();
}

// The same once the shutdown has started, in whole seconds (rounded up); 0
// before.
std::time_t LocalNeedAt(int segment) {
    if (g_Shutdown.ShutdownStartedTenths == 0) return 0;
    const long long tenths = LocalNeedTenths(segment, 0);
    return static_cast<std::time_t>(tenths == 0 ? 0 : (tenths + 9) / 10);
}

// When the computers the segment's switch-off cuts are down: as first
// reckoned, or later where their deadlines have moved on since (or this
// computer's shutdown started late); `known` for those whose need is known.
std::time_t SegmentNeedAt(int segment, std::time_t* known) {
    const std::time_t local = LocalNeedAt(segment);
    *known = std::max({g_Shutdown.KnownNeedAt[segment], KnownDownTime(segment), local});
    return std::max({g_Shutdown.NeedAt[segment], GetComputersDownTime(segment), local});
}

std::time_t ComputersDownTime(int segment, bool firm);

// What the computers the segment's switch-off cuts surely need: as
// SegmentNeedAt, without the seconds the 102s sent again to a silent
// member add.
std::time_t SegmentFirmNeedAt(int segment) {
    return std::max({g_Shutdown.NeedAt[segment], ComputersDownTime(segment, true),
                     LocalNeedAt(segment)});
}

// `followsLate`: the order is sent again to follow a late start.
bool SendComputerCommand(int segment, long seconds, bool followsLate = false) {
    ComputerCommand cmd;
    cmd.Segment = static_cast<std::uint16_t>(segment);
    cmd.OffSeconds = static_cast<std::uint16_t>(seconds);
    std::uint8_t payload[PayloadSize] = {};
    std::memcpy(payload, &cmd, sizeof cmd);
    g_Shutdown.OffOrderQueued[segment] = 1;
    g_Shutdown.OffStartedTenths = 0;
    g_Shutdown.OffTakenTenths[segment] = 0;
    g_Shutdown.OffFollowsLate[segment] = followsLate ? 1 : 0;
    const bool queued = QueueSwitchOrder(MsgComputerCommand, payload, OnSwitchOffOrderDone);
    if (!queued) g_Shutdown.OffOrderQueued[segment] = 0;
    return queued;
}

void QueueComputerCommand(int segment, long seconds, std::time_t now, bool followsLate = false) {
    g_Shutdown.OffAt[segment] = now + seconds;
    g_Shutdown.OffOrderLost[segment] = 0;
    SendComputerCommand(segment, seconds, followsLate);
}

void ForgetSwitchOffOrders() {
    for (int s = 0; s < MaxSegments; ++s) {
        g_Shutdown.OffAt[s] = 0;
        g_Shutdown.OffOrderLost[s] = 0;
        g_Shutdown.NeedAt[s] = 0;
        g_Shutdown.KnownNeedAt[s] = 0;
        g_Shutdown.OffTakenTenths[s] = 0;
        g_Shutdown.OffFollowsLate[s] = 0;
    }
}

// Before the switch-off of the segment, each member it cuts that would not
// be down in time is told to go down now and given its lead to do it: one
// that has not reported (the UPS must not cut a computer that was never
// told), and, with `fit` seconds of battery left (-1: no limit), one whose
// own deadline lies beyond them. A computer on the whole output goes with
// any segment (as in GetComputersDownTime). True when one was told.
bool OrderSilentMembers(int segment, std::time_t now, long fit) {
    bool ordered = false;
    for (int e = 1; e < g_Segments.ComputerCount; ++e) {
        if (!CountsAsMember(e) || IsMemberOrdered(e)) continue;
        const int own = g_Segments.Computers[e].ComputerSegment;
        if (segment != 0 && own != 0 && own != segment) continue;
        const std::time_t deadline = MemberDeadline(e);
        const bool late = fit >= 0 && deadline - now > fit && !BeganOnItsOwn(e, now);
        if (deadline != 0 && !late) continue;
        OrderMemberDown(e);
        ordered = true;
    }
    return ordered;
}

// Each member the segment's switch-off cuts that is not on its way down
// is told to go down now (its 102 goes once it is in the group). A member
// on the whole output goes with any segment.
void OrderMembersCutBy(int segment, std::time_t now) {
    for (int e = 1; e < g_Segments.ComputerCount; ++e) {
        if (!CountsAsMember(e) || IsMemberOrdered(e) || BeganOnItsOwn(e, now)) continue;
        const int own = g_Segments.Computers[e].ComputerSegment;
        if (segment != 0 && own != 0 && own != segment) continue;
        OrderMemberDown(e);
    }
}

// The utility is back while a switch-off is under way: the output goes off
// all the same. Each member it cuts that is not on its way down is told to
// go down now, which gives it its lead within the order (its deadline only
// moves earlier): a return that lasts a member's notification delay
// cancels its countdown, and one it starts again when the utility fails
// anew would need more than the order gives, the controller perhaps down
// by then; and one that stays back would have it running when the output
// goes.
void OrderMembersCutOnReturn(std::time_t now) {
    for (int s = 0; s < MaxSegments; ++s)
        if (g_Shutdown.OffAt[s] > now || g_Shutdown.OffOrderLost[s]) OrderMembersCutBy(s, now);
}

// A delay that starts now (`nowTenths`) and ends no sooner than `aim`, in
// whole seconds.
long SecondsUntil(long long aim, long long nowTenths) {
    return static_cast<long>(aim > nowTenths ? (aim - nowTenths + 9) / 10 : 0);
}

// The segment's order, whose delay of `seconds` the UPS started at
// `startedTenths` and took. Sent again when it ends SwitchOffResendSlack or
// more after the moment it was reckoned for and a new order can end
// sooner (a late start), or when it leaves this computer less than its
// lead from the start of its system shutdown (which started late); within
// the battery either way. An order itself sent again for a late start is
// sent again for lateness only when a new one, as late as it was, would
// still move the moment by more than the slack: on a loaded machine every
// order starts as late. True when it was sent again; otherwise the moment
// the UPS took stands.
bool FollowTheStart(int s, long seconds, long long startedTenths) {
    const long long taken = startedTenths + 10LL * seconds;
    const long long nowTenths = MonotonicTenths();
    const std::time_t now = MonotonicTime();
    const long long local = LocalNeedTenths(s, nowTenths);
    long long aim = std::max(10LL * g_Shutdown.OffAt[s], local);
    const long fit = BatteryFit(now);
    if (fit >= 0) aim = std::min(aim, 10LL * (now + std::max(fit, SwitchOffRetryMinSeconds)));
    aim = std::max(aim, nowTenths + 10LL * SwitchOffRetryMinSeconds);
    bool again = local - taken >= LeadShortfallTenths && aim - taken >= LeadShortfallTenths;
    if (!again) {
        const bool followed = g_Shutdown.OffFollowsLate[s] != 0;
        const long long lag = followed ? startedTenths - 10LL * (g_Shutdown.OffAt[s] - seconds) : 0;
        const long long gain = taken - aim - lag;
        const long long slack = 10LL * SwitchOffResendSlack;
        again = followed ? gain > slack : gain >= slack;
    }
    if (!again) {
        // The moment it was reckoned for stands for what follows (a start's
        // own seconds stay within the slack), unless this computer's lead
        // from the start of its shutdown needs the later one the UPS took.
        const long long kept = std::min(local, taken);
        g_Shutdown.OffAt[s] =
            std::max(g_Shutdown.OffAt[s], static_cast<std::time_t>((kept + 9) / 10));
        g_Shutdown.OffTakenTenths[s] = taken;
        return false;
    }
    std::time_t known = g_Shutdown.KnownNeedAt[s];
    if (aim < local) known = std::max<std::time_t>(known, (local + 9) / 10);
    QueueComputerCommand(s, SecondsUntil(aim, nowTenths), now, true);
    NoteDelayCut(static_cast<std::time_t>(aim / 10), known);
    return true;
}

// Completion of the system shutdown's request: it has run.
void OnShutdownRequestRan(std::uint8_t*, int, int) { SystemShutdownStarted(); }

}  // namespace

void ResetShutdownCountdown() {
    g_Countdown = CountdownState{0, CountdownIdleMinutes, CountdownIdleMinutes};
    g_Shutdown.Battery = BatteryWatch{};
    g_Shutdown.ShutdownStartedTenths = 0;
}

void ClearComputerDeadlines() {
    ForgetSwitchOffOrders();
    for (int s = 0; s < MaxSegments; ++s) {
        g_Shutdown.SwitchedOff[s] = 0;
        g_Shutdown.OffOrderQueued[s] = 0;
    }
    g_Shutdown.DelayCutLogged = 0;
    // At start, before any member joins.
    ClearMemberOrders();
    g_Shutdown.TableCritical = 0;
}

long PowerFailDelay() {
    const long a = GetAlarmNotifyDelay(AlarmUtilityFailure);
    const long b = GetAlarmNotifyDelay(AlarmOnBattery);
    const long delay = a > b ? a : b;
    return delay > 0 ? delay : 0;
}

namespace {

// The scan's part of UpdateShutdownCountdown, before the run-time rule.
long long FollowScan(int level, long lateBy, bool bypass, std::time_t now) {
    const AlarmTable& seen = g_Alarms.Previous;
    const long lead = ShutdownLeadSeconds();
    std::time_t& due = g_Countdown.ShutdownDueTime;
    const bool begun = g_Countdown.MinutesToShutdown == CountdownBegunMinutes;
    // On battery, battery low or failed: as the UPS reports them, whether
    // their notification delays have passed or not.
    const bool onBattery = IsSet(seen, AlarmUtilityFailure) || IsSet(seen, AlarmOnBattery);
    const bool batteryLow = IsSet(seen, AlarmLowBattery) || IsSet(seen, AlarmVeryLowBattery);
    const bool batteryWeak = batteryLow || IsSet(seen, AlarmBatteryFailure);
    // The link alarm set: the table was not read from the UPS (a member's
    // controller has lost its UPS), so the power coming back is not in it.
    const std::uint8_t link = seen.AlarmState[AlarmCommFailure];
    const bool blind = link == SeverityWarning || link == SeverityCritical;
    const long long delay = 10LL * PowerFailDelay();
    const long long tenths = MonotonicTenths();
    BatteryWatch& w = g_Shutdown.Battery;
    // The utility has stayed back for the failure's delay (whether a scan
    // saw that moment or this one sees a new failure): the failure is over.
    // A member told to go down in a return shorter than that is still on its
    // way down and is not told again.
    // Nor is it while a switch-off a run before this one ordered is yet to
    // come: the members it cuts were told to go down at start.
    if (!w.OnBattery && (w.ReturnAt == 0 || tenths - w.ReturnAt >= delay) && !begun &&
        !IsEarlierSwitchOffUnderWay()) {
        ForgetMemberOrders();
        g_Shutdown.DelayCutLogged = 0;
    }
    if (!onBattery && w.OnBattery) {
        w.ReturnAt = tenths;
        if (Build().OwnsUps) OrderMembersCutOnReturn(now);
    }
    w.OnBattery = onBattery ? 1 : 0;
    w.Bypass = bypass ? 1 : 0;
    w.EndsAt = onBattery ? RunTimeEndsAt(now) : 0;
    // Tenths of a second the utility has been back; -1 when it has been
    // back for the failure's delay or more (or the UPS never was on
    // battery).
    const long long back = w.ReturnAt != 0 && tenths - w.ReturnAt < delay ? tenths - w.ReturnAt
                                                                          : -1;

    if (onBattery && !bypass && !begun && due == 0 && w.CancelledDue != 0) {
        // The return that cancelled the countdown did not last the delay:
        // it goes on towards its old deadline, not from the start.
        if (back >= 0) {
            due = w.CancelledDue;
            StartTimer(TimerCountdown, 0);
        }
        w.CancelledDue = 0;
    }

    if (bypass) level = 0;
    // A battery that may not last the failure's delay does not wait for it.
    else if (onBattery && batteryWeak) level = SeverityCritical;

    if (level >= SeverityCritical) {
        if (due == 0) {
            // What a late learner missed is gone: a countdown already over
            // begins the shutdown at once.
            due = now + 60 * CountdownMinutes() - (lateBy > 0 ? lateBy : 0) + lead;
            StartTimer(TimerCountdown, 0);
        }
        w.CancelledDue = 0;
        if (!onBattery) return -1;
        const std::time_t latest = LatestDueOnBattery(now, lead, batteryLow);
        // Never moved later.
        if (latest < due) {
            due = latest;
            StartTimer(TimerCountdown, 0);
        }
        return -1;
    }
    if (begun) return -1;
    if (IsTimerRunning(TimerCountdown) && due != 0 && !bypass) {
        // On battery the countdown runs, its failure reported or not, and
        // a table that cannot tell does not stop it.
        if (onBattery || blind) return -1;
        // With a low or failed battery, a return of the utility counts only
        // once it has lasted the failure's delay.
        if (batteryWeak && back >= 0) return delay - back;
    }
    if (IsTimerRunning(TimerCountdown)) {
        // Kept for a failure that comes back within the delay.
        if (due != 0 && back >= 0) w.CancelledDue = due;
        // The countdown reports the cancellation itself.
        due = 0;
        StartTimer(TimerCountdown, 0);
    }
    if (IsTimerRunning(TimerAlarmDelay)) StopTimer(TimerAlarmDelay);
    return -1;
}

}  // namespace

long long UpdateShutdownCountdown(int level, long lateBy, bool bypass) {
    const std::time_t now = MonotonicTime();
    const long long again = FollowScan(level, lateBy, bypass, now);
    // A member cannot read the run time: the controller tells it.
    ApplyBatteryRule(now);
    // A switch-off under way follows the power: the segment step weighs it
    // again against the utility and the battery this scan saw.
    if (Build().OwnsUps && IsSwitchOffUnderWay(now)) StartTimer(TimerCountdown, 0);
    return again;
}

void OnBatteryRuleTimer(std::uint8_t*, int, int) { ApplyBatteryRule(MonotonicTime()); }

void RunCountdown(std::uint8_t*, int, int) {
    const std::time_t now = MonotonicTime();
    const std::time_t due = g_Countdown.ShutdownDueTime;
    const std::time_t moment = due - ShutdownLeadSeconds();
    int minutes = CountdownIdleMinutes;
    if (due != 0) {
        const long seconds = static_cast<long>(moment - now);
        const long m = seconds <= 0 ? 0 : (seconds + 59) / 60;
        minutes = static_cast<int>(m > CountdownMinutesMax ? CountdownMinutesMax : m);
    }
    // Once begun the shutdown stays begun, whatever the clock says, and no
    // minute is announced after it (the computer may have been told to go
    // down before its countdown ended).
    const bool begun = g_Countdown.MinutesToShutdown == CountdownBegunMinutes;
    if (!begun) g_Countdown.MinutesToShutdown = static_cast<std::int16_t>(minutes);

    bool begin = false;
    if (!begun && minutes != g_Countdown.AnnouncedMinutes) {
        if (minutes == 0) begin = true;
        else if (minutes == 1) RaiseEvent(EventCountdownLastMinute);
        else if (minutes == CountdownIdleMinutes) RaiseEvent(EventCountdownCancelled);
        else RaiseEvent(EventCountdownMinute);
        ++g_EventRing.Counters.AlarmChanges;
        g_Countdown.AnnouncedMinutes = static_cast<std::int16_t>(minutes);
    }
    long wait = -1;
    const int announced = g_Countdown.AnnouncedMinutes;
    if (!begun && announced != 0 && announced != CountdownIdleMinutes) {
        // Next when the minutes drop by one.
        const long next = static_cast<long>(moment - (announced - 1) * 60 - now);
        wait = next > 0 ? next : 0;
    }
    // Each load segment goes off once the computers on it are down (a
    // member switches none).
    const long segmentWait = Build().OwnsUps ? RunSegmentCountdown(now) : -1;
    if (segmentWait >= 0 && (wait < 0 || segmentWait < wait)) wait = segmentWait;
    if (wait >= 0) StartTimer(TimerCountdown, wait);
    if (begin) BeginSystemShutdown();
}

void BeginSystemShutdown() {
    // Several roads lead here (countdown, schedule, UPS commands); the
    // system is shut down once.
    if (g_EventRing.Counters.ShutdownBegun) return;
    g_EventRing.Counters.ShutdownBegun = 1;
    g_Countdown.MinutesToShutdown = CountdownBegunMinutes;
    RaiseEvent(EventShutdownBegun);
    RouteRequest(MsgShutdownSystem, nullptr, PriorityInternal, OnShutdownRequestRan, 0,
                 SourceInternal);
}

namespace {

void OnEarlierOrderSentAgain(std::uint8_t* payload, int status, int) {
    ComputerCommand cmd;
    std::memcpy(&cmd, payload, sizeof cmd);
    NoteEarlierOrderSentAgain(cmd.Segment, status);
}

}  // namespace

void SendEarlierSwitchOffsAgain() {
    for (int s = 0; s < MaxSegments; ++s) {
        const long left = TakeEarlierOrderToSendAgain(s);
        if (left <= 0) continue;
        ComputerCommand cmd;
        cmd.Segment = static_cast<std::uint16_t>(s);
        cmd.OffSeconds = static_cast<std::uint16_t>(std::min(left, 0xFFFFL));
        std::uint8_t payload[PayloadSize] = {};
        std::memcpy(payload, &cmd, sizeof cmd);
        if (!QueueSwitchOrder(MsgComputerCommand, payload, OnEarlierOrderSentAgain))
            NoteEarlierOrderSentAgain(s, StatusUpsIoError);
    }
}

void OrderMembersCutByEarlierOrders() {
    const std::time_t now = MonotonicTime();
    for (int s = 0; s < MaxSegments; ++s)
        if (EarlierSwitchOffSeconds(s) > 0) OrderMembersCutBy(s, now);
}

void SystemShutdownStartedBefore() {
    // Long before anything of this run: no lead counts from it.
    g_Shutdown.ShutdownStartedTenths = 1;
}

void SystemShutdownStarted() {
    if (g_Shutdown.ShutdownStartedTenths != 0) return;
    const long long nowTenths = MonotonicTenths();
    g_Shutdown.ShutdownStartedTenths = nowTenths;
    if (!Build().OwnsUps) return;
    const std::time_t now = MonotonicTime();
    const long fit = BatteryFit(now);
    for (int s = 0; s < MaxSegments; ++s) {
        // Gone off; or on its way (the queue or the link's retry has it),
        // reckoned with this start when it goes.
        if (g_Shutdown.OffAt[s] <= now || g_Shutdown.OffOrderLost[s] ||
            g_Shutdown.OffOrderQueued[s])
            continue;
        const long long local = LocalNeedTenths(s, nowTenths);
        const long long taken = g_Shutdown.OffTakenTenths[s] != 0 ? g_Shutdown.OffTakenTenths[s]
                                                                  : 10LL * g_Shutdown.OffAt[s];
        if (local - taken < LeadShortfallTenths) continue;
        long long aim = local;
        if (fit >= 0) aim = std::min(aim, 10LL * (now + fit));
        if (aim - taken < LeadShortfallTenths) continue;
        QueueComputerCommand(s, SecondsUntil(aim, nowTenths), now, true);
        if (aim < local) NoteDelayCut(static_cast<std::time_t>(aim / 10), (local + 9) / 10);
    }
}

namespace {

std::time_t ComputersDownTime(int segment, bool firm) {
    if (!IsValidSegment(segment)) return 0;
    const int count = g_Segments.ComputerCount;
    std::time_t latest = 0;
    if (segment == 0) {
        // The whole output goes off only when every computer is on it.
        for (int e = 0; e < count; ++e)
            if (g_Segments.Computers[e].ComputerSegment != 0) return 0;
        for (int e = 0; e < count; ++e) latest = std::max(latest, DeadlineOf(e, firm));
        return latest;
    }
    // Computers on the whole output count too: a UPS that cannot switch one
    // segment switches everything.
    for (int e = 0; e < count; ++e) {
        const int on = g_Segments.Computers[e].ComputerSegment;
        if (on == 0 || on == segment) latest = std::max(latest, DeadlineOf(e, firm));
    }
    const std::time_t due = g_Countdown.ShutdownDueTime;
    const std::uint16_t run = g_Segments.RunTimes.RunMinutes[segment];
    if (latest == 0 && due != 0 && run != RunTimeNone) {
        // From the start of the power-failure countdown, the segment's run time.
        latest = due - 60L * g_Monitor.Config.CountdownTime - ShutdownLeadSeconds() + 60L * run;
    }
    return latest < 1 ? 0 : latest;
}

}  // namespace

std::time_t GetComputersDownTime(int segment) { return ComputersDownTime(segment, false); }

long RunSegmentCountdown(std::time_t now) {
    const std::time_t due = g_Countdown.ShutdownDueTime;
    if (due == 0) {
        // A member told to go down stays on its way down.
        ClearReportedDeadlines();
        std::memset(g_Shutdown.SwitchedOff, 0, sizeof g_Shutdown.SwitchedOff);
        ForgetSwitchOffOrders();
    }
    const long lead = ShutdownLeadSeconds();
    const std::time_t shutdownAt = due != 0 ? due - lead : 0;
    const long fit = BatteryFit(now);
    SendSwitchOffsAgain(now, fit);
    std::time_t wake = 0;
    for (int s = 0; s <= LastSegment(); ++s) {
        if (g_Shutdown.SwitchedOff[0]) break;
        if (g_Shutdown.SwitchedOff[s] || !IsSegmentPresent(s)) continue;
        std::time_t down = GetComputersDownTime(s);
        if (down == 0) continue;
        std::time_t at = down;
        if (shutdownAt != 0 && shutdownAt < at) at = shutdownAt;
        // Due now, at this computer's shutdown moment at the latest.
        if (at <= now && OrderSilentMembers(s, now, fit)) down = GetComputersDownTime(s);
        if (at > now) {
            Bound(wake, at);
            continue;
        }
        // Once only, however late. A segment that feeds this computer goes
        // off no sooner than the lead from now: its shutdown begins now. On
        // battery, never later than the battery holds.
        long seconds = down > now ? static_cast<long>(down - now) : 0;
        const bool local = due != 0 && IsLocalOnSegment(s);
        if (local && seconds < lead) seconds = lead;
        const std::time_t needAt = now + seconds;
        const bool cut = fit >= 0 && seconds > fit;
        if (cut) seconds = fit;
        if (seconds > ComputerCommandMaxSeconds) {
            // Too far for the command's delay: again once it fits.
            Bound(wake, now + seconds - ComputerCommandMaxSeconds);
            continue;
        }
        std::time_t known = KnownDownTime(s);
        if (local) known = std::max<std::time_t>(known, now + lead);
        g_Shutdown.NeedAt[s] = needAt;
        g_Shutdown.KnownNeedAt[s] = known;
        if (cut) NoteDelayCut(now + seconds, known);
        QueueComputerCommand(s, seconds, now);
        g_Shutdown.SwitchedOff[s] = 1;
    }
    if (wake == 0) return -1;
    return wake > now ? static_cast<long>(wake - now) : 0;
}

void OnSwitchOffOrderDone(std::uint8_t* payload, int status, int) {
    ComputerCommand cmd;
    std::memcpy(&cmd, payload, sizeof cmd);
    const int s = cmd.Segment;
    if (s < 0 || s >= MaxSegments) return;
    g_Shutdown.OffOrderQueued[s] = 0;
    const long long started = g_Shutdown.OffStartedTenths;
    g_Shutdown.OffStartedTenths = 0;
    // Taken, or refused by the UPS itself: nothing to send again. Lost on
    // the link, or its delay longer than the UPS takes: kept, and sent
    // again with the delay left when the link next answers (one that
    // refused it answers at its next poll). A countdown cancelled meanwhile
    // wants no switch-off either.
    const bool on = g_Countdown.ShutdownDueTime != 0 || g_EventRing.Counters.ShutdownBegun;
    const bool again = status == StatusUpsIoError || status == SwitchOffTooLong;
    g_Shutdown.OffOrderLost[s] = again && on && g_Shutdown.OffAt[s] != 0;
    if (status != StatusOk || g_Shutdown.OffAt[s] <= MonotonicTime()) return;
    if (started != 0 && FollowTheStart(s, cmd.OffSeconds, started)) return;
    // What changed while it waited in the queue (the utility back, the
    // battery) is weighed at once.
    StartTimer(TimerCountdown, 0);
}

void NoteSwitchOffStarted() { g_Shutdown.OffStartedTenths = MonotonicTenths(); }

void RetrySwitchOffOrders() {
    const std::time_t now = MonotonicTime();
    // Called as the link answers again, before the scan takes in what this
    // poll read: the battery is weighed from the reading itself.
    const std::time_t ends = RunTimeEndsAt(now);
    const long fit = g_Shutdown.Battery.OnBattery && ends != 0 ? FitBefore(ends, now)
                                                               : BatteryFit(now);
    for (int s = 0; s < MaxSegments; ++s) {
        if (!g_Shutdown.OffOrderLost[s] || g_Shutdown.OffOrderQueued[s]) continue;
        // What its computers need now: the utility may be back, or the
        // battery may hold more or less than when it was first sent.
        std::time_t known = 0;
        long seconds = static_cast<long>(SegmentNeedAt(s, &known) - now);
        if (seconds < SwitchOffRetryMinSeconds) seconds = SwitchOffRetryMinSeconds;
        if (seconds > ComputerCommandMaxSeconds) seconds = ComputerCommandMaxSeconds;
        const long most = std::max(fit, SwitchOffRetryMinSeconds);
        if (fit >= 0 && seconds > most) {
            seconds = most;
            NoteDelayCut(now + seconds, known);
        }
        g_Shutdown.OffAt[s] = now + seconds;
        // A full queue leaves it kept: the next answer of the link tries
        // again. Cleared first: an order run at once has its completion
        // keep it already.
        g_Shutdown.OffOrderLost[s] = 0;
        if (!SendComputerCommand(s, seconds)) g_Shutdown.OffOrderLost[s] = 1;
    }
}

void SendSwitchOffsAgain(std::time_t now, long fit) {
    const std::time_t limit = fit >= 0 ? now + fit : 0;
    for (int s = 0; s < MaxSegments; ++s) {
        const std::time_t offAt = g_Shutdown.OffAt[s];
        // Gone off, or on its way (the link's retry or the queue has it).
        if (offAt <= now || g_Shutdown.OffOrderLost[s] || g_Shutdown.OffOrderQueued[s]) continue;
        std::time_t known = 0;
        const std::time_t need = SegmentNeedAt(s, &known);
        std::time_t want = limit != 0 && limit < need ? limit : need;
        if (want - now > ComputerCommandMaxSeconds) want = now + ComputerCommandMaxSeconds;
        // More than it gives, for what they surely need (a report, an
        // answer): once the new order would end SwitchOffResendSlack past
        // the one standing, as when the battery's limit moves past the run
        // time's wander; an order the battery cut gets all they need at
        // once. The seconds the 102s sent again to a silent member add, and
        // its members' answers coming in a moment after their 102s, stay
        // within that slack, and go with the next order sent for a real
        // change.
        const bool cut = offAt < g_Shutdown.NeedAt[s];
        const bool longer = SegmentFirmNeedAt(s) > offAt && want > offAt &&
                            (want - offAt >= SwitchOffResendSlack || (cut && want == need));
        // Past the battery's limit: the utility failed again, or the run
        // time fell.
        const bool shorter = limit != 0 && offAt - limit >= SwitchOffResendSlack;
        if (!longer && !shorter) continue;
        const long seconds = want > now ? static_cast<long>(want - now) : 0;
        if (want < need) NoteDelayCut(now + seconds, known);
        QueueComputerCommand(s, seconds, now);
    }
}

bool IsSwitchOffUnderWay(std::time_t now) {
    for (const std::time_t offAt : g_Shutdown.OffAt)
        if (offAt > now) return true;
    return false;
}

bool IsSwitchOffOrderLost() {
    for (const std::uint8_t lost : g_Shutdown.OffOrderLost)
        if (lost) return true;
    return false;
}

void SetMemberDeadline(int entry, const CountdownReport* report) {
    if (!IsMember(entry)) return;
    const std::time_t before = MemberFirmDeadline(entry);
    const std::time_t reported = g_MemberOrders[entry].ReportedDeadline;
    TakeReportedDeadline(entry, report);
    WakeIfLater(entry, before);
    const std::time_t taken = g_MemberOrders[entry].ReportedDeadline;
    if (taken != 0 && taken != reported && g_Countdown.ShutdownDueTime != 0)
        StartTimer(TimerCountdown, 0);
}

bool TakeMemberReport(int entry, const CountdownReport& report) {
    if (!IsMember(entry)) return false;
    const std::time_t now = MonotonicTime();
    const std::time_t before = MemberFirmDeadline(entry);
    // The lead any report gives holds for any failure to come; a member
    // tells it whenever it joins.
    const bool changed = TakeReportedLead(entry, report.ShutdownLead);
    // Its shutdown has begun: no more 102 to it.
    if (report.MinutesLeft == 0) MemberGoesDown(entry, OrderStage::GoingDown, HeardAt());
    WakeIfLater(entry, before);
    // "No countdown" clears nothing: the scanned table does that.
    const bool taken = g_Shutdown.TableCritical && report.MinutesLeft != CountdownNone;
    if (taken) SetMemberDeadline(entry, &report);
    // Its moment on the battery follows the lead it gave.
    if (taken || changed) ApplyBatteryRule(now);
    return taken;
}

bool TakeMemberAnswer(int entry) {
    if (!IsMember(entry) || !g_MemberOrders[entry].Sent || IsMemberGoingDown(entry)) return false;
    const std::time_t before = MemberFirmDeadline(entry);
    // The answer comes a moment after the 102 it answers went out: the
    // lead counts from it as from that 102.
    MemberGoesDown(entry, OrderStage::Answered, HeardAt());
    WakeIfLater(entry, before);
    return true;
}

void FollowScannedTable(const AlarmTable& table) {
    g_Shutdown.TableCritical = 0;
    for (const std::uint8_t state : table.AlarmState)
        if (state == SeverityCritical) g_Shutdown.TableCritical = 1;
    // Once begun, the switch-offs still wait for the members.
    if (g_Countdown.MinutesToShutdown == CountdownBegunMinutes) return;
    // A report from a failure the countdown never took up, or one that came
    // in as power came back, must not cut a member at the next failure.
    if (g_Shutdown.TableCritical) return;
    ClearReportedDeadlines();
}

std::time_t OrderMembersBeforeTheBatteryEnds(std::time_t endsAt, std::time_t now) {
    std::time_t next = 0;
    for (int e = 1; e < g_Segments.ComputerCount && e < ComputerTableEntries; ++e) {
        if (!CountsAsMember(e) || IsMemberOrdered(e) || BeganOnItsOwn(e, now)) continue;
        // Its shutdown ends a minute before the battery does.
        const std::time_t moment = endsAt - OrderedLead(e) - 60;
        if (moment > now) {
            Bound(next, moment);
            continue;
        }
        OrderMemberDown(e);
    }
    return next;
}

int SegmentShutdownLead(int segment) {
    return IsLocalOnSegment(segment) ? static_cast<int>(ShutdownLeadSeconds()) : 0;
}

int OrderSegmentShutdown(int segment) {
    for (int e = 1; e < g_Segments.ComputerCount; ++e)
        if (IsComputerOnSegment(e, segment)) MarkMemberOrder(e);
    return SegmentShutdownLead(segment);
}

void ShutdownLocalOnSegment(int segment) {
    if (IsLocalOnSegment(segment)) BeginSystemShutdown();
}

bool QueueSwitchOrder(std::uint8_t type, const std::uint8_t* payload,
                      void (*done)(std::uint8_t*, int, int)) {
    if (g_orderSink) {
        g_orderSink(type, payload);
        return true;
    }
    return RouteRequest(type, payload, PriorityInternal, done, done ? 1 : 0, SourceInternal) != 0;
}

void SetSwitchOrderSink(SwitchOrderSink sink) { g_orderSink = sink; }

}  // namespace kvx
