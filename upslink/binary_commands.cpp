// Binary protocol: the commands that act on the UPS. Reboot, timed and
// permanent shutdown and their cancel, the schedule's segment command, the
// countdown's switch-off, the two tests and the segments' restart delays.
// Every command must be acknowledged by the UPS; one it refuses answers
// "not available" (1), not a failed link (7).
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "upslink/binary_driver.h"
#include "upslink/link_host.h"
#include "wire/message.h"

namespace kvx {

namespace {

constexpr int Tries = 3;
constexpr std::uint16_t SegmentsNeverOff = 0x7FFF;
// Beyond the moment the UPS was told to switch off (and on again), the
// order is no longer guarded: the UPS has acted on it or dropped it.
constexpr long OffOrderMargin = 60;
// A second test order within this many seconds asks for the result.
constexpr long TestRepeatSeconds = 60;
constexpr int MaxWord = 0xFFFF;
// The most the one-byte form of the switch-off carries.
constexpr int OneByteMaxSeconds = 0xFF;

bool ValidSegment(int segment) { return segment >= 0 && segment <= MaxSegmentNumber; }

int Send(std::uint8_t command, const std::uint8_t* data, int n) {
    return SendBinCommand(command, data, n, Tries);
}

// A command with an optional 16-bit value and the segment byte, which goes
// only for a segment other than the whole UPS.
int SendForSegment(std::uint8_t command, int segment, int value = -1) {
    std::uint8_t data[3];
    int n = 0;
    if (value >= 0) {
        data[n++] = static_cast<std::uint8_t>(value & 0xFF);
        data[n++] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    }
    if (segment != 0) data[n++] = static_cast<std::uint8_t>(segment);
    return Send(command, data, n);
}

void NoteOffOrdered(int segment, long seconds) {
    g_Bin.OffOrderedUntil = static_cast<long long>(MonitorTime()) + seconds + OffOrderMargin;
    g_Bin.OffOrderSegment = segment;
}

int CeilMinutes(int seconds) { return seconds <= 0 ? 0 : (seconds + 59) / 60; }

// More than `seconds` since `last`; a clock set back behind it counts too.
bool Passed(std::time_t now, std::time_t last, long seconds) {
    return now < last || now - last > seconds;
}

}  // namespace

bool IsBinPowerOffPending() {
    return g_Bin.OffOrderedUntil != 0 &&
           static_cast<long long>(MonitorTime()) < g_Bin.OffOrderedUntil;
}

int SetBinTestInterval(int) { return StatusOk; }

int ShutdownBinLoad(int segment, int offMinutes, int restartMinutes) {
    if (!ValidSegment(segment) || offMinutes < 0 || restartMinutes < 0) return StatusBadRequest;
    const int onAfter = restartMinutes != 0 ? offMinutes + restartMinutes : 0;
    if (offMinutes > MaxWord || onAfter > MaxWord) return StatusBadRequest;
    int status = SendForSegment(BinCmdOnAfterMinutes, segment, onAfter);
    if (status != StatusOk) return status;
    status = offMinutes != 0 ? SendForSegment(BinCmdOffAfterMinutes, segment, offMinutes)
                             : SendForSegment(BinCmdOffNow, segment);
    if (status != StatusOk) return status;
    NoteOffOrdered(segment, 60L * (offMinutes + restartMinutes));
    return StatusOk;
}

int ShutdownBinLoadSeconds(int segment, int delaySeconds, int restartSeconds) {
    return ShutdownBinLoad(segment, CeilMinutes(delaySeconds), CeilMinutes(restartSeconds));
}

int CancelBinShutdown(int segment) {
    if (!ValidSegment(segment)) return StatusBadRequest;
    const BinConfiguration& c = g_Bin.Config;
    // This model ignores a cancel: nothing is sent and nothing changes.
    if (c.HasModelCode && c.ModelCode == BinModelCodeNoCancel) return StatusOk;
    const int status = SendForSegment(BinCmdOffAfterMinutes, segment, 0);
    if (status != StatusOk) return status;
    if (segment == 0 || segment == g_Bin.OffOrderSegment) g_Bin.OffOrderedUntil = 0;
    return StatusOk;
}

int SwitchBinSegment(const SegmentCommand& command) {
    const int segment = command.Segment;
    const int off = command.OffMinutes;
    const int restart = command.RestartDelay;
    if (!ValidSegment(segment)) return StatusBadRequest;
    if (off != 0 && off != SegmentsNeverOff) {
        if (off + 1 > MaxWord || off + restart > MaxWord) return StatusBadRequest;
        int status = SendForSegment(BinCmdOffAfterMinutes, segment, off + 1);
        if (status == StatusOk)
            status = SendForSegment(BinCmdOnAfterMinutes, segment, off + restart);
        if (status != StatusOk) return status;
        NoteOffOrdered(segment, 60L * (off + 1 + restart));
        return StatusOk;
    }
    const int status = off == SegmentsNeverOff ? CancelBinShutdown(segment)
                                               : SendForSegment(BinCmdOffNow, segment);
    if (status != StatusOk) return status;
    if (off != SegmentsNeverOff) NoteOffOrdered(segment, 60L * restart);
    return restart != 0 ? SendForSegment(BinCmdOnAfterMinutes, segment, restart)
                        : SendForSegment(BinCmdOnNow, segment);
}

int SwitchBinUpsOff(int segment, int seconds) {
    if (!ValidSegment(segment) || seconds < 0 || seconds > MaxWord) return StatusBadRequest;
    // One command carries the delay and starts it.
    NoteSwitchOffStarted();
    int status = SendForSegment(BinCmdOffAfterSeconds, segment, seconds);
    if (status != StatusOk && segment == 0) {
        if (seconds <= OneByteMaxSeconds) {
            const std::uint8_t data[1] = {static_cast<std::uint8_t>(seconds)};
            NoteSwitchOffStarted();
            status = Send(BinCmdOffAfterSeconds, data, 1);
        } else if (status == StatusNotAvailable && IsBinCommandSupported(BinCmdOffAfterSeconds)) {
            // The short form counts one byte of seconds, and a longer delay
            // is never cut short: once the delay left fits, it goes.
            status = SwitchOffTooLong;
        }
    }
    if (status != StatusOk) return status;
    NoteOffOrdered(segment, seconds);
    return StatusOk;
}

int StartBinSelfTest() {
    const std::time_t now = MonitorTime();
    if (Passed(now, g_Bin.LastSelfTestStart, TestRepeatSeconds)) {
        g_Bin.LastSelfTestStart = now;
        const std::uint8_t data[1] = {0x01};
        return Send(BinCmdSelfTest, data, 1);
    }
    BinAnswer a;
    if (!SendBinRequest(BinCmdSelfTestResults, nullptr, 0, &a, BinBlockSelfTest, Tries))
        return StatusOk;
    const int count = a.Data[0];
    const int size = a.Length >= 2 ? a.Data[1] : 0;
    for (int i = 0; size >= 1 && i < count && 2 + size * (i + 1) <= a.Length; ++i) {
        const int result = a.Data[2 + size * i];
        if (result <= 3) continue;
        return result == 4 ? StatusModemError : StatusLoginFailed;
    }
    return StatusOk;
}

int StartBinBatteryTest() {
    const std::time_t now = MonitorTime();
    if (!Passed(now, g_Bin.LastBatteryTestStart, TestRepeatSeconds)) return ReadBinTestStatus();
    g_Bin.LastBatteryTestStart = now;
    const std::uint8_t data[2] = {0x01, 0x1E};
    const int status = Send(BinCmdBatteryTest, data, 2);
    if (status != StatusOk) return status;
    RecordSelfTestRun();  // the test has begun; a failed save is not its result
    return StatusOk;
}

int GetBinSegmentDelay(int segment, std::int16_t* seconds) {
    if (!seconds) return StatusBadRequest;
    if (segment < 0 || segment > LinkSegmentCount()) return StatusNotAvailable;
    BinAnswer a;
    if (!SendBinRequest(BinCmdSegments, nullptr, 0, &a, BinBlockSegments, Tries))
        return StatusUpsIoError;
    int count = a.Data[0];
    if (count == 0) return StatusNotAvailable;
    if (count > MaxSegmentNumber) count = MaxSegmentNumber;
    if (count != LinkSegmentCount()) return StatusUpsIoError;
    const int size = a.Length >= 2 ? a.Data[1] : 0;
    for (int i = 0; size >= 6 && i < a.Data[0] && 2 + size * (i + 1) <= a.Length; ++i) {
        const std::uint8_t* entry = a.Data + 2 + size * i;
        if (entry[0] != segment) continue;
        *seconds = static_cast<std::int16_t>(ReadLe16(entry + 4));
        return StatusOk;
    }
    return StatusNotAvailable;
}

int SetBinSegmentDelay(int segment, int seconds) {
    if (segment < 0 || segment > LinkSegmentCount()) return StatusNotAvailable;
    if (seconds < 0 || seconds > MaxWord) return StatusBadRequest;
    const std::uint8_t data[4] = {0x02, static_cast<std::uint8_t>(segment),
                                  static_cast<std::uint8_t>(seconds & 0xFF),
                                  static_cast<std::uint8_t>(seconds >> 8)};
    return Send(BinCmdRestartDelay, data, 4);
}

}  // namespace kvx
