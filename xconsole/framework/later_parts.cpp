#include "xconsole/framework/later_parts.h"

#include "xconsole/framework/x_console.h"

namespace kvx {

void OpenHardwareOptions() {}
void OpenRestartDelay() {}
void OpenLoadSegmentConfig() {}
void RunMaintenanceCommand(int) {}
void RunShutdownCommand(int) {}
void OpenWeeklySchedule() {}
void ViewLog(int) {}
void OpenPeriodicLogGraph() {}

void PaintLinewatchPane(bool) {}
void AnimatePowerFlow() {}
void ClearPowerFlowPaths() {}

}  // namespace kvx
