// The serial-line layer: every byte the monitor exchanges with a UPS or a
// pager modem goes through here. A raw 8N1 tty at a fixed speed, a guarded
// open, the modem lines, breaks, and one request/reply transaction whose
// reply is collected by polling with time-outs.
//
// Descriptors: -1 means "no line open"; 0 is a valid descriptor (the monitor
// makes fds 0-2 valid at start, so a port never lands there in practice, but
// nothing here relies on that).
//
// Modem-line test seam (test builds only): pseudo-terminals carry no modem
// lines, so when the environment names KVX_MODEM_SCRIPT, modem-line reads
// come from that file and DTR/RTS changes and breaks are appended to the
// file named by KVX_MODEM_LOG instead of reaching the line.
//   KVX_MODEM_SCRIPT: the current input-line state as words separated by
//     blanks or newlines: "CTS", "DCD" (or "CD", "CAR"), "DSR", "RI";
//     empty means no line asserted; "FAIL", a missing or an unreadable file
//     make the read fail; "DSR=DTR" makes DSR follow the DTR the monitor
//     drives (a UPS that answers the monitor's DTR). Tests rewrite it
//     through a temporary file and rename(), so a read never sees half a
//     state.
//   KVX_MODEM_LOG: one line per operation, "<unix seconds> <op>", with op
//     one of "DTR 1", "DTR 0", "RTS 1", "RTS 0", "BREAK".
// The seam applies to every descriptor of the process; without
// KVX_MODEM_SCRIPT the real ioctls are used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/config_records.h"

namespace kvx {

constexpr int ClosedPort = -1;
constexpr int ReceiveBufferSize = 1024;
constexpr unsigned FallbackBaud = 19200;

// The open UPS line, shared by the drivers and the operation layer; the
// pager child keeps its own descriptor.
extern int g_UpsPort;
inline bool IsUpsPortOpen() { return g_UpsPort != ClosedPort; }

// Reply window of a serial exchange: unit milliseconds per poll, units to
// wait for the first byte, units of silence that end the reply.
struct ReplyWindow {
    unsigned UnitMs;
    unsigned FirstUnits;
    unsigned GapUnits;
};
// The ReplyTiming of the settings (a protocol driver has its host default
// an unset one at connect).
ReplyWindow ConfiguredReplyWindow(const ConfigRecord& settings);

// Opens a terminal device read-write, without becoming its controlling
// terminal, takes it exclusively (TIOCEXCL), sets raw 8N1 at the speed and
// switches to blocking reads. Anything that is not a character device that
// is a terminal is refused; a failed line set-up closes the port. Returns the
// descriptor or -1, with the reason on standard error. The I/O address and
// interrupt of old PC ports are accepted and not used.
int OpenSerialPort(const char* path, int ioAddress, int irq, unsigned baud);
void CloseSerialPort(int fd);

// 300 ... 38400 are used as given; anything else runs at 19200.
unsigned EffectiveBaud(unsigned baud);
bool SetPortSpeed(int fd, unsigned baud);

// The 2-second guard around calls that can hang on a port another process
// holds. Nests: the previous SIGALRM handler and alarm are put back.
void ArmOpenTimeout();
void DisarmOpenTimeout();
bool OpenTimedOut();

// Modem lines (TIOCM_* bits). A failed read returns false: callers must not
// take it for "no line asserted".
bool GetModemLines(int fd, int* bits);
bool ReadModemLines(int fd, int* bits);
bool SetDtr(int fd, bool on);
bool SetRts(int fd, bool on);
bool SetDtrLine(int fd, bool on);
bool SetRtsLine(int fd, bool on);
bool SendBreak(int fd);          // a break of the driver's standard length
bool DrainSerialOutput(int fd);  // waits until all output has gone

void PrepareSerialIo(int fd);
void ClearReceiveBuffer();
// Drops whatever the far side sent before now (an unsolicited notice, the
// late tail of an earlier reply), in the kernel's queue and in the receive
// buffer, so that it is not read as the reply to the next request.
void FlushSerialInput(int fd);
int ReceivedCount();
bool WriteSerial(int fd, const void* bytes, std::size_t length);

// A reply whose length the protocol states: true once the bytes held
// (count of them) are a whole reply that checks.
using ReplyComplete = bool (*)(const std::uint8_t* bytes, int count);

// Collects input into the receive buffer (inside a link operation every
// wait is one of the main loop, upslink/exchange_engine.h): the first byte must come within
// first x unit ms, and the reply ends after gap x unit ms without a new
// byte, or as soon as `wanted` bytes are held, or as soon as `complete`
// (when given) finds a whole reply; with `complete` the line is watched
// for each byte instead of being looked at once a unit. Unit 0 makes one
// check without waiting. Returns the bytes held, never more than `wanted`
// (any surplus stays buffered until the next ClearReceiveBuffer).
int WaitSerialInput(int fd, unsigned unitMs, unsigned firstUnits, unsigned gapUnits, int wanted,
                    ReplyComplete complete = nullptr);
// Moves up to n held bytes (never more than held) to dest; returns the count.
int TakeReceivedBytes(int fd, void* dest, int n);

// Writes the request and collects its reply into `reply` (room for
// *replyLength bytes; on return the bytes received). False only when no
// line is open; a silent line gives true with a length of 0. `complete`
// as for WaitSerialInput.
bool RunSerialTransaction(int fd, const void* request, std::size_t requestLength, void* reply,
                          int* replyLength, unsigned unitMs, unsigned firstUnits, unsigned gapUnits,
                          ReplyComplete complete = nullptr);

// Test builds: forget the seam's cached environment (tests change it).
void ResetModemSeam();

}  // namespace kvx
