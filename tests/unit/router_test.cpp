#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/scrambler.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "tests/unit/monitor_fixture.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

struct Done {
    int status;
    int slot;
    std::uint8_t type;
    std::uint8_t first;
    std::uint32_t cookie;
};
std::vector<Done> g_done;
std::uint8_t g_lastType = 0;

void Record(std::uint8_t* payload, int status, int slot) {
    g_done.push_back({status, slot, g_lastType, payload[0], PayloadCookie(payload)});
}

std::time_t g_now = 5000;
std::time_t Now() { return g_now; }

class Router : public ::testing::Test {
protected:
    void SetUp() override {
        g_done.clear();
        SetClockSource(Now);
        ClearRequestQueue();
        ClearRoutes();
    }
    void TearDown() override {
        ClearRequestQueue();
        SetClockSource(nullptr);
    }
};

}  // namespace

TEST_F(Router, QueueHolds128AndDropsThe129th) {
    SetRoute(MsgShutdownSystem, RouteQueueByte);
    for (int i = 0; i < QueueSize; ++i)
        ASSERT_EQ(RouteRequest(MsgGetEventLines, nullptr, PriorityInternal, nullptr, 0,
                               SourceInternal),
                  1)
            << i;
    EXPECT_EQ(PendingRequestCount(), QueueSize);
    EXPECT_EQ(RouteRequest(MsgGetEventLines, nullptr, PriorityInternal, nullptr, 0, SourceInternal),
              0);
    EXPECT_EQ(QueueRequest(MsgGetEventLines, nullptr, PriorityInternal, nullptr, 0, SourceInternal),
              0);
    EXPECT_EQ(PendingRequestCount(), QueueSize);
}

TEST_F(Router, NotAvailableFromTheNetworkQueuedFromInside) {
    std::uint8_t payload[PayloadSize] = {0x42};
    // Route byte 0: the network gets status 1 with its payload, an internal caller is queued.
    EXPECT_EQ(RouteRequest(MsgSegmentCommand, payload, PriorityNetwork, Record, 7, SourceNetwork),
              1);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].status, StatusNotAvailable);
    EXPECT_EQ(g_done[0].slot, 7);
    EXPECT_EQ(g_done[0].first, 0x42);
    EXPECT_EQ(PendingRequestCount(), 0);
    EXPECT_EQ(RouteRequest(MsgSegmentCommand, payload, PriorityInternal, nullptr, 0,
                           SourceInternal),
              1);
    EXPECT_EQ(PendingRequestCount(), 1);
}

TEST_F(Router, ServesLowestPriorityThenOldestThenLowestIndex) {
    SetRoute(MsgGetEventLines, RouteQueueByte);
    SetRoute(MsgGetCounters, RouteQueueByte);
    SetRoute(MsgSetUpsSettings, RouteQueueByte);
    std::uint8_t p[PayloadSize] = {};
    p[0] = 1;
    RouteRequest(MsgGetEventLines, p, PriorityNetwork, Record, 1, SourceInternal);
    g_now -= 10;  // an older request of the same priority
    p[0] = 2;
    RouteRequest(MsgGetCounters, p, PriorityNetwork, Record, 2, SourceInternal);
    g_now += 10;
    p[0] = 3;
    RouteRequest(MsgGetEventLines, p, PriorityPoll, Record, 3, SourceInternal);
    // The monitor's own port change is forced to the front whatever
    // priority it is given.
    std::uint8_t settings[PayloadSize] = {};
    RouteRequest(MsgSetUpsSettings, settings, PriorityNetwork, Record, 4, SourceInternal);
    std::vector<int> slots;
    for (int i = 0; i < 4; ++i) {
        ServiceQueue();
        ASSERT_EQ(g_done.size(), static_cast<std::size_t>(i + 1));
        slots.push_back(g_done.back().slot);
    }
    EXPECT_EQ(slots, (std::vector<int>{4, 3, 2, 1}));
}

// Whatever priority a network request asks for, the monitor's own requests
// run first.
TEST_F(Router, NetworkRequestsNeverOutrankTheMonitorsOwn) {
    SetRoute(MsgGetEventLines, RouteQueueByte);
    SetRoute(MsgGetCounters, RouteQueueByte);
    std::uint8_t p[PayloadSize] = {};
    RouteRequest(MsgGetEventLines, p, PriorityPortSettings, Record, 1, SourceNetwork);
    RouteRequest(MsgGetEventLines, p, PriorityInternal, Record, 2, PeerMark);
    g_now += 10;  // queued later, still first
    RouteRequest(MsgGetCounters, p, PriorityPoll, Record, 3, SourceInternal);
    std::vector<int> slots;
    for (int i = 0; i < 3; ++i) {
        ServiceQueue();
        ASSERT_EQ(g_done.size(), static_cast<std::size_t>(i + 1));
        slots.push_back(g_done.back().slot);
    }
    EXPECT_EQ(slots, (std::vector<int>{3, 1, 2}));
}

// From the network a gated request needs its sender's login cookie: without
// one it is answered 8 at once, nothing runs and nothing is queued, even for
// a type the queue would take or a request with the right access code.
TEST_F(Router, GatedNetworkRequestWithoutCookieIsRefusedAtIntake) {
    SetRoute(MsgSetUpsSettings, RouteQueueByte);
    SetRoute(MsgClearPowerLog, RouteExecuteByte);
    SetRoute(MsgUnloadMonitor, RouteExecuteByte);
    const MonitorState kept = g_Monitor;
    std::uint8_t code[AccessCodeSize] = {'k', 'e', 'y'};
    ScrambleBuffer(code, AccessCodeSize);
    std::memcpy(g_Monitor.Config.AccessCode, code, AccessCodeSize);
    std::uint8_t p[PayloadSize] = {};
    std::memcpy(p, code, AccessCodeSize);
    PutPayloadCookie(p, 0x12345678);
    for (const std::uint8_t type : {MsgSetUpsSettings, MsgClearPowerLog, MsgUnloadMonitor}) {
        SCOPED_TRACE(static_cast<int>(type));
        g_done.clear();
        g_lastType = type;
        for (const std::uint8_t flags : {SourceNetwork, PeerMark}) {
            EXPECT_EQ(RouteRequest(type, p, PriorityNetwork, Record, 3, flags), 1);
            ASSERT_FALSE(g_done.empty());
            EXPECT_EQ(g_done.back().status, StatusAccessDenied);
            EXPECT_EQ(g_done.back().first, p[0]);  // the payload comes back as it went
        }
        EXPECT_EQ(PendingRequestCount(), 0);
    }
    EXPECT_EQ(g_Monitor.QuitFlag, 0);
    // The same unload from inside needs no cookie, only the code.
    EXPECT_EQ(ExecuteRequest(MsgUnloadMonitor, p, SourceInternal, 0), StatusOk);
    EXPECT_EQ(g_Monitor.QuitFlag, 1);
    g_Monitor = kept;
}

TEST_F(Router, OneUpsReadAnswersEveryoneWaitingForIt) {
    SetRoute(MsgAlarmTable, RouteQueueByte);
    SetRoute(MsgGetEventLines, RouteQueueByte);
    std::uint8_t p[PayloadSize] = {};
    PutPayloadCookie(p, 0xC0FFEE);
    RouteRequest(MsgAlarmTable, p, PriorityNetwork, Record, 10, SourceInternal);
    RouteRequest(MsgGetEventLines, p, PriorityNetwork, Record, 11, SourceInternal);
    p[0] = 0x77;  // a different request payload: the answer replaces it
    PutPayloadCookie(p, 0);
    RouteRequest(MsgAlarmTable, p, PriorityNetwork, Record, 12, SourceInternal);
    ServiceQueue();
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0].slot, 10);
    EXPECT_EQ(g_done[1].slot, 12);
    EXPECT_EQ(g_done[0].first, g_done[1].first);
    // Behind the shared answer each keeps its own cookie bytes: the one
    // that ran does not hand its cookie to the others.
    EXPECT_EQ(g_done[0].cookie, 0xC0FFEEu);
    EXPECT_EQ(g_done[1].cookie, 0u);
    EXPECT_EQ(PendingRequestCount(), 1);
}

TEST_F(Router, AccessCodeComparesTextsUpToTheTerminator) {
    auto block = [](const char* text, std::uint8_t fill) {
        std::vector<std::uint8_t> b(AccessCodeSize, fill);
        std::memcpy(b.data(), text, std::strlen(text) + 1);
        ScrambleBuffer(b.data(), AccessCodeSize);
        return b;
    };
    const auto stored = block("open sesame", 0xAB);
    std::memcpy(g_Monitor.Config.AccessCode, stored.data(), AccessCodeSize);
    EXPECT_EQ(AccessCodeMatches(block("open sesame", 0x00).data()),
              1);  // other bytes behind the NUL
    EXPECT_EQ(AccessCodeMatches(block("open sesam", 0x00).data()), 0);
    EXPECT_EQ(AccessCodeMatches(block("Open sesame", 0x00).data()), 0);
    // A block without any terminator is read as its first 49 characters.
    std::vector<std::uint8_t> full(AccessCodeSize, 'x');
    ScrambleBuffer(full.data(), AccessCodeSize);
    std::memcpy(g_Monitor.Config.AccessCode, full.data(), AccessCodeSize);
    std::vector<std::uint8_t> same49(AccessCodeSize, 'x');
    same49[49] = 'y';
    ScrambleBuffer(same49.data(), AccessCodeSize);
    EXPECT_EQ(AccessCodeMatches(same49.data()), 1);
}

// While an operation holds the UPS line, the queue serves what needs no UPS
// and keeps what needs it, in its order, for when the line is free; a
// request run at once that may talk to the UPS waits in the queue too.
TEST_F(Router, RequestsThatNeedTheUpsWaitForTheLine) {
    const std::uint8_t type = g_Monitor.Config.UpsType;
    g_Monitor.Config.UpsType = 7;  // no link: the UPS requests answer without traffic
    UpsLineHold hold;
    ASSERT_TRUE(hold.Hold());

    SetRoute(MsgAlarmTable, RouteQueueByte);
    SetRoute(MsgGetEventLines, RouteQueueByte);
    SetRoute(MsgGetUpsIdentity, RouteExecuteByte);
    std::uint8_t payload[PayloadSize] = {};
    RouteRequest(MsgAlarmTable, payload, PriorityPoll, Record, 1, SourceInternal);
    RouteRequest(MsgGetEventLines, payload, PriorityNetwork, Record, 2, SourceInternal);
    RouteRequest(MsgGetUpsIdentity, payload, PriorityInternal, Record, 3, SourceInternal);
    EXPECT_TRUE(g_done.empty());  // not run at once
    EXPECT_EQ(PendingRequestCount(), 3);
    ServiceQueue();
    ServiceQueue();
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].slot, 2);

    EXPECT_TRUE(hold.Release());
    ServiceQueue();
    ServiceQueue();
    ASSERT_EQ(g_done.size(), 3u);
    EXPECT_EQ(g_done[1].slot, 3);  // priority 1 before the poll's 2
    EXPECT_EQ(g_done[2].slot, 1);
    g_Monitor.Config.UpsType = type;
}

// A network request that waits and needs no login may be given up for its
// slot, unanswered; a gated one, one under way and the monitor's own stay.
TEST_F(Router, OnlyQueuedNetworkReadsCanBeWithdrawn) {
    SetRoute(MsgGetEventLines, RouteQueueByte);
    ASSERT_EQ(QueueRequest(MsgGetEventLines, nullptr, PriorityNetwork, Record, 3, SourceNetwork),
              1);
    ASSERT_EQ(QueueRequest(MsgSetShutdownTiming, nullptr, PriorityNetwork, Record, 4,
                           SourceNetwork),
              1);
    ASSERT_EQ(QueueRequest(MsgGetEventLines, nullptr, PriorityInternal, Record, 1, SourceInternal),
              1);
    bool marks[8];
    MarkWithdrawableRequests(marks, 8);
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(marks[slot], slot == 3) << slot;
    EXPECT_FALSE(WithdrawRequest(4));
    EXPECT_FALSE(WithdrawRequest(1));
    EXPECT_TRUE(WithdrawRequest(3));
    EXPECT_FALSE(WithdrawRequest(3));
    EXPECT_EQ(PendingRequestCount(), 2);
    // The monitor's own request runs first, then the gated one; the withdrawn
    // one is never answered.
    ServiceQueue();
    ServiceQueue();
    ServiceQueue();
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0].slot, 1);
    EXPECT_EQ(g_done[1].slot, 4);
}
