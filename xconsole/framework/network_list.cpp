/*
 * Builds the console's list of known networks in one global table, each entry an address text with
 * an optional name. The console's own address prefixes go in first, then the lines of a networks
 * file, and the first copy of each address is kept. Each file line gives a name plus either a
 * written address or a number from a replaceable lookup, and that number is turned into dotted
 * text. Helpers test whether an entry is one of the console's own prefixes, sort the table a pass
 * at a time, and pair local IPv4 addresses with their broadcasts.
 */
#include "xconsole/framework/network_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "xconsole/framework/console_state.h"

namespace kvx {

NetworkList g_Networks;

namespace {

bool LookupByDatabase(const char* name, unsigned long* number) {
    const netent* n = getnetbyname(name);
    if (!n || n->n_addrtype != AF_INET) return false;
    *number = static_cast<unsigned long>(n->n_net);
    return true;
}

NetworkLookup g_lookup = LookupByDatabase;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next word from *p: its start and length; false at the end.
bool NextWord(const char*& p, const char*& word, std::size_t& length) {
    while (*p && IsBlank(*p)) ++p;
    if (!*p) return false;
    word = p;
    while (*p && !IsBlank(*p)) ++p;
    length = static_cast<std::size_t>(p - word);
    return true;
}

}  // namespace

void ClearNetworkList() { std::memset(&g_Networks, 0, sizeof g_Networks); }

bool AddNetwork(const char* address, const char* name) {
    if (!address) return false;
    // A duplicate is an exact string match, so the first entry added for an address keeps its
    // name; a null name is stored as empty text.
    if (g_Networks.Count >= MaxNetworks || FindNetwork(address) >= 0) return false;
    NetworkEntry& e = g_Networks.Entries[g_Networks.Count];
    CopyText(e.Address, sizeof e.Address, address);
    CopyText(e.Name, sizeof e.Name, name ? name : "");
    ++g_Networks.Count;
    return true;
}

int FindNetwork(const char* address) {
    if (!address) return -1;
    for (int i = 0; i < g_Networks.Count && i < MaxNetworks; ++i)
        if (std::strcmp(g_Networks.Entries[i].Address, address) == 0) return i;
    return -1;
}

void SetNetworkLookup(NetworkLookup lookup) { g_lookup = lookup ? lookup : LookupByDatabase; }

void NetworkNumberText(unsigned long number, char* out) {
    unsigned part[4] = {static_cast<unsigned>((number >> 24) & 0xff),
                        static_cast<unsigned>((number >> 16) & 0xff),
                        static_cast<unsigned>((number >> 8) & 0xff),
                        static_cast<unsigned>(number & 0xff)};
    int first = 0;
    while (first < 4 && part[first] == 0) ++first;
    out[0] = '\0';
    if (first == 4) return;
    // Resolvers differ in where they put a short network number: 10.78.1
    // comes as 0.10.78.1 from some and as 10.78.1.0 from others. Both give
    // 10.78.1: the leading zero parts go, and of a number that fills all
    // four bytes the trailing zero parts beyond those its class needs.
    const unsigned lead = part[first];
    const int classParts = lead < 128 ? 1 : lead < 192 ? 2 : 3;
    int last = 3;
    if (first == 0)
        while (last > 0 && part[last] == 0 && last + 1 > classParts) --last;
    std::size_t used = 0;
    for (int i = first; i <= last; ++i) {
        const int n =
            std::snprintf(out + used, NetworkTextSize - used, i == first ? "%u" : ".%u", part[i]);
        if (n < 0) break;
        used += static_cast<std::size_t>(n);
    }
}

// The first word is the name. A second word becomes the address as written, and any further words
// are ignored; with no second word the name is looked up and its number formatted. On every
// failure both outputs come back empty. Example: "loopback 127 # local" gives loopback and 127.
bool ParseNetworksLine(const char* line, char* address, char* name) {
    address[0] = '\0';
    name[0] = '\0';
    if (!line) return false;
    // Everything from a '#' on is comment.
    char text[NetworksLineMax + 1];
    std::size_t n = 0;
    // A line longer than NetworksLineMax is cut here, not rejected; ReadNetworksFile has already
    // dropped such lines.
    while (line[n] && line[n] != '#' && n < sizeof text - 1) {
        text[n] = line[n];
        ++n;
    }
    text[n] = '\0';
    const char* p = text;
    const char* word = nullptr;
    std::size_t length = 0;
    if (!NextWord(p, word, length)) return false;
    if (length >= NetworkTextSize) return false;
    std::memcpy(name, word, length);
    name[length] = '\0';
    if (NextWord(p, word, length)) {
        if (length >= NetworkTextSize) {
            name[0] = '\0';
            return false;
        }
        std::memcpy(address, word, length);
        address[length] = '\0';
        return true;
    }
    unsigned long number = 0;
    if (!g_lookup(name, &number)) {
        name[0] = '\0';
        return false;
    }
    NetworkNumberText(number, address);
    if (address[0] == '\0') {
        name[0] = '\0';
        return false;
    }
    return true;
}

void ReadNetworksFile(std::FILE* file) {
    if (!file) return;
    // Room for the longest line, its line end and one more character, so an
    // over-long line shows itself.
    char line[NetworksLineMax + 3];
    bool skipping = false;
    while (std::fgets(line, sizeof line, file)) {
        const std::size_t n = std::strlen(line);
        const bool ended = n > 0 && line[n - 1] == '\n';
        if (skipping) {
            // The rest of an over-long line.
            if (ended) skipping = false;
            continue;
        }
        const std::size_t content = ended ? n - 1 : n;
        // A line with more content than NetworksLineMax is dropped whole. If this chunk did not
        // reach its newline, later chunks are thrown away until one does. A last line without a
        // newline is still parsed.
        if (content > NetworksLineMax) {
            skipping = !ended;
            continue;
        }
        if (ended) line[n - 1] = '\0';
        char address[NetworkTextSize];
        char name[NetworkTextSize];
        if (ParseNetworksLine(line, address, name)) AddNetwork(address, name);
    }
}

void LoadNetworksFile() {
    ClearNetworkList();
    // Stand-alone, the console knows no networks of its own: it talks to the
    // local monitor alone.
    if (g_Settings.StandAlone) return;
    // The console's own prefixes go in first, with empty names, so a file line giving the same
    // address is ignored. The wildcard and local-socket slots are skipped.
    for (int i = 0; i < g_Net.AddressCount && i < AddressListSize; ++i) {
        if (i == g_Net.WildcardIndex || i == g_Net.LocalSocketIndex) continue;
        AddNetwork(g_Net.Prefixes[i], nullptr);
    }
    std::FILE* file = std::fopen(g_Settings.NetworksFile, "r");
    if (!file) return;
    ReadNetworksFile(file);
    std::fclose(file);
}

// True when the entry is one of the console's own prefixes, skipping the same slots as
// LoadNetworksFile; always false when stand-alone.
bool IsLocalNetwork(int index) {
    if (index < 0 || index >= g_Networks.Count || g_Settings.StandAlone) return false;
    const char* address = g_Networks.Entries[index].Address;
    for (int i = 0; i < g_Net.AddressCount && i < AddressListSize; ++i) {
        if (i == g_Net.WildcardIndex || i == g_Net.LocalSocketIndex) continue;
        if (std::strcmp(g_Net.Prefixes[i], address) == 0) return true;
    }
    return false;
}

// One bubble pass in plain string order of addresses, and callers repeat it until it returns
// false. The order is textual, so "10.10" sorts before "10.2".
bool SortNetworkPass() {
    bool moved = false;
    for (int i = 0; i + 1 < g_Networks.Count; ++i) {
        NetworkEntry& a = g_Networks.Entries[i];
        NetworkEntry& b = g_Networks.Entries[i + 1];
        if (std::strcmp(a.Address, b.Address) > 0) {
            const NetworkEntry t = a;
            a = b;
            b = t;
            moved = true;
        }
    }
    return moved;
}

// out must hold 2 * maxPairs texts: pair i puts the interface's own address at 2*i and its
// broadcast at 2*i+1. The return value is the number of pairs, at most maxPairs.
int LocalBroadcastPairs(char (*out)[NetworkTextSize], int maxPairs) {
    if (g_Settings.StandAlone || maxPairs <= 0) return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int count = 0;
    for (const ifaddrs* a = list; a && count < maxPairs; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask) continue;
        if (a->ifa_flags & IFF_LOOPBACK) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
        const std::uint32_t own = ntohl(in->sin_addr.s_addr);
        const std::uint32_t bits = ntohl(mask->sin_addr.s_addr);
        // A link of one or two addresses has no broadcast of its own.
        if (~bits < 3) continue;
        char ownText[INET_ADDRSTRLEN] = {};
        char bcastText[INET_ADDRSTRLEN] = {};
        in_addr bcast{};
        bcast.s_addr = htonl((own & bits) | ~bits);
        if (!inet_ntop(AF_INET, &in->sin_addr, ownText, sizeof ownText) ||
            !inet_ntop(AF_INET, &bcast, bcastText, sizeof bcastText))
            continue;
        // Only the addresses the console counts as its own.
        if (!IsLocalAddress(ownText) || std::strcmp(ownText, "127.0.0.1") == 0) continue;
        CopyText(out[2 * count], NetworkTextSize, ownText);
        CopyText(out[2 * count + 1], NetworkTextSize, bcastText);
        ++count;
    }
    // Also reached when the loop stops at maxPairs, so the list is freed either way.
    freeifaddrs(list);
    return count;
}

}  // namespace kvx
