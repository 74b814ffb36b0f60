// The weekly schedule of the load segments (kvx.wkl), the scheduled
// switch-offs with their five-minute warnings (timer 9), and the
// power-failure switch-off of each segment once the computers on it are
// down (the segment step of the countdown, timer 2).
#pragma once
#include <cstdint>
#include <ctime>

#include "upslink/link_host.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/segment_records.h"

namespace kvx {

constexpr std::int16_t MinutesNone = 0x7FFF;           // nothing announced / order cancelled
constexpr std::uint16_t CountdownNotPending = 0x7FFE;  // no order waiting for a member

struct ScheduleState {
    WeekMinuteMap Weeks[MaxSegments] = {};  // kvx.wkl
    // Per segment.
    std::time_t NextOff[MaxSegments] = {};         // next scheduled switch-off, 0 none
    std::int16_t OffPeriod[MaxSegments] = {};      // minutes it then stays off
    std::int16_t Announced[MaxSegments] = {};      // minutes last announced, MinutesNone
    std::int16_t MemberMinutes[MaxSegments] = {};  // minutes last handed to the members
    std::uint8_t SwitchedOff[MaxSegments] = {};    // the countdown ordered its output off
    // The switch-off that ends this computer's run has been ordered; the
    // segment is left alone until it is planned again.
    std::uint8_t Commanded[MaxSegments] = {};
    // Per entry of the computers table, monotonic (entry 0's deadline is
    // the countdown's ShutdownDueTime and is not kept here).
    std::time_t Deadline[ComputerTableEntries] = {};
    std::uint16_t PendingCountdown[ComputerTableEntries] = {};
    std::uint8_t ShutdownOrdered[ComputerTableEntries] = {};
    // Per segment, the countdown's order to switch the output off (83):
    // when the output is to go off (monotonic), whether the link lost the
    // order (it goes out again once the link answers) and whether one is
    // on its way through the queue.
    std::time_t OffAt[MaxSegments] = {};
    std::uint8_t OffOrderLost[MaxSegments] = {};
    std::uint8_t OffOrderQueued[MaxSegments] = {};
    // Kept by the group controller: the member is in the group now, and
    // the lead (seconds) its last countdown report gave, 0 before one came.
    std::uint8_t Joined[ComputerTableEntries] = {};
    std::uint16_t ReportedLead[ComputerTableEntries] = {};
    // The table the alarm scan last left holds a critical alarm: only then
    // do the members' countdown reports count.
    std::uint8_t TableCritical = 0;
};

extern ScheduleState g_Schedule;

// Clears every plan, announcement, deadline and pending order, and makes
// timer 9 run the schedule.
void ClearScheduleState();

// kvx.wkl.
int ReadWeekFile();
int WriteWeekFile();
void SetWeekAll(int segment, bool on);

// The local weekday (0 = Sunday) and minute of the day of `t`; false when
// the time cannot be converted.
bool GetWeekdayMinute(std::time_t t, int* weekday, int* minute);
bool IsSegmentOnAt(int segment, int weekday, int minute);

// Plans the segment's next switch-off and off period; runs the schedule at
// once.
void FindNextOffTime(int segment);
// Timer 9.
void RunSchedule(std::uint8_t* payload, int status, int slot);

// The segment step of the countdown (timer 2), given the monotonic time the
// countdown read: switches each segment's output off once its computers are
// due to be down, never sooner than the lead when the segment feeds this
// computer. Seconds until it wants the countdown to run again, -1 for never.
long RunSegmentCountdown(std::time_t now);
// The monotonic time by which the computers cut by the segment are down, 0
// when none.
std::time_t GetComputersDownTime(int segment);

// The least delay a switch-off order sent again is given: the UPS needs a
// moment to take the commands that follow the delay.
constexpr long SwitchOffRetryMinSeconds = 5;
// Completion of the countdown's switch-off order: an order that failed on
// the link (7) is kept while the countdown or the system shutdown is on.
void OnSwitchOffOrderDone(std::uint8_t* payload, int status, int slot);
// The link answers: every switch-off order it lost goes out again, with the
// delay left to the moment the output was to go off, never less than
// SwitchOffRetryMinSeconds.
void RetrySwitchOffOrders();
// True while an order the link lost waits for the link.
bool IsSwitchOffOrderLost();

// For the group controller.
void SetSegmentCountdown(int segment, std::int16_t minutes);
// The first member with minutes waiting (which are cleared), or -1.
int TakeMemberCountdown(std::uint16_t* minutes);
// A member's countdown report (nullptr: none).
void SetMemberDeadline(int entry, const CountdownReport* report);
// A member's report as it comes from the network: taken only while the
// scanned table holds a critical alarm. False when it was not taken.
bool TakeMemberReport(int entry, const CountdownReport& report);
// The alarm scan, with the table it leaves: members' deadlines follow it,
// so a table without a critical alarm clears them (unless the system
// shutdown has begun: its switch-offs still wait for the members).
void FollowScannedTable(const AlarmTable& table);
// The group controller: whether the member of the entry is in the group.
void SetMemberJoined(int entry, bool joined);
// The seconds a member needs to shut down: the lead of its last report, or,
// before it reported one, the longest the group's timing lets a member
// take (no member may need longer than the controller's whole shutdown
// time: delay, countdown and lead).
long MemberLead(int entry);
// On battery with `runTime` seconds left: each member in the group whose
// shutdown would not end a minute before the battery does is told to go
// down now (102) and is given its lead.
void OrderMembersBeforeTheBatteryEnds(long runTime, std::time_t now);
// The first member marked for an immediate shutdown (the mark is cleared),
// or -1.
int TakeMemberShutdown();

// For the UPS power commands: the seconds the local computer needs before
// the power goes (its shutdown lead when the segment cuts it, else 0);
// nothing is ordered.
int SegmentShutdownLead(int segment);
// Orders the computers cut by the segment to shut down; answers as
// SegmentShutdownLead.
int OrderSegmentShutdown(int segment);
// Begins the local system shutdown when the segment cuts this computer.
void ShutdownLocalOnSegment(int segment);

// Test seam: receives the switch orders (82, 83) in place of the router;
// nullptr restores the router.
using SwitchOrderSink = void (*)(std::uint8_t type, const std::uint8_t* payload);
void SetSwitchOrderSink(SwitchOrderSink sink);

// Requests 78, 79 and 94.
int ScheduleRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

}  // namespace kvx
