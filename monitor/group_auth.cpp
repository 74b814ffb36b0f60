/*
 * Derives two group keys from the access code and uses them to authenticate and encrypt group
 * datagrams. Argon2id turns the unscrambled code into a master key, and a KDF splits it into a MAC
 * key and a secretbox key. WireFrame or NewWireFrame builds a zeroed, byte-swapped frame;
 * SealGroupFrame then writes the trailer and a keyed BLAKE2b tag, which OpenGroupFrame checks
 * before it hands the trailer out. Alarm tables carry their own tag, which binds both runs' nonces
 * and a 64-bit sequence. The code itself travels only in a secretbox, and callers pass and receive
 * it in scrambled form.
 */
#include "monitor/group_auth.h"

#include <sodium.h>

#include <cstring>

#include "common/message_codec.h"
#include "common/scrambler.h"

namespace kvx {

namespace {

// Argon2id, so that a captured datagram does not let anyone try codes
// quickly; the salt is fixed (both sides know nothing else in common).
constexpr char KeySalt[] = "KeelvoltUpsGroup";
static_assert(sizeof KeySalt - 1 == crypto_pwhash_SALTBYTES);
// Two passes over 8 MiB (8 << 20 bytes).
constexpr unsigned long long KeyOpsLimit = 2;
constexpr std::size_t KeyMemLimit = 8u << 20;
constexpr char SubkeyContext[] = "KvxGroup";
static_assert(sizeof SubkeyContext - 1 == crypto_kdf_CONTEXTBYTES);
constexpr std::uint64_t MacSubkey = 1;
constexpr std::uint64_t BoxSubkey = 2;
static_assert(CodeBoxSize == AccessCodeSize + crypto_secretbox_MACBYTES);
static_assert(CodeBoxNonceSize == crypto_secretbox_NONCEBYTES);
static_assert(GroupKeySize == crypto_secretbox_KEYBYTES);
static_assert(GroupKeySize == crypto_kdf_KEYBYTES);

// sodium_init answers 1 when already initialised, so any result of 0 or above means ready.
bool Ready() { return sodium_init() >= 0; }

std::uint8_t* Bytes(MonitorMsg* wire) { return reinterpret_cast<std::uint8_t*>(wire); }
const std::uint8_t* Bytes(const MonitorMsg& wire) {
    return reinterpret_cast<const std::uint8_t*>(&wire);
}

// Little-endian: 0x0102 is stored as 02 01 followed by six zero bytes, and GetU64 reads from byte
// 7 down to rebuild it.
void PutU64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t GetU64(const std::uint8_t* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

// The plain code: the text up to its terminator (at most 49 characters),
// zeros behind it.
void PlainCode(const std::uint8_t* scrambled, std::uint8_t (&plain)[AccessCodeSize]) {
    std::memcpy(plain, scrambled, AccessCodeSize);
    UnscrambleBuffer(plain, AccessCodeSize);
    // Forcing the last byte to 0 keeps strnlen inside the buffer, so the text is at most
    // AccessCodeSize - 1 characters.
    plain[AccessCodeSize - 1] = 0;
    const std::size_t n = strnlen(reinterpret_cast<const char*>(plain), AccessCodeSize);
    // Zeroing the tail means bytes after the terminator never reach the box or the key derivation.
    std::memset(plain + n, 0, AccessCodeSize - n);
}

void TrailerMacOf(const MonitorMsg& wire, const GroupKeys& keys,
                  std::uint8_t (&mac)[GroupTagSize]) {
    // Hashes the first TrailerMac bytes of the frame, keyed with the MAC key, so only what lies
    // before the tag's offset is covered.
    crypto_generichash(mac, sizeof mac, Bytes(wire), TrailerMac, keys.Mac, sizeof keys.Mac);
}

}  // namespace

bool IsEmptyAccessCode(const std::uint8_t* scrambledCode) {
    std::uint8_t plain[AccessCodeSize];
    PlainCode(scrambledCode, plain);
    const bool empty = plain[0] == 0;
    sodium_memzero(plain, sizeof plain);
    return empty;
}

GroupKeys DeriveGroupKeys(const std::uint8_t* scrambledCode) {
    GroupKeys keys;
    // Returns without reaching the line that sets Valid.
    if (!Ready() || !scrambledCode) return keys;
    std::uint8_t plain[AccessCodeSize];
    PlainCode(scrambledCode, plain);
    const std::size_t n = strnlen(reinterpret_cast<const char*>(plain), AccessCodeSize);
    std::uint8_t master[GroupKeySize];
    // An empty code, or an Argon2id failure such as running out of memory, leaves Valid unset, and
    // no MAC or box key is derived.
    if (n > 0 && crypto_pwhash(master, sizeof master, reinterpret_cast<const char*>(plain), n,
                               reinterpret_cast<const unsigned char*>(KeySalt), KeyOpsLimit,
                               KeyMemLimit, crypto_pwhash_ALG_ARGON2ID13) == 0) {
        // The subkey ids 1 and 2 under one context give distinct MAC and box keys from the same
        // master.
        crypto_kdf_derive_from_key(keys.Mac, sizeof keys.Mac, MacSubkey, SubkeyContext, master);
        crypto_kdf_derive_from_key(keys.Box, sizeof keys.Box, BoxSubkey, SubkeyContext, master);
        keys.Valid = true;
    }
    sodium_memzero(master, sizeof master);
    sodium_memzero(plain, sizeof plain);
    return keys;
}

void WireFrame(std::uint8_t type, const std::uint8_t* payload, MonitorMsg* wire) {
    // Unused payload and trailer bytes start at zero. SwapMessage runs last, so any later seal
    // hashes the frame in wire byte order.
    std::memset(wire, 0, sizeof *wire);
    wire->Mark = MsgMark;
    wire->Status = StatusOk;
    wire->Type = type;
    if (payload) std::memcpy(wire->Payload, payload, sizeof wire->Payload);
    SwapMessage(wire);
}

void NewWireFrame(std::uint8_t type, const void* record, std::size_t size, MonitorMsg* wire) {
    std::uint8_t payload[PayloadSize] = {};
    // A longer record is cut at PayloadSize, and a shorter one leaves zeros behind it.
    if (record) std::memcpy(payload, record, size < sizeof payload ? size : sizeof payload);
    WireFrame(type, payload, wire);
}

void SealGroupFrame(MonitorMsg* wire, const GroupKeys& keys, const GroupTrailer& trailer) {
    std::uint8_t* b = Bytes(wire);
    // The trailer fields go in first and the tag is computed after them, so they are covered when
    // they lie before TrailerMac.
    std::memcpy(b + TrailerSenderNonce, trailer.SenderNonce, GroupNonceSize);
    std::memcpy(b + TrailerEcho, trailer.Echo, GroupNonceSize);
    std::memcpy(b + TrailerChallenge, trailer.Challenge, GroupNonceSize);
    PutU64(b + TrailerSequence, trailer.Sequence);
    std::uint8_t mac[GroupTagSize];
    TrailerMacOf(*wire, keys, mac);
    std::memcpy(b + TrailerMac, mac, sizeof mac);
}

bool OpenGroupFrame(const MonitorMsg& wire, const GroupKeys& keys, GroupTrailer* out) {
    if (!keys.Valid || !Ready()) return false;
    std::uint8_t mac[GroupTagSize];
    TrailerMacOf(wire, keys, mac);
    const std::uint8_t* b = Bytes(wire);
    // Constant-time compare; on a mismatch `out` is left untouched.
    if (sodium_memcmp(mac, b + TrailerMac, sizeof mac) != 0) return false;
    if (out) {
        std::memcpy(out->SenderNonce, b + TrailerSenderNonce, GroupNonceSize);
        std::memcpy(out->Echo, b + TrailerEcho, GroupNonceSize);
        std::memcpy(out->Challenge, b + TrailerChallenge, GroupNonceSize);
        out->Sequence = GetU64(b + TrailerSequence);
    }
    return true;
}

void AlarmTableTag(const MonitorMsg& wire, const GroupKeys& keys, const GroupNonce memberNonce,
                   const GroupNonce controllerNonce, std::uint64_t sequence,
                   std::uint8_t (&tag)[GroupTagSize]) {
    // The tail holds the member nonce, the controller nonce and the full sequence. They are hashed
    // but never sent, so a table replayed to another run, or with a reused sequence, fails its
    // check.
    std::uint8_t tail[2 * GroupNonceSize + 8];
    std::memcpy(tail, memberNonce, GroupNonceSize);
    std::memcpy(tail + GroupNonceSize, controllerNonce, GroupNonceSize);
    PutU64(tail + 2 * GroupNonceSize, sequence);
    crypto_generichash_state state;
    crypto_generichash_init(&state, keys.Mac, sizeof keys.Mac, sizeof tag);
    crypto_generichash_update(&state, Bytes(wire), TableMacOffset);
    crypto_generichash_update(&state, tail, sizeof tail);
    crypto_generichash_final(&state, tag, sizeof tag);
}

void SealAlarmTable(MonitorMsg* wire, const GroupKeys& keys, const GroupNonce memberNonce,
                    const GroupNonce controllerNonce, std::uint64_t sequence,
                    std::uint8_t (&tag)[GroupTagSize]) {
    // Only the low byte of the sequence travels, written before the tag is computed.
    Bytes(wire)[TableSequenceOffset] = static_cast<std::uint8_t>(sequence & 0xFF);
    AlarmTableTag(*wire, keys, memberNonce, controllerNonce, sequence, tag);
    std::memcpy(Bytes(wire) + TableMacOffset, tag, TableMacSize);
}

std::uint64_t AlarmTableSequence(const MonitorMsg& wire, std::uint64_t last) {
    // With last = 0x1FE, a byte of 0xFF gives 0x1FF, while a byte of 0xFE or 0x03 gives 0x2FE or
    // 0x203. A repeated byte is therefore read as 256 later and fails the tag.
    std::uint64_t s = (last & ~std::uint64_t{0xFF}) | Bytes(wire)[TableSequenceOffset];
    if (s <= last) s += 0x100;
    return s;
}

bool CheckAlarmTableMac(const MonitorMsg& wire, const GroupKeys& keys, const GroupNonce memberNonce,
                        const GroupNonce controllerNonce, std::uint64_t sequence) {
    if (!keys.Valid || !Ready()) return false;
    std::uint8_t tag[GroupTagSize];
    AlarmTableTag(wire, keys, memberNonce, controllerNonce, sequence, tag);
    return sodium_memcmp(tag, Bytes(wire) + TableMacOffset, TableMacSize) == 0;
}

bool PutCodeBox(MonitorMsg* wire, const GroupKeys& keys, const std::uint8_t* scrambledCode) {
    if (!keys.Valid || !Ready()) return false;
    std::uint8_t plain[AccessCodeSize];
    PlainCode(scrambledCode, plain);
    std::uint8_t* b = Bytes(wire);
    // A fresh random nonce goes into the frame for every box.
    randombytes_buf(b + CodeBoxNonceOffset, CodeBoxNonceSize);
    // Encrypts all AccessCodeSize bytes, including the zero padding, so the box always has
    // CodeBoxSize bytes.
    const bool ok = crypto_secretbox_easy(b + CodeBoxOffset, plain, sizeof plain,
                                          b + CodeBoxNonceOffset, keys.Box) == 0;
    sodium_memzero(plain, sizeof plain);
    return ok;
}

bool TakeCodeBox(const MonitorMsg& wire, const GroupKeys& keys, std::uint8_t* scrambledCode) {
    if (!keys.Valid || !Ready()) return false;
    const std::uint8_t* b = Bytes(wire);
    std::uint8_t plain[AccessCodeSize];
    // On failure, scrambledCode is not written.
    if (crypto_secretbox_open_easy(plain, b + CodeBoxOffset, CodeBoxSize, b + CodeBoxNonceOffset,
                                   keys.Box) != 0)
        return false;
    // Only a terminated, non-empty text is a code.
    const bool ok = plain[0] != 0 && plain[AccessCodeSize - 1] == 0;
    // Zeroes the tail and scrambles the code back into the form that PlainCode reads.
    if (ok) {
        const std::size_t n = strnlen(reinterpret_cast<const char*>(plain), AccessCodeSize);
        std::memset(plain + n, 0, AccessCodeSize - n);
        std::memcpy(scrambledCode, plain, AccessCodeSize);
        ScrambleBuffer(scrambledCode, AccessCodeSize);
    }
    sodium_memzero(plain, sizeof plain);
    return ok;
}

void NewGroupNonce(std::uint8_t* out, std::size_t size) {
    if (!Ready()) return;
    // Redraws until the nonce is non-zero, since IsZeroNonce treats all zeros apart. Without
    // sodium, `out` is left as it was.
    do {
        randombytes_buf(out, size);
    } while (sodium_is_zero(out, size));
}

bool IsZeroNonce(const std::uint8_t* nonce) { return sodium_is_zero(nonce, GroupNonceSize) != 0; }

void KeyedChallenge(const std::uint8_t (&secret)[GroupKeySize], std::uint64_t counter,
                    std::uint8_t* out) {
    std::uint8_t in[8];
    PutU64(in, counter);
    // The challenge is the first GroupNonceSize bytes of a keyed hash of the counter, so it can be
    // recomputed from the secret and counter instead of stored.
    std::uint8_t full[crypto_generichash_BYTES_MIN];
    crypto_generichash(full, sizeof full, in, sizeof in, secret, GroupKeySize);
    std::memcpy(out, full, GroupNonceSize);
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    // Constant-time compare, unlike memcmp.
    return sodium_memcmp(a, b, size) == 0;
}

}  // namespace kvx
