// Binary protocol: the status poll. Alarm bits into the alarm table, meters
// into the measurement blocks, the test result, the output state and the
// load segments' states; and the nominal values a session start fills in.
#include <cmath>
#include <cstdint>
#include <ctime>

#include "common/clock.h"
#include "upslink/binary_driver.h"
#include "upslink/link_host.h"
#include "upslink/ups_data.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

// Each request of the poll gets up to three tries; SendBinRequest cuts this to one while the link
// state is 0.
constexpr int Tries = 3;
// Returned by BinAlarmOfBit for bits that raise nothing and for bits outside 0 to BinAlarmBitCount
// - 1.
constexpr std::uint8_t NoAlarm = 0xFF;
// This bit marks the charge state as discharging in the battery block, apart from whatever its
// table entry raises.
constexpr int ChargeBit = 168;  // battery discharging: no alarm of its own

// Alarm bit → the monitor's alarm; bits not listed raise the generic alarm 1.
struct BitAlarm {
    std::uint8_t Bit;
    std::uint8_t Alarm;
};
// Searched linearly by BinAlarmOfBit; a bit may occur only once, since the first match wins.
constexpr BitAlarm BitAlarms[] = {
    {0, 20},   {1, 22},        {6, 31},   {7, NoAlarm},   {8, NoAlarm}, {9, 65},   {10, 66},
    {12, 35},  {20, 29},       {21, 37},  {24, 21},       {25, 25},     {26, 51},  {27, 52},
    {28, 11},  {29, 34},       {30, 46},  {31, 39},       {32, 9},      {33, 12},  {34, 53},
    {48, 39},  {50, 54},       {55, 55},  {56, 4},        {57, 2},      {58, 67},  {59, 2},
    {60, 13},  {67, 2},        {68, 56},  {69, 15},       {73, 15},     {79, 39},  {80, 39},
    {81, 39},  {82, 39},       {83, 39},  {90, 45},       {92, 23},     {94, 5},   {99, 20},
    {100, 22}, {105, NoAlarm}, {106, 27}, {109, 12},      {111, 21},    {119, 49}, {126, 10},
    {143, 5},  {149, 14},      {151, 68}, {168, NoAlarm}, {169, 5},     {170, 30}, {174, 4},
    {178, 57}, {191, 58},      {192, 59}, {193, 60},      {194, 18},    {199, 6},  {200, 15},
    {201, 61}, {203, 15},      {204, 62}, {205, 62},      {206, 63},    {207, 64},
};

// One destination of a meter: the status block and the reading index that receive it unchanged.
struct MeterPlace {
    std::uint8_t Meter;
    StatusBlock* Block;
    std::uint8_t Index;
};
// Meters copied as they are; 22, 24, 36 and the output voltages are
// converted or chosen below.
const MeterPlace MeterPlaces[] = {
    {1, &g_OutputBlock, 6},   {2, &g_OutputBlock, 7},   {3, &g_OutputBlock, 8},
    {4, &g_InputBlock, 6},    {5, &g_InputBlock, 7},    {6, &g_InputBlock, 8},
    {19, &g_InputBlock, 11},  {20, &g_InputBlock, 12},  {21, &g_InputBlock, 13},
    {28, &g_OutputBlock, 28}, {29, &g_InputBlock, 24},  {33, &g_BatteryBlock, 7},
    {34, &g_BatteryBlock, 3}, {35, &g_BatteryBlock, 8}, {38, &g_OutputBlock, 15},
    {39, &g_OutputBlock, 16}, {40, &g_OutputBlock, 17}, {57, &g_InputBlock, 3},
    {58, &g_InputBlock, 4},   {59, &g_InputBlock, 5},   {63, &g_BatteryBlock, 12},
    {66, &g_OutputBlock, 11}, {67, &g_OutputBlock, 12}, {68, &g_OutputBlock, 13},
};

// Guards every stored reading: a value outside int32 is stored as absent rather than truncated.
bool Fits(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// An absent or overflowing value leaves ValuePresent 0 and Reading 0, so stale readings never
// survive a poll.
void Put(StatusBlock& block, int index, bool present, std::int64_t value) {
    block.ValuePresent[index] = present && Fits(value) ? 1 : 0;
    block.Reading[index] = block.ValuePresent[index] ? static_cast<std::int32_t>(value) : 0;
}

void PutMeter(StatusBlock& block, int index, const BinMeter& m) {
    Put(block, index, m.Present != 0, m.Value);
}

bool Present(const StatusBlock& block, int index) { return block.ValuePresent[index] != 0; }

std::uint8_t Severity(int alarm) { return static_cast<std::uint8_t>(GetAlarmSeverity(alarm)); }

}  // namespace

// A bit listed in BitAlarms gives its entry; any other bit in range gives 0, which the poll turns
// into AlarmAbnormal.
std::uint8_t BinAlarmOfBit(int bit) {
    if (bit < 0 || bit >= BinAlarmBitCount) return NoAlarm;
    for (const BitAlarm& b : BitAlarms)
        if (b.Bit == bit) return b.Alarm;
    return 0;
}

// The result is in hundredths; false for a value that does not fit int32 or a float that is not
// finite.
bool ConvertBinMeter(std::uint8_t format, const std::uint8_t* slot, std::int32_t* value) {
    std::int64_t v;
    // A plain 32-bit integer: 17 becomes 1700.
    if (format == 0xE2) {
        v = static_cast<std::int64_t>(ReadLe32(slot)) * 100;
    } else if (format >= 0xF0) {
        v = static_cast<std::int64_t>(ReadLe32(slot)) * 100;
        for (int i = 0; i < (format & 0x0F); ++i) v /= 10;
    } else {
        // Other formats are IEEE singles; the range test comes before the conversion so the cast
        // below cannot overflow.
        const double d = static_cast<double>(DecodeIeeeSingle(slot)) * 100.0 + 0.5;
        if (!std::isfinite(d) || d <= static_cast<double>(INT32_MIN) - 1.0 ||
            d >= static_cast<double>(INT32_MAX) + 1.0)
            return false;
        // Adding 0.5 then truncating rounds positive values half up, 1.235 becomes 124, but moves
        // negatives toward zero, -1.234 becomes -122.
        v = static_cast<std::int64_t>(d);  // toward zero
    }
    if (!Fits(v)) return false;
    *value = static_cast<std::int32_t>(v);
    return true;
}

// The meter answer packs one 4-byte slot per meter whose map format is not 0, in meter order; the
// identification's meter map is needed to find them.
bool ReadBinMeters(BinMeter* table) {
    BinAnswer a;
    if (!SendBinRequest(BinCmdMeters, nullptr, 0, &a, BinBlockMeters, Tries)) return false;
    // Every meter starts absent, so a meter the map leaves out or the answer lacks reads as not
    // present.
    for (int m = 0; m <= BinMaxMeter; ++m) table[m] = BinMeter{};
    // The map may list more meters than the table holds; only meters 1 to 99 are read.
    const int meters = g_Bin.Id.MeterMapLength < BinMaxMeter ? g_Bin.Id.MeterMapLength
                                                             : BinMaxMeter;
    int slot = 0;
    for (int m = 1; m <= meters; ++m) {
        const std::uint8_t format = g_Bin.Id.MeterMap[m - 1];
        if (format == 0) continue;
        // The slot is counted before the 0xE0/0xE1 test: those formats occupy a slot yet carry no
        // value, so later meters still line up.
        const int at = 4 * slot++;
        if (format == 0xE0 || format == 0xE1) continue;
        // A slot beyond the answer's data reads as absent.
        if (at + 4 > a.Length) continue;
        std::int32_t v;
        if (ConvertBinMeter(format, a.Data + at, &v)) table[m] = BinMeter{1, v};
    }
    return true;
}

// Returns the poll's view of the last test: codes 0 to 3 are StatusOk, 4 StatusModemError,
// anything else StatusUpsIoError.
int ReadBinTestStatus() {
    BinAnswer a;
    if (!SendBinRequest(BinCmdTestResult, nullptr, 0, &a, BinBlockTestResult, Tries))
        return StatusUpsIoError;
    const int code = a.Data[0];
    const int result = code <= 3 ? StatusOk : code == 4 ? StatusModemError : StatusUpsIoError;
    // Byte 18 gives the length of a variable part; the count of battery states follows it, then
    // one byte per state.
    const int skip = a.Length > 18 ? a.Data[18] : 0;
    const int states = a.Length > 19 + skip ? a.Data[19 + skip] : 0;
    if (states > 0) {
        // Of all states read, the one with the smallest charge-cycle value is stored; a state
        // other than 1 to 3 counts as resting.
        int lowest = ChargeCycleResting;
        for (int i = 0; i < states && 20 + skip + i < a.Length; ++i) {
            const int s = a.Data[20 + skip + i];
            const int mapped = s == 1   ? ChargeCycleCharging
                               : s == 2 ? ChargeCycleDischarging
                               : s == 3 ? ChargeCycleFloating
                                        : ChargeCycleResting;
            if (mapped < lowest) lowest = mapped;
        }
        Put(g_BatteryBlock, BatIdxChargeState, true, lowest);
    }
    return result;
}

// Order matters: alarms first, then meters, nominal options, test result, output state, charge
// fallback and segments; a failure of the alarm or meter request ends the poll with
// StatusUpsIoError.
int PollBinUps() {
    const std::time_t now = MonitorTime();
    BinAnswer a;
    if (!SendBinRequest(BinCmdAlarms, nullptr, 0, &a, BinBlockAlarms, Tries))
        return StatusUpsIoError;

    AlarmTable& current = g_Alarms.Current;
    const AlarmTable& previous = g_Alarms.Previous;
    std::uint8_t* alarm = current.AlarmState;
    // ScanGuard stays set while the alarm states are rebuilt from scratch, and is cleared once
    // they are consistent again.
    g_Alarms.ScanGuard = 1;
    for (int n = 1; n < AlarmCount; ++n) alarm[n] = SeverityOff;
    // Cleared so that a charge state is set only by this poll: bit 168, battery operation, the
    // test result or the fallback below.
    g_BatteryBlock.ValuePresent[BatIdxChargeState] = 0;
    g_OutputBlock.ValuePresent[OutIdxMode] = 1;

    const BinIdentification& id = g_Bin.Id;
    int k = 0;
    // The answer holds one byte per bit the alarm map lists; k walks those bytes. A map byte 0x05
    // lists bits 0 and 2, so answer bytes 0 and 1 belong to them.
    for (int bit = 0; bit < 8 * id.AlarmMapLength && bit < BinAlarmBitCount && k < a.Length;
         ++bit) {
        if (!(id.AlarmMap[bit / 8] & (1u << (bit % 8)))) continue;
        if (a.Data[k++] == 0) continue;
        const std::uint8_t n = BinAlarmOfBit(bit);
        // Several bits may raise the same alarm; each raises it at the severity its number has.
        if (n == 0) alarm[AlarmAbnormal] = Severity(AlarmAbnormal);
        else if (n != NoAlarm && n < AlarmCount) alarm[n] = Severity(n);
        if (bit == ChargeBit) Put(g_BatteryBlock, BatIdxChargeState, true, ChargeDischarging);
    }
    // Onset: when an alarm came on or went off since the last scan; a
    // warning made critical below keeps the time it came on.
    for (int n = 1; n < AlarmCount; ++n)
        if ((alarm[n] != SeverityOff) != (previous.AlarmState[n] != SeverityOff))
            current.AlarmSince[n] = alarm[n] != SeverityOff ? static_cast<std::int32_t>(now) : 0;
    const bool onBattery = alarm[AlarmUtilityFailure] != SeverityOff ||
                           alarm[AlarmOnBattery] != SeverityOff;
    g_OutputBlock.Reading[OutIdxMode] = alarm[AlarmBypass] != SeverityOff ? ModeBypass
                                        : onBattery                       ? ModeOnBattery
                                                                          : ModeOnLine;
    // On battery, a low-battery or battery-failure alarm that is on is raised to critical after
    // its onset time was already settled.
    if (onBattery) {
        if (alarm[AlarmLowBattery] != SeverityOff) alarm[AlarmLowBattery] = SeverityCritical;
        if (alarm[AlarmBatteryFailure] != SeverityOff)
            alarm[AlarmBatteryFailure] = SeverityCritical;
        Put(g_BatteryBlock, BatIdxChargeState, true, ChargeDischarging);
    }
    g_Alarms.ScanGuard = 0;

    BinMeter meters[BinMaxMeter + 1];
    if (!ReadBinMeters(meters)) return StatusUpsIoError;
    for (const MeterPlace& p : MeterPlaces) PutMeter(*p.Block, p.Index, meters[p.Meter]);
    // Rounds to the nearest thousandth of the reading: 123456 becomes 123, 123500 becomes 124.
    const auto kilo = [](const BinMeter& m) {
        return (static_cast<std::int64_t>(m.Value) + 500) / 1000;
    };
    Put(g_OutputBlock, OutIdxPowerL1, meters[22].Present != 0, kilo(meters[22]));
    Put(g_OutputBlock, OutIdxApparentL1, meters[24].Present != 0, kilo(meters[24]));
    // The run time is stored as minutes times 100 plus seconds: 125 seconds becomes 205.
    const std::int64_t seconds = meters[36].Value / 100;
    Put(g_BatteryBlock, BatIdxRunTime, meters[36].Present != 0, seconds / 60 * 100 + seconds % 60);
    // Each output phase takes meter 79 to 81 when present, otherwise meter 60 to 62.
    for (int i = 0; i < 3; ++i) {
        const BinMeter& line = meters[79 + i].Present ? meters[79 + i] : meters[60 + i];
        PutMeter(g_OutputBlock, OutIdxVoltageL1 + i, line);
    }

    const BinOptions& o = g_Bin.Options;
    Put(g_BatteryBlock, BatIdxUpsTempHighPair, o.HasBatteryPair != 0, o.BatteryPair[0] * 100);
    Put(g_BatteryBlock, BatIdxUpsTemperatureHigh, o.HasBatteryPair != 0, o.BatteryPair[1] * 100);
    // Present only for a nonzero output power from the options block; the value stored is the
    // watts divided by 10.
    Put(g_OutputBlock, OutIdxNominalPower, o.OutputPowerWatts != 0, o.OutputPowerWatts / 10);

    // Its status is not used here; only its charge state reaches the battery block.
    ReadBinTestStatus();

    // When the output-state request answers, its state byte overrides the mode derived from the
    // alarms above; otherwise that mode stands.
    if (SendBinRequest(BinCmdOutputState, nullptr, 0, &a, BinBlockState, Tries)) {
        const std::uint8_t state = a.Data[0];
        g_OutputBlock.Reading[OutIdxMode] = state == 0x60                    ? ModeBypass
                                            : state == 0x61 || state == 0x62 ? ModeBoost
                                            : state == 0x63                  ? ModeBuck
                                            : state == 0xF0                  ? ModeOnBattery
                                                                             : ModeOnLine;
        g_OutputBlock.ValuePresent[OutIdxMode] = 1;
    }

    // Fallback charge state: charging, unless meter 37 is present and 0, or, without meter 37, the
    // battery current is below a twentieth of the nominal capacity (10000 gives a limit of 500).
    if (!Present(g_BatteryBlock, BatIdxChargeState)) {
        int charge = ChargeCharging;
        if (meters[37].Present) {
            if (meters[37].Value == 0) charge = ChargeFloating;
        } else if (Present(g_BatteryBlock, BatIdxCurrent) &&
                   Present(g_BatteryBlock, BatIdxNominalCapacity) &&
                   g_BatteryBlock.Reading[BatIdxCurrent] <
                       g_BatteryBlock.Reading[BatIdxNominalCapacity] / 20) {
            charge = ChargeFloating;
        }
        Put(g_BatteryBlock, BatIdxChargeState, true, charge);
    }

    // The segment answer: a count in byte 0, a record size in byte 1, then records of that size
    // starting with segment number and state.
    if (SendBinRequest(BinCmdSegments, nullptr, 0, &a, BinBlockSegments, Tries) && a.Data[0] != 0) {
        const int size = a.Length >= 2 ? a.Data[1] : 0;
        SegmentTable& live = LinkLiveSegments();
        // A record size below 2 or a record running past the answer's data ends the walk.
        for (int i = 0; size >= 2 && i < a.Data[0] && 2 + size * (i + 1) <= a.Length; ++i) {
            const int segment = a.Data[2 + size * i];
            const int state = a.Data[2 + size * i + 1];
            // Only segments already present in the live table are updated; unknown numbers are
            // passed over.
            if (segment > MaxSegmentNumber || !live.Present[segment]) continue;
            // States 2 and 4 mark a segment 2, any other state 1.
            live.Present[segment] = state == 2 || state == 4 ? 2 : 1;
        }
    }
    return StatusOk;
}

// Derives the nominal and limit readings from the identification, configuration and options
// blocks; it sends nothing to the UPS.
void FillBinStatusBlocks() {
    const BinIdentification& id = g_Bin.Id;
    const BinConfiguration& c = g_Bin.Config;
    const BinOptions& o = g_Bin.Options;
    StatusBlock& in = g_InputBlock;
    StatusBlock& out = g_OutputBlock;

    // The nominal voltage goes in hundredths; the derived limits below depend on whether it was
    // stored.
    Put(in, InIdxNominalVoltage, c.HasNominalVoltage != 0,
        static_cast<std::int64_t>(c.NominalVoltage) * 100);
    const bool nominal = Present(in, InIdxNominalVoltage);
    const std::int64_t volts = in.Reading[InIdxNominalVoltage];
    // Without explicit limits the band is 120% and 80% of nominal: 230 V gives 27600 and 18400.
    if (o.HighInputLimit != 0) Put(in, InIdxVoltageHigh, true, o.HighInputLimit * 100);
    else Put(in, InIdxVoltageHigh, nominal, volts * 6 / 5);
    if (o.LowInputLimit != 0) Put(in, InIdxVoltageLow, true, o.LowInputLimit * 100);
    else Put(in, InIdxVoltageLow, nominal, volts * 4 / 5);
    // Current in hundredths is the rating over the nominal voltage: 1000 VA at 230 V gives 434; a
    // voltage of 0 leaves it absent.
    const bool amps = id.HasRating && c.HasNominalVoltage && c.NominalVoltage != 0;
    const std::int64_t current =
        amps ? static_cast<std::int64_t>(id.RatingVa) * 100 / c.NominalVoltage : 0;
    Put(in, InIdxNominalCurrent, amps, current);
    Put(in, InIdxCurrentHigh, amps, current);
    Put(in, InIdxNominalApparent, id.HasRating != 0, id.RatingVa / 10);
    // The input frequency band needs both a nonzero input frequency and a tolerance; the tolerance
    // is added to and taken from the frequency times 100.
    const bool band = o.InputFrequency != 0 && c.HasTolerance;
    const std::int64_t inputHz = static_cast<std::int64_t>(o.InputFrequency) * 100;
    Put(in, InIdxFrequencyHigh, band, inputHz + c.FrequencyTolerance);
    Put(in, InIdxFrequencyLow, band, inputHz - c.FrequencyTolerance);

    for (int i : {OutIdxNominalVoltage, OutIdxVoltageHigh, OutIdxVoltageLow}) {
        out.ValuePresent[i] = in.ValuePresent[i];
        out.Reading[i] = in.Reading[i];
    }
    // The output's nominal current and its high limit both take the input's nominal current.
    for (int i : {OutIdxNominalCurrent, OutIdxCurrentHigh}) {
        out.ValuePresent[i] = in.ValuePresent[InIdxNominalCurrent];
        out.Reading[i] = in.Reading[InIdxNominalCurrent];
    }
    Put(out, OutIdxNominalApparent, id.HasRating != 0, id.RatingVa / 10);

    // An output tolerance from the options wins over the configuration's; with neither, the band
    // is ±3%, so 50 gives 4850 and 5150.
    if (c.HasOutputFrequency) {
        const std::int64_t f = c.OutputFrequency;
        const int tolerance = o.OutputTolerance != 0 ? o.OutputTolerance
                              : c.HasTolerance       ? c.FrequencyTolerance
                                                     : 0;
        if (tolerance != 0) {
            Put(out, OutIdxFrequencyLow, true, f * 100 - tolerance);
            Put(out, OutIdxFrequencyHigh, true, f * 100 + tolerance);
        } else {
            Put(out, OutIdxFrequencyLow, true, f * 97);
            Put(out, OutIdxFrequencyHigh, true, f * 103);
        }
    }
}

}  // namespace kvx
