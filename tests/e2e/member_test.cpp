// The member build end to end: real Kvxm monitors on the peer hosts "beta"
// (10.78.1.2) and "gamma" (10.78.2.2) of kvx-peer-host, each with its own
// namespaces, /tmp and /etc/hosts, following a controller on the harness's
// host "alpha" (10.77.0.1): a real Kvxc with the simulated ASCII UPS, or a
// fake controller (a UDP socket on alpha's kvx port) where the test must
// say exactly what the controller pushes and see exactly what the member
// sends.
//
// Run only through tests/harness/kvx-isolate (see member.cmake).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "tests/e2e/member_host.h"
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

constexpr const char* WrongCode = "Member";

// What the member sends its controller: the next frame of `type`.
bool WaitFrame(ClientSocket& sock, std::uint8_t type, Received& out, int ms) {
    const Clock::time_point deadline = DeadlineIn(ms);
    while (ReceiveAny(sock, out, MsLeft(deadline)))
        if (out.Type == type) return true;
    return false;
}

AlarmTable QuietTable() {
    AlarmTable t = {};
    t.SentAt = static_cast<std::int32_t>(std::time(nullptr));
    return t;
}

AlarmTable FailureTable(long secondsAgo) {
    AlarmTable t = QuietTable();
    t.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    t.AlarmSince[AlarmUtilityFailure] = static_cast<std::int32_t>(t.SentAt - secondsAgo);
    return t;
}

// The next countdown report the member sends, with its record.
bool WaitReport(ClientSocket& sock, Received& out, CountdownReport& r, int ms) {
    if (!WaitFrame(sock, MsgCountdownReport, out, ms)) return false;
    std::memcpy(&r, out.Payload.data(), sizeof r);
    return true;
}

// The next report that says `minutes`, passing over others.
bool WaitReportOf(ClientSocket& sock, std::uint16_t minutes, Received& out, CountdownReport& r,
                  int ms) {
    const Clock::time_point deadline = DeadlineIn(ms);
    while (WaitReport(sock, out, r, MsLeft(deadline)))
        if (r.MinutesLeft == minutes) return true;
    return false;
}

// A frame exactly as given (a fake controller's sealed push, or what a
// sender that knows no code makes).
bool Push(ClientSocket& from, const std::string& to, const MonitorMsg& frame) {
    return SendMsgAsIs(from, UdpEndpoint(to, KvxPort), frame) == 0;
}

bool PushPlain(ClientSocket& from, const std::string& to, std::uint8_t type, const void* payload,
               std::size_t size) {
    return Push(from, to, UnsealedFrame(type, payload, size));
}

// A member on beta and a fake controller on alpha's kvx port.
class MemberE2e : public ::testing::Test {
protected:
    MemberHost beta_;
    ClientSocket ctl_;
    FakeController fake_{GroupCode};

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_EQ(OpenUdpSocket(ctl_, Controller, KvxPort), 0);
    }
    void TearDown() override { StopMonitor(beta_.Proc, 1500); }

    void Start(int countdownMinutes = 1, int lead = 30) {
        ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1,
                                            MemberSpec("beta", countdownMinutes, lead)));
        ASSERT_TRUE(WaitAnswering(beta_)) << MonitorStderr(beta_.Proc);
    }

    // Sealed pushes of the fake controller to the member it heard last.
    bool PushTable(MemberHost& m, const AlarmTable& t) {
        return Push(ctl_, m.Address, fake_.PushTable(t));
    }
    bool PushOrder(MemberHost& m, std::uint16_t minutes) {
        return Push(ctl_, m.Address, fake_.Push(MsgOrderedShutdown, &minutes, sizeof minutes));
    }
    bool PushCode(MemberHost& m, const std::string& code) {
        return Push(ctl_, m.Address, fake_.PushCode(code));
    }

    // Answers a member's join as a controller does: code and table.
    void Answer(MemberHost& m, const Received& join, const AlarmTable& t = QuietTable()) {
        ASSERT_TRUE(fake_.Take(join)) << "the join's authenticator";
        ASSERT_TRUE(PushCode(m, GroupCode));
        ASSERT_TRUE(PushTable(m, t));
        ASSERT_TRUE(m.WaitEvent(EventControllerContact, 5000))
            << ::testing::PrintToString(m.Ring());
    }
    // The member hears its controller: code and table, as a join brings.
    void Follow(const AlarmTable& t = QuietTable()) {
        Received join;
        ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
        ASSERT_NO_FATAL_FAILURE(Answer(beta_, join, t));
    }
};

}  // namespace

// Unanswered, the member joins every 5 s from its own address and port and
// declares the contact lost once, about 30 s after it started; the first
// push restores it, and the joins slow to one each 30 s.
TEST_F(MemberE2e, JoinsUntilAnsweredThenFollowsThePushes) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Clock::time_point started = Clock::now();
    Received j;
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    EXPECT_EQ(j.FromAddress, beta_.Address);
    EXPECT_EQ(j.FromPort, KvxPort);
    EXPECT_EQ(j.Status, StatusOk);
    JoinRecord r;
    std::memcpy(&r, j.Payload.data(), sizeof r);
    EXPECT_EQ(std::string(r.Address, strnlen(r.Address, sizeof r.Address)), beta_.Address);
    EXPECT_EQ(std::string(r.Port, strnlen(r.Port, sizeof r.Port)), "3069");
    // The next two, timed (the first may have waited in the socket).
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
    EXPECT_GE(gap.count(), 3500);
    EXPECT_LE(gap.count(), 6500);

    ASSERT_TRUE(beta_.WaitEvent(EventControllerLost, 40000));
    const auto lost = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
    EXPECT_GE(lost.count(), 25);
    EXPECT_EQ(beta_.CountEvent(EventControllerLost), 1);

    ASSERT_NO_FATAL_FAILURE(Answer(beta_, j));
    // Drain what was on the way (the join the code's challenge brings at
    // once), then 20 s without a join.
    while (ReceiveAny(ctl_, j, 300)) {
    }
    EXPECT_FALSE(WaitFrame(ctl_, MsgJoinGroup, j, 20000));
    EXPECT_EQ(beta_.CountEvent(EventControllerLost), 1);
}

// The member installed with the group's code logs a console in with it; a
// message 0 answers the member's role and its controller. A new code from
// the controller, encrypted under the old one, is in force at once (the
// logins made with the old one end), is kept in kvx.cfg, and the member's
// next join is sealed with it.
TEST_F(MemberE2e, ChangedCodeTakesOverAndIsKept) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Follow());
    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), WrongCode, a, AskMs));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 0);
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    const SystemInfo info = SystemInfoOf(a);
    EXPECT_EQ(info.AuthorisedFlag, 1);
    EXPECT_EQ(info.NodeRole, 2);
    EXPECT_EQ(info.UpsClass, UpsClassNoLink);
    EXPECT_EQ(std::string(info.GroupNameField), "10");  // the class A network
    EXPECT_EQ(std::string(info.ControllerAddressText), Controller);
    EXPECT_EQ(std::string(info.ControllerPortText), "3069");
    EXPECT_EQ(std::string(info.NodeName), "UNIX (beta)");
    const ShutdownTiming t = {3, 4};
    ASSERT_EQ(beta_.Ask(MsgSetShutdownTiming, &t, sizeof t).Status, StatusOk);

    ASSERT_TRUE(PushCode(beta_, "Other"));
    ASSERT_TRUE(WaitFor(
        [&] { return beta_.Ask(MsgSetShutdownTiming, &t, sizeof t).Status == StatusAccessDenied; },
        5000, 200));
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), "Other", a, AskMs));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 1);
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(beta_.Inst, cfg), FixtureOk);
    EXPECT_EQ(AccessCodeText(cfg), "Other");
    EXPECT_EQ(cfg.CountdownTime, 4);
    // Its joins now carry the new code (one sent just before the push may
    // still be on its way under the old one).
    fake_.SetCode("Other");
    const Clock::time_point deadline = DeadlineIn(15000);
    bool taken = false;
    Received join;
    while (!taken && WaitFrame(ctl_, MsgJoinGroup, join, MsLeft(deadline)))
        taken = fake_.Take(join);
    EXPECT_TRUE(taken);
}

// Pushes count only from the controller's address and kvx port, and only
// with the group's authenticator; a table with a state no controller has
// is dropped; 102 from anyone else answers 3; from the controller it shuts
// the member down. The frames without a valid authenticator leave a ring
// line.
TEST_F(MemberE2e, OnlyTheControllerIsObeyed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Follow());
    ClientSocket stranger;
    ASSERT_EQ(OpenUdpSocket(stranger, "10.78.1.1", KvxPort), 0);
    const AlarmTable failure = FailureTable(0);
    const std::uint16_t now = 0;
    ASSERT_TRUE(PushPlain(stranger, beta_.Address, MsgAlarmTable, &failure, sizeof failure));
    ASSERT_TRUE(PushPlain(beta_.Console, beta_.Address, MsgAlarmTable, &failure, sizeof failure));
    AlarmTable bad = FailureTable(0);
    bad.AlarmState[AlarmOnBattery] = 7;
    ASSERT_TRUE(PushTable(beta_, bad));
    ASSERT_TRUE(PushPlain(stranger, beta_.Address, MsgOrderedShutdown, &now, sizeof now));
    EXPECT_EQ(beta_.Ask(MsgShutdownNow).Status, StatusBadRequest);
    ASSERT_TRUE(PushPlain(stranger, beta_.Address, MsgShutdownNow, nullptr, 0));
    // From the controller's own address and port, but without the code.
    FakeController impostor("Guess");
    ASSERT_TRUE(PushPlain(ctl_, beta_.Address, MsgShutdownNow, nullptr, 0));
    ASSERT_TRUE(PushPlain(ctl_, beta_.Address, MsgOrderedShutdown, &now, sizeof now));
    ASSERT_TRUE(PushPlain(ctl_, beta_.Address, MsgAlarmTable, &failure, sizeof failure));
    ASSERT_TRUE(Push(ctl_, beta_.Address, impostor.Push(MsgShutdownNow)));
    ASSERT_TRUE(Push(ctl_, beta_.Address, impostor.PushCode("Guess")));
    // The first of them finds the member's join for the challenge waiting:
    // the member says then that the controller does not take its code (a
    // forger can make it say so; nothing else comes of it), and the next
    // one leaves the guard line.
    const auto refusedLine = [&] {
        for (const std::string& line : beta_.Ring())
            if (line.find("Refused group message ") != std::string::npos &&
                line.find(" from 10.77.0.1") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(refusedLine, 3000, 200)) << ::testing::PrintToString(beta_.Ring());
    // Nothing came of it: no countdown, no shutdown.
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownLastMinute, 4000))
        << ::testing::PrintToString(beta_.Ring());
    EXPECT_TRUE(beta_.Calls("shutdown").empty());

    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 1);  // the code is the group's still
    ASSERT_TRUE(Push(ctl_, beta_.Address, fake_.Push(MsgShutdownNow)));
    Received answer;
    ASSERT_TRUE(WaitFrame(ctl_, MsgShutdownNow, answer, 5000));
    EXPECT_EQ(answer.Status, StatusOk);
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 5000));
    EXPECT_TRUE(beta_.WaitEvent(EventShutdownBegun, 3000));
}

// An ordered shutdown 10 minutes ahead with a lead of 180 s: warnings at 5
// to 1 minutes to everyone, the last reading "minute", then the shutdown
// at the ordered time. The clock is stepped a minute at a time.
TEST_F(MemberE2e, OrderedShutdownWarnsThenShutsDown) {
    ASSERT_NO_FATAL_FAILURE(Start(5, 180));
    ASSERT_NO_FATAL_FAILURE(Follow());
    ASSERT_TRUE(PushOrder(beta_, 10));
    long offset = 0;
    for (int minutes = 5; minutes >= 1; --minutes) {
        // The ordered time is 420 s ahead: 5 minutes left after 120 s.
        while (offset < 420 - 60 * minutes) {
            offset += 60;
            ASSERT_TRUE(SetClockOffset(beta_.Clock, offset));
        }
        ASSERT_TRUE(beta_.WaitCalls("broadcast", static_cast<std::size_t>(6 - minutes), 5000))
            << minutes;
        const RecordedCall c = beta_.Calls("broadcast").back();
        const std::string text = "Scheduled system shutdown in " + std::to_string(minutes) +
                                 (minutes == 1 ? " minute" : " minutes");
        EXPECT_EQ(c.Args, (std::vector<std::string>{text, "ALL"}));
        EXPECT_EQ(beta_.SeverityOf(text), minutes == 1 ? 2 : 1) << minutes;
    }
    EXPECT_TRUE(beta_.Calls("shutdown").empty());
    ASSERT_TRUE(SetClockOffset(beta_.Clock, 420));
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 5000));
    EXPECT_EQ(beta_.Calls("broadcast").size(), 5u);
}

// A cancel after a warning leaves the cancellation line and no shutdown; a
// second order within 300 s later is ignored; an order already due shuts
// down at once.
TEST_F(MemberE2e, CancelledOrderThenOneAlreadyDue) {
    ASSERT_NO_FATAL_FAILURE(Start(5, 60));
    ASSERT_NO_FATAL_FAILURE(Follow());
    ASSERT_TRUE(PushOrder(beta_, 6));  // down in 300 s: warned at once
    ASSERT_TRUE(beta_.WaitCalls("broadcast", 1, 5000));
    ASSERT_TRUE(PushOrder(beta_, 0x7fff));
    ASSERT_TRUE(beta_.WaitLine("Scheduled system shutdown cancelled", 5000))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_TRUE(SetClockOffset(beta_.Clock, 400));
    EXPECT_FALSE(beta_.WaitCalls("shutdown", 1, 3000));

    ASSERT_TRUE(PushOrder(beta_, 0));
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 5000));
}

// A pushed failure the controller saw 90 s ago, with a countdown of 3
// minutes: the member counts only what is left on the controller's clock,
// which runs 120 s ahead of its own, reports each minute and shuts down.
TEST_F(MemberE2e, CountdownFromThePushedTableOnTheControllersClock) {
    ASSERT_NO_FATAL_FAILURE(Start(3, 30));
    ASSERT_NO_FATAL_FAILURE(Follow());
    // The quiet table is scanned on the next timer tick: the failure below
    // comes to a member that has just looked and seen none.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    AlarmTable t = FailureTable(90);
    t.SentAt += 120;
    t.AlarmSince[AlarmUtilityFailure] += 120;
    ASSERT_TRUE(PushTable(beta_, t));
    // 90 s of 180 gone: 2 minutes left, the first tick after 30 s. (The
    // join's table brought a report of no countdown before it; the minutes
    // are reported again every few seconds.)
    Received report;
    CountdownReport r;
    ASSERT_TRUE(WaitReport(ctl_, report, r, 5000));
    if (r.MinutesLeft == CountdownNone) {
        ASSERT_TRUE(WaitReport(ctl_, report, r, 5000));
    }
    EXPECT_TRUE(fake_.Take(report));
    EXPECT_EQ(r.MinutesLeft, 2);
    EXPECT_EQ(r.ShutdownLead, 30);
    EXPECT_EQ(report.FromAddress, beta_.Address);
    EXPECT_EQ(report.FromPort, KvxPort);
    ASSERT_TRUE(WaitReportOf(ctl_, 1, report, r, 40000));
    // A table that says the controller lost its UPS is no power back.
    AlarmTable blind = QuietTable();
    blind.AlarmState[AlarmCommFailure] = SeverityWarning;
    blind.AlarmSince[AlarmCommFailure] = blind.SentAt;
    ASSERT_TRUE(PushTable(beta_, blind));
    blind.AlarmState[AlarmCommFailure] = SeverityLinkUnknown;
    ASSERT_TRUE(PushTable(beta_, blind));
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownCancelled, 2000));
    ASSERT_TRUE(MoveClockOn(beta_.Clock, 60));
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 10000));
    // Once begun nothing starts it again: a new failure's table brings no
    // minutes, only the reports that say the shutdown has begun (0; there
    // used to be none).
    ASSERT_TRUE(PushTable(beta_, FailureTable(0)));
    while (ReceiveAny(ctl_, report, 300)) {
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitReport(ctl_, report, r, 5000));
        EXPECT_EQ(r.MinutesLeft, 0);
    }
}

// The member tells its controller its lead as the controller takes its
// join (the table behind the code's push), not before: a report of no
// countdown. Counting down, it reports at once and then every 3 s; told
// to go down (102), it answers each 102 with that push's own bytes, goes
// down once, and reports 0 every 3 s while the table is critical, nothing
// once the power is back.
TEST_F(MemberE2e, ReportsItsLeadOnJoiningAndRepeatsItsCountdown) {
    ASSERT_NO_FATAL_FAILURE(Start(2, 45));
    Received join;
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
    ASSERT_TRUE(fake_.Take(join));
    ASSERT_TRUE(PushCode(beta_, GroupCode));
    Received got;
    CountdownReport r;
    EXPECT_FALSE(WaitReport(ctl_, got, r, 1500));
    ASSERT_TRUE(PushTable(beta_, QuietTable()));
    ASSERT_TRUE(WaitReport(ctl_, got, r, 2000));
    EXPECT_TRUE(fake_.Take(got));
    EXPECT_EQ(r.MinutesLeft, CountdownNone);
    EXPECT_EQ(r.ShutdownLead, 45);
    EXPECT_FALSE(WaitReport(ctl_, got, r, 4000));

    // Counting: 2 minutes, then the same again about every 3 s.
    ASSERT_TRUE(PushTable(beta_, FailureTable(0)));
    std::vector<Clock::time_point> at;
    while (at.size() < 4) {
        ASSERT_TRUE(WaitReport(ctl_, got, r, 5000)) << at.size();
        EXPECT_EQ(r.MinutesLeft, 2);
        at.push_back(Clock::now());
    }
    for (std::size_t i = 2; i < at.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]);
        EXPECT_GE(gap.count(), 2500) << i;
        EXPECT_LE(gap.count(), 4500) << i;
    }

    // Two 102s: each answered with its own bytes, the trailer included.
    for (int i = 0; i < 2; ++i) {
        const MonitorMsg order = fake_.Push(MsgShutdownNow);
        ASSERT_TRUE(Push(ctl_, beta_.Address, order));
        Received answer;
        ASSERT_TRUE(WaitFrame(ctl_, MsgShutdownNow, answer, 5000)) << i;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&order);
        EXPECT_EQ(answer.Raw, std::vector<std::uint8_t>(bytes, bytes + sizeof order)) << i;
        EXPECT_EQ(answer.FromAddress, beta_.Address);
        EXPECT_EQ(answer.FromPort, KvxPort);
    }
    ASSERT_TRUE(beta_.WaitCalls("shutdown", 1, 5000));
    while (ReceiveAny(ctl_, got, 300)) {
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitReport(ctl_, got, r, 5000)) << i;
        EXPECT_EQ(r.MinutesLeft, 0);
        EXPECT_EQ(r.ShutdownLead, 45);
    }
    ASSERT_TRUE(PushTable(beta_, QuietTable()));
    while (ReceiveAny(ctl_, got, 300)) {
    }
    EXPECT_FALSE(WaitReport(ctl_, got, r, 5000));
    EXPECT_EQ(beta_.Calls("shutdown").size(), 1u);
    EXPECT_EQ(beta_.CountEvent(EventShutdownBegun), 1);
}

// Unload sends a leave only when the controller was heard from.
TEST_F(MemberE2e, LeavesOnUnloadOnlyOnceHeard) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Received j;
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, GroupCode);
    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    ASSERT_EQ(beta_.Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(beta_.Proc, 5000)) << MonitorStderr(beta_.Proc);
    Received r;
    while (ReceiveAny(ctl_, r, 500)) EXPECT_NE(r.Type, MsgLeaveGroup);

    MemberHost gamma;
    ASSERT_NO_FATAL_FAILURE(StartMember(gamma, "gamma", 2, MemberSpec("gamma", 1, 30)));
    ASSERT_TRUE(WaitAnswering(gamma));
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    ASSERT_NO_FATAL_FAILURE(Answer(gamma, j));
    ASSERT_TRUE(Login(gamma.Console, gamma.At(), GroupCode, a, AskMs));
    ASSERT_EQ(gamma.Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitFrame(ctl_, MsgLeaveGroup, r, 5000));
    EXPECT_TRUE(fake_.Take(r));
    EXPECT_EQ(r.FromAddress, gamma.Address);
    EXPECT_EQ(r.FromPort, KvxPort);
    ASSERT_TRUE(WaitMonitorExit(gamma.Proc, 5000));
}

// A controller whose name does not resolve: one ring line, the contact
// lost after about 30 s, and the joins start once the name resolves.
TEST_F(MemberE2e, UnresolvableControllerIsLookedUpAgain) {
    InstallSpec spec = MemberSpec("beta", 1, 30);
    std::memset(spec.Group.ControllerHost, 0, sizeof spec.Group.ControllerHost);
    std::memcpy(spec.Group.ControllerHost, "ctlhost", 7);
    ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1, spec));
    ASSERT_TRUE(WaitAnswering(beta_));
    ASSERT_TRUE(beta_.WaitLine("Can not resolve ctlhost", 3000))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_TRUE(beta_.WaitEvent(EventControllerLost, 40000));
    EXPECT_EQ(beta_.CountLinesEnding("Can not resolve ctlhost"), 1);
    Received j;
    EXPECT_FALSE(ReceiveAny(ctl_, j, 0));
    // The peer's /etc/hosts learns the name.
    ASSERT_TRUE(
        RunHostCommand("printf '10.77.0.1\\tctlhost\\n' >>/tmp/.kvx-isolate/peers/beta.hosts"));
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    EXPECT_EQ(j.FromAddress, beta_.Address);
}

// A member whose host name has an address on another network first (the
// loopback's 127.0.1.1, its own network "127.0.1.1"): its first join goes
// out on the controller's network ("10"), the next on the other, so the
// controller hears one every 10 s. After a push, with the controller silent
// again, every join goes through the controller's socket: one each 5 s.
TEST_F(MemberE2e, JoinsTheControllersNetworkFirstAndAfterAPushOnlyThere) {
    ASSERT_NO_FATAL_FAILURE(StartPeer(beta_, "beta", 1));
    ASSERT_TRUE(
        RunHostCommand("f=/tmp/.kvx-isolate/peers/beta.hosts; c=$(cat $f); "
                       "printf '127.0.1.1\\tbeta\\n%s\\n' \"$c\" >$f"));
    const Clock::time_point launched = Clock::now();
    ASSERT_NO_FATAL_FAILURE(LaunchMember(beta_, MemberSpec("beta", 1, 30), {}));
    // The first join goes out as the monitor starts: it took the
    // controller's network.
    Received j;
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 4000));
    EXPECT_EQ(j.FromAddress, beta_.Address);
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 14000));
    const Clock::time_point second = Clock::now();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second - launched).count(),
              8000);
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 14000));
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second);
    EXPECT_GE(gap.count(), 8500);

    ASSERT_NO_FATAL_FAILURE(Answer(beta_, j));
    while (ReceiveAny(ctl_, j, 300)) {
    }
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 35000));
    const Clock::time_point resumed = Clock::now();
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, j, 8000));
    const auto next = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed);
    EXPECT_LE(next.count(), 6500);
    EXPECT_EQ(j.FromAddress, beta_.Address);
    // The joins the loopback address could not send are no fault while
    // the other address reaches the controller: nothing said.
    EXPECT_EQ(MonitorStderr(beta_.Proc).find("cannot send"), std::string::npos)
        << MonitorStderr(beta_.Proc);
}

// What a member says when its controller does not take its code.
constexpr const char* CodeRefused = "Controller does not accept this computer's access code";
const std::string CodeWarning =
    "Warning: the UPS group controller 10.77.0.1 does not accept this computer's access code. "
    "Run install.kvx with the controller's access code.\n";

// A push from the controller's address and port that fails the member's
// authenticator while its join waits for an answer (how a controller
// answers a join it cannot open): the member says once, on its standard
// error, in its ring and through the alerts of the contact event, that the
// controller does not accept its code. A failing push while no join waits
// says nothing; after an authentic push a later join's refusal is said
// again. Nothing else comes of it: the joins go on, the code stays.
TEST_F(MemberE2e, SaysWhenTheControllerDoesNotAcceptItsCode) {
    InstallSpec spec = MemberSpec("beta", 1, 30);
    AlertRecord contact = AlertRecordAt(spec.AlertTable, EventControllerLost);
    contact.RecipientCount = AlertAllUsers;
    PutAlertRecord(spec.AlertTable, EventControllerLost, contact);
    ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1, spec));
    ASSERT_TRUE(WaitAnswering(beta_));
    const auto said = [&] { return CountOf(MonitorStderr(beta_.Proc), CodeWarning); };
    const MonitorMsg unsealed = UnsealedFrame(MsgSetAccessCode);

    Received join;
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
    FakeController other("Other");
    ASSERT_TRUE(Push(ctl_, beta_.Address, other.PushCode("Other")));
    ASSERT_TRUE(beta_.WaitLine(CodeRefused, 3000)) << ::testing::PrintToString(beta_.Ring());
    EXPECT_TRUE(WaitFor([&] { return said() == 1; }, 3000)) << MonitorStderr(beta_.Proc);
    ASSERT_TRUE(beta_.WaitCalls("broadcast", 1, 3000));
    EXPECT_EQ(beta_.Calls("broadcast")[0].Args, (std::vector<std::string>{CodeRefused, "ALL"}));
    // Once: the next one is one more refused push.
    ASSERT_TRUE(Push(ctl_, beta_.Address, unsealed));
    ASSERT_TRUE(beta_.WaitLine("Refused group message 3 from 10.77.0.1", 3000))
        << ::testing::PrintToString(beta_.Ring());
    EXPECT_EQ(said(), 1);
    EXPECT_EQ(beta_.CountLinesEnding(CodeRefused), 1);

    // The joins go on; answered, the member joins again at once for the
    // challenge, and that join is answered too: no join waits.
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
    ASSERT_NO_FATAL_FAILURE(Answer(beta_, join));
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 5000));
    ASSERT_TRUE(fake_.Take(join));
    ASSERT_TRUE(PushCode(beta_, GroupCode));
    ASSERT_TRUE(Push(ctl_, beta_.Address, unsealed));
    // The console's request comes behind the push on the member's socket.
    EXPECT_EQ(beta_.CountLinesEnding(CodeRefused), 1);
    EXPECT_EQ(said(), 1);

    // The next join (30 s after the last push) refused: said again.
    ASSERT_TRUE(MoveClockOn(beta_.Clock, 30));
    ASSERT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
    ASSERT_TRUE(Push(ctl_, beta_.Address, unsealed));
    EXPECT_TRUE(WaitFor([&] { return said() == 2; }, 3000)) << MonitorStderr(beta_.Proc);
    EXPECT_TRUE(beta_.WaitCalls("broadcast", 2, 3000));
    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 1);
    EXPECT_TRUE(WaitFrame(ctl_, MsgJoinGroup, join, 8000));
}

// A member whose host name gives a loopback address (Debian's
// "127.0.1.1 <name>" line in /etc/hosts) cannot reach its controller from
// it: the kernel refuses every join. The member says so once, on its
// standard error and in its ring, with the address to mend. (With an
// address on the controller's network too, nothing is said: above.)
TEST_F(MemberE2e, SaysOnceWhenItsJoinsCannotBeSent) {
    ASSERT_NO_FATAL_FAILURE(StartPeer(beta_, "beta", 1));
    ASSERT_TRUE(
        beta_.Peer.Exec("{ grep -v -E '[[:space:]]beta$' /etc/hosts; "
                        "printf '127.0.1.1\\tbeta\\n'; } >/tmp/hosts.new && "
                        "cat /tmp/hosts.new >/etc/hosts"));
    ASSERT_NO_FATAL_FAILURE(LaunchMember(beta_, MemberSpec("beta", 1, 30), {}));
    const std::string warning =
        "Warning: cannot send to the UPS group controller 10.77.0.1 from 127.0.1.1: Invalid "
        "argument. This computer's name must give its address on the controller's network "
        "(/etc/hosts).\n";
    ASSERT_TRUE(WaitFor([&] { return CountOf(MonitorStderr(beta_.Proc), warning) == 1; }, 10000))
        << MonitorStderr(beta_.Proc);
    // Three more join intervals: still said once, no join reached anyone.
    std::this_thread::sleep_for(std::chrono::seconds(16));
    EXPECT_EQ(CountOf(MonitorStderr(beta_.Proc), warning), 1);
    Received join;
    EXPECT_FALSE(WaitFrame(ctl_, MsgJoinGroup, join, 100));
    Received a;
    ASSERT_TRUE(Login(beta_.Console, beta_.At(), GroupCode, a, AskMs));
    EXPECT_EQ(beta_.CountLinesEnding("Cannot send to 10.77.0.1: Invalid argument"), 1)
        << ::testing::PrintToString(beta_.Ring());
}

// Whatever kvx.cfg names as the UPS, the member never touches it and
// keeps no UPS logs or schedule files.
TEST_F(MemberE2e, NeverTouchesAUpsItsConfigNames) {
    AsciiUpsSim sim{AsciiUpsProfile()};
    ASSERT_EQ(StartAsciiSim(sim), 0);
    InstallSpec spec = MemberSpec("beta", 1, 30);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1, spec));
    ASSERT_TRUE(WaitAnswering(beta_));
    ASSERT_NO_FATAL_FAILURE(Follow(FailureTable(0)));
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownLastMinute, 5000));
    StopMonitor(beta_.Proc);
    EXPECT_TRUE(sim.Model.Requests().empty());
    for (const char* name :
         {"kvx.log", "kvx.tzk", "Log", "kvx.cmp", "kvx.rnt", "kvx.sch", "kvx.rst"})
        EXPECT_FALSE(PathExists(InstallPath(beta_.Inst, name))) << name;
    StopSimulator(sim.Line);
}

// Start-up errors end with status 2 and their text: any argument, no
// kvx.grp, a role the member does not know.
TEST(MemberStart, FatalErrorsExitTwo) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        bool WriteGroup;
        std::uint8_t Role;
        const char* Text;
    };
    const Case cases[] = {
        {"argument", {"-poll", "5"}, true, 1, "USAGE"},
        {"no group file", {}, false, 1, "group ID file"},
        {"role 4", {}, true, 4, "IPC"},
    };
    for (const Case& c : cases) {
        InstallSpec spec = MemberSpec("beta", 1, 30);
        spec.BaseDir = "/tmp";
        spec.ProgramBaseDir = "";
        spec.WriteGroup = c.WriteGroup;
        spec.Group.GroupRole = c.Role;
        Installation inst;
        ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxm");
        opts.Args = c.Args;
        MonitorProcess proc;
        ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
        ASSERT_TRUE(WaitMonitorExit(proc, 5000)) << c.Name;
        EXPECT_EQ(MonitorExitCode(proc), 2) << c.Name;
        EXPECT_NE(MonitorStderr(proc).find(c.Text), std::string::npos)
            << c.Name << ": " << MonitorStderr(proc);
    }
}

namespace {

// A real group: Kvxc on alpha with the simulated ASCII UPS, Kvxm on beta
// and gamma.
class GroupOfThree : public ::testing::Test {
protected:
    ControllerHost ctl_;
    MemberHost beta_;
    MemberHost gamma_;
    int memberCountdown_ = 1;
    int controllerCountdown_ = 3;

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_NO_FATAL_FAILURE(ctl_.Start(controllerCountdown_));
        ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1,
                                            MemberSpec("beta", memberCountdown_, 30)));
        ASSERT_NO_FATAL_FAILURE(StartMember(gamma_, "gamma", 2,
                                            MemberSpec("gamma", memberCountdown_, 30)));
        for (MemberHost* m : {&beta_, &gamma_})
            ASSERT_TRUE(m->WaitEvent(EventControllerContact, 15000))
                << m->Name << ": " << ::testing::PrintToString(m->Ring());
    }
    void TearDown() override {
        StopMonitor(beta_.Proc, 1500);
        StopMonitor(gamma_.Proc, 1500);
    }

    std::string MemberAt(int slot) { return ctl_.MemberAt(slot); }
    // Both members are in the controller's table (again).
    bool WaitMembers(int ms) {
        return WaitFor([&] { return !MemberAt(0).empty() && !MemberAt(1).empty(); }, ms, 500);
    }
};

class SlowGroupOfThree : public GroupOfThree {
protected:
    SlowGroupOfThree() { memberCountdown_ = 3; }
};

// The controller counts down 1 minute, its members 3.
class LateMembers : public GroupOfThree {
protected:
    LateMembers() {
        memberCountdown_ = 3;
        controllerCountdown_ = 1;
    }
};

}  // namespace

// Both members join: the controller's member table and kvx.cmp have them;
// each answers a message 0 with role 2 and its controller, and logs a
// console in with the group's code, not with another.
TEST_F(GroupOfThree, MembersJoinAndTakeTheControllersCode) {
    std::vector<std::string> members = {MemberAt(0), MemberAt(1)};
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{beta_.Address, gamma_.Address}));
    EXPECT_EQ(MemberAt(2), "");
    std::vector<std::uint8_t> cmp;
    ASSERT_TRUE(ReadFileBytes(InstallPath(ctl_.Inst, "kvx.cmp"), cmp));
    const std::string text(cmp.begin(), cmp.end());
    for (const MemberHost* m : {&beta_, &gamma_})
        EXPECT_NE(text.find(m->Address), std::string::npos) << m->Name;

    for (MemberHost* m : {&beta_, &gamma_}) {
        Received a;
        ASSERT_TRUE(Login(m->Console, m->At(), GroupCode, a, AskMs)) << m->Name;
        SystemInfo want = SystemInfoOf(a);
        EXPECT_EQ(want.AuthorisedFlag, 1) << m->Name;
        // The group fields byte by byte.
        SystemInfo expected = want;
        std::memset(expected.GroupNameField, 0, sizeof expected.GroupNameField);
        std::memcpy(expected.GroupNameField, "10", 2);
        std::memset(expected.ControllerAddressText, 0, sizeof expected.ControllerAddressText);
        std::memcpy(expected.ControllerAddressText, Controller, std::strlen(Controller));
        std::memset(expected.ControllerPortText, 0, sizeof expected.ControllerPortText);
        std::memcpy(expected.ControllerPortText, "3069", 4);
        expected.NodeRole = 2;
        expected.UpsClass = UpsClassNoLink;
        EXPECT_EQ(std::memcmp(&want, &expected, sizeof want), 0) << m->Name;
        ASSERT_TRUE(Login(m->Console, m->At(), WrongCode, a, AskMs));
        EXPECT_EQ(SystemInfoOf(a).AuthorisedFlag, 0) << m->Name;
    }
}

// A console changes the controller's code: the member that runs takes the
// new one at once; the one unloaded meanwhile, started again with the old
// one in its kvx.cfg, joins with it and gets the new one then. Both keep
// it and are in the controller's table again.
TEST_F(GroupOfThree, AChangedCodeReachesEveryMember) {
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, GroupCode);
    Received a;
    ASSERT_TRUE(Login(gamma_.Console, gamma_.At(), GroupCode, a, AskMs));
    ASSERT_EQ(gamma_.Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(gamma_.Proc, 5000));
    ASSERT_TRUE(WaitFor([&] { return MemberAt(1).empty() || MemberAt(0).empty(); }, 5000, 100));

    AccessCodePair change = {};
    MakeAccessCode(change.CurrentCode, GroupCode);
    MakeAccessCode(change.NewCode, "Renewed");
    ASSERT_EQ(AskLocal(ctl_.Console, MsgSetAccessCode, &change, sizeof change, AskMs).Status,
              StatusOk);
    const auto loggedIn = [](MemberHost& m, const char* with) {
        Received r;
        return Login(m.Console, m.At(), with, r, AskMs) && SystemInfoOf(r).AuthorisedFlag == 1;
    };
    EXPECT_TRUE(WaitFor([&] { return loggedIn(beta_, "Renewed"); }, 10000, 200));

    CloseSocket(gamma_.Console);
    ASSERT_NO_FATAL_FAILURE(LaunchMember(gamma_, MemberSpec("gamma", 1, 30), {}));
    EXPECT_TRUE(WaitFor([&] { return loggedIn(gamma_, "Renewed"); }, 15000, 200))
        << ::testing::PrintToString(gamma_.Ring());
    EXPECT_FALSE(loggedIn(gamma_, GroupCode));
    for (MemberHost* m : {&beta_, &gamma_}) {
        ConfigRecord cfg;
        ASSERT_EQ(ReadConfig(m->Inst, cfg), FixtureOk);
        EXPECT_EQ(AccessCodeText(cfg), "Renewed") << m->Name;
    }
    EXPECT_TRUE(WaitMembers(15000));
}

// A member re-installed with another code than its controller's (kvx.cmp
// knows it from its joins before) and one installed fresh with another
// (never joined): within two join intervals (5 s each) of its start, each
// says why on its standard error and in its ring. The controller's ring
// names both (it named only the computer it knew until it named new ones
// too): the first at once, the other in the guard lines' next minute (the
// controller's clock moved on), within 90 s of their start.
TEST(GroupWithAnotherCode, MembersAndControllerNameTheCause) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ControllerHost ctl;
    ASSERT_NO_FATAL_FAILURE(ctl.Start(3));
    MemberHost beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartMember(beta, "beta", 1, MemberSpec("beta", 1, 30)));
    ASSERT_TRUE(beta.WaitEvent(EventControllerContact, 15000))
        << ::testing::PrintToString(beta.Ring());
    StopMonitor(beta.Proc);
    ASSERT_NO_FATAL_FAILURE(StartPeer(gamma, "gamma", 2));

    InstallSpec typo = MemberSpec("beta", 1, 30);
    SetAccessCode(typo.Config, "Typo");
    CloseSocket(beta.Console);
    const Clock::time_point started = Clock::now();
    ASSERT_NO_FATAL_FAILURE(LaunchMember(beta, typo, {}));
    typo = MemberSpec("gamma", 1, 30);
    SetAccessCode(typo.Config, "Typo");
    ASSERT_NO_FATAL_FAILURE(LaunchMember(gamma, typo, {}));
    for (MemberHost* m : {&beta, &gamma}) {
        EXPECT_TRUE(
            WaitFor([&] { return MonitorStderr(m->Proc).find(CodeWarning) != std::string::npos; },
                    12000, 100))
            << m->Name << ": " << MonitorStderr(m->Proc);
        EXPECT_TRUE(m->WaitLine(CodeRefused, 3000))
            << m->Name << ": " << ::testing::PrintToString(m->Ring());
    }
    const auto controllerNames = [&](const std::string& address) {
        const std::string named = address + " joins with another access code";
        for (const std::string& line : EventRingLines(ctl.Console, AskMs))
            if (line.size() >= named.size() &&
                line.compare(line.size() - named.size(), named.size(), named) == 0)
                return true;
        return false;
    };
    const auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
            .count();
    };
    EXPECT_TRUE(WaitFor(
        [&] { return controllerNames(beta.Address) || controllerNames(gamma.Address); }, 3000, 200))
        << ::testing::PrintToString(EventRingLines(ctl.Console, AskMs));
    const long long took = sinceStart();
    EXPECT_LE(took, 10000 + 3000);
    ASSERT_TRUE(MoveClockOn(ctl.Clock, 60));
    EXPECT_TRUE(
        WaitFor([&] { return controllerNames(beta.Address) && controllerNames(gamma.Address); },
                20000, 200))
        << ::testing::PrintToString(EventRingLines(ctl.Console, AskMs));
    const long long both = sinceStart() + 60'000;
    EXPECT_LE(both, 90'000);
    std::printf(
        "the controller named one member %lld ms after their start, both %lld ms after "
        "their start by its clock\n",
        took, both);
    // Nothing else changed: the code is the one installed, the member is
    // not in the group.
    ConfigRecord cfg;
    ASSERT_EQ(ReadConfig(beta.Inst, cfg), FixtureOk);
    EXPECT_EQ(AccessCodeText(cfg), "Typo");
    EXPECT_EQ(ctl.MemberAt(1), "");
    StopMonitor(beta.Proc, 1500);
    StopMonitor(gamma.Proc, 1500);
}

// A power failure: both members count down from the pushed table, report
// their minutes and run their shutdown commands, while the controller,
// stopped for a while, is declared lost once and found again.
TEST_F(GroupOfThree, PowerFailureShutsBothMembersDown) {
    FailUtility(*ctl_.Sim, true);
    for (MemberHost* m : {&beta_, &gamma_})
        ASSERT_TRUE(m->WaitEvent(EventCountdownLastMinute, 10000))
            << m->Name << ": " << ::testing::PrintToString(m->Ring());
    const Clock::time_point counting = Clock::now();
    ASSERT_EQ(kill(ctl_.Proc.Pid, SIGSTOP), 0);
    // Lost 30 s after the first unanswered join, which comes within 30 s.
    ASSERT_TRUE(beta_.WaitEvent(EventControllerLost, 65000));
    // A member already counting down shuts down on time, controller or not.
    for (MemberHost* m : {&beta_, &gamma_})
        ASSERT_TRUE(m->WaitCalls("shutdown", 1, 45000)) << m->Name;
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - counting);
    EXPECT_LE(took.count(), 65);
    EXPECT_EQ(beta_.CountEvent(EventControllerLost), 1);
    ASSERT_EQ(kill(ctl_.Proc.Pid, SIGCONT), 0);
    EXPECT_TRUE(beta_.WaitEvent(EventControllerContact, 8000))
        << ::testing::PrintToString(beta_.Ring());
}

// A controller restarted during a failure cancels no countdown; one
// restarted with no failure shuts nobody down.
TEST_F(SlowGroupOfThree, RestartedControllerCancelsNothingAndOrdersNothing) {
    StopMonitor(ctl_.Proc);
    ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
    ASSERT_TRUE(WaitMembers(40000));
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownLastMinute, 2000));
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownMinute, 100));
    EXPECT_TRUE(gamma_.Calls("shutdown").empty());

    FailUtility(*ctl_.Sim, true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 10000));
    StopMonitor(ctl_.Proc);
    ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
    ASSERT_TRUE(WaitMembers(40000));
    EXPECT_FALSE(beta_.WaitEvent(EventCountdownCancelled, 5000))
        << ::testing::PrintToString(beta_.Ring());
}

// With a low battery a member counting down from 3 minutes still shuts
// down within about a minute: each push does not put the last minute back.
TEST_F(SlowGroupOfThree, LowBatteryShutsDownWithinAMinute) {
    SetLowBattery(*ctl_.Sim, true);
    FailUtility(*ctl_.Sim, true);
    const Clock::time_point failed = Clock::now();
    for (MemberHost* m : {&beta_, &gamma_})
        ASSERT_TRUE(m->WaitCalls("shutdown", 1, 80000))
            << m->Name << ": " << ::testing::PrintToString(m->Ring());
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failed);
    EXPECT_LE(took.count(), 75);
}

// The members' reports hold the UPS output on until the latest deadline:
// the controller, whose own countdown ends first, orders the switch-off
// with the delay left to the later member (about 2.5 minutes), not its own
// lead of 30 s.
TEST_F(LateMembers, OutputGoesOffAtTheLatestReportedDeadline) {
    FailUtility(*ctl_.Sim, true);
    for (MemberHost* m : {&beta_, &gamma_})
        ASSERT_TRUE(m->WaitEvent(EventCountdownMinute, 10000))
            << m->Name << ": " << ::testing::PrintToString(m->Ring());
    // The controller's own countdown runs too (its last minute), and the
    // reports have arrived, a round trip later.
    ASSERT_TRUE(WaitForEvent(ctl_.Console, EventCountdownLastMinute, 10000));
    ASSERT_EQ(AskLocal(ctl_.Console, MsgGetCounters, nullptr, 0, AskMs).Status, StatusOk);
    const std::size_t mark = ctl_.Sim->Model.Requests().size();
    ASSERT_TRUE(MoveClockOn(ctl_.Clock, 60));
    int delay = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            delay = LastShutdownDelay(ctl_.Sim->Model, mark);
            return delay >= 0;
        },
        15000, 100));
    EXPECT_GE(delay, 100);
    EXPECT_LE(delay, 215);
    EXPECT_TRUE(beta_.Calls("shutdown").empty());
}

// ---- Power failures in a group -------------------------------------------------------

namespace {

// Kvxc on alpha with the simulated ASCII UPS, one Kvxm on beta, each with
// its own timing; the real moments at which each ran its shutdown command.
class GroupPowerSafety : public ::testing::Test {
protected:
    ControllerHost ctl_;
    MemberHost beta_;
    Clock::time_point failed_;
    long memberDownMs_ = -1;  // since the failure
    long controllerDownMs_ = -1;

    void Start(const GroupTiming& controller, const GroupTiming& member,
               const AsciiUpsProfile& ups = AsciiUpsProfile()) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_NO_FATAL_FAILURE(ctl_.Install(controller, ups));
        ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
        ASSERT_NO_FATAL_FAILURE(StartMember(beta_, "beta", 1,
                                            MemberSpec("beta", member.Countdown, member.Lead,
                                                       member.Wink)));
        ASSERT_TRUE(beta_.WaitEvent(EventControllerContact, 15000))
            << ::testing::PrintToString(beta_.Ring());
        // The controller has read its UPS and pushes what it reads.
        ASSERT_TRUE(WaitFor([&] { return ctl_.Sim->Model.EventsEnabled(); }, 10000));
    }
    void TearDown() override { StopMonitor(beta_.Proc, 1500); }

    void Fail(bool failed) {
        if (failed && failed_ == Clock::time_point()) failed_ = Clock::now();
        FailUtility(*ctl_.Sim, failed);
    }
    long SinceFailure() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - failed_).count());
    }
    // Watches both shutdown recorders for `ms`, or until both ran.
    void Watch(int ms) {
        WaitFor(
            [&] {
                if (memberDownMs_ < 0 && !beta_.Calls("shutdown").empty())
                    memberDownMs_ = SinceFailure();
                if (controllerDownMs_ < 0 && !RecordedCalls(ctl_.Inst, "shutdown").empty())
                    controllerDownMs_ = SinceFailure();
                return memberDownMs_ >= 0 && controllerDownMs_ >= 0;
            },
            ms, 50);
    }
    // Failures of `failMs` and returns of `backMs`, watching the recorders.
    void Flicker(int failMs, int backMs) {
        Fail(true);
        Watch(failMs);
        Fail(false);
        Watch(backMs);
    }
    // Time passes `seconds` faster on both computers.
    // The controller's clock first, the member's once the controller has
    // taken it (each reads its clock file once a second). Were the member
    // ahead for a moment, a report it sends then (it repeats its report
    // every few seconds) would tell the controller, still behind, a
    // deadline `seconds` earlier than the member's, which holds, being the
    // earliest; real time never passes so on one computer alone.
    void PassTime(long seconds) {
        ASSERT_TRUE(MoveClockOn(ctl_.Clock, seconds));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_TRUE(MoveClockOn(beta_.Clock, seconds));
    }
    // The delay of the controller's switch-off order, or -1.
    int SwitchOffDelay(int ms = 5000) {
        int delay = -1;
        WaitFor(
            [&] {
                for (const std::string& r : ShownRequests(ctl_.Sim->Model, 0, {"UPDS", "UPDV"}))
                    if (r.rfind("UPSD|", 0) == 0) delay = std::atoi(r.c_str() + 5);
                return delay >= 0;
            },
            ms, 100);
        return delay;
    }
    // The member's lead ends before the output goes off: the order goes out
    // as the controller's shutdown begins, and the output goes off its delay
    // later.
    void ExpectTheMemberGetsItsLead(int memberLead) {
        const int delay = SwitchOffDelay();
        ASSERT_GE(delay, 0);
        const long offMs = controllerDownMs_ + 1000L * delay;
        EXPECT_GE(offMs + 1000, memberDownMs_ + 1000L * memberLead)
            << "member down at " << memberDownMs_ << " ms, controller at " << controllerDownMs_
            << " ms, UPS delay " << delay << " s";
        std::printf(
            "[ figures  ] member shutdown at %.1f s, controller at %.1f s, UPS delay %d s: the "
            "member has %.1f s of its %d s lead before the output goes off\n",
            static_cast<double>(memberDownMs_) / 1000.0,
            static_cast<double>(controllerDownMs_) / 1000.0, delay,
            static_cast<double>(offMs - memberDownMs_) / 1000.0, memberLead);
    }
};

}  // namespace

// The utility fails 8 s and comes back for 1.5 s, again and again; the
// battery is low from the third failure. The member (1 minute, lead 60 s)
// follows the controller's rules: no short return restarts its countdown,
// it shuts down once, before the controller (3 minutes, lead 20 s), and the
// UPS output goes off only after the member's whole lead. 30 s pass at
// once on both computers in the third failure, once both have read the low
// battery: passed in a return, they would make it a long one for whichever
// monitor looked before the next failure reached it.
TEST_F(GroupPowerSafety, MemberWithFlickerAndLowBattery) {
    ASSERT_NO_FATAL_FAILURE(Start({5, 3, 20}, {5, 1, 60}));
    Flicker(8000, 1500);
    Flicker(8000, 1500);
    SetLowBattery(*ctl_.Sim, true);
    Fail(true);
    const Clock::time_point third = Clock::now();
    ASSERT_TRUE(beta_.WaitEvent(AlarmSetEvent(AlarmLowBattery), 15000))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_TRUE(WaitForEvent(ctl_.Console, AlarmSetEvent(AlarmLowBattery), 15000, AskMs));
    PassTime(30);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - third);
    Watch(std::max(0, 8000 - static_cast<int>(spent.count())));
    Fail(false);
    Watch(1500);
    for (int i = 0; i < 8 && controllerDownMs_ < 0; ++i) Flicker(8000, 1500);
    ASSERT_GE(memberDownMs_, 0) << ::testing::PrintToString(beta_.Ring());
    ASSERT_GE(controllerDownMs_, 0);
    EXPECT_LT(memberDownMs_, controllerDownMs_) << ::testing::PrintToString(beta_.Ring());
    ExpectTheMemberGetsItsLead(60);
    Fail(false);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(beta_.Calls("shutdown").size(), 1u);
    EXPECT_EQ(RecordedCalls(ctl_.Inst, "shutdown").size(), 1u);
}

// The battery is low as the utility fails (with an hour of run time, so
// the run time decides nothing). The member's own delay for the failure is
// 30 s, but the low battery does not wait for it: its last minute starts at
// once, as the controller's does, and the output goes off only after its
// lead. 50 s pass at once on both computers.
TEST_F(GroupPowerSafety, MemberLowBatteryActsAtOnce) {
    AsciiUpsProfile ups;
    ups.BatterySeconds = 3600;
    ups.LowBatterySeconds = 3600;
    ASSERT_NO_FATAL_FAILURE(Start({2, 3, 20}, {30, 3, 60}, ups));
    Fail(true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownLastMinute, 10000))
        << ::testing::PrintToString(beta_.Ring());
    const long lastMinuteMs = SinceFailure();
    EXPECT_LT(lastMinuteMs, 10000);
    PassTime(50);
    Watch(30000);
    ASSERT_GE(memberDownMs_, 0) << ::testing::PrintToString(beta_.Ring());
    ASSERT_GE(controllerDownMs_, 0);
    EXPECT_LE(memberDownMs_, controllerDownMs_ + 1500);
    std::printf("[ figures  ] member's last minute from %.1f s after the failure\n",
                static_cast<double>(lastMinuteMs) / 1000.0);
    ExpectTheMemberGetsItsLead(60);
}

// The member's link is cut in the failure's delay: its reports never reach
// the controller. It shuts down on its own; the controller, which never
// heard its lead, gives the UPS the longest lead the group's timing allows
// (its own delay, countdown and lead: 85 s), not its own 20 s. Once both
// count down, 45 s pass at once on both computers.
TEST_F(GroupPowerSafety, MemberCutOffInTheWink) {
    ASSERT_NO_FATAL_FAILURE(Start({5, 1, 20}, {5, 1, 60}));
    Fail(true);
    // The controller's scan has the failure; its push to the member goes
    // out within a pass or two.
    ASSERT_TRUE(WaitFor(
        [&] {
            const Received a = AskLocal(ctl_.Console, MsgAlarmTable, nullptr, 0, AskMs);
            return a.Status == StatusOk && a.Payload[AlarmUtilityFailure] != SeverityOff;
        },
        5000, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(RunHostCommand("ip link set kp-beta down"));
    // Both count down once their delays are over; then time runs faster.
    ASSERT_TRUE(WaitForEvent(ctl_.Console, EventCountdownLastMinute, 10000, AskMs));
    PassTime(45);
    Watch(40000);
    ASSERT_GE(memberDownMs_, 0);
    ASSERT_GE(controllerDownMs_, 0)
        << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    EXPECT_GE(SwitchOffDelay(), 60);
    ExpectTheMemberGetsItsLead(60);
}

namespace {

// The newest ring line that ends in `tail`, -1 for none.
int LastLineEnding(const std::vector<std::string>& ring, const std::string& tail) {
    int found = -1;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (ring[i].size() >= tail.size() &&
            ring[i].compare(ring[i].size() - tail.size(), tail.size(), tail) == 0)
            found = static_cast<int>(i);
    return found;
}

}  // namespace

// A battery of 300 s, short of the group's timing (5 s, 4 minutes and a lead
// of 60 s, the same on both): the member counts down and reports, and is
// told to go down (102) at the battery's end less its lead and a minute,
// 180 s into the failure, within 5 s of it, as the controller's own
// shutdown begins; the output goes off before the battery ends, after the
// member's whole lead; nothing is announced on the member after the order.
// (The member was told at the controller's first critical scan, the UPS
// was given the group's whole timing past the battery's end, and the
// member went on announcing its minutes.) 150 s pass at once on both
// computers and on the battery once both count down.
TEST_F(GroupPowerSafety, MemberToldToGoDownAtItsMomentOnTheBattery) {
    AsciiUpsProfile ups;
    ups.BatterySeconds = 300;
    ups.LowBatterySeconds = 30;
    ASSERT_NO_FATAL_FAILURE(Start({5, 4, 60}, {5, 4, 60}, ups));
    Fail(true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 15000))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_TRUE(WaitForEvent(ctl_.Console, EventCountdownMinute, 10000, AskMs));
    EXPECT_TRUE(beta_.Calls("shutdown").empty());
    // The battery loses the seconds once the controller has taken them (it
    // reads its clock files once a second), and a poll reads it then.
    PassTime(150);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ctl_.Sim->Model.DrainBattery(150);
    AnnounceChange(*ctl_.Sim);
    double memberLeft = -1;
    double controllerLeft = -1;
    long controllerAtMs = 0;  // the simulator's time then
    WaitFor(
        [&] {
            if (memberLeft < 0 && !beta_.Calls("shutdown").empty()) {
                memberLeft = ctl_.Sim->Model.BatteryLeft();
                memberDownMs_ = SinceFailure();
            }
            if (controllerLeft < 0 && !RecordedCalls(ctl_.Inst, "shutdown").empty()) {
                controllerLeft = ctl_.Sim->Model.BatteryLeft();
                controllerAtMs = ctl_.Sim->Model.NowMs();
                controllerDownMs_ = SinceFailure();
            }
            return memberLeft >= 0 && controllerLeft >= 0;
        },
        45000, 50);
    ASSERT_GE(memberLeft, 0) << ::testing::PrintToString(beta_.Ring());
    ASSERT_GE(controllerLeft, 0);
    // Its moment: 120 s of battery left; the UPS tells the run time in whole
    // seconds, read from a poll's start on a clock of whole seconds, which
    // may put the moment up to 2 s early.
    EXPECT_LE(memberLeft, 120 + 2.5);
    EXPECT_GE(memberLeft, 120 - 5);
    // The output goes off a minute before the battery would end: the
    // battery as the UPS took the order.
    const int delay = SwitchOffDelay();
    double leftAtOrder = -1;
    for (const AsciiRequest& r : ctl_.Sim->Model.Requests())
        if (ShowRequest(r.Bytes).rfind("UPSD|", 0) == 0)
            leftAtOrder = controllerLeft + static_cast<double>(controllerAtMs - r.AtMs) / 1000.0;
    EXPECT_LE(delay + 60, leftAtOrder + 0.5) << "delay " << delay;
    ExpectTheMemberGetsItsLead(60);
    // The member's next minute would have come 5 s after the order.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const std::vector<std::string> ring = beta_.Ring();
    const int begun = LastLineEnding(ring, "Event " + std::to_string(EventShutdownBegun));
    ASSERT_GE(begun, 0) << ::testing::PrintToString(ring);
    EXPECT_LT(LastLineEnding(ring, "Event " + std::to_string(EventCountdownMinute)), begun)
        << ::testing::PrintToString(ring);
    EXPECT_LT(LastLineEnding(ring, "Event " + std::to_string(EventCountdownLastMinute)), begun)
        << ::testing::PrintToString(ring);
    std::printf(
        "[ figures  ] battery 300 s, group timing 5 s / 4 min / 60 s: member down with %.1f "
        "s of battery, the UPS given %d s with %.1f s left\n",
        memberLeft, delay, leftAtOrder);
}

// The controller's clock is set back an hour during a failure and the
// member's monitor restarted at once: the member takes the controller's
// onset, so its countdown and the controller's agree, and the output goes
// off after the member's whole lead. (The pushed onsets were times of day,
// corrected only at the controller's next scan, which in a steady failure
// comes with the data-log poll on the half minute: a member that rejoined
// in between counted a whole countdown, and the output went off 25 s into
// its 60-s lead in 2 of 8 runs. The clock is set here just after that
// poll.) 90 s pass at once on both computers once the member counts again.
TEST_F(GroupPowerSafety, ControllerClockSetBackAndMemberRestartedMidFailure) {
    ASSERT_NO_FATAL_FAILURE(Start({2, 2, 20}, {2, 2, 60}));
    // The failure a few seconds before a half minute of the time of day.
    const auto untilSecond = [](int second) {
        while (std::time(nullptr) % 30 != second)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    untilSecond(25);
    Fail(true);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 10000))
        << ::testing::PrintToString(beta_.Ring());
    ASSERT_TRUE(WaitForEvent(ctl_.Console, EventCountdownMinute, 10000, AskMs));
    untilSecond(2);
    ASSERT_TRUE(StepClock(ctl_.Clock, -3600));
    ASSERT_EQ(StopMonitor(beta_.Proc), FixtureOk);
    CloseSocket(beta_.Console);
    ASSERT_NO_FATAL_FAILURE(LaunchMember(beta_, MemberSpec("beta", 2, 60, 2), {}));
    ASSERT_TRUE(WaitAnswering(beta_)) << MonitorStderr(beta_.Proc);
    ASSERT_TRUE(beta_.WaitEvent(EventCountdownMinute, 15000))
        << ::testing::PrintToString(beta_.Ring());
    PassTime(90);
    Watch(40000);
    ASSERT_GE(memberDownMs_, 0) << ::testing::PrintToString(beta_.Ring());
    ASSERT_GE(controllerDownMs_, 0);
    ExpectTheMemberGetsItsLead(60);
}

// ---- Safety datagrams that must arrive -----------------------------------------

namespace {

// A group at four times real speed (a failure's minute is 15 s): Kvxc on
// alpha with the simulated ASCII UPS, Kvxm on beta and, where asked, on
// gamma. Times are the programs' seconds since the failure, on the
// simulator's clock.
constexpr int DeliveryScale = 4;
constexpr const char* NobodysMac = "02:00:00:00:00:99";

// A battery that runs down from `seconds`, low only near its end.
AsciiUpsProfile DrainingBattery(int seconds) {
    AsciiUpsProfile ups;
    ups.BatterySeconds = seconds;
    ups.LowBatterySeconds = 30;
    return ups;
}

class DeliveredGroup : public ::testing::Test {
protected:
    ScopedTimeScale scale_{DeliveryScale};
    ControllerHost ctl_;
    MemberHost beta_;
    MemberHost gamma_;
    std::vector<MemberHost*> members_;
    std::vector<int> leads_;
    long failedAtMs_ = 0;
    // When each member ran its shutdown command, when the controller ran
    // its own, when the UPS output went off; -1 not yet.
    std::vector<double> memberDown_;
    double controllerDown_ = -1;
    double off_ = -1;

    void Start(const GroupTiming& controller, const std::vector<GroupTiming>& members,
               const AsciiUpsProfile& ups = AsciiUpsProfile()) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_NO_FATAL_FAILURE(ctl_.Install(controller, ups));
        ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
        const char* names[] = {"beta", "gamma"};
        MemberHost* hosts[] = {&beta_, &gamma_};
        for (std::size_t i = 0; i < members.size() && i < 2; ++i) {
            const GroupTiming& t = members[i];
            ASSERT_NO_FATAL_FAILURE(StartMember(*hosts[i], names[i], static_cast<int>(i) + 1,
                                                MemberSpec(names[i], t.Countdown, t.Lead, t.Wink)));
            members_.push_back(hosts[i]);
            leads_.push_back(t.Lead);
        }
        memberDown_.assign(members_.size(), -1);
        for (MemberHost* m : members_)
            ASSERT_TRUE(m->WaitEvent(EventControllerContact, 15000))
                << m->Name << ": " << ::testing::PrintToString(m->Ring());
        ASSERT_TRUE(WaitFor([&] { return ctl_.Sim->Model.EventsEnabled(); }, 10000));
        // The report each member sends as its join is taken has arrived.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    void TearDown() override {
        for (MemberHost* m : members_) StopMonitor(m->Proc, 1500);
    }

    void Fail() {
        failedAtMs_ = ctl_.Sim->Model.NowMs();
        FailUtility(*ctl_.Sim, true);
    }
    double Now() { return static_cast<double>(ctl_.Sim->Model.NowMs() - failedAtMs_) / 1000.0; }
    // Notes who went down, until `until` or until everything was seen.
    void WatchUntil(double until) {
        WaitFor(
            [&] {
                bool all = true;
                for (std::size_t i = 0; i < members_.size(); ++i) {
                    if (memberDown_[i] < 0 && !members_[i]->Calls("shutdown").empty())
                        memberDown_[i] = Now();
                    all = all && memberDown_[i] >= 0;
                }
                if (controllerDown_ < 0 && !RecordedCalls(ctl_.Inst, "shutdown").empty())
                    controllerDown_ = Now();
                if (off_ < 0 && !ctl_.Sim->Model.OutputOn()) off_ = Now();
                return Now() >= until || (all && controllerDown_ >= 0 && off_ >= 0);
            },
            static_cast<int>(RealMs(static_cast<long long>(until * 1000) + 60'000)) + 20'000, 20);
    }
    // Each member ran its shutdown command a whole lead before the output
    // went off, as far as the battery held it: a minute before its end at
    // `batteryEnd` (0: no limit).
    void ExpectWholeLeads(double batteryEnd = 0) {
        ASSERT_GE(off_, 0) << "the output never went off";
        for (std::size_t i = 0; i < members_.size(); ++i) {
            ASSERT_GE(memberDown_[i], 0) << members_[i]->Name;
            double due = memberDown_[i] + leads_[i];
            if (batteryEnd > 0 && batteryEnd - 60 < due) due = batteryEnd - 60;
            // The UPS counts its delay in whole seconds from a poll's start.
            EXPECT_GE(off_ + 1.5, due) << members_[i]->Name;
            std::printf(
                "[ figures  ] %s down at %.1f s, the output off at %.1f s: %.1f s of its "
                "%d s lead\n",
                members_[i]->Name.c_str(), memberDown_[i], off_, off_ - memberDown_[i], leads_[i]);
        }
    }

    // Datagrams from alpha to beta, or from beta to alpha, go to a MAC
    // address nobody has: lost without a word. False ends it.
    void DropToBeta(bool on) {
        ASSERT_TRUE(RunHostCommand(on ? std::string("ip neigh replace ") + beta_.Address +
                                            " lladdr " + NobodysMac + " dev kp-beta nud permanent"
                                      : "ip neigh del " + beta_.Address + " dev kp-beta"));
    }
    void DropFromBeta(bool on) {
        ASSERT_TRUE(beta_.Peer.Exec(on ? std::string("ip neigh replace 10.78.1.1 lladdr ") +
                                             NobodysMac + " dev eth0 nud permanent"
                                       : "ip neigh del 10.78.1.1 dev eth0"));
    }
    // A console's request from alpha to beta is answered: the link carries
    // both ways.
    bool BetaAnswers() {
        Received a;
        return Exchange(beta_.Console, beta_.At(), MsgGetCounters, nullptr, 0, a, 1000);
    }
};

}  // namespace

// Battery 260 s; controller 10 s / 3 min / lead 20 s; member 5 s / 3 min /
// lead 60 s, told to go down at 140 s (the battery's end less its lead and
// a minute). Datagrams from the controller to the member are lost from
// 125 s to 165 s: the 102 is sent again until the member has it, within 5
// s of the link's return, and the output stays on for the member's lead
// from then, as far as the battery holds it. (The 102 was sent once: the
// member went down on its own countdown at 185 s, 15 s before the output
// went off.)
TEST_F(DeliveredGroup, OrderLostInAOneWayDropIsSentAgain) {
    ASSERT_NO_FATAL_FAILURE(Start({10, 3, 20}, {{5, 3, 60}}, DrainingBattery(260)));
    Fail();
    WatchUntil(125);
    ASSERT_LT(memberDown_[0], 0);
    ASSERT_NO_FATAL_FAILURE(DropToBeta(true));
    EXPECT_FALSE(BetaAnswers()) << "the drop lets datagrams through";
    WatchUntil(165);
    EXPECT_LT(memberDown_[0], 0) << "the order got through the drop";
    ASSERT_NO_FATAL_FAILURE(DropToBeta(false));
    const double back = Now();
    WatchUntil(262);
    ASSERT_GE(memberDown_[0], 0) << ::testing::PrintToString(beta_.Ring());
    EXPECT_LE(memberDown_[0], back + 5);
    ExpectWholeLeads(260);
    std::printf("[ figures  ] link back at %.1f s, the member down at %.1f s\n", back,
                memberDown_[0]);
}

// Battery 900 s; controller 10 s / 1 min / lead 150 s, members 5 s / 1
// min / leads 60 s and 150 s. One failure with returns of 1, 4 and 6 s, 15 s
// apart: the 6-s return cancels the members' countdowns (it outlasts their
// delay), not the controller's, whose shutdown begins at 70 s with the UPS
// told to wait for the members (about 270 s). A return of 20 s at 95 s
// comes after that (at this speed the UPS's exchanges, which do not speed
// up, keep the controller from seeing one sooner): the output goes off all
// the same, so the members it cuts are told to go down then, and every
// member gets its whole lead. (The return cancelled the members' countdowns
// again; they started anew when the utility failed again, the 150-s member
// went down at 180 s, and the UPS, never told again, cut it at 270 s.)
TEST_F(DeliveredGroup, ReturnAfterTheControllersShutdownLeavesEveryMemberItsLead) {
    ASSERT_NO_FATAL_FAILURE(Start({10, 1, 150}, {{5, 1, 60}, {5, 1, 150}}, DrainingBattery(900)));
    Fail();
    const struct {
        double At;
        double Back;
    } returns[] = {{15, 1}, {31, 4}, {50, 6}, {95, 20}};
    for (const auto& r : returns) {
        WatchUntil(r.At);
        FailUtility(*ctl_.Sim, false);
        WatchUntil(r.At + r.Back);
        FailUtility(*ctl_.Sim, true);
    }
    WatchUntil(420);
    ASSERT_GE(controllerDown_, 0);
    EXPECT_LT(controllerDown_, 80);
    ExpectWholeLeads(900);
}

// A member with a lead of 120 s (longer than the controller's fallback of
// 100 s) counts down 2 minutes; its reports to the controller are lost from
// the failure to 65 s, its minute's report at 60 s included. A report sent
// again once the link is back is taken: the controller, whose own minute
// ends at 80 s, leaves the member to its own countdown (no 102), and the
// output goes off after its whole lead. (Reported once a minute, the lost
// reports left the controller nothing: the member was sent down at 80 s
// with the fallback, and cut 20 s short.)
TEST_F(DeliveredGroup, ReportLostInADropIsTakenOnceTheLinkIsBack) {
    ASSERT_NO_FATAL_FAILURE(Start({20, 1, 20}, {{2, 2, 120}}));
    ASSERT_NO_FATAL_FAILURE(DropFromBeta(true));
    EXPECT_FALSE(BetaAnswers()) << "the drop lets datagrams through";
    Fail();
    WatchUntil(65);
    ASSERT_NO_FATAL_FAILURE(DropFromBeta(false));
    EXPECT_TRUE(BetaAnswers());
    WatchUntil(300);
    ASSERT_GE(controllerDown_, 0);
    ASSERT_GE(memberDown_[0], 0) << ::testing::PrintToString(beta_.Ring());
    // Its own countdown ends at 120 s; the controller's at 80 s.
    EXPECT_GE(memberDown_[0], 110);
    ExpectWholeLeads();
}

// The controller is restarted 41 s into a failure; its members (leads of
// 150 s and 180 s, longer than its fallback of 85 s) rejoin within a join
// interval and report at once, so the output goes off only after their
// whole leads. (They reported only when their minute changed: the UPS got
// the 85 s fallback, cutting them 23-25 s and 53-57 s short.)
TEST_F(DeliveredGroup, RestartedControllerMidFailureKeepsTheMembersLeads) {
    ASSERT_NO_FATAL_FAILURE(Start({5, 1, 20}, {{5, 1, 150}, {5, 1, 180}}));
    Fail();
    WatchUntil(41);
    ASSERT_EQ(StopMonitor(ctl_.Proc), FixtureOk);
    ASSERT_NO_FATAL_FAILURE(ctl_.Launch());
    WatchUntil(320);
    ASSERT_GE(controllerDown_, 0);
    ExpectWholeLeads();
}

// Controller 30 s / 2 min / lead 20 s, member 30 s / 1 min / lead 60 s,
// battery 140 s: the controller knows the member's lead from its join, and
// tells it to go down at 20 s, before either notification delay is over,
// so it gets its whole lead. (Timed by the controller's lead until the
// member's first report, after its own delay: the 102 went at 31 s and the
// member got 48 of its 60 s.)
TEST_F(DeliveredGroup, LongerLeadThanTheControllersIsKnownBeforeTheFailure) {
    ASSERT_NO_FATAL_FAILURE(Start({30, 2, 20}, {{30, 1, 60}}, DrainingBattery(140)));
    Fail();
    WatchUntil(142);
    ASSERT_GE(memberDown_[0], 0) << ::testing::PrintToString(beta_.Ring());
    EXPECT_LE(memberDown_[0], 23);
    ExpectWholeLeads(140);
}

namespace {

constexpr const char* ShutdownComplete = "System shutdown is complete, power down is imminent";

// The first line that holds `text`, "" for none.
std::string LineWith(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return l;
    return "";
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& text) {
    return !LineWith(lines, text).empty();
}

}  // namespace

namespace {
class SlowSiteScript : public DeliveredGroup, public ::testing::WithParamInterface<int> {};
}  // namespace

// The controller's site script takes 20 s (it stops a database first);
// battery 70 s (or 120 s), controller 5 s / 1 min / lead 20 s, members 5 s /
// 1 min with leads of 60 s and 150 s: the members' shutdowns begin as the
// failure is read, the controller's then too (at 40 s on the 120-s
// battery). The script holds nothing: both members get their 102 within 3 s of
// each other, the UPS's switch-off runs from then so the output goes off
// after the 60-s member's whole lead as far as the battery holds it (its
// run time less 10 s) and with at least 8 s of battery left, the controller
// answers a console while the script runs, and records text 12 once the
// script has ended. (The loop waited for the script: the console got no
// answer, the switch-off's start and one member's 102 went about 20 s late,
// and the battery ran flat before the output went off.)
TEST_P(SlowSiteScript, HoldsNeitherTheMembersNorTheSwitchOff) {
    const double Battery = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start({5, 1, 20}, {{5, 1, 60}, {5, 1, 150}},
                                  DrainingBattery(static_cast<int>(Battery))));
    const double scriptReal = static_cast<double>(RealMs(20'000)) / 1000.0;
    ASSERT_EQ(SetRecorderDelay(ctl_.Inst, "kvx.shutdown", scriptReal), FixtureOk);
    Fail();
    while (controllerDown_ < 0 && Now() < Battery - 30) WatchUntil(Now() + 0.1);
    ASSERT_GE(controllerDown_, 0) << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    const Clock::time_point scriptSeen = Clock::now();
    const auto realMsSince = [](Clock::time_point t) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    };

    // While the script runs: the counters at once, the shutdown begun, and
    // no outcome in the ring yet.
    const Received counters = AskLocal(ctl_.Console, MsgGetCounters, nullptr, 0, AskMs);
    const long long answeredMs = realMsSince(scriptSeen);
    EXPECT_EQ(counters.Status, StatusOk);
    EXPECT_LT(answeredMs, 1000);
    ChangeCounters c = {};
    std::memcpy(&c, counters.Payload.data(), sizeof c);
    EXPECT_EQ(c.ShutdownBegun, 1);
    const std::vector<std::string> during = EventRingLines(ctl_.Console, AskMs);
    EXPECT_FALSE(HasLineWith(during, ShutdownComplete)) << ::testing::PrintToString(during);
    EXPECT_FALSE(HasLineWith(during, "System error during shutdown"));
    const std::string begun = LineWith(during, "Event " + std::to_string(EventShutdownBegun));

    // Text 12 once the script has ended, and not much later, by the
    // controller's own clock: from the shutdown's begun line (whole
    // seconds, a pass or two before the script started).
    std::string complete;
    while (complete.empty() && Now() < Battery) {
        WatchUntil(Now() + 0.2);
        complete = LineWith(EventRingLines(ctl_.Console, AskMs), ShutdownComplete);
    }
    const long long completeMs = realMsSince(scriptSeen);
    ASSERT_FALSE(complete.empty()) << ::testing::PrintToString(EventRingLines(ctl_.Console, AskMs));
    ASSERT_FALSE(begun.empty()) << ::testing::PrintToString(during);
    const long long took = RingLineTime(complete) - RingLineTime(begun);
    EXPECT_GE(took, 19) << begun << " / " << complete;
    EXPECT_LE(took, 28) << begun << " / " << complete;

    WatchUntil(Battery + 2);
    double first = -1;
    double last = -1;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        ASSERT_GE(memberDown_[i], 0)
            << members_[i]->Name << ": " << ::testing::PrintToString(members_[i]->Ring());
        if (first < 0 || memberDown_[i] < first) first = memberDown_[i];
        if (memberDown_[i] > last) last = memberDown_[i];
    }
    EXPECT_LE(last - first, 3.0);
    const int delay = LastShutdownDelay(ctl_.Sim->Model, 0);
    ASSERT_GE(off_, 0) << "the output never went off";
    // The UPS tells its run time and counts its delay in whole seconds,
    // read from a poll's start on a clock of whole seconds: the output may
    // go off up to 2 s before the battery's limit.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const double due = std::min(memberDown_[i] + leads_[i], Battery - 10);
        EXPECT_GE(off_ + 2.5, due) << members_[i]->Name;
        std::printf(
            "[ figures  ] %s down at %.1f s, the output off at %.1f s: %.1f s of its %d s "
            "lead\n",
            members_[i]->Name.c_str(), memberDown_[i], off_, off_ - memberDown_[i], leads_[i]);
    }
    EXPECT_GE(Battery - off_, 8.0) << "UPS delay " << delay;
    std::printf(
        "[ figures  ] controller's script from %.1f s for %.1f s, answered %lld ms into "
        "it, text 12 %lld s after the shutdown began (seen %lld ms after the script); UPS "
        "delay %d s, %.1f s of battery left as the output went off\n",
        controllerDown_, scriptReal * DeliveryScale, answeredMs, took, completeMs, delay,
        Battery - off_);
}

INSTANTIATE_TEST_SUITE_P(Batteries, SlowSiteScript, ::testing::Values(70, 120));
