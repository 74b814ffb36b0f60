#include "xconsole/framework/later_parts.h"

#include "xconsole/framework/x_console.h"

namespace kvx {

void CustomizeAlerts() {}
void OpenHardwareOptions() {}
void OpenRestartDelay() {}
void OpenLoadSegmentConfig() {}
void OpenWeeklySchedule() {}
void ViewLog(int) {}
void OpenPeriodicLogGraph() {}
void ShowGeneralHelp() {}
void ShowAboutBox() {}
void OnHelp(Widget, XtPointer, XtPointer) {}

void InitAlertNames() {}
void LoadMakerAndHelpFiles() {}

}  // namespace kvx
