// The test rig of the graphical console: an Xvfb display of the test's own,
// kvxconX started on it (only inside kvx-isolate), the console's trace,
// xdotool and twm for input and window-manager checks, and screenshots
// kept as test artefacts in the build tree.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvx::test {

// A process the rig started: stopped (SIGTERM, then SIGKILL) when it goes
// out of scope, so a failing test leaves nothing running.
struct RigProcess {
    pid_t Pid = -1;
    bool Exited = false;
    int WaitStatus = 0;
    std::string StdoutPath;
    std::string StderrPath;

    RigProcess() = default;
    ~RigProcess();
    RigProcess(const RigProcess&) = delete;
    RigProcess& operator=(const RigProcess&) = delete;
};

// Starts `argv` (argv[0] a path) with the environment plus `env`, stdin on
// /dev/null, stdout and stderr into files named from `stem`. 0 or an errno.
int StartRigProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& stem, RigProcess& proc);
bool RigRunning(RigProcess& proc);
bool WaitRigExit(RigProcess& proc, int timeoutMs);
int StopRigProcess(RigProcess& proc, int timeoutMs = 3000);
// Exit status, -1 while running or when ended by a signal.
int RigExitCode(const RigProcess& proc);
std::string RigStdout(const RigProcess& proc);
std::string RigStderr(const RigProcess& proc);

// ---- X server -----------------------------------------------------------------

struct XServer {
    RigProcess Proc;
    int Number = -1;
    std::string Name;  // ":1"
};

// Xvfb on display `number` (1024 x 768, 24 bits TrueColor unless `screen`
// and `extra` say otherwise; no TCP), ready when it returns 0. Refuses
// outside kvx-isolate.
int StartXServer(XServer& server, int number = 1, const std::string& screen = "1024x768x24",
                 const std::vector<std::string>& extra = {});
// twm on the server (for the tests that need a window manager).
int StartWindowManager(const XServer& server, RigProcess& twm);

// ---- The console ----------------------------------------------------------------

struct ConsoleProcess {
    RigProcess Proc;
    std::string TracePath;
    std::string Name;  // for artefact names
};

// kvxconX from the build tree on `server` with `args`, its trace in the
// test's directory. Refuses outside kvx-isolate.
int StartConsole(const XServer& server, const std::vector<std::string>& args,
                 ConsoleProcess& console, const std::string& name = "console",
                 const std::vector<std::string>& env = {});

// One line of the console's trace.
struct TraceLine {
    long Ms = 0;   // since the console started
    long Now = 0;  // the console's clock
    std::string Event;
    std::vector<std::string> Fields;
    std::string Text;  // the line after the two times
};
std::vector<TraceLine> ReadTrace(const ConsoleProcess& console);
// The first line (from `from` on) whose event is `event` and whose text
// contains `part`; -1 when none.
int FindTrace(const std::vector<TraceLine>& lines, const std::string& event,
              const std::string& part = "", int from = 0);
// Waits until FindTrace finds such a line (or the console ended).
bool WaitTrace(ConsoleProcess& console, const std::string& event, const std::string& part,
               int timeoutMs);
// The console's menu sensitivity as its trace last set it: the id's latest
// "sensitive" line, `start` when it has none.
bool TracedSensitive(const std::vector<TraceLine>& lines, int id, bool start = true);
// The main window's id as the console traced it, 0 when not yet.
unsigned long TracedShellWindow(const ConsoleProcess& console);

// ---- Input and pictures ----------------------------------------------------------

// Runs xdotool with `args` on the server; true on exit status 0.
bool XDoTool(const XServer& server, const std::vector<std::string>& args);
// Clicks a menu-bar entry of the console by its menu id (its place from
// the trace, the window's place on the screen from the server).
bool ClickMenuBar(const XServer& server, const ConsoleProcess& console, int menuId);
// A screenshot of the whole screen kept as "<artefacts>/<test>-<name>.png".
std::string Screenshot(const XServer& server, const std::string& name);
std::string ArtefactDir();
// The test's own directory for logs, traces and FIFOs.
std::string RigWorkDir();

}  // namespace kvx::test
