#include "monitor/challenge_budget.h"

#include <cstddef>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/group_auth.h"
#include "wire/catalogue_records.h"

namespace kvx {

namespace {

// A member run whose joins echoed no current challenge: the highest
// sequence number seen, and when it was last sent a challenge.
struct ChallengedRun {
    char Address[JoinTextSize];
    std::uint8_t Nonce[GroupNonceSize];
    std::uint64_t Sequence;
    bool Challenged;
    std::time_t ChallengedAt;
    std::time_t LastSeen;
    bool InUse;
};

// What one second of challenges has spent.
struct SecondBudget {
    std::time_t Second;
    int Sent;
};

struct AddressBudget {
    char Address[JoinTextSize];
    SecondBudget Budget;
    std::time_t LastSeen;
    bool InUse;
};

struct ChallengeState {
    ChallengedRun Runs[ChallengedRunCount];
    AddressBudget Addresses[ChallengedAddressCount];
    SecondBudget All;
};
ChallengeState g_challenges = {};

bool SameAddress(const char* a, const char* b) { return std::strncmp(a, b, JoinTextSize) == 0; }

// The entry for a key, else a free one or the one seen longest ago, emptied.
template <typename Entry, std::size_t N, typename Match>
Entry& EntryFor(Entry (&table)[N], Match match, bool* found) {
    Entry* room = nullptr;
    for (Entry& e : table) {
        if (e.InUse && match(e)) {
            *found = true;
            return e;
        }
        if (!room || (room->InUse && (!e.InUse || e.LastSeen < room->LastSeen))) room = &e;
    }
    *found = false;
    *room = Entry{};
    return *room;
}

// Within the budget of the second `now`: one more is spent.
bool Spend(SecondBudget& b, std::time_t now, int limit) {
    if (b.Second != now) {
        b.Second = now;
        b.Sent = 0;
    }
    if (b.Sent >= limit) return false;
    ++b.Sent;
    return true;
}

bool Within(const SecondBudget& b, std::time_t now, int limit) {
    return b.Second != now || b.Sent < limit;
}

}  // namespace

ChallengeVerdict SpendChallenge(const char* address, const std::uint8_t* nonce,
                                std::uint64_t sequence) {
    if (!address || !nonce) return ChallengeReplayed;
    const std::time_t now = MonotonicTime();
    bool known = false;
    ChallengedRun& run = EntryFor(
        g_challenges.Runs,
        [&](const ChallengedRun& r) {
            return SameAddress(r.Address, address) && SameBytes(r.Nonce, nonce, GroupNonceSize);
        },
        &known);
    run.LastSeen = now;
    // The same join again, or an earlier one of the run: played back.
    if (known && sequence <= run.Sequence) return ChallengeReplayed;
    if (!known) {
        run.InUse = true;
        CopyText(run.Address, sizeof run.Address, address);
        std::memcpy(run.Nonce, nonce, GroupNonceSize);
    }
    run.Sequence = sequence;
    if (run.Challenged && now >= run.ChallengedAt && now - run.ChallengedAt < RechallengeSeconds)
        return ChallengeTooSoon;

    AddressBudget& from = EntryFor(
        g_challenges.Addresses,
        [&](const AddressBudget& a) { return SameAddress(a.Address, address); }, &known);
    from.LastSeen = now;
    if (!known) {
        from.InUse = true;
        CopyText(from.Address, sizeof from.Address, address);
    }
    if (!Within(from.Budget, now, ChallengesPerAddress)) return ChallengeAddressSpent;
    if (!Spend(g_challenges.All, now, ChallengesInAll)) return ChallengeAllSpent;
    Spend(from.Budget, now, ChallengesPerAddress);
    run.Challenged = true;
    run.ChallengedAt = now;
    return ChallengeGranted;
}

void ClearChallenges() { g_challenges = ChallengeState{}; }

}  // namespace kvx
