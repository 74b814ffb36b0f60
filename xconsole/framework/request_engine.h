// The console's network client: its two sockets, and the asynchronous
// request engine of 30 slots through which every exchange with a monitor
// goes. A caller starts a request with SendMsgToNode and later reads its
// slot; answers are read and matched from the event pump and the network
// timer. Both sockets are non-blocking; nothing here waits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/datagram_socket.h"
#include "wire/message.h"

namespace kvx {

constexpr int RequestSlotCount = 30;
// A finished slot nobody reads is freed this long after its deadline.
constexpr int SlotExpirySeconds = 60;
// At most this many datagrams are taken per DispatchReplies, so a flood of
// datagrams cannot hold the console's loop.
constexpr int DispatchBatch = 64;

struct RequestSlot {
    std::int32_t InUse;
    std::int32_t Status;  // 0 pending, else the final status
    std::time_t Deadline;
    std::time_t Expiry;
    int Node;
    std::uint8_t Type;
    std::uint8_t* ReplyBuffer;
    std::int32_t ReplySize;
};

extern RequestSlot g_Slots[RequestSlotCount];
extern int g_SlotCursor;  // the slot taken last
extern bool g_NetworkUp;
extern int g_StatusLineCode;  // what the status line shows
extern int g_CommStatus;      // what the communications dialog shows

// 0, or StatusNoUdpPort (22): ports, this host's addresses, both sockets.
int InitNetwork();
void CloseNetwork();
// The socket every request goes out of and every answer comes in on, -1
// when closed.
int ConsoleSocketFd();

// Slot index 0-29, or -1 when the engine is down or every slot is taken.
int SendMsgToNode(int node, std::uint8_t type, const void* data, int size, void* reply,
                  int replySize, int timeoutAddMs);
void DispatchReplies();
int GetRequestStatus(int slot);
void ReleaseRequest(int slot);

// The status line's code; repaints the status line.
void StatusLineCode(int code);

// The socket discovery broadcasts from and listens on: its own UDP socket,
// the console socket in stand-alone mode.
int BroadcastSocketFd();
// One datagram from it without waiting; false when none.
bool ReadBroadcastDatagram(Received& out);
// Sends a built frame (host order) from it to address:port (stand-alone:
// to the local monitor); true when all 512 bytes went.
bool SendBroadcastFrame(const char* address, std::uint16_t port, const MonitorMsg& msg);

// While set, DispatchReplies leaves the console socket alone: a direct
// contact is waiting for its own answer there.
void SetDispatchPaused(bool paused);

// ---- Pieces of the engine, also used by direct contact and the tests ----

// Every slot free, the cursor at 30 (the first request takes slot 1).
void ResetRequestEngine();
// One datagram from the console socket without waiting; false when none.
bool ReadConsoleDatagram(Received& out);
// True when a well-formed answer frame: exactly 512 bytes, marked 0xFE.
bool IsAnswerFrame(const Received& datagram);
// Whether a datagram's sender may answer for `node`.
bool SenderMatchesNode(int node, const Received& datagram);
// Matches an answer to the first pending slot of its type and node; true
// when a slot took it.
bool TakeReply(const Received& datagram);
// Pending slots past their deadline become 12; finished slots past their
// expiry are freed.
void ApplyDeadlines(std::time_t now);
// Sends a built frame (host order) to an address text at the kvx port, or
// in stand-alone mode to the local monitor; true when all 512 bytes went.
bool SendFrameTo(const char* address, const MonitorMsg& msg);

// Test seam: replaces the send step (node, frame in host order).
using FrameSender = bool (*)(int node, const MonitorMsg& msg);
void SetFrameSender(FrameSender sender);

}  // namespace kvx
