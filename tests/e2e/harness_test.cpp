// Tests of the test harness itself: the private host kvx-isolate makes,
// the installation fixture's refusals, the recorders and the peer host.
// Every test here runs inside kvx-isolate (each in a namespace of its own).
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/scrambler.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/test_util.h"

using namespace kvx;
using namespace kvx::test;

namespace {

const std::string SourceDir = KVX_SOURCE_DIR;
const std::string Recorder = SourceDir + "/tests/tools/record-system-shutdown";
const std::string Runner = SourceDir + "/tests/harness/kvx-isolate";
const std::string PeerTool = SourceDir + "/tests/harness/kvx-peer-host";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<std::string> ResolveAll(const std::string& name) {
    std::vector<std::string> out;
    hostent* h = gethostbyname(name.c_str());
    if (h == nullptr || h->h_addrtype != AF_INET) return out;
    for (char** a = h->h_addr_list; *a != nullptr; ++a) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, *a, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Two tests that take the monitor's fixed names at the same time. CTest runs
// them as separate tests; with -j they overlap, and each waits a while for
// the other to show up (through a directory in the build tree, the only
// place both can see) so that they really do.

void HoldFixedNames(const std::string& self, const std::string& partner) {
    ClientSocket kvxSock, bcastSock, localSock;
    int rc = OpenUdpSocket(kvxSock, "0.0.0.0", KvxPort);
    ASSERT_EQ(rc, 0) << "bind 0.0.0.0:3069: " << std::strerror(rc);
    rc = OpenUdpSocket(bcastSock, "0.0.0.0", KvxBcastPort);
    ASSERT_EQ(rc, 0) << "bind 0.0.0.0:3068: " << std::strerror(rc);
    rc = OpenLocalSocket(localSock, MonitorSocketPath);
    ASSERT_EQ(rc, 0) << "bind /tmp/s.kvx: " << std::strerror(rc);

    auto exchangeOnce = [&](const char* round) {
        ClientSocket udpClient, localClient;
        ASSERT_EQ(OpenUdpSocket(udpClient), 0);
        ASSERT_EQ(OpenLocalSocket(localClient), 0);
        MonitorMsg msg = MakeRequest(MsgGetShutdownTiming);
        ASSERT_EQ(SendMsg(udpClient, UdpEndpoint(Env("KVX_ISOLATE_ADDR"), KvxPort), msg), 0);
        ASSERT_EQ(SendMsg(localClient, LocalEndpoint(), msg), 0);
        Received got;
        ASSERT_TRUE(ReceiveAny(kvxSock, got, 2000)) << round << ": nothing on UDP 3069";
        EXPECT_EQ(got.Raw.size(), sizeof(MonitorMsg));
        ASSERT_EQ(SendBytes(kvxSock, UdpEndpoint(got.FromAddress, got.FromPort), got.Raw.data(),
                            got.Raw.size()),
                  0);
        ASSERT_TRUE(ReceiveAnswer(udpClient, MsgGetShutdownTiming, got, 2000)) << round;
        ASSERT_TRUE(ReceiveAny(localSock, got, 2000)) << round << ": nothing on /tmp/s.kvx";
        EXPECT_EQ(got.FromPath, localClient.BoundPath);
    };
    exchangeOnce("first");

    const std::string shared = KVX_HARNESS_SHARED_DIR;
    mkdir(shared.c_str(), 0755);
    const std::string mine = shared + "/holding-" + self;
    const std::string theirs = shared + "/holding-" + partner;
    ASSERT_TRUE(WriteFileText(mine, Env("KVX_ISOLATE_PIDNS") + "\n"));
    auto partnerHolding = [&] {
        struct stat st;
        // A marker left by an earlier run is stale.
        return stat(theirs.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime < 30 &&
               ReadFileText(theirs) != Env("KVX_ISOLATE_PIDNS") + "\n";
    };
    Clock::time_point minimum = DeadlineIn(1000);
    bool overlapped = WaitFor(partnerHolding, DeadlineIn(5000), 20);
    std::this_thread::sleep_until(minimum);  // hold the names for at least a second
    exchangeOnce("second");
    unlink(mine.c_str());
    ::testing::Test::RecordProperty("overlapped_with_partner", overlapped ? "yes" : "no");
    std::printf("fixed names held %s the partner test\n",
                overlapped ? "at the same time as" : "without meeting");
}

TEST(HarnessFixedNames, HeldByFirstTest) { HoldFixedNames("first", "second"); }

TEST(HarnessFixedNames, HeldBySecondTest) { HoldFixedNames("second", "first"); }

// ---------------------------------------------------------------------------
// The private test host itself.

TEST(HarnessHost, IsThePrivateTestHost) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;

    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(host, "alpha");
    EXPECT_EQ(Env("KVX_ISOLATE_HOSTNAME"), "alpha");
    EXPECT_EQ(ResolveAll("alpha"), std::vector<std::string>{"10.77.0.1"});

    // getservbyname answers in one static record: read each port at once.
    auto port = [](const char* name) {
        servent* s = getservbyname(name, "udp");
        return s ? ntohs(static_cast<std::uint16_t>(s->s_port)) : 0;
    };
    EXPECT_EQ(port("kvx"), 3069);
    EXPECT_EQ(port("kvxbcast"), 3068);

    EXPECT_EQ(ReadFileText("/etc/passwd"),
              ReadFileText(SourceDir + "/tests/harness/fixtures/passwd"));

    struct statfs fs;
    ASSERT_EQ(statfs("/tmp", &fs), 0);
    EXPECT_EQ(fs.f_type, 0x01021994) << "/tmp is not a tmpfs";

    // PID 1 is the runner, and this test is its direct child.
    std::vector<std::uint8_t> cmd;
    ASSERT_TRUE(ReadFileBytes("/proc/1/cmdline", cmd));
    std::string cmdline(cmd.begin(), cmd.end());
    EXPECT_NE(cmdline.find(std::string("kvx-isolate") + '\0' + "--inner" + '\0'),
              std::string::npos);
    EXPECT_EQ(getppid(), 1);
}

TEST(HarnessHost, ShutdownCommandsAreTheRecorder) {
    std::vector<std::uint8_t> recorder;
    ASSERT_TRUE(ReadFileBytes(Recorder, recorder));
    int checked = 0;
    for (const char* dir : {"/sbin", "/usr/sbin", "/bin", "/usr/bin"}) {
        for (const char* name : {"shutdown", "reboot", "halt", "poweroff"}) {
            std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), F_OK) != 0) continue;
            std::vector<std::uint8_t> content;
            ASSERT_TRUE(ReadFileBytes(path, content)) << path;
            EXPECT_EQ(content, recorder) << path << " is not the recorder";
            ++checked;
        }
    }
    ASSERT_GT(checked, 0);
    // The system names are only compared, never run: what the recorder
    // does is shown by HarnessRecorders, which runs it from its own path.
    std::string why;
    EXPECT_TRUE(InsideIsolation(&why)) << why;
}

// The host's addresses are the ones the runner was given; the monitor binds
// one socket per address, so each must be bindable on the kvx port. Also
// registered with --extra-addr.
TEST(HarnessAddresses, MatchTheRunnerOptions) {
    std::vector<std::string> expected{Env("KVX_ISOLATE_ADDR")};
    std::istringstream extra(Env("KVX_ISOLATE_EXTRA_ADDRS"));
    std::string a;
    while (extra >> a) expected.push_back(a);
    EXPECT_EQ(ResolveAll(Env("KVX_ISOLATE_HOSTNAME")), expected);

    std::vector<ClientSocket> socks(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        int rc = OpenUdpSocket(socks[i], expected[i], KvxPort);
        EXPECT_EQ(rc, 0) << expected[i] << ": " << std::strerror(rc);
    }
    // Each address answers from itself.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ClientSocket client;
        ASSERT_EQ(OpenUdpSocket(client), 0);
        ASSERT_EQ(SendBytes(client, UdpEndpoint(expected[i], KvxPort), "x", 1), 0);
        Received got;
        ASSERT_TRUE(ReceiveAny(socks[i], got, 2000)) << expected[i];
    }
}

// The runner itself, run nested: its status is the command's, and a setup
// that fails or a bad option runs nothing. Of the outer /tmp (here this
// test's private one) the nested runner shows a named file, but neither
// /tmp as a whole, nor the names the private /tmp keeps for itself, nor a
// socket.
TEST(HarnessRunner, ReportsStatusAndRunsNothingOnBadSetup) {
    ASSERT_TRUE(WriteFileText("/tmp/kvx-system-shutdown.log", "outer\n"));
    ASSERT_TRUE(WriteFileText("/tmp/named", "outer\n"));
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    const std::string sees =
        "test ! -e \"$1\" && test ! -e \"$2\" && test \"$(cat \"$3\")\" = outer";

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"/bin/bash", Runner, "/bin/sh", "-c", "exit 7"}, 7},
        {{"/bin/bash", Runner, "/bin/sh", "-c", sees, "sh", "/tmp/kvx-system-shutdown.log",
          sock.BoundPath, "/tmp/named"},
         0},
        {{"/bin/bash", Runner, "--passwd", "/nonexistent/passwd", "/bin/true"}, 90},
        {{"/bin/bash", Runner, "--bind", "/tmp", "/bin/true"}, 90},
        {{"/bin/bash", Runner, "--bind", "/tmp/.kvx-isolate", "/bin/true"}, 90},
        {{"/bin/bash", Runner, "--bind", "/nonexistent", "/bin/true"}, 90},
        {{"/bin/bash", Runner, "--addr", "10.77.0.300/24", "/bin/true"}, 91},
        {{"/bin/bash", Runner, "--no-such-option", "/bin/true"}, 91},
        {{"/bin/bash", Runner, "--bind"}, 91},
        {{"/bin/bash", Runner}, 91},
    };
    for (const Case& c : cases) {
        std::string out;
        int status = RunProgram(c.args, {}, out, StepMs);
        ASSERT_TRUE(WIFEXITED(status)) << c.args.back();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args.back();
        EXPECT_EQ(out, "");
    }
}

// ---------------------------------------------------------------------------
// The installation fixture.

InstallSpec SpecWithCode(const char* code) {
    InstallSpec spec;
    spec.Config = DefaultConfig(code);
    return spec;
}

TEST(HarnessFixture, WritesTheInstallationFiles) {
    InstallSpec spec = SpecWithCode("open sesame");
    spec.Group = DefaultGroupFile("Lab");
    spec.Maker = "Keelvolt";
    spec.Model = "KV 1500";
    spec.AlertTable = {1, 2, 3, 4};
    ASSERT_TRUE(WriteFileText("/tmp/custom-source", "custom bytes"));
    spec.CustomTextsFrom = "/tmp/custom-source";
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);

    std::vector<std::uint8_t> cfg;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "kvx.cfg"), cfg));
    ASSERT_EQ(cfg.size(), 256u);
    EXPECT_EQ(cfg[2], 6);                      // UpsType: no UPS link
    EXPECT_EQ(cfg[140] | cfg[141] << 8, 30);   // WinkTime
    EXPECT_EQ(cfg[142] | cfg[143] << 8, 5);    // CountdownTime
    EXPECT_EQ(cfg[144] | cfg[145] << 8, 90);   // ShutdownLead
    EXPECT_EQ(cfg[212], 0);                    // LogRate off
    EXPECT_EQ(cfg[250] | cfg[251] << 8, 100);  // reply unit ms
    EXPECT_EQ(cfg[252], 20);
    EXPECT_EQ(cfg[253], 10);
    std::uint8_t code[AccessCodeSize];
    std::memcpy(code, cfg.data() + 152, sizeof code);
    EXPECT_NE(std::memcmp(code, "open sesame", 11), 0) << "access code stored in plain";
    UnscrambleBuffer(code, AccessCodeSize);
    EXPECT_STREQ(reinterpret_cast<char*>(code), "open sesame");

    std::vector<std::uint8_t> grp;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "kvx.grp"), grp));
    ASSERT_EQ(grp.size(), 70u);
    EXPECT_STREQ(reinterpret_cast<char*>(grp.data()), "Lab");
    EXPECT_EQ(grp[69], 1);

    std::vector<std::uint8_t> mfg;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "kvx.mfg"), mfg));
    ASSERT_EQ(mfg.size(), 46u);
    UnscrambleBuffer(mfg.data(), 25);
    UnscrambleBuffer(mfg.data() + 25, 21);
    EXPECT_STREQ(reinterpret_cast<char*>(mfg.data()), "Keelvolt");
    EXPECT_STREQ(reinterpret_cast<char*>(mfg.data() + 25), "KV 1500");

    std::vector<std::uint8_t> alert;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "alert.cfg"), alert));
    EXPECT_EQ(alert, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadFileText(InstallPath(inst, "custom.cfg")), "custom bytes");

    EXPECT_EQ(CheckShutdownScript(inst), FixtureOk);
}

TEST(HarnessFixture, RefusesWithoutTheRecorderAsShutdownScript) {
    struct Case {
        const char* what;
        void (*spoil)(const Installation&);
    };
    const Case cases[] = {
        {"missing", [](const Installation& i) { unlink(InstallPath(i, "kvx.shutdown").c_str()); }},
        {"not executable",
         [](const Installation& i) { chmod(InstallPath(i, "kvx.shutdown").c_str(), 0644); }},
        {"another script that exits 0",
         [](const Installation& i) {
             WriteFileText(InstallPath(i, "kvx.shutdown"), "#!/bin/sh\nexit 0\n", 0755);
         }},
        {"a directory",
         [](const Installation& i) {
             std::string p = InstallPath(i, "kvx.shutdown");
             unlink(p.c_str());
             mkdir(p.c_str(), 0755);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        ASSERT_EQ(CreateInstallation(InstallSpec{}, inst), FixtureOk);
        c.spoil(inst);
        EXPECT_EQ(CheckShutdownScript(inst), FixtureNoShutdownScript);

        StartOptions opts;
        opts.Binary = KVX_STANDIN_MONITOR;
        MonitorProcess proc;
        EXPECT_EQ(StartMonitor(inst, opts, proc), FixtureNoShutdownScript);
        EXPECT_EQ(proc.Pid, -1);
        // Refused before anything was put in place or started.
        EXPECT_FALSE(PathExists(InstallPath(inst, "kvx")));
        EXPECT_FALSE(PathExists(inst.Root + "/monitor-1.out"));
        EXPECT_FALSE(PathExists(InstallPath(inst, "standin.argv")));
    }
}

TEST(HarnessFixture, RefusesOutsideTheIsolatedHost) {
    Installation inst;
    ASSERT_EQ(CreateInstallation(InstallSpec{}, inst), FixtureOk);
    const std::string realNs = Env("KVX_ISOLATE_PIDNS");
    ASSERT_FALSE(realNs.empty());

    // What a test started outside kvx-isolate sees: no marker, or a marker
    // copied from elsewhere that does not name its PID namespace.
    for (const char* fake : {"", "pid:[1]"}) {
        SCOPED_TRACE(fake);
        if (*fake == '\0') unsetenv("KVX_ISOLATE_PIDNS");
        else setenv("KVX_ISOLATE_PIDNS", fake, 1);
        std::string why;
        EXPECT_FALSE(InsideIsolation(&why));
        StartOptions opts;
        opts.Binary = KVX_STANDIN_MONITOR;
        MonitorProcess proc;
        EXPECT_EQ(StartMonitor(inst, opts, proc), FixtureNotIsolated);
        EXPECT_EQ(proc.Pid, -1);
        EXPECT_FALSE(PathExists(InstallPath(inst, "kvx")));
    }
    setenv("KVX_ISOLATE_PIDNS", realNs.c_str(), 1);
    EXPECT_TRUE(InsideIsolation());
}

TEST(HarnessFixture, StartsWithProgramPathAndStops) {
    Installation inst;
    ASSERT_EQ(CreateInstallation(InstallSpec{}, inst), FixtureOk);
    StartOptions opts;
    opts.Binary = KVX_STANDIN_MONITOR;
    opts.Args = {"-poll", "5"};
    opts.Env = {"KVX_STANDIN_EXTRA=given"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ASSERT_GT(proc.Pid, 1);

    const std::string argvFile = InstallPath(inst, "standin.argv");
    ASSERT_TRUE(WaitFor([&] { return PathExists(argvFile); }, StepMs));
    std::vector<std::string> lines = Lines(ReadFileText(argvFile));
    std::vector<std::string> expected{
        inst.Dir + "/kvx",
        "-poll",
        "5",
        "cwd=" + inst.Root + "/cwd",
        "host=alpha",
        "record=" + SystemShutdownRecordPath(inst),
        "extra=given",
    };
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(WaitFor([&] { return MonitorStderr(proc) == "standin stderr\n"; }, StepMs));
    EXPECT_EQ(MonitorStdout(proc), "standin stdout\n");
    EXPECT_TRUE(MonitorRunning(proc));

    pid_t pid = proc.Pid;
    EXPECT_EQ(StopMonitor(proc), FixtureOk);
    EXPECT_TRUE(proc.Exited);
    ASSERT_TRUE(WIFSIGNALED(proc.WaitStatus));
    EXPECT_EQ(WTERMSIG(proc.WaitStatus), SIGTERM);
    EXPECT_EQ(kill(pid, 0), -1);
    // The dry check before the start recorded nothing.
    EXPECT_FALSE(PathExists(InstallPath(inst, "record.shutdown")));

    // A process that ignores SIGTERM is killed after the time given.
    opts.Args = {"--ignore-term"};
    MonitorProcess stubborn;
    ASSERT_EQ(StartMonitor(inst, opts, stubborn), FixtureOk);
    EXPECT_EQ(inst.Starts, 2);
    ASSERT_TRUE(WaitFor([&] { return MonitorStdout(stubborn) == "standin stdout\n"; }, StepMs));
    EXPECT_EQ(StopMonitor(stubborn, 300), FixtureOk);
    ASSERT_TRUE(WIFSIGNALED(stubborn.WaitStatus));
    EXPECT_EQ(WTERMSIG(stubborn.WaitStatus), SIGKILL);

    // A binary that cannot be copied starts nothing.
    opts.Binary = "/nonexistent/kvx";
    MonitorProcess none;
    EXPECT_EQ(StartMonitor(inst, opts, none), FixtureIoError);
    EXPECT_EQ(none.Pid, -1);
}

// ---------------------------------------------------------------------------
// The recorders.

TEST(HarnessRecorders, RecordExactArgumentsAndStatus) {
    Installation inst;
    ASSERT_EQ(CreateInstallation(InstallSpec{}, inst), FixtureOk);
    const std::string email = InstallPath(inst, "kvx.email");
    const std::string odd = std::string("line\nbreak\rcr\\back\ttab\x01") + "\xE9";

    // As the monitor starts it: through the shell, text quoted.
    std::string out;
    int status = RunProgram({"/bin/sh", "-c",
                             email + " \"01/02/2024 10 00 00 TESTING 'x'\" ops@example.com"},
                            {}, out, StepMs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    status = RunProgram({email, odd, "", "last"}, {}, out, StepMs);
    ASSERT_TRUE(WIFEXITED(status));

    std::vector<RecordedCall> calls = RecordedCalls(inst, "email");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Program, email);
    EXPECT_EQ(calls[0].Args,
              (std::vector<std::string>{"01/02/2024 10 00 00 TESTING 'x'", "ops@example.com"}));
    EXPECT_EQ(calls[1].Args, (std::vector<std::string>{odd, "", "last"}));

    // Calls at the same moment stay whole.
    std::vector<pid_t> kids;
    const std::string broadcast = InstallPath(inst, "kvx.broadcast");
    for (int i = 0; i < 8; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string n = std::to_string(i);
            execl(broadcast.c_str(), broadcast.c_str(), ("text " + n).c_str(), ("user" + n).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        kids.push_back(pid);
    }
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    calls = RecordedCalls(inst, "broadcast");
    ASSERT_EQ(calls.size(), 8u);
    for (const RecordedCall& c : calls) {
        ASSERT_EQ(c.Args.size(), 2u);
        EXPECT_EQ(c.Args[0].substr(5), c.Args[1].substr(4));
    }

    // kvx.shutdown exits with the status set for it, and records the call.
    const std::string script = InstallPath(inst, "kvx.shutdown");
    ASSERT_EQ(SetRecorderStatus(inst, "kvx.shutdown", 3), FixtureOk);
    status = RunProgram({"/bin/sh", "-c", script}, {}, out, StepMs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    calls = RecordedCalls(inst, "shutdown");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].Args.empty());
    // Its dry check still passes (and records nothing): tests of a failing
    // script can still start a monitor.
    EXPECT_EQ(CheckShutdownScript(inst), FixtureOk);
    EXPECT_EQ(RecordedCalls(inst, "shutdown").size(), 1u);

    // The system shutdown recorder: one line per call, the status asked for.
    const std::string log = "/tmp/system.log";
    status = RunProgram({"/bin/sh", "-c", Recorder + " system"},
                        {"KVX_SHUTDOWN_RECORD=" + log, "KVX_SYSTEM_SHUTDOWN_STATUS=4"}, out,
                        StepMs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    status = RunProgram({"/bin/sh", "-c", Recorder + " fallback"}, {"KVX_SHUTDOWN_RECORD=" + log},
                        out, StepMs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileText(log), "system\nfallback\n");
}

TEST(HarnessRecorders, ParserRejectsDamagedRecords) {
    const std::string path = "/tmp/record.test";
    const char* damaged[] = {
        "@call 2\n/p\nonly one\n",  // fewer lines than announced
        "@call 1\n/p\nhalf",        // last line unfinished
        "junk\n",                   // no header
        "@call 1\n/p\nbad \\q escape\n",
        "@call 1\n/p\nshort \\x4\n",
    };
    for (const char* text : damaged) {
        ASSERT_TRUE(WriteFileText(path, text));
        std::vector<RecordedCall> calls;
        EXPECT_FALSE(ReadRecordedCalls(path, calls)) << text;
    }
    ASSERT_TRUE(WriteFileText(path, "@call 1\n/p\na\\x41\\\\\\n\n@call 0\n/q\n"));
    std::vector<RecordedCall> calls;
    ASSERT_TRUE(ReadRecordedCalls(path, calls));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Args, std::vector<std::string>{"aA\\\n"});
    EXPECT_EQ(calls[1].Program, "/q");
}

// ---------------------------------------------------------------------------
// A second host for group tests.

TEST(HarnessPeer, SecondHostReachableOverItsLink) {
    std::string out;
    int status =
        RunProgram({"/bin/bash", PeerTool, "start", "beta", "10.78.1.2/24", "10.78.1.1/24"}, {},
                   out, StepMs);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ResolveAll("beta"), std::vector<std::string>{"10.78.1.2"});

    // An installation the peer sees under its own /tmp.
    InstallSpec spec;
    spec.BaseDir = "/tmp/peer-beta";
    spec.ProgramBaseDir = "/tmp";
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    StartOptions opts;
    opts.Binary = KVX_STANDIN_MONITOR;
    opts.Args = {"--udp-echo", "3069"};
    opts.Launcher = {"/bin/bash", PeerTool, "exec", "beta"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ASSERT_TRUE(WaitFor([&] { return PathExists(InstallPath(inst, "standin.ready")); }, StepMs))
        << MonitorStderr(proc);
    std::vector<std::string> lines = Lines(ReadFileText(InstallPath(inst, "standin.argv")));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], inst.ProgramDir + "/kvx");
    EXPECT_EQ(lines[4], "host=beta");

    // The peer's port 3069 is its own: this host can hold 3069 as well.
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock, "10.77.0.1", KvxPort), 0);
    ASSERT_EQ(SendBytes(sock, UdpEndpoint("10.78.1.2", KvxPort), "ping", 4), 0);
    Received got;
    ASSERT_TRUE(ReceiveAny(sock, got, 3000));
    EXPECT_EQ(got.FromAddress, "10.78.1.2");
    EXPECT_EQ(got.FromPort, KvxPort);
    EXPECT_EQ(std::string(got.Raw.begin(), got.Raw.end()), "ping");

    EXPECT_EQ(StopMonitor(proc), FixtureOk);
    status = RunProgram({"/bin/bash", PeerTool, "stop", "beta"}, {}, out, StepMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What runs on the peer is in its PID namespace: a "kill -3 1" there
// reaches only the peer's holder, which this test started. The exec
// process ends as the command did, and passes a SIGTERM on to it.
TEST(HarnessPeer, CommandsRunInThePeersPidNamespace) {
    // Never signal a PID 1 outside the test's own hosts: only inside the
    // isolation runner, and the command itself sends the signal only from
    // a PID namespace other than this test's (else it exits 9).
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    std::string out;
    int status =
        RunProgram({"/bin/bash", PeerTool, "start", "beta", "10.78.1.2/24", "10.78.1.1/24"}, {},
                   out, StepMs);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char own[128] = {};
    ASSERT_GT(readlink("/proc/self/ns/pid", own, sizeof own - 1), 0);
    const std::string script = std::string("ns=$(readlink /proc/self/ns/pid); echo \"$ns\"; ") +
                               "[ -n \"$ns\" ] && [ \"$ns\" != '" + own +
                               "' ] || exit 9; kill -3 1; exit 7";
    status = RunProgram({"/bin/bash", PeerTool, "exec", "beta", "/bin/sh", "-c", script}, {}, out,
                        StepMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0], own);

    // The command shows that it runs (the peer's /tmp is this host's
    // /tmp/peer-beta) before it is signalled.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/bash", "bash", PeerTool.c_str(), "exec", "beta", "/bin/sh", "-c",
              "touch /tmp/sleeping && exec /bin/sleep 30", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(WaitFor([] { return PathExists("/tmp/peer-beta/sleeping"); }, StepMs));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    RunProgram({"/bin/bash", PeerTool, "stop", "beta"}, {}, out, StepMs);
}

}  // namespace
