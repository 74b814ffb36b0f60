/*
 * Keeps the node table as discovery and group polling fill it, and turns it into what the dialogs
 * show. An answer passes IsWholeAnswer, then AddAnswerNode copies its SystemInfo into the next
 * record unless that address is known already. Each SortNodePass call is one pass, and the table
 * is sorted once a pass returns false. FillNodeRows derives g_NodeRows for g_ChosenNetwork, and
 * the Format functions, SelectableRow and IsLocalNode read g_NodeRows, g_Nodes and g_Networks.
 * g_Build is shared with the polling loops, and its GroupPollIndex decides which texts
 * FormatPollingTexts writes.
 */
#include "xconsole/framework/node_list.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/texts.h"

namespace kvx {

// Starts outside group polling (GroupPollIndex -1) and in discovery's listening phase, with no
// stop, no overflow and no deadline.
BuildState g_Build = {false, -1, 0, false, 0};
NodeRowList g_NodeRows;
int g_ChosenNetwork = 0;
int g_SelectedNodeRow = -1;
bool g_NodeCopyMode = false;
int g_CopySourceNode = -1;

// FillNodeRows and AppendRow rely on Rows having exactly one slot per table node.
static_assert(sizeof(NodeRowList::Rows) / sizeof(int) == MaxNodes);

// A datagram counts only when it is exactly MsgSize bytes, carries MsgMark, is of the type asked
// and has StatusOk, so short or partial datagrams are refused.
bool IsWholeAnswer(const Received& datagram, std::uint8_t type) {
    return datagram.Raw.size() == static_cast<std::size_t>(MsgSize) && datagram.Mark == MsgMark &&
           datagram.Type == type && datagram.Status == StatusOk;
}

// Linear search by exact address text over the counted indices; null records are skipped, and a
// null address finds nothing.
int FindNodeByAddress(const char* address) {
    if (!address) return -1;
    for (int i = 0; i < g_Nodes.Count && i < MaxNodes; ++i)
        if (g_Nodes.Records[i] && std::strcmp(g_Nodes.Records[i]->NetworkAddressText, address) == 0)
            return i;
    return -1;
}

// Zeroes the records but keeps their memory, so NodeRecord hands the same allocations to the next
// build; FreeNodeTable is what releases them.
void ClearNodeRecords() {
    for (SystemInfo* r : g_Nodes.Records)
        if (r) std::memset(r, 0, sizeof *r);
    std::memset(g_Nodes.ReplySeconds, 0, sizeof g_Nodes.ReplySeconds);
    std::memset(g_Nodes.Cookies, 0, sizeof g_Nodes.Cookies);
    std::memset(g_Nodes.LeftGroup, 0, sizeof g_Nodes.LeftGroup);
    g_Nodes.Count = 0;
}

// Works on a local copy so the terminated texts are checked before anything touches the table. The
// order of the checks decides the result: an answer without a dotted-quad address is UnusableNode
// even when the table is full, and a known address is reported before a full table.
AddResult AddAnswerNode(const std::uint8_t* payload, std::int32_t replySeconds) {
    SystemInfo info;
    std::memcpy(&info, payload, sizeof info);
    TerminateSystemInfo(info);
    if (!IsDottedQuad(info.NetworkAddressText)) return UnusableNode;
    if (FindNodeByAddress(info.NetworkAddressText) >= 0) return KnownNode;
    if (g_Nodes.Count >= MaxNodes) {
        g_Build.Overflow = true;
        return TableFull;
    }
    SystemInfo* record = NodeRecord(g_Nodes.Count);
    if (!record) return NoRecord;
    // A reused record starts clean: nothing of its earlier node stays.
    std::memset(record, 0, sizeof *record);
    *record = info;
    // Count rises only after the record and its side arrays are set, so ValidNode does not admit
    // the node before then.
    g_Nodes.ReplySeconds[g_Nodes.Count] = replySeconds;
    // The cookie is cleared first so NoteLoginAnswer compares the new answer against no cookie,
    // and it traces when the answer brings one.
    g_Nodes.Cookies[g_Nodes.Count] = 0;
    g_Nodes.LeftGroup[g_Nodes.Count] = 0;
    NoteLoginAnswer(g_Nodes.Count, payload);
    ++g_Nodes.Count;
    return AddedNode;
}

// Swaps only neighbours that are out of order by strcmp of NodeName, so equal names keep their
// order, and a pair with a null record stays in place. Every parallel array moves with its record:
// names B, A with reply seconds 3, 7 become A, B with 7, 3.
bool SortNodePass() {
    bool moved = false;
    for (int i = 0; i + 1 < g_Nodes.Count && i + 1 < MaxNodes; ++i) {
        SystemInfo*& a = g_Nodes.Records[i];
        SystemInfo*& b = g_Nodes.Records[i + 1];
        if (!a || !b || std::strcmp(a->NodeName, b->NodeName) <= 0) continue;
        SystemInfo* t = a;
        a = b;
        b = t;
        const std::int32_t s = g_Nodes.ReplySeconds[i];
        g_Nodes.ReplySeconds[i] = g_Nodes.ReplySeconds[i + 1];
        g_Nodes.ReplySeconds[i + 1] = s;
        std::swap(g_Nodes.Cookies[i], g_Nodes.Cookies[i + 1]);
        std::swap(g_Nodes.LeftGroup[i], g_Nodes.LeftGroup[i + 1]);
        moved = true;
    }
    return moved;
}

// Only the three texts are terminated here; InUse tells the caller whether the slot holds a
// member.
bool TakeMemberRecord(const std::uint8_t* payload, MemberRecord& out) {
    std::memcpy(&out, payload, sizeof out);
    out.Name[sizeof out.Name - 1] = '\0';
    out.Address[sizeof out.Address - 1] = '\0';
    out.Port[sizeof out.Port - 1] = '\0';
    return out.InUse != 0;
}

// Everything but the slot is zero, and the slot is cut to 16 bits.
void BuildMemberQuery(int slot, MemberRecord& out) {
    std::memset(&out, 0, sizeof out);
    out.Slot = static_cast<std::uint16_t>(slot);
}

// A null controller never matches.
bool BelongsToController(const SystemInfo& member, const char* controller) {
    return controller && std::strcmp(member.ControllerAddressText, controller) == 0;
}

// An address already in the trail ends the chain, so a redirect loop between members stops.
bool NoteHop(HopTrail& trail, const char* address) {
    if (!address) return false;
    for (int i = 0; i < trail.Count; ++i)
        if (std::strcmp(trail.Tried[i], address) == 0) return false;
    // Count can reach MaxMemberHops + 1, which is the number of rows in Tried, so at most that
    // many addresses are recorded.
    if (trail.Count > MaxMemberHops) return false;
    CopyText(trail.Tried[trail.Count], sizeof trail.Tried[0], address);
    ++trail.Count;
    return true;
}

namespace {

// Gives -1 for an index outside the valid nodes, so such a row never counts as a member.
int NodeRole(int node) {
    const SystemInfo* info = ValidNode(node);
    return info ? info->NodeRole : -1;
}

// Rows beyond MaxNodes are dropped without notice.
void AppendRow(int node) {
    if (g_NodeRows.Count < MaxNodes) g_NodeRows.Rows[g_NodeRows.Count++] = node;
}

}  // namespace

// Members are skipped in the outer pass. Each is listed only right under a controller whose
// interface address it names as ControllerAddressText, so a member whose controller is absent or
// filtered out gets no row. The network filter compares NetworkField with the chosen entry's
// address text.
void FillNodeRows() {
    g_NodeRows.Count = 0;
    const char* network = nullptr;
    // For example, g_ChosenNetwork 3 picks Entries[2]; 0 leaves network null, so every network
    // passes.
    if (g_ChosenNetwork > 0 && g_ChosenNetwork <= g_Networks.Count)
        network = g_Networks.Entries[g_ChosenNetwork - 1].Address;
    else if (g_ChosenNetwork != 0) return;  // no such entry: nothing matches
    for (int n = 0; n < g_Nodes.Count; ++n) {
        const SystemInfo* info = ValidNode(n);
        if (!info || info->NodeRole == RoleMember) continue;
        if (network && std::strcmp(info->NetworkField, network) != 0) continue;
        AppendRow(n);
        if (info->NodeRole != RoleController) continue;
        for (int m = 0; m < g_Nodes.Count; ++m) {
            const SystemInfo* member = ValidNode(m);
            if (member && member->NodeRole == RoleMember && !g_Nodes.LeftGroup[m] &&
                std::strcmp(member->ControllerAddressText, info->NetworkAddressText) == 0)
                AppendRow(m);
        }
    }
}

// In stand-alone mode no node is local. Otherwise a node is local when its interface address
// equals one of this host's addresses, not counting the wildcard and local-socket entries of
// g_Net.
bool IsLocalNode(int node) {
    if (g_Settings.StandAlone) return false;
    const SystemInfo* info = ValidNode(node);
    if (!info) return false;
    for (int i = 0; i < g_Net.AddressCount && i < AddressListSize; ++i) {
        if (i == g_Net.WildcardIndex || i == g_Net.LocalSocketIndex) continue;
        if (std::strcmp(g_Net.Addresses[i], info->NetworkAddressText) == 0) return true;
    }
    return false;
}

// An invalid node gives an empty string, and snprintf cuts the line to `size`.
void FormatNodeLine(char* out, int size, int node) {
    if (!out || size <= 0) return;
    const SystemInfo* info = ValidNode(node);
    if (!info) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, static_cast<std::size_t>(size), "%c %s%s %s", IsLocalNode(node) ? '*' : ' ',
                  info->NodeRole == RoleMember ? "  +" : "", info->NodeName,
                  info->NetworkAddressText);
}

// Row 0 is the every-network row and shows status text 68; rows beyond the network count give an
// empty string.
void FormatNetworkRow(char* out, int size, int row) {
    if (!out || size <= 0) return;
    if (row == 0) {
        CopyText(out, static_cast<std::size_t>(size), GetStatusText(68));
        return;
    }
    if (row < 0 || row > g_Networks.Count) {
        out[0] = '\0';
        return;
    }
    const NetworkEntry& e = g_Networks.Entries[row - 1];
    std::snprintf(out, static_cast<std::size_t>(size), "%c %s %s",
                  IsLocalNetwork(row - 1) ? '*' : ' ', e.Address, e.Name);
}

// For rows [controller, member, member], row 2 moves to row 0. Row 0 is returned unchanged, and an
// out-of-range row gives -1.
int SelectableRow(int row) {
    if (row < 0 || row >= g_NodeRows.Count) return -1;
    while (row > 0 && NodeRole(g_NodeRows.Rows[row]) == RoleMember) --row;
    return row;
}

void FormatPollingTexts(std::time_t now, char* first, int firstSize, char* second, int secondSize) {
    if (!first || !second || firstSize <= 0 || secondSize <= 0) return;
    const auto fs = static_cast<std::size_t>(firstSize);
    const auto ss = static_cast<std::size_t>(secondSize);
    // During group polling node 0 is the controller, so it is not counted among the members found.
    if (g_Build.GroupPollIndex >= 0) {
        std::snprintf(first, fs, "UPS Group Members Found: %d",
                      g_Nodes.Count > 0 ? g_Nodes.Count - 1 : 0);
        // Integer percentage of slots asked: GroupPollIndex 5 of 64 slots gives 7, which prints as
        // "07".
        const int percent = g_Build.GroupPollIndex * 100 / GroupSlots;
        std::snprintf(second, ss, "UPS Group Polling is %02d%% Complete", percent);
        // A single-digit percentage shows a blank for its leading zero.
        if (percent <= 9) {
            // In "is 0" the zero sits at offset 3, so "07" becomes " 7" and 0 becomes " 0".
            char* zero = std::strstr(second, "is 0");
            if (zero) zero[3] = ' ';
        }
        return;
    }
    // A negative DiscoveryPhase means sorting; while listening, the dialog shows the time left.
    if (g_Build.DiscoveryPhase < 0) {
        CopyText(first, fs, GetStatusText(65));
    } else {
        // The time left is clamped to 0..99 minutes so it fits the minutes-and-seconds format; 75
        // seconds gives 1 and 15.
        long left = static_cast<long>(g_Build.Deadline - now);
        if (left < 0) left = 0;
        if (left > 99 * 60) left = 99 * 60;
        std::snprintf(first, fs, GetStatusText(66), static_cast<int>(left / 60),
                      static_cast<int>(left % 60));
    }
    std::snprintf(second, ss, GetStatusText(67), g_Nodes.Count);
}

}  // namespace kvx
