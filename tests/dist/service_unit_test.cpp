// The sample systemd unit beside the monitor, dist/kvx.service: its
// directives, read by the rules of systemd.service(5) and systemd.unit(5),
// against the ways a real Kvxc ends (on the harness's private host), and
// systemd's own verifier where the machine has it. Nothing here starts
// systemd or the unit.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Service";
const std::string UnitPath = std::string(KVX_SOURCE_DIR) + "/dist/kvx.service";

// What systemd.service(5) and systemd.unit(5) make of the unit's restart
// directives, with systemd's own defaults for what the unit leaves out.
struct RestartRules {
    std::string Restart = "no";
    // Exit statuses and signal names (without "SIG").
    std::set<std::string> Success, Prevent, Force;
    double RestartSec = 0.1;
    std::string KillMode = "control-group";
    double TimeoutStopSec = 90;                  // DefaultTimeoutStopSec=
    double StartLimitIntervalSec = 10;           // DefaultStartLimitIntervalSec=
    int StartLimitBurst = 5;                     // DefaultStartLimitBurst=
    std::map<std::string, std::string> Service;  // each directive's last value
};

std::string Trimmed(const std::string& text) {
    const std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(" \t") + 1 - a);
}

// A time span ("5", "5s", "100ms", "2min", "1h", "infinity") in seconds;
// -1 for what systemd would not take.
double TimeSpan(const std::string& text) {
    if (text == "infinity") return 1e18;
    double total = 0;
    std::size_t at = 0;
    const std::string t = text;
    if (t.empty()) return -1;
    while (at < t.size()) {
        while (at < t.size() && t[at] == ' ') ++at;
        std::size_t used = 0;
        double n = 0;
        try {
            n = std::stod(t.substr(at), &used);
        } catch (...) {
            return -1;
        }
        at += used;
        std::size_t unitEnd = at;
        while (unitEnd < t.size() && std::isalpha(static_cast<unsigned char>(t[unitEnd])))
            ++unitEnd;
        const std::string unit = t.substr(at, unitEnd - at);
        at = unitEnd;
        static const std::map<std::string, double> units =
            {{"", 1},         {"s", 1},        {"sec", 1},     {"second", 1},  {"seconds", 1},
             {"ms", 1e-3},    {"msec", 1e-3},  {"us", 1e-6},   {"min", 60},    {"m", 60},
             {"minute", 60},  {"minutes", 60}, {"h", 3600},    {"hr", 3600},   {"hour", 3600},
             {"hours", 3600}, {"d", 86400},    {"day", 86400}, {"days", 86400}};
        const auto found = units.find(unit);
        if (found == units.end()) return -1;
        total += n * found->second;
    }
    return total;
}

std::string SignalWord(const std::string& word) {
    return word.rfind("SIG", 0) == 0 ? word.substr(3) : word;
}

// Reads the unit as systemd does: a list directive given again adds to its
// list and an empty one empties it; any other directive keeps its last
// value. The start limit is read from [Unit].
RestartRules ReadRules(const std::string& text) {
    RestartRules r;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trimmed(line.substr(0, eq));
        const std::string value = Trimmed(line.substr(eq + 1));
        if (section == "[Unit]") {
            if (key == "StartLimitIntervalSec") r.StartLimitIntervalSec = TimeSpan(value);
            if (key == "StartLimitBurst") r.StartLimitBurst = std::stoi(value);
            continue;
        }
        if (section != "[Service]") continue;
        r.Service[key] = value;
        std::set<std::string>* list = key == "SuccessExitStatus"          ? &r.Success
                                      : key == "RestartPreventExitStatus" ? &r.Prevent
                                      : key == "RestartForceExitStatus"   ? &r.Force
                                                                          : nullptr;
        if (list) {
            if (value.empty()) list->clear();
            std::istringstream words(value);
            for (std::string w; words >> w;) list->insert(SignalWord(w));
        }
        if (key == "Restart") r.Restart = value;
        if (key == "RestartSec") r.RestartSec = TimeSpan(value);
        if (key == "KillMode") r.KillMode = value;
        if (key == "TimeoutStopSec" || key == "TimeoutSec") r.TimeoutStopSec = TimeSpan(value);
    }
    return r;
}

// What becomes of a process the monitor left in the unit's control group
// (a system shutdown's runner, which ignores SIGTERM as the monitor does
// once the shutdown has begun) when the monitor dies and the unit starts it
// again (systemd.kill(5)): whether it runs on, and the seconds from the
// death to the new start. control-group sends SIGTERM to the whole group
// and SIGKILL after TimeoutStopSec=; mixed SIGKILLs what is left once the
// main process is gone; process (and none) signal the main process only.
struct AfterACrash {
    bool RunnerGoesOn;
    double RestartAfter;
};
AfterACrash Crash(const RestartRules& r) {
    if (r.KillMode == "process" || r.KillMode == "none") return {true, r.RestartSec};
    if (r.KillMode == "mixed") return {false, r.RestartSec};
    return {false, r.TimeoutStopSec + r.RestartSec};
}

// Whether systemd starts the service again after its main process ended
// with `waitStatus` (systemd.service(5), Restart=): RestartPreventExitStatus=
// first, then RestartForceExitStatus=, then Restart='s table. A clean end is
// status 0, SIGHUP, SIGINT, SIGTERM, SIGPIPE or what SuccessExitStatus=
// names; an unclean signal is any other.
bool Restarts(const RestartRules& r, int waitStatus) {
    const bool exited = WIFEXITED(waitStatus);
    const std::string word = exited ? std::to_string(WEXITSTATUS(waitStatus))
                                    : std::string(sigabbrev_np(WTERMSIG(waitStatus)));
    if (r.Prevent.count(word)) return false;
    if (r.Force.count(word)) return true;
    bool clean = r.Success.count(word) > 0;
    if (exited) {
        clean = clean || WEXITSTATUS(waitStatus) == 0;
    } else {
        const int sig = WTERMSIG(waitStatus);
        clean = clean || sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGPIPE;
    }
    if (r.Restart == "always") return true;
    if (clean) return r.Restart == "on-success";
    if (exited) return r.Restart == "on-failure";
    return r.Restart == "on-failure" || r.Restart == "on-abnormal" || r.Restart == "on-abort";
}

// The number of times systemd starts the unit when its monitor ends with
// `waitStatus` `runSeconds` after each start, within a day; 0 for "without
// end". Every start, the restarts too, counts against the start limit:
// more than StartLimitBurst= within StartLimitIntervalSec= of the first of
// them and the unit is not started again.
int StartsUntilItStays(const RestartRules& r, int waitStatus, double runSeconds) {
    double now = 0, windowStart = -1;
    int inWindow = 0;
    const bool limited = r.StartLimitIntervalSec > 0 && r.StartLimitBurst > 0;
    for (int starts = 0; now < 86400;) {
        if (limited) {
            if (windowStart < 0 || now > windowStart + r.StartLimitIntervalSec) {
                windowStart = now;
                inWindow = 0;
            }
            if (inWindow >= r.StartLimitBurst) return starts;
            ++inWindow;
        }
        ++starts;
        now += runSeconds;
        if (!Restarts(r, waitStatus)) return starts;
        now += r.RestartSec;
    }
    return 0;
}

}  // namespace

// The unit against the ways a real monitor ends. A console's Unload ends it
// with status 1: it stays down, and so does one stopped by systemd
// (SIGTERM). Killed (SIGKILL) it is a failure the unit starts again. A
// start-up it cannot get past (kvx.cfg unreadable, another monitor running)
// ends it with status 2 at once: started again it would fail again every
// 5 s without end, so the unit starts it no more.
TEST(ServiceUnit, AnUnloadAndAFatalStartStayDownACrashStartsAgain) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    const RestartRules unit = ReadRules(ReadFileText(UnitPath));
    EXPECT_EQ(unit.Service.count("Type") ? unit.Service.at("Type") : "", "simple");
    EXPECT_EQ(unit.Service.count("ExecStart") ? unit.Service.at("ExecStart") : "", "/opt/kvx/kvx");
    EXPECT_EQ(unit.Restart, "on-failure");
    EXPECT_EQ(unit.RestartSec, 5.0);
    // A crash during a power failure's system shutdown: its runner and the
    // script go on, and the monitor is back 5 s later to hold the
    // switch-off and take that run over.
    EXPECT_EQ(unit.KillMode, "process");
    const AfterACrash crash = Crash(unit);
    EXPECT_TRUE(crash.RunnerGoesOn);
    EXPECT_EQ(crash.RestartAfter, 5.0);

    enum How { Unload, Kill, Stop, NoConfig, SecondMonitor };
    const struct {
        How how;
        const char* what;
        int exitStatus;  // -1: ended by a signal
        bool restarted;
    } cases[] = {
        {Unload, "unloaded by a console", 1, false},
        {Kill, "killed with SIGKILL", -1, true},
        {Stop, "stopped with SIGTERM", -1, false},
        {NoConfig, "kvx.cfg unreadable", 2, false},
        {SecondMonitor, "another monitor running", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSpec spec = SessionSpec();
        spec.Config = DefaultConfig(Code);
        Installation inst;
        MonitorProcess proc;
        MonitorProcess second;
        ASSERT_EQ(StartSession(spec, {}, inst, proc, Code), "");
        MonitorProcess* ended = &proc;
        switch (c.how) {
            case Unload: {
                ClientSocket sock;
                Received login;
                ASSERT_TRUE(OpenAndLogIn(proc, sock, Code, login, StepMs, 500));
                std::uint8_t code[AccessCodeSize];
                MakeAccessCode(code, Code);
                ASSERT_EQ(AskLocal(sock, MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
                ASSERT_TRUE(WaitMonitorExit(proc, StepMs)) << MonitorStderr(proc);
                break;
            }
            case Kill:
                ASSERT_EQ(kill(proc.Pid, SIGKILL), 0);
                ASSERT_TRUE(WaitMonitorExit(proc, StepMs));
                ASSERT_TRUE(WIFSIGNALED(proc.WaitStatus));
                EXPECT_EQ(WTERMSIG(proc.WaitStatus), SIGKILL);
                break;
            case Stop:
                StopMonitor(proc);
                ASSERT_TRUE(WIFSIGNALED(proc.WaitStatus)) << proc.WaitStatus;
                EXPECT_EQ(WTERMSIG(proc.WaitStatus), SIGTERM);
                break;
            case NoConfig: {
                StopMonitor(proc);
                ASSERT_EQ(unlink(InstallPath(inst, "kvx.cfg").c_str()), 0);
                ASSERT_EQ(StartMonitor(inst, StartOptions{}, proc), FixtureOk);
                ASSERT_TRUE(WaitMonitorExit(proc, StepMs));
                break;
            }
            case SecondMonitor:
                // The program in place already is the running one's.
                ASSERT_EQ(StartMonitor(inst, StartOptions{}, second), FixtureOk);
                ASSERT_TRUE(WaitMonitorExit(second, StepMs));
                EXPECT_NE(MonitorStderr(second).find("Keelvolt Power Monitor is already running."),
                          std::string::npos)
                    << MonitorStderr(second);
                EXPECT_TRUE(MonitorRunning(proc));
                ended = &second;
                break;
        }
        if (c.exitStatus >= 0) {
            EXPECT_EQ(MonitorExitCode(*ended), c.exitStatus) << MonitorStderr(*ended);
        }
        // A start-up error comes at once; a crash may come at any time. 0:
        // started again as often as it comes.
        const int starts = StartsUntilItStays(unit, ended->WaitStatus, c.exitStatus == 2 ? 0 : 1);
        EXPECT_EQ(starts, c.restarted ? 0 : 1);
    }
}

// The model of systemd's rules itself, on rules the unit does not use: the
// start limit stops a unit started again too often, a status named in
// RestartPreventExitStatus= (or a signal, with or without "SIG") is never
// started again, and a list given twice is merged; a process left in the
// group is killed unless KillMode= (its last value) says process, after
// TimeoutStopSec= when the whole group gets SIGTERM.
TEST(ServiceUnit, TheRulesAsSystemdReadsThem) {
    const int status2 = 2 << 8;  // exited with status 2
    const int killed = SIGKILL;  // killed by SIGKILL
    const struct {
        const char* unit;
        int waitStatus;
        double runSeconds;
        int starts;
    } cases[] = {
        {"[Service]\nRestart=on-failure\nRestartSec=5\n", status2, 0, 0},
        {"[Service]\nRestart=on-failure\n", status2, 0, 5},
        {"[Unit]\nStartLimitIntervalSec=60\nStartLimitBurst=3\n"
         "[Service]\nRestart=on-failure\nRestartSec=5\n",
         status2, 0, 3},
        {"[Unit]\nStartLimitIntervalSec=0\n[Service]\nRestart=on-failure\n", status2, 0, 0},
        {"[Service]\nRestart=on-failure\nRestartPreventExitStatus=2\n", status2, 0, 1},
        {"[Service]\nRestart=on-failure\nRestartPreventExitStatus=SIGKILL\n", killed, 1, 1},
        {"[Service]\nRestart=on-failure\nRestartPreventExitStatus=2\nRestartPreventExitStatus=\n",
         status2, 0, 5},
        {"[Service]\nRestart=on-failure\nSuccessExitStatus=1\nSuccessExitStatus=2\n", status2, 0,
         1},
        {"[Service]\nRestart=on-abnormal\n", status2, 0, 1},
        {"[Service]\nRestart=on-abnormal\nRestartSec=1min\n", killed, 1, 0},
        {"[Service]\nRestart=no\nRestartForceExitStatus=2\nRestartSec=5\n", status2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(StartsUntilItStays(ReadRules(c.unit), c.waitStatus, c.runSeconds), c.starts);
    }
    // The kill mode left out is the whole control group's.
    const struct {
        const char* unit;
        bool runnerGoesOn;
        double restartAfter;
    } kills[] = {
        {"[Service]\nRestart=on-failure\nRestartSec=5\n", false, 95},
        {"[Service]\nRestartSec=5\nTimeoutStopSec=30\nKillMode=control-group\n", false, 35},
        {"[Service]\nRestartSec=5\nKillMode=mixed\n", false, 5},
        {"[Service]\nRestartSec=5\nKillMode=mixed\nKillMode=process\n", true, 5},
    };
    for (const auto& c : kills) {
        SCOPED_TRACE(c.unit);
        const AfterACrash crash = Crash(ReadRules(c.unit));
        EXPECT_EQ(crash.RunnerGoesOn, c.runnerGoesOn);
        EXPECT_EQ(crash.RestartAfter, c.restartAfter);
    }
}

// systemd's verifier finds nothing to say about the unit (with ExecStart
// pointed at a program that is there); skipped where systemd is not.
TEST(ServiceUnit, SystemdFindsNothingWrong) {
    std::string analyze;
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (access((std::string(dir) + "/systemd-analyze").c_str(), X_OK) == 0) {
            analyze = std::string(dir) + "/systemd-analyze";
            break;
        }
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed here";

    std::string text = ReadFileText(UnitPath);
    const std::string exec = "ExecStart=/opt/kvx/kvx";
    const std::size_t at = text.find(exec);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, exec.size(), "ExecStart=" + BuiltProgram("monitor/builds/Kvxc"));
    char dir[] = "/tmp/kvxunit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/kvx.service";
    ASSERT_TRUE(WriteFileText(copy, text));
    std::string output;
    const int status = RunProgram({"/bin/sh", "-c", "\"$0\" verify \"$1\" 2>&1", analyze, copy}, {},
                                  output, StepMs);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("kvx.service"), std::string::npos) << output;
}
