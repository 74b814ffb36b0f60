// End-to-end tests of how the monitor takes requests from a hostile
// network: datagrams whose source address is forged, a local sender it
// cannot name, floods of queued requests, and strangers sending type 8
// during a power failure. Every test runs a real Kvxc inside kvx-isolate;
// all traffic stays in its private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/pty_driver.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int AnswerMs = 5000;
// Wrong cookies or codes from one address before it is not heard for a while.
constexpr int ProofLimit = 20;
const std::string RecordCall = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";

std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "";
}

using Ms = std::chrono::milliseconds;

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - t).count());
}

// Sends `msg` as a UDP datagram that claims to come from fromAddress:fromPort
// (an address of this host, a port some other socket holds): a raw socket
// writes the UDP header itself. Checksum 0 is "none" in IPv4.
bool SendForged(const std::string& fromAddress, std::uint16_t fromPort,
                const std::string& toAddress, std::uint16_t toPort, const MonitorMsg& msg) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    bool ok = inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr) == 1 &&
              inet_pton(AF_INET, toAddress.c_str(), &to.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
    std::vector<std::uint8_t> datagram(sizeof(udphdr) + sizeof msg);
    udphdr header = {};
    header.source = htons(fromPort);
    header.dest = htons(toPort);
    header.len = htons(static_cast<std::uint16_t>(datagram.size()));
    header.check = 0;
    std::memcpy(datagram.data(), &header, sizeof header);
    std::memcpy(datagram.data() + sizeof header, &msg, sizeof msg);
    ok = ok &&
         sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(datagram.size());
    close(fd);
    return ok;
}

// Where a UDP socket is bound.
bool BoundAddress(const ClientSocket& sock, std::string& address, std::uint16_t& port) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (getsockname(sock.Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return false;
    address = text;
    port = ntohs(a.sin_port);
    return true;
}

MonitorMsg LoginRequest(const char* code) {
    std::uint8_t block[AccessCodeSize];
    MakeAccessCode(block, code);
    return MakeRequest(MsgSystemInfo, block, sizeof block);
}

AlertText CommandText(const std::string& command) {
    AlertText t = {};
    CopyText(t.Text, sizeof t.Text, command.c_str());
    return t;
}

// kvx.log with a few records for a clear to remove.
std::vector<std::uint8_t> PowerLogBytes() {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
        PowerLogRecord r = {};
        r.LogTime = 1'700'000'000 + i * 60;
        r.LogEvent = static_cast<std::uint16_t>(EventPowerFailureCode + (i % 2));
        r.LogMinutes = 1000;
        const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
        bytes.insert(bytes.end(), p, p + sizeof r);
    }
    return bytes;
}

// The events and times of kvx.log's records from the `from`th on, for a
// failure's message.
std::string EventsFrom(const Installation& inst, std::size_t from) {
    const std::vector<PowerLogRecord> records = PowerLogRecords(inst);
    std::string out;
    for (std::size_t i = from; i < records.size(); ++i)
        out += "event " + std::to_string(records[i].LogEvent) + " at " +
               std::to_string(records[i].LogTime) + "\n";
    return out;
}

// Starts Kvxc in an installation made from `spec`, with the alert recorder
// as kvx.alert and `powerLog` as kvx.log, and waits until it answers.
void StartWith(const InstallSpec& spec, const std::vector<std::uint8_t>& powerLog,
               Installation& inst, MonitorProcess& proc) {
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    ASSERT_EQ(CopyIntoInstallation(inst, "kvx.alert", RecordCall), FixtureOk);
    ASSERT_EQ(chmod(InstallPath(inst, "kvx.alert").c_str(), 0755), 0);
    if (!powerLog.empty()) {
        ASSERT_EQ(WriteInstallFile(inst, "kvx.log", powerLog.data(), powerLog.size()), FixtureOk);
    }
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ASSERT_TRUE(WaitMonitorReady(proc)) << MonitorStderr(proc);
}

// Starts the simulated ASCII UPS `sim` and Kvxc on it, installed from
// `spec`, with `args`.
void StartOnAsciiUps(AsciiUpsSim& sim, InstallSpec spec, const std::vector<std::string>& args,
                     Installation& inst, MonitorProcess& proc) {
    ASSERT_EQ(StartAsciiSim(sim), 0);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = args;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
}

// StartOnAsciiUps with the session's code, then `local` logged in over the
// local socket once the UPS is identified: each of `reads` then waits for it.
void StartIdentified(AsciiUpsSim& sim, Installation& inst, MonitorProcess& proc,
                     ClientSocket& local, std::span<const std::uint8_t> reads) {
    ASSERT_NO_FATAL_FAILURE(StartOnAsciiUps(sim, SessionSpec(), {}, inst, proc));
    Received r;
    ASSERT_TRUE(OpenAndLogIn(proc, local, SessionCode, r, 10000, 200)) << MonitorStderr(proc);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!Login(local, LocalEndpoint(), SessionCode, r, 2000)) return false;
            for (const std::uint8_t type : reads)
                if (SystemInfoOf(r).SupportedTypes[type] != 1) return false;
            return true;
        },
        10000));
}

std::vector<std::uint8_t> PowerLogNow(const Installation& inst) {
    std::vector<std::uint8_t> bytes;
    ReadFileBytes(InstallPath(inst, "kvx.log"), bytes);
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Forged senders

// Datagrams that carry a logged-in console's address and port but not its
// cookie (none, a guessed one, or another console's) are answered 8 and do
// nothing: the alert command does not run, kvx.log stays as it was, and a
// forged login with a wrong code logs nobody out. The answers go to the
// console whose address was forged, which is how the test sees that each
// was taken. The console's own requests with its cookie keep working, and
// a cookie works only for the console it was given to.
TEST(NetworkForgery, ForgedSourceRunsNothingClearsNothingAndLogsNobodyOut) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartWith(SessionSpec(), PowerLogBytes(), inst, proc));
    const std::string host = HostAddress();
    const Endpoint monitor = UdpEndpoint(host, KvxPort);

    ClientSocket console, other;
    ASSERT_EQ(OpenUdpSocket(console, host), 0);
    ASSERT_EQ(OpenUdpSocket(other, host), 0);
    Received r;
    ASSERT_TRUE(Login(console, monitor, SessionCode, r, AnswerMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    const std::uint32_t cookie = CookieOf(r);
    ASSERT_NE(cookie, 0u);
    ASSERT_TRUE(Login(other, monitor, SessionCode, r, AnswerMs));
    const std::uint32_t otherCookie = CookieOf(r);
    ASSERT_NE(otherCookie, 0u);
    ASSERT_NE(otherCookie, cookie);

    std::string consoleAddress;
    std::uint16_t consolePort = 0;
    ASSERT_TRUE(BoundAddress(console, consoleAddress, consolePort));
    // With no UPS link, the first scan logs the closed port a moment after
    // the start (seconds later on a busy machine): the log is taken after it.
    const std::size_t preset = PowerLogBytes().size() / sizeof(PowerLogRecord);
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<PowerLogRecord> records = PowerLogRecords(inst);
            for (std::size_t i = preset; i < records.size(); ++i)
                if (records[i].LogEvent == EventPortClosedLinkChange) return true;
            return false;
        },
        StepMs))
        << EventsFrom(inst, 0);
    const std::vector<std::uint8_t> logBefore = PowerLogNow(inst);

    const AlertText forgedCommand = CommandText(InstallPath(inst, "kvx.alert") + " forged");
    const struct {
        const char* name;
        std::uint32_t cookie;
    } cookies[] = {{"no cookie", 0},
                   {"a guessed cookie", cookie ^ 0x5A5A5A5Au},
                   {"the other console's cookie", otherCookie}};
    for (const auto& c : cookies) {
        SCOPED_TRACE(c.name);
        for (const std::uint8_t type : {MsgTestAlertCommand, MsgClearPowerLog}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type));
            MonitorMsg msg = type == MsgTestAlertCommand
                                 ? MakeRequest(type, &forgedCommand, sizeof forgedCommand)
                                 : MakeRequest(type);
            PutCookie(msg, c.cookie);
            ASSERT_TRUE(SendForged(consoleAddress, consolePort, host, KvxPort, msg));
            ASSERT_TRUE(ReceiveAnswer(console, type, r, AnswerMs));
            EXPECT_EQ(r.Status, StatusAccessDenied);
        }
    }
    // A forged login with a wrong code is refused and ends nothing.
    ASSERT_TRUE(SendForged(consoleAddress, consolePort, host, KvxPort, LoginRequest("guess")));
    ASSERT_TRUE(ReceiveAnswer(console, MsgSystemInfo, r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 0);
    // No cookie: where it would be, the mark every other answer carries.
    EXPECT_TRUE(CarriesAnswerMark(r.Payload.data()));

    EXPECT_EQ(PowerLogNow(inst), logBefore)
        << EventsFrom(inst, logBefore.size() / sizeof(PowerLogRecord));
    EXPECT_TRUE(RecordedCalls(inst, "alert").empty());

    // Neither console can use the other's cookie from its own address.
    const ShutdownTiming timing{45, 7};
    for (const auto& [sock, foreign] :
         {std::pair<ClientSocket*, std::uint32_t>{&console, otherCookie},
          std::pair<ClientSocket*, std::uint32_t>{&other, cookie}}) {
        MonitorMsg msg = MakeRequest(MsgSetShutdownTiming, &timing, sizeof timing);
        PutCookie(msg, foreign);
        ASSERT_EQ(SendMsgAsIs(*sock, monitor, msg), 0);
        ASSERT_TRUE(ReceiveAnswer(*sock, MsgSetShutdownTiming, r, AnswerMs));
        EXPECT_EQ(r.Status, StatusAccessDenied);
    }

    // The console is still logged in, and its own requests do what they say.
    ASSERT_TRUE(Exchange(console, monitor, MsgSetShutdownTiming, &timing, sizeof timing, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    const AlertText realCommand = CommandText(InstallPath(inst, "kvx.alert") + " real");
    ASSERT_TRUE(Exchange(console, monitor, MsgTestAlertCommand, &realCommand, sizeof realCommand, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    std::vector<RecordedCall> calls;
    EXPECT_TRUE(WaitFor(
        [&] {
            calls = RecordedCalls(inst, "alert");
            return !calls.empty();
        },
        AnswerMs));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args, std::vector<std::string>{"real"});
    ASSERT_TRUE(Exchange(console, monitor, MsgClearPowerLog, nullptr, 0, r, AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    EXPECT_NE(PowerLogNow(inst), logBefore);
}

// The console's address forged, on separate hosts: the monitor and its
// simulated ASCII UPS here, the console and the forger on beta. Requests 5
// (a UPS read, which waits in the queue) forged from the console's address
// on other ports, 1,000 a second, hold that address's whole share of the
// queue. A login with the right code proves its sender as it arrives:
// logins are answered, a console's that is logged in already and a new
// one's, and their reads with the cookie. kvxcon, at 1,000 and at 100
// forged requests a second, reaches its menu logged in and with the UPS's
// model, without a time-out: it logs in first, and its message 1 carries
// the cookie.
TEST(NetworkForgery, ConsoleLogsInWhileItsAddressIsForged) {
    AsciiUpsSim sim;
    Installation inst;
    MonitorProcess proc;
    ClientSocket local;
    // Identified: reads 1 and 5 wait for the UPS.
    constexpr std::uint8_t Reads[] = {MsgGetUpsIdentity, MsgGetInputData};
    ASSERT_NO_FATAL_FAILURE(StartIdentified(sim, inst, proc, local, Reads));
    Received r;

    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    const std::string console = "10.78.1.2";
    const Endpoint monitor = UdpEndpoint(HostAddress(), KvxPort);
    ClientSocket loggedIn, fresh;
    ASSERT_EQ(beta.OpenUdp(loggedIn, console, 0), 0);
    ASSERT_EQ(beta.OpenUdp(fresh, console, 0), 0);
    ASSERT_TRUE(Login(loggedIn, monitor, SessionCode, r, AnswerMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    const int raw = beta.OpenRaw();
    ASSERT_GE(raw, 0);
    // Below the ports the system gives its sockets (32768 on).
    std::vector<ForgedSource> sources;
    for (int port = 10000; port < 30000; port += 7)
        sources.push_back({console, static_cast<std::uint16_t>(port)});
    const MonitorMsg read = MakeRequest(MsgGetInputData);
    const std::string kvxcon = BuiltProgram("textconsole/kvxcon");
    const std::string peerTool = std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host";

    for (const int perSecond : {1000, 100}) {
        SCOPED_TRACE(testing::Message() << perSecond << " forged requests a second");
        ForgedFlood flood(raw, sources, HostAddress(), KvxPort, &read, sizeof read, perSecond);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(Ms(300));
        if (perSecond == 1000) {
            int in = 0;
            for (ClientSocket* s : {&loggedIn, &fresh, &loggedIn, &fresh})
                in += Login(*s, monitor, SessionCode, r, 3000) &&
                      SystemInfoOf(r).AuthorisedFlag == 1;
            EXPECT_GE(in, 3);
            for (ClientSocket* s : {&loggedIn, &fresh}) {
                ASSERT_TRUE(Exchange(*s, monitor, MsgGetOutputData, nullptr, 0, r, 3000));
                EXPECT_EQ(r.Status, StatusOk);
            }
        }
        // kvxcon on beta: its input is empty, so it ends at its menu.
        PtyProgram con;
        ASSERT_EQ(StartInPty(con, {"/bin/bash", peerTool, "exec", "beta", kvxcon, "-a", SessionCode,
                                   HostAddress()}),
                  0);
        EXPECT_TRUE(WaitForText(con, "Select choice: [0] ", 30000)) << con.Screen;
        EXPECT_NE(con.Screen.find("Hardware: KV 1500"), std::string::npos) << con.Screen;
        EXPECT_NE(con.Screen.find(" (4) - Shutdown/Reboot Workstation"), std::string::npos);
        EXPECT_EQ(con.Screen.find("Message timed out!"), std::string::npos) << con.Screen;
        const long tookMs = MsSince(start);
        flood.Stop();
        // The flood kept its pace.
        EXPECT_GE(flood.Sent(), perSecond * tookMs / 1000 * 8 / 10);
    }
    close(raw);
    EXPECT_TRUE(MonitorRunning(proc));
    StopMonitor(proc, 1500);
    StopSimulator(sim.Line);
}

// A local sender bound to an abstract name (or to none the monitor could
// give back) cannot be told apart from the next one: its login with the
// right code is answered "not authorised", without a cookie, and gated
// requests stay closed to it.
TEST(NetworkLogin, LocalSenderWithoutAPathIsNotAuthorised) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    const std::string abstractName = "kvx-intake-" + std::to_string(getpid());
    for (const bool autobind : {false, true}) {
        SCOPED_TRACE(autobind ? "name chosen by the kernel" : "abstract name");
        ClientSocket sock;
        sock.Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sock.IsLocal = true;
        ASSERT_GE(sock.Fd, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        socklen_t len = sizeof(sa_family_t);
        if (!autobind) {
            std::memcpy(a.sun_path + 1, abstractName.data(), abstractName.size());
            len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
        }
        ASSERT_EQ(bind(sock.Fd, reinterpret_cast<const sockaddr*>(&a), len), 0);

        Received r;
        ASSERT_TRUE(Login(sock, LocalEndpoint(), SessionCode, r, AnswerMs));
        EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 0);
        // No cookie: where it would be, the mark every other answer carries.
        EXPECT_TRUE(CarriesAnswerMark(r.Payload.data()));
        const ShutdownTiming timing{45, 7};
        ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgSetShutdownTiming, &timing, sizeof timing, r,
                             AnswerMs));
        EXPECT_EQ(r.Status, StatusAccessDenied);
    }
    // A console with a name on the same monitor logs in as ever.
    ClientSocket named;
    ASSERT_EQ(OpenLocalSocket(named), 0);
    Received r;
    ASSERT_TRUE(Login(named, LocalEndpoint(), SessionCode, r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    EXPECT_NE(CookieOf(r), 0u);
}

// An installation whose code is empty (an old one) still runs and says so
// once on standard error; it lets in only consoles on this computer: the
// empty code over UDP is not authorised, through "/tmp/s.kvx" it is. A
// console cannot set an empty code.
TEST(NetworkLogin, EmptyCodeLetsInOnlyTheLocalSocket) {
    InstallSpec spec = SessionSpec();
    spec.Config = DefaultConfig("");
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(spec, {}, inst, proc, ""), "");
    ClientSocket udp, local;
    ASSERT_EQ(OpenUdpSocket(udp, HostAddress()), 0);
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(udp, UdpEndpoint(HostAddress(), KvxPort), "", r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 0);
    // No cookie: where it would be, the mark every other answer carries.
    EXPECT_TRUE(CarriesAnswerMark(r.Payload.data()));
    ASSERT_TRUE(Login(local, LocalEndpoint(), "", r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    const std::string said = MonitorStderr(proc);
    const std::string notice = "Warning: the UPS Access Code is empty";
    EXPECT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << said;

    AccessCodePair pair = {};
    MakeAccessCode(pair.CurrentCode, "");
    MakeAccessCode(pair.NewCode, "");
    ASSERT_TRUE(Exchange(local, LocalEndpoint(), MsgSetAccessCode, &pair, sizeof pair, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusBadRequest);
    MakeAccessCode(pair.NewCode, "now-set");
    ASSERT_TRUE(Exchange(local, LocalEndpoint(), MsgSetAccessCode, &pair, sizeof pair, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    ASSERT_TRUE(Login(udp, UdpEndpoint(HostAddress(), KvxPort), "now-set", r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
}

// ---------------------------------------------------------------------------
// Floods

// Senders on this host's loopback network, each address its own stranger,
// sending `msg` from `threads` threads at about `perSecond` datagrams a
// second in all, until stopped.
class Flood {
public:
    Flood(const MonitorMsg& msg, const std::string& to, int threads, int firstHost, int hosts,
          int perSecond)
        : msg_(msg), to_(to), perSecond_(perSecond > 0 ? perSecond : 1) {
        for (int t = 0; t < threads; ++t)
            workers_.emplace_back([this, t, threads, firstHost, hosts] {
                Run(t, threads, firstHost, hosts);
            });
    }
    ~Flood() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& w : workers_)
            if (w.joinable()) w.join();
    }
    long Sent() const { return sent_; }
    // The status of the first answer any sender got; -1 before one came.
    int FirstStatus() const { return firstStatus_; }

private:
    void Run(int t, int threads, int firstHost, int hosts) {
        std::vector<std::unique_ptr<ClientSocket>> socks;
        for (int h = t; h < hosts; h += threads) {
            auto s = std::make_unique<ClientSocket>();
            const std::string from = "127.0.0." + std::to_string(firstHost + h);
            if (OpenUdpSocket(*s, from) == 0) socks.push_back(std::move(s));
        }
        if (socks.empty()) return;
        const Endpoint to = UdpEndpoint(to_, KvxPort);
        // Sent in bursts of 10 every 10 ms, or spread evenly when slower.
        const long perThread = (perSecond_ + threads - 1) / threads;
        const long burst = perThread >= 100 ? perThread / 100 : 1;
        const Ms gap(perThread >= 100 ? 10 : 1000 / perThread);
        auto next = Clock::now();
        std::size_t k = 0;
        while (!stop_) {
            for (long i = 0; i < burst; ++i) {
                ClientSocket& s = *socks[k++ % socks.size()];
                if (SendMsgAsIs(s, to, msg_) == 0) ++sent_;
            }
            Received r;
            for (auto& s : socks)
                while (ReceiveAny(*s, r, 0))
                    if (firstStatus_ < 0 && r.Type == msg_.Type) firstStatus_ = r.Status;
            next += gap;
            std::this_thread::sleep_until(next);
        }
    }

    MonitorMsg msg_;
    std::string to_;
    long perSecond_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::atomic<int> firstStatus_{-1};
    std::vector<std::thread> workers_;
};

// Strangers on 16 addresses flood the kvx port with UPS identity requests,
// which wait in the queue, far faster than the queue serves them: a
// console on "/tmp/s.kvx" is still answered within a second, for a request
// answered at once and for one that waits in the queue.
TEST(NetworkFlood, LocalConsoleIsAnsweredDuringAUdpFlood) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    ClientSocket local;
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(local, LocalEndpoint(), SessionCode, r, AnswerMs));
    ASSERT_EQ(SystemInfoOf(r).SupportedTypes[MsgGetUpsIdentity], 1);

    Flood flood(MakeRequest(MsgGetUpsIdentity), HostAddress(), 4, 2, 16, 20000);
    std::this_thread::sleep_for(Ms(500));
    long slowest = 0;
    for (int i = 0; i < 10; ++i) {
        const std::uint8_t type = i % 2 == 0 ? MsgGetShutdownTiming : MsgGetUpsIdentity;
        SCOPED_TRACE(testing::Message() << "request " << i << ", type " << int(type));
        const Clock::time_point sent = Clock::now();
        ASSERT_TRUE(Exchange(local, LocalEndpoint(), type, nullptr, 0, r, 1000));
        EXPECT_EQ(r.Status, StatusOk);
        const long took = MsSince(sent);
        if (took > slowest) slowest = took;
        std::this_thread::sleep_for(Ms(100));
    }
    flood.Stop();
    // A flood it was: several thousand datagrams, each request of which the
    // queue would take.
    EXPECT_GT(flood.Sent(), 5000);
    EXPECT_EQ(flood.FirstStatus(), StatusOk);
    EXPECT_LT(slowest, 1000);
    EXPECT_TRUE(MonitorRunning(proc));
}

// Six addresses flood the reads that need no login and wait in the queue
// (1, 2, 4, 5 and 6 of a real UPS link), 3,000 a second in all, far beyond
// the slots they may hold: a console on another address that asks now and
// then still gets nine answers in ten, as a sender with nothing queued
// always finds a slot.
TEST(NetworkFlood, ConsoleOnAnotherAddressIsAnsweredDuringAReadFlood) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    AsciiUpsSim sim;
    Installation inst;
    MonitorProcess proc;
    ClientSocket local;
    constexpr std::uint8_t Reads[] = {MsgGetUpsIdentity, MsgAlarmTable, MsgGetOutputData,
                                      MsgGetInputData, MsgGetBatteryData};
    // Identified: every read waits for the UPS.
    ASSERT_NO_FATAL_FAILURE(StartIdentified(sim, inst, proc, local, Reads));
    Received r;

    std::vector<std::unique_ptr<Flood>> floods;
    for (const std::uint8_t type : Reads)
        floods.push_back(std::make_unique<Flood>(MakeRequest(type), HostAddress(), 1, 2, 6, 600));
    std::this_thread::sleep_for(Ms(500));
    ClientSocket console;
    ASSERT_EQ(OpenUdpSocket(console, HostAddress()), 0);
    const Endpoint monitor = UdpEndpoint(HostAddress(), KvxPort);
    constexpr int Asked = 20;
    int answered = 0;
    for (int i = 0; i < Asked; ++i) {
        const std::uint8_t type = Reads[i % 5];
        if (Exchange(console, monitor, type, nullptr, 0, r, 2000) && r.Status == StatusOk)
            ++answered;
        std::this_thread::sleep_for(Ms(300));
    }
    long sent = 0;
    for (auto& f : floods) {
        f->Stop();
        sent += f->Sent();
    }
    EXPECT_GE(answered * 10, Asked * 9) << answered << " of " << Asked;
    EXPECT_GT(sent, 10000);
    EXPECT_TRUE(MonitorRunning(proc));
    StopMonitor(proc, 1500);
    StopSimulator(sim.Line);
}

// A power failure with a one-minute countdown while strangers send type 8
// (a port change) 12 and 50 times a second: refused at intake, they never
// hold up the UPS polls, and the shutdown comes when the countdown ends.
TEST(NetworkFlood, PortChangesFromStrangersDoNotHoldUpAPowerFailure) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    constexpr int WinkSeconds = 2;
    InstallSpec spec = SessionSpec();
    spec.Config.WinkTime = WinkSeconds;
    spec.Config.CountdownTime = 1;
    spec.Config.ShutdownLead = 30;
    AsciiUpsSim sim;
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartOnAsciiUps(sim, spec, {"-poll", "1"}, inst, proc));
    ClientSocket console;
    Received r;
    ASSERT_TRUE(OpenAndLogIn(proc, console, SessionCode, r, 10000, 200)) << MonitorStderr(proc);
    // Identified and polled: the class comes with the first status poll.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Login(console, LocalEndpoint(), SessionCode, r, 2000) &&
                   SystemInfoOf(r).UpsClass != UpsClassUnknown && SystemInfoOf(r).UpsClass != 4;
        },
        10000));
    const Received settings = AskLocal(console, MsgGetUpsSettings);
    ASSERT_EQ(settings.Status, StatusOk);

    const auto polls = [&sim](std::size_t from) {
        const std::vector<AsciiRequest> all = sim.Model.Requests();
        int n = 0;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].Bytes.rfind("UPDS", 0) == 0) ++n;
        return n;
    };
    const MonitorMsg portChange =
        MakeRequest(MsgSetUpsSettings, settings.Payload.data(), sizeof(UpsSettings));
    Flood slow(portChange, HostAddress(), 1, 2, 1, 12);
    Flood fast(portChange, HostAddress(), 1, 3, 1, 50);

    std::this_thread::sleep_for(Ms(3000));
    // A console's UPS read is still answered within a pass or two, and the
    // UPS is still polled. A read in the same second as the last poll is
    // answered from that poll, and a UPS that announces its changes is not
    // polled on its own: a second read, a second later, must reach it.
    std::size_t mark = sim.Model.Requests().size();
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(ReadStatusBlock(console, MsgGetOutputData, 2000).Reading[3], 23000);
    EXPECT_LT(MsSince(asked), 1000);
    std::this_thread::sleep_for(Ms(1200));
    EXPECT_EQ(ReadStatusBlock(console, MsgGetOutputData, 2000).Reading[3], 23000);
    EXPECT_TRUE(WaitFor([&] { return polls(mark) >= 1; }, 5000));

    // The announced failure is polled at once and again when its
    // notification delay has passed: then it is reported and the countdown
    // begins.
    mark = sim.Model.Requests().size();
    const Clock::time_point failed = Clock::now();
    FailUtility(sim, true);
    EXPECT_TRUE(WaitForEvent(console, EventPowerFailureCode, (WinkSeconds + 5) * 1000));
    EXPECT_GE(polls(mark), 2);
    EXPECT_TRUE(WaitForEvent(console, EventCountdownLastMinuteCode, 5000));
    // One minute after the failure was reported.
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(inst, "shutdown").empty(); },
                        (60 + WinkSeconds + 8) * 1000));
    const long tookMs = MsSince(failed);
    slow.Stop();
    fast.Stop();
    EXPECT_GE(tookMs, (60 + WinkSeconds - 1) * 1000);  // whole seconds of the clock
    EXPECT_LE(tookMs, (60 + WinkSeconds + 4) * 1000);
    EXPECT_EQ(slow.FirstStatus(), StatusAccessDenied);
    EXPECT_EQ(fast.FirstStatus(), StatusAccessDenied);
    EXPECT_GT(slow.Sent() + fast.Sent(), 60L * (12 + 50) * 9 / 10);
    StopMonitor(proc, 1500);
    StopSimulator(sim.Line);
}

// 10,000 requests with a wrong cookie from one address in a few seconds:
// the first 20 are answered 8, then the address is not heard for a minute
// (one ring line), while consoles at another address and on the local
// socket keep their round trip. Meanwhile a login from that address is not
// let in, and what needs no login is answered.
TEST(NetworkFlood, WrongCookiesAreAnsweredTwentyTimes) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    const Endpoint monitor = UdpEndpoint(HostAddress(), KvxPort);
    ClientSocket flooder, console, local;
    ASSERT_EQ(OpenUdpSocket(flooder, "127.0.0.5"), 0);
    ASSERT_EQ(OpenUdpSocket(console, HostAddress()), 0);
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(console, monitor, SessionCode, r, AnswerMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    ASSERT_TRUE(Login(local, LocalEndpoint(), SessionCode, r, AnswerMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);

    const ShutdownTiming timing{45, 7};
    MonitorMsg forged = MakeRequest(MsgSetShutdownTiming, &timing, sizeof timing);
    PutCookie(forged, 0x12345678u);
    int answers = 0;
    long slowest = 0;
    const auto drain = [&] {
        Received got;
        while (ReceiveAny(flooder, got, 0)) answers += got.Type == MsgSetShutdownTiming;
    };
    // 10,000 in about 3 s, in bursts of 30 every 10 ms.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 10000; ++i) {
        if (SendMsgAsIs(flooder, monitor, forged) != 0) --i;  // a full buffer: again
        if (i % 30 == 29) std::this_thread::sleep_until(start + Ms(i / 3));
        if (i % 500 == 0) {
            drain();
            for (ClientSocket* c : {&console, &local}) {
                const Clock::time_point asked = Clock::now();
                ASSERT_TRUE(Exchange(*c, c == &local ? LocalEndpoint() : monitor,
                                     MsgSetShutdownTiming, &timing, sizeof timing, r, 1000));
                EXPECT_EQ(r.Status, StatusOk);
                slowest = std::max(slowest, MsSince(asked));
            }
        }
    }
    EXPECT_LT(MsSince(start), 10000);
    // What the monitor still had to read comes within a pass or two.
    ASSERT_TRUE(Exchange(console, monitor, MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
    drain();
    EXPECT_GE(answers, ProofLimit);
    EXPECT_LE(answers, ProofLimit + 1);
    EXPECT_LT(slowest, 500);
    EXPECT_TRUE(RingHasLineEnding(local, "Ignoring 127.0.0.5 for 60 s: 20 failed proofs"))
        << testing::PrintToString(EventRingLines(local));

    ASSERT_TRUE(Login(flooder, monitor, SessionCode, r, AnswerMs));
    EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 0);
    ASSERT_TRUE(Exchange(flooder, monitor, MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    EXPECT_TRUE(MonitorRunning(proc));
}
