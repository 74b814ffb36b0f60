/*
 * Runs the console's non-blocking sockets and the table of pending requests. SendMsgToNode claims
 * a free slot, builds a frame and sends it, then returns the slot index. DispatchReplies, called
 * repeatedly, reads answers; TakeReply copies a matching answer into the caller's buffer and sets
 * the slot's status, and ApplyDeadlines times out pending slots and frees finished ones that
 * nobody read. Callers poll GetRequestStatus, which frees the slot once it returns a final status,
 * or abandon a request with ReleaseRequest. In stand-alone mode one local socket serves both
 * replies and discovery, and frames go only to the monitor's socket path.
 */
#include "xconsole/framework/request_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/message_codec.h"
#include "common/net_helpers.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/trace.h"

namespace kvx {

RequestSlot g_Slots[RequestSlotCount];
// The first search starts at (30 + 1) % 30, so it takes slot 1.
int g_SlotCursor = RequestSlotCount;
bool g_NetworkUp = false;
int g_StatusLineCode = StatusNoNode;
int g_CommStatus = 0;

namespace {

DatagramSocket g_consoleSock;
DatagramSocket g_broadcastSock;  // unused (closed) in stand-alone mode
FrameSender g_frameSender = nullptr;
bool g_dispatchPaused = false;

#ifdef KVX_TEST_BUILD
// Test and demo builds open sockets only inside the network namespace that
// kvx-isolate made (and exported), never on the real network.
bool InsideTestNamespace() {
    const char* want = std::getenv("KVX_ISOLATE_NETNS");
    // An unset or empty variable refuses every socket.
    if (!want || !*want) return false;
    char have[128] = {};
    // readlink writes no terminator; the zeroed buffer and the size minus one keep the text
    // terminated for strcmp.
    const ssize_t n = readlink("/proc/self/ns/net", have, sizeof have - 1);
    if (n <= 0) return false;
    return std::strcmp(have, want) == 0;
}
#else
bool InsideTestNamespace() { return true; }
#endif

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // The existing flags are kept and O_NONBLOCK is added to them.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The console socket: UDP bound to any address and port, falling back for
// the rest of the run to stand-alone mode when no UDP socket can be had.
int OpenConsoleSocket(DatagramSocket& sock) {
    if (!g_Settings.StandAlone) {
        if (OpenUdpSocket(sock, "0.0.0.0", 0) != 0) {
            // The fallback changes the global setting, so later sends, reads and BroadcastSocketFd
            // all take the local path too.
            g_Settings.StandAlone = true;
            Trace("standalone fallback");
        }
    }
    if (g_Settings.StandAlone && OpenLocalSocket(sock) != 0) return -1;
    // On failure the socket is closed, so its Fd reads as closed and sends refuse.
    if (!SetNonBlocking(sock.Fd)) {
        CloseSocket(sock);
        return -1;
    }
    return sock.Fd;
}

// The local monitor's socket is used only when it is a socket that root or
// this user owns: nobody else can put one there for the console to talk to.
bool LocalMonitorTrusted() {
    struct stat st;
    // lstat does not follow a symbolic link, so a link placed at the path fails the socket test
    // below.
    if (lstat(MonitorSocketPath, &st) != 0) return false;
    if (!S_ISSOCK(st.st_mode)) return false;
    return st.st_uid == 0 || st.st_uid == getuid();
}

bool SendFrameNow(const char* address, const MonitorMsg& host) {
    // Only the copy is swapped to wire order; the caller's frame stays in host order.
    MonitorMsg wire = host;
    SwapMessage(&wire);
    if (g_consoleSock.Fd < 0) return false;
    if (g_Settings.StandAlone) {
        if (!LocalMonitorTrusted()) return false;
        return SendBytes(g_consoleSock, LocalEndpoint(MonitorSocketPath), &wire, sizeof wire) == 0;
    }
    // Only a dotted-quad text is sent to, so a node with an empty address fails here.
    if (!address || !IsDottedQuad(address)) return false;
    return SendBytes(g_consoleSock, UdpEndpoint(address, g_Net.KvxPort), &wire, sizeof wire) == 0;
}

// Zeroing frees the slot: InUse and Status become 0 and ReplyBuffer becomes null.
void FreeSlot(RequestSlot& slot) { std::memset(&slot, 0, sizeof slot); }

}  // namespace

int InitNetwork() {
    if (!InsideTestNamespace()) {
        Trace("network refused outside the test namespace");
        // The refusal returns the same code as a socket failure, so callers handle both cases
        // alike.
        return StatusNoUdpPort;
    }
    LoadServicePorts();
    if (!g_Settings.StandAlone) BuildLocalAddressList();
    if (OpenConsoleSocket(g_consoleSock) < 0) return StatusNoUdpPort;
    if (!g_Settings.StandAlone) {
        // If either step fails, both sockets are closed and g_NetworkUp stays false.
        if (OpenUdpSocket(g_broadcastSock, "0.0.0.0", 0, true) != 0 ||
            !SetNonBlocking(g_broadcastSock.Fd)) {
            CloseSocket(g_broadcastSock);
            CloseSocket(g_consoleSock);
            return StatusNoUdpPort;
        }
    }
    // The slots are cleared before g_NetworkUp lets SendMsgToNode claim any of them.
    ResetRequestEngine();
    g_NetworkUp = true;
    LoadNetworksFile();
    Trace("network up standalone=%d", g_Settings.StandAlone ? 1 : 0);
    return 0;
}

void CloseNetwork() {
    g_NetworkUp = false;
    CloseSocket(g_broadcastSock);
    CloseSocket(g_consoleSock);
}

int ConsoleSocketFd() { return g_consoleSock.Fd; }

int BroadcastSocketFd() { return g_Settings.StandAlone ? g_consoleSock.Fd : g_broadcastSock.Fd; }

bool ReadBroadcastDatagram(Received& out) {
    // In stand-alone mode discovery answers and request answers arrive on the same socket.
    if (g_Settings.StandAlone) return ReadConsoleDatagram(out);
    if (g_broadcastSock.Fd < 0) return false;
    return ReceiveAny(g_broadcastSock, out, 0);
}

bool SendBroadcastFrame(const char* address, std::uint16_t port, const MonitorMsg& msg) {
    if (g_Settings.StandAlone) return SendFrameNow(address, msg);
    if (g_broadcastSock.Fd < 0 || !address || !IsDottedQuad(address)) return false;
    MonitorMsg wire = msg;
    SwapMessage(&wire);
    return SendBytes(g_broadcastSock, UdpEndpoint(address, port), &wire, sizeof wire) == 0;
}

void SetDispatchPaused(bool paused) { g_dispatchPaused = paused; }

void SetFrameSender(FrameSender sender) { g_frameSender = sender; }

void ResetRequestEngine() {
    for (RequestSlot& s : g_Slots) FreeSlot(s);
    g_SlotCursor = RequestSlotCount;
}

bool SendFrameTo(const char* address, const MonitorMsg& msg) { return SendFrameNow(address, msg); }

int SendMsgToNode(int node, std::uint8_t type, const void* data, int size, void* reply,
                  int replySize, int timeoutAddMs) {
    if (!g_NetworkUp) return -1;
    int slot = -1;
    // The search wraps from the slot after the cursor; for example, cursor 29 checks 0, 1, 2 and
    // so on.
    for (int i = 1; i <= RequestSlotCount; ++i) {
        const int candidate = (g_SlotCursor + i) % RequestSlotCount;
        if (!g_Slots[candidate].InUse) {
            slot = candidate;
            break;
        }
    }
    if (slot < 0) return -1;
    // Sizes are clamped into 0..PayloadSize, and a null reply buffer means that no bytes are
    // copied back.
    if (size < 0) size = 0;
    if (size > PayloadSize) size = PayloadSize;
    if (replySize < 0 || !reply) replySize = 0;
    if (replySize > PayloadSize) replySize = PayloadSize;
    if (timeoutAddMs < 0) timeoutAddMs = 0;

    const std::time_t now = ConsoleTime();
    const std::int32_t replySeconds = node >= 0 && node < MaxNodes ? g_Nodes.ReplySeconds[node] : 0;
    RequestSlot& s = g_Slots[slot];
    g_SlotCursor = slot;
    s.InUse = 1;
    s.Status = 0;
    s.Node = node;
    s.Type = type;
    s.ReplyBuffer = static_cast<std::uint8_t*>(reply);
    s.ReplySize = replySize;
    // For example, now 1000, ReplySeconds 3, timeoutAddMs 5000 (5 s) and TimeoutSeconds 10 give a
    // deadline of 1018 and an expiry of 1078.
    s.Deadline = now + replySeconds + timeoutAddMs / 1000 + g_Settings.TimeoutSeconds;
    s.Expiry = s.Deadline + SlotExpirySeconds;

    // Built from zero: nothing of an earlier request rides along.
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Status = 0;
    msg.Type = type;
    if (size > 0 && data) {
        std::memcpy(msg.Payload, data, static_cast<std::size_t>(size));
    } else if (type == MsgSystemInfo) {
        std::memcpy(msg.Payload, g_Settings.AccessCode, AccessCodeSize);
    }
    // Every request but a login carries the node's cookie: a gated one
    // needs it, and a read keeps with it its place in the monitor's share
    // of slots while forged senders flood the monitor.
    const bool login = type == MsgSystemInfo || type == MsgDirectSystemInfo;
    // A stored cookie of 0 is treated as having no cookie.
    if (!login && node >= 0 && node < MaxNodes && g_Nodes.Cookies[node] != 0)
        PutPayloadCookie(msg.Payload, g_Nodes.Cookies[node]);

    const bool sent = g_frameSender ? g_frameSender(node, msg)
                                    : SendFrameNow(NodeAddress(node), msg);
    // A failed send still returns its slot, already final, so the caller reads StatusSendFailed
    // and the read frees the slot.
    if (!sent) s.Status = StatusSendFailed;
    Trace("send slot=%d type=%u node=%d status=%d", slot, type, node, s.Status);
    return slot;
}

bool ReadConsoleDatagram(Received& out) {
    if (g_consoleSock.Fd < 0) return false;
    return ReceiveAny(g_consoleSock, out, 0);
}

bool IsAnswerFrame(const Received& datagram) {
    return datagram.Raw.size() == static_cast<std::size_t>(MsgSize) && datagram.Mark == MsgMark;
}

bool SenderMatchesNode(int node, const Received& datagram) {
    // In stand-alone mode only datagrams from the monitor's socket path count as answers.
    if (g_Settings.StandAlone) return datagram.FromPath == MonitorSocketPath;
    const char* address = NodeAddress(node);
    if (address[0] == '\0' || datagram.FromAddress.empty()) return false;
    if (datagram.FromAddress == address) return true;
    // An answer from loopback is accepted for a node whose address is this host's first local
    // address.
    return datagram.FromAddress == "127.0.0.1" && g_Net.AddressCount > 0 &&
           std::strcmp(address, g_Net.Addresses[0]) == 0;
}

bool TakeReply(const Received& datagram) {
    if (!IsAnswerFrame(datagram)) {
        Trace("drop size=%zu", datagram.Raw.size());
        return false;
    }
    MonitorMsg msg;
    // The size check in IsAnswerFrame guarantees that the copy stays within the datagram.
    std::memcpy(&msg, datagram.Raw.data(), sizeof msg);
    SwapMessage(&msg);
    for (int i = 0; i < RequestSlotCount; ++i) {
        RequestSlot& s = g_Slots[i];
        // Only pending slots of the answer's type are matched, the first in index order winning; a
        // duplicate answer is dropped because that slot's status is no longer 0.
        if (!s.InUse || s.Status != 0 || s.Type != msg.Type) continue;
        if (!SenderMatchesNode(s.Node, datagram)) continue;
        if (msg.Status == StatusOk) {
            if (s.ReplyBuffer && s.ReplySize > 0) {
                std::memcpy(s.ReplyBuffer, msg.Payload, static_cast<std::size_t>(s.ReplySize));
                // The strings are terminated only when the buffer holds a whole SystemInfo.
                if ((msg.Type == MsgSystemInfo || msg.Type == MsgDirectSystemInfo) &&
                    s.ReplySize >= static_cast<std::int32_t>(sizeof(SystemInfo)))
                    TerminateSystemInfo(*reinterpret_cast<SystemInfo*>(s.ReplyBuffer));
            }
            // The login answer is noted even when the caller gave no buffer.
            if (msg.Type == MsgSystemInfo || msg.Type == MsgDirectSystemInfo)
                NoteLoginAnswer(s.Node, msg.Payload);
            // Done, whether or not the caller wanted the answer's bytes.
            s.Status = StatusCommOk;
        } else {
            // The monitor's own non-OK status becomes the slot's final status, and nothing is
            // copied.
            s.Status = msg.Status;
        }
        Trace("reply slot=%d type=%u status=%d", i, msg.Type, s.Status);
        return true;
    }
    Trace("drop type=%u status=%u from=%s", msg.Type, msg.Status,
          datagram.FromAddress.empty() ? datagram.FromPath.c_str() : datagram.FromAddress.c_str());
    return false;
}

void ApplyDeadlines(std::time_t now) {
    for (int i = 0; i < RequestSlotCount; ++i) {
        RequestSlot& s = g_Slots[i];
        if (!s.InUse) continue;
        // A slot is timed out only strictly after its deadline; at now == Deadline it stays
        // pending.
        if (s.Status == 0 && s.Deadline < now) {
            s.Status = StatusNoResponse;
            Trace("timeout slot=%d type=%u", i, s.Type);
        } else if (s.Status != 0 && s.Expiry < now) {
            FreeSlot(s);
        }
    }
}

void DispatchReplies() {
    if (!g_NetworkUp || g_dispatchPaused) return;
    Received datagram;
    for (int n = 0; n < DispatchBatch && ReadConsoleDatagram(datagram); ++n) TakeReply(datagram);
    // Deadlines are applied even when no datagram arrived.
    ApplyDeadlines(ConsoleTime());
}

int GetRequestStatus(int slot) {
    // A released slot reads as no response, which RunPollItems treats as a final status.
    if (slot < 0 || slot >= RequestSlotCount || !g_Slots[slot].InUse) return StatusNoResponse;
    RequestSlot& s = g_Slots[slot];
    const int status = s.Status;
    if (status == 0) return 0;
    const std::uint8_t type = s.Type;
    FreeSlot(s);
    // Results of system information and UPS identity requests leave the status line as it is.
    if (type != MsgSystemInfo && type != MsgGetUpsIdentity) StatusLineCode(status);
    return status;
}

void ReleaseRequest(int slot) {
    // Freeing a slot that is already free only zeroes it again.
    if (slot < 0 || slot >= RequestSlotCount) return;
    FreeSlot(g_Slots[slot]);
}

void StatusLineCode(int code) {
    if (code != g_StatusLineCode) Trace("status %d", code);
    g_StatusLineCode = code;
    // The repaint happens even when the code is unchanged.
    RefreshPane(PaneStatusLine);
}

}  // namespace kvx
