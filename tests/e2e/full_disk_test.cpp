// The monitor's logs on a full disk, end to end: a real Kvxc with the
// simulated ASCII UPS, whose kvx.log and kvx.tzk, or whose data log's
// directory, lie on a small tmpfs of their own (mounted on the harness's
// private host), filled up to the last page. A record or a line that
// crosses into a new page finds no room for all of it.
//
// Run only through tests/harness/kvx-isolate (see logs.cmake).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Full";
constexpr const char* Disk = "/tmp/small-disk";
// 341 power records end 4 bytes short of a page, 512 battery records fill one.
constexpr int PowerRecords = 341;
constexpr int BatteryRecords = 512;

using Bytes = std::vector<std::uint8_t>;

Bytes FileBytes(const std::string& path) {
    Bytes b;
    ReadFileBytes(path, b);
    return b;
}

// `count` whole records of a quiet past, a second apart, each filled in by
// `fill`.
template <typename Record, typename Fill>
Bytes Records(int count, Fill fill) {
    Bytes b;
    for (int i = 0; i < count; ++i) {
        Record r = {};
        r.LogTime = 1735639200 + i;
        fill(r);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
        b.insert(b.end(), p, p + sizeof r);
    }
    return b;
}

// Writes zeros into `path` until the disk is full.
bool FillDisk(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> zeros(4096, 0);
    ssize_t n;
    do {
        n = write(fd, zeros.data(), zeros.size());
    } while (n > 0);
    const bool full = errno == ENOSPC;
    close(fd);
    return full;
}

// A Kvxc installation on the simulator's line: quiet alerts, a 2-s delay
// for the power failure; `adjust` sets the rest of kvx.cfg.
template <typename Adjust>
void Install(AsciiUpsSim& sim, Installation& inst, Adjust adjust) {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(Code);
    spec.Config.UpsType = 0;
    spec.Config.WinkTime = 2;
    adjust(spec.Config);
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
}

int Lines(const std::vector<std::string>& ring, const std::string& tail) {
    int n = 0;
    for (const std::string& l : ring)
        n += l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    return n;
}

}  // namespace

// The start's records and those of a power failure find the disk full: each
// is taken back whole, so both logs keep their whole records; the consoles
// read them on (17, 18, 20, 21 answer 0), each failure is reported once, and
// the countdown still ends in the system shutdown. Once there is room, the
// next record goes in whole.
TEST(FullDisk, LogsKeepWholeRecordsAndTheShutdownGoesOn) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(mkdir(Disk, 0755), 0);
    ASSERT_TRUE(RunHostCommand(std::string("mount -t tmpfs -o size=16k,mode=0755 tmpfs ") + Disk));
    const std::string log = std::string(Disk) + "/kvx.log";
    const std::string tzk = std::string(Disk) + "/kvx.tzk";
    const Bytes power = Records<PowerLogRecord>(PowerRecords, [](PowerLogRecord& r) {
        r.LogEvent = 6;  // monitor started
        r.LogMinutes = 1000;
    });
    const Bytes battery = Records<BatteryLogRecord>(BatteryRecords, [](BatteryLogRecord& r) {
        r.LogState = BatteryLogStarted;
    });
    ASSERT_TRUE(WriteFileBytes(log, power.data(), power.size()));
    ASSERT_TRUE(WriteFileBytes(tzk, battery.data(), battery.size()));
    ASSERT_TRUE(FillDisk(std::string(Disk) + "/filler"));

    // A minute of countdown takes six seconds.
    ScopedTimeScale scale(10);
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(Install(sim, inst, [](ConfigRecord& c) {
        c.CountdownTime = 1;
        c.ShutdownLead = 0;
    }));
    ASSERT_EQ(symlink(log.c_str(), InstallPath(inst, "kvx.log").c_str()), 0);
    ASSERT_EQ(symlink(tzk.c_str(), InstallPath(inst, "kvx.tzk").c_str()), 0);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = {"-poll", "1"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket sock;
    Received a;
    ASSERT_TRUE(OpenAndLogIn(proc, sock, Code, a, StepMs, 500)) << MonitorStderr(proc);
    const std::string powerFailed = "Unable to write the power event log";
    const std::string batteryFailed = "Unable to write the battery management log";
    std::vector<std::string> ring = EventRingLines(sock);
    EXPECT_EQ(Lines(ring, powerFailed), 1) << ::testing::PrintToString(ring);
    EXPECT_EQ(Lines(ring, batteryFailed), 1) << ::testing::PrintToString(ring);

    FailUtility(sim, true);
    ASSERT_TRUE(WaitFor([&] { return !RecordedCalls(inst, "shutdown").empty(); }, StepMs))
        << ::testing::PrintToString(EventRingLines(sock));
    ASSERT_TRUE(WaitForEvent(sock, EventShutdownBegunCode, StepMs));
    // The failure's events, the countdown and the shutdown all went
    // unlogged, and none of them was reported again.
    ring = EventRingLines(sock);
    EXPECT_EQ(Lines(ring, powerFailed), 0) << ::testing::PrintToString(ring);
    EXPECT_EQ(Lines(ring, batteryFailed), 0) << ::testing::PrintToString(ring);
    EXPECT_EQ(FileBytes(log), power);
    EXPECT_EQ(FileBytes(tzk), battery);

    a = AskLocal(sock, MsgGetPowerLogSize);
    EXPECT_EQ(a.Status, StatusOk);
    std::uint32_t count = 0;
    std::memcpy(&count, a.Payload.data(), sizeof count);
    EXPECT_EQ(count, static_cast<std::uint32_t>(PowerRecords));
    LogTextPage page = {};
    page.FirstIndex = PowerRecords - 2;
    page.LineCount = 6;
    a = AskLocal(sock, MsgGetPowerLogLines, &page, sizeof page);
    EXPECT_EQ(a.Status, StatusOk);
    std::memcpy(&page, a.Payload.data(), sizeof page);
    EXPECT_EQ(page.LineCount, 2);
    a = AskLocal(sock, MsgGetBatteryLogSize);
    EXPECT_EQ(a.Status, StatusOk);
    std::memcpy(&count, a.Payload.data(), sizeof count);
    EXPECT_EQ(count, static_cast<std::uint32_t>(BatteryRecords));

    // Room again: the power's return is logged, whole.
    ASSERT_EQ(unlink((std::string(Disk) + "/filler").c_str()), 0);
    FailUtility(sim, false);
    ASSERT_TRUE(WaitFor([&] { return FileBytes(log).size() > power.size(); }, StepMs));
    const Bytes after = FileBytes(log);
    ASSERT_EQ(after.size() % sizeof(PowerLogRecord), 0u);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(power.size())), power);
    PowerLogRecord next;
    std::memcpy(&next, after.data() + power.size(), sizeof next);
    EXPECT_EQ(next.LogEvent, EventPowerBackCode);
    StopMonitor(proc, 1500);  // it ignores SIGTERM once the shutdown has begun
    StopSimulator(sim.Line);
}

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Whole data-log lines of a quiet past, `size` bytes in all.
Bytes OldLines(std::size_t size) {
    std::string text;
    const std::string line =
        "\"past\",\"1735639200\",\"230.00\",\"50.00\",\"230.00\","
        "\"300\",\"27.10\"\n";
    while (text.size() + 2 * line.size() <= size) text += line;
    // The last one padded to the size.
    std::string last = line;
    last.insert(1, size - text.size() - line.size(), 'x');
    text += last;
    return Bytes(text.begin(), text.end());
}

// The lines behind `from`: each whole (a line feed at its end) and of one
// of the two kinds the monitor writes, an event notice (6 double quotes)
// or five measurements (14); a line glued to the torn start of another has
// neither.
std::vector<std::string> LinesBehind(const Bytes& file, std::size_t from) {
    std::vector<std::string> lines;
    const std::string text = Text(file).substr(from);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start != text.size()) lines.push_back("torn: " + text.substr(start));
    return lines;
}

bool WellFormed(const std::string& line) {
    const auto quotes = std::count(line.begin(), line.end(), '"');
    return line.rfind("\"", 0) == 0 && (quotes == 6 || quotes == 14);
}

}  // namespace

// The data log's day file lies on a full disk, 20 bytes short of its page:
// "Log started" as the monitor starts and the failure's lines find no room
// and are taken back, so the file keeps only whole lines and the failure is
// reported once. Once there is room, the next lines go in whole, each on a
// line of its own. (The line that did not fit kept its first 20 bytes and
// the next line was glued to them.)
TEST(FullDisk, DataLogKeepsWholeLines) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    Installation inst;
    ASSERT_NO_FATAL_FAILURE(Install(sim, inst, [](ConfigRecord& c) {
        c.LogRate = 60;
        c.LogKeepDays = 30;
    }));
    const std::string dir = InstallPath(inst, "Log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(RunHostCommand("mount -t tmpfs -o size=16k,mode=0755 tmpfs " + dir));
    // Today's file; a test that would cross midnight waits for it first.
    while (DataLogDayFile(std::time(nullptr)) != DataLogDayFile(std::time(nullptr) + 60))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string day = dir + "/" + DataLogDayFile(std::time(nullptr));
    const Bytes before = OldLines(4096 - 20);
    ASSERT_TRUE(WriteFileBytes(day, before.data(), before.size()));
    // A dot name: the log's purge keeps it.
    ASSERT_TRUE(FillDisk(dir + "/.filler"));

    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = {"-poll", "1"};
    opts.Env = {"TZ=UTC"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket sock;
    Received a;
    ASSERT_TRUE(OpenAndLogIn(proc, sock, Code, a, StepMs, 500)) << MonitorStderr(proc);
    const std::string failed = "Unable to write the data log";
    ASSERT_TRUE(WaitFor([&] { return Lines(EventRingLines(sock), failed) == 1; }, 10000))
        << ::testing::PrintToString(EventRingLines(sock));
    FailUtility(sim, true);
    ASSERT_TRUE(WaitForEvent(sock, EventPowerFailureCode, 10000));
    EXPECT_EQ(Text(FileBytes(day)), Text(before));
    EXPECT_EQ(Lines(EventRingLines(sock), failed), 1);

    // Room again: the return and its measurements go in whole.
    ASSERT_EQ(unlink((dir + "/.filler").c_str()), 0);
    FailUtility(sim, false);
    ASSERT_TRUE(WaitFor([&] { return FileBytes(day).size() > before.size(); }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const Bytes after = FileBytes(day);
    EXPECT_EQ(Text(after).substr(0, before.size()), Text(before));
    const std::vector<std::string> lines = LinesBehind(after, before.size());
    int restored = 0;
    for (const std::string& line : lines) {
        EXPECT_TRUE(WellFormed(line)) << line;
        restored += line.find("\"Power restored\"") != std::string::npos;
    }
    EXPECT_EQ(restored, 1) << ::testing::PrintToString(lines);
    StopMonitor(proc, 1500);
    StopSimulator(sim.Line);
}
