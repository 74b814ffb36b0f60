// The sample systemd unit beside the monitor, dist/kvx.service: its
// directives, what they make of the ways a real Kvxc ends (on the harness's
// private host), and systemd's own verifier where the machine has it.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The [Service] section's directives; a directive named again keeps its
// last value, as systemd reads these.
std::map<std::string, std::string> ServiceDirectives(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (section == "[Service]" && eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::set<std::string> Words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

// Whether systemd starts the service again after its process ended with
// `waitStatus`, under Restart=on-failure: an exit status other than 0 and
// those SuccessExitStatus= names, or a signal other than the clean ones
// (SIGHUP, SIGINT, SIGTERM, SIGPIPE and those it names), is a failure.
bool RestartedOnFailure(const std::map<std::string, std::string>& unit, int waitStatus) {
    const auto find = unit.find("SuccessExitStatus");
    const std::set<std::string> success = find == unit.end() ? std::set<std::string>()
                                                             : Words(find->second);
    if (WIFEXITED(waitStatus)) {
        const int status = WEXITSTATUS(waitStatus);
        return status != 0 && success.count(std::to_string(status)) == 0;
    }
    const int sig = WTERMSIG(waitStatus);
    const std::string name = std::string("SIG") + sigabbrev_np(sig);
    const bool clean = sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGPIPE ||
                       success.count(name) > 0 || success.count(name.substr(3)) > 0;
    return !clean;
}

}  // namespace

// A console's Unload ends the monitor with status 1, which the unit names a
// success: it stays down. Killed (SIGKILL) it is a failure the unit starts
// again; stopped by systemd (SIGTERM) it stays down.
TEST(ServiceUnit, AnUnloadStaysDownACrashStartsAgain) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    const std::map<std::string, std::string> unit = ServiceDirectives(ReadFileText(UnitPath));
    EXPECT_EQ(unit.count("Type") ? unit.at("Type") : "", "simple");
    EXPECT_EQ(unit.count("ExecStart") ? unit.at("ExecStart") : "", "/opt/kvx/kvx");
    EXPECT_EQ(unit.count("Restart") ? unit.at("Restart") : "", "on-failure");
    EXPECT_EQ(unit.count("SuccessExitStatus") ? unit.at("SuccessExitStatus") : "", "1");

    enum How { Unload, Kill, Stop };
    const struct {
        How how;
        const char* what;
        bool restarted;
    } cases[] = {
        {Unload, "unloaded by a console", false},
        {Kill, "killed with SIGKILL", true},
        {Stop, "stopped with SIGTERM", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSpec spec = SessionSpec();
        spec.Config = DefaultConfig(Code);
        Installation inst;
        MonitorProcess proc;
        ASSERT_EQ(StartSession(spec, {}, inst, proc, Code), "");
        switch (c.how) {
            case Unload: {
                ClientSocket sock;
                Received login;
                ASSERT_TRUE(OpenAndLogIn(proc, sock, Code, login, StepMs, 500));
                std::uint8_t code[AccessCodeSize];
                MakeAccessCode(code, Code);
                ASSERT_EQ(AskLocal(sock, MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
                ASSERT_TRUE(WaitMonitorExit(proc, StepMs)) << MonitorStderr(proc);
                EXPECT_EQ(MonitorExitCode(proc), 1);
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
        }
        EXPECT_EQ(RestartedOnFailure(unit, proc.WaitStatus), c.restarted);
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
