#include "monitor/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "common/message_codec.h"
#include "common/net_helpers.h"
#include "monitor/answer_bound.h"
#include "monitor/build_variant.h"
#include "monitor/group.h"
#include "monitor/group_auth.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/sender_auth.h"
#include "monitor/slot_share.h"
#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

// One socket per address list entry, plus the local socket behind them.
constexpr int SocketTableSize = AddressListSize + 1;
// A flood on one socket must not keep the loop from its timers: at most this
// many datagrams are taken from a socket in one pass.
constexpr int MaxReceivesPerSocket = 4 * ClientSlotCount;
// Behind the client slots, the one an authentic group datagram is handled
// in: at once, so it is free again before the next datagram is read.
constexpr int GroupSlot = ClientSlotCount;
constexpr int NodeNameMax = 49;
constexpr int ExitAlreadyRunning = 2;

struct ClientSlot {
    union {
        sockaddr sa;
        sockaddr_in in;
        sockaddr_un un;
    } addr;
    socklen_t addrLen;
    in_addr local;  // UDP: the address the datagram was sent to
    // UDP: it was sent to a broadcast or multicast address.
    std::uint8_t toBroadcast;
    std::uint32_t takenAt;  // the intake's count when the slot was taken
    std::uint8_t busy;
    std::uint8_t type;
    std::uint8_t socket;
    // The request carried its sender's valid cookie, or was a login with
    // the right code (checked at intake).
    std::uint8_t proven;
};
static_assert(sizeof(sockaddr_un) == 110);

constexpr std::array<int, SocketTableSize> NoSockets() {
    std::array<int, SocketTableSize> table{};
    for (int& fd : table) fd = -1;
    return table;
}

std::array<int, SocketTableSize> g_sockets = NoSockets();
// What an answer needs of its socket, known from its opening: the size of
// its send buffer (-1: unknown) and the address it is bound to.
struct SocketFacts {
    long SendBuffer = -1;
    in_addr Bound = {};
};
std::array<SocketFacts, SocketTableSize> g_socketFacts;
// This host's networks, whose broadcast addresses no answer goes to;
// loaded again now and then, as interfaces come and go.
constexpr int LocalNetworkCount = 32;
constexpr auto NetworksReloadAfter = std::chrono::seconds(60);
LocalNetwork g_networks[LocalNetworkCount];
int g_networkCount = 0;
std::chrono::steady_clock::time_point g_networksLoadedAt;
bool g_networksLoaded = false;
// Answers to senders that proved nothing, per address and port and all
// together; requests sent to a broadcast address, per source address and
// from all together.
AnswerBound g_answerBound;
AnswerBudget g_unprovenBudget;
AnswerBound g_broadcastBound;
AnswerBudget g_broadcastBudget;
// The socket at a table index its caller has already checked.
int& SocketAt(int index) { return g_sockets[static_cast<std::size_t>(index)]; }
ClientSlot g_slots[ClientSlotCount + 1];
int g_slotCount = 0;
std::uint32_t g_slotsTaken = 0;
std::uint8_t g_networkUp = 0;
char g_shortHostName[HostNameSize];

bool ValidSlot(int slot) { return slot >= 0 && slot <= GroupSlot; }

bool IsLocalSocket(int index) { return index >= 0 && index == g_Net.LocalSocketIndex; }

// The local sender's name as received; empty for an unnamed sender.
std::string LocalName(const ClientSlot& c) {
    if (c.addr.sa.sa_family != AF_UNIX || c.addrLen <= offsetof(sockaddr_un, sun_path)) return {};
    const std::size_t room = c.addrLen - offsetof(sockaddr_un, sun_path);
    return std::string(c.addr.un.sun_path,
                       room < sizeof c.addr.un.sun_path ? room : sizeof c.addr.un.sun_path);
}

// The IPv4 sender of a UDP datagram (dotted text, at least 16 bytes, and
// port); false for a local-socket sender.
bool SenderAddress(const ClientSlot& client, char* address, std::size_t size, std::uint16_t* port) {
    if (!address || size < INET_ADDRSTRLEN) return false;
    if (IsLocalSocket(client.socket) || client.addr.sa.sa_family != AF_INET) return false;
    if (!inet_ntop(AF_INET, &client.addr.in.sin_addr, address, static_cast<socklen_t>(size)))
        return false;
    if (port) *port = ntohs(client.addr.in.sin_port);
    return true;
}

// "unix:/path" or "udp:a.b.c.d", with ":port" when `withPort`.
bool SenderText(const ClientSlot& client, bool withPort, char* out, std::size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    std::string text;
    if (IsLocalSocket(client.socket)) {
        // Unbound and abstract senders have no path to name them by.
        const std::string path = LocalName(client);
        const std::size_t len = strnlen(path.c_str(), path.size());
        if (len == 0) return false;
        text = "unix:" + path.substr(0, len);
    } else {
        char address[INET_ADDRSTRLEN] = {};
        std::uint16_t port = 0;
        if (!SenderAddress(client, address, sizeof address, &port)) return false;
        text = "udp:" + std::string(address);
        if (withPort) text += ":" + std::to_string(port);
    }
    // A cut name could name another sender: refuse instead.
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// True when a request carries its sender's valid cookie: only the sender
// that logged in was given it. A missing or wrong one is no failed proof
// here; a request that needs a login is refused for it later, and counted.
bool CarriesValidCookie(const ClientSlot& received, const std::uint8_t* payload) {
    const std::uint32_t cookie = PayloadCookie(payload);
    if (cookie == 0) return false;
    char key[SenderKeySize];
    return SenderText(received, true, key, sizeof key) && CheckSenderCookie(key, cookie);
}

// True for a login (message 0 or 84) that will be let in: the right code,
// from a sender the monitor can name and is not ignoring, and with an
// empty code only through the local socket. It proves its sender as it
// arrives, as a valid cookie does, before any share of the slots: requests
// forged from the sender's address cannot keep it out. A wrong code proves
// nothing, and is counted as a failed proof when it runs.
bool IsAdmittedLogin(const ClientSlot& received, const std::uint8_t* payload) {
    if (received.type != MsgSystemInfo && received.type != MsgDirectSystemInfo) return false;
    if (!AccessCodeMatches(payload)) return false;
    if (!IsLocalSocket(received.socket) && IsEmptyAccessCode(g_Monitor.Config.AccessCode))
        return false;
    char name[SenderKeySize];
    return SenderText(received, false, name, sizeof name) && !IsSenderBlocked(name);
}

bool ProvesItself(const ClientSlot& received, const std::uint8_t* payload) {
    return CarriesValidCookie(received, payload) || IsAdmittedLogin(received, payload);
}

// The client slots as the share sees them, and the number that stands for
// the sender of `received` among them: a UDP sender's address, a local
// sender's name by the first busy slot that holds it.
std::uint64_t ShareView(const ClientSlot& received, bool local, SlotUse (&view)[ClientSlotCount]) {
    constexpr std::uint64_t NewLocalSender = ClientSlotCount;
    bool withdrawable[ClientSlotCount];
    MarkWithdrawableRequests(withdrawable, ClientSlotCount);
    const std::string name = local ? LocalName(received) : std::string();
    std::uint64_t sender = local ? NewLocalSender : received.addr.in.sin_addr.s_addr;
    std::string names[ClientSlotCount];
    for (int i = 0; i < ClientSlotCount; ++i) {
        const ClientSlot& c = g_slots[i];
        SlotUse& v = view[i];
        const bool proven = c.proven != 0;
        v = SlotUse{c.busy != 0, IsLocalSocket(c.socket), 0, withdrawable[i], c.takenAt, proven,
                    c.type};
        if (!v.Busy) continue;
        if (!v.Local) {
            v.Sender = c.addr.in.sin_addr.s_addr;
            continue;
        }
        names[i] = LocalName(c);
        v.Sender = static_cast<std::uint64_t>(i);
        for (int j = 0; j < i; ++j)
            if (view[j].Busy && view[j].Local && names[j] == names[i]) {
                v.Sender = view[j].Sender;
                break;
            }
        if (local && sender == NewLocalSender && names[i] == name) sender = v.Sender;
    }
    return sender;
}

// A client slot for a datagram like `received` (its socket set); -1 when
// its sender gets none, and the datagram is dropped unanswered. A request
// that waited in the slot given to it is dropped unanswered too.
int SlotFor(const ClientSlot& received) {
    if (g_slotCount <= 0) return -1;
    const bool local = IsLocalSocket(received.socket);
    SlotUse view[ClientSlotCount];
    const std::uint64_t sender = ShareView(received, local, view);
    const SlotChoice choice =
        ChooseSlot(view, g_slotCount, sender, local, received.proven != 0, received.type);
    if (choice.Slot < 0 || (choice.Withdraw && !WithdrawRequest(choice.Slot))) return -1;
    g_slots[choice.Slot].busy = 0;
    return choice.Slot;
}

// Puts `received` into a slot and hands it on.
void Dispatch(int slot, const ClientSlot& received, std::uint8_t* payload) {
    g_slots[slot] = received;
    g_slots[slot].takenAt = ++g_slotsTaken;
    DispatchRequest(slot, payload);
}

// A group datagram with a valid authenticator is handled at once, before
// any limit on its sender: a forger that keeps the address's share of
// slots full, or has it blocked, must not cut a member off from its
// controller. False when it is not one.
bool TakeAuthentic(const ClientSlot& received, std::uint8_t* payload) {
    const GroupSide* group = Build().Group;
    if (!group || !group->Authentic) return false;
    g_slots[GroupSlot] = received;
    if (!group->Authentic(GroupSlot, payload)) return false;
    Dispatch(GroupSlot, received, payload);
    g_slots[GroupSlot].busy = 0;
    return true;
}

[[noreturn]] void EndAlreadyRunning() {
    std::fputs("Keelvolt Power Monitor is already running.\n", stderr);
    std::fflush(stderr);
    // Nothing of this process is worth closing or writing on the way out.
    std::_Exit(ExitAlreadyRunning);
}

// True when a monitor still serves the local socket: removing the file
// would cut that monitor off from its local consoles.
bool LocalSocketIsLive() {
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    CopyText(a.sun_path, sizeof a.sun_path, LocalSocketPath);
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
    const bool live = connect(probe, reinterpret_cast<const sockaddr*>(&a), len) == 0;
    close(probe);
    return live;
}

// True when another socket holds the UDP port on any address of this host.
bool UdpPortTaken(std::uint16_t port) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = bind(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
                       errno == EADDRINUSE;
    close(probe);
    return taken;
}

void OpenLocalSocket() {
    if (LocalSocketIsLive()) EndAlreadyRunning();
    std::remove(LocalSocketPath);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    CopyText(a.sun_path, sizeof a.sun_path, LocalSocketPath);
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
        close(fd);
        return;
    }
    SetSocketOptions(fd);
    const int index = g_Net.AddressCount;
    if (index >= SocketTableSize) {
        close(fd);
        return;
    }
    SocketAt(index) = fd;
    g_Net.LocalSocketIndex = static_cast<std::int8_t>(index);
}

long SendBufferBytes(int fd) {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &len) == 0 ? bytes : -1;
}

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LoadLocalNetworks() {
    g_networkCount = 0;
    g_networksLoaded = true;
    g_networksLoadedAt = std::chrono::steady_clock::now();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (const ifaddrs* i = list; i && g_networkCount < LocalNetworkCount; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP)) continue;
        sockaddr_in own;
        sockaddr_in mask;
        std::memcpy(&own, i->ifa_addr, sizeof own);
        std::memcpy(&mask, i->ifa_netmask, sizeof mask);
        g_networks[g_networkCount++] = LocalNetwork{own.sin_addr.s_addr, mask.sin_addr.s_addr};
    }
    freeifaddrs(list);
}

// True when no answer may go to the sender's address (a broadcast or
// multicast address, or none).
bool UnanswerableSource(const in_addr& address) {
    if (!g_networksLoaded ||
        std::chrono::steady_clock::now() - g_networksLoadedAt > NetworksReloadAfter)
        LoadLocalNetworks();
    return IsUnanswerableSource(address.s_addr, g_networks, g_networkCount);
}

void OpenUdpSockets() {
    LoadServicePorts();
    const int on = 1;
    const int wildcard = g_Net.WildcardIndex;
    for (int i = 0; i < g_Net.AddressCount && i < AddressListSize; ++i) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        if (i == wildcard) {
            a.sin_port = htons(g_Net.KvxBcastPort);
            a.sin_addr.s_addr = htonl(INADDR_ANY);
        } else {
            a.sin_port = htons(g_Net.KvxPort);
            // With one address the kvx socket takes every address, so that
            // broadcasts and loopback traffic reach it as well.
            if (wildcard == 1) a.sin_addr.s_addr = htonl(INADDR_ANY);
            else if (inet_pton(AF_INET, g_Net.Addresses[i], &a.sin_addr) != 1) continue;
        }
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            const int error = errno;
            close(fd);
            if (error == EADDRINUSE) EndAlreadyRunning();
            continue;
        }
        SetSocketOptions(fd);
        // Answers and group pushes leave from the address their request was
        // sent to (ReplySource, the group's push targets).
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        SocketAt(i) = fd;
        // Read once: every answer weighs the bytes its socket holds against it.
        g_socketFacts[static_cast<std::size_t>(i)] = SocketFacts{SendBufferBytes(fd), a.sin_addr};
    }
}

// The host name up to its first '.'; before the address list is built (or
// in a role without networking) straight from the system.
void MakeShortHostName() {
    char host[HostNameSize] = {};
    if (g_Net.HostName[0] != '\0') CopyText(host, sizeof host, g_Net.HostName);
    else if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    host[sizeof host - 1] = '\0';
    if (char* dot = std::strchr(host, '.')) *dot = '\0';
    CopyText(g_shortHostName, sizeof g_shortHostName, host);
}

// Fills in what only the reply knows: the host name in NodeName, the
// interface's address and the kvx port.
void CompleteSystemInfo(std::uint8_t* payload, int socketIndex) {
    SystemInfo info;
    std::memcpy(&info, payload, sizeof info);

    const std::string stored(info.NodeName, strnlen(info.NodeName, sizeof info.NodeName));
    const std::string host(g_Net.HostName, strnlen(g_Net.HostName, sizeof g_Net.HostName));
    std::string name = stored;
    const std::size_t at = stored.find("%s");
    if (at != std::string::npos) name = stored.substr(0, at) + host + stored.substr(at + 2);
    if (name.size() > NodeNameMax) name.resize(NodeNameMax);
    std::memset(info.NodeName, 0, sizeof info.NodeName);
    std::memcpy(info.NodeName, name.data(), name.size());

    std::memset(info.NetworkField, 0, sizeof info.NetworkField);
    std::memset(info.NetworkAddressText, 0, sizeof info.NetworkAddressText);
    CopyText(info.NetworkAddressText, sizeof info.NetworkAddressText,
             SocketAddressText(socketIndex));
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(g_Net.KvxPort));
    std::memset(info.PortText, 0, sizeof info.PortText);
    CopyText(info.PortText, sizeof info.PortText, port);

    std::memcpy(payload, &info, sizeof info);
}

// The address socket that answers a discovery which reached `reached` (the
// address it was sent to, or for a broadcast the receiving interface's):
// the one bound to that address, else the first open one (a host with one
// address has one, bound to every address); with `only` that one alone.
// -1: none.
int DiscoverySocket(const in_addr& reached, int only) {
    if (only >= 0) return only < g_Net.WildcardIndex && SocketAt(only) >= 0 ? only : -1;
    int first = -1;
    for (int s = 0; s < g_Net.WildcardIndex && s < SocketTableSize; ++s) {
        if (SocketAt(s) < 0) continue;
        if (g_socketFacts[static_cast<std::size_t>(s)].Bound.s_addr == reached.s_addr) return s;
        if (first < 0) first = s;
    }
    return first;
}

// Another monitor sends this monitor only its group's own exchanges.
bool TakenFromPeer(std::uint8_t type) {
    const GroupSide* group = Build().Group;
    return group && group->FromPeer && group->FromPeer(type);
}

// Takes one received frame of `size` bytes on socket `index`: handled at
// once, queued or dropped.
void TakeDatagram(int index, ClientSlot& received, MonitorMsg& msg, std::size_t size) {
    // Only a whole frame is a request: a few bytes must not draw a frame back.
    if (size < sizeof msg || msg.Mark != MsgMark || msg.Status != StatusOk) return;
    const bool local = IsLocalSocket(index);
    bool fromKvxPort = false;
    if (!local) {
        if (received.addrLen < sizeof(sockaddr_in) || received.addr.sa.sa_family != AF_INET) return;
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &received.addr.in.sin_addr, text, sizeof text)) return;
        const std::uint16_t port = ntohs(received.addr.in.sin_port);
        fromKvxPort = port == g_Net.KvxPort;
        // The monitor's own datagrams (and a peer's on this host) are not requests.
        if (IsLocalAddress(text) && fromKvxPort) return;
        if (fromKvxPort && !TakenFromPeer(msg.Type)) return;
        // A system service may answer whatever comes, and an answer to a
        // broadcast or multicast source would reach every host: a request
        // forged from either is dropped.
        if (port < FirstUserPort && !fromKvxPort) return;
        if (UnanswerableSource(received.addr.in.sin_addr)) return;
    }
    // An answer (another monitor's, or one of this monitor's sent back by
    // whatever answers it) is no request. A group frame from a kvx port
    // carries its authenticator in those bytes instead.
    if (!fromKvxPort && CarriesAnswerMark(msg.Payload)) return;
    // A member serves only the socket its controller talks to, once known.
    const int only = Build().Group && Build().Group->OnlySocket ? Build().Group->OnlySocket() : -1;
    if (only >= 0 && !local && index != g_Net.WildcardIndex && index != only) return;
    SwapMessage(&msg);
    received.type = msg.Type;
    received.busy = 0;
    received.socket = static_cast<std::uint8_t>(index);
    received.proven = 0;

    // A request sent to a broadcast address reaches every monitor of the
    // network: only a discovery is answered, a few a second from one
    // source, and a few a second from all sources together, however many
    // addresses a flood is forged from.
    if (received.toBroadcast) {
        const long long now = SteadyMs();
        if (msg.Type != MsgSystemInfo ||
            !TakeBoundAnswer(g_broadcastBound, received.addr.in.sin_addr.s_addr, 0, now,
                             BroadcastRequestsBurst, BroadcastRequestsPerSecond) ||
            !TakeBudgetAnswer(g_broadcastBudget, now, BroadcastBudgetBurst,
                              BroadcastBudgetPerSecond))
            return;
    }

    if (index == g_Net.WildcardIndex) {
        // A discovery is answered once, through the address socket of the
        // address it reached, however many addresses this host has.
        const int s = msg.Type == MsgSystemInfo ? DiscoverySocket(received.local, only) : -1;
        if (s < 0) return;
        received.socket = static_cast<std::uint8_t>(s);
    } else if (!local && TakeAuthentic(received, msg.Payload)) {
        return;
    }
    received.proven = ProvesItself(received, msg.Payload) ? 1 : 0;
    const int slot = SlotFor(received);
    if (slot >= 0) Dispatch(slot, received, msg.Payload);
}

// recvfrom that also keeps the address a UDP datagram was sent to.
ssize_t ReceiveDatagram(int fd, MonitorMsg& msg, ClientSlot& received) {
    iovec iov = {&msg, sizeof msg};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr m = {};
    m.msg_name = &received.addr;
    m.msg_namelen = received.addrLen;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &m, 0);
    if (n < 0) return n;
    received.addrLen = m.msg_namelen;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        received.local = info.ipi_spec_dst;
        received.toBroadcast = SentToBroadcast(info.ipi_addr.s_addr, info.ipi_spec_dst.s_addr);
    }
    return n;
}

// Takes what waits in socket `index`, up to MaxReceivesPerSocket datagrams;
// returns how many it received. Each is read, whether a slot is free or
// not: a console's request or a member's join must not wait behind a
// flood that holds every slot.
int DrainSocket(int index) {
    const bool local = IsLocalSocket(index);
    int taken = 0;
    for (; taken < MaxReceivesPerSocket && SocketAt(index) >= 0; ++taken) {
        // A fresh zeroed frame each time: a short datagram must not carry
        // bytes of an earlier one.
        MonitorMsg msg;
        std::memset(&msg, 0, sizeof msg);
        ClientSlot received;
        std::memset(&received, 0, sizeof received);
        received.addrLen = local ? sizeof(sockaddr_un) : sizeof(sockaddr_in);
        const ssize_t n = ReceiveDatagram(SocketAt(index), msg, received);
        if (n < 0) {
            if (errno == EINTR) continue;
            return taken;  // nothing waiting (or a pending error)
        }
        if (received.addrLen > sizeof received.addr) received.addrLen = sizeof received.addr;
        TakeDatagram(index, received, msg, static_cast<std::size_t>(n));
    }
    return taken;
}

}  // namespace

void SetSocketOptions(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void EndIfMonitorRuns(bool udp) {
    if (LocalSocketIsLive()) EndAlreadyRunning();
    if (!udp) return;
    LoadServicePorts();
    if (UdpPortTaken(g_Net.KvxPort) || UdpPortTaken(g_Net.KvxBcastPort)) EndAlreadyRunning();
}

int OpenSockets() {
    if (Build().Group && g_Monitor.Group.GroupRole != GroupRoleController) return 0;
    CloseSockets();
    BuildLocalAddressList();
    LoadLocalNetworks();
    MakeShortHostName();
    if (!g_Monitor.StandAloneFlag) OpenUdpSockets();
    OpenLocalSocket();
    std::memset(g_slots, 0, sizeof g_slots);
    g_slotCount = ClientSlotCount;
    g_networkUp = 1;
    if (Build().Group && Build().Group->SocketsOpened) Build().Group->SocketsOpened();
    return 1;
}

WaitResult WaitForDatagrams(int timeoutMs, int otherFd, bool watchSockets) {
    WaitResult result;
    pollfd fds[SocketTableSize + 1];
    int indexes[SocketTableSize];
    int sockets = 0;
    const auto watch = [&](int index) {
        if (SocketAt(index) < 0) return;
        fds[sockets] = pollfd{SocketAt(index), POLLIN, 0};
        indexes[sockets++] = index;
    };
    if (watchSockets && g_networkUp) {
        // The local socket first, as in every pass.
        if (g_Net.LocalSocketIndex >= 0) watch(g_Net.LocalSocketIndex);
        for (int index = 0; index < SocketTableSize; ++index)
            if (!IsLocalSocket(index)) watch(index);
    }
    int count = sockets;
    if (otherFd >= 0) fds[count++] = pollfd{otherFd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(count), timeoutMs > 0 ? timeoutMs : 0) <= 0) return result;
    for (int i = 0; i < sockets; ++i) {
        if (fds[i].revents == 0) continue;
        result.SocketsReady = true;
        result.Datagrams += DrainSocket(indexes[i]);
    }
    result.OtherReady = otherFd >= 0 && fds[sockets].revents != 0;
    return result;
}

int PollSockets() {
    if (!g_networkUp) return OpenSockets();
    // One look at all sockets, and what waits is taken, the local socket
    // first: a console on this host is answered whatever the network sends.
    WaitForDatagrams(0, -1, true);
    if (Build().Group) Build().Group->RunStep();
    return 1;
}

void DispatchRequest(int slot, std::uint8_t* payload) {
    if (!ValidSlot(slot)) return;
    ClientSlot& client = g_slots[slot];
    // Another monitor's kvx port: a group peer (intake let only its
    // exchanges through).
    const GroupSide* group = Build().Group;
    std::uint8_t flags = SourceNetwork;
    if (group && group->SenderFlags) flags = group->SenderFlags(slot);
    else if (group && !IsLocalSocket(client.socket) && client.addr.sa.sa_family == AF_INET &&
             ntohs(client.addr.in.sin_port) == g_Net.KvxPort)
        flags = PeerMark;

    // A sender that keeps failing its proofs is not heard for a while: its
    // requests that need a login are dropped unanswered.
    char name[SenderKeySize];
    if (IsGatedRequest(client.type) && GetSlotSenderName(slot, name, sizeof name) &&
        IsSenderBlocked(name))
        return;
    // A group datagram that fails its authenticator goes no further.
    if (group && group->Admit && !group->Admit(slot, payload, flags)) return;

    switch (client.type) {
        case MsgJoinGroup:
        case MsgLeaveGroup:
        case MsgGetMember:
        case MsgCountdownReport:
        case MsgShutdownNow:  // a member's answer to the controller's 102
            if (!group || !group->HandleMessage) break;
            group->HandleMessage(slot, payload, flags);
            return;
        case MsgShutdownSystem:
        case MsgSegmentCommand:
        case MsgComputerCommand:
            // Only the monitor itself may ask for these.
            client.busy = 1;
            SendReply(payload, StatusBadRequest, slot);
            return;
        default: break;
    }
    client.busy = 1;
    if (RouteRequest(client.type, payload, PriorityNetwork, SendReply, slot, flags) == 0)
        client.busy = 0;
}

namespace {

// Sends one datagram; over UDP from the local address `source` when one is
// given (a socket bound to any address would leave from the route's).
int SendFrom(int fd, const sockaddr* to, socklen_t toLen, const in_addr* source, const void* buffer,
             std::size_t length) {
    iovec iov = {const_cast<void*>(buffer), length};
    msghdr m = {};
    m.msg_name = const_cast<sockaddr*>(to);
    m.msg_namelen = toLen;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (source && to->sa_family == AF_INET) {
        in_pktinfo info = {};
        info.ipi_spec_dst = *source;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    return static_cast<int>(sendmsg(fd, &m, 0));
}

// Bytes the kernel still holds against a socket's send buffer (datagrams
// not yet gone, among them those waiting for an address to resolve); -1
// when it cannot say.
long QueuedBytes(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// Answers left unsent to keep the send buffer's room for the group.
unsigned long g_answersHeldBack = 0;

#ifdef KVX_TEST_BUILD
// Test builds say on standard error what did not go out: a failed group
// frame each time, the answers held back at most once a second.
void TellPeerFrameFailed(const void* frame, const char* address, int error) {
    std::fprintf(stderr, "kvx: group message %u to %s not sent: %s\n",
                 static_cast<const std::uint8_t*>(frame)[2], address, std::strerror(error));
}
void TellAnswersHeldBack() {
    static std::chrono::steady_clock::time_point last;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(1)) return;
    last = now;
    std::fprintf(stderr, "kvx: %lu answers not sent, the send buffer kept for the group\n",
                 g_answersHeldBack);
}
#else
void TellPeerFrameFailed(const void*, const char*, int) {}
void TellAnswersHeldBack() {}
#endif

// An answer over UDP goes out only while the socket's send buffer keeps
// the group's room (AnswerFits); one that does not fit is dropped like a
// lost datagram, and the console asks again. Answers to what proved
// itself may fill more: a request with its sender's valid cookie, and a
// login with the right code (`withCookie`: its answer carries the new
// cookie). An answer to an authentic group datagram is the group's own.
// Nothing goes to a system service's port, and a sender that proved
// nothing draws a bounded number (AnswersPerSenderBurst, then
// AnswersPerSenderSecond), as do all of them together
// (UnprovenAnswersBurst, UnprovenAnswersPerSecond): forged requests set
// nothing answering the monitor for long, from however many sources.
bool AnswerMaySend(const ClientSlot& client, int slot, int fd, bool withCookie) {
    if (IsLocalSocket(client.socket) || slot == GroupSlot) return true;
    if (client.addr.sa.sa_family != AF_INET) return false;
    const std::uint16_t port = ntohs(client.addr.in.sin_port);
    if (port < FirstUserPort) return false;
    const bool proven = client.proven != 0 || withCookie;
    if (!proven) {
        const long long now = SteadyMs();
        if (!TakeBoundAnswer(g_answerBound, client.addr.in.sin_addr.s_addr, port, now,
                             AnswersPerSenderBurst, AnswersPerSenderSecond) ||
            !TakeBudgetAnswer(g_unprovenBudget, now, UnprovenAnswersBurst,
                              UnprovenAnswersPerSecond))
            return false;
    }
    if (AnswerFits(QueuedBytes(fd), g_socketFacts[client.socket].SendBuffer, proven)) return true;
    ++g_answersHeldBack;
    TellAnswersHeldBack();
    return false;
}

// The address a UDP answer leaves from. A console takes an answer only from
// the address it asked, which a host with more than one network may not
// route back from: a socket bound to any address answers from the address
// its request was sent to (for a broadcast, the receiving interface's); a
// socket bound to one address from that one, so each interface answers a
// discovery from its own. False for the local socket or when unknown.
bool ReplySource(const ClientSlot& client, in_addr* source) {
    if (IsLocalSocket(client.socket) || client.addr.sa.sa_family != AF_INET) return false;
    const in_addr bound = g_socketFacts[client.socket].Bound;
    if (bound.s_addr != htonl(INADDR_ANY)) {
        *source = bound;
        return true;
    }
    if (client.local.s_addr == htonl(INADDR_ANY)) return false;
    *source = client.local;
    return true;
}

}  // namespace

void SendReply(std::uint8_t* payload, int status, int slot) {
    if (!ValidSlot(slot)) return;
    ClientSlot& client = g_slots[slot];
    const GroupSide* group = Build().Group;
    const bool answered = !(group && group->Unanswered && group->Unanswered(client.type));
    if (answered && g_networkUp && client.socket < SocketTableSize &&
        g_sockets[client.socket] >= 0) {
        MonitorMsg msg;
        std::memset(&msg, 0, sizeof msg);
        msg.Mark = MsgMark;
        msg.Status = static_cast<std::uint8_t>(status);
        msg.Type = client.type;
        if (payload) std::memcpy(msg.Payload, payload, sizeof msg.Payload);
        const bool login = msg.Type == MsgSystemInfo || msg.Type == MsgDirectSystemInfo;
        if (login) CompleteSystemInfo(msg.Payload, client.socket);
        // A successful login's answer carries its cookie; every other
        // answer the mark that keeps a monitor from answering it, but one
        // to an authentic group datagram, which is the group's own frame.
        const bool withCookie = login && status == StatusOk &&
                                msg.Payload[offsetof(SystemInfo, AuthorisedFlag)] == 1 &&
                                PayloadCookie(msg.Payload) != 0;
        if (!withCookie && slot != GroupSlot) PutAnswerMark(msg.Payload);
        const int fd = g_sockets[client.socket];
        in_addr source = {};
        // An unbound local sender has no address to answer to.
        if (client.addrLen > sizeof(sa_family_t) && AnswerMaySend(client, slot, fd, withCookie)) {
            SwapMessage(&msg);
            SendFrom(fd, &client.addr.sa, client.addrLen,
                     ReplySource(client, &source) ? &source : nullptr, &msg, sizeof msg);
        }
    }
    client.busy = 0;
}

int SendDatagram(const char* address, std::uint16_t port, int socketIndex, const void* buffer,
                 std::size_t length) {
    return SendDatagramFrom(nullptr, address, port, socketIndex, buffer, length);
}

int SendDatagramFrom(const char* source, const char* address, std::uint16_t port, int socketIndex,
                     const void* buffer, std::size_t length) {
    if (!g_networkUp || !address || !buffer) return -1;
    if (socketIndex < 0 || socketIndex >= SocketTableSize || SocketAt(socketIndex) < 0) return -1;
    if (IsLocalSocket(socketIndex)) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return -1;
    in_addr from = {};
    const bool chosen = source && inet_pton(AF_INET, source, &from) == 1;
    return SendFrom(SocketAt(socketIndex), reinterpret_cast<const sockaddr*>(&a), sizeof a,
                    chosen ? &from : nullptr, buffer, length);
}

bool SendPeerFrame(const char* source, const char* address, int socketIndex, const void* frame,
                   std::size_t size) {
    errno = 0;
    const int sent = SendDatagramFrom(source, address, g_Net.KvxPort, socketIndex, frame, size);
    if (sent >= 0 && static_cast<std::size_t>(sent) == size) return true;
    const int error = errno != 0 ? errno : EINVAL;
    if (frame && size > 2) TellPeerFrameFailed(frame, address ? address : "?", error);
    // The caller may tell why.
    errno = error;
    return false;
}

void CloseSockets() {
    if (g_networkUp && Build().Group && Build().Group->SocketsClosing)
        Build().Group->SocketsClosing();
    for (int& fd : g_sockets) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    g_socketFacts.fill(SocketFacts{});
    g_Net.LocalSocketIndex = -1;
    g_networkUp = 0;
}

void StopNetwork() { CloseSockets(); }

bool IsGroupLocalAddress(const char* address) {
    return g_Monitor.Group.GroupRole == GroupRoleController && IsLocalAddress(address) != 0;
}

bool GetSlotSenderKey(int slot, char* key, std::size_t size) {
    if (!ValidSlot(slot) || !g_slots[slot].busy) {
        if (key && size > 0) key[0] = '\0';
        return false;
    }
    return SenderText(g_slots[slot], true, key, size);
}

bool GetSlotSenderName(int slot, char* name, std::size_t size) {
    if (!ValidSlot(slot)) {
        if (name && size > 0) name[0] = '\0';
        return false;
    }
    return SenderText(g_slots[slot], false, name, size);
}

bool SlotIsLocal(int slot) { return ValidSlot(slot) && IsLocalSocket(g_slots[slot].socket); }

const char* ShortHostName() {
    if (g_shortHostName[0] == '\0') MakeShortHostName();
    return g_shortHostName;
}

int SlotMessageType(int slot) { return ValidSlot(slot) ? g_slots[slot].type : -1; }

int SlotSocketIndex(int slot) { return ValidSlot(slot) ? g_slots[slot].socket : -1; }

bool GetSlotSenderAddress(int slot, char* address, std::size_t size, std::uint16_t* port) {
    return ValidSlot(slot) && SenderAddress(g_slots[slot], address, size, port);
}

bool GetSlotLocalAddress(int slot, char* address, std::size_t size) {
    if (!ValidSlot(slot) || !address || size < INET_ADDRSTRLEN) return false;
    const ClientSlot& client = g_slots[slot];
    if (IsLocalSocket(client.socket) || client.local.s_addr == htonl(INADDR_ANY)) return false;
    return inet_ntop(AF_INET, &client.local, address, static_cast<socklen_t>(size)) != nullptr;
}

const char* SocketAddressText(int socketIndex) {
    // Only the address sockets have an address; the local socket has none.
    if (socketIndex >= 0 && socketIndex < g_Net.WildcardIndex) return g_Net.Addresses[socketIndex];
    return "";
}

}  // namespace kvx
