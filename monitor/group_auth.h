// The UPS group's authenticator: keys derived from the access code, the
// trailer every group frame carries behind its record (sender's nonce, what
// it heard from its peer, a sequence number, a keyed BLAKE2b MAC), the
// alarm table's short form, and the code a push 3 carries encrypted.
// Stateless: what is fresh is decided by the two sides (group.cpp,
// builds/kvxm_group.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx {

constexpr int GroupNonceSize = 8;
constexpr int GroupTagSize = 16;
constexpr int GroupKeySize = 32;
constexpr int TableMacSize = 4;
constexpr int CodeBoxNonceSize = 24;
constexpr int CodeBoxSize = AccessCodeSize + 16;

// Frame offsets (0 = the mark byte) of what the group messages carry
// behind their records. Every group frame but the alarm table ends in the
// trailer; a push 3 also carries, before it, the tag of the table that
// follows it and the encrypted code.
constexpr int TrailerOffset = MsgSize - 48;                           // 464
constexpr int TrailerSenderNonce = TrailerOffset;                     // 464
constexpr int TrailerEcho = TrailerOffset + 8;                        // 472
constexpr int TrailerChallenge = TrailerOffset + 16;                  // 480
constexpr int TrailerSequence = TrailerOffset + 24;                   // 488, u64 little-endian
constexpr int TrailerMac = TrailerOffset + 32;                        // 496
constexpr int CodeBoxOffset = TrailerOffset - CodeBoxSize;            // 398
constexpr int CodeBoxNonceOffset = CodeBoxOffset - CodeBoxNonceSize;  // 374
constexpr int TableTagOffset = CodeBoxNonceOffset - GroupTagSize;     // 358
// The alarm table: a sequence byte and a 4-byte MAC behind the record.
constexpr int TableSequenceOffset = MsgSize - TableMacSize - 1;  // 507
constexpr int TableMacOffset = MsgSize - TableMacSize;           // 508

constexpr int RecordEnd(std::size_t recordSize) {
    return static_cast<int>(offsetof(MonitorMsg, Payload) + recordSize);
}
static_assert(TrailerMac + GroupTagSize == MsgSize);
static_assert(CodeBoxOffset + CodeBoxSize == TrailerOffset);
// No record of a group message reaches what the group adds behind it.
static_assert(RecordEnd(sizeof(JoinRecord)) <= TrailerOffset);
static_assert(RecordEnd(sizeof(CountdownReport)) <= TrailerOffset);
static_assert(RecordEnd(sizeof(std::uint16_t)) <= TrailerOffset);  // 81
static_assert(RecordEnd(sizeof(AccessCodePair)) <= TableTagOffset);
static_assert(RecordEnd(sizeof(AlarmTable)) == TableSequenceOffset);
// Nor does the cookie, which group frames never carry.
static_assert(CookieOffset == TableMacOffset);

// Keys for one access code; Valid is false for an empty code (one that
// everyone knows authenticates nothing) or when the derivation failed.
struct GroupKeys {
    bool Valid = false;
    std::uint8_t Mac[GroupKeySize] = {};
    std::uint8_t Box[GroupKeySize] = {};
};

// From the access code block as kvx.cfg keeps it (50 bytes, scrambled).
GroupKeys DeriveGroupKeys(const std::uint8_t* scrambledCode);
// True when the scrambled block holds the empty text.
bool IsEmptyAccessCode(const std::uint8_t* scrambledCode);

using GroupNonce = std::uint8_t[GroupNonceSize];

// What the trailer says besides its MAC.
struct GroupTrailer {
    std::uint8_t SenderNonce[GroupNonceSize] = {};
    std::uint8_t Echo[GroupNonceSize] = {};
    std::uint8_t Challenge[GroupNonceSize] = {};
    std::uint64_t Sequence = 0;
};

// The frame as it goes on the wire for a request whose payload the intake
// has already turned to host order (the codec is its own inverse).
void WireFrame(std::uint8_t type, const std::uint8_t* payload, MonitorMsg* wire);
// A status-0 frame of `type` with `record` in wire order, the rest zero.
void NewWireFrame(std::uint8_t type, const void* record, std::size_t size, MonitorMsg* wire);

// Writes the trailer and its MAC into a wire frame (whatever else the
// frame carries must be in place).
void SealGroupFrame(MonitorMsg* wire, const GroupKeys& keys, const GroupTrailer& trailer);
// True when the frame's MAC is right; its trailer then goes to `out`.
bool OpenGroupFrame(const MonitorMsg& wire, const GroupKeys& keys, GroupTrailer* out);

// The alarm table's tag: over the frame up to its MAC, the member's and the
// controller's nonces and the full sequence number, whose low byte the
// frame carries.
void AlarmTableTag(const MonitorMsg& wire, const GroupKeys& keys, const GroupNonce memberNonce,
                   const GroupNonce controllerNonce, std::uint64_t sequence,
                   std::uint8_t (&tag)[GroupTagSize]);
// Writes the sequence byte and the short MAC; gives the full tag too.
void SealAlarmTable(MonitorMsg* wire, const GroupKeys& keys, const GroupNonce memberNonce,
                    const GroupNonce controllerNonce, std::uint64_t sequence,
                    std::uint8_t (&tag)[GroupTagSize]);
// The smallest sequence number above `last` whose low byte the frame carries.
std::uint64_t AlarmTableSequence(const MonitorMsg& wire, std::uint64_t last);
// True when the short MAC matches that sequence number.
bool CheckAlarmTableMac(const MonitorMsg& wire, const GroupKeys& keys, const GroupNonce memberNonce,
                        const GroupNonce controllerNonce, std::uint64_t sequence);

// The code (50-byte scrambled block) encrypted into a push 3, under the
// keys of the code in force before it (or of itself); false on failure.
bool PutCodeBox(MonitorMsg* wire, const GroupKeys& keys, const std::uint8_t* scrambledCode);
bool TakeCodeBox(const MonitorMsg& wire, const GroupKeys& keys, std::uint8_t* scrambledCode);

// Random bytes from the kernel (never all zero: zero is "none").
void NewGroupNonce(std::uint8_t* out, std::size_t size);
bool IsZeroNonce(const std::uint8_t* nonce);
// An 8-byte value for `counter` that only the holder of `secret` can make.
void KeyedChallenge(const std::uint8_t (&secret)[GroupKeySize], std::uint64_t counter,
                    std::uint8_t* out);
// Constant-time comparison.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

}  // namespace kvx
