// The system shutdown's runner, in this process, with the test build's
// recorder commands in place of the system's, on the harness's private test
// host whose shutdown programs are recorders too.
//
// Run only through tests/harness/kvx-isolate (see system_shutdown.cmake).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/file_utils.h"
#include "monitor/build_settings.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/system_shutdown.h"
#include "tests/support/install_fixture.h"
#include "tests/support/test_util.h"
#include "wire/alarm_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Complete = "System shutdown is complete, power down is imminent";
constexpr const char* Error = "System error during shutdown";
const std::string Recorder = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class SystemShutdownRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::string(KVX_SYSTEM_SHUTDOWN_COMMAND).find("record-system-shutdown"),
                  std::string::npos)
            << "not a test build: " << KVX_SYSTEM_SHUTDOWN_COMMAND;
        ASSERT_NE(std::string(KVX_SHUTDOWN_FALLBACK_COMMAND).find("record-system-shutdown"),
                  std::string::npos)
            << "not a test build: " << KVX_SHUTDOWN_FALLBACK_COMMAND;
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;

        // A directory name the shell would otherwise split or unquote.
        char tmpl[] = "/tmp/kvx sd'$(x) XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        g_Monitor = MonitorState{};
        CopyText(g_Monitor.ProgramPath, PathSize, (dir_ + "/kvx").c_str());
        CopyText(g_Monitor.ProgramDir, PathSize, (dir_ + "/").c_str());
        setenv("KVX_SHUTDOWN_RECORD", (dir_ + "/system.log").c_str(), 1);
        unsetenv("KVX_SYSTEM_SHUTDOWN_STATUS");
        ClearEventRing();

        sigaction(SIGTERM, nullptr, &savedTerm_);
        sigaction(SIGCHLD, nullptr, &savedChld_);
        signal(SIGCHLD, SIG_IGN);  // as the monitor runs
    }
    void TearDown() override {
        sigaction(SIGTERM, &savedTerm_, nullptr);
        sigaction(SIGCHLD, &savedChld_, nullptr);
        unsetenv("KVX_SYSTEM_SHUTDOWN_STATUS");
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    std::string Script() const { return dir_ + "/kvx.shutdown"; }
    // The recorder as the site's script: `status` its exit status, `sleep`
    // the real seconds it takes.
    void RecorderScript(int status, double sleep = 0) {
        ASSERT_TRUE(WriteFileText(Script(), ReadFileText(Recorder), 0755));
        ASSERT_TRUE(WriteFileText(Script() + ".status", std::to_string(status) + "\n"));
        std::remove((Script() + ".sleep").c_str());
        if (sleep > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f\n", sleep);
            ASSERT_TRUE(WriteFileText(Script() + ".sleep", text));
        }
    }
    std::vector<std::string> SystemLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileText(dir_ + "/system.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t ScriptCalls() const {
        std::vector<RecordedCall> calls;
        if (!ReadRecordedCalls(dir_ + "/record.shutdown", calls)) return 0;
        for (const RecordedCall& c : calls) {
            EXPECT_EQ(c.Program, Script());
            EXPECT_TRUE(c.Args.empty());
        }
        return calls.size();
    }

    // StartSystemShutdown, with what the runner and its commands print on
    // standard error going to "<dir>/stderr"; how long the call took.
    long long StartPrinting() {
        std::fflush(stderr);
        const int saved = dup(2);
        const int out = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved < 0 || out < 0) {
            ADD_FAILURE() << "cannot redirect standard error";
            return -1;
        }
        dup2(out, 2);
        close(out);
        const Clock::time_point t = Clock::now();
        StartSystemShutdown();
        const long long took = MsSince(t);
        dup2(saved, 2);
        close(saved);
        return took;
    }
    // Passes of the loop until the outcome has come; the stage then.
    SystemShutdownStage Outcome(int ms = StepMs) {
        WaitFor(
            [] {
                CheckSystemShutdown();
                return SystemShutdownStageNow() != SystemShutdownRunning;
            },
            ms, 10);
        return SystemShutdownStageNow();
    }
    std::string NewestLine() const {
        const EventLines& ring = g_EventRing.Ring;
        return std::string(ring.Lines[EventLineCount - 1]);
    }
    bool NewestLineIs(const char* text) const {
        const std::string line = NewestLine();
        const std::size_t n = std::strlen(text);
        return line.size() >= n && line.compare(line.size() - n, n, text) == 0 &&
               g_EventRing.Ring.Severity[EventLineCount - 1] == SeverityCritical;
    }

    std::string dir_;
    struct sigaction savedTerm_ = {};
    struct sigaction savedChld_ = {};
};

// A script that ends with 0 is all that runs, with the monitor's
// descriptors closed (the runner's pipe included: a script that kept it, or
// a daemon it started, would hide a runner that died), and the outcome is
// text 12. From the start SIGTERM is ignored; SIGCHLD stays ignored.
TEST_F(SystemShutdownRun, ASucceedingScriptIsAllThatRuns) {
    const int leak = dup2(open("/dev/null", O_RDONLY), 77);
    ASSERT_EQ(leak, 77);
    // The script's descriptors, listed by a child that bash has redirected
    // (bash keeps no copy of its own standard output then).
    ASSERT_TRUE(WriteFileText(Script(),
                              "#!/bin/bash\n"
                              "out=\"$(dirname \"$0\")/script.out\"\n"
                              "echo \"$0\" >\"$out\"\n"
                              "ls -l /proc/$$/fd/ >\"$out.fds\"\n"
                              "exit 0\n",
                              0755));
    StartSystemShutdown();
    close(leak);
    struct sigaction now = {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ASSERT_EQ(Outcome(), SystemShutdownSucceeded);
    EXPECT_EQ(ReadFileText(dir_ + "/script.out"), Script() + "\n");
    std::istringstream fds(ReadFileText(dir_ + "/script.out.fds"));
    int listed = 0;
    for (std::string line; std::getline(fds, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::size_t name = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::atoi(line.c_str() + name);
        ++listed;
        EXPECT_NE(fd, 77) << line;
        if (fd > 2) {
            EXPECT_EQ(line.find("pipe:"), std::string::npos)
                << ReadFileText(dir_ + "/script.out.fds");
        }
    }
    EXPECT_GE(listed, 3);
    EXPECT_FALSE(PathExists(dir_ + "/system.log"));
    EXPECT_TRUE(NewestLineIs(Complete)) << NewestLine();
    EXPECT_EQ(g_EventRing.Counters.EventLineChanges, 1);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// The script's status (or its absence) chooses the commands and the
// outcome; nothing prints an error on the way, a missing script included,
// and the call returns before the commands have run.
TEST_F(SystemShutdownRun, ExitStatusesChooseTheCommandsAndTheOutcome) {
    struct Case {
        int script;  // -1: no script; else its exit status
        int system;
        SystemShutdownStage stage;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 1, SystemShutdownSucceeded, {}},
        {1, 0, SystemShutdownSucceeded, {"system"}},
        {-1, 0, SystemShutdownSucceeded, {"system"}},
        {1, 1, SystemShutdownFailed, {"system", "fallback"}},
        {-1, 1, SystemShutdownFailed, {"system", "fallback"}},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.script) + "/" + std::to_string(c.system);
        std::remove((dir_ + "/system.log").c_str());
        std::remove((dir_ + "/record.shutdown").c_str());
        std::remove(Script().c_str());
        if (c.script >= 0) {
            ASSERT_NO_FATAL_FAILURE(RecorderScript(c.script));
        }
        setenv("KVX_SYSTEM_SHUTDOWN_STATUS", std::to_string(c.system).c_str(), 1);
        const int lines = g_EventRing.Counters.EventLineChanges;
        StartPrinting();
        ASSERT_EQ(Outcome(), c.stage) << name;
        EXPECT_EQ(SystemLines(), c.lines) << name;
        EXPECT_EQ(ReadFileText(dir_ + "/stderr"), "") << name;
        EXPECT_EQ(ScriptCalls(), c.script >= 0 ? 1u : 0u) << name;
        EXPECT_TRUE(NewestLineIs(c.stage == SystemShutdownSucceeded ? Complete : Error))
            << name << ": " << NewestLine();
        EXPECT_EQ(g_EventRing.Counters.EventLineChanges, lines + 1) << name;
    }
}

// A script that takes its time holds nothing: the call returns at once, the
// loop's checks find nothing and record nothing while it runs, and its
// outcome comes once it has ended; a second start meanwhile runs nothing.
TEST_F(SystemShutdownRun, ASlowScriptHoldsNothing) {
    constexpr double Sleep = 2.0;
    ASSERT_NO_FATAL_FAILURE(RecorderScript(0, Sleep));
    const Clock::time_point started = Clock::now();
    const long long took = StartPrinting();
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 500);
    ASSERT_TRUE(WaitFor([&] { return ScriptCalls() == 1; }, StepMs));
    StartSystemShutdown();
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point t = Clock::now();
        CheckSystemShutdown();
        EXPECT_LT(MsSince(t), 100);
        EXPECT_EQ(SystemShutdownStageNow(), SystemShutdownRunning);
    }
    EXPECT_EQ(g_EventRing.Counters.EventLineChanges, 0);
    ASSERT_EQ(Outcome(), SystemShutdownSucceeded);
    EXPECT_GE(MsSince(started), static_cast<long long>(Sleep * 1000));
    EXPECT_TRUE(NewestLineIs(Complete)) << NewestLine();
    EXPECT_EQ(ScriptCalls(), 1u);
    EXPECT_FALSE(PathExists(dir_ + "/system.log"));
    EXPECT_EQ(ReadFileText(dir_ + "/stderr"), "");
}

// The runner's children, read from /proc.
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    std::istringstream in(ReadFileText("/proc/self/task/" + std::to_string(getpid()) +
                                       "/children"));
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
}

// A runner that dies before it can say how the commands went is a failure,
// recorded as the loop finds its pipe closed; the script it started runs on.
TEST_F(SystemShutdownRun, ARunnerThatDiesSilentlyIsAFailure) {
    ASSERT_NO_FATAL_FAILURE(RecorderScript(0, 3));
    ASSERT_TRUE(Children().empty());
    StartSystemShutdown();
    ASSERT_TRUE(WaitFor([&] { return ScriptCalls() == 1; }, StepMs));
    const std::vector<pid_t> runner = Children();
    ASSERT_EQ(runner.size(), 1u);
    ASSERT_EQ(kill(runner[0], SIGKILL), 0);
    EXPECT_EQ(Outcome(5000), SystemShutdownFailed);
    EXPECT_TRUE(NewestLineIs(Error)) << NewestLine();
    EXPECT_FALSE(PathExists(dir_ + "/system.log"));
}

// A runner of a run of the monitor before this one (killed, and started
// again) that still works through the commands: another process holding
// the lock file as that runner does, leaving its outcome byte there.
class EarlierRunner {
public:
    explicit EarlierRunner(const std::string& lockPath) {
        int go[2];
        int ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(ready[0]);
            const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || pwrite(fd, "R", 1, 0) != 1) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            char outcome = 0;
            if (read(go[0], &outcome, 1) == 1 && outcome != 'K') pwrite(fd, &outcome, 1, 0);
            _exit(0);
        }
        close(go[0]);
        close(ready[1]);
        go_ = go[1];
        char x = 0;
        holding_ = pid_ > 0 && read(ready[0], &x, 1) == 1;
        close(ready[0]);
    }
    ~EarlierRunner() { End('K'); }
    bool Holding() const { return holding_; }
    // Ends with `outcome` left in the lock file ('K': none, as a runner
    // killed on its way leaves its 'R').
    void End(char outcome) {
        if (go_ < 0) return;
        if (write(go_, &outcome, 1) != 1) ADD_FAILURE() << "runner not told";
        close(go_);
        go_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool holding_ = false;
};

// What a restarted monitor finds of its earlier run's system shutdown: its
// runner holding the lock. Taken over at start, or found by a runner of its
// own started meanwhile, it is this run's: nothing more runs, SIGTERM is
// ignored, the shutdown counts as begun, and the outcome is what that
// runner left ('R', killed on its way, a failure). With no runner left a
// start takes nothing over.
TEST_F(SystemShutdownRun, AnEarlierRunnersCommandsAreNotStartedAgain) {
    ASSERT_NO_FATAL_FAILURE(RecorderScript(0));
    EXPECT_FALSE(TakeOverSystemShutdown());
    const std::string lock = dir_ + "/kvx.lck";
    struct Case {
        bool takenOver;  // else a runner of this run finds the lock held
        char outcome;
        SystemShutdownStage stage;
    } cases[] = {
        {true, 'Y', SystemShutdownSucceeded},
        {false, 'N', SystemShutdownFailed},
        {true, 'K', SystemShutdownFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.outcome) + (c.takenOver ? " taken over" : " found"));
        ClearEventRing();
        signal(SIGTERM, SIG_DFL);
        EarlierRunner earlier(lock);
        ASSERT_TRUE(earlier.Holding());
        if (c.takenOver) {
            ASSERT_TRUE(TakeOverSystemShutdown());
            EXPECT_EQ(g_EventRing.Counters.ShutdownBegun, 1);
        }
        StartSystemShutdown();
        struct sigaction now = {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        EXPECT_EQ(SystemShutdownStageNow(), SystemShutdownRunning);
        // Passes of the loop while it runs: nothing recorded, nothing run.
        const Clock::time_point t = Clock::now();
        while (MsSince(t) < 500) {
            CheckSystemShutdown();
            ASSERT_EQ(SystemShutdownStageNow(), SystemShutdownRunning);
        }
        earlier.End(c.outcome);
        EXPECT_EQ(Outcome(), c.stage);
        EXPECT_TRUE(NewestLineIs(c.stage == SystemShutdownSucceeded ? Complete : Error))
            << NewestLine();
        EXPECT_EQ(ScriptCalls(), 0u);
    }
    EXPECT_FALSE(TakeOverSystemShutdown());
    // Its own runner holds the lock for as long as the commands run, and
    // leaves their outcome there.
    StartSystemShutdown();
    ASSERT_EQ(Outcome(), SystemShutdownSucceeded);
    EXPECT_EQ(ScriptCalls(), 1u);
    EXPECT_EQ(ReadFileText(lock), "Y");
}

// Out of descriptors the loop cannot hear how the commands went: the error
// is recorded at once, and the commands still run.
TEST_F(SystemShutdownRun, WithoutAWayBackTheCommandsStillRun) {
    ASSERT_NO_FATAL_FAILURE(RecorderScript(0));
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    StartSystemShutdown();
    const SystemShutdownStage stage = SystemShutdownStageNow();
    for (const int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(stage, SystemShutdownFailed);
    EXPECT_TRUE(NewestLineIs(Error)) << NewestLine();
    EXPECT_TRUE(WaitFor([&] { return ScriptCalls() == 1; }, StepMs));
    EXPECT_FALSE(PathExists(dir_ + "/system.log"));
}

}  // namespace
