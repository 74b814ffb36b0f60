/*
 * Opens and drives the serial line to the UPS. A port is opened only after its device node is
 * judged a tty. Each call that can hang (open, tcgetattr, tcsetattr) runs under a 2-second SIGALRM
 * guard, and the port is set to raw 8N1 at a listed rate, then left in blocking mode. Received
 * bytes collect in one shared buffer: ReadAvailable appends to it, WaitSerialInput waits on it in
 * reply-timing units, and TakeReceivedBytes hands bytes out from its front. RunSerialTransaction
 * runs clear, write, wait and take in that order. Waits go through the exchange engine, so inside
 * a link operation the main loop does the waiting, and test builds can script the modem lines
 * through environment variables.
 */
#include "upslink/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/file_utils.h"
#include "upslink/exchange_engine.h"
#include "wire/config_records.h"

namespace kvx {

// ClosedPort while no UPS port is open; drivers test against it before touching the line.
int g_UpsPort = ClosedPort;

namespace {

// One buffer for every port: its first g_receiveCount bytes are valid, new bytes are appended and
// taken bytes leave from the front.
std::uint8_t g_receiveBuffer[ReceiveBufferSize];
int g_receiveCount = 0;

// --- the 2-second guard -----------------------------------------------------

volatile std::sig_atomic_t g_openTimedOut = 0;
// Set between ArmOpenTimeout and DisarmOpenTimeout; the next three fields keep the SIGALRM handler
// and alarm that were there before, and the moment of arming, so they can be put back.
bool g_guardArmed = false;
struct sigaction g_previousAction;
unsigned g_previousAlarm = 0;
struct timespec g_armedAt;

// Only sets the flag: the interrupted call comes back with EINTR and its caller asks OpenTimedOut
// why it failed.
void OnOpenTimeout(int) { g_openTimedOut = 1; }

// --- the port checks --------------------------------------------------------

// Decided from the device node alone, before anything is opened: opening
// an arbitrary character device can have effects of its own (a watchdog
// starts counting). Unix98 pty slaves have no sysfs entry; every other tty
// is listed under a "tty" class directory in sysfs. Major 5 (/dev/tty,
// /dev/console, /dev/ptmx) is never a UPS line.
bool IsTerminalNode(const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned maj = major(st.st_rdev);
    if (maj >= 136 && maj <= 143) return true;
    if (maj == 5) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u", maj, minor(st.st_rdev));
    char target[512];
    // readlink does not terminate its result, hence the spare byte and the explicit terminator; no
    // link means no sysfs entry and so no tty.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strstr(target, "/tty/") != nullptr;
}

// Rates not listed fall to B19200.
speed_t SpeedCode(unsigned baud) {
    switch (baud) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        default: return B19200;
    }
}

// Reads what one zero-time check finds into the free room of the buffer;
// true when bytes came.
bool ReadAvailable(int fd) {
    // With the buffer full nothing is read, and further bytes wait in the kernel queue; one read
    // takes at most the free room.
    if (fd < 0 || g_receiveCount >= ReceiveBufferSize) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
    const ssize_t n = read(fd, g_receiveBuffer + g_receiveCount,
                           static_cast<std::size_t>(ReceiveBufferSize - g_receiveCount));
    if (n <= 0) return false;
    g_receiveCount += static_cast<int>(n);
    return true;
}

// Waits up to ms for input on the line; false when none came, after the
// whole ms (a line that reports without giving bytes, hung up or failing,
// must not shorten the wait). Inside a link operation the main loop does
// the waiting.
bool InputWithin(int fd, unsigned ms) {
    // Example: ms 100, the line reports at 30 ms but gives no bytes (hung up), so the remaining 70
    // ms are paused before returning false.
    const long long deadline = LinkClockMs() + ms;
    if (WaitLinkInput(fd, deadline) && ReadAvailable(fd)) return true;
    const long long left = deadline - LinkClockMs();
    if (left > 0) PauseLink(static_cast<long>(left));
    return false;
}

// --- the modem-line seam (test builds) --------------------------------------

#ifdef KVX_TEST_BUILD
struct ModemSeam {
    bool Loaded = false;
    char Script[PathSize] = {};
    char Log[PathSize] = {};
    int OutputLines = 0;  // DTR and RTS as last set
};
ModemSeam g_seam;

// The environment is read once; an empty script path gives nullptr and the real ioctls run. Later
// changes to the variables count only after ResetModemSeam.
ModemSeam* ActiveSeam() {
    if (!g_seam.Loaded) {
        g_seam.Loaded = true;
        const char* s = std::getenv("KVX_MODEM_SCRIPT");
        const char* l = std::getenv("KVX_MODEM_LOG");
        if (s) CopyText(g_seam.Script, sizeof g_seam.Script, s);
        if (l) CopyText(g_seam.Log, sizeof g_seam.Log, l);
    }
    return g_seam.Script[0] ? &g_seam : nullptr;
}

// The script file is read afresh on each call. A FAIL word makes the read fail, and the DTR and
// RTS bits as last set are reported back. Example: "CTS DSR=DTR" with DTR set gives CTS, DSR and
// DTR.
bool SeamReadLines(ModemSeam& seam, int* bits) {
    const int fd = open(seam.Script, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) return false;
    text[n] = '\0';
    int lines = 0;
    bool dsrFollowsDtr = false;
    char* save = nullptr;
    for (char* w = strtok_r(text, " \t\r\n", &save); w; w = strtok_r(nullptr, " \t\r\n", &save)) {
        if (std::strcmp(w, "CTS") == 0) lines |= TIOCM_CTS;
        else if (std::strcmp(w, "DCD") == 0 || std::strcmp(w, "CD") == 0 ||
                 std::strcmp(w, "CAR") == 0)
            lines |= TIOCM_CAR;
        else if (std::strcmp(w, "DSR") == 0) lines |= TIOCM_DSR;
        else if (std::strcmp(w, "RI") == 0) lines |= TIOCM_RNG;
        else if (std::strcmp(w, "DSR=DTR") == 0) dsrFollowsDtr = true;
        else if (std::strcmp(w, "FAIL") == 0) return false;
    }
    if (dsrFollowsDtr && (seam.OutputLines & TIOCM_DTR)) lines |= TIOCM_DSR;
    *bits = lines | seam.OutputLines;
    return true;
}

// Appends one line, "<seconds since the epoch> <op>", to the log when one is set.
void SeamLog(ModemSeam& seam, const char* op) {
    if (!seam.Log[0]) return;
    const int fd = open(seam.Log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld %s\n",
                                static_cast<long long>(std::time(nullptr)), op);
    if (n > 0) {
        const ssize_t w = write(fd, line, static_cast<std::size_t>(n));
        (void)w;
    }
    close(fd);
}
#endif

// Under the seam the change is only recorded and logged; otherwise TIOCMBIS or TIOCMBIC sets or
// clears just the given bit.
bool ChangeOutputLine(int fd, int line, bool on) {
    if (fd < 0) return false;
#ifdef KVX_TEST_BUILD
    if (ModemSeam* seam = ActiveSeam()) {
        if (on) seam->OutputLines |= line;
        else seam->OutputLines &= ~line;
        char op[16];
        std::snprintf(op, sizeof op, "%s %d", line == TIOCM_DTR ? "DTR" : "RTS", on ? 1 : 0);
        SeamLog(*seam, op);
        return true;
    }
#endif
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

}  // namespace

// --- reply timing -----------------------------------------------------------

ReplyWindow ConfiguredReplyWindow(const ConfigRecord& c) {
    // In the order WaitSerialInput takes them: unit length, units before the first byte, units of
    // silence after one.
    return ReplyWindow{c.ReplyUnitMs, c.ReplyFirstUnits, c.ReplyGapUnits};
}

// --- the guard --------------------------------------------------------------

void ArmOpenTimeout() {
    // Disarming first keeps the saved handler and alarm the ones from before the guard, not the
    // guard's own.
    if (g_guardArmed) DisarmOpenTimeout();
    g_openTimedOut = 0;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnOpenTimeout;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the hung call must come back with EINTR.
    sa.sa_flags = 0;
    sigaction(SIGALRM, &sa, &g_previousAction);
    clock_gettime(CLOCK_MONOTONIC, &g_armedAt);
    // alarm returns the seconds an earlier alarm still had left; DisarmOpenTimeout restarts it.
    g_previousAlarm = alarm(2);
    g_guardArmed = true;
}

void DisarmOpenTimeout() {
    if (!g_guardArmed) return;
    alarm(0);
    sigaction(SIGALRM, &g_previousAction, nullptr);
    // Whole seconds used are taken off the earlier alarm: 10 left and 2 used gives alarm(8). If
    // its time has already passed it gets 1, because alarm(0) would cancel it.
    if (g_previousAlarm != 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long used = static_cast<long>(now.tv_sec - g_armedAt.tv_sec);
        const long left = static_cast<long>(g_previousAlarm) - used;
        alarm(left > 0 ? static_cast<unsigned>(left) : 1);
    }
    g_guardArmed = false;
}

bool OpenTimedOut() { return g_openTimedOut != 0; }

// --- opening and closing ----------------------------------------------------

unsigned EffectiveBaud(unsigned baud) {
    // Any rate not listed here becomes FallbackBaud.
    switch (baud) {
        case 300:
        case 600:
        case 1200:
        case 2400:
        case 4800:
        case 9600:
        case 19200:
        case 38400: return baud;
        default: return FallbackBaud;
    }
}

// tcgetattr and tcsetattr each run under the guard, so a hung port fails after about 2 seconds and
// the message says it is in use.
bool SetPortSpeed(int fd, unsigned baud) {
    if (fd < 0) return false;
    const speed_t speed = SpeedCode(EffectiveBaud(baud));
    struct termios t;
    ArmOpenTimeout();
    int r = tcgetattr(fd, &t);
    bool timedOut = OpenTimedOut();
    DisarmOpenTimeout();
    if (r != 0) {
        std::fprintf(stderr, "failed to set baud rate for serial port - %s",
                     timedOut ? "port in use\n" : "error\n");
        return false;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ISTRIP | ICRNL | IUCLC | IXON | IXOFF | IMAXBEL);
    t.c_iflag |= IGNBRK | IGNPAR;
    t.c_oflag = 0;
    // No parity, one stop bit, no hardware flow control, modem lines ignored.
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL |
                                        ECHOKE | PENDIN);
    std::memset(t.c_cc, 0, sizeof t.c_cc);
    // VMIN 1, VTIME 0: a blocking read returns as soon as one byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ArmOpenTimeout();
    // TCSAFLUSH also drops any input already queued.
    r = tcsetattr(fd, TCSAFLUSH, &t);
    timedOut = OpenTimedOut();
    DisarmOpenTimeout();
    if (r != 0) {
        std::fprintf(stderr, "failed to set baud rate for serial port - %s",
                     timedOut ? " -- port in use\n" : "\n");
        return false;
    }
    return true;
}

// The address and irq arguments are unused. The node is checked before opening, and again after.
// The open is non-blocking so it cannot wait on the modem lines, and O_NOCTTY keeps the port from
// becoming the controlling terminal. TIOCEXCL refuses further opens. O_NONBLOCK is cleared last,
// so writes block. Each failure closes the descriptor, prints to stderr and returns ClosedPort.
int OpenSerialPort(const char* path, int, int, unsigned baud) {
    const char* shown = path ? path : "";
    struct stat st;
    if (!path || path[0] == '\0' || stat(path, &st) != 0 || !IsTerminalNode(st)) {
        std::fprintf(stderr, "Port %s Open Error\n", shown);
        return ClosedPort;
    }
    ArmOpenTimeout();
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool timedOut = OpenTimedOut();
    DisarmOpenTimeout();
    if (fd < 0) {
        std::fprintf(stderr, timedOut ? "Port %s is in use\n" : "Port %s Open Error\n", shown);
        return ClosedPort;
    }
    // The node may have changed between the check and the open.
    if (fstat(fd, &st) != 0 || !IsTerminalNode(st) || isatty(fd) != 1) {
        close(fd);
        std::fprintf(stderr, "Port %s Open Error\n", shown);
        return ClosedPort;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        close(fd);
        std::fprintf(stderr, "Port %s is in use\n", shown);
        return ClosedPort;
    }
    // A line whose settings cannot be read or written is not usable.
    if (!SetPortSpeed(fd, baud)) {
        close(fd);
        return ClosedPort;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) {
        close(fd);
        std::fprintf(stderr, "failed to get filedes flags\n");
        return ClosedPort;
    }
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        std::fprintf(stderr, "failed to set filedes flags\n");
        return ClosedPort;
    }
    return fd;
}

void CloseSerialPort(int fd) {
    if (fd < 0) return;
    // The exclusive claim is dropped before the close.
    ioctl(fd, TIOCNXCL);
    close(fd);
}

// --- modem lines ------------------------------------------------------------

bool GetModemLines(int fd, int* bits) {
    if (fd < 0 || !bits) return false;
#ifdef KVX_TEST_BUILD
    if (ModemSeam* seam = ActiveSeam()) return SeamReadLines(*seam, bits);
#endif
    int lines = 0;
    // Cleared so that a caller looking at errno sees only what this ioctl set.
    errno = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
    *bits = lines;
    return true;
}

bool ReadModemLines(int fd, int* bits) { return GetModemLines(fd, bits); }

bool SetDtr(int fd, bool on) { return ChangeOutputLine(fd, TIOCM_DTR, on); }
bool SetRts(int fd, bool on) { return ChangeOutputLine(fd, TIOCM_RTS, on); }
bool SetDtrLine(int fd, bool on) { return SetDtr(fd, on); }
bool SetRtsLine(int fd, bool on) { return SetRts(fd, on); }

bool SendBreak(int fd) {
    if (fd < 0) return false;
#ifdef KVX_TEST_BUILD
    if (ModemSeam* seam = ActiveSeam()) {
        SeamLog(*seam, "BREAK");
        return true;
    }
#endif
    // TCSBRK with 0 sends a break, a stretch of zero bits on the transmit line.
    return ioctl(fd, TCSBRK, 0) == 0;
}

bool DrainSerialOutput(int fd) {
    if (fd < 0) return false;
    // TCSBRK with a nonzero argument only waits until queued output has been sent.
    return ioctl(fd, TCSBRK, 1) == 0;
}

void ResetModemSeam() {
#ifdef KVX_TEST_BUILD
    // Loaded goes back to false, so the next use reads the environment again.
    g_seam = ModemSeam{};
#endif
}

// --- transfers --------------------------------------------------------------

// Nothing to prepare on this platform; kept as the one place to do so.
void PrepareSerialIo(int) {}

void ClearReceiveBuffer() { g_receiveCount = 0; }

void FlushSerialInput(int fd) {
    if (fd < 0) return;
    tcflush(fd, TCIFLUSH);
    // Bytes still arriving while the queue is dropped: read them off, within
    // bounds, so a chattering line cannot hold the caller.
    for (int i = 0; i < 64; ++i) {
        ClearReceiveBuffer();
        if (WaitSerialInput(fd, 0, 0, 0, ReceiveBufferSize) == 0) break;
    }
    ClearReceiveBuffer();
}

int ReceivedCount() { return g_receiveCount; }

// Partial writes continue from where they stopped and EINTR retries; a write of zero bytes or an
// error returns false.
bool WriteSerial(int fd, const void* bytes, std::size_t length) {
    if (fd < 0 || (!bytes && length > 0)) return false;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// counter counts units of unitMs still to wait: firstUnits at the start, gapUnits again whenever
// bytes come. Example: unit 10, first 20, gap 3 waits up to about 200 ms for a first byte, then
// ends after 30 ms of silence. Returns wanted once that many bytes are held (more may remain
// buffered), the count held when complete accepts the buffer, or the count held when the units run
// out.
int WaitSerialInput(int fd, unsigned unitMs, unsigned firstUnits, unsigned gapUnits, int wanted,
                    ReplyComplete complete) {
    if (wanted < 0) wanted = 0;
    if (wanted > ReceiveBufferSize) wanted = ReceiveBufferSize;
    unsigned counter = firstUnits;
    for (;;) {
        if (ReadAvailable(fd)) counter = gapUnits;
        if (g_receiveCount >= wanted) return wanted;
        if (complete && complete(g_receiveBuffer, g_receiveCount)) return g_receiveCount;
        // unitMs 0 or no units left: the single look above was the whole wait.
        if (unitMs == 0 || counter == 0) return g_receiveCount;
        // Without a completion test it pauses a full unit between reads; with one it waits on the
        // line, so a byte cuts the unit short and resets the count.
        if (!complete) {
            PauseLink(static_cast<long>(unitMs));
        } else if (InputWithin(fd, unitMs)) {
            counter = gapUnits;
            continue;
        }
        --counter;
    }
}

// The port argument is unused; bytes after the n taken move to the front of the buffer.
int TakeReceivedBytes(int, void* dest, int n) {
    if (n < 0 || !dest) n = 0;
    if (n > g_receiveCount) n = g_receiveCount;
    if (n == 0) return 0;
    std::memcpy(dest, g_receiveBuffer, static_cast<std::size_t>(n));
    std::memmove(g_receiveBuffer, g_receiveBuffer + n,
                 static_cast<std::size_t>(g_receiveCount - n));
    g_receiveCount -= n;
    return n;
}

bool RunSerialTransaction(int fd, const void* request, std::size_t requestLength, void* reply,
                          int* replyLength, unsigned unitMs, unsigned firstUnits, unsigned gapUnits,
                          ReplyComplete complete) {
    if (fd < 0) return false;
    // Without a reply buffer room is 0, so the wait returns at once with 0 after one look.
    int room = replyLength && reply ? *replyLength : 0;
    PrepareSerialIo(fd);
    ClearReceiveBuffer();
    WriteSerial(fd, request, requestLength);
    const int held = WaitSerialInput(fd, unitMs, firstUnits, gapUnits, room, complete);
    // room becomes the count actually copied; any bytes beyond it stay buffered until the next
    // ClearReceiveBuffer.
    room = TakeReceivedBytes(fd, reply, held);
    if (replyLength) *replyLength = room;
    return true;
}

}  // namespace kvx
