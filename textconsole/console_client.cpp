/*
 * Runs the text console's side of the datagram protocol spoken with a Power Monitor. Connection
 * handling covers opening the sockets, login cookies, sending requests and waiting for their
 * answers, and checking whether a monitor is there at all. OpenMonitorSocket must come first: it
 * picks UDP, or the local socket in stand-alone mode. Each request goes through Request to
 * Exchange or ExchangeRead, which drain stale datagrams, send a frame with SendFrame, and wait in
 * passes through AwaitAnswer and TakeAnswerWithin. EndWait then turns the outcome into ReplyOk,
 * ReplyFailed or ReplyNone. Gated requests first obtain a cookie through SendSystemInfo and
 * NoteLogin, which keep the per-target table g_logins. The group functions fill g_Console's member
 * list and timing table from these requests.
 */
#include "textconsole/console_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/datagram_socket.h"
#include "common/message_codec.h"
#include "common/shown_text.h"
#include "textconsole/text_menu.h"

namespace kvx {

// State shared with the menu code: the node and its mode, the access code, the last system info,
// and the group lists.
ConsoleState g_Console;

namespace {

using SteadyClock = std::chrono::steady_clock;

// One waiting pass; each pass prints one dot.
constexpr int WaitPassMs = 250;
// The whole wait for one request's answer. ExchangeRead divides it among its askings.
constexpr int WaitLimitMs = 10000;
// How often ProbeUdpMonitor sends its probe again while it waits.
constexpr int ProbeResendMs = 1000;
// How often a log read is sent before it counts as unanswered.
constexpr int ReadAskings = 4;
// The restart delay sent in a reboot's power command.
constexpr std::uint16_t RebootRestartSeconds = 15;

// The node's socket: UDP, or the local one in stand-alone mode; a UDP
// socket of its own for the controller and members in stand-alone mode.
DatagramSocket g_localSocket;
DatagramSocket g_udpSocket;
// Opening UDP is attempted at most once. After a failure, SocketFor gives null and every request
// waits out its time.
bool g_udpTried = false;

// The local socket's name for the signal handlers, which may only unlink.
char g_socketPath[sizeof(sockaddr_un::sun_path)] = {};

// One entry for each target with a valid login. At records the last authorised system-info answer;
// it decides when a login is renewed and which entry is evicted.
struct Login {
    bool InUse;
    ConsoleTarget Target;
    std::uint32_t Cookie;
    SteadyClock::time_point At;
};
// The node, its controller and every member fit.
Login g_logins[MaxGroupMembers + 4];

// All local targets count as one. UDP targets compare their address text, bounded by the field's
// size.
bool SameTarget(const ConsoleTarget& a, const ConsoleTarget& b) {
    if (a.Local != b.Local) return false;
    return a.Local || std::strncmp(a.Address, b.Address, sizeof a.Address) == 0;
}

Login* FindLogin(const ConsoleTarget& to) {
    for (Login& l : g_logins)
        if (l.InUse && SameTarget(l.Target, to)) return &l;
    return nullptr;
}

// Login requests carry the access code and never a cookie.
bool IsLoginType(std::uint8_t type) { return type == MsgSystemInfo || type == MsgDirectSystemInfo; }

// Uses only unlink, signal and raise. Restoring the default action before raising ends the process
// the way the signal normally would, once the socket file is gone.
void RemoveSocketFile(int sig) {
    if (g_socketPath[0] != '\0') unlink(g_socketPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

void CatchEndingSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, RemoveSocketFile);
}

// Copies the bound path into a fixed array, so the signal handler never touches a std::string.
int OpenNamedLocalSocket() {
    if (OpenLocalSocket(g_localSocket) != 0) return -1;
    CopyText(g_socketPath, sizeof g_socketPath, g_localSocket.BoundPath.c_str());
    return g_localSocket.Fd;
}

// A local target can use only the local socket, and only while it is open. The UDP socket opens on
// first need.
DatagramSocket* SocketFor(const ConsoleTarget& to) {
    if (to.Local) return g_localSocket.Fd >= 0 ? &g_localSocket : nullptr;
    if (g_udpSocket.Fd < 0 && !g_udpTried) {
        g_udpTried = true;
        OpenUdpSocket(g_udpSocket);
    }
    return g_udpSocket.Fd >= 0 ? &g_udpSocket : nullptr;
}

Endpoint EndpointOf(const ConsoleTarget& to) {
    return to.Local ? LocalEndpoint(MonitorSocketPath) : UdpEndpoint(to.Address, g_Net.KvxPort);
}

// Whatever waits on the socket belongs to no request of ours.
void Drain(DatagramSocket* s) {
    // Reads without blocking until the socket is empty.
    if (!s) return;
    std::uint8_t buffer[MsgSize];
    while (recv(s->Fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

enum TakeResult { TakeNothing, TakeAnswer, TakeError };

// A page's answer echoes the first record asked for: an answer to an earlier
// asking of another page is not this page's.
constexpr long long AnyPage = -1;

// A failed answer carries no page, so it always counts. Otherwise the first four payload bytes
// must equal the record asked for: asking from record 40, a late answer for record 20 is skipped.
bool IsAskedPage(const MonitorMsg& answer, long long firstRecord) {
    if (firstRecord == AnyPage || answer.Status != StatusOk) return true;
    std::uint32_t first = 0;
    std::memcpy(&first, answer.Payload, sizeof first);
    return first == static_cast<std::uint32_t>(firstRecord);
}

// Takes waiting datagrams until one is the answer, or `ms` have passed.
TakeResult TakeAnswerWithin(DatagramSocket* s, const ConsoleTarget& to, std::uint8_t type,
                            long long firstRecord, MonitorMsg& answer, int ms, int* error) {
    // The deadline is fixed once, so skipped datagrams never lengthen the wait.
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        // Without a socket, the time is slept away so the caller's passes keep their pace.
        if (!s) {
            if (left > 0) SleepMs(static_cast<long>(left));
            return TakeNothing;
        }
        pollfd pfd{s->Fd, POLLIN, 0};
        // Once the time is up, a zero timeout still takes a datagram that is already waiting.
        const int r = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return TakeNothing;
        std::uint8_t frame[MsgSize + 1];
        sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        std::memset(&from, 0, sizeof from);
        const ssize_t n = recvfrom(s->Fd, frame, sizeof frame, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            *error = errno;
            return TakeError;
        }
        // The sender's IPv4 address and port, or its local socket path, are decoded here for
        // AcceptAnswer.
        char address[INET_ADDRSTRLEN] = {};
        std::uint16_t port = 0;
        char path[sizeof(sockaddr_un::sun_path) + 1] = {};
        const bool local = from.ss_family == AF_UNIX;
        if (from.ss_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
            inet_ntop(AF_INET, &sin->sin_addr, address, sizeof address);
            port = ntohs(sin->sin_port);
        } else if (local && fromLen > offsetof(sockaddr_un, sun_path)) {
            const auto* sun = reinterpret_cast<const sockaddr_un*>(&from);
            std::size_t max = fromLen - offsetof(sockaddr_un, sun_path);
            if (max > sizeof sun->sun_path) max = sizeof sun->sun_path;
            std::memcpy(path, sun->sun_path, strnlen(sun->sun_path, max));
        }
        if (!AcceptAnswer(to, type, frame, static_cast<std::size_t>(n), local, address, port, path))
            continue;
        MonitorMsg taken;
        std::memset(&taken, 0, sizeof taken);
        // A short frame fills only the front of the message; the zeroed rest stays zero.
        const std::size_t size =
            static_cast<std::size_t>(n) < sizeof taken ? static_cast<std::size_t>(n) : sizeof taken;
        std::memcpy(&taken, frame, size);
        SwapMessage(&taken);
        // A stale page is skipped, and the wait continues until the same deadline.
        if (!IsAskedPage(taken, firstRecord)) continue;
        answer = taken;
        return TakeAnswer;
    }
}

// Prints a dot for every pass while it waits, at most about `limitMs`.
TakeResult AwaitAnswer(DatagramSocket* s, const ConsoleTarget& to, std::uint8_t type,
                       long long firstRecord, MonitorMsg& answer, long long limitMs, int* error) {
    // Runs passes until an answer or error arrives. The limit is checked only after a pass ends:
    // with passes of 250 and a limit of 10000, the pass starting at 10000 is the last, so about 41
    // passes run.
    const SteadyClock::time_point start = SteadyClock::now();
    for (;;) {
        const SteadyClock::time_point passStart = SteadyClock::now();
        ConsolePrint(".");
        ConsoleFlush();
        const TakeResult got = TakeAnswerWithin(s, to, type, firstRecord, answer,
                                                static_cast<int>(RealMs(WaitPassMs)), error);
        if (got != TakeNothing) return got;
        if (passStart - start >= std::chrono::milliseconds(RealMs(limitMs))) return TakeNothing;
    }
}

// The newline ends the line of dots. answered is true only for a taken answer, so a receive error
// is not mistaken for a refusal.
int EndWait(TakeResult got, int error, const MonitorMsg& answer, bool* answered) {
    ConsolePrint("\n");
    if (answered) *answered = got == TakeAnswer;
    if (got == TakeNothing) {
        ConsolePrint("Message timed out!\r\n");
        return ReplyNone;
    }
    if (got == TakeError) {
        ConsolePrint("Receive error , errno = %d \n", error);
        return ReplyFailed;
    }
    return answer.Status == StatusOk ? ReplyOk : ReplyFailed;
}

// Builds the request (with the target's cookie unless it is a login) and
// sends it; a failed send shows as an answer that does not come.
void SendFrame(DatagramSocket* s, const ConsoleTarget& to, std::uint8_t type, const void* payload,
               std::size_t size) {
    // The payload is cut at PayloadCookieOffset, so it can never overwrite the cookie's place.
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Status = StatusOk;
    msg.Type = type;
    if (payload && size > 0) {
        if (size > static_cast<std::size_t>(PayloadCookieOffset)) size = PayloadCookieOffset;
        std::memcpy(msg.Payload, payload, size);
    }
    if (!IsLoginType(type)) {
        const Login* login = FindLogin(to);
        if (login) PutPayloadCookie(msg.Payload, login->Cookie);
    }
    SwapMessage(&msg);
    // With no socket nothing is sent, and the result of SendBytes is not looked at.
    if (s) SendBytes(*s, EndpointOf(to), &msg, sizeof msg);
}

// `answered`, when given, tells an answer taken from a receive error.
int Exchange(const ConsoleTarget& to, std::uint8_t type, const void* payload, std::size_t size,
             MonitorMsg& answer, bool* answered = nullptr) {
    DatagramSocket* s = SocketFor(to);
    // Draining before sending keeps an answer to an earlier request from being taken as this
    // one's.
    Drain(s);
    SendFrame(s, to, type, payload, size);
    int error = 0;
    const TakeResult got = AwaitAnswer(s, to, type, AnyPage, answer, WaitLimitMs, &error);
    return EndWait(got, error, answer, answered);
}

// A read that a long run of reads depends on (a log's size and its pages):
// one that gets no answer is asked again, each asking waiting its share of
// a request's wait. A monitor drops what a sender that has not proved
// itself asks beyond its few a second; an asking after a while is answered.
int ExchangeRead(const ConsoleTarget& to, std::uint8_t type, const void* payload, std::size_t size,
                 long long firstRecord, MonitorMsg& answer) {
    DatagramSocket* s = SocketFor(to);
    Drain(s);
    TakeResult got = TakeNothing;
    int error = 0;
    // Stops asking once an answer or a receive error arrives. Four askings of 2500 each together
    // take about one request's wait.
    for (int ask = 0; ask < ReadAskings && got == TakeNothing; ++ask) {
        SendFrame(s, to, type, payload, size);
        got = AwaitAnswer(s, to, type, firstRecord, answer, WaitLimitMs / ReadAskings, &error);
    }
    return EndWait(got, error, answer, nullptr);
}

// A login younger than LoginRenewSeconds is reused. Otherwise a new system-info request refreshes
// the table, and its result is ignored: the caller goes on with whatever cookie the table then
// holds.
void EnsureLogin(const ConsoleTarget& to) {
    const Login* login = FindLogin(to);
    const auto reuse = std::chrono::milliseconds(RealMs(LoginRenewSeconds * 1000));
    if (login && SteadyClock::now() - login->At < reuse) return;
    MonitorMsg answer;
    SendSystemInfo(to, answer);
}

// After a gated request that carried `cookie` was refused as not logged in:
// logs in again. True when the monitor handed out another cookie, so the
// login it refused was one it no longer knew (it restarted). The same
// cookie means the login held and the request itself was refused; none,
// that the console's code no longer opens the monitor.
bool RenewedLogin(const ConsoleTarget& to, std::uint32_t cookie) {
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    SendSystemInfo(to, answer);
    // No login after the new system info, or the same cookie as before, means no retry.
    const Login* login = FindLogin(to);
    return login && login->Cookie != cookie;
}

// No answer maps to -1. Any other failure passes the monitor's status on.
int ReportedStatus(int result, const MonitorMsg& answer) {
    if (result == ReplyOk) return StatusOk;
    return result == ReplyNone ? -1 : answer.Status;
}

}  // namespace

// A frame must have at least three bytes, the mark in byte 0 and the requested type in byte 2. A
// local answer must come from the monitor's socket path; a UDP answer must come from the target's
// address and the configured port.
bool AcceptAnswer(const ConsoleTarget& to, std::uint8_t type, const std::uint8_t* frame,
                  std::size_t size, bool fromLocal, const char* fromAddress, std::uint16_t fromPort,
                  const char* fromPath) {
    if (size < 3 || frame[0] != MsgMark || frame[2] != type) return false;
    if (to.Local) return fromLocal && fromPath && std::strcmp(fromPath, MonitorSocketPath) == 0;
    return !fromLocal && fromAddress && std::strcmp(fromAddress, to.Address) == 0 &&
           fromPort == g_Net.KvxPort;
}

// The signal handlers go in first, so the local socket file is removed if the program is
// interrupted. A failed UDP open turns on stand-alone mode for the rest of the run, and SocketFor
// will not try UDP again.
int OpenMonitorSocket() {
    CatchEndingSignals();
    if (!g_Console.StandAlone) {
        g_udpTried = true;
        if (OpenUdpSocket(g_udpSocket) == 0) return g_udpSocket.Fd;
        g_Console.StandAlone = true;
    }
    return OpenNamedLocalSocket();
}

void CloseMonitorSockets() {
    CloseSocket(g_localSocket);
    CloseSocket(g_udpSocket);
    // Clearing the path keeps a later signal from unlinking a file that is no longer ours.
    g_socketPath[0] = '\0';
}

int Request(const ConsoleTarget& to, std::uint8_t type, const void* payload, std::size_t size,
            MonitorMsg& answer) {
    // Requests that are not gated go out as they are, with no login.
    if (!IsGatedType(type)) return Exchange(to, type, payload, size, answer);
    EnsureLogin(to);
    const Login* login = FindLogin(to);
    // The cookie the request will carry is recorded, so a refusal can be compared with it after a
    // new login.
    const std::uint32_t cookie = login ? login->Cookie : 0;
    bool answered = false;
    const int result = Exchange(to, type, payload, size, answer, &answered);
    // Only a refusal of the cookie it carried is worth a new login; the
    // request then goes once more, whatever its second answer.
    if (result != ReplyFailed || !answered || answer.Status != StatusAccessDenied || cookie == 0 ||
        !RenewedLogin(to, cookie))
        return result;
    // The retry passes no answered flag and is not retried again.
    return Exchange(to, type, payload, size, answer);
}

void ForgetLogins() {
    for (Login& l : g_logins) l = Login{};
}

// A login counts only when the status is OK, the authorised flag byte is set and the cookie is
// nonzero. Any other answer clears the target's existing entry. A known target keeps its entry; a
// new one takes a free slot.
void NoteLogin(const ConsoleTarget& to, const MonitorMsg& answer) {
    Login* login = FindLogin(to);
    const std::uint32_t cookie = PayloadCookie(answer.Payload);
    const bool authorised = answer.Status == StatusOk &&
                            answer.Payload[offsetof(SystemInfo, AuthorisedFlag)] != 0 &&
                            cookie != 0;
    if (!authorised) {
        if (login) *login = Login{};
        return;
    }
    if (!login) {
        for (Login& l : g_logins) {
            if (!l.InUse) {
                login = &l;
                break;
            }
        }
        // Full: the oldest login makes room.
        if (!login) {
            // Eviction picks the entry with the earliest At time.
            login = &g_logins[0];
            for (Login& l : g_logins)
                if (l.At < login->At) login = &l;
        }
    }
    login->InUse = true;
    login->Target = to;
    login->Cookie = cookie;
    login->At = SteadyClock::now();
}

// Only IPv4 is looked up, and only the first result is used. An empty name or a failed lookup
// returns false and leaves address unchanged.
bool HostToAddress(const char* name, char* address, std::size_t size) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (!name || name[0] == '\0' || getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    const bool ok = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (ok) CopyText(address, size, text);
    return ok;
}

// NI_NAMEREQD makes getnameinfo fail instead of giving the number back. In that case, or for text
// that is not IPv4, the address text itself becomes the name.
void AddressToHostName(const char* address, char* name, std::size_t size) {
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    char host[NI_MAXHOST] = {};
    if (inet_pton(AF_INET, address, &sin.sin_addr) == 1 &&
        getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) == 0) {
        CopyText(name, size, host);
        return;
    }
    CopyText(name, size, address);
}

ConsoleTarget UdpTarget(const char* address) {
    ConsoleTarget t{};
    t.Local = false;
    CopyText(t.Address, sizeof t.Address, address);
    return t;
}

// Gives null for any status not listed, StatusOk included, and callers then print the number.
const char* MonitorStatusText(int status) {
    switch (status) {
        case StatusNotAvailable: return "Not supported by UPS.";
        case StatusCannotUnload: return "Power Monitor can not unload at this time.";
        case StatusBadRequest: return "Power Monitor reports an invalid request.";
        case StatusLoginFailed:
            return "Power Monitor is unable to login with the password supplied.";
        case StatusFileBusy: return "File I/O is not available at the current time.";
        case StatusFileError: return "File I/O error.";
        case StatusUpsIoError: return "I/O failure with UPS.";
        case StatusAccessDenied: return "UPS access code violation.";
        case StatusModemError: return "Modem I/O Error";
        case StatusCommandFailed: return "Error Executing System Command";
        default: return nullptr;
    }
}

namespace {

// Connecting a local datagram socket succeeds only when something is bound to the path.
// ECONNREFUSED (a file nobody holds) or ENOENT (no file) means the monitor is gone; any other
// error proves nothing. errno is saved before close can change it.
MonitorPresence ProbeLocalMonitor() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return MonitorSilent;
    sockaddr_un to;
    std::memset(&to, 0, sizeof to);
    to.sun_family = AF_UNIX;
    CopyText(to.sun_path, sizeof to.sun_path, MonitorSocketPath);
    const int r = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int error = errno;
    close(fd);
    if (r == 0) return MonitorRunning;
    return error == ECONNREFUSED || error == ENOENT ? MonitorGone : MonitorSilent;
}

// A connected socket hears the kernel's "port unreachable" as
// ECONNREFUSED; the unconnected one of the requests would not.
MonitorPresence ProbeUdpMonitor(const char* address) {
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(g_Net.KvxPort);
    // Address text that is not IPv4 cannot be probed, so the result is silent.
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) return MonitorSilent;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return MonitorSilent;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return MonitorSilent;
    }
    MonitorMsg probe;
    std::memset(&probe, 0, sizeof probe);
    probe.Mark = MsgMark;
    probe.Type = MsgGetShutdownTiming;
    SwapMessage(&probe);
    const SteadyClock::time_point start = SteadyClock::now();
    SteadyClock::time_point nextSend = start;
    MonitorPresence found = MonitorSilent;
    bool known = false;
    while (!known) {
        const SteadyClock::time_point passStart = SteadyClock::now();
        // Sends again every ProbeResendMs. ECONNREFUSED from send reports a "port unreachable"
        // caused by an earlier probe.
        if (passStart >= nextSend) {
            if (send(fd, &probe, sizeof probe, 0) < 0 && errno == ECONNREFUSED) {
                found = MonitorGone;
                break;
            }
            nextSend = passStart + std::chrono::milliseconds(RealMs(ProbeResendMs));
        }
        ConsolePrint(".");
        ConsoleFlush();
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(RealMs(WaitPassMs))) > 0) {
            std::uint8_t frame[MsgSize];
            // Reads every waiting datagram. Frames that are not an answer to the probe are
            // dropped, and reading goes on.
            for (;;) {
                const ssize_t n = recv(fd, frame, sizeof frame, MSG_DONTWAIT);
                if (n >= 0) {
                    if (n < 3 || frame[0] != MsgMark || frame[2] != MsgGetShutdownTiming) continue;
                    found = MonitorRunning;
                    known = true;
                    break;
                }
                if (errno == EINTR) continue;
                // Other errors (a host unreachable, say) tell nothing about
                // the monitor.
                if (errno == ECONNREFUSED) {
                    found = MonitorGone;
                    known = true;
                }
                break;
            }
        }
        // The probe gives up after the same limit a request waits.
        if (passStart - start >= std::chrono::milliseconds(RealMs(WaitLimitMs))) break;
    }
    ConsolePrint("\n");
    close(fd);
    return found;
}

}  // namespace

MonitorPresence ProbeMonitor(const ConsoleTarget& to) {
    return to.Local ? ProbeLocalMonitor() : ProbeUdpMonitor(to.Address);
}

// ---- The requests ----------------------------------------------------------

int SendSystemInfo(const ConsoleTarget& to, MonitorMsg& answer) {
    // The access code is the payload. Any answer, a refusal included, updates the login table; no
    // answer leaves it untouched.
    const int result = Exchange(to, MsgSystemInfo, g_Console.Code, AccessCodeSize, answer);
    if (result != ReplyNone) NoteLogin(to, answer);
    return result;
}

int SendGetUpsIdentity(const ConsoleTarget& to, MonitorMsg& answer) {
    return Request(to, MsgGetUpsIdentity, nullptr, 0, answer);
}

// Sends the current and the new code together, and returns a status as ReportedStatus gives it.
int SendSetAccessCode(const std::uint8_t* newCode) {
    AccessCodePair pair;
    std::memcpy(pair.CurrentCode, g_Console.Code, AccessCodeSize);
    std::memcpy(pair.NewCode, newCode, AccessCodeSize);
    MonitorMsg answer;
    return ReportedStatus(Request(g_Console.Node, MsgSetAccessCode, &pair, sizeof pair, answer),
                          answer);
}

int SendGetBlock(std::uint8_t type, StatusBlock& block, std::uint8_t& status) {
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    const int result = Request(g_Console.Node, type, nullptr, 0, answer);
    if (result == ReplyOk) std::memcpy(&block, answer.Payload, sizeof block);
    // Set even without an answer; the status then comes from the zeroed message.
    status = answer.Status;
    return result;
}

int SendGetAlarmTable(AlarmTable& table, std::uint8_t& status) {
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    const int result = Request(g_Console.Node, MsgAlarmTable, nullptr, 0, answer);
    if (result == ReplyOk) std::memcpy(&table, answer.Payload, sizeof table);
    status = answer.Status;
    return result;
}

int SendGetUpsSettings(UpsSettings& settings) {
    MonitorMsg answer;
    const int result = Request(g_Console.Node, MsgGetUpsSettings, nullptr, 0, answer);
    if (result == ReplyOk) {
        std::memcpy(&settings, answer.Payload, sizeof settings);
        // The last byte of each string is forced to NUL, whatever the monitor sent.
        settings.PortPattern[sizeof settings.PortPattern - 1] = '\0';
        settings.PortName[sizeof settings.PortName - 1] = '\0';
    }
    return result;
}

int SendSetUpsSettings(const UpsSettings& settings) {
    MonitorMsg answer;
    return Request(g_Console.Node, MsgSetUpsSettings, &settings, sizeof settings, answer);
}

int SendGetShutdownTiming(const ConsoleTarget& to, ShutdownTiming& timing) {
    MonitorMsg answer;
    const int result = Request(to, MsgGetShutdownTiming, nullptr, 0, answer);
    if (result == ReplyOk) std::memcpy(&timing, answer.Payload, sizeof timing);
    return result;
}

int SendSetShutdownTiming(const ConsoleTarget& to, const ShutdownTiming& timing) {
    MonitorMsg answer;
    return Request(to, MsgSetShutdownTiming, &timing, sizeof timing, answer);
}

int SendGetShutdownLead(const ConsoleTarget& to, std::uint16_t& seconds) {
    MonitorMsg answer;
    const int result = Request(to, MsgGetShutdownLead, nullptr, 0, answer);
    if (result == ReplyOk) seconds = PayloadWord(answer.Payload);
    return result;
}

int SendSetShutdownLead(const ConsoleTarget& to, std::uint16_t seconds) {
    MonitorMsg answer;
    // The seconds go in the first two bytes of a four-byte payload, and the rest stays zero.
    std::uint8_t payload[4] = {};
    std::memcpy(payload, &seconds, sizeof seconds);
    return Request(to, MsgSetShutdownLead, payload, sizeof payload, answer);
}

int SendGetTestInterval(std::uint16_t& days) {
    MonitorMsg answer;
    const int result = Request(g_Console.Node, MsgGetTestInterval, nullptr, 0, answer);
    if (result == ReplyOk) days = PayloadWord(answer.Payload);
    return result;
}

int SendSetTestInterval(std::uint16_t days) {
    MonitorMsg answer;
    return Request(g_Console.Node, MsgSetTestInterval, &days, sizeof days, answer);
}

int SendGetLogSize(std::uint8_t type, std::uint32_t& count, std::uint8_t& status) {
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    // A size answer has no page to match, so any answer of the type is accepted.
    const int result = ExchangeRead(g_Console.Node, type, nullptr, 0, AnyPage, answer);
    if (result == ReplyOk) std::memcpy(&count, answer.Payload, sizeof count);
    status = answer.Status;
    return result;
}

int SendGetLogLines(std::uint8_t type, std::uint32_t first, LogTextPage& page,
                    std::uint8_t& status) {
    LogTextPage request;
    std::memset(&request, 0, sizeof request);
    request.FirstIndex = first;
    request.LineCount = LogPageLines;
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    // The monitor echoes FirstIndex, and that echo is matched against first to reject older pages.
    const int result = ExchangeRead(g_Console.Node, type, &request, sizeof request, first, answer);
    if (result == ReplyOk) std::memcpy(&page, answer.Payload, sizeof page);
    status = answer.Status;
    return result;
}

void RenewLogin(const ConsoleTarget& to) {
    // Renews only when the last system info was authorised.
    if (!g_Console.Info.AuthorisedFlag) return;
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    SendSystemInfo(to, answer);
}

int SendStartTest(std::uint8_t type) {
    MonitorMsg answer;
    const int result = Request(g_Console.Node, type, nullptr, 0, answer);
    if (result == ReplyFailed) ConsolePrint("Error sending message \n");
    return ReportedStatus(result, answer);
}

namespace {

// The power command carries the console's access code and always addresses segment 0.
UpsPowerCommand PowerCommand(std::uint16_t restart) {
    UpsPowerCommand c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.AccessCode, g_Console.Code, AccessCodeSize);
    c.Segment = 0;  // the whole UPS
    c.RestartAfter = restart;
    return c;
}

}  // namespace

int SendReboot() {
    const UpsPowerCommand c = PowerCommand(RebootRestartSeconds);
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    const int result = Request(g_Console.Node, MsgReboot, &c, sizeof c, answer);
    if (result == ReplyFailed) ConsolePrint("Error sending message: Error = %d \n", answer.Status);
    return ReportedStatus(result, answer);
}

int SendTimedShutdown(int minutes) {
    const UpsPowerCommand c = PowerCommand(static_cast<std::uint16_t>(minutes));
    MonitorMsg answer;
    const int result = Request(g_Console.Node, MsgTimedShutdown, &c, sizeof c, answer);
    if (result == ReplyFailed) ConsolePrint("Error sending message \n");
    return ReportedStatus(result, answer);
}

int SendPermanentShutdown() {
    const UpsPowerCommand c = PowerCommand(0);
    MonitorMsg answer;
    // Only UpsPowerCommandShortSize bytes of the command go in the payload.
    const int result =
        Request(g_Console.Node, MsgPermanentShutdown, &c, UpsPowerCommandShortSize, answer);
    if (result == ReplyFailed) ConsolePrint("Error sending message \n");
    return ReportedStatus(result, answer);
}

void SendUnloadMonitor(const ConsoleTarget& to, const char* name) {
    // One already gone would cost two waits in vain (the login and the
    // unload) and tell nothing.
    const MonitorPresence before = ProbeMonitor(to);
    if (before == MonitorGone) {
        ConsolePrint("The Power Monitor on %s is not running.\n", name);
        return;
    }
    if (before == MonitorSilent) {
        ConsolePrint("The Power Monitor on %s is not responding: it was not unloaded.\n", name);
        return;
    }
    MonitorMsg answer;
    std::memset(&answer, 0, sizeof answer);
    // The unload request carries the access code as its payload.
    const int result = Request(to, MsgUnloadMonitor, g_Console.Code, AccessCodeSize, answer);
    if (result == ReplyOk) {
        ConsolePrint("The Power Monitor on %s has been unloaded.\n", name);
        return;
    }
    // A failure without a status is a receive error: it says no more than
    // a lost answer.
    if (result == ReplyFailed && answer.Status != StatusOk) {
        ConsolePrint("Error sending message \n");
        const char* why = MonitorStatusText(answer.Status);
        if (why) ConsolePrint("The Power Monitor on %s was not unloaded: %s\n", name, why);
        else
            ConsolePrint("The Power Monitor on %s was not unloaded: status %d.\n", name,
                         answer.Status);
        return;
    }
    // It answers the unload just before it ends, and that answer may be
    // lost: it ran a moment ago, so a socket nobody holds now is its end.
    switch (ProbeMonitor(to)) {
        case MonitorGone:
            ConsolePrint("The Power Monitor on %s has been unloaded.\n", name);
            return;
        case MonitorRunning:
            ConsolePrint("The Power Monitor on %s was not unloaded: it is still running.\n", name);
            return;
        case MonitorSilent: break;
    }
    ConsolePrint("The Power Monitor on %s is not responding: its unload is not confirmed.\n", name);
}

int SendGetMember(int slot, MemberRecord& record) {
    MemberRecord request;
    std::memset(&request, 0, sizeof request);
    request.Slot = static_cast<std::uint16_t>(slot);
    MonitorMsg answer;
    const int result = Request(g_Console.Node, MsgGetMember, &request, sizeof request, answer);
    if (result == ReplyOk) std::memcpy(&record, answer.Payload, sizeof record);
    return result;
}

// ---- Group functions -------------------------------------------------------

int ListGroupMembers() {
    // Asks slot by slot and lists the slots in use as host names. A failed answer ends the poll. A
    // missing answer ends it only when the monitor is not running; otherwise that slot is skipped.
    ConsolePrint("Polling for Group Members.\n");
    ConsolePrint("The following hosts are Group Members: \n");
    g_Console.MemberCount = 0;
    int empty = 0;
    for (int slot = 0; slot < MemberSlots; ++slot) {
        MemberRecord record;
        const int result = SendGetMember(slot, record);
        if (result == ReplyNone) {
            // A monitor gone (unloaded from here, say) would cost a wait
            // for each of the slots left.
            const MonitorPresence node = ProbeMonitor(g_Console.Node);
            if (node == MonitorRunning) continue;
            if (node == MonitorGone)
                ConsolePrint("The Power Monitor on %s is not running.\n", g_Console.ControllerName);
            else
                ConsolePrint("The Power Monitor on %s is not responding.\n",
                             g_Console.ControllerName);
            break;
        }
        if (result == ReplyFailed) break;
        if (record.InUse != 0) {
            // Slots in use beyond MaxGroupMembers are passed over without notice.
            if (g_Console.MemberCount >= MaxGroupMembers) continue;
            MemberListEntry& e = g_Console.Members[g_Console.MemberCount++];
            e.InUse = record.InUse;
            std::memset(e.Address, 0, sizeof e.Address);
            // The address is copied no further than its field's end, then NUL-terminated and made
            // showable before it is resolved.
            std::memcpy(e.Address, record.Address, strnlen(record.Address, sizeof record.Address));
            e.Address[sizeof e.Address - 1] = '\0';
            MakeShowable(e.Address);
            AddressToHostName(e.Address, e.HostName, sizeof e.HostName);
            MakeShowable(e.HostName);
            ConsolePrint("%s\n", e.HostName);
            continue;
        }
        // Asks at the 1st, 11th, 21st and later empty slots. A blank answer, n or N stops, and any
        // other answer keeps polling.
        if (empty++ % 10 != 0) continue;
        ConsolePrint("Do you wish to continue polling? (%.0f%% done) (y/n) [N] ",
                     slot * 100.0 / MemberSlots);
        char line[AnswerSize];
        ReadAnswerOrExit(line);
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == 'n' || *p == 'N') break;
    }
    if (g_Console.MemberCount == 0) ConsolePrint("No Group Members were found.\n");
    // Marked as fetched even when the poll stopped early.
    g_Console.MembersFetched = true;
    return g_Console.MemberCount;
}

namespace {

void FillTimingRow(GroupTimingRow& row, const char* type, const char* hostName,
                   const ConsoleTarget& target) {
    row = GroupTimingRow{};
    CopyText(row.Type, sizeof row.Type, type);
    // The host name is padded or cut to exactly TimingHostNameWidth characters, so the columns
    // line up.
    std::snprintf(row.HostName, sizeof row.HostName, "%-*.*s", TimingHostNameWidth,
                  TimingHostNameWidth, hostName);
    row.Target = target;
    ShutdownTiming timing = {0, 0};
    std::uint16_t delay = 0;
    SendGetShutdownTiming(target, timing);
    SendGetShutdownLead(target, delay);
    row.Wink = timing.WinkTime;
    row.Countdown = timing.CountdownTime;
    row.Delay = delay;
    // Total is in seconds: countdown minutes times 60, plus wink and delay. A countdown of 2, a
    // wink of 5 and a delay of 30 give 155. A failed request leaves its values at 0.
    row.Total = row.Countdown * 60 + row.Wink + row.Delay;
}

}  // namespace

int BuildGroupTimingTable() {
    char name[ConsoleHostNameSize];
    // A local node is named by the console's own host address; when no address is known, the
    // controller's name is used.
    const char* address = g_Console.Node.Local ? g_Console.HostAddress : g_Console.Node.Address;
    if (address[0] != '\0') AddressToHostName(address, name, sizeof name);
    else CopyText(name, sizeof name, g_Console.ControllerName);
    FillTimingRow(g_Console.Timing[0], "Controller", name, g_Console.Node);
    int rows = 1;
    for (int i = 0; i < g_Console.MemberCount; ++i) {
        const MemberListEntry& m = g_Console.Members[i];
        // Row 0 is the controller, so at most TimingTableRows - 1 members fit.
        if (rows >= TimingTableRows) {
            ConsolePrint("The timing table has no room for the member %s: it is left out.\n",
                         m.HostName);
            continue;
        }
        FillTimingRow(g_Console.Timing[rows++], "Member    ", m.HostName, UdpTarget(m.Address));
    }
    g_Console.TimingRows = rows;
    return rows;
}

void PrintGroupTimingTable() {
    ConsolePrint("Row\t%s\t\t%s\t\tWink\tCount Down\tDelay\t Total\n", "Group", "Computer");
    ConsolePrint("#\t%s\t\t%s\t\t(sec)\t(min)\t\t(sec)\t(sec)\n", "Type", "Host Name");
    // Row numbers are printed starting at 1.
    for (int i = 0; i < g_Console.TimingRows; ++i) {
        const GroupTimingRow& r = g_Console.Timing[i];
        ConsolePrint("%d\t%s\t%s\t%d\t%d\t\t%d\t%d \n", i + 1, r.Type, r.HostName, r.Wink,
                     r.Countdown, r.Delay, r.Total);
    }
}

}  // namespace kvx
