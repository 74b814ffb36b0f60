// ASCII protocol: the commands that act on the UPS. Tests and the test
// interval, reboot, timed and permanent shutdown and their cancel, the
// switch-off the countdown orders, load segments and their restart delays,
// the load-control unit, pass-through and the option bytes.
#include <cstring>
#include <ctime>

#include "common/clock.h"
#include "upslink/ascii_driver.h"
#include "upslink/ascii_protocol.h"
#include "upslink/link_host.h"
#include "wire/message.h"

namespace kvx {

namespace {

// Beyond the moment the UPS was told to switch off (and on again), the
// order is no longer guarded: the UPS has acted on it or dropped it.
constexpr long OffOrderMargin = 60;

bool HasSegmentBits(std::uint8_t bits) { return (g_Ascii.OptionBytes[0] & bits) == bits; }
bool Supported(int index) { return g_AsciiCommands[index].Supported != 0; }
bool ValidSegment(int segment) { return segment >= 0 && segment <= MaxSegmentNumber; }
std::uint8_t SegmentByte(int segment) {
    return static_cast<std::uint8_t>(segment > 0 ? segment - 1 : 0);
}
int CeilMinutes(long seconds) { return seconds <= 0 ? 0 : static_cast<int>((seconds + 59) / 60); }

// Segments 1..count for 0, else only the one asked for.
struct SegmentRange {
    int First;
    int Last;
};
SegmentRange RangeFor(int segment) {
    if (segment != 0) return {segment, segment};
    int count = LinkSegmentCount();
    if (count > MaxSegmentNumber) count = MaxSegmentNumber;
    return {1, count};
}

int SendSegmentOp(std::uint8_t op, int segment) {
    const std::uint8_t data[1] = {SegmentByte(segment)};
    return SendSubFrame(SubFrameSegmentGroup, op, data, 1);
}

int SendSegmentOp(std::uint8_t op, int segment, unsigned value) {
    const std::uint8_t data[3] = {SegmentByte(segment),
                                  static_cast<std::uint8_t>((value >> 8) & 0xFF),
                                  static_cast<std::uint8_t>(value & 0xFF)};
    return SendSubFrame(SubFrameSegmentGroup, op, data, 3);
}

void NoteOffOrdered(long seconds) {
    g_Ascii.OffOrderedUntil = static_cast<long long>(MonotonicTime()) + seconds + OffOrderMargin;
}

// The whole UPS off after `delay` seconds, on again after `restart` (0:
// stays off). The delay must be set before the off command goes out.
int ShutdownWholeUps(int delay, int restart) {
    if (restart > AsciiMaxRestartSeconds) restart = AsciiMaxRestartSeconds;
    int status = SendAsciiCommand(AsciiCmdShutdownDelay, delay);
    if (status != StatusOk) return status;
    if (restart != 0) {
        status = SendAsciiCommand(AsciiCmdCycleRestart, restart);
        if (status == StatusOk) status = SendAsciiCommand(AsciiCmdPowerCycle);
    } else {
        status = SendAsciiCommand(AsciiCmdPowerDown);
    }
    if (status == StatusOk) NoteOffOrdered(static_cast<long>(delay) + restart);
    return status;
}

}  // namespace

bool IsAsciiPowerOffPending() {
    return g_Ascii.OffOrderedUntil != 0 &&
           static_cast<long long>(MonotonicTime()) < g_Ascii.OffOrderedUntil;
}

// Sent only to a UPS known to take "UPBT"; the interval is saved by the
// caller either way.
int SetAsciiTestInterval(int days) {
    if (!Supported(AsciiCmdBatteryTest)) return StatusOk;
    if (days < 0) return StatusBadRequest;
    return SendAsciiCommand(AsciiCmdBatteryTest, days);
}

int StartAsciiBatteryTest() {
    const int days = LinkSettings().TestInterval != 0 ? LinkSettings().TestInterval : 1;
    return SendAsciiCommand(AsciiCmdBatteryTest, days);
}

int StartAsciiSelfTest() {
    const int status = SendAsciiCommand(AsciiCmdSelfTest);
    if (status != StatusOk) return status;
    RecordSelfTestRun();  // the test has run; a failed save is not its result
    return StatusOk;
}

int CancelAsciiShutdown(int segment) {
    if (segment != 0) return StatusBadRequest;
    const int status = SendAsciiCommand(AsciiCmdCancel);
    if (status == StatusOk) g_Ascii.OffOrderedUntil = 0;
    return status;
}

int ShutdownAsciiLoad(int segment, int delaySeconds, int restartSeconds) {
    if (!ValidSegment(segment) || delaySeconds < 0 || restartSeconds < 0) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (segment != 0) return ShutdownAsciiSegments(segment, delaySeconds, restartSeconds);
    const bool powerDown = restartSeconds == 0 && Supported(AsciiCmdShutdownDelay) &&
                           Supported(AsciiCmdPowerDown);
    if (!powerDown && HasSegmentBits(0x0C))
        return ShutdownAsciiSegments(0, delaySeconds, restartSeconds);
    return ShutdownWholeUps(delaySeconds, restartSeconds);
}

int ShutdownAsciiSegments(int segment, int delaySeconds, int restartSeconds) {
    if (!HasSegmentBits(0x0C)) return StatusBadRequest;
    if (!ValidSegment(segment) || delaySeconds < 0 || restartSeconds < 0) return StatusBadRequest;
    const int off = CeilMinutes(delaySeconds);
    const int on = restartSeconds == 0 ? SegmentMinutesNever : CeilMinutes(restartSeconds);
    // Minutes the segment words cannot carry (0x7FFF means "never").
    if (off >= SegmentMinutesNever || (restartSeconds != 0 && on >= SegmentMinutesNever))
        return StatusBadRequest;
    const SegmentRange range = RangeFor(segment);
    int accepted = 0;
    for (int s = range.First; s <= range.Last; ++s) {
        int status = SendSegmentOp(SegOpOnAfter, s, static_cast<unsigned>(on));
        if (status != StatusOk) return status;
        if (SubFrameAnswer().Length != 3) continue;  // the UPS keeps this segment as it is
        status = SendSegmentOp(SegOpOffAfter, s, static_cast<unsigned>(off));
        if (status != StatusOk) return status;
        ++accepted;
    }
    // Only a command the UPS took on for some segment is a command at all.
    if (accepted == 0) return StatusBadRequest;
    NoteOffOrdered(static_cast<long>(delaySeconds) + restartSeconds);
    return StatusOk;
}

int SwitchAsciiUpsOff(int segment, int seconds) {
    if (!ValidSegment(segment) || seconds < 0) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (HasSegmentBits(0x90)) {
        if (seconds > 0xFFFF / 2) return StatusBadRequest;
        const SegmentRange range = RangeFor(segment);
        for (int s = range.First; s <= range.Last; ++s) {
            int status = SendSegmentOp(SegOpOffDelay, s, static_cast<unsigned>(seconds) * 2);
            if (status == StatusOk) {
                NoteSwitchOffStarted();
                status = SendSegmentOp(SegOpOffNow, s);
            }
            if (status != StatusOk) return status;
        }
        NoteOffOrdered(seconds);
        return StatusOk;
    }
    // The whole UPS, whatever the segment. A UPS without the delay command
    // applies its own delay to the off command; one that has it never gets
    // the off command without the delay the computers need: a "UPSD" lost
    // or garbled on the line stops here (the countdown sends the order
    // again once the link answers).
    int status = SendAsciiCommand(AsciiCmdShutdownDelay, seconds);
    if (status != StatusOk && Supported(AsciiCmdShutdownDelay)) return status;
    constexpr int CycleRestartSeconds = 15;
    // The UPS counts the delay from the command that starts it.
    if (Supported(AsciiCmdPowerCycle)) {
        status = SendAsciiCommand(AsciiCmdCycleRestart, CycleRestartSeconds);
        if (status == StatusOk) {
            NoteSwitchOffStarted();
            status = SendAsciiCommand(AsciiCmdPowerCycle);
        }
    } else {
        NoteSwitchOffStarted();
        status = SendAsciiCommand(AsciiCmdPowerOff);
    }
    if (status == StatusOk) NoteOffOrdered(static_cast<long>(seconds) + CycleRestartSeconds);
    return status;
}

int SwitchAsciiSegment(const SegmentCommand& command) {
    const int segment = command.Segment;
    if (!ValidSegment(segment)) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (HasSegmentBits(0x4C))
        return SwitchAsciiSegments(segment, command.OffMinutes, command.RestartDelay);
    const long delay = command.OffMinutes == 0 ? 1 : static_cast<long>(command.OffMinutes) * 60;
    // The delay is a 16-bit value: minutes beyond it are refused, not cut.
    if (delay > 0xFFFF) return StatusBadRequest;
    const int status = SendAsciiCommand(AsciiCmdShutdownDelay, static_cast<int>(delay));
    if (status != StatusOk) return status;
    return SendAsciiCommand(AsciiCmdSegmentSwitch, segment, command.RestartDelay);
}

int SwitchAsciiSegments(int segment, int offMinutes, int restart) {
    if (!ValidSegment(segment)) return StatusBadRequest;
    const SegmentRange range = RangeFor(segment);
    int last = StatusOk;
    for (int s = range.First; s <= range.Last; ++s) {
        if (offMinutes != 0 || restart != 0) {
            last = SendSegmentOp(SegOpOnAfter, s, static_cast<unsigned>(restart) & 0xFFFF);
            if (last == StatusOk && SubFrameAnswer().Length == 3)
                last = SendSegmentOp(SegOpOffAfter, s, static_cast<unsigned>(offMinutes) & 0xFFFF);
        } else {
            last = SendSegmentOp(SegOpOnNow, s);
        }
    }
    return last;
}

int ReadAsciiSegmentDelay(int segmentByte) {
    const std::uint8_t data[1] = {static_cast<std::uint8_t>(segmentByte)};
    return SendSubFrame(SubFrameSegmentGroup, SegOpData, data, 1);
}

int GetAsciiSegmentDelay(int segment, std::int16_t* seconds) {
    if (!seconds) return StatusBadRequest;
    *seconds = 0;
    if (!ValidSegment(segment)) return StatusBadRequest;
    // Unless the UPS is known to report its restart delays, the stored one
    // is the answer, link or no link.
    if (!(g_Ascii.OptionBytes[0] & 0x02)) {
        *seconds = static_cast<std::int16_t>(StoredRestartDelay(segment));
        return StatusOk;
    }
    const int status = ReadAsciiSegmentDelay(SegmentByte(segment));
    if (status != StatusOk) return status;
    const SubFrame& a = SubFrameAnswer();
    // An answer without the delay is a failed query, not a delay of 0: a
    // delay that differs from the stored one resets the user's schedule.
    if (a.Length != SegmentDataLength) return StatusUpsIoError;
    if (a.Data[1] == SegmentStatusNoRestartDelay) {
        *seconds = static_cast<std::int16_t>(StoredRestartDelay(segment));
        SetSegmentOnAllowed(segment, false);
        return StatusOk;
    }
    *seconds = static_cast<std::int16_t>((a.Data[8] * 256 + a.Data[9]) / 2);
    return StatusOk;
}

int SetAsciiSegmentDelay(int segment, int seconds) {
    if (!ValidSegment(segment) || seconds < 0) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (!(g_Ascii.OptionBytes[0] & 0x20)) {
        const int minutes = seconds / 60;
        return SendAsciiCommand(AsciiCmdSegmentDelay, segment, minutes);
    }
    if (seconds > 0xFFFF / 2) return StatusBadRequest;
    const SegmentRange range = RangeFor(segment);
    for (int s = range.First; s <= range.Last; ++s) {
        const int status = SendSegmentOp(SegOpRestartDelay, s, static_cast<unsigned>(seconds) * 2);
        if (status != StatusOk) return status;
    }
    return StatusOk;
}

int GetAsciiLcuAttached(std::uint8_t* payload) {
    if (!payload) return StatusBadRequest;
    const int status = SendAsciiCommand(AsciiCmdParamRead, 15);
    if (status != StatusOk) return status;
    payload[0] = std::strstr(AsciiReplyText(), "P15V01") ? 1 : 0;
    return StatusOk;
}

int SetAsciiLcuAttached(std::uint8_t* payload) {
    if (!payload) return StatusBadRequest;
    const int flag = payload[0] != 0 ? 1 : 0;
    const int status = SendAsciiCommand(AsciiCmdParamWrite, 15, flag);
    if (status != StatusOk) return status;
    const int step = (g_Ascii.OptionBytes[0] & 0x20) ? 1 : 60;
    if (flag) {
        ReadAsciiSegmentSupport();
        UpdateSegmentRoutes(true, step);
    } else {
        UpdateSegmentRoutes(false, step);
        SetLinkSegmentCount(0);
        SegmentTable& live = LinkLiveSegments();
        std::memset(&live, 0, sizeof live);
        live.Present[0] = 1;
    }
    return StatusOk;
}

int PassThroughAscii(std::uint8_t* payload) {
    if (!payload) return StatusBadRequest;
    const int length = payload[1];
    // A sub-frame request holds at most 7 data bytes; nothing is cut short.
    if (length > SubFrameMaxRequestData) return StatusBadRequest;
    const int status = SendSubFrame(SubFramePassThroughGroup, payload[0], payload + 2, length);
    if (status != StatusOk) return status;
    const SubFrame& a = SubFrameAnswer();
    payload[1] = a.Length;
    std::memcpy(payload + 2, a.Data, a.Length);
    return StatusOk;
}

int ReadAsciiOption(std::uint8_t* payload) {
    if (!payload) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (!(g_Ascii.OptionBytes[3] & 0x04)) return StatusNotAvailable;
    const std::uint8_t data[1] = {payload[0]};
    const int status = SendSubFrame(SubFrameOptionGroup, OptionOpRead, data, 1);
    if (status != StatusOk) return status;
    const SubFrame& a = SubFrameAnswer();
    if (a.Length < 1) return StatusBadRequest;  // the UPS has no such option
    const std::uint16_t value = static_cast<std::uint16_t>(a.Data[0] + 1);
    std::memcpy(payload + 2, &value, sizeof value);
    return StatusOk;
}

int WriteAsciiOption(std::uint8_t* payload) {
    if (!payload) return StatusBadRequest;
    const int identified = EnsureAsciiIdentified();
    if (identified != StatusOk) return identified;
    if (!(g_Ascii.OptionBytes[3] & 0x01)) return StatusNotAvailable;
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(payload[2] - 1),
                                  static_cast<std::uint8_t>(payload[0] - 1)};
    return SendSubFrame(SubFrameOptionGroup, OptionOpWrite, data, 2);
}

}  // namespace kvx
