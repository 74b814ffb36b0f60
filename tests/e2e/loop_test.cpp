// The main loop end to end: a real Kvxc in kvx-isolate answers requests it
// runs at once between its passes, keeps its timers and its queue while
// datagrams pour in, still serves consoles that ask the UPS for the same
// thing with one UPS read, and polls at once when the UPS speaks up.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "wire/alarm_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Ms = std::chrono::milliseconds;

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(Clock::now() - t).count());
}

std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "";
}

// Strangers on loopback addresses sending request 9 (answered at once) to
// the kvx port, `perSecond` datagrams a second in all in bursts every 2 ms,
// and reading what comes back, until stopped.
class AtOnceFlood {
public:
    AtOnceFlood(int threads, int perSecond) {
        for (int t = 0; t < threads; ++t)
            workers_.emplace_back([this, t, threads, perSecond] { Run(t, perSecond / threads); });
    }
    ~AtOnceFlood() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& w : workers_)
            if (w.joinable()) w.join();
    }
    long Sent() const { return sent_; }
    long Answered() const { return answered_; }

private:
    void Run(int t, int perSecond) {
        ClientSocket s;
        if (OpenUdpSocket(s, "127.0.0." + std::to_string(2 + t)) != 0) return;
        const Endpoint to = UdpEndpoint(HostAddress(), KvxPort);
        // Logged in, every request with the cookie: a sender that proves
        // nothing draws only a bounded number of answers a second. By hand:
        // the test client's table of cookies is not for threads.
        std::uint8_t code[AccessCodeSize];
        MakeAccessCode(code, SessionCode);
        if (SendMsgAsIs(s, to, MakeRequest(MsgSystemInfo, code, sizeof code)) != 0) return;
        MonitorMsg login;
        pollfd p = {s.Fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0 || recv(s.Fd, &login, sizeof login, 0) != sizeof login) return;
        MonitorMsg msg = MakeRequest(MsgGetShutdownTiming);
        PutPayloadCookie(msg.Payload, PayloadCookie(login.Payload));
        const int burst = std::max(1, perSecond / 500);
        auto next = Clock::now();
        while (!stop_) {
            for (int i = 0; i < burst; ++i)
                if (SendMsgAsIs(s, to, msg) == 0) ++sent_;
            MonitorMsg answer;
            while (recv(s.Fd, &answer, sizeof answer, MSG_DONTWAIT) > 0) ++answered_;
            // A sender that fell behind goes on from now: no catching up in
            // bursts that only overflow the socket's buffer.
            next = std::max(next + Ms(2), Clock::now());
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::atomic<long> answered_{0};
    std::vector<std::thread> workers_;
};

}  // namespace

// A console asking one request after another gets each answer at once,
// not one per 100 ms pass.
TEST(MainLoop, RequestsRunAtOnceAreAnsweredBetweenPasses) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "local socket" : "UDP");
        ClientSocket sock;
        ASSERT_EQ(local ? OpenLocalSocket(sock) : OpenUdpSocket(sock, HostAddress()), 0);
        const Endpoint to = local ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 50; ++i) {
            Received r;
            ASSERT_TRUE(Exchange(sock, to, MsgGetShutdownTiming, nullptr, 0, r, 2000)) << i;
            ASSERT_EQ(r.Status, StatusOk);
        }
        // One answer per pass would take five seconds.
        EXPECT_LT(MsSince(start), 1000);
    }
    EXPECT_TRUE(MonitorRunning(proc));
}

// Datagrams that are answered at once arrive without pause from several
// logged-in senders: the monitor answers them, and still reads the dry-contact lines
// on every pass and runs its timers on time. A power failure on the lines
// is an alarm at once and its event comes when its notification delay (a
// timer) has passed, as on a quiet network.
TEST(MainLoop, TimersFireOnTimeDuringADatagramFlood) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    constexpr int WinkSeconds = 2;
    PtyLine line;
    ASSERT_EQ(OpenPtyLine(line), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 10;  // lines idle high; a power failure drops CTS
    spec.Config.LowBatterySignal = 1;
    spec.Config.ShutdownSignal = 1;
    spec.Config.WinkTime = WinkSeconds;
    spec.Config.CountdownTime = 3;
    UseTestLine(spec.Config, line.SlavePath);
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    ModemScript modem;
    ASSERT_TRUE(CreateModemScript(inst.Root, modem));
    ASSERT_TRUE(SetModemLines(modem, true, true));
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Env = ModemEnvironment(modem);
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket console;
    Received r;
    ASSERT_TRUE(OpenAndLogIn(proc, console, SessionCode, r, 10000, 200)) << MonitorStderr(proc);
    ASSERT_EQ(AlarmStateNow(console, AlarmOnBattery), SeverityOff);

    AtOnceFlood flood(2, 30000);
    std::this_thread::sleep_for(Ms(1000));
    const long sentBefore = flood.Sent();
    const long answeredBefore = flood.Answered();
    ASSERT_TRUE(SetModemLines(modem, false, true));
    const Clock::time_point failed = Clock::now();
    EXPECT_TRUE(WaitAlarmState(console, AlarmOnBattery, SeverityCritical, 1500));
    EXPECT_LT(MsSince(failed), 1500);
    EXPECT_TRUE(WaitForEvent(console, EventPowerFailureCode, (WinkSeconds + 5) * 1000));
    const long tookMs = MsSince(failed);
    // The delay runs in whole seconds: it ends one to two seconds after the
    // failure, and the event is seen within the next ring read (a second
    // more for a busy machine; a timer held by the flood would wait for
    // the flood to end).
    EXPECT_GE(tookMs, (WinkSeconds - 1) * 1000);
    EXPECT_LE(tookMs, (WinkSeconds + 2) * 1000);
    // A flood it was, and the monitor kept answering it meanwhile. How fast
    // the senders go depends on the machine, and on a machine with every
    // core busy the monitor gets no more time than each of them: it answers
    // all of it on a quiet one, and must answer a good share whatever the
    // load (a loop held by the flood would answer next to nothing).
    const long sentDuring = flood.Sent() - sentBefore;
    const long answeredDuring = flood.Answered() - answeredBefore;
    flood.Stop();
    EXPECT_GT(sentDuring, 3000L * tookMs / 1000) << "the senders did not flood";
    EXPECT_GT(answeredDuring, sentDuring / 4) << answeredDuring << " of " << sentDuring;
    EXPECT_TRUE(MonitorRunning(proc));
}

// Several consoles ask for the output block while the monitor cannot serve
// its queue: when it goes on, one UPS read answers all of them, in the same
// pass, with the same block.
TEST(MainLoop, ConsolesAskingTogetherShareOneUpsRead) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = {"-poll", "1"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket first;
    Received r;
    ASSERT_TRUE(OpenAndLogIn(proc, first, SessionCode, r, 10000, 200)) << MonitorStderr(proc);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Login(first, LocalEndpoint(), SessionCode, r, 2000) &&
                   SystemInfoOf(r).SupportedTypes[MsgGetOutputData] == 1;
        },
        10000));

    const auto polls = [&sim](std::size_t from) {
        const std::vector<AsciiRequest> all = sim.Model.Requests();
        int n = 0;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].Bytes.rfind("UPDS", 0) == 0) ++n;
        return n;
    };
    const auto lastPollMs = [&sim] {
        long at = 0;
        for (const AsciiRequest& q : sim.Model.Requests())
            if (q.Bytes.rfind("UPDS", 0) == 0) at = q.AtMs;
        return at;
    };
    // Long enough after the last poll that the next read polls the UPS.
    ASSERT_TRUE(WaitFor([&] { return sim.Model.NowMs() - lastPollMs() > 2200; }, 10000, 50));

    std::vector<std::unique_ptr<ClientSocket>> consoles;
    for (int i = 0; i < 6; ++i) {
        consoles.push_back(std::make_unique<ClientSocket>());
        const int opened = i % 2 == 0 ? OpenLocalSocket(*consoles.back())
                                      : OpenUdpSocket(*consoles.back(), HostAddress());
        ASSERT_EQ(opened, 0);
    }
    const std::size_t mark = sim.Model.Requests().size();
    // Held still, the monitor takes them all before its next pass.
    ASSERT_EQ(kill(proc.Pid, SIGSTOP), 0);
    for (std::size_t i = 0; i < consoles.size(); ++i) {
        const Endpoint to = i % 2 == 0 ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);
        EXPECT_EQ(SendMsg(*consoles[i], to, MakeRequest(MsgGetOutputData)), 0);
    }
    ASSERT_EQ(kill(proc.Pid, SIGCONT), 0);

    std::vector<Received> answers(consoles.size());
    std::vector<long> atMs(consoles.size());
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < consoles.size(); ++i) {
        ASSERT_TRUE(ReceiveAnswer(*consoles[i], MsgGetOutputData, answers[i], 3000)) << i;
        atMs[i] = MsSince(start);
    }
    for (const Received& a : answers) {
        EXPECT_EQ(a.Status, StatusOk);
        EXPECT_TRUE(std::equal(a.Payload.begin(), a.Payload.begin() + sizeof(StatusBlock),
                               answers[0].Payload.begin()));
    }
    StatusBlock block;
    std::memcpy(&block, answers[0].Payload.data(), sizeof block);
    EXPECT_EQ(block.Reading[3], 23000);
    // One pass, not one each: a pass takes 100 ms.
    EXPECT_LT(*std::max_element(atMs.begin(), atMs.end()) -
                  *std::min_element(atMs.begin(), atMs.end()),
              60);
    EXPECT_EQ(polls(mark), 1);
}

// Once the UPS announces its changes, the notice is polled at once, not at
// the next once-a-second check of the line.
TEST(MainLoop, UpsNoticeIsPolledAtOnce) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, sim.Line.Line.SlavePath);
    Installation inst;
    ASSERT_EQ(CreateInstallation(spec, inst), FixtureOk);
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = {"-poll", "600"};
    MonitorProcess proc;
    ASSERT_EQ(StartMonitor(inst, opts, proc), FixtureOk);
    ClientSocket console;
    Received r;
    ASSERT_TRUE(OpenAndLogIn(proc, console, SessionCode, r, 10000, 200)) << MonitorStderr(proc);
    ASSERT_TRUE(WaitFor([&] { return sim.Model.EventsEnabled(); }, 10000));

    const auto firstPollAfter = [&sim](std::size_t from) {
        const std::vector<AsciiRequest> all = sim.Model.Requests();
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].Bytes.rfind("UPDS", 0) == 0) return all[i].AtMs;
        return -1L;
    };
    std::vector<long> delays;
    for (int i = 0; i < 5; ++i) {
        // Between notices the loop is free again: request 9 is answered.
        std::this_thread::sleep_for(Ms(250));
        ASSERT_EQ(AskLocal(console, MsgGetShutdownTiming).Status, StatusOk);
        const std::size_t mark = sim.Model.Requests().size();
        const long announced = sim.Model.NowMs();
        AnnounceChange(sim);
        long polled = -1;
        ASSERT_TRUE(WaitFor([&] { return (polled = firstPollAfter(mark)) >= 0; }, 3000)) << i;
        delays.push_back(polled - announced);
    }
    // The line was checked once a second before: up to 1.1 s.
    EXPECT_LT(*std::max_element(delays.begin(), delays.end()), 300)
        << ::testing::PrintToString(delays);
}
