// First contact with a named host or the local node: message 0 with the
// console's access code, and a wait for that node's own answer.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "common/message_codec.h"
#include "common/net_helpers.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

namespace {

// A direct contact waits while no more than this many whole seconds have
// passed since its request went out.
constexpr int kContactSeconds = 9;
constexpr int kWaitMs = 100;

// Only the asked node's answer of the type asked ends the wait: anything
// else arriving meanwhile is dropped.
bool IsContactAnswer(const Received& d, const char* address) {
    if (!IsAnswerFrame(d) || d.Type != MsgSystemInfo) return false;
    if (g_Settings.StandAlone) return d.FromPath == MonitorSocketPath;
    if (d.FromAddress == address) return true;
    return d.FromAddress == "127.0.0.1" && g_Net.AddressCount > 0 &&
           std::strcmp(address, g_Net.Addresses[0]) == 0;
}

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

    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Type = MsgSystemInfo;
    std::memcpy(msg.Payload, g_Settings.AccessCode, AccessCodeSize);

    // The request engine stands aside while this wait reads the socket.
    SetDispatchPaused(true);
    Trace("contact %s", g_Settings.StandAlone ? MonitorSocketPath : address);
    const bool sent = SendFrameTo(address, msg);
    const std::time_t start = ConsoleTime();
    Received answer;
    bool answered = false;
    while (sent && !answered && ConsoleTime() - start <= kContactSeconds) {
        WaitAndPump(ConsoleSocketFd(), kWaitMs);
        Received d;
        while (!answered && ReadConsoleDatagram(d)) {
            if (IsContactAnswer(d, address)) {
                answer = d;
                answered = true;
            } else {
                Trace("contact drop size=%zu type=%u", d.Raw.size(), d.Type);
            }
        }
    }
    SetDispatchPaused(false);

    // (Byte 1 is the status: the toolkit headers make "Status" a macro here.)
    if (!answered || answer.Raw[1] != StatusOk) {
        StatusLineCode(StatusNoNode);
        return StatusNodeSilent;
    }
    MonitorMsg reply;
    std::memcpy(&reply, answer.Raw.data(), sizeof reply);
    SwapMessage(&reply);
    std::memcpy(record, reply.Payload, sizeof(SystemInfo));
    TerminateSystemInfo(*record);
    NoteLoginAnswer(0, reply.Payload);
    g_Nodes.ReplySeconds[0] = static_cast<std::int32_t>(ConsoleTime() - start);
    // A group member's redirect to its controller, the network list and the
    // polling of a controller's members come with discovery.
    g_Nodes.Count = 1;
    return 0;
}

}  // namespace kvx
