#include "xconsole/framework/later_parts.h"

#include "xconsole/framework/x_console.h"

namespace kvx {

void CustomizeAlerts() {}
void RunMaintenanceCommand(int) {}
void RunShutdownCommand(int) {}

void InitAlertNames() {}

}  // namespace kvx
