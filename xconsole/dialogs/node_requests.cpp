#include "xconsole/dialogs/node_requests.h"

#include <cstring>

#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

GroupList g_GroupList;
GroupTimingRow g_GroupTimingTable[GroupListMax];

namespace {

const CommWaitUi* g_waitUi = nullptr;

void OpenWait(int textNumber) {
    if (g_waitUi && g_waitUi->Open) g_waitUi->Open(GetStatusText(textNumber));
}

void CloseWait() {
    if (g_waitUi && g_waitUi->Close) g_waitUi->Close();
}

bool RowNode(int row, int* node) {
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
    return info && type < sizeof info->SupportedTypes && info->SupportedTypes[type] != 0;
}

int WaitForRequest(int node, std::uint8_t type, const void* data, int size, void* reply,
                   int replySize, int timeoutAddMs, bool* cancelled) {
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
        if (status == StatusCommOk) break;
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

int ReadNodeData(int node, std::uint8_t type, void* answer, int answerSize) {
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
    g_GroupList.Nodes[0] = current;
    g_GroupList.Count = 1;
    if (head->NodeRole != 1) return;
    for (int i = 0; i < g_Nodes.Count && g_GroupList.Count < GroupListMax; ++i) {
        if (i == current) continue;
        const SystemInfo* info = ValidNode(i);
        if (!info || info->NodeRole != 2) continue;
        if (!SameText(info->ControllerAddressText, head->NetworkAddressText,
                      sizeof info->ControllerAddressText))
            continue;
        g_GroupList.Nodes[g_GroupList.Count++] = i;
    }
}

int ReadShutdownTiming() {
    OpenWait(TextReadingConfiguration);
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
    return static_cast<std::int32_t>(r.Wink) + 60 * static_cast<std::int32_t>(r.Countdown) +
           static_cast<std::int32_t>(r.DownTime);
}

}  // namespace kvx
