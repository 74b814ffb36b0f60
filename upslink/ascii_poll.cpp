// ASCII protocol: the status poll ("UPDS") into the measurement blocks and
// the alarm table, the device data ("UPDV") read once per identification,
// and the discovery of load segments.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "upslink/ascii_driver.h"
#include "upslink/ascii_protocol.h"
#include "upslink/link_host.h"
#include "wire/message.h"

namespace kvx {

namespace {

// Pairs a reply key with the StatusBlock reading slot it fills; Lookup returns Index only on an
// exact string match.
struct KeyIndex {
    const char* Key;
    int Index;
};

// Within each block, the meter table and the nominal table of the same block use disjoint slots,
// so the status poll and the device data never write the same reading.
constexpr KeyIndex OutputMeterKeys[] = {
    {"MOUL1", 3},  {"MOUL2", 4},  {"MOUL3", 5},  {"MOU12", 6},  {"MOU23", 7},  {"MOU31", 8},
    {"MOIL1", 11}, {"MOIL2", 12}, {"MOIL3", 13}, {"MOIP1", 15}, {"MOIP2", 16}, {"MOIP3", 17},
    {"MOPL1", 19}, {"MOPL2", 20}, {"MOPL3", 21}, {"MOSL1", 23}, {"MOSL2", 24}, {"MOSL3", 25},
    {"MOFFF", 28}, {"MOPF1", 29}, {"MOPF2", 30}, {"MOPF3", 31},
};
constexpr KeyIndex InputMeterKeys[] = {
    {"MIUL1", 3},  {"MIUL2", 4},  {"MIUL3", 5},  {"MIU12", 6},  {"MIU23", 7},
    {"MIU31", 8},  {"MIIL1", 11}, {"MIIL2", 12}, {"MIIL3", 13}, {"MIPL1", 16},
    {"MIPL2", 17}, {"MIPL3", 18}, {"MISL1", 21}, {"MISL2", 22}, {"MISL3", 23},
};
constexpr KeyIndex BatteryMeterKeys[] = {
    {"MBUUU", 3}, {"MBIII", 7}, {"MBCH1", 8}, {"MUTE1", 12}, {"MDIO1", 32},
};
constexpr KeyIndex OutputNominalKeys[] = {
    {"NOUNN", 0},  {"NOUHH", 1},  {"NOULL", 2},  {"NOINN", 9},  {"NOIHH", 10},
    {"NOIPH", 14}, {"NOPNN", 18}, {"NOSNN", 22}, {"NOFHH", 26}, {"NOFLL", 27},
};
constexpr KeyIndex InputNominalKeys[] = {
    {"NIUNN", 0},  {"NIUHH", 1},  {"NIULL", 2},  {"NIINN", 9},  {"NIIHH", 10},
    {"NIPNN", 14}, {"NIPHH", 15}, {"NISNN", 19}, {"NISHH", 20},
};
constexpr KeyIndex BatteryNominalKeys[] = {
    {"NBUNN", 0}, {"NBUHH", 1}, {"NBULL", 2}, {"NBAHN", 4}, {"NBTHH", 5}, {"NUTEH", 11},
};

// Maps a two-letter status code to an alarm number; several codes may raise the same alarm, and
// the table ends in a null Code that GetStatusCodeAlarm stops on.
struct CodeAlarm {
    const char* Code;
    int Alarm;
};
// The UPS's two-letter status codes and the alarms they raise.
constexpr CodeAlarm AlarmCodeTable[] = {
    {"AC", 32}, {"BA", 6},  {"BC", 7},  {"BD", 8},  {"BF", 9},    {"BL", 10}, {"BO", 11},
    {"BP", 12}, {"BR", 13}, {"BY", 14}, {"CE", 33}, {"CT", 15},   {"DO", 11}, {"DU", 34},
    {"EP", 35}, {"FH", 16}, {"FT", 36}, {"FL", 17}, {"GF", 18},   {"HT", 37}, {"IB", 38},
    {"IF", 19}, {"IM", 39}, {"IO", 20}, {"IP", 40}, {"IT", 21},   {"IU", 22}, {"IV", 23},
    {"NF", 41}, {"OF", 24}, {"OL", 25}, {"OV", 42}, {"OW", 43},   {"PB", 44}, {"PE", 45},
    {"RE", 26}, {"RF", 27}, {"RM", 46}, {"RT", 28}, {"SM", 47},   {"ST", 29}, {"TT", 48},
    {"UD", 30}, {"UO", 31}, {"US", 49}, {"VE", 50}, {nullptr, 0},
};
// 46 codes plus the terminator; a row added or removed without changing this count stops the
// build.
static_assert(sizeof AlarmCodeTable / sizeof AlarmCodeTable[0] == 47);

// Linear strcmp scan over the whole array; a null key or no match gives -1, which StoreValue and
// SetReading both treat as store nothing.
template <std::size_t N>
int Lookup(const KeyIndex (&table)[N], const char* key) {
    if (!key) return -1;
    for (const KeyIndex& k : table)
        if (std::strcmp(k.Key, key) == 0) return k.Index;
    return -1;
}

// Longest token Lines copies; valid keys and values are at most 7 characters, so this limit only
// truncates lines that the reply checks reject anyway.
constexpr std::size_t TokenMax = 16;

// Walks key/value lines (CR, LF or both; empty lines skipped). Tokens longer
// than TokenMax characters are reported with their length but not copied.
struct Lines {
    const char* Pos;
    char Text[TokenMax + 1] = {};
    std::size_t Length = 0;
    explicit Lines(const char* text) : Pos(text) {}
    // Skips any run of CR and LF, so CRLF, a lone LF and blank lines all act as one separator.
    // Length keeps the full line length even when Text is cut: a 20-character line gives Length 20
    // and Text holding its first 16 characters.
    bool Next() {
        while (*Pos == '\r' || *Pos == '\n') ++Pos;
        if (*Pos == '\0') return false;
        const char* start = Pos;
        while (*Pos != '\0' && *Pos != '\r' && *Pos != '\n') ++Pos;
        Length = static_cast<std::size_t>(Pos - start);
        const std::size_t n = Length < TokenMax ? Length : TokenMax;
        std::memcpy(Text, start, n);
        Text[n] = '\0';
        return true;
    }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An index outside 0..ReadingCount-1, including the -1 from a failed lookup, is ignored; otherwise
// the value is stored and marked present.
void SetReading(StatusBlock& block, int index, std::int32_t value) {
    if (index < 0 || index >= ReadingCount) return;
    block.Reading[index] = value;
    block.ValuePresent[index] = 1;
}

// A value that ParseAsciiValue rejects leaves both the slot and its present flag as they were.
void StoreValue(StatusBlock& block, int index, const char* text) {
    std::int32_t value;
    if (index >= 0 && ParseAsciiValue(text, &value)) SetReading(block, index, value);
}

bool Present(const StatusBlock& block, int index) { return block.ValuePresent[index] != 0; }

std::uint8_t Severity(int alarm) { return static_cast<std::uint8_t>(GetAlarmSeverity(alarm)); }

// One status word; alarms 0-5 change only here.
void ApplyStatusWord(const char* word, const char* value) {
    std::uint8_t* alarm = g_Alarms.Current.AlarmState;
    // Only "11" and "00" turn an on/off word's alarm on or off; any other value leaves that alarm
    // unchanged.
    const bool on = std::strcmp(value, "11") == 0;
    const bool off = std::strcmp(value, "00") == 0;
    // Read on each call, after ApplyStatusReply has cleared the flag, so it shows whether an
    // earlier word of the same reply set a mode. Example: STBO "11" sets ModeOnBattery, and a
    // later STUF "00" then leaves it in place.
    const bool modePresent = Present(g_OutputBlock, OutIdxMode);
    if (std::strcmp(word, "STAT") == 0 || std::strcmp(word, "STMF") == 0) {
        // The value is a two-letter code here; an unknown code gives -1, which the range check
        // drops.
        const int n = GetStatusCodeAlarm(value);
        if (n >= 0 && n < AlarmCount) alarm[n] = Severity(n);
    } else if (std::strcmp(word, "STEA") == 0) {
        // Any value except "00" raises the alarm, and this word never clears it.
        if (!off) alarm[AlarmAbnormal] = Severity(AlarmAbnormal);
    } else if (std::strcmp(word, "STOK") == 0) {
        if (on) alarm[AlarmAbnormal] = Severity(AlarmAbnormal);
        else if (off) alarm[AlarmAbnormal] = SeverityOff;
    } else if (std::strcmp(word, "STUF") == 0) {
        // Keeps the bypass class once a STBP word has set it.
        if (g_UpsClass != UpsClassBypass) g_UpsClass = UpsClassOther;
        if (on) {
            alarm[AlarmUtilityFailure] = Severity(AlarmUtilityFailure);
            SetReading(g_OutputBlock, OutIdxMode, ModeOnBattery);
        } else if (off) {
            alarm[AlarmUtilityFailure] = SeverityOff;
            if (!modePresent) SetReading(g_OutputBlock, OutIdxMode, ModeOnLine);
        }
    } else if (std::strcmp(word, "STBO") == 0) {
        if (on) {
            alarm[AlarmOnBattery] = Severity(AlarmOnBattery);
            SetReading(g_OutputBlock, OutIdxMode, ModeOnBattery);
        } else if (off) {
            alarm[AlarmOnBattery] = SeverityOff;
            if (!modePresent) SetReading(g_OutputBlock, OutIdxMode, ModeOnLine);
        }
    } else if (std::strcmp(word, "STBL") == 0) {
        if (on) alarm[AlarmLowBattery] = Severity(AlarmLowBattery);
        else if (off) alarm[AlarmLowBattery] = SeverityOff;
    } else if (std::strcmp(word, "STBP") == 0) {
        // Set for every STBP value, including values that are neither "11" nor "00".
        g_UpsClass = UpsClassBypass;
        if (on) {
            SetReading(g_OutputBlock, OutIdxMode, ModeBypass);
            alarm[AlarmBypass] = Severity(AlarmBypass);
        } else if (off) {
            alarm[AlarmBypass] = SeverityOff;
        }
    } else if (std::strcmp(word, "STLR") == 0) {
        g_UpsClass = UpsClassLineRegulation;
        // A battery mode already set by this reply wins over line regulation; a battery word that
        // comes after STLR still overwrites the mode.
        if (modePresent && g_OutputBlock.Reading[OutIdxMode] == ModeOnBattery) return;
        if (std::strcmp(value, "NO") == 0) SetReading(g_OutputBlock, OutIdxMode, ModeOnLine);
        else if (std::strcmp(value, "SU") == 0) SetReading(g_OutputBlock, OutIdxMode, ModeBoost);
        else if (std::strcmp(value, "SD") == 0) SetReading(g_OutputBlock, OutIdxMode, ModeBuck);
    } else if (std::strcmp(word, "STBM") == 0) {
        // No line in this file clears this flag; once set, ApplyStatusReply stops guessing the
        // charge state.
        g_Ascii.BatteryMgmtSeen = 1;
        if (std::strcmp(value, "CH") == 0)
            SetReading(g_BatteryBlock, BatIdxChargeState, ChargeCycleCharging);
        else if (std::strcmp(value, "DI") == 0)
            SetReading(g_BatteryBlock, BatIdxChargeState, ChargeCycleDischarging);
        else if (std::strcmp(value, "FT") == 0)
            SetReading(g_BatteryBlock, BatIdxChargeState, ChargeCycleFloating);
        else if (std::strcmp(value, "RS") == 0)
            SetReading(g_BatteryBlock, BatIdxChargeState, ChargeCycleResting);
    }
}

void ApplyMeter(const char* key, const char* value) {
    // BTIME is the only key outside the M family that is read; all other non-M keys, the B ones
    // included, are ignored.
    if (std::strcmp(key, "BTIME") == 0) {
        StoreValue(g_BatteryBlock, BatIdxRunTime, value);
        return;
    }
    if (key[0] != 'M') return;
    // The second letter picks the block; any other letter goes to the battery lookup, and keys not
    // found there map to -1 and are dropped.
    switch (key[1]) {
        case 'O': StoreValue(g_OutputBlock, MapOutputMeterKey(key), value); break;
        case 'I': StoreValue(g_InputBlock, MapInputMeterKey(key), value); break;
        default: StoreValue(g_BatteryBlock, MapBatteryMeterKey(key), value); break;
    }
}

void ApplyStatusReply(const char* reply, std::time_t now) {
    AlarmTable& current = g_Alarms.Current;
    const AlarmTable& previous = g_Alarms.Previous;
    // Held at 1 while the alarm table and blocks are rewritten and cleared once the update is
    // done.
    g_Alarms.ScanGuard = 1;
    // Alarms 6 and up are raised only by codes in this reply, so they start off on each poll;
    // alarms 0-5 keep their state unless a word changes them.
    for (int n = 6; n < AlarmCount; ++n) current.AlarmState[n] = SeverityOff;
    // Mode and charge state must be reported afresh by every reply; clearing the flags also resets
    // what modePresent sees.
    g_OutputBlock.ValuePresent[OutIdxMode] = 0;
    g_BatteryBlock.ValuePresent[BatIdxChargeState] = 0;

    Lines l(reply);
    while (l.Next()) {
        char key[TokenMax + 1];
        // The key is copied because the next Next() overwrites Text; a trailing key without a
        // value line ends the loop unread.
        std::memcpy(key, l.Text, sizeof key);
        if (!l.Next()) break;
        if (key[0] == 'S') ApplyStatusWord(key, l.Text);
        else ApplyMeter(key, l.Text);
    }

    std::uint8_t* alarm = current.AlarmState;
    const bool onBattery = alarm[AlarmUtilityFailure] != SeverityOff ||
                           alarm[AlarmOnBattery] != SeverityOff;
    if (onBattery) {
        // While on battery, a raised low-battery or battery-failure alarm is escalated to
        // critical.
        if (alarm[AlarmLowBattery] != SeverityOff) alarm[AlarmLowBattery] = SeverityCritical;
        if (alarm[AlarmBatteryFailure] != SeverityOff)
            alarm[AlarmBatteryFailure] = SeverityCritical;
        if (!g_Ascii.BatteryMgmtSeen)
            SetReading(g_BatteryBlock, BatIdxChargeState, ChargeDischarging);
    }
    // With no charge state from the reply, the battery counts as floating when its current is
    // below a twentieth of the nominal capacity. Example: capacity 4000 gives a limit of 200, so
    // current 150 is floating and 250 is charging. If either reading is missing, the state is
    // charging.
    if (!g_Ascii.BatteryMgmtSeen && !Present(g_BatteryBlock, BatIdxChargeState)) {
        const bool floating = Present(g_BatteryBlock, BatIdxCurrent) &&
                              Present(g_BatteryBlock, BatIdxNominalCapacity) &&
                              g_BatteryBlock.Reading[BatIdxCurrent] <
                                  g_BatteryBlock.Reading[BatIdxNominalCapacity] / 20;
        SetReading(g_BatteryBlock, BatIdxChargeState, floating ? ChargeFloating : ChargeCharging);
    }
    // Each alarm from 1 up whose state differs from the previous table gets a new stamp: now if
    // raised, 0 if cleared. A change of severity, such as the critical escalation above, also
    // restamps the alarm.
    for (int n = 1; n < AlarmCount; ++n)
        if (current.AlarmState[n] != previous.AlarmState[n])
            current.AlarmSince[n] =
                current.AlarmState[n] != SeverityOff ? static_cast<std::int32_t>(now) : 0;
    // Runs after the stamps, so any raised alarm numbered 2 or above clears Abnormal and its
    // stamp.
    for (int n = 2; n < AlarmCount; ++n) {
        if (current.AlarmState[n] != SeverityOff) {
            current.AlarmState[AlarmAbnormal] = SeverityOff;
            current.AlarmSince[AlarmAbnormal] = 0;
            break;
        }
    }
    g_Alarms.ScanGuard = 0;
}

// Three attempts while LinkState is nonzero, otherwise a single one.
int Tries() { return g_Alarms.LinkState != 0 ? 3 : 1; }

void SwitchOnNow(int segment) {
    // A switch-off the UPS has accepted must not be overridden, nor one a
    // run of the monitor before this one ordered (the host holds it).
    if (IsAsciiPowerOffPending() || IsSwitchOffHeld(0)) return;
    // Every field other than Segment stays zero.
    SegmentCommand on{};
    on.Segment = static_cast<std::uint16_t>(segment);
    SwitchAsciiSegment(on);
}

}  // namespace

// Accepts exactly "DDDD.DD" or "-DDD.DD" and returns hundredths: "0230.50" gives 23050 and
// "-012.34" gives -1234. Any other shape, such as "230.5", is rejected.
bool ParseAsciiValue(const char* text, std::int32_t* out) {
    if (!text || !out || std::strlen(text) != 7 || text[4] != '.') return false;
    const bool negative = text[0] == '-';
    for (int i = negative ? 1 : 0; i < 4; ++i)
        if (!IsDigit(text[i])) return false;
    if (!IsDigit(text[5]) || !IsDigit(text[6])) return false;
    std::int32_t whole = 0;
    for (int i = negative ? 1 : 0; i < 4; ++i) whole = whole * 10 + (text[i] - '0');
    const std::int32_t cents = (text[5] - '0') * 10 + (text[6] - '0');
    *out = negative ? -(whole * 100 + cents) : whole * 100 + cents;
    return true;
}

int GetStatusCodeAlarm(const char* code) {
    if (!code) return -1;
    // The first matching row wins; a null or unknown code gives -1.
    for (const CodeAlarm* c = AlarmCodeTable; c->Code; ++c)
        if (std::strcmp(c->Code, code) == 0) return c->Alarm;
    return -1;
}

int MapOutputMeterKey(const char* key) { return Lookup(OutputMeterKeys, key); }
int MapInputMeterKey(const char* key) { return Lookup(InputMeterKeys, key); }
int MapBatteryMeterKey(const char* key) { return Lookup(BatteryMeterKeys, key); }
int MapOutputNominalKey(const char* key) { return Lookup(OutputNominalKeys, key); }
int MapInputNominalKey(const char* key) { return Lookup(InputNominalKeys, key); }
int MapBatteryNominalKey(const char* key) { return Lookup(BatteryNominalKeys, key); }

// Checks only the shape: lines alternate key and value. B and M keys must be 5 characters with
// 7-character values, S keys 4 with 2. A key of any other first letter, a key without a value, or
// a wrong length rejects the whole reply. A reply with no lines passes.
bool ParseStatusReply(const char* reply) {
    if (!reply) return false;
    Lines l(reply);
    while (l.Next()) {
        std::size_t keyLength, valueLength;
        switch (l.Text[0]) {
            case 'B':
            case 'M': keyLength = 5, valueLength = 7; break;
            case 'S': keyLength = 4, valueLength = 2; break;
            default: return false;
        }
        if (l.Length != keyLength || !l.Next() || l.Length != valueLength) return false;
    }
    return true;
}

// Every key must be 5 characters and every value 7; an empty reply passes.
bool ParseDeviceDataReply(const char* reply) {
    if (!reply) return false;
    Lines l(reply);
    while (l.Next())
        if (l.Length != 5 || !l.Next() || l.Length != 7) return false;
    return true;
}

int PollAsciiUps() {
    // Taken before sending, so alarm stamps carry the moment the poll began.
    const std::time_t now = MonitorTime();
    int last = StatusUpsIoError;
    bool accepted = false;
    // Stops at the first accepted reply; last keeps the status of the final send.
    for (int i = 0, tries = Tries(); i < tries && !accepted; ++i) {
        last = SendAsciiCommand(AsciiCmdStatus);
        accepted = last == StatusOk && ParseStatusReply(AsciiReplyText());
    }
    // A reply that does not parse, or lacks the output frequency, is not
    // read at all: no alarm may come from a misaligned reply.
    if (!accepted || !std::strstr(AsciiReplyText(), "MOFFF")) return last;
    ApplyStatusReply(AsciiReplyText(), now);
    return StatusOk;
}

int ReadAsciiDeviceData() {
    // Device data is read once; identification may already have set this flag, hence the second
    // check after it.
    if (g_Ascii.DeviceDataRead) return StatusOk;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    // Identification reads the device data itself.
    if (g_Ascii.DeviceDataRead) return StatusOk;
    // A UPS without device data has nothing to read; that is no failure.
    if (!g_AsciiCommands[AsciiCmdDevice].Supported) return StatusOk;
    int last = StatusUpsIoError;
    bool accepted = false;
    for (int i = 0, tries = Tries(); i < tries && !accepted; ++i) {
        last = SendAsciiCommand(AsciiCmdDevice);
        accepted = last == StatusOk && ParseDeviceDataReply(AsciiReplyText());
    }
    if (!accepted) return last;
    // Set before the values are stored, so a reply whose entries do not all map is not requested
    // again.
    g_Ascii.DeviceDataRead = 1;
    Lines l(AsciiReplyText());
    while (l.Next()) {
        char key[TokenMax + 1];
        std::memcpy(key, l.Text, sizeof key);
        if (!l.Next()) break;
        // Only N keys are read; the second letter picks the block, as in ApplyMeter.
        if (key[0] != 'N') continue;
        switch (key[1]) {
            case 'O': StoreValue(g_OutputBlock, MapOutputNominalKey(key), l.Text); break;
            case 'I': StoreValue(g_InputBlock, MapInputNominalKey(key), l.Text); break;
            default: StoreValue(g_BatteryBlock, MapBatteryNominalKey(key), l.Text); break;
        }
    }
    return StatusOk;
}

void ReadAsciiSegmentSupport() {
    // Reset first, so every early return leaves no segments.
    SetLinkSegmentCount(0);
    if (SendAsciiCommand(AsciiCmdParamList) != StatusOk || !std::strstr(AsciiReplyText(), "P15"))
        return;
    if (SendAsciiCommand(AsciiCmdParamRead, 15) != StatusOk) return;
    // "P15V02" marks the parameter write as unsupported; either "P15V01" or "P15V02" counts as
    // attached, and any other answer stops before the segment list is read.
    const bool alwaysPresent = std::strstr(AsciiReplyText(), "P15V02") != nullptr;
    const bool attached = alwaysPresent || std::strstr(AsciiReplyText(), "P15V01") != nullptr;
    if (alwaysPresent) {
        g_AsciiCommands[AsciiCmdParamWrite].Supported = 0;
    } else {
        SetRoute(MsgGetHardwareOptions, RouteQueueByte);
        SetRoute(MsgSetHardwareOptions, RouteQueueByte);
    }
    if (!attached) return;
    if (SendAsciiCommand(AsciiCmdSegmentList) != StatusOk) return;

    SegmentTable& live = LinkLiveSegments();
    // Starts at 1 and adds one for each name C00..C63 found in the reply; a reply naming C00 and
    // C01 gives 3. Segment 0 is never restart-capable here.
    int count = 1;
    for (int i = 0; i < MaxSegments; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "C%02d", i);
        if (!std::strstr(AsciiReplyText(), name)) continue;
        live.Present[i] = 1;
        live.Schedulable[i] = 1;
        live.RestartCapable[i] = i != 0 ? 1 : 0;
        ++count;
    }
    SetLinkSegmentCount(count);
    // Read back so the loop uses the count as the host stored it; the loop includes that index
    // itself.
    count = LinkSegmentCount();
    for (int i = 0; i <= count; ++i) {
        if (live.Schedulable[i] && IsSegmentOnNow(i)) SwitchOnNow(i);
        if (live.RestartCapable[i]) SetAsciiSegmentDelay(i, StoredRestartDelay(i));
    }
}

void ReadAsciiSegmentCount() {
    // The answer must be exactly one byte, the segment count.
    if (SendSubFrame(SubFrameSegmentGroup, SegOpCount, nullptr, 0) != StatusOk ||
        SubFrameAnswer().Length != 1)
        return;
    int n = SubFrameAnswer().Data[0];
    if (n > MaxSegmentNumber) n = MaxSegmentNumber;
    SetLinkSegmentCount(n);
    // With no segments, the first option byte is cleared and nothing is switched.
    if (n == 0) {
        g_Ascii.OptionBytes[0] = 0;
        return;
    }
    SegmentTable& live = LinkLiveSegments();
    for (int i = 0; i < n; ++i) {
        live.Present[i] = 1;
        live.Schedulable[i] = 1;
        // Segment 0 is restart-capable only when the UPS has a single segment. Example n=3:
        // entries 0-2 come from this loop and entry 3 from the block below, with 1-3
        // restart-capable.
        live.RestartCapable[i] = i != 0 || n == 1 ? 1 : 0;
    }
    if (n > 1) {
        live.Present[n] = 1;
        live.Schedulable[n] = 1;
        live.RestartCapable[n] = 1;
    }
    // Segment 0 is switched on only if every schedulable segment 1..n was switched on; one that is
    // off now or not allowed blocks it.
    bool allOn = true;
    for (int i = 1; i <= n; ++i) {
        if (!live.Schedulable[i]) continue;
        if (IsSegmentOnNow(i) && SegmentOnAllowed(i)) SwitchOnNow(i);
        else allOn = false;
    }
    if (live.Schedulable[0] && IsSegmentOnNow(0) && allOn) SwitchOnNow(0);
}

}  // namespace kvx
