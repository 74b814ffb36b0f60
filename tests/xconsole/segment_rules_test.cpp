// The load-segment dialogs' rules without a display: the weekly schedule's
// day pairs, rows and two rules, the run times that go out, the restart
// chart's scale and the segment tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "xconsole/dialogs/segment_rules.h"

using namespace kvx;

namespace {

// A day from a 48-character picture: '#' ON.
void PutDay(WeekBitmap& w, int day, const char* picture) {
    // Any character other than '#' reads as OFF, and the picture must hold at least
    // HalfHoursPerDay characters, since exactly that many are read.
    for (int h = 0; h < HalfHoursPerDay; ++h) w.HalfHours[day][h] = picture[h] == '#' ? 1 : 0;
}

// The inverse of PutDay, writing '.' for OFF, so a picture can be compared after a round trip
// through the rules.
std::string DayOf(const WeekBitmap& w, int day) {
    std::string s;
    for (int h = 0; h < HalfHoursPerDay; ++h) s += w.HalfHours[day][h] ? '#' : '.';
    return s;
}

// Expects an array of MaxSegments bitmaps; setting every byte to 1 makes each half-hour of every
// day read as ON.
void AllOn(WeekBitmap* weeks) {
    for (int s = 0; s < MaxSegments; ++s)
        std::memset(weeks[s].HalfHours, 1, sizeof weeks[s].HalfHours);
}

// DeriveDayPair turns a day's half-hours into an ON/OFF pair, and SetDayOnRange writes the pair
// back. An ON time later than the OFF time wraps past midnight, as 40 and 12 do. The
// "####......######" case gives ON 10 and OFF 4, so it comes back ON from 10 through midnight to
// 4.
TEST(WeeklyRules, DayPairsReadFromHalfHoursAndWriteBack) {
    const struct {
        const char* Picture;
        int On, Off;
        const char* WrittenBack;  // nullptr: the same picture
    } cases[] = {
        {"################################################", 0, 48, nullptr},
        {"................................................", 48, 0, nullptr},
        // 20:00 to 06:00 across midnight.
        {"############............................########", 40, 12, nullptr},
        {"................####################............", 16, 36, nullptr},
        // Two periods: the first OFF-to-ON and the first ON-to-OFF change.
        {"....####....####................................", 4, 8,
         "....####........................................"},
        {"####......######................................", 10, 4,
         "####......######################################"},
    };
    for (const auto& c : cases) {
        WeekBitmap w{};
        PutDay(w, 3, c.Picture);
        // Seeded with -1 so that a pair left unwritten by DeriveDayPair shows up as a mismatch.
        std::int16_t on = -1, off = -1;
        DeriveDayPair(w.HalfHours[3], &on, &off);
        EXPECT_EQ(on, c.On) << c.Picture;
        EXPECT_EQ(off, c.Off) << c.Picture;
        // A zeroed bitmap, so the day read back holds only what SetDayOnRange wrote.
        WeekBitmap out{};
        const int count = SetDayOnRange(on, off, out, 3);
        const std::string want = c.WrittenBack ? c.WrittenBack : c.Picture;
        EXPECT_EQ(DayOf(out, 3), want);
        // The return value is the number of ON half-hours written; for 40 and 12 that is 8 before
        // midnight plus 12 after, 20.
        EXPECT_EQ(count, static_cast<int>(std::count(want.begin(), want.end(), '#')));
    }
}

TEST(WeeklyRules, SetDayOnRangeClampsAndTouchesOnlyItsDay) {
    WeekBitmap w{};
    std::memset(w.HalfHours, 1, sizeof w.HalfHours);
    // Equal ON and OFF times write the whole day OFF and count zero.
    EXPECT_EQ(SetDayOnRange(10, 10, w, 1), 0);   // equal times: wholly OFF
    // Times outside 0..48 are clamped, so -5 and 99 act as 0 and 48 and the whole day is ON.
    EXPECT_EQ(SetDayOnRange(-5, 99, w, 2), 48);  // out of range is clamped
    EXPECT_EQ(SetDayOnRange(0, 48, w, 7), 0);    // no such day: nothing written
    // Day 0 was never passed to SetDayOnRange, so it stays ON from the memset.
    EXPECT_EQ(DayOf(w, 0), std::string(48, '#'));
    EXPECT_EQ(DayOf(w, 1), std::string(48, '.'));
}

TEST(WeeklyRules, HalfHourTextsAndDayNames) {
    char text[8];
    // Half-hour 17 is 8:30. The hour is space-padded to two places, so every text is five
    // characters.
    FormatHalfHour(text, sizeof text, 17);
    EXPECT_STREQ(text, " 8:30");
    FormatHalfHour(text, sizeof text, 48);
    EXPECT_STREQ(text, "24:00");
    // Days count from 0, Sunday, to 6, Saturday.
    EXPECT_STREQ(GetDayName(0), "Sunday");
    EXPECT_STREQ(GetDayName(6), "Saturday");
    EXPECT_STREQ(GetDayName(7), "");
}

// Segment 2 is the controller's; segment 1 goes OFF at j while the
// controller's segment was OFF in the half-hour before j.
TEST(WeeklyRules, ControllerRuleLooksBackAcrossMidnightAndTheWeek) {
    const struct {
        int OffDay, OffHalf;  // where segment 1 goes OFF
        int CtlDay, CtlHalf;  // the controller's segment OFF there
        bool Ok;
    } cases[] = {
        {2, 20, 2, 19, false},  // same day
        {2, 20, 2, 20, true},   // the controller goes OFF at the same moment only
        {3, 0, 2, 47, false},   // across midnight
        {0, 0, 6, 47, false},   // Saturday's last half-hour into Sunday
        {0, 0, 0, 47, true},    // Sunday's own last half-hour is not before 0:00
    };
    // Each case starts from a week that is ON everywhere. Only two half-hours are turned OFF, so
    // segment 1 goes OFF at exactly one point.
    for (const auto& c : cases) {
        WeekBitmap weeks[MaxSegments];
        AllOn(weeks);
        weeks[1].HalfHours[c.OffDay][c.OffHalf] = 0;
        weeks[2].HalfHours[c.CtlDay][c.CtlHalf] = 0;
        ScheduleViolation v{};
        // The controller's segment is 2 and the first 3 segments are checked. Segment 1 going OFF
        // at day 3, half 0 looks back to day 2, half 47, and at day 0, half 0 it looks back to day
        // 6, half 47.
        EXPECT_EQ(CheckScheduleRules(weeks, 2, 3, &v), c.Ok) << c.OffDay << " " << c.OffHalf;
        if (!c.Ok) {
            EXPECT_EQ(v.Segment, 1);
            EXPECT_EQ(v.Day, c.OffDay);
            // When the rule fails, v names the segment, day and half-hour where that segment goes
            // OFF, not where the controller does.
            EXPECT_EQ(v.HalfHour, static_cast<unsigned>(c.OffHalf));
        }
    }
    // Segments from n on are not checked, nor is the controller's own.
    WeekBitmap weeks[MaxSegments];
    AllOn(weeks);
    // Segment 0 goes OFF on day 1 at half-hour 9, and segments 1 and 3 at half-hour 10.
    weeks[0].HalfHours[1][9] = 0;
    weeks[1].HalfHours[1][10] = 0;
    weeks[3].HalfHours[1][10] = 0;
    // With n = 1 only segment 0 is checked, and it is the controller's own, so nothing fails.
    EXPECT_TRUE(CheckScheduleRules(weeks, 0, 1, nullptr));
    // With n = 2, segment 1 goes OFF at half-hour 10 just after controller segment 0 went OFF at
    // 9. Segment 3 lies beyond n and is ignored.
    EXPECT_FALSE(CheckScheduleRules(weeks, 0, 2, nullptr));
    // Controller segment 1 is ON at half-hour 8, so segment 0 going OFF at 9 is allowed.
    EXPECT_TRUE(CheckScheduleRules(weeks, 1, 2, nullptr));
}

// Fields in aggregate order: segment, role, address. Role 1 marks the controlling computer.
ScheduleComputer Computer(int segment, int role, const char* address) {
    return {segment, role, address};
}

TEST(WeeklyRules, RowsFollowSegmentsWithTheirComputersReversed) {
    WeekBitmap weeks[MaxSegments];
    AllOn(weeks);
    // Day 1, Monday, ON from half-hour 16 (8:00) to 36 (18:00).
    PutDay(weeks[1], 1, "................####################............");
    // GroupList order: the controller, then two members.
    const ScheduleComputer computers[] = {Computer(2, 1, "10.0.0.1"), Computer(1, 2, "10.0.0.2"),
                                          Computer(2, 2, "10.0.0.3")};
    ScheduleRows rows;
    BuildScheduleRows(weeks, 3, computers, 3, rows);
    // One "Entire UPS" row, one row for each of segments 1 and 2, and one row per computer.
    ASSERT_EQ(rows.Count, 6);
    const struct {
        int Segment, Parent, Computer, Level, Icon;
        const char* Name;
    } want[] = {
        {0, 0, 0, 0, PictureUps, "Entire UPS"},    {1, 1, 0, 1, PictureSegment, "Load Segment 1"},
        {1, 1, 1, 2, PictureComputer, "10.0.0.2"}, {2, 3, 0, 1, PictureSegment, "Load Segment 2"},
        {2, 3, 1, 2, PictureComputer, "10.0.0.3"}, {2, 3, 1, 2, PictureComputer, "10.0.0.1"},
    };
    for (int i = 0; i < 6; ++i) {
        const ScheduleRow& r = rows.Rows[i];
        EXPECT_EQ(r.Segment, want[i].Segment) << i;
        EXPECT_EQ(r.Parent, want[i].Parent) << i;
        EXPECT_EQ(r.Computer, want[i].Computer) << i;
        EXPECT_EQ(r.Level, want[i].Level) << i;
        EXPECT_EQ(r.Icon, want[i].Icon) << i;
        EXPECT_STREQ(r.Name, want[i].Name) << i;
        EXPECT_EQ(r.Selectable, i != 0) << i;
    }
    // Row 5 holds the role-1 computer. With computers on load segments, the first segment row
    // starts out selected.
    EXPECT_EQ(rows.ControllerRow, 5);
    EXPECT_EQ(rows.Placement, PlacedUnderSegments);
    EXPECT_EQ(rows.Selected, 1);
    // A segment row carries the ON/OFF pair derived from that segment's week, here 16 and 36 for
    // Monday.
    EXPECT_EQ(rows.Rows[1].On[1], 16);
    EXPECT_EQ(rows.Rows[1].Off[1], 36);

    // Computers under the whole UPS: only row 0 and its computers are
    // selectable, and the load segments go out wholly ON.
    const ScheduleComputer onUps[] = {Computer(0, 1, "10.0.0.1")};
    // Rebuilding into the same rows with a computer on segment 0 puts that computer at row 1,
    // ahead of the segment rows.
    BuildScheduleRows(weeks, 3, onUps, 1, rows);
    EXPECT_EQ(rows.Placement, PlacedUnderUps);
    EXPECT_EQ(rows.Selected, 0);
    EXPECT_TRUE(rows.Rows[1].Selectable);  // the computer row
    EXPECT_FALSE(rows.Rows[2].Selectable);
    // Applying with the computers under the whole UPS writes segment 1 wholly ON, so Monday's 8:00
    // to 18:00 limit is lost.
    const ScheduleViolation v = ApplyScheduleRows(rows, weeks, 0, 3);
    EXPECT_TRUE(v.Ok);
    EXPECT_EQ(DayOf(weeks[1], 1), std::string(48, '#'));
}

TEST(WeeklyRules, AWeekWhollyOffBreaksTheFirstRule) {
    WeekBitmap weeks[MaxSegments];
    AllOn(weeks);
    const ScheduleComputer computers[] = {Computer(2, 1, "10.0.0.1")};
    ScheduleRows rows;
    BuildScheduleRows(weeks, 3, computers, 1, rows);
    // Row 1 is segment 1's row, since the only computer sits under segment 2. Equal times every
    // day leave that segment OFF all week.
    for (int d = 0; d < WeekDays; ++d) rows.Rows[1].On[d] = rows.Rows[1].Off[d] = 16;
    const ScheduleViolation v = ApplyScheduleRows(rows, weeks, 2, 3);
    EXPECT_FALSE(v.Ok);
    EXPECT_EQ(v.Segment, 1);
    EXPECT_EQ(v.Day, -1);
    // A whole-week violation has no single moment, so it is reported as day -1 and half-hour
    // 0xffff, with the row it came from.
    EXPECT_EQ(v.HalfHour, 0xffffu);
    EXPECT_EQ(v.Row, 1);
    // One half-hour a week is enough.
    rows.Rows[1].Off[4] = 17;
    EXPECT_TRUE(ApplyScheduleRows(rows, weeks, 2, 3).Ok);
}

TEST(WeeklyRules, RowsStopAtTheirLimit) {
    WeekBitmap weeks[MaxSegments];
    AllOn(weeks);
    ScheduleComputer many[150];
    for (auto& c : many) c = Computer(1, 2, "10.0.0.9");
    ScheduleRows rows;
    // 150 computers on 64 segments overflow the table, and the build stops at ScheduleRowMax rows.
    // None of these computers has role 1, so there is no controller row.
    BuildScheduleRows(weeks, 64, many, 150, rows);
    EXPECT_EQ(rows.Count, ScheduleRowMax);
    EXPECT_EQ(rows.ControllerRow, -1);
}

TEST(SegmentRules, RunTimesOfSegmentsThatPowerComputersGoOutUnlimited) {
    SegmentTable table{};
    // Segments 0 to 3 are present and schedulable, then segment 3 is made unschedulable; every
    // other segment, such as 10, stays zero.
    for (int s = 0; s < 4; ++s) table.Present[s] = table.Schedulable[s] = 1;
    table.Schedulable[3] = 0;
    const struct {
        std::int16_t Computers[2];
        int Count;
        std::uint16_t Want[4];
    } cases[] = {
        {{2, 2}, 2, {30, 30, RunTimeNone, RunTimeNone}},
        {{1, 2}, 2, {30, RunTimeNone, RunTimeNone, RunTimeNone}},
        {{0, 2}, 2, {RunTimeNone, RunTimeNone, RunTimeNone, RunTimeNone}},
        {{99, -3}, 2, {30, 30, 30, RunTimeNone}},  // out of range: ignored
    };
    for (const auto& c : cases) {
        SegmentMinutes m{};
        for (auto& r : m.RunMinutes) r = 30;
        ApplyRunTimeRule(m, table, c.Computers, c.Count);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(m.RunMinutes[s], c.Want[s]) << s;
        EXPECT_EQ(m.RunMinutes[10], RunTimeNone);  // not schedulable
    }
}

TEST(SegmentRules, RestartStepsAndDelays) {
    int maximum = -1;
    // A 60-second step gives a spin maximum of 960, a 1-second step gives 999, and a zero step is
    // refused.
    EXPECT_TRUE(RestartSpinMaximum(60, &maximum));
    EXPECT_EQ(maximum, 960);
    EXPECT_TRUE(RestartSpinMaximum(1, &maximum));
    EXPECT_EQ(maximum, 999);
    EXPECT_FALSE(RestartSpinMaximum(0, &maximum));

    SegmentTable table{};
    table.RestartCapable[0] = table.RestartCapable[2] = 1;
    RestartDelays delays{};
    delays.DelaySeconds[0] = 900;  // segment 0 does not count
    delays.DelaySeconds[1] = 500;  // no restart delay there
    delays.DelaySeconds[2] = 120;
    // Segment 0 is skipped despite its 900, and segment 1 is not restart-capable, so the longest
    // delay is segment 2's 120.
    EXPECT_EQ(LongestRestartDelay(table, delays), 120);
    // Delays on segments that cannot restart are zeroed; capable ones are kept.
    ApplyRestartRule(delays, table);
    EXPECT_EQ(delays.DelaySeconds[1], 0);
    EXPECT_EQ(delays.DelaySeconds[2], 120);
}

// Every character is 6 pixels wide whatever the text, and the context pointer is not used.
int FixedWidth(const char*, int length, void*) { return 6 * length; }

ChartMetrics Metrics(int width) {
    ChartMetrics m{};
    m.Blank = m.Dot = m.X = width;
    for (int& d : m.Digit) d = width;
    // The name column is 18 characters wide at the given glyph width.
    m.NameColumn = 18 * width;
    m.TextWidth = FixedWidth;
    return m;
}

TEST(SegmentRules, ChartSpansAtLeast81Seconds) {
    const ChartMetrics m = Metrics(6);
    const struct {
        int Longest, Span, K;
    } cases[] = {{0, 81, 135}, {59, 81, 135}, {60, 81, 135}, {120, 141, 235}, {960, 981, 1635}};
    for (const auto& c : cases) {
        const ChartScale s = ComputeChartScale(m, c.Longest);
        EXPECT_EQ(s.Width, 600);
        EXPECT_EQ(s.Span, c.Span) << c.Longest;
        EXPECT_EQ(s.K, c.K) << c.Longest;
    }
    char row[256];
    const ChartScale s = ComputeChartScale(m, 0);
    ChartRowText(row, sizeof row, m, s, 2, 0);
    // Name filled with dots to the column, then at least one bar.
    EXPECT_STREQ(row, "Load Segment 2....X");
    ChartRowText(row, sizeof row, m, s, 2, 60);
    // A 60-second delay draws 74 bars past the name column.
    EXPECT_EQ(std::string(row).substr(18), std::string(74, 'X'));
    TimeScaleText(row, sizeof row, m, s);
    // The scale's first "0" falls at index 19, just past the name column.
    EXPECT_EQ(std::string(row).find("0"), 19u);
    EXPECT_NE(std::string(row).find("1"), std::string::npos);
}

TEST(SegmentRules, AFontWidthOfZeroDividesByNothing) {
    const ChartMetrics m = Metrics(0);
    // With glyph widths of zero, K still stays at least 1.
    const ChartScale s = ComputeChartScale(m, 960);
    EXPECT_GE(s.K, 1);
    char row[64];
    ChartRowText(row, sizeof row, m, s, 63, 960);
    // Segment 63 with a 960-second delay would overflow 64 bytes, so the text is cut to 63
    // characters.
    EXPECT_EQ(std::strlen(row), sizeof row - 1);  // bounded by the buffer
    TimeScaleText(row, sizeof row, m, s);
    EXPECT_LT(std::strlen(row), sizeof row);
}

TEST(SegmentRules, TreeListsEachSegmentWithItsComputers) {
    const int segments[] = {0, 1, 2};
    // The segment of each computer by index: host1 on 2, host2 on 0, host3 on 2.
    const std::int16_t computers[] = {2, 0, 2};
    const char* names[] = {"* host1 10.0.0.1", "  + host2 10.0.0.2", "  + host3 10.0.0.3"};
    TreeRow rows[8];
    // Returns the row count. The UPS row comes first, then the computers on segment 0, then each
    // segment row followed by its computers in index order. 20 is the indent step.
    const int n = BuildSegmentTree(segments, 3, computers, names, 3, 20, rows, 8);
    ASSERT_EQ(n, 6);
    const struct {
        int Indent, Kind, Value;
        const char* Text;
    } want[] = {
        {1, TreeSegment, 0, "Entire UPS"},         {20, TreeComputer, 1, "  + host2 10.0.0.2"},
        {20, TreeSegment, 1, "Load Segment 1"},    {20, TreeSegment, 2, "Load Segment 2"},
        {40, TreeComputer, 0, "* host1 10.0.0.1"}, {40, TreeComputer, 2, "  + host3 10.0.0.3"},
    };
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rows[i].Indent, want[i].Indent) << i;
        EXPECT_EQ(rows[i].Kind, want[i].Kind) << i;
        EXPECT_EQ(rows[i].Value, want[i].Value) << i;
        EXPECT_STREQ(rows[i].Text, want[i].Text) << i;
    }
    // A drop on a segment row takes its number, on a computer row that
    // computer's segment; outside the rows nothing.
    EXPECT_EQ(DropSegment(rows, n, 2, computers, 3), 1);
    EXPECT_EQ(DropSegment(rows, n, 1, computers, 3), 0);
    EXPECT_EQ(DropSegment(rows, n, 5, computers, 3), 2);
    EXPECT_EQ(DropSegment(rows, n, 6, computers, 3), -1);
    EXPECT_EQ(DropSegment(rows, n, -1, computers, 3), -1);

    int found[3], count = -1;
    // Computers 0 and 2 sit on segment 2, and none sit on segment 1, so that search fails.
    EXPECT_TRUE(FindSegmentRowIn(computers, 3, 2, found, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(found[0], 0);
    EXPECT_EQ(found[1], 2);
    EXPECT_FALSE(FindSegmentRowIn(computers, 3, 1, found, &count));

    // A long node line is cut to the row's text; the room bounds the rows.
    const std::string longName(80, 'n');
    const char* longNames[] = {longName.c_str(), longName.c_str(), longName.c_str()};
    // Room for only 4 rows caps the result at 4, and each long name is cut to TreeTextSize - 1
    // characters.
    EXPECT_EQ(BuildSegmentTree(segments, 3, computers, longNames, 3, 20, rows, 4), 4);
    EXPECT_EQ(std::strlen(rows[1].Text), static_cast<std::size_t>(TreeTextSize - 1));
}

}  // namespace
