// End-to-end tests of the controller monitor's network side: its sockets,
// what it accepts, how it answers and where, and how a second monitor on the
// same host is turned away. Every test runs a real Kvxc inside kvx-isolate.
//
// "Gets no answer" is shown without sleeping: after the datagram under test
// the same client sends a request that is answered, to the same monitor
// socket. The monitor reads a socket in order and answers within the pass,
// so an answer to the first datagram would be there before the second one's.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/log_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

const char* const Code = "s3cret";
constexpr int StartMs = 20000;
constexpr int AnswerMs = 5000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string HostAddress() { return Env("KVX_ISOLATE_ADDR"); }

std::vector<std::string> ExtraAddresses() {
    std::vector<std::string> out;
    std::istringstream in(Env("KVX_ISOLATE_EXTRA_ADDRS"));
    for (std::string a; in >> a;) out.push_back(a);
    return out;
}

// The harness gives every interface a /24.
std::string BroadcastOf(const std::string& address) {
    return address.substr(0, address.rfind('.')) + ".255";
}

InstallSpec Spec(std::uint16_t winkTime = 30) {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(Code);
    spec.Config.WinkTime = winkTime;
    spec.Group = DefaultGroupFile("Lab");
    return spec;
}

void StartKvxc(const InstallSpec& spec, const std::vector<std::string>& args, Installation& inst,
               MonitorProcess& proc) {
    ASSERT_EQ(StartSession(spec, args, inst, proc, Code, StartMs), "");
}

// Every datagram that arrives until the answer of `type`, that one included.
std::vector<Received> CollectUntilAnswer(ClientSocket& sock, std::uint8_t type) {
    std::vector<Received> got;
    const Clock::time_point deadline = DeadlineIn(AnswerMs);
    Received r;
    while (ReceiveAny(sock, r, MsLeft(deadline))) {
        got.push_back(r);
        if (r.Raw.size() >= 3 && r.Mark == MsgMark && r.Type == type) break;
    }
    return got;
}

// Sends `bytes`, then message 9 to the same place; true when the only
// datagram that comes back is the answer to 9.
bool DroppedWithoutAnswer(ClientSocket& sock, const Endpoint& to, const void* bytes,
                          std::size_t size) {
    if (SendBytes(sock, to, bytes, size) != 0) return false;
    if (SendMsg(sock, to, MakeRequest(MsgGetShutdownTiming)) != 0) return false;
    const std::vector<Received> got = CollectUntilAnswer(sock, MsgGetShutdownTiming);
    return got.size() == 1 && got[0].Type == MsgGetShutdownTiming;
}

// A fixed text field: the text, then zeros to its end.
void ExpectField(const char* field, std::size_t size, const std::string& text, const char* name) {
    ASSERT_LT(text.size(), size + 1) << name;
    std::string expected = text;
    expected.resize(size, '\0');
    EXPECT_EQ(std::string(field, size), expected) << name;
}

std::string ExpectedOsText() {
    utsname u;
    EXPECT_EQ(uname(&u), 0);
    std::string sys = u.sysname, rel = u.release, ver = u.version;
    if (sys.size() > 20) ver.clear();
    else if (sys.size() + ver.size() > 20) ver.resize(20 - sys.size());
    const std::size_t used = sys.size() + ver.size();
    if (used >= 20) rel.clear();
    else if (used + rel.size() > 20) rel.resize(20 - used);
    if (sys == "AIX" || sys == "UnixWare") std::swap(rel, ver);
    std::string text = sys + " (" + rel + " " + ver + ")";
    if (text.size() > 24) text.resize(24);
    return text;
}

// SupportedTypes of a controller without a UPS link: 1 for every type its
// router serves or queues, 0 for the rest. The bytes that the user list
// and the load-segment support switch on as they come up are not checked.
void ExpectSupportedTypes(const SystemInfo& info) {
    std::vector<int> on = {0, 1, 2, 3, 7, 8, 9, 10, 32, 83, 84, 69};
    for (int t = 17; t <= 22; ++t) on.push_back(t);
    for (int t = 34; t <= 39; ++t) on.push_back(t);
    for (int t = 45; t <= 60; ++t) on.push_back(t);
    for (int t = 63; t <= 67; ++t) on.push_back(t);
    for (int t = 87; t <= 94; ++t) on.push_back(t);
    const std::vector<int> unchecked = {61, 62, 72, 73, 74, 75, 76, 77, 78, 79, 82};
    for (int t = 0; t < 255; ++t) {
        if (std::find(unchecked.begin(), unchecked.end(), t) != unchecked.end()) continue;
        const bool expectOn = std::find(on.begin(), on.end(), t) != on.end();
        EXPECT_EQ(info.SupportedTypes[t], expectOn ? 1 : 0) << "type " << t;
    }
}

// The whole SystemInfo answer, byte by byte.
void ExpectSystemInfo(const Received& answer, std::uint8_t type,
                      const std::string& interfaceAddress, std::uint8_t authorised) {
    ASSERT_EQ(answer.Raw.size(), sizeof(MonitorMsg));
    EXPECT_EQ(answer.Mark, MsgMark);
    EXPECT_EQ(answer.Status, StatusOk);
    EXPECT_EQ(answer.Type, type);
    const SystemInfo info = SystemInfoOf(answer);

    std::string node = "UNIX (" + Env("KVX_ISOLATE_HOSTNAME") + ") UPS Group Lab";
    if (node.size() > 49) node.resize(49);
    ExpectField(info.NodeName, sizeof info.NodeName, node, "NodeName");
    ExpectField(info.OsText, sizeof info.OsText, ExpectedOsText(), "OsText");
    ExpectField(info.SoftwareText, sizeof info.SoftwareText, "Keelvolt (4.16)", "SoftwareText");
    EXPECT_EQ(info.AlwaysOne, 1);
    EXPECT_EQ(info.NodeRole, 1);
    ExpectField(info.NetworkField, sizeof info.NetworkField, "", "NetworkField");
    ExpectField(info.NetworkAddressText, sizeof info.NetworkAddressText, interfaceAddress,
                "NetworkAddressText");
    ExpectField(info.PortText, sizeof info.PortText, "3069", "PortText");
    ExpectField(info.GroupNameField, sizeof info.GroupNameField, "Lab", "GroupNameField");
    ExpectField(info.ControllerAddressText, sizeof info.ControllerAddressText, "",
                "ControllerAddressText");
    ExpectField(info.ControllerPortText, sizeof info.ControllerPortText, "", "ControllerPortText");
    EXPECT_EQ(info.AuthorisedFlag, authorised);
    ExpectSupportedTypes(info);
    // No UPS has classified itself: 4 before the link starts, 1 after.
    EXPECT_TRUE(info.UpsClass == 4 || info.UpsClass == 1) << int(info.UpsClass);
    // Behind the record the request's bytes come back: zeros here; then the
    // cookie, which a successful login alone has, and in its place in every
    // other answer the answers' mark.
    for (std::size_t i = sizeof(SystemInfo); i < PayloadCookieOffset; ++i)
        EXPECT_EQ(answer.Payload[i], 0) << "payload byte " << i;
    EXPECT_NE(CookieOf(answer), 0u);
    EXPECT_EQ(CarriesAnswerMark(answer.Payload.data()), authorised == 0);
}

MonitorMsg LoginRequest(std::uint8_t type, const char* code) {
    std::uint8_t block[AccessCodeSize];
    MakeAccessCode(block, code);
    return MakeRequest(type, block, sizeof block);
}

std::uint16_t Word(const Received& r, std::size_t offset) {
    return static_cast<std::uint16_t>(r.Payload[offset] | (r.Payload[offset + 1] << 8));
}

// ---------------------------------------------------------------------------

// One address: the kvx socket takes every address, so the local socket,
// UDP to the address or to loopback, and a broadcast on kvxbcast all reach
// the monitor; every UDP answer names the host's one address, the local
// socket's answer none.
TEST(NetworkIntake, AnswersSystemInfoOnEveryWay) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    const std::string addr = HostAddress();

    ClientSocket local;
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(local, LocalEndpoint(), Code, r, AnswerMs));
    ExpectSystemInfo(r, MsgSystemInfo, "", 1);

    ClientSocket udp;
    ASSERT_EQ(OpenUdpSocket(udp), 0);
    ASSERT_EQ(SendMsg(udp, UdpEndpoint(addr, KvxPort), LoginRequest(MsgDirectSystemInfo, "wrong")),
              0);
    ASSERT_TRUE(ReceiveAnswer(udp, MsgDirectSystemInfo, r, AnswerMs));
    EXPECT_EQ(r.FromAddress, addr);
    EXPECT_EQ(r.FromPort, KvxPort);
    ExpectSystemInfo(r, MsgDirectSystemInfo, addr, 0);

    ASSERT_TRUE(Login(udp, UdpEndpoint("127.0.0.1", KvxPort), Code, r, AnswerMs));
    EXPECT_EQ(r.FromPort, KvxPort);
    ExpectSystemInfo(r, MsgSystemInfo, addr, 1);

    ClientSocket bcast;
    ASSERT_EQ(OpenUdpSocket(bcast, "0.0.0.0", 0, true), 0);
    ASSERT_EQ(SendMsg(bcast, UdpEndpoint(BroadcastOf(addr), KvxBcastPort),
                      LoginRequest(MsgSystemInfo, Code)),
              0);
    ASSERT_TRUE(ReceiveAnswer(bcast, MsgSystemInfo, r, AnswerMs));
    EXPECT_EQ(r.FromAddress, addr);
    EXPECT_EQ(r.FromPort, KvxPort);
    ExpectSystemInfo(r, MsgSystemInfo, addr, 1);
    // One interface, one answer: a second would already be here.
    EXPECT_TRUE(NothingArrives(bcast, 0));
}

// Frames with another mark or a nonzero status are dropped whole: no
// answer, and the setting they carry is not taken.
TEST(NetworkIntake, DropsFramesWithBadMarkOrStatus) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(30), {}, inst, proc));
    std::vector<std::uint8_t> cfgBefore;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "kvx.cfg"), cfgBefore));

    struct Way {
        const char* name;
        bool local;
    };
    for (const Way way : {Way{"local", true}, Way{"udp", false}}) {
        SCOPED_TRACE(way.name);
        ClientSocket sock;
        ASSERT_EQ(way.local ? OpenLocalSocket(sock) : OpenUdpSocket(sock), 0);
        const Endpoint to = way.local ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);
        Received r;
        ASSERT_TRUE(Login(sock, to, Code, r, AnswerMs));  // so that 10 would be taken
        ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);

        const std::uint8_t timing[4] = {99, 0, 7, 0};
        struct Bad {
            std::uint8_t mark, status;
        };
        for (const Bad bad : {Bad{0xFD, 0}, Bad{0x00, 0}, Bad{0xFE, 1}, Bad{0xFE, 17}}) {
            SCOPED_TRACE(testing::Message()
                         << "mark " << int(bad.mark) << " status " << int(bad.status));
            MonitorMsg msg = MakeRequest(MsgSetShutdownTiming, timing, sizeof timing);
            msg.Mark = bad.mark;
            msg.Status = bad.status;
            EXPECT_TRUE(DroppedWithoutAnswer(sock, to, &msg, sizeof msg));
            ASSERT_TRUE(Exchange(sock, to, MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
            EXPECT_EQ(Word(r, 0), 30);
        }
    }
    std::vector<std::uint8_t> cfgAfter;
    ASSERT_TRUE(ReadFileBytes(InstallPath(inst, "kvx.cfg"), cfgAfter));
    EXPECT_EQ(cfgAfter, cfgBefore);

    // The same request as a proper frame is taken: the test could see a change.
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    Received r;
    ASSERT_TRUE(Login(sock, LocalEndpoint(), Code, r, AnswerMs));
    const std::uint8_t timing[4] = {99, 0, 7, 0};
    ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgSetShutdownTiming, timing, sizeof timing, r,
                         AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    ASSERT_TRUE(Exchange(sock, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
    EXPECT_EQ(Word(r, 0), 99);
    EXPECT_EQ(Word(r, 2), 7);
}

// What could start an exchange that keeps itself going gets no answer: a
// datagram shorter than a whole frame (it used to be read as a frame with
// zeros behind what came, and answered with 512 bytes), a frame that
// carries the answers' mark (an answer, ours or another monitor's, sent
// back), and a request from a system service's port (echo 7, daytime 13,
// chargen 19, DNS 53, NTP 123), which may answer whatever comes. Behind a
// whole frame's answer the request's bytes come back, but in the cookie's
// place the mark.
TEST(NetworkIntake, NoAnswerToWhatCouldStartAnExchange) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(30), {}, inst, proc));
    std::uint8_t garbage[PayloadSize];
    std::memset(garbage, 0xAA, sizeof garbage);
    const MonitorMsg whole = MakeRequest(MsgGetShutdownTiming, garbage, sizeof garbage);
    MonitorMsg marked = MakeRequest(MsgGetShutdownTiming);
    PutAnswerMark(marked.Payload);
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "udp");
        ClientSocket sock;
        ASSERT_EQ(local ? OpenLocalSocket(sock) : OpenUdpSocket(sock), 0);
        const Endpoint to = local ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);

        ASSERT_EQ(SendMsgAsIs(sock, to, whole), 0);
        Received full;
        ASSERT_TRUE(ReceiveAnswer(sock, MsgGetShutdownTiming, full, AnswerMs));
        EXPECT_EQ(Word(full, 0), 30);
        EXPECT_EQ(full.Payload[4], 0xAA);
        EXPECT_EQ(full.Payload[PayloadCookieOffset - 1], 0xAA);
        EXPECT_TRUE(CarriesAnswerMark(full.Payload.data()));
        // The answer itself, sent back, is not taken.
        EXPECT_TRUE(DroppedWithoutAnswer(sock, to, full.Raw.data(), full.Raw.size()));

        for (const std::size_t size : {std::size_t{1}, std::size_t{3}, sizeof whole - 1}) {
            SCOPED_TRACE(testing::Message() << size << " bytes");
            EXPECT_TRUE(DroppedWithoutAnswer(sock, to, &whole, size));
        }
        EXPECT_TRUE(DroppedWithoutAnswer(sock, to, &marked, sizeof marked));
    }

    // From a system service's port: the answer to a console's request sent
    // after it comes first, and nothing to the service.
    ClientSocket console;
    ASSERT_EQ(OpenUdpSocket(console), 0);
    const Endpoint to = UdpEndpoint(HostAddress(), KvxPort);
    for (const int port : {7, 13, 19, 53, 123, 1023}) {
        SCOPED_TRACE(testing::Message() << "from port " << port);
        ClientSocket service;
        ASSERT_EQ(OpenUdpSocket(service, HostAddress(), static_cast<std::uint16_t>(port)), 0);
        ASSERT_EQ(SendMsg(service, to, MakeRequest(MsgGetShutdownTiming)), 0);
        Received r;
        ASSERT_TRUE(Exchange(console, to, MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
        EXPECT_TRUE(NothingArrives(service, 100));
    }
    // The first port above them is a console's like any other.
    ClientSocket user;
    ASSERT_EQ(OpenUdpSocket(user, HostAddress(), 1024), 0);
    Received r;
    ASSERT_TRUE(Exchange(user, to, MsgGetShutdownTiming, nullptr, 0, r, AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
}

// The kvxbcast socket is for discovery only: anything but message 0 there
// is dropped, even message 84 and requests that the kvx port answers.
TEST(NetworkIntake, BroadcastPortTakesOnlyDiscovery) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    const Endpoint bcastPort = UdpEndpoint(HostAddress(), KvxBcastPort);
    for (const std::uint8_t type : {MsgGetUpsIdentity, MsgDirectSystemInfo, MsgGetShutdownTiming}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        const MonitorMsg msg = LoginRequest(type, Code);
        ASSERT_EQ(SendMsg(sock, bcastPort, msg), 0);
        ASSERT_EQ(SendMsg(sock, bcastPort, LoginRequest(MsgSystemInfo, Code)), 0);
        const std::vector<Received> got = CollectUntilAnswer(sock, MsgSystemInfo);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Type, MsgSystemInfo);
    }
}

// Types only the monitor itself may ask for are refused from the network;
// a system shutdown asked for by a console never runs.
TEST(NetworkIntake, InternalTypesAreRefused) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    const Endpoint to = UdpEndpoint(HostAddress(), KvxPort);
    const std::uint8_t payload[6] = {1, 0, 2, 0, 3, 0};
    for (const std::uint8_t type : {MsgShutdownSystem, MsgSegmentCommand, MsgComputerCommand}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        Received r;
        ASSERT_TRUE(Exchange(sock, to, type, payload, sizeof payload, r, AnswerMs));
        EXPECT_EQ(r.Status, StatusBadRequest);
        EXPECT_EQ(std::memcmp(r.Payload.data(), payload, sizeof payload), 0);
    }
    EXPECT_TRUE(SystemShutdownLines(inst).empty());
    EXPECT_TRUE(RecordedCalls(inst, "shutdown").empty());
    EXPECT_TRUE(MonitorRunning(proc));
}

// Joins, leaves and countdown reports are group traffic that is never
// answered; a member query is.
TEST(NetworkIntake, GroupMessagesGetNoAnswer) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    ClientSocket sock;
    ASSERT_EQ(OpenUdpSocket(sock), 0);
    const Endpoint to = UdpEndpoint(HostAddress(), KvxPort);
    for (const std::uint8_t type : {MsgJoinGroup, MsgLeaveGroup, MsgCountdownReport}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        const MonitorMsg msg = MakeRequest(type);
        EXPECT_TRUE(DroppedWithoutAnswer(sock, to, &msg, sizeof msg));
    }
    // Nobody has joined: slot 0 is free; there is no slot 64.
    Received r;
    const std::uint8_t slot[2] = {0, 0};
    ASSERT_TRUE(Exchange(sock, to, MsgGetMember, slot, sizeof slot, r, AnswerMs));
    EXPECT_EQ(r.Status, StatusOk);
    EXPECT_EQ(r.Payload[2], 0);
    const std::uint8_t past[2] = {64, 0};
    ASSERT_TRUE(Exchange(sock, to, MsgGetMember, past, sizeof past, r, AnswerMs));
    EXPECT_EQ(r.Status, StatusBadRequest);
}

// The monitor tells senders apart by address and port (UDP) and by socket
// name (local): a login holds only for the sender that made it.
TEST(NetworkIntake, LoginHoldsOnlyForItsSender) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(30), {}, inst, proc));
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "udp");
        ClientSocket in, out;
        ASSERT_EQ(local ? OpenLocalSocket(in) : OpenUdpSocket(in), 0);
        ASSERT_EQ(local ? OpenLocalSocket(out) : OpenUdpSocket(out), 0);
        const Endpoint to = local ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);
        Received r;
        ASSERT_TRUE(Login(in, to, Code, r, AnswerMs));
        ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);

        const std::uint8_t timing[4] = {45, 0, 6, 0};
        ASSERT_TRUE(Exchange(out, to, MsgSetShutdownTiming, timing, sizeof timing, r, AnswerMs));
        EXPECT_EQ(r.Status, StatusAccessDenied);
        ASSERT_TRUE(Exchange(in, to, MsgSetShutdownTiming, timing, sizeof timing, r, AnswerMs));
        EXPECT_EQ(r.Status, StatusOk);
    }
}

// The sockets are not handed down to the commands the monitor starts.
TEST(NetworkIntake, SocketsAreClosedOnExec) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    const std::string dir = "/proc/" + std::to_string(proc.Pid);
    int sockets = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[256] = {};
        const std::string path = dir + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0 || std::strncmp(link, "socket:", 7) != 0) continue;
        ++sockets;
        const std::string info = ReadFileText(dir + "/fdinfo/" + std::to_string(fd));
        const std::size_t at = info.find("flags:");
        ASSERT_NE(at, std::string::npos) << info;
        const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
        EXPECT_NE(flags & 02000000UL, 0u) << "socket fd " << fd << " is inherited by children";
    }
    EXPECT_EQ(sockets, 3);  // kvx, kvxbcast and "/tmp/s.kvx" on a host with one address
}

// The group file is read before the sockets: without it, or with an
// unknown role, the monitor ends; a member role (2, 3) runs without any
// socket at all.
TEST(NetworkGroupFile, DecidesWhetherSocketsOpen) {
    const std::string unreadable =
        "Keelvolt - Fatal Error\nUnable to read group ID file. Reinstall Keelvolt and try again.\n";
    const std::string badRole = "Keelvolt - Fatal Error\nUnable to initialize IPC operations.\n";
    struct Case {
        const char* name;
        int role;  // -1: no file, -2: a file one byte short
        std::string stderrText;
    };
    const std::vector<Case> fatal = {{"missing", -1, unreadable},
                                     {"short", -2, unreadable},
                                     {"role 0", 0, badRole},
                                     {"role 4", 4, badRole}};
    for (const Case& c : fatal) {
        SCOPED_TRACE(c.name);
        InstallSpec spec = Spec();
        spec.WriteGroup = c.role >= 0;
        spec.Group.GroupRole = static_cast<std::uint8_t>(c.role < 0 ? 1 : c.role);
        Installation inst;
        MonitorProcess proc;
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        if (c.role == -2) {
            const GroupFile group = DefaultGroupFile("Lab");
            ASSERT_EQ(WriteInstallFile(inst, "kvx.grp", &group, sizeof group - 1), FixtureOk);
        }
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
        ASSERT_TRUE(WaitMonitorExit(proc, StartMs));
        EXPECT_EQ(MonitorStderr(proc), c.stderrText);
        EXPECT_EQ(MonitorExitCode(proc), 2);
        EXPECT_FALSE(PathExists(MonitorSocketPath));
    }

    for (const int role : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "role " << role);
        InstallSpec spec = Spec();
        spec.Group.GroupRole = static_cast<std::uint8_t>(role);
        Installation inst;
        MonitorProcess proc;
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
        // A role with networking opens its sockets in the first pass, at
        // once; a second without any is a long margin.
        EXPECT_FALSE(WaitFor([] { return PathExists(MonitorSocketPath); }, 1000));
        EXPECT_TRUE(MonitorRunning(proc));
        ClientSocket kvxPort, bcastPort;
        EXPECT_EQ(OpenUdpSocket(kvxPort, "0.0.0.0", KvxPort), 0);
        EXPECT_EQ(OpenUdpSocket(bcastPort, "0.0.0.0", KvxBcastPort), 0);
        StopMonitor(proc);
    }
}

// With -StandAlone the monitor serves "/tmp/s.kvx" and takes no UDP port.
TEST(NetworkStandAlone, ServesOnlyTheLocalSocket) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {"-StandAlone"}, inst, proc));
    ClientSocket local;
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(local, LocalEndpoint(), Code, r, AnswerMs));
    ExpectSystemInfo(r, MsgSystemInfo, "", 1);

    // Both ports are free for anyone else: the monitor holds neither.
    ClientSocket kvxPort, bcastPort;
    EXPECT_EQ(OpenUdpSocket(kvxPort, "0.0.0.0", KvxPort), 0);
    EXPECT_EQ(OpenUdpSocket(bcastPort, "0.0.0.0", KvxBcastPort), 0);
}

// A second monitor on the same host stops with "already running" and exit
// status 2, whatever mode either runs in; the first keeps its sockets and
// answers as before.
TEST(NetworkSecondMonitor, EndsAndLeavesTheFirstRunning) {
    struct Case {
        std::vector<std::string> first, second;
    };
    const std::vector<Case> cases = {
        {{"-StandAlone"}, {"-StandAlone"}},
        {{}, {}},
        {{"-StandAlone"}, {}},
        {{}, {"-StandAlone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "first " << (c.first.empty() ? "controller" : "-StandAlone") << ", second "
                     << (c.second.empty() ? "controller" : "-StandAlone"));
        Installation firstInst, secondInst;
        MonitorProcess first, second;
        ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(30), c.first, firstInst, first));

        ASSERT_EQ(CreateInstallation(Spec(45), secondInst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        opts.Args = c.second;
        ASSERT_EQ(StartMonitor(secondInst, opts, second), FixtureOk);
        ASSERT_TRUE(WaitMonitorExit(second, StartMs));
        EXPECT_EQ(MonitorExitCode(second), 2);
        EXPECT_EQ(MonitorStderr(second), "Keelvolt Power Monitor is already running.\n");

        ASSERT_TRUE(MonitorRunning(first));
        ClientSocket local;
        ASSERT_EQ(OpenLocalSocket(local), 0);
        Received r;
        ASSERT_TRUE(Exchange(local, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, r,
                             AnswerMs));
        EXPECT_EQ(Word(r, 0), 30) << "the answer must come from the first monitor";
        if (c.first.empty()) {
            ClientSocket udp;
            ASSERT_EQ(OpenUdpSocket(udp), 0);
            ASSERT_TRUE(Exchange(udp, UdpEndpoint(HostAddress(), KvxPort), MsgGetShutdownTiming,
                                 nullptr, 0, r, AnswerMs));
            EXPECT_EQ(Word(r, 0), 30);
        }
        StopMonitor(first);
    }
}

// What a start may write into an installation's logs: kvx.log and kvx.tzk
// as they are, and the data log's "Log started" lines (its other lines come
// on their own half hours).
struct LogState {
    std::vector<std::uint8_t> Power, Battery;
    int DataStarts = 0;
    bool operator==(const LogState&) const = default;
};

LogState LogsOf(const Installation& inst) {
    LogState s;
    ReadFileBytes(InstallPath(inst, "kvx.log"), s.Power);
    ReadFileBytes(InstallPath(inst, "kvx.tzk"), s.Battery);
    if (DIR* d = opendir(InstallPath(inst, "Log").c_str())) {
        while (const dirent* e = readdir(d)) {
            std::vector<std::uint8_t> day;
            if (e->d_name[0] == '.' ||
                !ReadFileBytes(InstallPath(inst, std::string("Log/") + e->d_name), day))
                continue;
            const std::string text(day.begin(), day.end());
            for (std::size_t at = text.find("Log started"); at != std::string::npos;
                 at = text.find("Log started", at + 1))
                ++s.DataStarts;
        }
        closedir(d);
    }
    return s;
}

// A second start in the installation of a monitor that runs ends with
// "already running" before it touches anything of the first: the first's
// power, battery and data logs gain no record (a start used to log "Power
// monitor started" and the logs' start lines), and a console's alert edit
// under way stays. Every build; the member keeps no logs.
TEST(NetworkSecondMonitor, WritesNothingOfTheRunningMonitor) {
    for (const char* build : {"Kvxc", "Kvxs", "Kvxm"}) {
        SCOPED_TRACE(build);
        const bool logs = std::string(build) != "Kvxm";
        InstallSpec spec = Spec();
        spec.Config.LogRate = 1800;
        Installation inst;
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram(std::string("monitor/builds/") + build);
        MonitorProcess first, second;
        ASSERT_EQ(StartMonitor(inst, opts, first), FixtureOk);
        ClientSocket local;
        Received r;
        ASSERT_TRUE(OpenAndLogIn(first, local, Code, r, StartMs, 200)) << MonitorStderr(first);
        // Without a UPS link the first scan logs the closed port a moment
        // after the start: the logs are taken after it.
        const auto portClosedLogged = [&] {
            for (const PowerLogRecord& rec : PowerLogRecords(inst))
                if (rec.LogEvent == EventPortClosedLinkChange) return true;
            return false;
        };
        if (logs) {
            ASSERT_TRUE(WaitFor(portClosedLogged, StepMs));
        }
        const std::string edit = InstallPath(inst, "alert.tmp");
        ASSERT_TRUE(WriteFileText(edit, "a console's edit"));
        const LogState before = LogsOf(inst);
        if (logs) {
            EXPECT_FALSE(before.Power.empty());
            EXPECT_FALSE(before.Battery.empty());
            EXPECT_EQ(before.DataStarts, 1);
        }

        ASSERT_EQ(StartMonitor(inst, opts, second), FixtureOk);
        ASSERT_TRUE(WaitMonitorExit(second, StartMs));
        EXPECT_EQ(MonitorExitCode(second), 2);
        EXPECT_EQ(MonitorStderr(second), "Keelvolt Power Monitor is already running.\n");
        EXPECT_TRUE(LogsOf(inst) == before);
        EXPECT_EQ(ReadFileText(edit), "a console's edit");
        EXPECT_TRUE(MonitorRunning(first));
        EXPECT_EQ(AskLocal(local, MsgGetShutdownTiming, nullptr, 0, AnswerMs).Status, StatusOk);
        StopMonitor(first);
    }
}

// A kvx or kvxbcast port that another program holds counts as a monitor
// already running, and "/tmp/s.kvx" is left alone.
TEST(NetworkSecondMonitor, EndsWhenAPortIsTaken) {
    for (const std::uint16_t port : {KvxPort, KvxBcastPort}) {
        SCOPED_TRACE(testing::Message() << "port " << port);
        ClientSocket holder;
        ASSERT_EQ(OpenUdpSocket(holder, "0.0.0.0", port), 0);
        Installation inst;
        MonitorProcess proc;
        ASSERT_EQ(CreateInstallation(Spec(), inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
        ASSERT_TRUE(WaitMonitorExit(proc, StartMs));
        EXPECT_EQ(MonitorExitCode(proc), 2);
        EXPECT_EQ(MonitorStderr(proc), "Keelvolt Power Monitor is already running.\n");
        EXPECT_FALSE(PathExists(MonitorSocketPath));
    }
}

// A "/tmp/s.kvx" that nobody serves any more (a monitor that was killed)
// is taken over.
TEST(NetworkSecondMonitor, TakesOverAStaleLocalSocket) {
    {
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, MonitorSocketPath);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
        ASSERT_TRUE(PathExists(MonitorSocketPath));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-StandAlone"}, std::vector<std::string>{}}) {
        Installation inst;
        MonitorProcess proc;
        ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), args, inst, proc));
        ClientSocket local;
        ASSERT_EQ(OpenLocalSocket(local), 0);
        Received r;
        EXPECT_TRUE(Exchange(local, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, r,
                             AnswerMs));
        // Killed without a chance to clean up: the next start finds the name stale.
        ASSERT_EQ(kill(proc.Pid, SIGKILL), 0);
        ASSERT_TRUE(WaitMonitorExit(proc, StartMs));
        ASSERT_TRUE(PathExists(MonitorSocketPath));
    }
}

// ---------------------------------------------------------------------------
// On a host with two interfaces (registered separately with a second
// address; skipped on a host with one).

void RequireTwoInterfaces(std::string& second) {
    const std::vector<std::string> extra = ExtraAddresses();
    if (extra.empty()) GTEST_SKIP() << "needs a host with a second interface";
    second = extra[0];
}

// A discovery is answered once, through the interface it reached, the
// answer coming from and naming that interface's address: a broadcast on
// each network, and one sent to either address's discovery port; direct
// requests are answered through the interface they came to.
TEST(NetworkTwoInterfaces, EachDiscoveryIsAnsweredOnceByTheInterfaceItReached) {
    std::string second;
    RequireTwoInterfaces(second);
    if (IsSkipped()) return;
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    const std::string first = HostAddress();

    for (const std::string& net : {first, second}) {
        for (const bool broadcast : {true, false}) {
            const std::string to = broadcast ? BroadcastOf(net) : net;
            SCOPED_TRACE("discovery to " + to);
            ClientSocket sock;
            ASSERT_EQ(OpenUdpSocket(sock, "0.0.0.0", 0, true), 0);
            ASSERT_EQ(SendMsg(sock, UdpEndpoint(to, KvxBcastPort),
                              LoginRequest(MsgSystemInfo, Code)),
                      0);
            Received r;
            ASSERT_TRUE(ReceiveAnswer(sock, MsgSystemInfo, r, AnswerMs));
            EXPECT_EQ(r.FromAddress, net);
            EXPECT_EQ(r.FromPort, KvxPort);
            ExpectSystemInfo(r, MsgSystemInfo, net, 1);
            // Sent after it: its answer comes after any second answer to
            // the discovery.
            ASSERT_EQ(SendMsg(sock, UdpEndpoint(net, KvxPort), MakeRequest(MsgGetShutdownTiming)),
                      0);
            const std::vector<Received> after = CollectUntilAnswer(sock, MsgGetShutdownTiming);
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].Type, MsgGetShutdownTiming);
        }
    }

    for (const std::string& address : {first, second}) {
        ClientSocket udp;
        ASSERT_EQ(OpenUdpSocket(udp), 0);
        Received r;
        ASSERT_TRUE(Login(udp, UdpEndpoint(address, KvxPort), Code, r, AnswerMs));
        EXPECT_EQ(r.FromAddress, address);
        ExpectSystemInfo(r, MsgSystemInfo, address, 1);
    }
    // The local socket has no address of its own to name.
    ClientSocket local;
    ASSERT_EQ(OpenLocalSocket(local), 0);
    Received r;
    ASSERT_TRUE(Login(local, LocalEndpoint(), Code, r, AnswerMs));
    ExpectSystemInfo(r, MsgSystemInfo, "", 1);
}

// A datagram from one of this host's addresses and the kvx port is the
// monitor's own (or a local peer's) traffic and gets no answer; the same
// from another port is a console's request. With two interfaces the kvx
// sockets are bound to the interface addresses, so the test can take port
// 3069 on loopback.
TEST(NetworkTwoInterfaces, OwnDatagramsAreNotAnswered) {
    std::string second;
    RequireTwoInterfaces(second);
    if (IsSkipped()) return;
    Installation inst;
    MonitorProcess proc;
    ASSERT_NO_FATAL_FAILURE(StartKvxc(Spec(), {}, inst, proc));
    const Endpoint to = UdpEndpoint(HostAddress(), KvxPort);

    ClientSocket own, console;
    ASSERT_EQ(OpenUdpSocket(own, "127.0.0.1", KvxPort), 0);
    ASSERT_EQ(OpenUdpSocket(console, "127.0.0.1", KvxPort + 1), 0);
    for (const std::uint8_t type : {MsgGetShutdownTiming, MsgSystemInfo}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        ASSERT_EQ(SendMsg(own, to, LoginRequest(type, Code)), 0);
        // Sent after it to the same socket: once its answer is here, an
        // answer to the first would be too.
        Received r;
        ASSERT_TRUE(Exchange(console, to, type, nullptr, 0, r, AnswerMs));
        EXPECT_TRUE(NothingArrives(own, 0));
    }
}

// The harness's host on a second network, through the link to the peer
// host beta (10.78.1.1 here, 10.78.1.2 there), its name still giving the
// one address its installer prints: the kvx socket takes every address. A
// console on beta reaches the printed address only through this host's
// other address, which a plain answer would leave from; the console takes
// only an answer from the address it asked. So every answer comes from the
// address asked, and a discovery broadcast's from the interface it came in
// on, naming the printed address. A member's sockets answer the same way.
TEST(NetworkTwoNetworks, AnswersLeaveFromTheAddressAsked) {
    PeerHost beta;
    ASSERT_TRUE(beta.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
    const std::string printed = HostAddress();
    for (const std::string build : {"Kvxc", "Kvxm"}) {
        SCOPED_TRACE(build);
        InstallSpec spec = Spec();
        if (build == "Kvxm") {
            spec.Group = GroupFile{};
            CopyText(spec.Group.ControllerHost, sizeof spec.Group.ControllerHost, "10.77.0.9");
            CopyText(spec.Group.ControllerPort, sizeof spec.Group.ControllerPort, "3069");
            spec.Group.GroupRole = 1;
        }
        Installation inst;
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/" + build);
        MonitorProcess proc;
        ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
        ClientSocket local;
        Received r;
        ASSERT_TRUE(OpenAndLogIn(proc, local, Code, r, StartMs, 500)) << MonitorStderr(proc);

        for (const std::string& asked : {printed, std::string("10.78.1.1")}) {
            SCOPED_TRACE("asked at " + asked);
            ClientSocket console;
            ASSERT_EQ(beta.OpenUdp(console, "10.78.1.2", 0), 0);
            for (const std::uint8_t type : {MsgSystemInfo, MsgGetShutdownTiming}) {
                ASSERT_EQ(SendMsg(console, UdpEndpoint(asked, KvxPort), LoginRequest(type, Code)),
                          0);
                ASSERT_TRUE(ReceiveAnswer(console, type, r, AnswerMs)) << int(type);
                EXPECT_EQ(r.FromAddress, asked) << int(type);
                EXPECT_EQ(r.FromPort, KvxPort) << int(type);
            }
        }

        ClientSocket bcast;
        ASSERT_EQ(beta.OpenUdp(bcast, "10.78.1.2", 0), 0);
        ASSERT_EQ(SetBroadcast(bcast, true), 0);
        ASSERT_EQ(SendMsg(bcast, UdpEndpoint("10.78.1.255", KvxBcastPort),
                          LoginRequest(MsgSystemInfo, Code)),
                  0);
        ASSERT_TRUE(ReceiveAnswer(bcast, MsgSystemInfo, r, AnswerMs));
        EXPECT_EQ(r.FromAddress, "10.78.1.1");
        EXPECT_EQ(r.FromPort, KvxPort);
        EXPECT_STREQ(SystemInfoOf(r).NetworkAddressText, printed.c_str());
        EXPECT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
        StopMonitor(proc);
    }
}

}  // namespace
