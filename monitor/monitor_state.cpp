/*
 * Defines the shared monitor state and builds file names by appending a suffix or name to its
 * program path or directory.
 */
#include "monitor/monitor_state.h"

#include <cstdio>

namespace kvx {

MonitorState g_Monitor;

bool MakeProgramFileName(char* out, std::size_t size, const char* suffix) {
    const int n = std::snprintf(out, size, "%s%s", g_Monitor.ProgramPath, suffix);
    // snprintf gives the full length wanted, so n >= size means the name was cut short: a
    // 20-character name in 16 bytes gives 20.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool MakeDirFileName(char* out, std::size_t size, const char* name) {
    const int n = std::snprintf(out, size, "%s%s", g_Monitor.ProgramDir, name);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace kvx
