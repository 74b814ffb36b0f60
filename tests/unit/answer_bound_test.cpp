// Whom the monitor answers and how often: the bound per sender, the sources
// no answer goes to, and what counts as sent to a broadcast address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "monitor/answer_bound.h"
#include "wire/message.h"

using namespace kvx;

namespace {

std::uint32_t Ip(const char* text) {
    in_addr a = {};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

int Taken(AnswerBound& b, std::uint32_t address, std::uint16_t port, long long at, int tries,
          int burst = 4, int perSecond = 4) {
    int n = 0;
    for (int i = 0; i < tries; ++i)
        n += TakeBoundAnswer(b, address, port, at, burst, perSecond) ? 1 : 0;
    return n;
}

}  // namespace

// A sender draws its burst at once, then as many a second as the rate
// gives, never more than the burst after a pause; other senders (another
// port of the same address too) have counts of their own.
TEST(AnswerBound, BurstThenRateForEachSender) {
    AnswerBound b;
    const std::uint32_t a = Ip("10.77.0.5");
    EXPECT_EQ(Taken(b, a, 40000, 1000, 10), 4);
    EXPECT_EQ(Taken(b, a, 40001, 1000, 10), 4);
    EXPECT_EQ(Taken(b, Ip("10.77.0.6"), 40000, 1000, 10), 4);
    EXPECT_EQ(Taken(b, a, 40000, 1249, 10), 0);
    EXPECT_EQ(Taken(b, a, 40000, 1250, 10), 1);
    EXPECT_EQ(Taken(b, a, 40000, 2250, 10), 4);
    EXPECT_EQ(Taken(b, a, 40000, 100000, 10), 4);
    // A clock that went back gives nothing, and takes nothing away.
    EXPECT_EQ(Taken(b, a, 40000, 10, 10), 0);
    EXPECT_EQ(Taken(b, a, 40000, 260, 10), 1);
}

// An exchange that answers as fast as it can, here one every millisecond,
// is held back once the burst is spent, so it ends; one at the rate goes
// on.
TEST(AnswerBound, FastExchangeEndsAfterItsBurst) {
    AnswerBound b;
    long long at = 0;
    int answered = 0;
    while (TakeBoundAnswer(b, Ip("10.78.1.2"), 7778, at, AnswersPerSenderBurst,
                           AnswersPerSenderSecond)) {
        ++answered;
        ++at;
        ASSERT_LT(answered, 2 * AnswersPerSenderBurst);
    }
    EXPECT_GE(answered, AnswersPerSenderBurst);
    for (int i = 0; i < 2 * AnswersPerSenderBurst; ++i)
        ASSERT_TRUE(TakeBoundAnswer(b, Ip("10.78.1.3"), 5000, i * 1000 / AnswersPerSenderSecond,
                                    AnswersPerSenderBurst, AnswersPerSenderSecond))
            << i;
}

// A full table gives the entry seen longest ago to a newcomer: a sender
// that keeps drawing answers keeps its count however many others come.
TEST(AnswerBound, SenderThatKeepsAskingKeepsItsCount) {
    AnswerBound b;
    const std::uint32_t chain = Ip("10.77.0.9");
    EXPECT_EQ(Taken(b, chain, 3070, 0, 5), 4);
    for (int i = 0; i < 3 * BoundSenderCount; ++i) {
        const std::uint32_t other = Ip("10.78.0.1") + htonl(static_cast<std::uint32_t>(i));
        EXPECT_TRUE(TakeBoundAnswer(b, other, 5000, i + 1, 4, 4));
        EXPECT_FALSE(TakeBoundAnswer(b, chain, 3070, i + 1, 4, 4));
    }
}

TEST(AnswerBound, UnanswerableSources) {
    const LocalNetwork nets[] = {{Ip("10.77.0.1"), Ip("255.255.255.0")},
                                 {Ip("172.16.4.2"), Ip("255.255.0.0")},
                                 {Ip("192.168.9.1"), Ip("255.255.255.254")}};
    const struct {
        const char* Address;
        bool Refused;
    } cases[] = {
        {"0.0.0.0", true},         {"255.255.255.255", true}, {"224.0.0.1", true},
        {"239.255.255.250", true}, {"10.77.0.255", true},     {"172.16.255.255", true},
        {"10.77.0.254", false},    {"10.77.1.255", false},    {"172.16.4.255", false},
        {"192.168.9.1", false},    {"10.255.255.255", false}, {"223.255.255.255", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnanswerableSource(Ip(c.Address), nets, 3), c.Refused) << c.Address;
}

TEST(AnswerBound, SentToBroadcastWhenTheDestinationIsNoAddressOfThisHost) {
    EXPECT_FALSE(SentToBroadcast(Ip("10.77.0.1"), Ip("10.77.0.1")));
    EXPECT_FALSE(SentToBroadcast(Ip("127.0.0.1"), Ip("127.0.0.1")));
    EXPECT_TRUE(SentToBroadcast(Ip("10.77.0.255"), Ip("10.77.0.1")));
    EXPECT_TRUE(SentToBroadcast(Ip("255.255.255.255"), Ip("255.255.255.255")));
    EXPECT_TRUE(SentToBroadcast(Ip("224.0.0.1"), Ip("224.0.0.1")));
}

// The mark sits where the cookie does, so no record reaches it.
TEST(AnswerBound, AnswerMarkTakesTheCookiePlace) {
    std::uint8_t payload[PayloadSize] = {};
    EXPECT_FALSE(CarriesAnswerMark(payload));
    PutAnswerMark(payload);
    EXPECT_TRUE(CarriesAnswerMark(payload));
    std::uint32_t mark;
    std::memcpy(&mark, AnswerMark, sizeof mark);
    EXPECT_EQ(PayloadCookie(payload), mark);
    EXPECT_NE(mark, 0u);
    for (int i = 0; i < PayloadCookieOffset; ++i) ASSERT_EQ(payload[i], 0) << i;
}

// One budget for all: its burst at once, then its rate, never more than
// its burst in store.
TEST(AnswerBound, BudgetOfAllTogether) {
    AnswerBudget all;
    const auto taken = [&all](long long at, int tries) {
        int n = 0;
        for (int i = 0; i < tries; ++i) n += TakeBudgetAnswer(all, at, 8, 8) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(taken(5000, 20), 8);
    EXPECT_EQ(taken(5124, 1), 0);
    EXPECT_EQ(taken(5125, 2), 1);
    EXPECT_EQ(taken(60000, 20), 8);
}
