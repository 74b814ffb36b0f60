// Requests about the monitor itself, answered by the executor: system
// information, access-code change, system shutdown, unload, and the event
// snapshots.
#pragma once
#include <cstdint>

namespace kvx {

int SystemInfoRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);
int SetAccessCodeRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);
int ShutdownSystemRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);
int UnloadMonitorRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);
int EventLinesRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);
int CountersRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

}  // namespace kvx
