// Configuration and settings requests against a real controller monitor,
// on the harness's private test host.
//
// Run only through tests/harness/kvx-isolate (see config.cmake): every test
// refuses to do anything outside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The access code the installed configuration is built with; LogIn and the login helpers in each
// test authorise with it unless a test changes it.
constexpr const char* Code = "Open Sesame";

// Copies the record's in-memory bytes, padding included. Comparing these bytes with kvx.cfg passes
// only if the file holds exactly one ConfigRecord image, byte for byte.
Bytes RecordBytes(const ConfigRecord& c) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&c);
    return Bytes(p, p + sizeof c);
}

// memcpy reads a 16-bit value from any byte offset without an alignment requirement, in host byte
// order: payload bytes 0x1E 0x00 give 30 on a little-endian host.
std::uint16_t Word(const std::uint8_t* p) {
    std::uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Stops at the first NUL or after size bytes, so a field filled to its full width with no
// terminator still yields a string: a 64-byte field holding "abc" then zeros gives "abc".
std::string Text(const std::uint8_t* p, std::size_t size) {
    std::size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The installed configuration: a port that does not exist (UPS type 6 has
// no link, so nothing ever opens it) and every port field set.
ConfigRecord InstalledConfig() {
    ConfigRecord c = DefaultConfig(Code);
    // GetUpsSettingsAnswersTheStoredFields expects this stored kind 2 to be answered as 1 in the
    // first payload byte.
    c.PortKind = 2;
    c.FirstPort = 0;
    c.LastPort = 3;
    CopyText(c.PortPattern, sizeof c.PortPattern, "/dev/kvx-test-port%d");
    CopyText(c.PortName, sizeof c.PortName, "/dev/kvx-test-port0");
    c.PortIrq = 4;
    // The answer reports this as bytes 0xF8 0x03 at payload offsets 136 and 137.
    c.PortAddress = 0x3F8;
    return c;
}

// Every test gets a fresh installation and monitor. SetUp checks isolation, installs, starts Kvxc,
// opens the local socket and then waits until the monitor answers, in that order.
class ConfigE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A fatal assertion in SetUp makes gtest skip the test body, so nothing runs outside the
        // harness.
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        InstallSpec spec;
        spec.Config = InstalledConfig();
        spec.AlertTable = QuietAlertTable();
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        ASSERT_EQ(OpenLocalSocket(sock_), 0);
        // Up once it answers; a socket name left by an earlier monitor says nothing.
        Received answer;
        // Repeats the shutdown-timing request until one gets an answer or 10000 passes. That
        // request needs no login, as the first test shows.
        const bool up = WaitFor(
            [&] {
                return Exchange(sock_, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, answer,
                                200);
            },
            10000);
        ASSERT_TRUE(up) << MonitorStderr(proc_);
    }
    void TearDown() override { StopMonitor(proc_); }

    // Fails unless the answer's authorised flag is 1. A different code can be passed in.
    void LogIn(const char* code = Code) {
        Received answer;
        ASSERT_TRUE(Login(sock_, LocalEndpoint(), code, answer));
        ASSERT_EQ(SystemInfoOf(answer).AuthorisedFlag, 1);
    }
    // The answer to one request; status 0xFF when none came.
    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size);
    }
    // Returns the current kvx.cfg as raw bytes, for comparison with RecordBytes of the expected
    // record.
    Bytes OnDisk() {
        Bytes b;
        ReadFileBytes(InstallPath(inst_, "kvx.cfg"), b);
        return b;
    }

    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
};

TEST_F(ConfigE2e, ShutdownTimingRoundTripRewritesKvxCfg) {
    Received a = Ask(MsgGetShutdownTiming);
    ASSERT_EQ(a.Status, StatusOk);
    // Wink time is at payload offset 0 and countdown time at offset 2. The installed configuration
    // answers 30 and 5.
    EXPECT_EQ(Word(&a.Payload[0]), 30);
    EXPECT_EQ(Word(&a.Payload[2]), 5);

    const ShutdownTiming t = {45, 7};
    // A sender that has not logged in changes nothing.
    EXPECT_EQ(Ask(MsgSetShutdownTiming, &t, sizeof t).Status, StatusAccessDenied);
    // The denied request must leave the file exactly as installed.
    EXPECT_EQ(OnDisk(), RecordBytes(InstalledConfig()));

    LogIn();
    EXPECT_EQ(Ask(MsgSetShutdownTiming, &t, sizeof t).Status, StatusOk);
    a = Ask(MsgGetShutdownTiming);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(Word(&a.Payload[0]), 45);
    EXPECT_EQ(Word(&a.Payload[2]), 7);
    ConfigRecord want = InstalledConfig();
    want.WinkTime = 45;
    want.CountdownTime = 7;
    // Saving the timing also stores RunTimeShutdown as 0, so the expected record has to carry that
    // change with 45 and 7.
    want.RunTimeShutdown = 0;
    EXPECT_EQ(OnDisk(), RecordBytes(want));

    // The power-failure alert (record 14) waits as long as the new wink time.
    Bytes alerts;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst_, "alert.cfg"), alerts));
    // At least 15 records must be present so that record 14 lies inside the file.
    ASSERT_GE(alerts.size(), 15 * sizeof(AlertRecord));
    AlertRecord r14;
    // Copies from byte offset 14 * sizeof(AlertRecord) rather than casting, which keeps the read
    // aligned.
    std::memcpy(&r14, alerts.data() + 14 * sizeof(AlertRecord), sizeof r14);
    EXPECT_EQ(r14.NotifyDelay, 45);
}

// A FIFO in kvx.cfg's place is an unreadable file, never one to wait on:
// a save into it fails and the monitor goes on with its settings; a start
// ends with the unreadable-file text.
TEST_F(ConfigE2e, AFifoInPlaceOfKvxCfgIsAnUnreadableFile) {
    LogIn();
    const std::string cfg = InstallPath(inst_, "kvx.cfg");
    // The configuration file is removed first, because mkfifo fails on an existing path.
    ASSERT_EQ(unlink(cfg.c_str()), 0);
    ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);
    const ShutdownTiming t = {45, 7};
    EXPECT_EQ(Ask(MsgSetShutdownTiming, &t, sizeof t).Status, StatusFileError);
    // The failed save leaves the settings in memory unchanged, so the answer is still 30 and 5.
    const Received a = Ask(MsgGetShutdownTiming);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(Word(&a.Payload[0]), 30);
    EXPECT_EQ(Word(&a.Payload[2]), 5);
    struct stat st;
    // lstat shows the FIFO still in place: the failed save did not replace it with a regular file.
    ASSERT_EQ(lstat(cfg.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    ASSERT_EQ(StopMonitor(proc_), FixtureOk);
    ASSERT_EQ(StartMonitor(inst_, StartOptions{}, proc_), FixtureOk);
    // A monitor that blocked opening the FIFO would not exit within 10000 and would fail here. The
    // exit code must then be 2.
    ASSERT_TRUE(WaitMonitorExit(proc_, 10000)) << "the start waits on the FIFO";
    EXPECT_EQ(MonitorExitCode(proc_), 2);
    EXPECT_NE(MonitorStderr(proc_).find("Unable to read configuration file."), std::string::npos)
        << MonitorStderr(proc_);
}

TEST_F(ConfigE2e, ShutdownLeadFollowsItsRoutingByte) {
    Received info;
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, info));
    ASSERT_EQ(SystemInfoOf(info).AuthorisedFlag, 1);
    const std::uint16_t lead = 300;
    // The SupportedTypes entry for the set request selects which behaviour is checked.
    if (SystemInfoOf(info).SupportedTypes[MsgSetShutdownLead] == 0) {
        // Only a UPS driver offers the lead; without a link it is not available.
        EXPECT_EQ(Ask(MsgGetShutdownLead).Status, StatusNotAvailable);
        EXPECT_EQ(Ask(MsgSetShutdownLead, &lead, sizeof lead).Status, StatusNotAvailable);
        // Both refused requests leave kvx.cfg unchanged.
        EXPECT_EQ(OnDisk(), RecordBytes(InstalledConfig()));
        return;
    }
    EXPECT_EQ(Ask(MsgSetShutdownLead, &lead, sizeof lead).Status, StatusOk);
    const Received a = Ask(MsgGetShutdownLead);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(Word(&a.Payload[0]), 300);
    ConfigRecord want = InstalledConfig();
    want.ShutdownLead = 300;
    EXPECT_EQ(OnDisk(), RecordBytes(want));
}

TEST_F(ConfigE2e, AccessCodeChangeIsGatedAndRewritesOnlyTheCode) {
    Received login;
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, login));
    ASSERT_EQ(SystemInfoOf(login).AuthorisedFlag, 1);
    AccessCodePair pair;
    MakeAccessCode(pair.CurrentCode, "wrong");
    MakeAccessCode(pair.NewCode, "New Code 2");
    // The request is refused even from a logged-in sender because its current code is wrong.
    EXPECT_EQ(Ask(MsgSetAccessCode, &pair, sizeof pair).Status, StatusAccessDenied);
    EXPECT_EQ(OnDisk(), RecordBytes(InstalledConfig()));

    MakeAccessCode(pair.CurrentCode, Code);
    EXPECT_EQ(Ask(MsgSetAccessCode, &pair, sizeof pair).Status, StatusOk);
    ConfigRecord want = InstalledConfig();
    // Only the AccessCode bytes differ from the installed record.
    std::memcpy(want.AccessCode, pair.NewCode, AccessCodeSize);
    EXPECT_EQ(OnDisk(), RecordBytes(want));

    Received a;
    // After the change the new code authorises and the old one gets flag 0.
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), "New Code 2", a));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 1);
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, a));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 0);
}

TEST_F(ConfigE2e, GetUpsSettingsAnswersTheStoredFields) {
    // The start-up request carried the stored settings: kvx.cfg untouched.
    EXPECT_EQ(OnDisk(), RecordBytes(InstalledConfig()));
    const Received a = Ask(MsgGetUpsSettings);
    ASSERT_EQ(a.Status, StatusOk);
    // Layout of the first 138 bytes: kind at 0, first port at 2, last port at 4, pattern over 64
    // bytes from 6, name over 64 bytes from 70, interrupt at 134 and address at 136 as
    // little-endian 0x3F8. Every other byte is zero.
    Bytes want(138, 0);
    want[0] = 1;  // stored kind 2
    want[4] = 3;
    const char pattern[] = "/dev/kvx-test-port%d";
    const char name[] = "/dev/kvx-test-port0";
    std::memcpy(&want[6], pattern, sizeof pattern - 1);
    std::memcpy(&want[70], name, sizeof name - 1);
    want[134] = 4;
    want[136] = 0xF8;
    want[137] = 0x03;
    EXPECT_EQ(Bytes(a.Payload.begin(), a.Payload.begin() + 138), want);
}

TEST_F(ConfigE2e, PortSettingsTakeOnlyATerminal) {
    LogIn();
    const std::string regular = InstallPath(inst_, "not-a-tty");
    ASSERT_TRUE(WriteFileText(regular, "x"));
    // The names are a regular file, a relative path and a path that does not exist. Each one must
    // be refused with kvx.cfg untouched.
    const std::string names[] = {regular, "dev/ttyS0", "/dev/kvx-missing-tty"};
    for (const std::string& n : names) {
        UpsSettings s = {};
        CopyText(s.PortName, sizeof s.PortName, n.c_str());
        s.PortIrq = 5;
        s.PortAddress = 0x2F8;
        EXPECT_EQ(Ask(MsgSetUpsSettings, &s, sizeof s).Status, StatusBadRequest) << n;
        EXPECT_EQ(OnDisk(), RecordBytes(InstalledConfig())) << n;
    }

    // A pseudo-terminal stands in for a serial port; UPS type 6 never opens it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string tty = ptsname(master);
    UpsSettings s;
    // The 0x55 filler in every other field checks that nothing else reaches kvx.cfg.
    std::memset(&s, 0x55, sizeof s);  // only name, interrupt and address are taken
    // Zeroing the name first leaves zeros after the text, matching the expected record, which is
    // zeroed the same way.
    std::memset(s.PortName, 0, sizeof s.PortName);
    CopyText(s.PortName, sizeof s.PortName, tty.c_str());
    s.PortIrq = 5;
    s.PortAddress = 0x2F8;
    EXPECT_EQ(Ask(MsgSetUpsSettings, &s, sizeof s).Status, StatusOk);
    ConfigRecord want = InstalledConfig();
    std::memset(want.PortName, 0, sizeof want.PortName);
    CopyText(want.PortName, sizeof want.PortName, tty.c_str());
    want.PortIrq = 5;
    want.PortAddress = 0x2F8;
    EXPECT_EQ(OnDisk(), RecordBytes(want));
    const Received a = Ask(MsgGetUpsSettings);
    // The name field is at payload offset 70, 64 bytes wide.
    EXPECT_EQ(Text(&a.Payload[70], 64), tty);
    close(master);
}

TEST_F(ConfigE2e, HostNameAndSystemInfo) {
    const char* host = std::getenv("KVX_ISOLATE_HOSTNAME");
    ASSERT_NE(host, nullptr);
    std::string shortHost = host;
    // Cuts at the first dot, so "box.lab" gives "box". With no dot, find returns npos and substr
    // keeps the whole name.
    shortHost = shortHost.substr(0, shortHost.find('.'));
    const Received a = Ask(MsgGetHostName);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(Text(a.Payload.data(), 64), shortHost);

    Received answer;
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, answer));
    const SystemInfo info = SystemInfoOf(answer);
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    // 25 bytes matches the OsText width read back below.
    char os[25];
    FormatOsText(names.sysname, names.release, names.version, os, sizeof os);
    EXPECT_EQ(Text(reinterpret_cast<const std::uint8_t*>(info.OsText), 25), os);
    EXPECT_EQ(Text(reinterpret_cast<const std::uint8_t*>(info.SoftwareText), 25),
              "Keelvolt (4.16)");
    const std::string node = Text(reinterpret_cast<const std::uint8_t*>(info.NodeName), 50);
    // rfind from position 0 matches only at the start, so this checks that the name begins with
    // "UNIX (".
    EXPECT_EQ(node.rfind("UNIX (", 0), 0u) << node;
    EXPECT_NE(node.find(") UPS Group Lab"), std::string::npos) << node;
    EXPECT_EQ(info.AlwaysOne, 1);
    EXPECT_EQ(info.NodeRole, 1);
    EXPECT_EQ(Text(reinterpret_cast<const std::uint8_t*>(info.GroupNameField), 32), "Lab");
    EXPECT_EQ(info.SupportedTypes[MsgGetShutdownTiming], 1);
    EXPECT_EQ(info.SupportedTypes[MsgSetBatteryMgmt], 0);
    EXPECT_EQ(info.UpsClass, UpsClassUnknown);  // type 6: "connected", never classified
}

}  // namespace
