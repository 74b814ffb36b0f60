/*
 * Starts and supervises the child processes the console tests need (Xvfb, twm and kvxconX), each
 * with stdin on /dev/null and stdout and stderr in files under one work directory. A RigProcess
 * holds the child's pid and, once reaped, its wait status; Reap is the only place that calls
 * waitpid, and StopRigProcess escalates from SIGTERM to SIGKILL. The console writes a trace file
 * named by KVX_CONSOLE_TRACE, and ReadTrace parses it into TraceLine records that the search,
 * wait, sensitivity, window and menu-click helpers build on. The X server and the console are
 * started only when InsideIsolation reports true.
 */
#include "tests/xconsole/console_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/install_fixture.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/x_probe.h"

namespace kvx::test {

namespace {

// Where each test keeps its logs and traces: a directory of its own in the
// private /tmp of its kvx-isolate.
std::string WorkDir() {
    // Made on the first call and shared by every later call in the process; if mkdtemp fails, /tmp
    // itself is used.
    static std::string dir;
    if (dir.empty()) {
        char templ[] = "/tmp/kvxcon-rig-XXXXXX";
        const char* made = mkdtemp(templ);
        dir = made ? made : "/tmp";
    }
    return dir;
}

// The current test's suite and name, used in screenshot file names; outside a test it is "rig".
std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "rig";
    return std::string(info->test_suite_name()) + "." + info->name();
}

// With WNOHANG this only polls; with 0 it blocks. The status is recorded only when waitpid returns
// this pid, and once Exited is set the pid is never waited on again.
void Reap(RigProcess& proc, int options) {
    if (proc.Pid <= 0 || proc.Exited) return;
    int status = 0;
    const pid_t r = waitpid(proc.Pid, &status, options);
    if (r == proc.Pid) {
        proc.Exited = true;
        proc.WaitStatus = status;
    }
}

// Whitespace-separated words, with runs of spaces giving no empty words.
std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

RigProcess::~RigProcess() {
    // A child still running when its RigProcess goes away is stopped with a 2 s budget for
    // SIGTERM.
    if (Pid > 0 && !Exited) StopRigProcess(*this, 2000);
}

// Returns 0, EINVAL for an empty argv, or the errno of the failing open or fork.
int StartRigProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& stem, RigProcess& proc) {
    if (argv.empty()) return EINVAL;
    proc.StdoutPath = stem + ".out";
    proc.StderrPath = stem + ".err";
    // O_CLOEXEC keeps these descriptors out of the exec'd program; only the dup2 copies on 0, 1
    // and 2 survive, since dup2 leaves the copy without close-on-exec.
    const int outFd = open(proc.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = open(proc.StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Any descriptor that did open is closed before returning errno from the latest failing call.
    if (outFd < 0 || errFd < 0 || nullFd < 0) {
        const int err = errno;
        for (const int fd : {outFd, errFd, nullFd})
            if (fd >= 0) close(fd);
        return err;
    }
    // The strings are owned by envStore and argStore and the char pointers point into them; all
    // are built before fork, so the child only calls dup2, execve and _exit.
    std::vector<std::string> envStore = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    std::vector<char*> args;
    for (std::string& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(outFd);
        close(errFd);
        close(nullFd);
        return err;
    }
    if (pid == 0) {
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // execve does not search PATH, so argv[0] must be a full path; if it fails the child exits
        // with 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes its copies; the child holds its own.
    close(outFd);
    close(errFd);
    close(nullFd);
    proc.Pid = pid;
    proc.Exited = false;
    proc.WaitStatus = 0;
    return 0;
}

bool RigRunning(RigProcess& proc) {
    // A non-blocking poll, so a child that has exited is reaped here.
    Reap(proc, WNOHANG);
    return proc.Pid > 0 && !proc.Exited;
}

bool WaitRigExit(RigProcess& proc, int timeoutMs) {
    return WaitFor([&] { return !RigRunning(proc); }, timeoutMs, 20);
}

// Returns the stored wait status, or 0 for a process never started. SIGCONT goes first so a
// stopped child can act on SIGTERM; after the timeout SIGKILL and a blocking reap follow.
int StopRigProcess(RigProcess& proc, int timeoutMs) {
    if (proc.Pid <= 0) return 0;
    if (RigRunning(proc)) {
        kill(proc.Pid, SIGCONT);
        kill(proc.Pid, SIGTERM);
        if (!WaitRigExit(proc, timeoutMs)) {
            kill(proc.Pid, SIGKILL);
            Reap(proc, 0);
        }
    }
    return proc.WaitStatus;
}

int RigExitCode(const RigProcess& proc) {
    // -1 unless the child was reaped after a normal exit, so a death by signal also gives -1.
    if (!proc.Exited || !WIFEXITED(proc.WaitStatus)) return -1;
    return WEXITSTATUS(proc.WaitStatus);
}

std::string RigStdout(const RigProcess& proc) { return ReadFileText(proc.StdoutPath); }
std::string RigStderr(const RigProcess& proc) { return ReadFileText(proc.StderrPath); }

int StartXServer(XServer& server, int number, const std::string& screen,
                 const std::vector<std::string>& extra) {
    // EPERM outside isolation; ETIMEDOUT if Xvfb exits or no probe connects within StepMs.
    if (!InsideIsolation(nullptr)) return EPERM;
    server.Number = number;
    server.Name = ":" + std::to_string(number);
    const std::string stem = WorkDir() + "/xvfb" + std::to_string(number);
    // TCP listening is turned off and screen 0 takes the given geometry; extra arguments follow
    // these.
    std::vector<std::string> argv = {"/usr/bin/Xvfb", server.Name, "-nolisten",
                                     "tcp",           "-screen",   "0",
                                     screen,          "-br",       "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const int err = StartRigProcess(argv, {}, stem, server.Proc);
    if (err != 0) return err;
    XProbe probe;
    const bool up =
        WaitFor([&] { return !RigRunning(server.Proc) || OpenProbe(probe, server.Name); }, StepMs,
                50);
    if (!up || !RigRunning(server.Proc)) return ETIMEDOUT;
    return 0;
}

int StartWindowManager(const XServer& server, RigProcess& twm) {
    // ECONNREFUSED if no probe connects, ECHILD if twm has exited, ETIMEDOUT if no window manager
    // is present when the wait ends.
    const int err =
        StartRigProcess({"/usr/bin/twm", "-display", server.Name, "-f", KVX_CONSOLE_TWMRC}, {},
                        WorkDir() + "/twm", twm);
    if (err != 0) return err;
    // twm is up once it has taken the root's substructure redirect.
    XProbe probe;
    if (!OpenProbe(probe, server.Name)) return ECONNREFUSED;
    WaitFor([&] { return !RigRunning(twm) || WindowManagerPresent(probe); }, StepMs, 50);
    if (!RigRunning(twm)) return ECHILD;
    return WindowManagerPresent(probe) ? 0 : ETIMEDOUT;
}

int StartConsole(const XServer& server, const std::vector<std::string>& args,
                 ConsoleProcess& console, const std::string& name,
                 const std::vector<std::string>& env) {
    std::string why;
    if (!InsideIsolation(&why)) return EPERM;
    console.Name = name;
    // The trace is removed first so ReadTrace sees only lines from this run.
    console.TracePath = WorkDir() + "/" + name + ".trace";
    unlink(console.TracePath.c_str());
    std::vector<std::string> argv = {BuiltProgram("xconsole/kvxconX")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The caller's env entries are appended after these three.
    std::vector<std::string> fullEnv = {"DISPLAY=" + server.Name,
                                        "KVX_CONSOLE_TRACE=" + console.TracePath,
                                        "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    return StartRigProcess(argv, fullEnv, WorkDir() + "/" + name, console.Proc);
}

std::vector<TraceLine> ReadTrace(const ConsoleProcess& console) {
    std::vector<TraceLine> out;
    // The whole file is reread on each call; each line is "ms now event rest", lines lacking those
    // three tokens are skipped, Text is the rest without one leading space, and Fields are its
    // words.
    std::istringstream in(ReadFileText(console.TracePath));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        TraceLine t;
        if (!(words >> t.Ms >> t.Now >> t.Event)) continue;
        std::getline(words, t.Text);
        if (!t.Text.empty() && t.Text[0] == ' ') t.Text.erase(0, 1);
        t.Fields = SplitWords(t.Text);
        out.push_back(t);
    }
    return out;
}

int FindTrace(const std::vector<TraceLine>& lines, const std::string& event,
              const std::string& part, int from) {
    // A negative start counts as 0; returns the first index at or after it whose event matches and
    // whose text contains part, or -1.
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i) {
        const TraceLine& t = lines[static_cast<std::size_t>(i)];
        if (t.Event == event && t.Text.find(part) != std::string::npos) return i;
    }
    return -1;
}

bool WaitTrace(ConsoleProcess& console, const std::string& event, const std::string& part,
               int timeoutMs) {
    return WaitFor(
        [&] {
            // Each poll rereads and reparses the whole trace.
            if (FindTrace(ReadTrace(console), event, part) >= 0) return true;
            return false;
        },
        timeoutMs, 50);
}

bool TracedSensitive(const std::vector<TraceLine>& lines, int id, bool start) {
    // Replays "sensitive id flag" events with exactly two fields; the last one for the id wins,
    // and start holds if there is none.
    bool on = start;
    const std::string key = std::to_string(id);
    for (const TraceLine& t : lines)
        if (t.Event == "sensitive" && t.Fields.size() == 2 && t.Fields[0] == key)
            on = t.Fields[1] == "1";
    return on;
}

unsigned long TracedShellWindow(const ConsoleProcess& console) {
    const std::vector<TraceLine> lines = ReadTrace(console);
    // The first "window" event gives the shell window id as hex; 0 means none traced.
    const int i = FindTrace(lines, "window");
    if (i < 0 || lines[static_cast<std::size_t>(i)].Fields.empty()) return 0;
    return std::strtoul(lines[static_cast<std::size_t>(i)].Fields[0].c_str(), nullptr, 16);
}

bool XDoTool(const XServer& server, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int status = RunProgram(argv, {"DISPLAY=" + server.Name}, output, 30000);
    // True only when xdotool exits with status 0 within 30 s.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ClickMenuBar(const XServer& server, const ConsoleProcess& console, int menuId) {
    const std::vector<TraceLine> lines = ReadTrace(console);
    // The space after the id stops it from matching a longer id that begins with the same digits.
    const int i = FindTrace(lines, "cascade", std::to_string(menuId) + " ");
    const unsigned long window = TracedShellWindow(console);
    if (i < 0 || window == 0) return false;
    const std::vector<std::string>& f = lines[static_cast<std::size_t>(i)].Fields;
    // A cascade event must carry exactly five fields: the id, then x, y, width and height.
    if (f.size() != 5) return false;
    XProbe probe;
    int wx = 0, wy = 0;
    if (!OpenProbe(probe, server.Name) || !RootPosition(probe, window, wx, wy)) return false;
    // The click goes to the middle of the cascade: window origin on the root plus x plus half the
    // width, and the same for y.
    const int x = wx + std::atoi(f[1].c_str()) + std::atoi(f[3].c_str()) / 2;
    const int y = wy + std::atoi(f[2].c_str()) + std::atoi(f[4].c_str()) / 2;
    return XDoTool(server, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
           XDoTool(server, {"click", "1"});
}

std::string ArtefactDir() { return KVX_CONSOLE_ARTEFACTS; }

std::string RigWorkDir() { return WorkDir(); }

std::string Screenshot(const XServer& server, const std::string& name) {
    // mkdir fails harmlessly if the directory already exists.
    mkdir(ArtefactDir().c_str(), 0755);
    const std::string path = ArtefactDir() + "/" + TestName() + "-" + name + ".png";
    std::string output;
    // The outcome of import is not checked; the path is returned either way.
    RunProgram({"/usr/bin/import", "-display", server.Name, "-window", "root", path}, {}, output,
               20000);
    return path;
}

}  // namespace kvx::test
