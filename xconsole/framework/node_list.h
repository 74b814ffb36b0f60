// The node list as discovery and group polling build it and as the node
// lists of the dialogs show it: answers taken into the node table (one
// node per interface address), the sorts, the rows for a chosen network,
// a row's text, and the texts of the "Building Node List" dialog.
#pragma once
#include <cstdint>
#include <ctime>

#include "common/datagram_socket.h"
#include "wire/catalogue_records.h"

namespace kvx {

constexpr int DiscoverySeconds = 60;
constexpr int GroupSlots = 64;
// Seconds a group wait adds to the controller's reply seconds.
constexpr int GroupWaitExtraSeconds = 10;
// A member redirect follows at most this many members.
constexpr int MaxMemberHops = 4;

// ---- Building the list -------------------------------------------------------

struct BuildState {
    bool StopBuild;        // the dialog's "Stop Build"
    int GroupPollIndex;    // the member slot being asked, -1 outside group polling
    int DiscoveryPhase;    // 0 listening, -1 sorting
    bool Overflow;         // an answer found the table full
    std::time_t Deadline;  // end of discovery's listening
};

extern BuildState g_Build;

// A whole answer of the type asked with status 0 (512 bytes, marked).
bool IsWholeAnswer(const Received& datagram, std::uint8_t type);

enum AddResult : int {
    AddedNode = 0,
    KnownNode = 1,     // its interface address is in the table already
    TableFull = 2,     // overflow set
    NoRecord = 3,      // no memory for the record
    UnusableNode = 4,  // the answer names no address
};

// Takes a message-0 answer's SystemInfo (payload bytes, host order) into
// the table as a new node unless its interface address is known.
AddResult AddAnswerNode(const std::uint8_t* payload, std::int32_t replySeconds);
// The node with that interface address, or -1.
int FindNodeByAddress(const char* address);
// Clears every record kept from an earlier build; the count is 0.
void ClearNodeRecords();

// One bubble-sort pass by node name, the reply seconds moving with their
// nodes; true when it moved something.
bool SortNodePass();

// The member record of a type-37 answer (payload, host order), its texts
// terminated; false when the slot is not in use.
bool TakeMemberRecord(const std::uint8_t* payload, MemberRecord& out);
// The request of message 37 for a slot.
void BuildMemberQuery(int slot, MemberRecord& out);

// A member the group poll found belongs to the controller asked.
bool BelongsToController(const SystemInfo& member, const char* controller);

// ---- A direct contact's member redirects ---------------------------------------

struct HopTrail {
    char Tried[MaxMemberHops + 1][32];
    int Count;
};
// Records an address about to be contacted; false when it was tried
// already or the trail is full (the redirect ends there).
bool NoteHop(HopTrail& trail, const char* address);

// ---- Rows of node lists -----------------------------------------------------------

struct NodeRowList {
    int Rows[1024];  // node index per row
    int Count;
};

extern NodeRowList g_NodeRows;
extern int g_ChosenNetwork;    // 0 every network, n: network entry n-1
extern int g_SelectedNodeRow;  // Hosts row the current node was selected from
extern bool g_NodeCopyMode;    // the dialog chooses a node to copy alerts from
extern int g_CopySourceNode;   // its choice, -1 cancelled

// The rows for g_ChosenNetwork: nodes that are no members, each group
// controller followed by its members in table order (not those that have
// left its group).
void FillNodeRows();
bool IsLocalNode(int node);
// "%c %s%s %s": '*' for a local node, "  +" for a member, name, address.
void FormatNodeLine(char* out, int size, int node);
// A Networks row: row 0 every network, row r network entry r-1.
void FormatNetworkRow(char* out, int size, int row);
// The row a selection lands on: a member's row moves up to its controller's.
int SelectableRow(int row);

// The two labels of the "Building Node List" dialog.
void FormatPollingTexts(std::time_t now, char* first, int firstSize, char* second, int secondSize);

}  // namespace kvx
