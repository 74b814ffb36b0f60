// The monitor's sockets: one UDP socket per local address on the kvx port,
// the discovery socket on the kvxbcast port and the local socket "/tmp/s.kvx".
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int ClientSlotCount = 30;
constexpr const char* LocalSocketPath = "/tmp/s.kvx";
// Identifies a request's sender for the login table: "udp:a.b.c.d:port" or
// "unix:/path"; empty when the sender cannot be identified.
constexpr int SenderKeySize = 128;

int OpenSockets();
int PollSockets();
// At start: ends the program with "already running" (status 2) when a
// monitor serves what this one would open: "/tmp/s.kvx" live, or, with
// `udp`, the kvx or kvxbcast port taken.
void EndIfMonitorRuns(bool udp);

// What one wait for datagrams found.
struct WaitResult {
    int Datagrams = 0;          // received and taken (answered, queued or dropped)
    bool SocketsReady = false;  // a socket reported something, a datagram or an error
    bool OtherReady = false;    // the extra descriptor has input (or hung up)
};
// Waits up to timeoutMs for a datagram on the sockets (when watchSockets is
// set and the network is up) or for input on otherFd (-1: none), and takes
// the datagrams that came as PollSockets does: the local socket first, at
// most a bounded number from each socket. The group step stays with the pass.
WaitResult WaitForDatagrams(int timeoutMs, int otherFd, bool watchSockets);
void DispatchRequest(int slot, std::uint8_t* payload);
// Answers a client slot's request and frees the slot. Over UDP an answer
// goes out only while the socket's send buffer keeps its room for the
// group's frames (AnswerFits in monitor/slot_share.h); else it is dropped
// as a lost datagram would be.
void SendReply(std::uint8_t* payload, int status, int slot);
int SendDatagram(const char* address, std::uint16_t port, int socketIndex, const void* buffer,
                 std::size_t length);
// As SendDatagram, leaving from the local address `source` (dotted text;
// nullptr: the one the route gives).
int SendDatagramFrom(const char* source, const char* address, std::uint16_t port, int socketIndex,
                     const void* buffer, std::size_t length);
// A group frame, already in wire order and sealed, to another monitor's kvx
// port, as SendDatagramFrom sends it. True when the kernel took the whole
// frame; false when it did not (a full send buffer, no such socket, the
// network down): the frame did not go out (errno says why), and the
// caller may send it again. Answers to consoles never take the buffer's last part, which
// stays for these frames.
bool SendPeerFrame(const char* source, const char* address, int socketIndex, const void* frame,
                   std::size_t size);
// Non-blocking mode and SO_BROADCAST on.
void SetSocketOptions(int socket);
void CloseSockets();
void StopNetwork();
bool IsGroupLocalAddress(const char* address);

// The sender of the request in a busy client slot; false when unknown.
bool GetSlotSenderKey(int slot, char* key, std::size_t size);
// The sender as failed proofs are counted: "udp:a.b.c.d" (whatever the
// port) or "unix:/path"; false for a sender without a name.
bool GetSlotSenderName(int slot, char* name, std::size_t size);
// True when a client slot's datagram came through the local socket.
bool SlotIsLocal(int slot);
// The short host name (up to the first '.').
const char* ShortHostName();

// The message type of a client slot's request; -1 for a slot out of range.
int SlotMessageType(int slot);
// The socket index a client slot's request came through; -1 when out of range.
int SlotSocketIndex(int slot);
// The IPv4 sender of a client slot (dotted text, at least 16 bytes, and
// port); false for a slot out of range or a local-socket sender.
bool GetSlotSenderAddress(int slot, char* address, std::size_t size, std::uint16_t* port);
// The local address a client slot's UDP datagram was sent to (dotted text,
// at least 16 bytes); false when unknown.
bool GetSlotLocalAddress(int slot, char* address, std::size_t size);
// The address text a reply through this socket names as its interface.
const char* SocketAddressText(int socketIndex);

}  // namespace kvx
