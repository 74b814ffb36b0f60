// Frame-level datagram sockets shared by the consoles and the tests: open a
// local or UDP socket, send bytes to a local name or an IPv4 address, and
// receive one datagram into a zeroed frame with a time-out. Bytes go out
// exactly as given, so short or malformed datagrams can be sent too.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/net_helpers.h"

namespace kvx {

// The frame every program exchanges: mark, status, type, then the payload.
// Kept here because common sits below wire/; wire/message.h checks that its
// sizes agree.
constexpr int DatagramSize = 512;
constexpr int DatagramPayloadSize = DatagramSize - 3;

// The monitor's local socket name.
constexpr const char* MonitorSocketPath = "/tmp/s.kvx";

// One open datagram socket; closes it (and removes its bound local name)
// when it goes out of scope.
struct DatagramSocket {
    int Fd = -1;
    bool IsLocal = false;
    std::string BoundPath;  // local socket: the name it is bound to

    DatagramSocket() = default;
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;
    DatagramSocket(DatagramSocket&& other) noexcept;
    DatagramSocket& operator=(DatagramSocket&& other) noexcept;
};
void CloseSocket(DatagramSocket& sock);

// Where a datagram goes: a local socket path, or an IPv4 address and port.
struct Endpoint {
    bool Local = true;
    std::string Path = MonitorSocketPath;
    std::string Address;
    std::uint16_t Port = 0;
};
Endpoint LocalEndpoint(const std::string& path = MonitorSocketPath);
Endpoint UdpEndpoint(const std::string& address, std::uint16_t port = DefaultKvxPort);

// Opening returns 0 or the errno of the step that failed.
// A local socket bound to `path`, or, when `path` is empty, to a fresh
// "/tmp/kvxXXXXXX" of mode 0600 (a console's private socket).
int OpenLocalSocket(DatagramSocket& sock, const std::string& path = "");
// A UDP socket bound to address:port (port 0: ephemeral).
int OpenUdpSocket(DatagramSocket& sock, const std::string& bindAddress = "0.0.0.0",
                  std::uint16_t bindPort = 0, bool broadcast = false);
int SetBroadcast(DatagramSocket& sock, bool on);

// 0 when the whole datagram was sent, else the errno.
int SendBytes(DatagramSocket& sock, const Endpoint& to, const void* data, std::size_t size);

struct Received {
    std::vector<std::uint8_t> Raw;  // the datagram as it came
    std::uint8_t Mark = 0;
    std::uint8_t Status = 0;
    std::uint8_t Type = 0;
    std::array<std::uint8_t, DatagramPayloadSize> Payload{};  // zero behind a short datagram
    std::string FromAddress;                                  // UDP: dotted sender address
    std::uint16_t FromPort = 0;
    std::string FromPath;  // local socket: the sender's name (may be empty)
};

// Any one datagram; false when none came before the time-out.
bool ReceiveAny(DatagramSocket& sock, Received& out, int timeoutMs);
// True when no datagram at all arrives within `ms`.
bool NothingArrives(DatagramSocket& sock, int ms);

}  // namespace kvx
