#include "monitor/answer_bound.h"

#include <arpa/inet.h>

namespace kvx {

namespace {

constexpr long long Whole = 1000;  // one answer, in thousandths

BoundSender* FindOrMake(AnswerBound& bound, std::uint32_t address, std::uint16_t port,
                        long long nowMs, int burst) {
    // A free entry, else the one seen longest ago.
    BoundSender* room = nullptr;
    for (BoundSender& s : bound.Senders) {
        if (s.InUse && s.Address == address && s.Port == port) return &s;
        if (!s.InUse) {
            if (!room || room->InUse) room = &s;
        } else if (!room || (room->InUse && s.LastAt < room->LastAt)) {
            room = &s;
        }
    }
    *room = BoundSender{};
    room->Address = address;
    room->Port = port;
    room->InUse = true;
    room->Credit = static_cast<long long>(burst) * Whole;
    room->LastAt = nowMs;
    return room;
}

bool IsMulticast(std::uint32_t hostOrder) { return (hostOrder & 0xF0000000u) == 0xE0000000u; }

// Adds what `perSecond` gave since `lastAt` to `credit`, up to `burst`.
// A clock that went back gives nothing.
long long Refill(long long credit, long long lastAt, long long nowMs, int burst, int perSecond) {
    // perSecond answers a second are perSecond thousandths a millisecond.
    const long long cap = static_cast<long long>(burst) * Whole;
    if (nowMs <= lastAt || perSecond <= 0) return credit;
    const long long elapsed = nowMs - lastAt;
    // After `cap` milliseconds the store is full whatever the rate.
    credit = elapsed >= cap ? cap : credit + elapsed * perSecond;
    return credit > cap ? cap : credit;
}

}  // namespace

bool TakeBoundAnswer(AnswerBound& bound, std::uint32_t address, std::uint16_t port, long long nowMs,
                     int burst, int perSecond) {
    BoundSender* s = FindOrMake(bound, address, port, nowMs, burst);
    s->Credit = Refill(s->Credit, s->LastAt, nowMs, burst, perSecond);
    s->LastAt = nowMs;
    if (s->Credit < Whole) return false;
    s->Credit -= Whole;
    return true;
}

bool TakeBudgetAnswer(AnswerBudget& budget, long long nowMs, int burst, int perSecond) {
    if (!budget.Started) {
        budget.Started = true;
        budget.Credit = static_cast<long long>(burst) * Whole;
    } else {
        budget.Credit = Refill(budget.Credit, budget.LastAt, nowMs, burst, perSecond);
    }
    budget.LastAt = nowMs;
    if (budget.Credit < Whole) return false;
    budget.Credit -= Whole;
    return true;
}

bool IsUnanswerableSource(std::uint32_t address, const LocalNetwork* networks, int count) {
    const std::uint32_t a = ntohl(address);
    if (a == INADDR_ANY || a == INADDR_BROADCAST || IsMulticast(a)) return true;
    for (int i = 0; networks && i < count; ++i) {
        const std::uint32_t mask = ntohl(networks[i].Mask);
        // A /31 or /32 has no broadcast address.
        if ((~mask) <= 1u) continue;
        if ((a & mask) == (ntohl(networks[i].Address) & mask) && (a | mask) == 0xFFFFFFFFu)
            return true;
    }
    return false;
}

bool SentToBroadcast(std::uint32_t destination, std::uint32_t local) {
    const std::uint32_t d = ntohl(destination);
    return d == INADDR_BROADCAST || IsMulticast(d) || destination != local;
}

}  // namespace kvx
