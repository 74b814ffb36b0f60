#include "monitor/slot_share.h"

namespace kvx {

namespace {

bool SameSender(const SlotUse& s, std::uint64_t sender, bool local, bool proven) {
    return s.Busy && s.Local == local && s.Sender == sender && s.Proven == proven;
}

int HeldBy(const SlotUse* slots, int count, std::uint64_t sender, bool local, bool proven) {
    int held = 0;
    for (int i = 0; i < count; ++i) held += SameSender(slots[i], sender, local, proven) ? 1 : 0;
    return held;
}

bool TakenBefore(const SlotUse& a, const SlotUse& b) {
    return static_cast<std::int32_t>(a.TakenAt - b.TakenAt) < 0;
}

// The slot of the oldest request of the sender holding the most that may
// be given up for this newcomer: among requests proven or not as `proven`
// says, from the network only a network sender's; `most` is what that
// sender holds. -1 when there is none.
int Victim(const SlotUse* slots, int count, bool local, bool proven, int* most) {
    int victim = -1;
    *most = 0;
    for (int i = 0; i < count; ++i) {
        const SlotUse& s = slots[i];
        if (!s.Busy || !s.Withdrawable || s.Proven != proven || (!local && s.Local)) continue;
        const int h = HeldBy(slots, count, s.Sender, s.Local, s.Proven);
        if (victim < 0 || h > *most || (h == *most && TakenBefore(s, slots[victim]))) {
            victim = i;
            *most = h;
        }
    }
    return victim;
}

// Within a sender's full share, the slot a request of `type` may take: the
// oldest withdrawable one of the type the sender holds most of, when the
// sender holds none of `type` and at least two of that one. -1: none.
int OwnSlotForType(const SlotUse* slots, int count, std::uint64_t sender, bool local, bool proven,
                   std::uint8_t type) {
    int ofType[256] = {};
    for (int i = 0; i < count; ++i)
        if (SameSender(slots[i], sender, local, proven)) ++ofType[slots[i].Type];
    if (ofType[type] > 0) return -1;
    int victim = -1;
    for (int i = 0; i < count; ++i) {
        const SlotUse& s = slots[i];
        if (!SameSender(s, sender, local, proven) || !s.Withdrawable || ofType[s.Type] < 2)
            continue;
        if (victim < 0 || ofType[s.Type] > ofType[slots[victim].Type] ||
            (ofType[s.Type] == ofType[slots[victim].Type] && TakenBefore(s, slots[victim])))
            victim = i;
    }
    return victim;
}

}  // namespace

SlotChoice ChooseSlot(const SlotUse* slots, int count, std::uint64_t sender, bool local,
                      bool proven, std::uint8_t type) {
    SlotChoice choice;
    if (!slots || count <= 0) return choice;
    const int held = HeldBy(slots, count, sender, local, proven);
    if (held >= MaxSlotsPerSender) {
        choice.Slot = OwnSlotForType(slots, count, sender, local, proven, type);
        choice.Withdraw = choice.Slot >= 0;
        return choice;
    }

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
    // A logged-in console's request (its cookie went only to its own
    // address) first takes one that proves nothing, and none such ever
    // takes its slot back: forged addresses by the hundred cannot crowd
    // it out.
    int most = 0;
    if (proven) {
        const int victim = Victim(slots, count, local, false, &most);
        if (victim >= 0) {
            choice.Slot = victim;
            choice.Withdraw = true;
            return choice;
        }
    }
    const int victim = Victim(slots, count, local, proven, &most);
    // Two senders near the same share do not take slots from each other
    // back and forth.
    if (victim < 0 || (held > 0 && held + 1 >= most)) return choice;
    choice.Slot = victim;
    choice.Withdraw = true;
    return choice;
}

bool AnswerFits(long queued, long buffer, bool proven) {
    // Unknown figures hold nothing back.
    if (queued < 0 || buffer <= 0) return true;
    const long quarters = proven ? ProvenAnswerShareQuarters : AnswerShareQuarters;
    return queued < buffer / 4 * quarters;
}

}  // namespace kvx
