// The switch-off record (kvx.off): what a start takes from it, and how it
// bounds and holds what this run sends the UPS.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/segments.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/switch_off_record.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/link_host.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr std::time_t Now = 1'700'000'000;
std::time_t g_now = Now;
std::time_t FakeClock() { return g_now; }

// A sound record written at `written` with the given entries set.
SwitchOffRecord Record(std::time_t written, std::vector<std::pair<int, SwitchOffEntry>> entries) {
    SwitchOffRecord r{};
    std::memcpy(r.Mark, SwitchOffRecordMark, sizeof r.Mark);
    r.WrittenAt = static_cast<std::int32_t>(written);
    for (const auto& [segment, e] : entries) r.Entries[segment] = e;
    r.Sum = SwitchOffRecordSum(r);
    return r;
}

SwitchOffEntry Entry(std::time_t offAt, long period = 0, bool taken = true) {
    SwitchOffEntry e{};
    e.OffAt = static_cast<std::int32_t>(offAt);
    e.OffPeriod = static_cast<std::int32_t>(period);
    e.Taken = taken ? 1 : 0;
    return e;
}

std::vector<std::uint8_t> Bytes(const SwitchOffRecord& r) {
    std::vector<std::uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

int Check(const std::vector<std::uint8_t>& b, SwitchOffRecord* out = nullptr) {
    SwitchOffRecord ignored;
    return CheckSwitchOffRecord(b.data(), static_cast<long>(b.size()), Now, out ? out : &ignored);
}

}  // namespace

// What a start accepts: a record of the right size, mark and sum whose
// times could have come from this clock; an entry that is over is cleared,
// and a record of nothing but those is stale.
TEST(SwitchOffRecordCheck, SizeMarkSumAndTimes) {
    const SwitchOffRecord held = Record(Now - 5, {{0, Entry(Now + 25)}});
    EXPECT_EQ(Check(Bytes(held)), SwitchOffRecordHeld);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
    };
    std::vector<std::uint8_t> shortBytes = Bytes(held);
    shortBytes.pop_back();
    std::vector<std::uint8_t> longBytes = Bytes(held);
    longBytes.push_back(0);
    std::vector<std::uint8_t> mark = Bytes(held);
    mark[0] = 'k';
    std::vector<std::uint8_t> flipped = Bytes(held);
    flipped[offsetof(SwitchOffRecord, Entries) + 1] ^= 0x01;  // the moment, its sum not
    const long longest = SwitchOffLongestDelay;
    const Case cases[] = {
        {"empty", {}, SwitchOffRecordCorrupt},
        {"short", shortBytes, SwitchOffRecordCorrupt},
        {"long", longBytes, SwitchOffRecordCorrupt},
        {"mark", mark, SwitchOffRecordCorrupt},
        {"sum", flipped, SwitchOffRecordCorrupt},
        // Over: the moment, the off period and the minute have passed.
        {"stale", Bytes(Record(Now - 200, {{0, Entry(Now - 60)}})), SwitchOffRecordStale},
        {"stale after its off period",
         Bytes(Record(Now - 500, {{2, Entry(Now - 400, 339)}})), SwitchOffRecordStale},
        {"in its off period", Bytes(Record(Now - 500, {{2, Entry(Now - 400, 341)}})),
         SwitchOffRecordHeld},
        {"future too far", Bytes(Record(Now, {{0, Entry(Now + longest + 1)}})),
         SwitchOffRecordCorrupt},
        {"the longest delay", Bytes(Record(Now, {{0, Entry(Now + longest)}})),
         SwitchOffRecordHeld},
        // The clock set back since (or a record of another clock).
        {"written ahead", Bytes(Record(Now + SwitchOffClockSlack + 1, {{0, Entry(Now + 100)}})),
         SwitchOffRecordCorrupt},
        // A later order's write keeps an earlier entry through its off
        // period; one whose hold had ended is never written.
        {"off before written", Bytes(Record(Now - 5, {{0, Entry(Now - 6)}})), SwitchOffRecordHeld},
        {"over when written", Bytes(Record(Now - 5, {{0, Entry(Now - 5 - SwitchOffHoldMargin)}})),
         SwitchOffRecordCorrupt},
        {"negative period", Bytes(Record(Now, {{0, Entry(Now + 10, -1)}})),
         SwitchOffRecordCorrupt},
        {"period too long",
         Bytes(Record(Now, {{0, Entry(Now + 10, SwitchOffLongestPeriod + 1)}})),
         SwitchOffRecordCorrupt},
        {"half an entry", Bytes(Record(Now, {{3, Entry(0, 60, false)}})),
         SwitchOffRecordCorrupt},
        {"taken neither 0 nor 1",
         [] {
             SwitchOffRecord r = Record(Now, {{0, Entry(Now + 10)}});
             r.Entries[0].Taken = 2;
             r.Sum = SwitchOffRecordSum(r);
             return Bytes(r);
         }(),
         SwitchOffRecordCorrupt},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.bytes), c.result) << c.name;

    // One entry over, one under way: the first is cleared.
    SwitchOffRecord out;
    const SwitchOffRecord mixed = Record(Now - 100, {{1, Entry(Now - 90)}, {2, Entry(Now + 10)}});
    ASSERT_EQ(Check(Bytes(mixed), &out), SwitchOffRecordHeld);
    EXPECT_EQ(out.Entries[1].OffAt, 0);
    EXPECT_EQ(out.Entries[2].OffAt, Now + 10);
}

class SwitchOffRecordRun : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = MakeTempDir("kvx-offrec");
        ASSERT_FALSE(dir.empty());
        ResetMonitorGlobals();
        UseProgramDir(dir);
        g_now = Now;
        SetClockSource(FakeClock);
    }
    void TearDown() override {
        ForgetSwitchOffRecord();
        SetClockSource(nullptr);
        RemoveTempDir(dir);
    }
    std::string Path() const { return dir + "/kvx.off"; }
    void Write(const std::vector<std::uint8_t>& b) {
        ASSERT_EQ(WriteNewFileBytes(Path().c_str(), b.data(), static_cast<long>(b.size()), 0600),
                  FileOk);
    }
    bool RingEndsWith(const std::string& tail) {
        const std::string line = g_EventRing.Ring.Lines[EventLineCount - 1];
        return line.size() >= tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// An earlier run's order the UPS took holds until its moment, its off
// period and a minute have passed, for every segment when it is the whole
// output's; this run's own switch-off goes when it ends sooner and not at
// all when it would end later. Once the hold is over the file is gone.
TEST_F(SwitchOffRecordRun, AnEarlierOrderHoldsAndBoundsThisRun) {
    Write(Bytes(Record(Now - 2, {{0, Entry(Now + 28, 0, true)}})));
    LoadSwitchOffRecord();
    EXPECT_TRUE(RingEndsWith("Switch-off ordered before the restart held"));
    for (const int segment : {0, 1, 5}) EXPECT_TRUE(IsSwitchOffHeld(segment)) << segment;
    EXPECT_EQ(HeldWholeOutputSeconds(), 28);
    EXPECT_EQ(DelayWithinEarlierOrder(0, 40), -1);
    EXPECT_EQ(DelayWithinEarlierOrder(3, 40), -1);
    EXPECT_EQ(DelayWithinEarlierOrder(0, 28), 28);
    EXPECT_EQ(DelayWithinEarlierOrder(0, 10), 10);

    // This run's sooner order replaces it in the file; refused, the earlier
    // one stands again.
    NoteSwitchOffOrdering(0, 10, 0);
    NoteSwitchOffOutcome(0, StatusNotAvailable);
    EXPECT_EQ(HeldWholeOutputSeconds(), 28);
    NoteSwitchOffOrdering(0, 10, 0);
    NoteSwitchOffOutcome(0, StatusOk);
    EXPECT_EQ(HeldWholeOutputSeconds(), 10);
    ForgetSwitchOffRecord();
    LoadSwitchOffRecord();
    EXPECT_EQ(HeldWholeOutputSeconds(), 10);

    g_now = Now + 10;
    EXPECT_EQ(HeldWholeOutputSeconds(), 0);
    EXPECT_TRUE(IsSwitchOffHeld(2));
    g_now = Now + 10 + SwitchOffHoldMargin;
    EXPECT_FALSE(IsSwitchOffHeld(0));
    EXPECT_FALSE(FileExists(Path().c_str()));
    EXPECT_EQ(DelayWithinEarlierOrder(0, 400), 400);
}

// The orders queued in place of the router, as segment and delay.
std::vector<std::pair<int, int>> g_queued;
void TakeQueued(std::uint8_t type, const std::uint8_t* payload) {
    ComputerCommand c;
    std::memcpy(&c, payload, sizeof c);
    if (type == MsgComputerCommand) g_queued.emplace_back(c.Segment, c.OffSeconds);
}

// One that may not have reached the UPS (that run ended with the order on
// its way, or the line lost it) goes again as the link answers, once, for
// its own moment: the countdown's kind only (a console's reboot, with its
// off period, is held), and never once that moment has gone. The UPS
// taking it settles it. A countdown's order ends no later than such an
// order's moment, and is not bounded by one whose moment has gone (sent
// then it would cut a shutdown just begun). A segment's order holds that
// segment and the whole output only.
TEST_F(SwitchOffRecordRun, AnOrderNotKnownTakenIsSentAgainForItsMoment) {
    Write(Bytes(Record(Now - 2, {{2, Entry(Now + 28, 0, false)},
                                 {3, Entry(Now + 28, 600, false)},
                                 {4, Entry(Now + 28, 0, true)}})));
    LoadSwitchOffRecord();
    EXPECT_TRUE(IsSwitchOffHeld(2));
    EXPECT_TRUE(IsSwitchOffHeld(0));
    EXPECT_FALSE(IsSwitchOffHeld(1));
    EXPECT_EQ(HeldWholeOutputSeconds(), -1);
    g_queued.clear();
    SetSwitchOrderSink(TakeQueued);
    g_now = Now + 3;
    SendEarlierSwitchOffsAgain();
    SendEarlierSwitchOffsAgain();
    SetSwitchOrderSink(nullptr);
    EXPECT_EQ(g_queued, (std::vector<std::pair<int, int>>{{2, 25}}));

    // As the link runs it, a second later.
    g_now = Now + 4;
    EXPECT_EQ(DelayWithinEarlierOrder(1, 90), 90);
    EXPECT_EQ(DelayWithinEarlierOrder(2, 25), 24);
    NoteSwitchOffOrdering(2, 24, 0);
    NoteSwitchOffOutcome(2, StatusUpsIoError);  // lost again: still not known
    EXPECT_EQ(DelayWithinEarlierOrder(2, 90), 24);
    NoteSwitchOffOrdering(2, 24, 0);
    NoteSwitchOffOutcome(2, StatusOk);
    EXPECT_EQ(DelayWithinEarlierOrder(2, 90), -1);
    EXPECT_EQ(DelayWithinEarlierOrder(2, 10), 10);

    // The console's reboot, its moment gone: the countdown's order goes as
    // it is, and nothing is sent again for it.
    g_now = Now + 40;
    EXPECT_EQ(DelayWithinEarlierOrder(3, 90), 90);
    EXPECT_TRUE(IsSwitchOffHeld(3));
    g_queued.clear();
    SetSwitchOrderSink(TakeQueued);
    SendEarlierSwitchOffsAgain();
    SetSwitchOrderSink(nullptr);
    EXPECT_TRUE(g_queued.empty());
    // A console's cancel the UPS took ends every hold.
    NoteSwitchOffCancelled(0);
    EXPECT_FALSE(IsSwitchOffHeld(0));
    EXPECT_FALSE(FileExists(Path().c_str()));
}

// This run's orders at different seconds, the members' segment at once and
// this computer's a second later, then one taken 4 s after its ordering:
// each is held at the next start as the UPS took it (the first had been
// written over by the later writes while its moment was past).
TEST_F(SwitchOffRecordRun, OrdersOfThisRunAreHeldAtTheNextStart) {
    NoteSwitchOffOrdering(3, 0, 0);
    NoteSwitchOffOutcome(3, StatusOk);
    g_now = Now + 1;
    NoteSwitchOffOrdering(1, 30, 0);
    NoteSwitchOffOutcome(1, StatusOk);
    NoteSwitchOffOrdering(0, 60, 0);
    g_now = Now + 5;
    NoteSwitchOffOutcome(0, StatusOk);
    ForgetSwitchOffRecord();
    EXPECT_EQ(LoadSwitchOffRecord(), SwitchOffRecordHeld);
    EXPECT_TRUE(RingEndsWith("Switch-off ordered before the restart held"));
    EXPECT_EQ(EarlierSwitchOffSeconds(3), -1);  // gone off, still held
    EXPECT_TRUE(IsSwitchOffHeld(3));
    EXPECT_EQ(EarlierSwitchOffSeconds(1), 26);
    EXPECT_EQ(EarlierSwitchOffSeconds(0), 60);
    EXPECT_EQ(HeldWholeOutputSeconds(), 60);
}

// Which of the earlier run's orders still to come cut this computer: the
// whole output's, and the one of the segment that feeds it; the soonest
// counts.
TEST_F(SwitchOffRecordRun, EarlierOrdersThatCutThisComputer) {
    const struct {
        const char* name;
        int local;  // this computer's segment
        std::vector<std::pair<int, SwitchOffEntry>> entries;
        long cutIn;
        bool underWay;  // any of them still to come
    } cases[] = {
        {"another segment", 0, {{2, Entry(Now + 30)}}, -1, true},
        {"its segment", 2, {{2, Entry(Now + 30)}, {3, Entry(Now + 10)}}, 30, true},
        {"the whole output", 2, {{0, Entry(Now + 50)}}, 50, true},
        {"the soonest", 2, {{0, Entry(Now + 50)}, {2, Entry(Now + 30, 0, false)}}, 30, true},
        {"its moment gone", 0, {{0, Entry(Now - 5)}}, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_Segments.Computers[0].ComputerSegment = static_cast<std::int16_t>(c.local);
        Write(Bytes(Record(Now - 10, c.entries)));
        LoadSwitchOffRecord();
        EXPECT_EQ(SecondsToEarlierCutOfThisComputer(), c.cutIn);
        EXPECT_EQ(IsEarlierSwitchOffUnderWay(), c.underWay);
    }
    g_Segments.Computers[0].ComputerSegment = 0;
}

// A file that is no sound record is ignored and removed, with a line; a
// stale one is removed without.
TEST_F(SwitchOffRecordRun, UnsoundOrStaleFilesAreRemoved) {
    std::vector<std::uint8_t> torn = Bytes(Record(Now - 2, {{0, Entry(Now + 28)}}));
    torn.resize(100);
    Write(torn);
    LoadSwitchOffRecord();
    EXPECT_FALSE(IsSwitchOffHeld(0));
    EXPECT_FALSE(FileExists(Path().c_str()));
    EXPECT_TRUE(RingEndsWith("Unsound switch-off record ignored and removed"));

    ClearEventRing();
    Write(Bytes(Record(Now - 200, {{0, Entry(Now - 100)}})));
    LoadSwitchOffRecord();
    EXPECT_FALSE(IsSwitchOffHeld(0));
    EXPECT_FALSE(FileExists(Path().c_str()));
    EXPECT_EQ(g_EventRing.Counters.EventLineChanges, 0);
}
