// The group's authenticator: keys from the access code, the trailer and its
// MAC over every byte of the frame, the alarm table's short form and its
// sequence number, and the code a push 3 carries encrypted. The values the
// README's protocol notes give are pinned here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/scrambler.h"
#include "monitor/group_auth.h"

using namespace kvx;

namespace {

void Block(const std::string& code, std::uint8_t (&block)[AccessCodeSize]) {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, code.data(), code.size());
    ScrambleBuffer(block, AccessCodeSize);
}

GroupKeys Keys(const std::string& code) {
    std::uint8_t block[AccessCodeSize];
    Block(code, block);
    return DeriveGroupKeys(block);
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::uint8_t* Bytes(MonitorMsg& m) { return reinterpret_cast<std::uint8_t*>(&m); }

GroupTrailer SomeTrailer() {
    GroupTrailer t;
    for (int i = 0; i < GroupNonceSize; ++i) {
        t.SenderNonce[i] = static_cast<std::uint8_t>(1 + i);
        t.Echo[i] = static_cast<std::uint8_t>(0x11 + i);
        t.Challenge[i] = static_cast<std::uint8_t>(0x21 + i);
    }
    t.Sequence = 0x0102030405060708ull;
    return t;
}

MonitorMsg SealedJoin(const GroupKeys& keys) {
    JoinRecord r = {};
    std::memcpy(r.Address, "10.78.1.2", 9);
    std::memcpy(r.Port, "3069", 4);
    MonitorMsg m;
    NewWireFrame(MsgJoinGroup, &r, sizeof r, &m);
    SealGroupFrame(&m, keys, SomeTrailer());
    return m;
}

}  // namespace

// The keys depend on the code's text only (not on the bytes behind its
// terminator); an empty code has none. Pinned: what an independent
// implementation must derive for "Group" (README, protocol notes).
TEST(GroupAuth, KeysComeFromTheCodeText) {
    const GroupKeys k = Keys("Group");
    ASSERT_TRUE(k.Valid);
    EXPECT_EQ(Hex(k.Mac, sizeof k.Mac),
              "5af0626d6cff3796bd893aed24d9c0815439d41c8fce5ed72ee9f4f8122db92d");
    EXPECT_EQ(Hex(k.Box, sizeof k.Box),
              "3a0d018f6d7c3f08f4971cb30fe022f631178f55ea6c17d0420fd0be429ee229");
    std::uint8_t block[AccessCodeSize];
    std::memset(block, 0x55, sizeof block);
    std::memcpy(block, "Group", 6);
    ScrambleBuffer(block, AccessCodeSize);
    const GroupKeys same = DeriveGroupKeys(block);
    EXPECT_EQ(std::memcmp(same.Mac, k.Mac, sizeof k.Mac), 0);
    EXPECT_NE(std::memcmp(Keys("group").Mac, k.Mac, sizeof k.Mac), 0);

    Block("", block);
    EXPECT_TRUE(IsEmptyAccessCode(block));
    EXPECT_FALSE(DeriveGroupKeys(block).Valid);
    Block("x", block);
    EXPECT_FALSE(IsEmptyAccessCode(block));
}

// The trailer comes back as sealed; the MAC covers every byte of the
// frame, and a frame sealed with another code's keys does not open. Pinned:
// the MAC of the README's example join.
TEST(GroupAuth, TheMacCoversTheWholeFrame) {
    const GroupKeys k = Keys("Group");
    MonitorMsg m = SealedJoin(k);
    EXPECT_EQ(Hex(Bytes(m) + TrailerMac, GroupTagSize), "8e00a2aad628bf543a0e953b1156dcf9");
    GroupTrailer t;
    ASSERT_TRUE(OpenGroupFrame(m, k, &t));
    const GroupTrailer want = SomeTrailer();
    EXPECT_EQ(std::memcmp(t.SenderNonce, want.SenderNonce, GroupNonceSize), 0);
    EXPECT_EQ(std::memcmp(t.Echo, want.Echo, GroupNonceSize), 0);
    EXPECT_EQ(std::memcmp(t.Challenge, want.Challenge, GroupNonceSize), 0);
    EXPECT_EQ(t.Sequence, want.Sequence);
    EXPECT_EQ(Bytes(m)[TrailerSequence], 0x08);  // little-endian
    EXPECT_FALSE(OpenGroupFrame(m, Keys("Other"), &t));
    EXPECT_FALSE(OpenGroupFrame(m, GroupKeys{}, &t));
    for (int i = 0; i < MsgSize; ++i) {
        MonitorMsg bad = m;
        Bytes(bad)[i] ^= 0x01;
        EXPECT_FALSE(OpenGroupFrame(bad, k, &t)) << "byte " << i;
    }
}

// The table carries the low byte of its sequence number and 4 bytes of its
// tag, which also covers both nonces and the full number.
TEST(GroupAuth, AlarmTableShortForm) {
    const GroupKeys k = Keys("Group");
    const GroupNonce member = {1, 2, 3, 4, 5, 6, 7, 8};
    const GroupNonce controller = {9, 10, 11, 12, 13, 14, 15, 16};
    AlarmTable table = {};
    table.AlarmState[AlarmUtilityFailure] = SeverityCritical;
    table.SentAt = 1700000000;
    MonitorMsg m;
    NewWireFrame(MsgAlarmTable, &table, sizeof table, &m);
    std::uint8_t tag[GroupTagSize];
    SealAlarmTable(&m, k, member, controller, 0x1FF, tag);
    EXPECT_EQ(Bytes(m)[TableSequenceOffset], 0xFF);
    EXPECT_EQ(std::memcmp(Bytes(m) + TableMacOffset, tag, TableMacSize), 0);
    EXPECT_EQ(AlarmTableSequence(m, 0x1F0), 0x1FFu);
    EXPECT_EQ(AlarmTableSequence(m, 0x1FF), 0x2FFu);
    EXPECT_EQ(AlarmTableSequence(m, 0x100), 0x1FFu);
    EXPECT_TRUE(CheckAlarmTableMac(m, k, member, controller, 0x1FF));
    EXPECT_FALSE(CheckAlarmTableMac(m, k, member, controller, 0x2FF));
    EXPECT_FALSE(CheckAlarmTableMac(m, k, controller, member, 0x1FF));
    EXPECT_FALSE(CheckAlarmTableMac(m, Keys("Other"), member, controller, 0x1FF));
    for (int i = 0; i < MsgSize; ++i) {
        MonitorMsg bad = m;
        Bytes(bad)[i] ^= 0x01;
        EXPECT_FALSE(CheckAlarmTableMac(bad, k, member, controller, 0x1FF)) << "byte " << i;
    }
    std::uint8_t again[GroupTagSize];
    AlarmTableTag(m, k, member, controller, 0x1FF, again);
    EXPECT_EQ(std::memcmp(again, tag, sizeof tag), 0);
}

// The code travels only in its box: opened with the keys it was sealed
// under, never with others, never after a change of a byte; neither the
// code nor its scrambled form shows in the frame.
TEST(GroupAuth, CodeBox) {
    const GroupKeys old = Keys("Group");
    std::uint8_t code[AccessCodeSize];
    Block("Secret-Code", code);
    MonitorMsg m;
    NewWireFrame(MsgSetAccessCode, nullptr, 0, &m);
    ASSERT_TRUE(PutCodeBox(&m, old, code));
    const std::string frame(reinterpret_cast<const char*>(&m), sizeof m);
    EXPECT_EQ(frame.find("Secret"), std::string::npos);
    EXPECT_EQ(frame.find(std::string(reinterpret_cast<const char*>(code), 6)), std::string::npos);
    std::uint8_t out[AccessCodeSize] = {};
    ASSERT_TRUE(TakeCodeBox(m, old, out));
    EXPECT_EQ(std::memcmp(out, code, sizeof code), 0);
    EXPECT_FALSE(TakeCodeBox(m, Keys("Secret-Code"), out));
    for (int i = CodeBoxNonceOffset; i < TrailerOffset; ++i) {
        MonitorMsg bad = m;
        Bytes(bad)[i] ^= 0x01;
        EXPECT_FALSE(TakeCodeBox(bad, old, out)) << "byte " << i;
    }
    // A box sealed twice differs (a fresh nonce each time).
    MonitorMsg second = m;
    ASSERT_TRUE(PutCodeBox(&second, old, code));
    EXPECT_NE(std::memcmp(Bytes(second) + CodeBoxNonceOffset, Bytes(m) + CodeBoxNonceOffset,
                          CodeBoxNonceSize),
              0);
}
