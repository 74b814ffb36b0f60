// Logged-in network senders: how long a login holds, what extends and ends
// it, and which login makes room when the table is full.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/clock.h"
#include "monitor/sender_auth.h"

using namespace kvx;

namespace {

constexpr std::time_t Start = 1'000'000;
std::time_t g_now = Start;
std::time_t FakeClock() { return g_now; }

std::string Key(int i) { return "127.0.0.1:" + std::to_string(40000 + i); }

class SenderAuth : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSenders();
        g_now = Start;
        SetClockSource(FakeClock);
    }
    void TearDown() override {
        ClearSenders();
        SetClockSource(nullptr);
    }
};

}  // namespace

TEST_F(SenderAuth, LoginHoldsThirtyMinutesAndOnlyAnAcceptedRequestExtendsIt) {
    // At +1000 s the sender is either only checked or its request accepted.
    const struct {
        bool touch;
        long lastSecondHeld;
    } cases[] = {{false, AuthorisedSeconds}, {true, 1000 + AuthorisedSeconds}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.touch ? "touched" : "checked");
        ClearSenders();
        g_now = Start;
        AuthoriseSender("a");
        g_now = Start + 1000;
        EXPECT_TRUE(CheckSender("a"));
        if (c.touch) TouchSender("a");
        g_now = Start + c.lastSecondHeld;
        EXPECT_TRUE(CheckSender("a"));
        g_now = Start + c.lastSecondHeld + 1;
        EXPECT_FALSE(CheckSender("a"));
        // Gone for good: the clock coming back does not revive it.
        g_now = Start + c.lastSecondHeld;
        EXPECT_FALSE(CheckSender("a"));
    }
    EXPECT_EQ(AuthorisedSeconds, 1800);
}

TEST_F(SenderAuth, RevokeAndClearEndLoginsAndAnEmptyKeyNeverHoldsOne) {
    AuthoriseSender("a");
    AuthoriseSender("b");
    AuthoriseSender("");
    AuthoriseSender(nullptr);
    EXPECT_FALSE(CheckSender(""));
    EXPECT_FALSE(CheckSender(nullptr));
    TouchSender("");
    RevokeSender("");

    RevokeSender("a");
    EXPECT_FALSE(CheckSender("a"));
    EXPECT_TRUE(CheckSender("b"));
    // A touch does not bring a revoked login back.
    TouchSender("a");
    EXPECT_FALSE(CheckSender("a"));

    ClearSenders();
    EXPECT_FALSE(CheckSender("b"));
}

TEST_F(SenderAuth, FullTableDropsTheLoginSeenLongestAgo) {
    for (int i = 0; i < AuthorisedSenderCount; ++i) {
        g_now = Start + i;
        AuthoriseSender(Key(i).c_str());
    }
    // Sender 0 logged in first but was seen last: sender 1 is the oldest.
    g_now = Start + 100;
    TouchSender(Key(0).c_str());
    // A sender already logged in logs in again in its own place.
    AuthoriseSender(Key(5).c_str());
    for (int i = 0; i < AuthorisedSenderCount; ++i) EXPECT_TRUE(CheckSender(Key(i).c_str())) << i;

    g_now = Start + 101;
    const std::string newcomer = Key(AuthorisedSenderCount);
    AuthoriseSender(newcomer.c_str());
    EXPECT_TRUE(CheckSender(newcomer.c_str()));
    EXPECT_FALSE(CheckSender(Key(1).c_str()));
    for (int i = 0; i < AuthorisedSenderCount; ++i) {
        if (i == 1) continue;
        EXPECT_TRUE(CheckSender(Key(i).c_str())) << i;
    }
}

TEST_F(SenderAuth, ClockSetBackBeforeTheLastActivityEndsTheLogin) {
    // "a" and "b" log in at Start, "a" is perhaps touched at +100, then the
    // clock is set back; only a login whose last activity is now in the
    // future ends.
    const struct {
        bool touchA;
        long back;
        bool bHeld;
    } cases[] = {{false, -1, false}, {true, 99, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.back);
        ClearSenders();
        g_now = Start;
        AuthoriseSender("a");
        AuthoriseSender("b");
        if (c.touchA) {
            g_now = Start + 100;
            TouchSender("a");
        }
        g_now = Start + c.back;
        EXPECT_FALSE(CheckSender("a"));
        EXPECT_EQ(CheckSender("b"), c.bHeld);
        // Ended, not suspended: the clock coming right again does not revive it.
        g_now = Start + 100;
        EXPECT_FALSE(CheckSender("a"));
        EXPECT_EQ(CheckSender("b"), c.bHeld);
    }
}
