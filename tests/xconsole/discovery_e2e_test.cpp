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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/message_codec.h"
#include "tests/support/datagram_tap.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* kCode = "demo";
constexpr int kStartMs = StepMs;  // a console or monitor coming up
// The 9 s contact, 60 s of listening, the sorts and some slack.
constexpr int kDiscoveryMs = 85000;
// The tests that listen or wait for joins run their programs this much
// faster (the discovery's minute in 12 s); what they check of the times is
// in the programs' milliseconds.
constexpr int kScale = 5;

// Milliseconds of the console's clock between two of its trace lines.
long ConsoleMsBetween(const TraceLine& from, const TraceLine& to) {
    return (to.Ms - from.Ms) * TimeScale();
}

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

void ExpectCleanStderr(const ConsoleProcess& c) { ExpectNoSanitizerReport(c); }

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

void StartKvxc(RealMonitor& m, const std::string& peer, const std::string& address,
               const std::vector<std::uint8_t>& alerts = {},
               const std::vector<std::uint8_t>& texts = {}) {
    InstallSpec spec;
    spec.AlertTable = alerts.empty() ? QuietAlertTable() : alerts;
    spec.CustomTexts = texts;
    spec.Config = DefaultConfig(kCode);
    ASSERT_EQ(StartControllerOn(peer, spec, UdpEndpoint(address), kCode, m.Inst, m.Proc, 15000),
              "");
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
    bool Flooding = false;
    Endpoint FloodTo;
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
    // A flood's answers, paced so that the console's receive buffer keeps
    // them.
    static void SendFlood(FakeNode& n, const Endpoint& to) {
        for (int i = 0; i < n.Flood; ++i) {
            SystemInfo info = n.Info;
            std::snprintf(info.NetworkAddressText, sizeof info.NetworkAddressText, "10.%d.%d.%d",
                          100 + i / 65536, (i / 256) % 256, i % 256);
            const MonitorMsg m = Answer(MsgSystemInfo, &info, sizeof info);
            SendBytes(n.Sock, to, &m, sizeof m);
            if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    void Reply(FakeNode& n, const Received& r) {
        const Endpoint to = UdpEndpoint(r.FromAddress, r.FromPort);
        if (r.Type == MsgSystemInfo && n.Flood > 0) {
            // Sent again every second: a console slowed down by a busy
            // machine may drop some, and it keeps one node per address.
            n.FloodTo = to;
            n.Flooding = true;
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
        auto nextFlood = std::chrono::steady_clock::now();
        while (!stop_) {
            bool any = false;
            for (auto& n : nodes_) {
                Received r;
                while (ReceiveAny(n->Sock, r, 0)) {
                    any = true;
                    if (r.Raw.size() == 512 && r.Mark == MsgMark) Reply(*n, r);
                }
            }
            if (std::chrono::steady_clock::now() >= nextFlood) {
                for (auto& n : nodes_)
                    if (n->Flooding) SendFlood(*n, n->FloodTo);
                nextFlood = std::chrono::steady_clock::now() + std::chrono::seconds(1);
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
std::vector<std::string> NetworkAddresses(const ConsoleProcess& c, const std::string& what,
                                          int from = 0);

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

std::vector<std::string> NetworkAddresses(const ConsoleProcess& c, const std::string& what,
                                          int from) {
    std::vector<std::string> out;
    for (const std::string& n : TracedNetworks(c, what, from))
        out.push_back(n.substr(n.find(' ') + 1));
    return out;
}

std::string Do(ConsoleDriver& d, ConsoleProcess& c, const std::string& command,
               int timeoutMs = 10000) {
    const DriverReply r = Drive(d, c, command, timeoutMs);
    EXPECT_TRUE(r.Answered) << command << "\n" << RigStderr(c.Proc);
    EXPECT_EQ(r.Rc, 0) << command << " -> " << r.Text;
    return r.Text;
}

// A list's rows as the driver reads them ("sel first count items|a,b,...").
std::vector<std::string> ListRows(const std::string& read) {
    std::vector<std::string> out;
    const std::size_t bar = read.find('|');
    if (bar == std::string::npos) return out;
    std::string rest = read.substr(bar + 1);
    for (std::size_t at; !rest.empty();) {
        at = rest.find(',');
        out.push_back(rest.substr(0, at));
        if (at == std::string::npos) break;
        rest = rest.substr(at + 1);
    }
    return out;
}

int ListSelection(const std::string& read) { return std::atoi(read.c_str()); }

// Chooses a File menu item by its mnemonic and waits for its dialog.
void OpenFileItem(const XServer& x, ConsoleProcess& c, const char* key, const char* dialog) {
    const int from = static_cast<int>(ReadTrace(c).size());
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ASSERT_TRUE(XDoTool(x, {"mousemove", "5", "5"}));
    ASSERT_TRUE(ClickMenuBar(x, c, 20));
    ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) >= 1; }, 3000));
    ASSERT_TRUE(XDoTool(x, {"key", key}));
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", dialog, from) >= 0; },
                        10000));
}

void OpenSelectNode(const XServer& x, ConsoleProcess& c) { OpenFileItem(x, c, "s", "2200"); }

}  // namespace

namespace {

// Start-up without a host and no monitor here: after the 9 s contact the
// console discovers the monitors of its networks (here two private class C
// links) for 60 s, counting down, and lists them by name. A new access
// code from the File menu discovers again, with the new code, on those
// links only; its Cancel starts nothing.
TEST(ConsoleDiscovery, SilentLocalNodeLeadsToDiscoveryOfThePeers) {
    ScopedTimeScale scale(kScale);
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
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", "nope"}, c, "startup-discovery", {env}), 0);

    ASSERT_TRUE(WaitTrace(c, "discovery", "start", kStartMs)) << RigStderr(c.Proc);
    ASSERT_TRUE(WaitTrace(c, "polling-text", "Time Left: 00:5", 5000));
    Screenshot(x, "discovery-counting");
    ASSERT_TRUE(WaitTrace(c, "discovery", "end", kDiscoveryMs)) << RigStderr(c.Proc);
    std::vector<TraceLine> lines = ReadTrace(c);
    const int contact = FindTrace(lines, "contact", "10.77.0.1");
    const int start = FindTrace(lines, "discovery", "start");
    const int end = FindTrace(lines, "discovery", "end");
    ASSERT_GE(contact, 0);
    const auto between = [&](int first, int second) {
        return ConsoleMsBetween(lines[static_cast<std::size_t>(first)],
                                lines[static_cast<std::size_t>(second)]);
    };
    EXPECT_GE(between(contact, start), 9000);
    EXPECT_GE(between(start, end), 59000);
    EXPECT_LE(between(start, end), 63000);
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
            EXPECT_EQ(d.Code, "nope");
        }
        EXPECT_EQ(toBeta, 1);
    }

    ASSERT_TRUE(WaitTrace(c, "dialog-open", "2200", 10000));
    EXPECT_EQ(ListRows(Do(driver, c, "read 2201")),
              (std::vector<std::string>{"  UNIX (beta) UPS Group Lab 192.168.5.2",
                                        "  UNIX (gamma) UPS Group Lab 192.168.6.2"}));
    Screenshot(x, "discovery-select-node");
    Do(driver, c, "press 2203");
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    EXPECT_EQ(FindTrace(ReadTrace(c), "select", "0"), -1);

    // The right code: a new discovery (stopped once both have answered),
    // then Select Node, and the menus the code allows.
    const std::size_t tapped = tap.Seen().size(), bcastTapped = bcastTap.Seen().size();
    ASSERT_NO_FATAL_FAILURE(OpenFileItem(x, c, "e", "2600"));
    const int coded = static_cast<int>(ReadTrace(c).size());
    Do(driver, c, "set 2601 " + std::string(kCode));
    SendDriverCommand(driver, "press 2602");
    ASSERT_TRUE(WaitFor(
        [&] { return FindTrace(ReadTrace(c), "polling-text", "Monitors Found : 2", coded) >= 0; },
        15000));
    Do(driver, c, "press 2303");
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", "2200", coded) >= 0; },
                        10000));
    Do(driver, c, "set 2201 0");
    Do(driver, c, "press 2206");
    ASSERT_TRUE(WaitTrace(c, "select-dialog", "closed node=0", 10000));
    ASSERT_TRUE(WaitFor([&] { return TracedSensitive(ReadTrace(c), 40, false); }, 15000))
        << "the setup menu follows the authorised code";
    // Every broadcast went out on a link of this host's own, each network's
    // on its link, with the new code.
    std::vector<TappedDatagram> sent;
    for (const auto& [t, from] : {std::pair{&tap, tapped}, std::pair{&bcastTap, bcastTapped}}) {
        const std::vector<TappedDatagram> seen = t->Seen();
        sent.insert(sent.end(), seen.begin() + static_cast<long>(from), seen.end());
    }
    std::map<std::string, int> broadcasts;
    for (const TappedDatagram& d : sent) {
        if (d.To.size() < 4 || d.To.substr(d.To.size() - 4) != ".255") continue;
        // This host's own link shows each datagram leaving and arriving.
        if (d.Interface == "kvx0p") continue;
        ++broadcasts[d.To];
        EXPECT_EQ(d.Code, kCode);
        const std::string link = d.To == "192.168.5.255"   ? "kp-beta"
                                 : d.To == "192.168.6.255" ? "kp-gamma"
                                 : d.To == "10.77.0.255"   ? "kvx0"
                                                           : "none";
        EXPECT_EQ(d.Interface, link) << d.To;
    }
    EXPECT_EQ(broadcasts["192.168.5.255"], 2);
    EXPECT_EQ(broadcasts["192.168.6.255"], 2);

    // Cancel starts nothing.
    const int cancelled = static_cast<int>(ReadTrace(c).size());
    ASSERT_NO_FATAL_FAILURE(OpenFileItem(x, c, "e", "2600"));
    Do(driver, c, "press 2603");
    ASSERT_TRUE(WaitTrace(c, "access-code", "cancelled", 5000));
    usleep(500 * 1000);
    EXPECT_EQ(FindTrace(ReadTrace(c), "discovery", "start", cancelled), -1);
    EXPECT_EQ(FindTrace(ReadTrace(c), "select", "-1", cancelled), -1);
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

    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x_, {"-a", kCode, "10.78.1.11"}, c, "member", {env}), 0);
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

    // Select Node lists the members under their controller; a member's row
    // selects the controller.
    ASSERT_NO_FATAL_FAILURE(OpenSelectNode(x_, c));
    EXPECT_EQ(ListRows(Do(driver, c, "read 2201")),
              (std::vector<std::string>{"  controller 10.78.1.10", "    +one 10.78.1.11",
                                        "    +another 10.78.1.12"}));
    Screenshot(x_, "group-select-node");
    Do(driver, c, "set 2201 2");
    EXPECT_EQ(ListSelection(Do(driver, c, "read 2201")), 0);
    // A double-click on a member's row chooses its controller.
    int lx = 0, ly = 0, lw = 0, lh = 0;
    ASSERT_EQ(std::sscanf(Do(driver, c, "root 2201 list").c_str(), "%d %d %d %d", &lx, &ly, &lw,
                          &lh),
              4);
    const int rowHeight = lh / 8;
    ASSERT_TRUE(XDoTool(x_, {"mousemove", "--sync", std::to_string(lx + lw / 2),
                             std::to_string(ly + rowHeight * 2 + rowHeight / 2)}));
    ASSERT_TRUE(XDoTool(x_, {"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(WaitTrace(c, "select-dialog", "closed node=0", 10000));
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
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x_, {"-a", kCode, "-nets", nets}, c, "flood", {env}), 0);
    ASSERT_TRUE(WaitTrace(c, "box", "WARNING: The node list was truncated to 1024 nodes.",
                          kStartMs + kDiscoveryMs))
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
              55000);
    EXPECT_GE(FindTrace(lines, "broadcast", "10.78.1.255 3069 1"), 0);
    EXPECT_GE(FindTrace(lines, "network", "addr=10.78.1 name=kvxpeer"), 0);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x_));
    ASSERT_TRUE(WaitTrace(c, "dialog-open", "2200", 10000));
    EXPECT_EQ(ListSelection(Do(driver, c, "read 2201")), -1);
    EXPECT_GE(FindTrace(ReadTrace(c), "hosts", "1024 network=0"), 0);
    Do(driver, c, "press 2203");
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

}  // namespace

namespace {

// "Rebuild List" with Kvxc here too, on two interfaces: one node per
// address, sorted by name; the networks with this host's marked; a chosen
// network filters the hosts; "Select Node" wants a row, then selects it
// and its polls start. "Stop Build" in another run ends at once, unsorted.
TEST(ConsoleSelectNode, RebuildListFilterSelectAndStop) {
    ScopedTimeScale scale(kScale);
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerHost beta, gamma;
    // alpha's link to beta is one of its own networks; gamma's only comes
    // from the networks file.
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    ASSERT_TRUE(gamma.Start("gamma", "10.78.2.2/24", "10.78.2.1/24"));
    NameAlphaAlso("10.78.1.1");
    RealMonitor a, b, g;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(a, "", "10.77.0.1"));
    ASSERT_NO_FATAL_FAILURE(StartKvxc(b, "beta", "10.78.1.2"));
    ASSERT_NO_FATAL_FAILURE(StartKvxc(g, "gamma", "10.78.2.2"));
    const std::string nets = ArtefactDir() + "/rebuild.networks";
    {
        std::ofstream f(nets);
        f << "# the peers\ngammanet\t10.78.2\t# by address\nkvxpeer\n";
    }
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "-nets", nets, "alpha"}, c, "rebuild", {env}), 0);
    ASSERT_TRUE(WaitTrace(c, "ready", "", kStartMs)) << RigStderr(c.Proc);
    ASSERT_NO_FATAL_FAILURE(OpenSelectNode(x, c));

    const int before = static_cast<int>(ReadTrace(c).size());
    Do(driver, c, "press 2205", kDiscoveryMs);
    const std::vector<TraceLine> lines = ReadTrace(c);
    ASSERT_GE(FindTrace(lines, "discovery", "end", before), 0);
    EXPECT_GE(FindTrace(lines, "select", "-1", before), 0);
    const std::string alpha = "UNIX (alpha) UPS Group Lab ";
    const std::vector<std::string> hosts = ListRows(Do(driver, c, "read 2201"));
    EXPECT_EQ(hosts,
              (std::vector<std::string>{"* " + alpha + "10.77.0.1", "* " + alpha + "10.78.1.1",
                                        "  UNIX (beta) UPS Group Lab 10.78.1.2",
                                        "  UNIX (gamma) UPS Group Lab 10.78.2.2"}));
    const std::vector<std::string> networks = ListRows(Do(driver, c, "read 2202"));
    EXPECT_EQ(networks, (std::vector<std::string>{"      All       ", "* 10 ", "  10.78.1 kvxpeer",
                                                  "  10.78.2 gammanet"}));
    Screenshot(x, "select-node-rebuilt");

    // Monitors send their network text empty: any one network lists none.
    Do(driver, c, "set 2202 3");
    EXPECT_EQ(ListRows(Do(driver, c, "read 2201")).size(), 0u);
    Do(driver, c, "set 2202 0");
    EXPECT_EQ(ListRows(Do(driver, c, "read 2201")).size(), 4u);

    // No row: the box, and the dialog stays.
    const int asked = static_cast<int>(ReadTrace(c).size());
    SendDriverCommand(driver, "press 2206");
    ASSERT_TRUE(WaitFor(
        [&] {
            return FindTrace(ReadTrace(c), "box", "You have not identified the node to select.",
                             asked) >= 0;
        },
        10000));
    Do(driver, c, "box ok");
    EXPECT_EQ(FindTrace(ReadTrace(c), "select-dialog", "closed", asked), -1);

    // Beta's row: it becomes the node and its polls go out.
    const std::size_t tapped = tap.Seen().size();
    Do(driver, c, "set 2201 2");
    Do(driver, c, "press 2206");
    ASSERT_TRUE(WaitTrace(c, "select-dialog", "closed node=2", 10000));
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<TappedDatagram> seen = tap.Seen();
            for (std::size_t i = tapped; i < seen.size(); ++i)
                if (seen[i].To == "10.78.1.2" && seen[i].ToMonitor && seen[i].Type == 1)
                    return true;
            return false;
        },
        15000));
    ASSERT_TRUE(WaitFor([&] { return TracedSensitive(ReadTrace(c), 40, false); }, 15000));

    // Another run, from "Enter Access Code" (the code confirmed as it was),
    // stopped at once: nothing sorted.
    ASSERT_NO_FATAL_FAILURE(OpenSelectNode(x, c));
    const int again = static_cast<int>(ReadTrace(c).size());
    SendDriverCommand(driver, "press 2204");
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", "2600", again) >= 0; },
                        10000));
    const int rebuild = SendDriverCommand(driver, "press 2602");
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", "2300", again) >= 0; },
                        10000));
    Screenshot(x, "building-node-list");
    Do(driver, c, "press 2303");
    ASSERT_TRUE(WaitDriverReply(c, rebuild, 10000).Answered);
    const std::vector<TraceLine> stopped = ReadTrace(c);
    const int start = FindTrace(stopped, "discovery", "start", again);
    const int end = FindTrace(stopped, "discovery", "end", again);
    ASSERT_GE(end, 0);
    EXPECT_NE(stopped[static_cast<std::size_t>(end)].Text.find("stopped=1"), std::string::npos);
    EXPECT_LT(stopped[static_cast<std::size_t>(end)].Ms -
                  stopped[static_cast<std::size_t>(start)].Ms,
              5000);
    EXPECT_EQ(NetworkAddresses(c, "discovery", again),
              (std::vector<std::string>{"local=1 addr=10 name=",
                                        "local=0 addr=10.78.2 name=gammanet",
                                        "local=0 addr=10.78.1 name=kvxpeer"}));
    Do(driver, c, "press 2203");
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

}  // namespace

namespace {

// Stand-alone, the console talks to the local monitor's socket alone: no
// discovery, no group polling, no Select Node; without a monitor nothing
// leaves and no node is selected.
TEST(ConsoleStandAlone, NoDiscoveryAndNothingOnTheWire) {
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    DatagramTap tap, bcastTap;
    ASSERT_EQ(tap.Start(), 0);
    ASSERT_EQ(bcastTap.Start(3068), 0);
    ConsoleProcess alone;
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "-StandAlone"}, alone, "alone"), 0);
    ASSERT_TRUE(WaitTrace(alone, "ready", "", kStartMs)) << RigStderr(alone.Proc);
    usleep(1500 * 1000);
    std::vector<TraceLine> lines = ReadTrace(alone);
    EXPECT_EQ(FindTrace(lines, "dialog-open", "2300"), -1);
    EXPECT_EQ(FindTrace(lines, "dialog-open", "2200"), -1);
    EXPECT_EQ(FindTrace(lines, "discovery"), -1);
    EXPECT_FALSE(TracedSensitive(lines, 21));
    int lastStatus = -1;
    for (const TraceLine& t : lines)
        if (t.Event == "status") lastStatus = std::atoi(t.Text.c_str());
    EXPECT_EQ(lastStatus, StatusNoNode);
    EXPECT_TRUE(tap.Seen().empty());
    EXPECT_TRUE(bcastTap.Seen().empty());
    ASSERT_NO_FATAL_FAILURE(Terminate(alone));

    // With a Kvxc here (a group controller), still no group polling.
    RealMonitor a;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(a, "", "10.77.0.1"));
    ConsoleProcess local;
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "-StandAlone"}, local, "local"), 0);
    ASSERT_TRUE(WaitTrace(local, "ready", "", kStartMs)) << RigStderr(local.Proc);
    lines = ReadTrace(local);
    EXPECT_GE(FindTrace(lines, "select", "0"), 0);
    ASSERT_TRUE(WaitFor([&] { return TracedSensitive(ReadTrace(local), 40, false); }, 15000));
    lines = ReadTrace(local);
    EXPECT_EQ(FindTrace(lines, "group"), -1);
    EXPECT_EQ(FindTrace(lines, "dialog-open", "2300"), -1);
    EXPECT_FALSE(TracedSensitive(lines, 21));
    ASSERT_NO_FATAL_FAILURE(Terminate(local));
}

}  // namespace

namespace {

// A Kvxm on a peer, in the group of the Kvxc on alpha.
void StartKvxm(RealMonitor& m, const std::string& peer) {
    InstallSpec spec;
    StartOptions opts;
    PlaceOnPeer(peer, spec, opts);
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(kCode);
    spec.Group = DefaultGroupFile("Lab");
    std::memcpy(spec.Group.ControllerHost, "alpha", 5);
    std::memcpy(spec.Group.ControllerPort, "3069", 4);
    ASSERT_EQ(CreateInstallation(spec, m.Inst), FixtureOk);
    opts.Binary = BuiltProgram("monitor/builds/Kvxm");
    ASSERT_EQ(StartMonitor(m.Inst, opts, m.Proc), FixtureOk);
}

// The controller's member slot `slot`: the member's address, "" when free.
std::string MemberAt(ClientSocket& sock, int slot) {
    return MemberAddressAt(sock, UdpEndpoint("10.77.0.1"), slot, 2000);
}

// A real group: Kvxc here, Kvxm on beta and gamma. Named a member, the
// console turns to the controller and lists it with both members, in
// the controller's slot order.
TEST(ConsoleRealGroup, MemberLeadsToTheControllerAndBothMembers) {
    ScopedTimeScale scale(kScale);
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerHost beta, gamma;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    ASSERT_TRUE(gamma.Start("gamma", "10.78.2.2/24", "10.78.2.1/24"));
    RealMonitor ctl, mb, mg;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(ctl, "", "10.77.0.1"));
    ASSERT_NO_FATAL_FAILURE(StartKvxm(mb, "beta"));
    ASSERT_NO_FATAL_FAILURE(StartKvxm(mg, "gamma"));
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    std::vector<std::string> slots;
    ASSERT_TRUE(WaitFor(
        [&] {
            slots = {MemberAt(sock, 0), MemberAt(sock, 1)};
            return slots[0].size() > 1 && slots[1].size() > 1;
        },
        30000, 500))
        << MonitorStderr(mb.Proc);
    DatagramTap tap;
    ASSERT_EQ(tap.Start(), 0);
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "10.78.2.2"}, c, "real-member", {env}), 0);
    ASSERT_TRUE(WaitTrace(c, "box", "directly connect to a UPS Group Member", kStartMs))
        << RigStderr(c.Proc);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x));
    ASSERT_TRUE(WaitTrace(c, "group", "end", 30000)) << RigStderr(c.Proc);
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    std::vector<std::string> addresses;
    for (const std::string& n : TracedNodes(c, "group"))
        addresses.push_back(n.substr(n.rfind(' ') + 1));
    EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.0.1", slots[0], slots[1]}));
    // The console's 64 member queries, from the port its contact went out of.
    std::uint16_t port = 0;
    for (const TappedDatagram& d : tap.Seen())
        if (d.To == "10.78.2.2" && d.ToMonitor && d.Type == 0) port = d.FromPort;
    int queries = 0;
    for (const TappedDatagram& d : tap.Seen())
        queries += d.ToMonitor && d.FromPort == port && d.Type == MsgGetMember;
    EXPECT_EQ(queries, 64);

    ASSERT_NO_FATAL_FAILURE(OpenSelectNode(x, c));
    const std::vector<std::string> rows = ListRows(Do(driver, c, "read 2201"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "* UNIX (alpha) UPS Group Lab 10.77.0.1");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i)].rfind("    +", 0), 0u) << rows[1];
        EXPECT_NE(rows[static_cast<std::size_t>(i)].find(slots[static_cast<std::size_t>(i - 1)]),
                  std::string::npos);
    }
    Screenshot(x, "real-group-select-node");
    Do(driver, c, "set 2201 1");
    EXPECT_EQ(ListSelection(Do(driver, c, "read 2201")), 0);
    Do(driver, c, "press 2206");
    ASSERT_TRUE(WaitTrace(c, "select-dialog", "closed node=0", 10000));
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

// The controller's alert 5 pages through a port of its own pattern and
// broadcasts to ada and to a user the members do not have.
void PagerAlert(std::vector<std::uint8_t>& table, std::vector<std::uint8_t>& texts) {
    table = QuietAlertTable();
    UpsSettings port{};
    port.PortKind = 2;
    port.FirstPort = 1;
    port.LastPort = 2;
    std::strcpy(port.PortPattern, "/dev/tty%da");
    std::strcpy(port.PortName, "/dev/tty2a");
    const auto* p = reinterpret_cast<const std::uint8_t*>(&port);
    texts.assign(p, p + sizeof port);
    for (const char c : std::string("PAGE")) texts.push_back(static_cast<std::uint8_t>(c));
    texts.push_back(0);
    const std::size_t names = texts.size();
    for (const char* name : {"ada", "mallory"}) {
        std::uint8_t entry[UserNameSize] = {};
        std::memcpy(entry, name, std::strlen(name));
        texts.insert(texts.end(), entry, entry + sizeof entry);
    }
    AlertRecord r = AlertRecordAt(table, 5);
    r.PagerOffset = 0;
    r.RecipientCount = 2;
    r.RecipientOffset = static_cast<std::int32_t>(names);
    PutAlertRecord(table, 5, r);
}

// Customize Alerts on the controller of a real group: the member choice
// lists the controller and both members; a member is edited, with the
// controller's alerts copied in: the copied pager takes the member's own
// port, and only the recipient the member knows is kept and written.
TEST(ConsoleRealGroup, CustomizeAlertsOfAMemberCopiedFromTheController) {
    ScopedTimeScale scale(kScale);
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerHost beta, gamma;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    ASSERT_TRUE(gamma.Start("gamma", "10.78.2.2/24", "10.78.2.1/24"));
    std::vector<std::uint8_t> table, texts;
    PagerAlert(table, texts);
    RealMonitor ctl, mb, mg;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(ctl, "", "10.77.0.1", table, texts));
    ASSERT_NO_FATAL_FAILURE(StartKvxm(mb, "beta"));
    ASSERT_NO_FATAL_FAILURE(StartKvxm(mg, "gamma"));
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    ASSERT_TRUE(WaitFor(
        [&] { return MemberAt(sock, 0).size() > 1 && MemberAt(sock, 1).size() > 1; }, 30000, 500));
    XServer x;
    ASSERT_NO_FATAL_FAILURE(StartX(x));
    ConsoleDriver driver;
    const std::string env = MakeConsoleDriver(driver);
    ASSERT_FALSE(env.empty());
    ConsoleProcess c;
    ASSERT_EQ(StartConsole(x, {"-a", kCode, "10.78.2.2"}, c, "alerts-group", {env}), 0);
    ASSERT_TRUE(WaitTrace(c, "box", "directly connect to a UPS Group Member", kStartMs))
        << RigStderr(c.Proc);
    ASSERT_NO_FATAL_FAILURE(AnswerBox(x));
    ASSERT_TRUE(WaitTrace(c, "group", "end", 30000)) << RigStderr(c.Proc);
    ASSERT_TRUE(WaitTrace(c, "ready", "", 10000));
    ASSERT_NO_FATAL_FAILURE(OpenSelectNode(x, c));
    Do(driver, c, "set 2201 0");
    Do(driver, c, "press 2206");
    ASSERT_TRUE(WaitTrace(c, "select-dialog", "closed node=0", 10000));

    // The member choice: the controller, then its members; beta is chosen.
    int mark = static_cast<int>(ReadTrace(c).size());
    Do(driver, c, "menu 46");
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", "3200", mark) >= 0; },
                        10000));
    const std::vector<std::string> rows = ListRows(Do(driver, c, "read 3203"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "* UNIX (alpha) UPS Group Lab 10.77.0.1");
    int betaRow = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rfind("    +", 0), 0u) << rows[i];
        if (rows[i].find("10.78.1.2") != std::string::npos) betaRow = static_cast<int>(i);
    }
    ASSERT_GT(betaRow, 0);
    Do(driver, c, "set 3203 " + std::to_string(betaRow));
    Do(driver, c, "press 3201");
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "alerts", "open", mark) >= 0; }, 60000,
                        200))
        << RigStderr(c.Proc);
    const std::vector<TraceLine> opened = ReadTrace(c);
    EXPECT_NE(opened[static_cast<std::size_t>(FindTrace(opened, "alerts", "open", mark))].Text.find(
                  "title=Customize Alerts for UNIX (beta)"),
              std::string::npos);

    // Copy From the controller, confirmed.
    mark = static_cast<int>(ReadTrace(c).size());
    const int copy = SendDriverCommand(driver, "press 3005");
    ASSERT_GE(copy, 0);
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-open", "2200", mark) >= 0; },
                        10000));
    Do(driver, c, "set 2201 0");
    Do(driver, c, "press 2206");
    ASSERT_TRUE(WaitFor([&] { return Drive(driver, c, "box ok", 2000).Rc == 0; }, 10000, 200));
    ASSERT_TRUE(WaitDriverReply(c, copy, 60000).Answered);
    Do(driver, c, "set 3004 5");
    EXPECT_EQ(Do(driver, c, "read 3016"), "1");
    EXPECT_EQ(Do(driver, c, "read 3017").substr(0, 5), "PAGE|");
    mark = static_cast<int>(ReadTrace(c).size());
    Do(driver, c, "press 3001", 60000);
    ASSERT_TRUE(WaitFor([&] { return FindTrace(ReadTrace(c), "dialog-close", "3000", mark) >= 0; },
                        10000));

    // What the member keeps: its own (empty) pager port, ada alone.
    std::vector<std::uint8_t> live, custom;
    ASSERT_TRUE(ReadFileBytes(InstallPath(mb.Inst, "alert.cfg"), live));
    ASSERT_TRUE(ReadFileBytes(InstallPath(mb.Inst, "custom.cfg"), custom));
    const AlertRecord r = AlertRecordAt(live, 5);
    ASSERT_GE(r.PagerOffset, 0);
    ASSERT_LE(static_cast<std::size_t>(r.PagerOffset) + sizeof(UpsSettings) + 5, custom.size());
    UpsSettings port{};
    std::memcpy(&port, custom.data() + r.PagerOffset, sizeof port);
    EXPECT_STREQ(port.PortPattern, "");
    EXPECT_STREQ(port.PortName, "");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(custom.data()) + r.PagerOffset +
                          sizeof port),
              "PAGE");
    EXPECT_EQ(r.RecipientCount, 1);
    ASSERT_GE(r.RecipientOffset, 0);
    ASSERT_LE(static_cast<std::size_t>(r.RecipientOffset) + UserNameSize, custom.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(custom.data()) + r.RecipientOffset, "ada");
    ASSERT_NO_FATAL_FAILURE(Terminate(c));
}

}  // namespace
