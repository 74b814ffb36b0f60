// Entry points of the console's parts that are not built yet: the dialogs
// behind the menu commands, colours, fonts and pictures. Each is called
// where it belongs and does nothing until its part is built.
#pragma once

namespace kvx {

// Menu commands.
void OpenHardwareOptions();
void OpenRestartDelay();
void OpenLoadSegmentConfig();
void RunMaintenanceCommand(int commandId);
void RunShutdownCommand(int commandId);
void OpenWeeklySchedule();
void ViewLog(int commandId);
void OpenPeriodicLogGraph();

// Start-up.
void AllocateColors();
void LoadFontList(const char* pattern);
void LoadBitmaps();
void FreeBitmaps();
// The Linewatch diagram (its painter; AnimatePowerFlow and
// ClearPowerFlowPaths are declared in x_console.h).
void PaintLinewatchPane(bool changedOnly);

}  // namespace kvx
