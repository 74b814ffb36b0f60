// Converts the integer fields of a 512-byte message between host and wire
// order (little-endian). The conversion is its own inverse.
#pragma once
#include <cstdint>

namespace kvx {

// One run of integer fields in a payload: `count` fields of `width` bytes,
// the first at `offset`, each `stride` bytes after the previous one.
struct SwapRun {
    std::uint16_t offset;
    std::uint8_t width;  // 2 or 4
    std::uint8_t count;
    std::uint16_t stride;
};

// Type 64 carries a record count in payload byte 4; runs marked with this
// count take it from there instead of `count`.
constexpr std::uint8_t CountFromPayload = 0xFF;
// At most this many power-log entries fit behind the page header.
constexpr int MaxPowerLogEntries = 20;

struct SwapLayout {
    const SwapRun* runs;
    int runCount;
};

void Swap16(void* field);
void Swap32(void* field);
void SwapMessage(void* message);

// The payload layout of a type; no runs for a type without integer fields.
SwapLayout GetSwapLayout(std::uint8_t type);

// Test seam: make the codec behave as on a big-endian host so the field
// table is really exercised on this little-endian machine.
void SetCodecForceSwap(bool force);

}  // namespace kvx
