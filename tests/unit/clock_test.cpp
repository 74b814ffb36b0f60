// The clocks under a test build's time scale (KVX_TIME_SCALE,
// KVX_TIME_ORIGIN): what counts as a scale, how fast each clock runs, where
// the time of day starts, and that a clock source still wins.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/clock.h"

using namespace kvx;

namespace {

long long RealMonoMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long long RealWallSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class TimeScaleClock : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("KVX_TIME_SCALE");
        unsetenv("KVX_TIME_ORIGIN");
        SetClockSource(nullptr);
        ReloadTimeScale();
    }
    static void Use(const char* scale, const char* origin = nullptr) {
        if (scale) setenv("KVX_TIME_SCALE", scale, 1);
        else unsetenv("KVX_TIME_SCALE");
        if (origin) setenv("KVX_TIME_ORIGIN", origin, 1);
        else unsetenv("KVX_TIME_ORIGIN");
        ReloadTimeScale();
    }
};

TEST_F(TimeScaleClock, OnlyWholeNumbersScaleAndLargeOnesStopAtOneHundred) {
    const struct {
        const char* Text;
        int Scale;
    } cases[] = {
        {nullptr, 1},
        {"", 1},
        {"1", 1},
        {"0", 1},
        {"-4", 1},
        {"+4", 1},
        {" 4", 1},
        {"4 ", 1},
        {"4x", 1},
        {"2.5", 1},
        {"ten", 1},
        {"4", 4},
        {"10", 10},
        {"007", 7},
        {"100", 100},
        {"101", 100},
        {"99999999999999999999", 100},
    };
    for (const auto& c : cases) {
        Use(c.Text);
        EXPECT_EQ(TimeScale(), c.Scale) << (c.Text ? c.Text : "(unset)");
    }
}

TEST_F(TimeScaleClock, RealMsDividesProgramTimeRoundingUp) {
    Use("10");
    EXPECT_EQ(RealMs(1000), 100);
    EXPECT_EQ(RealMs(60'000), 6000);
    EXPECT_EQ(RealMs(15), 2);
    EXPECT_EQ(RealMs(1), 1);
    EXPECT_EQ(RealMs(0), 0);
    Use(nullptr);
    EXPECT_EQ(RealMs(1000), 1000);
    EXPECT_EQ(RealMs(15), 15);
}

// Each reading lies between the scale times the real time that surely
// passed between the two reads and the time that at most passed, so a busy
// machine cannot make it fail.
TEST_F(TimeScaleClock, MonotonicClockRunsScaleTimesFaster) {
    Use("10");
    const long long before0 = RealMonoMs();
    const long long scaled0 = MonotonicTimeMs();
    const std::time_t seconds0 = MonotonicTime();
    const long long before1 = RealMonoMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long long after0 = RealMonoMs();
    const long long scaled1 = MonotonicTimeMs();
    const std::time_t seconds1 = MonotonicTime();
    const long long after1 = RealMonoMs();
    // Real readings are whole milliseconds: one more or less either way.
    EXPECT_GE(scaled1 - scaled0, 10 * (after0 - before1 - 1) - 1);
    EXPECT_LE(scaled1 - scaled0, 10 * (after1 - before0 + 1) + 1);
    EXPECT_GE(seconds1 - seconds0, (10 * (after0 - before1)) / 1000 - 1);
    EXPECT_LE(seconds1 - seconds0, (10 * (after1 - before0)) / 1000 + 1);
}

TEST_F(TimeScaleClock, ChangingTheScaleNeitherTurnsTheMonotonicClockBackNorJumpsIt) {
    Use(nullptr);
    const long long real0 = RealMonoMs();
    const long long at1 = MonotonicTimeMs();
    Use("50");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long at50 = MonotonicTimeMs();
    Use("2");
    const long long at2 = MonotonicTimeMs();
    const long long real1 = RealMonoMs();
    EXPECT_LE(at1, at50);
    EXPECT_LE(at50, at2);
    EXPECT_LE(at2 - at1, 50 * (real1 - real0 + 1) + 2);
}

TEST_F(TimeScaleClock, TimeOfDayRunsFasterFromTheSharedOrigin) {
    // Started 100 s before: at scale 10 the programs' day is ~900 s ahead.
    const long long origin = RealWallSeconds() - 100;
    const long long before = RealWallSeconds();
    Use("10", std::to_string(origin).c_str());
    const long long scaled = MonitorTime();
    const long long after = RealWallSeconds() + 1;
    EXPECT_GE(scaled, origin + 10 * (before - origin));
    EXPECT_LE(scaled, origin + 10 * (after - origin));
}

TEST_F(TimeScaleClock, WithoutAUsableOriginTheDayStartsAtTheRealTime) {
    for (const char* origin : {static_cast<const char*>(nullptr), "", "yesterday", "12"}) {
        const long long before = RealWallSeconds();
        Use("10", origin);
        const long long scaled = MonitorTime();
        const long long after = RealWallSeconds() + 1;
        // Only the moments between the reload and the read are scaled.
        EXPECT_GE(scaled, before) << (origin ? origin : "(unset)");
        EXPECT_LE(scaled, before + 10 * (after - before)) << (origin ? origin : "(unset)");
    }
}

TEST_F(TimeScaleClock, ASetClockSourceIsReadAsItIs) {
    Use("10");
    SetClockSource([]() -> std::time_t { return 1'700'000'000; });
    EXPECT_EQ(MonitorTime(), 1'700'000'000);
    EXPECT_EQ(MonotonicTime(), 1'700'000'000);
}

}  // namespace
