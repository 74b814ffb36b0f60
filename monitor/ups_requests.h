// The UPS requests the monitor decides around: what a power command means
// for the computers on the segment, the battery-test schedule around the
// tests and their interval, the identity answer; and the start of the link.
#pragma once
#include <cstdint>

namespace kvx {

int UpsIdentityRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);   // 1
int TestIntervalRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 14
int UpsTestRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);       // 27, 28
int PowerCommandRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 29-31

// Start-up: empty tables, the schedule files read, and the link opened by
// the first pass of the main loop.
void StartUpsLink();

}  // namespace kvx
