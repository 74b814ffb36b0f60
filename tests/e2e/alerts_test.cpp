// Alerts end to end on the harness's private test host: a real Kvxc runs
// the alert command of its start event, carries out the consoles' tests of
// the command, e-mail, broadcast and pager actions (the recorders and a
// pseudo-terminal standing in for the utilities and the modem), keeps
// edited alerts across a restart, restores its defaults and serves the
// user list of the fixture's "/etc/passwd". The countdown's end is driven
// in-process through the alarm table up to the system shutdown command,
// which here reaches only the recorders.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/catalogue.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/system_shutdown.h"
#include "monitor/timers.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/modem_pty.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "upslink/ups_data.h"
#include "wire/alert_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string RecordCall = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";
const std::string Hostile = "x'; touch /tmp/pwned; echo \"$(id)\" `id` & y:z";

Bytes Generated(const char* name) {
    Bytes b;
    ReadFileBytes(BuiltProgram(std::string("monitor/alerts/") + name), b);
    return b;
}

std::string Text(const std::uint8_t* p, std::size_t size) {
    std::size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

template <typename T>
T PayloadAs(const Received& r) {
    T v;
    std::memcpy(&v, r.Payload.data(), sizeof v);
    return v;
}

using Pty = ModemPty;

class AlertsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        table_ = Generated("alert.cfg");
        ASSERT_EQ(table_.size(), 208 * sizeof(AlertRecord)) << "default alert files not built";
        spec_ = SessionSpec();
        spec_.AlertTable.clear();
    }
    void TearDown() override {
        if (proc_.Pid > 0) StopMonitor(proc_);
    }

    // The installation with the default alert files.
    void Install() {
        spec_.AlertTable = table_;
        ASSERT_EQ(CreateInstallation(spec_, inst_), FixtureOk);
        const Bytes def = Generated("alert.def");
        ASSERT_EQ(WriteInstallFile(inst_, "alert.def", def.data(), def.size()), FixtureOk);
        // The fixture's own alert command: a recorder writing record.alert.
        ASSERT_EQ(CopyIntoInstallation(inst_, "kvx.alert", RecordCall), FixtureOk);
        ASSERT_EQ(chmod(InstallPath(inst_, "kvx.alert").c_str(), 0755), 0);
    }

    // Record 6 (monitor started) runs `command`.
    void SetStartCommand(const std::string& command) {
        Bytes table = table_;
        AlertRecord r = AlertRecordAt(table, 6);
        r.CommandOffset = 0;
        PutAlertRecord(table, 6, r);
        ASSERT_EQ(WriteInstallFile(inst_, "alert.cfg", table.data(), table.size()), FixtureOk);
        ASSERT_EQ(WriteInstallFile(inst_, "custom.cfg", command.c_str(), command.size() + 1),
                  FixtureOk);
    }

    void Start(const std::vector<std::string>& env = {}) {
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        opts.Env = env;
        ASSERT_EQ(kvx::test::StartMonitor(inst_, opts, proc_), FixtureOk);
        ASSERT_TRUE(WaitMonitorReady(proc_)) << MonitorStderr(proc_);
        ASSERT_EQ(OpenLocalSocket(sock_), 0);
        Received info;
        ASSERT_TRUE(Login(sock_, LocalEndpoint(), SessionCode, info));
        ASSERT_EQ(SystemInfoOf(info).AuthorisedFlag, 1);
    }

    void Unload() {
        std::uint8_t code[AccessCodeSize];
        MakeAccessCode(code, SessionCode);
        Ask(MsgUnloadMonitor, code, sizeof code);
        ASSERT_TRUE(WaitMonitorExit(proc_, 10000));
        CloseSocket(sock_);
    }

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size);
    }

    std::vector<RecordedCall> WaitCalls(const std::string& suffix, std::size_t count) {
        std::vector<RecordedCall> calls;
        WaitFor(
            [&] {
                calls = RecordedCalls(inst_, suffix);
                return calls.size() >= count;
            },
            10000);
        return calls;
    }

    Bytes FileOf(const char* name) {
        Bytes b;
        ReadFileBytes(InstallPath(inst_, name), b);
        return b;
    }

    Bytes table_;
    InstallSpec spec_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
};

AlertText TextPayload(int index, const std::string& text) {
    AlertText t = {};
    t.AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(t.Text, sizeof t.Text, text.c_str());
    return t;
}

AlertDefinition DefinitionPayload(int index, const std::string& text) {
    AlertDefinition d = {};
    d.AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(d.MessageText, sizeof d.MessageText, text.c_str());
    return d;
}

AlertModemRecord ModemPayload(int index, const std::string& port, const std::string& text) {
    AlertModemRecord m = {};
    m.AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(m.Port.PortName, sizeof m.Port.PortName, port.c_str());
    CopyText(m.ModemText, sizeof m.ModemText, text.c_str());
    return m;
}

AlertRecipient RecipientPayload(int index, int entry, const std::string& name) {
    AlertRecipient a = {};
    a.AlertIndex = static_cast<std::uint16_t>(index);
    a.EntryIndex = static_cast<std::int16_t>(entry);
    CopyText(a.UserName, sizeof a.UserName, name.c_str());
    return a;
}

bool HoldsSocket(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool socket = false;
    while (dirent* e = readdir(d)) {
        char target[256] = {};
        const std::string link = dir + "/" + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "socket:", 7) == 0)
            socket = true;
    }
    closedir(d);
    return socket;
}

}  // namespace

TEST_F(AlertsE2e, StartRunsTheAlertCommandWhichHoldsNothingOfTheMonitor) {
    Install();
    const std::string pidFile = InstallPath(inst_, "alert.pid");
    SetStartCommand(InstallPath(inst_, "kvx.alert") + " started $MSGNUM $MACHINE; echo $$ > " +
                    pidFile + "; exec sleep 30");
    Start();
    const auto calls = WaitCalls("alert", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, (std::vector<std::string>{"started", "6", "alpha"}));

    // The command's process lives on without the monitor's sockets, so a
    // monitor started again in its place binds its ports at once.
    std::string pidText;
    ASSERT_TRUE(WaitFor([&] { return !(pidText = ReadFileText(pidFile)).empty(); }, 5000));
    const pid_t child = static_cast<pid_t>(std::stol(pidText));
    EXPECT_FALSE(HoldsSocket(child));
    ASSERT_EQ(unlink(pidFile.c_str()), 0);
    Unload();
    ASSERT_EQ(kill(child, 0), 0) << "the alert command should still be running";
    Start();
    EXPECT_EQ(WaitCalls("alert", 2).size(), 2u);
    kill(child, SIGKILL);
    if (WaitFor([&] { return !(pidText = ReadFileText(pidFile)).empty(); }, 5000))
        kill(static_cast<pid_t>(std::stol(pidText)), SIGKILL);
}

TEST_F(AlertsE2e, ConsoleTestsRunCommandMailBroadcastAndPager) {
    Pty modem;
    Pty upsLine;
    ASSERT_GE(modem.Held, 0);
    ASSERT_GE(upsLine.Held, 0);
    // The UPS's own line (never opened: type 6 has no link) is no pager port.
    CopyText(spec_.Config.PortName, sizeof spec_.Config.PortName, upsLine.Slave.c_str());
    Install();
    Start();

    // An edit in progress with a hostile message for alert 6: the tests use it.
    for (int i = 0; i <= 6; ++i) {
        AlertDefinition d = DefinitionPayload(i, i == 6 ? Hostile : "Edited");
        ASSERT_EQ(Ask(MsgSetAlert, &d, sizeof d).Status, StatusOk);
    }

    AlertText cmd = TextPayload(6, InstallPath(inst_, "kvx.alert") + " cmd $MSGNUM");
    EXPECT_EQ(Ask(MsgTestAlertCommand, &cmd, sizeof cmd).Status, StatusOk);
    auto calls = WaitCalls("alert", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, (std::vector<std::string>{"cmd", "6"}));

    AlertText mail = TextPayload(6, "ops@example.org, boss@example.org");
    EXPECT_EQ(Ask(MsgTestAlertEmail, &mail, sizeof mail).Status, StatusOk);
    calls = WaitCalls("email", 2);
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> addresses;
    for (const RecordedCall& c : calls) {
        EXPECT_EQ(c.Program, InstallPath(inst_, "kvx.email"));
        ASSERT_EQ(c.Args.size(), 2u);
        // "mm/dd/yyyy hh mm ss TESTING  '<message>'", every ':' a blank.
        const std::string& t = c.Args[0];
        EXPECT_EQ(t.find(':'), std::string::npos) << t;
        ASSERT_GT(t.size(), 20u);
        EXPECT_EQ(t.substr(20), "TESTING  'x'; touch /tmp/pwned; echo \"$(id)\" `id` & y z'");
        addresses.push_back(c.Args[1]);
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"boss@example.org", "ops@example.org"}));

    AlertRecipient all = RecipientPayload(6, -1, "");
    AlertRecipient ada = RecipientPayload(6, 4, "ada");
    EXPECT_EQ(Ask(MsgTestAlertRecipient, &all, sizeof all).Status, StatusOk);
    EXPECT_EQ(Ask(MsgTestAlertRecipient, &ada, sizeof ada).Status, StatusOk);
    calls = WaitCalls("broadcast", 2);
    ASSERT_EQ(calls.size(), 2u);
    const std::string text = "TESTING: '" + Hostile + "'";
    std::vector<std::vector<std::string>> got = {calls[0].Args, calls[1].Args};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{text, "ALL"}, {text, "ada"}}));
    EXPECT_FALSE(PathExists("/tmp/pwned"));

    // The pager: a piece up to each "$WAIT", then the modem's answer.
    AlertModemRecord page = ModemPayload(6, modem.Slave, "ATZ$RET$WAITATDT5551234$RET$WAIT");
    EXPECT_EQ(Ask(MsgTestAlertModem, &page, sizeof page).Status, StatusOk);
    EXPECT_EQ(modem.ReadUntil("\r", 5000), "ATZ\r");
    EXPECT_TRUE(modem.Quiet(400)) << "the second piece must wait for the answer";
    ASSERT_EQ(write(modem.Master, "OK\r\n", 4), 4);
    EXPECT_EQ(modem.ReadUntil("\r", 3000), "ATDT5551234\r");

    // Neither the UPS's own line nor a file is ever written as a modem.
    const std::string file = InstallPath(inst_, "not-a-modem");
    ASSERT_TRUE(WriteFileText(file, ""));
    AlertModemRecord toUps = ModemPayload(6, upsLine.Slave, "ATZ$RET");
    AlertModemRecord toFile = ModemPayload(6, file, "ATZ$RET");
    EXPECT_EQ(Ask(MsgTestAlertModem, &toUps, sizeof toUps).Status, StatusOk);
    EXPECT_EQ(Ask(MsgTestAlertModem, &toFile, sizeof toFile).Status, StatusOk);
    EXPECT_TRUE(upsLine.Quiet(1500));
    EXPECT_EQ(FileSizeOf(file), 0);
    EXPECT_TRUE(MonitorRunning(proc_));
}

// The utilities the package ships in place of the recorders, the monitor's
// PATH holding only a wall recorder: the broadcast to all reaches wall with
// the alert text on its input; the e-mail, with no mail program anywhere,
// leaves its one line on the monitor's standard error.
TEST_F(AlertsE2e, ShippedUtilitiesBroadcastThroughWallAndSayWhenNoMailProgramIsFound) {
    Install();
    for (const char* utility : {"kvx.broadcast", "kvx.email"}) {
        ASSERT_EQ(CopyIntoInstallation(inst_, utility,
                                       std::string(KVX_SOURCE_DIR) + "/dist/" + utility),
                  FixtureOk);
        ASSERT_EQ(chmod(InstallPath(inst_, utility).c_str(), 0755), 0);
    }
    const std::string bin = InstallPath(inst_, "bin");
    const std::string wallLog = InstallPath(inst_, "wall.log");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(bin + "/wall",
                              "#!/bin/sh\n{ echo \"wall $#\"; /bin/cat; } >>" + wallLog + "\n",
                              0755));
    Start({"PATH=" + bin});

    AlertRecipient all = RecipientPayload(6, -1, "");
    EXPECT_EQ(Ask(MsgTestAlertRecipient, &all, sizeof all).Status, StatusOk);
    std::string wall;
    ASSERT_TRUE(WaitFor(
        [&] { return (wall = ReadFileText(wallLog)).find("TESTING: '") != std::string::npos; },
        10000))
        << wall << MonitorStderr(proc_);
    // No argument: the text comes on standard input only.
    EXPECT_EQ(wall.substr(0, 7), "wall 0\n") << wall;

    AlertText mail = TextPayload(6, "ops@example.org");
    EXPECT_EQ(Ask(MsgTestAlertEmail, &mail, sizeof mail).Status, StatusOk);
    const std::string said =
        "kvx.email: no sendmail or mail program found; the alert e-mail was not sent\n";
    ASSERT_TRUE(WaitFor([&] { return MonitorStderr(proc_).find(said) != std::string::npos; },
                        10000))
        << MonitorStderr(proc_);
    const std::string err = MonitorStderr(proc_);
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
    EXPECT_EQ(err.find("kvx.email", err.find(said) + said.size()), std::string::npos) << err;
    EXPECT_TRUE(MonitorRunning(proc_));
}

TEST_F(AlertsE2e, CommittedAlertsSurviveARestartAndDefaultsComeBack) {
    Install();
    Start();
    Received count = Ask(MsgGetAlertCount);
    ASSERT_EQ(count.Status, StatusOk);
    ASSERT_EQ(count.Payload[0] | count.Payload[1] << 8, 208);

    for (int i = 0; i < 208; ++i) {
        AlertDefinition d = DefinitionPayload(i, "Alert " + std::to_string(i) + " on $MACHINE");
        if (i == 6) {
            d.CommandOn = d.EmailOn = d.ModemOn = 1;
            d.Recipients = 2;
            d.NotifyDelay = 0;
        }
        if (i == 14) d.NotifyDelay = 45;
        ASSERT_EQ(Ask(MsgSetAlert, &d, sizeof d).Status, StatusOk) << i;
        if (i != 6) continue;
        AlertText cmd = TextPayload(6, InstallPath(inst_, "kvx.alert") + " again $MSGNUM");
        AlertText mail = TextPayload(6, "ops@example.org");
        // A port that does not exist: no test opens a real serial device.
        AlertModemRecord m = ModemPayload(6, "/dev/kvx-no-modem", "ATDT1$RET$WAIT");
        AlertRecipient r0 = RecipientPayload(6, 0, "ada"), r1 = RecipientPayload(6, 1, "operator");
        ASSERT_EQ(Ask(MsgSetAlertCommand, &cmd, sizeof cmd).Status, StatusOk);
        ASSERT_EQ(Ask(MsgSetAlertEmail, &mail, sizeof mail).Status, StatusOk);
        ASSERT_EQ(Ask(MsgSetAlertModem, &m, sizeof m).Status, StatusOk);
        ASSERT_EQ(Ask(MsgSetAlertRecipient, &r0, sizeof r0).Status, StatusOk);
        ASSERT_EQ(Ask(MsgSetAlertRecipient, &r1, sizeof r1).Status, StatusOk);
    }
    ASSERT_EQ(Ask(MsgCommitAlerts).Status, StatusOk);
    const Bytes table = FileOf("alert.cfg");
    const Bytes texts = FileOf("custom.cfg");
    ASSERT_EQ(table.size(), 208 * sizeof(AlertRecord));
    EXPECT_EQ(Text(table.data() + 6 * sizeof(AlertRecord), 128), "Alert 6 on $MACHINE");
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(inst_, cfg), FixtureOk);
    EXPECT_EQ(int(cfg.WinkTime), 45);

    Unload();
    Start();
    EXPECT_EQ(FileOf("alert.cfg"), table);
    EXPECT_EQ(FileOf("custom.cfg"), texts);
    // The restarted monitor's start event runs the committed command ...
    const auto calls = WaitCalls("alert", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, (std::vector<std::string>{"again", "6"}));
    // ... and mails and broadcasts with the committed text.
    const auto mails = WaitCalls("email", 1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Args.back(), "ops@example.org");
    EXPECT_EQ(WaitCalls("broadcast", 2).size(), 2u);

    AlertDefinition q = DefinitionPayload(6, "");
    Received a = Ask(MsgGetAlert, &q, sizeof q);
    ASSERT_EQ(a.Status, StatusOk);
    const AlertDefinition six = PayloadAs<AlertDefinition>(a);
    EXPECT_EQ(Text(reinterpret_cast<const std::uint8_t*>(six.MessageText), 128),
              "Alert 6 on $MACHINE");
    EXPECT_EQ(int(six.Recipients), 2);
    AlertRecipient who = RecipientPayload(6, 1, "");
    a = Ask(MsgGetAlertRecipient, &who, sizeof who);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(Text(a.Payload.data() + 4, 64), "operator");

    // Back to the defaults: the shipped table, no texts.
    ASSERT_EQ(Ask(MsgRestoreAlertDefaults).Status, StatusOk);
    EXPECT_EQ(FileOf("alert.cfg"), Generated("alert.def"));
    EXPECT_FALSE(PathExists(InstallPath(inst_, "custom.cfg")));
    AlertText t = TextPayload(6, "");
    EXPECT_EQ(Ask(MsgGetAlertCommand, &t, sizeof t).Status, StatusBadRequest);
    a = Ask(MsgGetAlert, &q, sizeof q);
    EXPECT_EQ(Text(a.Payload.data() + 2, 128), "Power monitor started on $MACHINE");
}

TEST_F(AlertsE2e, UserListReflectsThePasswordFile) {
    Install();
    Start();
    Received count;
    ASSERT_TRUE(WaitFor([&] { return (count = Ask(MsgGetUserCount)).Status == StatusOk; }, 5000));
    // The fixture's "/etc/passwd": root, daemon, bin, operator, ada, nobody.
    EXPECT_EQ(count.Payload[0] | count.Payload[1] << 8, 6);
    const char* names[] = {"root", "daemon", "bin", "operator", "ada", "nobody"};
    for (std::uint16_t i = 0; i < 6; ++i) {
        std::uint8_t req[2];
        std::memcpy(req, &i, sizeof i);
        const Received a = Ask(MsgGetUser, req, sizeof req);
        ASSERT_EQ(a.Status, StatusOk);
        EXPECT_EQ(Text(a.Payload.data() + 2, 64), names[i]);
    }
    const std::uint16_t past = 6;
    EXPECT_EQ(Ask(MsgGetUser, &past, sizeof past).Status, StatusFileError);
    const Bytes list = FileOf("kvx.lst");
    EXPECT_EQ(list.size(), 6u * 64);
    EXPECT_EQ(std::string(list.begin(), list.end()).find("operator"), std::string::npos);
}

// ---- Commits cut short by a crash --------------------------------------------
//
// The test writes the edit copies a console's requests would have built
// (alert.tmp, custom.tmp), asks for the commit and kills the monitor in the
// middle of it; the test build's KVX_TEST_COMMIT_PAUSE stops the monitor at
// a chosen step of the commit, or slows every step down. The next start must
// find the pair before the commit or the pair after it, byte for byte.

namespace {

constexpr int TextAlert = 20;  // no event of this installation raises it

struct AlertPair {
    Bytes Table;
    Bytes Texts;  // empty: no custom.cfg
    std::string Command;
    bool operator==(const AlertPair& o) const { return Table == o.Table && Texts == o.Texts; }
};

// Edit number k of `base`: alert 20's message and command change, and every
// third edit has no texts at all.
AlertPair EditNumber(const Bytes& base, int k) {
    AlertPair p;
    p.Table = base;
    AlertRecord r = AlertRecordAt(p.Table, TextAlert);
    std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Edit %d", k);
    r.CommandOffset = AlertNoAction;
    if (k % 3 != 0) {
        // Texts of different lengths, so a table of one edit would point
        // into another's texts at the wrong place.
        const std::string pad(static_cast<std::size_t>(7 * k % 61), 'p');
        p.Command = "commit-" + std::to_string(k);
        p.Texts.assign(pad.begin(), pad.end());
        p.Texts.push_back(0);
        r.CommandOffset = static_cast<std::int32_t>(p.Texts.size());
        p.Texts.insert(p.Texts.end(), p.Command.begin(), p.Command.end());
        p.Texts.push_back(0);
    }
    PutAlertRecord(p.Table, TextAlert, r);
    return p;
}

bool IsStopped(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

class AlertCommitE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        InstallSpec spec = SessionSpec();
        spec.AlertTable = QuietAlertTable(24);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        Start();
        // The start has set the power-failure alert's delay to the
        // configuration's; every edit keeps it.
        live_ = Found();
    }
    void TearDown() override {
        if (proc_.Pid > 0) StopMonitor(proc_);
    }

    void Start(const std::string& pause = "") {
        StartOptions opts;
        if (inst_.Starts == 0) opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        if (!pause.empty()) opts.Env = {"KVX_TEST_COMMIT_PAUSE=" + pause};
        ASSERT_EQ(kvx::test::StartMonitor(inst_, opts, proc_), FixtureOk);
        Received a;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, SessionCode, a, 15000, 250)) << MonitorStderr(proc_);
    }
    void Kill() {
        ASSERT_GT(proc_.Pid, 1);
        kill(proc_.Pid, SIGKILL);
        ASSERT_TRUE(WaitMonitorExit(proc_, 5000));
        CloseSocket(sock_);
    }

    Bytes FileOf(const char* name) {
        Bytes b;
        ReadFileBytes(InstallPath(inst_, name), b);
        return b;
    }
    AlertPair Found() {
        AlertPair p;
        p.Table = FileOf("alert.cfg");
        p.Texts = FileOf("custom.cfg");
        return p;
    }
    // The edit copies of `p`, as a console's requests leave them.
    void WriteEdit(const AlertPair& p) {
        ASSERT_EQ(WriteInstallFile(inst_, "alert.tmp", p.Table.data(), p.Table.size()), FixtureOk);
        unlink(InstallPath(inst_, "custom.tmp").c_str());
        if (p.Texts.empty()) return;
        ASSERT_EQ(WriteInstallFile(inst_, "custom.tmp", p.Texts.data(), p.Texts.size()), FixtureOk);
    }
    void SendCommit() {
        ASSERT_EQ(SendMsg(sock_, LocalEndpoint(), MakeRequest(MsgCommitAlerts)), 0);
    }
    // The live table's command text of alert 20, as the monitor reads it.
    void ExpectCommand(const AlertPair& p, const std::string& when) {
        AlertText t = {};
        t.AlertIndex = TextAlert;
        const Received a = AskLocal(sock_, MsgGetAlertCommand, &t, sizeof t);
        if (p.Command.empty()) {
            EXPECT_EQ(a.Status, StatusBadRequest) << when;
        } else {
            ASSERT_EQ(a.Status, StatusOk) << when;
            EXPECT_EQ(Text(a.Payload.data() + 2, AlertTextSize), p.Command) << when;
        }
    }

    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    AlertPair live_;
};

}  // namespace

TEST_F(AlertCommitE2e, StoppedAtAStepOfTheCommitAndKilledRestartsWithTheNewPair) {
    // Steps: the marker written; alert.cfg renamed, custom.cfg not yet; both
    // renamed, the marker still there.
    for (int step = 1; step <= 3; ++step) {
        const std::string when = "stopped at step " + std::to_string(step);
        Kill();
        Start("stop:" + std::to_string(step));
        const AlertPair next = EditNumber(live_.Table, step);
        WriteEdit(next);
        SendCommit();
        ASSERT_TRUE(WaitFor([&] { return IsStopped(proc_.Pid); }, 5000)) << when;
        if (step == 2) {
            // The moment a crash used to leave the table pointing into the
            // old texts.
            EXPECT_EQ(FileOf("alert.cfg"), next.Table);
            EXPECT_EQ(FileOf("custom.cfg"), live_.Texts);
        }
        EXPECT_TRUE(PathExists(InstallPath(inst_, "alert.cmt"))) << when;
        Kill();
        Start();
        EXPECT_TRUE(Found() == next) << when;
        EXPECT_FALSE(PathExists(InstallPath(inst_, "alert.cmt"))) << when;
        ExpectCommand(next, when);
        live_ = Found();
    }
}

TEST_F(AlertCommitE2e, KilledAtRandomMomentsOfManyCommitsAlwaysRestartsWithAWholePair) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 250);
    int midCommit = 0;
    int committed = 0;
    for (int k = 1; k <= 40; ++k) {
        const std::string when = "kill " + std::to_string(k) + ", seed " + std::to_string(seed);
        Kill();
        Start("sleep:30");
        const AlertPair next = EditNumber(live_.Table, k);
        WriteEdit(next);
        SendCommit();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        Kill();
        if (PathExists(InstallPath(inst_, "alert.cmt"))) ++midCommit;
        Start();
        const AlertPair found = Found();
        const bool isNew = found == next;
        EXPECT_TRUE(isNew || found == live_) << when;
        ExpectCommand(isNew ? next : live_, when);
        if (isNew) {
            ++committed;
            live_ = next;
        }
    }
    // The kills must have hit commits under way, or the loop proved nothing.
    EXPECT_GT(midCommit, 0) << "seed " << seed;
    EXPECT_GT(committed, 0) << "seed " << seed;
}

// In-process: the countdown from a utility failure to its end, through the
// alarm table and the queued request 32, runs the installation's shutdown
// script (the recorder).
TEST(AlarmScanE2e, CountdownEndsInTheSystemShutdownCommand) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    Installation inst;
    InstallSpec spec = SessionSpec();
    spec.AlertTable = QuietAlertTable(40);
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    ASSERT_EQ(CheckShutdownScript(inst), FixtureOk);

    static std::time_t now = 1735639640;
    SetClockSource([] { return now; });
    CopyText(g_Monitor.ProgramPath, sizeof g_Monitor.ProgramPath, InstallPath(inst, "kvx").c_str());
    CopyText(g_Monitor.ProgramDir, sizeof g_Monitor.ProgramDir, (inst.Dir + "/").c_str());
    ReadConfig(inst, g_Monitor.Config);
    g_Monitor.Config.UpsType = 7;
    g_Monitor.Config.CountdownTime = 2;
    g_Monitor.Config.ShutdownLead = 60;
    g_Monitor.Config.CriticalAlarmMask[0] = 0x04;
    ResetRoutes();
    ASSERT_TRUE(LoadAlertTable());
    ResetTimers();
    StartAlarmScan();
    g_Alarms.LinkState = 1;

    g_Alarms.Current.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    g_Alarms.Current.AlarmSince[AlarmUtilityFailure] = static_cast<std::int32_t>(now);
    StartTimer(TimerAlarmScan, 0);
    const std::time_t start = now;
    for (int s = 0; s < 200 && SystemShutdownStageNow() == SystemShutdownNotRun; ++s) {
        RunTimers();
        ServiceQueue();
        ++now;
    }
    EXPECT_EQ(int(g_EventRing.Counters.ShutdownBegun), 1);
    EXPECT_EQ(now - start, 121);  // two minutes less the lead, and that pass
    // The script runs beside the loop now: its outcome comes in a later
    // pass, once it has ended (it used to be there as request 32 returned).
    ASSERT_TRUE(WaitFor(
        [] {
            CheckSystemShutdown();
            return SystemShutdownStageNow() != SystemShutdownRunning;
        },
        StepMs, 10));
    EXPECT_EQ(SystemShutdownStageNow(), SystemShutdownSucceeded);
    const auto calls = RecordedCalls(inst, "shutdown");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Program, InstallPath(inst, "kvx.shutdown"));
    EXPECT_TRUE(SystemShutdownLines(inst).empty());  // the script succeeded: nothing else ran
    EXPECT_NE(std::string(g_EventRing.Snapshot.Lines[EventLineCount - 1])
                  .find("System shutdown is complete, power down is imminent"),
              std::string::npos);
    SetClockSource(nullptr);
}
