/*
 * Scrambles a buffer in place, byte by byte. Each byte loses a position mask (its index's low byte
 * XOR ScrambleKey1), then is XORed with ScrambleKey2. UnscrambleBuffer undoes the two steps in
 * reverse order, modulo 256.
 */
#include "common/scrambler.h"

namespace kvx {

void ScrambleBuffer(void* buffer, std::int16_t length) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t m = static_cast<std::uint8_t>((i & 0xFF) ^ ScrambleKey1);
        p[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(p[i] - m) ^ ScrambleKey2);
    }
}

void UnscrambleBuffer(void* buffer, std::int16_t length) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    for (int i = 0; i < length; ++i) {
        const std::uint8_t m = static_cast<std::uint8_t>((i & 0xFF) ^ ScrambleKey1);
        p[i] = static_cast<std::uint8_t>((p[i] ^ ScrambleKey2) + m);
    }
}

}  // namespace kvx
