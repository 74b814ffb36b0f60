/*
 * Simulates a UPS that speaks a text protocol of four-letter command words plus binary sub-frames,
 * for tests of a monitor that talks to it over a simulated line. OnBytes buffers incoming bytes,
 * splits them into whole requests, logs each request with its time, and passes it to HandleText or
 * HandleFrame. Those handlers build the reply bytes from the profile and the model's mutable
 * state. Before answering, they apply any fault a test has queued for that command word or
 * group:op key. Battery drain and scheduled power-off are computed lazily from elapsed simulated
 * time whenever state is read. Every public entry point takes lock_, because tests change and
 * inspect the model from another thread while the line runs.
 */
#include "tests/upssim/ascii_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "upslink/ascii_protocol.h"

namespace kvx::test {

namespace {

// Commands whose word line is followed by an argument line.
bool TakesArgument(const std::string& word) {
    static const char* const withArgument[] = {"UPBT", "UPCD", "UPSD", "UPPC", "UPPD", "UPPF",
                                               "UPPN", "UPSN", "UPLR", "UPLC", "UPPM"};
    for (const char* w : withArgument)
        if (word == w) return true;
    return false;
}

// An empty string is not all digits, so an argument line with nothing between its CRs is refused.
bool AllDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric argument line holds at least three digits ("%03i"), more when
// the number needs them.
bool NumberLine(const std::string& s, int* value) {
    // The upper limit of nine digits keeps the value below 2^31, so atoi cannot overflow; "030"
    // gives 30, while "30" is refused as too short.
    if (s.size() < 3 || s.size() > 9 || !AllDigits(s)) return false;
    *value = std::atoi(s.c_str());
    return true;
}

// A refusal is the single protocol byte with no line ending, unlike every other answer.
void Refuse(std::vector<std::uint8_t>& out) { out.push_back(kvx::AsciiRefusalByte); }

// Every text answer line ends in CR LF, while requests end in CR only.
std::string Line(const std::string& text) { return text + "\r\n"; }

// Formats hundredths as a fixed-point reading: 23000 becomes "0230.00" and -450 becomes "-004.50".
// Digits beyond the field width are dropped by the modulo, so both signs always give seven
// characters.
std::string Value(std::int32_t hundredths) {
    char text[16];
    if (hundredths < 0) {
        const std::int32_t v = -hundredths;
        std::snprintf(text, sizeof text, "-%03d.%02d", static_cast<int>(v / 100 % 1000),
                      static_cast<int>(v % 100));
    } else {
        std::snprintf(text, sizeof text, "%04d.%02d", static_cast<int>(hundredths / 100 % 10000),
                      static_cast<int>(hundredths % 100));
    }
    return text;
}

// Builds group, op, data length, data, and then the low byte of the sum of all previous bytes:
// group 0x80, op 0 and no data give 80 00 00 80. Data longer than 255 bytes would wrap the length
// byte.
std::vector<std::uint8_t> Frame(std::uint8_t group, std::uint8_t op,
                                const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f = {group, op, static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return f;
}

// Gives the fault key for a sub-frame, which is the same form SetFault expects: group 0x80, op 3
// gives "SF80:03".
std::string FrameKey(std::uint8_t group, std::uint8_t op) {
    char key[16];
    std::snprintf(key, sizeof key, "SF%02X:%02X", group, op);
    return key;
}

}  // namespace

// The battery starts full, and startMs_ anchors NowMs, so all times the model reports count from
// construction. The default meters are in hundredths, like every reading.
AsciiUpsModel::AsciiUpsModel(const AsciiUpsProfile& profile)
    : profile_(profile), batteryLeftMs_(profile.BatterySeconds * 1000.0), startMs_(SimulatedMs()) {
    meters_ = {
        {"MOUL1", 23000}, {"MOIL1", 420},  {"MOPL1", 85},   {"MOSL1", 97},
        {"MIUL1", 22950}, {"MIIL1", 430},  {"MBUUU", 5410}, {"MBIII", 40},
        {"MBCH1", 10000}, {"BTIME", 2500}, {"MUTE1", 3100}, {"MOFFF", 5000},
    };
}

long AsciiUpsModel::NowMs() { return SimulatedMs() - startMs_; }

bool AsciiUpsModel::Listed(const std::string& word) const {
    return std::find(profile_.Commands.begin(), profile_.Commands.end(), word) !=
           profile_.Commands.end();
}

// Returns the queued fault for a word or frame key and uses up one of its count. An entry whose
// count is not positive (-1 from SetFault) is never removed here and hits every request until
// cleared.
AsciiFault AsciiUpsModel::TakeFault(const std::string& key) {
    auto it = faults_.find(key);
    if (it == faults_.end()) return AsciiFaultNone;
    const AsciiFault f = it->second.first;
    if (it->second.second > 0 && --it->second.second == 0) faults_.erase(it);
    return f;
}

// Charges the time since the last update against the battery only while the utility has failed.
// batteryAtMs_ advances in every case, so time spent on utility is never charged later. Callers
// that flip utilityFailed_ must update first, so that the elapsed interval is charged under the
// old state.
void AsciiUpsModel::UpdateBattery() {
    const long now = NowMs();
    if (BatteryModel() && utilityFailed_) {
        batteryLeftMs_ -= static_cast<double>(now - batteryAtMs_);
        // Once empty, the battery drops the output and cancels any pending off or restart.
        // UpdateOutput also refuses to restart while the battery is flat.
        if (batteryLeftMs_ <= 0) {
            // Flat: the load drops, and nothing brings it back here.
            batteryLeftMs_ = 0;
            outputOn_ = false;
            offPending_ = false;
            onAgainAtMs_ = 0;
        }
    }
    batteryAtMs_ = now;
}

// A test's SetBatteryLow forces low; otherwise the running-down battery is low at
// LowBatterySeconds or less (120 s by default).
bool AsciiUpsModel::LowNow() {
    UpdateBattery();
    return batteryLow_ || (BatteryModel() && batteryLeftMs_ <= profile_.LowBatterySeconds * 1000.0);
}

// Applies a power-off order whose moment has passed, and then a restart whose moment has passed.
// The restart time counts from the off moment, not from now: a delay of 30 s and a restart of 60 s
// taken at 1000 ms go off at 31000 ms and come back at 91000 ms.
void AsciiUpsModel::UpdateOutput() {
    UpdateBattery();
    const long now = NowMs();
    if (offPending_ && now >= offAtMs_) {
        offPending_ = false;
        outputOn_ = false;
        onAgainAtMs_ = restartSeconds_ > 0 ? offAtMs_ + restartSeconds_ * 1000L : 0;
    }
    const bool flat = BatteryModel() && batteryLeftMs_ <= 0;
    if (!outputOn_ && !flat && onAgainAtMs_ != 0 && now >= onAgainAtMs_) {
        outputOn_ = true;
        onAgainAtMs_ = 0;
    }
}

// Works on a copy of meters_, so the on-battery and output-off overrides never stick to the values
// a test set. The battery model runs after the fixed on-battery readings and replaces them.
std::string AsciiUpsModel::StatusLines() {
    UpdateOutput();
    std::map<std::string, std::int32_t> m = meters_;
    const bool low = LowNow();
    if (utilityFailed_) {
        m["MIUL1"] = 0;
        m["MIIL1"] = 0;
        m["MBIII"] = -450;
        m["BTIME"] = low ? 230 : 1230;
        m["MBCH1"] = low ? 1500 : 8000;
    }
    if (BatteryModel()) {
        // BTIME packs minutes and seconds into a reading: 750 s left is 12 min 30 s, which gives
        // 1230 and is shown as "0012.30". Minutes are capped at 9999.
        const long left = static_cast<long>(batteryLeftMs_ / 1000);
        m["BTIME"] = static_cast<std::int32_t>(std::min(left / 60, 9999L) * 100 + left % 60);
        // MBCH1 is the fraction left in hundredths of a percent: half of the full run time gives
        // 5000, shown as "0050.00".
        m["MBCH1"] = static_cast<std::int32_t>(10000.0 * batteryLeftMs_ /
                                               (profile_.BatterySeconds * 1000.0));
    }
    if (!outputOn_) {
        m["MOUL1"] = 0;
        m["MOIL1"] = 0;
    }
    std::string s;
    // The output frequency is not the first line, so an answer missing its
    // first line still contains it.
    for (const auto& [key, value] : m)
        if (key != "MOFFF") s += Line(key) + Line(Value(value));
    s += Line("MOFFF") + Line(Value(m["MOFFF"]));
    // With the standard status words turned off, the answer after the meters is exactly what
    // SetExtraStatusLines gave.
    if (!profile_.StandardStatusWords) return s + extraStatus_;
    s += Line("STUF") + Line(utilityFailed_ ? "11" : "00");
    s += Line("STBO") + Line(utilityFailed_ || heldOnBattery_ ? "11" : "00");
    s += Line("STBL") + Line(low ? "11" : "00");
    s += Line("STOK") + Line(abnormal_ ? "11" : "00");
    if (profile_.Kind == AsciiKindBypass) s += Line("STBP") + Line(bypass_ ? "11" : "00");
    if (profile_.Kind == AsciiKindLineRegulation) s += Line("STLR") + Line(profile_.LineRegulation);
    if (!profile_.BatteryMgmt.empty()) s += Line("STBM") + Line(profile_.BatteryMgmt);
    for (const auto& code : codes_) s += Line("STAT") + Line(code);
    s += extraStatus_;
    return s;
}

// Fixed nominal readings, each sent as a key line followed by a Value line, in table order.
std::string AsciiUpsModel::DeviceLines() {
    static const std::pair<const char*, std::int32_t> nominal[] = {
        {"NOUNN", 23000}, {"NOUHH", 25300}, {"NOULL", 20700}, {"NOFHH", 5100},  {"NOFLL", 4900},
        {"NOSNN", 150},   {"NOPNN", 105},   {"NIUNN", 23000}, {"NIUHH", 26400}, {"NIULL", 18400},
        {"NBUNN", 4800},  {"NBAHN", 900},   {"NUTEH", 4500},
    };
    std::string s;
    for (const auto& [key, value] : nominal) s += Line(key) + Line(Value(value));
    return s;
}

void AsciiUpsModel::OnBytes(const std::uint8_t* data, std::size_t size, unsigned,
                            std::vector<std::uint8_t>& reply) {
    // Bytes can arrive split across calls, so they accumulate in pending_, and the loop takes out
    // one whole request at a time until what is left is incomplete.
    std::lock_guard<std::mutex> g(lock_);
    pending_.insert(pending_.end(), data, data + size);
    for (;;) {
        if (pending_.empty()) return;
        const std::uint8_t first = pending_[0];
        if (first >= 0x80) {
            // A sub-frame needs its length byte before its size is known: 4 + length bytes in
            // total, so 7 for three data bytes.
            if (pending_.size() < 3) return;
            const std::size_t need = 4 + static_cast<std::size_t>(pending_[2]);
            if (pending_.size() < need) return;
            std::vector<std::uint8_t> frame(pending_.begin(),
                                            pending_.begin() + static_cast<long>(need));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(need));
            // The request is logged before it is handled, so silent, refused and bad-sum frames
            // still appear in Requests.
            requests_.push_back({std::string(frame.begin(), frame.end()), NowMs()});
            HandleFrame(frame, reply);
            continue;
        }
        // Besides noise, this also drops an LF that follows a CR, since only 'U' can begin a text
        // command.
        if (first != 'U') {
            // Noise between requests: not a command.
            pending_.erase(pending_.begin());
            continue;
        }
        auto cr = std::find(pending_.begin(), pending_.end(), '\r');
        if (cr == pending_.end()) return;
        const std::string word(pending_.begin(), cr);
        std::string arg;
        auto end = cr + 1;
        // Commands that take an argument wait for the second CR. Until it arrives, the command and
        // everything behind it stay in pending_.
        const bool hasArg = TakesArgument(word);
        if (hasArg) {
            auto cr2 = std::find(cr + 1, pending_.end(), '\r');
            if (cr2 == pending_.end()) return;
            arg.assign(cr + 1, cr2);
            end = cr2 + 1;
        }
        requests_.push_back({std::string(pending_.begin(), end), NowMs()});
        pending_.erase(pending_.begin(), end);
        HandleText(word, arg, hasArg, reply);
    }
}

void AsciiUpsModel::HandleText(const std::string& word, const std::string& arg, bool,
                               std::vector<std::uint8_t>& reply) {
    // The fault is used up even when the word then turns out to be refused or unlisted. A silent
    // fault leaves the command unexecuted, so no state changes.
    const AsciiFault fault = TakeFault(word);
    if (fault == AsciiFaultSilent) return;
    // Every UPS answers the query of its command list.
    if (fault == AsciiFaultRefuse || (word != "UPCL" && !Listed(word)) || word == "UP??") {
        Refuse(reply);
        return;
    }
    std::string out;
    bool refused = false;
    int n = 0;
    if (word == "UPCL") {
        for (const auto& c : profile_.Commands) out += Line(c);
    } else if (word == "UPDS") {
        out = StatusLines();
    } else if (word == "UPDV") {
        out = DeviceLines();
    } else if (word == "UPEA") {
        events_ = true;
        out = kvx::AsciiAckReply;
    } else if (word == "UPIS") {
        ++selfTests_;
        out = kvx::AsciiAckReply;
    } else if (word == "UPBT") {
        // The comma expressions store the interval and count the test together only when the
        // argument parses.
        if (!NumberLine(arg, &n)) refused = true;
        else testInterval_ = n, ++batteryTests_, out = kvx::AsciiAckReply;
    } else if (word == "UPCD") {
        if (!NumberLine(arg, &n)) refused = true;
        else cycleRestart_ = n, out = kvx::AsciiAckReply;
    } else if (word == "UPSD") {
        if (!NumberLine(arg, &n)) refused = true;
        else shutdownDelay_ = n, out = kvx::AsciiAckReply;
    } else if (word == "UPPC" || word == "UPPF" || word == "UPPD") {
        // "UPPD" needs the second guard word, while "UPPC" and "UPPF" need the first; a wrong
        // guard refuses with nothing scheduled.
        const char* guard = word == "UPPD" ? kvx::AsciiGuardWordB : kvx::AsciiGuardWordA;
        if (arg != guard) {
            refused = true;
        } else {
            // A previous order already due is applied first, so the new order replaces only one
            // still under way. The delay is whatever the last "UPSD" set, 0 by default.
            UpdateOutput();
            offPending_ = true;
            offAtMs_ = NowMs() + shutdownDelay_ * 1000L;
            // Only "UPPC" schedules a restart, using the last "UPCD"; the other two leave the
            // output off.
            restartSeconds_ = word == "UPPC" ? cycleRestart_ : 0;
            out = kvx::AsciiAckReply;
        }
    } else if (word == "UPPU") {
        // Cancels a pending off. A restart already scheduled after an off that happened is left in
        // place.
        offPending_ = false;
        out = kvx::AsciiAckReply;
    } else if (word == "UPPN" || word == "UPSN") {
        if (arg != "0") refused = true;
        else if (word == "UPPN") out = Line("ACPN") + Line(profile_.PartNumber);
        else out = Line("ACSN") + Line(profile_.Serial);
    } else if (word == "UPTP") {
        out = Line("NNAME") + Line(profile_.Revision);
    } else if (word == "UPLR") {
        // "Cnn" segment, "D" and the minutes as a number line.
        if (arg.size() < 7 || arg[0] != 'C' || arg[3] != 'D' || !AllDigits(arg.substr(1, 2)) ||
            !NumberLine(arg.substr(4), &n))
            refused = true;
        else
            segmentRestartMinutes_[std::atoi(arg.substr(1, 2).c_str())] = n,
                                                           out = kvx::AsciiAckReply;
    } else if (word == "UPLC") {
        if (arg == "0") {
            for (int s : profile_.ListedSegments) {
                char name[8];
                std::snprintf(name, sizeof name, "C%02d", s);
                out += Line(name);
            }
            // With no listed segments, the answer is a single "NONE" line.
            if (out.empty()) out = Line("NONE");
        } else if (arg.size() == 9 && arg[0] == 'C' && arg[3] == 'T' &&
                   AllDigits(arg.substr(1, 2)) && AllDigits(arg.substr(4))) {
            segmentSwitches_.push_back(arg);
            out = kvx::AsciiAckReply;
        } else {
            refused = true;
        }
    } else if (word == "UPPM") {
        if (!profile_.HasParameter15) {
            refused = true;
        } else if (arg == "0") {
            out = Line("P15");
        } else if (arg == "P15") {
            char v[16];
            std::snprintf(v, sizeof v, "P15V%02d", profile_.Parameter15);
            out = Line(v);
        } else if (arg.size() == 6 && arg.compare(0, 4, "P15V") == 0 && AllDigits(arg.substr(4))) {
            // A profile value of 2 is never overwritten, though the write is still acknowledged.
            if (profile_.Parameter15 != 2) profile_.Parameter15 = std::atoi(arg.substr(4).c_str());
            out = kvx::AsciiAckReply;
        } else {
            refused = true;
        }
    } else {
        refused = true;
    }
    if (refused) {
        Refuse(reply);
        return;
    }
    // Dropping the first line shifts every later key and value by one line; for "UPDS", the
    // closing MOFFF pair keeps the frequency present.
    if (fault == AsciiFaultMisaligned) {
        const std::size_t eol = out.find("\r\n");
        if (eol != std::string::npos) out.erase(0, eol + 2);
    }
    std::vector<std::uint8_t> bytes(out.begin(), out.end());
    // The garble mask touches every byte, line endings included, so line splitting on the other
    // side is corrupted too.
    if (fault == AsciiFaultGarbled)
        for (auto& b : bytes) b = static_cast<std::uint8_t>(b ^ 0x5A);
    if (fault == AsciiFaultCut) bytes.resize(bytes.size() / 2);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
}

void AsciiUpsModel::HandleFrame(const std::vector<std::uint8_t>& frame,
                                std::vector<std::uint8_t>& reply) {
    if (!Listed("UP??")) return;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) sum += frame[i];
    // A frame that arrived damaged is not answered.
    if (static_cast<std::uint8_t>(sum & 0xFF) != frame.back()) return;
    const std::uint8_t group = frame[0], op = frame[1];
    const std::vector<std::uint8_t> data(frame.begin() + 3, frame.end() - 1);
    const AsciiFault fault = TakeFault(FrameKey(group, op));
    if (fault == AsciiFaultSilent) return;

    std::vector<std::uint8_t> answer;  // data of the answer
    bool refused = fault == AsciiFaultRefuse;
    // Data byte 0 counts segments from 0, while the profile sets and the stored maps count from 1:
    // byte 0 is segment 1. wordOf reads bytes 1 and 2 as a big-endian value.
    const auto segmentOf = [&data]() { return data.empty() ? 0 : data[0] + 1; };
    const auto wordOf = [&data]() { return data.size() >= 3 ? data[1] * 256 + data[2] : 0; };
    if (!refused) {
        if (group == kvx::SubFrameGroupList && op == kvx::SubFrameCapabilityOp) {
            answer = {profile_.GroupBits};
        } else if (group >= kvx::SubFrameGroupBase && group < kvx::SubFrameGroupBase + 8 &&
                   op == kvx::SubFrameCapabilityOp) {
            const int i = group - kvx::SubFrameGroupBase;
            // A capability query for a group whose bit in GroupBits is clear is refused.
            if (profile_.GroupBits & (1u << i)) answer = {profile_.Capability[i]};
            else refused = true;
        } else if (group == kvx::SubFrameSegmentGroup && (profile_.GroupBits & 1)) {
            const int segment = segmentOf();
            switch (op) {
                case kvx::SegOpCount:
                    answer = {static_cast<std::uint8_t>(profile_.SubFrameSegments)};
                    break;
                case kvx::SegOpData: {
                    answer.assign(kvx::SegmentDataLength, 0);
                    answer[0] = data.empty() ? 0 : data[0];
                    if (profile_.NoRestartDelaySegments.count(segment)) {
                        answer[1] = kvx::SegmentStatusNoRestartDelay;
                    } else {
                        // count is checked first so that a read does not insert a zero entry. The
                        // half-seconds go into bytes 8 and 9, high byte first.
                        const int hs = segmentRestartHalfSeconds_.count(segment)
                                           ? segmentRestartHalfSeconds_[segment]
                                           : 0;
                        answer[8] = static_cast<std::uint8_t>(hs >> 8);
                        answer[9] = static_cast<std::uint8_t>(hs & 0xFF);
                    }
                    break;
                }
                case kvx::SegOpOnAfter:
                    if (data.size() != 3 || profile_.RefuseOnAfterSegments.count(segment))
                        refused = true;
                    else answer = data;
                    break;
                case kvx::SegOpRestartDelay:
                    if (data.size() != 3) refused = true;
                    else segmentRestartHalfSeconds_[segment] = wordOf(), answer = data;
                    break;
                case kvx::SegOpOffAfter:
                case kvx::SegOpOffDelay:
                    if (data.size() != 3) refused = true;
                    else answer = data;
                    break;
                case kvx::SegOpOnNow:
                case kvx::SegOpOffNow:
                    if (data.size() != 1) refused = true;
                    else answer = data;
                    break;
                default: refused = true; break;
            }
        } else if (group == kvx::SubFramePassThroughGroup && (profile_.GroupBits & 2)) {
            // The pass-through device answers the length it got and the data.
            answer.push_back(static_cast<std::uint8_t>(data.size()));
            answer.insert(answer.end(), data.begin(), data.end());
        } else if (group == kvx::SubFrameOptionGroup && (profile_.GroupBits & 8)) {
            if (op == kvx::OptionOpRead && data.size() == 1 && options_.count(data[0])) {
                answer = {static_cast<std::uint8_t>(options_[data[0]])};
            } else if (op == kvx::OptionOpWrite && data.size() == 2) {
                options_[data[0] + 1] = data[1];
                answer = data;
            } else {
                refused = true;
            }
        } else {
            refused = true;
        }
    }
    // A refused sub-frame is answered with the same group and op and a data length of 0.
    if (refused) answer.clear();
    std::vector<std::uint8_t> f =
        Frame(group, fault == AsciiFaultWrongOp ? static_cast<std::uint8_t>(op + 1) : op, answer);
    // Faults are applied after the sum is computed: WrongOp names op + 1 with a sum that matches
    // it, while BadSum breaks only the sum byte.
    if (fault == AsciiFaultBadSum) f.back() = static_cast<std::uint8_t>(f.back() + 1);
    if (fault == AsciiFaultGarbled)
        for (std::size_t i = 3; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(f[i] ^ 0x5A);
    if (fault == AsciiFaultCut) f.resize(f.size() / 2);
    reply.insert(reply.end(), f.begin(), f.end());
}

void AsciiUpsModel::SetUtilityFailed(bool failed) {
    std::lock_guard<std::mutex> g(lock_);
    // Charges the time elapsed so far under the old utility state before switching.
    UpdateBattery();
    utilityFailed_ = failed;
}
void AsciiUpsModel::SetHeldOnBattery(bool held) {
    std::lock_guard<std::mutex> g(lock_);
    heldOnBattery_ = held;
}
void AsciiUpsModel::SetBatteryLow(bool low) {
    std::lock_guard<std::mutex> g(lock_);
    batteryLow_ = low;
}
// Updates before subtracting, so real elapsed time is not lost. The second update resets
// batteryAtMs_, and if the utility has failed and the battery is now empty, it drops the output at
// once.
void AsciiUpsModel::DrainBattery(int seconds) {
    std::lock_guard<std::mutex> g(lock_);
    UpdateBattery();
    batteryLeftMs_ -= seconds * 1000.0;
    if (batteryLeftMs_ < 0) batteryLeftMs_ = 0;
    UpdateBattery();
}
double AsciiUpsModel::BatteryLeft() {
    std::lock_guard<std::mutex> g(lock_);
    UpdateBattery();
    return batteryLeftMs_ / 1000.0;
}
void AsciiUpsModel::SetOnBypass(bool bypass) {
    std::lock_guard<std::mutex> g(lock_);
    bypass_ = bypass;
}
void AsciiUpsModel::SetAbnormal(bool abnormal) {
    std::lock_guard<std::mutex> g(lock_);
    abnormal_ = abnormal;
}
void AsciiUpsModel::SetStatusCodes(const std::vector<std::string>& codes) {
    std::lock_guard<std::mutex> g(lock_);
    codes_ = codes;
}
void AsciiUpsModel::SetMeter(const std::string& key, std::int32_t hundredths) {
    std::lock_guard<std::mutex> g(lock_);
    meters_[key] = hundredths;
}
void AsciiUpsModel::SetExtraStatusLines(const std::string& lines) {
    std::lock_guard<std::mutex> g(lock_);
    extraStatus_ = lines;
}
void AsciiUpsModel::SetCommands(const std::vector<std::string>& commands) {
    std::lock_guard<std::mutex> g(lock_);
    profile_.Commands = commands;
}
void AsciiUpsModel::SetFault(const std::string& key, AsciiFault fault, int count) {
    std::lock_guard<std::mutex> g(lock_);
    if (fault == AsciiFaultNone) faults_.erase(key);
    else faults_[key] = {fault, count < 0 ? -1 : count};
}
void AsciiUpsModel::ClearFaults() {
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}
std::vector<AsciiRequest> AsciiUpsModel::Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}
void AsciiUpsModel::ClearRequests() {
    std::lock_guard<std::mutex> g(lock_);
    requests_.clear();
}
bool AsciiUpsModel::EventsEnabled() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
}
int AsciiUpsModel::SelfTests() {
    std::lock_guard<std::mutex> g(lock_);
    return selfTests_;
}
int AsciiUpsModel::BatteryTests() {
    std::lock_guard<std::mutex> g(lock_);
    return batteryTests_;
}
int AsciiUpsModel::TestIntervalDays() {
    std::lock_guard<std::mutex> g(lock_);
    return testInterval_;
}
int AsciiUpsModel::ShutdownDelay() {
    std::lock_guard<std::mutex> g(lock_);
    return shutdownDelay_;
}
int AsciiUpsModel::CycleRestart() {
    std::lock_guard<std::mutex> g(lock_);
    return cycleRestart_;
}
bool AsciiUpsModel::OffPending() {
    std::lock_guard<std::mutex> g(lock_);
    UpdateOutput();
    return offPending_;
}
long AsciiUpsModel::OffAtMs() {
    std::lock_guard<std::mutex> g(lock_);
    UpdateOutput();
    // The time is reported only while an order is pending; after it fires, the stored time remains
    // but -1 is returned.
    return offPending_ ? offAtMs_ : -1;
}
bool AsciiUpsModel::OutputOn() {
    std::lock_guard<std::mutex> g(lock_);
    UpdateOutput();
    return outputOn_;
}
std::vector<std::string> AsciiUpsModel::SegmentSwitches() {
    std::lock_guard<std::mutex> g(lock_);
    return segmentSwitches_;
}
int AsciiUpsModel::SegmentRestartMinutes(int segment) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = segmentRestartMinutes_.find(segment);
    return it == segmentRestartMinutes_.end() ? -1 : it->second;
}
int AsciiUpsModel::SegmentRestartHalfSeconds(int segment) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = segmentRestartHalfSeconds_.find(segment);
    return it == segmentRestartHalfSeconds_.end() ? -1 : it->second;
}
int AsciiUpsModel::Option(int number) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = options_.find(number);
    return it == options_.end() ? -1 : it->second;
}
void AsciiUpsModel::SetOption(int number, int kept) {
    std::lock_guard<std::mutex> g(lock_);
    options_[number] = kept;
}

// Sets the baud rate the line requires before starting, so that the model is reached only at 1200
// baud, and returns what StartSimulator returns.
int StartAsciiSim(AsciiUpsSim& sim) {
    sim.Line.RequiredBaud.store(1200);
    return StartSimulator(sim.Line, sim.Model);
}

// The notice is pushed unprompted, only after the monitor sent "UPEA" and while the line is
// answering. The setter has already released the model lock, so EventsEnabled can take it again.
void AnnounceChange(AsciiUpsSim& sim) {
    if (sim.Model.EventsEnabled() && sim.Line.Mode.load() == LineAnswering)
        InjectBytes(sim.Line, kvx::AsciiEventNotice, std::strlen(kvx::AsciiEventNotice));
}

void FailUtility(AsciiUpsSim& sim, bool failed) {
    sim.Model.SetUtilityFailed(failed);
    AnnounceChange(sim);
}

void SetLowBattery(AsciiUpsSim& sim, bool low) {
    sim.Model.SetBatteryLow(low);
    AnnounceChange(sim);
}

std::string ShowRequest(const std::string& bytes) {
    // A first byte of 0x80 or higher marks a sub-frame, shown as hex bytes: 80 00 00 80 becomes
    // "SF 80 00 00 80".
    if (!bytes.empty() && static_cast<std::uint8_t>(bytes[0]) >= 0x80) {
        std::string s = "SF";
        for (char c : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
            s += hex;
        }
        return s;
    }
    std::string s = bytes;
    std::replace(s.begin(), s.end(), '\r', '|');
    return s;
}

std::vector<std::string> ShownRequests(AsciiUpsModel& model, std::size_t from,
                                       const std::vector<std::string>& skip) {
    std::vector<std::string> out;
    const auto all = model.Requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        const std::string shown = ShowRequest(all[i].Bytes);
        bool skipped = false;
        // Skip entries match as prefixes of the shown form, so "UPDS" also hides any longer text
        // that begins with it.
        for (const auto& s : skip)
            if (shown.compare(0, s.size(), s) == 0) skipped = true;
        if (!skipped) out.push_back(shown);
    }
    return out;
}

int LastShutdownDelay(AsciiUpsModel& model, std::size_t from) {
    int delay = -1;
    for (const std::string& s : ShownRequests(model, from))
        if (s.rfind("UPSD|", 0) == 0) delay = std::atoi(s.c_str() + 5);
    return delay;
}

std::string SubFrameBytes(std::uint8_t group, std::uint8_t op,
                          const std::vector<std::uint8_t>& data) {
    // Gives the exact bytes of a request with its sum, for sending to the line or comparing
    // against logged Requests.
    const auto f = Frame(group, op, data);
    return std::string(f.begin(), f.end());
}

}  // namespace kvx::test
