// The periodic-log graph without its widgets: the settings file
// kvxgraph.ini, the 700 pixel columns the log's records fall into, the
// zoom table and its tick rules, the layout of the drawing area and the
// numbers every drawing routine works from. The dialog and its loop
// (graph_dialog.cpp) draw and send what these decide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/log_records.h"

namespace kvx {

constexpr int GraphChannels = 5;
constexpr int GraphColumnCount = 700;
constexpr int GraphSettingsSize = 84;
constexpr int GraphZoomLevels = 11;
constexpr int GraphMaxTicks = 100;
constexpr int GraphLinkGapSeconds = 3600;
constexpr int GraphPollSeconds = 15;
constexpr int GraphColourCount = 16;

#pragma pack(push, 1)
struct GraphSettings {
    std::uint8_t Shown[GraphChannels];   // 0
    std::uint8_t Reserved5[3];           // 5
    std::int32_t Bottom[GraphChannels];  // 8, hundredths
    std::int32_t Span[GraphChannels];    // 28, hundredths
    std::int32_t LeftAxis;               // 48, channel or -1
    std::int32_t RightAxis;              // 52
    std::int32_t FailuresAsBackground;   // 56
    std::int32_t ZoomLevel;              // 60
    std::int32_t Colour[GraphChannels];  // 64, palette index
};
#pragma pack(pop)
static_assert(sizeof(GraphSettings) == GraphSettingsSize);
static_assert(offsetof(GraphSettings, Bottom) == 8);
static_assert(offsetof(GraphSettings, Span) == 28);
static_assert(offsetof(GraphSettings, LeftAxis) == 48);
static_assert(offsetof(GraphSettings, ZoomLevel) == 60);
static_assert(offsetof(GraphSettings, Colour) == 64);

// Column flags and state bits.
constexpr std::uint8_t ColumnHasSamples = 0x01;
constexpr std::uint8_t ColumnFailureMark = 0x04;
constexpr std::uint8_t ColumnStopMask = 0x30;  // 1 stopped, 2 turned off, 3 shutting down
constexpr std::uint8_t StatePowerKnown = 0x02;
constexpr std::uint8_t StatePowerFailed = 0x04;
constexpr std::uint8_t StateLoggingKnown = 0x08;
constexpr std::uint8_t StateLoggingMask = 0x30;  // 0 running, 1 stopped, 2 off, 3 shutting down

struct GraphColumn {
    std::uint8_t Flags;
    std::uint8_t State;
    std::uint8_t Redraw;
    std::uint8_t HasValue;  // bit c: channel c had a reading in this column
    std::int32_t Link;
    std::int32_t Count;
    std::int32_t Minimum[GraphChannels];
    std::int32_t Maximum[GraphChannels];
    std::int32_t First[GraphChannels];
    std::int32_t Last[GraphChannels];
    std::int32_t Earliest;
    std::int32_t Latest;
};

// Redraw flags.
constexpr unsigned RedrawNewColumns = 0x01;
constexpr unsigned RedrawPlot = 0x02;
constexpr unsigned RedrawFrames = 0x04;
constexpr unsigned RedrawTimeLabels = 0x08;
constexpr unsigned RedrawLeftLabels = 0x10;
constexpr unsigned RedrawRightLabels = 0x20;
constexpr unsigned RedrawClickHint = 0x80;
constexpr unsigned RedrawAxisFields = 0x100;

struct ZoomRow {
    std::int32_t Span;  // seconds
    std::int32_t Step;  // seconds
    bool DateLabels;
    std::uint8_t Rules[3];
    std::uint8_t Flags;  // bit 0 zoom out allowed, bit 1 zoom in allowed
};
extern const ZoomRow g_ZoomTable[GraphZoomLevels];

struct TickMark {
    std::int32_t Time;
    std::int32_t Second, Minute, Hour, Day, Month, Year, Weekday;
    std::uint8_t Rules;  // bit 0 rule 1, bit 1 rule 2, bit 2 rule 3
};

struct GraphRect {
    int Top, Bottom, Left, Right;
};

struct GraphLayout {
    GraphRect Strip, LeftLabels, RightLabels, Plot, Scale;
    int RowHeight;   // RH
    int TickLength;  // T
    int CharWidth, LineHeight, Cell;
};

struct GraphView {
    GraphSettings Settings;
    GraphLayout Layout;
    int Width;         // plot columns W
    std::int64_t End;  // E
    std::int64_t Earliest, Latest;
    std::int64_t MonitorTime;
    std::int64_t KeepDays;
    int ColumnsInUse;
    std::int32_t SeenMin[GraphChannels], SeenMax[GraphChannels];
    GraphColumn Columns[GraphColumnCount];
    TickMark Ticks[GraphMaxTicks];
    int TickCount;
    bool TicksComplete;
    std::int64_t NextDataTime, NextDateTime;
    std::time_t NextPoll;
    int DateSlot, DataSlot, ClearSlot;
    bool DateStale, DataStale;
    bool Reload, CloseRequested, ClearRequested, Clearing;
    bool DataComplete, DatesComplete, ScrollToUpdate;
    bool Opening;  // field changes do not store settings meanwhile
    unsigned Redraw;
    DataLogPage DataPage;
    DateStampTable Dates;
};

// Command 73: runs the graph of the selected node's daily data log until
// its dialog is closed.
void OpenPeriodicLogGraph();

const ZoomRow& CurrentZoom(const GraphView& v);

// ---- Settings ----

void SetGraphDefaults(GraphSettings* s);
// Takes the bytes of kvxgraph.ini field by field: a field outside its
// range (or a span of 0 or less) takes its default; bytes missing at the
// end leave the defaults.
void DecodeGraphSettings(const std::uint8_t* bytes, std::size_t n, GraphSettings* s);
// kvxgraph.ini beside the program (its path up to the last '/'), or in the
// current directory for a bare name. False when it does not fit.
bool GraphSettingsPath(const char* programPath, char* out, std::size_t size);
// Defaults when the file cannot be read.
void ReadGraphSettings(const char* path, GraphSettings* s);
// Through a temporary file beside it and a rename; never through a link.
// True when written.
bool WriteGraphSettings(const char* path, const GraphSettings& s);

// ---- Columns ----

void ResetGraphData(GraphView* v);
// -1 outside E - span .. E.
int TimeToColumn(const GraphView& v, std::int64_t t);
void MarkDataEnd(GraphView* v, int column);
void UpdateChannelRange(GraphView* v, int column, int channel, std::int32_t value, bool asFirst,
                        bool asLast);
void AddLogSample(GraphView* v, const DataLogSample& sample);

// ---- View ----

// t raised to the next multiple of step; a multiple is raised by a whole
// step unless `keepMultiple`.
std::int64_t RaiseToStep(std::int64_t t, std::int64_t step, bool keepMultiple);
std::int64_t LowerToStep(std::int64_t t, std::int64_t step);
// The opening's view: zoom row, E, earliest and latest times.
void StartGraphView(GraphView* v, std::int64_t monitorTime, std::int64_t keepDays);
// The view changes; each returns false when nothing changed. They set
// reload and the redraw flags.
bool GraphZoomIn(GraphView* v);
bool GraphZoomOut(GraphView* v);
// A click at x in the drawing area (P.left .. P.right included).
bool GraphClick(GraphView* v, int x);
void GraphScrollTo(GraphView* v, std::int64_t value);
// Step 4 of a pass: starts the reading of the view anew.
void ReloadGraphView(GraphView* v, std::time_t now);
// Fills the 40 times of the next date request.
void FillDateRequest(GraphView* v);
// Takes a data page answer; `ok` false after a failed request.
void TakeDataPage(GraphView* v, const DataLogPage& page, bool ok, std::time_t now);
// Scroll bar step 6: true when the scroll bar is to be set now, to
// minimum Earliest, maximum Latest, slider span.
bool GraphScrollBarDue(GraphView* v);

// ---- Ticks ----

bool MatchTickRule(const DateStamp& e, std::uint8_t rule);
// True when the ticks of the view are complete.
bool BuildTickMarks(GraphView* v, const DateStampTable& table);

// ---- Layout and drawing numbers ----

void ComputeGraphLayout(GraphLayout* l, int wd, int hd, int charWidth, int lineHeight, int cell);
int ValueToRow(const GraphView& v, std::int64_t value, int channel);
// The label step of an axis (hundredths), 0 when it has no labels.
std::int32_t ValueLabelStep(std::int32_t span);
// "Auto": bottom and span from the seen minimum and maximum.
void AutoScale(std::int32_t seenMin, std::int32_t seenMax, std::int32_t* bottom,
               std::int32_t* span);
// Re-picks the axis channels after channel c was shown or hidden; returns
// the redraw flags it raised.
unsigned RepickAxes(GraphSettings* s, int channel);
// The channel at position `index` among the shown ones, -1 when none.
int ShownChannelAt(const GraphSettings& s, int index);
// The position of a channel among the shown ones, -1 when hidden.
int ShownChannelPosition(const GraphSettings& s, int channel);
int ShownChannelCount(const GraphSettings& s);

// Carried state of the plot walk: power failed and the logging state.
struct PlotCarry {
    bool PowerFailed;
    int Logging;  // 0 running
};
// Background palette index of column i, and whether red failure marks go
// over it; then `carry` takes the column's state.
int PlotColumnBackground(const GraphView& v, int i, const PlotCarry& carry, bool* failure);
void CarryColumnState(const GraphColumn& c, PlotCarry* carry);

// Label texts.
void FormatTickLabel(const TickMark& t, bool dateLabels, char* out, std::size_t size);
void FormatDateLine(const TickMark& t, bool dateLabels, char* out, std::size_t size);

}  // namespace kvx
