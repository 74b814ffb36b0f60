// What the monitor and an ASCII-protocol UPS agree on beyond the command
// words themselves: the guard words of the power-off commands, how the UPS
// acknowledges or refuses a command, its unsolicited notice, how numeric
// argument lines are written, the sub-frame limits and the OEM part-number
// table. The UPS simulator of the tests uses the same values. The guard
// words and the part numbers come from the UPS's documentation: they are
// build settings (upslink/CMakeLists.txt).
#pragma once
#include <cstdint>
#include <iterator>

#include "upslink/ups_documentation.h"

namespace kvx {

// Ten upper-case letters on the argument line of the power-off commands:
// word A on "UPPC" and "UPPF", word B on "UPPD". A UPS ignores a power-off
// command with the wrong word.
constexpr char AsciiGuardWordA[] = KVX_DOC_ASCII_OFF_GUARD;
constexpr char AsciiGuardWordB[] = KVX_DOC_ASCII_END_GUARD;
static_assert(sizeof AsciiGuardWordA == 11 && sizeof AsciiGuardWordB == 11);

// A command the UPS carried out is answered with this line; one it refuses
// (unknown word, bad argument line, wrong guard word) with the single byte
// AsciiRefusalByte, which is too short to count as a reply: the monitor
// takes it as no usable answer (7), like any other one-byte reply.
constexpr char AsciiAckReply[] = "OK\r\n";
constexpr std::uint8_t AsciiRefusalByte = 0x15;

// After "UPEA" the UPS writes this line whenever its status changes, so the
// monitor polls at once.
constexpr char AsciiEventNotice[] = "*\r\n";

// Numeric argument lines ("%03i") carry at least three digits, and as many
// more as the value needs. Only the restart delay of a power cycle is
// capped: a longer restart is sent as this many seconds.
constexpr int AsciiMaxRestartSeconds = 999;

// Sub-frames: group, op, length, data, sum.
constexpr int SubFrameHeaderSize = 3;
constexpr int SubFrameMaxRequestData = 7;
constexpr std::uint8_t SubFrameGroupList = 0xFF;
constexpr std::uint8_t SubFrameGroupBase = 0x80;  // 0x80 + i: group i
constexpr std::uint8_t SubFrameCapabilityOp = 0xFF;
constexpr std::uint8_t SubFrameSegmentGroup = 0x80;
constexpr std::uint8_t SubFramePassThroughGroup = 0x81;
constexpr std::uint8_t SubFrameOptionGroup = 0x83;

// Load-segment group operations; the segment byte is the segment number
// minus 1 and 16-bit values go high byte first.
enum SegmentOp : std::uint8_t {
    SegOpCount = 0,         // answer Length 1: the number of segments
    SegOpData = 1,          // answer Length 10: [1] status, [8..9] restart half seconds
    SegOpOffAfter = 2,      // segment, minutes (0x7FFF: not at all)
    SegOpOnAfter = 3,       // segment, minutes (0x7FFF: not at all); Length 3 when accepted
    SegOpOffDelay = 4,      // segment, half seconds
    SegOpRestartDelay = 5,  // segment, half seconds
    SegOpOnNow = 6,         // segment
    SegOpOffNow = 7,        // segment: off after the op-4 delay
};
constexpr std::uint16_t SegmentMinutesNever = 0x7FFF;
constexpr int SegmentDataLength = 10;
constexpr std::uint8_t SegmentStatusNoRestartDelay = 3;

// Option group: op 2 {option number} reads an option, answered with Length 1
// and the option as the UPS keeps it, that is value - 1, the form op 0
// {option number - 1, value - 1} writes it in.
constexpr std::uint8_t OptionOpWrite = 0;
constexpr std::uint8_t OptionOpRead = 2;

// Part numbers of the OEM brand's models: the 12-digit number the UPS
// reports and the 9-digit number the brand sells it under.
constexpr char OemBrandMark[] = KVX_DOC_OEM_BRAND_MARK;
struct OemPartNumberRow {
    const char* Long;   // 12 digits
    const char* Short;  // 9 digits
};
inline constexpr OemPartNumberRow OemPartNumberTable[] = {KVX_DOC_OEM_PART_NUMBERS};
constexpr int OemPartNumberRows = static_cast<int>(std::size(OemPartNumberTable));

}  // namespace kvx
