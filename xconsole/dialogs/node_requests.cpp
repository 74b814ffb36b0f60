/*
 * Provides blocking request helpers for the console dialogs, and builds the controller's group
 * list on top of them. Each helper sends through the request engine and polls GetRequestStatus,
 * and calls the optional CommWaitUi hooks to show the status and to give the user a turn. A Turn
 * that returns true, or a missing Turn, counts as cancel. WaitForRequest holds a failure on screen
 * until cancel, while RunRequest returns at the first final status. The group code reads a
 * controller's member table, adds members it has not heard from after asking each one, and marks
 * members that left. It also reads and writes shutdown timing for each g_GroupList row into the
 * matching row of g_GroupTimingTable.
 */
#include "xconsole/dialogs/node_requests.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

GroupList g_GroupList;
GroupTimingRow g_GroupTimingTable[GroupListMax];

namespace {

// Set by SetCommWaitUi. Every use checks both the pointer and the hook it calls, so a null UI or a
// missing hook is allowed.
const CommWaitUi* g_waitUi = nullptr;

void OpenWait(int textNumber) {
    if (g_waitUi && g_waitUi->Open) g_waitUi->Open(GetStatusText(textNumber));
}

void CloseWait() {
    if (g_waitUi && g_waitUi->Close) g_waitUi->Close();
}

bool RowNode(int row, int* node) {
    // Bounded both by the list's count and by the array size.
    if (row < 0 || row >= g_GroupList.Count || row >= GroupListMax) return false;
    *node = g_GroupList.Nodes[row];
    return true;
}

// Both fields are terminated within their size by TerminateSystemInfo; the
// bound keeps the comparison inside them all the same.
bool SameText(const char* a, const char* b, std::size_t size) {
    return std::strncmp(a, b, size) == 0;
}

}  // namespace

void SetCommWaitUi(const CommWaitUi* ui) { g_waitUi = ui; }
const CommWaitUi* GetCommWaitUi() { return g_waitUi; }

bool NodeSupports(int node, std::uint8_t type) {
    const SystemInfo* info = ValidNode(node);
    // A type past the SupportedTypes table counts as unsupported instead of being read out of
    // bounds.
    return info && type < sizeof info->SupportedTypes && info->SupportedTypes[type] != 0;
}

namespace {

// The request's wait: every status shown as it comes; a failure is held
// until Cancel when `hold`, else it ends the wait.
int Request(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize,
            int timeoutAddMs, bool hold, bool* cancelled) {
    const int slot = SendMsgToNode(node, type, data, size, reply, replySize, timeoutAddMs);
    int status = 0;
    int shown = -1;
    bool cancel = false;
    for (;;) {
        // A final status is read once: reading it frees the slot.
        if (status == 0) status = GetRequestStatus(slot);
        if (status != shown) {
            if (g_waitUi && g_waitUi->Show) g_waitUi->Show(status);
            shown = status;
        }
        // Success always ends the wait. With hold, a failure keeps the loop showing it until Turn
        // returns true.
        if (status == StatusCommOk || (status != 0 && !hold)) break;
        // With no wait UI or no Turn hook the wait is cancelled after its first poll, so a request
        // that is still pending is given up.
        if (!g_waitUi || !g_waitUi->Turn || g_waitUi->Turn()) {
            cancel = true;
            break;
        }
    }
    // Given up while pending: the slot goes, so its answer finds no buffer.
    if (status == 0) {
        ReleaseRequest(slot);
        status = StatusNoResponse;
    }
    if (cancelled) *cancelled = cancel;
    Trace("wait type=%u node=%d status=%d cancel=%d", type, node, status, cancel ? 1 : 0);
    return status;
}

}  // namespace

int WaitForRequest(int node, std::uint8_t type, const void* data, int size, void* reply,
                   int replySize, int timeoutAddMs, bool* cancelled) {
    return Request(node, type, data, size, reply, replySize, timeoutAddMs, true, cancelled);
}

int RunRequest(int node, std::uint8_t type, const void* data, int size, void* reply, int replySize,
               int timeoutAddMs, bool* cancelled) {
    return Request(node, type, data, size, reply, replySize, timeoutAddMs, false, cancelled);
}

// Returns at once when there is no Turn hook; otherwise it returns once Turn returns true.
void HoldFailure(int status) {
    if (g_waitUi && g_waitUi->Show) g_waitUi->Show(status);
    while (g_waitUi && g_waitUi->Turn && !g_waitUi->Turn()) {
    }
}

int ReadNodeData(int node, std::uint8_t type, void* answer, int answerSize) {
    // The size is clamped to 0 through PayloadSize so that the answer fits the scratch buffer.
    if (answerSize < 0) answerSize = 0;
    if (answerSize > PayloadSize) answerSize = PayloadSize;
    // The answer lands here first: the caller's buffer changes only on success.
    std::uint8_t scratch[PayloadSize] = {};
    OpenWait(TextReadingConfiguration);
    const int status = WaitForRequest(node, type, nullptr, 0, scratch, answerSize, 0, nullptr);
    CloseWait();
    if (status != StatusCommOk) return 0;
    if (answer && answerSize > 0)
        std::memcpy(answer, scratch, static_cast<std::size_t>(answerSize));
    return 1;
}

int WriteNodeData(int node, std::uint8_t type, const void* payload, int size, int timeoutAddMs) {
    OpenWait(TextWritingConfiguration);
    const int status = WaitForRequest(node, type, payload, size, nullptr, 0, timeoutAddMs, nullptr);
    CloseWait();
    return status == StatusCommOk ? 1 : 0;
}

int LogInToNode(int node, bool* cancelled) {
    // The answer's cookie is kept by the engine; its record is not needed.
    return WaitForRequest(node, MsgSystemInfo, nullptr, 0, nullptr, 0, 0, cancelled);
}

int LogInAndWriteNodeData(int node, std::uint8_t type, const void* payload, int size,
                          int timeoutAddMs) {
    OpenWait(TextWritingConfiguration);
    bool cancel = false;
    int status = LogInToNode(node, &cancel);
    // The write is sent only after a successful, uncancelled login. Any failure returns 0.
    if (status == StatusCommOk && !cancel)
        status = WaitForRequest(node, type, payload, size, nullptr, 0, timeoutAddMs, nullptr);
    CloseWait();
    return status == StatusCommOk ? 1 : 0;
}

void BuildGroupList() {
    g_GroupList.Count = 0;
    const int current = g_Console.CurrentNode;
    const SystemInfo* head = ValidNode(current);
    if (!head) return;
    // Row 0 is always the current node. Other rows appear only when it is a controller: members
    // whose controller address equals its network address and that are not marked as left.
    g_GroupList.Nodes[0] = current;
    g_GroupList.Count = 1;
    if (head->NodeRole != RoleController) return;
    for (int i = 0; i < g_Nodes.Count && g_GroupList.Count < GroupListMax; ++i) {
        if (i == current || g_Nodes.LeftGroup[i]) continue;
        const SystemInfo* info = ValidNode(i);
        if (!info || info->NodeRole != RoleMember) continue;
        if (!SameText(info->ControllerAddressText, head->NetworkAddressText,
                      sizeof info->ControllerAddressText))
            continue;
        g_GroupList.Nodes[g_GroupList.Count++] = i;
    }
}

namespace {

// Member queries out at once, no more than a monitor queues for one
// sender: the answers echo their slot, so whichever request takes an
// answer, each lands in its own entry.
constexpr int kMemberBatch = 6;

// Reads the controller's 64 member entries into `table` (by slot); false
// when one was not answered or the user cancelled.
bool ReadMemberTable(int controller, MemberRecord* table) {
    // Every slot must be answered by some reply, or the read fails as a whole.
    bool seen[GroupSlots] = {};
    for (int first = 0; first < GroupSlots; first += kMemberBatch) {
        // If GroupSlots is 64, this gives ten batches of 6 and one of 4.
        const int n = std::min(kMemberBatch, GroupSlots - first);
        int slots[kMemberBatch];
        int status[kMemberBatch] = {};
        MemberRecord answers[kMemberBatch] = {};
        for (int k = 0; k < n; ++k) {
            MemberRecord query;
            BuildMemberQuery(first + k, query);
            slots[k] = SendMsgToNode(controller, MsgGetMember, &query, sizeof query, &answers[k],
                                     sizeof answers[k], 0);
        }
        bool cancel = false;
        for (;;) {
            int pending = 0;
            for (int k = 0; k < n; ++k) {
                if (status[k] == 0) status[k] = GetRequestStatus(slots[k]);
                if (status[k] == 0) ++pending;
            }
            if (pending == 0) break;
            if (!g_waitUi || !g_waitUi->Turn || g_waitUi->Turn()) {
                cancel = true;
                break;
            }
        }
        bool ok = !cancel;
        for (int k = 0; k < n; ++k) {
            // A request still pending after cancel is released, so its answer cannot land in
            // `answers` after this loop iteration ends.
            if (status[k] == 0) ReleaseRequest(slots[k]);
            if (status[k] != StatusCommOk) {
                ok = false;
                continue;
            }
            MemberRecord entry;
            // The entry is stored at the slot its answer names, not at k. A slot out of range is
            // dropped.
            TakeMemberRecord(reinterpret_cast<const std::uint8_t*>(&answers[k]), entry);
            if (entry.Slot >= GroupSlots) continue;
            table[entry.Slot] = entry;
            seen[entry.Slot] = true;
        }
        Trace("group-read slots=%d-%d ok=%d", first, first + n - 1, ok ? 1 : 0);
        if (!ok) return false;
    }
    for (const bool s : seen)
        if (!s) return false;
    return true;
}

// A member the console has not heard from: asked for its system
// information at the address its controller gave. The node is added only
// when the answer names that address and that controller.
void AskNewMember(const MemberRecord& member, const char* controllerAddress) {
    // The node is appended last, and its record holds only the address so the request can reach
    // it.
    if (!IsDottedQuad(member.Address) || g_Nodes.Count >= MaxNodes) return;
    const int node = g_Nodes.Count;
    SystemInfo* record = NodeRecord(node);
    if (!record) return;
    // Until its answer the node holds only the address its request goes to.
    std::memset(record, 0, sizeof *record);
    CopyText(record->NetworkAddressText, sizeof record->NetworkAddressText, member.Address);
    g_Nodes.ReplySeconds[node] = 0;
    g_Nodes.Cookies[node] = 0;
    g_Nodes.LeftGroup[node] = 0;
    ++g_Nodes.Count;
    SystemInfo info = {};
    const std::time_t start = ConsoleTime();
    const int status = RunRequest(node, MsgSystemInfo, nullptr, 0, &info, sizeof info, 0, nullptr);
    // The record is terminated before its texts are compared.
    TerminateSystemInfo(info);
    // The node is kept only when it answers as a member of this controller at the address asked.
    const bool taken = status == StatusCommOk && info.NodeRole == RoleMember &&
                       BelongsToController(info, controllerAddress) &&
                       std::strcmp(info.NetworkAddressText, member.Address) == 0;
    Trace("group-new %s status=%d taken=%d", member.Address, status, taken ? 1 : 0);
    if (taken) {
        *record = info;
        g_Nodes.ReplySeconds[node] = static_cast<std::int32_t>(ConsoleTime() - start);
        return;
    }
    // Nothing was added after it meanwhile: the wait is modal.
    std::memset(record, 0, sizeof *record);
    g_Nodes.Cookies[node] = 0;
    // On failure the record is wiped, and the count drops only if this node is still the last one.
    if (g_Nodes.Count == node + 1) --g_Nodes.Count;
}

bool Listed(const MemberRecord* table, const char* address) {
    for (int s = 0; s < GroupSlots; ++s)
        if (table[s].InUse && std::strcmp(table[s].Address, address) == 0) return true;
    return false;
}

}  // namespace

int ReadGroupMembers(int controller) {
    const SystemInfo* head = ValidNode(controller);
    if (!head || head->NodeRole != RoleController || g_Settings.StandAlone) return 0;
    char address[sizeof head->NetworkAddressText];
    // The controller's address goes into a local copy, which is what AskNewMember and
    // BelongsToController are given while node records are written.
    CopyText(address, sizeof address, head->NetworkAddressText);
    MemberRecord table[GroupSlots] = {};
    const bool read = ReadMemberTable(controller, table);
    if (read) {
        for (const MemberRecord& m : table)
            if (m.InUse && FindNodeByAddress(m.Address) < 0) AskNewMember(m, address);
        for (int n = 0; n < g_Nodes.Count; ++n) {
            const SystemInfo* info = ValidNode(n);
            if (!info || info->NodeRole != RoleMember || !BelongsToController(*info, address))
                continue;
            // A member of this controller that no in-use slot lists is marked as left, and a
            // listed one is cleared again. When the read fails nothing changes.
            const std::uint8_t left = Listed(table, info->NetworkAddressText) ? 0 : 1;
            if (left != g_Nodes.LeftGroup[n]) Trace("group-member %d left=%u", n, left);
            g_Nodes.LeftGroup[n] = left;
        }
    }
    Trace("group-refresh %d read=%d", controller, read ? 1 : 0);
    return read ? 1 : 0;
}

int RefreshGroupMembers(int controller) {
    const SystemInfo* head = ValidNode(controller);
    // The same guards as ReadGroupMembers, so that the wait UI is not opened for a node that would
    // be refused.
    if (!head || head->NodeRole != RoleController || g_Settings.StandAlone) return 0;
    OpenWait(TextReadingConfiguration);
    const int read = ReadGroupMembers(controller);
    CloseWait();
    return read;
}

void RefreshGroupList() {
    // Members are refreshed first, so the rebuilt list sees new members and the left flags.
    RefreshGroupMembers(g_Console.CurrentNode);
    BuildGroupList();
}

int ReadShutdownTiming() {
    OpenWait(TextReadingConfiguration);
    // An empty group list returns 0. A node without the lead message keeps a down time of 0.
    bool ok = g_GroupList.Count > 0;
    for (int row = 0; ok && row < g_GroupList.Count; ++row) {
        int node = -1;
        if (!RowNode(row, &node)) break;
        std::uint16_t down = 0;
        bool cancel = false;
        if (NodeSupports(node, MsgGetShutdownLead)) {
            ok = WaitForRequest(node, MsgGetShutdownLead, nullptr, 0, &down, sizeof down, 0,
                                &cancel) == StatusCommOk &&
                 !cancel;
        }
        ShutdownTiming timing = {};
        if (ok)
            ok = WaitForRequest(node, MsgGetShutdownTiming, nullptr, 0, &timing, sizeof timing, 0,
                                &cancel) == StatusCommOk &&
                 !cancel;
        // A row's table entry is written only after both reads succeed. A failure keeps earlier
        // rows updated and returns 0.
        if (!ok) break;
        g_GroupTimingTable[row].DownTime = down;
        g_GroupTimingTable[row].Wink = timing.WinkTime;
        g_GroupTimingTable[row].Countdown = timing.CountdownTime;
    }
    CloseWait();
    return ok ? 1 : 0;
}

int WriteShutdownTiming() {
    OpenWait(TextWritingConfiguration);
    bool ok = g_GroupList.Count > 0;
    for (int row = 0; ok && row < g_GroupList.Count; ++row) {
        int node = -1;
        if (!RowNode(row, &node)) break;
        const GroupTimingRow& r = g_GroupTimingTable[row];
        bool cancel = false;
        // Both writes are gated: a member logs in first.
        if (node != g_Console.CurrentNode) {
            ok = LogInToNode(node, &cancel) == StatusCommOk && !cancel;
            if (!ok) break;
        }
        if (NodeSupports(node, MsgSetShutdownLead)) {
            const std::uint16_t down = r.DownTime;
            ok = WaitForRequest(node, MsgSetShutdownLead, &down, sizeof down, nullptr, 0, 0,
                                &cancel) == StatusCommOk &&
                 !cancel;
        }
        if (!ok) break;
        ShutdownTiming timing = {};
        timing.WinkTime = r.Wink;
        timing.CountdownTime = r.Countdown;
        ok = WaitForRequest(node, MsgSetShutdownTiming, &timing, sizeof timing, nullptr, 0, 0,
                            &cancel) == StatusCommOk &&
             !cancel;
    }
    CloseWait();
    return ok ? 1 : 0;
}

std::int32_t GetTotalShutdownTime(int row) {
    if (row < 0 || row >= g_GroupList.Count || row >= GroupListMax) return 0;
    const GroupTimingRow& r = g_GroupTimingTable[row];
    // For example, Wink 10, Countdown 2 and DownTime 30 give 10 + 120 + 30 = 160. Rows outside the
    // list give 0.
    return static_cast<std::int32_t>(r.Wink) + 60 * static_cast<std::int32_t>(r.Countdown) +
           static_cast<std::int32_t>(r.DownTime);
}

}  // namespace kvx
