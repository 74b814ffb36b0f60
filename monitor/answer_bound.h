// Whom the monitor answers over UDP, and how often: the sources that never
// get an answer (system services, broadcast and multicast addresses), the
// bounds on answers to senders that have not proved themselves, each and
// all together, and the few requests a second sent to a broadcast address
// that are taken, from one source and from all together. One forged
// datagram must never start an exchange that sustains itself, nor draw
// more than its own size back to a whole network, whatever the number of
// addresses and ports it is forged from.
#pragma once
#include <cstdint>

namespace kvx {

// Below this a UDP port is a system service's (echo 7, daytime 13,
// chargen 19, DNS 53, NTP 123): many answer whatever comes, and a request
// forged from one would set it and the monitor answering each other.
// Consoles send from ports of their own, far above.
constexpr std::uint16_t FirstUserPort = 1024;

// Answers one UDP sender (address and port) draws without proving itself
// (its valid cookie, a login with the right code): up to
// AnswersPerSenderBurst at once, and AnswersPerSenderSecond for as long as
// it goes on. A console asks a few a second; an exchange between the
// monitor and a service that answers anything runs as fast as both can
// answer, on a LAN thousands a second, so it spends the burst within a
// second, and the one answer held back ends it.
constexpr int AnswersPerSenderBurst = 500;
constexpr int AnswersPerSenderSecond = 50;
// And all such senders together: the bound above counts BoundSenderCount
// senders, and a newcomer to a full table has its burst, so beyond that
// number only this budget holds. Exchanges with more services than that at
// once (or a crowd of forged ports) spend it within a second, and each
// answer held back ends one exchange; a forged flood below its rate leaves
// room for a console's own requests.
constexpr int UnprovenAnswersBurst = 2000;
constexpr int UnprovenAnswersPerSecond = 2000;
// Requests sent to a broadcast address taken from one source address:
// discovery, which a console sends to a network's broadcast addresses on
// each of two ports.
constexpr int BroadcastRequestsBurst = 4;
constexpr int BroadcastRequestsPerSecond = 4;
// And from all sources together, however many a flood is forged from:
// enough for a few consoles that discover at once (each needs one of its
// datagrams answered), a few answers a second from each monitor of the
// network under a flood, and room again for a console's discovery an
// eighth of a second after one.
constexpr int BroadcastBudgetBurst = 16;
constexpr int BroadcastBudgetPerSecond = 8;
constexpr int BoundSenderCount = 64;

// A store of answers for all senders together.
struct AnswerBudget {
    bool Started = false;  // full until first used
    long long Credit = 0;  // thousandths of an answer still allowed
    long long LastAt = 0;  // the last time it was used (ms)
};

// True when the budget allows one more at `nowMs` (a steady clock in
// milliseconds), which is then counted: `burst` at first, and `perSecond`
// more for every second that passes, never more than `burst` in store.
bool TakeBudgetAnswer(AnswerBudget& budget, long long nowMs, int burst, int perSecond);

struct BoundSender {
    std::uint32_t Address = 0;  // network order
    std::uint16_t Port = 0;     // 0 where the bound is per address
    bool InUse = false;
    long long Credit = 0;  // thousandths of an answer still allowed
    long long LastAt = 0;  // the last time the sender was seen (ms)
};

// The senders one bound counts; the one seen longest ago makes room for a
// newcomer, so a sender that keeps drawing answers keeps its count.
struct AnswerBound {
    BoundSender Senders[BoundSenderCount];
};

// True when the sender may draw one more at `nowMs` (a steady clock in
// milliseconds), which is then counted: a sender has `burst` at first,
// and `perSecond` more for every second that passes, never more than
// `burst` in store.
bool TakeBoundAnswer(AnswerBound& bound, std::uint32_t address, std::uint16_t port, long long nowMs,
                     int burst, int perSecond);

// One of this host's IPv4 networks (network order).
struct LocalNetwork {
    std::uint32_t Address;
    std::uint32_t Mask;
};

// True for a source address no answer may go to: none (0.0.0.0), the
// limited broadcast, a multicast address, or the broadcast address of one
// of `networks` (every host bit set). An answer there would reach every
// host of the network, or nobody.
bool IsUnanswerableSource(std::uint32_t address, const LocalNetwork* networks, int count);

// True when a datagram sent to `destination` was a broadcast or multicast:
// the kernel names as the local address of a datagram (`local`, the
// address an answer leaves from) the destination itself only when the
// destination is one of this host's own addresses.
bool SentToBroadcast(std::uint32_t destination, std::uint32_t local);

}  // namespace kvx
