/*
 * Builds monitor request frames, sends them and waits for the matching answer, keeping a login
 * cookie for each socket and monitor address in one map shared by the whole process. ReceiveAnswer
 * saves the cookie when a login answer reports an authorised login. SendMsg later puts that cookie
 * into any request other than a login whose cookie bytes are still zero. Exchange chains
 * MakeRequest, SendMsg and ReceiveAnswer, and Login is Exchange with MsgSystemInfo and a scrambled
 * access code.
 */
#include "tests/support/kvx_client.h"

#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "common/scrambler.h"
#include "tests/support/test_util.h"

namespace kvx::test {

// Zeroing the block first and copying at most AccessCodeSize - 1 bytes keeps at least one zero
// byte after the text before the whole block is scrambled.
void MakeAccessCode(std::uint8_t (&block)[AccessCodeSize], const char* text) {
    std::memset(block, 0, sizeof block);
    if (text != nullptr) {
        std::size_t n = std::strlen(text);
        // With the 50-byte block, a 60-character text keeps its first 49 characters and the last
        // byte stays zero.
        if (n > AccessCodeSize - 1) n = AccessCodeSize - 1;
        std::memcpy(block, text, n);
    }
    ScrambleBuffer(block, AccessCodeSize);
}

MonitorMsg MakeRequest(std::uint8_t type, const void* payload, std::size_t size) {
    MonitorMsg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.Mark = MsgMark;
    msg.Status = 0;
    msg.Type = type;
    if (payload != nullptr) {
        // A payload larger than the Payload field is cut to fit. Because the frame starts zeroed,
        // the cookie bytes stay zero unless the payload reaches them, so SendMsg will fill them.
        if (size > sizeof msg.Payload) size = sizeof msg.Payload;
        std::memcpy(msg.Payload, payload, size);
    }
    return msg;
}

namespace {

// Cookies saved by successful logins, keyed by CookieKey; entries are only added or overwritten in
// this file, never erased.
std::map<std::string, std::uint32_t> g_cookies;

// The socket as the monitor sees it (descriptor and bound name) and where
// it sends.
std::string CookieKey(const ClientSocket& sock, const Endpoint& to) {
    sockaddr_storage name = {};
    socklen_t len = sizeof name;
    // When getsockname fails, len 0 appends nothing, and the key keeps only the descriptor and the
    // destination.
    if (getsockname(sock.Fd, reinterpret_cast<sockaddr*>(&name), &len) != 0) len = 0;
    // getsockname may report a length larger than the buffer when the name was truncated, so the
    // append is clamped to the buffer.
    if (len > sizeof name) len = sizeof name;
    std::string key = std::to_string(sock.Fd) + "|";
    key.append(reinterpret_cast<const char*>(&name), len);
    // The destination part separates a local path from a UDP address and port, so one socket
    // logged in to two monitors keeps two cookies.
    key += to.Local ? "|local:" + to.Path : "|udp:" + to.Address + ":" + std::to_string(to.Port);
    return key;
}

// These are the requests that carry the access code instead of a cookie, so SendMsg never fills a
// cookie into them.
bool IsLogin(std::uint8_t type) { return type == MsgSystemInfo || type == MsgDirectSystemInfo; }

}  // namespace

std::uint32_t CookieOf(const Received& answer) { return PayloadCookie(answer.Payload.data()); }

void PutCookie(MonitorMsg& msg, std::uint32_t cookie) { PutPayloadCookie(msg.Payload, cookie); }

std::uint32_t SavedCookie(const ClientSocket& sock, const Endpoint& to) {
    const auto it = g_cookies.find(CookieKey(sock, to));
    // 0 stands for no saved cookie; SendMsg then writes 0, leaving the request unchanged.
    return it == g_cookies.end() ? 0 : it->second;
}

void SaveCookie(const ClientSocket& sock, const Endpoint& to, std::uint32_t cookie) {
    g_cookies[CookieKey(sock, to)] = cookie;
}

int SendMsg(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg) {
    // A nonzero cookie already in the frame is kept, so a test can send a cookie of its own
    // choosing.
    if (IsLogin(msg.Type) || PayloadCookie(msg.Payload) != 0) return SendMsgAsIs(sock, to, msg);
    MonitorMsg withCookie = msg;
    PutCookie(withCookie, SavedCookie(sock, to));
    return SendMsgAsIs(sock, to, withCookie);
}

int SendMsgAsIs(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg) {
    return SendBytes(sock, to, &msg, sizeof msg);
}

bool ReceiveAnswer(ClientSocket& sock, std::uint8_t type, Received& out, int timeoutMs) {
    Clock::time_point deadline = DeadlineIn(timeoutMs);
    for (;;) {
        Received r;
        // Each receive gets only the time left before the one deadline, so datagrams that are
        // passed over cannot stretch the wait past timeoutMs.
        if (!ReceiveAny(sock, r, MsLeft(deadline))) return false;
        // A datagram shorter than three bytes is passed over, whatever its parsed fields hold.
        if (r.Raw.size() >= 3 && r.Mark == MsgMark && r.Type == type) {
            // A login that failed leaves the monitor's login as it was; its
            // answer carries the answers' mark where the cookie would be.
            if (IsLogin(type) && r.Status == StatusOk && SystemInfoOf(r).AuthorisedFlag == 1 &&
                CookieOf(r) != 0) {
                // The cookie is keyed by where the answer came from, not where the request went.
                // Later sends must use that same destination to find it.
                const Endpoint from = sock.IsLocal ? LocalEndpoint(r.FromPath)
                                                   : UdpEndpoint(r.FromAddress, r.FromPort);
                SaveCookie(sock, from, CookieOf(r));
            }
            out = std::move(r);
            return true;
        }
    }
}

bool Exchange(ClientSocket& sock, const Endpoint& to, std::uint8_t type, const void* payload,
              std::size_t size, Received& answer, int timeoutMs) {
    MonitorMsg msg = MakeRequest(type, payload, size);
    // A send error ends the exchange before any waiting. The answer is matched by type alone.
    if (SendMsg(sock, to, msg) != 0) return false;
    return ReceiveAnswer(sock, type, answer, timeoutMs);
}

bool Login(ClientSocket& sock, const Endpoint& to, const char* accessCode, Received& answer,
           int timeoutMs) {
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, accessCode);
    return Exchange(sock, to, MsgSystemInfo, code, sizeof code, answer, timeoutMs);
}

const char* UpsClassMeaning(std::uint8_t upsClass) {
    switch (upsClass) {
        case UpsClassLineRegulation: return "a line-regulation UPS: it boosts or bucks the input";
        case UpsClassUnknown:
            return "not known yet: the UPS line is (re)connected and the UPS not yet classified";
        case UpsClassBypass: return "a UPS with a bypass";
        case UpsClassOther: return "another UPS: no bypass, no line regulation reported";
        case UpsClassNoLink:
            return "no UPS link: not started yet, a dry-contact UPS or a group member";
        // Unknown values still get a text rather than a null pointer, so callers can print the
        // result directly.
        default: return "not a class the monitor gives";
    }
}

SystemInfo SystemInfoOf(const Received& answer) {
    SystemInfo info;
    // The static_assert keeps the copy within the payload. The record is read from the payload's
    // first bytes.
    static_assert(sizeof info <= PayloadSize);
    std::memcpy(&info, answer.Payload.data(), sizeof info);
    return info;
}

}  // namespace kvx::test
