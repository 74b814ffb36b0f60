// The nodes the console knows: one SystemInfo per node as its monitor last
// answered message 0, the seconds its first answer took, the login cookie
// of its latest login answer, and whether a member has left its group.
#pragma once
#include <cstdint>

#include "wire/config_records.h"

namespace kvx {

constexpr int MaxNodes = 1024;

struct NodeTable {
    SystemInfo* Records[MaxNodes];  // allocated when first filled, kept for the run
    int Count;
    std::int32_t ReplySeconds[MaxNodes];
    std::uint32_t Cookies[MaxNodes];  // 0: none
    // 1: a member its controller no longer lists (it has stopped and left
    // the group); the node lists and the group list leave it out.
    std::uint8_t LeftGroup[MaxNodes];
};

extern NodeTable g_Nodes;

// The record at `index`, allocated (zeroed) when needed; nullptr when out of
// range or out of memory.
SystemInfo* NodeRecord(int index);
// The record of a valid node (index below Count), else nullptr.
SystemInfo* ValidNode(int index);
// The node's interface address text (always terminated), "" for none.
const char* NodeAddress(int index);

// Terminates every text field of a received SystemInfo, so nothing reads
// past a field an answer filled to its last byte.
void TerminateSystemInfo(SystemInfo& info);

// A login answer (message 0 or 84 with status 0) for `node`: keeps its
// cookie when the answer says the console is authorised, else clears it.
void NoteLoginAnswer(int node, const std::uint8_t* payload);

// Frees every record; the table is empty again.
void FreeNodeTable();

}  // namespace kvx
