// The Setup dialogs' rules that need no display: the custom port address,
// the device rows of a port pattern, the group timing chart (limits, bars
// and scale), the periodic log's size estimate and the access-code pair.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "xconsole/dialogs/node_requests.h"

namespace kvx {

// ---- Communications port ---------------------------------------------------

// Hex digits in any case shift in; anything else is skipped; 16 bits kept.
std::uint16_t ParseHexAddress(const char* text);

// The pattern comes from the network: it is used as a format only when it
// holds at most one conversion, an integer or character one (d i u o x X c,
// flags and a width of at most two digits), besides "%%"; else it is shown
// as it is. `pattern` is read within `patternSize` bytes.
bool IsSafePortPattern(const char* pattern, std::size_t patternSize);
// Row text: the pattern with the number, NUL terminated within `size`.
void FormatPortRow(char* out, std::size_t size, const char* pattern, std::size_t patternSize,
                   int number);

constexpr int PortRowMax = 256;
// Rows of the device list: LastPort - FirstPort + 1, none when the range
// is reversed or the pattern numbers nothing (no conversion, or not a safe
// one), at most PortRowMax.
int PortRowCount(const UpsSettings& s);
// The last row whose text equals the port name, -1 when none.
int FindPortRow(const UpsSettings& s);

// ---- Group shutdown timing -------------------------------------------------

struct SpinLimits {
    std::int32_t Minimum;
    std::int32_t Maximum;
};
struct RowLimits {
    SpinLimits Wink, Countdown, DownTime;
};

// The spin ranges for one row so that the controller (row 0) keeps the
// longest total: its spins cannot bring it below the longest member total,
// a member's cannot raise it above `controllerTotal`. No maximum is ever
// below its minimum.
RowLimits GroupTimingLimits(const GroupTimingRow* rows, int count, int row,
                            std::int32_t controllerTotal);
// Raises the controller's countdown to the smallest value whose total
// covers the longest member total (at most 999); true when it changed.
bool ExtendControllerCountdown(GroupTimingRow* rows, int count);

// Widths of the list font's characters, each at least 1.
struct ChartMetrics {
    int Blank;
    int Dot;
    int Digit[10];
};
// Text width in the list font.
using TextWidthFn = int (*)(const char* text, void* context);

struct ChartScale {
    std::int32_t NameWidth;   // N
    std::int32_t ChartWidth;  // W
    std::int32_t K;           // thousandths of a second per pixel, at least 1
    std::int32_t Span;        // seconds the chart spans
};
ChartScale MakeChartScale(const ChartMetrics& m, std::int32_t controllerTotal);

// A bar row: the node name from its first "(" (behind "+" for a member),
// cut or '.'-padded to the name width, then runs of '1', '2' and '3' for
// wink, countdown and down time, each at least one character.
void FormatTimingRow(char* out, std::size_t size, const char* nodeName, bool member,
                     const GroupTimingRow& r, const ChartMetrics& m, const ChartScale& sc,
                     TextWidthFn width, void* context);
// The minute scale above the bars.
void FormatTimingScale(char* out, std::size_t size, const ChartMetrics& m, const ChartScale& sc);

// ---- Periodic log ----------------------------------------------------------

// Kilobytes the log occupies: ((days + 1) x bytes per day / rate) >> 10 in
// 32-bit arithmetic; a rate of 0 counts as 1.
std::uint32_t LogSizeEstimate(std::uint32_t days, std::uint32_t bytesPerDay, std::uint32_t rate);

// ---- Access codes ----------------------------------------------------------

constexpr int AccessCodeEntryMax = 48;
// The pair message 3 carries: the console's scrambled code, then the new
// one (at most AccessCodeEntryMax characters of `plainNew`) scrambled.
void BuildAccessCodePair(AccessCodePair* out, const std::uint8_t* currentScrambled,
                         const char* plainNew);
// Whether a node goes into the network access-code list: it takes message
// 3, the console is authorised there, and it is no group member (members
// take their controller's code).
bool TakesAccessCodeChange(const SystemInfo& info);
// The nodes of `rows` (node indices, in order) that take the change; at most
// `capacity` of them into `out`. Their count.
int CollectAccessCodeNodes(const int* rows, int count, int* out, int capacity);

}  // namespace kvx
