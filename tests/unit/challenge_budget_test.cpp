// The controller's challenges for joins that echo none: a join played back
// costs nothing, a run asks again only after a join interval, one address
// never spends another's budget, and the cap for all is far above a group's
// need.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "common/clock.h"
#include "monitor/challenge_budget.h"
#include "monitor/group_auth.h"

using namespace kvx;

namespace {

std::time_t g_now = 1'000'000;
std::time_t Now() { return g_now; }

struct MemberRun {
    std::uint8_t Nonce[GroupNonceSize] = {};
    explicit MemberRun(int n) {
        std::memcpy(Nonce, &n, sizeof n);
        Nonce[GroupNonceSize - 1] = 0x5A;
    }
};

std::string Address(int i) {
    return "10.78." + std::to_string(i / 250) + "." + std::to_string(i % 250);
}

class ChallengeBudget : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1'000'000;
        SetClockSource(Now);
        ClearChallenges();
    }
    void TearDown() override {
        ClearChallenges();
        SetClockSource(nullptr);
    }
    static ChallengeVerdict Ask(const std::string& address, const MemberRun& run,
                                std::uint64_t sequence) {
        return SpendChallenge(address.c_str(), run.Nonce, sequence);
    }
};

}  // namespace

// The steps of one address, in order: what each join gets.
TEST_F(ChallengeBudget, ReplaysAndRepeatsCostNothing) {
    const std::string member = "10.78.1.2";
    const MemberRun captured(1), genuine(2), later(3);
    // Runs of their own that fill the address's budget with the two above.
    for (int r = 0; r < ChallengesPerAddress - 2; ++r)
        ASSERT_EQ(Ask(member, MemberRun(100 + r), 1), ChallengeGranted);
    const struct {
        const char* what;
        const MemberRun* run;
        std::uint64_t sequence;
        long after;  // seconds since the step before
        ChallengeVerdict want;
    } steps[] = {
        {"a captured join, first played", &captured, 40, 0, ChallengeGranted},
        {"the same join again", &captured, 40, 0, ChallengeReplayed},
        {"an earlier join of that run", &captured, 12, 0, ChallengeReplayed},
        {"the member's own run", &genuine, 1, 0, ChallengeGranted},
        {"one more run: the address had its share", &later, 1, 0, ChallengeAddressSpent},
        {"the captured join a second on", &captured, 40, 1, ChallengeReplayed},
        {"the member's next join before the interval", &genuine, 2, 0, ChallengeTooSoon},
        {"the other run's next join", &later, 2, 0, ChallengeGranted},
        {"the member's join a join interval on", &genuine, 3, RechallengeSeconds, ChallengeGranted},
        {"its earlier sequence number", &genuine, 2, 0, ChallengeReplayed},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        g_now += s.after;
        for (int i = 0; i < (s.want == ChallengeReplayed ? 1000 : 1); ++i)
            ASSERT_EQ(Ask(member, *s.run, s.sequence), s.want);
    }
}

// Runs replayed from sixty other addresses, each within its own
// budget, leave a member's first join its challenge; only the cap for all,
// far above what 64 members need at once, stops them.
TEST_F(ChallengeBudget, OtherAddressesNeverSpendAMembersBudget) {
    int granted = 0;
    for (int a = 0; a < 60; ++a)
        for (int r = 0; r < 2 * ChallengesPerAddress; ++r)
            granted += Ask(Address(a), MemberRun(1000 * a + r), 7) == ChallengeGranted ? 1 : 0;
    EXPECT_EQ(granted, 60 * ChallengesPerAddress);
    ASSERT_LT(granted, ChallengesInAll);
    EXPECT_EQ(Ask("10.77.9.9", MemberRun(1), 1), ChallengeGranted);

    g_now += 1;
    granted = 0;
    int allSpent = 0;
    for (int a = 0; a < 2 * ChallengesInAll; ++a) {
        const ChallengeVerdict v = Ask(Address(a), MemberRun(a), 1);
        granted += v == ChallengeGranted ? 1 : 0;
        allSpent += v == ChallengeAllSpent ? 1 : 0;
    }
    EXPECT_EQ(granted, ChallengesInAll);
    EXPECT_EQ(allSpent, ChallengesInAll);
    EXPECT_GE(ChallengesInAll, 8 * 64);
    g_now += 1;
    EXPECT_EQ(Ask("10.77.9.9", MemberRun(2), 1), ChallengeGranted);
}

// Joins of forty earlier runs of the member (forty restarts seen on the
// wire), played back from its own address the very second its first join
// to a restarted controller comes, and again each join interval: that join
// gets its challenge all the same. (With a budget of four a second for the
// address, four such runs timed to the member's join kept it out.)
TEST_F(ChallengeBudget, EarlierRunsOfTheMemberLeaveItsOwnJoinItsChallenge) {
    const std::string member = "10.78.1.2";
    constexpr int Captured = 40;
    const MemberRun genuine(7);
    for (std::uint64_t interval = 0; interval < 3; ++interval) {
        SCOPED_TRACE(interval);
        for (int r = 0; r < Captured; ++r) Ask(member, MemberRun(500 + r), 10 + interval);
        EXPECT_EQ(Ask(member, genuine, 1 + interval), ChallengeGranted);
        g_now += RechallengeSeconds;
    }
}
