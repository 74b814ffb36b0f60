#include "monitor/alert_hooks.h"

namespace kvx {

// The segment schedule is not part of this build yet: there is no schedule
// to reset.
void ResetSegmentSchedule() {}

}  // namespace kvx
