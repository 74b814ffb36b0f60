/*
 * Converts the integer fields of a 512-byte message in place between host order and little-endian
 * wire order. Byte 2 gives the type, GetSwapLayout maps that type to a table of SwapRun entries,
 * and SwapMessage walks each run over the payload starting at byte 3, calling Swap16 or Swap32 for
 * each field. On a little-endian host both swaps return at once, so the message is left unchanged;
 * SetCodecForceSwap makes the probes report big-endian so every table entry really reverses bytes.
 * The count byte that type 64 reads lies outside every field that type converts, so converting
 * twice gives the message back.
 */
#include "common/message_codec.h"

#include <cstring>
#include <utility>

namespace kvx {

namespace {

// When set, both host probes report big-endian, so Swap16 and Swap32 reverse bytes even on a
// little-endian host.
bool g_forceSwap = false;

// On a little-endian host the first byte in memory is the low byte: 0x04 for the 32-bit probe and
// 0x02 for the 16-bit one.
const std::uint32_t kProbe32 = 0x01020304;
const std::uint16_t kProbe16 = 0x0102;

bool HostIsLittle32() {
    if (g_forceSwap) return false;
    return *reinterpret_cast<const std::uint8_t*>(&kProbe32) == 0x04;
}

bool HostIsLittle16() {
    if (g_forceSwap) return false;
    return *reinterpret_cast<const std::uint8_t*>(&kProbe16) == 0x02;
}

// A one-entry array gives the no-run layout a non-null pointer; its runCount of 0 keeps the entry
// from ever being read.
constexpr SwapRun kNone[] = {{0, 0, 0, 0}};
constexpr SwapRun kAlarmTable[] = {{100, 4, 100, 4}, {500, 4, 1, 0}};
constexpr SwapRun kStatusBlock[] = {{100, 4, 100, 4}};
constexpr SwapRun kUpsSettings[] = {{2, 2, 1, 0}, {4, 2, 1, 0}, {136, 2, 1, 0}};
constexpr SwapRun kTwoWords[] = {{0, 2, 2, 2}};
constexpr SwapRun kOneWord[] = {{0, 2, 1, 0}};
constexpr SwapRun kOneLong[] = {{0, 4, 1, 0}};
constexpr SwapRun kReserved25[] = {{0, 2, 3, 2}, {8, 4, 1, 0}};
constexpr SwapRun kPowerCommand54[] = {{50, 2, 2, 2}};
constexpr SwapRun kPowerCommand52[] = {{50, 2, 1, 0}};
constexpr SwapRun kAlertDefinition[] = {{0, 2, 1, 0}, {134, 2, 2, 2}};
constexpr SwapRun kAlertModem[] = {{0, 2, 1, 0}, {4, 2, 2, 2}, {138, 2, 1, 0}};
// Both repeated runs take their count from payload byte 4. With a count of 20, fields sit at 24,
// 48, … 480 and at 26, 50, … 482, all inside the 509-byte payload.
constexpr SwapRun kPowerLogPage[] = {{0, 4, 1, 0},
                                     {24, 2, CountFromPayload, 24},
                                     {26, 2, CountFromPayload, 24}};
constexpr SwapRun kSegmentWords[] = {{0, 2, 64, 2}};
constexpr SwapRun kRestartDelays[] = {{0, 2, 65, 2}};
constexpr SwapRun kComputer[] = {{96, 2, 1, 0}};
constexpr SwapRun kSegmentCommand[] = {{0, 2, 3, 2}};
constexpr SwapRun kBatteryMgmt[] = {{2, 2, 1, 0}};
constexpr SwapRun kDataLogSetup[] = {{0, 4, 4, 4}};
constexpr SwapRun kDataLogPage[] = {{0, 4, 2, 4}, {8, 4, 120, 4}};
constexpr SwapRun kDateStamps[] = {{0, 4, 40, 12}};
constexpr SwapRun kTwoLongs[] = {{0, 4, 2, 4}};

// N is deduced from the array, so each layout's run count always equals its table's length.
template <std::size_t N>
constexpr SwapLayout Layout(const SwapRun (&runs)[N]) {
    return SwapLayout{runs, static_cast<int>(N)};
}

}  // namespace

// One line per layout: the message types that share it.
// clang-format off
SwapLayout GetSwapLayout(std::uint8_t type) {
    // Several types share one table; kTwoWords serves 9, 10, 80 and 83 as well as 56, 57 and 58. A
    // type not listed gets no runs, so SwapMessage leaves its payload untouched.
    switch (type) {
        case 2: return Layout(kAlarmTable);
        case 4: case 5: case 6: return Layout(kStatusBlock);
        case 7: case 8: return Layout(kUpsSettings);
        case 9: case 10: case 80: case 83: return Layout(kTwoWords);
        case 11: case 12: case 13: case 14: case 37: case 47: case 48: case 49: case 50:
        case 51: case 52: case 61: case 62: case 67: case 78: case 79: case 81: case 95:
        case 96: case 97:
            return Layout(kOneWord);
        case 17: case 18: case 20: case 21: case 24: case 63: return Layout(kOneLong);
        case 25: case 26: return Layout(kReserved25);
        case 29: case 30: return Layout(kPowerCommand54);
        case 31: case 33: return Layout(kPowerCommand52);
        case 45: case 46: return Layout(kAlertDefinition);
        case 53: case 54: case 55: return Layout(kAlertModem);
        case 56: case 57: case 58: return Layout(kTwoWords);
        case 64: return Layout(kPowerLogPage);
        case 72: case 73: return Layout(kSegmentWords);
        case 74: case 75: return Layout(kComputer);
        case 76: case 77: return Layout(kRestartDelays);
        case 82: return Layout(kSegmentCommand);
        case 85: case 86: return Layout(kBatteryMgmt);
        case 89: case 90: return Layout(kDataLogSetup);
        case 92: return Layout(kDataLogPage);
        case 93: return Layout(kDateStamps);
        case 94: return Layout(kTwoLongs);
        default: return SwapLayout{kNone, 0};
    }
}
// clang-format on

void Swap16(void* field) {
    // Wire order is little-endian, so a little-endian host has nothing to do.
    if (HostIsLittle16()) return;
    auto* b = static_cast<std::uint8_t*>(field);
    std::swap(b[0], b[1]);
}

void Swap32(void* field) {
    if (HostIsLittle32()) return;
    auto* b = static_cast<std::uint8_t*>(field);
    // Reverses all four bytes: b0 b1 b2 b3 becomes b3 b2 b1 b0.
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void SwapMessage(void* message) {
    auto* msg = static_cast<std::uint8_t*>(message);
    // The type sits in byte 2 and the payload fills the remaining 509 bytes of the message.
    std::uint8_t* payload = msg + 3;
    constexpr int kPayloadSize = 509;
    const SwapLayout layout = GetSwapLayout(msg[2]);
    // The entry count of a power-log page comes from the sender; convert only
    // the entries that fit in the payload.
    int pageEntries = payload[4];
    // Example: a page that claims 30 entries is converted as 20. The value is read for every type,
    // but only CountFromPayload runs use it.
    if (pageEntries > MaxPowerLogEntries) pageEntries = MaxPowerLogEntries;
    for (int r = 0; r < layout.runCount; ++r) {
        const SwapRun& run = layout.runs[r];
        const int count = run.count == CountFromPayload ? pageEntries : run.count;
        for (int k = 0; k < count; ++k) {
            const int off = run.offset + k * run.stride;
            // A field that would cross the payload's end stops the rest of its own run; the
            // following runs still get their turn.
            if (off + run.width > kPayloadSize) break;
            if (run.width == 2) Swap16(payload + off);
            else Swap32(payload + off);
        }
    }
}

void SetCodecForceSwap(bool force) { g_forceSwap = force; }

}  // namespace kvx
