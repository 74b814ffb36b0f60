/*
 * Checks that ScrambleBuffer and UnscrambleBuffer undo each other for every byte value and past
 * position 255. It also checks that a scrambled byte depends only on the plain byte and the low
 * byte of its index, as (plain - (index ^ ScrambleKey1)) ^ ScrambleKey2, and that a zero or
 * negative length leaves the buffer untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/scrambler.h"

using namespace kvx;

TEST(Scrambler, RoundTripsEveryByteValueAtEveryPositionPast255) {
    // 600 positions so the index's low byte wraps twice; each byte value at
    // each position.
    constexpr int kLen = 600;
    for (int value = 0; value < 256; ++value) {
        std::vector<std::uint8_t> plain(kLen);
        for (int i = 0; i < kLen; ++i)
            plain[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value + i * 7);
        std::vector<std::uint8_t> buf = plain;
        ScrambleBuffer(buf.data(), kLen);
        UnscrambleBuffer(buf.data(), kLen);
        ASSERT_EQ(buf, plain) << "value " << value;
    }
}

TEST(Scrambler, ScrambledFormDependsOnPositionAndMatchesTheFormula) {
    std::uint8_t a[300];
    std::memset(a, 'A', sizeof a);
    ScrambleBuffer(a, sizeof a);
    EXPECT_NE(a[0], a[1]);
    // Only the low byte of the index takes part: position 256 scrambles like 0.
    EXPECT_EQ(a[0], a[256]);
    EXPECT_EQ(a[3], a[259]);
    const std::uint8_t m = static_cast<std::uint8_t>(5 ^ ScrambleKey1);
    EXPECT_EQ(a[5], static_cast<std::uint8_t>(static_cast<std::uint8_t>('A' - m) ^ ScrambleKey2));
}

TEST(Scrambler, ZeroOrNegativeLengthChangesNothing) {
    std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::uint8_t> before(buf, buf + 8);
    // The length is a signed 16-bit count, and -32768 is its lowest value.
    for (std::int16_t len : std::initializer_list<std::int16_t>{0, -1, -32768}) {
        ScrambleBuffer(buf, len);
        UnscrambleBuffer(buf, len);
        EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), before);
    }
}
