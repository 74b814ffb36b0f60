// The load-segment commands of the Setup and Shutdown menus: hardware
// options (47), restart delays (48), load segment configuration (49) and the
// weekly shutdown schedule (63).
#pragma once

namespace kvx {

void OpenHardwareOptions();
void OpenRestartDelay();
void OpenLoadSegmentConfig();
// Modeless; does nothing while its dialog exists.
void OpenWeeklySchedule();

// The largest restart delay of segments 1..63 that keep one; 0 for none.
int GetLongestRestartDelay();

}  // namespace kvx
