#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"
#include "monitor/timers.h"

using namespace kvx;

namespace {

std::time_t g_now = 0;
std::time_t FakeClock() { return g_now; }
std::vector<int> g_fired;

template <int Slot>
void Record(std::uint8_t*, int, int) {
    g_fired.push_back(Slot);
}

// A handler that arms a higher and a lower slot for "now".
void ArmOthers(std::uint8_t*, int, int) {
    g_fired.push_back(5);
    StartTimer(7, 0);
    StartTimer(2, 0);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTimers();
        g_fired.clear();
        g_now = 1'000'000;
        SetClockSource(FakeClock);
        SetTimerHandler(0, Record<0>);
        SetTimerHandler(2, Record<2>);
        SetTimerHandler(3, Record<3>);
        SetTimerHandler(4, Record<4>);
        SetTimerHandler(7, Record<7>);
        SetTimerHandler(11, Record<11>);
        RunTimers();  // sets the previous tick
    }
    void TearDown() override {
        SetClockSource(nullptr);
        SetMonotonicSource(nullptr);
        for (int i = 0; i < TimerCount; ++i) SetTimerHandler(i, nullptr);
        ResetTimers();
    }
};

}  // namespace

TEST_F(Timers, ZeroSecondsFiresInTheNextPassOnce) {
    StartTimer(3, 0);
    RunTimers();
    EXPECT_EQ(g_fired, (std::vector<int>{3}));
    RunTimers();
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(IsTimerRunning(3), 0);
}

TEST_F(Timers, FiresAtItsDueSecondNotBefore) {
    StartTimer(3, 5);
    g_now += 4;
    RunTimers();
    EXPECT_TRUE(g_fired.empty());
    g_now += 1;
    RunTimers();
    EXPECT_EQ(g_fired, (std::vector<int>{3}));
}

TEST_F(Timers, AlignedStartFiresAtTheNextMultipleStrictlyAfterNow) {
    // 12:00:29 and 12:00:30 of some day, in seconds.
    const std::time_t base = 1'800'000'000 - 1'800'000'000 % 60;  // a whole minute
    struct Case {
        std::time_t now;
        std::time_t due;
    } cases[] = {
        {base + 29, base + 30},
        {base + 30, base + 60},
        {base, base + 30},
    };
    for (const auto& c : cases) {
        g_now = c.now;
        StartTimerAligned(4, 30);
        EXPECT_EQ(g_Timers[4].Due, c.due);
    }
}

TEST_F(Timers, RunInSlotOrderAndHigherSlotsArmedNowRunThisPass) {
    SetTimerHandler(5, ArmOthers);
    StartTimer(5, 0);
    StartTimer(0, 0);
    RunTimers();
    // 0 first, then 5, which arms 7 (served now) and 2 (next pass).
    EXPECT_EQ(g_fired, (std::vector<int>{0, 5, 7}));
    RunTimers();
    EXPECT_EQ(g_fired, (std::vector<int>{0, 5, 7, 2}));
}

TEST_F(Timers, TimePassingFiresEverythingOverdueOnce) {
    StartTimer(2, 100);
    StartTimer(4, 200);
    g_now += 10'000;
    RunTimers();
    EXPECT_EQ(g_fired, (std::vector<int>{2, 4}));
    RunTimers();
    EXPECT_EQ(g_fired.size(), 2u);
}

// The clock is set while time runs on: the slots on the time of day follow
// it (overdue at once when it goes forward, their remaining time kept when
// it goes back); the monotonic slots do not notice.
TEST_F(Timers, SettingTheClockMovesOnlyTheTimeOfDaySlots) {
    static std::time_t monotonic;
    monotonic = 5'000'000;
    SetMonotonicSource([] { return monotonic; });
    const auto pass = [](long seconds) {
        g_now += seconds;
        monotonic += seconds;
        RunTimers();
    };
    static std::time_t purgeAt;  // registered for the rest of the process
    RunTimers();

    // Forward an hour: the data-log tick (4) fires, the countdown (2) waits.
    StartTimer(2, 100);
    StartTimer(4, 200);
    g_now += 3600;
    RunTimers();
    EXPECT_EQ(g_fired, (std::vector<int>{4}));
    pass(99);
    EXPECT_EQ(g_fired, (std::vector<int>{4}));
    pass(1);
    EXPECT_EQ(g_fired, (std::vector<int>{4, 2}));

    // Back an hour.
    g_fired.clear();
    purgeAt = g_now + 500;
    RegisterShiftedTime(&purgeAt);
    StartTimer(3, 10);
    StartTimer(4, 10);
    StartTimer(11, 10);
    g_Timers[9].Due = 12345;  // not armed: must keep its due time
    const std::time_t due3 = g_Timers[3].Due;
    g_now -= 3600;
    RunTimers();
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(IsTimerRunning(11), 0);
    EXPECT_EQ(g_Timers[9].Due, 12345);
    EXPECT_EQ(g_Timers[3].Due, due3);
    EXPECT_EQ(purgeAt, g_now + 500);
    pass(9);
    EXPECT_TRUE(g_fired.empty());
    pass(1);
    EXPECT_EQ(g_fired, (std::vector<int>{3, 4}));
    SetMonotonicSource(nullptr);
}

TEST_F(Timers, StopKeepsDueTimeAndStoppingAnInactiveSlotChangesNothing) {
    StartTimer(3, 5);
    const std::time_t due = g_Timers[3].Due;
    StopTimer(3);
    EXPECT_EQ(IsTimerRunning(3), 0);
    EXPECT_EQ(g_Timers[3].Due, due);
    StopTimer(3);
    EXPECT_EQ(g_Timers[3].Due, due);
    StopTimer(99);  // out of range is ignored
    g_now += 10;
    RunTimers();
    EXPECT_TRUE(g_fired.empty());
}
