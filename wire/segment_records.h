// Load segments, the computers they feed and their weekly schedules: the
// records of kvx.chl, kvx.rnt, kvx.rst, kvx.cmp and kvx.wkl and of the
// segment requests.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

// Segment numbers 0 to 63; 0 is the whole UPS output.
constexpr int MaxSegments = 64;
constexpr int ComputerTableEntries = 64;  // entry 0 is the local computer

constexpr std::uint16_t RunTimeNone = 1000;  // segment not switched off early

constexpr int ComputerTextSize = 32;
constexpr int ComputerPortSize = 8;  // 5 bytes used

constexpr int WeekDays = 7;           // 0 = Sunday
constexpr int WeekMapDayBytes = 180;  // 1440 minute bits, most significant first
constexpr int HalfHoursPerDay = 48;

#pragma pack(push, 1)
// Answer of 69 and kvx.chl.
struct SegmentTable {
    std::uint8_t Present[MaxSegments];         // 0, Present[0] is always 1
    std::uint8_t Schedulable[MaxSegments];     // 64
    std::uint8_t RestartCapable[MaxSegments];  // 128
};

// Payload of 72 and 73, kvx.rnt: power-failure run times.
struct SegmentMinutes {
    std::uint16_t RunMinutes[MaxSegments];  // 0, RunTimeNone or minutes
};

// Payload of 76 and 77, kvx.rst.
struct RestartDelays {
    std::uint16_t DelaySeconds[MaxSegments];  // 0
    std::uint16_t RestartStep;                // 128, 1 or 60; 0 without delays
};

// Payload of 74 and 75; kvx.cmp holds ComputerTableEntries of them.
struct ComputerEntry {
    char ComputerName[ComputerTextSize];     // 0
    char ComputerAddress[ComputerTextSize];  // 32, the key
    char ComputerPort[ComputerPortSize];     // 64
    std::uint8_t Zero72[24];                 // 72
    std::int16_t ComputerSegment;            // 96
};

// One segment's week in kvx.wkl, which holds MaxSegments of them: minute m
// of day d is bit (7 - m % 8) of Days[d][m / 8]; 1 = on.
struct WeekMinuteMap {
    std::uint8_t Days[WeekDays][WeekMapDayBytes];
};

// Payload of 78 and 79: 1 = on for the half hour.
struct WeekBitmap {
    std::uint16_t Segment;                              // 0
    std::uint8_t HalfHours[WeekDays][HalfHoursPerDay];  // 2
};

// Answer of 94.
struct NextOnTime {
    std::int32_t MonitorTime;  // 0
    std::int32_t NextOn;       // 4, left as sent when nothing comes on this week
};
#pragma pack(pop)

static_assert(sizeof(SegmentTable) == 192);
static_assert(offsetof(SegmentTable, Schedulable) == 64);
static_assert(offsetof(SegmentTable, RestartCapable) == 128);

static_assert(sizeof(SegmentMinutes) == 128);

static_assert(sizeof(RestartDelays) == 130);
static_assert(offsetof(RestartDelays, RestartStep) == 128);

static_assert(sizeof(ComputerEntry) == 98);
static_assert(offsetof(ComputerEntry, ComputerAddress) == 32);
static_assert(offsetof(ComputerEntry, ComputerPort) == 64);
static_assert(offsetof(ComputerEntry, Zero72) == 72);
static_assert(offsetof(ComputerEntry, ComputerSegment) == 96);
static_assert(ComputerTableEntries * sizeof(ComputerEntry) == 6272);

static_assert(sizeof(WeekMinuteMap) == 1260);
static_assert(MaxSegments * sizeof(WeekMinuteMap) == 80640);

static_assert(sizeof(WeekBitmap) == 338);
static_assert(offsetof(WeekBitmap, HalfHours) == 2);

static_assert(sizeof(NextOnTime) == 8);
static_assert(offsetof(NextOnTime, NextOn) == 4);

}  // namespace kvx
