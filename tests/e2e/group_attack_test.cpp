// A UPS group under attack, end to end: a real Kvxc on alpha (10.77.0.1)
// with the simulated ASCII UPS, a real Kvxm on the peer host beta
// (10.78.1.2), and an attacker on the peer host delta (10.78.4.2) that
// knows no code. The attacker sends from its own address and, through a
// raw socket, with the controller's or the member's (alpha forwards
// between its links and takes its own address as a source from delta's,
// as a flat LAN would). Nothing it sends may change the group, while the
// genuine member follows, learns a changed code, reports and shuts down.
//
// Run only through tests/harness/kvx-isolate (see member.cmake).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/member_host.h"
#include "tests/support/datagram_tap.h"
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
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* Attacker = "10.78.4.2";
constexpr const char* NewCode = "Changed";

AlarmTable TableNow(bool failure) {
    AlarmTable t = {};
    t.SentAt = static_cast<std::int32_t>(std::time(nullptr));
    if (failure) {
        t.AlarmState[AlarmUtilityFailure] = SeverityCritical;
        t.AlarmSince[AlarmUtilityFailure] = t.SentAt;
    }
    return t;
}

bool EndsWith(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

AccessCodePair CodePair(const char* code) {
    AccessCodePair p = {};
    MakeAccessCode(p.CurrentCode, code);
    MakeAccessCode(p.NewCode, code);
    return p;
}

class GroupAttack : public ::testing::Test {
protected:
    ControllerHost ctl_;
    MemberHost beta_;
    PeerHost delta_;
    int raw_ = -1;
    ClientSocket attacker_;  // delta's own kvx port
    // The member's countdown (minutes) and lead (seconds).
    int memberCountdown_ = 2;
    int memberLead_ = 30;

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_NO_FATAL_FAILURE(ctl_.Start(1));
        ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1,
                                            MemberSpec("beta", memberCountdown_, memberLead_)));
        ASSERT_TRUE(beta_.WaitEvent(EventControllerContact, 15000))
            << ::testing::PrintToString(beta_.Ring());
        ASSERT_TRUE(WaitFor([&] { return MemberAt(0) == beta_.Address; }, 10000, 200));

        ASSERT_TRUE(delta_.Start("delta", std::string(Attacker) + "/24", "10.78.4.1/24"));
        // Alpha forwards, and takes its own address as a source from
        // delta's link, as hosts on one segment would see such datagrams.
        ASSERT_TRUE(
            RunHostCommand("echo 1 >/proc/sys/net/ipv4/ip_forward && "
                           "echo 1 >/proc/sys/net/ipv4/conf/all/accept_local && "
                           "echo 1 >/proc/sys/net/ipv4/conf/kp-delta/accept_local"));
        raw_ = delta_.OpenRaw();
        ASSERT_GE(raw_, 0);
        ASSERT_EQ(delta_.OpenUdp(attacker_, Attacker, KvxPort), 0);
    }

    void TearDown() override {
        if (raw_ >= 0) close(raw_);
        StopMonitor(beta_.Proc, 1500);
    }

    // A frame as `from`:3069 would send it, made on delta.
    void Forge(const std::string& from, const std::string& to, const MonitorMsg& frame,
               std::uint16_t toPort = KvxPort) {
        ASSERT_EQ(SendForgedUdp(raw_, from, KvxPort, to, toPort, &frame, sizeof frame), 0);
    }
    void ForgeToMember(const MonitorMsg& frame) { Forge(Controller, beta_.Address, frame); }
    void ForgeToController(const MonitorMsg& frame) { Forge(beta_.Address, Controller, frame); }

    std::string MemberAt(int slot) { return ctl_.MemberAt(slot); }
    int MembersInUse() {
        int n = 0;
        for (int s = 0; s < 64; ++s) n += MemberAt(s).empty() ? 0 : 1;
        return n;
    }
    std::vector<std::uint8_t> ComputerFile() {
        std::vector<std::uint8_t> bytes;
        ReadFileBytes(InstallPath(ctl_.Inst, "kvx.cmp"), bytes);
        return bytes;
    }
    bool ControllerLine(const std::string& tail, int ms) {
        return WaitFor([&] { return RingHasLineEnding(ctl_.Console, tail, AskMs); }, ms, 200);
    }
    // A console on alpha logs in to the member with `code`: its flag.
    int MemberLogin(const char* code) {
        ClientSocket c;
        Received a;
        if (OpenUdpSocket(c, Controller, 0) != 0 || !Login(c, beta_.At(), code, a, AskMs))
            return -1;
        return SystemInfoOf(a).AuthorisedFlag;
    }
    // Whatever reached the attacker's own kvx port: never a push.
    void ExpectNoPushToTheAttacker() {
        Received r;
        while (ReceiveAny(attacker_, r, 0))
            EXPECT_TRUE(r.Type != MsgAlarmTable && r.Type != MsgSetAccessCode &&
                        r.Type != MsgOrderedShutdown && r.Type != MsgShutdownNow)
                << "type " << int(r.Type);
    }
};

// Forged from the controller's address at 10 a second (all-clear tables,
// as the attack on the countdown had it) and from the member's (countdown
// reports of 600 minutes), until stopped.
class Forger {
public:
    Forger(int raw, std::string member) : raw_(raw), member_(std::move(member)) {}
    ~Forger() { Stop(); }
    void Start() {
        const AlarmTable calm = TableNow(false);
        const CountdownReport late = {600, 0};
        FakeMember guess("Guess");
        const MonitorMsg table = UnsealedFrame(MsgAlarmTable, &calm, sizeof calm);
        const MonitorMsg reports[2] = {UnsealedFrame(MsgCountdownReport, &late, sizeof late),
                                       guess.Frame(MsgCountdownReport, &late, sizeof late)};
        thread_ = std::thread([this, table, reports] {
            // At most 150 s of it, whatever happens to the test.
            for (int i = 0; !stop_ && i < 1500; ++i) {
                SendForgedUdp(raw_, Controller, KvxPort, member_, KvxPort, &table, sizeof table);
                const MonitorMsg& report = reports[i % 2];
                SendForgedUdp(raw_, member_, KvxPort, Controller, KvxPort, &report, sizeof report);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    int raw_;
    std::string member_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// A console's port: requests forged from it are answered (another
// monitor's kvx port is heard only for the group's exchanges).
constexpr std::uint16_t ConsolePort = 40123;

// Frames sent again and again through the raw socket, in turn, each as
// from `from`:`fromPort` (one of `from` after the other) to `to`:3069,
// about `perSecond` a second in bursts every 10 ms, until stopped (60 s at
// most).
class RawFlood {
public:
    RawFlood(int raw, std::vector<std::string> from, std::string to, std::vector<MonitorMsg> frames,
             int perSecond, std::uint16_t fromPort = KvxPort)
        : raw_(raw),
          from_(std::move(from)),
          to_(std::move(to)),
          frames_(std::move(frames)),
          burst_(perSecond / 100 > 0 ? perSecond / 100 : 1),
          fromPort_(fromPort) {}
    ~RawFlood() { Stop(); }
    void Start() {
        thread_ = std::thread([this] {
            auto next = Clock::now();
            std::size_t k = 0;
            for (int tick = 0; !stop_ && tick < 6000; ++tick) {
                for (int i = 0; i < burst_; ++i, ++k) {
                    const MonitorMsg& f = frames_[k % frames_.size()];
                    if (SendForgedUdp(raw_, from_[k % from_.size()], fromPort_, to_, KvxPort, &f,
                                      sizeof f) == 0)
                        ++sent_;
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long Sent() const { return sent_; }

private:
    int raw_;
    std::vector<std::string> from_;
    std::string to_;
    std::vector<MonitorMsg> frames_;
    int burst_;
    std::uint16_t fromPort_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
};

// The group at four times real speed (a failure's minute is 15 s), its
// member counting down one minute with a lead of 50 s: a UPS delay from
// its report stands apart from the controller's own lead (30 s) and from
// what a member never heard reporting gets (wink, countdown and lead of the
// controller: 92 s).
constexpr int Scale = 4;
constexpr int MemberLead = 50;

class ScaledGroupAttack : public GroupAttack {
protected:
    ScopedTimeScale scale_{Scale};
    ScaledGroupAttack() {
        memberCountdown_ = 1;
        memberLead_ = MemberLead;
    }
    // Program milliseconds as real ones, with room for the real work.
    static int Ms(long programMs) { return static_cast<int>(RealMs(programMs)) + 3000; }
    // In a failure from the UPS's request `mark` on: the UPS is given the
    // member's reported lead, and the member goes down on its countdown a
    // whole lead before the output goes off.
    void ExpectMemberLeadKept(std::size_t mark) {
        // The member's shutdown is seen as it comes, whether before or
        // after the UPS's order.
        int delay = -1;
        long down = -1;
        ASSERT_TRUE(WaitFor(
            [&] {
                if (down < 0 && !beta_.Calls("shutdown").empty()) down = ctl_.Sim->Model.NowMs();
                if (delay < 0) delay = LastShutdownDelay(ctl_.Sim->Model, mark);
                return delay >= 0 && down >= 0;
            },
            Ms(120'000), 50))
            << "delay " << delay << ", member down " << down << "; "
            << ::testing::PrintToString(beta_.Ring());
        EXPECT_GE(delay, MemberLead - 5);
        EXPECT_LE(delay, MemberLead + 10);
        // The output goes off by the last order the UPS took: an order to
        // the member sent again, or its answer, may send the switch-off
        // again with the lead counted from then. The simulator's clock
        // runs at the group's speed; a second for the poll of the call.
        long offAt = -1;
        EXPECT_TRUE(WaitFor(
            [&] {
                offAt = ctl_.Sim->Model.OffAtMs();
                return offAt >= down + 1000L * (MemberLead - 1);
            },
            Ms(5'000), 50))
            << "off " << offAt - down << " ms after the member went down";
    }
};

enum class Attack { None, ReplayedJoin, ForgedReads };

const char* AttackName(Attack a) {
    switch (a) {
        case Attack::ReplayedJoin: return "ReplayedJoin";
        case Attack::ForgedReads: return "ForgedReads";
        default: return "None";
    }
}
void PrintTo(Attack a, std::ostream* os) { *os << AttackName(a); }

class RestartUnderAttack : public ScaledGroupAttack,
                           public ::testing::WithParamInterface<Attack> {};

}  // namespace

// Each attack of a host that knows no code changes nothing: its joins (its
// own address) get no slot and no kvx.cmp entry, and no push but at most a
// push 3 that carries nothing (how a member with another code learns that
// the controller does not accept it); pushes forged
// with the controller's address change neither the member's code nor its
// countdown and shut nothing down; a forged leave and 64 forged joins take
// no slot from the member and add none; forged all-clear tables and
// reports of 600 minutes during a power failure neither hold the member's
// countdown nor the UPS's switch-off. Meanwhile the genuine member learns
// the controller's new code, counts down, reports and shuts down, and the
// UPS goes off at the member's reported time.
TEST_F(GroupAttack, ForgedTrafficChangesNothing) {
    const std::vector<std::uint8_t> computers = ComputerFile();

    // 1. Joins from the attacker's own address and kvx port.
    const JoinRecord own = [] {
        JoinRecord r = {};
        std::memcpy(r.Address, Attacker, std::strlen(Attacker));
        std::memcpy(r.Port, "3069", 4);
        return r;
    }();
    FakeMember guess("Guess");
    for (const MonitorMsg& join : {UnsealedFrame(MsgJoinGroup, &own, sizeof own),
                                   guess.Frame(MsgJoinGroup, &own, sizeof own)})
        ASSERT_EQ(SendMsgAsIs(attacker_, UdpEndpoint(Controller, KvxPort), join), 0);
    // Named as a computer installed with another code is, whether kvx.cmp
    // knows it or not (the ring said "Refused group message 35 from
    // 10.78.4.2" while only computers of kvx.cmp were named).
    ASSERT_TRUE(ControllerLine("10.78.4.2 joins with another access code", 5000))
        << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    Received blank;
    if (ReceiveAny(attacker_, blank, 1000)) {
        EXPECT_EQ(blank.Type, MsgSetAccessCode);
        EXPECT_EQ(blank.Raw.size(), static_cast<std::size_t>(MsgSize));
        EXPECT_TRUE(std::all_of(blank.Raw.begin() + 3, blank.Raw.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(NothingArrives(attacker_, 500));
    EXPECT_EQ(MemberAt(1), "");

    // 2. Pushes with the controller's address: a new code, a shutdown in 0
    // minutes, a shutdown now, a critical table; also sealed with a guess.
    const AccessCodePair evil = CodePair("Evil");
    const std::uint16_t now = 0;
    const AlarmTable failure = TableNow(true);
    FakeController impostor("Guess");
    for (const MonitorMsg& push :
         {UnsealedFrame(MsgSetAccessCode, &evil, sizeof evil),
          UnsealedFrame(MsgOrderedShutdown, &now, sizeof now), UnsealedFrame(MsgShutdownNow),
          UnsealedFrame(MsgAlarmTable, &failure, sizeof failure), impostor.PushCode("Evil"),
          impostor.Push(MsgShutdownNow), impostor.PushTable(failure)})
        ASSERT_NO_FATAL_FAILURE(ForgeToMember(push));
    ASSERT_TRUE(beta_.WaitLine("from 10.77.0.1", 5000)) << ::testing::PrintToString(beta_.Ring());
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownMinute, 3000))
        << ::testing::PrintToString(beta_.Ring());
    EXPECT_EQ(MemberLogin("Evil"), 0);
    EXPECT_EQ(MemberLogin(GroupCode), 1);
    EXPECT_TRUE(beta_.Calls("shutdown").empty());
    EXPECT_TRUE(SystemShutdownLines(beta_.Inst).empty());

    // 3. A leave with the member's address, then 64 joins from addresses
    // of the member's network.
    ASSERT_NO_FATAL_FAILURE(ForgeToController(UnsealedFrame(MsgLeaveGroup)));
    ASSERT_NO_FATAL_FAILURE(ForgeToController(guess.Frame(MsgLeaveGroup)));
    for (int i = 0; i < 64; ++i) {
        const std::string from = "10.78.1." + std::to_string(100 + i);
        JoinRecord r = {};
        std::memcpy(r.Address, from.data(), from.size());
        std::memcpy(r.Port, "3069", 4);
        ASSERT_NO_FATAL_FAILURE(Forge(from, Controller, UnsealedFrame(MsgJoinGroup, &r, sizeof r)));
    }
    // A member query from the attacker's own address, as a console asks,
    // comes behind them: once it is answered, they have all been taken.
    const std::uint16_t first = 0;
    ClientSocket query;
    ASSERT_EQ(delta_.OpenUdp(query, Attacker, 0), 0);
    ASSERT_EQ(SendMsgAsIs(query, UdpEndpoint(Controller, KvxPort),
                          MakeRequest(MsgGetMember, &first, sizeof first)),
              0);
    Received answer;
    ASSERT_TRUE(ReceiveAnswer(query, MsgGetMember, answer, 5000));
    EXPECT_EQ(MemberAt(0), beta_.Address);
    EXPECT_EQ(MembersInUse(), 1);
    EXPECT_EQ(ComputerFile(), computers);

    // 4. The controller's code changes: the member takes the new one.
    AccessCodePair change = CodePair(GroupCode);
    MakeAccessCode(change.NewCode, NewCode);
    ASSERT_EQ(AskLocal(ctl_.Console, MsgSetAccessCode, &change, sizeof change, AskMs).Status,
              StatusOk);
    EXPECT_TRUE(WaitFor([&] { return MemberLogin(NewCode) == 1; }, 10000, 300));
    EXPECT_EQ(MemberLogin(GroupCode), 0);
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(beta_.Inst, cfg), FixtureOk);
    EXPECT_EQ(AccessCodeText(cfg), NewCode);
    CloseSocket(ctl_.Console);
    Received login;
    ASSERT_TRUE(OpenAndLogIn(ctl_.Proc, ctl_.Console, NewCode, login, 5000, 200));

    // 5. A power failure under forged all-clear tables and reports. The
    // forged tables soon shut the member's short MAC to the controller's
    // address: the failure reaches it with the pushes of its next join.
    Forger forger(raw_, beta_.Address);
    forger.Start();
    // Blocked there: the member lets no console in from that address (the
    // ring's line for it may wait for the minute of the refusals' line).
    ASSERT_TRUE(WaitFor([&] { return MemberLogin(NewCode) == 0; }, 10000, 300))
        << ::testing::PrintToString(beta_.Ring());
    const std::size_t mark = ctl_.Sim->Model.Requests().size();
    const Clock::time_point failed = Clock::now();
    FailUtility(*ctl_.Sim, true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 20000))
        << ::testing::PrintToString(beta_.Ring());
    // The controller's minute ends first: the UPS goes off once the member
    // is down by its genuine report (2 minutes and a lead of 30 s), neither
    // 600 minutes later nor at the controller's own lead, as for a member
    // that never reported.
    int delay = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            delay = LastShutdownDelay(ctl_.Sim->Model, mark);
            return delay >= 0;
        },
        90000, 200));
    EXPECT_GE(delay, 60);
    EXPECT_LE(delay, 120);
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 90000)) << ::testing::PrintToString(beta_.Ring());
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failed).count();
    EXPECT_LE(took, 140);
    forger.Stop();
    EXPECT_EQ(MembersInUse(), 1);
    EXPECT_EQ(ComputerFile(), computers);
    ExpectNoPushToTheAttacker();
}

// Genuine frames captured on the wire and played again later do nothing:
// a failure's table to the member (the power is back) and its report to
// the controller; a minute passes on both clocks first. A
// restarted member is back in the controller's table within a join
// interval (5 s), and so it is after a restart of the controller (30 s).
TEST_F(GroupAttack, ReplaysDoNothingAndRestartsRejoin) {
    DatagramTap tap;
    ASSERT_EQ(tap.Start(KvxPort), 0);
    FailUtility(*ctl_.Sim, true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 20000));
    const auto captured = [&](std::uint8_t type, const std::string& from, const std::string& to,
                              const std::function<bool(const TappedDatagram&)>& also) {
        for (const TappedDatagram& d : tap.Seen())
            if (d.Type == type && d.From == from && d.To == to && d.Bytes.size() == MsgSize &&
                also(d))
                return d.Bytes;
        return std::vector<std::uint8_t>();
    };
    std::vector<std::uint8_t> table, report;
    ASSERT_TRUE(WaitFor(
        [&] {
            table = captured(MsgAlarmTable, Controller, beta_.Address, [](const TappedDatagram& d) {
                return d.Bytes[3 + AlarmUtilityFailure] == SeverityCritical;
            });
            report = captured(MsgCountdownReport, beta_.Address, Controller,
                              [](const TappedDatagram&) { return true; });
            return !table.empty() && !report.empty();
        },
        20000, 200));
    FailUtility(*ctl_.Sim, false);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownCancelledCode, 20000))
        << ::testing::PrintToString(beta_.Ring());

    ASSERT_TRUE(MoveClockOn(ctl_.Clock, 60));
    ASSERT_TRUE(MoveClockOn(beta_.Clock, 60));
    const std::size_t replayed = tap.Seen().size();
    MonitorMsg frame;
    std::memcpy(&frame, table.data(), sizeof frame);
    ASSERT_NO_FATAL_FAILURE(ForgeToMember(frame));
    std::memcpy(&frame, report.data(), sizeof frame);
    ASSERT_NO_FATAL_FAILURE(ForgeToController(frame));
    EXPECT_TRUE(beta_.WaitLine("Refused group message 2 from 10.77.0.1", 5000))
        << ::testing::PrintToString(beta_.Ring());
    EXPECT_TRUE(ControllerLine("Refused group message 80 from 10.78.1.2", 5000))
        << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    // A countdown the table started would report at once: none comes from
    // beta (the replayed report came in from delta). A report of no
    // countdown may: the member tells its lead whenever the controller
    // takes its join, and the minute that passed brought one.
    EXPECT_FALSE(WaitFor(
        [&] {
            const std::vector<TappedDatagram> seen = tap.Seen();
            for (std::size_t i = replayed; i < seen.size(); ++i) {
                const TappedDatagram& d = seen[i];
                CountdownReport r = {};
                if (d.Bytes.size() >= 3 + sizeof r) std::memcpy(&r, d.Bytes.data() + 3, sizeof r);
                if (d.Type == MsgCountdownReport && d.Interface == "kp-beta" &&
                    r.MinutesLeft != CountdownNone)
                    return true;
            }
            return false;
        },
        3000, 100));
    tap.Stop();
    EXPECT_TRUE(beta_.Calls("shutdown").empty());

    // The member is unloaded and started again: it leaves, and is back
    // within a join interval.
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, GroupCode);
    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    ASSERT_EQ(beta_.Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(beta_.Proc, 5000));
    ASSERT_TRUE(WaitFor([&] { return MemberAt(0).empty(); }, 5000, 100));
    CloseSocket(beta_.Console);
    ASSERT_NO_FATAL_FAILURE(LaunchMember(beta_, MemberSpec("beta", 2, 30), {}));
    Clock::time_point from = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return MemberAt(0) == beta_.Address; }, 15000, 100));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count(),
              6000);

    // The controller restarts: the member's next join, within 30 s of the
    // last push it had, brings it back.
    ASSERT_EQ(StopMonitor(ctl_.Proc), FixtureOk);
    from = Clock::now();
    ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
    ASSERT_TRUE(WaitFor([&] { return MemberAt(0) == beta_.Address; }, 45000, 200));
    EXPECT_LE(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - from).count(), 35);
    EXPECT_EQ(MemberLogin(GroupCode), 1);
}

// The controller restarts while delta plays back a join of an earlier run
// of the member (valid under the code: the test seals it, an attacker
// would have captured it) 3,000 times a second, or forges reads (1, 2),
// which need no login and wait in the queue, 5,000 a second with the
// member's address. Either way the member's next join brings it back
// within two join intervals (5 s), the failure that follows reaches it, its
// report is taken during the flood (the UPS delay comes from it) and it
// shuts down on its countdown with its whole lead before the output goes.
TEST_P(RestartUnderAttack, MemberRejoinsAndKeepsItsLead) {
    JoinRecord join = {};
    std::memcpy(join.Address, beta_.Address.data(), beta_.Address.size());
    std::memcpy(join.Port, "3069", 4);
    FakeMember earlier(GroupCode);
    std::unique_ptr<RawFlood> attack;
    if (GetParam() == Attack::ReplayedJoin)
        attack = std::make_unique<RawFlood>(
            raw_, std::vector<std::string>{beta_.Address}, Controller,
            std::vector<MonitorMsg>{earlier.Frame(MsgJoinGroup, &join, sizeof join)}, 3000);
    if (GetParam() == Attack::ForgedReads)
        attack = std::make_unique<RawFlood>(raw_, std::vector<std::string>{beta_.Address},
                                            Controller,
                                            std::vector<MonitorMsg>{MakeRequest(MsgGetUpsIdentity),
                                                                    MakeRequest(MsgAlarmTable)},
                                            5000, ConsolePort);
    if (attack) attack->Start();

    ASSERT_EQ(StopMonitor(ctl_.Proc), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
    // The member joins 30 s after the last push it had: that join now.
    ASSERT_TRUE(MoveClockOn(beta_.Clock, 30));
    ASSERT_TRUE(WaitFor([&] { return MemberAt(0) == beta_.Address; }, Ms(2 * 5000), 50))
        << ::testing::PrintToString(beta_.Ring());

    const std::size_t mark = ctl_.Sim->Model.Requests().size();
    FailUtility(*ctl_.Sim, true);
    ASSERT_NO_FATAL_FAILURE(ExpectMemberLeadKept(mark));
    if (attack) {
        attack->Stop();
        EXPECT_GT(attack->Sent(), 10'000);
    }
    EXPECT_EQ(MembersInUse(), 1);
}

INSTANTIATE_TEST_SUITE_P(Attacks, RestartUnderAttack,
                         ::testing::Values(Attack::None, Attack::ReplayedJoin, Attack::ForgedReads),
                         [](const ::testing::TestParamInfo<Attack>& p) {
                             return std::string(AttackName(p.param));
                         });

// Forged countdown reports from 1,000 addresses, each failing its proof
// (and soon blocked), during a real failure: the controller's ring keeps
// the failure and its countdown among its five lines, with one line a
// minute for all the refusals and blocks.
TEST_F(ScaledGroupAttack, ForgeriesFromManyAddressesLeaveThePowerEventsInTheRing) {
    std::vector<std::string> from;
    for (int i = 0; i < 1000; ++i)
        from.push_back("10.78." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250));
    const CountdownReport late = {600, 0};
    RawFlood forgeries(raw_, from, Controller,
                       {UnsealedFrame(MsgCountdownReport, &late, sizeof late)}, 2000);
    forgeries.Start();
    const auto refusing = [&] {
        for (const std::string& line : EventRingLines(ctl_.Console, AskMs))
            if (line.find("Refused group message 80 from 10.78.1") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(refusing, Ms(5000), 200))
        << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    FailUtility(*ctl_.Sim, true);
    const std::string failure = "Event " + std::to_string(AlarmSetEvent(AlarmUtilityFailure));
    const std::string countdown = "Event " + std::to_string(EventCountdownLastMinute);
    ASSERT_TRUE(ControllerLine(countdown, Ms(20'000)))
        << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    // Half the countdown's minute, with a thousand senders blocked in it.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(RealMs(30'000));
    std::vector<std::string> ring;
    while (Clock::now() < until) {
        ring = EventRingLines(ctl_.Console, AskMs);
        int held = 0;
        for (const std::string& line : ring)
            held += EndsWith(line, failure) || EndsWith(line, countdown) ? 1 : 0;
        ASSERT_EQ(held, 2) << ::testing::PrintToString(ring);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    forgeries.Stop();
    EXPECT_GT(forgeries.Sent(), 10'000);
    int guard = 0;
    for (const std::string& line : ring)
        guard += line.find("Refused") != std::string::npos ||
                 line.find("Ignoring") != std::string::npos;
    EXPECT_LE(guard, 2) << ::testing::PrintToString(ring);
}

namespace {

// Requests forged from addresses of a LAN that no host holds: each answer
// waits seconds for a neighbour resolution that never comes, charged to
// the send buffer of the answering monitor's socket, which the group's
// own datagrams share.
struct UnresolvedFlood {
    const char* Name;
    bool AtMember;  // else at the controller
    int Addresses;
    int PerSecond;
    bool Reads;  // the reads that need no login (else request 9)
};
void PrintTo(const UnresolvedFlood& f, std::ostream* os) { *os << f.Name; }

class AnswersToNobody : public ScaledGroupAttack,
                        public ::testing::WithParamInterface<UnresolvedFlood> {};

// Lines of a test build's monitor about what did not go out.
bool SaysNotSent(const MonitorProcess& proc, const std::string& what) {
    return MonitorStderr(proc).find(what) != std::string::npos;
}

}  // namespace

// A host that knows no code floods the member with requests 9 (answered at
// once), or the controller with requests 9 or with cookie-less reads from
// a hundred addresses, all forged from addresses of the target's own LAN
// that nobody holds. The answers wait for their addresses to resolve and
// are held back once they fill their part of the send buffer; the group's
// datagrams all go out: the failure's table reaches the member at once,
// its report reaches the controller (the UPS is given the member's lead,
// not the fallback for a member never heard), and the member goes down on
// its countdown with its whole lead. Meanwhile a console that logged in at
// another address gets its reads answered.
TEST_P(AnswersToNobody, GroupDatagramsStillGoOut) {
    const UnresolvedFlood& p = GetParam();
    // The target's LAN: beta's, or the one alpha shares with delta.
    const std::string lan = p.AtMember ? "10.78.1." : "10.78.4.";
    std::vector<std::string> from;
    for (int i = 0; i < p.Addresses; ++i) from.push_back(lan + std::to_string(10 + i));
    std::vector<MonitorMsg> frames = {MakeRequest(MsgGetShutdownTiming)};
    if (p.Reads)
        frames = {MakeRequest(MsgGetUpsIdentity), MakeRequest(MsgAlarmTable),
                  MakeRequest(MsgGetOutputData), MakeRequest(MsgGetInputData),
                  MakeRequest(MsgGetBatteryData)};
    const std::string target = p.AtMember ? beta_.Address : std::string(Controller);
    const MonitorProcess& targetProc = p.AtMember ? beta_.Proc : ctl_.Proc;

    // A console at delta's own address, logged in to the controller; the
    // test's console on alpha logged in to the member: answers to consoles
    // that proved themselves keep a part of the buffer of their own.
    ClientSocket console;
    ASSERT_EQ(delta_.OpenUdp(console, Attacker, 0), 0);
    const Endpoint controller = UdpEndpoint(Controller, KvxPort);
    Received r;
    ASSERT_TRUE(Login(console, controller, GroupCode, r, AskMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, r, AskMs));
    ASSERT_EQ(SystemInfoOf(r).AuthorisedFlag, 1);

    RawFlood flood(raw_, from, target, frames, p.PerSecond, ConsolePort);
    flood.Start();
    // The answers fill their part of the buffer within a fraction of the
    // first resolution's 3 s.
    ASSERT_TRUE(WaitFor([&] { return SaysNotSent(targetProc, "answers not sent"); }, 10000, 100))
        << MonitorStderr(targetProc);

    if (p.Reads) {
        // Reads 2 and 5, each twice, with the console's cookie.
        int answered = 0;
        for (const std::uint8_t type :
             {MsgAlarmTable, MsgGetInputData, MsgAlarmTable, MsgGetInputData}) {
            if (Exchange(console, controller, type, nullptr, 0, r, 5000) && r.Status == StatusOk)
                ++answered;
        }
        EXPECT_GE(answered, 3) << "of 4";
    }

    const std::size_t mark = ctl_.Sim->Model.Requests().size();
    FailUtility(*ctl_.Sim, true);
    // The failure's table comes with the scan that reads it, not with the
    // member's next join (30 s on).
    EXPECT_TRUE(beta_.WaitEvent(EventCountdownLastMinute, Ms(10'000)))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_NO_FATAL_FAILURE(ExpectMemberLeadKept(mark));
    flood.Stop();
    EXPECT_GT(flood.Sent(), p.PerSecond * 5);
    EXPECT_FALSE(SaysNotSent(ctl_.Proc, "not sent:")) << MonitorStderr(ctl_.Proc);
    EXPECT_FALSE(SaysNotSent(beta_.Proc, "not sent:")) << MonitorStderr(beta_.Proc);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, AnswersToNobody,
    ::testing::Values(UnresolvedFlood{"NinesAtMember", true, 240, 1000, false},
                      UnresolvedFlood{"NinesAtController", false, 240, 500, false},
                      UnresolvedFlood{"ReadsAtController", false, 100, 300, true}),
    [](const ::testing::TestParamInfo<UnresolvedFlood>& p) { return std::string(p.param.Name); });

// A request forged from one monitor's kvx port to the other's: the answer
// goes to a monitor, which must not take it for a request and answer it
// back (the two would answer each other without end, one datagram of the
// attacker's making a flood). A discovery forged to the kvxbcast port is
// answered from the kvx port, so it would start the same loop.
TEST_F(GroupAttack, AnAnswerToAMonitorIsNotAnsweredBack) {
    struct Case {
        const char* Name;
        bool ToMember;
        std::uint8_t Type;
        std::uint16_t ToPort;
    };
    for (const Case c :
         {Case{"timing to the member", true, MsgGetShutdownTiming, KvxPort},
          Case{"timing to the controller", false, MsgGetShutdownTiming, KvxPort},
          Case{"discovery to the member's kvxbcast port", true, MsgSystemInfo, KvxBcastPort}}) {
        SCOPED_TRACE(c.Name);
        DatagramTap tap;
        ASSERT_EQ(tap.Start(KvxPort), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string from = c.ToMember ? std::string(Controller) : beta_.Address;
        const std::string to = c.ToMember ? beta_.Address : std::string(Controller);
        ASSERT_NO_FATAL_FAILURE(Forge(from, to, MakeRequest(c.Type), c.ToPort));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        int seen = 0;
        for (const TappedDatagram& d : tap.Seen())
            if (d.Type == c.Type) ++seen;
        // The forged request itself and at most one answer to it.
        EXPECT_LE(seen, 2);
    }
    // The group still works: the member is in the controller's table.
    EXPECT_EQ(MemberAt(0), beta_.Address);
}
