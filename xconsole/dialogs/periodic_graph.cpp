/*
 * Turns a node's daily data log into per-pixel-column summaries and keeps the graph's view state,
 * with no widgets involved. Settings come from a packed 84-byte file, each field range-checked
 * against defaults, and are written back through a temporary file and a rename. StartGraphView
 * sets the view end E. Zooming, clicking and scrolling move E and set Reload. ReloadGraphView then
 * clears the columns and rewinds both request cursors, which FillDateRequest and TakeDataPage
 * advance. AddLogSample bins each sample into a column and links it to sampled neighbours,
 * BuildTickMarks turns date stamps into ticks, and the layout and row functions give the drawing
 * numbers.
 */
#include "xconsole/dialogs/periodic_graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"

namespace kvx {

// Indexed by ZoomLevel. Each row holds the span shown across the plot and the step E stays aligned
// to (both in seconds), whether tick labels are dates, and the three rule bytes MatchTickRule
// tries. Level 1 (3600 s span, 60 s step) is the default and the fallback.
const ZoomRow g_ZoomTable[GraphZoomLevels] = {
    {1800, 60, false, {0x21, 0x25, 0x61}, 1},     {3600, 60, false, {0x21, 0x2a, 0x61}, 3},
    {7200, 300, false, {0x25, 0x2f, 0x61}, 3},    {10800, 300, false, {0x25, 0x34, 0x61}, 3},
    {21600, 600, false, {0x2a, 0x41, 0x61}, 3},   {43200, 900, false, {0x2f, 0x42, 0x61}, 3},
    {86400, 1800, false, {0x3e, 0x43, 0x61}, 3},  {172800, 3600, false, {0x41, 0x46, 0x61}, 3},
    {259200, 3600, false, {0x41, 0x48, 0x61}, 3}, {604800, 3600, true, {0x46, 0x61, 0xa1}, 3},
    {2678400, 3600, true, {0x61, 0x87, 0xa1}, 2},
};

namespace {

// Indexed by channel. Used by SetGraphDefaults and kept whenever the file's field is missing or
// rejected. Bottoms and spans are in hundredths; colours are palette indices below
// GraphColourCount.
constexpr std::int32_t kBottomDefaults[GraphChannels] = {10000, 10000, 1000, 5000, 0};
constexpr std::int32_t kSpanDefaults[GraphChannels] = {2500, 2500, 2000, 2000, 50000};
constexpr std::int32_t kColourDefaults[GraphChannels] = {10, 11, 9, 13, 12};
// Channel 3 is the only channel hidden by default.
constexpr std::uint8_t kShownDefaults[GraphChannels] = {1, 1, 1, 0, 1};
// The largest scale the spin fields reach, in hundredths.
constexpr std::int32_t kScaleLimit = 3200000;
// The margin m, in pixels, that ComputeGraphLayout builds every rectangle from.
constexpr int kMargin = 3;

// Copies the four bytes at offset in native byte order only when all of them lie within the first
// n. Otherwise it returns 0 with *present false, so a short file leaves the later fields at their
// defaults.
std::int32_t ReadI32(const std::uint8_t* bytes, std::size_t n, std::size_t offset, bool* present) {
    std::int32_t v = 0;
    *present = offset + sizeof v <= n;
    if (*present) std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// Keeps the remainder in 0..step-1 even for negative t, because C++ % truncates toward zero:
// FloorMod(-70, 60) gives -10 + 60 = 50.
std::int64_t FloorMod(std::int64_t t, std::int64_t step) {
    const std::int64_t r = t % step;
    return r < 0 ? r + step : r;
}

// Reload asks the dialog's loop to restart reading; ReloadGraphView clears it again. The flags add
// to any redraw already pending.
void SetReload(GraphView* v, unsigned flags) {
    v->Reload = true;
    v->Redraw |= flags;
}

bool HasStop(const GraphColumn& c) { return (c.Flags & ColumnStopMask) != 0; }

// Records stop code 1, 2 or 3 in bits 4-5 of both bytes. State drops power-failed and marks power
// and logging as known. Flags keeps the code so HasStop ends the link searches at this column.
void SetStop(GraphColumn* c, int logging) {
    c->State = static_cast<std::uint8_t>((c->State & ~(StatePowerFailed | StateLoggingMask)) |
                                         StatePowerKnown | StateLoggingKnown | (logging << 4));
    c->Flags = static_cast<std::uint8_t>((c->Flags & ~ColumnStopMask) | (logging << 4));
}

}  // namespace

const ZoomRow& CurrentZoom(const GraphView& v) {
    int level = v.Settings.ZoomLevel;
    // An out-of-range ZoomLevel reads as level 1, so callers can index the table without checking
    // the settings first.
    if (level < 0 || level >= GraphZoomLevels) level = 1;
    return g_ZoomTable[level];
}

// ---- Settings ----

void SetGraphDefaults(GraphSettings* s) {
    // The memset zeroes Reserved5 and anything the loop leaves unset.
    std::memset(s, 0, sizeof *s);
    for (int c = 0; c < GraphChannels; ++c) {
        s->Shown[c] = kShownDefaults[c];
        s->Bottom[c] = kBottomDefaults[c];
        s->Span[c] = kSpanDefaults[c];
        s->Colour[c] = kColourDefaults[c];
    }
    // Both axis channels, 0 and 2, are shown by default, so RepickAxes finds nothing to move.
    s->LeftAxis = 0;
    s->RightAxis = 2;
    s->FailuresAsBackground = 0;
    s->ZoomLevel = 1;
}

void DecodeGraphSettings(const std::uint8_t* bytes, std::size_t n, GraphSettings* s) {
    // Starts from the defaults, so any field that is absent or rejected keeps its default. Each
    // field is read at its offset in the packed layout.
    SetGraphDefaults(s);
    bool present = false;
    // The reserved bytes go back to the file as they came.
    for (std::size_t k = 0; k < sizeof s->Reserved5; ++k)
        if (n > 5 + k) s->Reserved5[k] = bytes[5 + k];
    // Shown takes only 0 or 1, bottom takes 0..kScaleLimit, span must be positive, and colour must
    // lie below GraphColourCount. For example, a 20-byte file supplies Shown, Reserved5 and
    // Bottom[0..2] (offsets 8, 12 and 16, ending at 20); everything else stays default.
    for (std::size_t c = 0; c < GraphChannels; ++c) {
        if (c < n && bytes[c] <= 1) s->Shown[c] = bytes[c];
        const std::int32_t bottom =
            ReadI32(bytes, n, offsetof(GraphSettings, Bottom) + 4 * c, &present);
        if (present && bottom >= 0 && bottom <= kScaleLimit) s->Bottom[c] = bottom;
        const std::int32_t span =
            ReadI32(bytes, n, offsetof(GraphSettings, Span) + 4 * c, &present);
        if (present && span > 0 && span <= kScaleLimit) s->Span[c] = span;
        const std::int32_t colour =
            ReadI32(bytes, n, offsetof(GraphSettings, Colour) + 4 * c, &present);
        if (present && colour >= 0 && colour < GraphColourCount) s->Colour[c] = colour;
    }
    std::int32_t v = ReadI32(bytes, n, offsetof(GraphSettings, LeftAxis), &present);
    // An axis may be -1 (no axis) or any channel.
    if (present && v >= -1 && v < GraphChannels) s->LeftAxis = v;
    v = ReadI32(bytes, n, offsetof(GraphSettings, RightAxis), &present);
    if (present && v >= -1 && v < GraphChannels) s->RightAxis = v;
    v = ReadI32(bytes, n, offsetof(GraphSettings, FailuresAsBackground), &present);
    if (present && (v == 0 || v == 1)) s->FailuresAsBackground = v;
    v = ReadI32(bytes, n, offsetof(GraphSettings, ZoomLevel), &present);
    if (present && v >= 0 && v < GraphZoomLevels) s->ZoomLevel = v;
}

bool GraphSettingsPath(const char* programPath, char* out, std::size_t size) {
    static const char kName[] = "kvxgraph.ini";
    // dir counts the characters up to and including the last '/', or is 0 with no slash or a null
    // path. sizeof kName includes the terminator, so out ends terminated. For example,
    // "/opt/kvx/console" gives dir 9 and "/opt/kvx/kvxgraph.ini", which needs size 22.
    const char* slash = programPath ? std::strrchr(programPath, '/') : nullptr;
    const std::size_t dir = slash ? static_cast<std::size_t>(slash - programPath) + 1 : 0;
    if (dir + sizeof kName > size) return false;
    std::memcpy(out, programPath, dir);
    std::memcpy(out + dir, kName, sizeof kName);
    return true;
}

void ReadGraphSettings(const char* path, GraphSettings* s) {
    std::uint8_t bytes[GraphSettingsSize];
    std::size_t n = 0;
    // Reads at most GraphSettingsSize bytes, looping because read may return fewer, and stops at
    // end of file or on error. If the open fails, n stays 0 and every field decodes to its
    // default.
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd >= 0) {
        while (n < sizeof bytes) {
            const ssize_t got = read(fd, bytes + n, sizeof bytes - n);
            if (got <= 0) break;
            n += static_cast<std::size_t>(got);
        }
        close(fd);
    }
    DecodeGraphSettings(bytes, n, s);
}

bool WriteGraphSettings(const char* path, const GraphSettings& s) {
    char temp[PathSize];
    // The temporary name is path plus a six-character mkstemp suffix, which keeps it in the same
    // directory as path so the rename stays within one file system.
    const int len = std::snprintf(temp, sizeof temp, "%s.XXXXXX", path);
    if (len < 0 || len >= static_cast<int>(sizeof temp)) return false;
    const int fd = mkstemp(temp);
    if (fd < 0) return false;
    // Writes the raw packed struct in one call; a short write counts as failure.
    bool ok = fchmod(fd, 0644) == 0 && write(fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    // close's result counts as well, since a write error can first show there; a failed write
    // keeps ok false.
    ok = close(fd) == 0 && ok;
    // The rename replaces whatever the name was, a link included, without
    // writing through it.
    if (ok) ok = rename(temp, path) == 0;
    // On any failure the temporary file is removed and the old settings file stays as it was.
    if (!ok) unlink(temp);
    return ok;
}

// ---- Columns ----

void ResetGraphData(GraphView* v) {
    // The extremes start inverted, so the first value sets both. AutoScale recognises an empty
    // view by min > max.
    v->ColumnsInUse = 0;
    for (int c = 0; c < GraphChannels; ++c) {
        v->SeenMin[c] = INT32_MAX;
        v->SeenMax[c] = INT32_MIN;
    }
    for (GraphColumn& col : v->Columns) {
        std::memset(&col, 0, sizeof col);
        // Every column is marked for redraw and left unlinked, with Earliest and Latest inverted
        // in the same way.
        col.Redraw = 1;
        col.Link = -1;
        for (int c = 0; c < GraphChannels; ++c) {
            col.Minimum[c] = INT32_MAX;
            col.Maximum[c] = INT32_MIN;
        }
        col.Earliest = INT32_MAX;
        col.Latest = 0;
    }
}

int TimeToColumn(const GraphView& v, std::int64_t t) {
    const std::int64_t span = CurrentZoom(v).Span;
    // Maps End - span .. End linearly onto columns 0..Width-1, truncating. With Width 700, span
    // 3600 and End 7200: t 3600 gives 0, t 5400 gives 699*1800/3600 = 349, and t 7200 gives 699.
    if (v.Width <= 0 || t > v.End || t < v.End - span) return -1;
    return static_cast<int>((static_cast<std::int64_t>(v.Width) - 1) * (span + t - v.End) / span);
}

void MarkDataEnd(GraphView* v, int column) {
    // Moves ColumnsInUse forward only, clamped to the plot width and the column array.
    if (column > v->Width - 1) column = v->Width - 1;
    if (column > GraphColumnCount - 1) column = GraphColumnCount - 1;
    if (column < 0 || column <= v->ColumnsInUse) return;
    v->ColumnsInUse = column;
    v->Redraw |= RedrawNewColumns;
    v->Columns[column].Redraw = 1;
    // When the new last column has no samples, earlier columns are also marked for redraw, back to
    // and including the nearest column that has samples.
    if (v->Columns[column].Flags & ColumnHasSamples) return;
    for (int j = column - 1; j >= 0; --j) {
        v->Columns[j].Redraw = 1;
        if (v->Columns[j].Flags & ColumnHasSamples) break;
    }
}

void UpdateChannelRange(GraphView* v, int column, int channel, std::int32_t value, bool asFirst,
                        bool asLast) {
    // An out-of-range column or channel is ignored. The view-wide extremes feed AutoScale. First
    // and Last change only when the caller says this value is the column's earliest or latest so
    // far.
    if (column < 0 || column >= GraphColumnCount || channel < 0 || channel >= GraphChannels) return;
    GraphColumn& col = v->Columns[column];
    if (value < v->SeenMin[channel]) v->SeenMin[channel] = value;
    if (value > v->SeenMax[channel]) v->SeenMax[channel] = value;
    if (value < col.Minimum[channel]) col.Minimum[channel] = value;
    if (value > col.Maximum[channel]) col.Maximum[channel] = value;
    if (asFirst) col.First[channel] = value;
    if (asLast) col.Last[channel] = value;
    col.HasValue = static_cast<std::uint8_t>(col.HasValue | (1u << channel));
}

void AddLogSample(GraphView* v, const DataLogSample& sample) {
    // Samples outside the view, or past the column array, are dropped.
    const int i = TimeToColumn(*v, sample.Time);
    if (i < 0 || i >= GraphColumnCount) return;
    MarkDataEnd(v, i);
    GraphColumn& col = v->Columns[i];
    const std::int32_t t = sample.Time;
    // These are captured before the update, so the channel loop can tell whether this sample is
    // the column's earliest or latest.
    const std::int32_t earliest = col.Earliest;
    const std::int32_t latest = col.Latest;
    const bool hadSamples = (col.Flags & ColumnHasSamples) != 0;
    if (t < col.Earliest) col.Earliest = t;
    if (t > col.Latest) col.Latest = t;
    col.Redraw = 1;

    // The input-voltage value doubles as an event marker. The marker values change only State or
    // Flags and are not counted as samples.
    const std::int32_t mark = sample.Values[SampleInputVoltage];
    switch (mark) {
        // Log start: power good and logging running (code 0), both known.
        case SampleLogStarted:
            col.State =
                static_cast<std::uint8_t>((col.State & ~(StatePowerFailed | StateLoggingMask)) |
                                          StatePowerKnown | StateLoggingKnown);
            return;
        case SampleLogStopped: SetStop(&col, 1); return;
        case SamplePowerFailure:
            col.State |= StatePowerKnown | StatePowerFailed;
            // The failure mark stays in Flags, and PlotColumnBackground reads it.
            col.Flags |= ColumnFailureMark;
            return;
        case SamplePowerRestored:
            col.State =
                static_cast<std::uint8_t>((col.State & ~StatePowerFailed) | StatePowerKnown);
            return;
        case SampleLogTurnedOff: SetStop(&col, 2); return;
        case SampleShuttingDown: SetStop(&col, 3); return;
        default: break;
    }
    // A missing input reading is still a sample; other negatives are not.
    if (mark < 0 && mark != SampleNoData) return;

    col.Flags |= ColumnHasSamples;
    // A real sample means logging is running in this column.
    col.State = static_cast<std::uint8_t>((col.State & ~StateLoggingMask) | StateLoggingKnown);
    ++col.Count;
    for (int c = 0; c < GraphChannels; ++c) {
        const std::int32_t value = sample.Values[c];
        if (value < 0) continue;  // no reading of this channel
        const bool had = hadSamples && (col.HasValue & (1u << c));
        // If channel c already spans times 100..160 in this column, a sample at 130 changes
        // neither First nor Last, while one at 90 changes only First.
        UpdateChannelRange(v, i, c, value, !had || t < earliest, !had || t > latest);
    }

    // Links this column back to the nearest earlier sampled column, if that column's Latest is
    // within GraphLinkGapSeconds and no stop lies between. A stop column ends the search even when
    // it has samples. For example, with t 4500 a Latest of 1000 links (1000 > 900), but with t
    // 4700 it does not. Every column passed is redrawn.
    if (col.Link != -1 || i == 0) return;
    for (int j = i - 1; j >= 0; --j) {
        GraphColumn& back = v->Columns[j];
        back.Redraw = 1;
        if (HasStop(back)) break;
        if (back.Flags & ColumnHasSamples) {
            if (back.Latest > static_cast<std::int64_t>(t) - GraphLinkGapSeconds) col.Link = j;
            break;
        }
    }
    // The same search forward, up to ColumnsInUse: the next sampled column links back to this one.
    for (int j = i + 1; j <= v->ColumnsInUse && j < GraphColumnCount; ++j) {
        GraphColumn& ahead = v->Columns[j];
        ahead.Redraw = 1;
        if (HasStop(ahead)) break;
        if (ahead.Flags & ColumnHasSamples) {
            if (ahead.Earliest < static_cast<std::int64_t>(t) + GraphLinkGapSeconds) ahead.Link = i;
            break;
        }
    }
}

// ---- View ----

std::int64_t RaiseToStep(std::int64_t t, std::int64_t step, bool keepMultiple) {
    // RaiseToStep(125, 60, either) gives 180. RaiseToStep(120, 60, false) gives 180, and with
    // keepMultiple it gives 120.
    const std::int64_t r = FloorMod(t, step);
    if (r == 0) return keepMultiple ? t : t + step;
    return t - r + step;
}

// Floors even for negatives: LowerToStep(-10, 60) gives -60.
std::int64_t LowerToStep(std::int64_t t, std::int64_t step) { return t - FloorMod(t, step); }

void StartGraphView(GraphView* v, std::int64_t monitorTime, std::int64_t keepDays) {
    v->MonitorTime = monitorTime;
    v->KeepDays = keepDays;
    // E is raised strictly past monitorTime, so the newest time lies inside the view: monitorTime
    // 7200 with step 60 gives E 7260.
    v->End = RaiseToStep(monitorTime, CurrentZoom(*v).Step, false);
    v->Latest = monitorTime;
    // Earliest and Latest bound the scroll range, going keepDays days back from the monitor's
    // time.
    v->Earliest = monitorTime - keepDays * 86400;
}

bool GraphZoomIn(GraphView* v) {
    if (v->Settings.ZoomLevel <= 0) return false;
    --v->Settings.ZoomLevel;
    // E moves only when it lies past Latest, and then goes to the first step after Latest.
    if (v->End > v->Latest) v->End = RaiseToStep(v->Latest, CurrentZoom(*v).Step, false);
    SetReload(v, RedrawClickHint | RedrawTimeLabels | RedrawPlot);
    return true;
}

bool GraphZoomOut(GraphView* v) {
    if (v->Settings.ZoomLevel >= GraphZoomLevels - 1) return false;
    ++v->Settings.ZoomLevel;
    // E stays if it is already a multiple of the wider step; otherwise it is raised, for example
    // 7260 with step 300 becomes 7500.
    v->End = RaiseToStep(v->End, CurrentZoom(*v).Step, true);
    SetReload(v, RedrawClickHint | RedrawTimeLabels | RedrawPlot);
    return true;
}

bool GraphClick(GraphView* v, int x) {
    const GraphRect& p = v->Layout.Plot;
    const std::int64_t width = p.Right - p.Left;
    if (width <= 0 || x < p.Left || x > p.Right) return false;
    const std::int64_t span = CurrentZoom(*v).Span;
    // Maps x linearly from plot left..right onto E - span .. E. The view then zooms in one level
    // when it can and centres on the clicked time. For example, with span 7200, width 700, x at
    // Left+350 and E 14400, clicked is 10800; level 1 then gives E = LowerToStep(12600, 60) =
    // 12600.
    const std::int64_t clicked = v->End - span + (x - p.Left) * span / width;
    if (v->Settings.ZoomLevel > 0) --v->Settings.ZoomLevel;
    const ZoomRow& z = CurrentZoom(*v);
    v->End = LowerToStep(clicked + z.Span / 2, z.Step);
    SetReload(v, RedrawClickHint | RedrawTimeLabels | RedrawPlot);
    return true;
}

void GraphScrollTo(GraphView* v, std::int64_t value) {
    const ZoomRow& z = CurrentZoom(*v);
    // value is the view's start, so E is start plus span, floored to the step.
    v->End = LowerToStep(value + z.Span, z.Step);
    SetReload(v, RedrawTimeLabels | RedrawPlot);
}

void ReloadGraphView(GraphView* v, std::time_t now) {
    ResetGraphData(v);
    v->TickCount = 0;
    v->TicksComplete = false;
    // A request still outstanding in a slot (index 0 or above) is marked stale. Both cursors
    // restart at the view's start, and the next poll is due at once.
    v->DateStale = v->DateSlot >= 0;
    v->DataStale = v->DataSlot >= 0;
    v->NextDateTime = v->NextDataTime = v->End - CurrentZoom(*v).Span;
    v->NextPoll = now;
    v->DataComplete = v->DatesComplete = false;
    v->ScrollToUpdate = true;
    v->Redraw |= RedrawTimeLabels | RedrawPlot;
    v->Reload = false;
}

void FillDateRequest(GraphView* v) {
    const std::int64_t step = CurrentZoom(*v).Step;
    std::memset(&v->Dates, 0, sizeof v->Dates);
    // Times past E are written as 0, which BuildTickMarks treats as the end of the table. The
    // cursor still advances by a whole table.
    for (int i = 0; i < DateStampEntries; ++i) {
        const std::int64_t t = v->NextDateTime + i * step;
        v->Dates.Entries[i].Time = t > v->End ? 0 : static_cast<std::int32_t>(t);
    }
    v->NextDateTime += DateStampEntries * step;
}

void TakeDataPage(GraphView* v, const DataLogPage& page, bool ok, std::time_t now) {
    if (!ok) {
        // After a failure the cursor stays put and the request is retried after GraphPollSeconds.
        v->NextPoll = now + GraphPollSeconds;
        return;
    }
    int count = page.SampleCount;
    if (count < 0) count = 0;
    // SampleCount is clamped to 0..DataLogPageSamples before the samples are indexed.
    if (count > DataLogPageSamples) count = DataLogPageSamples;
    for (int k = 0; k < count; ++k) {
        AddLogSample(v, page.Samples[k]);
        if (page.Samples[k].Time > v->Latest) {
            v->Latest = page.Samples[k].Time;
            // A newer sample widens the scroll range; GraphScrollBarDue picks this up.
            v->ScrollToUpdate = true;
        }
    }
    bool progressed = false;
    if (count > 0) {
        v->Redraw |= RedrawNewColumns;
        const std::int64_t next = static_cast<std::int64_t>(page.Samples[count - 1].Time) + 1;
        progressed = next > v->NextDataTime;
        // A page that does not move on is treated as the end for now, so a
        // monitor repeating itself cannot keep the loop asking.
        if (progressed) v->NextDataTime = next;
    }
    // Once the cursor passes E, the view is fully read. A short page, or one that did not move the
    // cursor, waits GraphPollSeconds and marks data up to the page's Time, capped at E. A full
    // page that advanced leaves NextPoll alone, so the next page can follow at once.
    if (v->NextDataTime > v->End) {
        v->DataComplete = true;
        MarkDataEnd(v, TimeToColumn(*v, v->End));
    } else if (count < DataLogPageSamples || !progressed) {
        v->NextPoll = now + GraphPollSeconds;
        const std::int64_t until = page.Time < v->End ? page.Time : v->End;
        MarkDataEnd(v, TimeToColumn(*v, until));
    }
}

bool GraphScrollBarDue(GraphView* v) {
    if (!v->ScrollToUpdate) return false;
    const std::int64_t start = v->End - CurrentZoom(*v).Span;
    // When the view sticks out on both sides, the update stays pending. Otherwise the range is
    // stretched to contain the view before the bar is set.
    if (v->End > v->Latest && start < v->Earliest) return false;
    if (start < v->Earliest) v->Earliest = start;
    if (v->End > v->Latest) v->Latest = v->End;
    v->ScrollToUpdate = false;
    return true;
}

// ---- Ticks ----

bool MatchTickRule(const DateStamp& e, std::uint8_t rule) {
    // The top three bits pick the unit and the low five the divisor; a divisor of 0 never matches.
    // For example, unit 2 with divisor 6 matches on-the-hour times at hours 0, 6, 12 and 18. Units
    // 3 to 5 match only at midnight, and unit 5 only on day 1.
    const int unit = rule >> 5;
    const int divisor = rule & 0x1f;
    if (divisor == 0) return false;
    const bool midnight = e.Hour == 0 && e.Minute == 0 && e.Second == 0;
    switch (unit) {
        case 1: return e.Second == 0 && e.Minute % divisor == 0;
        case 2: return e.Second == 0 && e.Minute == 0 && e.Hour % divisor == 0;
        case 3: return midnight && e.Day % divisor == 0;
        case 4: return midnight && e.Weekday % divisor == 0;
        case 5: return midnight && e.Day == 1 && e.Month % divisor == 0;
        default: return false;
    }
}

bool BuildTickMarks(GraphView* v, const DateStampTable& table) {
    const ZoomRow& z = CurrentZoom(*v);
    // Bit r of a tick's Rules is set when the zoom row's rule r matches. The view's ticks are
    // complete at a zero time, at E itself, or at GraphMaxTicks; false asks for another table.
    for (const DateStamp& e : table.Entries) {
        if (v->TickCount >= GraphMaxTicks || e.Time == 0) return true;
        std::uint8_t rules = 0;
        for (int r = 0; r < 3; ++r)
            if (MatchTickRule(e, z.Rules[r])) rules = static_cast<std::uint8_t>(rules | (1u << r));
        if (rules) {
            TickMark& t = v->Ticks[v->TickCount++];
            t.Time = e.Time;
            t.Second = e.Second;
            t.Minute = e.Minute;
            t.Hour = e.Hour;
            t.Day = e.Day;
            t.Month = e.Month;
            t.Year = e.Year;
            t.Weekday = e.Weekday;
            t.Rules = rules;
        }
        if (e.Time == v->End) return true;
    }
    return false;
}

// ---- Layout and drawing numbers ----

void ComputeGraphLayout(GraphLayout* l, int wd, int hd, int charWidth, int lineHeight, int cell) {
    // Builds the layout upward from the window's foot. With hd 400 and lineHeight 20, RowHeight is
    // 24 and TickLength 16; the strip runs 330..394 and the plot bottom is 321. The plot leaves 10
    // characters plus 3m for labels on each side, and Scale sits half a row inside the plot.
    const int m = kMargin;
    l->CharWidth = charWidth;
    l->LineHeight = lineHeight;
    l->Cell = cell;
    l->RowHeight = static_cast<int>(1.2 * lineHeight);
    l->TickLength = 2 * l->RowHeight / 3;
    const int rh = l->RowHeight;
    l->Strip = {hd - 2 * m - l->TickLength - 2 * rh, hd - 2 * m, 2 * m, wd - 2 * m};
    const int bottom = l->Strip.Top - 3 * m;
    l->LeftLabels = {2 * m, bottom, 2 * m, 2 * m + 10 * charWidth};
    l->RightLabels = {2 * m, bottom, wd - 2 * m - 10 * charWidth, wd - 2 * m};
    l->Plot = {2 * m, bottom, 2 * m + 10 * charWidth + 3 * m, wd - 2 * m - 10 * charWidth - 3 * m};
    l->Scale = {l->Plot.Top + rh / 2, l->Plot.Bottom - rh / 2, l->Plot.Left, l->Plot.Right};
}

int ValueToRow(const GraphView& v, std::int64_t value, int channel) {
    const GraphRect& s = v.Layout.Scale;
    if (channel < 0 || channel >= GraphChannels) return s.Bottom;
    const std::int64_t bottom = v.Settings.Bottom[channel];
    const std::int64_t span = v.Settings.Span[channel];
    if (span <= 0) return s.Bottom;
    // Clamps the value into bottom..bottom+span, then maps bottom to Scale.Bottom and the top to
    // Scale.Top+1. With Scale 10..210, bottom 0, span 1000 and value 500, the row is 210 -
    // 199*500/1000 = 111.
    if (value < bottom) value = bottom;
    if (value > bottom + span) value = bottom + span;
    return static_cast<int>(s.Bottom - (s.Bottom - (s.Top + 1)) * (value - bottom) / span);
}

std::int32_t ValueLabelStep(std::int32_t span) {
    // A fifth of the span, floored to a multiple of 100: 2500 gives 500, 1234 gives 200, and 400
    // gives 0 (no labels).
    const std::int32_t fifth = span / 5;
    if (fifth < 100) return 0;
    return fifth - fifth % 100;
}

void AutoScale(std::int32_t seenMin, std::int32_t seenMax, std::int32_t* bottom,
               std::int32_t* span) {
    if (seenMin > seenMax) {  // nothing read in this view
        *bottom = 0;
        *span = 500;
        return;
    }
    // With min 11000 and max 12000, d 1000 plus a fifth is 1200, so span is 1200. bottom =
    // LowerToStep(11000 - 60, 100) = 10900. The span is kept within 500..kScaleLimit, and bottom
    // never goes below 0.
    const std::int64_t d = static_cast<std::int64_t>(seenMax) - seenMin;
    std::int64_t s = RaiseToStep(d + d / 5, 100, true);
    if (s < 500) s = 500;
    if (s > kScaleLimit) s = kScaleLimit;
    const std::int64_t below = s / 20;
    *span = static_cast<std::int32_t>(s);
    *bottom = seenMin > below ? static_cast<std::int32_t>(LowerToStep(seenMin - below, 100)) : 0;
}

int ShownChannelCount(const GraphSettings& s) {
    int n = 0;
    for (int c = 0; c < GraphChannels; ++c) n += s.Shown[c] ? 1 : 0;
    return n;
}

int ShownChannelAt(const GraphSettings& s, int index) {
    for (int c = 0; c < GraphChannels; ++c)
        if (s.Shown[c] && index-- == 0) return c;
    return -1;
}

int ShownChannelPosition(const GraphSettings& s, int channel) {
    if (channel < 0 || channel >= GraphChannels || !s.Shown[channel]) return -1;
    int n = 0;
    for (int c = 0; c < channel; ++c) n += s.Shown[c] ? 1 : 0;
    return n;
}

namespace {

// The axis's next shown channel after its own, or -1.
unsigned MoveAxis(const GraphSettings& s, std::int32_t* axis, unsigned flag) {
    const std::int32_t own = *axis;
    // A shown axis stays. Otherwise the search runs cyclically from the channel after it (from 0
    // when it is -1) and takes the first shown channel, or -1 when none is shown. The flag is
    // returned only on a change.
    if (own >= 0 && own < GraphChannels && s.Shown[own]) return 0;
    std::int32_t pick = -1;
    for (int k = 0; k < GraphChannels; ++k) {
        const int c = own < 0 ? k : (own + 1 + k) % GraphChannels;
        if (own >= 0 && c == own) break;
        if (s.Shown[c]) {
            pick = c;
            break;
        }
    }
    if (pick == own) return 0;
    *axis = pick;
    return flag;
}

}  // namespace

unsigned RepickAxes(GraphSettings* s, int channel) {
    unsigned flags = RedrawAxisFields | RedrawPlot;
    flags |= MoveAxis(*s, &s->LeftAxis, RedrawLeftLabels);
    flags |= MoveAxis(*s, &s->RightAxis, RedrawRightLabels);
    // If only channel 1 is shown, both axes sit on 1; showing channel 3 then moves the right axis
    // to 3.
    if (channel >= 0 && channel < GraphChannels && s->Shown[channel] &&
        s->LeftAxis == s->RightAxis) {
        s->RightAxis = channel;
        flags |= RedrawRightLabels;
    }
    return flags;
}

int PlotColumnBackground(const GraphView& v, int i, const PlotCarry& carry, bool* failure) {
    *failure = false;
    // Columns past ColumnsInUse get background 0. With FailuresAsBackground, a failure (carried,
    // or marked in this column) takes background 1 over the stop colour 8.
    if (i > v.ColumnsInUse || i < 0 || i >= GraphColumnCount) return 0;
    const GraphColumn& c = v.Columns[i];
    const bool failed = carry.PowerFailed || (c.Flags & ColumnFailureMark);
    *failure = failed;
    if (v.Settings.FailuresAsBackground && failed) return 1;
    if (carry.Logging != 0 || HasStop(c)) return 8;
    return 0;
}

void CarryColumnState(const GraphColumn& c, PlotCarry* carry) {
    // Only known bits update the carry, so a column without markers continues the state before it.
    if (c.State & StateLoggingKnown) carry->Logging = (c.State & StateLoggingMask) >> 4;
    if (c.State & StatePowerKnown) carry->PowerFailed = (c.State & StatePowerFailed) != 0;
}

void FormatTickLabel(const TickMark& t, bool dateLabels, char* out, std::size_t size) {
    // Month is printed plus 1 and Year plus 1900; snprintf truncates to size.
    if (dateLabels) std::snprintf(out, size, "%i/%02i", t.Month + 1, t.Day);
    else std::snprintf(out, size, "%i:%02i", t.Hour, t.Minute);
}

void FormatDateLine(const TickMark& t, bool dateLabels, char* out, std::size_t size) {
    if (dateLabels) std::snprintf(out, size, "%i/%04i", t.Month + 1, t.Year + 1900);
    else std::snprintf(out, size, "%i/%02i/%04i", t.Month + 1, t.Day, t.Year + 1900);
}

}  // namespace kvx
