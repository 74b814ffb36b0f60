// A test's own datagram client for talking to a monitor: builds request
// frames, sends them over the local socket "/tmp/s.kvx" or UDP, and waits
// for answers with a deadline. The sockets themselves come from
// common/datagram_socket.h, which sends exactly the bytes it is given, so
// tests can also send short or malformed datagrams.
//
// Only for use inside kvx-isolate: the fixed names and ports it defaults to
// belong to the test's private host there.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/datagram_socket.h"
#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx::test {

using kvx::MonitorSocketPath;
constexpr std::uint16_t KvxPort = DefaultKvxPort;
constexpr std::uint16_t KvxBcastPort = DefaultKvxBcastPort;

// The frame-level socket helpers live in common/datagram_socket.h.
using ClientSocket = kvx::DatagramSocket;
using kvx::CloseSocket;
using kvx::Endpoint;
using kvx::LocalEndpoint;
using kvx::NothingArrives;
using kvx::OpenLocalSocket;
using kvx::OpenUdpSocket;
using kvx::ReceiveAny;
using kvx::Received;
using kvx::SendBytes;
using kvx::SetBroadcast;
using kvx::UdpEndpoint;

// The 50-byte scrambled access-code block for a plain text (at most 49
// characters are kept).
void MakeAccessCode(std::uint8_t (&block)[AccessCodeSize], const char* text);

// A request frame: 0xFE, status 0, the type, `size` payload bytes, zeros.
MonitorMsg MakeRequest(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0);

// ---- Login cookies ---------------------------------------------------------
// A successful login's answer carries a cookie in the frame's last four
// bytes; the monitor takes a gated request only with its sender's cookie in
// the same place. The client keeps the cookie of each socket's login to
// each monitor address and puts it into the requests that socket sends
// there, as a console does.

// The bytes in an answer's cookie place: a successful login's cookie; in
// any other answer the answers' mark (AnswerMark).
std::uint32_t CookieOf(const Received& answer);
// Puts `cookie` into a request's last four bytes.
void PutCookie(MonitorMsg& msg, std::uint32_t cookie);
// The cookie kept for the socket's login to `to`; 0 for none.
std::uint32_t SavedCookie(const ClientSocket& sock, const Endpoint& to);
void SaveCookie(const ClientSocket& sock, const Endpoint& to, std::uint32_t cookie);

// 0 when the whole datagram was sent, else the errno. A request other than
// a login (0, 84) whose cookie bytes are still zero gets the saved cookie.
int SendMsg(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg);
// The frame exactly as given: no cookie put in.
int SendMsgAsIs(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg);

// The first answer frame (0xFE) of the given type; other datagrams that
// arrive meanwhile are passed over. False on time-out. The cookie of a
// successful login's answer is saved for the socket and the answer's sender.
bool ReceiveAnswer(ClientSocket& sock, std::uint8_t type, Received& out, int timeoutMs);

// Sends a request (with the saved cookie, as SendMsg) and waits for its answer.
bool Exchange(ClientSocket& sock, const Endpoint& to, std::uint8_t type, const void* payload,
              std::size_t size, Received& answer, int timeoutMs = 3000);
// Message 0 with the scrambled access code; the answer's payload is the
// SystemInfo record, and its cookie is saved when the login succeeded.
bool Login(ClientSocket& sock, const Endpoint& to, const char* accessCode, Received& answer,
           int timeoutMs = 3000);
// Copies the SystemInfo of a message 0/84 answer.
SystemInfo SystemInfoOf(const Received& answer);
// What a SystemInfo's UpsClass says of the monitor's UPS, in words.
const char* UpsClassMeaning(std::uint8_t upsClass);

}  // namespace kvx::test
