/*
 * Holds this program's network state in g_Net and fills it. LoadServicePorts takes the two UDP
 * ports from the services database, or keeps the defaults. BuildLocalAddressList clears the lists,
 * resolves the host name, its official name and its aliases through a private name list, then
 * appends the wildcard entry and a network prefix for each entry. AddHostName and AddLocalAddress
 * refuse a name or address already listed and stop when their list is full; the wildcard entry is
 * appended without that check. The remaining functions are text helpers for dotted IPv4 addresses.
 */
#include "common/net_helpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"

namespace kvx {

// The one NetState instance. BuildLocalAddressList resets its name and address fields, but not the
// ports or LocalSocketIndex.
NetState g_Net;

namespace {

// Names that are resolved or still waiting to be resolved; ResolveHostNames walks this list while
// it grows.
constexpr int kNameSlots = 64;
char g_names[kNameSlots][HostNameSize];
int g_nameCount = 0;

}  // namespace

void LoadServicePorts() {
    g_Net.KvxPort = DefaultKvxPort;
    g_Net.KvxBcastPort = DefaultKvxBcastPort;
    // s_port is in network byte order, hence ntohs; a missing entry keeps the default.
    if (const servent* s = getservbyname("kvx", "udp"))
        g_Net.KvxPort = ntohs(static_cast<std::uint16_t>(s->s_port));
    if (const servent* s = getservbyname("kvxbcast", "udp"))
        g_Net.KvxBcastPort = ntohs(static_cast<std::uint16_t>(s->s_port));
    // Closes the services database that getservbyname opened.
    endservent();
}

int AddHostName(const char* name) {
    // Returns 1 only when the name was added; a null, empty or already listed name, or a full
    // list, gives 0. Names are compared on their first 63 characters, the most a slot holds.
    if (!name || !*name || g_nameCount >= kNameSlots) return 0;
    for (int i = 0; i < g_nameCount; ++i)
        if (std::strncmp(g_names[i], name, HostNameSize - 1) == 0) return 0;
    CopyText(g_names[g_nameCount], HostNameSize, name);
    ++g_nameCount;
    return 1;
}

int AddLocalAddress(const char* address) {
    if (!address) {
        // The wildcard may take the slot beyond MaxLocalAddresses that AddressListSize reserves.
        // Its index is remembered so that IsLocalAddress can skip it.
        if (g_Net.AddressCount >= AddressListSize) return 0;
        CopyText(g_Net.Addresses[g_Net.AddressCount], AddressTextSize, "0.0.0.0");
        g_Net.WildcardIndex = static_cast<std::int8_t>(g_Net.AddressCount);
        ++g_Net.AddressCount;
        return 1;
    }
    // Duplicates are checked before room, and both cases return 0 without changing the list.
    for (int i = 0; i < g_Net.AddressCount; ++i)
        if (std::strcmp(g_Net.Addresses[i], address) == 0) return 0;
    if (g_Net.AddressCount >= MaxLocalAddresses) return 0;
    CopyText(g_Net.Addresses[g_Net.AddressCount], AddressTextSize, address);
    ++g_Net.AddressCount;
    return 1;
}

int ResolveHostNames() {
    int added = 0;
    // Names added during the walk are resolved in their turn.
    for (int i = 0; i < g_nameCount && g_names[i][0] != '\0'; ++i) {
        const hostent* h = gethostbyname(g_names[i]);
        if (!h) continue;
        // Copy what we need before the next resolver call overwrites it.
        char official[HostNameSize];
        CopyText(official, sizeof official, h->h_name);
        // The name list has 64 slots, so more aliases could never be added.
        static char aliases[64][HostNameSize];
        int aliasCount = 0;
        for (char** a = h->h_aliases; a && *a && aliasCount < 64; ++a)
            CopyText(aliases[aliasCount++], HostNameSize, *a);
        // The official name joins the list only when it is new, so each name is resolved once. The
        // aliases are added after the addresses and are resolved in their turn.
        AddHostName(official);
        // Only IPv4 entries with 4-byte addresses add local addresses.
        if (h->h_addrtype == AF_INET && h->h_length == 4) {
            for (char** p = h->h_addr_list; p && *p; ++p) {
                // A full address list ends the whole walk at once, so this host's aliases and any
                // later names are not resolved.
                if (g_Net.AddressCount >= MaxLocalAddresses) return added;
                in_addr a;
                std::memcpy(&a, *p, sizeof a);
                char text[INET_ADDRSTRLEN];
                if (!inet_ntop(AF_INET, &a, text, sizeof text)) continue;
                // AddLocalAddress gives 1 only for a new address, so `added` counts new addresses
                // and a repeated one adds nothing.
                added += AddLocalAddress(text);
            }
        }
        for (int k = 0; k < aliasCount; ++k) AddHostName(aliases[k]);
    }
    return added;
}

void BuildLocalAddressList() {
    // Everything derived is cleared first, so a second call rebuilds the lists from scratch.
    g_Net.AddressCount = 0;
    g_Net.WildcardIndex = -1;
    std::memset(g_Net.Addresses, 0, sizeof g_Net.Addresses);
    std::memset(g_Net.Prefixes, 0, sizeof g_Net.Prefixes);
    g_nameCount = 0;
    std::memset(g_names, 0, sizeof g_names);

    char name[HostNameSize] = {};
    // One byte is held back and set to NUL below, because a truncated name may come back without a
    // terminator.
    if (gethostname(name, sizeof name - 1) != 0) CopyText(name, sizeof name, "localhost");
    name[HostNameSize - 1] = '\0';
    CopyText(g_Net.HostName, HostNameSize, name);

    if (g_Net.HostName[0] != '\0') {
        AddHostName(g_Net.HostName);
        if (ResolveHostNames() == 0) AddLocalAddress("127.0.0.1");
    }
    // The wildcard goes last, so WildcardIndex equals the number of real addresses; the installer
    // uses this to show only the real ones.
    AddLocalAddress(nullptr);
    for (int i = 0; i < g_Net.AddressCount; ++i)
        GetNetworkPrefix(g_Net.Addresses[i], g_Net.Prefixes[i]);
}

int IsLocalAddress(const char* address) {
    if (!address) return 0;
    if (std::strcmp(address, "127.0.0.1") == 0) return 1;
    for (int i = 0; i < g_Net.AddressCount; ++i) {
        if (i == g_Net.WildcardIndex || i == g_Net.LocalSocketIndex) continue;
        if (std::strcmp(address, g_Net.Addresses[i]) == 0) return 1;
    }
    return 0;
}

void GetNetworkPrefix(const char* address, char* prefix) {
    prefix[0] = '\0';
    if (!address || !std::strchr(address, '.')) return;
    // strtol stops at the first dot, so only the first number is read.
    const long n = std::strtol(address, nullptr, 10);
    int parts;
    if (n >= 1 && n <= 126) parts = 1;
    else if (n >= 128 && n <= 191) parts = 2;
    else if (n >= 192 && n <= 223) parts = 3;
    else parts = 0;  // whole address
    CopyText(prefix, AddressTextSize, address);
    if (parts == 0) return;
    int dots = 0;
    for (int i = 0; prefix[i] != '\0'; ++i) {
        if (prefix[i] == '.' && ++dots == parts) {
            prefix[i] = '\0';
            return;
        }
    }
    // Fewer parts than the class asks for: the whole address stays.
}

const char* MakeBroadcastAddress(const char* prefix) {
    static char result[AddressTextSize];
    CopyText(result, sizeof result, prefix ? prefix : "");
    // Counts runs of characters between dots, so repeated dots add no part.
    int parts = 0;
    bool inPart = false;
    for (int i = 0; result[i] != '\0'; ++i) {
        if (result[i] == '.') {
            inPart = false;
        } else if (!inPart) {
            inPart = true;
            ++parts;
        }
    }
    for (; parts < 4; ++parts) {
        const std::size_t len = std::strlen(result);
        // ".255" and its terminator take 5 bytes; when there is no room left, the text stays short
        // of four parts.
        if (len + 5 > sizeof result) break;
        std::memcpy(result + len, ".255", 5);
    }
    return result;
}

int IsDottedQuad(const char* text) {
    if (!text) return 0;
    int parts = 0, digits = 0, value = 0;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // The value is checked after each digit, so a long run of digits fails before it can
            // overflow.
            if (value > 255) return 0;
            ++digits;
        } else if (c == '.' || c == '\0') {
            if (digits == 0) return 0;
            ++parts;
            if (c == '\0') return parts == 4 ? 1 : 0;
            // A dot after the fourth part, as in "1.2.3.4.", fails here.
            if (parts >= 4) return 0;
            digits = 0;
            value = 0;
        } else {
            return 0;
        }
    }
}

}  // namespace kvx
