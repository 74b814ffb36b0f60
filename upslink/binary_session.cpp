// Binary protocol: the line speed (probe at 1200 baud, the UPS's rate list,
// the switch to the fastest rate that works, "-B" and "-P"), the session
// start with identification, command list, configuration, options and
// family, the routing bytes it enables, the load-segment set-up, the
// identification answer, reset and close.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "upslink/binary_driver.h"
#include "upslink/binary_protocol.h"
#include "upslink/exchange_engine.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

namespace kvx {

namespace {

// The routing bytes a session start decides and a reset takes back (the
// self-test too: an unknown UPS has none).
constexpr std::uint8_t ResetRoutedTypes[] = {
    MsgGetOutputData,   MsgGetInputData,       MsgGetBatteryData,
    MsgGetShutdownLead, MsgSetShutdownLead,    MsgGetTestInterval,
    MsgSetTestInterval, MsgStartHardwareTest,  MsgStartMaintenanceTest,
    MsgReboot,          MsgTimedShutdown,      MsgPermanentShutdown,
    MsgCancelShutdown,  MsgGetHardwareOptions, MsgSetHardwareOptions,
};
// Every routing byte the driver may have changed, the segment requests
// included: a type change puts them back to what the monitor starts with.
constexpr std::uint8_t LeftRoutedTypes[] = {
    MsgGetUpsIdentity,       MsgGetOutputData,    MsgGetInputData,
    MsgGetBatteryData,       MsgGetShutdownLead,  MsgSetShutdownLead,
    MsgGetTestInterval,      MsgSetTestInterval,  MsgStartHardwareTest,
    MsgStartMaintenanceTest, MsgReboot,           MsgTimedShutdown,
    MsgPermanentShutdown,    MsgCancelShutdown,   MsgGetHardwareOptions,
    MsgSetHardwareOptions,   MsgGetSegmentTable,  MsgGetSegmentRunTimes,
    MsgSetSegmentRunTimes,   MsgGetComputer,      MsgSetComputer,
    MsgGetRestartDelays,     MsgSetRestartDelays, MsgGetWeeklySchedule,
    MsgSetWeeklySchedule,    MsgSegmentCommand,
};

// Upper bound on session-start frames in InitBinSession; after each try that does not identify the
// UPS, the nudge bytes are written.
constexpr int SessionAttempts = 5;
// Upper bound on DTR drop-and-raise cycles in ProbeBinUps; a cycle ends early when DSR does not
// follow DTR or when any input arrives.
constexpr int ProbeAttempts = 7;
// Retry count handed to every SendBinRequest of the session start and segment read.
constexpr int Tries = 3;
// Off-minutes value sent by SwitchSegmentOn, so the on-order carries no switch-off time.
constexpr std::uint16_t SegmentsNeverOff = 0x7FFF;

// IsBinCommandSupported returns a pointer, and only a non-null one counts as support here.
bool Supported(std::uint8_t command) { return IsBinCommandSupported(command) != nullptr; }

// Reads a block field by field; a field that does not lie wholly inside
// the block ends the reading.
struct BlockReader {
    const std::uint8_t* Data;
    int Length;
    int Pos = 0;
    // The check is written as Length - Pos < n rather than Pos + n > Length, so it cannot
    // overflow; e.g. Length 5, Pos 4, n 2 fails and Pos stays 4. A refused field leaves Pos where
    // it was.
    bool Take(int n, const std::uint8_t** field) {
        if (n < 0 || Length - Pos < n) return false;
        *field = Data + Pos;
        Pos += n;
        return true;
    }
    bool Byte(std::uint8_t* v) {
        const std::uint8_t* f;
        if (!Take(1, &f)) return false;
        *v = f[0];
        return true;
    }
    // Two bytes read little-endian through ReadLe16.
    bool Word(std::uint16_t* v) {
        const std::uint8_t* f;
        if (!Take(2, &f)) return false;
        *v = ReadLe16(f);
        return true;
    }
};

// A text field of the UPS: up to `n` bytes, ending early at a NUL, with
// anything unprintable shown as a blank.
void CopyUpsText(char* out, std::size_t size, const std::uint8_t* text, int n) {
    // k + 1 < size keeps one byte for the terminator, so size must be at least 1; e.g. size 4 with
    // text "ABCDE" gives "ABC".
    std::size_t k = 0;
    for (int i = 0; i < n && k + 1 < size && text[i] != 0; ++i)
        out[k++] = text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : ' ';
    out[k] = '\0';
}

// Any line already open is closed first, which also clears LinkBusy, so a reopen never keeps the
// old descriptor.
bool OpenLineAt(unsigned baud) {
    CloseBinLine();
    g_UpsPort =
        OpenSerialPort(UpsPortName(), LinkSettings().PortAddress, LinkSettings().PortIrq, baud);
    return IsUpsPortOpen();
}

// The line at a new speed with nothing of the old one left in it.
void SwitchLineTo(unsigned baud) {
    // Order matters: the speed changes first, pending output is drained, the port is prepared, and
    // input is flushed last, so nothing received at the old speed is read as an answer at the new
    // one.
    SetPortSpeed(g_UpsPort, baud);
    DrainSerialOutput(g_UpsPort);
    PrepareSerialIo(g_UpsPort);
    FlushSerialInput(g_UpsPort);
}

bool HasDsr() {
    int lines = 0;
    return ReadModemLines(g_UpsPort, &lines) && (lines & TIOCM_DSR) != 0;
}

// Only upper-case digits are accepted, as the probe frame specifies; 'a' to 'f' give -1 and the
// frame is rejected.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The last three bytes are the two digits and ')'; n >= 4 also admits a frame with nothing between
// '(' and the digits. Example: "(" then digits then ")" needs ('(' 0x28 + ')' 0x29) = 0x51, so
// "(51)" passes; "(X" sums to 0x80, plus 0x29 is 0xA9, so "(XA9)" passes.
bool IsProbeFrame(const std::uint8_t* bytes, int n) {
    if (n < 4 || bytes[0] != BinProbeOpen || bytes[n - 1] != BinProbeClose) return false;
    const int high = HexDigit(static_cast<char>(bytes[n - 3]));
    const int low = HexDigit(static_cast<char>(bytes[n - 2]));
    if (high < 0 || low < 0) return false;
    unsigned sum = static_cast<unsigned char>(BinProbeClose);
    // Only the bytes before the digits are summed; ')' was added as the starting value.
    for (int i = 0; i < n - 3; ++i) sum += bytes[i];
    return static_cast<unsigned>(high * 16 + low) == (sum & 0xFF);
}

void SetRoutes(std::uint8_t route, std::initializer_list<std::uint8_t> types) {
    for (const std::uint8_t t : types) SetRoute(t, route);
}

// Gives the route when the UPS can do the operation, otherwise the not-available byte.
std::uint8_t RouteIf(bool on, std::uint8_t route) { return on ? route : RouteNotAvailableByte; }

// Status reads are queued and the shutdown lead runs at once; tests, timed switching and cancel
// are offered only when every command they need is in the UPS's list, and hardware options are
// never offered on this protocol.
void SetSessionRoutes() {
    SetRoutes(RouteQueueByte, {MsgGetOutputData, MsgGetInputData, MsgGetBatteryData});
    SetRoutes(RouteExecuteByte, {MsgGetShutdownLead, MsgSetShutdownLead});
    const bool battery = Supported(BinCmdBatteryTest) && Supported(BinCmdTestResult);
    const bool self = Supported(BinCmdSelfTest) && Supported(BinCmdSelfTestResults);
    SetRoute(MsgStartMaintenanceTest, RouteIf(battery, RouteQueueByte));
    SetRoute(MsgStartHardwareTest, RouteIf(self, RouteQueueByte));
    // The test interval is offered when either kind of test is.
    SetRoutes(RouteIf(battery || self, RouteExecuteByte), {MsgGetTestInterval, MsgSetTestInterval});
    const bool timed = Supported(BinCmdOnAfterMinutes) && Supported(BinCmdOffAfterMinutes);
    SetRoutes(RouteIf(timed, RouteQueueByte), {MsgReboot, MsgTimedShutdown});
    // On this model a cancel does nothing; its permanent shutdown keeps the
    // byte it had.
    const BinConfiguration& c = g_Bin.Config;
    // For that model the permanent-shutdown route is left untouched, not set to not-available.
    if (!(c.HasModelCode && c.ModelCode == BinModelCodeNoCancel))
        SetRoute(MsgPermanentShutdown, RouteIf(timed, RouteQueueByte));
    SetRoute(MsgCancelShutdown, RouteIf(Supported(BinCmdOffAfterMinutes), RouteQueueByte));
    SetRoutes(RouteNotAvailableByte, {MsgGetHardwareOptions, MsgSetHardwareOptions});
    SetRoute(MsgGetUpsIdentity, RouteExecuteByte);
}

// Switches a segment on with no later switch-off and no restart delay.
void SwitchSegmentOn(int segment) {
    SegmentCommand on{};
    on.Segment = static_cast<std::uint16_t>(segment);
    on.OffMinutes = SegmentsNeverOff;
    on.RestartDelay = 0;
    SwitchBinSegment(on);
}

// What each pair of a revision text shows: the letters of the units that
// report that version.
struct VersionEntry {
    std::uint8_t Major;
    std::uint8_t Minor;
    // Six letters and a terminator, matching the limit of six in AddVersion.
    char Letters[7];
    int LetterCount;
};
constexpr int MaxVersionEntries = 37;

void AddVersion(VersionEntry* entries, int* count, std::uint8_t major, std::uint8_t minor,
                char letter) {
    if (major == 0 && minor == 0) return;
    VersionEntry* e = nullptr;
    for (int i = 0; i < *count; ++i)
        if (entries[i].Major == major && entries[i].Minor == minor) e = &entries[i];
    if (!e) {
        if (*count >= MaxVersionEntries) return;
        e = &entries[(*count)++];
        *e = VersionEntry{major, minor, {}, 0};
    }
    // letter == 0 is tested before strchr, because strchr with '\0' would find the terminator; an
    // entry added with a zero letter keeps no letters.
    if (letter == 0 || e->LetterCount >= 6 || std::strchr(e->Letters, letter)) return;
    e->Letters[e->LetterCount++] = letter;
    e->Letters[e->LetterCount] = '\0';
}

// Does nothing once the buffer is full; otherwise snprintf cuts the text at the end of the buffer.
void Append(char* out, std::size_t size, const char* text) {
    const std::size_t used = std::strlen(out);
    if (used + 1 >= size) return;
    std::snprintf(out + used, size - used, "%s", text);
}

}  // namespace

BinDriverState g_Bin = {};

// A rate counts as settable only when the serial layer's effective rate equals it exactly; 0 never
// does.
bool IsSettableBaud(unsigned baud) { return baud != 0 && EffectiveBaud(baud) == baud; }

// Clears LinkBusy too, so a probe cut short by a close cannot keep IsBinDataPending silent.
void CloseBinLine() {
    if (IsUpsPortOpen()) CloseSerialPort(g_UpsPort);
    g_UpsPort = ClosedPort;
    g_Bin.LinkBusy = 0;
}

// Needs an open port. LinkBusy keeps IsBinDataPending quiet while the probe runs, and ProbedBaud
// is cleared first so it becomes 1200 only for a valid frame. DTR and RTS are raised, and without
// DSR no cycle is tried. Each cycle drops DTR, expects DSR to go, raises DTR again, expects DSR
// back, and then waits for the probe frame.
bool ProbeBinUps() {
    const int fd = g_UpsPort;
    if (fd == ClosedPort) return false;
    g_Bin.LinkBusy = 1;
    DrainSerialOutput(fd);
    g_Bin.ProbedBaud = 0;
    SetDtrLine(fd, true);
    SetRtsLine(fd, true);
    bool ok = false;
    if (HasDsr()) {
        PauseLink(500);
        // Nothing sent before the probe may pass for its answer.
        FlushSerialInput(fd);
        for (int attempt = 0; attempt < ProbeAttempts; ++attempt) {
            // A line that does not follow DTR has no UPS that could answer.
            SetDtrLine(fd, false);
            if (HasDsr()) break;
            PauseLink(200);
            SetDtrLine(fd, true);
            if (!HasDsr()) break;
            const int held = WaitSerialInput(fd, 100, 20, 2, ReceiveBufferSize);
            // No input in this cycle: toggle DTR again.
            if (held <= 0) continue;
            std::uint8_t bytes[ReceiveBufferSize];
            const int n = TakeReceivedBytes(fd, bytes, held);
            // The UPS sends 7-bit characters, so bit 7 is cleared before the frame is checked.
            for (int i = 0; i < n; ++i) bytes[i] &= 0x7F;
            ok = IsProbeFrame(bytes, n);
            if (ok) g_Bin.ProbedBaud = BinProbeBaud;
            // The first input received ends the probe, valid or not.
            break;
        }
    }
    g_Bin.LinkBusy = 0;
    return ok;
}

// Opens at 1200 and probes; the probe's result is not checked before the request. The answer holds
// a count in Data[1] and then little-endian rates from Data[2]. Example: count 2 with Length 6
// reads rates at bytes 2-3 and 4-5; a rate whose two bytes pass Length stops the loop. The line is
// closed in the end either way.
void ReadBinBaudList() {
    if (!OpenLineAt(BinProbeBaud)) return;
    ProbeBinUps();
    const std::uint8_t data[1] = {0};
    BinAnswer a;
    if (TransactBinFrame(BinCmdBaudList, data, 1, &a)) {
        if (a.Type == BinBlockBaudList) {
            std::uint16_t list[BinBaudListSize] = {};
            int kept = 0;
            const int count = a.Length >= 2 ? a.Data[1] : 0;
            for (int i = 0; i < count && 2 + 2 * i + 2 <= a.Length && kept < BinBaudListSize; ++i) {
                const std::uint16_t rate = ReadLe16(a.Data + 2 + 2 * i);
                // A rate the line cannot run at is never offered.
                if (IsSettableBaud(rate)) list[kept++] = rate;
            }
            // Fastest first, so NegotiateBinBaud tries the highest rate before the slower ones;
            // unused slots stay zero.
            std::sort(list, list + kept, [](std::uint16_t x, std::uint16_t y) { return x > y; });
            // The whole zero-padded list is copied, so no rate from an earlier read remains.
            std::memcpy(g_Bin.BaudList, list, sizeof list);
        }
        // Any answer at all, even of another block type, marks the UPS as answering at 1200.
        g_Bin.ProbedBaud = BinProbeBaud;
    }
    CloseBinLine();
}

// Walks BaudList in order. When the UPS answered at 1200, each rate is ordered there with a
// set-baud frame first; a rate the UPS does not acknowledge is skipped. The line then moves to the
// rate and a session is started, and the first rate whose session starts is saved. Example: 9600
// is 0x2580, so the frame data is {0x00, 0x01, 0x80, 0x25}.
bool NegotiateBinBaud() {
    const unsigned first = g_Bin.ProbedBaud != 0 ? g_Bin.ProbedBaud : BinProbeBaud;
    if (!OpenLineAt(first)) return false;
    unsigned current = first;
    const bool answeredAt1200 = g_Bin.ProbedBaud != 0;
    for (const std::uint16_t rate : g_Bin.BaudList) {
        // Zero slots and rates the line cannot run at are skipped.
        if (rate == 0 || !IsSettableBaud(rate)) continue;
        if (answeredAt1200) {
            // A UPS that failed at the last rate is back at 1200 once probed.
            if (current != BinProbeBaud) {
                SwitchLineTo(BinProbeBaud);
                current = BinProbeBaud;
            }
            // The probe's result is not checked; the set-baud frame's answer decides.
            ProbeBinUps();
            const std::uint8_t data[4] = {0x00, 0x01, static_cast<std::uint8_t>(rate & 0xFF),
                                          static_cast<std::uint8_t>(rate >> 8)};
            if (!TransactBinFrame(BinCmdSetBaud, data, 4, nullptr)) continue;
        }
        SwitchLineTo(rate);
        current = rate;
        if (InitBinSession()) {
            SaveLinkBaud(rate);
            return true;
        }
    }
    return false;
}

// A forced rate is tried alone and ends in an error if the session fails. A preferred (not forced)
// rate skips the direct try and is negotiated as the only list entry. With neither, the stored
// rate is tried directly, and on failure the UPS's own rate list is read and negotiated. Example:
// nothing given and 19200 stored: 19200 is tried; if that fails, the list is read at 1200.
int ConnectBinUps() {
    DefaultReplyTimingIfUnset();
    const unsigned option = LinkBaudOption();
    const bool forced = LinkBaudForced();
    // A rate the serial layer cannot set is never used as such.
    if (forced && !IsSettableBaud(option)) return StatusUpsIoError;
    const unsigned preferred = !forced && IsSettableBaud(option) ? option : 0;
    const unsigned stored = IsSettableBaud(LinkSettings().LinkBaud) ? LinkSettings().LinkBaud : 0;
    // start is the rate for a direct session try, and 0 means none.
    const unsigned start = forced ? option : preferred != 0 ? 0 : stored;
    const unsigned optionRate = forced ? option : preferred;

    if (start != 0) {
        if (!OpenLineAt(start)) return StatusUpsIoError;
        DrainSerialOutput(g_UpsPort);
        PrepareSerialIo(g_UpsPort);
        FlushSerialInput(g_UpsPort);
        if (InitBinSession()) {
            // Only a rate from the option is saved here; a stored rate that works is already the
            // saved one.
            if (optionRate != 0) SaveLinkBaud(static_cast<std::uint16_t>(optionRate));
            return StatusOk;
        }
        if (forced) return StatusUpsIoError;
        CloseBinLine();
    }

    // Speed left on the port when negotiation fails: the rate tried directly, else the option's
    // rate, else 1200.
    const unsigned fallback = start != 0 ? start : optionRate != 0 ? optionRate : BinProbeBaud;
    if (optionRate != 0) {
        // A one-entry list with ProbedBaud cleared makes NegotiateBinBaud switch straight to the
        // option's rate, without the set-baud exchange at 1200.
        std::memset(g_Bin.BaudList, 0, sizeof g_Bin.BaudList);
        g_Bin.BaudList[0] = static_cast<std::uint16_t>(optionRate);
        g_Bin.ProbedBaud = 0;
    } else {
        ReadBinBaudList();
    }
    // A UPS that did not answer at 1200 is not walked through every rate.
    if ((optionRate != 0 || g_Bin.ProbedBaud != 0) && NegotiateBinBaud()) return StatusOk;
    if (IsUpsPortOpen()) SetPortSpeed(g_UpsPort, fallback);
    return StatusUpsIoError;
}

// Layout: a pair count, then (minor, major) pairs, then a rating byte (0 means a 16-bit rating
// follows) in units of 50 VA, two skipped bytes, and length-prefixed model text, meter map and
// alarm map, then an optional configuration flag. A short block keeps the fields already read, but
// Parsed is set only once the alarm map is read. Example: rating 20 gives 1000 VA; rating 0
// followed by the word 40 gives 2000 VA.
void ParseIdentificationBlock(const std::uint8_t* data, int length) {
    BinIdentification& id = g_Bin.Id;
    id = BinIdentification{};
    BlockReader r{data, length};
    std::uint8_t count;
    const std::uint8_t* field;
    // All count pairs are consumed even when fewer than that are stored.
    if (!r.Byte(&count) || !r.Take(2 * count, &field)) return;
    id.VersionCount = count < BinMaxVersionPairs ? count : BinMaxVersionPairs;
    for (int i = 0; i < id.VersionCount; ++i) {
        id.VersionMinor[i] = field[2 * i];
        id.VersionMajor[i] = field[2 * i + 1];
    }
    std::uint8_t rating;
    if (!r.Byte(&rating)) return;
    std::uint16_t units = rating;
    if (rating == 0 && !r.Word(&units)) return;
    id.HasRating = 1;
    id.RatingVa = static_cast<std::uint32_t>(units) * 50;
    if (!r.Take(2, &field)) return;
    if (!r.Byte(&count) || !r.Take(count, &field)) return;
    CopyUpsText(id.ModelText, sizeof id.ModelText, field, count);
    if (!r.Byte(&count) || !r.Take(count, &field)) return;
    id.MeterMapLength = count;
    std::memcpy(id.MeterMap, field, count);
    // A meter map without its alarm map is dropped.
    if (!r.Byte(&count) || !r.Take(count, &field)) {
        id.MeterMapLength = 0;
        return;
    }
    id.AlarmMapLength = count;
    std::memcpy(id.AlarmMap, field, count);
    id.Parsed = 1;
    // Optional: a missing flag leaves 0, and InitBinSession then does not parse the configuration
    // block.
    r.Word(&id.ConfigFlag);
}

// Fields sit at fixed offsets and each is taken only when the block reaches its end, so a short
// block sets fewer Has flags. Parsed is set even for an empty block. A frequency tolerance of 0
// counts as absent.
void ParseConfigurationBlock(const std::uint8_t* data, int length) {
    BinConfiguration& c = g_Bin.Config;
    c = BinConfiguration{};
    c.Parsed = 1;
    const auto holds = [length](int end) { return length >= end; };
    if (holds(2)) c.HasModelCode = 1, c.ModelCode = ReadLe16(data);
    if (holds(4)) c.HasFirstRevision = 1, c.FirstRevision = ReadLe16(data + 2);
    if (holds(8)) {
        c.FrequencyTolerance = ReadLe16(data + 6);
        c.HasTolerance = c.FrequencyTolerance != 0;
    }
    if (holds(10)) c.HasNominalVoltage = 1, c.NominalVoltage = ReadLe16(data + 8);
    if (holds(12)) c.HasOutputFrequency = 1, c.OutputFrequency = ReadLe16(data + 10);
    if (holds(17)) c.HasBypass = 1, c.Bypass = data[16] & 0x01;
    // Version pairs start at byte 36. Example: Length 40 holds pairs at 36-37 and 38-39, so
    // VersionPairs becomes 2.
    for (int i = 0; i < BinConfigVersionPairs && holds(36 + 2 * i + 2); ++i) {
        c.VersionMinor[i] = data[36 + 2 * i];
        c.VersionMajor[i] = data[36 + 2 * i + 1];
        c.VersionPairs = i + 1;
    }
    if (holds(64)) CopyUpsText(c.PartNumber, sizeof c.PartNumber, data + 48, BinConfigTextSize);
    if (holds(80)) CopyUpsText(c.SerialNumber, sizeof c.SerialNumber, data + 64, BinConfigTextSize);
}

// Fixed offsets, each used only when the block is long enough. Watts drop bit 15 before the factor
// of 50, so 0x8014 gives 1000 W. Bytes 6 and 7 become feature letters when printable and not
// blank, and the output tolerance is signed.
void ParseOptionBlock(const std::uint8_t* data, int length) {
    BinOptions& o = g_Bin.Options;
    o = BinOptions{};
    o.Parsed = 1;
    if (length >= 4) o.InputFrequency = ReadLe16(data + 2);
    if (length >= 6)
        o.OutputPowerWatts = static_cast<std::uint32_t>(ReadLe16(data + 4) & 0x7FFF) * 50;
    int k = 0;
    for (int i = 6; i <= 7 && i < length; ++i)
        if (data[i] > 0x20 && data[i] < 0x7F) o.Features[k++] = static_cast<char>(data[i]);
    o.Features[k] = '\0';
    if (length >= 10) o.OutputTolerance = static_cast<std::int16_t>(ReadLe16(data + 8));
    if (length >= 20) o.LowInputLimit = ReadLe16(data + 18);
    if (length >= 22) o.HighInputLimit = ReadLe16(data + 20);
    if (length >= 27) {
        // The pair counts as present only when its two bytes differ.
        o.HasBatteryPair = data[25] != data[26];
        o.BatteryPair[0] = data[25];
        o.BatteryPair[1] = data[26];
    }
}

// Each byte of the command-list block names a supported command. Only the supported bit of each
// table entry is rewritten, up to the entry with command 0; other flags stay. Without an answer
// the table is left unchanged.
void ReadBinCommandSupport() {
    BinAnswer a;
    if (!SendBinRequest(BinCmdCommandList, nullptr, 0, &a, BinBlockCommandList, Tries)) return;
    bool listed[256] = {};
    // A uint8_t index always lies inside the 256 entries.
    for (int i = 0; i < a.Length; ++i) listed[a.Data[i]] = true;
    for (BinCommandEntry* e = g_BinCommands; e->Command != 0; ++e)
        e->Flags = static_cast<std::uint8_t>((e->Flags & ~BinCommandSupported) |
                                             (listed[e->Command] ? BinCommandSupported : 0));
}

namespace {

// A session that did not get through leaves nothing that passes for an
// identified UPS.
bool SessionFailed() {
    // Clears the identification, configuration and options, and returns false so callers can
    // return its result.
    ClearBinIdentity();
    g_Bin.SessionStarting = 0;
    return false;
}

}  // namespace

// Either an identification block answers the start frame, or an accepting acknowledgement is
// followed by an identify request. Only BinAckAccepted counts here. If the identify request fails,
// the session fails with no further start tries. After that, the configuration block is required,
// while setup, options and family are optional. SessionStarting is cleared on every exit.
bool InitBinSession() {
    g_Bin.SessionStarting = 1;
    bool identified = false;
    for (int attempt = 0; attempt < SessionAttempts && !identified; ++attempt) {
        BinAnswer a;
        if (TransactBinFrame(BinCmdStartSession, nullptr, 0, &a)) {
            if (a.Type == BinBlockIdentification) {
                ParseIdentificationBlock(a.Data, a.Length);
                identified = true;
                break;
            }
            if (a.Type == BinBlockAck && a.Length >= 1 && a.Data[0] == BinAckAccepted) {
                if (!SendBinRequest(BinCmdIdentify, nullptr, 0, &a, BinBlockIdentification, Tries))
                    return SessionFailed();
                ParseIdentificationBlock(a.Data, a.Length);
                identified = true;
                break;
            }
        }
        // Written after an unanswered try and also after an answer of any other type.
        WriteSerial(g_UpsPort, BinSessionNudge, sizeof BinSessionNudge);
    }
    if (!identified) return SessionFailed();

    ReadBinCommandSupport();
    BinAnswer a;
    if (Supported(BinCmdSessionSetup)) {
        const std::uint8_t setup[2] = {1, 0};
        // The setup answer is not checked.
        SendBinRequest(BinCmdSessionSetup, setup, 2, &a, BinBlockState, Tries);
    }
    if (!SendBinRequest(BinCmdConfiguration, nullptr, 0, &a, BinBlockConfiguration, Tries))
        return SessionFailed();
    // Cleared even when not parsed, so a configuration from an earlier UPS does not stay.
    g_Bin.Config = BinConfiguration{};
    if (g_Bin.Id.ConfigFlag != 0) ParseConfigurationBlock(a.Data, a.Length);
    g_Bin.Options = BinOptions{};
    if (SendBinRequest(BinCmdOptions, nullptr, 0, &a, BinBlockOptions, Tries))
        ParseOptionBlock(a.Data, a.Length);
    FillBinStatusBlocks();

    const bool bypass = g_Bin.Config.HasBypass && g_Bin.Config.Bypass;
    g_UpsClass = bypass ? UpsClassBypass : UpsClassOther;
    // Family 0x20 to 0x22 overrides the bypass-based class.
    if (SendBinRequest(BinCmdFamily, nullptr, 0, &a, BinBlockFamily, Tries) && a.Length >= 2) {
        const std::uint16_t family = ReadLe16(a.Data);
        if (family >= 0x20 && family <= 0x22) g_UpsClass = UpsClassLineRegulation;
    }
    ReadBinSegmentConfig();
    // Last: the consoles are offered the UPS's requests once its session
    // has started, not while its segments are still being set up.
    SetSessionRoutes();
    g_Bin.SessionStarting = 0;
    return true;
}

// Segments can be scheduled only when all four on/off commands exist. The answer gives a reported
// count in Data[0], a record size in Data[1] and records from Data[2], each starting with a
// segment number. A count of 0 or 1 means the UPS itself is the only segment, number 0; larger
// counts mark 0 to count. Example: 3 marks segments 0, 1, 2 and 3 as present.
void ReadBinSegmentConfig() {
    const bool schedulable = Supported(BinCmdOffAfterMinutes) && Supported(BinCmdOffNow) &&
                             Supported(BinCmdOnAfterMinutes) && Supported(BinCmdOnNow);
    SegmentTable& live = LinkLiveSegments();
    const SegmentTable before = live;
    const int countBefore = LinkSegmentCount();
    live = SegmentTable{};

    BinAnswer a;
    bool planOnly = true;
    if (SendBinRequest(BinCmdSegments, nullptr, 0, &a, BinBlockSegments, Tries)) {
        const int reported = a.Data[0];
        // Numbers above the last segment the monitor knows are left out.
        int count = reported == 0 ? 1 : reported;
        if (count > MaxSegmentNumber) count = MaxSegmentNumber;
        SetLinkSegmentCount(count);
        const int size = a.Length >= 2 ? a.Data[1] : 0;
        const bool delays = Supported(BinCmdRestartDelay);
        g_Bin.SegmentRestartStep = delays ? 1 : 0;
        UpdateSegmentRoutes(true, g_Bin.SegmentRestartStep);
        if (delays && size >= 1) {
            // Records are walked by the reported count, not the capped one, but only as far as the
            // block holds them; numbers above MaxSegmentNumber are ignored.
            for (int i = 0; i < reported && 2 + size * (i + 1) <= a.Length; ++i) {
                const int segment = a.Data[2 + size * i];
                if (segment <= MaxSegmentNumber) live.RestartCapable[segment] = 1;
            }
        }
        // With one segment only number 0 is present, so the switch-on loop below finds nothing
        // schedulable at 1 and considers segment 0 alone.
        const int last = count == 1 ? 0 : count;
        for (int s = 0; s <= last; ++s) {
            live.Present[s] = 1;
            if (schedulable) live.Schedulable[s] = 1;
        }
        g_Bin.SegmentLayoutKnown = 1;
        // The schedule is only planned, not reset, when the files are loaded and still at their
        // default; on the other branches it is planned too.
        planOnly = ScheduleFilesLoaded() && IsScheduleDefault();
    } else if (g_Bin.SegmentLayoutKnown && before.Present[0]) {
        // An unanswered read tells nothing about the layout.
        live = before;
        SetLinkSegmentCount(countBefore);
        UpdateSegmentRoutes(true, g_Bin.SegmentRestartStep);
    } else {
        SetLinkSegmentCount(1);
        g_Bin.SegmentRestartStep = 0;
        UpdateSegmentRoutes(true, 0);
        live.Present[0] = 1;
        if (schedulable) live.Schedulable[0] = 1;
    }
    PlanOrResetSchedule(planOnly);

    // A switch-off the UPS accepted is not undone by a new session, nor
    // one a run of the monitor before this one ordered (the host holds it).
    if (IsBinPowerOffPending() || IsSwitchOffHeld(0)) return;
    // Each schedulable segment that should be on now is switched on. Segment 0 follows only when
    // every schedulable segment above it is on too.
    const int count = LinkSegmentCount();
    bool allOn = true;
    for (int s = 1; s <= count; ++s) {
        if (!live.Schedulable[s]) continue;
        if (IsSegmentOnNow(s)) SwitchSegmentOn(s);
        else allOn = false;
    }
    if (live.Schedulable[0] && IsSegmentOnNow(0) && allOn) SwitchSegmentOn(0);
}

// First revision 123 prints "12.3 " and 120 prints "12 "; then the model code, then "(" and the
// version entries in hex, e.g. letters "CI" with 1.0A gives "CI1.0A ", and major 0 gives "CI.0A ".
// Identification pairs are lettered by position, with no letter past the sixth.
void FormatBinRevision(char* out, std::size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    const BinIdentification& id = g_Bin.Id;
    const BinConfiguration& c = g_Bin.Config;
    char piece[32];
    if (c.HasFirstRevision) {
        std::snprintf(piece, sizeof piece, "%i", c.FirstRevision / 10);
        Append(out, size, piece);
        if (c.FirstRevision % 10 != 0) {
            std::snprintf(piece, sizeof piece, ".%i", c.FirstRevision % 10);
            Append(out, size, piece);
        }
        Append(out, size, " ");
    }
    if (c.HasModelCode) {
        std::snprintf(piece, sizeof piece, "%i ", c.ModelCode);
        Append(out, size, piece);
    }
    Append(out, size, "(");

    VersionEntry entries[MaxVersionEntries];
    int count = 0;
    static const char unitLetters[] = "CIRNDF";
    for (int i = 0; i < id.VersionCount; ++i)
        AddVersion(entries, &count, id.VersionMajor[i], id.VersionMinor[i],
                   i < 6 ? unitLetters[i] : 0);
    static const char configLetters[] = "FIRND";
    for (int i = 0; i < c.VersionPairs; ++i)
        AddVersion(entries, &count, c.VersionMajor[i], c.VersionMinor[i], configLetters[i]);
    // 79 characters at most, with room left for the closing bracket.
    constexpr std::size_t Limit = UpsRevisionSize - 1;
    for (int i = 0; i < count; ++i) {
        const VersionEntry& e = entries[i];
        // An entry without letters ends the listing, even when later entries have letters.
        if (e.LetterCount == 0) break;
        if (e.Major != 0)
            std::snprintf(piece, sizeof piece, "%s%X.%02X ", e.Letters, e.Major, e.Minor);
        else std::snprintf(piece, sizeof piece, "%s.%02X ", e.Letters, e.Minor);
        // A piece too long is skipped, and later shorter pieces are still tried.
        if (std::strlen(out) + std::strlen(piece) + 1 > Limit) continue;
        Append(out, size, piece);
    }
    const std::size_t used = std::strlen(out);
    // The blank after the last entry goes, so ")" follows directly.
    if (used > 0 && out[used - 1] == ' ') out[used - 1] = '\0';
    Append(out, size, ")");
    // Features are added only while the text has room for them.
    if (std::strlen(out) <= 76) {
        Append(out, size, " ");
        Append(out, size, g_Bin.Options.Features);
    }
}

// Nothing is filled before an identification block was parsed. A model the answer already has is
// kept; part number, serial number and revision are always overwritten, zeroed first.
void IdentifyBinUps(UpsIdentity* answer) {
    if (!answer || !g_Bin.Id.Parsed) return;
    if (!answer->HasModel) {
        std::memset(answer->ModelText, 0, sizeof answer->ModelText);
        CopyText(answer->ModelText, sizeof answer->ModelText, g_Bin.Id.ModelText);
        answer->HasModel = 1;
    }
    std::memset(answer->PartNumber, 0, sizeof answer->PartNumber);
    CopyText(answer->PartNumber, sizeof answer->PartNumber, g_Bin.Config.PartNumber);
    answer->HasPartNumber = 1;
    std::memset(answer->SerialNumber, 0, sizeof answer->SerialNumber);
    CopyText(answer->SerialNumber, sizeof answer->SerialNumber, g_Bin.Config.SerialNumber);
    answer->HasSerial = 1;
    std::memset(answer->RevisionText, 0, sizeof answer->RevisionText);
    FormatBinRevision(answer->RevisionText, sizeof answer->RevisionText);
    answer->HasRevision = 1;
}

void ClearBinIdentity() {
    g_Bin.Id = BinIdentification{};
    g_Bin.Config = BinConfiguration{};
    g_Bin.Options = BinOptions{};
}

// Clears what a session learned and withdraws its routes, but leaves the line open and the segment
// layout known.
void ResetBinState() {
    ClearBinIdentity();
    ForceNextPoll();
    g_OutputBlock = StatusBlock{};
    g_InputBlock = StatusBlock{};
    g_BatteryBlock = StatusBlock{};
    RestoreBinCommandDefaults();
    for (const std::uint8_t type : ResetRoutedTypes) SetRoute(type, RouteNotAvailableByte);
    g_Bin.SessionStarting = 0;
    g_Bin.LinkBusy = 0;
}

// Clearing SegmentLayoutKnown stops the next ReadBinSegmentConfig from restoring this UPS's layout
// after an unanswered read.
void CloseBinUps() {
    ResetBinState();
    CloseBinLine();
    // Another port may hold another UPS.
    g_Bin.OffOrderedUntil = 0;
    g_Bin.SegmentLayoutKnown = 0;
}

void LeaveBinUps() {
    CloseBinUps();
    // ResetRoute restores every route the driver could have changed, not just those ResetBinState
    // made unavailable.
    for (const std::uint8_t type : LeftRoutedTypes) ResetRoute(type);
    // Its segments were this UPS's; the next family finds its own.
    SegmentTable& live = LinkLiveSegments();
    live = SegmentTable{};
    live.Present[0] = 1;
    // Leaves only the whole-UPS segment 0 marked present, with a segment count of 0.
    SetLinkSegmentCount(0);
}

// Reports nothing while a probe holds the line or the port is closed. Otherwise it checks with
// zero waits for bytes already received.
bool IsBinDataPending() {
    if (g_Bin.LinkBusy || !IsUpsPortOpen()) return false;
    return WaitSerialInput(g_UpsPort, 0, 0, 0, ReceiveBufferSize) > 0;
}

}  // namespace kvx
