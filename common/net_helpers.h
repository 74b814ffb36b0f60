// UDP service ports, this host's IPv4 addresses, and dotted-quad helpers.
#pragma once
#include <cstdint>

namespace kvx {

constexpr std::uint16_t DefaultKvxPort = 3069;
constexpr std::uint16_t DefaultKvxBcastPort = 3068;
constexpr int MaxLocalAddresses = 16;
constexpr int AddressListSize = MaxLocalAddresses + 1;  // plus "0.0.0.0"
constexpr int AddressTextSize = 32;
constexpr int HostNameSize = 64;

struct NetState {
    std::uint16_t KvxPort = DefaultKvxPort;
    std::uint16_t KvxBcastPort = DefaultKvxBcastPort;
    char HostName[HostNameSize] = {};
    char Addresses[AddressListSize][AddressTextSize] = {};
    char Prefixes[AddressListSize][AddressTextSize] = {};
    std::uint8_t AddressCount = 0;
    std::int8_t WildcardIndex = -1;
    std::int8_t LocalSocketIndex = -1;
};

// The program's one instance.
extern NetState g_Net;

void LoadServicePorts();
void BuildLocalAddressList();
int IsLocalAddress(const char* address);
void GetNetworkPrefix(const char* address, char* prefix);  // prefix: AddressTextSize bytes
const char* MakeBroadcastAddress(const char* prefix);
int IsDottedQuad(const char* text);

// Steps of BuildLocalAddressList, exposed for tests.
int AddHostName(const char* name);
int ResolveHostNames();
int AddLocalAddress(const char* address);  // nullptr appends the wildcard entry

}  // namespace kvx
