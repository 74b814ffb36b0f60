// The switch-offs this monitor ordered from the UPS, remembered across a
// restart in "<program path>.off" (kvx.off). A monitor killed after its
// order and started again (a service manager restarts a crash) must neither
// cancel the order nor switch the output on before the output has gone off
// and stayed off for its off period, and not every UPS can tell whether a
// switch-off is pending. The record is written, flushed, before an order
// goes out, and read at start; the link layer asks through its host window
// (upslink/link_host.h: the switch-offs ordered before).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/segment_records.h"

namespace kvx {

// One segment's switch-off (segment 0: the whole output). Times are of the
// time of day: they must hold across a restart, a reboot included.
struct SwitchOffEntry {
    std::int32_t OffAt;      // 0, when the output goes off; 0 none
    std::int32_t OffPeriod;  // 4, seconds it then stays off (the restart delay); 0 stays off
    std::uint8_t Taken;      // 8, 1 once the UPS acknowledged the order
    std::uint8_t Reserved[3];
};
static_assert(sizeof(SwitchOffEntry) == 12);
static_assert(offsetof(SwitchOffEntry, OffPeriod) == 4);
static_assert(offsetof(SwitchOffEntry, Taken) == 8);

// kvx.off: one record, little-endian as every file of the monitor.
struct SwitchOffRecord {
    char Mark[4];                         // 0, SwitchOffRecordMark
    std::int32_t WrittenAt;               // 4, time of day of the write
    std::uint32_t Sum;                    // 8, FNV-1a of the record with this field zero
    std::uint32_t Reserved;               // 12, 0
    SwitchOffEntry Entries[MaxSegments];  // 16, by segment number
};
static_assert(sizeof(SwitchOffRecord) == 784);
static_assert(offsetof(SwitchOffRecord, Sum) == 8);
static_assert(offsetof(SwitchOffRecord, Entries) == 16);

constexpr char SwitchOffRecordMark[4] = {'K', 'v', 'O', 'f'};
constexpr const char* SwitchOffFileSuffix = ".off";

// After the moment and the off period, this long more the order is held:
// the UPS has acted on it or dropped it by then.
constexpr long SwitchOffHoldMargin = 60;
// The longest delay an order carries: a 16-bit number of seconds, counted
// up to whole minutes where the UPS counts minutes.
constexpr long SwitchOffLongestDelay = 0xFFFF + 60;
// The longest off period: a 16-bit number of minutes.
constexpr long SwitchOffLongestPeriod = 0xFFFFL * 60;
// A record written this far ahead of the clock is not this clock's.
constexpr long SwitchOffClockSlack = 60;

// What CheckSwitchOffRecord finds.
enum SwitchOffRecordResult : int {
    SwitchOffRecordHeld = 0,     // a switch-off in it is under way
    SwitchOffRecordStale = 1,    // every switch-off in it is over
    SwitchOffRecordCorrupt = 2,  // wrong size, mark, sum or times
    SwitchOffRecordMissing = 3,  // no file
};

// The bytes of kvx.off, read at `now` (time of day): the record with every
// entry that is over cleared. A record of another size, with another mark
// or sum, an entry that is half set or whose hold had ended when its record
// was written, a delay or off period longer than any order carries, or a
// record written (or a switch-off due) further ahead of the clock than
// that is corrupt.
int CheckSwitchOffRecord(const void* bytes, long size, std::time_t now, SwitchOffRecord* out);
// The record's sum (its Sum field left out).
std::uint32_t SwitchOffRecordSum(const SwitchOffRecord& record);

// Start-up: reads kvx.off; what it found. A switch-off under way in it is
// held (the link layer's IsSwitchOffHeld) and bounds this run's own
// orders, and a line in the event ring says so (`heldFor`: the seconds
// the last hold lasts); a stale file is removed, and a corrupt one too,
// with a line in the ring.
int LoadSwitchOffRecord(long* heldFor = nullptr);
// Tests: nothing remembered in memory (the file is left alone).
void ForgetSwitchOffRecord();

// Seconds until the order an earlier run left for `segment` (0: the whole
// output) switches it off; -1 none, or its moment has come.
long EarlierSwitchOffSeconds(int segment);
// True while an order an earlier run left is yet to switch off its
// segment.
bool IsEarlierSwitchOffUnderWay();
// Seconds until the soonest of the earlier run's orders that cut this
// computer (the whole output, or the segment that feeds it) switches it
// off; -1 none yet to come.
long SecondsToEarlierCutOfThisComputer();
// An order the earlier run left that the UPS is not known to have taken, of
// the countdown's kind (a console's reboot or timed shutdown, with an off
// period, is held but not sent again), to go out again for its own moment:
// the seconds left to it, and it is marked on its way; -1 when there is
// none, its moment has come, or it is on its way or done already.
long TakeEarlierOrderToSendAgain(int segment);
// How that went: lost on the line (7) it may go again; otherwise it is done.
void NoteEarlierOrderSentAgain(int segment, int status);

}  // namespace kvx
