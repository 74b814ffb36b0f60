// What the monitor and a binary-protocol UPS agree on beyond the layout of
// frames and blocks: the start byte, the authorisation code that goes ahead
// of the guarded commands, the bytes of an accepting acknowledgement, the
// size limits of a block and the brackets of the probe frame. The UPS
// simulator of the tests uses the same values. The authorisation code comes
// from the UPS's documentation: a build setting (upslink/CMakeLists.txt).
#pragma once
#include <cstdint>

#include "upslink/ups_documentation.h"

namespace kvx {

// Every request frame and every answer block begins with this byte.
constexpr std::uint8_t BinFrameStart = 0xAB;

// The code bytes of the authorisation frame (0xAB, 4, code, checksum). Its
// first byte stands where a request frame has its command and is no command
// the monitor sends, so a UPS tells the two apart by content.
constexpr std::uint8_t BinAuthorisationCode[4] = {KVX_DOC_BINARY_AUTH};

// An acknowledgement block's first data byte when the UPS took the command
// (either value); any other value is a refusal.
constexpr std::uint8_t BinAckAccepted = 0x31;
constexpr std::uint8_t BinAckAcceptedAlso = 0x37;

// Answer blocks: type 1 to 20, 1 to 121 data bytes, sequence number in
// bits 0-6 (1 for the first block), bit 7 on the last block.
constexpr int BinLastBlockType = 20;
constexpr int BinMaxBlockData = 121;
constexpr std::uint8_t BinLastBlockBit = 0x80;
constexpr int BinBlockOverhead = 5;  // start, type, length, sequence, checksum

// The probe frame a UPS sends at 1200 baud after DTR was dropped and raised:
// 7-bit characters, '(' ... two upper-case hexadecimal digits ... ')'; the
// digits are (the sum of every character before them + ')') mod 256.
constexpr char BinProbeOpen = '(';
constexpr char BinProbeClose = ')';
constexpr unsigned BinProbeBaud = 1200;

// The two bytes written to the line after a session start the UPS did not
// answer.
constexpr std::uint8_t BinSessionNudge[2] = {0x00, 0x78};

}  // namespace kvx
