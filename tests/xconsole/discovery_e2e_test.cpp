// Finding monitors end to end: the real kvxconX on Xvfb inside kvx-isolate,
// real Kvxc monitors on this host ("alpha") and on peer hosts
// (kvx-peer-host), and fake monitors (UDP sockets in a peer's network) for
// what real ones never send: foreign members, members naming each other,
// more nodes than the table holds. The console's trace says what it
// decided, the datagram tap what crossed the wire.
//
// Run only through tests/harness/kvx-isolate (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/message_codec.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/datagram_tap.h"
#include "tests/xconsole/x_probe.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* kCode = "demo";
constexpr int kStartMs = 30000;
// The 9 s contact, 60 s of listening, the sorts and some slack.
constexpr int kDiscoveryMs = 85000;

void StartX(XServer& x) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
}

// Acknowledges the message box on the screen.
void AnswerBox(const XServer& x) {
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    std::vector<unsigned long> boxes;
    ASSERT_TRUE(WaitFor(
        [&] {
            boxes = WindowsNamed(probe, "Keelvolt Notification");
            return !boxes.empty() && WindowViewable(probe, boxes.front());
        },
        5000));
    int bx = 0, by = 0;
    ASSERT_TRUE(RootPosition(probe, boxes.front(), bx, by));
    // Two moves: a box in the place of the previous one finds the pointer
    // there already, and a move to where it is never completes.
    for (const int d : {10, 20})
        ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", std::to_string(bx + d),
                                std::to_string(by + d)}));
    ASSERT_TRUE(XDoTool(x, {"key", "Return"}));
}

// The number of trace lines of `event` containing `part`.
int CountTrace(const ConsoleProcess& c, const std::string& event, const std::string& part) {
    int n = 0;
    for (const TraceLine& t : ReadTrace(c))
        n += t.Event == event && t.Text.find(part) != std::string::npos;
    return n;
}

void ExpectCleanStderr(const ConsoleProcess& c) {
    const std::string err = RigStderr(c.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

// SIGTERM ends the console with status 15, and cleanly.
void Terminate(ConsoleProcess& c) {
    ASSERT_TRUE(RigRunning(c.Proc));
    kill(c.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    EXPECT_EQ(RigExitCode(c.Proc), SIGTERM);
    ExpectCleanStderr(c);
}

// This host's name also for an address of its link to a peer: the console
// and the monitors count that link as one of this host's networks.
void NameAlphaAlso(const std::string& address) {
    std::ofstream hosts("/etc/hosts", std::ios::app);
    hosts << address << "\talpha\n";
}

// A Kvxc without a UPS line, on this host or on a peer (by name).
struct RealMonitor {
    Installation Inst;
    MonitorProcess Proc;
};

void StartKvxc(RealMonitor& m, const std::string& peer, const std::string& address) {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(kCode);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    if (!peer.empty()) {
        spec.BaseDir = "/tmp/peer-" + peer;
        spec.ProgramBaseDir = "/tmp";
        opts.Launcher = {"/bin/bash", std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host",
                         "exec", peer};
    }
    ASSERT_EQ(CreateInstallation(spec, m.Inst), FixtureOk);
    ASSERT_EQ(StartMonitor(m.Inst, opts, m.Proc), FixtureOk);
    ClientSocket probe;
    ASSERT_EQ(OpenUdpSocket(probe), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            Received a;
            return Login(probe, UdpEndpoint(address), kCode, a, 300);
        },
        15000))
        << MonitorStderr(m.Proc);
}

// ---- Fake monitors ---------------------------------------------------------------

SystemInfo FakeInfo(const std::string& name, const std::string& address, int role,
                    const std::string& controller = "") {
    SystemInfo info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.NodeName, name.c_str(), sizeof info.NodeName - 1);
    std::strncpy(info.NetworkAddressText, address.c_str(), sizeof info.NetworkAddressText - 1);
    std::strncpy(info.ControllerAddressText, controller.c_str(),
                 sizeof info.ControllerAddressText - 1);
    std::strcpy(info.PortText, "3069");
    info.AlwaysOne = 1;
    info.NodeRole = static_cast<std::uint8_t>(role);
    info.AuthorisedFlag = 1;
    return info;
}

struct FakeNode {
    std::string Bind;  // address in the peer's network ("0.0.0.0" takes broadcasts)
    SystemInfo Info{};
    std::vector<MemberRecord> Members;  // a controller's slots in use
    int Flood = 0;  // each message 0 answered by this many nodes of distinct addresses
    DatagramSocket Sock;
};

// Answers for fake nodes from one thread, until stopped.
class FakeNet {
public:
    ~FakeNet() { Stop(); }
    void Add(PeerHost& peer, const std::string& bind, const SystemInfo& info,
             std::vector<MemberRecord> members = {}, int flood = 0) {
        auto n = std::make_unique<FakeNode>();
        n->Bind = bind;
        n->Info = info;
        n->Members = std::move(members);
        n->Flood = flood;
        ASSERT_EQ(peer.OpenUdp(n->Sock, bind, 3069), 0) << bind;
        nodes_.push_back(std::move(n));
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Queries() const { return queries_; }

private:
    static MonitorMsg Answer(std::uint8_t type, const void* payload, std::size_t size,
                             std::uint8_t status = 0) {
        MonitorMsg m;
        std::memset(&m, 0, sizeof m);
        m.Mark = MsgMark;
        m.Status = status;
        m.Type = type;
        std::memcpy(m.Payload, payload, size);
        SwapMessage(&m);
        return m;
    }
    void Reply(FakeNode& n, const Received& r) {
        const Endpoint to = UdpEndpoint(r.FromAddress, r.FromPort);
        if (r.Type == MsgSystemInfo && n.Flood > 0) {
            for (int i = 0; i < n.Flood; ++i) {
                SystemInfo info = n.Info;
                std::snprintf(info.NetworkAddressText, sizeof info.NetworkAddressText,
                              "10.%d.%d.%d", 100 + i / 65536, (i / 256) % 256, i % 256);
                const MonitorMsg m = Answer(MsgSystemInfo, &info, sizeof info);
                SendBytes(n.Sock, to, &m, sizeof m);
                // Paced, so the console's receive buffer keeps every one.
                if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        } else if (r.Type == MsgSystemInfo) {
            const MonitorMsg m = Answer(MsgSystemInfo, &n.Info, sizeof n.Info);
            SendBytes(n.Sock, to, &m, sizeof m);
        } else if (r.Type == MsgGetMember) {
            ++queries_;
            MemberRecord rec;
            std::memset(&rec, 0, sizeof rec);
            const std::uint16_t slot =
                static_cast<std::uint16_t>(r.Payload[0] | (r.Payload[1] << 8));
            rec.Slot = slot;
            if (slot < n.Members.size()) rec = n.Members[slot], rec.Slot = slot;
            const MonitorMsg m = Answer(MsgGetMember, &rec, sizeof rec, slot < 64 ? 0 : 3);
            SendBytes(n.Sock, to, &m, sizeof m);
        }
    }
    void Run() {
        while (!stop_) {
            bool any = false;
            for (auto& n : nodes_) {
                Received r;
                while (ReceiveAny(n->Sock, r, 0)) {
                    any = true;
                    if (r.Raw.size() == 512 && r.Mark == MsgMark) Reply(*n, r);
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::unique_ptr<FakeNode>> nodes_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
};

MemberRecord Slot(const std::string& name, const std::string& address) {
    MemberRecord m;
    std::memset(&m, 0, sizeof m);
    m.InUse = 1;
    std::strncpy(m.Name, name.c_str(), sizeof m.Name - 1);
    std::strncpy(m.Address, address.c_str(), sizeof m.Address - 1);
    std::strcpy(m.Port, "3069");
    return m;
}

// ---- Reading the trace -----------------------------------------------------------

// The "<what> end" node lines after line `from`: "name addr" each.
std::vector<std::string> TracedNodes(const ConsoleProcess& c, const std::string& what,
                                     int from = 0) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    const int end = FindTrace(lines, what, "end", from);
    std::vector<std::string> out;
    if (end < 0) return out;
    for (std::size_t i = static_cast<std::size_t>(end) + 1; i < lines.size(); ++i) {
        const TraceLine& t = lines[i];
        if (t.Event != "node") break;
        std::string name, addr;
        for (const std::string& f : t.Fields) {
            if (f.rfind("addr=", 0) == 0) addr = f.substr(5);
            if (f.rfind("name=", 0) == 0) name = f.substr(5);
        }
        // A name runs to the end of the line.
        const std::size_t at = t.Text.find("name=");
        if (at != std::string::npos) name = t.Text.substr(at + 5);
        out.push_back(name + " " + addr);
    }
    return out;
}

// The traced networks without their positions.
std::vector<std::string> NetworkAddresses(const ConsoleProcess& c, const std::string& what);

std::vector<std::string> TracedNetworks(const ConsoleProcess& c, const std::string& what,
                                        int from = 0) {
    const std::vector<TraceLine> lines = ReadTrace(c);
    const int end = FindTrace(lines, what, "end", from);
    std::vector<std::string> out;
    if (end < 0) return out;
    for (std::size_t i = static_cast<std::size_t>(end) + 1; i < lines.size(); ++i) {
        const TraceLine& t = lines[i];
        if (t.Event == "node") continue;
        if (t.Event != "network") break;
        out.push_back(t.Text);
    }
    return out;
}

std::vector<std::string> NetworkAddresses(const ConsoleProcess& c, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& n : TracedNetworks(c, what)) out.push_back(n.substr(n.find(' ') + 1));
    return out;
}

}  // namespace

namespace {

// Start-up without a host and no monitor here: after the 9 s contact the
// console discovers the monitors of its networks (here two private class C
// links) for 60 s, counting down, and lists them by name.
TEST(ConsoleDiscovery, SilentLocalNodeLeadsToDiscoveryOfThePeers) {
    PeerHost beta, gamma;
    ASSERT_TRUE(beta.Start("beta", "192.168.5.2/24", "192.168.5.1/24"));
    ASSERT_TRUE(gamma.Start("gamma", "192.168.6.2/24", "192.168.6.1/24"));
    NameAlphaAlso("192.168.5.1");
    NameAlphaAlso("192.168.6.1");
    RealMonitor b, g;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(g, "gamma", "192.168.6.2"));
    ASSERT_NO_FATAL_FAILURE(StartKvxc(b, "beta", "192.168.5.2"));
    DatagramTap tap, bcastTap;
    ASSERT_EQ(tap.Start(), 0);
    ASSERT_EQ(bcastTap.Start(3068), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", kCode}, c, "startup-discovery"), 0);

    ASSERT_TRUE(WaitTrace(c, "discovery", "start", kStartMs)) << RigStderr(c.Proc);
    ASSERT_TRUE(WaitTrace(c, "polling-text", "Time Left: 00:5", 5000));
    Screenshot(x, "discovery-counting");
    ASSERT_TRUE(WaitTrace(c, "discovery", "end", kDiscoveryMs)) << RigStderr(c.Proc);
    std::vector<TraceLine> lines = ReadTrace(c);
    const int contact = FindTrace(lines, "contact", "10.77.0.1");
    const int start = FindTrace(lines, "discovery", "start");
    const int end = FindTrace(lines, "discovery", "end");
    ASSERT_GE(contact, 0);
    const auto at = [&](int i) { return lines[static_cast<std::size_t>(i)].Ms; };
    EXPECT_GE(at(start) - at(contact), 9000);
    EXPECT_GE(at(end) - at(start), 59000);
    EXPECT_LE(at(end) - at(start), 63000);
    EXPECT_GE(FindTrace(lines, "polling-text", "Sorting Node List"), 0);

    EXPECT_EQ(TracedNodes(c, "discovery"),
              (std::vector<std::string>{"UNIX (beta) UPS Group Lab 192.168.5.2",
                                        "UNIX (gamma) UPS Group Lab 192.168.6.2"}));
    // This host's networks marked local, the networks file's named, all in
    // address order.
    EXPECT_EQ(NetworkAddresses(c, "discovery"),
              (std::vector<std::string>{"local=1 addr=10 name=", "local=0 addr=10.77.0 name=kvxlab",
                                        "local=0 addr=10.78.1 name=kvxpeer",
                                        "local=0 addr=127.0.0.0 name=loopback",
                                        "local=1 addr=192.168.5 name=",
                                        "local=1 addr=192.168.6 name="}));

    // Each network's broadcast went to both ports, once, carrying the code.
    for (DatagramTap* t : {&tap, &bcastTap}) {
        int toBeta = 0;
        for (const TappedDatagram& d : t->Seen()) {
            if (d.To != "192.168.5.255" || d.Type != 0 || d.Size != 512) continue;
            ++toBeta;
            EXPECT_EQ(d.Code, kCode);
        }
        EXPECT_EQ(toBeta, 1);
    }

    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    Screenshot(x, "discovery-select-node");
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

}  // namespace

namespace {

// Fake group nodes on the peer beta, which alpha reaches over 10.78.1.1.
class ConsoleGroup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_TRUE(beta_.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
        ASSERT_TRUE(beta_.AddAddresses("10.78.1", 10, 24));
        ASSERT_NO_FATAL_FAILURE(StartX(x_));
    }
    PeerHost beta_;
    XServer x_;
    FakeNet fakes_;
};

// Named a member, the console turns to its controller, asks it for all 64
// member slots and takes the members that name it, in slot order.
TEST_F(ConsoleGroup, MemberLeadsToItsControllerAndItsMembers) {
    const std::string ctl = "10.78.1.10";
    fakes_.Add(beta_, ctl, FakeInfo("controller", ctl, 1),
               {Slot("one", "10.78.1.11"), MemberRecord{}, Slot("foreign", "10.78.1.13"),
                Slot("another", "10.78.1.12")});
    fakes_.Add(beta_, "10.78.1.11", FakeInfo("one", "10.78.1.11", 2, ctl));
    fakes_.Add(beta_, "10.78.1.12", FakeInfo("another", "10.78.1.12", 2, ctl));
    fakes_.Add(beta_, "10.78.1.13", FakeInfo("foreign", "10.78.1.13", 2, "10.78.1.99"));
    fakes_.Start();
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);

    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x_, {"-a", kCode, "10.78.1.11"}, c, "member"), 0);
    ASSERT_TRUE(WaitTrace(c, "box", "directly connect to a UPS Group Member", kStartMs))
        << RigStderr(c.Proc);
    Screenshot(x_, "group-member-box");
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x_));
    ASSERT_TRUE(WaitTrace(c, "group", "end", 30000)) << RigStderr(c.Proc);
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    EXPECT_EQ(TracedNodes(c, "group"),
              (std::vector<std::string>{"controller 10.78.1.10", "one 10.78.1.11",
                                        "another 10.78.1.12"}));
    EXPECT_GE(FindTrace(ReadTrace(c), "select", "0"), 0);
    int queries = 0;
    for (const TappedDatagram& d : tap.Seen())
        queries += d.ToMonitor && d.To == ctl && d.Type == MsgGetMember;
    EXPECT_EQ(queries, 64);

    EXPECT_EQ(fakes_.Queries(), 64);
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

// Two members naming each other as controller: no endless chain of boxes,
// the contact ends as a silent node.
TEST_F(ConsoleGroup, MembersNamingEachOtherEndAsSilent) {
    fakes_.Add(beta_, "10.78.1.20", FakeInfo("ping", "10.78.1.20", 2, "10.78.1.21"));
    fakes_.Add(beta_, "10.78.1.21", FakeInfo("pong", "10.78.1.21", 2, "10.78.1.20"));
    fakes_.Start();
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x_, {"-a", kCode, "10.78.1.20"}, c, "loop"), 0);
    for (int box = 0; box < 2; ++box) {
        ASSERT_TRUE(WaitFor([&] { return CountTrace(c, "box", "Group Member") > box; }, kStartMs))
            << RigStderr(c.Proc);
        ASSERT_NO_FATAL_FAILURE(AnswerBox(x_));
    }
    ASSERT_TRUE(WaitTrace(c, "box", "Node specified on command line is not responding.", 10000));
    EXPECT_EQ(CountTrace(c, "box", "Group Member"), 2);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x_));
    ASSERT_TRUE(WaitRigExit(c.Proc, 10000));
    EXPECT_EQ(RigExitCode(c.Proc), StatusNodeSilent);
    ExpectCleanStderr(c);
}

// More answers than the table holds: listening ends at the 1025th, the
// first 1024 stay, and the truncation box says so. The networks file
// names the peer's network by its name alone.
TEST_F(ConsoleGroup, MoreThan1024NodesAreTruncated) {
    fakes_.Add(beta_, "0.0.0.0", FakeInfo("flood", "", 0), {}, 1025);
    fakes_.Start();
    const std::string nets = ArtefactDir() + "/flood.networks";
    {
        std::ofstream f(nets);
        f << "kvxpeer\n";
    }
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x_, {"-a", kCode, "-nets", nets}, c, "flood"), 0);
    ASSERT_TRUE(WaitTrace(c, "box", "WARNING: The node list was truncated to 1024 nodes.",
                          kStartMs + 20000))
        << RigStderr(c.Proc) << ReadFileText(c.TracePath).substr(0, 6000);
    Screenshot(x_, "truncated");
    const std::vector<TraceLine> lines = ReadTrace(c);
    const int start = FindTrace(lines, "discovery", "start");
    const int end = FindTrace(lines, "discovery", "end");
    ASSERT_GE(end, 0);
    EXPECT_NE(lines[static_cast<std::size_t>(end)].Text.find("count=1024"), std::string::npos);
    EXPECT_NE(lines[static_cast<std::size_t>(end)].Text.find("overflow=1"), std::string::npos);
    // Listening ended with the overflow, not at the deadline.
    EXPECT_LT(lines[static_cast<std::size_t>(end)].Ms - lines[static_cast<std::size_t>(start)].Ms,
              30000);
    EXPECT_GE(FindTrace(lines, "broadcast", "10.78.1.255 3069 1"), 0);
    EXPECT_GE(FindTrace(lines, "network", "addr=10.78.1 name=kvxpeer"), 0);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x_));
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

}  // namespace
