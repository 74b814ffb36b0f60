// One forged datagram, end to end: it starts no exchange that keeps itself
// going, between two monitors on different kvx ports or between a monitor
// and UDP services, a hundred of them at once too; a flood sent to a LAN's
// broadcast address draws a few answers a second from each monitor,
// however many sources it is forged from, none to a broadcast source; and
// a discovery draws one answer from a host with four addresses.
// Monitors run on this host (alpha, 10.77.0.1) and on peer hosts; the
// forger writes its datagrams through raw sockets and knows no code.
//
// Run only through tests/harness/kvx-isolate (see reflection.cmake).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/answer_bound.h"
#include "tests/support/datagram_tap.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

const char* const Code = "s3cret";
constexpr const char* Alpha = "10.77.0.1";
constexpr int StartMs = 20000;
constexpr int AnswerMs = 3000;

using Ms = std::chrono::milliseconds;

// A Kvxc without a UPS line on this host (peer empty) or on a peer,
// answering at `address`:`port`.
struct Monitor {
    Installation Inst;
    MonitorProcess Proc;
};

void StartKvxc(Monitor& m, const std::string& peer, const std::string& address,
               std::uint16_t port = KvxPort) {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(Code);
    ASSERT_EQ(StartControllerOn(peer, spec, UdpEndpoint(address, port), Code, m.Inst, m.Proc,
                                StartMs),
              "");
}

// The peer's services database names `port` as its kvx port.
void UseKvxPort(PeerHost& peer, const std::string& name, std::uint16_t port) {
    {
        std::ofstream f("/tmp/peer-" + name + "/services");
        f << "kvxbcast\t3068/udp\nkvx\t\t" << port << "/udp\n";
    }
    ASSERT_TRUE(peer.Exec("mount --bind /tmp/services /etc/services"));
}

MonitorMsg LoginRequest(const char* code) {
    std::uint8_t block[AccessCodeSize];
    MakeAccessCode(block, code);
    return MakeRequest(MsgSystemInfo, block, sizeof block);
}

// The tapped datagrams of `type` from the `from`th on.
int CountType(DatagramTap& tap, std::size_t from, std::uint8_t type) {
    const std::vector<TappedDatagram> seen = tap.Seen();
    int n = 0;
    for (std::size_t i = from; i < seen.size(); ++i) n += seen[i].Type == type ? 1 : 0;
    return n;
}

// Waits until `count` has stayed the same for `quietMs` (at most `ms` in
// all); its last value.
template <typename Count>
int SettledCount(Count count, int quietMs, int ms) {
    const Clock::time_point deadline = DeadlineIn(ms);
    int last = count();
    Clock::time_point since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(Ms(50));
        const int now = count();
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (Clock::now() - since >= Ms(quietMs)) {
            break;
        }
    }
    return last;
}

// UDP services on a peer, answering from one thread until stopped: an echo
// (each datagram sent back as it came), a service that answers every
// datagram with a request frame of its own, or one that sends each
// datagram back with its last four bytes zeroed (an answer's mark gone).
enum class Answers { Echo, OwnRequest, WithoutMark };

class Services {
public:
    struct Service {
        std::uint16_t Port;
        Answers Kind;
        DatagramSocket Sock;
        std::atomic<int> Heard{0};
    };

    ~Services() { Stop(); }

    bool Open(PeerHost& peer, const std::string& address,
              const std::vector<std::pair<std::uint16_t, Answers>>& ports) {
        for (const auto& [port, kind] : ports) {
            services_.push_back(std::make_unique<Service>());
            Service& s = *services_.back();
            s.Port = port;
            s.Kind = kind;
            if (peer.OpenUdp(s.Sock, address, port) != 0) return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    int Heard(std::uint16_t port) {
        for (const auto& s : services_)
            if (s->Port == port) return s->Heard;
        return -1;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        const MonitorMsg ownRequest = MakeRequest(MsgGetShutdownTiming);
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const auto& s : services_) fds.push_back(pollfd{s->Sock.Fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                Service& s = *services_[i];
                std::uint8_t bytes[1024];
                sockaddr_in from = {};
                socklen_t len = sizeof from;
                const ssize_t n = recvfrom(s.Sock.Fd, bytes, sizeof bytes, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) continue;
                ++s.Heard;
                if (s.Kind == Answers::WithoutMark && n >= 4) std::memset(bytes + n - 4, 0, 4);
                const bool own = s.Kind == Answers::OwnRequest;
                const void* answer = own ? static_cast<const void*>(&ownRequest) : bytes;
                const std::size_t size = own ? sizeof ownRequest : static_cast<std::size_t>(n);
                sendto(s.Sock.Fd, answer, size, 0, reinterpret_cast<const sockaddr*>(&from), len);
            }
        }
    }

    std::vector<std::unique_ptr<Service>> services_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Two monitors whose kvx ports differ (3069 here, 3070 on beta): a request
// forged from one's kvx port to the other draws one answer, which the
// other takes for no request. Without the answers' mark each would answer
// the other's answers without end (thousands a second).
TEST(Reflection, ForgedRequestBetweenMonitorsOnTwoPortsEnds) {
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    ASSERT_NO_FATAL_FAILURE(UseKvxPort(beta, "beta", 3070));
    Monitor a, b;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(a, "", Alpha));
    ASSERT_NO_FATAL_FAILURE(StartKvxc(b, "beta", "10.78.1.2", 3070));
    const int raw = beta.OpenRaw();
    ASSERT_GE(raw, 0);
    DatagramTap tap;
    ASSERT_EQ(tap.Start(KvxPort), 0);

    struct Case {
        const char* Name;
        const char* From;
        std::uint16_t FromPort;
        const char* To;
        std::uint16_t ToPort;
        MonitorMsg Frame;
    };
    const Case cases[] = {
        {"timing from beta's kvx port to alpha's", "10.78.1.2", 3070, Alpha, KvxPort,
         MakeRequest(MsgGetShutdownTiming)},
        {"timing from alpha's kvx port to beta's", Alpha, KvxPort, "10.78.1.2", 3070,
         MakeRequest(MsgGetShutdownTiming)},
        {"discovery from beta's kvx port to alpha's kvxbcast port", "10.78.1.2", 3070, Alpha,
         KvxBcastPort, LoginRequest("guess")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t from = tap.Seen().size();
        ASSERT_EQ(SendForgedUdp(raw, c.From, c.FromPort, c.To, c.ToPort, &c.Frame, sizeof c.Frame),
                  0);
        // The answer crosses alpha's link to beta; then nothing more comes.
        ASSERT_TRUE(WaitFor([&] { return CountType(tap, from, c.Frame.Type) >= 1; }, AnswerMs));
        EXPECT_LE(SettledCount([&] { return CountType(tap, from, c.Frame.Type); }, 1000, 10000), 2);
    }
    close(raw);
    EXPECT_TRUE(MonitorRunning(a.Proc));
    StopMonitor(b.Proc, 1500);
}

// A monitor and UDP services that answer whatever comes, each set going by
// a forged request from the service's address and port: an echo on port 7
// hears nothing (no answer goes to a system service's port), one on a
// user port hears the one answer and echoes it, which carries the mark; a
// service that answers with a request of its own is answered until the
// bound on a sender that proves nothing holds an answer back, which ends
// the exchange. A hundred services that send every answer back with its
// mark zeroed (so that it reads as a request again), more than the bound
// counts senders: they draw on one budget of all such senders together,
// which they spend within a second, each answer held back ends one
// exchange, and the last end with their own bursts; all have ended within
// 30 s.
TEST(Reflection, ForgedRequestsBetweenAMonitorAndUdpServicesEnd) {
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    Monitor a;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(a, "", Alpha));
    constexpr int Partners = 100;
    constexpr std::uint16_t FirstPartner = 41000;
    std::vector<std::pair<std::uint16_t, Answers>> ports = {{7, Answers::Echo},
                                                            {7777, Answers::Echo},
                                                            {7778, Answers::OwnRequest}};
    for (int i = 0; i < Partners; ++i)
        ports.push_back({static_cast<std::uint16_t>(FirstPartner + i), Answers::WithoutMark});
    Services services;
    ASSERT_TRUE(services.Open(beta, "10.78.1.2", ports));
    const int raw = beta.OpenRaw();
    ASSERT_GE(raw, 0);
    const MonitorMsg request = MakeRequest(MsgGetShutdownTiming);
    ClientSocket console;
    ASSERT_EQ(OpenUdpSocket(console), 0);

    ASSERT_EQ(SendForgedUdp(raw, "10.78.1.2", 7, Alpha, KvxPort, &request, sizeof request), 0);
    Received r;
    // A request sent after it is answered, the forged one not.
    ASSERT_TRUE(Exchange(console, UdpEndpoint(Alpha), MsgGetShutdownTiming, nullptr, 0, r,
                         AnswerMs));
    EXPECT_EQ(SettledCount([&] { return services.Heard(7); }, 300, 3000), 0);

    ASSERT_EQ(SendForgedUdp(raw, "10.78.1.2", 7777, Alpha, KvxPort, &request, sizeof request), 0);
    ASSERT_TRUE(WaitFor([&] { return services.Heard(7777) >= 1; }, AnswerMs));
    EXPECT_EQ(SettledCount([&] { return services.Heard(7777); }, 1000, 10000), 1);

    ASSERT_EQ(SendForgedUdp(raw, "10.78.1.2", 7778, Alpha, KvxPort, &request, sizeof request), 0);
    ASSERT_TRUE(WaitFor([&] { return services.Heard(7778) >= 1; }, AnswerMs));
    const int heard = SettledCount([&] { return services.Heard(7778); }, 1000, 15000);
    // The burst, and what the rate gave while it was spent (a fraction of
    // it, at the exchange's speed).
    EXPECT_LE(heard, 2 * AnswersPerSenderBurst);
    // Ended: nothing more within another second.
    EXPECT_EQ(SettledCount([&] { return services.Heard(7778); }, 1000, 3000), heard);

    const auto partnersHeard = [&] {
        int n = 0;
        for (int i = 0; i < Partners; ++i)
            n += services.Heard(static_cast<std::uint16_t>(FirstPartner + i));
        return n;
    };
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Partners; ++i)
        ASSERT_EQ(SendForgedUdp(raw, "10.78.1.2", static_cast<std::uint16_t>(FirstPartner + i),
                                Alpha, KvxPort, &request, sizeof request),
                  0);
    ASSERT_TRUE(WaitFor([&] { return partnersHeard() >= Partners; }, AnswerMs));
    const int partners = SettledCount(partnersHeard, 1000, 30000);
    const long endedMs =
        static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - start).count()) - 1000;
    std::printf("%d mark-stripping partners: %d answers, ended after %ld ms\n", Partners, partners,
                endedMs);
    EXPECT_LT(endedMs, 30000);
    EXPECT_EQ(SettledCount(partnersHeard, 1000, 3000), partners);
    close(raw);

    // The console is answered as ever.
    ASSERT_TRUE(Exchange(console, UdpEndpoint(Alpha), MsgGetShutdownTiming, nullptr, 0, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
}

namespace {

// A console's discovery from alpha: message 0 to the LAN's broadcast
// address on the kvxbcast and the kvx port; the monitors that answered
// (all of `lan`, or what came within AnswerMs).
std::set<std::string> Discover(const std::vector<std::string>& lan) {
    ClientSocket console;
    std::set<std::string> found;
    if (OpenUdpSocket(console, "10.79.0.1", 0, true) != 0) return found;
    const MonitorMsg discovery = LoginRequest(Code);
    SendMsg(console, UdpEndpoint("10.79.0.255", KvxBcastPort), discovery);
    SendMsg(console, UdpEndpoint("10.79.0.255", KvxPort), discovery);
    const Clock::time_point deadline = DeadlineIn(AnswerMs);
    Received r;
    while (found.size() < lan.size() && ReceiveAnswer(console, MsgSystemInfo, r, MsLeft(deadline)))
        found.insert(r.FromAddress);
    return found;
}

}  // namespace

// Three monitors on one LAN (beta, gamma and delta on a bridge with alpha,
// 10.79.0.0/24). Discovery floods sent to the LAN's broadcast address from
// 65 and from 95 forged sources in turn (addresses of alpha, which takes
// the answers) draw a few answers a second from each monitor, whatever
// the number of sources, and a console's discovery finds all three before
// and just after each flood. A flood of requests sent to the broadcast
// address from alpha itself: discovery is answered by each monitor a few
// times a second, nothing else at all. A request forged from the LAN's
// broadcast address gets no answer (it would reach every host), one from
// alpha's address does.
TEST(Reflection, BroadcastFloodDrawsAFewAnswersAndBroadcastSourcesNone) {
    const std::vector<std::string> names = {"beta", "gamma", "delta"};
    std::vector<std::unique_ptr<PeerHost>> peers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string net = "10.79." + std::to_string(i + 1) + ".";
        peers.push_back(std::make_unique<PeerHost>());
        ASSERT_TRUE(peers.back()->Start(names[i], net + "2/24", net + "1/24"));
    }
    constexpr int FirstForged = 100;
    constexpr int MostForged = 95;
    ASSERT_TRUE(RunHostCommand(
        "ip link add kvlan type bridge && ip link set kvlan up && "
        "for p in beta gamma delta; do ip addr flush dev kp-$p && "
        "ip link set kp-$p master kvlan || exit 1; done && "
        "ip addr add 10.79.0.1/24 dev kvlan && "
        "for i in $(seq " +
        std::to_string(FirstForged) + " " + std::to_string(FirstForged + MostForged - 1) +
        "); do ip addr add 10.79.0.$i/24 dev kvlan || exit 1; done"));
    std::vector<std::string> lan;
    std::vector<Monitor> monitors(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        lan.push_back("10.79.0." + std::to_string(i + 2));
        ASSERT_TRUE(peers[i]->Exec("ip addr flush dev eth0 && ip addr add " + lan[i] +
                                   "/24 dev eth0"));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(StartKvxc(monitors[i], names[i], lan[i]));
    const std::set<std::string> all(lan.begin(), lan.end());
    EXPECT_EQ(Discover(lan), all);

    // The forged sources' answers all come to one port of alpha.
    constexpr std::uint16_t ForgedPort = 40001;
    ClientSocket victims;
    ASSERT_EQ(OpenUdpSocket(victims, "0.0.0.0", ForgedPort), 0);
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(raw, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(raw, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    const MonitorMsg guess = LoginRequest("guess");
    int received = 0;
    const auto answersSoFar = [&] {
        Received r;
        while (ReceiveAny(victims, r, 0)) ++received;
        return received;
    };
    for (const int count : {65, MostForged}) {
        SCOPED_TRACE(testing::Message() << count << " forged sources");
        std::vector<ForgedSource> sources;
        for (int i = 0; i < count; ++i)
            sources.push_back({"10.79.0." + std::to_string(FirstForged + i), ForgedPort});
        const int before = answersSoFar();
        ForgedFlood flood(raw, sources, "10.79.0.255", KvxBcastPort, &guess, sizeof guess, 1500);
        // Read as they come: a full receive buffer would hide answers. Two
        // seconds at the least, and on a busy machine, where the flood falls
        // behind its rate, until it has sent its 3,000 (or ten seconds).
        const Clock::time_point least = DeadlineIn(2000);
        const Clock::time_point most = DeadlineIn(10000);
        while (Clock::now() < most && (Clock::now() < least || flood.Sent() < 3000)) {
            answersSoFar();
            std::this_thread::sleep_for(Ms(5));
        }
        flood.Stop();
        // Every answer the flood drew has come once none has for a while.
        const int drawn = SettledCount(answersSoFar, 500, 10000) - before;
        std::printf("%d forged sources: %ld datagrams, %d answers from three monitors\n", count,
                    flood.Sent(), drawn);
        ASSERT_GE(flood.Sent(), 2000);
        EXPECT_LE(drawn * 10, flood.Sent());
        EXPECT_EQ(Discover(lan), all);
    }

    ClientSocket flooder;
    ASSERT_EQ(OpenUdpSocket(flooder, "10.79.0.1", 0, true), 0);
    const MonitorMsg discovery = LoginRequest(Code);
    const MonitorMsg timing = MakeRequest(MsgGetShutdownTiming);
    std::map<std::string, int> discoveries;
    int others = 0;
    const auto take = [&](int ms) {
        Received r;
        while (ReceiveAny(flooder, r, ms)) {
            if (r.Type == MsgSystemInfo) ++discoveries[r.FromAddress];
            else ++others;
            ms = 0;
        }
    };
    constexpr int FloodMs = 2000;
    const Clock::time_point start = Clock::now();
    int sent = 0;
    while (Clock::now() - start < Ms(FloodMs)) {
        SendMsg(flooder, UdpEndpoint("10.79.0.255", KvxBcastPort), discovery);
        SendMsg(flooder, UdpEndpoint("10.79.0.255", KvxPort), discovery);
        SendMsg(flooder, UdpEndpoint("10.79.0.255", KvxPort), timing);
        sent += 3;
        take(5);
    }
    const long floodMs =
        static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - start).count());
    take(1000);
    ASSERT_GE(sent, 300);
    EXPECT_EQ(others, 0);
    // The burst, and the rate for the flood's length and the second after
    // it (what the monitor still had to read).
    const long most = BroadcastRequestsBurst + BroadcastRequestsPerSecond * (floodMs / 1000 + 2);
    for (const std::string& m : lan) {
        SCOPED_TRACE(m);
        EXPECT_GE(discoveries[m], 1);
        EXPECT_LE(discoveries[m], most);
    }
    EXPECT_EQ(discoveries.size(), lan.size());

    // Forged from the LAN's broadcast address: nothing comes back to it;
    // from alpha's own address the same request is answered.
    ClientSocket listener;
    ASSERT_EQ(OpenUdpSocket(listener, "0.0.0.0", 40000, true), 0);
    for (const std::string& m : lan) {
        ASSERT_EQ(SendForgedUdp(raw, "10.79.0.255", 40000, m, KvxPort, &timing, sizeof timing), 0);
        ASSERT_EQ(SendForgedUdp(raw, "10.79.0.255", 40000, m, KvxPort, &discovery,
                                sizeof discovery),
                  0);
    }
    ASSERT_EQ(SendForgedUdp(raw, "10.79.0.1", 40000, lan[0], KvxPort, &timing, sizeof timing), 0);
    close(raw);
    Received r;
    ASSERT_TRUE(ReceiveAny(listener, r, AnswerMs));
    EXPECT_EQ(r.FromAddress, lan[0]);
    EXPECT_EQ(r.Type, MsgGetShutdownTiming);
    EXPECT_TRUE(NothingArrives(listener, 300));
    for (Monitor& m : monitors) StopMonitor(m.Proc, 1500);
}

// A controller whose host name has four addresses (this host with three
// more interfaces; registered with them), a console and a forger on beta.
// A discovery is answered once, through the address it reached: one sent
// to an address's discovery port from that address, naming it; a
// broadcast on beta's network, which reaches none of the four, from the
// first. Discoveries forged from 100 ports of beta's address to one
// address's discovery port, 1,000 a second, draw at most one answer each,
// and the console's discoveries are answered as before after them.
TEST(Reflection, FourAddressControllerAnswersEachDiscoveryOnce) {
    std::vector<std::string> addresses = {Alpha};
    {
        const char* extra = std::getenv("KVX_ISOLATE_EXTRA_ADDRS");
        std::istringstream in(extra ? extra : "");
        for (std::string a; in >> a;) addresses.push_back(a);
    }
    if (addresses.size() != 4) GTEST_SKIP() << "needs a host with four addresses";
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    Monitor m;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(m, "", Alpha));
    ClientSocket console;
    ASSERT_EQ(beta.OpenUdp(console, "10.78.1.2", 0), 0);
    ASSERT_EQ(SetBroadcast(console, true), 0);
    // One discovery to `to`: the one answer, from and naming `answering`. A
    // second would come with the first; none does for a while after it.
    const auto answeredOnce = [&](const std::string& to, const std::string& answering) {
        SCOPED_TRACE("discovery to " + to);
        ASSERT_EQ(SendMsg(console, UdpEndpoint(to, KvxBcastPort), LoginRequest(Code)), 0);
        Received r;
        ASSERT_TRUE(ReceiveAnswer(console, MsgSystemInfo, r, AnswerMs));
        EXPECT_EQ(r.FromAddress, answering);
        EXPECT_EQ(r.FromPort, KvxPort);
        EXPECT_STREQ(SystemInfoOf(r).NetworkAddressText, answering.c_str());
        EXPECT_TRUE(NothingArrives(console, 300));
    };
    const auto consoleDiscovers = [&] {
        for (const std::string& a : addresses) answeredOnce(a, a);
        answeredOnce("10.78.1.255", Alpha);
    };
    ASSERT_NO_FATAL_FAILURE(consoleDiscovers());

    DatagramTap tap;
    ASSERT_EQ(tap.Start(KvxPort), 0);
    constexpr std::uint16_t FirstPort = 42000;
    constexpr int Ports = 100;
    std::vector<ForgedSource> sources;
    for (int i = 0; i < Ports; ++i)
        sources.push_back({"10.78.1.2", static_cast<std::uint16_t>(FirstPort + i)});
    const int raw = beta.OpenRaw();
    ASSERT_GE(raw, 0);
    const MonitorMsg guess = LoginRequest("guess");
    ForgedFlood flood(raw, sources, addresses[2], KvxBcastPort, &guess, sizeof guess, 1000);
    std::this_thread::sleep_for(Ms(2000));
    flood.Stop();
    close(raw);
    const auto answers = [&] {
        int n = 0;
        for (const TappedDatagram& d : tap.Seen())
            n += d.FromPort == KvxPort && d.To == "10.78.1.2" && d.ToPort >= FirstPort &&
                 d.ToPort < FirstPort + Ports && d.Type == MsgSystemInfo;
        return n;
    };
    const int drawn = SettledCount(answers, 500, 10000);
    std::printf("discoveries forged from %d ports: %ld datagrams, %d answers\n", Ports,
                flood.Sent(), drawn);
    ASSERT_GE(flood.Sent(), 1000);
    EXPECT_GE(drawn, 1);
    EXPECT_LE(drawn, flood.Sent());
    ASSERT_NO_FATAL_FAILURE(consoleDiscovers());
}
