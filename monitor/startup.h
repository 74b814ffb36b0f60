// The monitor's entry point, options, start-up order and main loop.
#pragma once
#include "monitor/monitor_state.h"

namespace kvx {

// The build linked into the program (monitor/builds/) decides which monitor it is.
int MonitorMain(int argc, char** argv);
bool ParseOptions(int argc, char** argv);
bool OptionEquals(const char* token, const char* name);
[[noreturn]] void FatalExit();
// A line on standard error while the monitor runs: a reader that has gone
// away (a closed pipe) costs the monitor nothing.
void SayOnStandardError(const char* text);
void StartMonitor();
void StopMonitor();

// Exit status of a monitor that could not start or found another running.
constexpr int ExitStartFailed = 2;

}  // namespace kvx
