// The text console kvxcon end to end: the real program on a pseudo-terminal
// of its own, typed at as a user would, against real monitors (Kvxc, Kvxs)
// on the harness's private test host, their UPS the simulated ASCII UPS.
// What the console did is checked where it lands: the monitor's files, the
// UPS's byte log, the recorders, the export files.
//
// Run only through tests/harness/kvx-isolate (see textconsole.cmake).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/scrambler.h"
#include "tests/support/datagram_tap.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/local_relay.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/pty_driver.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "upslink/ascii_protocol.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Console";
constexpr int SeeMs = 15000;
constexpr const char* Banner = "Brindlemoor Power Keelvolt for UNIX (4.16)";
constexpr const char* MainPrompt =
    "(6) - Export Power and Battery Log Files\n\n Select choice: [0] ";

const std::string PeerTool = std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host";

// Logs of `records` records as the monitor keeps them: power failures and
// returns a minute apart; battery charge states in turn.
std::vector<std::uint8_t> PowerLogFile(int records) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < records; ++i) {
        PowerLogRecord r{};
        r.LogTime = 1700000000 + i * 60;
        r.LogEvent =
            static_cast<std::uint16_t>(i % 2 == 0 ? EventPowerFailureCode : EventPowerBackCode);
        r.LogMinutes = static_cast<std::int16_t>(i % 2 == 0 ? 5 : 1000);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
        bytes.insert(bytes.end(), b, b + sizeof r);
    }
    return bytes;
}

std::vector<std::uint8_t> BatteryLogFile(int records) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < records; ++i) {
        BatteryLogRecord t{};
        t.LogTime = 1700000000 + i * 60;
        t.LogState = static_cast<std::int8_t>(i % 7);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&t);
        bytes.insert(bytes.end(), b, b + sizeof t);
    }
    return bytes;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadFileText(path);
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from) + "<no line end>");
    return lines;
}

class ConsoleE2e : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim_;
    std::unique_ptr<AsciiUpsSim> sim2_;  // a second UPS line to move the port to
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_;  // put in first
    Installation inst_;
    MonitorProcess mon_;
    ClientSocket sock_;
    std::string build_ = "Kvxc";
    std::string consoleDir_;
    PtyProgram con_;
    std::size_t mark_ = 0;
    bool peer_ = false;  // host "beta" started

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        char dir[] = "/tmp/kvxcon-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        consoleDir_ = dir;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(BuiltProgram("textconsole/kvxcon"), bytes));
        ASSERT_TRUE(WriteFileBytes(consoleDir_ + "/kvxcon", bytes.data(), bytes.size(), 0755));
        ASSERT_TRUE(ReadFileBytes(std::string(KVX_INSTALL_FILES_DIR) + "/kvxcon.mfg", bytes));
        ASSERT_TRUE(WriteFileBytes(consoleDir_ + "/kvxcon.mfg", bytes.data(), bytes.size()));
    }

    void TearDown() override {
        StopMonitor(mon_, 1500);
        if (sim_) StopSimulator(sim_->Line);
        if (sim2_) StopSimulator(sim2_->Line);
        std::string out;
        if (peer_) RunProgram({"/bin/bash", PeerTool, "stop", "beta"}, {}, out, 5000);
    }

    // A monitor (below monitor/builds/) with the simulated ASCII UPS on its
    // port, answering and its UPS identified.
    void StartMonitorWithUps(const char* build = "Kvxc",
                             const AsciiUpsProfile& profile = AsciiUpsProfile()) {
        sim_ = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*sim_), 0);
        InstallSpec spec;
        spec.AlertTable = QuietAlertTable();
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = 0;
        UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        spec.WriteGroup = std::string(build) != "Kvxs";
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        for (const auto& [name, bytes] : files_)
            ASSERT_EQ(WriteInstallFile(inst_, name, bytes.data(), bytes.size()), FixtureOk);
        build_ = build;
        RunMonitor(Code);
    }

    // Starts the installation's monitor; returns once it answers a login
    // with `code` and has identified its UPS.
    void RunMonitor(const char* code) {
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/" + build_);
        opts.Args = {"-poll", "1"};
        ASSERT_EQ(StartMonitor(inst_, opts, mon_), FixtureOk);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(mon_, sock_, code, login, 10000, 200)) << MonitorStderr(mon_);
        // The console gates its menus on what the identified UPS offers.
        ASSERT_TRUE(WaitFor(
            [&] {
                Received a;
                if (!Login(sock_, LocalEndpoint(), code, a, 2000)) return false;
                const SystemInfo info = SystemInfoOf(a);
                return info.UpsClass != UpsClassUnknown && info.UpsClass != UpsClassNoLink;
            },
            10000))
            << MonitorStderr(mon_);
    }

    void StartConsole(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {consoleDir_ + "/kvxcon"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(StartInPty(con_, argv, env, consoleDir_), 0);
        mark_ = 0;
    }

    // The screen as the program wrote it, without the terminal's CRs.
    std::string Text() {
        std::string out;
        for (char c : con_.Screen)
            if (c != '\r') out += c;
        return out;
    }
    // Waits for `text` after what was seen so far and moves past it.
    bool See(const std::string& text, int ms = SeeMs) {
        const Clock::time_point deadline = DeadlineIn(ms);
        for (;;) {
            const std::string screen = Text();
            const std::size_t at = screen.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (MsLeft(deadline) == 0) {
                ADD_FAILURE() << "not seen: " << text << "\n--- screen after mark ---\n"
                              << screen.substr(mark_ < screen.size() ? mark_ : screen.size());
                return false;
            }
            // Reads what comes meanwhile.
            WaitForText(con_, "\x01", MsLeft(deadline) < 50 ? MsLeft(deadline) : 50);
        }
    }
    void Type(const std::string& line) { ASSERT_TRUE(TypeText(con_, line + "\r")); }
    // Types a line once `prompt` shows.
    bool Answer(const std::string& prompt, const std::string& line) {
        return See(prompt) && TypeText(con_, line + "\r");
    }
    // Member polling, which asks whether to go on at the first empty slot
    // of a monitor that lists its members.
    bool PassMemberPolling() {
        if (!See("Polling for Group Members.\n")) return false;
        const Clock::time_point deadline = DeadlineIn(SeeMs);
        while (MsLeft(deadline) > 0) {
            const std::string rest = Text().substr(mark_);
            if (rest.find("No Group Members were found.\n") != std::string::npos) break;
            if (rest.find("(y/n) [N] ") != std::string::npos)
                return Answer("(y/n) [N] ", "") && See("No Group Members were found.\n");
            WaitForText(con_, "\x01", 50);
        }
        return See("No Group Members were found.\n");
    }

    // A second simulated UPS on a line of its own.
    void StartSecondUps() {
        sim2_ = std::make_unique<AsciiUpsSim>();
        ASSERT_EQ(StartAsciiSim(*sim2_), 0);
    }

    ConfigRecord Config() {
        ConfigRecord cfg{};
        EXPECT_EQ(ReadConfig(inst_, cfg), FixtureOk);
        return cfg;
    }

    // The log's lines as the monitor answers them (over the test's own
    // socket, logged in), cut at 74 characters as an export writes them.
    std::vector<std::string> MonitorLogLines(std::uint8_t sizeType, std::uint8_t pageType) {
        std::vector<std::string> lines;
        Received a;
        EXPECT_TRUE(Exchange(sock_, LocalEndpoint(), sizeType, nullptr, 0, a));
        std::uint32_t count = 0;
        std::memcpy(&count, a.Payload.data(), sizeof count);
        while (lines.size() < count) {
            LogTextPage page{};
            page.FirstIndex = static_cast<std::uint32_t>(lines.size());
            page.LineCount = LogPageLines;
            if (!Exchange(sock_, LocalEndpoint(), pageType, &page, sizeof page, a) ||
                a.Status != StatusOk) {
                ADD_FAILURE() << "page from " << page.FirstIndex << " not read";
                break;
            }
            std::memcpy(&page, a.Payload.data(), sizeof page);
            if (page.LineCount == 0) break;
            for (int i = 0; i < page.LineCount && i < LogPageLines; ++i)
                lines.emplace_back(page.Lines[i], strnlen(page.Lines[i], 74));
        }
        return lines;
    }

    // From the main menu, the export menu at its prompt.
    void OpenExportMenu() {
        Type("6");
        ASSERT_TRUE(See("\n\nExport Power and Battery Log file\n"));
        ASSERT_TRUE(See("Select choice: [0] "));
    }

    // Whether the export of `name` ended, said so and showed its menu
    // within `ms`.
    bool ExportEnded(const std::string& name, const std::string& path, int ms) {
        const std::string done = "\nExported " + name + " to file: " + path;
        const std::string cut = "\nThe " + name + " export is incomplete: ";
        const Clock::time_point deadline = DeadlineIn(ms);
        while (MsLeft(deadline) > 0) {
            const std::string rest = Text().substr(mark_);
            if ((rest.find(done) != std::string::npos || rest.find(cut) != std::string::npos) &&
                rest.find("Select choice: [0] ") != std::string::npos)
                return true;
            WaitForText(con_, "\x01", 50);
        }
        return false;
    }

    // Waits for the end of the export of `name` ("powerlog", "battery log")
    // and checks its file against the log: every line after "Exported", or
    // exactly the first lines that the incomplete export says it wrote.
    // Returns whether the export said it was whole (false also on a
    // failure, which it reports).
    bool ExportOutcome(const std::string& name, const std::string& path,
                       const std::vector<std::string>& log, int ms) {
        const std::string done = "\nExported " + name + " to file: " + path;
        const std::string cut = "\nThe " + name + " export is incomplete: ";
        ExportEnded(name, path, ms);
        const std::string rest = Text().substr(mark_);
        if (!See("Select choice: [0] ", 0)) return false;
        const std::vector<std::string> file = FileLines(path);
        if (rest.find(done) != std::string::npos) {
            EXPECT_EQ(rest.find(cut), std::string::npos) << rest;
            EXPECT_EQ(file.size(), log.size());
            EXPECT_TRUE(file == log) << "the export differs from the log";
            return true;
        }
        const std::size_t at = rest.find("Only records 1 to ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "no count of what was written:\n" << rest.substr(rest.find(cut));
            return false;
        }
        unsigned written = 0, count = 0;
        char where[128] = {};
        EXPECT_EQ(std::sscanf(rest.c_str() + at,
                              "Only records 1 to %u of %u were written to file: %127s", &written,
                              &count, where),
                  3);
        EXPECT_EQ(std::string(where), path);
        EXPECT_EQ(count, log.size());
        EXPECT_LT(written, count);
        EXPECT_EQ(file.size(), written);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), log.begin()))
            << "the incomplete export is not the log's first lines";
        return false;
    }
};

// The private sockets in /tmp other than `own` (the test's own client
// socket, named the same way).
std::vector<std::string> SocketFilesInTmp(const std::string& own) {
    std::vector<std::string> out;
    DIR* dir = opendir("/tmp");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st;
        // The console's own names are "kvx" and six characters.
        if (name.size() == 9 && name.rfind("kvx", 0) == 0 && "/tmp/" + name != own &&
            lstat(("/tmp/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            out.push_back(name);
    }
    closedir(dir);
    return out;
}

// The answer a monitor of `role` gives to message 0.
MonitorMsg SystemInfoAnswer(std::uint8_t role, const char* controller) {
    SystemInfo info{};
    std::snprintf(info.NodeName, sizeof info.NodeName, "UNIX (member)");
    info.AlwaysOne = 1;
    info.NodeRole = role;
    std::snprintf(info.ControllerAddressText, sizeof info.ControllerAddressText, "%s", controller);
    info.AuthorisedFlag = 1;
    for (int t = 0; t < 40; ++t) info.SupportedTypes[t] = 1;
    MonitorMsg m = MakeRequest(MsgSystemInfo, &info, sizeof info);
    return m;
}

std::string CodeText(const std::uint8_t (&scrambled)[AccessCodeSize]) {
    char plain[AccessCodeSize];
    std::memcpy(plain, scrambled, AccessCodeSize);
    UnscrambleBuffer(plain, AccessCodeSize);
    plain[AccessCodeSize - 1] = '\0';
    return plain;
}

}  // namespace

// Words that end the console before it talks to anyone.
TEST_F(ConsoleE2e, CommandLineErrorsSendNothing) {
    ClientSocket local, udp;
    ASSERT_EQ(OpenLocalSocket(local, MonitorSocketPath), 0);
    ASSERT_EQ(OpenUdpSocket(udp, "0.0.0.0", KvxPort), 0);
    const struct {
        std::vector<std::string> Args;
        std::string Text;
    } cases[] = {
        {{"-x"}, "usage: " + consoleDir_ + "/kvxcon [-a <Access Code>] [hostname] \n"},
        {{"-a", Code, "-StandAlone", "-Q", "host"}, "usage: "},
        // A host that does not resolve is no silent 127.0.0.1.
        {{"-a", Code, "-Dserver"}, "kvxcon: cannot resolve -Dserver\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Text);
        PtyProgram p;
        std::vector<std::string> argv = {consoleDir_ + "/kvxcon"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        ASSERT_EQ(StartInPty(p, argv, {}, consoleDir_), 0);
        ASSERT_TRUE(WaitPtyExit(p, 5000));
        EXPECT_EQ(PtyExitCode(p), 1);
        std::string screen;
        for (char ch : p.Screen)
            if (ch != '\r') screen += ch;
        EXPECT_NE(screen.find(c.Text), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Please enter"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Accessing"), std::string::npos) << screen;
    }
    EXPECT_TRUE(NothingArrives(local, 200));
    EXPECT_TRUE(NothingArrives(udp, 200));
}

// No monitor answers the login: one wait of about ten seconds (nothing
// more is asked of a monitor that is not there), then the "not running"
// lines and status 0.
TEST_F(ConsoleE2e, NoMonitorEndsWithNotRunning) {
    // The console's own seconds, ten times faster: the wait takes a second.
    ScopedTimeScale scale(10);
    StartConsole({"-a", Code});
    ASSERT_TRUE(See("Accessing Power Monitor\n"));
    ASSERT_TRUE(See("...................................."));
    ASSERT_TRUE(See("\nMessage timed out!\n", 15000));
    ASSERT_TRUE(
        See("The Keelvolt Power Monitor (kvx) is not running.\n"
            "Run the daemon by typing ./kvx& \n"));
    ASSERT_TRUE(WaitPtyExit(con_, 5000));
    EXPECT_EQ(PtyExitCode(con_), 0);
    EXPECT_EQ(Text().find("Message timed out!"), Text().rfind("Message timed out!"));
}

// The code prompt echoes nothing and puts the terminal back; a wrong code
// leaves items 1 to 4 disabled. A code given with -a is gone from the
// process's command line. The end of input at a menu ends the console.
TEST_F(ConsoleE2e, CodePromptAndWrongCode) {
    StartMonitorWithUps();
    StartConsole({});
    ASSERT_TRUE(See("\n\nPlease enter the Access Code for the Power Monitor.\n"));
    termios t{};
    ASSERT_TRUE(PtySettings(con_, t));
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
    Type("NotTheCode");
    ASSERT_TRUE(See("Accessing Power Monitor\n"));
    ASSERT_TRUE(PtySettings(con_, t));
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    EXPECT_NE(t.c_lflag & ISIG, 0u);
    ASSERT_TRUE(See(std::string(Banner) + "\n\n\nKeelvolt\n"));
    ASSERT_TRUE(See("             Hostname: UNIX (alpha)"));
    ASSERT_TRUE(
        See("             Hardware: KV 1500\n"
            " (0) - Exit\n"
            " {1} - Configure Keelvolt\n"
            " {2} - Start Hardware Test\n"
            " {3} - Start Preventive Maintenance\n"
            " {4} - Shutdown/Reboot Workstation\n"
            " (5) - View Output Load, Input Utility Power and Battery\n"
            " (6) - Export Power and Battery Log Files\n"
            "\n Select choice: [0] "));
    EXPECT_EQ(Text().find("NotTheCode"), std::string::npos);
    Type("1");
    ASSERT_TRUE(See(" {1} - Configure Keelvolt is disabled. Press Enter to continue."));
    Type("");
    ASSERT_TRUE(See(MainPrompt));
    Type("7 and more");
    ASSERT_TRUE(See(" 7 - is an invalid selection. Press Enter to continue."));
    Type("");
    ASSERT_TRUE(See(MainPrompt));
    ASSERT_TRUE(TypeText(con_, "\x04"));
    ASSERT_TRUE(WaitPtyExit(con_, 5000));
    EXPECT_EQ(PtyExitCode(con_), 0);

    PtyProgram second;
    ASSERT_EQ(StartInPty(second, {consoleDir_ + "/kvxcon", "-a", Code}, {}, consoleDir_), 0);
    ASSERT_TRUE(WaitForText(second, " (4) - Shutdown/Reboot Workstation", SeeMs));
    const std::string cmdline = ReadFileText("/proc/" + std::to_string(second.Pid) + "/cmdline");
    EXPECT_NE(cmdline.find("-a"), std::string::npos);
    EXPECT_EQ(cmdline.find(Code), std::string::npos);
    ASSERT_TRUE(TypeText(second, "0\r"));
    ASSERT_TRUE(WaitPtyExit(second, 5000));
    EXPECT_EQ(PtyExitCode(second), 0);
}

// A group controller configured over UDP and over the local socket: the
// port and the maintenance interval from the configure menu, the timings
// from the group timing screen (its controller row; no members yet), the
// access code; each checked in kvx.cfg.
class ConsoleOnController : public ConsoleE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleOnController, ConfiguresTheController) {
    StartSecondUps();
    StartMonitorWithUps();
    const bool local = std::string(GetParam()) == "-StandAlone";
    std::vector<std::string> args = {"-a", Code};
    if (local) args.push_back(GetParam());
    StartConsole(args);
    ASSERT_TRUE(See(MainPrompt));
    if (local) EXPECT_EQ(SocketFilesInTmp(sock_.BoundPath).size(), 1u);
    else EXPECT_TRUE(SocketFilesInTmp(sock_.BoundPath).empty());
    Type("1");
    ASSERT_TRUE(See("\nReading configuration data ...\n"));
    const std::string port = sim_->Line.Line.SlavePath;
    ASSERT_TRUE(
        See("\n\nConfigure Keelvolt Group\n"
            " (0) - Exit\n"
            " (1) - Communication Port\n"
            "                                            Device: " +
            port +
            "\n (2) - Group Shutdown Timing Settings\n"
            " (3) - Maintenance Schedule\n"
            "              Preventive Maintence Schedule (days): 0\n"
            " (4) - Change Access Code\n"));
    // The port moves to the second UPS, the interval to 30 days.
    Type("1");
    ASSERT_TRUE(Answer("Device: [" + port + "] ", sim2_->Line.Line.SlavePath + " and more words"));
    Type("3");
    ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [0] ", "30"));
    const std::size_t before = sim2_->Model.Requests().size();
    Type("5");
    ASSERT_TRUE(See("\nSending new configuration data to Power Monitor...\n"));
    ASSERT_TRUE(See("Device: " + sim2_->Line.Line.SlavePath + "\n"));
    ASSERT_TRUE(See("Select choice: [0] "));
    EXPECT_EQ(Text().find("Error Updating"), std::string::npos);
    ConfigRecord cfg = Config();
    EXPECT_EQ(std::string(cfg.PortName), sim2_->Line.Line.SlavePath);
    EXPECT_EQ(cfg.TestInterval, 30);
    EXPECT_EQ(cfg.WinkTime, 30);  // untouched: the controller's timings are its group's
    EXPECT_TRUE(WaitFor([&] { return sim2_->Model.Requests().size() > before; }, 5000));
    EXPECT_EQ(sim2_->Model.TestIntervalDays(), 30);

    // The group timing screen: the controller's row.
    Type("2");
    ASSERT_TRUE(PassMemberPolling());
    ASSERT_TRUE(
        See("Row\tGroup\t\tComputer\t\tWink\tCount Down\tDelay\t Total\n"
            "#\tType\t\tHost Name\t\t(sec)\t(min)\t\t(sec)\t(sec)\n"
            "1\tController\talpha               \t30\t5\t\t90\t420 \n"));
    ASSERT_TRUE(Answer("Please enter the Row number of the host you wish to edit. (1->1) [1]: ",
                       "2"));
    ASSERT_TRUE(See("2 is not a Valid Row Number.\n"));
    ASSERT_TRUE(Answer("(1->1) [1]: ", ""));
    ASSERT_TRUE(See("\n\nGroup Shutdown Timing Settings\n"));
    Type("1");
    ASSERT_TRUE(Answer("Wink Time (seconds): [30] ", "1000"));
    ASSERT_TRUE(See("Value 1000 is out of range.\nPlease enter a number between 0 and 999.\n"));
    ASSERT_TRUE(Answer("Wink Time (seconds): [30] ", "abc"));
    ASSERT_TRUE(See("\nPlease enter a number between 0 and 999.\n"));
    EXPECT_EQ(Text().rfind("Value abc"), std::string::npos);
    ASSERT_TRUE(Answer("Wink Time (seconds): [30] ", "0042"));
    // A group counts down at least a minute.
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [5] ", "0"));
    ASSERT_TRUE(See("Value 0 is out of range.\nPlease enter a number between 1 and 999.\n"));
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [5] ", ""));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [90] ", "65541"));
    ASSERT_TRUE(See("Value 65541 is out of range."));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [90] ", "120"));
    ASSERT_TRUE(See("Wink Time (seconds): 42\n"));
    Type("2");
    ASSERT_TRUE(See("\nSending new Timing data to Power Monitor...\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    cfg = Config();
    EXPECT_EQ(cfg.WinkTime, 42);
    EXPECT_EQ(cfg.CountdownTime, 5);
    EXPECT_EQ(cfg.ShutdownLead, 120);

    // Restore, then leave: the save question stores the installer's values.
    Type("2");
    ASSERT_TRUE(See("1\tController\talpha               \t42\t5\t\t120\t462 \n"));
    ASSERT_TRUE(Answer("(1->1) [1]: ", "1"));
    Type("3");
    ASSERT_TRUE(See("\nSetting to default configuration ...\n"));
    ASSERT_TRUE(See("Wink Time (seconds): 5\n"));
    Type("0");
    ASSERT_TRUE(See("\n\nConfiguration changed, save?\n (0) - Exit\n (1) - Save\n"));
    Type("1");
    ASSERT_TRUE(See("\nSending new Timing data to Power Monitor...\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    cfg = Config();
    EXPECT_EQ(cfg.WinkTime, 5);
    EXPECT_EQ(cfg.CountdownTime, 5);
    EXPECT_EQ(cfg.ShutdownLead, 180);

    // A new access code, and the console goes on with it.
    Type("4");
    ASSERT_TRUE(Answer("Please enter your new Access Code\n", "Changed"));
    ASSERT_TRUE(Answer("Please reenter your new Access Code\n", "Changed"));
    ASSERT_TRUE(Answer("Are you sure you wish to change the Access Code? (y/n) [n] \n", "y"));
    ASSERT_TRUE(See("Access Code has been changed. \n"));
    EXPECT_EQ(Text().find("Changed"), Text().find("Change Access Code aborted"));
    EXPECT_EQ(CodeText(Config().AccessCode), "Changed");
    Type("3");
    ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [30] ", "40"));
    Type("5");
    ASSERT_TRUE(See("\nSending new configuration data to Power Monitor...\n"));
    ASSERT_TRUE(See("Preventive Maintence Schedule (days): 40\n"));
    ASSERT_TRUE(See("Select choice: [0] "));
    EXPECT_EQ(Config().TestInterval, 40);
    EXPECT_EQ(Text().find("Error Updating"), std::string::npos);

    Type("0");
    ASSERT_TRUE(See(MainPrompt));
    Type("0");
    ASSERT_TRUE(WaitPtyExit(con_, 5000));
    EXPECT_EQ(PtyExitCode(con_), 0);
    EXPECT_TRUE(SocketFilesInTmp(sock_.BoundPath).empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, ConsoleOnController, ::testing::Values("UDP", "-StandAlone"));

// Reboot, timed and permanent shutdown reach the UPS only on a yes, and the
// computer's shutdown (the kvx.shutdown recorder) begins; unloading row 1
// ends the controller's monitor.
TEST_F(ConsoleE2e, ShutdownItemsAndUnload) {
    AsciiUpsProfile p;
    p.Commands.push_back("UP??");
    p.GroupBits = 0x01;
    p.Capability[0] = 0x0C;
    p.SubFrameSegments = 2;
    StartMonitorWithUps("Kvxc", p);
    StartConsole({"-a", Code});
    ASSERT_TRUE(See(MainPrompt));
    Type("4");
    ASSERT_TRUE(
        See("\n\nShutdown/Reboot Workstation\n"
            " (0) - Exit\n"
            " (1) - Timed Shutdown\n"
            " (2) - Reboot\n"
            " (3) - Permanent Shutdown\n"
            " (4) - Unload Software\n"));
    const auto sentSince = [&](std::size_t mark) {
        return ShownRequests(sim_->Model, mark, {"UPDS", "UPDV"});
    };
    std::size_t mark = sim_->Model.Requests().size();
    bool first = true;
    for (const char* no : {"", "n", "maybe", "yep"}) {
        SCOPED_TRACE(std::string("answer '") + no + "'");
        Type("2");
        if (first) {
            ASSERT_TRUE(PassMemberPolling());
        }
        first = false;
        ASSERT_TRUE(
            See("WARNING: Executing this command will perform an orderly shutdown\n"
                "\ton the following computers:\nController:\talpha\n\n"));
        ASSERT_TRUE(Answer("Do you wish to perform the shutdown? (y/n) [n] \n", no));
        ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sentSince(mark).empty()) << ::testing::PrintToString(sentSince(mark));
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());

    Type("2");
    ASSERT_TRUE(Answer("Do you wish to perform the shutdown? (y/n) [n] \n", "y"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    EXPECT_FALSE(sentSince(mark).empty());
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst_, "shutdown").empty(); }, 5000));

    mark = sim_->Model.Requests().size();
    Type("1");
    ASSERT_TRUE(Answer("Do you wish to perform the shutdown? (y/n) [n] \n", "yes"));
    for (const char* minutes : {"4", "1000"}) {
        ASSERT_TRUE(Answer("Please enter the Minutes to Remain Down (5-999 min.) [5]: ", minutes));
        ASSERT_TRUE(See(std::string("\nThe Time to Remain Down you entered (") + minutes +
                        ") is out of range (5-999 mins.) \nPlease try again.\n"));
    }
    EXPECT_TRUE(sentSince(mark).empty());
    ASSERT_TRUE(Answer("Please enter the Minutes to Remain Down (5-999 min.) [5]: ", "999"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    const std::string on999 =
        ShowRequest(SubFrameBytes(SubFrameSegmentGroup, SegOpOnAfter, {0, 0x03, 0xE7}));
    std::vector<std::string> sent;
    EXPECT_TRUE(WaitFor(
        [&] {
            sent = sentSince(mark);
            return std::find(sent.begin(), sent.end(), on999) != sent.end();
        },
        3000))
        << ::testing::PrintToString(sent);

    mark = sim_->Model.Requests().size();
    Type("3");
    ASSERT_TRUE(Answer("Do you wish to perform the shutdown? (y/n) [n] \n", "YES"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    EXPECT_TRUE(WaitFor(
        [&] {
            sent = sentSince(mark);
            return std::find(sent.begin(), sent.end(), "UPPD|" KVX_DOC_ASCII_END_GUARD "|") !=
                   sent.end();
        },
        3000))
        << ::testing::PrintToString(sent);
    EXPECT_EQ(Text().find("Error sending message"), std::string::npos);

    Type("4");
    // The unload list is the group as it is now: read again, not the list
    // the shutdown warnings read.
    ASSERT_TRUE(PassMemberPolling());
    ASSERT_TRUE(See("\n1.\tController:\talpha\n"));
    ASSERT_TRUE(Answer("Please enter the Row number of the host you wish to unload. (1->1) [1]: ",
                       ""));
    ASSERT_TRUE(
        See("Warning: Unloading the Power Monitor daemon on the Controller\n"
            "\twill also unload the daemon on all the members.\n"));
    ASSERT_TRUE(Answer("Do you wish to unload all the Power Monitors? (y/n) [n] \n", "y"));
    ASSERT_TRUE(WaitMonitorExit(mon_, 10000));
    EXPECT_EQ(MonitorExitCode(mon_), 1);
    ASSERT_TRUE(See("\nThe Power Monitor on alpha has been unloaded.\n"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
}

// A console left open while its monitor restarts: the monitor no longer
// knows the console's login, so the first request that needs one is
// refused; the console logs in again with its code and sends it once more.
// A monitor that comes back with another code keeps refusing it.
TEST_F(ConsoleE2e, LogsInAgainToARestartedMonitor) {
    StartMonitorWithUps();
    StartConsole({"-a", Code});
    ASSERT_TRUE(See(MainPrompt));
    const auto saveInterval = [&](const std::string& days) {
        Type("1");
        ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
        ASSERT_TRUE(See("Select choice: [0] "));
        Type("3");
        ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [", days));
        Type("5");
        ASSERT_TRUE(See("\nSending new configuration data to Power Monitor...\n"));
        ASSERT_TRUE(See("Select choice: [0] "));
        Type("0");
        ASSERT_TRUE(See(MainPrompt));
    };
    const auto unload = [&]() {
        Type("4");
        ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
        Type("4");
        ASSERT_TRUE(PassMemberPolling());
        ASSERT_TRUE(Answer("(1->1) [1]: ", ""));
        ASSERT_TRUE(Answer("Do you wish to unload all the Power Monitors? (y/n) [n] \n", "y"));
    };

    StopMonitor(mon_);
    ASSERT_NO_FATAL_FAILURE(RunMonitor(Code));
    std::size_t from = Text().size();
    ASSERT_NO_FATAL_FAILURE(saveInterval("45"));
    EXPECT_EQ(Text().find("Error Updating", from), std::string::npos);
    EXPECT_EQ(Config().TestInterval, 45);
    ASSERT_NO_FATAL_FAILURE(unload());
    ASSERT_TRUE(WaitMonitorExit(mon_, 10000));
    EXPECT_EQ(MonitorExitCode(mon_), 1);
    ASSERT_TRUE(See("\nThe Power Monitor on alpha has been unloaded.\n"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    Type("0");
    ASSERT_TRUE(See(MainPrompt));
    EXPECT_EQ(Text().find("access code violation", from), std::string::npos);

    // Back with a code the console does not hold: nothing it sends is taken.
    ConfigRecord cfg = Config();
    SetAccessCode(cfg, "Another");
    ASSERT_EQ(WriteConfig(inst_, cfg), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(RunMonitor("Another"));
    from = Text().size();
    ASSERT_NO_FATAL_FAILURE(saveInterval("60"));
    EXPECT_NE(Text().find("Error Updating PM Schedule \n", from), std::string::npos);
    EXPECT_EQ(Config().TestInterval, 45);
    ASSERT_NO_FATAL_FAILURE(unload());
    ASSERT_TRUE(See("\nThe Power Monitor on alpha was not unloaded: UPS access code violation.\n"));
    EXPECT_TRUE(MonitorRunning(mon_));
}

// The view of the simulated readings pauses before line 22; both exports
// hold exactly the monitor's 13 log lines, are readable by all whatever the
// umask, and a link planted in their place is refused.
TEST_F(ConsoleE2e, ViewAndExports) {
    // With the two records a starting monitor writes, 13 in each log.
    std::vector<std::uint8_t> power, battery;
    for (int i = 0; i < 11; ++i) {
        PowerLogRecord r{};
        r.LogTime = 1700000000 + i * 60;
        r.LogEvent =
            static_cast<std::uint16_t>(i % 2 == 0 ? EventPowerFailureCode : EventPowerBackCode);
        r.LogMinutes = 1000;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
        power.insert(power.end(), b, b + sizeof r);
        BatteryLogRecord t{};
        t.LogTime = 1700000000 + i * 60;
        t.LogState = static_cast<std::int8_t>(i % 7);
        const auto* c = reinterpret_cast<const std::uint8_t*>(&t);
        battery.insert(battery.end(), c, c + sizeof t);
    }
    files_ = {{"kvx.log", power}, {"kvx.tzk", battery}};
    StartMonitorWithUps();
    const mode_t old = umask(077);
    StartConsole({"-a", Code});
    umask(old);
    ASSERT_TRUE(See(MainPrompt));

    Type("5");
    ASSERT_TRUE(See("\nReading UPS data ...\n"));
    ASSERT_TRUE(See("Output Voltage: Nominal=230.00\n"));
    ASSERT_TRUE(See("Output Frequency: =50.00\nSTATUS=ONLINE\n"));
    ASSERT_TRUE(See("Input Voltage: Phase 1=229.50\n"));
    ASSERT_TRUE(See("Battery Voltage=54.10\n"));
    ASSERT_TRUE(See("\nPress any key to continue... "));
    const std::string beforePause = Text().substr(0, mark_);
    const std::size_t from = beforePause.find("Reading UPS data ...");
    std::size_t lines = 0;
    for (std::size_t at = from; (at = beforePause.find('=', at + 1)) != std::string::npos;) ++lines;
    EXPECT_EQ(lines, 22u);
    Type("x and the rest of the line");
    ASSERT_TRUE(See("\n\n"));
    ASSERT_TRUE(
        See("\n\nView Output Load, Input Utility Power and Battery\n\n"
            " (0) - Exit\n (1) - Update\n\n Select choice: [0] "));
    EXPECT_EQ(Text().find("I/O failure with UPS."), std::string::npos);
    Type("0");
    ASSERT_TRUE(See(MainPrompt));

    // What the monitor itself answers for the pages from 0, 6 and 12.
    const auto monitorLines = [&](std::uint8_t sizeType, std::uint8_t pageType) {
        Received a;
        EXPECT_TRUE(Exchange(sock_, LocalEndpoint(), sizeType, nullptr, 0, a));
        std::uint32_t count = 0;
        std::memcpy(&count, a.Payload.data(), sizeof count);
        EXPECT_EQ(count, 13u);
        std::string text;
        for (std::uint32_t first = 0; first < count; first += LogPageLines) {
            LogTextPage page{};
            page.FirstIndex = first;
            page.LineCount = LogPageLines;
            EXPECT_TRUE(Exchange(sock_, LocalEndpoint(), pageType, &page, sizeof page, a));
            std::memcpy(&page, a.Payload.data(), sizeof page);
            for (int i = 0; i < page.LineCount && i < LogPageLines; ++i)
                text += std::string(page.Lines[i], strnlen(page.Lines[i], 74)) + "\n";
        }
        return text;
    };
    Type("6");
    ASSERT_TRUE(See("\n\nExport Power and Battery Log file\n"));
    const struct {
        const char* Item;
        const char* Path;
        const char* Done;
        std::uint8_t SizeType, PageType;
    } exports[] = {
        {"1", "/tmp/pwrlog.txt", "\nExported powerlog to file: /tmp/pwrlog.txt", MsgGetPowerLogSize,
         MsgGetPowerLogLines},
        {"2", "/tmp/tzklog.txt", "\nExported battery log to file: /tmp/tzklog.txt",
         MsgGetBatteryLogSize, MsgGetBatteryLogLines},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.Path);
        // An older, longer export is replaced, not written over in part.
        ASSERT_TRUE(WriteFileText(e.Path, std::string(4000, 'z'), 0600));
        ASSERT_EQ(unlink(e.Path), 0);
        Type(e.Item);
        ASSERT_TRUE(See(e.Done));
        ASSERT_TRUE(See("Select choice: [0] "));
        const std::string want = monitorLines(e.SizeType, e.PageType);
        EXPECT_EQ(ReadFileText(e.Path), want);
        std::size_t count = 0;
        for (char c : want) count += c == '\n';
        EXPECT_EQ(count, 13u);
        struct stat st;
        ASSERT_EQ(stat(e.Path, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);

        // Again over an existing export that is longer: emptied first.
        ASSERT_TRUE(WriteFileText(e.Path, std::string(4000, 'z'), 0600));
        Type(e.Item);
        ASSERT_TRUE(See(e.Done));
        ASSERT_TRUE(See("Select choice: [0] "));
        EXPECT_EQ(ReadFileText(e.Path), want);
    }

    // A symbolic link and a second hard link in their places are refused.
    ASSERT_TRUE(WriteFileText("/tmp/elsewhere", "keep\n"));
    ASSERT_EQ(unlink("/tmp/pwrlog.txt"), 0);
    ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/pwrlog.txt"), 0);
    ASSERT_EQ(unlink("/tmp/tzklog.txt"), 0);
    ASSERT_EQ(link("/tmp/elsewhere", "/tmp/tzklog.txt"), 0);
    for (const auto& e : exports) {
        Type(e.Item);
        ASSERT_TRUE(See(std::string("Cannot open logfile ") + e.Path + ".\n"));
        ASSERT_TRUE(See("Select choice: [0] "));
    }
    EXPECT_EQ(ReadFileText("/tmp/elsewhere"), "keep\n");
}

// A 6,000-record log exported by a console that has not proved itself (a
// wrong code): the monitor answers such a sender only a few times a second
// once its first few hundred are spent, and drops the rest. The console
// asks an unanswered page again, so the export is whole, or it says that it
// is not and what its file holds; never "Exported" over a cut file.
TEST_F(ConsoleE2e, LongExportWithAWrongCodeIsWholeOrSaysItIsNot) {
    files_ = {{"kvx.log", PowerLogFile(6000)}};
    StartMonitorWithUps();
    StartConsole({"-a", "Wrong"});
    ASSERT_TRUE(See(MainPrompt));
    ASSERT_NO_FATAL_FAILURE(OpenExportMenu());
    const std::vector<std::string> log = MonitorLogLines(MsgGetPowerLogSize, MsgGetPowerLogLines);
    ASSERT_GE(log.size(), 6000u);
    const Clock::time_point start = Clock::now();
    Type("1");
    // At today's bound the export ends within seconds. Under a tighter one it
    // may take minutes: the monitor then stops, and the console must say
    // what it wrote.
    bool stopped = false;
    if (!ExportEnded("powerlog", "/tmp/pwrlog.txt", 60000)) {
        StopMonitor(mon_);
        stopped = true;
    }
    const bool whole = ExportOutcome("powerlog", "/tmp/pwrlog.txt", log, 30000);
    std::printf(
        "wrong code: %s export of %zu records in %lld ms%s\n", whole ? "whole" : "incomplete",
        log.size(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()),
        stopped ? " (the monitor stopped after 60 s)" : "");
}

// The right code, and the monitor restarted while the console is open: the
// console logs in again before the export, so every page carries the new
// login's cookie and the 6,000-record log comes whole.
TEST_F(ConsoleE2e, LongExportAcrossARestartIsWhole) {
    files_ = {{"kvx.log", PowerLogFile(6000)}};
    StartMonitorWithUps();
    // A page asked again waits a third as long.
    StartConsole({"-a", Code}, {"KVX_TIME_SCALE=3"});
    ASSERT_TRUE(See(MainPrompt));
    StopMonitor(mon_);
    ASSERT_NO_FATAL_FAILURE(RunMonitor(Code));
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    ASSERT_NO_FATAL_FAILURE(OpenExportMenu());
    const std::vector<std::string> power = MonitorLogLines(MsgGetPowerLogSize, MsgGetPowerLogLines);
    ASSERT_GE(power.size(), 6000u);
    const Clock::time_point start = Clock::now();
    Type("1");
    EXPECT_TRUE(ExportOutcome("powerlog", "/tmp/pwrlog.txt", power, 60000));
    std::printf(
        "restarted: power log export in %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
    const std::vector<TappedDatagram> seen = tap.Seen();
    tap.Stop();
    std::uint32_t cookie = 0;
    int pages = 0;
    for (const TappedDatagram& d : seen) {
        if (d.Bytes.size() != sizeof(MonitorMsg)) continue;
        const std::uint8_t* payload = d.Bytes.data() + offsetof(MonitorMsg, Payload);
        if (!d.ToMonitor && d.Type == MsgSystemInfo && d.Authorised == 1)
            cookie = PayloadCookie(payload);
        if (d.ToMonitor && d.Type == MsgGetPowerLogLines) {
            ++pages;
            ASSERT_NE(cookie, 0u) << "a page went before the console logged in again";
            ASSERT_EQ(PayloadCookie(payload), cookie) << "page " << pages;
        }
    }
    EXPECT_GE(pages, 1000);
}

// Pages that go unanswered, or whose answer comes late, at the askings a
// relay before the monitor's local socket picks: the power log's first page
// is held back at its first asking and answered only when the console asks
// for the next page, and the third page's first asking is dropped. The
// console asks each again and takes only the page it asked for: the export
// is whole. The battery log's pages from record 30 on are never answered:
// after four askings the console says the export is incomplete, and its
// file holds the log's first 30 records.
TEST_F(ConsoleE2e, ExportAsksAPageAgainTakesOnlyItsAnswerAndSaysWhenCut) {
    files_ = {{"kvx.log", PowerLogFile(40)}, {"kvx.tzk", BatteryLogFile(40)}};
    StartMonitorWithUps("Kvxs");
    const std::vector<std::string> power = MonitorLogLines(MsgGetPowerLogSize, MsgGetPowerLogLines);
    const std::vector<std::string> battery =
        MonitorLogLines(MsgGetBatteryLogSize, MsgGetBatteryLogLines);
    ASSERT_GE(power.size(), 40u);
    ASSERT_GE(battery.size(), 40u);
    std::mutex lock;
    std::map<std::pair<int, std::uint32_t>, int> askings;  // type and first record
    LocalRelay relay;
    ASSERT_EQ(relay.Start([&](const Received& q) {
        if (q.Type != MsgGetPowerLogLines && q.Type != MsgGetBatteryLogLines)
            return RelayStep::Pass;
        const std::uint32_t first = PageFirstRecord(q);
        std::lock_guard<std::mutex> hold(lock);
        const int asking = ++askings[{q.Type, first}];
        if (q.Type == MsgGetBatteryLogLines) return first >= 30 ? RelayStep::Drop : RelayStep::Pass;
        if (first == 0 && asking == 1) return RelayStep::Hold;
        if (first == 6 && asking == 1) return RelayStep::Release;
        if (first == 12 && asking == 1) return RelayStep::Drop;
        return RelayStep::Pass;
    }),
              0);
    // Each asking waits a third as long.
    StartConsole({"-a", Code, "-StandAlone"}, {"KVX_TIME_SCALE=3"});
    ASSERT_TRUE(See(MainPrompt));
    ASSERT_NO_FATAL_FAILURE(OpenExportMenu());
    Type("1");
    EXPECT_TRUE(ExportOutcome("powerlog", "/tmp/pwrlog.txt", power, SeeMs));
    // The monitor may log a battery state meanwhile: the first 30 records
    // stay what they were.
    Type("2");
    ASSERT_TRUE(ExportEnded("battery log", "/tmp/tzklog.txt", SeeMs));
    EXPECT_NE(Text().find("\nThe battery log export is incomplete: the Power Monitor did not "
                          "answer.\nOnly records 1 to 30 of ",
                          mark_),
              std::string::npos)
        << Text();
    EXPECT_EQ(FileLines("/tmp/tzklog.txt"),
              std::vector<std::string>(battery.begin(), battery.begin() + 30));
    relay.Stop();
    EXPECT_EQ(askings[std::make_pair(int{MsgGetPowerLogLines}, 0u)], 2);
    EXPECT_EQ(askings[std::make_pair(int{MsgGetPowerLogLines}, 12u)], 2);
    EXPECT_EQ(askings[std::make_pair(int{MsgGetBatteryLogLines}, 30u)], 4);
}

// With the UPS line silent, the view says so in the graphical console's
// words instead of showing an empty page: the monitor answers the blocks
// empty, and its alarm table holds the lost link.
TEST_F(ConsoleE2e, ViewSaysWhenTheUpsIsSilent) {
    StartMonitorWithUps("Kvxs");
    StartConsole({"-a", Code, "-StandAlone"});
    ASSERT_TRUE(See(MainPrompt));
    sim_->Line.Mode.store(LineSilent);
    ASSERT_TRUE(WaitFor(
        [&] {
            const Received a = AskLocal(sock_, MsgAlarmTable, nullptr, 0, 2000);
            const std::uint8_t link = a.Payload[AlarmCommFailure];
            return a.Status == StatusOk && (link == SeverityWarning || link == SeverityCritical);
        },
        15000, 200))
        << MonitorStderr(mon_);
    Type("5");
    ASSERT_TRUE(See("\nReading UPS data ...\n"));
    ASSERT_TRUE(
        See("\nI/O failure with UPS.\n\n\nView Output Load, Input Utility Power and Battery\n\n"
            " (0) - Exit\n (1) - Update\n\n Select choice: [0] "));
    // Said once, and no reading beside it.
    const std::string view = Text().substr(Text().find("Reading UPS data ..."));
    EXPECT_EQ(view.find("I/O failure with UPS."), view.rfind("I/O failure with UPS."));
    EXPECT_EQ(view.find('='), std::string::npos) << view;
    Type("1");
    ASSERT_TRUE(See("\nI/O failure with UPS.\n\n\nView Output Load"));
}

// A stand-alone monitor's configure menu: port, timings and interval go
// out in one save; Restore and the save question on leaving store the
// installer's values.
TEST_F(ConsoleE2e, ConfiguresAStandAloneMonitor) {
    StartSecondUps();
    StartMonitorWithUps("Kvxs");
    StartConsole({"-a", Code, "-StandAlone"});
    ASSERT_TRUE(See(MainPrompt));
    Type("1");
    ASSERT_TRUE(See("\n\nConfigure Keelvolt\n (0) - Exit\n (1) - Communication Port\n"));
    ASSERT_TRUE(
        See(" (2) - Shutdown Timing Settings\n"
            "                               Wink Time (seconds): 30\n"
            "            Power Failure Countdown Time (minutes): 5\n"
            "              Time Needed to Down System (seconds): 90\n"));
    Type("1");
    ASSERT_TRUE(Answer("Device: [" + sim_->Line.Line.SlavePath + "] ", sim2_->Line.Line.SlavePath));
    Type("2");
    // What the installer may store and the monitor takes: wink and
    // countdown 0 on a stand-alone computer; a lead of 0 it refuses.
    ASSERT_TRUE(Answer("Wink Time (seconds): [30] ", "0"));
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [5] ", "0"));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [90] ", "0"));
    ASSERT_TRUE(See("Value 0 is out of range.\nPlease enter a number between 1 and 999.\n"));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [90] ", "120"));
    Type("3");
    // The installer's 0 (no scheduled test) is kept by an empty answer.
    ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [0] ", ""));
    Type("3");
    ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [0] ", "251"));
    ASSERT_TRUE(See("Please enter a number between 0 and 250.\n"));
    ASSERT_TRUE(Answer("Preventive Maintence Schedule (days): [0] ", "20"));
    Type("5");
    ASSERT_TRUE(See("\nSending new configuration data to Power Monitor...\n"));
    ASSERT_TRUE(See("Preventive Maintence Schedule (days): 20\n"));
    ASSERT_TRUE(See("Select choice: [0] "));
    EXPECT_EQ(Text().find("Error Updating"), std::string::npos);
    ConfigRecord cfg = Config();
    EXPECT_EQ(std::string(cfg.PortName), sim2_->Line.Line.SlavePath);
    EXPECT_EQ(cfg.WinkTime, 0);
    EXPECT_EQ(cfg.CountdownTime, 0);
    EXPECT_EQ(cfg.ShutdownLead, 120);
    EXPECT_EQ(cfg.TestInterval, 20);

    Type("6");
    ASSERT_TRUE(See("\nSetting to default configuration ...\n"));
    Type("0");
    ASSERT_TRUE(Answer(
        "\n\nConfiguration changed, save?\n (0) - Exit\n (1) - Save\n\n Select choice: [0] ", "1"));
    ASSERT_TRUE(See("\nSending new configuration data to Power Monitor...\n"));
    ASSERT_TRUE(See(MainPrompt));
    cfg = Config();
    EXPECT_EQ(cfg.WinkTime, 5);
    EXPECT_EQ(cfg.CountdownTime, 5);
    EXPECT_EQ(cfg.ShutdownLead, 180);
    EXPECT_EQ(cfg.TestInterval, 180);
    EXPECT_EQ(Text().find("Error Updating"), std::string::npos);
}

// A monitor whose texts hold terminal controls (ESC sequences, BEL, C1
// bytes): its model (from kvx.mfg) and its port (from kvx.cfg, a line it
// cannot open) reach the terminal with every control byte as '?'.
TEST_F(ConsoleE2e, ControlBytesInMonitorTextsShowAsQuestionMarks) {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(Code);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config,
                "/tmp/ups\x1b[2J\x9b"
                "31m\x07");
    spec.WriteGroup = false;
    spec.Model = "KV\x1b]0;owned\x07 1500\x85\x90";
    ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxs");
    ASSERT_EQ(StartMonitor(inst_, opts, mon_), FixtureOk);
    Received login;
    ASSERT_TRUE(OpenAndLogIn(mon_, sock_, Code, login, 10000, 200)) << MonitorStderr(mon_);

    StartConsole({"-a", Code, "-StandAlone"});
    ASSERT_TRUE(See("             Hardware: KV?]0;owned? 1500??\n"));
    ASSERT_TRUE(See(MainPrompt));
    Type("1");
    ASSERT_TRUE(See("\n\nConfigure Keelvolt\n"));
    Type("1");
    ASSERT_TRUE(See("Device: [/tmp/ups?[2J?31m?] "));
    Type("");
    ASSERT_TRUE(See("Select choice: [0] "));
    ASSERT_TRUE(TypeText(con_, "\x04"));
    ASSERT_TRUE(WaitPtyExit(con_, 5000));
    for (const char ch : Text()) {
        const unsigned c = static_cast<unsigned char>(ch);
        EXPECT_FALSE(c == 0x1b || c == 0x07 || (c >= 0x80 && c <= 0x9f)) << c;
    }
}

// Pointed at a group member, the console turns to its controller (a Kvxc on
// a peer host) over UDP, also in stand-alone mode, and works there. A forged
// answer from elsewhere, naming another controller, is not taken.
class ConsoleAtAMember : public ConsoleE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConsoleAtAMember, TurnsToTheController) {
    const bool local = std::string(GetParam()) == "-StandAlone";
    std::string out;
    const int started =
        RunProgram({"/bin/bash", PeerTool, "start", "beta", "10.78.1.2/24", "10.78.1.1/24"}, {},
                   out, 20000);
    ASSERT_TRUE(WIFEXITED(started) && WEXITSTATUS(started) == 0) << out;
    peer_ = true;
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(Code);
    spec.BaseDir = "/tmp/peer-beta";
    spec.ProgramBaseDir = "/tmp";
    ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Launcher = {"/bin/bash", PeerTool, "exec", "beta"};
    ASSERT_EQ(StartMonitor(inst_, opts, mon_), FixtureOk);
    ClientSocket probe;
    ASSERT_EQ(OpenUdpSocket(probe), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            Received a;
            return Login(probe, UdpEndpoint("10.78.1.2"), Code, a, 300);
        },
        10000))
        << MonitorStderr(mon_);

    // The member the console is pointed at, and a forger beside it.
    ClientSocket member, forger;
    if (local) {
        ASSERT_EQ(OpenLocalSocket(member, MonitorSocketPath), 0);
        ASSERT_EQ(OpenLocalSocket(forger), 0);
        StartConsole({"-a", Code, "-StandAlone"});
    } else {
        ASSERT_EQ(OpenUdpSocket(member, "127.0.0.1", KvxPort), 0);
        ASSERT_EQ(OpenUdpSocket(forger, "127.0.0.1"), 0);
        StartConsole({"-a", Code, "127.0.0.1"});
    }
    // The login first, then message 1 with the login's cookie.
    Received request;
    ASSERT_TRUE(ReceiveAny(member, request, SeeMs));
    ASSERT_EQ(request.Type, MsgSystemInfo);
    const Endpoint console = local ? LocalEndpoint(request.FromPath)
                                   : UdpEndpoint(request.FromAddress, request.FromPort);
    ASSERT_EQ(SendMsgAsIs(forger, console, SystemInfoAnswer(2, "10.77.9.9")), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MonitorMsg login = SystemInfoAnswer(2, "10.78.1.2");
    PutPayloadCookie(login.Payload, 0x5EC0C1Eu);
    ASSERT_EQ(SendMsgAsIs(member, console, login), 0);
    ASSERT_TRUE(ReceiveAny(member, request, SeeMs));
    ASSERT_EQ(request.Type, MsgGetUpsIdentity);
    EXPECT_EQ(PayloadCookie(request.Payload.data()), 0x5EC0C1Eu);
    MonitorMsg identity = MakeRequest(MsgGetUpsIdentity);
    ASSERT_EQ(SendMsgAsIs(member, console, identity), 0);

    ASSERT_TRUE(See(std::string("The Power Monitor on ") + (local ? "alpha" : "127.0.0.1") +
                    " is a member of a UPS Group.\n"
                    "Accessing the Power Monitor on the Group Controller (beta)\n"));
    ASSERT_TRUE(See(std::string(Banner) + "\n\n\nKeelvolt\n             Hostname: UNIX (beta)"));
    ASSERT_TRUE(See("      Network Address: 10.78.1.2\n"));
    ASSERT_TRUE(See(MainPrompt));
    EXPECT_EQ(Text().find("10.77.9.9"), std::string::npos);

    // A timing saved on the controller's row reaches the controller.
    Type("1");
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    Type("2");
    ASSERT_TRUE(PassMemberPolling());
    // No UPS link: no lead to read.
    ASSERT_TRUE(See("1\tController\tbeta                \t30\t5\t\t0\t330 \n"));
    ASSERT_TRUE(Answer("(1->1) [1]: ", ""));
    Type("1");
    ASSERT_TRUE(Answer("Wink Time (seconds): [30] ", "44"));
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [5] ", ""));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [0] ", "90"));
    Type("2");
    ASSERT_TRUE(See("\nSending new Timing data to Power Monitor...\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    EXPECT_TRUE(WaitFor([&] { return Config().WinkTime == 44; }, 3000));
    EXPECT_EQ(Text().find("Error Updating Shutdown Timing"), std::string::npos);

    // Nothing more went to the member.
    EXPECT_TRUE(NothingArrives(member, 200));
}

INSTANTIATE_TEST_SUITE_P(Transports, ConsoleAtAMember, ::testing::Values("UDP", "-StandAlone"));

namespace {

// What a stand-in does with an unload that carries its cookie.
enum StandInUnload {
    UnloadAnswered,  // answers status 0
    UnloadRefused,   // answers StatusAccessDenied
    UnloadDropped,   // no answer; it goes on running
    UnloadVanishes,  // no answer; it closes its socket at once
};

// A stand-in UPS group on loopback addresses, for the console's group
// screens with the timings and member slots a test chooses: a controller
// and members that answer the requests those screens send, take a gated
// request only with the cookie their own login handed out, and log what
// came in order.
struct StandInMonitor {
    ClientSocket Sock;
    std::string Address;
    std::uint8_t Role = 1;
    std::uint16_t Wink = 0, Countdown = 0, Delay = 0;
    std::uint32_t Cookie = 0;
    std::map<int, std::string> Members;  // controller: slot -> address
    StandInUnload Unload = UnloadAnswered;
};

class StandInGroup {
public:
    ~StandInGroup() { Stop(); }

    bool Add(const std::string& address, std::uint8_t role, int wink, int countdown, int delay) {
        auto m = std::make_unique<StandInMonitor>();
        if (OpenUdpSocket(m->Sock, address, KvxPort) != 0) return false;
        m->Address = address;
        m->Role = role;
        m->Wink = static_cast<std::uint16_t>(wink);
        m->Countdown = static_cast<std::uint16_t>(countdown);
        m->Delay = static_cast<std::uint16_t>(delay);
        monitors_.push_back(std::move(m));
        return true;
    }
    StandInMonitor& At(std::size_t i) { return *monitors_[i]; }
    void Start() {
        thread_ = std::thread([this] {
            while (!stop_)
                for (auto& m : monitors_) Serve(*m);
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // "<address> <type>", a refused gated request with " denied".
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> hold(lock_);
        return log_;
    }
    std::vector<std::string> LogOf(const std::string& address, int type) {
        std::vector<std::string> out;
        const std::string prefix = address + " " + std::to_string(type);
        for (const std::string& line : Log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

private:
    void Serve(StandInMonitor& m) {
        Received r;
        if (!ReceiveAny(m.Sock, r, 5) || r.Mark != MsgMark) return;
        std::uint8_t answer[PayloadSize] = {};
        std::uint8_t status = StatusOk;
        const bool cookieOk = m.Cookie != 0 && PayloadCookie(r.Payload.data()) == m.Cookie;
        bool denied = false;
        bool unanswered = false;
        switch (r.Type) {
            case MsgSystemInfo: {
                std::uint8_t code[AccessCodeSize];
                MakeAccessCode(code, Code);
                SystemInfo info{};
                std::snprintf(info.NodeName, sizeof info.NodeName, "UNIX (%s)", m.Address.c_str());
                info.NodeRole = m.Role;
                for (int t = 0; t < 40; ++t) info.SupportedTypes[t] = 1;
                if (std::memcmp(code, r.Payload.data(), AccessCodeSize) == 0) {
                    info.AuthorisedFlag = 1;
                    if (m.Cookie == 0)
                        m.Cookie = 0x5A000000u + static_cast<std::uint32_t>(m.Address.back());
                    PutPayloadCookie(answer, m.Cookie);
                }
                std::memcpy(answer, &info, sizeof info);
                break;
            }
            case MsgGetMember: {
                MemberRecord rec{};
                rec.Slot = PayloadWord(r.Payload.data());
                const auto it = m.Members.find(rec.Slot);
                if (it != m.Members.end()) {
                    rec.InUse = 1;
                    std::snprintf(rec.Address, sizeof rec.Address, "%s", it->second.c_str());
                }
                std::memcpy(answer, &rec, sizeof rec);
                break;
            }
            case MsgGetShutdownTiming: {
                const ShutdownTiming t = {m.Wink, m.Countdown};
                std::memcpy(answer, &t, sizeof t);
                break;
            }
            case MsgGetShutdownLead: std::memcpy(answer, &m.Delay, sizeof m.Delay); break;
            case MsgUnloadMonitor:
                denied = !cookieOk;
                if (denied || m.Unload == UnloadRefused) status = StatusAccessDenied;
                else unanswered = m.Unload != UnloadAnswered;
                break;
            case MsgSetShutdownTiming:
            case MsgSetShutdownLead:
                denied = !cookieOk;
                if (denied) {
                    status = StatusAccessDenied;
                } else if (r.Type == MsgSetShutdownTiming) {
                    ShutdownTiming t;
                    std::memcpy(&t, r.Payload.data(), sizeof t);
                    m.Wink = t.WinkTime;
                    m.Countdown = t.CountdownTime;
                } else if (r.Type == MsgSetShutdownLead) {
                    m.Delay = PayloadWord(r.Payload.data());
                }
                break;
            case MsgGetUpsIdentity:
            case MsgGetUpsSettings:
            case MsgGetTestInterval: break;
            default: status = StatusNotAvailable;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            log_.push_back(m.Address + " " + std::to_string(r.Type) + (denied ? " denied" : ""));
        }
        if (unanswered) {
            if (m.Unload == UnloadVanishes) CloseSocket(m.Sock);
            return;
        }
        MonitorMsg reply = MakeRequest(r.Type, answer, sizeof answer);
        reply.Status = status;
        SendMsgAsIs(m.Sock, UdpEndpoint(r.FromAddress, r.FromPort), reply);
    }

    std::vector<std::unique_ptr<StandInMonitor>> monitors_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> log_;
};

}  // namespace

// The group screens of a controller with two stand-in members: the member list with its continue
// question, the timing table and its totals check, a member row's save going to that member with a
// login of its own, and the unload of all in order.
TEST_F(ConsoleE2e, GroupScreensOnAStandInGroup) {
    StandInGroup group;
    ASSERT_TRUE(group.Add("127.0.0.1", 1, 30, 5, 90));   // 420 s
    ASSERT_TRUE(group.Add("127.0.0.2", 2, 10, 5, 60));   // 370 s
    ASSERT_TRUE(group.Add("127.0.0.3", 2, 10, 6, 100));  // 470 s
    group.At(0).Members = {{0, "127.0.0.2"}, {3, "127.0.0.3"}};
    group.Start();
    StartConsole({"-a", Code, "127.0.0.1"});
    ASSERT_TRUE(See(MainPrompt));
    Type("1");
    Type("2");
    ASSERT_TRUE(See("Polling for Group Members.\nThe following hosts are Group Members: \n"));
    ASSERT_TRUE(See("\n127.0.0.2\n"));
    // At the first empty slot (1) and the eleventh (12).
    ASSERT_TRUE(Answer("Do you wish to continue polling? (2% done) (y/n) [N] ", "y"));
    ASSERT_TRUE(See("\n127.0.0.3\n"));
    ASSERT_TRUE(Answer("Do you wish to continue polling? (19% done) (y/n) [N] ", "no"));
    ASSERT_TRUE(
        See("1\tController\tlocalhost           \t30\t5\t\t90\t420 \n"
            "2\tMember    \t127.0.0.2           \t10\t5\t\t60\t370 \n"
            "3\tMember    \t127.0.0.3           \t10\t6\t\t100\t470 \n"));
    EXPECT_EQ(group.LogOf("127.0.0.1", MsgGetMember).size(), 13u);

    // The controller's row with a member's total above its own: refused.
    ASSERT_TRUE(Answer("(1->3) [1]: ", "1"));
    Type("2");
    ASSERT_TRUE(See("ERROR: The Controller's Total Shutdown Time must be the longest.\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    EXPECT_TRUE(group.LogOf("127.0.0.1", MsgSetShutdownTiming).empty());
    EXPECT_TRUE(group.LogOf("127.0.0.1", MsgSetShutdownLead).empty());

    // The third row, shortened to 410 s, goes to that member only.
    Type("2");
    ASSERT_TRUE(See("3\tMember    \t127.0.0.3           \t10\t6\t\t100\t470 \n"));
    EXPECT_EQ(Text().find("Polling for Group Members.", mark_), std::string::npos);
    ASSERT_TRUE(Answer("(1->3) [1]: ", "3"));
    Type("1");
    ASSERT_TRUE(Answer("Wink Time (seconds): [10] ", ""));
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [6] ", "5"));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [100] ", ""));
    Type("2");
    ASSERT_TRUE(See("\nSending new Timing data to Power Monitor...\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    EXPECT_EQ(group.LogOf("127.0.0.3", MsgSetShutdownTiming),
              std::vector<std::string>{"127.0.0.3 10"});
    EXPECT_EQ(group.LogOf("127.0.0.3", MsgSetShutdownLead),
              std::vector<std::string>{"127.0.0.3 12"});
    EXPECT_EQ(group.At(2).Countdown, 5);
    EXPECT_TRUE(group.LogOf("127.0.0.1", MsgSetShutdownTiming).empty());

    // Unloading row 1: the members in list order, then the controller. The
    // unload list is read afresh, so the polling asks again.
    Type("0");
    ASSERT_TRUE(See(MainPrompt));
    Type("4");
    Type("4");
    ASSERT_TRUE(Answer("Do you wish to continue polling? (2% done) (y/n) [N] ", "y"));
    ASSERT_TRUE(Answer("Do you wish to continue polling? (19% done) (y/n) [N] ", ""));
    ASSERT_TRUE(
        See("\n1.\tController:\t127.0.0.1\n2.\tMember:\t\t127.0.0.2\n"
            "3.\tMember:\t\t127.0.0.3\n"));
    ASSERT_TRUE(Answer("Please enter the Row number of the host you wish to unload. (1->3) [1]: ",
                       ""));
    ASSERT_TRUE(Answer("Do you wish to unload all the Power Monitors? (y/n) [n] \n", "y"));
    for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.1"})
        ASSERT_TRUE(See(std::string("The Power Monitor on ") + host + " has been unloaded.\n"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    std::vector<std::string> unloads;
    for (const std::string& line : group.Log())
        if (line.find(" 34") != std::string::npos) unloads.push_back(line);
    EXPECT_EQ(unloads, (std::vector<std::string>{"127.0.0.2 34", "127.0.0.3 34", "127.0.0.1 34"}));
    group.Stop();
}

// "Unload all" says what became of each monitor: answered; refused with
// the monitor's status; unanswered while it goes on running; unanswered
// and gone straight after (as a monitor that ends before its answer is
// out); and a member its controller still lists where nothing runs, which
// is sent nothing. Only the answered one and the one gone after its unload
// count as unloaded.
TEST_F(ConsoleE2e, UnloadSaysWhatBecameOfEachMonitor) {
    // The console's waits five times shorter: two seconds each.
    ScopedTimeScale scale(5);
    StandInGroup group;
    ASSERT_TRUE(group.Add("127.0.0.1", 1, 30, 5, 90));
    const struct {
        const char* Address;
        StandInUnload Unload;
        std::vector<std::string> Report;  // in this order
    } members[] = {
        {"127.0.0.2", UnloadAnswered, {"\nThe Power Monitor on 127.0.0.2 has been unloaded.\n"}},
        {"127.0.0.3",
         UnloadRefused,
         {"\nError sending message \n"
          "The Power Monitor on 127.0.0.3 was not unloaded: UPS access code violation.\n"}},
        {"127.0.0.4",
         UnloadDropped,
         {"\nMessage timed out!\n",
          "\nThe Power Monitor on 127.0.0.4 was not unloaded: it is still running.\n"}},
        {"127.0.0.5",
         UnloadVanishes,
         {"\nMessage timed out!\n", "\nThe Power Monitor on 127.0.0.5 has been unloaded.\n"}},
        {"127.0.0.6", UnloadAnswered, {"\nThe Power Monitor on 127.0.0.6 is not running.\n"}},
    };
    int slot = 0;
    for (const auto& m : members) {
        group.At(0).Members[slot++] = m.Address;
        // Nothing at all runs at the last.
        if (slot == 5) break;
        ASSERT_TRUE(group.Add(m.Address, 2, 10, 5, 60));
        group.At(static_cast<std::size_t>(slot)).Unload = m.Unload;
    }
    group.Start();
    StartConsole({"-a", Code, "127.0.0.1"});
    ASSERT_TRUE(See(MainPrompt));
    Type("4");
    Type("4");
    ASSERT_TRUE(Answer("Do you wish to continue polling? (8% done) (y/n) [N] ", ""));
    ASSERT_TRUE(Answer("(1->6) [1]: ", ""));
    ASSERT_TRUE(Answer("Do you wish to unload all the Power Monitors? (y/n) [n] \n", "y"));
    for (const auto& m : members)
        for (const std::string& line : m.Report) ASSERT_TRUE(See(line)) << m.Address;
    // Only the two unanswered unloads waited in vain: a monitor not there
    // is found out before anything is sent to it.
    const std::string all = Text();
    std::size_t waits = 0;
    for (std::size_t at = 0; (at = all.find("Message timed out!", at)) != std::string::npos; ++at)
        ++waits;
    EXPECT_EQ(waits, 2u) << all;
    ASSERT_TRUE(See("\nThe Power Monitor on 127.0.0.1 has been unloaded.\n"));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    std::vector<std::string> unloads;
    for (const std::string& line : group.Log())
        if (line.find(" 34") != std::string::npos) unloads.push_back(line);
    EXPECT_EQ(unloads, (std::vector<std::string>{"127.0.0.2 34", "127.0.0.3 34", "127.0.0.4 34",
                                                 "127.0.0.5 34", "127.0.0.1 34"}));
    group.Stop();
}

// The group screens of a real group: the Kvxc here and members (Kvxm) on
// the peer hosts beta and gamma, installed with the group's code. The
// timing table lists the members; a member's row is saved to that member
// with a login made with the group's code. A member unloaded on its own is
// reported unloaded and no longer offered; the unload of all then stops
// the other member and the controller, each reported unloaded.
TEST_F(ConsoleE2e, GroupScreensOnARealGroup) {
    ASSERT_NO_FATAL_FAILURE(StartMonitorWithUps("Kvxc"));
    struct Peer {
        std::string Name, Address;
        PeerHost Host;
        Installation Inst;
        MonitorProcess Proc;
    };
    Peer peers[2];
    peers[0].Name = "beta";
    peers[0].Address = "10.78.1.2";
    peers[1].Name = "gamma";
    peers[1].Address = "10.78.2.2";
    for (int i = 0; i < 2; ++i) {
        Peer& p = peers[i];
        const std::string net = "10.78." + std::to_string(i + 1);
        ASSERT_TRUE(p.Host.Start(p.Name, p.Address + "/24", net + ".1/24"));
        InstallSpec spec;
        spec.AlertTable = QuietAlertTable();
        spec.Config = DefaultConfig(Code);
        spec.Config.WinkTime = 10;
        spec.Config.CountdownTime = 5;
        spec.Config.ShutdownLead = 60;
        std::memcpy(spec.Group.ControllerHost, "alpha", 5);
        std::memcpy(spec.Group.ControllerPort, "3069", 4);
        spec.BaseDir = "/tmp/peer-" + p.Name;
        spec.ProgramBaseDir = "/tmp";
        ASSERT_EQ(CreateInstallation(spec, p.Inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxm");
        opts.Launcher = {"/bin/bash", PeerTool, "exec", p.Name};
        ASSERT_EQ(StartMonitor(p.Inst, opts, p.Proc), FixtureOk);
    }
    // Both in the controller's member table, in the order they joined.
    std::string slot[2];
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int s = 0; s < 2; ++s) {
                const std::uint16_t word = static_cast<std::uint16_t>(s);
                const Received a = AskLocal(sock_, MsgGetMember, &word, sizeof word, 2000);
                MemberRecord r;
                std::memcpy(&r, a.Payload.data(), sizeof r);
                if (a.Status != StatusOk || !r.InUse) return false;
                slot[s] = std::string(r.Address, strnlen(r.Address, sizeof r.Address));
            }
            return true;
        },
        15000, 200));
    Peer& second = slot[1] == peers[0].Address ? peers[0] : peers[1];
    // The console names them by host name.
    for (std::string& a : slot) a = a == peers[0].Address ? peers[0].Name : peers[1].Name;

    StartConsole({"-a", Code, "10.77.0.1"});
    ASSERT_TRUE(See(MainPrompt));
    Type("1");
    Type("2");
    ASSERT_TRUE(See("Polling for Group Members.\nThe following hosts are Group Members: \n"));
    ASSERT_TRUE(See("\n" + slot[0] + "\n"));
    ASSERT_TRUE(See("\n" + slot[1] + "\n"));
    ASSERT_TRUE(Answer("(y/n) [N] ", "n"));
    char row[128];
    for (int s = 0; s < 2; ++s) {
        std::snprintf(row, sizeof row, "%d\tMember    \t%-20s\t10\t5\t\t60\t370 \n", s + 2,
                      slot[s].c_str());
        ASSERT_TRUE(See(row));
    }

    // The second member's row, its countdown cut to 4 minutes.
    ASSERT_TRUE(Answer("(1->3) [1]: ", "3"));
    Type("1");
    ASSERT_TRUE(Answer("Wink Time (seconds): [10] ", ""));
    ASSERT_TRUE(Answer("Power Failure Countdown Time (minutes): [5] ", "4"));
    ASSERT_TRUE(Answer("Time Needed to Down System (seconds): [60] ", ""));
    Type("2");
    ASSERT_TRUE(See("\nSending new Timing data to Power Monitor...\n"));
    ASSERT_TRUE(See("\n\nConfigure Keelvolt Group\n"));
    ASSERT_TRUE(WaitFor(
        [&] {
            ConfigRecord cfg;
            return ReadConfig(second.Inst, cfg) == FixtureOk && cfg.CountdownTime == 4;
        },
        5000, 100));
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(second.Inst, cfg), FixtureOk);
    EXPECT_EQ(AccessCodeText(cfg), Code);

    // The second member unloaded on its own: it says so, and leaves the
    // group.
    Type("0");
    ASSERT_TRUE(See(MainPrompt));
    Type("4");
    Type("4");
    ASSERT_TRUE(Answer("(y/n) [N] ", "n"));
    ASSERT_TRUE(Answer("Please enter the Row number of the host you wish to unload. (1->3) [1]: ",
                       "3"));
    ASSERT_TRUE(See("Warning: This will unload the Power Monitor daemon on " + slot[1] + "\n"));
    ASSERT_TRUE(Answer(" Do you wish to unload the daemon? (y/n) [n] \n", "y"));
    ASSERT_TRUE(See("\nThe Power Monitor on " + slot[1] + " has been unloaded.\n"));
    ASSERT_TRUE(WaitMonitorExit(second.Proc, 10000));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::uint16_t word = 1;
            const Received a = AskLocal(sock_, MsgGetMember, &word, sizeof word, 2000);
            return a.Status == StatusOk && a.Payload[offsetof(MemberRecord, InUse)] == 0;
        },
        5000, 100));

    // Unloading all then: the list no longer offers the unloaded member, and
    // everything the console sends goes through.
    Type("4");
    ASSERT_TRUE(See("The following hosts are Group Members: \n"));
    ASSERT_TRUE(See("\n" + slot[0] + "\n"));
    ASSERT_TRUE(Answer("Do you wish to continue polling? (2% done) (y/n) [N] ", "n"));
    ASSERT_TRUE(See("\n1.\tController:\t10.77.0.1\n2.\tMember:\t\t" + slot[0] +
                    "\nPlease enter the Row number of the host you wish to unload. (1->2) [1]: "));
    const std::size_t unloadAll = mark_;
    Type("");
    ASSERT_TRUE(Answer("Do you wish to unload all the Power Monitors? (y/n) [n] \n", "y"));
    ASSERT_TRUE(See("\nThe Power Monitor on " + slot[0] + " has been unloaded.\n"));
    ASSERT_TRUE(See("\nThe Power Monitor on 10.77.0.1 has been unloaded.\n"));
    for (Peer& p : peers) EXPECT_TRUE(WaitMonitorExit(p.Proc, 10000)) << p.Name;
    EXPECT_TRUE(WaitMonitorExit(mon_, 10000));
    ASSERT_TRUE(See("(4) - Unload Software\n\n Select choice: [0] "));
    EXPECT_EQ(Text().find("Message timed out!", unloadAll), std::string::npos) << Text();
    EXPECT_EQ(Text().find("not unloaded", unloadAll), std::string::npos);
}
