// Where the settings requests reach the alert table and the load-segment
// schedule.
#pragma once
#include <cstdint>

namespace kvx {

// The power-failure alert (record 14) follows WinkTime; 0 or 6.
int SetWinkAlertDelay(std::uint16_t seconds);
// Back to the default segment schedule (stand-alone run-time shutdown).
void ResetSegmentSchedule();

}  // namespace kvx

namespace kvx {

// Loads the live alert table at start; false when it cannot be read.
bool LoadAlertTable();
// One step of building the user list from "/etc/passwd"; true once done.
bool RebuildUserListStep();

}  // namespace kvx
