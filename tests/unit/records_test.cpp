// The byte-order codec converts payload fields by offset; the records give
// those offsets by layout. A record field at the wrong offset, or a codec run
// that misses or overshoots a field, turns values into garbage on a
// big-endian peer, so the two must name exactly the same integer fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/message_codec.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"
#include "wire/ups_records.h"

using namespace kvx;

namespace {

// Integer fields of a record: Count fields Stride bytes apart, each of which
// may itself be an array of Count2 fields Stride2 apart.
struct FieldRun {
    // Byte offset of the first field within the record.
    std::size_t Offset;
    // Size in bytes of each field, compared with the width of the codec's run.
    int Width;
    // The run repeats Count times, each Stride bytes after the one before; with Count 1, Stride is
    // never used.
    int Count = 1;
    std::size_t Stride = 0;
    // Inner repetition inside each outer entry, for an array held in every element of a repeated
    // entry.
    int Count2 = 1;
    std::size_t Stride2 = 0;
};

// The case table reads as one record per row.
// clang-format off
#define ONE(Rec, field) FieldRun{offsetof(Rec, field), static_cast<int>(sizeof(Rec::field))}
// ARRAY lists every element of an array member. For an int16_t[4] at offset 8 it yields width 2,
// count 4 and stride 2, so fields at 8, 10, 12 and 14.
#define ARRAY(Rec, field)                                                        \
    FieldRun{offsetof(Rec, field), static_cast<int>(sizeof(Rec::field[0])),      \
             static_cast<int>(std::extent_v<decltype(Rec::field)>), sizeof(Rec::field[0])}

using FieldSet = std::set<std::pair<std::size_t, int>>;  // (offset, width)

// Flattens runs into (offset, width) pairs through both repetitions. Offset 40, width 4, Count 2,
// Stride 12, Count2 3 and Stride2 4 give 40, 44, 48, 52, 56 and 60. Overlapping runs collapse in
// the set.
FieldSet Expand(const std::vector<FieldRun>& runs) {
    FieldSet out;
    for (const FieldRun& r : runs)
        for (std::size_t k = 0; k < static_cast<std::size_t>(r.Count); ++k)
            for (std::size_t j = 0; j < static_cast<std::size_t>(r.Count2); ++j)
                out.insert({r.Offset + k * r.Stride + j * r.Stride2, r.Width});
    return out;
}

// Expands the codec's layout for one message type into the same pair form, so the two sides
// compare pair by pair. The codec's runs carry only a single count and stride.
FieldSet CodecFields(std::uint8_t type) {
    FieldSet out;
    const SwapLayout layout = GetSwapLayout(type);
    for (int i = 0; i < layout.runCount; ++i) {
        const SwapRun& run = layout.runs[i];
        // A run whose count is the CountFromPayload marker is expanded to MaxPowerLogEntries
        // entries, so every entry position that the layout names is checked.
        const int count = run.count == CountFromPayload ? MaxPowerLogEntries : run.count;
        for (int k = 0; k < count; ++k)
            out.insert({static_cast<std::size_t>(run.offset + k * run.stride), run.width});
    }
    return out;
}

// One payload structure and every message type that carries it. An empty Fields list asserts that
// the codec converts nothing for those types.
struct RecordCase {
    std::vector<std::uint8_t> Types;
    // Name shown in the failure messages.
    const char* Record;
    std::size_t Size;  // bytes of the payload the message carries
    std::vector<FieldRun> Fields;
};

// Offsets of embedded structures, so that a field nested in one is listed as the outer offset plus
// the inner one. The modem record's port settings are listed this way.
const std::size_t kModemPort = offsetof(AlertModemRecord, Port);
const std::size_t kLogEntries = offsetof(PowerLogPage, Entries);
const std::size_t kSamples = offsetof(DataLogPage, Samples);
const std::size_t kStamps = offsetof(DateStampTable, Entries);

// A type that carries only a shorter part of a structure, as the short power command does, gives
// that shorter Size. It lists only the fields that fit, since the test rejects any listed field
// ending past Size.
const std::vector<RecordCase> kCases = {
    {{0, 84}, "SystemInfo", sizeof(SystemInfo), {}},
    {{1}, "UpsIdentity", sizeof(UpsIdentity), {}},
    {{2}, "AlarmTable", sizeof(AlarmTable), {ARRAY(AlarmTable, AlarmSince), ONE(AlarmTable, SentAt)}},
    {{3}, "AccessCodePair", sizeof(AccessCodePair), {}},
    {{4, 5, 6}, "StatusBlock", sizeof(StatusBlock), {ARRAY(StatusBlock, Reading)}},
    {{7, 8}, "UpsSettings", sizeof(UpsSettings),
     {ONE(UpsSettings, FirstPort), ONE(UpsSettings, LastPort), ONE(UpsSettings, PortAddress)}},
    {{9, 10}, "ShutdownTiming", sizeof(ShutdownTiming),
     {ONE(ShutdownTiming, WinkTime), ONE(ShutdownTiming, CountdownTime)}},
    {{18, 21}, "LogTextPage", sizeof(LogTextPage), {ONE(LogTextPage, FirstIndex)}},
    {{29, 30}, "UpsPowerCommand", sizeof(UpsPowerCommand),
     {ONE(UpsPowerCommand, Segment), ONE(UpsPowerCommand, RestartAfter)}},
    {{31, 33}, "UpsPowerCommand (short)", UpsPowerCommandShortSize, {ONE(UpsPowerCommand, Segment)}},
    {{35}, "JoinRecord", sizeof(JoinRecord), {}},
    {{37}, "MemberRecord", sizeof(MemberRecord), {ONE(MemberRecord, Slot)}},
    {{45, 46}, "AlertDefinition", sizeof(AlertDefinition),
     {ONE(AlertDefinition, AlertIndex), ONE(AlertDefinition, Recipients),
      ONE(AlertDefinition, NotifyDelay)}},
    {{47, 48, 49, 50, 51, 52}, "AlertText", sizeof(AlertText), {ONE(AlertText, AlertIndex)}},
    {{53, 54, 55}, "AlertModemRecord", sizeof(AlertModemRecord),
     {ONE(AlertModemRecord, AlertIndex),
      {kModemPort + offsetof(UpsSettings, FirstPort), 2},
      {kModemPort + offsetof(UpsSettings, LastPort), 2},
      {kModemPort + offsetof(UpsSettings, PortAddress), 2}}},
    {{56, 57, 58}, "AlertRecipient", sizeof(AlertRecipient),
     {ONE(AlertRecipient, AlertIndex), ONE(AlertRecipient, EntryIndex)}},
    {{62}, "UserEntry", sizeof(UserEntry), {ONE(UserEntry, EntryIndex)}},
    {{64}, "PowerLogPage", sizeof(PowerLogPage),
     {ONE(PowerLogPage, FirstIndex),
      {kLogEntries + offsetof(PowerLogEntry, LogEvent), 2, PowerLogPageEntries, sizeof(PowerLogEntry)},
      {kLogEntries + offsetof(PowerLogEntry, LogMinutes), 2, PowerLogPageEntries,
       sizeof(PowerLogEntry)}}},
    {{69}, "SegmentTable", sizeof(SegmentTable), {}},
    {{72, 73}, "SegmentMinutes", sizeof(SegmentMinutes), {ARRAY(SegmentMinutes, RunMinutes)}},
    {{74, 75}, "ComputerEntry", sizeof(ComputerEntry), {ONE(ComputerEntry, ComputerSegment)}},
    {{76, 77}, "RestartDelays", sizeof(RestartDelays),
     {ARRAY(RestartDelays, DelaySeconds), ONE(RestartDelays, RestartStep)}},
    {{78, 79}, "WeekBitmap", sizeof(WeekBitmap), {ONE(WeekBitmap, Segment)}},
    {{80}, "CountdownReport", sizeof(CountdownReport),
     {ONE(CountdownReport, MinutesLeft), ONE(CountdownReport, ShutdownLead)}},
    {{82}, "SegmentCommand", sizeof(SegmentCommand),
     {ONE(SegmentCommand, Segment), ONE(SegmentCommand, OffMinutes),
      ONE(SegmentCommand, RestartDelay)}},
    {{83}, "ComputerCommand", sizeof(ComputerCommand),
     {ONE(ComputerCommand, Segment), ONE(ComputerCommand, OffSeconds)}},
    {{85, 86}, "BatteryMgmtSettings", sizeof(BatteryMgmtSettings),
     {ONE(BatteryMgmtSettings, ReserveMinutes)}},
    {{89, 90}, "DataLogSetup", sizeof(DataLogSetup),
     {ONE(DataLogSetup, RateMinutes), ONE(DataLogSetup, KeepDays), ONE(DataLogSetup, BytesPerDay),
      ONE(DataLogSetup, MonitorTime)}},
    {{92}, "DataLogPage", sizeof(DataLogPage),
     {ONE(DataLogPage, Time), ONE(DataLogPage, SampleCount),
      {kSamples + offsetof(DataLogSample, Time), 4, DataLogPageSamples, sizeof(DataLogSample)},
      {kSamples + offsetof(DataLogSample, Values), 4, DataLogPageSamples, sizeof(DataLogSample),
       DataLogValues, sizeof(std::int32_t)}}},
    {{93}, "DateStampTable", sizeof(DateStampTable),
     {{kStamps + offsetof(DateStamp, Time), 4, DateStampEntries, sizeof(DateStamp)}}},
    {{94}, "NextOnTime", sizeof(NextOnTime),
     {ONE(NextOnTime, MonitorTime), ONE(NextOnTime, NextOn)}},
};
// clang-format on

TEST(Records, CodecConvertsExactlyTheIntegerFieldsOfEachPayloadRecord) {
    for (const RecordCase& c : kCases) {
        // A record larger than the payload could not fit in one message.
        ASSERT_LE(c.Size, static_cast<std::size_t>(PayloadSize)) << c.Record;
        // The listed fields are checked against the record size first, so a mistake in the table
        // reports itself rather than showing up as a codec mismatch.
        const FieldSet record = Expand(c.Fields);
        for (const auto& [offset, width] : record)
            ASSERT_LE(offset + static_cast<std::size_t>(width), c.Size)
                << c.Record << ": test lists a field past its end";
        for (std::uint8_t type : c.Types) {
            // Every field the codec converts must be a listed field; this direction catches a
            // conversion that overshoots the record or lands between fields.
            const FieldSet codec = CodecFields(type);
            for (const auto& [offset, width] : codec)
                EXPECT_TRUE(record.count({offset, width}))
                    << "type " << int(type) << " converts " << width << " bytes at " << offset
                    << ", which is no integer field of " << c.Record;
            // Every listed field must be converted. Together with the check above, this proves the
            // two sets equal for each type.
            for (const auto& [offset, width] : record)
                EXPECT_TRUE(codec.count({offset, width}))
                    << "type " << int(type) << " leaves the " << width << "-byte field at "
                    << offset << " of " << c.Record << " unconverted";
        }
    }
}

}  // namespace
