// First contact with a named host or the local node: message 0 with the
// console's access code, a wait for that node's own answer, a member's
// redirect to its controller and a controller's members.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_discovery.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// A direct contact waits while no more than this many whole seconds have
// passed since its request went out.
constexpr int kContactSeconds = 9;

}  // namespace

int AttachInitialNode(const char* host) {
    SetBusyCursor(g_MainShell);
    int result;
    if (host && host[0] != '\0' && !g_Settings.StandAlone) {
        const hostent* entry = gethostbyname(host);
        if (!entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
            !entry->h_addr_list[0]) {
            result = StatusUnknownHost;
        } else {
            char address[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, entry->h_addr_list[0], address, sizeof address);
            result = ContactNode(address);
        }
    } else {
        result = ContactNode(g_Net.AddressCount > 0 ? g_Net.Addresses[0] : "");
    }
    ClearBusyCursor(g_MainShell);
    Trace("contact result=%d reply=%d", result, static_cast<int>(g_Nodes.ReplySeconds[0]));
    return result;
}

int ContactNode(const char* address) {
    SystemInfo* record = NodeRecord(0);
    if (!record) return StatusNoMemory;
    g_Nodes.Count = 0;
    StatusLineCode(StatusContacting2);

    MonitorMsg request;
    std::memset(&request, 0, sizeof request);
    request.Mark = MsgMark;
    request.Type = MsgSystemInfo;
    std::memcpy(request.Payload, g_Settings.AccessCode, AccessCodeSize);

    // A member sends the console on to its controller; members naming each
    // other, or a long chain of them, end as a silent node.
    HopTrail trail{};
    char target[AddressTextSize];
    CopyText(target, sizeof target, address ? address : "");
    int result = 0;
    for (;;) {
        if (!NoteHop(trail, target)) {
            Trace("contact redirect refused %s", target);
            break;
        }
        Trace("contact %s", g_Settings.StandAlone ? MonitorSocketPath : target);
        MonitorMsg reply;
        int seconds = 0;
        if (!AskAndWait(target, request, kContactSeconds, true, reply, seconds)) break;
        std::memcpy(record, reply.Payload, sizeof(SystemInfo));
        TerminateSystemInfo(*record);
        NoteLoginAnswer(0, reply.Payload);
        g_Nodes.ReplySeconds[0] = seconds;
        g_Nodes.LeftGroup[0] = 0;
        if (record->NodeRole == RoleMember) {
            Trace("contact member ctl=%s", record->ControllerAddressText);
            ShowMessageBox(g_MainForm, GetStatusText(81), GetStatusText(82));
            CopyText(target, sizeof target, record->ControllerAddressText);
            continue;
        }
        AddNetwork(record->NetworkField, nullptr);
        g_Nodes.Count = 1;
        if (record->NodeRole == RoleController && !g_Settings.StandAlone)
            result = PollGroupMembers(record->NetworkAddressText);
        break;
    }
    if (g_Nodes.Count == 0) {
        StatusLineCode(StatusNoNode);
        if (result == 0) result = StatusNodeSilent;
    }
    return result;
}

}  // namespace kvx
