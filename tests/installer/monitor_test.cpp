// Monitors started from what install.kvx leaves behind: the shipped model
// list and maker, the real controller build put in place as kvx, and the
// harness's recorders added to the installation. The UPS is the simulated
// ASCII UPS on a pseudo-terminal, or dry contacts read through the test
// build's modem-line seam.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/installer/installer_run.h"
#include "tests/support/group_peer.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/pty_driver.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/upssim/ups_sim.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int AskMs = 3000;
// The identity is asked of the UPS itself, behind the polls in the queue.
constexpr int IdentityMs = 10000;
// The shipped list offers no port here (an empty device directory): the
// four usual names, then "None of the Above".
constexpr const char* NoneOfTheAbove = "5";

class FromInstallation : public ::testing::Test {
protected:
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    std::string installerOut_;

    // An installation directory as the package leaves it (an empty kvx.cfg,
    // the data files, the controller build) plus the recorders, then the
    // installer run on it with these answers.
    void Install(const std::vector<std::string>& answers) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        InstallSpec spec;
        spec.WriteGroup = false;
        spec.WriteMaker = false;
        spec.AlertTable = QuietAlertTable();
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_TRUE(WriteFileText(InstallPath(inst_, "kvx.cfg"), ""));
        const std::string files = KVX_INSTALL_FILES_DIR;
        for (const char* name : {"install.mfg", "upslist.ups"})
            ASSERT_EQ(CopyIntoInstallation(inst_, name, files + "/" + name), FixtureOk);
        ASSERT_EQ(CopyIntoInstallation(inst_, "Kvxc", BuiltProgram("monitor/builds/Kvxc")),
                  FixtureOk);
        Scratch s{inst_.Root, inst_.Dir, inst_.Root + "/dev"};
        ASSERT_EQ(mkdir(s.Devices.c_str(), 0755), 0);
        RunOptions opts;
        opts.Args = {inst_.Dir};
        const InstallerRun run = RunInstaller(s, opts, answers);
        installerOut_ = run.Out;
        ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
        ASSERT_EQ(FileSizeOf(InstallPath(inst_, "kvx")),
                  FileSizeOf(BuiltProgram("monitor/builds/Kvxc")));
    }

    void StartInstalled(const char* code, const std::vector<std::string>& env = {}) {
        StartOptions opts;  // no binary: the kvx the installer put there
        opts.Args = {"-poll", "1"};
        opts.Env = env;
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, code, login, 15000, 300)) << MonitorStderr(proc_);
        const SystemInfo info = SystemInfoOf(login);
        EXPECT_EQ(info.AuthorisedFlag, 1);
    }

    void TearDown() override { StopMonitor(proc_, 1500); }

    SystemInfo LoginInfo(const char* code) {
        Received a;
        if (!Login(sock_, LocalEndpoint(), code, a, AskMs)) return SystemInfo{};
        return SystemInfoOf(a);
    }

    std::string ModelShown() {
        const Received a = AskLocal(sock_, MsgGetUpsIdentity, nullptr, 0, IdentityMs);
        if (a.Status != StatusOk || a.Payload.size() < sizeof(UpsIdentity))
            return "<status " + std::to_string(a.Status) + ">";
        UpsIdentity id;
        std::memcpy(&id, a.Payload.data(), sizeof id);
        id.ModelText[sizeof id.ModelText - 1] = '\0';
        return id.ModelText;
    }
};

}  // namespace

// A controller on the ASCII UPS whose port was typed as a path: the code
// given to the installer is the one that authorises, and the identity
// carries the model chosen.
TEST_F(FromInstallation, ControllerOnAnAsciiUps) {
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    Install({"y", "c", "Lab", "0", "1", NoneOfTheAbove, sim.Line.Line.SlavePath, "2", "", "",
             "Installed", "Installed", ""});
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(inst_, cfg), FixtureOk);
    EXPECT_EQ(cfg.UpsType, 0);

    StartInstalled("Installed");
    // Identified over the line: the class comes with the first status poll.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::uint8_t c = LoginInfo("Installed").UpsClass;
            return c != UpsClassUnknown && c != UpsClassNoLink;
        },
        15000))
        << MonitorStderr(proc_);
    EXPECT_EQ(ModelShown(), "%s Harbour 700");
    EXPECT_EQ(LoginInfo("Installed").AuthorisedFlag, 1);
    EXPECT_STREQ(LoginInfo("Installed").GroupNameField, "Lab");
    EXPECT_EQ(LoginInfo("installed").AuthorisedFlag, 0);
    StopSimulator(sim.Line);
}

// A controller on two networks: the harness's host, whose name gives the one
// address the installer prints, and its link to the peer host beta (the
// member's host), which reaches that address only through the controller's
// other one. The text console on beta, given the printed address, is
// answered from it and works with the controller.
TEST_F(FromInstallation, ConsoleOnTheMembersHostReachesThePrintedAddress) {
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    Install({"y", "c", "Lab", "0", "1", NoneOfTheAbove, sim.Line.Line.SlavePath, "2", "", "",
             "Installed", "Installed", ""});
    const std::string shown = "IP address to be used in member setup: ";
    const std::size_t at = installerOut_.find(shown);
    ASSERT_NE(at, std::string::npos) << installerOut_;
    const std::string printed =
        installerOut_.substr(at + shown.size(), installerOut_.find('\n', at) - at - shown.size());
    EXPECT_EQ(printed, "10.77.0.1");
    StartInstalled("Installed");

    // kvxcon and its maker file in beta's /tmp.
    const std::string dir = "/tmp/peer-beta/kvxcon";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(BuiltProgram("textconsole/kvxcon"), bytes));
    ASSERT_TRUE(WriteFileBytes(dir + "/kvxcon", bytes.data(), bytes.size(), 0755));
    ASSERT_TRUE(ReadFileBytes(std::string(KVX_INSTALL_FILES_DIR) + "/kvxcon.mfg", bytes));
    ASSERT_TRUE(WriteFileBytes(dir + "/kvxcon.mfg", bytes.data(), bytes.size()));
    // The leak check at its end would read beta's processes in this host's
    // /proc, and fail.
    PtyProgram con;
    ASSERT_EQ(StartInPty(con,
                         {"/bin/bash", std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host",
                          "exec", "beta", "/tmp/kvxcon/kvxcon", "-a", "Installed", printed},
                         {"ASAN_OPTIONS=detect_leaks=0"}),
              0);
    ASSERT_TRUE(WaitForText(con, "Network Address: " + printed, 30000)) << con.Screen;
    // Its code taken: the items that change the controller are open.
    ASSERT_TRUE(WaitForText(con, " (1) - Configure Keelvolt", 10000)) << con.Screen;
    ASSERT_TRUE(WaitForText(con, "Select choice: [0] ", 10000)) << con.Screen;
    ASSERT_TRUE(TypeText(con, "0\r"));
    ASSERT_TRUE(WaitPtyExit(con, 10000));
    EXPECT_EQ(PtyExitCode(con), 0) << con.Screen;
    StopSimulator(sim.Line);
}

// A controller on dry contacts answered H, Y, L, Y, H (type 16): power
// failure is CTS high, low battery DCD low, and DTR rests low.
TEST_F(FromInstallation, ControllerOnDryContacts) {
    PtyLine line;
    ASSERT_EQ(OpenPtyLine(line), 0);
    Install({"y", "c", "", "3", "0", "H", "Y", "L", "Y", "H", NoneOfTheAbove, line.SlavePath, "2",
             "", "", "Contact", "Contact", ""});
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(inst_, cfg), FixtureOk);
    EXPECT_EQ(cfg.UpsType, 16);

    ModemScript modem;
    ASSERT_TRUE(CreateModemScript(inst_.Root, modem));
    ASSERT_TRUE(SetModemLines(modem, false, true));  // utility on, battery good
    StartInstalled("Contact", ModemEnvironment(modem));
    std::vector<std::string> ops;
    ASSERT_TRUE(WaitFor(
        [&] {
            ops.clear();
            for (const auto& op : ReadModemLog(modem)) ops.push_back(op.Op);
            return ops.size() >= 2;
        },
        5000));
    EXPECT_EQ(ops, (std::vector<std::string>{"RTS 1", "DTR 0"}));
    EXPECT_EQ(ModelShown(), "Contact closure UPS");
    EXPECT_EQ(AlarmStateNow(sock_, AlarmOnBattery, AskMs), SeverityOff);

    ASSERT_TRUE(SetModemLines(modem, true, true));
    EXPECT_TRUE(WaitAlarmState(sock_, AlarmOnBattery, SeverityCritical, 5000, AskMs));
    EXPECT_EQ(AlarmStateNow(sock_, AlarmLowBattery, AskMs), SeverityOff);
    ASSERT_TRUE(SetModemLines(modem, true, false));
    EXPECT_TRUE(WaitAlarmState(sock_, AlarmLowBattery, SeverityCritical, 5000, AskMs));
}

// A member installed for the controller "alpha" (this host; the installer
// writes its address) with the group's code, and started on the peer host
// beta: the member build is what runs, it joins alpha from its own address
// with that code's authenticator, and takes a new code the controller
// pushes (a fake controller on alpha's kvx port).
TEST(MemberFromInstallation, JoinsTheControllerItWasGiven) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    ClientSocket controller;
    ASSERT_EQ(OpenUdpSocket(controller, "10.77.0.1", KvxPort), 0);
    InstallSpec spec;
    spec.WriteGroup = false;
    spec.WriteMaker = false;
    spec.AlertTable = QuietAlertTable();
    spec.BaseDir = "/tmp/peer-beta";
    spec.ProgramBaseDir = "/tmp";
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    ASSERT_TRUE(WriteFileText(InstallPath(inst, "kvx.cfg"), ""));
    const std::string files = KVX_INSTALL_FILES_DIR;
    for (const char* name : {"install.mfg", "upslist.ups"})
        ASSERT_EQ(CopyIntoInstallation(inst, name, files + "/" + name), FixtureOk);
    for (const char* build : {"Kvxc", "Kvxm"})
        ASSERT_EQ(CopyIntoInstallation(inst, build,
                                       BuiltProgram(std::string("monitor/builds/") + build)),
                  FixtureOk);
    Scratch s{inst.Root, inst.Dir, inst.Root + "/dev"};
    ASSERT_EQ(mkdir(s.Devices.c_str(), 0755), 0);
    RunOptions run;
    run.Args = {inst.Dir};
    const InstallerRun done =
        RunInstaller(s, run, {"y", "m", "alpha", "", "3", "", "Group", "Group", ""});
    ASSERT_EQ(done.Status, 0) << done.Out << done.Err;
    ASSERT_EQ(FileSizeOf(InstallPath(inst, "kvx")),
              FileSizeOf(BuiltProgram("monitor/builds/Kvxm")));

    StartOptions opts;  // the kvx the installer put there
    opts.Launcher = {"/bin/bash", std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host",
                     "exec", "beta"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    Received join;
    const Clock::time_point deadline = DeadlineIn(10000);
    while (ReceiveAny(controller, join, MsLeft(deadline)) && join.Type != MsgJoinGroup) {
    }
    ASSERT_EQ(join.Type, MsgJoinGroup) << MonitorStderr(proc);
    EXPECT_EQ(join.FromAddress, "10.78.1.2");
    EXPECT_EQ(join.FromPort, KvxPort);

    FakeController fake("Group");
    ASSERT_TRUE(fake.Take(join));
    ASSERT_EQ(SendMsgAsIs(controller, UdpEndpoint("10.78.1.2", KvxPort), fake.PushCode("Pushed")),
              0);
    ClientSocket console;
    ASSERT_EQ(OpenUdpSocket(console, "10.77.0.1", 0), 0);
    Received a;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Login(console, UdpEndpoint("10.78.1.2", KvxPort), "Pushed", a, 1000) &&
                   SystemInfoOf(a).AuthorisedFlag == 1;
        },
        5000, 200));
    const SystemInfo info = SystemInfoOf(a);
    EXPECT_EQ(info.NodeRole, 2);
    EXPECT_STREQ(info.ControllerAddressText, "10.77.0.1");
    StopMonitor(proc, 1500);
}
