#include "monitor/system_shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "monitor/build_settings.h"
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
// The runner's one byte back to the loop.
constexpr char OutcomeSucceeded = 'Y';
constexpr char OutcomeFailed = 'N';
// Where the runner keeps its end of the pipe: the first descriptor after
// the standard ones, so everything above it can be closed at once.
constexpr int RunnerReportFd = 3;

struct SystemShutdownRun {
    SystemShutdownStage Stage = SystemShutdownNotRun;
    int ReportFd = -1;  // the loop's end of the runner's pipe while it runs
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

// The runner: the script, else the system command, else the last resort;
// then one byte to the loop, when it has a pipe (reportFd >= 0).
[[noreturn]] void RunCommands(const char* script, int reportFd) {
    // It owns nothing of the monitor (sockets, the UPS line, logs): a
    // monitor unloaded and started again meanwhile finds them free.
    if (reportFd >= 0 && reportFd != RunnerReportFd) {
        if (dup2(reportFd, RunnerReportFd) < 0) reportFd = -1;
        else reportFd = RunnerReportFd;
    }
    CloseDescriptorsFrom(reportFd >= 0 ? RunnerReportFd + 1 : 3);
    // The monitor ignores SIGCHLD, which would let the kernel reap the
    // commands and lose their statuses; the runner waits for its own.
    signal(SIGCHLD, SIG_DFL);
    bool done = script && RunShellCommand(script) == 0;
    if (!done) done = RunShellCommand(KVX_SYSTEM_SHUTDOWN_COMMAND) == 0;
    if (!done) RunShellCommand(KVX_SHUTDOWN_FALLBACK_COMMAND);
    if (reportFd >= 0) {
        // A monitor unloaded meanwhile has closed its end.
        signal(SIGPIPE, SIG_IGN);
        const char outcome = done ? OutcomeSucceeded : OutcomeFailed;
        while (write(reportFd, &outcome, 1) < 0 && errno == EINTR) {
        }
    }
    _exit(0);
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
    int fds[2] = {-1, -1};
    const bool piped = pipe2(fds, O_CLOEXEC) == 0;
    const pid_t pid = fork();
    if (pid == 0) {
        if (piped) close(fds[0]);
        RunCommands(haveScript ? script.c_str() : nullptr, piped ? fds[1] : -1);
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
    if (g_run.ReportFd < 0) return;
    char outcome = 0;
    const ssize_t n = read(g_run.ReportFd, &outcome, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    close(g_run.ReportFd);
    g_run.ReportFd = -1;
    // End of file without a byte: the runner died before it could say.
    Finish(n == 1 && outcome == OutcomeSucceeded);
}

SystemShutdownStage SystemShutdownStageNow() { return g_run.Stage; }

}  // namespace kvx
