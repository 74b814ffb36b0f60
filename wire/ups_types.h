// What the UpsType byte of kvx.cfg means. 0-4: the ASCII command protocol;
// 5: the binary framed protocol; 6-9: a UPS without a link; 10 and above: a
// dry-contact interface whose type minus 10 holds the line polarities.
// Everything that asks what a type is asks here.
#pragma once
#include <cstdint>

namespace kvx {

enum UpsFamily : std::uint8_t { UpsFamilyAscii, UpsFamilyBinary, UpsFamilyNone, UpsFamilyContact };
constexpr int UpsFamilyCount = 4;

constexpr std::uint8_t LastAsciiType = 4;
constexpr std::uint8_t BinaryType = 5;
constexpr std::uint8_t ContactTypeBase = 10;

constexpr UpsFamily UpsFamilyOf(std::uint8_t type) {
    if (type <= LastAsciiType) return UpsFamilyAscii;
    if (type == BinaryType) return UpsFamilyBinary;
    if (type < ContactTypeBase) return UpsFamilyNone;
    return UpsFamilyContact;
}

// A data protocol on the serial line: the UPS can be polled.
constexpr bool HasUpsLink(std::uint8_t type) {
    return UpsFamilyOf(type) == UpsFamilyAscii || UpsFamilyOf(type) == UpsFamilyBinary;
}
constexpr bool IsDryContactType(std::uint8_t type) { return type >= ContactTypeBase; }
// The polarity bits of a dry-contact type (0 for any other).
constexpr int ContactPolarityBits(std::uint8_t type) {
    return IsDryContactType(type) ? type - ContactTypeBase : 0;
}

}  // namespace kvx
