#include "xconsole/framework/later_parts.h"

#include "xconsole/framework/x_console.h"

namespace kvx {

void CustomizeAlerts() {}
void OpenHardwareOptions() {}
void OpenRestartDelay() {}
void OpenLoadSegmentConfig() {}
void OpenWeeklySchedule() {}

void InitAlertNames() {}

}  // namespace kvx
