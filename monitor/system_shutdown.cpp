#include "monitor/system_shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "monitor/build_settings.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "wire/alarm_records.h"

#ifndef KVX_SYSTEM_SHUTDOWN_COMMAND
#error "KVX_SYSTEM_SHUTDOWN_COMMAND must come from the build settings"
#endif
#ifndef KVX_SHUTDOWN_FALLBACK_COMMAND
#error "KVX_SHUTDOWN_FALLBACK_COMMAND must come from the build settings"
#endif

namespace kvx {

namespace {

constexpr int ScriptPathSize = PathSize + 32;
// The runner's one byte back to the loop, and the first byte of the lock
// file: how the commands ended, or that they still run.
constexpr char OutcomeSucceeded = 'Y';
constexpr char OutcomeFailed = 'N';
constexpr char OutcomeRunning = 'R';
// Back to the loop only: a runner of a run before this one holds the lock.
constexpr char OutcomeElsewhere = 'H';
// A runner that finds the lock taken tries again this often, this far
// apart, before it leaves the commands to the runner that holds it: a
// monitor looks at the lock only for a moment.
constexpr int LockTries = 5;
constexpr long LockRetryMs = 50;
// Where the runner keeps its end of the pipe: the first descriptor after
// the standard ones, so everything above it can be closed at once.
constexpr int RunnerReportFd = 3;

struct SystemShutdownRun {
    SystemShutdownStage Stage = SystemShutdownNotRun;
    int ReportFd = -1;  // the loop's end of the runner's pipe while it runs
    // The lock file, while a runner of a run before this one works through
    // the commands: its outcome is read there once it lets the lock go.
    int WatchFd = -1;
};

SystemShutdownRun g_run;

// Single-quoted for /bin/sh; an embedded quote becomes '\''.
std::string QuoteForShell(const char* text) {
    std::string out = "'";
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\'') out += "'\\''";
        else out += *p;
    }
    out += '\'';
    return out;
}

// The shell command that runs "<program path>.shutdown", or false when
// there is none: no script is the usual case, and the shell is not asked to
// run a file that is not there (it would only print that it was not found).
bool ScriptCommand(std::string* command) {
    char script[ScriptPathSize];
    // A bare program name means the current directory, as for every other
    // file of the monitor, never a search along PATH.
    const bool bare = std::strchr(g_Monitor.ProgramPath, '/') == nullptr;
    const int n = std::snprintf(script, sizeof script, "%s%s.shutdown", bare ? "./" : "",
                                g_Monitor.ProgramPath);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof script) return false;
    struct stat st;
    if (lstat(script, &st) != 0 && errno == ENOENT) return false;
    *command = QuoteForShell(script);
    return true;
}

// "<program path>.lck": held by the runner for as long as it works through
// the commands, so that a monitor started again meanwhile (a crash the
// service manager restarts) starts no second run of them.
bool LockPath(char* path, std::size_t size) {
    const bool bare = std::strchr(g_Monitor.ProgramPath, '/') == nullptr;
    const int n = std::snprintf(path, size, "%s%s.lck", bare ? "./" : "", g_Monitor.ProgramPath);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// True while another open of the lock file holds it.
bool LockHeldElsewhere(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

// In the runner: the lock file, locked, its descriptor; -1 when there is
// none to be had (the commands run all the same), -2 when another runner
// holds it.
int TakeRunLock(const char* path) {
    if (!path) return -1;
    const int fd = OpenRegularFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    for (int attempt = 0; attempt < LockTries; ++attempt) {
        if (attempt > 0) SleepMs(LockRetryMs);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
    }
    const bool elsewhere = errno == EWOULDBLOCK;
    close(fd);
    return elsewhere ? -2 : -1;
}

void MarkLock(int fd, char outcome) {
    if (fd < 0) return;
    while (pwrite(fd, &outcome, 1, 0) < 0 && errno == EINTR) {
    }
}

// In the runner: one shell command, waited for. Its exit status, or -1
// when it could not be started or did not exit normally.
int RunShellCommand(const char* command) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        CloseDescriptorsFrom(3);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Report(int reportFd, char outcome) {
    if (reportFd < 0) return;
    // A monitor unloaded (or killed) meanwhile has closed its end.
    signal(SIGPIPE, SIG_IGN);
    while (write(reportFd, &outcome, 1) < 0 && errno == EINTR) {
    }
}

// The runner: the script, else the system command, else the last resort,
// under the run's lock (`lockPath`; nullptr: none); then one byte to the
// loop, when it has a pipe (reportFd >= 0). When a runner of a run before
// this one still holds the lock, nothing runs: the loop is told to wait
// for that one's outcome.
[[noreturn]] void RunCommands(const char* script, int reportFd, const char* lockPath) {
    // It owns nothing of the monitor (sockets, the UPS line, logs): a
    // monitor unloaded and started again meanwhile finds them free.
    if (reportFd >= 0 && reportFd != RunnerReportFd) {
        if (dup2(reportFd, RunnerReportFd) < 0) reportFd = -1;
        else reportFd = RunnerReportFd;
    }
    CloseDescriptorsFrom(reportFd >= 0 ? RunnerReportFd + 1 : 3);
    // The commands close it before they start: none of them (nor a daemon
    // one leaves behind) holds the lock once the runner has ended.
    const int lock = TakeRunLock(lockPath);
    if (lock == -2) {
        Report(reportFd, OutcomeElsewhere);
        _exit(0);
    }
    MarkLock(lock, OutcomeRunning);
    // The monitor ignores SIGCHLD, which would let the kernel reap the
    // commands and lose their statuses; the runner waits for its own.
    signal(SIGCHLD, SIG_DFL);
    bool done = script && RunShellCommand(script) == 0;
    if (!done) done = RunShellCommand(KVX_SYSTEM_SHUTDOWN_COMMAND) == 0;
    if (!done) RunShellCommand(KVX_SHUTDOWN_FALLBACK_COMMAND);
    const char outcome = done ? OutcomeSucceeded : OutcomeFailed;
    // Marked before the lock goes with the runner's end.
    MarkLock(lock, outcome);
    Report(reportFd, outcome);
    _exit(0);
}

// The loop waits for another runner's outcome through the lock file.
bool WatchLock() {
    char path[ScriptPathSize];
    if (!LockPath(path, sizeof path)) return false;
    const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    if (!LockHeldElsewhere(fd)) {
        close(fd);
        return false;
    }
    g_run.WatchFd = fd;
    return true;
}

void Finish(bool succeeded) {
    g_run.Stage = succeeded ? SystemShutdownSucceeded : SystemShutdownFailed;
    RecordEventText(nullptr, succeeded ? TextShutdownComplete : TextShutdownError, 0,
                    SeverityCritical);
}

}  // namespace

void StartSystemShutdown() {
    if (g_run.Stage == SystemShutdownRunning) return;
    signal(SIGTERM, SIG_IGN);
    g_run.Stage = SystemShutdownRunning;
    std::string script;
    const bool haveScript = ScriptCommand(&script);
    char lock[ScriptPathSize];
    const bool haveLock = LockPath(lock, sizeof lock);
    int fds[2] = {-1, -1};
    const bool piped = pipe2(fds, O_CLOEXEC) == 0;
    const pid_t pid = fork();
    if (pid == 0) {
        if (piped) close(fds[0]);
        RunCommands(haveScript ? script.c_str() : nullptr, piped ? fds[1] : -1,
                    haveLock ? lock : nullptr);
    }
    if (piped) close(fds[1]);
    if (pid < 0 || !piped) {
        // Nothing runs, or nothing can tell how it went.
        if (piped) close(fds[0]);
        Finish(false);
        return;
    }
    // Read without waiting; the runner (ignored SIGCHLD) leaves no zombie.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    g_run.ReportFd = fds[0];
}

void CheckSystemShutdown() {
    if (g_run.WatchFd >= 0) {
        if (LockHeldElsewhere(g_run.WatchFd)) return;
        // Let go: the byte its runner left says how the commands ended (a
        // runner killed on the way left 'R', a failure).
        char outcome = 0;
        const bool read = pread(g_run.WatchFd, &outcome, 1, 0) == 1;
        close(g_run.WatchFd);
        g_run.WatchFd = -1;
        Finish(read && outcome == OutcomeSucceeded);
        return;
    }
    if (g_run.ReportFd < 0) return;
    char outcome = 0;
    const ssize_t n = read(g_run.ReportFd, &outcome, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    close(g_run.ReportFd);
    g_run.ReportFd = -1;
    // The commands run in a runner of a run before this one: its outcome
    // is this run's too.
    if (n == 1 && outcome == OutcomeElsewhere && WatchLock()) return;
    // End of file without a byte: the runner died before it could say.
    Finish(n == 1 && outcome == OutcomeSucceeded);
}

bool TakeOverSystemShutdown() {
    if (g_run.Stage == SystemShutdownRunning || !WatchLock()) return false;
    signal(SIGTERM, SIG_IGN);
    g_run.Stage = SystemShutdownRunning;
    // Begun, as the run before this one left it: nothing begins it again,
    // and no countdown minute is announced.
    g_EventRing.Counters.ShutdownBegun = 1;
    g_Countdown.MinutesToShutdown = CountdownBegunMinutes;
    RecordEventText("System shutdown of the run before this one goes on", 0, 0, SeverityWarning);
    return true;
}

SystemShutdownStage SystemShutdownStageNow() { return g_run.Stage; }

}  // namespace kvx
