// A test's own datagram client for talking to a monitor: builds request
// frames, sends them over the local socket "/tmp/s.kvx" or UDP, and waits
// for answers with a deadline. It sends exactly the bytes it is given, so
// tests can also send short or malformed datagrams.
//
// Only for use inside kvx-isolate: the fixed names and ports it defaults to
// belong to the test's private host there.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx::test {

constexpr const char* MonitorSocketPath = "/tmp/s.kvx";
constexpr std::uint16_t KvxPort = 3069;
constexpr std::uint16_t KvxBcastPort = 3068;

// One open datagram socket; closes it (and removes its bound local name)
// when it goes out of scope.
struct ClientSocket {
    int Fd = -1;
    bool IsLocal = false;
    std::string BoundPath;  // local socket: the name it is bound to

    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    ClientSocket(ClientSocket&& other) noexcept;
    ClientSocket& operator=(ClientSocket&& other) noexcept;
};
void CloseSocket(ClientSocket& sock);

// Where a datagram goes: a local socket path, or an IPv4 address and port.
struct Endpoint {
    bool Local = true;
    std::string Path = MonitorSocketPath;
    std::string Address;
    std::uint16_t Port = 0;
};
Endpoint LocalEndpoint(const std::string& path = MonitorSocketPath);
Endpoint UdpEndpoint(const std::string& address, std::uint16_t port = KvxPort);

// Opening returns 0 or the errno of the step that failed.
// A local socket bound to `path`, or to a fresh "/tmp/kvxtXXXXXX" name when
// `path` is empty.
int OpenLocalSocket(ClientSocket& sock, const std::string& path = "");
// A UDP socket bound to address:port (port 0: ephemeral).
int OpenUdpSocket(ClientSocket& sock, const std::string& bindAddress = "0.0.0.0",
                  std::uint16_t bindPort = 0, bool broadcast = false);
int SetBroadcast(ClientSocket& sock, bool on);

// The 50-byte scrambled access-code block for a plain text (at most 49
// characters are kept).
void MakeAccessCode(std::uint8_t (&block)[AccessCodeSize], const char* text);

// A request frame: 0xFE, status 0, the type, `size` payload bytes, zeros.
MonitorMsg MakeRequest(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0);

// 0 when the whole datagram was sent, else the errno.
int SendBytes(ClientSocket& sock, const Endpoint& to, const void* data, std::size_t size);
int SendMsg(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg);

struct Received {
    std::vector<std::uint8_t> Raw;  // the datagram as it came
    std::uint8_t Mark = 0;
    std::uint8_t Status = 0;
    std::uint8_t Type = 0;
    std::array<std::uint8_t, PayloadSize> Payload{};  // zero behind a short datagram
    std::string FromAddress;  // UDP: dotted sender address
    std::uint16_t FromPort = 0;
    std::string FromPath;  // local socket: the sender's name (may be empty)
};

// Any one datagram; false when none came before the time-out.
bool ReceiveAny(ClientSocket& sock, Received& out, int timeoutMs);
// The first answer frame (0xFE) of the given type; other datagrams that
// arrive meanwhile are passed over. False on time-out.
bool ReceiveAnswer(ClientSocket& sock, std::uint8_t type, Received& out, int timeoutMs);
// True when no datagram at all arrives within `ms` (for "gets no answer").
bool NothingArrives(ClientSocket& sock, int ms);

// Sends a request and waits for its answer.
bool Exchange(ClientSocket& sock, const Endpoint& to, std::uint8_t type, const void* payload,
              std::size_t size, Received& answer, int timeoutMs = 3000);
// Message 0 with the scrambled access code; the answer's payload is the
// SystemInfo record.
bool Login(ClientSocket& sock, const Endpoint& to, const char* accessCode, Received& answer,
           int timeoutMs = 3000);
// Copies the SystemInfo of a message 0/84 answer.
SystemInfo SystemInfoOf(const Received& answer);

}  // namespace kvx::test
