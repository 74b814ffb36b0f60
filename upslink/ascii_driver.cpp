// ASCII protocol: framing of text commands and sub-frames, the command
// table, identification of the UPS (command list, sub-frame groups, load
// segments, identity texts), connect, close and reset.
#include "upslink/ascii_driver.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/file_utils.h"
#include "upslink/ascii_protocol.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

namespace kvx {

AsciiCommandEntry g_AsciiCommands[AsciiCommandCount + 1] = {
    {1, "UPCL\r"},
    {0, "UPBT\r%03i\r"},
    {0, "UPCD\r%03i\r"},
    {0, "UPDS\r"},
    {0, "UPDV\r"},
    {0, "UPEA\r"},
    {0, "UPIS\r"},
    {0, "UPPC\r%s\r"},  // guard word A
    {0, "UPPD\r%s\r"},  // guard word B
    {0, "UPPF\r%s\r"},  // guard word A
    {0, "UPPN\r0\r"},
    {0, "UPPU\r"},
    {0, "UPSD\r%03i\r"},
    {0, "UPSN\r0\r"},
    {0, "UPTP\r"},
    {0, "UPLR\rC%02iD%03i\r"},
    {0, "UPLC\rC%02iT%05i\r"},
    {0, "UPLC\r0\r"},
    {0, "UPPM\rP%02iV%02i\r"},
    {0, "UPPM\r0\r"},
    {0, "UPPM\rP%02i\r"},
    {0, "UP??"},
    {0, nullptr},
};

AsciiDriverState g_Ascii = {};

const std::uint8_t AsciiDefaultOptionBytes[8] = {0xFF, 0x03, 0x01, 0x07, 0, 0, 0, 0};

namespace {

// The last reply: the received bytes, then for a text reply a NUL and three
// CR LF pairs.
constexpr int ReplyTail = 7;
// The buffer has room for AsciiReplyLimit bytes, the seven-byte tail and a final NUL.
// SendAsciiCommand clamps the count to 1000, so the last byte CheckTextReply writes is at index
// 1000 + 7 = 1007, the last byte of the array.
std::uint8_t g_reply[AsciiReplyLimit + ReplyTail + 1];

// This is the request that SendAsciiCommand(AsciiCmdSubFrame) sends. While g_stagedValid is false,
// that command returns StatusBadRequest and sends nothing.
SubFrame g_staged = {};
bool g_stagedValid = false;
// Only a sub-frame reply that passes every check in CheckSubFrameReply overwrites this.
SubFrame g_answer = {};

// Set for the whole of IdentifyCommandSet. Nested requests for entries not yet supported then
// return StatusBadRequest instead of starting another identification.
bool g_identifying = false;
// FailedExchanges when the command list had been read: any later failure
// during identification makes what was learnt incomplete.
std::uint32_t g_discoveryBase = 0;

// Every exchange that ends in a line or framing failure passes through here. IdentifyCommandSet
// compares the counter against g_discoveryBase.
int Failed() {
    ++g_Ascii.FailedExchanges;
    return StatusUpsIoError;
}

bool Supported(int index) { return g_AsciiCommands[index].Supported != 0; }

// Back to what is known of any UPS: only the command-list query.
void ForgetCommandList() {
    // Afterwards, while CommandListRead is 0, asking for any other entry makes SendAsciiCommand
    // identify the UPS first.
    for (int i = 0; i < AsciiCommandCount; ++i)
        g_AsciiCommands[i].Supported = i == AsciiCmdList ? 1 : 0;
}

// The routing bytes the command list and the sub-frame groups decide.
constexpr std::uint8_t AsciiRoutedTypes[] = {
    MsgGetOutputData,        MsgGetInputData,    MsgGetBatteryData,     MsgGetShutdownLead,
    MsgSetShutdownLead,      MsgGetTestInterval, MsgSetTestInterval,    MsgStartHardwareTest,
    MsgStartMaintenanceTest, MsgReboot,          MsgTimedShutdown,      MsgPermanentShutdown,
    MsgCancelShutdown,       MsgUpsPassThrough,  MsgGetHardwareOptions, MsgSetHardwareOptions,
    MsgGetUpsOption,         MsgSetUpsOption,
};

// The request bytes of a text entry; 0 when they do not fit.
int FormatRequest(int index, int a, int b, char* out, std::size_t size) {
    // The power commands take a guard-word string for their %s field, so they cannot share the
    // default call that passes two ints. snprintf reports the length it wanted, so a result of
    // size or more means the text was cut and counts as 0. Example: "UPBT\r%03i\r" with a = 7
    // gives "UPBT\r007\r", 9 bytes.
    const char* format = g_AsciiCommands[index].Format;
    int n;
    switch (index) {
        case AsciiCmdPowerCycle:
        case AsciiCmdPowerOff: n = std::snprintf(out, size, format, AsciiGuardWordA); break;
        case AsciiCmdPowerDown: n = std::snprintf(out, size, format, AsciiGuardWordB); break;
        default: n = std::snprintf(out, size, format, a, b); break;
    }
    return n > 0 && static_cast<std::size_t>(n) < size ? n : 0;
}

// A sub-frame states its length: the exchange ends as soon as the frame is
// whole and its sum checks, not after the line has been silent a while.
bool SubFrameComplete(const std::uint8_t* bytes, int count) {
    // Byte 2 holds the data length, so a whole frame is the header plus length data bytes plus one
    // sum byte. Until the header has arrived, the length cannot be read and the frame is not
    // complete.
    if (count < SubFrameHeaderSize) return false;
    const int length = bytes[2];
    return count >= length + SubFrameHeaderSize + 1 &&
           SumSubframe(bytes) == bytes[length + SubFrameHeaderSize];
}

// These are the same length and sum checks as SubFrameComplete, but here each rejection counts as
// a failed exchange. Data is zeroed first so that bytes past Length read as 0. A length byte can
// be at most 255, which fits Data.
int CheckSubFrameReply(int got) {
    if (got < SubFrameHeaderSize) return Failed();
    const int length = g_reply[2];
    if (got < length + SubFrameHeaderSize + 1) return Failed();
    if (SumSubframe(g_reply) != g_reply[length + SubFrameHeaderSize]) return Failed();
    // An answer to some other request (a late reply) is no answer.
    if (g_reply[0] != g_staged.Group || g_reply[1] != g_staged.Op) return Failed();
    g_answer.Group = g_reply[0];
    g_answer.Op = g_reply[1];
    g_answer.Length = static_cast<std::uint8_t>(length);
    std::memset(g_answer.Data, 0, sizeof g_answer.Data);
    std::memcpy(g_answer.Data, g_reply + SubFrameHeaderSize, static_cast<std::size_t>(length));
    return StatusOk;
}

// The tail begins with a NUL at g_reply[got], so the reply text ends exactly where the received
// bytes end.
int CheckTextReply(int got) {
    std::memcpy(g_reply + got, "\0\r\n\r\n\r\n", ReplyTail);
    g_reply[got + ReplyTail] = '\0';
    // A one-byte reply is no reply, the refusal byte included. A refusal is
    // still what the UPS said rather than a fault on the line, so it does
    // not count as a failed exchange that identifying again could mend.
    if (got == 1 && g_reply[0] == AsciiRefusalByte) return StatusUpsIoError;
    if (got < 2) return Failed();
    // NULs inside the reply become CR, so Tokens and AsciiReplyText see every line rather than
    // stopping at the first NUL.
    for (int i = 0; i < got; ++i)
        if (g_reply[i] == '\0') g_reply[i] = '\r';
    return StatusOk;
}

// Walks the tokens of a text, cut at CR, LF and NUL.
struct Tokens {
    const char* Pos;
    const char* Start = nullptr;
    std::size_t Length = 0;
    explicit Tokens(const char* text) : Pos(text) {}
    bool Next() {
        while (*Pos == '\r' || *Pos == '\n') ++Pos;
        if (*Pos == '\0') return false;
        Start = Pos;
        while (*Pos != '\0' && *Pos != '\r' && *Pos != '\n') ++Pos;
        Length = static_cast<std::size_t>(Pos - Start);
        return true;
    }
    bool Is(const char* word) const {
        return std::strlen(word) == Length && std::strncmp(Start, word, Length) == 0;
    }
};

bool IsCommandLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '?';
}

// The field is always zero-filled and left with a NUL. A longer token is cut to size - 1 bytes.
// The size must be at least 1.
void StoreToken(const Tokens& t, char* field, std::size_t size) {
    const std::size_t n = t.Length < size - 1 ? t.Length : size - 1;
    std::memset(field, 0, size);
    std::memcpy(field, t.Start, n);
}

// This holds a copy of the live segment table and count, taken before discovery clears them, so
// that a failure can put them back.
struct SegmentSnapshot {
    SegmentTable Table;
    int Count;
};

// The whole identification that a command finds missing: the command list
// and sub-frame groups, the load segments, the schedule check, the segment
// routes, unsolicited data and the device data. A failed exchange on the way
// leaves the segment tables and the schedule files as they were.
int IdentifyCommandSet() {
    g_identifying = true;
    SegmentSnapshot before{LinkLiveSegments(), LinkSegmentCount()};
    SegmentTable& live = LinkLiveSegments();
    // Discovery starts from a table where only segment 0 is present and the count is 0, and the
    // segment reads fill in the rest.
    std::memset(&live, 0, sizeof live);
    live.Present[0] = 1;
    SetLinkSegmentCount(0);
    // ReadAsciiCommandList moves the base again once a list is accepted. Failed retries of the
    // list itself therefore do not count; only failures after it do.
    g_discoveryBase = g_Ascii.FailedExchanges;

    int status = ReadAsciiCommandList();
    if (status == StatusOk && Supported(AsciiCmdParamList)) ReadAsciiSegmentSupport();
    // A failed capability or segment exchange may still leave status at StatusOk.
    // ReadAsciiCommandList returns only the last sub-frame's status, for example. The counter
    // catches those cases.
    if (status == StatusOk && g_Ascii.FailedExchanges != g_discoveryBase) status = StatusUpsIoError;
    bool scheduleFits = false;
    if (status == StatusOk && ScheduleFilesLoaded()) {
        scheduleFits = IsScheduleDefault();
        // A restart delay the UPS did not answer is no reason to throw the
        // user's schedule away.
        if (g_Ascii.FailedExchanges != g_discoveryBase) status = StatusUpsIoError;
    }
    if (status != StatusOk) {
        LinkLiveSegments() = before.Table;
        SetLinkSegmentCount(before.Count);
        g_Ascii.CommandListRead = 0;
        // A half-read list must not pass for the UPS's: the next request
        // identifies it again.
        ForgetCommandList();
        g_identifying = false;
        return status;
    }
    PlanOrResetSchedule(scheduleFits);
    // Bit 0x20 of the group-0 capability byte picks 1 or 60 as the second argument.
    UpdateSegmentRoutes(true, (g_Ascii.OptionBytes[0] & 0x20) ? 1 : 60);
    // The result is ignored. A UPS that did not list "UPEA" gets StatusBadRequest here, because
    // CommandListRead is now 1.
    SendAsciiCommand(AsciiCmdEvents);
    ReadAsciiDeviceData();
    g_identifying = false;
    return StatusOk;
}

}  // namespace

// The sum covers the header and data bytes, modulo 256. Example: bytes 0x81, 0x01, 0x00 sum to
// 0x82.
std::uint8_t SumSubframe(const std::uint8_t* frame) {
    unsigned sum = 0;
    const int length = frame[2];
    for (int i = 0; i < length + SubFrameHeaderSize; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

bool StageSubFrame(std::uint8_t group, std::uint8_t op, const std::uint8_t* data, int length) {
    if (length < 0 || length > SubFrameMaxRequestData || (length > 0 && !data)) {
        g_stagedValid = false;
        return false;
    }
    g_staged = SubFrame{};
    g_staged.Group = group;
    g_staged.Op = op;
    g_staged.Length = static_cast<std::uint8_t>(length);
    if (length > 0) std::memcpy(g_staged.Data, data, static_cast<std::size_t>(length));
    g_stagedValid = true;
    return true;
}

// The reference stays the same object. Its contents change with the next accepted sub-frame reply.
const SubFrame& SubFrameAnswer() { return g_answer; }

int SendSubFrame(std::uint8_t group, std::uint8_t op, const std::uint8_t* data, int length) {
    if (!StageSubFrame(group, op, data, length)) return StatusBadRequest;
    return SendAsciiCommand(AsciiCmdSubFrame);
}

// Sub-frame replies land in the same buffer. The text is therefore the last text reply only when
// no sub-frame exchange has come since.
const char* AsciiReplyText() { return reinterpret_cast<const char*>(g_reply); }

// The status from opening the line stops the request only when it is StatusUpsIoError or the port
// stayed closed. Any other status lets the request go on.
int SendAsciiCommand(int index, int a, int b) {
    if (index < 0 || index >= AsciiCommandCount) return StatusBadRequest;
    if (!IsUpsPortOpen()) {
        const int connected = ConnectAsciiUps();
        if (!IsUpsPortOpen() || connected == StatusUpsIoError) return StatusUpsIoError;
    }
    if (!Supported(index)) {
        // Once the list has been read, an entry missing from it is final. During identification,
        // nested requests must not start another identification.
        if (g_Ascii.CommandListRead || g_identifying) return StatusBadRequest;
        const int status = IdentifyCommandSet();
        if (status != StatusOk) return status;
        if (!Supported(index)) return StatusBadRequest;
    }

    std::uint8_t request[64];
    std::size_t length;
    if (index == AsciiCmdSubFrame) {
        if (!g_stagedValid) return StatusBadRequest;
        request[0] = g_staged.Group;
        request[1] = g_staged.Op;
        request[2] = g_staged.Length;
        std::memcpy(request + SubFrameHeaderSize, g_staged.Data, g_staged.Length);
        request[g_staged.Length + SubFrameHeaderSize] = SumSubframe(request);
        length = static_cast<std::size_t>(g_staged.Length) + SubFrameHeaderSize + 1;
    } else {
        const int n = FormatRequest(index, a, b, reinterpret_cast<char*>(request), sizeof request);
        if (n == 0) return StatusBadRequest;
        length = static_cast<std::size_t>(n);
    }

    // Bytes already waiting, such as a notice, are dropped so they cannot be taken as the reply.
    FlushSerialInput(g_UpsPort);
    const ReplyWindow window = ConfiguredReplyWindow(LinkSettings());
    // Goes in as the buffer's capacity and comes back as the byte count received.
    int got = AsciiReplyLimit;
    // IsAsciiDataPending returns false while this is set, so a poll does not read the line in the
    // middle of an exchange.
    g_Ascii.LinkBusy = 1;
    const bool ran = RunSerialTransaction(g_UpsPort, request, length, g_reply, &got, window.UnitMs,
                                          window.FirstUnits, window.GapUnits,
                                          index == AsciiCmdSubFrame ? SubFrameComplete : nullptr);
    g_Ascii.LinkBusy = 0;
    if (got < 0) got = 0;
    if (got > AsciiReplyLimit) got = AsciiReplyLimit;
    // Whatever came is never read past its end, text or not.
    g_reply[got] = '\0';
    if (!ran) return Failed();
    if (index == AsciiCmdSubFrame) return CheckSubFrameReply(got);
    return CheckTextReply(got);
}

int EnsureAsciiIdentified() {
    if (!IsUpsPortOpen()) {
        const int connected = ConnectAsciiUps();
        if (!IsUpsPortOpen() || connected == StatusUpsIoError) return StatusUpsIoError;
    }
    // While identification is under way, this returns StatusOk at once, so nested calls do not
    // start it again.
    if (g_Ascii.CommandListRead || g_identifying) return StatusOk;
    return IdentifyCommandSet();
}

// In mode 0, a single malformed token rejects the whole reply and leaves the table untouched. An
// accepted list replaces every Supported flag, so entries the UPS no longer lists drop to 0. The
// other modes store text fields instead of flags.
bool ParseCommandList(int mode) {
    Tokens t(AsciiReplyText());
    if (mode == 0) {
        std::uint8_t seen[AsciiCommandCount] = {};
        bool listsItself = false;
        while (t.Next()) {
            if (t.Length != 4) return false;
            for (std::size_t i = 0; i < 4; ++i)
                if (!IsCommandLetter(t.Start[i])) return false;
            for (int i = 0; i < AsciiCommandCount; ++i)
                if (std::strncmp(g_AsciiCommands[i].Format, t.Start, 4) == 0) seen[i] = 1;
            if (t.Is("UPCL")) listsItself = true;
        }
        // The list must name "UPCL" itself. Entry 0 therefore stays supported after every accepted
        // list.
        if (!listsItself) return false;
        for (int i = 0; i < AsciiCommandCount; ++i) g_AsciiCommands[i].Supported = seen[i];
        return true;
    }
    const char* key;
    char* field;
    std::size_t size;
    std::uint8_t* flag;
    UpsIdentity& id = g_Ascii.Identity;
    switch (mode) {
        case AsciiCmdPartNumber:
            key = "ACPN", field = id.PartNumber, size = sizeof id.PartNumber,
            flag = &id.HasPartNumber;
            break;
        case AsciiCmdSerialNumber:
            key = "ACSN", field = id.SerialNumber, size = sizeof id.SerialNumber,
            flag = &id.HasSerial;
            break;
        case AsciiCmdRevision:
            key = "NNAME", field = id.RevisionText, size = sizeof id.RevisionText,
            flag = &id.HasRevision;
            break;
        default: return false;
    }
    // The first token must be the key. Each later token overwrites the field, so the last one
    // wins. The flag is set only when at least one value follows, but a key alone still returns
    // true.
    if (!t.Next() || !t.Is(key)) return false;
    while (t.Next()) {
        StoreToken(t, field, size);
        *flag = 1;
    }
    return true;
}

int ReadAsciiCommandList() {
    // The list is tried 3 times when g_Alarms.LinkState is nonzero, and once otherwise.
    const int tries = g_Alarms.LinkState != 0 ? 3 : 1;
    // Cleared first, so a rejected list leaves it at 0 and the next request identifies the UPS
    // again.
    g_Ascii.CommandListRead = 0;
    bool accepted = false;
    for (int i = 0; i < tries && !accepted; ++i)
        accepted = SendAsciiCommand(AsciiCmdList) == StatusOk && ParseCommandList(0);
    if (!accepted) return StatusUpsIoError;
    g_Ascii.CommandListRead = 1;
    g_discoveryBase = g_Ascii.FailedExchanges;

    const bool polls = Supported(AsciiCmdStatus) || Supported(AsciiCmdDevice);
    for (const std::uint8_t type : {MsgGetOutputData, MsgGetInputData, MsgGetBatteryData})
        SetRoute(type, polls ? RouteQueueByte : RouteNotAvailableByte);
    const std::uint8_t delay = Supported(AsciiCmdShutdownDelay) ? RouteExecuteByte
                                                                : RouteNotAvailableByte;
    SetRoute(MsgGetShutdownLead, delay);
    SetRoute(MsgSetShutdownLead, delay);
    SetRoute(MsgStartHardwareTest,
             Supported(AsciiCmdSelfTest) ? RouteQueueByte : RouteNotAvailableByte);
    SetRoute(MsgStartMaintenanceTest,
             Supported(AsciiCmdBatteryTest) ? RouteQueueByte : RouteNotAvailableByte);
    const std::uint8_t tests = Supported(AsciiCmdBatteryTest) || Supported(AsciiCmdSelfTest)
                                   ? RouteExecuteByte
                                   : RouteNotAvailableByte;
    SetRoute(MsgGetTestInterval, tests);
    SetRoute(MsgSetTestInterval, tests);
    SetRoute(MsgReboot, Supported(AsciiCmdPowerCycle) ? RouteQueueByte : RouteNotAvailableByte);
    // A UPS met before may have allowed timed shutdowns; this one decides anew.
    SetRoute(MsgTimedShutdown, RouteNotAvailableByte);
    SetRoute(MsgPermanentShutdown,
             Supported(AsciiCmdPowerDown) ? RouteQueueByte : RouteNotAvailableByte);
    SetRoute(MsgCancelShutdown, Supported(AsciiCmdCancel) ? RouteQueueByte : RouteNotAvailableByte);

    // The group-list reply's first data byte is split by bit. For example, with bit 3 set,
    // OptionBytes[3] becomes 0x08. A nonzero byte marks group SubFrameGroupBase + i as present.
    std::memset(g_Ascii.OptionBytes, 0, sizeof g_Ascii.OptionBytes);
    int last = StatusOk;
    if (Supported(AsciiCmdSubFrame)) {
        last = SendSubFrame(SubFrameGroupList, SubFrameCapabilityOp, nullptr, 0);
        if (last == StatusOk && g_answer.Length != 0)
            for (int i = 0; i < 8; ++i)
                g_Ascii.OptionBytes[i] = static_cast<std::uint8_t>(g_answer.Data[0] & (1u << i));
    }
    for (int i = 0; i < 8; ++i) {
        if (g_Ascii.OptionBytes[i] == 0) continue;
        last = SendSubFrame(static_cast<std::uint8_t>(SubFrameGroupBase + i), SubFrameCapabilityOp,
                            nullptr, 0);
        // A present group's byte is the one-byte answer it gives. A failed exchange or an answer
        // of any other length falls back to AsciiDefaultOptionBytes.
        g_Ascii.OptionBytes[i] = last == StatusOk && g_answer.Length == 1
                                     ? g_answer.Data[0]
                                     : AsciiDefaultOptionBytes[i];
    }
    if (g_Ascii.OptionBytes[0] != 0) ReadAsciiSegmentCount();
    // Both bits 0x04 and 0x08 must be set. These routes then override the ones set from the
    // command list above.
    if ((g_Ascii.OptionBytes[0] & 0x0C) == 0x0C) {
        SetRoute(MsgTimedShutdown, RouteQueueByte);
        SetRoute(MsgPermanentShutdown, RouteQueueByte);
    }
    SetRoute(MsgUpsPassThrough,
             g_Ascii.OptionBytes[1] != 0 ? RouteQueueByte : RouteNotAvailableByte);
    SetRoute(MsgGetUpsOption,
             (g_Ascii.OptionBytes[3] & 0x04) ? RouteQueueByte : RouteNotAvailableByte);
    SetRoute(MsgSetUpsOption,
             (g_Ascii.OptionBytes[3] & 0x01) ? RouteQueueByte : RouteNotAvailableByte);
    // Only the status of the last sub-frame exchange comes back, or StatusOk if none was sent. An
    // earlier failure shows only in FailedExchanges.
    return last;
}

void MapOemPartNumber(UpsIdentity* answer) {
    if (!answer || !answer->HasModel) return;
    char model[UpsIdTextSize + 1];
    CopyText(model, sizeof model, answer->ModelText);
    // The mapping applies only when the model text contains OemBrandMark. The first row whose Long
    // equals the whole part number replaces it with that row's Short.
    if (!std::strstr(model, OemBrandMark)) return;
    char part[UpsIdTextSize + 1];
    CopyText(part, sizeof part, answer->PartNumber);
    for (const OemPartNumberRow& row : OemPartNumberTable) {
        if (std::strcmp(part, row.Long) == 0) {
            std::memset(answer->PartNumber, 0, sizeof answer->PartNumber);
            CopyText(answer->PartNumber, sizeof answer->PartNumber, row.Short);
            return;
        }
    }
}

// The texts are asked for only after the command list has been read, and only those not yet held.
// A failed or unlisted query leaves its flag at 0, so the next call asks again. Each copy is cut
// with a NUL in its last byte.
void IdentifyAsciiUps(UpsIdentity* answer) {
    if (!answer) return;
    UpsIdentity& id = g_Ascii.Identity;
    if (g_Ascii.CommandListRead) {
        const struct {
            int Command;
            std::uint8_t* Held;
        } queries[] = {{AsciiCmdPartNumber, &id.HasPartNumber},
                       {AsciiCmdSerialNumber, &id.HasSerial},
                       {AsciiCmdRevision, &id.HasRevision}};
        for (const auto& q : queries)
            if (!*q.Held && SendAsciiCommand(q.Command) == StatusOk) ParseCommandList(q.Command);
    }
    answer->HasPartNumber = id.HasPartNumber;
    std::memcpy(answer->PartNumber, id.PartNumber, sizeof answer->PartNumber);
    answer->PartNumber[sizeof answer->PartNumber - 1] = '\0';
    MapOemPartNumber(answer);
    answer->HasSerial = id.HasSerial;
    std::memcpy(answer->SerialNumber, id.SerialNumber, sizeof answer->SerialNumber);
    answer->SerialNumber[sizeof answer->SerialNumber - 1] = '\0';
    answer->HasRevision = id.HasRevision;
    std::memcpy(answer->RevisionText, id.RevisionText, sizeof answer->RevisionText);
    answer->RevisionText[sizeof answer->RevisionText - 1] = '\0';
}

int ConnectAsciiUps() {
    DefaultReplyTimingIfUnset();
    if (!IsUpsPortOpen()) {
        // PortName may fill its whole field, so it is copied into a buffer one byte longer that
        // ends in NUL.
        char port[sizeof LinkSettings().PortName + 1];
        std::memcpy(port, LinkSettings().PortName, sizeof LinkSettings().PortName);
        port[sizeof port - 1] = '\0';
        g_UpsPort = OpenSerialPort(port, LinkSettings().PortAddress, LinkSettings().PortIrq, 1200);
    }
    if (!IsUpsPortOpen()) return StatusUpsIoError;
    DrainSerialOutput(g_UpsPort);
    PrepareSerialIo(g_UpsPort);
    ClearReceiveBuffer();
    // The connect status is that of the device-data read. SendAsciiCommand and
    // EnsureAsciiIdentified treat only StatusUpsIoError as a failed connect.
    return ReadAsciiDeviceData();
}

void CloseAsciiUps() {
    ResetAsciiState();
    // The next UPS, of this family or another, sets its own.
    for (std::uint8_t type : AsciiRoutedTypes) SetRoute(type, RouteNotAvailableByte);
    // Another port may hold another UPS.
    g_Ascii.OffOrderedUntil = 0;
    if (IsUpsPortOpen()) CloseSerialPort(g_UpsPort);
    g_UpsPort = ClosedPort;
}

// This does not close the port. It leaves FailedExchanges, BatteryMgmtSeen, OffOrderedUntil and
// the segment tables as they are.
void ResetAsciiState() {
    g_Ascii.CommandListRead = 0;
    g_Ascii.DeviceDataRead = 0;
    g_Ascii.LinkBusy = 0;
    ForceNextPoll();
    std::memset(g_Ascii.OptionBytes, 0, sizeof g_Ascii.OptionBytes);
    std::memset(&g_Ascii.Identity, 0, sizeof g_Ascii.Identity);
    std::memset(&g_OutputBlock, 0, sizeof g_OutputBlock);
    std::memset(&g_InputBlock, 0, sizeof g_InputBlock);
    std::memset(&g_BatteryBlock, 0, sizeof g_BatteryBlock);
    ForgetCommandList();
    g_stagedValid = false;
    g_identifying = false;
}

// A UPS that took "UPEA" sends a notice whenever its status changes.
bool AsciiAnnounces() { return IsUpsPortOpen() && Supported(AsciiCmdEvents); }

bool IsAsciiDataPending() {
    if (g_Ascii.LinkBusy || !IsUpsPortOpen() || !Supported(AsciiCmdEvents)) return false;
    // Returns true only when WaitSerialInput reports a positive count.
    return WaitSerialInput(g_UpsPort, 0, 0, 0, ReceiveBufferSize) > 0;
}

// Close and Leave share CloseAsciiUps, so leaving this family clears its identification, routing
// bytes and port just as a close does.
const UpsDriver g_AsciiDriver = {
    .Family = UpsFamilyAscii,
    .DataPending = IsAsciiDataPending,
    .Announces = AsciiAnnounces,
    .Poll = PollAsciiUps,
    .Connect = ConnectAsciiUps,
    .Close = CloseAsciiUps,
    // Neither its identification nor its routing bytes outlive it.
    .Leave = CloseAsciiUps,
    .Identify = IdentifyAsciiUps,
    .SetTestInterval = SetAsciiTestInterval,
    .SwitchOff = SwitchAsciiUpsOff,
    .ShutdownLoad = ShutdownAsciiLoad,
    .CancelShutdown = CancelAsciiShutdown,
    .SelfTest = StartAsciiSelfTest,
    .BatteryTest = StartAsciiBatteryTest,
    .PassThrough = PassThroughAscii,
    .ReadOption = ReadAsciiOption,
    .WriteOption = WriteAsciiOption,
    .GetHardwareOptions = GetAsciiLcuAttached,
    .SetHardwareOptions = SetAsciiLcuAttached,
    .GetSegmentDelay = GetAsciiSegmentDelay,
    .SetSegmentDelay = SetAsciiSegmentDelay,
    .SwitchSegment = SwitchAsciiSegment,
    .Reset = ResetAsciiState,
};

}  // namespace kvx
