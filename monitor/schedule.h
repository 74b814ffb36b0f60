// The weekly schedule of the load segments (kvx.wkl), the scheduled
// switch-offs with their five-minute warnings (timer 9), and the minutes
// the group members are told to their segment's switch-off (81).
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
    // The switch-off that ends this computer's run has been ordered; the
    // segment is left alone until it is planned again.
    std::uint8_t Commanded[MaxSegments] = {};
    // Per entry of the computers table: minutes to hand to the member with
    // its ordered shutdown (81), CountdownNotPending when none.
    std::uint16_t PendingCountdown[ComputerTableEntries] = {};
};

extern ScheduleState g_Schedule;

// Clears every plan, announcement and pending order (the computers'
// deadlines and switch-offs too), and makes timer 9 run the schedule.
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

// For the group controller.
void SetSegmentCountdown(int segment, std::int16_t minutes);
// The first member with minutes waiting (which are cleared), or -1.
int TakeMemberCountdown(std::uint16_t* minutes);
// Requests 78, 79 and 94.
int ScheduleRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

}  // namespace kvx
