/*
 * Turns the load-segment dialogs' data into rows, strings and outgoing values without touching the
 * display. BuildScheduleRows reads each segment's week bitmap into one ON/OFF half-hour pair per
 * day through DeriveDayPair. ApplyScheduleRows writes edited rows back through SetDayOnRange and
 * then runs CheckScheduleRules on the result. ComputeChartScale yields the scale that ChartRowText
 * and TimeScaleText both use, so a chart's rows and its minute scale must share one ChartScale.
 * The tree helpers list segments with their computers and map a drop row back to a segment.
 */
#include "xconsole/dialogs/segment_rules.h"

#include <cstdio>
#include <cstring>

namespace kvx {

namespace {

bool IsOn(const WeekBitmap& w, int day, int half) { return w.HalfHours[day][half] != 0; }

// The upper bound is inclusive: HalfHoursPerDay is a valid end meaning the day's closing midnight,
// so 60 becomes 48 and -3 becomes 0.
int ClampHalf(int h) { return h < 0 ? 0 : (h > HalfHoursPerDay ? HalfHoursPerDay : h); }

// A null text gives an empty string, and longer texts are cut to size-1 characters.
void CopyText(char* out, int size, const char* text) {
    if (size <= 0) return;
    std::snprintf(out, static_cast<std::size_t>(size), "%s", text ? text : "");
}

// Appends one character while there is room for it and the NUL.
bool Append(char* out, int size, int& length, char c) {
    // With size 4, length 2 writes index 2 and its NUL at 3, while length 3 returns false and
    // leaves the buffer alone.
    if (length + 1 >= size) return false;
    out[length++] = c;
    out[length] = '\0';
    return true;
}

// A width of 0 would make the chart divide by it or never advance.
int AtLeastOne(int v) { return v > 0 ? v : 1; }

// Any non-digit adds nothing, so only the metrics' digit widths count, not the TextWidth callback.
int DigitsWidth(const ChartMetrics& m, const char* digits) {
    int w = 0;
    for (const char* p = digits; *p; ++p)
        if (*p >= '0' && *p <= '9') w += AtLeastOne(m.Digit[*p - '0']);
    return w;
}

// Without a callback, each character counts as one blank wide.
int Width(const ChartMetrics& m, const char* text, int length) {
    if (m.TextWidth) return m.TextWidth(text, length, m.Data);
    return length * AtLeastOne(m.Blank);
}

}  // namespace

// ---- Weekly schedule ----------------------------------------------------------

void DeriveDayPair(const std::uint8_t* h, std::int16_t* on, std::int16_t* off) {
    // Only the first OFF-to-ON and first ON-to-OFF edges from half-hour 1 on are kept, so two
    // separate ON spans come back as one pair. Example: ON for 0..11 and 40..47 gives on 40, off
    // 12, which SetDayOnRange reads as ON across midnight.
    int goesOn = -1, goesOff = -1;
    for (int i = 1; i < HalfHoursPerDay; ++i) {
        if (goesOn < 0 && h[i] && !h[i - 1]) goesOn = i;
        if (goesOff < 0 && !h[i] && h[i - 1]) goesOff = i;
    }
    // A missing edge is taken from half-hour 0: all ON gives on 0, off 48, and all OFF gives on
    // 48, off 0, which SetDayOnRange turns back into no ON half-hour.
    if (goesOn < 0) goesOn = h[0] ? 0 : HalfHoursPerDay;
    if (goesOff < 0) goesOff = h[0] ? HalfHoursPerDay : 0;
    *on = static_cast<std::int16_t>(goesOn);
    *off = static_cast<std::int16_t>(goesOff);
}

void BuildScheduleRows(const WeekBitmap* weeks, int presentCount, const ScheduleComputer* computers,
                       int computerCount, ScheduleRows& out) {
    // Zeroing leaves Count 0, Placement PlacedNowhere, and every Computer flag and On/Off pair 0;
    // computer rows keep those zero pairs.
    std::memset(&out, 0, sizeof out);
    out.ControllerRow = -1;
    out.Selected = -1;
    // Rows also stop at ScheduleRowMax, even partway through a segment's computers.
    if (presentCount > MaxSegments) presentCount = MaxSegments;
    for (int s = 0; s < presentCount && out.Count < ScheduleRowMax; ++s) {
        const int segmentRow = out.Count;
        ScheduleRow& r = out.Rows[out.Count++];
        r.Segment = static_cast<std::int16_t>(s);
        // A segment row's Parent is its own index, so segment 0's row and its computers all have
        // Parent 0, which the selection pass relies on.
        r.Parent = static_cast<std::int16_t>(segmentRow);
        r.Level = s == 0 ? 0 : 1;
        r.Icon = s == 0 ? PictureUps : PictureSegment;
        if (s == 0) CopyText(r.Name, sizeof r.Name, "Entire UPS");
        else std::snprintf(r.Name, sizeof r.Name, "Load Segment %u", static_cast<unsigned>(s));
        for (int d = 0; d < WeekDays; ++d)
            DeriveDayPair(weeks[s].HalfHours[d], &r.On[d], &r.Off[d]);
        for (int i = computerCount - 1; i >= 0 && out.Count < ScheduleRowMax; --i) {
            if (computers[i].Segment != s) continue;
            ScheduleRow& c = out.Rows[out.Count];
            c.Segment = static_cast<std::int16_t>(s);
            c.Parent = static_cast<std::int16_t>(segmentRow);
            c.Computer = 1;
            c.Level = s == 0 ? 1 : 2;
            c.Icon = PictureComputer;
            CopyText(c.Name, sizeof c.Name, computers[i].Address);
            // Each computer whose Role is not 2 overwrites ControllerRow, so the last one visited
            // wins: the lowest index on the highest segment that has one.
            if (computers[i].Role != 2) out.ControllerRow = out.Count;
            // The first computer found fixes the placement; segments run from 0 up, so any
            // computer on segment 0 gives PlacedUnderUps.
            if (out.Placement == PlacedNowhere)
                out.Placement = s == 0 ? PlacedUnderUps : PlacedUnderSegments;
            ++out.Count;
        }
    }
    for (int i = 0; i < out.Count; ++i) {
        ScheduleRow& r = out.Rows[i];
        // With computers under the segments, rows of segments 1 and up are selectable; otherwise,
        // PlacedNowhere included, only segment 0's row and its computers are.
        r.Selectable = out.Placement == PlacedUnderSegments ? r.Parent != 0 : r.Parent == 0;
        if (r.Selectable && out.Selected < 0) out.Selected = i;
    }
}

// A day out of range writes nothing and returns 0.
int SetDayOnRange(int on, int off, WeekBitmap& week, int day) {
    if (day < 0 || day >= WeekDays) return 0;
    on = ClampHalf(on);
    off = ClampHalf(off);
    int count = 0;
    for (int h = 0; h < HalfHoursPerDay; ++h) {
        // on equal to off gives no ON half-hour. Example on 40, off 12: half-hours 0..11 and
        // 40..47 are ON and 20 is returned.
        const bool value = on <= off ? (h >= on && h < off) : (h < off || h >= on);
        week.HalfHours[day][h] = value ? 1 : 0;
        count += value ? 1 : 0;
    }
    return count;
}

bool CheckScheduleRules(const WeekBitmap* weeks, int c, int n, ScheduleViolation* out) {
    // An out-of-range controller falls back to segment 0; an n of 1 or less checks nothing.
    if (c < 0 || c >= MaxSegments) c = 0;
    if (n > MaxSegments) n = MaxSegments;
    for (int d = 0; d < WeekDays; ++d) {
        for (int j = 0; j < HalfHoursPerDay; ++j) {
            // Half-hour 0 looks back to the day before's last one, and Sunday, day 0 as in
            // GetDayName, looks back to Saturday.
            const int pd = j > 0 ? d : (d > 0 ? d - 1 : WeekDays - 1);
            const int pj = j > 0 ? j - 1 : HalfHoursPerDay - 1;
            if (IsOn(weeks[c], pd, pj)) continue;
            // Segment 0 is never checked as k. Example: controller 1 OFF at Monday's half-hour 7,
            // segment 2 ON there and OFF at 8, reports segment 2, day 1, half-hour 8.
            for (int k = 1; k < n; ++k) {
                if (k == c) continue;
                if (IsOn(weeks[k], pd, pj) && !IsOn(weeks[k], d, j)) {
                    if (out) *out = {false, k, d, static_cast<unsigned>(j), -1};
                    return false;
                }
            }
        }
    }
    if (out) *out = {true, 0, 0, 0, -1};
    return true;
}

ScheduleViolation ApplyScheduleRows(const ScheduleRows& rows, WeekBitmap* weeks,
                                    int controllerSegment, int schedulableCount) {
    // Every segment starts wholly ON, so one without a selectable segment row goes out ON all
    // week.
    for (int s = 0; s < MaxSegments; ++s)
        std::memset(weeks[s].HalfHours, 1, sizeof weeks[s].HalfHours);
    for (int i = 0; i < rows.Count && i < ScheduleRowMax; ++i) {
        const ScheduleRow& r = rows.Rows[i];
        // Computer rows, unselectable rows and segments outside 0..MaxSegments-1 leave their weeks
        // untouched.
        if (!r.Selectable || r.Computer || r.Segment < 0 || r.Segment >= MaxSegments) continue;
        int count = 0;
        for (int d = 0; d < WeekDays; ++d)
            count += SetDayOnRange(r.On[d], r.Off[d], weeks[r.Segment], d);
        // A week with no ON half-hour stops the pass: later rows are not applied and the
        // controller rule is not checked.
        if (count == 0) return {false, r.Segment, -1, 0xffff, i};
    }
    ScheduleViolation v{};
    // CheckScheduleRules always fills v, with Ok true when no segment breaks the rule.
    CheckScheduleRules(weeks, controllerSegment, schedulableCount, &v);
    return v;
}

void FormatHalfHour(char* out, int size, int halfHour) {
    if (size <= 0) return;
    // 19 gives " 9:30" and 48 gives "24:00".
    const unsigned h = static_cast<unsigned>(ClampHalf(halfHour));
    std::snprintf(out, static_cast<std::size_t>(size), "%2u:%02u", h / 2, h % 2 ? 30u : 0u);
}

const char* GetDayName(int day) {
    static const char* const names[WeekDays] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
    // A day outside 0..WeekDays-1 gives an empty string.
    return day >= 0 && day < WeekDays ? names[day] : "";
}

// ---- Run times and delays that go out ------------------------------------------

void ApplyRunTimeRule(SegmentMinutes& runTimes, const SegmentTable& table,
                      const std::int16_t* computerSegments, int computerCount) {
    bool onZero = false;
    bool powers[MaxSegments] = {};
    for (int i = 0; i < computerCount; ++i) {
        const int s = computerSegments[i];
        if (s < 0 || s >= MaxSegments) continue;
        powers[s] = true;
        if (s == 0) onZero = true;
    }
    // Any other schedulable segment keeps the run time it came with.
    for (int s = 0; s < MaxSegments; ++s)
        if (onZero || powers[s] || !table.Schedulable[s]) runTimes.RunMinutes[s] = RunTimeNone;
}

void ApplyRestartRule(RestartDelays& delays, const SegmentTable& table) {
    // Segment 0 is included here, unlike in LongestRestartDelay.
    for (int s = 0; s < MaxSegments; ++s)
        if (!table.RestartCapable[s]) delays.DelaySeconds[s] = 0;
}

bool RestartSpinMaximum(int step, int* maximum) {
    // The top is the largest multiple of step not above 999, for example 990 for step 15, and 0
    // once step exceeds 999; maximum is not written when false is returned.
    if (step <= 0) return false;
    *maximum = step * (999 / step);
    return true;
}

int LongestRestartDelay(const SegmentTable& table, const RestartDelays& delays) {
    int longest = 0;
    // Negative delays never beat the starting 0.
    for (int s = 1; s < MaxSegments; ++s)
        if (table.RestartCapable[s] && delays.DelaySeconds[s] > longest)
            longest = delays.DelaySeconds[s];
    return longest;
}

// ---- Restart-delay chart --------------------------------------------------------

ChartScale ComputeChartScale(const ChartMetrics& m, int longestDelay) {
    ChartScale s{};
    // Example: a blank 6 pixels wide gives Width 600; a longest delay of 30 gives Span 81 s, K
    // 81000/600 = 135 ms per pixel and SpanEnd 81 s.
    s.Width = 100 * AtLeastOne(m.Blank);
    s.Span = (longestDelay > 60 ? longestDelay : 60) + 21;
    s.K = AtLeastOne(static_cast<int>((1000LL * s.Span) / s.Width));
    // K is rounded down, so SpanEnd can fall short of Span: with Width 700 and Span 81, K is 115
    // and SpanEnd 80.
    s.SpanEnd = static_cast<int>((static_cast<long long>(s.K) * s.Width) / 1000);
    return s;
}

void ChartRowText(char* out, int size, const ChartMetrics& m, const ChartScale& s, int segment,
                  int delay) {
    if (size <= 0) return;
    std::snprintf(out, static_cast<std::size_t>(size), "Load Segment %d", segment);
    // The name loses characters from its end until it fits NameColumn.
    int length = static_cast<int>(std::strlen(out));
    while (length > 0 && Width(m, out, length) > m.NameColumn) out[--length] = '\0';
    // A dot at a time until the name column is full; a guard for fonts
    // whose dots measure nothing.
    for (int guard = 0; guard < size && Width(m, out, length) < m.NameColumn; ++guard)
        if (!Append(out, size, length, '.')) break;
    if (delay < 0) delay = 0;
    // With K 135 and X 6, a 30 s delay gives 30500/135 = 225 pixels, then 37 X characters.
    long long bars = ((1000LL * delay + 500) / AtLeastOne(s.K)) / AtLeastOne(m.X);
    // A zero or negative delay still shows one X; appending stops when the buffer is full.
    if (bars < 1) bars = 1;
    for (long long i = 0; i < bars; ++i)
        if (!Append(out, size, length, 'X')) break;
}

void TimeScaleText(char* out, int size, const ChartMetrics& m, const ChartScale& s) {
    if (size <= 0) return;
    out[0] = '\0';
    int length = 0;
    const int k = AtLeastOne(s.K);
    const int blank = AtLeastOne(m.Blank), dot = AtLeastOne(m.Dot);
    // The label step grows a minute at a time until one step spans four widths of the digit 9;
    // with K 135, one minute is 444 pixels.
    int minutes = 1;
    while ((60000LL * minutes) / k < 4LL * AtLeastOne(m.Digit[9])) ++minutes;
    const int step = 60 * minutes;
    // x estimates the text's pixel position; starting one blank below zero, NameColumn 96 with
    // blank 6 gives 17 blanks.
    long long x = -blank;
    while (x < m.NameColumn && Append(out, size, length, ' ')) x += blank;
    for (int t = 0; t <= s.SpanEnd; t += step) {
        char label[16];
        std::snprintf(label, sizeof label, "%d", t / 60);
        const int labelWidth = DigitsWidth(m, label);
        // Each label is centred on its time: with K 135, NameColumn 96 and a digit 6 wide, label 1
        // at t 60 starts at 96 + 444 - 3 = 537.
        const long long at = m.NameColumn + (1000LL * t) / k - labelWidth / 2;
        while (x < at && Append(out, size, length, '.')) x += dot;
        // A label cut by a full buffer ends the whole text.
        for (const char* p = label; *p; ++p)
            if (!Append(out, size, length, *p)) return;
        x += labelWidth;
    }
    while (x < m.NameColumn + static_cast<long long>(s.Width) && Append(out, size, length, '.'))
        x += dot;
}

// ---- Load segment tree -----------------------------------------------------------

int BuildSegmentTree(const int* segmentRows, int segmentCount, const std::int16_t* computerSegments,
                     const char* const* names, int computerCount, int rowHeight, TreeRow* out,
                     int room) {
    int n = 0;
    // Rows stop at room, even within a segment's computers; the count returned is the rows
    // written.
    for (int i = 0; i < segmentCount && n < room; ++i) {
        const int seg = segmentRows[i];
        TreeRow& r = out[n++];
        r.Indent = seg == 0 ? 1 : rowHeight;
        r.Kind = TreeSegment;
        r.Value = seg;
        if (seg == 0) CopyText(r.Text, sizeof r.Text, "Entire UPS");
        else std::snprintf(r.Text, sizeof r.Text, "Load Segment %d", seg);
        // Computers keep their GroupList order, Value holding that index; null names gives empty
        // texts.
        for (int c = 0; c < computerCount && n < room; ++c) {
            if (computerSegments[c] != seg) continue;
            TreeRow& t = out[n++];
            t.Indent = seg == 0 ? rowHeight : 2 * rowHeight;
            t.Kind = TreeComputer;
            t.Value = c;
            CopyText(t.Text, sizeof t.Text, names ? names[c] : "");
        }
    }
    return n;
}

bool FindSegmentRowIn(const std::int16_t* computerSegments, int computerCount, int segment,
                      int* rows, int* count) {
    int n = 0;
    // rows, when given, must have room for every match; either output pointer may be null.
    for (int i = 0; i < computerCount; ++i)
        if (computerSegments[i] == segment) {
            if (rows) rows[n] = i;
            ++n;
        }
    if (count) *count = n;
    return n > 0;
}

int DropSegment(const TreeRow* rows, int count, int row, const std::int16_t* computerSegments,
                int computerCount) {
    if (row < 0 || row >= count) return -1;
    // A computer row gives that computer's current segment; a bad row or computer index gives -1.
    if (rows[row].Kind == TreeSegment) return rows[row].Value;
    const int c = rows[row].Value;
    return c >= 0 && c < computerCount ? computerSegments[c] : -1;
}

}  // namespace kvx
