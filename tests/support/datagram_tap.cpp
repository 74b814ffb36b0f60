/*
 * Records kvx-port UDP traffic as it crosses the isolated host's interfaces. Start opens a packet
 * socket bound to every protocol and launches Run on its own thread. Run filters each packet down
 * to IPv4 UDP touching the chosen port, parses it into a TappedDatagram and appends it under
 * lock_. Seen hands out a copy of the list so far. Stop ends the thread and closes the socket.
 */
#include "tests/support/datagram_tap.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/scrambler.h"

namespace kvx::test {

namespace {

constexpr std::size_t kCodeSize = 50;
constexpr std::size_t kAuthorisedOffset = 240;

std::string Dotted(std::uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a;
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

DatagramTap::~DatagramTap() { Stop(); }

int DatagramTap::Start(std::uint16_t port) {
    port_ = port;
    // Every protocol: only such a tap sees what leaves through a link.
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    // On failure the errno is returned, fd_ stays negative and no thread is started.
    if (fd_ < 0) return errno;
    // 4 << 20 asks for a 4 MiB receive buffer; the result of setsockopt is not checked.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

// The thread is joined before the socket is closed, so Run never polls a closed descriptor. A
// second call finds nothing to join and fd_ already at -1.
void DatagramTap::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The copy is taken under the same lock Run appends under, so callers may read while capture goes
// on.
std::vector<TappedDatagram> DatagramTap::Seen() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
}

void DatagramTap::Run() {
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t buf[65536];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long Stop waits for the loop to notice stop_.
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_ll from;
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A SOCK_DGRAM packet socket strips the link header, so buf starts at the IP header;
        // anything not IPv4 is skipped.
        if (n <= 0 || from.sll_protocol != htons(ETH_P_IP)) continue;
        // On the loopback interface each packet shows twice: keep the arrival.
        // On a link to a peer host only what leaves shows as outgoing.
        if (from.sll_pkttype == PACKET_OUTGOING && from.sll_hatype == ARPHRD_LOOPBACK) continue;
        const std::size_t size = static_cast<std::size_t>(n);
        if (size < sizeof(iphdr)) continue;
        iphdr ip;
        std::memcpy(&ip, buf, sizeof ip);
        // ihl counts 32-bit words: ihl 5 gives a 20-byte header, and UDP starts there.
        const std::size_t ipLen = static_cast<std::size_t>(ip.ihl) * 4;
        if (ip.protocol != IPPROTO_UDP || size < ipLen + sizeof(udphdr)) continue;
        udphdr udp;
        std::memcpy(&udp, buf + ipLen, sizeof udp);
        const std::uint16_t src = ntohs(udp.source), dst = ntohs(udp.dest);
        if (src != port_ && dst != port_) continue;
        const std::uint8_t* data = buf + ipLen + sizeof udp;
        const std::size_t len = size - ipLen - sizeof udp;
        TappedDatagram t;
        t.Ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
        char ifname[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(from.sll_ifindex), ifname)) t.Interface = ifname;
        t.From = Dotted(ip.saddr);
        t.To = Dotted(ip.daddr);
        t.FromPort = src;
        t.ToPort = dst;
        t.Size = len;
        t.Bytes.assign(data, data + len);
        t.ToMonitor = dst == port_;
        // Byte 1 is the status and byte 2 the type; the record starts at byte 3.
        if (len > 1) t.Status = data[1];
        if (len > 2) t.Type = data[2];
        // A type 0 request carries the scrambled code just after the three header bytes. It is
        // kept up to its first NUL, at most 50 characters.
        if (t.Type == 0 && t.ToMonitor && len >= 3 + kCodeSize) {
            std::uint8_t code[kCodeSize];
            std::memcpy(code, data + 3, kCodeSize);
            UnscrambleBuffer(code, static_cast<std::int16_t>(kCodeSize));
            t.Code.assign(reinterpret_cast<const char*>(code),
                          strnlen(reinterpret_cast<const char*>(code), kCodeSize));
        }
        // In a type 0 answer the flag sits kAuthorisedOffset bytes past the header, so len must
        // exceed 243.
        if (t.Type == 0 && !t.ToMonitor && len > 3 + kAuthorisedOffset)
            t.Authorised = data[3 + kAuthorisedOffset];
        std::lock_guard<std::mutex> hold(lock_);
        seen_.push_back(t);
    }
}

}  // namespace kvx::test
