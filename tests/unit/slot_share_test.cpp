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
    std::vector<SlotUse> slots(Slots, SlotUse{false, false, 0, false, 0, false, 0});
    int i = 0;
    for (const auto& [sender, count] : holders)
        for (int k = 0; k < count && i < Slots; ++k, ++i)
            slots[static_cast<std::size_t>(i)] = SlotUse{
                true, sender >= 100, sender, withdrawable, static_cast<std::uint32_t>(i), false, 0};
    return slots;
}

SlotChoice Choose(const std::vector<SlotUse>& slots, std::uint64_t sender, bool local = false,
                  bool proven = false, std::uint8_t type = 0) {
    return ChooseSlot(slots.data(), static_cast<int>(slots.size()), sender, local, proven, type);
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

// Requests that carry their sender's valid cookie (proven) against those
// that carry none. `proven` lists the senders whose slots carry it. A
// proven request is never given up for one that is not; a proven newcomer
// takes the oldest slot of the unproven sender holding the most, whatever
// it holds itself (up to its share); between proven senders the rules
// without cookies hold; and a forger with a logged-in console's address
// fills only that address's unproven share.
TEST(SlotShare, ValidCookieIsNeverGivenUpForNone) {
    constexpr std::uint64_t Console = 50;
    // The console's `held` slots first, then forged addresses holding one
    // each up to the 26 network slots, then `tail`.
    const auto withSingles = [](std::uint64_t first, int held,
                                std::vector<std::pair<std::uint64_t, int>> tail = {}) {
        std::vector<std::pair<std::uint64_t, int>> holders = {{first, held}};
        int taken = held;
        for (const auto& t : tail) taken += t.second;
        for (std::uint64_t a = 1; taken < 26; ++a, ++taken) holders.push_back({a, 1});
        for (const auto& t : tail) holders.push_back(t);
        return holders;
    };
    const struct {
        const char* what;
        std::vector<std::pair<std::uint64_t, int>> holders;
        std::vector<std::uint64_t> proven;
        std::uint64_t sender;
        bool senderProven;
        bool local;
        int slot;
    } cases[] = {
        {"a forged newcomer takes a forged slot",
         withSingles(27, 1),
         {},
         Newcomer,
         false,
         false,
         0},
        // Without the cookie rule it would take the console's, the oldest
        // of the sender holding the most.
        {"a forged newcomer never takes the console's slot",
         withSingles(Console, 6),
         {Console},
         Newcomer,
         false,
         false,
         6},
        {"nor any when every one is proven",
         {{Console, 6}, {60, 6}, {61, 6}, {62, 6}, {63, 2}},
         {Console, 60, 61, 62, 63},
         Newcomer,
         false,
         false,
         -1},
        {"nor from the local socket",
         {{Console, 6}, {60, 6}, {61, 6}, {62, 6}, {63, 2}, {100, 4}},
         {Console, 60, 61, 62, 63, 100},
         101,
         false,
         true,
         -1},
        // Holding five, more than any forger: without the rule, none.
        {"a proven console holding more than any forger still takes one",
         withSingles(Console, 5),
         {Console},
         Console,
         true,
         false,
         5},
        {"the oldest of the forged sender holding the most",
         {{Console, 1}, {2, 2}, {3, 1}, {4, 22}},
         {Console},
         Console,
         true,
         false,
         4},
        {"a proven console at its share gets none",
         {{Console, 6}, {2, 20}},
         {Console},
         Console,
         true,
         false,
         -1},
        // The console's address forged: six cookie-less requests with it
        // hold that address's share; the console's own is a share apart.
        {"a forger with the console's address fills only its unproven share",
         {{Console, 6}, {2, 20}},
         {},
         Console,
         true,
         false,
         6},
        {"proven senders near the same share take nothing from each other",
         {{60, 6}, {61, 5}, {62, 5}, {63, 5}, {64, 5}},
         {60, 61, 62, 63, 64},
         61,
         true,
         false,
         -1},
        {"a proven newcomer takes the oldest of the proven sender holding the most",
         {{60, 6}, {61, 5}, {62, 5}, {63, 5}, {64, 5}},
         {60, 61, 62, 63, 64},
         Console,
         true,
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SlotUse> slots = Taken(c.holders);
        for (SlotUse& s : slots)
            for (const std::uint64_t p : c.proven)
                if (s.Busy && s.Sender == p) s.Proven = true;
        const SlotChoice got = Choose(slots, c.sender, c.local, c.senderProven);
        EXPECT_EQ(got.Slot, c.slot);
        EXPECT_EQ(got.Withdraw, c.slot >= 0);
    }
}

// A sender at its share: a request of a type it has none of waiting takes
// the slot of its oldest request of the type it holds most of (two or
// more), so that one read forged from a console's address by the thousand
// does not keep the console's other read out; anything else gets none.
TEST(SlotShare, FullShareMakesRoomForAnotherType) {
    // Sender 1's six slots first, of the given types; then sender 2 with 6.
    const auto share = [](const std::vector<std::uint8_t>& types, bool withdrawable = true) {
        std::vector<SlotUse> slots = Taken({{1, 6}, {2, 6}}, withdrawable);
        for (std::size_t i = 0; i < types.size(); ++i) slots[i].Type = types[i];
        return slots;
    };
    const struct {
        const char* what;
        std::vector<SlotUse> slots;
        std::uint8_t type;
        int slot;
    } cases[] = {
        {"another type takes the oldest of the flood", share({5, 5, 5, 5, 5, 5}), 1, 0},
        {"the flood's type gets none", share({5, 5, 5, 5, 5, 5}), 5, -1},
        {"nor one it holds already", share({1, 5, 5, 5, 5, 5}), 1, -1},
        {"the type held most gives up its oldest", share({6, 5, 5, 6, 5, 5}), 1, 1},
        {"one of each: none", share({1, 2, 4, 5, 6, 9}), 3, -1},
        {"only what waits without a login", share({5, 5, 5, 5, 5, 5}, false), 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SlotChoice got = Choose(c.slots, 1, false, false, c.type);
        EXPECT_EQ(got.Slot, c.slot);
        EXPECT_EQ(got.Withdraw, c.slot >= 0);
    }
    // A proven request's share is its own: a proven type 1 takes a free slot.
    EXPECT_EQ(Choose(share({5, 5, 5, 5, 5, 5}), 1, false, true, 1).Slot, 12);
}
