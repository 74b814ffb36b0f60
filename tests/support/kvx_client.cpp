#include "tests/support/kvx_client.h"

#include <cstring>
#include <utility>

#include "common/scrambler.h"
#include "tests/support/test_util.h"

namespace kvx::test {

void MakeAccessCode(std::uint8_t (&block)[AccessCodeSize], const char* text) {
    std::memset(block, 0, sizeof block);
    if (text != nullptr) {
        std::size_t n = std::strlen(text);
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
        if (size > sizeof msg.Payload) size = sizeof msg.Payload;
        std::memcpy(msg.Payload, payload, size);
    }
    return msg;
}

int SendMsg(ClientSocket& sock, const Endpoint& to, const MonitorMsg& msg) {
    return SendBytes(sock, to, &msg, sizeof msg);
}

bool ReceiveAnswer(ClientSocket& sock, std::uint8_t type, Received& out, int timeoutMs) {
    Clock::time_point deadline = DeadlineIn(timeoutMs);
    for (;;) {
        Received r;
        if (!ReceiveAny(sock, r, MsLeft(deadline))) return false;
        if (r.Raw.size() >= 3 && r.Mark == MsgMark && r.Type == type) {
            out = std::move(r);
            return true;
        }
    }
}

bool Exchange(ClientSocket& sock, const Endpoint& to, std::uint8_t type, const void* payload,
              std::size_t size, Received& answer, int timeoutMs) {
    MonitorMsg msg = MakeRequest(type, payload, size);
    if (SendMsg(sock, to, msg) != 0) return false;
    return ReceiveAnswer(sock, type, answer, timeoutMs);
}

bool Login(ClientSocket& sock, const Endpoint& to, const char* accessCode, Received& answer,
           int timeoutMs) {
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, accessCode);
    return Exchange(sock, to, MsgSystemInfo, code, sizeof code, answer, timeoutMs);
}

SystemInfo SystemInfoOf(const Received& answer) {
    SystemInfo info;
    static_assert(sizeof info <= PayloadSize);
    std::memcpy(&info, answer.Payload.data(), sizeof info);
    return info;
}

}  // namespace kvx::test
