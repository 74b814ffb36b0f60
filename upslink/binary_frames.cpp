// Binary protocol: request frames, answer blocks and their joining, the
// command table with its flags, one exchange and the request with its
// retries, and the little-endian value readers.
#include <cstring>

#include "upslink/binary_driver.h"
#include "upslink/binary_protocol.h"
#include "upslink/link_host.h"
#include "upslink/serial_line.h"
#include "upslink/ups_data.h"
#include "wire/message.h"

namespace kvx {

BinCommandEntry g_BinCommands[BinCommandCount + 1] = {
    {49, 0x0C},  {51, 0x00},  {52, 0x0C},  {53, 0x0C},  {54, 0x0C},  {59, 0x0C},  {60, 0x00},
    {63, 0x00},  {64, 0x0C},  {65, 0x0C},  {66, 0x0C},  {67, 0x00},  {68, 0x00},  {137, 0x0F},
    {138, 0x0F}, {139, 0x0F}, {145, 0x0F}, {147, 0x0F}, {149, 0x01}, {151, 0x03}, {152, 0x0F},
    {160, 0x0D}, {161, 0x0D}, {177, 0x0F}, {178, 0x03}, {206, 0x02}, {0, 0},
};

namespace {

std::uint8_t g_answerBuffer[BinAnswerBufferSize];
// The reply window is the whole receive buffer: an answer of many meters
// spans several blocks.
std::uint8_t g_reply[ReceiveBufferSize];

BinCommandEntry* FindCommand(std::uint8_t command) {
    for (BinCommandEntry* e = g_BinCommands; e->Command != 0; ++e)
        if (e->Command == command) return e;
    return nullptr;
}

std::uint8_t SumOf(const std::uint8_t* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// An acknowledgement of the command: done when it accepts it, refused
// otherwise; one that names another command answers some other request.
BinExchange Acknowledgement(const BinAnswer& a, std::uint8_t command) {
    if (a.Type != BinBlockAck || a.Length < 2 || a.Data[1] != command) return BinExchangeFailed;
    const bool accepted = a.Data[0] == BinAckAccepted || a.Data[0] == BinAckAcceptedAlso;
    return accepted ? BinExchangeDone : BinExchangeRefused;
}

}  // namespace

const BinCommandEntry* IsBinCommandSupported(std::uint8_t command) {
    const BinCommandEntry* e = FindCommand(command);
    return e && (e->Flags & BinCommandSupported) ? e : nullptr;
}

void RestoreBinCommandDefaults() {
    for (BinCommandEntry* e = g_BinCommands; e->Command != 0; ++e) {
        const bool byDefault = (e->Flags & BinSupportedByDefault) != 0;
        e->Flags = static_cast<std::uint8_t>((e->Flags & ~BinCommandSupported) |
                                             (byDefault ? BinCommandSupported : 0));
    }
}

bool SetFrameChecksum(std::uint8_t* frame, std::size_t size) {
    if (!frame || size < 3 || frame[0] != BinFrameStart) return false;
    const std::size_t covered = static_cast<std::size_t>(frame[1]) + 2;
    if (covered >= size) return false;
    frame[covered] = static_cast<std::uint8_t>((0x100 - SumOf(frame, covered)) & 0xFF);
    return true;
}

std::size_t BuildRequestFrame(std::uint8_t command, const std::uint8_t* data, int n,
                              std::uint8_t* out, std::size_t size) {
    if (n < 0 || n > BinMaxRequestData || (n > 0 && !data) || !out) return 0;
    const std::size_t length = static_cast<std::size_t>(n) + 4;
    if (length > size) return 0;
    out[0] = BinFrameStart;
    out[1] = static_cast<std::uint8_t>(n + 1);
    out[2] = command;
    if (n > 0) std::memcpy(out + 3, data, static_cast<std::size_t>(n));
    return SetFrameChecksum(out, size) ? length : 0;
}

namespace {

// Walks the blocks of a reply from its start; with `join` their data go
// into the answer buffer. True once the last block is whole and every block
// checks.
bool WalkAnswerBlocks(const std::uint8_t* reply, int length, BinAnswer* join) {
    int pos = 0;
    int expected = 1;
    int total = 0;
    for (;;) {
        // Line noise before a block is passed over.
        while (pos < length && reply[pos] != BinFrameStart) ++pos;
        if (length - pos < 4) return false;
        const int type = reply[pos + 1];
        const int size = reply[pos + 2];
        const int sequence = reply[pos + 3];
        if (type < 1 || type > BinLastBlockType) return false;
        if (size < 1 || size > BinMaxBlockData) return false;
        if ((sequence & 0x7F) != expected) return false;
        const int blockLength = size + BinBlockOverhead;
        if (blockLength > length - pos) return false;
        if (SumOf(reply + pos, static_cast<std::size_t>(blockLength)) != 0) return false;
        if (total + size > BinAnswerBufferSize) return false;
        if (join) {
            std::memcpy(g_answerBuffer + total, reply + pos + 4, static_cast<std::size_t>(size));
            join->Type = static_cast<std::uint8_t>(type);
            join->Length = static_cast<std::uint16_t>(total + size);
        }
        total += size;
        pos += blockLength;
        ++expected;
        if (sequence & BinLastBlockBit) return true;
    }
}

// An answer states its length block by block: the exchange ends as soon as
// the last block is whole and checks, not after the line has been silent.
bool AnswerComplete(const std::uint8_t* bytes, int count) {
    return WalkAnswerBlocks(bytes, count, nullptr);
}

}  // namespace

bool JoinAnswerBlocks(const std::uint8_t* reply, int length, BinAnswer* answer) {
    answer->Type = 0;
    answer->Length = 0;
    answer->Data = g_answerBuffer;
    return WalkAnswerBlocks(reply, length, answer);
}

BinExchange ExchangeBinFrame(std::uint8_t command, const std::uint8_t* data, int n,
                             BinAnswer* answer) {
    const BinCommandEntry* entry = IsBinCommandSupported(command);
    if (!IsUpsPortOpen() || !entry) return BinExchangeFailed;

    std::uint8_t out[7 + BinMaxRequestData + 4];
    std::size_t length = 0;
    if (entry->Flags & BinNeedsAuthorisation) {
        out[0] = BinFrameStart;
        out[1] = sizeof BinAuthorisationCode;
        std::memcpy(out + 2, BinAuthorisationCode, sizeof BinAuthorisationCode);
        if (!SetFrameChecksum(out, sizeof out)) return BinExchangeFailed;
        length = sizeof BinAuthorisationCode + 3;
    }
    const std::size_t frame =
        BuildRequestFrame(command, data, n, out + length, sizeof out - length);
    if (frame == 0) return BinExchangeFailed;
    length += frame;

    FlushSerialInput(g_UpsPort);
    const ReplyWindow window = ConfiguredReplyWindow(LinkSettings());
    int got = static_cast<int>(sizeof g_reply);
    g_Bin.LinkBusy = 1;
    const bool ran = RunSerialTransaction(g_UpsPort, out, length, g_reply, &got, window.UnitMs,
                                          window.FirstUnits, window.GapUnits, AnswerComplete);
    g_Bin.LinkBusy = 0;
    if (!ran) return BinExchangeFailed;
    if (got < 0) got = 0;
    if (got > static_cast<int>(sizeof g_reply)) got = static_cast<int>(sizeof g_reply);

    if (!answer) {
        if (!(entry->Flags & BinExpectsAck)) return BinExchangeDone;
        BinAnswer ack;
        if (!JoinAnswerBlocks(g_reply, got, &ack)) return BinExchangeFailed;
        return Acknowledgement(ack, command);
    }
    return JoinAnswerBlocks(g_reply, got, answer) ? BinExchangeDone : BinExchangeFailed;
}

bool TransactBinFrame(std::uint8_t command, const std::uint8_t* data, int n, BinAnswer* answer) {
    return ExchangeBinFrame(command, data, n, answer) == BinExchangeDone;
}

namespace {

// The line open and the session started for a request: StatusOk, else
// StatusUpsIoError.
int ReadyBinLink() {
    if (!IsUpsPortOpen() && ConnectBinUps() != StatusOk) return StatusUpsIoError;
    if (!IsUpsPortOpen()) return StatusUpsIoError;
    if (!g_Bin.Id.Parsed && !g_Bin.SessionStarting && !InitBinSession()) {
        // The UPS may be back at another speed (switched off and on): the
        // next request connects anew.
        CloseBinLine();
        return StatusUpsIoError;
    }
    return StatusOk;
}

}  // namespace

bool SendBinRequest(std::uint8_t command, const std::uint8_t* data, int n, BinAnswer* answer,
                    std::uint8_t expectedType, int tries) {
    if (g_Alarms.LinkState == 0) tries = 1;
    if (ReadyBinLink() != StatusOk) return false;
    if (!IsBinCommandSupported(command)) return false;
    bool done = false;
    for (int i = 0; i < tries && !done; ++i) {
        if (answer) {
            answer->Type = 0;
            answer->Length = 0;
        }
        done = TransactBinFrame(command, data, n, answer);
    }
    if (!done) return false;
    return !answer || answer->Type == expectedType;
}

int SendBinCommand(std::uint8_t command, const std::uint8_t* data, int n, int tries) {
    if (g_Alarms.LinkState == 0) tries = 1;
    if (ReadyBinLink() != StatusOk) return StatusUpsIoError;
    // The UPS's own list left it out: it would refuse it.
    if (!IsBinCommandSupported(command)) return StatusNotAvailable;
    // A refusal is tried again too: an authorisation frame lost on the line
    // also draws one.
    bool refused = false;
    for (int i = 0; i < tries; ++i) {
        const BinExchange e = ExchangeBinFrame(command, data, n, nullptr);
        if (e == BinExchangeDone) return StatusOk;
        if (e == BinExchangeRefused) refused = true;
    }
    return refused ? StatusNotAvailable : StatusUpsIoError;
}

std::uint16_t ReadLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t ReadLe32(const std::uint8_t* p) {
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

float DecodeIeeeSingle(const std::uint8_t* p) {
    const std::int32_t bits = ReadLe32(p);
    float f;
    static_assert(sizeof f == sizeof bits);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace kvx
