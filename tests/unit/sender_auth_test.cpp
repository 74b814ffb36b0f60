// Logged-in network senders and their cookies: how long a login holds, what
// extends and ends it, which login makes room when the table is full, and
// that a cookie works only for the sender it was given to. And the senders
// that keep failing their proofs: when they are blocked, for how long, and
// what the ring says of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "common/clock.h"
#include "monitor/event_ring.h"
#include "monitor/sender_auth.h"

using namespace kvx;

namespace {

constexpr std::time_t Start = 1'000'000;
std::time_t g_now = Start;
std::time_t FakeClock() { return g_now; }

std::string Key(int i) { return "udp:127.0.0.1:" + std::to_string(40000 + i); }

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

TEST_F(SenderAuth, CookieWorksOnlyForItsOwnSender) {
    const std::uint32_t a = LoginSender("a");
    const std::uint32_t b = LoginSender("b");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(CheckSenderCookie("a", a));
    EXPECT_TRUE(CheckSenderCookie("b", b));
    EXPECT_FALSE(CheckSenderCookie("a", b));
    EXPECT_FALSE(CheckSenderCookie("b", a));
    EXPECT_FALSE(CheckSenderCookie("a", 0));
    EXPECT_FALSE(CheckSenderCookie("a", a ^ 1));
    EXPECT_FALSE(CheckSenderCookie("c", a));
    // No key, no login.
    EXPECT_EQ(LoginSender(""), 0u);
    EXPECT_EQ(LoginSender(nullptr), 0u);
    EXPECT_FALSE(CheckSenderCookie("", a));
    EXPECT_FALSE(CheckSenderCookie(nullptr, a));
    TouchSender("");
    TouchSender(nullptr);
}

// Fresh logins get cookies that are neither 0 nor repeated; a login again
// while the login holds keeps its cookie, one after it ended gets a new one.
TEST_F(SenderAuth, EveryNewLoginGetsAFreshCookie) {
    std::set<std::uint32_t> seen;
    for (int round = 0; round < 50; ++round) {
        ClearSenders();
        const std::uint32_t c = LoginSender("a");
        ASSERT_NE(c, 0u);
        seen.insert(c);
    }
    EXPECT_GT(seen.size(), 45u);  // 32 random bits: a repeat among 50 is all but impossible

    ClearSenders();
    const std::uint32_t first = LoginSender("a");
    g_now = Start + 100;
    EXPECT_EQ(LoginSender("a"), first);
    g_now = Start + 100 + AuthorisedSeconds + 1;
    EXPECT_FALSE(CheckSenderCookie("a", first));
    const std::uint32_t next = LoginSender("a");
    EXPECT_NE(next, first);
    EXPECT_TRUE(CheckSenderCookie("a", next));
}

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
        const std::uint32_t cookie = LoginSender("a");
        g_now = Start + 1000;
        EXPECT_TRUE(CheckSenderCookie("a", cookie));
        if (c.touch) TouchSender("a");
        g_now = Start + c.lastSecondHeld;
        EXPECT_TRUE(CheckSenderCookie("a", cookie));
        g_now = Start + c.lastSecondHeld + 1;
        EXPECT_FALSE(CheckSenderCookie("a", cookie));
        // Gone for good: the clock coming back does not revive it.
        g_now = Start + c.lastSecondHeld;
        EXPECT_FALSE(CheckSenderCookie("a", cookie));
    }
    EXPECT_EQ(AuthorisedSeconds, 1800);
}

TEST_F(SenderAuth, ClearEndsEveryLoginForGood) {
    const std::uint32_t a = LoginSender("a");
    const std::uint32_t b = LoginSender("b");
    ClearSenders();
    EXPECT_FALSE(CheckSenderCookie("a", a));
    EXPECT_FALSE(CheckSenderCookie("b", b));
    // A touch does not bring a login back, and a new login has a new cookie.
    TouchSender("a");
    EXPECT_FALSE(CheckSenderCookie("a", a));
    EXPECT_NE(LoginSender("a"), a);
}

TEST_F(SenderAuth, FullTableDropsTheLoginSeenLongestAgo) {
    std::uint32_t cookies[AuthorisedSenderCount + 1] = {};
    for (int i = 0; i < AuthorisedSenderCount; ++i) {
        g_now = Start + i;
        cookies[i] = LoginSender(Key(i).c_str());
    }
    // Sender 0 logged in first but was seen last: sender 1 is the oldest.
    g_now = Start + 100;
    TouchSender(Key(0).c_str());
    // A sender already logged in logs in again in its own place.
    EXPECT_EQ(LoginSender(Key(5).c_str()), cookies[5]);
    for (int i = 0; i < AuthorisedSenderCount; ++i)
        EXPECT_TRUE(CheckSenderCookie(Key(i).c_str(), cookies[i])) << i;

    g_now = Start + 101;
    const std::string newcomer = Key(AuthorisedSenderCount);
    cookies[AuthorisedSenderCount] = LoginSender(newcomer.c_str());
    EXPECT_TRUE(CheckSenderCookie(newcomer.c_str(), cookies[AuthorisedSenderCount]));
    EXPECT_FALSE(CheckSenderCookie(Key(1).c_str(), cookies[1]));
    for (int i = 0; i < AuthorisedSenderCount; ++i) {
        if (i == 1) continue;
        EXPECT_TRUE(CheckSenderCookie(Key(i).c_str(), cookies[i])) << i;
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
        const std::uint32_t a = LoginSender("a");
        const std::uint32_t b = LoginSender("b");
        if (c.touchA) {
            g_now = Start + 100;
            TouchSender("a");
        }
        g_now = Start + c.back;
        EXPECT_FALSE(CheckSenderCookie("a", a));
        EXPECT_EQ(CheckSenderCookie("b", b), c.bHeld);
        // Ended, not suspended: the clock coming right again does not revive it.
        g_now = Start + 100;
        EXPECT_FALSE(CheckSenderCookie("a", a));
        EXPECT_EQ(CheckSenderCookie("b", b), c.bHeld);
    }
}

namespace {

// Ring lines that contain `text`.
int RingLines(const std::string& text) {
    int n = 0;
    for (const auto& line : g_EventRing.Ring.Lines)
        n += std::string(line, strnlen(line, EventLineSize)).find(text) != std::string::npos;
    return n;
}

class SenderGuard : public SenderAuth {
protected:
    void SetUp() override {
        SenderAuth::SetUp();
        ClearSenderGuard();
        ClearEventRing();
    }
    void TearDown() override {
        ClearSenderGuard();
        SenderAuth::TearDown();
    }
    static void Fail(const char* name, int times) {
        for (int i = 0; i < times; ++i) NoteFailedProof(name);
    }
};

}  // namespace

// The 20th failed proof within 10 s blocks the sender for 60 s, with one
// ring line; failures spread wider never add up; other senders are not
// touched; a new episode after the block has a line of its own.
TEST_F(SenderGuard, TwentyFailuresInTenSecondsBlockForAMinute) {
    const char* a = "udp:10.0.0.5";
    Fail(a, ProofFailureLimit - 1);
    EXPECT_FALSE(IsSenderBlocked(a));
    Fail(a, 1);
    EXPECT_TRUE(IsSenderBlocked(a));
    EXPECT_FALSE(IsSenderBlocked("udp:10.0.0.6"));
    EXPECT_EQ(RingLines("Ignoring 10.0.0.5 for 60 s: 20 failed proofs"), 1);
    // Failing on while blocked neither lengthens the block nor logs again.
    Fail(a, 100);
    g_now += ProofBlockSeconds - 1;
    EXPECT_TRUE(IsSenderBlocked(a));
    g_now += 1;
    EXPECT_FALSE(IsSenderBlocked(a));
    EXPECT_EQ(RingLines("Ignoring 10.0.0.5"), 1);
    Fail(a, ProofFailureLimit);
    EXPECT_TRUE(IsSenderBlocked(a));
    EXPECT_EQ(RingLines("Ignoring 10.0.0.5"), 2);

    // 19 now, one more 10 s later: a new window.
    const char* b = "unix:/tmp/kvxAbc";
    Fail(b, ProofFailureLimit - 1);
    g_now += ProofWindowSeconds;
    Fail(b, 1);
    EXPECT_FALSE(IsSenderBlocked(b));
    // A clock that went back starts a new window too.
    g_now -= 100;
    Fail(b, 1);
    EXPECT_FALSE(IsSenderBlocked(b));
}

// Forged senders by the thousand do not make the guard forget the one it
// blocks; an unnamed sender is never counted.
TEST_F(SenderGuard, ABlockSurvivesAFullTable) {
    Fail("udp:10.0.0.5", ProofFailureLimit);
    for (int i = 0; i < 10 * GuardedSenderCount; ++i)
        NoteFailedProof(
            ("udp:10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str());
    EXPECT_TRUE(IsSenderBlocked("udp:10.0.0.5"));
    NoteFailedProof("");
    NoteFailedProof(nullptr);
    EXPECT_FALSE(IsSenderBlocked(""));
    EXPECT_FALSE(IsSenderBlocked(nullptr));
}

// Refused group datagrams and blocked senders leave one ring line a minute
// in all; the next line of each kind says how many came since its last.
TEST_F(SenderGuard, RefusalsAndBlocksOneRingLineAMinuteInAll) {
    for (int i = 0; i < 5; ++i) NoteRefusedGroupMessage("udp:10.0.0.5", 35);
    NoteRefusedGroupMessage("udp:10.0.0.6", 80);
    Fail("udp:10.0.0.7", ProofFailureLimit);
    EXPECT_TRUE(IsSenderBlocked("udp:10.0.0.7"));
    EXPECT_EQ(RingLines("Refused group message 35 from 10.0.0.5"), 1);
    EXPECT_EQ(RingLines("10.0.0.6"), 0);
    EXPECT_EQ(RingLines("Ignoring"), 0);
    g_now += GuardLineSeconds - 1;
    NoteRefusedGroupMessage("udp:10.0.0.5", 36);
    EXPECT_EQ(RingLines("Refused"), 1);
    g_now += 1;
    Fail("udp:10.0.0.8", ProofFailureLimit);
    EXPECT_EQ(RingLines("Ignoring 2 senders for 60 s, last: 10.0.0.8"), 1);
    g_now += GuardLineSeconds;
    NoteRefusedGroupMessage("udp:10.0.0.9", 2);
    EXPECT_EQ(RingLines("Refused 7 group messages, last: 10.0.0.9"), 1);
    g_now += GuardLineSeconds;
    Fail("udp:10.0.0.5", ProofFailureLimit);
    EXPECT_EQ(RingLines("Ignoring 10.0.0.5 for 60 s: 20 failed proofs"), 1);
}

// A line that waits for the minute (a joiner to be named) has it before
// the refusal or block that opens it, which the next line of its kind
// counts; a writer with nothing to write leaves the minute to them.
TEST_F(SenderGuard, AWaitingLineHasTheMinuteFirst) {
    static bool s_waiting = false;
    SetWaitingGuardLine([] {
        if (!s_waiting) return false;
        s_waiting = false;
        RecordEventText("Waited", 0, 0, 1);
        return true;
    });
    NoteRefusedGroupMessage("udp:10.0.0.5", 35);
    EXPECT_EQ(RingLines("Refused group message 35 from 10.0.0.5"), 1);
    s_waiting = true;
    g_now += GuardLineSeconds - 1;
    NoteRefusedGroupMessage("udp:10.0.0.6", 80);
    EXPECT_EQ(RingLines("Waited"), 0);
    g_now += 1;
    NoteRefusedGroupMessage("udp:10.0.0.7", 80);
    EXPECT_EQ(RingLines("Waited"), 1);
    EXPECT_EQ(RingLines("Refused"), 1);
    g_now += GuardLineSeconds;
    Fail("udp:10.0.0.8", ProofFailureLimit);
    EXPECT_EQ(RingLines("Ignoring 10.0.0.8"), 1);
    g_now += GuardLineSeconds;
    NoteRefusedGroupMessage("udp:10.0.0.9", 2);
    EXPECT_EQ(RingLines("Refused 3 group messages, last: 10.0.0.9"), 1);
    SetWaitingGuardLine(nullptr);
}

// Forgeries from a thousand addresses, each failing its proofs, during a
// power failure: the failure's line stays among the five the consoles read.
TEST_F(SenderGuard, AFloodFromManyAddressesKeepsThePowerEventsInTheRing) {
    RecordEventText("Power failure", 0, 0, 2);
    RecordEventText("Countdown 2 minutes", 0, 0, 2);
    for (int second = 0; second < 2 * GuardLineSeconds; ++second, ++g_now)
        for (int a = 0; a < 10; ++a) {
            const std::string name = "udp:10.9." + std::to_string(second) + "." + std::to_string(a);
            Fail(name.c_str(), ProofFailureLimit);
            NoteRefusedGroupMessage(name.c_str(), 80);
        }
    EXPECT_EQ(RingLines("Power failure"), 1);
    EXPECT_EQ(RingLines("Countdown 2 minutes"), 1);
    EXPECT_EQ(RingLines("Ignoring") + RingLines("Refused"), 2);
}
