#include "monitor/answer_bound.h"

#include <arpa/inet.h>

namespace kvx {

namespace {

BoundSender* FindOrMake(AnswerBound& bound, std::uint32_t address, std::uint16_t port,
                        long long nowMs) {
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
    room->WindowAt = nowMs;
    return room;
}

bool IsMulticast(std::uint32_t hostOrder) { return (hostOrder & 0xF0000000u) == 0xE0000000u; }

}  // namespace

bool TakeBoundAnswer(AnswerBound& bound, std::uint32_t address, std::uint16_t port, long long nowMs,
                     int perSecond) {
    BoundSender* s = FindOrMake(bound, address, port, nowMs);
    s->LastAt = nowMs;
    // A clock that went back starts a new window too.
    if (nowMs - s->WindowAt >= BoundWindowMs || nowMs < s->WindowAt) {
        s->WindowAt = nowMs;
        s->Count = 0;
    }
    if (s->Count >= perSecond) return false;
    ++s->Count;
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
