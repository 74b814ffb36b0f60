#include "monitor/slot_share.h"

namespace kvx {

namespace {

bool SameSender(const SlotUse& s, std::uint64_t sender, bool local) {
    return s.Busy && s.Local == local && s.Sender == sender;
}

int HeldBy(const SlotUse* slots, int count, std::uint64_t sender, bool local) {
    int held = 0;
    for (int i = 0; i < count; ++i) held += SameSender(slots[i], sender, local) ? 1 : 0;
    return held;
}

bool TakenBefore(const SlotUse& a, const SlotUse& b) {
    return static_cast<std::int32_t>(a.TakenAt - b.TakenAt) < 0;
}

}  // namespace

SlotChoice ChooseSlot(const SlotUse* slots, int count, std::uint64_t sender, bool local) {
    SlotChoice choice;
    if (!slots || count <= 0) return choice;
    const int held = HeldBy(slots, count, sender, local);
    if (held >= MaxSlotsPerSender) return choice;

    int free = -1;
    int fromNetwork = 0;
    for (int i = 0; i < count; ++i) {
        if (!slots[i].Busy) {
            if (free < 0) free = i;
        } else if (!slots[i].Local) {
            ++fromNetwork;
        }
    }
    if (free >= 0 && (local || fromNetwork < count - LocalReservedSlots)) {
        choice.Slot = free;
        return choice;
    }

    // Every slot this sender may have is taken. The sender holding the
    // most gives up its oldest request that waits and needs no login, so
    // that a few addresses that flood never keep a console that asks now
    // and then from being heard. From the network only a network sender's.
    int victim = -1;
    int most = 0;
    for (int i = 0; i < count; ++i) {
        const SlotUse& s = slots[i];
        if (!s.Busy || !s.Withdrawable || (!local && s.Local)) continue;
        const int h = HeldBy(slots, count, s.Sender, s.Local);
        if (victim < 0 || h > most || (h == most && TakenBefore(s, slots[victim]))) {
            victim = i;
            most = h;
        }
    }
    // Two senders near the same share do not take slots from each other
    // back and forth.
    if (victim < 0 || (held > 0 && held + 1 >= most)) return choice;
    choice.Slot = victim;
    choice.Withdraw = true;
    return choice;
}

}  // namespace kvx
