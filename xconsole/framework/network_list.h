// The networks the console broadcasts its discovery to: this host's own
// networks, then those of the networks file. Also the networks file's
// parser and the interface broadcast addresses of this host.
#pragma once
#include <cstdio>

namespace kvx {

constexpr int MaxNetworks = 128;
constexpr int NetworkTextSize = 32;  // 31 characters and the NUL
// Longer lines of the networks file are skipped.
constexpr int NetworksLineMax = 254;

struct NetworkEntry {
    char Address[NetworkTextSize];  // the key: no two entries share it
    char Name[NetworkTextSize];     // empty for this host's own and learnt networks
};

struct NetworkList {
    NetworkEntry Entries[MaxNetworks];
    int Count;
};

extern NetworkList g_Networks;

// Appends unless the list is full or the address is in it already; a null
// name gives an empty one. True when appended.
bool AddNetwork(const char* address, const char* name);
// The entry's index, or -1 (whole-text comparison).
int FindNetwork(const char* address);
void ClearNetworkList();

// The network database's look-up of a name: true and the network number
// (host order) when the name is known. Replaceable for tests.
using NetworkLookup = bool (*)(const char* name, unsigned long* number);
void SetNetworkLookup(NetworkLookup lookup);

// A network number as the networks file means it: the dotted bytes in
// network order without the leading zero parts (10.77.0, not 0.10.77.0)
// and without trailing zero parts the address class does not need (not
// 10.77.0.0). `out` holds NetworkTextSize bytes; empty for network 0.
void NetworkNumberText(unsigned long number, char* out);

// One line of the networks file (without its line end): the name and the
// address it gives, or false when the line gives nothing (comment, blank,
// a word over 31 characters, a lone name the database does not know).
bool ParseNetworksLine(const char* line, char* address, char* name);
// Adds every entry of an open networks file; over-long lines are skipped.
void ReadNetworksFile(std::FILE* file);

// Rebuilds the list: this host's networks (none in stand-alone mode), then
// the networks file's entries.
void LoadNetworksFile();

// True when the entry is one of this host's own networks.
bool IsLocalNetwork(int index);

// One bubble-sort pass by address text; true when it moved something.
bool SortNetworkPass();

// This host's own addresses with their interfaces' broadcast addresses
// (from the netmasks): pair i is out[2i] (own) and out[2i+1] (broadcast),
// at most `maxPairs` pairs. The count of pairs; none in stand-alone mode.
int LocalBroadcastPairs(char (*out)[NetworkTextSize], int maxPairs);

}  // namespace kvx
