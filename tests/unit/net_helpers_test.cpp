/*
 * Table-driven checks of the address helpers: network prefixes by address class, broadcast
 * completion, dotted-quad validation, and the local address list in the global g_Net. The list
 * tests reset g_Net before and after themselves, so no test sees another's entries.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "common/file_utils.h"
#include "common/net_helpers.h"

using namespace kvx;

// The prefix length follows the first octet: 10 and 126 keep one part, 172 and 191 two, 192 and
// 223 three. The addresses starting 0, 127 and 224 keep the whole text, and "localhost" gives an
// empty prefix.
TEST(NetHelpers, NetworkPrefixByAddressClass) {
    struct Case {
        const char* address;
        const char* prefix;
    } cases[] = {
        {"10.1.2.3", "10"},         {"172.16.5.9", "172.16"},   {"192.168.1.20", "192.168.1"},
        {"127.0.0.1", "127.0.0.1"}, {"224.0.0.1", "224.0.0.1"}, {"0.1.2.3", "0.1.2.3"},
        {"localhost", ""},          {"192.168", "192.168"},     {"126.9.9.9", "126"},
        {"191.1.2.3", "191.1"},     {"223.1.2.3", "223.1.2"},   {"", ""},
    };
    for (const auto& c : cases) {
        char prefix[AddressTextSize];
        // Filling with 'x' first makes a prefix that is left unwritten or unterminated fail the
        // comparison, instead of passing on leftover zeros.
        std::memset(prefix, 'x', sizeof prefix);
        GetNetworkPrefix(c.address, prefix);
        EXPECT_STREQ(prefix, c.prefix) << c.address;
    }
}

TEST(NetHelpers, BroadcastAddressCompletesToFourParts) {
    struct Case {
        const char* prefix;
        const char* broadcast;
    } cases[] = {
        {"192.168.1", "192.168.1.255"},
        {"172.16", "172.16.255.255"},
        {"10", "10.255.255.255"},
        {"1.2.3.4", "1.2.3.4"},
    };
    // Missing parts are filled with 255 up to four parts, and a full address comes back unchanged.
    for (const auto& c : cases)
        EXPECT_STREQ(MakeBroadcastAddress(c.prefix), c.broadcast) << c.prefix;
}

TEST(NetHelpers, DottedQuadValidity) {
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"1.2.3.4", 1},         {"001.2.3.4", 1},
        {"255.255.255.255", 1}, {"0.0.0.0", 1},
        {"1.2.3", 0},           {"1.2.3.4.5", 0},
        {"1.2.3.256", 0},       {"1..2.3", 0},
        {"1.2.3.4.", 0},        {".1.2.3", 0},
        {"1.2.3.a", 0},         {"", 0},
        {"1.2.3.4 ", 0},        {"00000000000000000001.2.3.4", 1},
    };
    // Any number of leading zeros passes, but each part must be digits up to 255. There must be
    // exactly four parts, with no empty part and no trailing character.
    for (const auto& c : cases) EXPECT_EQ(IsDottedQuad(c.text), c.valid) << c.text;
}

TEST(NetHelpers, LocalAddressSkipsWildcardAndLocalSocketPositions) {
    g_Net = NetState{};
    AddLocalAddress("10.77.0.1");
    AddLocalAddress("10.77.0.1");  // no duplicates
    AddLocalAddress(nullptr);
    // The duplicate was ignored and the null call appended a wildcard entry, whose position
    // WildcardIndex holds.
    EXPECT_EQ(g_Net.AddressCount, 2);
    EXPECT_EQ(g_Net.WildcardIndex, 1);
    EXPECT_EQ(IsLocalAddress("10.77.0.1"), 1);
    EXPECT_EQ(IsLocalAddress("127.0.0.1"), 1);  // even though not in the list
    EXPECT_EQ(IsLocalAddress("0.0.0.0"), 0);
    EXPECT_EQ(IsLocalAddress("10.77.0.2"), 0);
    EXPECT_EQ(IsLocalAddress("10.77.0.1 "), 0);
    g_Net = NetState{};
}

TEST(NetHelpers, AddressListHoldsAtMostSixteenPlusWildcard) {
    g_Net = NetState{};
    char text[AddressTextSize];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(text, sizeof text, "10.0.0.%d", i + 1);
        AddLocalAddress(text);
    }
    // Addresses past MaxLocalAddresses are dropped, yet the wildcard still gets a slot beyond
    // them.
    EXPECT_EQ(g_Net.AddressCount, MaxLocalAddresses);
    AddLocalAddress(nullptr);
    EXPECT_EQ(g_Net.AddressCount, MaxLocalAddresses + 1);
    EXPECT_EQ(g_Net.WildcardIndex, MaxLocalAddresses);
    g_Net = NetState{};
}
