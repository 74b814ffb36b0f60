// The log viewers and the periodic-log graph in the real console on Xvfb
// against a real Kvxc with seeded logs (inside kvx-isolate, its own /tmp),
// steered through the console's control driver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = 30000;
constexpr int kWaitMs = 20000;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
void Append(Bytes& b, const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

struct Rig {
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Console;
    ~Rig() { StopMonitor(Mon); }
};

// Kvxc with the given files in its directory, and a console in stand-alone
// mode started from a link in the test's directory, so that what it keeps
// beside itself (kvxgraph.ini) stays there.
void Start(Rig& r, const std::vector<std::pair<std::string, Bytes>>& files,
           const std::string& screen = "1024x768x24") {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 6;
    spec.Config.LogKeepDays = 40;
    ASSERT_EQ(CreateInstallation(spec, r.Inst), FixtureOk);
    for (const auto& [name, bytes] : files) {
        if (name.rfind("Log/", 0) == 0) mkdir(InstallPath(r.Inst, "Log").c_str(), 0755);
        ASSERT_TRUE(WriteFileBytes(InstallPath(r.Inst, name), bytes.data(), bytes.size()));
    }
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Env = {"TZ=UTC", "LC_ALL=C"};
    ASSERT_EQ(StartMonitor(r.Inst, opts, r.Mon), FixtureOk);
    ASSERT_TRUE(WaitMonitorReady(r.Mon)) << MonitorStderr(r.Mon);

    ASSERT_EQ(StartXServer(r.X, 1, screen), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    const std::string dir = RigWorkDir();
    const std::string built = BuiltProgram("xconsole/kvxconX");
    const std::string builtDir = built.substr(0, built.rfind('/') + 1);
    for (const char* name : {"kvxconX", "kvxconX.ico", "bitmaps"}) {
        unlink((dir + "/" + name).c_str());
        ASSERT_EQ(symlink((builtDir + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
    }
    r.Console.Name = "console";
    r.Console.TracePath = dir + "/console.trace";
    unlink(r.Console.TracePath.c_str());
    ASSERT_EQ(StartRigProcess({dir + "/kvxconX", "-a", SessionCode, "-StandAlone"},
                              {"DISPLAY=" + r.X.Name, "KVX_CONSOLE_TRACE=" + r.Console.TracePath,
                               "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS, "TZ=UTC",
                               env},
                              dir + "/console", r.Console.Proc),
              0);
    ASSERT_TRUE(WaitTrace(r.Console, "ready", "", kStartMs)) << RigStderr(r.Console.Proc);
    ASSERT_TRUE(WaitTrace(r.Console, "poll", "type=0 status=17", kWaitMs));
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0) {
    const DriverReply reply = Drive(r.Driver, r.Console, command);
    EXPECT_TRUE(reply.Answered) << command << "\n" << RigStderr(r.Console.Proc);
    EXPECT_EQ(reply.Rc, wantRc) << command << " -> " << reply.Text;
    return reply.Text;
}

// A command that runs a modal loop answers only when the loop ends.
void Begin(Rig& r, const std::string& command) {
    ASSERT_GE(SendDriverCommand(r.Driver, command), 0) << command;
}

int Count(Rig& r, const std::string& event, const std::string& part, int from = 0) {
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    int n = 0;
    for (int i = from; (i = FindTrace(lines, event, part, i)) >= 0; ++i) ++n;
    return n;
}

int TraceSize(Rig& r) { return static_cast<int>(ReadTrace(r.Console).size()); }

// The row the last "logview found" line names, -1 when none from `from` on.
int FoundRow(Rig& r, int from) {
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    int row = -1;
    for (int i = from; (i = FindTrace(lines, "logview", "found", i)) >= 0; ++i)
        row = std::stoi(lines[static_cast<size_t>(i)].Fields.back().substr(4));
    return row;
}

// "selection first count items" of a list.
std::vector<int> ListState(Rig& r, int id) {
    const std::string text = Do(r, "read " + std::to_string(id));
    std::istringstream in(text.substr(0, text.find('|')));
    std::vector<int> out;
    for (int n; in >> n;) out.push_back(n);
    return out;
}

void ExpectCleanExit(Rig& r) {
    kill(r.Console.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(r.Console.Proc, 10000));
    const std::string err = RigStderr(r.Console.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(LogViewerE2e, ReadsOnlyWhatItShowsSwitchesByTimeExportsAndClears) {
    // 200 power records ten minutes apart; battery records twenty minutes
    // apart, five minutes after them.
    const std::int32_t t0 = static_cast<std::int32_t>(std::time(nullptr)) - 200 * 600 - 86400;
    Bytes power, battery;
    for (int i = 0; i < 200; ++i) {
        PowerLogRecord p{};
        p.LogTime = t0 + i * 600;
        p.LogEvent = static_cast<std::uint16_t>(i % 2 ? 15 : 14);
        p.LogMinutes = 1000;
        Append(power, p);
    }
    for (int i = 0; i < 100; ++i) {
        BatteryLogRecord b{};
        b.LogTime = t0 + 300 + i * 1200;
        b.LogState = static_cast<std::int8_t>(i % 4);
        Append(battery, b);
    }
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, {{"kvx.log", power}, {"kvx.tzk", battery}}));

    Begin(r, "menu 71");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "open 1300", kWaitMs));
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "size", kWaitMs));
    // The monitor's own start records follow the seeded ones.
    std::vector<int> list;
    ASSERT_TRUE(WaitFor(
        [&] {
            list = ListState(r, 1302);
            return list.size() == 4 && list[2] >= 200 && list[0] == list[2] - 1 &&
                   Count(r, "send", "type=18") > 0 && Count(r, "reply", "type=18 status=17") > 0;
        },
        kWaitMs, 200));
    const int records = list[2];
    EXPECT_GE(list[1] + 14, records - 1);  // the last row is in view
    WaitFor([] { return false; }, 1500, 500);
    // Only the pages of the shown rows: 15 rows are at most 4 pages.
    EXPECT_LE(Count(r, "send", "type=18"), 4);
    Screenshot(r.X, "power-log");

    // Row 100 (t0 + 60000) lies between battery rows 49 (t0 + 59100) and 50
    // (t0 + 60300): the battery log lands on the higher.
    Do(r, "set 1302 100");
    ASSERT_TRUE(WaitFor([&] { return ListState(r, 1302)[0] == 100; }, kWaitMs, 200));
    int mark = TraceSize(r);
    Do(r, "press 1304");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "open 1400", kWaitMs));
    ASSERT_TRUE(WaitFor([&] { return FoundRow(r, mark) >= 0; }, kWaitMs, 200));
    EXPECT_EQ(FoundRow(r, mark), 50);
    EXPECT_EQ(ListState(r, 1402)[0], 50);
    // And back: the power log's row 100 again.
    mark = TraceSize(r);
    Do(r, "press 1404");
    ASSERT_TRUE(WaitFor([&] { return FoundRow(r, mark) >= 0; }, kWaitMs, 200));
    EXPECT_EQ(FoundRow(r, mark), 100);
    EXPECT_EQ(ListState(r, 1302)[0], 100);

    // Export: every record, cut to 74 characters, mode 0644.
    Begin(r, "press 1306");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "Exported this Log to File:", kWaitMs));
    Do(r, "box ok");
    const std::vector<std::string> lines = FileLines("/tmp/pwrlog.txt");
    EXPECT_EQ(static_cast<int>(lines.size()), records);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 74u) << l;
    struct stat st;
    ASSERT_EQ(stat("/tmp/pwrlog.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A link planted in its place is left alone, and so is what it names.
    ASSERT_TRUE(WriteFileBytes("/tmp/canary", "keep\n", 5));
    ASSERT_EQ(unlink("/tmp/pwrlog.txt"), 0);
    ASSERT_EQ(symlink("/tmp/canary", "/tmp/pwrlog.txt"), 0);
    mark = TraceSize(r);
    Begin(r, "press 1306");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "while writing the log file", kWaitMs));
    Do(r, "box ok");
    EXPECT_EQ(FileLines("/tmp/canary"), std::vector<std::string>{"keep"});
    unlink("/tmp/pwrlog.txt");

    // Clear, authorised: the log holds its cleared record and so does the list.
    Begin(r, "press 1303");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "All data in this log file will be lost", kWaitMs));
    Do(r, "box ok");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "cleared status=17", kWaitMs));
    ASSERT_TRUE(WaitFor([&] { return ListState(r, 1302)[2] == 1; }, kWaitMs, 200));
    EXPECT_EQ(FileSizeOf(InstallPath(r.Inst, "kvx.log")), 12);

    Do(r, "press 1305");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "closed", kWaitMs));
    ExpectCleanExit(r);
}
