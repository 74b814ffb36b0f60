/*
 * Wraps POSIX datagram sockets for the frame format declared in the header. OpenLocalSocket and
 * OpenUdpSocket bind a DatagramSocket, SendBytes turns an Endpoint into a socket address on every
 * send, and ReceiveAny polls, then reads one datagram and splits it into mark, status, type and
 * payload along with the sender. A DatagramSocket owns its descriptor and, for a local socket, its
 * bound name. CloseSocket releases both, and every open begins with it, so reopening a socket
 * never leaves the old descriptor behind. A move leaves the source at Fd -1 with no name, so its
 * destructor does nothing.
 */
#include "common/datagram_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

// The length counts the header, the path and its terminating zero. A path that is empty, or leaves
// no room for that zero, fails. With a sun_path of N bytes, at most N-1 characters fit.
bool FillUnixAddress(const std::string& path, sockaddr_un& sa, socklen_t& len) {
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
    std::memcpy(sa.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// Only dotted IPv4 text is accepted; no host name is looked up. If inet_pton returns anything but
// 1, the caller gets false.
bool FillInetAddress(const std::string& address, std::uint16_t port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

using SteadyClock = std::chrono::steady_clock;

// Time left for poll, floored at 0. A deadline that has passed makes poll check once without
// waiting, instead of receiving a negative time-out, which would wait forever.
int MsUntil(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Can be called again on a closed socket: Fd -1 skips close, and an empty name skips unlink.
// Unlinking the name lets a later bind to the same path succeed.
void CloseSocket(DatagramSocket& sock) {
    if (sock.Fd >= 0) close(sock.Fd);
    if (!sock.BoundPath.empty()) unlink(sock.BoundPath.c_str());
    sock.Fd = -1;
    sock.IsLocal = false;
    sock.BoundPath.clear();
}

DatagramSocket::~DatagramSocket() { CloseSocket(*this); }

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept
    : Fd(other.Fd), IsLocal(other.IsLocal), BoundPath(std::move(other.BoundPath)) {
    other.Fd = -1;
    other.BoundPath.clear();
}

// Without the self-move check, CloseSocket would close the very descriptor about to be kept. This
// socket's own descriptor and name are released before it takes the other's.
DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
    if (this != &other) {
        CloseSocket(*this);
        Fd = other.Fd;
        IsLocal = other.IsLocal;
        BoundPath = std::move(other.BoundPath);
        other.Fd = -1;
        other.BoundPath.clear();
    }
    return *this;
}

Endpoint LocalEndpoint(const std::string& path) {
    Endpoint e;
    e.Local = true;
    e.Path = path;
    return e;
}

// Path is cleared because an Endpoint's default Path is the monitor's name. SendBytes reads only
// Address and Port when Local is false.
Endpoint UdpEndpoint(const std::string& address, std::uint16_t port) {
    Endpoint e;
    e.Local = false;
    e.Path.clear();
    e.Address = address;
    e.Port = port;
    return e;
}

// With a path, it binds once and returns that bind's errno. With an empty path, it tries up to 20
// fresh names. A name too long for the address gives ENAMETOOLONG.
int OpenLocalSocket(DatagramSocket& sock, const std::string& path) {
    CloseSocket(sock);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    std::string name = path;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (path.empty()) {
            // Reserve a unique name, then bind the socket in its place.
            char templ[] = "/tmp/kvxXXXXXX";
            // mkstemp only reserves a unique name. The file is closed and removed because bind
            // needs the name free, and another process may take it in that gap, which is handled
            // below.
            const int tfd = mkstemp(templ);
            if (tfd < 0) {
                const int err = errno;
                close(fd);
                return err;
            }
            close(tfd);
            unlink(templ);
            name = templ;
        }
        sockaddr_un sa;
        socklen_t len;
        if (!FillUnixAddress(name, sa, len)) {
            close(fd);
            return ENAMETOOLONG;
        }
        // A private name is never wider than its owner's while it is bound,
        // whatever the user's mask; then read-write for the owner only.
        const mode_t mask = path.empty() ? umask(077) : 0;
        const int bound = bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
        // umask is process-wide, so it is restored right after bind.
        if (path.empty()) umask(mask);
        if (bound == 0) {
            // The mode becomes 0600 whatever the mask left.
            if (path.empty()) chmod(name.c_str(), 0600);
            sock.Fd = fd;
            sock.IsLocal = true;
            sock.BoundPath = name;
            return 0;
        }
        const int err = errno;
        // A private name someone took between reserving and binding: try another.
        if (!path.empty() || err != EADDRINUSE) {
            close(fd);
            return err;
        }
    }
    // Reached only after 20 EADDRINUSE failures in a row on private names.
    close(fd);
    return EADDRINUSE;
}

// The address is parsed before a socket exists, so bad text costs no descriptor. If SO_BROADCAST
// fails, its errno is returned, but the bound socket stays in `sock`.
int OpenUdpSocket(DatagramSocket& sock, const std::string& bindAddress, std::uint16_t bindPort,
                  bool broadcast) {
    CloseSocket(sock);
    sockaddr_in sa;
    if (!FillInetAddress(bindAddress, bindPort, sa)) return EINVAL;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    sock.Fd = fd;
    sock.IsLocal = false;
    return broadcast ? SetBroadcast(sock, true) : 0;
}

int SetBroadcast(DatagramSocket& sock, bool on) {
    const int v = on ? 1 : 0;
    return setsockopt(sock.Fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 ? 0 : errno;
}

// An incomplete send is reported as EMSGSIZE, so 0 always means every byte went out.
int SendBytes(DatagramSocket& sock, const Endpoint& to, const void* data, std::size_t size) {
    if (sock.Fd < 0) return EBADF;
    ssize_t n;
    if (to.Local) {
        sockaddr_un sa;
        socklen_t len;
        if (!FillUnixAddress(to.Path, sa, len)) return EINVAL;
        n = sendto(sock.Fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), len);
    } else {
        sockaddr_in sa;
        if (!FillInetAddress(to.Address, to.Port, sa)) return EINVAL;
        n = sendto(sock.Fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (n < 0) return errno;
    return static_cast<std::size_t>(n) == size ? 0 : EMSGSIZE;
}

// The deadline is fixed once, so retries after EINTR or an emptied queue never stretch the total
// wait. A negative time-out counts as 0: a single check.
bool ReceiveAny(DatagramSocket& sock, Received& out, int timeoutMs) {
    if (sock.Fd < 0) return false;
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd pfd{sock.Fd, POLLIN, 0};
        const int r = poll(&pfd, 1, MsUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Room for more than a frame, so an oversized datagram shows.
        std::uint8_t buf[4 * DatagramSize];
        sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        std::memset(&from, 0, sizeof from);
        // MSG_DONTWAIT: if another reader drained the socket after poll, EAGAIN loops back to poll
        // with the time that is left.
        const ssize_t n = recvfrom(sock.Fd, buf, sizeof buf, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        // Resetting clears fields from an earlier call. For example, in a 5-byte datagram, bytes 0
        // to 2 fill Mark, Status and Type, bytes 3 and 4 fill Payload[0] and Payload[1], and the
        // rest of Payload is zero.
        out = Received{};
        out.Raw.assign(buf, buf + n);
        if (n > 0) out.Mark = buf[0];
        if (n > 1) out.Status = buf[1];
        if (n > 2) out.Type = buf[2];
        if (n > 3) {
            std::size_t len = static_cast<std::size_t>(n) - 3;
            // Payload is cut at its fixed size; Raw still holds every byte received.
            if (len > out.Payload.size()) len = out.Payload.size();
            std::memcpy(out.Payload.data(), buf + 3, len);
        }
        if (from.ss_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            out.FromAddress = text;
            out.FromPort = ntohs(sin->sin_port);
        } else if (from.ss_family == AF_UNIX && fromLen > offsetof(sockaddr_un, sun_path)) {
            const auto* sun = reinterpret_cast<const sockaddr_un*>(&from);
            std::size_t max = fromLen - offsetof(sockaddr_un, sun_path);
            if (max > sizeof sun->sun_path) max = sizeof sun->sun_path;
            out.FromPath.assign(sun->sun_path, strnlen(sun->sun_path, max));
        }
        return true;
    }
}

// Any datagram counts, even a malformed one, and it is discarded.
bool NothingArrives(DatagramSocket& sock, int ms) {
    Received r;
    return !ReceiveAny(sock, r, ms);
}

}  // namespace kvx
