/*
 * Holds the toolkit-free rules behind the setup dialogs: reading and checking port-name patterns,
 * spin limits that keep the group controller's total shutdown time at least as long as every
 * member's, a text bar chart of each row's timing with its minute scale, the log-size estimate and
 * the access-code pair. A row's total is Wink + 60 × Countdown + DownTime; row 0 is the controller
 * and rows from 1 are members. ChartScale.K is milliseconds per pixel, so a time of t seconds sits
 * at 1000·t / K pixels.
 */
#include "xconsole/dialogs/setup_rules.h"

#include <cstdio>
#include <cstring>

#include "common/scrambler.h"
#include "wire/message.h"
#include "xconsole/dialogs/setup_dialogs.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/node_table.h"

namespace kvx {

namespace {

// Every timing spin runs from 1 to 999.
constexpr std::int32_t kSpinMin = 1;
constexpr std::int32_t kSpinMax = 999;
constexpr int kPatternCopy = 80;
constexpr std::int32_t kTickMinutesMax = 100000;

// Any value outside 1 to 999 gives 1; -5 and 1200 both give 1.
std::int32_t OrOne(std::int64_t v) {
    return v < kSpinMin || v > kSpinMax ? kSpinMin : static_cast<std::int32_t>(v);
}

// Clamps to 0 to 999; -3 gives 0 and 1500 gives 999.
std::int32_t AtMost999(std::int64_t v) {
    return v > kSpinMax ? kSpinMax : static_cast<std::int32_t>(v < 0 ? 0 : v);
}

// A maximum below the minimum is raised to it, so Range(1, 0) gives 1 to 1.
SpinLimits Range(std::int32_t minimum, std::int32_t maximum) {
    return {minimum, maximum < minimum ? minimum : maximum};
}

std::int64_t Total(const GroupTimingRow& r) {
    return static_cast<std::int64_t>(r.Wink) + 60 * static_cast<std::int64_t>(r.Countdown) +
           r.DownTime;
}

// Looks only at member rows, from 1, within GroupListMax; gives 0 when there are none.
std::int64_t LongestMemberTotal(const GroupTimingRow* rows, int count) {
    std::int64_t longest = 0;
    for (int i = 1; i < count && i < GroupListMax; ++i)
        if (Total(rows[i]) > longest) longest = Total(rows[i]);
    return longest;
}

// Widths are at least 1, so the divisions that use them never divide by zero.
int Width(int w) { return w < 1 ? 1 : w; }

// Appends within the buffer; false once it is full.
bool Put(char* out, std::size_t size, std::size_t* len, char c) {
    // One byte is always kept for the NUL; when full, nothing is written and false is returned.
    if (*len + 1 >= size) return false;
    out[(*len)++] = c;
    out[*len] = '\0';
    return true;
}

}  // namespace

// Hex digits of either case accumulate and every other character is skipped, keeping only the last
// four digits: "0x3f8" gives 0x03F8 and "12345" gives 0x2345; null gives 0.
std::uint16_t ParseHexAddress(const char* text) {
    std::uint32_t value = 0;
    if (!text) return 0;
    for (const char* p = text; *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else continue;
        value = ((value << 4) | static_cast<std::uint32_t>(digit)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

namespace {

// The conversions of a pattern, or -1 when it holds one that is not a
// plain integer or character conversion.
int PortConversions(const char* pattern, std::size_t patternSize) {
    if (!pattern) return -1;
    const std::size_t n = strnlen(pattern, patternSize);
    int conversions = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (pattern[i] != '%') continue;
        // A doubled percent sign is literal text and is not counted.
        ++i;
        if (i < n && pattern[i] == '%') continue;
        while (i < n && std::strchr("-+ #0", pattern[i])) ++i;
        int digits = 0;
        while (i < n && pattern[i] >= '0' && pattern[i] <= '9') {
            ++i;
            if (++digits > 2) return -1;
        }
        if (i >= n || !std::strchr("diouxXc", pattern[i])) return -1;
        ++conversions;
    }
    return conversions;
}

}  // namespace

bool IsSafePortPattern(const char* pattern, std::size_t patternSize) {
    const int conversions = PortConversions(pattern, patternSize);
    // Zero or one plain conversion passes the check.
    return conversions >= 0 && conversions <= 1;
}

void FormatPortRow(char* out, std::size_t size, const char* pattern, std::size_t patternSize,
                   int number) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!pattern) return;
    char copy[kPatternCopy];
    // The pattern is copied into an 80-byte buffer that is cut and NUL-terminated, so formatting
    // never reads past the field.
    std::size_t n = strnlen(pattern, patternSize);
    if (n >= sizeof copy) n = sizeof copy - 1;
    std::memcpy(copy, pattern, n);
    copy[n] = '\0';
    // A pattern that fails the check is shown as literal text.
    if (!IsSafePortPattern(copy, sizeof copy)) {
        std::snprintf(out, size, "%s", copy);
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // number is the only argument; the check allowed at most one integer or character conversion.
    std::snprintf(out, size, copy, number);
#pragma GCC diagnostic pop
}

int PortRowCount(const UpsSettings& s) {
    // Every row would read the same (a bare prefix) or the pattern is no
    // safe format: no standard ports.
    if (PortConversions(s.PortPattern, sizeof s.PortPattern) != 1) return 0;
    // Ports FirstPort to LastPort inclusive, capped at PortRowMax; 1 to 4 gives 4 rows.
    const int rows = static_cast<int>(s.LastPort) - static_cast<int>(s.FirstPort) + 1;
    if (rows <= 0) return 0;
    return rows > PortRowMax ? PortRowMax : rows;
}

int FindPortRow(const UpsSettings& s) {
    // PortName gets a NUL in the copy even when it fills the whole field; the last row whose text
    // equals it wins, or -1 when none does.
    char name[sizeof s.PortName + 1];
    const std::size_t n = strnlen(s.PortName, sizeof s.PortName);
    std::memcpy(name, s.PortName, n);
    name[n] = '\0';
    int found = -1;
    for (int row = 0; row < PortRowCount(s); ++row) {
        char text[RowTextSize];
        FormatPortRow(text, sizeof text, s.PortPattern, sizeof s.PortPattern, s.FirstPort + row);
        if (std::strcmp(text, name) == 0) found = row;
    }
    return found;
}

RowLimits GroupTimingLimits(const GroupTimingRow* rows, int count, int row,
                            std::int32_t controllerTotal) {
    // Bad arguments leave every range at 1 to 999.
    RowLimits l = {{kSpinMin, kSpinMax}, {kSpinMin, kSpinMax}, {kSpinMin, kSpinMax}};
    if (!rows || row < 0 || row >= count || row >= GroupListMax) return l;
    const GroupTimingRow& r = rows[row];
    const std::int64_t w = r.Wink, c = r.Countdown, d = r.DownTime;
    // For the controller, each minimum is what that value must reach for the total to cover the
    // longest member total m, with the other two held; m 700, Wink 10 and DownTime 0 give a
    // Countdown of at least ceil(690/60) = 12.
    if (row == 0) {
        const std::int64_t m = LongestMemberTotal(rows, count);
        l.Wink = Range(OrOne(m - 60 * c - d), kSpinMax);
        const std::int64_t x = m - w - d;
        l.Countdown = Range(OrOne(x / 60 + (x % 60 != 0 ? 1 : 0)), kSpinMax);
        // Without down time, that spin keeps 1 to 999.
        if (d != 0) l.DownTime = Range(OrOne(m - w - 60 * c), kSpinMax);
        return l;
    }
    // For a member, each maximum keeps its total within the controller's t0, with the other two
    // held and rounding down; t0 600, Wink 10 and DownTime 0 give a Countdown of at most 590/60 =
    // 9.
    const std::int64_t t0 = controllerTotal;
    l.Wink = Range(kSpinMin, AtMost999(t0 - 60 * c - d));
    l.Countdown = Range(kSpinMin, AtMost999((t0 - w - d) / 60));
    if (d != 0) l.DownTime = Range(kSpinMin, AtMost999(t0 - w - 60 * c));
    return l;
}

// Raises only the controller's Countdown, to the fewest whole minutes that let its total reach the
// longest member's, capped at 999; longest 700, Wink 10, DownTime 0 and Countdown 5 give 12 and
// true. Gives false for fewer than two rows, a total already long enough, or a cap that allows no
// increase.
bool ExtendControllerCountdown(GroupTimingRow* rows, int count) {
    if (!rows || count < 2) return false;
    const std::int64_t longest = LongestMemberTotal(rows, count);
    if (Total(rows[0]) >= longest) return false;
    const std::int64_t x = longest - rows[0].Wink - rows[0].DownTime;
    std::int64_t minutes = x / 60 + (x % 60 != 0 ? 1 : 0);
    if (minutes > kSpinMax) minutes = kSpinMax;
    if (minutes <= rows[0].Countdown) return false;
    rows[0].Countdown = static_cast<std::uint16_t>(minutes);
    return true;
}

// The name column is 20 blanks wide and the chart 60 blanks; K is at least 1 and sized so the
// whole total fits. A blank of 6 gives ChartWidth 360; a total of 3599 gives K = 3600000/360 =
// 10000 and Span = 3600 seconds.
ChartScale MakeChartScale(const ChartMetrics& m, std::int32_t controllerTotal) {
    ChartScale s;
    const std::int64_t blank = Width(m.Blank);
    s.NameWidth = static_cast<std::int32_t>(20 * blank);
    s.ChartWidth = static_cast<std::int32_t>(60 * blank);
    const std::int64_t total = controllerTotal < 0 ? 0 : controllerTotal;
    std::int64_t k = (1000 * (total + 1)) / s.ChartWidth;
    if (k < 1) k = 1;
    s.K = static_cast<std::int32_t>(k);
    s.Span = static_cast<std::int32_t>((k * s.ChartWidth) / 1000);
    return s;
}

void FormatTimingRow(char* out, std::size_t size, const char* nodeName, bool member,
                     const GroupTimingRow& r, const ChartMetrics& m, const ChartScale& sc,
                     TextWidthFn width, void* context) {
    if (!out || size == 0) return;
    out[0] = '\0';
    std::size_t len = 0;
    const char* name = nodeName ? nodeName : "";
    const char* paren = std::strchr(name, '(');
    // The name is shown from its first '(' when it has one.
    if (paren) name = paren;
    if (member) Put(out, size, &len, '+');
    for (const char* p = name; *p && Put(out, size, &len, *p); ++p) {
    }
    // Fit the name column: cut, then pad with dots.
    while (len > 0 && width(out, context) > sc.NameWidth) out[--len] = '\0';
    while (width(out, context) < sc.NameWidth && Put(out, size, &len, '.')) {
    }

    const std::int64_t k = sc.K < 1 ? 1 : sc.K;
    const std::int64_t w1 = Width(m.Digit[1]), w2 = Width(m.Digit[2]), w3 = Width(m.Digit[3]);
    // Each run ends at the pixel of its running total, rounded by +500, in characters of that
    // digit's width, and is at least 1 character long; K 10000, Wink 30 and a width of 7 give 3
    // pixels, so 0 characters, raised to 1.
    std::int64_t a = ((1000 * static_cast<std::int64_t>(r.Wink) + 500) / k) / w1;
    if (a < 1) a = 1;
    std::int64_t used = a * w1;
    const std::int64_t toCountdown = static_cast<std::int64_t>(r.Wink) + 60 * r.Countdown;
    // The countdown run fills from the end of the wink run to the end of the countdown.
    std::int64_t b = (((1000 * toCountdown + 500) / k) - used) / w2;
    if (b < 1) b = 1;
    used += b * w2;
    std::int64_t c = 0;
    // A third run appears only for a nonzero down time.
    if (r.DownTime != 0) {
        c = (((1000 * Total(r) + 500) / k) - used) / w3;
        if (c < 1) c = 1;
    }
    // Each run stops early when the buffer is full.
    for (std::int64_t i = 0; i < a && Put(out, size, &len, '1'); ++i) {
    }
    for (std::int64_t i = 0; i < b && Put(out, size, &len, '2'); ++i) {
    }
    for (std::int64_t i = 0; i < c && Put(out, size, &len, '3'); ++i) {
    }
}

void FormatTimingScale(char* out, std::size_t size, const ChartMetrics& m, const ChartScale& sc) {
    if (!out || size == 0) return;
    out[0] = '\0';
    std::size_t len = 0;
    const std::int64_t k = sc.K < 1 ? 1 : sc.K;
    const std::int64_t blank = Width(m.Blank), dot = Width(m.Dot);
    std::int64_t minutes = 1;
    while ((60000 * minutes) / k < 4 * Width(m.Digit[9]) && minutes < kTickMinutesMax) ++minutes;
    const std::int64_t step = 60 * minutes;

    // Starting one blank back writes one space more than the name column holds: 21 spaces for a
    // column 20 blanks wide.
    std::int64_t x = -blank;
    while (x < sc.NameWidth && Put(out, size, &len, ' ')) x += blank;
    // Tick positions are measured from the start of the chart.
    x = 0;
    for (std::int64_t t = 0; t <= sc.Span; t += step) {
        char label[24];
        std::snprintf(label, sizeof label, "%lld", static_cast<long long>(t / 60));
        std::int64_t labelWidth = 0;
        // Labels hold only digits of the minute count, so each character indexes Digit.
        for (const char* p = label; *p; ++p) labelWidth += Width(m.Digit[*p - '0']);
        // Each label is centred on its tick at 1000·t / K pixels.
        const std::int64_t target = (1000 * t) / k - labelWidth / 2;
        while (x < target && Put(out, size, &len, '.')) x += dot;
        for (const char* p = label; *p; ++p)
            if (!Put(out, size, &len, *p)) return;
        x += labelWidth;
    }
    while (x < sc.ChartWidth && Put(out, size, &len, '.')) x += dot;
}

// Gives (days + 1) × bytesPerDay / rate in units of 1024, in unsigned 32-bit arithmetic, with a
// rate of 0 treated as 1; 29 days at 1024 bytes per day and rate 1 give 30.
std::uint32_t LogSizeEstimate(std::uint32_t days, std::uint32_t bytesPerDay, std::uint32_t rate) {
    if (rate == 0) rate = 1;
    return ((days + 1u) * bytesPerDay / rate) >> 10;
}

void BuildAccessCodePair(AccessCodePair* out, const std::uint8_t* currentScrambled,
                         const char* plainNew) {
    if (!out) return;
    // Zero-filled first; the current code is copied as given, in scrambled form, and the new plain
    // code is copied up to AccessCodeEntryMax bytes and then scrambled over all AccessCodeSize
    // bytes.
    std::memset(out, 0, sizeof *out);
    if (currentScrambled) std::memcpy(out->CurrentCode, currentScrambled, AccessCodeSize);
    if (plainNew) {
        const std::size_t n = strnlen(plainNew, AccessCodeEntryMax);
        std::memcpy(out->NewCode, plainNew, n);
    }
    ScrambleBuffer(out->NewCode, AccessCodeSize);
}

bool TakesAccessCodeChange(const SystemInfo& info) {
    // The node must list MsgSetAccessCode as supported, be authorised and not have NodeRole 2.
    return info.SupportedTypes[MsgSetAccessCode] != 0 && info.AuthorisedFlag != 0 &&
           info.NodeRole != 2;
}

int CollectAccessCodeNodes(const int* rows, int count, int* out, int capacity) {
    int kept = 0;
    // Stops at capacity; a null rows or out array gives 0.
    for (int i = 0; rows && out && i < count && kept < capacity; ++i) {
        const SystemInfo* info = ValidNode(rows[i]);
        if (info && TakesAccessCodeChange(*info)) out[kept++] = rows[i];
    }
    return kept;
}

}  // namespace kvx

namespace kvx {

bool g_ModemPortMode = false;
UpsSettings g_DefaultModemPort;

// RunShutdownTimingSetup shows these two together, once, when it has lengthened the controller's
// countdown.
const char* const MemberOutlastsControllerText =
    "A Member's total shutdown time exceeded the Controller's total shutdown time.";
const char* const ControllerExtendedText =
    "The Controller's Countdown time has been extended.\n"
    "The Controller MUST have the longest total shutdown time.\n"
    "Press Cancel to undo this change.";

}  // namespace kvx
