// The stand-alone build end to end: a real Kvxs on the harness's private
// test host (two interfaces), without a UPS link or with the simulated ASCII
// UPS on a pseudo-terminal. Kvxs is the controller's monitor for a computer
// that belongs to no group; these tests look at what differs: no group file
// and no group traffic, role 0 in the system information, the battery
// management settings, and a computers table of one.
//
// Run only through tests/harness/kvx-isolate (see standalone.cmake).
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int StartMs = 20000;
constexpr int AskMs = 5000;
constexpr int ComputerFileSize = 6272;  // a controller's kvx.cmp: 64 entries

template <typename T>
std::vector<std::uint8_t> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> HostAddresses() {
    std::vector<std::string> out = {Env("KVX_ISOLATE_ADDR")};
    std::istringstream in(Env("KVX_ISOLATE_EXTRA_ADDRS"));
    for (std::string a; in >> a;) out.push_back(a);
    std::sort(out.begin(), out.end());
    return out;
}

// The harness gives every interface a /24.
std::string BroadcastOf(const std::string& address) {
    return address.substr(0, address.rfind('.')) + ".255";
}

std::uint16_t Word(const Received& r, std::size_t offset) {
    return static_cast<std::uint16_t>(r.Payload[offset] | (r.Payload[offset + 1] << 8));
}

template <std::size_t N>
void PutText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string ExpectedOsText() {
    utsname u;
    EXPECT_EQ(uname(&u), 0);
    std::string sys = u.sysname, rel = u.release, ver = u.version;
    if (sys.size() > 20) ver.clear();
    else if (sys.size() + ver.size() > 20) ver.resize(20 - sys.size());
    const std::size_t used = sys.size() + ver.size();
    if (used >= 20) rel.clear();
    else if (used + rel.size() > 20) rel.resize(20 - used);
    if (sys == "AIX" || sys == "UnixWare") std::swap(rel, ver);
    std::string text = sys + " (" + rel + " " + ver + ")";
    if (text.size() > 24) text.resize(24);
    return text;
}

// The whole SystemInfo of a Kvxs without a UPS link, as answered through
// the interface `address` ("" for the local socket) to a logged-in sender.
void ExpectStandAloneInfo(const Received& answer, const std::string& address) {
    ASSERT_EQ(answer.Raw.size(), sizeof(MonitorMsg));
    ASSERT_EQ(answer.Status, StatusOk);
    const SystemInfo got = SystemInfoOf(answer);
    EXPECT_EQ(got.NodeRole, 0);
    EXPECT_EQ(std::string(got.NodeName), "UNIX (" + Env("KVX_ISOLATE_HOSTNAME") + ")");
    for (const int type : {MsgJoinGroup, MsgLeaveGroup, MsgGetMember, MsgCountdownReport,
                           MsgOrderedShutdown, MsgShutdownNow})
        EXPECT_EQ(got.SupportedTypes[type], 0) << "type " << type;
    EXPECT_EQ(got.SupportedTypes[MsgGetBatteryMgmt], 1);
    EXPECT_EQ(got.SupportedTypes[MsgSetBatteryMgmt], 1);
    // No UPS has classified itself: 4 before the link starts, 1 after.
    EXPECT_TRUE(got.UpsClass == 4 || got.UpsClass == 1) << int(got.UpsClass);

    SystemInfo want = {};
    PutText(want.NodeName, "UNIX (" + Env("KVX_ISOLATE_HOSTNAME") + ")");
    PutText(want.OsText, ExpectedOsText());
    PutText(want.SoftwareText, "Keelvolt (4.16)");
    want.AlwaysOne = 1;
    want.NodeRole = 0;
    PutText(want.NetworkAddressText, address);
    PutText(want.PortText, "3069");
    want.AuthorisedFlag = 1;
    std::vector<int> on = {0, 1, 2, 3, 7, 8, 9, 10, 32, 34, 38, 39, 69, 83, 84, 85, 86};
    for (int t = 17; t <= 22; ++t) on.push_back(t);
    for (int t = 45; t <= 60; ++t) on.push_back(t);
    for (int t = 63; t <= 67; ++t) on.push_back(t);
    for (int t = 87; t <= 94; ++t) on.push_back(t);
    for (const int t : on) want.SupportedTypes[t] = 1;
    // The user list opens 61 and 62 once it has been read.
    want.SupportedTypes[MsgGetUserCount] = got.SupportedTypes[MsgGetUserCount];
    want.SupportedTypes[MsgGetUser] = got.SupportedTypes[MsgGetUser];
    want.UpsClass = got.UpsClass;
    EXPECT_EQ(Bytes(got), Bytes(want));
    // Zeros up to the login cookie in the frame's last four bytes.
    for (std::size_t i = sizeof(SystemInfo); i < PayloadCookieOffset; ++i)
        ASSERT_EQ(answer.Payload[i], 0) << "payload byte " << i;
}

// The simulated UPS with a load-control unit that lists segments 1 and 2
// (present: 0, 1 and 2; segment 3 is known but absent).
AsciiUpsProfile SegmentUps() {
    AsciiUpsProfile p;
    for (const char* word : {"UPLC", "UPLR", "UPPM"}) p.Commands.push_back(word);
    p.HasParameter15 = true;
    p.Parameter15 = 1;
    p.ListedSegments = {1, 2};
    return p;
}

ComputerEntry Computer(const char* name, const char* address, int segment) {
    ComputerEntry e = {};
    PutText(e.ComputerName, name);
    PutText(e.ComputerAddress, address);
    PutText(e.ComputerPort, "3069");
    e.ComputerSegment = static_cast<std::int16_t>(segment);
    return e;
}

// kvx.cmp of a controller whose computer stays on the whole output and
// whose two members are fed by segment 2.
std::vector<std::uint8_t> ControllerComputerFile(const ComputerEntry& local) {
    std::vector<std::uint8_t> file(ComputerFileSize, 0);
    const ComputerEntry members[] = {Computer("", "10.77.0.7", 2), Computer("", "10.77.0.8", 2)};
    std::memcpy(file.data(), &local, sizeof local);
    std::memcpy(file.data() + sizeof local, members, sizeof members);
    return file;
}

class StandAloneE2e : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;

    // A fresh installation (and simulated UPS, when given a profile).
    void Install(InstallSpec spec, const AsciiUpsProfile* ups = nullptr) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        if (ups) {
            sim_ = std::make_unique<AsciiUpsSim>(*ups);
            ASSERT_EQ(StartAsciiSim(*sim_), 0);
            spec.Config.UpsType = 0;
            UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        }
        inst_ = Installation{};
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));
    }

    // Kvxs in the installation, with sock_ logged in on the local socket.
    void Start() {
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxs");
        opts.Args = {"-poll", "1"};
        opts.Env = {"TZ=UTC", "KVX_CLOCK_OFFSET_FILE=" + clock_.Path};
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        CloseSocket(sock_);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, SessionCode, login, StartMs, 250))
            << MonitorStderr(proc_);
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override {
        StopMonitor(proc_, 1500);
        if (sim_) StopSimulator(sim_->Line);
    }

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size, AskMs);
    }

    std::vector<std::uint8_t> File(const char* name) {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(inst_, name), bytes);
        return bytes;
    }

    // The UPS identified: the class comes with the first status poll.
    bool WaitIdentified() {
        return WaitFor(
            [&] {
                Received r;
                if (!Login(sock_, LocalEndpoint(), SessionCode, r, 2000)) return false;
                const std::uint8_t c = SystemInfoOf(r).UpsClass;
                return c != UpsClassUnknown && c != 4;
            },
            15000, 100);
    }

    // Once the UPS is identified the segment requests open.
    bool WaitForSegments() {
        return WaitFor(
            [&] {
                SegmentTable t = {};
                const Received a = Ask(MsgGetSegmentTable);
                std::memcpy(&t, a.Payload.data(), sizeof t);
                return a.Status == StatusOk && t.Present[1] && t.Present[2] &&
                       Ask(MsgGetComputer).Status == StatusOk;
            },
            15000, 100);
    }
};

// Kvxs reads no kvx.grp: without one, with a member's, and with a short or
// broken one it starts alike, and answers message 0 on the local socket,
// over UDP and to a discovery broadcast (once, through the interface of
// the network it was sent on) as a computer in no group. A second Kvxs,
// even with -StandAlone, finds it running.
TEST_F(StandAloneE2e, AnswersAsStandAloneWhateverGroupFileIsLeft) {
    const std::vector<std::string> addresses = HostAddresses();
    ASSERT_EQ(addresses.size(), 2u) << "standalone.cmake gives the host a second interface";
    const struct {
        const char* Name;
        int Role;  // -1: no kvx.grp; -2: a file one byte short
    } cases[] = {{"no kvx.grp", -1}, {"role 2", 2}, {"short kvx.grp", -2}, {"role 9", 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        InstallSpec spec = SessionSpec();
        spec.WriteGroup = c.Role >= 0;
        spec.Group.GroupRole = static_cast<std::uint8_t>(c.Role < 0 ? 1 : c.Role);
        ASSERT_NO_FATAL_FAILURE(Install(spec));
        if (c.Role == -2) {
            const GroupFile group = DefaultGroupFile("Lab");
            ASSERT_EQ(WriteInstallFile(inst_, "kvx.grp", &group, sizeof group - 1), FixtureOk);
        }
        ASSERT_NO_FATAL_FAILURE(Start());

        Received r;
        ASSERT_TRUE(Login(sock_, LocalEndpoint(), SessionCode, r, AskMs));
        ExpectStandAloneInfo(r, "");

        for (const std::string& address : addresses) {
            ClientSocket udp;
            ASSERT_EQ(OpenUdpSocket(udp), 0);
            ASSERT_TRUE(Login(udp, UdpEndpoint(address, KvxPort), SessionCode, r, AskMs));
            EXPECT_EQ(r.FromAddress, address);
            ExpectStandAloneInfo(r, address);
        }

        std::uint8_t code[AccessCodeSize];
        MakeAccessCode(code, SessionCode);
        for (const std::string& address : addresses) {
            SCOPED_TRACE("discovery on the network of " + address);
            ClientSocket bcast;
            ASSERT_EQ(OpenUdpSocket(bcast, "0.0.0.0", 0, true), 0);
            ASSERT_EQ(SendMsg(bcast, UdpEndpoint(BroadcastOf(address), KvxBcastPort),
                              MakeRequest(MsgSystemInfo, code, sizeof code)),
                      0);
            ASSERT_TRUE(ReceiveAnswer(bcast, MsgSystemInfo, r, AskMs));
            EXPECT_EQ(r.FromAddress, address);
            ExpectStandAloneInfo(r, address);
            // A second answer would have left with the first: it would
            // come before the answer to a request sent now.
            ASSERT_EQ(SendMsg(bcast, UdpEndpoint(address, KvxPort),
                              MakeRequest(MsgGetShutdownTiming)),
                      0);
            int more = 0;
            while (ReceiveAny(bcast, r, AskMs) && r.Type != MsgGetShutdownTiming) ++more;
            EXPECT_EQ(r.Type, MsgGetShutdownTiming);
            EXPECT_EQ(more, 0);
        }
        StopMonitor(proc_);
    }

    ASSERT_NO_FATAL_FAILURE(Install(SessionSpec()));
    ASSERT_NO_FATAL_FAILURE(Start());
    Installation second;
    MonitorProcess again;
    ASSERT_EQ(CreateInstallation(SessionSpec(), second), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxs");
    opts.Args = {"-StandAlone"};
    ASSERT_EQ(StartMonitor(second, opts, again), FixtureOk);
    ASSERT_TRUE(WaitMonitorExit(again, StartMs));
    EXPECT_EQ(MonitorExitCode(again), 2);
    EXPECT_EQ(MonitorStderr(again), "Keelvolt Power Monitor is already running.\n");
    EXPECT_EQ(Ask(MsgGetShutdownTiming).Status, StatusOk);
}

// Group traffic is nothing special to Kvxs: from a console or another
// computer, on UDP or the local socket, it is not available and changes
// nothing; what only the monitor itself may ask for stays refused.
TEST_F(StandAloneE2e, GroupMessagesAreNotAvailable) {
    ASSERT_NO_FATAL_FAILURE(Install(SessionSpec()));
    const ComputerEntry alpha = Computer("alpha", "10.77.0.1", 0);
    ASSERT_EQ(WriteInstallFile(inst_, "kvx.cmp", &alpha, sizeof alpha), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::vector<std::uint8_t> cfg = File("kvx.cfg");
    const std::vector<std::uint8_t> cmp = File("kvx.cmp");

    JoinRecord join = {};
    PutText(join.Name, "beta");
    PutText(join.Address, "10.77.0.9");
    PutText(join.Port, "3069");
    const std::uint8_t minutes[2] = {5, 0};
    const struct {
        std::uint8_t Type;
        const void* Payload;
        std::size_t Size;
        std::uint8_t Status;
    } cases[] = {
        {MsgJoinGroup, &join, sizeof join, StatusNotAvailable},
        {MsgLeaveGroup, nullptr, 0, StatusNotAvailable},
        {MsgGetMember, nullptr, 0, StatusNotAvailable},
        {MsgCountdownReport, minutes, sizeof minutes, StatusNotAvailable},
        {MsgOrderedShutdown, minutes, sizeof minutes, StatusNotAvailable},
        {MsgShutdownNow, nullptr, 0, StatusNotAvailable},
        {MsgShutdownSystem, nullptr, 0, StatusBadRequest},
        {MsgSegmentCommand, minutes, sizeof minutes, StatusBadRequest},
        {MsgComputerCommand, minutes, sizeof minutes, StatusBadRequest},
    };
    ClientSocket udp;
    ASSERT_EQ(OpenUdpSocket(udp), 0);
    const Endpoint toUdp = UdpEndpoint(Env("KVX_ISOLATE_ADDR"), KvxPort);
    Received r;
    ASSERT_TRUE(Login(udp, toUdp, SessionCode, r, AskMs));
    for (const bool local : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (local ? "local" : "udp") << ", type " << int(c.Type));
            ASSERT_TRUE(Exchange(local ? sock_ : udp, local ? LocalEndpoint() : toUdp, c.Type,
                                 c.Payload, c.Size, r, AskMs));
            EXPECT_EQ(r.Status, c.Status);
        }
    }
    EXPECT_EQ(File("kvx.cfg"), cfg);
    EXPECT_EQ(File("kvx.cmp"), cmp);
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
    EXPECT_TRUE(MonitorRunning(proc_));
}

// 85 answers what kvx.cfg holds; 86 from a logged-in console switches the
// countdown onto the UPS's run time: the reserve (at most 16 minutes) makes
// the lead, switching on puts the schedule files back to their defaults,
// switching off goes back to a 90 s lead. A console reading the lead
// afterwards changes nothing, and a power failure counts down from the run
// time the UPS reports less the reserve.
TEST_F(StandAloneE2e, BatteryManagementFollowsTheRunTime) {
    InstallSpec spec = SessionSpec();
    spec.Config.WinkTime = 2;
    spec.Config.CountdownTime = 3;
    spec.Config.ReserveMinutes = 4;
    const AsciiUpsProfile ups;
    ASSERT_NO_FATAL_FAILURE(Install(spec, &ups));
    ConfigRecord cfg = {};
    ASSERT_EQ(ReadConfig(inst_, cfg), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitIdentified()) << MonitorStderr(proc_);

    Received r = Ask(MsgGetBatteryMgmt);
    ASSERT_EQ(r.Status, StatusOk);
    EXPECT_EQ(r.Payload[0], 0);
    EXPECT_EQ(Word(r, 2), 4);

    BatteryMgmtSettings s = {1, 0, 5};
    ClientSocket stranger;
    ASSERT_EQ(OpenLocalSocket(stranger), 0);
    ASSERT_TRUE(Exchange(stranger, LocalEndpoint(), MsgSetBatteryMgmt, &s, sizeof s, r, AskMs));
    EXPECT_EQ(r.Status, StatusAccessDenied);
    EXPECT_EQ(File("kvx.cfg"), Bytes(cfg));

    const char* const scheduleFiles[] = {"kvx.chl", "kvx.rnt", "kvx.rst", "kvx.cmp", "kvx.wkl"};
    const struct {
        std::uint8_t On;
        std::uint16_t Reserve, StoredReserve, Lead;
    } cases[] = {{1, 20, 16, 999}, {0, 7, 16, 90}, {1, 5, 5, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << int(c.On) << ", reserve " << c.Reserve);
        for (const char* name : scheduleFiles) unlink(InstallPath(inst_, name).c_str());
        s = {c.On, 0, c.Reserve};
        ASSERT_EQ(Ask(MsgSetBatteryMgmt, &s, sizeof s).Status, StatusOk);
        cfg.RunTimeShutdown = c.On;
        cfg.ReserveMinutes = c.StoredReserve;
        cfg.ShutdownLead = c.Lead;
        EXPECT_EQ(File("kvx.cfg"), Bytes(cfg));
        r = Ask(MsgGetBatteryMgmt);
        EXPECT_EQ(r.Payload[0], c.On);
        EXPECT_EQ(Word(r, 2), c.StoredReserve);
        for (const char* name : scheduleFiles)
            EXPECT_EQ(PathExists(InstallPath(inst_, name)), c.On != 0) << name;
    }
    EXPECT_EQ(FileSizeOf(InstallPath(inst_, "kvx.cmp")), 98);

    r = Ask(MsgGetShutdownLead);
    ASSERT_EQ(r.Status, StatusOk);
    EXPECT_EQ(Word(r, 0), 300);
    EXPECT_EQ(Ask(MsgGetBatteryMgmt).Payload[0], 1);

    // On battery the simulated UPS reports 12.30 minutes of run time.
    FailUtility(*sim_, true);
    PowerLogRecord first = {};
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::uint8_t> log = File("kvx.log");
            for (std::size_t at = 0; at + sizeof first <= log.size(); at += sizeof first) {
                std::memcpy(&first, log.data() + at, sizeof first);
                if (first.LogEvent == EventCountdownMinuteCode) return true;
            }
            return false;
        },
        15000, 100))
        << ::testing::PrintToString(EventRingLines(sock_, AskMs));
    EXPECT_EQ(first.LogMinutes, 12 - 5);
    EXPECT_EQ(File("kvx.cfg"), Bytes(cfg));
}

// A controller's kvx.cmp left behind: Kvxs reads and writes only its first
// 98 bytes, this computer's entry, and every request about a computer is
// about this one, whatever it names. Moving it to the whole output takes
// every run time away. A new kvx.cmp holds the one entry.
TEST_F(StandAloneE2e, OneComputerOverAControllersFiles) {
    const ComputerEntry old = Computer("old-controller", "10.77.0.1", 0);
    const std::vector<std::uint8_t> controllerFile = ControllerComputerFile(old);
    const AsciiUpsProfile ups = SegmentUps();
    ASSERT_NO_FATAL_FAILURE(Install(SessionSpec(), &ups));
    ASSERT_EQ(WriteInstallFile(inst_, "kvx.cmp", controllerFile.data(), controllerFile.size()),
              FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);
    // The first identification reset the schedule: this computer on
    // segment 0, which it already was.
    EXPECT_EQ(File("kvx.cmp"), controllerFile);

    for (const ComputerEntry& named : {Computer("", "", 0), Computer("beta", "10.77.0.7", 2),
                                       Computer("gamma", "192.0.2.1", 1)}) {
        SCOPED_TRACE(named.ComputerAddress);
        const Received r = Ask(MsgGetComputer, &named, sizeof named);
        ASSERT_EQ(r.Status, StatusOk);
        EXPECT_EQ(std::memcmp(r.Payload.data(), &old, sizeof old), 0);
    }

    const ComputerEntry absent = Computer("alpha", "10.77.0.1", 3);
    EXPECT_EQ(Ask(MsgSetComputer, &absent, sizeof absent).Status, StatusBadRequest);
    EXPECT_EQ(File("kvx.cmp"), controllerFile);

    ComputerEntry moved = Computer("alpha", "", 1);
    std::memset(moved.Zero72, 0x5A, sizeof moved.Zero72);  // the request's bytes, kept
    ASSERT_EQ(Ask(MsgSetComputer, &moved, sizeof moved).Status, StatusOk);
    std::vector<std::uint8_t> want = controllerFile;
    std::memcpy(want.data(), &moved, sizeof moved);
    EXPECT_EQ(File("kvx.cmp"), want);

    // The members the old file puts on segment 2 are not this build's:
    // nothing keeps segment 2 from a run time.
    SegmentMinutes runTimes;
    for (auto& m : runTimes.RunMinutes) m = RunTimeNone;
    runTimes.RunMinutes[2] = 20;
    ASSERT_EQ(Ask(MsgSetSegmentRunTimes, &runTimes, sizeof runTimes).Status, StatusOk);
    EXPECT_EQ(File("kvx.rnt"), Bytes(runTimes));

    ASSERT_EQ(unlink(InstallPath(inst_, "kvx.cmp").c_str()), 0);
    const ComputerEntry whole = Computer("alpha", "10.77.0.1", 0);
    ASSERT_EQ(Ask(MsgSetComputer, &whole, sizeof whole).Status, StatusOk);
    runTimes.RunMinutes[2] = RunTimeNone;
    EXPECT_EQ(File("kvx.rnt"), Bytes(runTimes));
    EXPECT_EQ(File("kvx.cmp"), Bytes(whole));
}

// A scheduled switch-off of a segment that does not feed this computer is
// announced, although the old controller's file names computers on it.
TEST_F(StandAloneE2e, SwitchOffOfAnotherSegmentIsAnnounced) {
    const AsciiUpsProfile ups = SegmentUps();
    ASSERT_NO_FATAL_FAILURE(Install(SessionSpec(), &ups));
    const std::vector<std::uint8_t> controllerFile =
        ControllerComputerFile(Computer("old-controller", "10.77.0.1", 0));
    ASSERT_EQ(WriteInstallFile(inst_, "kvx.cmp", controllerFile.data(), controllerFile.size()),
              FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);

    // Segment 2 off for the first half hour that begins at least 15
    // minutes from now.
    const std::time_t now = std::time(nullptr);
    const std::time_t off = (now + 15 * 60 + 1799) / 1800 * 1800;
    struct tm tm;
    gmtime_r(&off, &tm);
    WeekBitmap week = {};
    week.Segment = 2;
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    week.HalfHours[tm.tm_wday][(tm.tm_hour * 60 + tm.tm_min) / 30] = 0;
    ASSERT_EQ(Ask(MsgSetWeeklySchedule, &week, sizeof week).Status, StatusOk);

    ASSERT_TRUE(MoveClockOn(clock_, static_cast<long>(off - now) - 5 * 60 + 1));
    EXPECT_TRUE(WaitFor(
        [&] {
            return RingHasLineEnding(sock_, "Scheduled shutdown for load segment 2 in 5 minutes",
                                     AskMs);
        },
        10000, 100))
        << ::testing::PrintToString(EventRingLines(sock_, AskMs));
}

}  // namespace
