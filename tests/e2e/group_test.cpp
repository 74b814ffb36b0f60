// The controller's side of a UPS group end to end: a real Kvxc on the
// harness's private host "alpha" (10.77.0.1) with the simulated ASCII UPS on
// a pseudo-terminal, and fake members: UDP sockets opened in the network
// namespace of the peer host "beta" (kvx-peer-host), bound to one of its
// addresses and the kvx port, that send what a member sends and receive
// what the controller pushes. Beta reaches alpha's 10.77.0.1 only through
// its link to alpha's second address, so a push that left from the route's
// address would show.
//
// Run only through tests/harness/kvx-isolate (see group.cmake).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/group_peer.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Code = "Group";
constexpr const char* Controller = "10.77.0.1";
constexpr int WinkSeconds = 2;
constexpr int LeadSeconds = 30;
constexpr int AskMs = 5000;
constexpr int PushMs = 5000;
// A push may take this many times as long as the test's first join took
// (joined and settled, two pushes and a round trip): some 20 ms quietly,
// seconds beside heavy load.
constexpr int JoinsPerPushWait = 4;
constexpr std::size_t ComputerFileSize = ComputerTableEntries * sizeof(ComputerEntry);

// A fake member: a socket on beta, bound to its address and a port, and
// what a member knows of the group's authenticator.
struct Member {
    ClientSocket Sock;
    // The same address at a console's port, for the queries a test asks
    // (the controller hears from a kvx port only the group's exchanges).
    ClientSocket Query;
    std::string Address;
    FakeMember Peer{Code};
};

JoinRecord JoinOf(const std::string& address, const char* port = "3069") {
    JoinRecord r = {};
    std::memcpy(r.Address, address.data(), address.size() < 31 ? address.size() : 31);
    std::memcpy(r.Port, port, strnlen(port, sizeof r.Port));
    return r;
}

bool SendTo(Member& m, std::uint8_t type, const void* payload = nullptr, std::size_t size = 0,
            std::uint8_t status = StatusOk) {
    MonitorMsg msg = MakeRequest(type, payload, size);
    msg.Status = status;
    return SendMsgAsIs(m.Sock, UdpEndpoint(Controller, KvxPort), msg) == 0;
}

// A join, leave or report as the member seals it.
bool SendSealed(Member& m, std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
    return SendMsgAsIs(m.Sock, UdpEndpoint(Controller, KvxPort),
                       m.Peer.Frame(type, payload, size)) == 0;
}

bool SendJoin(Member& m, const JoinRecord& r) { return SendSealed(m, MsgJoinGroup, &r, sizeof r); }
bool SendJoin(Member& m) { return SendJoin(m, JoinOf(m.Address)); }

// The next datagram of the given type (others are passed over).
bool WaitFrame(Member& m, std::uint8_t type, Received& out, int ms = PushMs) {
    const Clock::time_point deadline = DeadlineIn(ms);
    while (ReceiveAny(m.Sock, out, MsLeft(deadline)))
        if (out.Type == type) return true;
    return false;
}

// Joins as a member does: the join, and again at once when the code's push
// brings a challenge the join did not echo (a first join, or one the
// controller no longer knows). Afterwards the controller has the member,
// and its alarm table is on the way when the UPS has been read. `code`
// gets the last push 3; each push is waited for up to `ms`.
bool Join(Member& m, const JoinRecord& r, Received* code = nullptr, int ms = PushMs) {
    for (int tries = 0; tries < 3; ++tries) {
        Received push;
        if (!SendJoin(m, r) || !WaitFrame(m, MsgSetAccessCode, push, ms) || !m.Peer.Take(push))
            return false;
        if (code) *code = push;
        if (!m.Peer.WantsJoin()) return true;
    }
    return false;
}

bool Join(Member& m, Received* code = nullptr) { return Join(m, JoinOf(m.Address), code); }

// A datagram the member takes as its controller's: from alpha's kvx
// address and port, a whole frame with status 0.
void ExpectPush(const Received& r, std::uint8_t type) {
    EXPECT_EQ(r.Type, type);
    EXPECT_EQ(r.Mark, MsgMark);
    EXPECT_EQ(r.Status, StatusOk);
    EXPECT_EQ(r.Raw.size(), static_cast<std::size_t>(MsgSize));
    EXPECT_EQ(r.FromAddress, Controller);
    EXPECT_EQ(r.FromPort, KvxPort);
}

// A push 3 that carries nothing: no code, no table's tag, no authenticator.
bool IsBlankCodePush(const Received& r) {
    if (r.Type != MsgSetAccessCode || r.Raw.size() != static_cast<std::size_t>(MsgSize))
        return false;
    return std::all_of(r.Raw.begin() + 3, r.Raw.end(), [](std::uint8_t b) { return b == 0; });
}

AlarmTable TableOf(const Received& r) {
    AlarmTable t;
    std::memcpy(&t, r.Payload.data(), sizeof t);
    return t;
}

bool ShowsFailure(const Received& r) {
    return r.Type == MsgAlarmTable &&
           TableOf(r).AlarmState[AlarmUtilityFailure] == SeverityCritical;
}

// The next alarm table that shows (or no longer shows) the utility failure.
bool WaitTable(Member& m, bool failure, int ms = 10000) {
    const Clock::time_point deadline = DeadlineIn(ms);
    Received r;
    while (WaitFrame(m, MsgAlarmTable, r, MsLeft(deadline)))
        if (ShowsFailure(r) == failure) return true;
    return false;
}

// Sends a member query from the member's address and waits for its
// answer: whatever the member sent before it has been taken by then.
bool RoundTrip(Member& m) {
    const std::uint16_t slot = 0;
    Received r;
    return SendMsgAsIs(m.Query, UdpEndpoint(Controller, KvxPort),
                       MakeRequest(MsgGetMember, &slot, sizeof slot)) == 0 &&
           ReceiveAnswer(m.Query, MsgGetMember, r, AskMs);
}

bool Report(Member& m, std::uint16_t minutes, std::uint16_t lead) {
    const CountdownReport r = {minutes, lead};
    return SendSealed(m, MsgCountdownReport, &r, sizeof r) && RoundTrip(m);
}

ComputerEntry Computer(const std::string& address, int segment, const char* port = "3069") {
    ComputerEntry e = {};
    std::memcpy(e.ComputerAddress, address.data(), address.size());
    std::memcpy(e.ComputerPort, port, strnlen(port, JoinPortSize));
    e.ComputerSegment = static_cast<std::int16_t>(segment);
    return e;
}

MemberRecord MemberOf(int slot, const std::string& address, const char* port = "3069") {
    MemberRecord r = {};
    r.Slot = static_cast<std::uint16_t>(slot);
    r.InUse = address.empty() ? 0 : 1;
    std::memcpy(r.Address, address.data(), address.size());
    if (!address.empty()) std::memcpy(r.Port, port, strnlen(port, sizeof r.Port));
    return r;
}

template <typename T>
std::vector<std::uint8_t> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

// kvx.cmp as it should read: this computer's empty entry 0, then these.
std::vector<std::uint8_t> ComputerFile(const std::vector<ComputerEntry>& members) {
    std::vector<std::uint8_t> bytes(ComputerFileSize, 0);
    for (std::size_t i = 0; i < members.size(); ++i)
        std::memcpy(bytes.data() + (i + 1) * sizeof(ComputerEntry), &members[i],
                    sizeof(ComputerEntry));
    return bytes;
}

std::vector<std::uint8_t> PowerCommand(int segment, int restart, std::size_t* size) {
    UpsPowerCommand c{};
    MakeAccessCode(c.AccessCode, Code);
    c.Segment = static_cast<std::uint16_t>(segment);
    c.RestartAfter = static_cast<std::uint16_t>(restart < 0 ? 0 : restart);
    *size = restart < 0 ? UpsPowerCommandShortSize : sizeof c;
    return Bytes(c);
}

// A UPS with two load segments that it switches, times and lets run down
// one by one.
AsciiUpsProfile SegmentedUps() {
    AsciiUpsProfile p;
    p.Commands.push_back("UP??");
    p.GroupBits = 0x01;
    p.Capability[0] = 0x9C;
    p.SubFrameSegments = 2;
    return p;
}

// The switch-off of load segment 1 alone (its off delay, sub-frame op 4).
bool SwitchesSegmentOne(const std::vector<std::string>& shown) {
    for (const std::string& s : shown)
        if (s.rfind("SF 80 04 03 00", 0) == 0) return true;
    return false;
}

// Console requests from several addresses on beta, each sender far faster
// than the monitor serves them: every client slot stays taken.
class Flood {
public:
    ~Flood() { Stop(); }

    bool Start(PeerHost& peer, const std::vector<std::string>& addresses) {
        for (const std::string& a : addresses) {
            socks_.emplace_back();
            if (peer.OpenUdp(socks_.back(), a, 0) != 0) return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        const std::uint8_t types[] = {MsgGetUpsIdentity, MsgAlarmTable, MsgGetOutputData,
                                      MsgGetInputData, MsgGetBatteryData};
        const Endpoint to = UdpEndpoint(Controller, KvxPort);
        // At most 20 s of it, whatever happens to the test.
        for (int round = 0; !stop_ && round < 4000; ++round) {
            for (ClientSocket& s : socks_) {
                SendMsgAsIs(s, to, MakeRequest(types[round % 5]));
                Received r;
                while (ReceiveAny(s, r, 0)) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<ClientSocket> socks_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

class GroupE2e : public ::testing::Test {
protected:
    std::unique_ptr<AsciiUpsSim> sim_;
    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;
    PeerHost beta_;

    void Start(const AsciiUpsProfile& profile = AsciiUpsProfile(), int countdownMinutes = 3,
               int winkSeconds = WinkSeconds) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        // Beta reaches 10.77.0.1 only through alpha's 10.78.1.1.
        ASSERT_TRUE(beta_.Start("beta", "10.78.1.2/24", "10.78.1.1/24"));
        sim_ = std::make_unique<AsciiUpsSim>(profile);
        ASSERT_EQ(StartAsciiSim(*sim_), 0);
        InstallSpec spec;
        spec.AlertTable = QuietAlertTable();
        spec.Config = DefaultConfig(Code);
        spec.Config.UpsType = 0;
        spec.Config.WinkTime = static_cast<std::uint16_t>(winkSeconds);
        spec.Config.CountdownTime = static_cast<std::uint16_t>(countdownMinutes);
        spec.Config.ShutdownLead = LeadSeconds;
        UseTestLine(spec.Config, sim_->Line.Line.SlavePath);
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock.offset"));
        ASSERT_NO_FATAL_FAILURE(Launch(true));
    }

    // Starts Kvxc in the installation (again); with `wait`, until the UPS
    // is identified.
    void Launch(bool wait) {
        ASSERT_EQ(StartGroupController(inst_, clock_, proc_), FixtureOk);
        if (!wait) return;
        CloseSocket(sock_);
        Received login;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, login, 10000, 200)) << MonitorStderr(proc_);
        ASSERT_TRUE(WaitFor(
            [&] {
                Received a;
                if (!Login(sock_, LocalEndpoint(), Code, a, 2000)) return false;
                const std::uint8_t c = SystemInfoOf(a).UpsClass;
                return c != UpsClassUnknown && c != UpsClassNoLink;
            },
            10000))
            << MonitorStderr(proc_);
    }

    // A monitor that began the system shutdown ignores SIGTERM.
    void TearDown() override {
        StopMonitor(proc_, 1500);
        if (sim_) StopSimulator(sim_->Line);
    }

    std::unique_ptr<Member> NewMember(const std::string& address, std::uint16_t port = KvxPort) {
        auto m = std::make_unique<Member>();
        m->Address = address;
        EXPECT_EQ(beta_.OpenUdp(m->Sock, address, port), 0) << address;
        EXPECT_EQ(beta_.OpenUdp(m->Query, address, 0), 0) << address;
        return m;
    }

    // Joins and takes the two pushes that follow. The test's first join
    // only has to finish: like a member, it joins again while no push
    // comes (a loaded machine may take seconds over it); how long it took
    // sets the pace of the waits that follow.
    void JoinAndSettle(Member& m) {
        Received r;
        if (pushMs_ != 0) {
            ASSERT_TRUE(Join(m, JoinOf(m.Address), nullptr, pushMs_)) << m.Address;
            ASSERT_TRUE(WaitFrame(m, MsgAlarmTable, r, pushMs_)) << m.Address;
            EXPECT_TRUE(m.Peer.Take(r)) << m.Address;
            return;
        }
        const Clock::time_point began = Clock::now();
        const Clock::time_point deadline = DeadlineIn(StepMs);
        bool joined = false;
        while (!joined && MsLeft(deadline) > 0) joined = Join(m);
        ASSERT_TRUE(joined) << m.Address;
        ASSERT_TRUE(WaitFrame(m, MsgAlarmTable, r, MsLeft(deadline))) << m.Address;
        EXPECT_TRUE(m.Peer.Take(r)) << m.Address;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
        pushMs_ = std::max(PushMs, static_cast<int>(JoinsPerPushWait * took.count()));
    }
    int PushWait() const { return pushMs_ != 0 ? pushMs_ : PushMs; }
    // A wait of `ms` on a quiet machine, at the pace the first join set.
    int Paced(int ms) const {
        return pushMs_ <= PushMs ? ms
                                 : static_cast<int>(static_cast<long long>(ms) * pushMs_ / PushMs);
    }

    // How long a push may take once the test's first member has joined:
    // PushMs, or longer when that join took long (0 before it).
    int pushMs_ = 0;

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size, AskMs);
    }

    // The answer to a member query for `slot`, from a console.
    Received Query(int slot) {
        const std::uint16_t word = static_cast<std::uint16_t>(slot);
        return Ask(MsgGetMember, &word, sizeof word);
    }
    void ExpectMember(int slot, const MemberRecord& want) {
        const Received a = Query(slot);
        ASSERT_EQ(a.Status, StatusOk) << slot;
        EXPECT_EQ(std::vector<std::uint8_t>(a.Payload.begin(), a.Payload.begin() + sizeof want),
                  Bytes(want))
            << slot;
    }

    std::vector<std::uint8_t> File(const char* name) {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(inst_, name), bytes);
        return bytes;
    }

    std::size_t Mark() { return sim_->Model.Requests().size(); }
    std::vector<std::string> Sent(std::size_t mark) {
        return ShownRequests(sim_->Model, mark, {"UPDS", "UPDV"});
    }
    std::vector<std::string> Ring() { return EventRingLines(sock_, AskMs); }
    // The ring's lines that end in `tail`.
    int LinesEnding(const std::string& tail) {
        int n = 0;
        for (const std::string& line : Ring())
            n += line.size() >= tail.size() &&
                 line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        return n;
    }
    bool WaitEvent(int code, int ms) { return WaitForEvent(sock_, code, ms, AskMs); }

    // The countdown's last minute passes at once: the delay of the UPS's
    // switch-off as the shutdown begins (fatal failures).
    void SwitchOffDelayAfterTheLastMinute(int* delay) {
        const std::size_t mark = Mark();
        ASSERT_TRUE(MoveClockOn(clock_, 60));
        ASSERT_TRUE(WaitEvent(EventShutdownBegunCode, 10000)) << ::testing::PrintToString(Ring());
        ASSERT_TRUE(WaitFor(
            [&] {
                *delay = LastShutdownDelay(sim_->Model, mark);
                return *delay >= 0;
            },
            10000, 100))
            << ::testing::PrintToString(Sent(mark));
    }

    // Puts a computer on a load segment (message 75); its entry must exist.
    void PutOnSegment(const ComputerEntry& entry) {
        ASSERT_EQ(Ask(MsgSetComputer, &entry, sizeof entry).Status, StatusOk);
    }
    // Once the UPS's segments are known, the computers requests open.
    bool WaitForSegments() {
        return WaitFor(
            [&] {
                const ComputerEntry local = Computer(Controller, 0);
                return Ask(MsgGetComputer, &local, sizeof local).Status == StatusOk;
            },
            15000, 200);
    }
};

}  // namespace

// A first join, which echoes no challenge, gets the code alone (with a
// challenge) and no slot; echoing the challenge, a join gets the access
// code (encrypted, none in its record), then the table, and no answer;
// kvx.cmp and the member table gain the member once, through rejoins, a
// leave and a restart of the controller.
TEST_F(GroupE2e, JoinPushesTheCodeThenTheTableAndRecordsTheMemberOnce) {
    Start();
    auto m = NewMember("10.78.1.2");
    ASSERT_TRUE(SendJoin(*m));
    Received code, table;
    ASSERT_TRUE(ReceiveAny(m->Sock, code, PushMs));
    ExpectPush(code, MsgSetAccessCode);
    ASSERT_TRUE(m->Peer.Take(code));
    EXPECT_TRUE(m->Peer.WantsJoin());
    EXPECT_TRUE(NothingArrives(m->Sock, 500));
    ExpectMember(0, MemberOf(0, ""));
    EXPECT_EQ(File("kvx.cmp"), ComputerFile({}));

    // The controller's challenge moves on every 15 s, also between a join
    // and its pushes. Its clocks moved on by that much, a join echoing the
    // challenge of the push before still brings the code and the table,
    // with the new challenge; as a member does, the test joins again at
    // once and gets the same pushes.
    ASSERT_TRUE(MoveClockOn(clock_, 15));
    bool rolledOver = false;
    const auto joinRound = [&] {
        // Stamped by the controller's clock, which takes the step too.
        const long joined = static_cast<long>(std::time(nullptr));
        if (!SendJoin(*m) || !ReceiveAny(m->Sock, code, PushMs) ||
            !ReceiveAny(m->Sock, table, PushMs)) {
            ADD_FAILURE() << "no pushes";
            return;
        }
        ExpectPush(code, MsgSetAccessCode);
        EXPECT_EQ(std::vector<std::uint8_t>(code.Payload.begin(),
                                            code.Payload.begin() + sizeof(AccessCodePair)),
                  std::vector<std::uint8_t>(sizeof(AccessCodePair), 0));
        EXPECT_TRUE(m->Peer.Take(code));
        EXPECT_EQ(m->Peer.Code(), Code);
        ExpectPush(table, MsgAlarmTable);
        EXPECT_TRUE(m->Peer.Take(table));
        EXPECT_GE(TableOf(table).SentAt, joined);
        EXPECT_LE(TableOf(table).SentAt, static_cast<long>(std::time(nullptr)) + clock_.Seconds);
        EXPECT_EQ(TableOf(table).AlarmState[AlarmCommFailure], SeverityOff);
    };
    // Until the controller has taken its clock's step (it reads it once a
    // second), the pushes carry the challenge the join echoed.
    ASSERT_TRUE(WaitFor(
        [&] {
            joinRound();
            rolledOver = m->Peer.WantsJoin();
            return rolledOver || HasFailure();
        },
        10000, 100));
    ASSERT_TRUE(rolledOver);
    for (int again = 0; again < 3 && m->Peer.WantsJoin() && !HasFailure(); ++again) joinRound();
    EXPECT_FALSE(m->Peer.WantsJoin());
    EXPECT_TRUE(NothingArrives(m->Sock, 500));  // a join has no answer

    const std::vector<std::uint8_t> cmp = ComputerFile({Computer("10.78.1.2", 0)});
    EXPECT_EQ(File("kvx.cmp"), cmp);
    ExpectMember(0, MemberOf(0, "10.78.1.2"));
    ExpectMember(1, MemberOf(1, ""));
    EXPECT_EQ(Query(64).Status, StatusBadRequest);

    // Joined again: the pushes again, the entry as it was.
    ASSERT_TRUE(Join(*m, &code));
    ASSERT_TRUE(ReceiveAny(m->Sock, table, PushMs));
    EXPECT_EQ(code.Type, MsgSetAccessCode);
    EXPECT_EQ(table.Type, MsgAlarmTable);
    EXPECT_TRUE(m->Peer.Take(table));
    EXPECT_EQ(File("kvx.cmp"), cmp);
    ExpectMember(0, MemberOf(0, "10.78.1.2"));
    ExpectMember(1, MemberOf(1, ""));

    // Left: the slot is free, the computer stays.
    ASSERT_TRUE(SendSealed(*m, MsgLeaveGroup));
    ASSERT_TRUE(RoundTrip(*m));
    ExpectMember(0, MemberOf(0, ""));
    EXPECT_EQ(File("kvx.cmp"), cmp);

    // A restarted controller knows the computer when it joins again.
    ASSERT_EQ(StopMonitor(proc_), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    EXPECT_EQ(File("kvx.cmp"), cmp);
    ExpectMember(0, MemberOf(0, "10.78.1.2"));
}

// A join names another address, comes from another port or from a sender
// beyond this host's own networks, carries no authenticator or one made
// with another code: nothing is recorded, and nothing is pushed but, to
// one on-link sender kvx.cmp does not know (once in 5 s for all of them,
// so that a member with another code can tell), a push 3 that carries
// nothing. A join whose texts fill their fields is kept within them.
TEST_F(GroupE2e, JoinsThatDoNotCountGetNothing) {
    Start();
    ASSERT_TRUE(
        beta_.Exec("ip addr add 10.78.1.3/24 dev eth0 && ip addr add 10.78.1.4/24 dev eth0 && "
                   "ip addr add 10.78.1.5/24 dev eth0 && ip addr add 10.79.0.2/32 dev eth0"));
    ASSERT_TRUE(RunHostCommand("ip route add 10.79.0.0/24 via 10.78.1.2"));
    const struct {
        const char* What;
        const char* From;
        std::uint16_t Port;
        const char* Named;
        const char* SealedWith;  // nullptr: no authenticator
    } cases[] = {
        {"another address", "10.78.1.2", KvxPort, "10.78.1.9", Code},
        {"another port", "10.78.1.2", KvxPort + 1, "10.78.1.2", Code},
        {"a routed network", "10.79.0.2", KvxPort, "10.79.0.2", Code},
        {"no authenticator", "10.78.1.4", KvxPort, "10.78.1.4", nullptr},
        {"another code", "10.78.1.5", KvxPort, "10.78.1.5", "Guess"},
    };
    std::vector<std::unique_ptr<Member>> refused;
    for (const auto& c : cases) {
        refused.push_back(NewMember(c.From, c.Port));
        Member& r = *refused.back();
        const JoinRecord join = JoinOf(c.Named);
        if (c.SealedWith) {
            r.Peer.SetCode(c.SealedWith);
            ASSERT_TRUE(SendJoin(r, join)) << c.What;
        } else {
            ASSERT_EQ(SendMsgAsIs(r.Sock, UdpEndpoint(Controller, KvxPort),
                                  UnsealedFrame(MsgJoinGroup, &join, sizeof join)),
                      0);
        }
    }
    // Sent after them: once its pushes are here, theirs would be too.
    auto m = NewMember("10.78.1.3");
    JoinRecord full = JoinOf("10.78.1.3", "65535");
    std::memset(full.Name, 'n', sizeof full.Name);
    ASSERT_TRUE(Join(*m, full));
    Received r;
    ASSERT_TRUE(WaitFrame(*m, MsgAlarmTable, r));
    int blank = 0;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        Received got;
        while (ReceiveAny(refused[i]->Sock, got, 0)) {
            EXPECT_TRUE(IsBlankCodePush(got)) << cases[i].What;
            ++blank;
        }
    }
    EXPECT_LE(blank, 1);

    MemberRecord want = MemberOf(0, "10.78.1.3", "65535");
    std::memset(want.Name, 'n', sizeof want.Name - 1);
    ExpectMember(0, want);
    ExpectMember(1, MemberOf(1, ""));
    ComputerEntry entry = Computer("10.78.1.3", 0, "65535");
    std::memset(entry.ComputerName, 'n', sizeof entry.ComputerName - 1);
    EXPECT_EQ(File("kvx.cmp"), ComputerFile({entry}));
}

// 64 members fill the group. The 64th finds kvx.cmp full (63 members and
// this computer): it gets its pushes and one ring line; the 65th gets
// nothing.
TEST_F(GroupE2e, SixtyFourMembersFillTheGroup) {
    Start();
    ASSERT_TRUE(beta_.AddAddresses("10.78.1", 10, 74));
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < 65; ++i) members.push_back(NewMember("10.78.1." + std::to_string(10 + i)));
    for (int i = 0; i < 63; ++i) ASSERT_TRUE(Join(*members[static_cast<std::size_t>(i)]));
    for (int i = 0; i < 63; ++i) {
        Received r;
        ASSERT_TRUE(WaitFrame(*members[static_cast<std::size_t>(i)], MsgAlarmTable, r)) << i;
    }
    const std::string full = "Computers table full: member 10.78.1.73 has no entry";
    const auto fullLines = [&] { return LinesEnding(full); };
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*members[63]));
        EXPECT_EQ(fullLines(), 1) << ::testing::PrintToString(Ring());
    }

    ASSERT_TRUE(SendJoin(*members[64]));
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*members[0]));
    EXPECT_TRUE(NothingArrives(members[64]->Sock, 0));

    ExpectMember(63, MemberOf(63, "10.78.1.73"));
    std::vector<ComputerEntry> entries;
    for (int i = 0; i < 63; ++i)
        entries.push_back(Computer("10.78.1." + std::to_string(10 + i), 0));
    EXPECT_EQ(File("kvx.cmp"), ComputerFile(entries));
}

namespace {
class GroupRound : public GroupE2e, public ::testing::WithParamInterface<bool> {};
}  // namespace

// Utility power fails: each of three members gets the new table once, in
// slot order, one pass after the other, from the address they joined;
// also while a flood of console requests keeps every client slot taken.
TEST_P(GroupRound, FailureReachesEachMemberOnceInSlotOrder) {
    const bool flooded = GetParam();
    Start();
    ASSERT_TRUE(
        beta_.Exec("for i in 3 4 20 21 22 23 24; do ip addr add 10.78.1.$i/24 dev eth0 || "
                   "exit 1; done"));
    std::vector<std::unique_ptr<Member>> members;
    for (const char* a : {"10.78.1.2", "10.78.1.3", "10.78.1.4"}) {
        members.push_back(NewMember(a));
        ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*members.back()));
    }
    Flood flood;
    if (flooded) {
        ASSERT_TRUE(flood.Start(beta_, {"10.78.1.20", "10.78.1.21", "10.78.1.22", "10.78.1.23",
                                        "10.78.1.24"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // A round the joins set off ends before the failure: only the failure's
    // own round is counted.
    for (Clock::time_point calm = DeadlineIn(600); MsLeft(calm) > 0;) {
        for (auto& m : members) {
            Received r;
            while (ReceiveAny(m->Sock, r, 0)) calm = DeadlineIn(600);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    FailUtility(*sim_, true);
    std::vector<Clock::time_point> arrived(members.size());
    std::vector<int> tables(members.size(), 0);
    const auto collect = [&] {
        for (std::size_t i = 0; i < members.size(); ++i) {
            Received r;
            while (ReceiveAny(members[i]->Sock, r, 0)) {
                if (r.Type != MsgAlarmTable) continue;
                ExpectPush(r, MsgAlarmTable);
                EXPECT_TRUE(ShowsFailure(r)) << i;
                if (tables[i]++ == 0) arrived[i] = Clock::now();
            }
        }
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            collect();
            return tables[0] && tables[1] && tables[2];
        },
        Paced(10000), 1));
    // No second round follows.
    const Clock::time_point quiet = DeadlineIn(1500);
    while (MsLeft(quiet) > 0) {
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    flood.Stop();
    EXPECT_EQ(tables, (std::vector<int>{1, 1, 1}));
    for (std::size_t i = 1; i < members.size(); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived[i] - arrived[i - 1]);
        EXPECT_GT(gap.count(), 0) << i;
        // A pass sleeps 100 ms when nothing wakes it.
        if (!flooded) {
            EXPECT_GE(gap.count(), 20) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Load, GroupRound, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "Flooded" : "Quiet");
                         });

namespace {
struct ReportCase {
    const char* Name;
    std::vector<CountdownReport> Reports;
    int DelayMin;  // of the UPS's switch-off, seconds
    int DelayMax;
    bool OrderedDown;  // the member is sent 102 at the controller's shutdown moment
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.Name; }
class GroupReports : public GroupE2e, public ::testing::WithParamInterface<ReportCase> {};
}  // namespace

// All computers on the whole output, a countdown of one minute with a lead
// of 30 s: the UPS goes off once the last computer is down. A member that
// reported a later end holds the switch-off, a later report of 1000
// minutes clears nothing (a member sends one whenever it joins: it used to
// clear the deadline), and a member that has not reported is sent down at
// the controller's shutdown moment and given its lead: the one an earlier
// report gave, else the longest the group's timing allows (the
// controller's delay, countdown and lead: 92 s).
TEST_P(GroupReports, MembersDecideWhenTheOutputGoes) {
    const ReportCase& c = GetParam();
    Start(AsciiUpsProfile(), 1);
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitTable(*m, true));
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    for (const CountdownReport& r : c.Reports)
        ASSERT_TRUE(Report(*m, r.MinutesLeft, r.ShutdownLead));

    int delay = -1;
    ASSERT_NO_FATAL_FAILURE(SwitchOffDelayAfterTheLastMinute(&delay));
    EXPECT_GE(delay, c.DelayMin);
    EXPECT_LE(delay, c.DelayMax);
    Received r;
    if (c.OrderedDown) {
        ASSERT_TRUE(WaitFrame(*m, MsgShutdownNow, r));
        ExpectPush(r, MsgShutdownNow);
    } else {
        EXPECT_FALSE(WaitFrame(*m, MsgShutdownNow, r, 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupReports,
    ::testing::Values(
        // Reported 3 minutes and a lead of 60 s, a minute before the
        // controller's own shutdown: down about 3 minutes after it.
        ReportCase{"LateReportHoldsTheSwitchOff", {{3, 60}}, 150, 185, false},
        ReportCase{"ReportOf1000ClearsNothing", {{3, 60}, {CountdownNone, 0}}, 150, 185, false},
        // A lead counts from the end of the second its 102 went out in: a
        // second more, never less.
        ReportCase{"SilentMemberIsSentDown", {}, 92, 93, true}),
    [](const ::testing::TestParamInfo<ReportCase>& p) { return std::string(p.param.Name); });

// A member on load segment 1 (this computer on segment 2) reports during a
// failure shorter than the controller's notification delay, and again once
// power is back: neither report is left when the next failure starts its
// countdown, so segment 1 is not switched off at once. A report in that
// failure switches it.
TEST_F(GroupE2e, ReportsOfAShortFailureLeaveNothingForTheNext) {
    constexpr int Wink = 6;
    Start(SegmentedUps(), 3, Wink);
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    ASSERT_NO_FATAL_FAILURE(PutOnSegment(Computer("10.78.1.2", 1)));
    ASSERT_NO_FATAL_FAILURE(PutOnSegment(Computer(Controller, 2, "")));

    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitTable(*m, true));
    ASSERT_TRUE(Report(*m, 1, 0));
    FailUtility(*sim_, false);
    ASSERT_TRUE(WaitTable(*m, false));
    ASSERT_TRUE(Report(*m, 1, 0));
    EXPECT_FALSE(RingHasEvent(sock_, EventCountdownMinuteCode, AskMs))
        << "the failure was not short: " << ::testing::PrintToString(Ring());

    // The next failure comes after the minute those reports named.
    ASSERT_TRUE(MoveClockOn(clock_, 120));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t mark = Mark();
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownMinuteCode, (Wink + 5) * 1000))
        << ::testing::PrintToString(Ring());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_FALSE(SwitchesSegmentOne(Sent(mark))) << ::testing::PrintToString(Sent(mark));

    ASSERT_TRUE(Report(*m, 0, 2));
    EXPECT_TRUE(WaitFor([&] { return SwitchesSegmentOne(Sent(mark)); }, 8000, 100))
        << ::testing::PrintToString(Sent(mark));
}

// A weekly switch-off of the member's segment: message 81 with the minutes
// as they change, 0x7fff when it is called off. A reboot or a permanent
// shutdown of its segment sends 102. A 102 that is no answer gets the
// controller's 1; the member's answer (the push sent back) gets nothing,
// nor does a copy of it played back from a console's port: an authentic
// datagram is taken ahead of every share, and an answer to it would buy a
// replayer the group's send buffer.
TEST_F(GroupE2e, SegmentOrdersReachTheMemberOnIt) {
    Start(SegmentedUps());
    ASSERT_TRUE(WaitForSegments()) << MonitorStderr(proc_);
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    ASSERT_NO_FATAL_FAILURE(PutOnSegment(Computer("10.78.1.2", 1)));

    // The monitor's time of day a few seconds into a minute, so that no
    // minute passes by itself while the test looks.
    ASSERT_TRUE(StepClock(clock_, (65 - std::time(nullptr) % 60) % 60));
    ASSERT_TRUE(WaitFor(
        [&] {
            NextOnTime next = {};
            const Received a = Ask(MsgGetNextScheduledOn, &next, sizeof next);
            std::memcpy(&next, a.Payload.data(), sizeof next);
            return std::labs(next.MonitorTime - (std::time(nullptr) + clock_.Seconds)) <= 1;
        },
        5000, 200));
    // Segment 1 off for the first half hour that begins at least 15 minutes
    // from now (UTC, as the monitor runs).
    const std::time_t now = std::time(nullptr) + clock_.Seconds;
    const std::time_t off = (now + 15 * 60 + 1799) / 1800 * 1800;
    struct tm tm;
    gmtime_r(&off, &tm);
    WeekBitmap week = {};
    week.Segment = 1;
    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    week.HalfHours[tm.tm_wday][(tm.tm_hour * 60 + tm.tm_min) / 30] = 0;
    ASSERT_EQ(Ask(MsgSetWeeklySchedule, &week, sizeof week).Status, StatusOk);
    const auto minutesOf = [](const Received& r) {
        std::uint16_t v;
        std::memcpy(&v, r.Payload.data(), sizeof v);
        return static_cast<int>(v);
    };
    Received r;
    ASSERT_TRUE(WaitFrame(*m, MsgOrderedShutdown, r));
    ExpectPush(r, MsgOrderedShutdown);
    const int first = minutesOf(r);
    EXPECT_LE(std::labs(first - static_cast<long>((off - now + 59) / 60)), 1);
    ASSERT_TRUE(MoveClockOn(clock_, 60));
    ASSERT_TRUE(WaitFrame(*m, MsgOrderedShutdown, r));
    EXPECT_EQ(minutesOf(r), first - 1);

    std::memset(week.HalfHours, 1, sizeof week.HalfHours);
    ASSERT_EQ(Ask(MsgSetWeeklySchedule, &week, sizeof week).Status, StatusOk);
    ASSERT_TRUE(WaitFrame(*m, MsgOrderedShutdown, r));
    EXPECT_EQ(minutesOf(r), 0x7FFF);

    for (const int restart : {120, -1}) {
        SCOPED_TRACE(restart < 0 ? "permanent shutdown" : "reboot");
        std::size_t size = 0;
        const auto cmd = PowerCommand(1, restart, &size);
        ASSERT_EQ(Ask(restart < 0 ? MsgPermanentShutdown : MsgReboot, cmd.data(), size).Status,
                  StatusOk);
        ASSERT_TRUE(WaitFrame(*m, MsgShutdownNow, r));
        ExpectPush(r, MsgShutdownNow);
        // A 102 that is no answer: the controller serves no 102.
        ASSERT_TRUE(SendTo(*m, MsgShutdownNow));
        Received refused;
        ASSERT_TRUE(ReceiveAny(m->Sock, refused, AskMs));
        EXPECT_EQ(refused.Type, MsgShutdownNow);
        EXPECT_EQ(refused.Status, StatusNotAvailable);
        EXPECT_TRUE(NothingArrives(m->Sock, 500));
        // Answered only at the last: a member going down is ordered no more.
        if (restart >= 0) continue;
        ASSERT_EQ(SendMsgAsIs(m->Sock, UdpEndpoint(Controller, KvxPort), WireOf(r)), 0);
        auto replayer = NewMember("10.78.1.2", KvxPort + 7);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(SendMsgAsIs(replayer->Sock, UdpEndpoint(Controller, KvxPort), WireOf(r)), 0);
        EXPECT_TRUE(NothingArrives(m->Sock, 500));
        EXPECT_TRUE(NothingArrives(replayer->Sock, 500));
    }
    EXPECT_TRUE(RecordedCalls(inst_, "shutdown").empty());
}

// The controller restarts during a power failure while its member keeps
// joining: the first table the member gets shows the failure, and so does
// every one after it; a table of a UPS not yet read would cancel the
// member's countdown. Restarted with its UPS silent, it gives the member the
// code and no table; the table follows once the UPS answers.
TEST_F(GroupE2e, RestartedControllerNeverTellsAnAllClear) {
    Start();
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitTable(*m, true));

    ASSERT_EQ(StopMonitor(proc_), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Launch(false));
    std::vector<Received> tables;
    const Clock::time_point deadline = DeadlineIn(20000);
    Clock::time_point quietFrom = deadline;
    while (MsLeft(deadline) > 0 && Clock::now() < quietFrom) {
        ASSERT_TRUE(SendJoin(*m));
        Received r;
        while (ReceiveAny(m->Sock, r, 100)) {
            // The restarted controller's challenge: joined again at once.
            if (r.Type == MsgSetAccessCode && m->Peer.Take(r) && m->Peer.WantsJoin()) {
                ASSERT_TRUE(SendJoin(*m));
            }
            if (r.Type != MsgAlarmTable) continue;
            if (tables.empty()) quietFrom = Clock::now() + std::chrono::seconds(3);
            tables.push_back(r);
        }
    }
    ASSERT_FALSE(tables.empty());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_TRUE(ShowsFailure(tables[i])) << "table " << i;
        EXPECT_EQ(TableOf(tables[i]).AlarmState[AlarmCommFailure], SeverityOff) << "table " << i;
    }

    sim_->Line.Mode.store(LineSilent);
    ASSERT_EQ(StopMonitor(proc_), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Launch(false));
    int codes = 0;
    const Clock::time_point silent = DeadlineIn(2500);
    while (MsLeft(silent) > 0) {
        ASSERT_TRUE(SendJoin(*m));
        Received r;
        while (ReceiveAny(m->Sock, r, 100)) {
            EXPECT_NE(r.Type, MsgAlarmTable);
            if (r.Type != MsgSetAccessCode) continue;
            ++codes;
            if (m->Peer.Take(r) && m->Peer.WantsJoin()) {
                ASSERT_TRUE(SendJoin(*m));
            }
        }
    }
    EXPECT_GT(codes, 0);
    sim_->Line.Mode.store(LineAnswering);
    // A console's status request polls the UPS now rather than at the next
    // data-log tick.
    Received r;
    ASSERT_TRUE(WaitFor(
        [&] {
            Ask(MsgAlarmTable);
            return WaitFrame(*m, MsgAlarmTable, r, 500);
        },
        15000, 1));
    EXPECT_TRUE(ShowsFailure(r));
}

// A controller restarted while its member cannot reach it (the member
// joined before, so kvx.cmp holds it, and is silent since): in the failure
// that follows, the UPS's delay covers the member's fallback lead, the
// longest the group's timing allows (the controller's delay, countdown and
// lead: 92 s), and the member, joining late, is told to go down. (The
// restarted controller knew nothing of it until it joined: the UPS was given
// the controller's own lead of 30 s.)
TEST_F(GroupE2e, RestartedControllerCoversAComputerThatHasNotJoinedSince) {
    Start(AsciiUpsProfile(), 1);
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    ASSERT_EQ(StopMonitor(proc_), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownLastMinuteCode, (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());
    int delay = -1;
    ASSERT_NO_FATAL_FAILURE(SwitchOffDelayAfterTheLastMinute(&delay));
    // The lead counts from the end of the second the 102 went out in.
    EXPECT_GE(delay, WinkSeconds + 60 + LeadSeconds);
    EXPECT_LE(delay, WinkSeconds + 60 + LeadSeconds + 1);
    Received r;
    while (ReceiveAny(m->Sock, r, 0)) {
    }
    ASSERT_TRUE(Join(*m));
    ASSERT_TRUE(WaitFrame(*m, MsgShutdownNow, r));
    ExpectPush(r, MsgShutdownNow);
}

namespace {

// The types of what reaches the member's socket before the answer to a
// member query sent behind it: the pushes the controller made meanwhile
// (-1 at the end when no answer came).
std::vector<int> PushesBeforeRoundTrip(Member& m) {
    std::vector<int> types;
    const bool answered = RoundTrip(m);
    // The pushes sent before the answer came by the same path before it.
    Received r;
    while (ReceiveAny(m.Sock, r, 0)) types.push_back(r.Type);
    if (!answered) types.push_back(-1);
    return types;
}

}  // namespace

// A join of a member run that is over, played back while its challenge is
// still current, brings nothing back: not a run that left (no slot, no
// push), nor the run before a restart of the member's monitor (the slot
// stays with the new run, which gets no push on its behalf).
TEST_F(GroupE2e, JoinsOfARunThatIsOverAreNotTakenAgain) {
    Start();
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    const JoinRecord join = JoinOf(m->Address);
    const Endpoint ctl = UdpEndpoint(Controller, KvxPort);

    MonitorMsg captured = m->Peer.Frame(MsgJoinGroup, &join, sizeof join);
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, captured), 0);
    EXPECT_EQ(PushesBeforeRoundTrip(*m), (std::vector<int>{MsgSetAccessCode, MsgAlarmTable}));
    ASSERT_TRUE(SendSealed(*m, MsgLeaveGroup));
    ASSERT_TRUE(RoundTrip(*m));
    ExpectMember(0, MemberOf(0, ""));
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, captured), 0);
    EXPECT_EQ(PushesBeforeRoundTrip(*m), std::vector<int>{});
    ExpectMember(0, MemberOf(0, ""));

    m->Peer.Restart();
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    captured = m->Peer.Frame(MsgJoinGroup, &join, sizeof join);
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, captured), 0);
    EXPECT_EQ(PushesBeforeRoundTrip(*m), (std::vector<int>{MsgSetAccessCode, MsgAlarmTable}));
    m->Peer.Restart();
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, captured), 0);
    EXPECT_EQ(PushesBeforeRoundTrip(*m), std::vector<int>{});
    ExpectMember(0, MemberOf(0, "10.78.1.2"));
    // The slot is the new run's: its report counts, and the pushes are its.
    FailUtility(*sim_, true);
    Received r;
    ASSERT_TRUE(WaitFrame(*m, MsgAlarmTable, r, 10000));
    EXPECT_TRUE(ShowsFailure(r));
    EXPECT_TRUE(m->Peer.Take(r));
}

// ---- A battery shorter than the leads and a minute ------------------------------

namespace {

// What the group needs of a battery shorter than its leads and a minute:
// this computer's lead of 20 s, and members on the whole output that told
// their leads (0: one never heard reporting).
class GroupBattery : public GroupE2e {
protected:
    static constexpr int OwnLead = 20;
    std::vector<std::unique_ptr<Member>> members_;

    void StartOnBattery(int seconds, const std::vector<int>& leads) {
        AsciiUpsProfile p;
        p.BatterySeconds = seconds;
        ASSERT_NO_FATAL_FAILURE(Start(p));
        const std::uint16_t lead = OwnLead;
        ASSERT_EQ(Ask(MsgSetShutdownLead, &lead, sizeof lead).Status, StatusOk);
        if (leads.size() > 1) {
            ASSERT_TRUE(beta_.AddAddresses("10.78.1", 3, 1 + static_cast<int>(leads.size())));
        }
        for (std::size_t i = 0; i < leads.size(); ++i) {
            members_.push_back(NewMember("10.78.1." + std::to_string(2 + i)));
            ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*members_.back()));
            // A counting report outside a failure tells only the lead.
            if (leads[i] != 0) {
                ASSERT_TRUE(Report(*members_.back(), 5, static_cast<std::uint16_t>(leads[i])));
            }
        }
    }
    // The run-time rule at the failure's first scan: every computer told
    // to go down and the UPS told when to switch off. The simulator's time
    // of the first order (-1 when none came). The member `silent` (an index
    // of members_) never answers.
    long FailAndWaitForTheSwitchOff(std::size_t mark, int silent = -1) {
        FailUtility(*sim_, true);
        long at = -1;
        WaitFor(
            [&] {
                for (const AsciiRequest& r : sim_->Model.Requests())
                    if (at < 0 && ShowRequest(r.Bytes).rfind("UPPC|", 0) == 0) at = r.AtMs;
                return at >= 0 && LastShutdownDelay(sim_->Model, mark) >= 0;
            },
            Paced(10000), 50);
        // Each member answers its 102 as a real one does, with the frame
        // itself: an order left unanswered goes out again, and its lead
        // counts from the last one sent.
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (static_cast<int>(i) == silent) continue;
            Member& m = *members_[i];
            Received r;
            EXPECT_TRUE(WaitFrame(m, MsgShutdownNow, r, PushWait())) << m.Address;
            EXPECT_EQ(SendMsgAsIs(m.Sock, UdpEndpoint(Controller, KvxPort), WireOf(r)), 0);
        }
        return at;
    }
    int DelayCuts() {
        int n = 0;
        for (const PowerLogRecord& r : PowerLogRecords(inst_)) n += r.LogEvent == LogEventDelayCut;
        return n;
    }
};

struct BatteryCase {
    const char* Name;
    int Battery;  // seconds, full
    std::vector<int> Leads;
    int DelayMin;  // of the UPS's switch-off, seconds
    int DelayMax;
    int Cuts;  // "battery too short" records
};
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.Name; }
class GroupBatteryCases : public GroupBattery, public ::testing::WithParamInterface<BatteryCase> {};

}  // namespace

// 50 s of battery: every shutdown begins at the failure's first scan, and
// the UPS's delay is what the computers need (30 s), not the battery less a
// minute (it was "UPSD 000": every computer cut to nothing). Where a lead
// the battery less 10 s cannot hold is known (a member that told 60 s),
// the delay is the battery less 10 s and the power log has one record of
// the cut; a member never heard reporting is covered as far as the battery
// goes (the group's fallback, 2 + 180 + 20 s), but its fallback is a guess,
// and no cut is recorded for it. The output goes off before the battery is
// flat, by the order.
TEST_P(GroupBatteryCases, SwitchOffWithinTheBattery) {
    const BatteryCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartOnBattery(c.Battery, c.Leads));
    const std::size_t mark = Mark();
    ASSERT_GE(FailAndWaitForTheSwitchOff(mark), 0) << ::testing::PrintToString(Sent(mark));
    const int delay = LastShutdownDelay(sim_->Model, mark);
    EXPECT_GE(delay, c.DelayMin);
    EXPECT_LE(delay, c.DelayMax);
    const long offAt = sim_->Model.OffAtMs();
    ASSERT_GE(offAt, 0);
    EXPECT_LT(offAt, sim_->Model.NowMs() + 1000L * static_cast<long>(sim_->Model.BatteryLeft()));
    if (c.Cuts > 0) {
        EXPECT_TRUE(WaitFor([&] { return DelayCuts() == c.Cuts; }, 5000, 100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(DelayCuts(), c.Cuts);
    // Not cut, nothing to follow: sent once. (A cut one may follow a run
    // time that a slow poll reads seconds short.)
    if (c.DelayMin == c.DelayMax) {
        EXPECT_EQ(LastShutdownDelay(sim_->Model, mark), delay) << "sent once";
    }
    std::printf("[ figures  ] %s: battery %d s, UPS delay %d s\n", c.Name, c.Battery, delay);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupBatteryCases,
    // (A lead counts from the end of the second its 102 went out in.)
    ::testing::Values(BatteryCase{"LeadsFitTheBattery", 50, {30}, 30, 31, 0},
                      BatteryCase{"KnownLeadPastTheBattery", 50, {60}, 36, 40, 1},
                      BatteryCase{"MemberNeverHeard", 50, {30, 0}, 36, 40, 0}),
    [](const ::testing::TestParamInfo<BatteryCase>& p) { return std::string(p.param.Name); });

// A 2-s blip on a 70-s battery: the run-time rule begins every shutdown at
// the failure's first scan (they cannot be undone), this computer with 20 s,
// the members told to go down with 60 s and 30 s. The battery less 10 s,
// as the UPS reports it in whole seconds, is short of 60 s (or just 60 s,
// when the poll read it at the failure's first moment): once the utility
// is back, an order the battery cut goes again with the time they need,
// and the output goes off no sooner than each computer's whole lead after
// it was told (to the second the monitor's clock counts). (The UPS was told
// "UPSD 009" and the output went off 9.7 s into the failure with the
// utility back: 9 of 20, 60 and 30 s.) An order whose start went late on
// a loaded machine may go once more with the delay left.
TEST_F(GroupBattery, BlipLeavesEveryComputerItsLead) {
    ASSERT_NO_FATAL_FAILURE(StartOnBattery(70, {60, 30}));
    const std::size_t mark = Mark();
    const long told = FailAndWaitForTheSwitchOff(mark);
    ASSERT_GE(told, 0) << ::testing::PrintToString(Sent(mark));
    const int first = LastShutdownDelay(sim_->Model, mark);
    EXPECT_LE(first, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long back = sim_->Model.NowMs();
    FailUtility(*sim_, false);
    // The delays the UPS was given since the return.
    const auto again = [&] {
        std::vector<std::string> orders;
        const std::vector<AsciiRequest> all = sim_->Model.Requests();
        for (std::size_t i = mark; i < all.size(); ++i)
            if (all[i].AtMs > back && ShowRequest(all[i].Bytes).rfind("UPSD|", 0) == 0)
                orders.push_back(ShowRequest(all[i].Bytes));
        return orders;
    };
    if (first < 60) {
        EXPECT_TRUE(WaitFor([&] { return !again().empty(); }, 5000, 50))
            << ::testing::PrintToString(Sent(mark));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LE(again().size(), 2u) << ::testing::PrintToString(Sent(mark));
    // Each was told no earlier than the first order went out.
    const long offAt = sim_->Model.OffAtMs();
    EXPECT_GE(offAt + 1000, told + 1000L * 60) << "off " << (offAt - told) << " ms after";
    EXPECT_TRUE(RingHasEvent(sock_, EventShutdownBegunCode, AskMs));
    std::printf(
        "[ figures  ] 2-s blip, battery 70 s: UPS delay %d s, then %s, off %.1f s after "
        "the first order\n",
        first, ::testing::PrintToString(again()).c_str(),
        static_cast<double>(offAt - told) / 1000.0);
}

// 32 members that told 30 s, on an 80-s battery: every computer is told to
// go down at the failure's first scan and the UPS is given 30 s. One member
// never answers its 102, which goes to it again every 3 s, each moving its
// need on by seconds: the UPS is sent no order for them in the 20 s that
// follow (it used to be sent the order again, delay and start, with each
// 102: some 6 orders in 20 s on a 1200-baud line), and the 102s to the
// silent member keep going out. (The first order may go once more with the
// delay left if a loaded machine started it late, or with a second more for
// a member told in the second after it was reckoned.)
TEST_F(GroupBattery, SilentMemberAmongManyTakesNoLinkTime) {
    ASSERT_NO_FATAL_FAILURE(StartOnBattery(80, std::vector<int>(32, 30)));
    const std::size_t mark = Mark();
    constexpr int Silent = 11;
    ASSERT_GE(FailAndWaitForTheSwitchOff(mark, Silent), 0) << ::testing::PrintToString(Sent(mark));
    const int delay = LastShutdownDelay(sim_->Model, mark);
    // (A lead counts from the end of the second its 102 went out in.)
    EXPECT_GE(delay, 30);
    EXPECT_LE(delay, 31);
    // Settled: every order so far started (the UPS's start command after
    // each delay) and nothing new for 2 s, so that a late start's order
    // sent again falls before the count.
    std::size_t seen = 0;
    Clock::time_point quietSince = Clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<std::string> sent = Sent(mark);
            if (sent.size() != seen) {
                seen = sent.size();
                quietSince = Clock::now();
                return false;
            }
            const auto count = [&](const char* word) {
                return std::count_if(sent.begin(), sent.end(),
                                     [&](const std::string& x) { return x.rfind(word, 0) == 0; });
            };
            return count("UPSD|") == count("UPP") &&
                   Clock::now() - quietSince >= std::chrono::seconds(2);
        },
        Paced(20000), 100))
        << ::testing::PrintToString(Sent(mark));
    const std::size_t settled = Mark();
    int again = 0;
    const Clock::time_point until = DeadlineIn(20000);
    Received r;
    while (Clock::now() < until)
        if (WaitFrame(*members_[Silent], MsgShutdownNow, r, MsLeft(until))) ++again;
    EXPECT_GE(again, 4) << "the silent member was not sent its order again";
    const std::vector<std::string> later = Sent(settled);
    const auto orders = std::count_if(later.begin(), later.end(), [](const std::string& s) {
        return s.rfind("UPSD|", 0) == 0;
    });
    // At most one: a 102 of the first pass that went out in the second
    // after the order was reckoned leaves its member's need a second past
    // the order, and the order goes once more; not again with every 102.
    EXPECT_LE(orders, 1) << ::testing::PrintToString(Sent(mark));
    std::printf(
        "[ figures  ] 102 sent again %d times in 20 s to the silent member, UPS orders %s\n", again,
        ::testing::PrintToString(Sent(mark)).c_str());
}

// A computer of kvx.cmp that joins with another code (its member installed
// again with a typo) is answered, at most once in 5 s, with a push 3 under
// the group's own code, carrying the current challenge, the join's nonce
// and no table: the member sees an answer it cannot open. The ring (and
// the alerts of the group's contact event) names it once, until it joins
// with the code again. Joins from addresses kvx.cmp does not know are
// answered once in 5 s in all, with a push 3 that carries nothing.
TEST_F(GroupE2e, JoinsWithAnotherCodeAreAnsweredSoTheMemberCanTell) {
    Start();
    ASSERT_TRUE(
        beta_.Exec("ip addr add 10.78.1.4/24 dev eth0 && ip addr add 10.78.1.5/24 dev eth0"));
    auto m = NewMember("10.78.1.2");
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    const Endpoint ctl = UdpEndpoint(Controller, KvxPort);
    const auto namedLines = [&] { return LinesEnding("10.78.1.2 joins with another access code"); };

    FakeMember typo("Guess");
    const JoinRecord join = JoinOf(m->Address);
    MonitorMsg sent = typo.Frame(MsgJoinGroup, &join, sizeof join);
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, sent), 0);
    Received push;
    ASSERT_TRUE(WaitFrame(*m, MsgSetAccessCode, push));
    ExpectPush(push, MsgSetAccessCode);
    const MonitorMsg wire = WireOf(push);
    GroupTrailer t;
    EXPECT_FALSE(OpenGroupFrame(wire, KeysFor("Guess"), &t));
    ASSERT_TRUE(OpenGroupFrame(wire, KeysFor(Code), &t));
    const auto* sentBytes = reinterpret_cast<const std::uint8_t*>(&sent);
    EXPECT_EQ(std::memcmp(t.Echo, sentBytes + TrailerSenderNonce, GroupNonceSize), 0);
    EXPECT_FALSE(IsZeroNonce(t.Challenge));
    const auto* pushBytes = reinterpret_cast<const std::uint8_t*>(&wire);
    EXPECT_TRUE(std::all_of(pushBytes + TableTagOffset, pushBytes + TableTagOffset + GroupTagSize,
                            [](std::uint8_t b) { return b == 0; }));
    std::uint8_t code[AccessCodeSize];
    std::uint8_t expected[AccessCodeSize];
    ASSERT_TRUE(TakeCodeBox(wire, KeysFor(Code), code));
    MakeAccessCode(expected, Code);
    EXPECT_EQ(std::memcmp(code, expected, sizeof code), 0);
    ASSERT_TRUE(WaitFor([&] { return namedLines() == 1; }, 3000))
        << ::testing::PrintToString(Ring());

    // Within 5 s: no answer, and the ring names it no more.
    ASSERT_EQ(SendMsgAsIs(m->Sock, ctl, typo.Frame(MsgJoinGroup, &join, sizeof join)), 0);
    EXPECT_EQ(PushesBeforeRoundTrip(*m), std::vector<int>{});

    // Addresses kvx.cmp does not know: one blank answer for all of them.
    auto s1 = NewMember("10.78.1.5");
    auto s2 = NewMember("10.78.1.4");
    for (Member* s : {s1.get(), s2.get()}) {
        s->Peer.SetCode("Guess");
        ASSERT_TRUE(SendJoin(*s));
    }
    ASSERT_TRUE(WaitFrame(*s1, MsgSetAccessCode, push));
    EXPECT_TRUE(IsBlankCodePush(push));
    EXPECT_EQ(PushesBeforeRoundTrip(*s2), std::vector<int>{});
    EXPECT_EQ(namedLines(), 1);

    // Joins with the typo until one is answered (once the controller has
    // taken its clock's step).
    const auto answeredAgain = [&] {
        return WaitFor(
            [&] {
                return SendMsgAsIs(m->Sock, ctl, typo.Frame(MsgJoinGroup, &join, sizeof join)) ==
                           0 &&
                       PushesBeforeRoundTrip(*m) == std::vector<int>{MsgSetAccessCode};
            },
            5000, 200);
    };
    // 5 s on it is answered again, but named only once it has joined with
    // the code since (and a minute after the last such line).
    ASSERT_TRUE(MoveClockOn(clock_, 5));
    ASSERT_TRUE(answeredAgain());
    EXPECT_EQ(namedLines(), 1);
    ASSERT_NO_FATAL_FAILURE(JoinAndSettle(*m));
    ASSERT_TRUE(MoveClockOn(clock_, 60));
    ASSERT_TRUE(answeredAgain());
    EXPECT_TRUE(WaitFor([&] { return namedLines() == 2; }, 3000))
        << ::testing::PrintToString(Ring());
    ExpectMember(0, MemberOf(0, "10.78.1.2"));
}

// Addresses kvx.cmp does not know (members installed fresh with a typo)
// are named too, each once, in the guard lines' minute. One answered while the minute is taken
// waits for it, and has the minute when it comes round, before the line
// of the refusal that opened it.
TEST_F(GroupE2e, NewComputersWithAnotherCodeAreNamedInTheGuardLinesMinute) {
    Start();
    ASSERT_TRUE(
        beta_.Exec("ip addr add 10.78.1.4/24 dev eth0 && ip addr add 10.78.1.5/24 dev eth0"));
    const auto named = [&](const std::string& address) {
        return LinesEnding(address + " joins with another access code");
    };
    const auto refusedLines = [&] {
        int n = 0;
        for (const std::string& line : Ring()) n += line.find("Refused") != std::string::npos;
        return n;
    };
    auto s1 = NewMember("10.78.1.5");
    auto s2 = NewMember("10.78.1.4");
    for (Member* s : {s1.get(), s2.get()}) s->Peer.SetCode("Guess");

    ASSERT_TRUE(SendJoin(*s1));
    Received push;
    ASSERT_TRUE(WaitFrame(*s1, MsgSetAccessCode, push));
    EXPECT_TRUE(IsBlankCodePush(push));
    ASSERT_TRUE(WaitFor([&] { return named("10.78.1.5") == 1; }, 3000))
        << ::testing::PrintToString(Ring());

    // 5 s on (once the controller has taken its clock's step) the other is
    // answered; the minute is taken, so it waits.
    ASSERT_TRUE(MoveClockOn(clock_, 5));
    ASSERT_TRUE(WaitFor(
        [&] {
            return SendJoin(*s2) &&
                   PushesBeforeRoundTrip(*s2) == std::vector<int>{MsgSetAccessCode};
        },
        5000, 200));
    EXPECT_EQ(named("10.78.1.4"), 0);
    // The first one's joins, named already, only count.
    ASSERT_TRUE(SendJoin(*s1));
    EXPECT_EQ(PushesBeforeRoundTrip(*s1), std::vector<int>{});

    // The minute comes round: a refused report of the first one opens it,
    // and the line is the waiting one's.
    ASSERT_TRUE(MoveClockOn(clock_, 60));
    const CountdownReport report = {5, 30};
    EXPECT_TRUE(WaitFor(
        [&] {
            return SendSealed(*s1, MsgCountdownReport, &report, sizeof report) && RoundTrip(*s1) &&
                   named("10.78.1.4") == 1;
        },
        5000, 300))
        << ::testing::PrintToString(Ring());
    EXPECT_EQ(named("10.78.1.5"), 1);
    EXPECT_EQ(refusedLines(), 0) << ::testing::PrintToString(Ring());
}

namespace {

// "MM/DD/YYYY hh:mm:ss" as the ring dates its lines, turned round so that
// later lines compare greater.
std::string Sortable(const std::string& line) {
    if (line.size() < 19) return line;
    return line.substr(6, 4) + line.substr(0, 2) + line.substr(3, 2) + line.substr(11, 8);
}

}  // namespace

// A failure through seven guard minutes (the clock moved on a minute at a
// time), with datagrams refused in each from an address of its own: every
// minute has its guard line, which pushes out neither the failure's line
// nor the countdown's latest line; the lines stay in the order they came.
TEST_F(GroupE2e, AFailureKeepsItsLineThroughMinutesOfRefusals) {
    constexpr int Minutes = 7;
    Start(AsciiUpsProfile(), 15);
    std::string add = "true";
    for (int k = 0; k < Minutes; ++k)
        add += " && ip addr add 10.78.1." + std::to_string(20 + k) + "/24 dev eth0";
    ASSERT_TRUE(beta_.Exec(add));
    const std::string failure = "Event " + std::to_string(AlarmSetEvent(AlarmUtilityFailure));
    FailUtility(*sim_, true);
    ASSERT_TRUE(WaitEvent(EventCountdownMinuteCode, (WinkSeconds + 5) * 1000))
        << ::testing::PrintToString(Ring());

    // The ring, and the ring's line of the countdown's latest minute as the
    // power log dates it ("" while a minute comes in between).
    const auto ringAndLatest = [&](std::vector<std::string>& ring) {
        const auto latest = [&] {
            const std::vector<std::uint8_t> log = File("kvx.log");
            std::int32_t at = 0;
            for (std::size_t o = 0; o + sizeof(PowerLogRecord) <= log.size();
                 o += sizeof(PowerLogRecord)) {
                PowerLogRecord r;
                std::memcpy(&r, log.data() + o, sizeof r);
                if (r.LogEvent == EventCountdownMinuteCode) at = r.LogTime;
            }
            const std::time_t t = at;
            struct tm tm;
            gmtime_r(&t, &tm);
            char line[40];
            std::strftime(line, sizeof line, "%m/%d/%Y %H:%M:%S Event 0", &tm);
            return std::string(line);
        };
        const std::string before = latest();
        ring = Ring();
        return latest() == before ? before : std::string();
    };
    const CountdownReport late = {600, 0};
    for (int k = 0; k < Minutes; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(MoveClockOn(clock_, 61));
        const std::string address = "10.78.1." + std::to_string(20 + k);
        auto s = NewMember(address);
        const auto guardLine = [&] {
            for (const std::string& line : Ring())
                if (line.find(address) != std::string::npos &&
                    (line.find("Refused") != std::string::npos ||
                     line.find("Ignoring") != std::string::npos))
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitFor(
            [&] {
                return SendTo(*s, MsgCountdownReport, &late, sizeof late) && RoundTrip(*s) &&
                       guardLine();
            },
            10000, 300))
            << ::testing::PrintToString(Ring());
        std::vector<std::string> ring;
        std::string countdown;
        ASSERT_TRUE(WaitFor([&] { return !(countdown = ringAndLatest(ring)).empty(); }, 5000));
        int failures = 0;
        for (const std::string& line : ring)
            failures += line.size() >= failure.size() &&
                        line.compare(line.size() - failure.size(), failure.size(), failure) == 0;
        EXPECT_EQ(failures, 1) << ::testing::PrintToString(ring);
        EXPECT_EQ(std::count(ring.begin(), ring.end(), countdown), 1)
            << countdown << " in " << ::testing::PrintToString(ring);
        EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end(),
                                   [](const std::string& a, const std::string& b) {
                                       return Sortable(a) < Sortable(b);
                                   }))
            << ::testing::PrintToString(ring);
    }
}
