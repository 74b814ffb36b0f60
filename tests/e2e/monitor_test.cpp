// The monitor as a whole, end to end: start-up failures, the unload, the
// logged-in sender gate, and how the queue orders and shares its answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

const std::string kTitle = "Keelvolt - Fatal Error\n";
const std::string kUsage =
    "USAGE: kvx [-StandAlone] [-poll <UPS Poll Rate>] [-B<UPS Baud Rate>] [-P<UPS Baud Rate>] "
    "[-T<units_ms>,<start>,<stop>]\n";
const std::string kNoConfig =
    "Unable to read configuration file. Reinstall Keelvolt and try again.\n";
const std::string kNoAlerts =
    "Unable to read alert customization file. Reinstall Keelvolt and try again.\n";

std::vector<std::uint8_t> FileBytes(const Installation& inst, const char* name) {
    std::vector<std::uint8_t> bytes;
    ReadFileBytes(InstallPath(inst, name), bytes);
    return bytes;
}

// Starts Kvxc and waits for it to end by itself; the exit code, -1 when it
// kept running.
int RunUntilExit(Installation& inst, const std::vector<std::string>& args, std::string& err) {
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = args;
    MonitorProcess proc;
    if (StartMonitor(inst, opts, proc) != FixtureOk) return -2;
    if (!WaitMonitorExit(proc, 5000)) return -1;
    err = MonitorStderr(proc);
    return MonitorExitCode(proc);
}

}  // namespace

TEST(MonitorStartup, RefusedStartsPrintTheirTextAndExit2) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int configBytes;  // -1 keeps kvx.cfg whole, 0 removes it
        std::string text;
        int alertRecords = 208;
    } cases[] = {
        {"unknown option -T", {"-T"}, -1, kUsage},
        {"-B value glued on", {"-B9600"}, -1, kUsage},
        {"-poll with a minus", {"-poll", "-5"}, -1, kUsage},
        {"-poll not a number", {"-poll", "x"}, -1, kUsage},
        {"-poll without value", {"-poll"}, -1, kUsage},
        {"-B without value", {"-B"}, -1, kUsage},
        {"stray word", {"-StandAlone", "extra"}, -1, kUsage},
        {"kvx.cfg missing", {}, 0, kNoConfig},
        {"kvx.cfg short", {}, 255, kNoConfig},
        // Events 0-15 must all have their alert.
        {"alert table of 15 records", {}, -1, kNoAlerts, 15},
        {"alert table with a torn record", {}, -1, kNoAlerts, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst;
        InstallSpec spec = SessionSpec();
        if (c.alertRecords > 0) spec.AlertTable = QuietAlertTable(c.alertRecords);
        else spec.AlertTable.resize(spec.AlertTable.size() - 1);
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        if (c.configBytes == 0) {
            ASSERT_EQ(::unlink(InstallPath(inst, "kvx.cfg").c_str()), 0);
        } else if (c.configBytes > 0) {
            ASSERT_EQ(::truncate(InstallPath(inst, "kvx.cfg").c_str(), c.configBytes), 0);
        }
        std::string err;
        EXPECT_EQ(RunUntilExit(inst, c.args, err), 2);
        EXPECT_EQ(err, kTitle + c.text);
    }
}

TEST(MonitorStartup, AcceptedOptionsStartTheMonitor) {
    const std::vector<std::vector<std::string>> accepted = {
        {"-poll", "5", "-StandAlone"},
        {"-poll", "5x"},
        {"-B", "9600"},
        {"-P", "0x2580", "-B", "38400"},
    };
    for (const auto& args : accepted) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Installation inst;
        MonitorProcess proc;
        const std::string failed = StartSession(SessionSpec(), args, inst, proc);
        EXPECT_EQ(failed, "");
        StopMonitor(proc);
    }
}

// A runner of an earlier run still holding kvx.lck (a site script that
// never ends, a console's shutdown) without a switch-off of that run still
// to come (no kvx.off): the start takes nothing over. It counts no system
// shutdown as begun and SIGTERM ends it as ever; a takeover would hold for
// the whole run, and at the next failure no shutdown would begin. (A
// shutdown of its own would find the lock held and run nothing.)
TEST(MonitorStartup, ALockWithoutASwitchOffUnderWayIsNotTakenOver) {
    Installation inst;
    ASSERT_EQ(CreateInstallation(SessionSpec(), inst), FixtureOk);
    const int lock = open(InstallPath(inst, "kvx.lck").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ASSERT_EQ(pwrite(lock, "R", 1, 0), 1);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket sock;
    Received login;
    ASSERT_TRUE(OpenAndLogIn(proc, sock, SessionCode, login, StepMs, 500)) << MonitorStderr(proc);
    for (const std::string& line : EventRingLines(sock))
        EXPECT_EQ(line.find("run before this one"), std::string::npos) << line;
    ASSERT_EQ(kill(proc.Pid, SIGTERM), 0);
    ASSERT_TRUE(WaitMonitorExit(proc, 5000)) << "SIGTERM ignored";
    ASSERT_TRUE(WIFSIGNALED(proc.WaitStatus)) << proc.WaitStatus;
    EXPECT_EQ(WTERMSIG(proc.WaitStatus), SIGTERM);
    EXPECT_EQ(MonitorStderr(proc).find("still runs"), std::string::npos) << MonitorStderr(proc);
    close(lock);
}

TEST(MonitorUnload, WrongCodeIsRefusedRightCodeEndsWithStatus1) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    Received answer;
    ASSERT_TRUE(Login(sock, LocalEndpoint(), SessionCode, answer));

    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, "wrong");
    ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgUnloadMonitor, code, sizeof code, answer));
    EXPECT_EQ(answer.Status, StatusAccessDenied);
    EXPECT_TRUE(MonitorRunning(proc));
    // The refused payload comes back untouched.
    EXPECT_EQ(std::memcmp(answer.Payload.data(), code, sizeof code), 0);

    MakeAccessCode(code, SessionCode);
    ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgUnloadMonitor, code, sizeof code, answer));
    EXPECT_EQ(answer.Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(proc, 5000));
    EXPECT_EQ(MonitorExitCode(proc), 1);
}

TEST(MonitorGate, StateChangingTypesNeedALoggedInSender) {
    const std::uint8_t gated[] = {8,  10, 12, 14, 19, 22, 27, 28, 46, 48, 49, 51, 52, 54, 55,
                                  57, 58, 59, 60, 65, 68, 71, 73, 75, 77, 79, 86, 90, 91, 99};
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    const auto cfgBefore = FileBytes(inst, "kvx.cfg");
    const auto alertsBefore = FileBytes(inst, "alert.cfg");

    ClientSocket stranger;
    ASSERT_EQ(OpenUdpSocket(stranger), 0);
    Received info;
    ASSERT_TRUE(Exchange(stranger, UdpEndpoint("10.77.0.1"), MsgSystemInfo, nullptr, 0, info));
    const SystemInfo si = SystemInfoOf(info);
    EXPECT_EQ(si.AuthorisedFlag, 0);

    std::uint8_t payload[PayloadSize];
    std::memset(payload, 0x11, sizeof payload);
    // From strangers on three addresses: each fails fewer proofs than make
    // the monitor stop hearing an address.
    ClientSocket strangers[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(OpenUdpSocket(strangers[i], "127.0.0." + std::to_string(11 + i)), 0);
    int sent = 0;
    for (std::uint8_t type : gated) {
        SCOPED_TRACE("type " + std::to_string(type));
        Received a;
        ASSERT_TRUE(Exchange(strangers[sent++ % 3], UdpEndpoint("10.77.0.1"), type, payload,
                             sizeof payload, a));
        // A type this monitor does not offer at all says so first.
        const int expected = si.SupportedTypes[type] ? StatusAccessDenied : StatusNotAvailable;
        EXPECT_EQ(a.Status, expected);
    }
    EXPECT_EQ(FileBytes(inst, "kvx.cfg"), cfgBefore);
    EXPECT_EQ(FileBytes(inst, "alert.cfg"), alertsBefore);
    EXPECT_TRUE(MonitorRunning(proc));

    // After a login from the same socket the gate opens; a login with a
    // wrong code is refused but ends nothing.
    Received login;
    ASSERT_TRUE(Login(stranger, UdpEndpoint("10.77.0.1"), SessionCode, login));
    EXPECT_EQ(SystemInfoOf(login).AuthorisedFlag, 1);
    ShutdownTiming timing{45, 7};
    Received a;
    ASSERT_TRUE(Exchange(stranger, UdpEndpoint("10.77.0.1"), MsgSetShutdownTiming, &timing,
                         sizeof timing, a));
    EXPECT_EQ(a.Status, StatusOk);
    ASSERT_TRUE(Login(stranger, UdpEndpoint("10.77.0.1"), "guess", login));
    EXPECT_EQ(SystemInfoOf(login).AuthorisedFlag, 0);
    // No cookie: where it would be, the mark every other answer carries.
    EXPECT_TRUE(CarriesAnswerMark(login.Payload.data()));
    ASSERT_TRUE(Exchange(stranger, UdpEndpoint("10.77.0.1"), MsgSetShutdownTiming, &timing,
                         sizeof timing, a));
    EXPECT_EQ(a.Status, StatusOk);

    // A change of the access code ends the logins made with the old one.
    ASSERT_TRUE(Login(stranger, UdpEndpoint("10.77.0.1"), SessionCode, login));
    AccessCodePair pair;
    MakeAccessCode(pair.CurrentCode, SessionCode);
    MakeAccessCode(pair.NewCode, "renewed");
    ASSERT_TRUE(Exchange(stranger, UdpEndpoint("10.77.0.1"), MsgSetAccessCode, &pair, sizeof pair,
                         a));
    EXPECT_EQ(a.Status, StatusOk);
    ASSERT_TRUE(Exchange(stranger, UdpEndpoint("10.77.0.1"), MsgSetShutdownTiming, &timing,
                         sizeof timing, a));
    EXPECT_EQ(a.Status, StatusAccessDenied);
    ASSERT_TRUE(Login(stranger, UdpEndpoint("10.77.0.1"), "renewed", login));
    EXPECT_EQ(SystemInfoOf(login).AuthorisedFlag, 1);
}

TEST(MonitorRouting, UnknownTypeAnswersNotAvailableWithItsPayload) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    std::uint8_t payload[PayloadSize];
    for (int i = 0; i < PayloadSize; ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + 5);
    for (std::uint8_t type :
         {std::uint8_t{150}, std::uint8_t{15}, std::uint8_t{100}, std::uint8_t{255}}) {
        Received a;
        ASSERT_TRUE(Exchange(sock, LocalEndpoint(), type, payload, sizeof payload, a));
        EXPECT_EQ(a.Status, StatusNotAvailable) << int(type);
        // All of it but the cookie's place, which carries the answers' mark
        // (it used to come back as sent too).
        EXPECT_EQ(std::memcmp(a.Payload.data(), payload, PayloadCookieOffset), 0) << int(type);
        EXPECT_TRUE(CarriesAnswerMark(a.Payload.data())) << int(type);
    }
}

// Requests sent while the monitor is stopped all arrive in its next pass.
// A console's port change runs before the other consoles' requests; only
// the monitor's own status poll may come before it, and it then answers
// the consoles' alarm-table requests too.
TEST(MonitorQueue, PortSettingsRunFirstAndEqualReadsShareOneAnswer) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    ClientSocket first, second;
    ASSERT_EQ(OpenLocalSocket(first), 0);
    ASSERT_EQ(OpenLocalSocket(second), 0);
    Received login;
    ASSERT_TRUE(Login(first, LocalEndpoint(), SessionCode, login));

    ASSERT_EQ(::kill(proc.Pid, SIGSTOP), 0);
    ASSERT_EQ(SendMsg(first, LocalEndpoint(), MakeRequest(MsgAlarmTable)), 0);
    ASSERT_EQ(SendMsg(second, LocalEndpoint(), MakeRequest(MsgAlarmTable)), 0);
    ASSERT_EQ(SendMsg(first, LocalEndpoint(), MakeRequest(MsgGetUpsIdentity)), 0);
    UpsSettings settings{};  // a relative port name: refused, but only when its turn comes
    std::strcpy(settings.PortName, "ttyS0");
    ASSERT_EQ(SendMsg(first, LocalEndpoint(),
                      MakeRequest(MsgSetUpsSettings, &settings, sizeof settings)),
              0);
    ASSERT_EQ(::kill(proc.Pid, SIGCONT), 0);

    std::vector<Received> answers;
    Received a;
    for (int i = 0; i < 3 && ReceiveAny(first, a, 3000); ++i) answers.push_back(a);
    ASSERT_EQ(answers.size(), 3u);
    const bool pollFirst = answers[0].Type == MsgAlarmTable;
    const Received& port = answers[pollFirst ? 1 : 0];
    const Received& alarms = answers[pollFirst ? 0 : 1];
    EXPECT_EQ(port.Type, MsgSetUpsSettings);
    EXPECT_EQ(port.Status, StatusBadRequest);
    EXPECT_EQ(alarms.Type, MsgAlarmTable);
    EXPECT_EQ(answers[2].Type, MsgGetUpsIdentity);

    // The second console's alarm-table request was answered by the same
    // execution, a pass before the identity request ran: its answer is
    // already waiting.
    Received fromSecond;
    ASSERT_TRUE(ReceiveAnswer(second, MsgAlarmTable, fromSecond, 0));
    EXPECT_EQ(fromSecond.Status, alarms.Status);
    EXPECT_EQ(std::memcmp(fromSecond.Payload.data(), alarms.Payload.data(), PayloadCookieOffset),
              0);
    // No cookie comes back in an answer but a login's: where the first
    // console's was, both answers carry the answers' mark (it used to
    // bring each console its own bytes back).
    EXPECT_TRUE(CarriesAnswerMark(alarms.Payload.data()));
    EXPECT_TRUE(CarriesAnswerMark(fromSecond.Payload.data()));
}
