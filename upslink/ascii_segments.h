// The ASCII driver's window on the load-segment tables and the weekly
// schedule: the live segment table and count it fills from what the UPS
// reports, and the schedule calls identification makes. Kept in one place
// so the driver does not depend on how the segment module is laid out.
#pragma once
#include <cstdint>

#include "wire/segment_records.h"

namespace kvx {

// Highest segment number a UPS can report (segments 1..63; 0 is the whole
// output).
constexpr int AsciiMaxSegmentNumber = MaxSegments - 1;

int AsciiSegmentCount();
void SetAsciiSegmentCount(int count);  // bounded to 0..AsciiMaxSegmentNumber
SegmentTable& AsciiLiveSegments();
// The restart delay the user stored for the segment (kvx.rst), in seconds.
std::uint16_t AsciiStoredRestartDelay(int segment);
// Cleared when the UPS says a segment's restart delay is not available;
// such a segment is not switched on by identification.
bool AsciiSegmentOnAllowed(int segment);
void SetAsciiSegmentOnAllowed(int segment, bool allowed);

bool AsciiScheduleFilesLoaded();
bool AsciiIsScheduleDefault();
void AsciiPlanOrResetSchedule(bool filesFit);
void AsciiUpdateSegmentRoutes(bool canSwitch, int step);
bool AsciiIsSegmentOnNow(int segment);

}  // namespace kvx
