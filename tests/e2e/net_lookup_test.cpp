// Service ports and this host's address list, on test hosts whose
// /etc/services and /etc/hosts each registration below sets up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/net_helpers.h"

using namespace kvx;

namespace {

// Copies just the first AddressCount entries of g_Net.Addresses into strings, so a whole list can
// be checked in one EXPECT_EQ.
std::vector<std::string> AddressList() {
    std::vector<std::string> v;
    for (int i = 0; i < g_Net.AddressCount; ++i) v.emplace_back(g_Net.Addresses[i]);
    return v;
}

}  // namespace

TEST(ServicePorts, FromTheServicesDatabase) {
    LoadServicePorts();
    EXPECT_EQ(g_Net.KvxPort, 3069);
    EXPECT_EQ(g_Net.KvxBcastPort, 3068);
}

// Same call and same expected ports as the test above; only this registration's services database
// differs, so 3069 and 3068 must survive absent entries.
TEST(ServicePorts, MissingEntriesKeepTheDefaults) {
    LoadServicePorts();
    EXPECT_EQ(g_Net.KvxPort, 3069);
    EXPECT_EQ(g_Net.KvxBcastPort, 3068);
}

TEST(ServicePorts, AnEntryMovesThePort) {
    LoadServicePorts();
    // The broadcast port keeps 3068 while the main port moves, so each port is read on its own.
    EXPECT_EQ(g_Net.KvxPort, 4000);
    EXPECT_EQ(g_Net.KvxBcastPort, 3068);
}

TEST(LocalAddresses, ThreeAddressesInResolverOrderThenTheWildcard) {
    BuildLocalAddressList();
    EXPECT_STREQ(g_Net.HostName, "alpha");
    EXPECT_EQ(AddressList(),
              (std::vector<std::string>{"10.77.0.1", "10.77.5.5", "10.77.6.6", "0.0.0.0"}));
    // WildcardIndex is the wildcard's position, after the three resolved addresses.
    EXPECT_EQ(g_Net.WildcardIndex, 3);
    EXPECT_STREQ(g_Net.Prefixes[0], "10");
    EXPECT_STREQ(g_Net.Prefixes[3], "0.0.0.0");
    EXPECT_EQ(IsLocalAddress("10.77.6.6"), 1);
    // The wildcard is in the list, yet IsLocalAddress still answers 0 for it.
    EXPECT_EQ(IsLocalAddress("0.0.0.0"), 0);
}

TEST(LocalAddresses, UnresolvableNameGivesLoopbackAndWildcard) {
    BuildLocalAddressList();
    EXPECT_EQ(AddressList(), (std::vector<std::string>{"127.0.0.1", "0.0.0.0"}));
    // Only loopback precedes the wildcard here, so its index drops to 1.
    EXPECT_EQ(g_Net.WildcardIndex, 1);
}
