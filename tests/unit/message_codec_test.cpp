/*
 * Checks SwapMessage, the byte swapping of wire frames, against an independent table of each
 * message type's 16- and 32-bit field offsets. Pattern builds a 512-byte frame with the mark, a
 * zero byte and the type in bytes 0 to 2, then a payload of bytes that differ from their
 * neighbours. Each forced-swap test compares payload bytes before and after: the listed fields
 * must be byte-reversed, every other byte and the header must be left alone, and a second swap
 * must restore the frame. Without forced swapping no type may change at all.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "common/message_codec.h"
#include "wire/message.h"

using namespace kvx;

namespace {

// The integer fields of each message type as the wire format documents them,
// written out independently of the codec's own table.
struct Fields {
    // Payload offsets, counted from frame byte 3, of the fields that are swapped as 2-byte words.
    std::vector<int> w16;
    // Payload offsets of the fields that are swapped as 4-byte words.
    std::vector<int> w32;
};

// For example, Seq(100, 4, 3) gives 100, 104, 108.
std::vector<int> Seq(int first, int step, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
}

std::vector<int> Cat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A type with no case here gets no fields, so its frame must come through the swap unchanged.
Fields Expected(int type, int pageEntries) {
    switch (type) {
        // 100 words from 100 up to 496, then one at 500.
        case 2: return {{}, Cat(Seq(100, 4, 100), {500})};
        case 4:
        case 5:
        case 6: return {{}, Seq(100, 4, 100)};
        case 7:
        case 8: return {{2, 4, 136}, {}};
        case 9:
        case 10: return {{0, 2}, {}};
        case 11:
        case 12:
        case 13:
        case 14:
        case 37:
        case 47:
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 61:
        case 62:
        case 67:
        case 78:
        case 79:
        case 81:
        case 95:
        case 96:
        case 97: return {{0}, {}};
        case 17:
        case 18:
        case 20:
        case 21:
        case 24:
        case 63: return {{}, {0}};
        case 25:
        case 26: return {{0, 2, 4}, {8}};
        case 29:
        case 30: return {{50, 52}, {}};
        case 31:
        case 33: return {{50}, {}};
        case 45:
        case 46: return {{0, 134, 136}, {}};
        case 53:
        case 54:
        case 55: return {{0, 4, 6, 138}, {}};
        case 56:
        case 57:
        case 58: return {{0, 2}, {}};
        // pageEntries entries, 24 bytes apart, with words at 24+24k and 26+24k plus one 32-bit
        // field at 0; for 7 entries the words run 24..168 and 26..170.
        case 64: return {Cat(Seq(24, 24, pageEntries), Seq(26, 24, pageEntries)), {0}};
        case 72:
        case 73: return {Seq(0, 2, 64), {}};
        case 74:
        case 75: return {{96}, {}};
        case 76:
        case 77: return {Cat(Seq(0, 2, 64), {128}), {}};
        case 80:
        case 83: return {{0, 2}, {}};
        case 82: return {{0, 2, 4}, {}};
        case 85:
        case 86: return {{2}, {}};
        case 89:
        case 90: return {{}, {0, 4, 8, 12}};
        case 92: {
            std::vector<int> v{0, 4};
            // Two longs at 0 and 4, then 20 records of 24 bytes holding six longs each, starting
            // at offset 8.
            for (int k = 0; k < 20; ++k)
                for (int j = 0; j < 6; ++j) v.push_back(8 + 24 * k + 4 * j);
            return {{}, v};
        }
        case 93: return {{}, Seq(0, 12, 40)};
        case 94: return {{}, {0, 4}};
        default: return {};
    }
}

std::array<std::uint8_t, 512> Pattern(int type, int countByte) {
    std::array<std::uint8_t, 512> m{};
    m[0] = MsgMark;
    m[1] = 0;
    m[2] = static_cast<std::uint8_t>(type);
    // Neighbouring bytes always differ, so every swapped field visibly changes.
    for (std::size_t i = 3; i < 512; ++i) m[i] = static_cast<std::uint8_t>(i % 251 + 1);
    // Payload offset 4 is written after the fill, so type 64 can be given its entry count.
    m[3 + 4] = static_cast<std::uint8_t>(countByte);
    return m;
}

// Frame indices are turned into payload offsets, so a changed header byte would show up as -3, -2
// or -1.
std::set<int> ChangedPayloadBytes(const std::array<std::uint8_t, 512>& a,
                                  const std::array<std::uint8_t, 512>& b) {
    std::set<int> s;
    for (std::size_t i = 0; i < 512; ++i)
        if (a[i] != b[i]) s.insert(static_cast<int>(i) - 3);
    return s;
}

// The byte at a payload offset; the payload starts at byte 3 of the frame.
std::uint8_t PayloadByte(const std::array<std::uint8_t, 512>& m, int off) {
    return m[static_cast<std::size_t>(3 + off)];
}

class ForcedSwap : public ::testing::Test {
protected:
    // The forced swap is a global setting; TearDown turns it off so that tests after these see no
    // swapping.
    void SetUp() override { SetCodecForceSwap(true); }
    void TearDown() override { SetCodecForceSwap(false); }
};

}  // namespace

// With swapping not forced, every type, including unknown ones, must be left byte for byte as it
// was.
TEST(MessageCodec, LittleEndianHostChangesNothing) {
    for (int type = 0; type < 256; ++type) {
        auto m = Pattern(type, 20);
        const auto before = m;
        SwapMessage(m.data());
        EXPECT_EQ(m, before) << "type " << type;
    }
}

TEST_F(ForcedSwap, EachTypeSwapsExactlyItsIntegerFieldsAndTwiceIsIdentity) {
    for (int type = 0; type < 256; ++type) {
        // Byte 4 holds a count only for type 64; any value works for the rest.
        const int countByte = type == 64 ? 7 : 0x33;
        auto m = Pattern(type, countByte);
        const auto before = m;
        SwapMessage(m.data());

        const Fields f = Expected(type, 7);
        std::set<int> expected;
        for (int off : f.w16) {
            expected.insert(off);
            expected.insert(off + 1);
            // A swapped word holds the original second byte in its first position.
            EXPECT_EQ(PayloadByte(m, off), PayloadByte(before, off + 1))
                << "type " << type << " w16 @" << off;
        }
        for (int off : f.w32) {
            for (int k = 0; k < 4; ++k) {
                expected.insert(off + k);
                EXPECT_EQ(PayloadByte(m, off + k), PayloadByte(before, off + 3 - k))
                    << "type " << type << " w32 @" << off;
            }
        }
        // Comparing whole sets catches both a byte changed outside the listed fields and a listed
        // field left unswapped.
        EXPECT_EQ(ChangedPayloadBytes(before, m), expected) << "type " << type;
        EXPECT_EQ(m[0], before[0]);
        EXPECT_EQ(m[1], before[1]);
        EXPECT_EQ(m[2], before[2]);

        SwapMessage(m.data());
        EXPECT_EQ(m, before) << "type " << type << " not its own inverse";
    }
}

TEST_F(ForcedSwap, PowerLogPageCountIsBoundedByThePayload) {
    struct Case {
        int countByte;
        int converted;
    } cases[] = {{0, 0}, {1, 1}, {20, 20}, {21, 20}, {255, 20}};
    for (const auto& c : cases) {
        auto m = Pattern(64, c.countByte);
        const auto before = m;
        SwapMessage(m.data());
        const Fields f = Expected(64, c.converted);
        std::set<int> expected;
        for (int off : f.w16) {
            expected.insert(off);
            expected.insert(off + 1);
        }
        for (int off : f.w32)
            for (int k = 0; k < 4; ++k) expected.insert(off + k);
        EXPECT_EQ(ChangedPayloadBytes(before, m), expected) << "count " << c.countByte;
        SwapMessage(m.data());
        EXPECT_EQ(m, before);
    }
}

// Swap16 and Swap32 reverse the bytes in place.
TEST_F(ForcedSwap, PrimitivesReverseBytes) {
    std::uint8_t w[2] = {0x12, 0x34};
    Swap16(w);
    EXPECT_EQ(w[0], 0x34);
    EXPECT_EQ(w[1], 0x12);
    std::uint8_t l[4] = {1, 2, 3, 4};
    Swap32(l);
    EXPECT_EQ(l[0], 4);
    EXPECT_EQ(l[1], 3);
    EXPECT_EQ(l[2], 2);
    EXPECT_EQ(l[3], 1);
}
