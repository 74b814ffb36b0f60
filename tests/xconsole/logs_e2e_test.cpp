// The log viewers and the periodic-log graph in the real console on Xvfb
// against a real Kvxc with seeded logs (inside kvx-isolate, its own /tmp),
// steered through the console's control driver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/local_relay.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/log_view.h"
#include "xconsole/dialogs/periodic_graph.h"
#include "xconsole/framework/palette.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up
constexpr int kWaitMs = 20000;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
void Append(Bytes& b, const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// Power records `first` to `end` (not included), `spacing` seconds apart
// from `t0`; mains back (15) on odd ones when `alternate`, else all lost (14).
Bytes PowerRecords(std::int32_t t0, int first, int end, int spacing, bool alternate) {
    Bytes b;
    for (int i = first; i < end; ++i) {
        PowerLogRecord p{};
        p.LogTime = t0 + i * spacing;
        p.LogEvent = static_cast<std::uint16_t>(alternate && i % 2 ? 15 : 14);
        p.LogMinutes = 1000;
        Append(b, p);
    }
    return b;
}

struct Rig {
    Installation Inst;
    MonitorProcess Mon;
    LocalRelay Relay;  // when a test puts one before the monitor
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Console;
    ~Rig() { StopMonitor(Mon); }
};

// Kvxc with the given files in its directory, and a console in stand-alone
// mode started from a link in the test's directory, so that what it keeps
// beside itself (kvxgraph.ini) stays there. With a rule, the console talks
// to the monitor through a relay that follows it.
void Start(Rig& r, const std::vector<std::pair<std::string, Bytes>>& files,
           const std::string& screen = "1024x768x24", const std::string& code = SessionCode,
           const std::vector<std::string>& consoleEnv = {}, RelayRule relay = nullptr) {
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
    if (relay) {
        ASSERT_EQ(r.Relay.Start(std::move(relay)), 0);
    }

    ASSERT_EQ(StartXServer(r.X, 1, screen), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    const std::string dir = RigWorkDir();
    const std::string built = BuiltProgram("xconsole/kvxconX");
    const std::string builtDir = built.substr(0, built.rfind('/') + 1);
    for (const char* name : {"kvxconX", "kvxconX.ico", "kvxconX.hlp", "kvxconX.mfg", "bitmaps"}) {
        unlink((dir + "/" + name).c_str());
        ASSERT_EQ(symlink((builtDir + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
    }
    r.Console.Name = "console";
    r.Console.TracePath = dir + "/console.trace";
    unlink(r.Console.TracePath.c_str());
    std::vector<std::string> environment =
        {"DISPLAY=" + r.X.Name, "KVX_CONSOLE_TRACE=" + r.Console.TracePath,
         "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS, "TZ=UTC", env};
    environment.insert(environment.end(), consoleEnv.begin(), consoleEnv.end());
    ASSERT_EQ(StartRigProcess({dir + "/kvxconX", "-a", code, "-StandAlone"}, environment,
                              dir + "/console", r.Console.Proc),
              0);
    ASSERT_TRUE(WaitTrace(r.Console, "ready", "", kStartMs)) << RigStderr(r.Console.Proc);
    ASSERT_TRUE(WaitTrace(r.Console, "poll", "type=0 status=17", kWaitMs));
}

// The end of the console's trace, for a failure's message.
std::string TraceTail(Rig& r, size_t n = 40) {
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    std::vector<std::string> kept;
    for (const TraceLine& l : lines)
        if (l.Event != "send" && l.Event != "reply" && l.Event != "poll" && l.Event != "status")
            kept.push_back(std::to_string(l.Ms) + " " + l.Event + " " + l.Text + "\n");
    std::string out;
    for (size_t i = kept.size() > n ? kept.size() - n : 0; i < kept.size(); ++i) out += kept[i];
    return out;
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0) {
    const DriverReply reply = Drive(r.Driver, r.Console, command);
    EXPECT_TRUE(reply.Answered) << command << "\n" << RigStderr(r.Console.Proc) << TraceTail(r);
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

std::vector<long long> TraceNumbers(const std::string& text) {
    std::vector<long long> out;
    std::string word;
    for (char c : text + " ") {
        if ((c >= '0' && c <= '9') || (c == '-' && word.empty())) {
            word += c;
        } else {
            if (!word.empty() && word != "-") out.push_back(std::stoll(word));
            word.clear();
        }
    }
    return out;
}

// The fields of the last trace line of `event` containing `part`.
std::vector<long long> LastTrace(Rig& r, const std::string& event, const std::string& part) {
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    int last = -1;
    for (int i = 0; (i = FindTrace(lines, event, part, i)) >= 0; ++i) last = i;
    return last < 0 ? std::vector<long long>{}
                    : TraceNumbers(lines[static_cast<size_t>(last)].Text);
}

// Answers every box that stands open from trace line `from` on but one
// whose text holds `keep` (none when empty); true when that one is open.
bool AnswerBoxesBut(Rig& r, int from, const std::string& keep) {
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    int opened = 0, closed = 0, last = -1;
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<size_t>(i)].Event == "box") {
            ++opened;
            last = i;
        } else if (lines[static_cast<size_t>(i)].Event == "box-done") {
            ++closed;
        }
    }
    if (opened <= closed) return false;
    if (!keep.empty() && lines[static_cast<size_t>(last)].Text.find(keep) != std::string::npos)
        return true;
    Drive(r.Driver, r.Console, "box ok");
    return false;
}

}  // namespace

TEST(LogViewerE2e, ReadsOnlyWhatItShowsSwitchesByTimeExportsAndClears) {
    // 200 power records ten minutes apart; battery records twenty minutes
    // apart, five minutes after them.
    const std::int32_t t0 = static_cast<std::int32_t>(std::time(nullptr)) - 200 * 600 - 86400;
    const Bytes power = PowerRecords(t0, 0, 200, 600, true);
    Bytes battery;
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

    // Export: every record, cut to 74 characters, mode 0644; the records
    // added since the list's last size too.
    const Bytes added = PowerRecords(t0, 200, 207, 600, false);
    {
        std::ofstream log(InstallPath(r.Inst, "kvx.log"), std::ios::binary | std::ios::app);
        log.write(reinterpret_cast<const char*>(added.data()),
                  static_cast<std::streamsize>(added.size()));
        ASSERT_TRUE(log.good());
    }
    Begin(r, "press 1306");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "Exported this Log to File:", kWaitMs));
    Do(r, "box ok");
    // The log as long as the export found it: the monitor may have logged
    // more of its own since `records` was read.
    const std::vector<long long> exported = LastTrace(r, "logview", "export /tmp/pwrlog.txt");
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_GE(exported[2], records + 7);
    EXPECT_EQ(exported[1], exported[2]);
    const std::vector<std::string> lines = FileLines("/tmp/pwrlog.txt");
    EXPECT_EQ(static_cast<long long>(lines.size()), exported[2]);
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

    // With the monitor gone the export cannot learn the log's size: it
    // exports nothing and says so.
    StopMonitor(r.Mon);
    Begin(r, "press 1306");
    const std::string notExported = "This Log was not exported: its size could not be read!";
    ASSERT_TRUE(WaitTrace(r.Console, "box", notExported, kWaitMs)) << TraceTail(r);
    const std::vector<TraceLine> boxes = ReadTrace(r.Console);
    const int box = FindTrace(boxes, "box", notExported);
    ASSERT_GE(box, 0);
    EXPECT_NE(boxes[static_cast<size_t>(box)].Text.find(
                  "Unable to deliver UDP message to the Power Monitor. /tmp/pwrlog.txt is empty."),
              std::string::npos)
        << boxes[static_cast<size_t>(box)].Text;
    Do(r, "box ok");
    const std::vector<long long> ended = LastTrace(r, "logview", "export /tmp/pwrlog.txt");
    EXPECT_EQ(ended, (std::vector<long long>{StatusSendFailed, 0, 0}));
    EXPECT_EQ(FileSizeOf("/tmp/pwrlog.txt"), 0);

    Do(r, "press 1305");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "closed", kWaitMs));
    ExpectCleanExit(r);
}

// A 6,000-record log whose pages stop being answered mid-export: a relay
// before the monitor's local socket passes nothing more of the console's
// once the export asks for record 600, as a monitor that stopped there.
// The export asks that page again, then says it is incomplete and that its
// file holds the log's first 600 records; the viewer, scrolled to rows it
// has not read, says that the log is incomplete and shows them as not
// read; it reads them once the monitor answers again.
TEST(LogViewerE2e, UnansweredPagesMakeTheExportAndTheViewSayIncomplete) {
    const std::int32_t t0 = static_cast<std::int32_t>(std::time(nullptr)) - 6000 * 60 - 86400;
    const Bytes power = PowerRecords(t0, 0, 6000, 60, true);
    // Armed for the export; then, from the page of record 600 on, nothing
    // passes until the test opens the way again.
    std::atomic<bool> armed{false}, cut{false};
    const RelayRule cutAt600 = [&](const Received& q) {
        if (!armed) return RelayStep::Pass;
        if (!cut && q.Type == MsgGetPowerLogLines && PageFirstRecord(q) == 600) cut = true;
        return cut ? RelayStep::Drop : RelayStep::Pass;
    };
    Rig r;
    // The console's clock ten times as fast: its requests' deadlines and
    // its pauses before asking again pass sooner.
    ASSERT_NO_FATAL_FAILURE(Start(r, {{"kvx.log", power}}, "1024x768x24", SessionCode,
                                  {"KVX_TIME_SCALE=10"}, cutAt600));

    // The log's size and lines as the viewer shows and exports them, read
    // from the monitor over a socket of the test's own.
    ClientSocket sock;
    Received a;
    ASSERT_TRUE(OpenAndLogIn(r.Mon, sock, SessionCode, a, kWaitMs, 500));
    ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgGetPowerLogSize, nullptr, 0, a));
    std::uint32_t records = 0;
    std::memcpy(&records, a.Payload.data(), sizeof records);
    ASSERT_GE(records, 6000u);
    const auto logLines = [&](std::uint32_t first, std::uint32_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            LogTextPage page{};
            page.FirstIndex = first + static_cast<std::uint32_t>(lines.size());
            page.LineCount = LogPageLines;
            // The status byte is read raw: Xlib takes the name Status.
            if (!Exchange(sock, LocalEndpoint(), MsgGetPowerLogLines, &page, sizeof page, a) ||
                a.Raw.size() < 2 || a.Raw[1] != StatusOk)
                break;
            std::memcpy(&page, a.Payload.data(), sizeof page);
            if (page.LineCount == 0) break;
            for (int i = 0; i < page.LineCount && i < LogPageLines && lines.size() < count; ++i) {
                char line[LogRowChars + 1];
                NormaliseLogLine(page.Lines[i], line);
                lines.emplace_back(line);
            }
        }
        return lines;
    };

    Begin(r, "menu 71");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "size", kWaitMs));
    ASSERT_TRUE(WaitFor([&] { return ListState(r, 1302)[2] == static_cast<int>(records); }, kWaitMs,
                        200));
    armed = true;
    Begin(r, "press 1306");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "The export of this Log is incomplete!", kWaitMs))
        << TraceTail(r);
    WaitFor([] { return false; }, 800, 800);  // the box drawn
    Screenshot(r.X, "export-incomplete");
    const std::vector<long long> ended = LastTrace(r, "logview", "export /tmp/pwrlog.txt");
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_TRUE(IsUnanswered(static_cast<int>(ended[0]))) << ended[0];
    const long long written = 600;
    EXPECT_EQ(ended[1], written);
    EXPECT_EQ(ended[2], records);
    EXPECT_EQ(Count(r, "logview", "export ask again 600"), LogPageAskings - 1);
    const std::string held =
        "Only records 1 to 600 of " + std::to_string(records) + " are in /tmp/pwrlog.txt.";
    EXPECT_EQ(Count(r, "box", held), 1) << TraceTail(r);
    Do(r, "box ok");
    const std::vector<std::string> file = FileLines("/tmp/pwrlog.txt");
    ASSERT_EQ(static_cast<long long>(file.size()), written);

    // Rows far from those read: their page stays unanswered. Boxes for the
    // size, which goes unanswered too, are answered as they come.
    const int mark = TraceSize(r);
    Do(r, "set 1302 3000");
    ASSERT_TRUE(WaitFor([&] { return AnswerBoxesBut(r, mark, "This log is incomplete"); }, 60000,
                        200))
        << TraceTail(r);
    WaitFor([] { return false; }, 800, 800);
    Screenshot(r.X, "view-incomplete");
    Do(r, "box ok");
    const auto shown = [&] {
        const std::string text = Do(r, "read 1302");
        return text.substr(text.find('|') + 1);
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            AnswerBoxesBut(r, mark, "");
            return shown().find(LogRowNotRead) != std::string::npos;
        },
        kWaitMs, 200));
    EXPECT_EQ(Count(r, "box", "This log is incomplete", mark), 1);

    // Answered again: the rows are read; and the export held the log's
    // first lines.
    armed = false;
    cut = false;
    EXPECT_EQ(file, logLines(0, static_cast<std::uint32_t>(written)));
    const std::vector<std::string> row3000 = logLines(3000, 1);
    ASSERT_EQ(row3000.size(), 1u);
    ASSERT_TRUE(WaitFor(
        [&] {
            AnswerBoxesBut(r, mark, "");
            return FindTrace(ReadTrace(r.Console), "logview", "answered again", mark) >= 0;
        },
        kWaitMs, 200))
        << TraceTail(r);
    ASSERT_TRUE(WaitFor(
        [&] {
            AnswerBoxesBut(r, mark, "");
            const std::string text = shown();
            return text.find(LogRowNotRead) == std::string::npos &&
                   text.find(row3000[0]) != std::string::npos;
        },
        kWaitMs, 200))
        << shown();
    AnswerBoxesBut(r, mark, "");
    Do(r, "press 1305");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "closed", kWaitMs));
    ExpectCleanExit(r);
}

TEST(LogViewerE2e, ClearIsOffForAConsoleWithoutTheAccessCode) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, {}, "1024x768x24", "not the code"));
    Begin(r, "menu 72");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "open 1400", kWaitMs));
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "size", kWaitMs));
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    EXPECT_GE(FindTrace(lines, "logview", "button 1403 0"), 0);
    EXPECT_LT(FindTrace(lines, "logview", "button 1403 1"), 0);
    EXPECT_GE(FindTrace(lines, "logview", "button 1404 1"), 0);  // the power log is there
    Screenshot(r.X, "battery-log");
    Do(r, "press 1405");
    ASSERT_TRUE(WaitTrace(r.Console, "logview", "closed", kWaitMs));
    ExpectCleanExit(r);
}

// ---- Periodic-log graph ---------------------------------------------------------

namespace {

std::string DayName(std::time_t t) { return "Log/" + DataLogDayFile(t); }

// Day files of data-log lines: a sample ("NoData" for an input of -1) or
// an event's text.
struct DayFiles {
    std::vector<std::pair<std::string, Bytes>> Files;
    void Add(std::time_t t, const std::string& rest) {
        char head[64];
        std::snprintf(head, sizeof head, "\"Sample\",\"%010u\",", static_cast<unsigned>(t));
        const std::string line = head + rest + "\n";
        const std::string name = DayName(t);
        if (Files.empty() || Files.back().first != name) Files.push_back({name, {}});
        Files.back().second.insert(Files.back().second.end(), line.begin(), line.end());
    }
    void Sample(std::time_t t, bool input) {
        Add(t, std::string(input ? "\"115.00\"," : "\"NoData\",") +
                   "\"50.00\",\"118.00\",\"300.00\",\"27.00\"");
    }
    void Event(std::time_t t, const char* text) { Add(t, std::string(" \"") + text + "\""); }
};

// The screen's pixels as 0xRRGGBB.
struct PlotPixels {
    Display* Dpy = nullptr;
    ~PlotPixels() {
        if (Dpy) XCloseDisplay(Dpy);
    }
    std::vector<unsigned> Column(int x, int top, int bottom) {
        std::vector<unsigned> out;
        XImage* image = XGetImage(Dpy, DefaultRootWindow(Dpy), x, top, 1,
                                  static_cast<unsigned>(bottom - top + 1), AllPlanes, ZPixmap);
        if (!image) return out;
        for (int y = 0; y <= bottom - top; ++y)
            out.push_back(static_cast<unsigned>(XGetPixel(image, 0, y)) & 0xffffffu);
        XDestroyImage(image);
        return out;
    }
};

unsigned Rgb(int palette) {
    const PaletteColor& c = g_ConsolePalette[palette];
    return static_cast<unsigned>((c.Red >> 8) << 16 | (c.Green >> 8) << 8 | (c.Blue >> 8));
}

bool Holds(const std::vector<unsigned>& pixels, int palette) {
    for (unsigned p : pixels)
        if (p == Rgb(palette)) return true;
    return false;
}

}  // namespace

TEST(PeriodicGraphE2e, ReadsPagesDrawsFailuresGapsAndStopsAndKeepsItsSettings) {
    const std::time_t now = std::time(nullptr);
    const std::time_t s = now - 5 * 3600 - now % 300;
    DayFiles days;
    for (std::time_t t = s; t < s + 3600; t += 300) days.Sample(t, true);
    days.Event(s + 1200, "Power failure");
    days.Event(s + 2100, "Power restored");
    // Two hours without a line, then an hour without input readings.
    for (std::time_t t = s + 3 * 3600; t < s + 4 * 3600; t += 300) days.Sample(t, false);
    days.Event(s + 4 * 3600, "Log stopped");
    days.Event(s + 4 * 3600 + 600, "Log started");
    for (std::time_t t = s + 4 * 3600 + 900; t < s + 5 * 3600; t += 300) days.Sample(t, true);

    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, days.Files));
    // A hostile settings file: every field out of range, or cut short.
    GraphSettings hostile;
    SetGraphDefaults(&hostile);
    hostile.ZoomLevel = 99;
    hostile.LeftAxis = 7;
    hostile.Colour[1] = 200;
    hostile.Span[0] = 0;
    const std::string ini = RigWorkDir() + "/kvxgraph.ini";
    ASSERT_TRUE(WriteFileBytes(ini, &hostile, sizeof hostile));

    Begin(r, "menu 73");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "open level=1", kWaitMs));
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "page status=17", kWaitMs));
    // Six hours: every record in view, two full pages and a short one.
    for (int i = 0; i < 3; ++i) Do(r, "press 3811");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "view level=4", kWaitMs));
    const int mark = FindTrace(ReadTrace(r.Console), "graph", "view level=4");
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<TraceLine> lines = ReadTrace(r.Console);
            for (int i = mark; (i = FindTrace(lines, "graph", "page status=17", i)) >= 0; ++i)
                if (TraceNumbers(lines[static_cast<size_t>(i)].Text).back() < 20) return true;
            return false;
        },
        kWaitMs, 200));
    // The first request of the dialog was the setup, then the dates and pages.
    const std::vector<TraceLine> lines = ReadTrace(r.Console);
    const int setup = FindTrace(lines, "send", "type=89");
    ASSERT_GE(setup, 0);
    EXPECT_LT(setup, FindTrace(lines, "send", "type=93"));
    EXPECT_LT(FindTrace(lines, "send", "type=93"), FindTrace(lines, "send", "type=92"));
    // A full page is followed at once by the next request.
    {
        const std::vector<TraceLine> l = ReadTrace(r.Console);
        const int full = FindTrace(l, "graph", "page status=17 count=20", mark);
        ASSERT_GE(full, 0);
        const int next = FindTrace(l, "graph", "page from=", full);
        ASSERT_GE(next, 0);
        EXPECT_LT(l[static_cast<size_t>(next)].Ms - l[static_cast<size_t>(full)].Ms, 1000);
    }
    // A short page waits 15 s for the next.
    const int polls = Count(r, "send", "type=92");
    EXPECT_FALSE(WaitFor([&] { return Count(r, "send", "type=92") > polls; }, 12000, 500));
    EXPECT_TRUE(WaitFor([&] { return Count(r, "send", "type=92") > polls; }, 8000, 200));

    // Pixels: the plot's place on the screen and the view from the trace.
    const std::vector<long long> layout = LastTrace(r, "graph", "layout");
    ASSERT_EQ(layout.size(), 7u);
    const int left = static_cast<int>(layout[0]), right = static_cast<int>(layout[2]);
    const int sTop = static_cast<int>(layout[4]), sBottom = static_cast<int>(layout[5]);
    const int width = static_cast<int>(layout[6]);
    const long long end = LastTrace(r, "graph", "view level=4")[1];
    const std::vector<int> at = [&] {
        std::istringstream in(Do(r, "root 3803 drawarea"));
        std::vector<int> v;
        for (int n; in >> n;) v.push_back(n);
        return v;
    }();
    ASSERT_GE(at.size(), 2u);
    auto columnX = [&](std::time_t t) {
        return at[0] + left + static_cast<int>((width - 1LL) * (21600 + t - end) / 21600);
    };
    PlotPixels screen;
    screen.Dpy = XOpenDisplay(r.X.Name.c_str());
    ASSERT_NE(screen.Dpy, nullptr);
    Screenshot(r.X, "graph-zoom4");
    // Red wedges above the scale over the failure.
    const std::vector<unsigned> failed =
        screen.Column(columnX(s + 1600), at[1] + sTop - 3, at[1] + sTop - 1);
    EXPECT_TRUE(Holds(failed, 9));
    // No channel inside the gap; the other channels where the input reads NoData.
    const std::vector<unsigned> gap =
        screen.Column(columnX(s + 2 * 3600), at[1] + sTop, at[1] + sBottom);
    for (int c : {10, 11, 9, 12}) EXPECT_FALSE(Holds(gap, c)) << c;
    const std::vector<unsigned> noInput =
        screen.Column(columnX(s + 3 * 3600 + 1800), at[1] + sTop, at[1] + sBottom);
    EXPECT_FALSE(Holds(noInput, 10));  // no input voltage
    EXPECT_TRUE(Holds(noInput, 11));   // output voltage
    EXPECT_TRUE(Holds(noInput, 12));   // load
    // Logging stopped: grey background.
    const std::vector<unsigned> stopped =
        screen.Column(columnX(s + 4 * 3600 + 300), at[1] + sTop, at[1] + sBottom);
    EXPECT_TRUE(Holds(stopped, 8));
    EXPECT_LT(right - left, 701);

    // Zoom limits: level 10 has no "Zoom Out", level 0 no "Zoom In".
    for (int i = 0; i < 8; ++i) Do(r, "press 3811");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "view level=10", kWaitMs));
    EXPECT_EQ(LastTrace(r, "graph", "view level=10").back(), 0);
    Do(r, "press 3811");
    WaitFor([] { return false; }, 300, 300);
    EXPECT_EQ(LastTrace(r, "graph", "view level=").front(), 10);
    Screenshot(r.X, "graph-zoom10");
    for (int i = 0; i < 10; ++i) Do(r, "press 3810");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "view level=0", kWaitMs));
    EXPECT_EQ(LastTrace(r, "graph", "view level=0")[2], 0);
    // A click at level 0 centres the view on the clicked time.
    const long long before = LastTrace(r, "graph", "view level=0")[1];
    const int x = at[0] + (left + right) / 2, y = at[1] + (sTop + sBottom) / 2;
    ASSERT_TRUE(XDoTool(r.X, {"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(XDoTool(r.X, {"click", "1"}));
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "click", kWaitMs));
    const long long clicked = before - 1800 + ((left + right) / 2 - left) * 1800LL / (right - left);
    ASSERT_TRUE(WaitFor([&] { return LastTrace(r, "graph", "view level=0")[1] != before; }, kWaitMs,
                        100));
    const long long centred = clicked + 900;
    EXPECT_EQ(LastTrace(r, "graph", "view level=0")[1], centred - centred % 60);

    // Choices kept: zoom 1, failures as background, channel 3 shown.
    Do(r, "press 3810", 0);
    Do(r, "press 3811");
    Do(r, "press 3813");
    Do(r, "press 3823");
    Screenshot(r.X, "graph-zoom1");
    Do(r, "press 3801");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "closed", kWaitMs));
    GraphSettings want;
    SetGraphDefaults(&want);
    want.ZoomLevel = 1;
    want.FailuresAsBackground = 1;
    want.Shown[3] = 1;
    Bytes got;
    ASSERT_TRUE(ReadFileBytes(ini, got));
    ASSERT_EQ(got.size(), sizeof want);
    EXPECT_EQ(std::memcmp(got.data(), &want, sizeof want), 0);
    struct stat st;
    ASSERT_EQ(lstat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Reopened, the graph starts from them.
    Begin(r, "menu 73");
    ASSERT_TRUE(WaitFor([&] { return Count(r, "graph", "open level=1") == 2; }, kWaitMs, 100));
    EXPECT_EQ(Do(r, "read 3813"), "1");
    EXPECT_EQ(Do(r, "read 3823"), "1");

    // Clear Log, authorised: the day files emptied, "Logs cleared" written.
    Do(r, "press 3802");
    ASSERT_TRUE(WaitTrace(r.Console, "box", "All data in this log file will be lost", kWaitMs));
    Do(r, "box ok");
    ASSERT_TRUE(WaitFor(
        [&] {
            std::string text;
            for (const auto& [name, bytes] : days.Files)
                text += ReadFileText(InstallPath(r.Inst, name));
            text += ReadFileText(InstallPath(r.Inst, DayName(std::time(nullptr))));
            return text.find("115.00") == std::string::npos &&
                   text.find("Logs cleared") != std::string::npos;
        },
        kWaitMs, 200));
    Do(r, "press 3801");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "closed", kWaitMs));
    ExpectCleanExit(r);
}

TEST(PeriodicGraphE2e, ThirtyOneDaysOnAWideScreenStartAtThePlotsLeftEdge) {
    // An hourly sample for 32 days; the widest zoom shows the last 31.
    const std::time_t now = std::time(nullptr);
    DayFiles days;
    for (std::time_t t = now - 32 * 86400 - now % 3600; t < now; t += 3600) days.Sample(t, true);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, days.Files, "2560x1440x24"));
    GraphSettings s;
    SetGraphDefaults(&s);
    s.ZoomLevel = 10;
    ASSERT_TRUE(WriteFileBytes(RigWorkDir() + "/kvxgraph.ini", &s, sizeof s));

    Begin(r, "menu 73");
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "open level=10", kWaitMs));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<TraceLine> l = ReadTrace(r.Console);
            for (int i = 0; (i = FindTrace(l, "graph", "page status=17", i)) >= 0; ++i)
                if (TraceNumbers(l[static_cast<size_t>(i)].Text).back() < 20) return true;
            return false;
        },
        kWaitMs, 200));
    WaitFor([] { return false; }, 500, 500);
    const std::vector<long long> layout = LastTrace(r, "graph", "layout");
    ASSERT_EQ(layout.size(), 7u);
    std::istringstream in(Do(r, "root 3803 drawarea"));
    int x = 0, y = 0;
    ASSERT_TRUE(in >> x >> y);
    PlotPixels screen;
    screen.Dpy = XOpenDisplay(r.X.Name.c_str());
    ASSERT_NE(screen.Dpy, nullptr);
    // The first hour of the view lies within the first columns.
    std::vector<unsigned> first;
    for (int k = 0; k < 3; ++k) {
        const std::vector<unsigned> c = screen.Column(x + static_cast<int>(layout[0]) + k,
                                                      y + static_cast<int>(layout[4]),
                                                      y + static_cast<int>(layout[5]));
        first.insert(first.end(), c.begin(), c.end());
    }
    EXPECT_TRUE(Holds(first, 11)) << "plot width " << layout[6];
    Screenshot(r.X, "graph-31-days");
    // A window-manager close acts as "Done": the settings are written.
    std::istringstream root(Do(r, "root 0"));
    std::string word, window;
    while (root >> word) window = word;
    unlink((RigWorkDir() + "/kvxgraph.ini").c_str());
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, r.X.Name));
    ASSERT_TRUE(SendDeleteWindow(probe, std::stoul(window, nullptr, 16)));
    ASSERT_TRUE(WaitTrace(r.Console, "graph", "closed", kWaitMs));
    EXPECT_EQ(FileSizeOf(RigWorkDir() + "/kvxgraph.ini"), GraphSettingsSize);
    ExpectCleanExit(r);
}
