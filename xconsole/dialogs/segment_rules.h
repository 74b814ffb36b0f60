// The load-segment dialogs' rules without a display: the weekly schedule's
// rows, day pairs and the two rules it checks; the run times that go out;
// the restart-delay chart's scale, bars and time scale; the tree of
// segments and computers of the load segment configuration.
#pragma once
#include <cstdint>

#include "wire/segment_records.h"

namespace kvx {

// ---- Weekly schedule ----------------------------------------------------------

constexpr int ScheduleRowMax = 100;
constexpr int ScheduleNameSize = 81;
constexpr int PictureUps = 43;
constexpr int PictureSegment = 44;
constexpr int PictureComputer = 45;

struct ScheduleRow {
    std::int16_t Segment;  // 0: the whole UPS
    std::int16_t Parent;   // a segment row's own index; a computer's segment row
    std::uint8_t Computer;
    std::uint8_t Level;  // indent: 0, 1 or 2
    std::int32_t Icon;
    std::uint8_t Selectable;
    char Name[ScheduleNameSize];
    std::int16_t On[WeekDays];   // half-hour 0..48
    std::int16_t Off[WeekDays];  // half-hour 0..48
};

enum ComputerPlacement : int { PlacedNowhere = 0, PlacedUnderUps, PlacedUnderSegments };

// What the rows need of one group computer (a GroupList row).
struct ScheduleComputer {
    int Segment;
    int Role;             // NodeRole of its SystemInfo; 2 is a member
    const char* Address;  // its NetworkAddressText, terminated
};

struct ScheduleRows {
    ScheduleRow Rows[ScheduleRowMax];
    int Count;
    int ControllerRow;  // -1: none
    int Placement;
    int Selected;  // first selectable row, -1 when none
};

// The Goes-ON and OFF half-hours of one day's 48 half-hour bytes.
void DeriveDayPair(const std::uint8_t* halfHours, std::int16_t* on, std::int16_t* off);

// Rows for segments 0..presentCount-1, each followed by its computers in
// reverse order of `computers`; pairs derived from `weeks`.
void BuildScheduleRows(const WeekBitmap* weeks, int presentCount, const ScheduleComputer* computers,
                       int computerCount, ScheduleRows& out);

// Writes one day of a week (on > off: on across midnight); the number of
// ON half-hours of that day.
int SetDayOnRange(int on, int off, WeekBitmap& week, int day);

struct ScheduleViolation {
    bool Ok;
    int Segment;
    int Day;            // -1: the whole week
    unsigned HalfHour;  // 0xffff: the whole week
    int Row;            // the row found wholly OFF, else -1
};

// The controller rule over the copies: no segment 1..n-1 but the
// controller's may go OFF at a half-hour whose previous one (across
// midnight and from Saturday into Sunday) finds the controller's OFF.
bool CheckScheduleRules(const WeekBitmap* weeks, int controllerSegment, int schedulableCount,
                        ScheduleViolation* out);

// Every copy rebuilt wholly ON, then each selectable segment row's week
// applied; a week without an ON half-hour breaks the first rule, else the
// controller rule is checked.
ScheduleViolation ApplyScheduleRows(const ScheduleRows& rows, WeekBitmap* weeks,
                                    int controllerSegment, int schedulableCount);

// "%2u:%02u" of a half-hour (48 is 24:00).
void FormatHalfHour(char* out, int size, int halfHour);
const char* GetDayName(int day);

// ---- Run times and delays that go out ------------------------------------------

// Segments powering a computer run to the end (RunTimeNone), every segment
// when a computer is on segment 0, and so do segments that cannot be
// scheduled.
void ApplyRunTimeRule(SegmentMinutes& runTimes, const SegmentTable& table,
                      const std::int16_t* computerSegments, int computerCount);
// Segments without a restart delay go out with delay 0.
void ApplyRestartRule(RestartDelays& delays, const SegmentTable& table);

// The restart-delay spin's top: step x (999 / step); false for step 0,
// which leaves the spin off.
bool RestartSpinMaximum(int step, int* maximum);

// The largest delay of segments 1..63 with a restart delay; 0 for none.
int LongestRestartDelay(const SegmentTable& table, const RestartDelays& delays);

// ---- Restart-delay chart --------------------------------------------------------

struct ChartMetrics {
    int Blank, Dot, X;
    int Digit[10];
    int NameColumn;  // "Load Segment 999" and two blanks
    // Width of a text in the list's font.
    int (*TextWidth)(const char* text, int length, void* data);
    void* Data;
};

struct ChartScale {
    int Width;  // W, 100 blanks
    int Span;   // T seconds
    int K;      // milliseconds per pixel, at least 1
    int SpanEnd;
};

ChartScale ComputeChartScale(const ChartMetrics& m, int longestDelay);
// A chart row: the name fitted to the name column, then the delay's bar.
void ChartRowText(char* out, int size, const ChartMetrics& m, const ChartScale& s, int segment,
                  int delay);
// The minute scale over the chart.
void TimeScaleText(char* out, int size, const ChartMetrics& m, const ChartScale& s);

// ---- Load segment tree -----------------------------------------------------------

constexpr int TreeTextSize = 52;
enum TreeKind : int { TreeSegment = 0, TreeComputer = 1 };

struct TreeRow {
    int Indent;
    int Kind;
    int Value;  // the segment number, or the computer's GroupList row
    char Text[TreeTextSize];
};

// Each segment row followed by the computers on it (in GroupList order).
// `names[i]` is computer i's node line; at most `room` rows; the count.
int BuildSegmentTree(const int* segmentRows, int segmentCount, const std::int16_t* computerSegments,
                     const char* const* names, int computerCount, int rowHeight, TreeRow* out,
                     int room);

// The GroupList rows whose computer segment is `segment`, in order; true
// when there is one.
bool FindSegmentRowIn(const std::int16_t* computerSegments, int computerCount, int segment,
                      int* rows, int* count);

// The segment a dragged computer takes when dropped on tree row `row`.
int DropSegment(const TreeRow* rows, int count, int row, const std::int16_t* computerSegments,
                int computerCount);

}  // namespace kvx
