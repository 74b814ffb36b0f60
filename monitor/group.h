// The controller's side of the UPS group: the group file, and the group
// messages the socket intake hands over instead of routing them.
#pragma once
#include <cstdint>

namespace kvx {

constexpr std::uint8_t GroupRoleController = 1;

// Reads kvx.grp into g_Monitor.Group. False with g_Monitor.ErrorCode set:
// 25 when the file is missing or short, 23 for a role byte other than 1, 2
// or 3. Only role 1 keeps networking on.
bool ReadGroupFile();

// Types 35, 36, 37 and 80 from the client slot `slot`; `flags` are the
// request's source flags (PeerMark for another monitor's kvx port).
void HandleGroupMessage(int slot, std::uint8_t* payload, std::uint8_t flags);

// The group step at the end of every socket poll that did not run out of
// client slots.
void RunGroupStep();

}  // namespace kvx
