// A monitor fed thousands of malformed and random datagrams keeps running,
// keeps its files whole and still answers: a fixed-seed stream, so a
// failure can be reproduced.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Requests that, from a logged-in console, run the command or touch the
// device their payload names, or end the monitor; random bytes there would
// test the dice, not the monitor.
const std::set<int> kActing = {MsgSetAccessCode,  MsgUnloadMonitor,  MsgTestAlertCommand,
                               MsgTestAlertEmail, MsgTestAlertModem, MsgTestAlertRecipient};

std::vector<std::uint8_t> RandomDatagram(std::mt19937& rng, bool loggedIn) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 600);
    std::vector<std::uint8_t> d(static_cast<std::size_t>(length(rng)));
    for (auto& b : d) b = static_cast<std::uint8_t>(byte(rng));
    // Most datagrams pass the frame checks so their payloads reach the handlers.
    if (d.size() >= 3 && byte(rng) < 224) {
        d[0] = MsgMark;
        d[1] = 0;
        d[2] = static_cast<std::uint8_t>(byte(rng) % 110);
        if (loggedIn && kActing.count(d[2])) d[2] = MsgGetShutdownTiming;
    }
    return d;
}

void Feed(ClientSocket& sock, const Endpoint& to, std::mt19937& rng, bool loggedIn, int count) {
    Received drain;
    for (int i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> d = RandomDatagram(rng, loggedIn);
        SendBytes(sock, to, d.data(), d.size());
        // Keep the answers from piling up in our own receive buffer.
        while (ReceiveAny(sock, drain, 0)) {
        }
        if (i % 50 == 49) SleepMs(20);
    }
}

}  // namespace

TEST(MonitorRobustness, RandomDatagramsNeitherCrashNorCorrupt) {
    Installation inst;
    MonitorProcess proc;
    ASSERT_EQ(StartSession(SessionSpec(), {}, inst, proc), "");
    std::mt19937 rng(20261212);

    ClientSocket stranger;
    ASSERT_EQ(OpenUdpSocket(stranger), 0);
    Feed(stranger, UdpEndpoint("10.77.0.1"), rng, false, 1000);

    ClientSocket console;
    ASSERT_EQ(OpenLocalSocket(console), 0);
    Received login;
    ASSERT_TRUE(Login(console, LocalEndpoint(), SessionCode, login));
    Feed(console, LocalEndpoint(), rng, true, 1000);

    // Still answering, with whole files and nothing on its error output
    // (a sanitizer report would land there).
    Received info;
    ASSERT_TRUE(WaitFor([&] { return Login(console, LocalEndpoint(), SessionCode, info, 500); },
                        10000));
    EXPECT_TRUE(MonitorRunning(proc));
    EXPECT_EQ(FileSizeOf(InstallPath(inst, "kvx.cfg")), static_cast<long>(sizeof(ConfigRecord)));
    const long alerts = FileSizeOf(InstallPath(inst, "alert.cfg"));
    EXPECT_GT(alerts, 0);
    EXPECT_EQ(alerts % static_cast<long>(sizeof(AlertRecord)), 0);
    StopMonitor(proc);
    EXPECT_EQ(MonitorStderr(proc), "");
}
