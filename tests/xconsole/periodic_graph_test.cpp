// The periodic-log graph without a display: kvxgraph.ini, the columns the
// records fall into, the zoom table's ticks, scales and axes, and the
// frame colours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "xconsole/dialogs/bevel_frame.h"
#include "xconsole/dialogs/log_view.h"
#include "xconsole/dialogs/periodic_graph.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/dialog_table.h"

using namespace kvx;

namespace {

// A view of `width` columns ending at `end` at a zoom level.
std::unique_ptr<GraphView> MakeView(int level, int width, std::int64_t end) {
    auto v = std::make_unique<GraphView>();
    // The view is zeroed byte by byte before the defaults go in, so every field not set below
    // starts at 0.
    std::memset(v.get(), 0, sizeof *v);
    SetGraphDefaults(&v->Settings);
    v->Settings.ZoomLevel = level;
    v->Width = width;
    v->End = end;
    // The three slot fields start at -1 rather than the 0 that memset left.
    v->DateSlot = v->DataSlot = v->ClearSlot = -1;
    ResetGraphData(v.get());
    return v;
}

DataLogSample Sample(std::int32_t t, std::int32_t v0, std::int32_t rest = 5000) {
    DataLogSample s{};
    s.Time = t;
    s.Values[0] = v0;
    // Channels after 0 get rest, except when v0 lies in -6..-1; then v0 is copied to every
    // channel. For example, Sample(t, 23000) gives 23000 followed by 5000s, while Sample(t, -2)
    // gives -2 on all channels.
    for (int c = 1; c < GraphChannels; ++c) s.Values[c] = v0 < 0 && v0 >= -6 ? v0 : rest;
    return s;
}

DateStamp Stamp(int month, int day, int weekday, int hour, int minute, int second = 0) {
    DateStamp e{};
    // Time is 1 so the entry is not taken as the zero time that ends BuildTickMarks. LabelTexts
    // shows that Year 126 prints as 2026.
    e.Time = 1;
    e.Year = 126;
    e.Month = static_cast<std::uint8_t>(month);
    e.Day = static_cast<std::uint8_t>(day);
    e.Weekday = static_cast<std::uint8_t>(weekday);
    e.Hour = static_cast<std::uint8_t>(hour);
    e.Minute = static_cast<std::uint8_t>(minute);
    e.Second = static_cast<std::uint8_t>(second);
    return e;
}

class GraphFiles : public ::testing::Test {
protected:
    // Each test gets its own temporary directory. TearDown unlinks only the two names tests
    // create, then removes the directory.
    void SetUp() override {
        char dir[] = "/tmp/kvx-graph-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Path = Dir + "/kvxgraph.ini";
    }
    void TearDown() override {
        for (const char* n : {"/kvxgraph.ini", "/canary"}) unlink((Dir + n).c_str());
        rmdir(Dir.c_str());
    }
    void Put(const void* bytes, size_t n) {
        // The file is truncated first, so a short write leaves a short file for the reader to cope
        // with.
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
    }
    std::string Dir, Path;
};

}  // namespace

TEST_F(GraphFiles, MissingShortOrHostileSettingsFallBackFieldByField) {
    GraphSettings defaults;
    SetGraphDefaults(&defaults);
    EXPECT_EQ((std::vector<int>(defaults.Shown, defaults.Shown + 5)),
              (std::vector<int>{1, 1, 1, 0, 1}));
    EXPECT_EQ(defaults.LeftAxis, 0);
    EXPECT_EQ(defaults.RightAxis, 2);
    EXPECT_EQ(defaults.ZoomLevel, 1);
    EXPECT_EQ(defaults.Span[4], 50000);

    GraphSettings s;
    // With no file at all, every byte of the result equals the defaults.
    ReadGraphSettings(Path.c_str(), &s);  // missing
    EXPECT_EQ(std::memcmp(&s, &defaults, sizeof s), 0);

    // Only ten bytes: fields that lie fully inside them are read from the file, and the fields cut
    // off keep their defaults.
    const std::uint8_t tenBytes[10] = {0, 0, 0, 1, 1, 9, 9, 9, 0x10, 0};
    Put(tenBytes, sizeof tenBytes);
    ReadGraphSettings(Path.c_str(), &s);
    EXPECT_EQ(s.Shown[0], 0);
    EXPECT_EQ(s.Shown[3], 1);
    EXPECT_EQ(s.Bottom[0], defaults.Bottom[0]);  // cut off: default
    EXPECT_EQ(s.ZoomLevel, 1);

    // Each out-of-range field falls back to its own default while the valid Bottom[1] is kept, so
    // the result equals the defaults plus that one field.
    GraphSettings hostile = defaults;
    hostile.Shown[1] = 7;
    hostile.ZoomLevel = 99;
    hostile.LeftAxis = 7;
    hostile.RightAxis = -2;
    hostile.Colour[2] = 200;
    hostile.Span[3] = 0;
    hostile.Span[4] = -100;
    hostile.Bottom[0] = -5;
    hostile.FailuresAsBackground = 2;
    hostile.Bottom[1] = 12300;  // a good field is kept
    Put(&hostile, sizeof hostile);
    ReadGraphSettings(Path.c_str(), &s);
    GraphSettings want = defaults;
    want.Bottom[1] = 12300;
    EXPECT_EQ(std::memcmp(&s, &want, sizeof s), 0);
}

TEST_F(GraphFiles, WrittenByteExactThroughARenameNotALink) {
    GraphSettings s;
    SetGraphDefaults(&s);
    s.ZoomLevel = 10;
    s.Shown[3] = 1;
    s.RightAxis = 3;
    s.Span[3] = 700;
    // Path starts as a symlink to the canary file. The writer must leave a regular file in the
    // link's place, and the canary's text must be untouched.
    const std::string canary = Dir + "/canary";
    { std::ofstream(canary) << "keep"; }
    ASSERT_EQ(symlink(canary.c_str(), Path.c_str()), 0);
    // With umask 0, the 0644 checked below is the mode the writer chose, not one narrowed by the
    // process mask.
    const mode_t mask = umask(0);
    ASSERT_TRUE(WriteGraphSettings(Path.c_str(), s));
    umask(mask);
    struct stat st;
    ASSERT_EQ(lstat(Path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, GraphSettingsSize);
    std::ifstream in(canary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    GraphSettings back;
    ReadGraphSettings(Path.c_str(), &back);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
}

TEST(PeriodicGraph, SettingsLiveBesideTheProgram) {
    char out[64];
    // The settings file takes the program's file name within its directory. A bare program name
    // gives a bare file name, and a 20-byte buffer too small for the path makes the call fail.
    ASSERT_TRUE(GraphSettingsPath("/opt/kvx/kvxconX", out, sizeof out));
    EXPECT_STREQ(out, "/opt/kvx/kvxgraph.ini");
    ASSERT_TRUE(GraphSettingsPath("kvxconX", out, sizeof out));
    EXPECT_STREQ(out, "kvxgraph.ini");
    EXPECT_FALSE(GraphSettingsPath("/a/very/long/directory/name/kvxconX", out, 20));
}

TEST(PeriodicGraph, TimesFallIntoColumnsWithoutOverflow) {
    // The expected columns fit column = (t - (End - span)) * (width - 1) / span: at level 1 the
    // span is 3600, so End - 1800 gives 1800 * 600 / 3600 = 300, and one second outside the span
    // gives -1.
    auto v = MakeView(1, 601, 1'000'000'000);  // one hour over 601 columns
    EXPECT_EQ(TimeToColumn(*v, v->End), 600);
    EXPECT_EQ(TimeToColumn(*v, v->End - 3600), 0);
    EXPECT_EQ(TimeToColumn(*v, v->End - 1800), 300);
    EXPECT_EQ(TimeToColumn(*v, v->End + 1), -1);
    EXPECT_EQ(TimeToColumn(*v, v->End - 3601), -1);
    // 31 days over 2000 columns: (W - 1) x span needs more than 32 bits.
    auto wide = MakeView(10, 2000, 1'800'000'000);
    EXPECT_EQ(TimeToColumn(*wide, wide->End - 2678400), 0);
    EXPECT_EQ(TimeToColumn(*wide, wide->End), 1999);
    // Here 1339200 * 1999 = 2676964800, which exceeds INT32_MAX, and floor(999.5) gives 999.
    EXPECT_EQ(TimeToColumn(*wide, wide->End - 1339200), 999);
}

TEST(PeriodicGraph, SamplesLinkAcrossShortGapsOnly) {
    // Two hours over 721 columns: ten seconds a column.
    const std::int64_t end = 1'000'008'000;
    // 7200 s over 720 column steps: ten seconds a column.
    const std::int32_t start = static_cast<std::int32_t>(end - 7200);
    struct Case {
        const char* Name;
        std::vector<DataLogSample> Records;
        bool Linked;
    } cases[] = {
        {"five minutes", {Sample(start, 23000), Sample(start + 300, 23100)}, true},
        {"just under an hour", {Sample(start, 23000), Sample(start + 3599, 23100)}, true},
        {"an hour", {Sample(start, 23000), Sample(start + 3600, 23100)}, false},
        {"stop mark between",
         {Sample(start, 23000), Sample(start + 100, SampleLogStopped), Sample(start + 300, 23100)},
         false},
        {"power failure between",
         {Sample(start, 23000), Sample(start + 100, SamplePowerFailure),
          Sample(start + 300, 23100)},
         true},
        {"earlier record read later",
         {Sample(start + 400, 23100), Sample(start + 100, 23000)},
         true},
    };
    for (const Case& c : cases) {
        auto v = MakeView(2, 721, end);
        for (const DataLogSample& r : c.Records) AddLogSample(v.get(), r);
        // from and to are the earliest and latest readings with a positive channel 0, so the
        // marker records between them are skipped.
        std::int32_t from = INT32_MAX, to = 0;
        for (const DataLogSample& r : c.Records)
            if (r.Values[0] > 0) {
                from = std::min(from, r.Time);
                to = std::max(to, r.Time);
            }
        const int a = TimeToColumn(*v, from), b = TimeToColumn(*v, to);
        // The later reading's column links back to the earlier one's column exactly when the case
        // expects a link. Gaps under an hour and power failures keep the link, while a full hour
        // or a stop record breaks it.
        EXPECT_EQ(v->Columns[b].Link == a, c.Linked) << c.Name;
        EXPECT_GE(v->ColumnsInUse, b) << c.Name;
    }
}

TEST(PeriodicGraph, MarksSetColumnStateAndNoDataSkipsOnlyItsChannel) {
    const std::int64_t end = 1'000'003'600;
    // 3600 s over 360 column steps: ten seconds a column.
    auto v = MakeView(1, 361, end);  // ten seconds a column
    const std::int32_t t = static_cast<std::int32_t>(end - 3000);
    AddLogSample(v.get(), Sample(t, SamplePowerFailure));
    GraphColumn& failed = v->Columns[TimeToColumn(*v, t)];
    EXPECT_TRUE(failed.Flags & ColumnFailureMark);
    EXPECT_EQ(failed.State & (StatePowerKnown | StatePowerFailed),
              StatePowerKnown | StatePowerFailed);

    // Logging turned off puts the same stop value in both Flags and State and clears the
    // power-failed bit that the previous record set.
    AddLogSample(v.get(), Sample(t + 100, SampleLogTurnedOff));
    GraphColumn& off = v->Columns[TimeToColumn(*v, t + 100)];
    EXPECT_EQ(off.Flags & ColumnStopMask, 0x20);
    EXPECT_EQ(off.State & StateLoggingMask, 0x20);
    EXPECT_FALSE(off.State & StatePowerFailed);

    // Two records 5 s apart share a column. Channel 0 gets no value bit, yet channel 1, filled by
    // Sample with 4000 and then 4200, keeps its minimum, maximum, first and last.
    AddLogSample(v.get(), Sample(t + 200, SampleNoData, 4000));
    AddLogSample(v.get(), Sample(t + 205, SampleNoData, 4200));
    GraphColumn& noData = v->Columns[TimeToColumn(*v, t + 200)];
    EXPECT_TRUE(noData.Flags & ColumnHasSamples);
    EXPECT_EQ(noData.Count, 2);
    EXPECT_FALSE(noData.HasValue & 1);
    EXPECT_EQ(noData.Minimum[1], 4000);
    EXPECT_EQ(noData.Maximum[1], 4200);
    EXPECT_EQ(noData.First[1], 4000);
    EXPECT_EQ(noData.Last[1], 4200);
    EXPECT_EQ(v->SeenMin[0], INT32_MAX);  // never a reading of channel 0

    // A load above 655.35 W is a reading like any other.
    AddLogSample(v.get(), Sample(t + 300, 23000, 90000));
    EXPECT_EQ(v->SeenMax[4], 90000);

    // Outside the view: nothing.
    const int inUse = v->ColumnsInUse;
    // A time after End maps to no column, so nothing changes.
    AddLogSample(v.get(), Sample(static_cast<std::int32_t>(end + 10), 23000));
    EXPECT_EQ(v->ColumnsInUse, inUse);
}

TEST(PeriodicGraph, DataEndFlagsBackToTheLastSampleAndStaysWithinTheColumns) {
    // 3600 s over 900 column steps is four seconds a column, so End - 3600 + 40 lands in column
    // 10.
    auto v = MakeView(1, 901, 1'000'003'600);
    AddLogSample(v.get(),
                 Sample(static_cast<std::int32_t>(v->End - 3600 + 40), 23000));  // column 10
    // Redraw flags are cleared so that only what MarkDataEnd sets is seen.
    for (GraphColumn& c : v->Columns) c.Redraw = 0;
    // Marking the end at 20 flags the columns from the last sample's column, 10, through 20
    // inclusive, and nothing outside them.
    MarkDataEnd(v.get(), 20);
    EXPECT_EQ(v->ColumnsInUse, 20);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(v->Columns[i].Redraw, i >= 10 && i <= 20) << i;
    // An end past the array is clamped to GraphColumnCount - 1.
    MarkDataEnd(v.get(), 5000);
    EXPECT_EQ(v->ColumnsInUse, GraphColumnCount - 1);
    // A sample at the view's end in a plot wider than 700 columns is dropped.
    AddLogSample(v.get(), Sample(static_cast<std::int32_t>(v->End), 23000));
    EXPECT_EQ(v->Columns[699].Count, 0);
}

TEST(PeriodicGraph, PagesFollowAtOnceWhileFullAndWaitAfterAShortOne) {
    auto v = MakeView(3, 700, 1'000'010'800);
    ReloadGraphView(v.get(), 500);
    DataLogPage page{};
    page.Time = static_cast<std::int32_t>(v->End - 600);
    page.SampleCount = 20;
    // Twenty samples 300 s apart, starting at NextDataTime, make a full page.
    for (int k = 0; k < 20; ++k)
        page.Samples[k] = Sample(static_cast<std::int32_t>(v->NextDataTime + k * 300), 23000);
    // A full page that moves the data on asks for the next page at once and sets NextDataTime one
    // second past its last sample.
    TakeDataPage(v.get(), page, true, 500);
    EXPECT_EQ(v->NextPoll, 500);  // due at once
    EXPECT_EQ(v->NextDataTime, page.Samples[19].Time + 1);
    // The same page again does not move on: it waits like a short one.
    TakeDataPage(v.get(), page, true, 510);
    EXPECT_EQ(v->NextPoll, 510 + GraphPollSeconds);
    page.SampleCount = 3;
    page.Samples[2].Time = page.Samples[19].Time + 300;
    // A short page of three waits a poll interval, leaves the data incomplete and sets the columns
    // in use up to the page's time.
    TakeDataPage(v.get(), page, true, 520);
    EXPECT_EQ(v->NextPoll, 520 + GraphPollSeconds);
    EXPECT_FALSE(v->DataComplete);
    EXPECT_EQ(v->ColumnsInUse, TimeToColumn(*v, page.Time));
    // A record past E completes the data and raises the latest time.
    v->Latest = v->End - 100;
    page.SampleCount = 1;
    page.Samples[0].Time = static_cast<std::int32_t>(v->End + 60);
    TakeDataPage(v.get(), page, true, 530);
    EXPECT_TRUE(v->DataComplete);
    EXPECT_EQ(v->Latest, v->End + 60);
    EXPECT_EQ(v->ColumnsInUse, 699);
    // A failed page is retried 15 s later; a hostile count adds at most 20.
    page.SampleCount = 1000;
    TakeDataPage(v.get(), page, false, 540);
    EXPECT_EQ(v->NextPoll, 540 + GraphPollSeconds);
}

TEST(PeriodicGraph, TickRulesOfTheZoomRows) {
    struct Case {
        int Level;
        DateStamp Entry;
        std::uint8_t Rules;
    } cases[] = {
        {0, Stamp(2, 14, 6, 10, 7), 0x1},      {0, Stamp(2, 14, 6, 10, 10), 0x3},
        {0, Stamp(2, 14, 6, 10, 10, 30), 0x0}, {1, Stamp(2, 14, 6, 10, 20), 0x3},
        {1, Stamp(2, 14, 6, 10, 25), 0x1},     {2, Stamp(2, 14, 6, 10, 45), 0x3},
        {3, Stamp(2, 14, 6, 10, 40), 0x3},     {4, Stamp(2, 14, 6, 0, 0), 0x7},
        {5, Stamp(2, 14, 6, 4, 0), 0x3},       {5, Stamp(2, 14, 6, 3, 0), 0x1},
        {6, Stamp(2, 14, 6, 3, 30), 0x1},      {6, Stamp(2, 14, 6, 9, 0), 0x3},
        {7, Stamp(2, 14, 6, 18, 0), 0x3},      {8, Stamp(2, 14, 6, 16, 0), 0x3},
        {8, Stamp(2, 14, 6, 18, 0), 0x1},      {9, Stamp(2, 14, 6, 0, 0), 0x3},
        {9, Stamp(2, 1, 0, 0, 0), 0x7},        {9, Stamp(2, 14, 6, 12, 0), 0x1},
        {10, Stamp(2, 14, 6, 0, 0), 0x1},      {10, Stamp(2, 15, 0, 0, 0), 0x3},
        {10, Stamp(3, 1, 3, 0, 0), 0x5},       {10, Stamp(2, 15, 0, 1, 0), 0x0},
    };
    for (const Case& c : cases) {
        std::uint8_t got = 0;
        // Bit r is set when the entry matches row r of the level's tick rules. At level 0, for
        // example, 10:07 matches row 0 only (0x1), 10:10 matches rows 0 and 1 (0x3), and 10:10:30
        // matches none.
        for (int r = 0; r < 3; ++r)
            if (MatchTickRule(c.Entry, g_ZoomTable[c.Level].Rules[r]))
                got = static_cast<std::uint8_t>(got | (1u << r));
        EXPECT_EQ(got, c.Rules) << "level " << c.Level << " " << int(c.Entry.Hour) << ":"
                                << int(c.Entry.Minute);
    }
    EXPECT_FALSE(MatchTickRule(Stamp(0, 1, 0, 0, 0), 0xe1));  // no such unit
    EXPECT_FALSE(MatchTickRule(Stamp(0, 1, 0, 0, 0), 0x20));  // divisor 0
}

TEST(PeriodicGraph, TickMarksEndAtTheViewEndAZeroTimeOrAHundred) {
    auto v = MakeView(0, 700, 100000 + 3600);
    DateStampTable table{};
    // Entries one minute apart from 100000 while the view ends 3600 s later, so the 40 entries
    // never reach End.
    for (int i = 0; i < DateStampEntries; ++i) {
        table.Entries[i] = Stamp(2, 14, 6, 10, i);
        table.Entries[i].Time = 100000 + i * 60;
    }
    EXPECT_FALSE(BuildTickMarks(v.get(), table));  // 40 entries, E not reached
    EXPECT_EQ(v->TickCount, 40);
    EXPECT_EQ(v->Ticks[5].Rules, 0x3);
    // A zero time at entry 10 stops the build there with 10 ticks and reports it finished.
    table.Entries[10].Time = 0;
    v->TickCount = 0;
    EXPECT_TRUE(BuildTickMarks(v.get(), table));
    EXPECT_EQ(v->TickCount, 10);
    table.Entries[10].Time = 100000 + 600;
    // With End at entry 3's time, entries 0 through 3 are taken, so an entry exactly at End is
    // still included.
    v->End = table.Entries[3].Time;
    v->TickCount = 0;
    EXPECT_TRUE(BuildTickMarks(v.get(), table));
    EXPECT_EQ(v->TickCount, 4);
    // Starting two short of GraphMaxTicks, the cap ends the build even though End has not been
    // reached.
    v->End = 1;
    v->TickCount = GraphMaxTicks - 2;
    EXPECT_TRUE(BuildTickMarks(v.get(), table));
    EXPECT_EQ(v->TickCount, GraphMaxTicks);
}

TEST(PeriodicGraph, ZoomLimitsClickCentringAndScrolling) {
    auto v = MakeView(0, 700, 1'000'000'020);
    ComputeGraphLayout(&v->Layout, 800, 400, 8, 13, 1);
    v->Latest = 1'000'000'000;
    // Level 0 is the closest zoom, so zooming in is refused.
    EXPECT_FALSE(GraphZoomIn(v.get()));
    // A click at level 0 only centres: E = clicked + 15 min, on a minute.
    const GraphRect& p = v->Layout.Plot;
    ASSERT_TRUE(GraphClick(v.get(), (p.Left + p.Right) / 2));
    EXPECT_EQ(v->Settings.ZoomLevel, 0);
    // Level 0 spans 1800 s over the plot's width, so a middle click lands about 900 s before End.
    // The new End is 15 minutes after the clicked time, lowered to a whole minute.
    const std::int64_t clicked =
        1'000'000'020 - 1800 + (p.Right - p.Left) / 2 * 1800 / (p.Right - p.Left);
    EXPECT_EQ(v->End, LowerToStep(clicked + 900, 60));
    EXPECT_TRUE(v->Reload);
    // Clicks one pixel outside the plot on either side are ignored and return false.
    EXPECT_FALSE(GraphClick(v.get(), p.Left - 1));
    EXPECT_FALSE(GraphClick(v.get(), p.Right + 1));

    v->Settings.ZoomLevel = 10;
    // Level 10 is the widest, so zooming out from it is refused. Zooming back out from 9 aligns
    // End to a whole hour.
    EXPECT_FALSE(GraphZoomOut(v.get()));
    ASSERT_TRUE(GraphZoomIn(v.get()));
    EXPECT_EQ(v->Settings.ZoomLevel, 9);
    ASSERT_TRUE(GraphZoomOut(v.get()));
    EXPECT_EQ(v->End % 3600, 0);
    GraphScrollTo(v.get(), 1'000'000'000);
    // At level 10, scrolling to a time puts it at the view's start, so End is that time plus the
    // 2678400 s span, lowered to an hour.
    EXPECT_EQ(v->End, LowerToStep(1'000'000'000 + 2678400, 3600));

    // With false, an aligned value still moves to the next step; with true it is kept. 3601 rises
    // to 7200 either way.
    EXPECT_EQ(RaiseToStep(3600, 3600, false), 7200);
    EXPECT_EQ(RaiseToStep(3600, 3600, true), 3600);
    EXPECT_EQ(RaiseToStep(3601, 3600, true), 7200);
}

TEST(PeriodicGraph, AutoScaleLabelStepsAndRows) {
    struct Case {
        std::int32_t Min, Max, Bottom, Span;
    } cases[] = {
        {23000, 23416, 22900, 500},  // under 4.17 units: 5.00
        {20, 300, 0, 500},           // near 0: bottom 0
        {10000, 20000, 9400, 12000},
        {0, 90000, 0, 108000},
        {INT32_MAX, INT32_MIN, 0, 500},  // nothing read
    };
    // The cases cover padding a narrow range to the minimum span, pulling a bottom near 0 down to
    // 0, and the inverted range left when nothing was read.
    for (const Case& c : cases) {
        std::int32_t bottom = -1, span = -1;
        AutoScale(c.Min, c.Max, &bottom, &span);
        EXPECT_EQ(bottom, c.Bottom) << c.Min << ".." << c.Max;
        EXPECT_EQ(span, c.Span) << c.Min << ".." << c.Max;
    }
    // Spans below 500 get no label step; larger spans get coarser steps.
    EXPECT_EQ(ValueLabelStep(499), 0);
    EXPECT_EQ(ValueLabelStep(500), 100);
    EXPECT_EQ(ValueLabelStep(2500), 500);
    EXPECT_EQ(ValueLabelStep(50000), 10000);

    auto v = MakeView(1, 700, 0);
    ComputeGraphLayout(&v->Layout, 800, 400, 8, 13, 1);
    const GraphRect& s = v->Layout.Scale;
    // Rows clamp at both ends: 0 gives the same bottom row as 10000, and 99999 the same row under
    // the top as 12500.
    EXPECT_EQ(ValueToRow(*v, 10000, 0), s.Bottom);
    EXPECT_EQ(ValueToRow(*v, 0, 0), s.Bottom);  // clamped
    EXPECT_EQ(ValueToRow(*v, 12500, 0), s.Top + 1);
    EXPECT_EQ(ValueToRow(*v, 99999, 0), s.Top + 1);
}

TEST(PeriodicGraph, LayoutRectangles) {
    GraphLayout l;
    // The expected values spell out the margins for a 720x300 area with 7x13 characters: 6 pixels
    // outside, label columns 70 wide, 9 between labels and plot, and the strip 30 high above a
    // 10-pixel tick.
    ComputeGraphLayout(&l, 720, 300, 7, 13, 1);
    EXPECT_EQ(l.RowHeight, 15);
    EXPECT_EQ(l.TickLength, 10);
    EXPECT_EQ(l.Strip.Top, 300 - 6 - 10 - 30);
    EXPECT_EQ(l.Strip.Bottom, 294);
    EXPECT_EQ(l.Plot.Bottom, l.Strip.Top - 9);
    EXPECT_EQ(l.Plot.Left, 6 + 70 + 9);
    EXPECT_EQ(l.Plot.Right, 720 - 6 - 70 - 9);
    EXPECT_EQ(l.RightLabels.Left, 720 - 6 - 70);
    EXPECT_EQ(l.Scale.Top, 6 + 7);
    EXPECT_EQ(l.Scale.Bottom, l.Plot.Bottom - 7);
}

TEST(PeriodicGraph, AxesMoveToTheNextShownChannel) {
    GraphSettings s;
    SetGraphDefaults(&s);  // left 0, right 2; 3 hidden
    s.Shown[0] = 0;
    // Hiding the left axis's channel moves that axis to the next shown channel, 1, and asks only
    // for the left labels and the axis fields to be redrawn.
    unsigned flags = RepickAxes(&s, 0);
    EXPECT_EQ(s.LeftAxis, 1);
    EXPECT_EQ(s.RightAxis, 2);
    EXPECT_EQ(flags & (RedrawLeftLabels | RedrawRightLabels | RedrawAxisFields),
              RedrawLeftLabels | RedrawAxisFields);
    s.Shown[2] = 0;
    RepickAxes(&s, 2);
    EXPECT_EQ(s.RightAxis, 4);  // 3 is hidden
    // Hiding 1 and 4 leaves no channel shown, and both axes become -1.
    for (int c : {1, 4}) {
        s.Shown[c] = 0;
        RepickAxes(&s, c);
    }
    EXPECT_EQ(s.LeftAxis, -1);
    EXPECT_EQ(s.RightAxis, -1);
    EXPECT_EQ(ShownChannelCount(s), 0);
    // Showing one channel again gives it to both axes' search, then the
    // right axis takes it when both would hold the same.
    s.Shown[3] = 1;
    RepickAxes(&s, 3);
    EXPECT_EQ(s.LeftAxis, 3);
    EXPECT_EQ(s.RightAxis, 3);
    // Showing 1 gives it to the right axis while the left axis keeps 3.
    s.Shown[1] = 1;
    RepickAxes(&s, 1);
    EXPECT_EQ(s.LeftAxis, 3);
    EXPECT_EQ(s.RightAxis, 1);
    // Positions count shown channels only: with 1 and 3 shown, position 1 is channel 3, and the
    // hidden channel 2 has no position.
    EXPECT_EQ(ShownChannelAt(s, 1), 3);
    EXPECT_EQ(ShownChannelPosition(s, 3), 1);
    EXPECT_EQ(ShownChannelPosition(s, 2), -1);
}

TEST(PeriodicGraph, BackgroundsFollowFailuresAndLoggingState) {
    auto v = MakeView(1, 361, 1'000'003'600);
    const std::int32_t t = static_cast<std::int32_t>(v->End - 3000);
    AddLogSample(v.get(), Sample(t, SamplePowerFailure));
    AddLogSample(v.get(), Sample(t + 100, SamplePowerRestored));
    AddLogSample(v.get(), Sample(t + 200, SampleLogStopped));
    AddLogSample(v.get(), Sample(t + 300, SampleLogStarted));
    // Failure at t, restore at t + 100, stop at t + 200, start at t + 300, and the data ends at
    // column 300.
    MarkDataEnd(v.get(), 300);
    const int fail = TimeToColumn(*v, t), back = TimeToColumn(*v, t + 100);
    const int stop = TimeToColumn(*v, t + 200), start = TimeToColumn(*v, t + 300);
    for (int background : {0, 1}) {
        v->Settings.FailuresAsBackground = background;
        PlotCarry carry{false, 0};
        for (int i = 0; i <= 340; ++i) {
            bool failure = false;
            const int colour = PlotColumnBackground(*v, i, carry, &failure);
            // The carry must follow the columns in order, since each column's background depends
            // on the state carried from those before it.
            CarryColumnState(v->Columns[i], &carry);
            // A failure is reported for the failed columns whatever the setting. Colour 1 appears
            // only when failures are drawn as background, stopped logging gives 8, and every
            // column past the data end gives 0.
            const bool failedHere = i >= fail && i <= back;
            EXPECT_EQ(failure, failedHere) << i;
            int want = 0;
            if (failedHere && background) want = 1;
            else if (i >= stop && i <= start) want = 8;
            if (i > 300) want = 0;
            EXPECT_EQ(colour, want) << i << " background " << background;
        }
    }
}

TEST(PeriodicGraph, LabelTexts) {
    TickMark t{};
    t.Hour = 9;
    t.Minute = 5;
    t.Month = 0;
    t.Day = 7;
    t.Year = 126;
    char out[32];
    // The hour is not padded but the minute is; month 0 prints as 1 and year 126 as 2026, and the
    // month-only date line drops the day.
    FormatTickLabel(t, false, out, sizeof out);
    EXPECT_STREQ(out, "9:05");
    FormatTickLabel(t, true, out, sizeof out);
    EXPECT_STREQ(out, "1/07");
    FormatDateLine(t, false, out, sizeof out);
    EXPECT_STREQ(out, "1/07/2026");
    FormatDateLine(t, true, out, sizeof out);
    EXPECT_STREQ(out, "1/2026");
}

TEST(BevelFrame, SystemColoursAndRings) {
    const int want[22] = {15, 15, 15, 15, 15, 15, 0, 0, 0, 0, 0, 0, 0, 0, 15, 8, 0, 7, 7, 7, 7, 21};
    for (int i = 0; i < 22; ++i) EXPECT_EQ(MapSysColor(i), want[i]) << i;
    // Values outside the table come back unchanged, as -3 shows.
    EXPECT_EQ(MapSysColor(-3), -3);

    BevelLine lines[24];
    const FrameRect r{10, 50, 20, 80};
    // Three rings of four sides give 12 lines. The rectangle reads as top 10, bottom 50, left 20,
    // right 80, so ring 1's left side lies at x = 19 and runs from y = 50 up to y = 9.
    ASSERT_EQ(BevelFrameLines(r, 1, 3, lines, 24), 12);
    // Ring 1: left side x = left - 1 from the bottom's y up to the top's.
    EXPECT_EQ(lines[0].X1, 19);
    EXPECT_EQ(lines[0].Y1, 50);
    EXPECT_EQ(lines[0].Y2, 9);
    EXPECT_TRUE(lines[0].Light);
    EXPECT_EQ(lines[3].X1, 80);  // right side at right + k - 1
    EXPECT_FALSE(lines[3].Light);
    // Ring k's left side lies at left - k: 20 - 3 = 17.
    EXPECT_EQ(lines[8].X1, 17);                          // ring 3
    EXPECT_EQ(BevelFrameLines(r, -1, -1, lines, 2), 4);  // counted, 2 filled
}

TEST(PeriodicGraph, ViewerAndGraphControlTables) {
    // The viewer's controls keep their offsets from the dialog id.
    EXPECT_STREQ(FindButtonSpec(1300 + LogGoToOffset)->Label, "Go To Battery Log");
    EXPECT_STREQ(FindButtonSpec(1400 + LogGoToOffset)->Label, "Go To Power Log");
    EXPECT_EQ(FindListSpec(1400 + LogListOffset)->VisibleRows, 15);
    // Spin limits: bottoms from 0, spans from 5 whole units.
    EXPECT_EQ(FindSpinSpec(3834)->Maximum, 32000);
    EXPECT_EQ(FindSpinSpec(3837)->Maximum, 30);
    EXPECT_EQ(FindSpinSpec(3838)->Minimum, 5);
}
