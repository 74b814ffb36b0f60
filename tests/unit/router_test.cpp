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
};
std::vector<Done> g_done;
std::uint8_t g_lastType = 0;

void Record(std::uint8_t* payload, int status, int slot) {
    g_done.push_back({status, slot, g_lastType, payload[0]});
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
    // Type 8 is forced to the front whatever priority the caller gives.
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

TEST_F(Router, OneUpsReadAnswersEveryoneWaitingForIt) {
    SetRoute(MsgAlarmTable, RouteQueueByte);
    SetRoute(MsgGetEventLines, RouteQueueByte);
    std::uint8_t p[PayloadSize] = {};
    RouteRequest(MsgAlarmTable, p, PriorityNetwork, Record, 10, SourceInternal);
    RouteRequest(MsgGetEventLines, p, PriorityNetwork, Record, 11, SourceInternal);
    p[0] = 0x77;  // a different request payload: the answer replaces it
    RouteRequest(MsgAlarmTable, p, PriorityNetwork, Record, 12, SourceInternal);
    ServiceQueue();
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0].slot, 10);
    EXPECT_EQ(g_done[1].slot, 12);
    EXPECT_EQ(g_done[0].first, g_done[1].first);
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
