/*
 * Simulates a UPS that speaks a checksummed binary frame protocol, for tests. Bytes from the
 * monitor reach BinaryUpsModel::OnBytes, which ignores them unless they were sent at the model's
 * current baud. It cuts complete frames out of a buffer, checks each sum and passes each good
 * frame to HandleFrame. HandleFrame logs the frame, runs any one-shot hook, applies any injected
 * fault and appends answer blocks to `reply`. Tests set alarms, meters, faults and canned data
 * through locked setters, then read back frames and counters. A watcher thread follows a modem log
 * and, after each drop and raise of DTR, resets the model and injects its probe text.
 */
#include "tests/upssim/binary_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "upslink/binary_protocol.h"

namespace kvx::test {

namespace {

// The wire as the UPS's documentation describes it: every byte of a frame
// or block adds up to 0 modulo 256.
std::uint8_t Complement(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    // Worked example: bytes that add up to 0x1F3 give sum & 0xFF = 0xF3 and a result of 0x0D,
    // since 0x1F3 + 0x0D = 0x200. The outer mask turns a zero sum into 0 rather than 256.
    unsigned sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// Writes the value low byte first, padding with zeros when `at` lies past the end. Only the low 16
// bits are kept, so 300 becomes 0x2C 0x01.
void PutWord(std::vector<std::uint8_t>& v, std::size_t at, int value) {
    if (v.size() < at + 2) v.resize(at + 2, 0);
    v[at] = static_cast<std::uint8_t>(value & 0xFF);
    v[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void AppendWord(std::vector<std::uint8_t>& v, int value) { PutWord(v, v.size(), value); }

// Appends the 32-bit two's-complement pattern low byte first, so -1 gives four 0xFF bytes.
void AppendLong(std::vector<std::uint8_t>& v, std::int32_t value) {
    std::uint32_t u;
    std::memcpy(&u, &value, sizeof u);
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}

// Commands that must follow the authorisation frame.
bool Guarded(int command) {
    // HandleFrame checks this list against an authorisation that lasts for a single frame, so each
    // guarded command needs its own authorisation frame directly before it.
    static const int guarded[] = {137, 138, 139, 145, 147, 149, 151, 152, 160, 161, 177, 178};
    return std::find(std::begin(guarded), std::end(guarded), command) != std::end(guarded);
}

// Meters the UPS reports when the profile names none: format and value.
struct StandardMeter {
    int Meter;
    std::uint8_t Format;
    double Value;
};
// Meter numbers count from 1. The constructor stores each format at index Meter - 1 of an 81-entry
// table, so these numbers must stay between 1 and 81.
const StandardMeter StandardMeters[] = {
    {22, 0x01, 850.0},  // output power, W (single)
    {24, 0x01, 970.0},  // output apparent power, VA
    {28, 0x01, 50.0},   // output frequency
    {29, 0x01, 49.98},  // input frequency
    {33, 0xE2, 0},      // battery current, A
    {34, 0xF2, 54.10},  // battery voltage
    {35, 0xE2, 100},    // battery charge, %
    {36, 0xE2, 1500},   // run time, s
    {57, 0xF1, 229.5},  // input voltage L1
    {63, 0xE2, 31},     // UPS temperature
    {66, 0xF1, 4.2},    // output current L1
    {79, 0xF1, 230.0},  // output voltage L1
};

}  // namespace

BinaryUpsModel::BinaryUpsModel(const BinaryUpsProfile& profile)
    : profile_(profile), baud_(profile.Baud), startMs_(SimulatedMs()) {
    // Only a profile with no formats gets this table and its values. A profile that lists its own
    // formats reports 0 for every meter until SetMeter is called.
    if (profile_.MeterFormats.empty()) {
        profile_.MeterFormats.assign(81, 0);
        for (const StandardMeter& m : StandardMeters) {
            profile_.MeterFormats[static_cast<std::size_t>(m.Meter - 1)] = m.Format;
            meters_[m.Meter] = m.Value;
        }
    }
    // Every segment starts in state 1, the same state that command 137 sets.
    for (int s = 1; s <= profile_.Segments; ++s) segmentStates_[s] = 1;
}

// Milliseconds since this model was built; each logged frame is stamped with it.
long BinaryUpsModel::NowMs() { return SimulatedMs() - startMs_; }

bool BinaryUpsModel::Listed(int command) const {
    return std::find(profile_.Commands.begin(), profile_.Commands.end(), command) !=
           profile_.Commands.end();
}

// A positive count is used up one command at a time, and the entry is erased when it reaches zero.
// With count 2, the first call leaves 1 and the second erases it. A count of zero or less keeps
// the fault until ClearFaults, or until another SetFault for the same command.
BinaryFault BinaryUpsModel::TakeFault(int command) {
    auto it = faults_.find(command);
    if (it == faults_.end()) return BinFaultNone;
    const BinaryFault f = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) faults_.erase(it);
    return f;
}

// Replaces any earlier hook for the same command. HandleFrame runs it while lock_ is held, so the
// hook must not call the model's locking methods.
void BinaryUpsModel::OnNextCommand(int command, std::function<void()> hook) {
    std::lock_guard<std::mutex> g(lock_);
    hooks_[command] = std::move(hook);
}

void BinaryUpsModel::OnBytes(const std::uint8_t* data, std::size_t size, unsigned baud,
                             std::vector<std::uint8_t>& reply) {
    std::lock_guard<std::mutex> g(lock_);
    // Sent at another speed: nothing of it reaches the UPS.
    if (baud != baud_) return;
    pending_.insert(pending_.end(), data, data + size);
    for (;;) {
        // Bytes before a frame start byte are discarded, so noise between frames does no harm.
        auto start = std::find(pending_.begin(), pending_.end(), kvx::BinFrameStart);
        pending_.erase(pending_.begin(), start);
        if (pending_.size() < 2) return;
        // The length byte counts the command and its data, so the whole frame adds the start,
        // length and sum bytes. A length byte of 2 gives a 5-byte frame.
        const std::size_t length = static_cast<std::size_t>(pending_[1]) + 3;
        // A frame that is not yet complete stays in pending_ until a later call adds the rest.
        if (pending_.size() < length) return;
        std::vector<std::uint8_t> frame(pending_.begin(),
                                        pending_.begin() + static_cast<long>(length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
        if (Complement(frame, 0, frame.size() - 1) != frame.back()) {
            // A bad frame also cancels an authorisation that came just before it.
            authorised_ = false;
            continue;  // a frame with a wrong sum is not a command
        }
        HandleFrame(frame, baud, reply);
    }
}

void BinaryUpsModel::Answer(int command, std::uint8_t type, std::vector<std::uint8_t> data,
                            BinaryFault fault, std::vector<std::uint8_t>& reply) {
    const auto given = answerData_.find(command);
    // Data set through SetAnswerData replaces the real answer for every block type except 9, so
    // acknowledgements keep their own form.
    if (given != answerData_.end() && type != 9) data = given->second;
    // An empty answer still goes out as one zero byte, so every block carries at least one data
    // byte.
    if (data.empty()) data.push_back(0);
    std::vector<std::uint8_t> out;
    if (fault == BinFaultNoise) out = {0x00, 0x5A, 0x12, 0xFF};
    std::vector<std::vector<std::uint8_t>> parts;
    // When the fault is a bad sequence and there are at least two data bytes, the data is split
    // into two halves and the second half gets sequence 3. For 5 bytes this gives blocks of 2 and
    // 3 bytes, numbered 0x01 and 0x83.
    if (fault == BinFaultBadSequence && data.size() > 1) {
        const std::size_t half = data.size() / 2;
        parts.emplace_back(data.begin(), data.begin() + static_cast<long>(half));
        parts.emplace_back(data.begin() + static_cast<long>(half), data.end());
    } else {
        for (std::size_t at = 0; at < data.size(); at += kvx::BinMaxBlockData) {
            const std::size_t end = std::min(data.size(), at + kvx::BinMaxBlockData);
            parts.emplace_back(data.begin() + static_cast<long>(at),
                               data.begin() + static_cast<long>(end));
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Sequence numbers start at 1, and the last block has 0x80 added: three blocks are
        // numbered 0x01, 0x02, 0x83.
        int sequence = static_cast<int>(i + 1);
        if (fault == BinFaultBadSequence && last) sequence = 3;
        if (last) sequence |= 0x80;
        // `at` marks the start of this block, so each sum covers only its own block and not the
        // noise prefix or earlier blocks.
        const std::size_t at = out.size();
        out.push_back(kvx::BinFrameStart);
        out.push_back(type);
        out.push_back(static_cast<std::uint8_t>(parts[i].size()));
        out.push_back(static_cast<std::uint8_t>(sequence));
        out.insert(out.end(), parts[i].begin(), parts[i].end());
        std::uint8_t sum = Complement(out, at, out.size());
        if (fault == BinFaultBadSum && last) sum = static_cast<std::uint8_t>(sum + 1);
        // The cut fault drops the last block's sum byte, so the reply ends one byte short.
        if (!(fault == BinFaultCut && last)) out.push_back(sum);
    }
    reply.insert(reply.end(), out.begin(), out.end());
}

void BinaryUpsModel::Ack(int command, bool accepted, BinaryFault fault,
                         std::vector<std::uint8_t>& reply) {
    // The data is the verdict byte followed by the command number being answered.
    Answer(command, 9,
           {static_cast<std::uint8_t>(accepted ? kvx::BinAckAccepted : 0x30),
            static_cast<std::uint8_t>(command)},
           fault, reply);
}

std::vector<int> BinaryUpsModel::AlarmMapBits() {
    return std::vector<int>(profile_.AlarmBits.begin(), profile_.AlarmBits.end());
}

std::vector<std::uint8_t> BinaryUpsModel::Identification(bool shortBlock) {
    std::vector<std::uint8_t> d;
    d.push_back(static_cast<std::uint8_t>(profile_.Versions.size()));
    for (const BinaryVersion& v : profile_.Versions) {
        d.push_back(static_cast<std::uint8_t>(v.Minor));
        d.push_back(static_cast<std::uint8_t>(v.Major));
    }
    // The rating is sent in 50 VA units: 1500 VA is the single byte 30. 15000 VA gives 300, which
    // needs a 0 marker byte followed by the word 0x2C 0x01.
    const int units = profile_.RatingVa / 50;
    if (units > 0 && units < 256) {
        d.push_back(static_cast<std::uint8_t>(units));
    } else {
        d.push_back(0);
        AppendWord(d, units);
    }
    d.push_back(0);
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(profile_.Model.size()));
    d.insert(d.end(), profile_.Model.begin(), profile_.Model.end());
    d.push_back(static_cast<std::uint8_t>(profile_.MeterFormats.size()));
    d.insert(d.end(), profile_.MeterFormats.begin(), profile_.MeterFormats.end());
    // The short-identification fault ends the block here, just after the meter formats.
    if (shortBlock) return d;
    int highest = -1;
    for (int bit : profile_.AlarmBits) highest = std::max(highest, bit);
    // The bitmap has highest / 8 + 1 bytes. Bit 57 gives 8 bytes, with bit 1 set in byte 7. With
    // no alarm bits, highest stays -1 and -1 / 8 truncates to 0, so the map is one zero byte.
    std::vector<std::uint8_t> map(static_cast<std::size_t>(highest / 8 + 1), 0);
    for (int bit : profile_.AlarmBits)
        map[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
    d.push_back(static_cast<std::uint8_t>(map.size()));
    d.insert(d.end(), map.begin(), map.end());
    AppendWord(d, profile_.ConfigFlag);
    d.push_back(0);            // nothing of the unused counted field
    d.insert(d.end(), 13, 0);  // three words, a byte, three words
    return d;
}

std::vector<std::uint8_t> BinaryUpsModel::Alarms() {
    std::vector<std::uint8_t> d;
    // One byte per profile alarm bit, in profile order: 1 if the bit is set through SetAlarmBit,
    // otherwise 0.
    for (int bit : profile_.AlarmBits) d.push_back(activeBits_.count(bit) ? 1 : 0);
    return d;
}

std::vector<std::uint8_t> BinaryUpsModel::Meters() {
    std::vector<std::uint8_t> d;
    // Meters whose format is 0 are left out. The rest are sent as 4-byte values in table order,
    // numbered from 1.
    for (std::size_t i = 0; i < profile_.MeterFormats.size(); ++i) {
        const std::uint8_t f = profile_.MeterFormats[i];
        if (f == 0) continue;
        const auto it = meters_.find(static_cast<int>(i) + 1);
        const double value = it == meters_.end() ? 0.0 : it->second;
        if (f == 0xE0 || f == 0xE1) {
            AppendLong(d, 0);
        } else if (f == 0xE2) {
            AppendLong(d, static_cast<std::int32_t>(std::lround(value)));
        } else if (f >= 0xF0) {
            // Fixed point with 10 raised to the low nibble as scale: format 0xF2 with 54.10 sends
            // 5410, and 0xF1 with 229.5 sends 2295.
            AppendLong(d, static_cast<std::int32_t>(std::lround(value * std::pow(10.0, f & 0x0F))));
        } else {
            // Every other format sends the value's IEEE single-precision bit pattern.
            const float single = static_cast<float>(value);
            std::int32_t bits;
            std::memcpy(&bits, &single, sizeof bits);
            AppendLong(d, bits);
        }
    }
    return d;
}

std::vector<std::uint8_t> BinaryUpsModel::Configuration() {
    std::vector<std::uint8_t> d(88, 0);
    PutWord(d, 0, profile_.ModelCode);
    PutWord(d, 2, profile_.FirstRevision);
    PutWord(d, 6, profile_.FrequencyTolerance);
    PutWord(d, 8, profile_.NominalVoltage);
    PutWord(d, 10, profile_.OutputFrequency);
    d[16] = profile_.Bypass ? 1 : 0;
    // At most five version pairs fit at offsets 36 to 45. Part number and serial each take 16
    // bytes, cut off or zero-padded.
    for (std::size_t i = 0; i < profile_.ConfigVersions.size() && i < 5; ++i) {
        d[36 + 2 * i] = static_cast<std::uint8_t>(profile_.ConfigVersions[i].Minor);
        d[37 + 2 * i] = static_cast<std::uint8_t>(profile_.ConfigVersions[i].Major);
    }
    for (std::size_t i = 0; i < 16; ++i) {
        d[48 + i] =
            i < profile_.PartNumber.size() ? static_cast<std::uint8_t>(profile_.PartNumber[i]) : 0;
        d[64 + i] = i < profile_.Serial.size() ? static_cast<std::uint8_t>(profile_.Serial[i]) : 0;
    }
    // The block is cut to the profile's length, kept between 1 and 88, so a short length hides the
    // later fields.
    d.resize(static_cast<std::size_t>(std::clamp(profile_.ConfigLength, 1, 88)));
    return d;
}

std::vector<std::uint8_t> BinaryUpsModel::Options() {
    std::vector<std::uint8_t> d(31, 0);
    PutWord(d, 2, profile_.InputFrequency);
    PutWord(d, 4, profile_.OutputPowerUnits);
    // A missing feature character is sent as a space, not as a zero byte.
    d[6] = profile_.Features.size() > 0 ? static_cast<std::uint8_t>(profile_.Features[0]) : ' ';
    d[7] = profile_.Features.size() > 1 ? static_cast<std::uint8_t>(profile_.Features[1]) : ' ';
    PutWord(d, 8, profile_.OutputTolerance);
    PutWord(d, 18, profile_.LowInputLimit);
    PutWord(d, 20, profile_.HighInputLimit);
    d[25] = profile_.BatteryBytes[0];
    d[26] = profile_.BatteryBytes[1];
    return d;
}

std::vector<std::uint8_t> BinaryUpsModel::SegmentBlock() {
    // The header gives the segment count and 6, the size of each entry that follows. Each entry
    // holds the segment number, its state, two zeros and its delay word.
    std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(profile_.Segments), 6};
    for (int s = 1; s <= profile_.Segments; ++s) {
        const auto delay = segmentDelays_.find(s);
        d.push_back(static_cast<std::uint8_t>(s));
        d.push_back(static_cast<std::uint8_t>(segmentStates_[s]));
        d.push_back(0);
        d.push_back(0);
        AppendWord(d, delay == segmentDelays_.end() ? 0 : delay->second);
    }
    return d;
}

void BinaryUpsModel::HandleFrame(const std::vector<std::uint8_t>& frame, unsigned baud,
                                 std::vector<std::uint8_t>& reply) {
    const bool authorisation = frame[1] == 4 &&
                               std::equal(std::begin(kvx::BinAuthorisationCode),
                                          std::end(kvx::BinAuthorisationCode), frame.begin() + 2);
    // Each good frame is logged before anything else, authorisation frames and refused commands
    // included.
    frames_.push_back({frame, baud, authorisation, NowMs()});
    if (authorisation) {
        authorised_ = true;
        return;
    }
    // Authorisation covers only this frame. It is cleared before the command is looked at, so the
    // next frame needs a new one.
    const bool authorised = authorised_;
    authorised_ = false;
    const int command = frame[2];
    const std::vector<std::uint8_t> data(frame.begin() + 3, frame.end() - 1);
    const auto hook = hooks_.find(command);
    if (hook != hooks_.end()) {
        // The hook is moved out and erased before it runs, so it fires once only.
        const std::function<void()> run = std::move(hook->second);
        hooks_.erase(hook);
        if (run) run();
    }
    const BinaryFault fault = TakeFault(command);
    // A silent fault sends nothing at all, not even a refusal.
    if (fault == BinFaultSilent) return;
    if (fault == BinFaultRefuse || !Listed(command) || (Guarded(command) && !authorised)) {
        // A refuse fault sends a plain negative acknowledgement without itself applying to that
        // reply. A command that is unlisted, or guarded but not authorised, is refused too, and
        // any injected fault still shapes that refusal.
        Ack(command, false, fault == BinFaultRefuse ? BinFaultNone : fault, reply);
        return;
    }
    const auto segmentOf = [&data](std::size_t valueBytes) {
        // Returns the first data byte, or 0 when there is no data, which the segment commands
        // treat as no segment.
        return data.size() > valueBytes ? data[valueBytes] : 0;
    };
    // Gives -1 when fewer than two data bytes were sent.
    const auto word = [&data]() { return data.size() >= 2 ? data[0] | (data[1] << 8) : -1; };
    switch (command) {
        case 49:
            Answer(command, 1, Identification(fault == BinFaultShortIdentification), fault, reply);
            return;
        case 160:
            if (profile_.SessionAck) Ack(command, true, fault, reply);
            else
                Answer(command, 1, Identification(fault == BinFaultShortIdentification), fault,
                       reply);
            return;
        case 51:
        case 206: {
            // Setting alarm bit 57 overrides the profile's output state.
            const int state = activeBits_.count(57) ? 0xF0 : profile_.OutputState;
            Answer(command, 3, {static_cast<std::uint8_t>(state)}, fault, reply);
            return;
        }
        case 52: Answer(command, 4, Meters(), fault, reply); return;
        case 53: Answer(command, 5, Alarms(), fault, reply); return;
        case 54: Answer(command, 6, Configuration(), fault, reply); return;
        case 59: {
            // Holds 20 bytes: the test result at offset 0 and the count of battery states at
            // offset 19. The states themselves are appended after that.
            std::vector<std::uint8_t> d(20, 0);
            d[0] = static_cast<std::uint8_t>(profile_.TestResult);
            d[18] = 0;
            d[19] = static_cast<std::uint8_t>(profile_.BatteryStates.size());
            for (int s : profile_.BatteryStates) d.push_back(static_cast<std::uint8_t>(s));
            Answer(command, 11, d, fault, reply);
            return;
        }
        case 60: Answer(command, 12, Options(), fault, reply); return;
        case 63: {
            std::vector<std::uint8_t> d =
                {static_cast<std::uint8_t>(profile_.SelfTestResults.size()), 2};
            for (int r : profile_.SelfTestResults) {
                d.push_back(static_cast<std::uint8_t>(r));
                d.push_back(0);
            }
            Answer(command, 15, d, fault, reply);
            return;
        }
        case 64: {
            std::vector<std::uint8_t> d;
            for (int c : profile_.Commands) d.push_back(static_cast<std::uint8_t>(c));
            Answer(command, 16, d, fault, reply);
            return;
        }
        case 65: Answer(command, 17, SegmentBlock(), fault, reply); return;
        case 66: {
            std::vector<std::uint8_t> d = {0, static_cast<std::uint8_t>(profile_.Rates.size())};
            for (unsigned r : profile_.Rates) AppendWord(d, static_cast<int>(r));
            Answer(command, 18, d, fault, reply);
            return;
        }
        case 67: {
            std::vector<std::uint8_t> d;
            AppendWord(d, profile_.Family);
            Answer(command, 19, d, fault, reply);
            return;
        }
        case 152: {
            // Expects exactly 4 bytes: 0, 1, then the rate as a word. The bytes 0 0x01 0x60 0x09
            // ask for 2400 baud. Any other length, or a rate the profile does not list or refuses,
            // is rejected.
            const unsigned rate = data.size() == 4 ? static_cast<unsigned>(data[2] | (data[3] << 8))
                                                   : 0;
            const bool known = std::find(profile_.Rates.begin(), profile_.Rates.end(), rate) !=
                               profile_.Rates.end();
            const bool take = data.size() == 4 && data[0] == 0 && data[1] == 1 && known &&
                              !profile_.RefusedRates.count(rate);
            // Acknowledged at the old speed; the new one from the next byte.
            Ack(command, take, fault, reply);
            if (take) baud_ = rate;
            return;
        }
        case 138: {
            // Empty data is refused. When the profile takes one-byte delays only, any data of two
            // or more bytes is refused as well.
            if (data.empty() || (profile_.OneByteOffOnly && data.size() >= 2)) {
                Ack(command, false, fault, reply);
                return;
            }
            // A single byte 30 stores 30 seconds, and the data 0x2C 0x01 stores 300.
            lastOffSeconds_ = data.size() >= 2 ? word() : data[0];
            Ack(command, true, fault, reply);
            return;
        }
        case 139:
            if (segmentOf(0) != 0) segmentStates_[segmentOf(0)] = 2;
            Ack(command, true, fault, reply);
            return;
        case 137:
            if (segmentOf(0) != 0) segmentStates_[segmentOf(0)] = 1;
            Ack(command, true, fault, reply);
            return;
        case 145:
        // Accepted with at least two data bytes; nothing is stored.
        case 147: Ack(command, data.size() >= 2, fault, reply); return;
        case 151:
            // Expects 2, then the segment number, then the delay as a word. The bytes 2 1 0x0A
            // 0x00 set a 10-second delay on segment 1.
            if (data.size() != 4 || data[0] != 2) {
                Ack(command, false, fault, reply);
                return;
            }
            segmentDelays_[data[1]] = data[2] | (data[3] << 8);
            Ack(command, true, fault, reply);
            return;
        case 177:
            ++batteryTests_;
            Ack(command, true, fault, reply);
            return;
        case 178:
            ++selfTests_;
            Ack(command, true, fault, reply);
            return;
        default: Ack(command, false, fault, reply); return;
    }
}

// Bit 57 also switches the status answer to commands 51 and 206, and bit 56 marks low battery.
void BinaryUpsModel::SetUtilityFailed(bool failed) { SetAlarmBit(57, failed); }
void BinaryUpsModel::SetBatteryLow(bool low) { SetAlarmBit(56, low); }

void BinaryUpsModel::SetAlarmBit(int bit, bool on) {
    std::lock_guard<std::mutex> g(lock_);
    if (on) activeBits_.insert(bit);
    else activeBits_.erase(bit);
}

void BinaryUpsModel::SetMeter(int meter, double value) {
    std::lock_guard<std::mutex> g(lock_);
    meters_[meter] = value;
}

void BinaryUpsModel::SetFault(int command, BinaryFault fault, int count) {
    std::lock_guard<std::mutex> g(lock_);
    faults_[command] = {fault, count};
}

void BinaryUpsModel::ClearFaults() {
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}

void BinaryUpsModel::SetSelfTestResults(const std::vector<int>& results) {
    std::lock_guard<std::mutex> g(lock_);
    profile_.SelfTestResults = results;
}

void BinaryUpsModel::SetAnswerData(int command, const std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> g(lock_);
    if (data.empty()) answerData_.erase(command);
    else answerData_[command] = data;
}

void BinaryUpsModel::PowerCycle() {
    std::lock_guard<std::mutex> g(lock_);
    // Restores the model's starting state for the line: 1200 baud, no partial frame and no
    // authorisation.
    baud_ = 1200;
    pending_.clear();
    authorised_ = false;
}

std::vector<std::uint8_t> BinaryUpsModel::DtrPulse(bool silent) {
    std::lock_guard<std::mutex> g(lock_);
    baud_ = 1200;
    pending_.clear();
    authorised_ = false;
    // The reset happens even when the UPS stays silent. Only the probe text depends on the silent
    // flag and on the profile.
    if (silent || !profile_.AnswersProbe) return {};
    std::string text = "(KVB PROBE";
    // The checksum covers every character, the closing ')' included, and is sent as two upper-case
    // hex digits of the low byte.
    unsigned sum = static_cast<unsigned char>(')');
    for (char c : text) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
    text += digits;
    text += ')';
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

unsigned BinaryUpsModel::Baud() {
    std::lock_guard<std::mutex> g(lock_);
    return baud_;
}

std::vector<BinaryFrame> BinaryUpsModel::Frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

std::size_t BinaryUpsModel::FrameCount() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_.size();
}

int BinaryUpsModel::SelfTests() {
    std::lock_guard<std::mutex> g(lock_);
    return selfTests_;
}

int BinaryUpsModel::BatteryTests() {
    std::lock_guard<std::mutex> g(lock_);
    return batteryTests_;
}

int BinaryUpsModel::LastOffSeconds() {
    std::lock_guard<std::mutex> g(lock_);
    return lastOffSeconds_;
}

int BinaryUpsModel::SegmentDelay(int segment) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = segmentDelays_.find(segment);
    // -1 means command 151 has never set a delay for this segment.
    return it == segmentDelays_.end() ? -1 : it->second;
}

// --- the line and the DTR watcher ----------------------------------------------

namespace {

// Every 5 ms, re-reads the modem log from where the last pass stopped. Unfinished lines are kept
// until their newline arrives. A line ending in "DTR 1" that follows one ending in "DTR 0"
// completes a pulse, and only such pairs reach the model.
void WatchModemLog(BinaryUpsSim* sim) {
    long offset = 0;
    std::string partial;
    bool dropped = false;
    while (sim->Watching.load()) {
        // The file is reopened on each pass, so the log may appear after the watcher has started.
        const int fd = open(sim->ModemLog.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (lseek(fd, offset, SEEK_SET) == offset) {
                char buf[512];
                for (;;) {
                    const ssize_t n = read(fd, buf, sizeof buf);
                    if (n <= 0) break;
                    offset += n;
                    partial.append(buf, static_cast<std::size_t>(n));
                }
            }
            close(fd);
        }
        std::size_t eol;
        while ((eol = partial.find('\n')) != std::string::npos) {
            const std::string line = partial.substr(0, eol);
            partial.erase(0, eol + 1);
            if (line.size() >= 5 && line.compare(line.size() - 5, 5, "DTR 0") == 0) {
                dropped = true;
            } else if (line.size() >= 5 && line.compare(line.size() - 5, 5, "DTR 1") == 0 &&
                       dropped) {
                dropped = false;
                std::vector<std::uint8_t> probe =
                    sim->Model.DtrPulse(sim->Line.Mode.load() == LineSilent);
                if (probe.empty()) continue;
                // Sent at 1200 baud: a line set to another speed hears noise.
                if (LineBaud(sim->Line.Line.Master) != 1200)
                    for (auto& b : probe) b = static_cast<std::uint8_t>(0xE0 | (b & 0x0F));
                InjectBytes(sim->Line, probe.data(), probe.size());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

BinaryUpsSim::~BinaryUpsSim() { StopBinarySim(*this); }

int StartBinarySim(BinaryUpsSim& sim, const std::string& modemLog) {
    // Stops any earlier run first, so a sim can be started again. The watcher thread runs only
    // when a modem log path is given.
    StopBinarySim(sim);
    const int e = StartSimulator(sim.Line, sim.Model);
    if (e != 0) return e;
    sim.ModemLog = modemLog;
    if (!modemLog.empty()) {
        sim.Watching.store(true);
        sim.Watcher = std::thread(WatchModemLog, &sim);
    }
    return 0;
}

void StopBinarySim(BinaryUpsSim& sim) {
    // Clearing the flag first lets the watcher leave its loop within about one 5 ms pause, so the
    // join does not wait forever. The line is shut only after that.
    sim.Watching.store(false);
    if (sim.Watcher.joinable()) sim.Watcher.join();
    StopSimulator(sim.Line);
}

std::string ShowFrame(const BinaryFrame& frame) {
    if (frame.Authorisation) return "<A>";
    std::string s;
    char hex[4];
    for (std::uint8_t b : frame.Bytes) {
        // Each byte becomes two hex digits, with a space before every byte except the first; `hex`
        // holds the space, two digits and the terminator.
        std::snprintf(hex, sizeof hex, "%s%02X", s.empty() ? "" : " ", b);
        s += hex;
    }
    return s;
}

std::string ShortFrame(const BinaryFrame& frame) {
    if (frame.Authorisation) return "<A>";
    if (frame.Bytes.size() < 4) return "?";
    // Shows the command number in decimal, then the data bytes in hex, leaving out the start,
    // length, command and sum bytes. A 5-byte frame for 138 with data 0x1E prints "138 [1E]". A
    // frame with no data prints only the number, and anything shorter than 4 bytes prints "?".
    std::string s = std::to_string(frame.Bytes[2]);
    if (frame.Bytes.size() > 4) {
        s += " [";
        char hex[4];
        for (std::size_t i = 3; i + 1 < frame.Bytes.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%s%02X", i == 3 ? "" : " ", frame.Bytes[i]);
            s += hex;
        }
        s += "]";
    }
    return s;
}

std::vector<std::string> ShownCommands(BinaryUpsModel& model, std::size_t from,
                                       const std::set<int>& skip) {
    std::vector<std::string> shown;
    const std::vector<BinaryFrame> frames = model.Frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
        const BinaryFrame& f = frames[i];
        if (f.Authorisation || (f.Bytes.size() > 2 && skip.count(f.Bytes[2]))) continue;
        shown.push_back(ShortFrame(f));
    }
    return shown;
}

std::vector<std::uint8_t> RequestFrameBytes(int command, const std::vector<std::uint8_t>& data) {
    // Builds a request the way OnBytes expects it. The length byte counts the command plus its
    // data, and the last byte is the sum, so command 138 with data 30 gives the 5-byte frame that
    // ShortFrame shows as "138 [1E]".
    std::vector<std::uint8_t> f = {kvx::BinFrameStart, static_cast<std::uint8_t>(data.size() + 1),
                                   static_cast<std::uint8_t>(command)};
    for (std::uint8_t b : data) f.push_back(b);
    f.push_back(Complement(f, 0, f.size()));
    return f;
}

}  // namespace kvx::test
