// The one road every request takes: route by the type's routing byte,
// queue what talks to the UPS, execute with the access-code gates.
#pragma once
#include <cstdint>

#include "upslink/link_host.h"  // the routing bytes, SetRoute and ResetRoute

namespace kvx {

// Called when a request has been executed: (payload, status, slot). A
// network request's completion is SendReply with its client slot; an
// internal caller passes none or its own timer handler with slot 1.
using Completion = void (*)(std::uint8_t* payload, int status, int slot);

// Source flags carried by every request.
constexpr std::uint8_t SourceInternal = 0x00;
constexpr std::uint8_t SourceNetwork = 0x01;
constexpr std::uint8_t PeerMark = 0x41;
inline bool IsFromNetwork(std::uint8_t flags) { return (flags & 0x0F) != 0; }

// The routing table: one byte per message type, the build's own at start;
// drivers and modules change it through SetRoute and ResetRoute.
std::uint8_t RouteOf(std::uint8_t type);
void ResetRoutes();

constexpr int QueueSize = 128;
// Lower runs first. The monitor's own requests always run before any from
// the network: the router gives a network request at least PriorityNetwork,
// or PriorityNetworkPortSettings for a port change (8), which goes ahead of
// the other network requests only.
constexpr std::uint8_t PriorityPortSettings = 0;
constexpr std::uint8_t PriorityInternal = 1;
constexpr std::uint8_t PriorityPoll = 2;
constexpr std::uint8_t PriorityNetworkPortSettings = 4;
constexpr std::uint8_t PriorityNetwork = 5;

// 1 when executed, queued or refused with an answer; 0 when the queue was
// full. A network request is gated (code, login cookie) before it is
// executed or queued: a refused one is answered at once and never queued.
int RouteRequest(std::uint8_t type, const std::uint8_t* payload, std::uint8_t priority,
                 Completion completion, int slot, std::uint8_t flags);
int QueueRequest(std::uint8_t type, const std::uint8_t* payload, std::uint8_t priority,
                 Completion completion, int slot, std::uint8_t flags);
void ServiceQueue();
// slot: the client slot of a network request (to identify the sender), else -1.
int ExecuteRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags, int slot);
void StopRequests();
void ClearRequestQueue();
int PendingRequestCount();
// Network requests that wait in the queue and need no login, by client
// slot: marks[slot] is set for each (slots below `count`), cleared for the
// others. Such a request may be given up when its sender holds the most
// slots and another sender finds none.
void MarkWithdrawableRequests(bool* marks, int count);
// Gives up that request of client slot `slot`, unanswered; false when
// there is none (a request under way or one that needs a login stays).
bool WithdrawRequest(int slot);

// 1 when the access code block (50 scrambled bytes) matches the stored one.
int AccessCodeMatches(const std::uint8_t* block);
// True for a type that from the network needs a logged-in sender in this
// build (its catalogue row, with the build's own gate where it sets one).
bool IsGatedRequest(std::uint8_t type);

}  // namespace kvx
