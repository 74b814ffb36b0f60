// Which authentic joins that echo no current challenge (a member's first
// join to this controller run, or one played back) the controller answers
// with a challenge: never the same join twice, a member run once a join
// interval at most, and a budget per address with a cap for all, so that
// joins played back from some addresses never keep a member waiting.
#pragma once
#include <cstdint>

namespace kvx {

// A run whose challenge went astray gets another with its next join.
constexpr long RechallengeSeconds = 5;
// Challenges a second: for one address, and for all of them (as many for
// each of 64 members). A member's address gets far more than it needs, so
// that joins of its earlier runs, captured and played back the second its
// first join comes, leave that join its challenge.
constexpr int ChallengesPerAddress = 64;
constexpr int ChallengesInAll = 64 * ChallengesPerAddress;
// Member runs and addresses remembered; the one seen longest ago makes room.
constexpr int ChallengedRunCount = 256;
constexpr int ChallengedAddressCount = 128;

enum ChallengeVerdict : std::uint8_t {
    ChallengeGranted = 0,   // send one: the budget is spent
    ChallengeReplayed,      // this run's join with this sequence number or a later one came before
    ChallengeTooSoon,       // the run had one less than RechallengeSeconds ago
    ChallengeAddressSpent,  // the address had its share this second
    ChallengeAllSpent,      // every address together had the cap
};

// A join from `address` (dotted text) of the member run `nonce` (8 bytes)
// with `sequence`, whose authenticator is right and which comes from no
// run that is over nor repeats a sequence number its member slot took.
ChallengeVerdict SpendChallenge(const char* address, const std::uint8_t* nonce,
                                std::uint64_t sequence);
// A new controller run: nothing remembered.
void ClearChallenges();

}  // namespace kvx
