// A test's stand-in for one side of a UPS group: a fake member that joins a
// real controller, or a fake controller that a real member follows. Each
// seals what it sends with the group's authenticator (monitor/group_auth.h)
// and checks what it receives, keeping the nonces, challenges and sequence
// numbers a real peer keeps; it is lax where a test double may be (it
// follows any run of the other side).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/datagram_socket.h"
#include "monitor/group_auth.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx::test {

// The keys of a code, derived once per code and test program (the
// derivation is slow on purpose).
const GroupKeys& KeysFor(const std::string& code);

// The datagram as a wire frame (zeros behind a short one).
MonitorMsg WireOf(const Received& r);

class FakeMember {
public:
    explicit FakeMember(const std::string& code);

    // A sealed frame: join (35), leave (36) or report (80).
    MonitorMsg Frame(std::uint8_t type, const void* record = nullptr, std::size_t size = 0);
    // Takes a push of the controller (2, 3, 81, 102): true when authentic
    // and fresh. A push 3 leaves the code it carries in Code().
    bool Take(const Received& push);
    // A challenge the last join did not echo: a member joins again at once.
    bool WantsJoin() const;
    bool HasChallenge() const;
    // A restarted member: a new nonce, nothing heard.
    void Restart();
    void SetCode(const std::string& code) { keys_ = &KeysFor(code); }
    const std::string& Code() const { return code_; }

private:
    const GroupKeys* keys_;
    std::uint8_t nonce_[GroupNonceSize] = {};
    std::uint8_t challenge_[GroupNonceSize] = {};
    std::uint8_t joinEcho_[GroupNonceSize] = {};
    std::uint8_t controller_[GroupNonceSize] = {};
    bool following_ = false;
    std::uint64_t lastHeard_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint8_t vouched_[GroupTagSize] = {};
    std::uint64_t vouchedSequence_ = 0;
    std::string code_;
};

class FakeController {
public:
    explicit FakeController(const std::string& code);

    // Takes a member's frame: true when its authenticator is right under
    // the code in force; the member's nonce is then the one pushes echo.
    bool Take(const Received& frame);
    // A sealed push (81, 102) to the member last heard.
    MonitorMsg Push(std::uint8_t type, const void* record = nullptr, std::size_t size = 0);
    // Push 3 with `code` in its box, sealed under `underCode` (empty: the
    // code in force); it announces no table.
    MonitorMsg PushCode(const std::string& code, const std::string& underCode = "");
    MonitorMsg PushTable(const AlarmTable& table);
    void SetCode(const std::string& code) { keys_ = &KeysFor(code); }
    // Another run: a new nonce, its sequence numbers from 1 again.
    void Restart();
    bool KnowsMember() const { return knowsMember_; }

private:
    MonitorMsg Seal(MonitorMsg wire, const GroupKeys& keys);
    const GroupKeys* keys_;
    std::uint8_t nonce_[GroupNonceSize] = {};
    std::uint8_t challenge_[GroupNonceSize] = {};
    std::uint8_t member_[GroupNonceSize] = {};
    bool knowsMember_ = false;
    std::uint64_t sequence_ = 0;
};

// A frame of `type` with `record` and whatever stands in the authenticator's
// place: what a sender that knows no code can make.
MonitorMsg UnsealedFrame(std::uint8_t type, const void* record = nullptr, std::size_t size = 0);

}  // namespace kvx::test
