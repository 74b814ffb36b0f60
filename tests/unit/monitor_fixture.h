// What the monitor's unit tests set up around the code under test: a
// throw-away directory that stands in for the installation, with g_Monitor's
// program path and directory pointing into it, and UTC for the fixed times
// the tests write.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alarm_scan.h"
#include "monitor/build_variant.h"
#include "monitor/catalogue.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/sender_auth.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/switch_off_record.h"
#include "monitor/timers.h"
#include "upslink/exchange_engine.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"

namespace kvx::test {

// TZ=UTC for this process.
inline void UseUtc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

// A disk that fills at `bytes` for this process, for as long as the object
// lives: a write past it stops there (short, then EFBIG), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_ = {};
    sighandler_t signal_ = SIG_DFL;
};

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

// The traits of a build, as the monitor of that build has them: the tests
// of the core check every build's differences in one program.
inline void UseBuild(BuildKind kind) {
    static const BuildTraits standAlone = {
        .Kind = BuildStandAlone,
        .NodeRole = 0,
        .OwnsUps = true,
        .RunTimeShutdown = true,
        .Rows = g_Build.Rows,
        .FillRoleInfo = nullptr,
        .Group = nullptr,
        .OneComputer = true,
    };
    static const BuildTraits member = {
        .Kind = BuildMember,
        .NodeRole = 2,
        .OwnsUps = false,
        .RunTimeShutdown = false,
        .Rows = g_Build.Rows,
        .FillRoleInfo = nullptr,
        .Group = nullptr,
        .OneComputer = false,
    };
    SetBuildTraitsForTest(kind == BuildStandAlone ? &standAlone
                          : kind == BuildMember   ? &member
                                                  : nullptr);
}

// Every routing byte "not available".
inline void ClearRoutes() {
    for (int t = 0; t < 256; ++t) SetRoute(static_cast<std::uint8_t>(t), RouteNotAvailableByte);
}

// Every global the monitor's modules share, back to how a fresh monitor
// starts: one test's leftovers must not decide the next one's result.
inline void ResetMonitorGlobals() {
    g_Monitor = MonitorState{};
    UseBuild(BuildController);
    ResetRoutes();
    SetClockSource(nullptr);
    ResetTimers();
    ClearRequestQueue();
    ResetUpsOps();
    g_Alarms = AlarmState{};
    ClearUpsData();
    g_UpsClass = UpsClassNoLink;
    ResetShutdownCountdown();
    ClearEventRing();
    g_Segments = SegmentState{};
    ClearScheduleState();
    ClearSenders();
    ForgetSwitchOffRecord();
}

// A group controller with an all-zero kvx.cfg but for UPS type 7 (no
// link: polls answer at once and nothing is opened), and the routes it
// starts with.
inline void ControllerWithoutLink() {
    const MonitorState kept = g_Monitor;  // the program directory stays
    ResetMonitorGlobals();
    CopyText(g_Monitor.ProgramPath, sizeof g_Monitor.ProgramPath, kept.ProgramPath);
    CopyText(g_Monitor.ProgramDir, sizeof g_Monitor.ProgramDir, kept.ProgramDir);
    g_Monitor.Config.UpsType = 7;
}

// An operation that holds the UPS line, as an exchange under way does (a
// dead UPS's link start takes seconds), until Release() lets it end.
struct UpsLineHold {
    int Pipe[2] = {-1, -1};
    bool Ended = false;

    // True when the operation now holds the line.
    bool Hold() {
        if (pipe(Pipe) != 0) return false;
        const auto wait = [](void* arg) {
            auto* h = static_cast<UpsLineHold*>(arg);
            WaitLinkInput(h->Pipe[0], LinkClockMs() + 60000);
            h->Ended = true;
        };
        return !RunUpsOperation(wait, this) && UpsLinkBusy();
    }
    // True when the operation ended.
    bool Release() {
        if (Pipe[1] < 0 || write(Pipe[1], "x", 1) != 1) return false;
        return AdvanceUpsLink(true) && Ended;
    }
    ~UpsLineHold() {
        if (!Ended && UpsLinkBusy()) Release();
        for (int& fd : Pipe)
            if (fd >= 0) close(fd);
    }
};

}  // namespace kvx::test
