/*
 * Test doubles of a group member and a group controller exchanging sealed frames under keys
 * derived from an access code. KeysFor derives the keys once per code and caches them. FakeMember
 * seals its frames with its nonce, an echo of the controller's latest challenge and a rising
 * sequence. Its Take accepts controller frames that echo its nonce and move the sequence forward,
 * and alarm tables that pass their MAC or match a tag vouched by an earlier code push.
 * FakeController must Take a member frame first, so the member's nonce is known for the Echo
 * field; Push, PushCode and PushTable all draw from one sequence counter.
 */
#include "tests/support/group_peer.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/scrambler.h"

namespace kvx::test {

namespace {

const std::uint8_t* Bytes(const MonitorMsg& m) { return reinterpret_cast<const std::uint8_t*>(&m); }

// At most AccessCodeSize-1 bytes are copied, so the last byte stays zero and longer codes are cut;
// the block is then scrambled in place.
void ScrambledCode(const std::string& code, std::uint8_t (&block)[AccessCodeSize]) {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, code.data(), std::min(code.size(), sizeof block - 1));
    ScrambleBuffer(block, AccessCodeSize);
}

// The length stops at the first NUL within the first AccessCodeSize-1 bytes.
std::string PlainCode(const std::uint8_t (&block)[AccessCodeSize]) {
    char plain[AccessCodeSize];
    std::memcpy(plain, block, sizeof plain);
    UnscrambleBuffer(plain, AccessCodeSize);
    return std::string(plain, strnlen(plain, sizeof plain - 1));
}

}  // namespace

// The static std::map keeps its nodes in place, so the returned reference stays valid for the life
// of the program. The keys_ pointers of both doubles rely on this.
const GroupKeys& KeysFor(const std::string& code) {
    static std::map<std::string, GroupKeys> known;
    const auto at = known.find(code);
    if (at != known.end()) return at->second;
    std::uint8_t block[AccessCodeSize];
    ScrambledCode(code, block);
    return known.emplace(code, DeriveGroupKeys(block)).first->second;
}

// Longer raw data is cut to MonitorMsg size; shorter data leaves the rest zero.
MonitorMsg WireOf(const Received& r) {
    MonitorMsg m;
    std::memset(&m, 0, sizeof m);
    std::memcpy(&m, r.Raw.data(), std::min(r.Raw.size(), sizeof m));
    return m;
}

MonitorMsg UnsealedFrame(std::uint8_t type, const void* record, std::size_t size) {
    MonitorMsg m;
    NewWireFrame(type, record, size, &m);
    return m;
}

FakeMember::FakeMember(const std::string& code) : keys_(&KeysFor(code)) { Restart(); }

// A zero challenge makes HasChallenge false until a controller frame arrives. Clearing following_
// makes the next valid frame adopt its sender as the controller.
void FakeMember::Restart() {
    NewGroupNonce(nonce_, sizeof nonce_);
    std::memset(challenge_, 0, sizeof challenge_);
    following_ = false;
    lastHeard_ = 0;
    vouchedSequence_ = 0;
}

// The sequence is raised before use, so the first frame carries 1. A join remembers the challenge
// it echoed, which WantsJoin compares against.
MonitorMsg FakeMember::Frame(std::uint8_t type, const void* record, std::size_t size) {
    MonitorMsg m;
    NewWireFrame(type, record, size, &m);
    GroupTrailer t;
    std::memcpy(t.SenderNonce, nonce_, sizeof nonce_);
    std::memcpy(t.Echo, challenge_, sizeof challenge_);
    t.Sequence = ++sequence_;
    if (type == MsgJoinGroup) std::memcpy(joinEcho_, challenge_, sizeof challenge_);
    SealGroupFrame(&m, *keys_, t);
    return m;
}

bool FakeMember::Take(const Received& push) {
    const MonitorMsg m = WireOf(push);
    if (push.Type == MsgAlarmTable) {
        if (!following_) return false;
        // Tables are refused until a controller is followed; their sequence is worked out relative
        // to lastHeard_.
        const std::uint64_t s = AlarmTableSequence(m, lastHeard_);
        std::uint8_t tag[GroupTagSize];
        AlarmTableTag(m, *keys_, nonce_, controller_, s, tag);
        const bool vouched = s == vouchedSequence_ && SameBytes(tag, vouched_, sizeof tag);
        if (!vouched && !CheckAlarmTableMac(m, *keys_, nonce_, controller_, s)) return false;
        lastHeard_ = s;
        return true;
    }
    GroupTrailer t;
    if (!OpenGroupFrame(m, *keys_, &t) || !SameBytes(t.Echo, nonce_, sizeof nonce_)) return false;
    // A test double follows any run of the controller.
    if (!following_ || !SameBytes(t.SenderNonce, controller_, sizeof controller_)) {
        following_ = true;
        std::memcpy(controller_, t.SenderNonce, sizeof controller_);
    } else if (t.Sequence <= lastHeard_) {
        return false;
    }
    lastHeard_ = t.Sequence;
    std::memcpy(challenge_, t.Challenge, sizeof challenge_);
    // A code push also vouches for the next table. A push at sequence 4 stores its tag for a table
    // at sequence 5, which is then accepted on a tag match without a MAC check.
    if (push.Type == MsgSetAccessCode) {
        std::uint8_t block[AccessCodeSize];
        if (!TakeCodeBox(m, *keys_, block)) return false;
        code_ = PlainCode(block);
        std::memcpy(vouched_, Bytes(m) + TableTagOffset, sizeof vouched_);
        vouchedSequence_ = t.Sequence + 1;
    }
    return true;
}

// True once a challenge has arrived that the last join did not echo.
bool FakeMember::WantsJoin() const { return !SameBytes(challenge_, joinEcho_, sizeof challenge_); }

bool FakeMember::HasChallenge() const { return !IsZeroNonce(challenge_); }

FakeController::FakeController(const std::string& code) : keys_(&KeysFor(code)) { Restart(); }

void FakeController::Restart() {
    NewGroupNonce(nonce_, sizeof nonce_);
    NewGroupNonce(challenge_, sizeof challenge_);
    sequence_ = 0;
}

// Only the seal is checked: no echo or sequence test. Any member frame that opens replaces the
// remembered member nonce.
bool FakeController::Take(const Received& frame) {
    GroupTrailer t;
    if (!OpenGroupFrame(WireOf(frame), *keys_, &t)) return false;
    std::memcpy(member_, t.SenderNonce, sizeof member_);
    knowsMember_ = true;
    return true;
}

MonitorMsg FakeController::Seal(MonitorMsg m, const GroupKeys& keys) {
    GroupTrailer t;
    std::memcpy(t.SenderNonce, nonce_, sizeof nonce_);
    std::memcpy(t.Echo, member_, sizeof member_);
    std::memcpy(t.Challenge, challenge_, sizeof challenge_);
    t.Sequence = ++sequence_;
    SealGroupFrame(&m, keys, t);
    return m;
}

MonitorMsg FakeController::Push(std::uint8_t type, const void* record, std::size_t size) {
    MonitorMsg m;
    NewWireFrame(type, record, size, &m);
    return Seal(m, *keys_);
}

// underCode picks the keys for both the code box and the seal; empty means the controller's own.
// The record itself is an empty AccessCodePair, and the code travels only in the box.
MonitorMsg FakeController::PushCode(const std::string& code, const std::string& underCode) {
    const GroupKeys& keys = underCode.empty() ? *keys_ : KeysFor(underCode);
    MonitorMsg m;
    const AccessCodePair none = {};
    NewWireFrame(MsgSetAccessCode, &none, sizeof none, &m);
    std::uint8_t block[AccessCodeSize];
    ScrambledCode(code, block);
    PutCodeBox(&m, keys, block);
    return Seal(m, keys);
}

// The table tag binds the member's nonce, this controller's nonce and the next value of the shared
// sequence.
MonitorMsg FakeController::PushTable(const AlarmTable& table) {
    MonitorMsg m;
    NewWireFrame(MsgAlarmTable, &table, sizeof table, &m);
    std::uint8_t tag[GroupTagSize];
    SealAlarmTable(&m, *keys_, member_, nonce_, ++sequence_, tag);
    return m;
}

}  // namespace kvx::test
