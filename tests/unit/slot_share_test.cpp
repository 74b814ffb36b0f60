// The client slots' share: which slot a datagram gets, when its sender gets
// none, and whose queued request makes room when every slot is taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/slot_share.h"

using namespace kvx;

namespace {

constexpr int Slots = 30;
constexpr std::uint64_t Newcomer = 99;

// Slots taken in this order: `holders` busy slots for each sender, the
// first sender's first; the rest free. Senders at or above 100 are local.
std::vector<SlotUse> Taken(const std::vector<std::pair<std::uint64_t, int>>& holders,
                           bool withdrawable = true) {
    std::vector<SlotUse> slots(Slots, SlotUse{false, false, 0, false, 0});
    int i = 0;
    for (const auto& [sender, count] : holders)
        for (int k = 0; k < count && i < Slots; ++k, ++i)
            slots[static_cast<std::size_t>(i)] =
                SlotUse{true, sender >= 100, sender, withdrawable, static_cast<std::uint32_t>(i)};
    return slots;
}

SlotChoice Choose(const std::vector<SlotUse>& slots, std::uint64_t sender, bool local = false) {
    return ChooseSlot(slots.data(), static_cast<int>(slots.size()), sender, local);
}

}  // namespace

TEST(SlotShare, FreeSlotsShareAndLocalReserve) {
    const struct {
        const char* what;
        std::vector<std::pair<std::uint64_t, int>> holders;
        std::uint64_t sender;
        bool local;
        int slot;
        bool withdraw;
    } cases[] = {
        {"the first free slot", {{1, 2}}, 1, false, 2, false},
        {"a sender at its share gets none", {{1, 6}}, 1, false, -1, false},
        {"a local sender at its share gets none", {{100, 6}}, 100, true, -1, false},
        {"one address's share is not another's", {{1, 6}}, 2, false, 6, false},
        // Five addresses hold 26: the four left are the local socket's.
        {"the local socket's slots stay free",
         {{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}},
         100,
         true,
         26,
         false},
        // A network sender that holds some, fewer than the most by one: none.
        {"no slot back and forth", {{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}, 2, false, -1, false},
        // A newcomer takes the oldest slot of the sender holding the most.
        {"a sender with none takes the oldest of the most",
         {{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}},
         Newcomer,
         false,
         0,
         true},
        {"two fewer than the most takes one",
         {{2, 4}, {1, 6}, {3, 4}, {4, 4}, {5, 4}, {6, 4}},
         3,
         false,
         4,
         true},
        // Every slot taken, four of them local: a local newcomer may take a
        // network sender's.
        {"a local sender takes from the network",
         {{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {100, 4}},
         101,
         true,
         0,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SlotChoice got = Choose(Taken(c.holders), c.sender, c.local);
        EXPECT_EQ(got.Slot, c.slot);
        EXPECT_EQ(got.Withdraw, c.withdraw);
    }
}

// Only a request that waits and needs no login makes room: the most holding
// sender's others, then the next sender's; a network newcomer never takes
// a local sender's slot; the oldest is found across the counter's wrap.
TEST(SlotShare, WhatMakesRoom) {
    std::vector<SlotUse> slots = Taken({{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {100, 4}});
    for (int i = 0; i < 6; ++i) slots[static_cast<std::size_t>(i)].Withdrawable = i == 4;
    EXPECT_EQ(Choose(slots, Newcomer).Slot, 4);
    slots[4].Withdrawable = false;
    EXPECT_EQ(Choose(slots, Newcomer).Slot, 6);  // sender 2's oldest

    std::vector<SlotUse> onlyLocal =
        Taken({{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {100, 4}}, false);
    for (int i = 26; i < Slots; ++i) onlyLocal[static_cast<std::size_t>(i)].Withdrawable = true;
    EXPECT_EQ(Choose(onlyLocal, Newcomer).Slot, -1);
    EXPECT_EQ(Choose(onlyLocal, 101, true).Slot, 26);

    std::vector<SlotUse> wrapped = Taken({{1, 6}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {100, 4}});
    for (int i = 0; i < 6; ++i)
        wrapped[static_cast<std::size_t>(i)].TakenAt =
            0xFFFFFFF0u + static_cast<std::uint32_t>(i * 5);
    // Taken at ...F0, F5, FA, FF, 04, 09: the first is the oldest.
    EXPECT_EQ(Choose(wrapped, Newcomer).Slot, 0);
    wrapped[0].TakenAt = 0x10;
    EXPECT_EQ(Choose(wrapped, Newcomer).Slot, 1);
}
