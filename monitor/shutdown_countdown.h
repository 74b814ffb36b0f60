// The countdown to the system shutdown in a power failure (timer 2): when it
// starts, shortens or is cancelled, the run-time rule that keeps the lead
// and a minute on the battery, the start of the system shutdown, and the
// computers the UPS feeds: when the members are told to go down (their
// records are member_orders') and each load segment's switch-off once the
// computers on it are down.
#pragma once
#include <cstdint>
#include <ctime>

#include "monitor/countdown_state.h"
#include "monitor/member_orders.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/segment_records.h"

namespace kvx {

// What the countdown remembers of the power between scans, on the monotonic
// clock.
struct BatteryWatch {
    std::uint8_t OnBattery;  // the last scan saw alarm 2 or 3 set
    std::uint8_t Bypass;     // the last scan had the UPS on bypass reported
    // The first scan that saw the utility back after the UPS was on
    // battery, in tenths of a second; 0 none.
    long long ReturnAt;
    // The deadline of the countdown that return cancelled; 0 none.
    std::time_t CancelledDue;
    // On battery: when the battery runs out by the run time the last poll
    // read, counted from when that poll began and projected on between
    // readings; 0 when off battery or the UPS tells no run time.
    std::time_t EndsAt;
};

struct ShutdownCountdownState {
    BatteryWatch Battery;
    // Per segment: the countdown ordered its output off; and that order
    // (83): when the output is to go off (monotonic), whether it waits to go
    // out again once the link answers (the link lost it, or the UPS refused
    // its delay as longer than it takes) and whether one is on its way
    // through the queue.
    std::uint8_t SwitchedOff[MaxSegments];
    std::time_t OffAt[MaxSegments];
    std::uint8_t OffOrderLost[MaxSegments];
    std::uint8_t OffOrderQueued[MaxSegments];
    // When the computers that segment's switch-off cuts need it to go off
    // at the earliest, as first reckoned (this computer's lead from the
    // order included): all of them, and those whose need is known (this
    // computer; a member in the group that told its lead). Monotonic.
    std::time_t NeedAt[MaxSegments];
    std::time_t KnownNeedAt[MaxSegments];
    // When the UPS was last told to start a switch-off's delay (monotonic
    // tenths); 0 unknown. Read by the order's completion.
    long long OffStartedTenths;
    // Per segment, of the order under way: when the UPS switches the output
    // off by it (the command that started its delay, plus the delay;
    // monotonic tenths), 0 not known yet; and whether it was sent again to
    // follow a late start (its own, or this computer's system shutdown's).
    long long OffTakenTenths[MaxSegments];
    std::uint8_t OffFollowsLate[MaxSegments];
    // When this computer's system shutdown started (monotonic tenths); 0 not
    // yet.
    long long ShutdownStartedTenths;
    // This power failure's "battery too short" record is written.
    std::uint8_t DelayCutLogged;
    // The table the alarm scan last left holds a critical alarm: only then
    // do the members' countdown reports count.
    std::uint8_t TableCritical;
};

extern ShutdownCountdownState g_Shutdown;

// Start of monitoring: no countdown, nothing remembered of the power.
void ResetShutdownCountdown();
// Start-up (the schedule's load): no deadline, order or switch-off for any
// computer or segment.
void ClearComputerDeadlines();

// Seconds a return of the utility must last to count: the power failure's
// notification delay.
long PowerFailDelay();

// Starts, shortens or cancels the countdown from the highest alarm state the
// scan counted, the battery alarms it saw and the run time the UPS reports.
// `lateBy`: seconds the failure had lasted when this monitor learned of it
// (a member's pushed table), taken off a new countdown. `bypass`: the scan
// reported the UPS on bypass. Tenths of a second until it wants the alarms
// looked at again (a return of the utility it does not trust yet), or -1.
//
// On battery the run-time rule holds, inside the failure's notification
// delay too: this computer's shutdown begins no later than the run time
// less its lead and a minute, and each member is told to go down (102) at
// the run time less its lead (the controller's lead for a member never
// heard reporting) and a minute; between readings the run time is
// projected on, and timer 8 wakes for the next such moment.
long long UpdateShutdownCountdown(int level, long lateBy, bool bypass);
// Timer 2.
void RunCountdown(std::uint8_t* payload, int status, int slot);
// Timer 8: the run-time rule at a moment between two scans.
void OnBatteryRuleTimer(std::uint8_t* payload, int status, int slot);
// Begins the system shutdown (once); no countdown minute is announced
// after it.
void BeginSystemShutdown();
// The system shutdown has started (its request ran): this computer's lead
// counts from now. A switch-off under way that cuts it and would leave it
// less than its lead from now by a second or more (the shutdown started
// late: the loop was held up after the order went out) is sent again with
// the whole lead, within the battery. Once per run.
void SystemShutdownStarted();
// Start-up: each member that an order a run of the monitor before this one
// left under way cuts, and that is not on its way down, is told to go down
// at once (its 102 goes as it joins), so it gets what is left before that
// order's moment. Those orders keep the members' orders from being
// forgotten while the utility is on, until their moments come.
void OrderMembersCutByEarlierOrders();
// The system shutdown was started by a run of the monitor before this one,
// which this run took over: its lead was reckoned then, and the switch-off
// that run ordered stands; this run sends none again for it.
void SystemShutdownStartedBefore();

// What a switch-off leaves on the battery: the UPS's delay never runs past
// the run time less this, so the output goes off before the battery is
// flat.
constexpr long SwitchOffBatterySpare = 10;
// A switch-off under way is sent again for a longer or shorter delay only
// when it moves by this much (unless it was cut by the battery and can now
// give all that is needed): the run time read at each poll wanders by a
// second or two, and a member's answer comes a moment after its 102.
constexpr long SwitchOffResendSlack = 3;

// The segment step of the countdown, given the monotonic time the countdown
// read: switches each segment's output off once its computers are due to be
// down, never sooner than the lead when the segment feeds this computer.
// Before that, every member the switch-off cuts that would not be down in
// time is told to go down now. On battery the UPS's delay never runs past
// the run time less SwitchOffBatterySpare; a delay cut shorter than a
// computer whose need is known needs leaves one power-log record a failure.
// A switch-off under way follows what its computers need and what the
// battery holds (SendSwitchOffsAgain). Seconds until it wants the
// countdown to run again, -1 for never.
long RunSegmentCountdown(std::time_t now);
// The switch-offs under way (their output not yet off), given `fit`, the
// seconds the battery holds for one (-1: no limit, the utility carries the
// load): one that gives its computers less than they need is sent again
// with what they need, within the battery's limit, once the utility is
// back or the battery holds more; one that runs past the battery's limit
// (the utility failed again) is sent again shorter.
void SendSwitchOffsAgain(std::time_t now, long fit);
// True while a switch-off order is under way: its output is not off yet.
bool IsSwitchOffUnderWay(std::time_t now);
// The monotonic time by which the computers cut by the segment are down, 0
// when none.
std::time_t GetComputersDownTime(int segment);

// The least delay a switch-off order sent again is given: the UPS needs a
// moment to take the commands that follow the delay.
constexpr long SwitchOffRetryMinSeconds = 5;
// Completion of the countdown's switch-off order: an order that failed on
// the link (7), or whose delay the UPS refused as longer than it takes
// (SwitchOffTooLong), is kept while the countdown or the system shutdown
// is on; one the UPS refused outright (any other status) is not sent
// again. The UPS counts its delay from the command that starts it: one
// that went out SwitchOffResendSlack or more after the delay was reckoned
// (a queue behind a slow poll, a loaded machine) is sent again with the
// delay left, within the battery, but never for less than this computer's
// lead from the start of its system shutdown (from now while that is yet
// to start) when the segment cuts it; one that leaves it less than that by
// a second or more is sent again with the lead. An order sent again so
// that starts late too is not sent again for the same moment unless a new
// one, starting as late, would move the output's moment by more than
// SwitchOffResendSlack. Otherwise the moment the UPS took stands.
void OnSwitchOffOrderDone(std::uint8_t* payload, int status, int slot);
// The link answers: every switch-off order kept goes out again, with the
// delay left to the moment its computers need (within what the battery the
// link reads holds), never less than SwitchOffRetryMinSeconds. One the UPS
// refused as too long goes so until the delay left is one it takes: later,
// never shorter.
void RetrySwitchOffOrders();
// True while a kept order waits for the link.
bool IsSwitchOffOrderLost();
// The link answers: each order a run of the monitor before this one left
// that the UPS is not known to have taken goes out again, once, for its
// own moment (the delay left to it), while that is still to come; one lost
// on the line goes again at the next answer (switch_off_record.h).
void SendEarlierSwitchOffsAgain();

// A member's countdown report (nullptr: none; it and "no countdown" clear
// what reports gave).
void SetMemberDeadline(int entry, const CountdownReport* report);
// A member's report as it comes from the network. Its lead is kept from
// any report, "no countdown" included (so it is known before a failure);
// 0 minutes says its shutdown has begun. Its deadline is taken only while
// the scanned table holds a critical alarm, and never cleared by "no
// countdown". False when no deadline was taken.
bool TakeMemberReport(int entry, const CountdownReport& report);
// The member answered a 102 of the order it is being sent: its shutdown
// runs, no more 102 goes to it and its lead counts from now. False when no
// order of it had gone out (or it was known to be going down already).
bool TakeMemberAnswer(int entry);
// The alarm scan, with the table it leaves: members' deadlines follow it,
// so a table without a critical alarm clears them (unless the system
// shutdown has begun: its switch-offs still wait for the members).
void FollowScannedTable(const AlarmTable& table);
// On battery, the battery running out at `endsAt`: each member whose
// moment (endsAt less its lead and a minute) has come is told to go down
// now (102) and is given its lead. The next such moment, 0 for none.
std::time_t OrderMembersBeforeTheBatteryEnds(std::time_t endsAt, std::time_t now);
// For the UPS power commands: the seconds the local computer needs before
// the power goes (its shutdown lead when the segment cuts it, else 0);
// nothing is ordered.
int SegmentShutdownLead(int segment);
// Orders the computers cut by the segment to shut down; answers as
// SegmentShutdownLead.
int OrderSegmentShutdown(int segment);
// Begins the local system shutdown when the segment cuts this computer.
void ShutdownLocalOnSegment(int segment);

// The switch orders (82 from the schedule, 83 from the countdown) go to the
// UPS driver through the queue; a full queue drops the order. False when
// it was dropped. `done`, when given, is the order's completion.
bool QueueSwitchOrder(std::uint8_t type, const std::uint8_t* payload,
                      void (*done)(std::uint8_t*, int, int) = nullptr);
// Test seam: receives the switch orders (82, 83) in place of the router;
// nullptr restores the router.
using SwitchOrderSink = void (*)(std::uint8_t type, const std::uint8_t* payload);
void SetSwitchOrderSink(SwitchOrderSink sink);

}  // namespace kvx
