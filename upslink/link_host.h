// What a UPS driver may touch of the monitor that hosts it, and nothing
// more: routing bytes, a read-only view of the settings and the few changes
// a driver makes to them, the hand-over of poll results, the two timers the
// link uses, and the window on the load segments and their schedule. The
// monitor core implements these. With the link's own tables
// (upslink/ups_data.h) and the clock (common/clock.h) this is all the link
// layer sees of the monitor.
#pragma once
#include <cstdint>

#include "common/clock.h"
#include "upslink/ups_data.h"
#include "wire/config_records.h"
#include "wire/segment_records.h"

namespace kvx {

// --- routing bytes of the message types --------------------------------------

constexpr std::uint8_t RouteNotAvailableByte = 0;  // answered "not available"
constexpr std::uint8_t RouteQueueByte = 1;         // queued: talks to the UPS
constexpr std::uint8_t RouteExecuteByte = 2;       // run at once

void SetRoute(std::uint8_t type, std::uint8_t route);
// Back to the byte the build starts with.
void ResetRoute(std::uint8_t type);

// --- settings ------------------------------------------------------------------

// kvx.cfg as loaded; drivers only read it.
const ConfigRecord& LinkSettings();
// The configured UPS port name as a terminated text (the record's field may
// fill all its bytes).
const char* UpsPortName();
// "-poll": the least seconds between two real polls.
int PollSpacingSeconds();
// A protocol driver at connect: 100/20/10 replace an unset reply timing.
void DefaultReplyTimingIfUnset();
// The UPS began a test: today's date is kept as the last test's.
void RecordSelfTestRun();
// The binary link's rate from the command line: "-B" n (forced: no other
// rate is tried) or "-P" n (preferred); 0 when neither was given.
std::uint16_t LinkBaudOption();
bool LinkBaudForced();
// The rate the binary link last worked at, kept in kvx.cfg (LinkBaud).
void SaveLinkBaud(std::uint16_t baud);

// --- poll results and timers ------------------------------------------------------

// After every real UPS poll and every link (re)connect: 7 counts as a link
// failure, anything else as an answering link (which is sent again any
// switch-off order it lost); arms the scan.
void ApplyPollResult(int status);
// 2 when alarm n is marked critical in the settings, else 1.
int GetAlarmSeverity(int alarm);
// The alarm scan runs on the next pass.
void ScanAlarmsSoon();
// The dry-contact shutdown pulse, `seconds` from now.
void ArmShutdownPulse(long seconds);
// A switch-off's delay starts now: the command that has the UPS count it
// (or the pulse's timer) goes out. The countdown sends the order again if
// that came late.
void NoteSwitchOffStarted();

// --- switch-offs ordered before ---------------------------------------------------
// The host remembers every switch-off of the output it orders (the
// countdown's, a console's timed or permanent shutdown) across a restart of
// the monitor, until its moment, its off period and a minute have passed.
// Meanwhile the order is held: nothing that cancels it or switches the
// output on goes to the UPS.

// Before the order goes out: `segment`'s output off in `delaySeconds`, then
// off for `offSeconds` (0: it stays off).
void NoteSwitchOffOrdering(int segment, long delaySeconds, long offSeconds);
// How that order ended: 0 taken (its delay counted from now if that ends
// later); 7 lost on the line (still held: the UPS may have it); any other
// status, refused: what was held before stands.
void NoteSwitchOffOutcome(int segment, int status);
// The UPS took a cancel of `segment`'s switch-off (0: of every one).
void NoteSwitchOffCancelled(int segment);
// True while a switch-off is held that a switch-on or cancel of `segment`
// would undo (segment 0: any).
bool IsSwitchOffHeld(int segment);
// The held switch-off of the whole output: seconds until its moment, 0
// once that has come, -1 none.
long HeldWholeOutputSeconds();
// The countdown's switch-off of `segment` after `delaySeconds` against an
// order an earlier run of the monitor left under way, which this run never
// moves later: the delay to send (the one asked, or what is left to the
// earlier order's moment when the UPS may not have taken that and the
// moment is still to come), or -1 to send nothing, the earlier order
// standing.
long DelayWithinEarlierOrder(int segment, long delaySeconds);

// --- load segments and their schedule -------------------------------------------

// Highest segment number a UPS can report (segments 1..63; 0 is the whole
// output).
constexpr int MaxSegmentNumber = MaxSegments - 1;

int LinkSegmentCount();
void SetLinkSegmentCount(int count);  // bounded to 0..MaxSegmentNumber
// What the attached UPS reports (answer of message 69).
SegmentTable& LinkLiveSegments();
// The restart delay the user stored for the segment (kvx.rst), in seconds.
std::uint16_t StoredRestartDelay(int segment);
// Cleared when the UPS says a segment's restart delay is not available;
// such a segment is not switched on by identification.
bool SegmentOnAllowed(int segment);
void SetSegmentOnAllowed(int segment, bool allowed);

bool ScheduleFilesLoaded();
bool IsScheduleDefault();
// Once the UPS's segments are known: plan every schedulable segment when
// the loaded files fit, otherwise reset them.
void PlanOrResetSchedule(bool filesFit);
// Routing bytes of the segment requests for a UPS that can (or cannot)
// switch its segments, and its restart step (1 or 60 s; 0 without delays).
void UpdateSegmentRoutes(bool canSwitch, int step);
bool IsSegmentOnNow(int segment);

}  // namespace kvx
