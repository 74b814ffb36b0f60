#include "monitor/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/battery_log.h"
#include "monitor/build_variant.h"
#include "monitor/catalogue.h"
#include "monitor/config.h"
#include "monitor/data_log.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/group.h"
#include "monitor/group_auth.h"
#include "monitor/message_texts.h"
#include "monitor/network.h"
#include "monitor/router.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/switch_off_record.h"
#include "monitor/system_shutdown.h"
#include "monitor/timers.h"
#include "monitor/ups_requests.h"
#include "monitor/user_list.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

namespace kvx {

namespace {

bool g_stopped = false;

// A pass every 100 ms; between passes the loop waits on its sockets.
// A test build running the clock faster still gets a pass for each second
// of it, so no timer slot skips one.
constexpr long long PassSpacingMs = 100;
// A UPS line that woke the loop without input its driver wants is not
// watched again before this much later; one that brought a pass forward
// not before the next pass's spacing has passed.
constexpr long long UpsLineRestMs = 1000;
long long g_upsLineRestsUntil = 0;

long long MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Until the next pass is due (dueMs): every datagram is taken as it comes,
// so a request the router runs at once is answered at once; queued ones
// wait for the pass. A UPS operation under way is stepped whenever its line
// brings input or its time comes, so its waits never hold the loop. Input
// from a UPS that speaks unprompted brings the pass forward, with the input
// check due in it, so its poll runs now. Nothing here spins: a socket or
// line that wakes the loop with nothing to take is left alone for a while.
void WaitForNextPass(long long dueMs) {
    bool watchSockets = g_Monitor.NetworkingOn != 0;
    for (;;) {
        const long long now = MonotonicMs();
        if (g_Monitor.QuitFlag || now >= dueMs) return;
        const bool exchanging = UpsLinkBusy();
        long long wakeMs = dueMs;
        const long long linkMs = UpsWakeDeadlineMs();
        if (exchanging && linkMs >= 0 && linkMs < wakeMs) wakeMs = linkMs;
        const int upsLine = exchanging || now >= g_upsLineRestsUntil ? UpsInputDescriptor() : -1;
        const WaitResult woke = WaitForDatagrams(static_cast<int>(wakeMs > now ? wakeMs - now : 0),
                                                 upsLine, watchSockets);
        if (woke.SocketsReady && woke.Datagrams == 0) watchSockets = false;
        if (exchanging) {
            AdvanceUpsLink(woke.OtherReady);
            continue;
        }
        if (woke.OtherReady) {
            if (IsUpsDataPending()) {
                // While the check's own poll is under way its timer is off.
                if (IsTimerRunning(TimerInputCheck)) StartTimer(TimerInputCheck, 0);
                g_upsLineRestsUntil = MonotonicMs() + PassSpacingMs;
                return;
            }
            g_upsLineRestsUntil = MonotonicMs() + UpsLineRestMs;
        }
    }
}

// A dry-contact UPS has no measurements: no battery or data log.
bool KeepsUpsLogs() { return Build().OwnsUps && !IsDryContactType(g_Monitor.Config.UpsType); }

// A value token of "-poll": no '-' anywhere and a leading integer.
bool ParseLeadingInteger(const char* token, int base, long* value) {
    char* end = nullptr;
    const long v = std::strtol(token, &end, base);
    if (end == token) return false;
    *value = v;
    return true;
}

// Descriptors 0-2 must be open, so nothing the monitor opens later lands on
// one of them (a serial line on fd 0 would be taken for stdin).
void MakeStandardDescriptorsValid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int n = open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
    }
}

// Whether this run opens the sockets: always outside a group; in one, in
// role 1. An unreadable kvx.grp ends the start later, but may still be a
// running monitor's.
bool OpensSockets() {
    if (!Build().Group) return true;
    GroupFile group;
    return !LoadGroupFile(&group) || group.GroupRole == GroupRoleController;
}

bool InitDaemon() {
    if (!LoadConfig()) {
        g_Monitor.ErrorCode = TextConfigUnreadable;
        return false;
    }
    // An alert commit that a crash cut short is finished first; edit copies
    // of a previous run are never carried over.
    if (!RecoverAlertFiles() || !LoadAlertTable()) {
        g_Monitor.ErrorCode = TextAlertsUnreadable;
        return false;
    }
    SetWinkAlertDelay(g_Monitor.Config.WinkTime);
    SetRoute(MsgGetAlertEmail, RouteExecuteByte);
    SetRoute(MsgSetAlertEmail, RouteExecuteByte);
    SetRoute(MsgTestAlertEmail, RouteExecuteByte);
    return true;
}

// What a run before this one (killed, and started again) left under way:
// its switch-off, held before the link's session starts, and its system
// shutdown. A held order that cuts this computer means that shutdown had
// begun, or was about to: its commands, when that run's runner still works
// through them, are never started twice; otherwise it begins now, so this
// computer gets what is left before the order's moment. The members the
// orders cut are told to go down at once. A runner still running without
// such an order is left to itself (a runner of this run started meanwhile
// finds it and runs nothing).
void TakeOverWhatTheRunBeforeLeft() {
    if (!Build().OwnsUps) return;
    char line[PathSize + 200];
    char path[PathSize];
    long heldFor = 0;
    const int found = LoadSwitchOffRecord(&heldFor);
    if (!MakeProgramFileName(path, sizeof path, SwitchOffFileSuffix)) path[0] = '\0';
    if (found == SwitchOffRecordCorrupt) {
        std::snprintf(line, sizeof line,
                      "Warning: the switch-off record %s is not sound: ignored and removed.\n",
                      path);
        SayOnStandardError(line);
    } else if (found == SwitchOffRecordHeld) {
        std::snprintf(line, sizeof line,
                      "A switch-off ordered before this start is under way (%s): nothing cancels "
                      "it or switches the output on for %ld s.\n",
                      path, heldFor);
        SayOnStandardError(line);
    }
    if (found != SwitchOffRecordHeld) return;
    OrderMembersCutByEarlierOrders();
    const long cutIn = SecondsToEarlierCutOfThisComputer();
    if (cutIn <= 0) return;
    if (TakeOverSystemShutdown()) {
        SystemShutdownStartedBefore();
        SayOnStandardError(
            "Warning: the system shutdown a run before this one began still runs: its commands "
            "are not started again.\n");
        return;
    }
    std::snprintf(line, sizeof line,
                  "Warning: the switch-off ordered before this start cuts this computer in %ld s: "
                  "its system shutdown begins now.\n",
                  cutIn);
    SayOnStandardError(line);
    BeginSystemShutdown();
}

}  // namespace

bool OptionEquals(const char* token, const char* name) { return std::strcmp(token, name) == 0; }

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* t = argv[i];
        if (OptionEquals(t, "-poll")) {
            if (i + 1 >= argc) return false;
            const char* v = argv[++i];
            long value = 0;
            if (std::strchr(v, '-') || !ParseLeadingInteger(v, 0, &value)) return false;
            g_Monitor.PollSeconds = value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
        } else if (OptionEquals(t, "-StandAlone")) {
            g_Monitor.StandAloneFlag = 1;
        } else if (OptionEquals(t, "-B") || OptionEquals(t, "-P")) {
            if (i + 1 >= argc) return false;
            const bool forced = t[1] == 'B';
            long value = 0;
            if (!ParseLeadingInteger(argv[++i], forced ? 10 : 0, &value)) return false;
            if (value < 0 || value > 0xFFFF) return false;
            g_Monitor.LinkBaudOption = static_cast<std::uint16_t>(value);
            g_Monitor.LinkBaudForced = forced;
        } else {
            return false;
        }
    }
    return true;
}

void FatalExit() {
    if (g_Monitor.ErrorCode != 0) {
        char title[256];
        char text[256];
        GetMessageText(TextFatalTitle, title, sizeof title);
        GetMessageText(g_Monitor.ErrorCode, text, sizeof text);
        std::fprintf(stderr, "%s\n%s\n", title, text);
    }
    std::fflush(stderr);
    std::_Exit(ExitStartFailed);
}

void SayOnStandardError(const char* text) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    sigprocmask(SIG_BLOCK, &pipe, &old);
    std::fputs(text, stderr);
    std::fflush(stderr);
    // A SIGPIPE of this write is taken here, while blocked.
    if (!wasPending) {
        const timespec none = {0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void StartMonitor() {
    g_stopped = false;
    ClearEventRing();
    LoadBatteryLogTexts();     // state texts of the battery-log pages
    ResetChargeStateLogged();  // the first charge state reported is always logged
    if (KeepsUpsLogs()) {
        AppendBatteryLog(BatteryLogStarted);
        StartDataLog();  // "Log started" and the next line time, while the log is on
        StartTimer(TimerInputCheck, 1);
        StartTimerAligned(TimerDataLog, 2);
        StartTimer(TimerBatteryTestSchedule, 0);
    }
    StartAlarmScan();  // the scan's timer handlers; nothing reported, no countdown
    if (Build().Group && Build().Group->Start) Build().Group->Start();
    RaiseEvent(EventMonitorStarted);
}

void StopMonitor() {
    if (g_stopped) return;
    g_stopped = true;
    StopAllTimers();
    if (KeepsUpsLogs()) {
        AppendBatteryLog(BatteryLogStopped);
        StopDataLog();  // "Log stopped", while the log is on
    }
    RaiseEvent(EventMonitorStopped);
}

int MonitorMain(int argc, char** argv) {
    MakeStandardDescriptorsValid();
    CopyText(g_Monitor.ProgramPath, sizeof g_Monitor.ProgramPath, argc > 0 ? argv[0] : "kvx");
    CopyText(g_Monitor.ProgramDir, sizeof g_Monitor.ProgramDir, g_Monitor.ProgramPath);
    StripFileName(g_Monitor.ProgramDir);
    ResetRoutes();

    if ((!Build().TakesOptions && argc > 1) || !ParseOptions(argc, argv)) {
        g_Monitor.ErrorCode = TextUsage;
        FatalExit();
    }
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGCHLD, SIG_IGN);
    umask(0177);

    // A monitor that already runs is found before anything of it is
    // touched: its alert edit copies, its logs, its UPS line.
    if (OpensSockets()) EndIfMonitorRuns(!g_Monitor.StandAloneFlag);
    if (!InitDaemon()) FatalExit();
    // An old installation may hold no code: it still runs, but an empty
    // code proves nothing over the network.
    if (IsEmptyAccessCode(g_Monitor.Config.AccessCode)) {
        std::fprintf(stderr,
                     "Warning: the UPS Access Code is empty: logins are taken only through %s%s."
                     " Run install.kvx to set a code.\n",
                     LocalSocketPath, Build().Group ? ", and no UPS group traffic is taken" : "");
        std::fflush(stderr);
    }
    // A build without a UPS link never opens the UPS port, whatever kvx.cfg names.
    if (Build().OwnsUps) StartUpsLink();
    else ClearUpsData();
    StartMonitor();
    // A computer in a UPS group learns its role from kvx.grp.
    if (Build().Group && !Build().Group->ReadGroupFile()) FatalExit();
    TakeOverWhatTheRunBeforeLeft();

    bool userListDone = false;
    while (!g_Monitor.QuitFlag) {
        if (g_Monitor.NetworkingOn) g_Monitor.NetworkingOn = PollSockets() ? 1 : 0;
        if (!userListDone) userListDone = RebuildUserListStep();
        RunTimers();
        ServiceQueue();
        CheckSystemShutdown();
        WaitForNextPass(MonotonicMs() + std::min(PassSpacingMs, RealMs(1000)));
    }
    StopMonitor();
    StopRequests();
    StopNetwork();
    return 1;
}

}  // namespace kvx
