// What the monitor's unit tests set up around the code under test: a
// throw-away directory that stands in for the installation, with g_Monitor's
// program path and directory pointing into it, and UTC for the fixed times
// the tests write.
#pragma once
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/file_utils.h"
#include "monitor/catalogue.h"
#include "monitor/monitor_state.h"

namespace kvx::test {

// TZ=UTC for this process.
inline void UseUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

// A fresh "/tmp/<prefix>XXXXXX" directory; empty when it could not be made.
inline std::string MakeTempDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Removes the directory and everything in it.
inline void RemoveTempDir(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// The monitor's files ("kvx.cfg", "kvx.log", "Log/", ...) in `dir`: program
// path "<dir>/kvx", program directory "<dir>/".
inline void UseProgramDir(const std::string& dir) {
    CopyText(g_Monitor.ProgramPath, sizeof g_Monitor.ProgramPath, (dir + "/kvx").c_str());
    CopyText(g_Monitor.ProgramDir, sizeof g_Monitor.ProgramDir, (dir + "/").c_str());
}

// A fresh temporary directory made the monitor's program directory; empty
// when it could not be made.
inline std::string MakeProgramDir(const std::string& prefix) {
    const std::string dir = MakeTempDir(prefix);
    if (!dir.empty()) UseProgramDir(dir);
    return dir;
}

// A group controller with an all-zero kvx.cfg but for UPS type 7 (no
// link: polls answer at once and nothing is opened), and the routes it
// starts with.
inline void ControllerWithoutLink() {
    g_Monitor.Build = BuildController;
    std::memset(&g_Monitor.Config, 0, sizeof g_Monitor.Config);
    g_Monitor.Config.UpsType = 7;
    LoadInitialRoutes(g_Monitor.RoutingTable);
}

}  // namespace kvx::test
