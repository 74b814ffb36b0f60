/*
 * Gives the ASCII driver bounded access to the shared segment state in g_Segments, plus thin
 * forwards to the schedule module. Every per-segment call first checks the number against
 * 0..MaxSegments-1 and answers 0 or false outside that range. The segment count is clamped to
 * 0..AsciiMaxSegmentNumber when written and again when read.
 */
#include "upslink/ascii_segments.h"

#include "monitor/schedule.h"
#include "monitor/segments.h"

namespace kvx {

namespace {
bool InRange(int segment) { return segment >= 0 && segment < MaxSegments; }
}  // namespace

// Clamped on read as well, so a larger count stored by other code still reads as
// AsciiMaxSegmentNumber here.
int AsciiSegmentCount() {
    const int count = g_Segments.Count;
    return count > AsciiMaxSegmentNumber ? AsciiMaxSegmentNumber : count;
}

void SetAsciiSegmentCount(int count) {
    if (count < 0) count = 0;
    if (count > AsciiMaxSegmentNumber) count = AsciiMaxSegmentNumber;
    g_Segments.Count = static_cast<std::uint16_t>(count);
}

SegmentTable& AsciiLiveSegments() { return g_Segments.Live; }

std::uint16_t AsciiStoredRestartDelay(int segment) {
    return InRange(segment) ? g_Segments.Delays.DelaySeconds[segment] : 0;
}

bool AsciiSegmentOnAllowed(int segment) { return InRange(segment) && g_Segments.OnAllowed[segment] != 0; }

void SetAsciiSegmentOnAllowed(int segment, bool allowed) {
    if (InRange(segment)) g_Segments.OnAllowed[segment] = allowed ? 1 : 0;
}

bool AsciiScheduleFilesLoaded() { return ScheduleFilesLoaded(); }
bool AsciiIsScheduleDefault() { return IsScheduleDefault(); }
void AsciiPlanOrResetSchedule(bool filesFit) { PlanOrResetSchedule(filesFit); }
// The flag is handed on as 1 or 0.
void AsciiUpdateSegmentRoutes(bool canSwitch, int step) { UpdateSegmentRoutes(canSwitch ? 1 : 0, step); }
bool AsciiIsSegmentOnNow(int segment) { return InRange(segment) && IsSegmentOnNow(segment); }

}  // namespace kvx
