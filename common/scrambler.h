// The suite's reversible byte scrambler for access codes, maker files and
// the user list. Scrambled blocks cross between programs, so the two keys
// are the same everywhere.
#pragma once
#include <cstdint>

namespace kvx {

constexpr std::uint8_t ScrambleKey1 = 0x5A;
constexpr std::uint8_t ScrambleKey2 = 0xC3;

void ScrambleBuffer(void* buffer, std::int16_t length);
void UnscrambleBuffer(void* buffer, std::int16_t length);

}  // namespace kvx
