#include "monitor/group.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "monitor/alarm_scan.h"
#include "monitor/challenge_budget.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "monitor/notify.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/sender_auth.h"
#include "monitor/shutdown_countdown.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

constexpr std::uint16_t ErrorIpcFailed = 23;
constexpr std::uint16_t ErrorGroupUnreadable = 25;
constexpr int RingWarning = 1;

GroupMember g_members[GroupMemberCount];
// The next slot to get the alarm table; -1 when every member has it.
int g_pushCursor = -1;
// The scan's count of table changes the push round last followed.
std::uint32_t g_seenTableChanges = 0;

// A join is fresh when it echoes one of the challenges of the last
// ChallengeBuckets periods of ChallengeSeconds: made less than a minute ago.
constexpr long ChallengeSeconds = 15;
constexpr std::uint64_t ChallengeBuckets = 4;
struct GroupAuth {
    GroupKeys Keys;          // of the code in force
    GroupKeys PreviousKeys;  // of the code before the last change in this run
    std::uint8_t Nonce[GroupNonceSize];
    std::uint8_t Secret[GroupKeySize];  // makes the challenges
    std::uint64_t Sequence;             // the highest sequence number sent
};
GroupAuth g_auth = {};

// Member runs (a computer's address and a run's nonce) that are over: the
// run left, or a later run of its computer took the slot. A run that is
// over is never taken again: its joins played back bring nothing back.
struct MemberRun {
    bool InUse;
    char Address[JoinTextSize];
    std::uint8_t Nonce[GroupNonceSize];
};
constexpr int MemberRunCount = 2 * GroupMemberCount;
MemberRun g_runs[MemberRunCount];
int g_nextRun = 0;

// Joins that fail the authenticator under the code in force and the one
// before: a computer installed with another code, which cannot tell why
// its joins go unanswered. It is answered, at most once per
// OtherCodeAnswerSeconds: a computer of kvx.cmp each, with a push 3 sealed
// under this group's code, which it cannot open; every address kvx.cmp
// does not know together, with a push 3 that carries nothing (a sealed one
// would give anyone on the network a frame to try guesses of the code
// against). The ring names a joiner it answers once, a computer of kvx.cmp
// until it joins with the code, an address kvx.cmp does not know while it
// is among the last NamedStrangerCount named.
constexpr long OtherCodeAnswerSeconds = 5;
struct OtherCodeJoins {
    bool Answered;
    std::time_t AnsweredAt;
    bool Named;
};
OtherCodeJoins g_otherCode[ComputerTableEntries];
OtherCodeJoins g_strangers;
constexpr int NamedStrangerCount = 16;
char g_namedStrangers[NamedStrangerCount][JoinTextSize];
int g_nextNamedStranger = 0;
// A joiner to be named while the guard lines' minute is taken: named when
// the minute comes round, before the line of what took it, as long as it
// has joined within WaitingNameSeconds. One waits at a time, a computer of
// kvx.cmp rather than an address it does not know (which anyone can forge).
constexpr long WaitingNameSeconds = 2 * GuardLineSeconds;
struct WaitingName {
    bool Set;
    int Computer;  // its entry of kvx.cmp; 0 for an address it does not know
    char Address[JoinTextSize];
    std::time_t LastJoin;
};
WaitingName g_waiting = {};
// A ring line holds 75 characters, 20 of them its date and time.
constexpr std::size_t RingTextRoom = EventLineSize - 1 - 20;
constexpr const char* OtherCodeText = " joins with another access code";

void FreeMember(int slot) {
    GroupMember& m = g_members[slot];
    std::memset(&m, 0, sizeof m);
    m.ComputerIndex = static_cast<std::int16_t>(slot);
    m.Socket = -1;
}

// A text field from the network, cut to fit and always terminated.
void CopyField(char* to, std::size_t toSize, const char* from, std::size_t fromSize) {
    std::memset(to, 0, toSize);
    const std::size_t n = strnlen(from, fromSize);
    std::memcpy(to, from, n < toSize - 1 ? n : toSize - 1);
}

// True when `address` lies on one of this host's own IPv4 networks (not
// the loopback): a member is a computer the UPS feeds, next to this one.
bool IsOnLink(const char* address) {
    in_addr a;
    if (inet_pton(AF_INET, address, &a) != 1) return false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        sockaddr_in own;
        sockaddr_in mask;
        std::memcpy(&own, i->ifa_addr, sizeof own);
        std::memcpy(&mask, i->ifa_netmask, sizeof mask);
        const in_addr_t m = mask.sin_addr.s_addr;
        found = m != 0 && (own.sin_addr.s_addr & m) == (a.s_addr & m);
    }
    freeifaddrs(list);
    return found;
}

// The sender of a group message from another monitor's kvx port, as dotted
// text; false for anyone else.
bool PeerSender(int slot, std::uint8_t flags, char (&address)[JoinTextSize]) {
    std::uint16_t port = 0;
    return flags == PeerMark && GetSlotSenderAddress(slot, address, sizeof address, &port) &&
           port == g_Net.KvxPort;
}

// The slot of the member in use that stands for the computers table entry.
int MemberOfComputer(int computer) {
    if (computer < 1) return MemberNone;
    for (int s = 0; s < GroupMemberCount; ++s)
        if (g_members[s].InUse && g_members[s].ComputerIndex == computer) return s;
    return MemberNone;
}

void NoteTableFull(const GroupMember& m) {
    char line[EventLineSize];
    std::snprintf(line, sizeof line, "Computers table full: member %s has no entry", m.Address);
    RecordEventText(line, 0, 0, RingWarning);
}

std::uint64_t ChallengeBucket() {
    return static_cast<std::uint64_t>(MonotonicTime() / ChallengeSeconds);
}

void CurrentChallenge(std::uint8_t* out) { KeyedChallenge(g_auth.Secret, ChallengeBucket(), out); }

bool IsFreshChallenge(const std::uint8_t* echo) {
    const std::uint64_t now = ChallengeBucket();
    for (std::uint64_t back = 0; back < ChallengeBuckets && back <= now; ++back) {
        std::uint8_t c[GroupNonceSize];
        KeyedChallenge(g_auth.Secret, now - back, c);
        if (SameBytes(c, echo, sizeof c)) return true;
    }
    return false;
}

bool IsOverRun(const char* address, const std::uint8_t* nonce) {
    for (const MemberRun& r : g_runs)
        if (r.InUse && std::strncmp(r.Address, address, JoinTextSize) == 0 &&
            SameBytes(r.Nonce, nonce, GroupNonceSize))
            return true;
    return false;
}

// The run the member's slot holds is over (kept over the oldest).
void EndRun(const GroupMember& m) {
    if (IsOverRun(m.Address, m.MemberNonce)) return;
    MemberRun& r = g_runs[g_nextRun];
    g_nextRun = (g_nextRun + 1) % MemberRunCount;
    r = MemberRun{};
    r.InUse = true;
    CopyField(r.Address, sizeof r.Address, m.Address, JoinTextSize);
    std::memcpy(r.Nonce, m.MemberNonce, GroupNonceSize);
}

// Sequence numbers only grow: per member one after the other (the alarm
// table carries only the low byte), and never below any sent before, so
// that a member that saw a push of this run before its slot was taken
// still takes the next.
std::uint64_t NextSequence(GroupMember* m) {
    if (!m) return ++g_auth.Sequence;
    ++m->LastSent;
    if (m->LastSent > g_auth.Sequence) g_auth.Sequence = m->LastSent;
    return m->LastSent;
}

// Where a push goes: the member's address, through the socket and from the
// address its join came in on.
struct PushTarget {
    const char* Address;
    const char* Source;
    int Socket;
    const std::uint8_t* MemberNonce;
};

PushTarget TargetOf(const GroupMember& m) {
    return {m.Address, m.LocalAddress[0] != '\0' ? m.LocalAddress : nullptr, m.Socket,
            m.MemberNonce};
}

// True when the frame went out (SendPeerFrame).
bool SealAndSend(const PushTarget& to, MonitorMsg* wire, const GroupKeys& keys,
                 std::uint64_t sequence) {
    GroupTrailer t;
    std::memcpy(t.SenderNonce, g_auth.Nonce, GroupNonceSize);
    std::memcpy(t.Echo, to.MemberNonce, GroupNonceSize);
    CurrentChallenge(t.Challenge);
    t.Sequence = sequence;
    SealGroupFrame(wire, keys, t);
    return SendPeerFrame(to.Source, to.Address, to.Socket, wire, sizeof *wire);
}

bool Push(int slot, std::uint8_t type, const void* record, std::size_t size) {
    GroupMember& m = g_members[slot];
    MonitorMsg wire;
    NewWireFrame(type, record, size, &wire);
    return SealAndSend(TargetOf(m), &wire, g_auth.Keys, NextSequence(&m));
}

// A push 3: no code in its record, the code in force encrypted under
// `keys`, and the tag of the alarm table that follows it (zero: none).
void SendCode(const PushTarget& to, const GroupKeys& keys, std::uint64_t sequence,
              const std::uint8_t* tableTag) {
    const AccessCodePair none = {};
    MonitorMsg wire;
    NewWireFrame(MsgSetAccessCode, &none, sizeof none, &wire);
    if (!PutCodeBox(&wire, keys, g_Monitor.Config.AccessCode)) return;
    if (tableTag)
        std::memcpy(reinterpret_cast<std::uint8_t*>(&wire) + TableTagOffset, tableTag,
                    GroupTagSize);
    SealAndSend(to, &wire, keys, sequence);
}

// The alarm table for a member, sealed; false while nothing is known of
// the UPS (a restarted controller): a table now would tell the members
// that all is well, and cancel their countdowns.
bool MakeTableFrame(GroupMember& m, MonitorMsg* wire, std::uint8_t (&tag)[GroupTagSize]) {
    AlarmTable table;
    // The onsets as ages on this monitor's monotonic clock: a member that
    // joins mid-failure takes this onset, and so this deadline, whatever
    // either clock did.
    CopyAlarmTableToPush(&table, MonitorTime());
    if (!g_Scan.TableRead || table.AlarmState[AlarmCommFailure] == SeverityLinkUnknown)
        return false;
    NewWireFrame(MsgAlarmTable, &table, sizeof table, wire);
    SealAlarmTable(wire, g_auth.Keys, m.MemberNonce, g_auth.Nonce, NextSequence(&m), tag);
    return true;
}

// The authenticator of a member's frame under the code in force; false
// (and counted) when it fails.
bool Authentic(int slot, const std::uint8_t* payload, GroupTrailer* t) {
    MonitorMsg wire;
    WireFrame(static_cast<std::uint8_t>(SlotMessageType(slot)), payload, &wire);
    if (OpenGroupFrame(wire, g_auth.Keys, t)) return true;
    RefuseGroupDatagram(slot, true);
    return false;
}

// A leave or a report from the member run that joined, later than what
// was taken from it: the member's slot, else MemberNone (refused).
int FreshFromMember(int slot, const char* sender, const GroupTrailer& t) {
    const int m = FindMember(sender);
    if (m == MemberNone || !SameBytes(g_members[m].MemberNonce, t.SenderNonce, GroupNonceSize) ||
        t.Sequence <= g_members[m].LastHeard) {
        RefuseGroupDatagram(slot, false);
        return MemberNone;
    }
    g_members[m].LastHeard = t.Sequence;
    return m;
}

bool HasFreeSlot() {
    for (const GroupMember& m : g_members)
        if (!m.InUse) return true;
    return false;
}

// A join refused without a challenge: of a member run that is over, or
// with a sequence number its member slot has already taken (played back).
bool IsStaleJoin(int m, const char* sender, const GroupTrailer& t) {
    const bool sameRun = m != MemberNone &&
                         SameBytes(g_members[m].MemberNonce, t.SenderNonce, GroupNonceSize);
    return IsOverRun(sender, t.SenderNonce) || (sameRun && t.Sequence <= g_members[m].LastHeard);
}

// A join that echoes no current challenge (a member's first to this run,
// or an old one played back) gets one to echo, with the code under `keys`
// as a join brings, but no slot and no table; only within the challenge
// budget, and never twice for the same join.
void SendChallenge(int slot, const char* sender, int m, const GroupTrailer& t,
                   const GroupKeys& keys) {
    const ChallengeVerdict verdict = SpendChallenge(sender, t.SenderNonce, t.Sequence);
    if (verdict == ChallengeReplayed) RefuseGroupDatagram(slot, false);
    if (verdict != ChallengeGranted || !IsOnLink(sender)) return;
    char local[JoinTextSize] = {};
    const bool hasLocal = GetSlotLocalAddress(slot, local, sizeof local);
    const PushTarget to = {sender, hasLocal ? local : nullptr, SlotSocketIndex(slot),
                           t.SenderNonce};
    SendCode(to, keys, NextSequence(m == MemberNone ? nullptr : &g_members[m]), nullptr);
}

// A join under the code before the last change, from a computer that was
// a member: it gets the new code, encrypted under the old one, and nothing
// else until it joins with the new.
bool JoinWithPreviousCode(int slot, const std::uint8_t* payload, const char* sender) {
    if (!g_auth.PreviousKeys.Valid) return false;
    MonitorMsg wire;
    WireFrame(MsgJoinGroup, payload, &wire);
    GroupTrailer t;
    if (!OpenGroupFrame(wire, g_auth.PreviousKeys, &t)) return false;
    if (FindComputer(nullptr, sender, nullptr) < 1) return true;
    const int m = FindMember(sender);
    if (IsStaleJoin(m, sender, t)) RefuseGroupDatagram(slot, false);
    else SendChallenge(slot, sender, m, t, g_auth.PreviousKeys);
    return true;
}

// True when an answer to a join with another code may go out now (it is
// then taken).
bool TakeOtherCodeAnswer(OtherCodeJoins& j) {
    const std::time_t now = MonotonicTime();
    if (j.Answered && now - j.AnsweredAt < OtherCodeAnswerSeconds) return false;
    j.Answered = true;
    j.AnsweredAt = now;
    return true;
}

// "<address> (<name>) joins with another access code", the name of the
// computers table entry (none: 0; cut to the room left, left out when
// empty) shown only as printable characters that no alert field begins
// with.
void OtherCodeLine(int computer, const char* address, char* line, std::size_t size) {
    char name[ComputerTextSize] = {};
    if (computer >= 1 && computer < ComputerTableEntries) {
        const ComputerEntry& e = g_Segments.Computers[computer];
        const std::size_t length = strnlen(e.ComputerName, sizeof e.ComputerName);
        for (std::size_t i = 0; i < length && i + 1 < sizeof name; ++i) {
            const unsigned char c = static_cast<unsigned char>(e.ComputerName[i]);
            name[i] = std::isprint(c) && c != '$' ? static_cast<char>(c) : '?';
        }
    }
    const std::size_t fixed = std::strlen(address) + std::strlen(OtherCodeText) + 3;
    const int room = fixed < RingTextRoom ? static_cast<int>(RingTextRoom - fixed) : 0;
    if (name[0] == '\0' || room == 0) std::snprintf(line, size, "%s%s", address, OtherCodeText);
    else std::snprintf(line, size, "%s (%.*s)%s", address, room, name, OtherCodeText);
}

bool IsNamedStranger(const char* address) {
    for (const auto& a : g_namedStrangers)
        if (std::strncmp(a, address, JoinTextSize) == 0) return true;
    return false;
}

bool IsNamed(int computer, const char* address) {
    return computer >= 1 ? g_otherCode[computer].Named : IsNamedStranger(address);
}

// The ring names the joiner (in the guard lines' minute, already taken); a
// computer of kvx.cmp also through the alerts of the group's contact
// event. An address kvx.cmp does not know runs no alert: anyone could
// forge such joins from address after address.
void NameJoiner(int computer, const char* address) {
    char line[EventLineSize];
    OtherCodeLine(computer, address, line, sizeof line);
    if (computer >= 1) {
        NotifyGuardEvent(EventControllerLost, line);
        g_otherCode[computer].Named = true;
    } else {
        RecordEventLine(line, RingWarning, LineGuard);
        CopyField(g_namedStrangers[g_nextNamedStranger], JoinTextSize, address, JoinTextSize);
        g_nextNamedStranger = (g_nextNamedStranger + 1) % NamedStrangerCount;
    }
    if (g_waiting.Set && std::strncmp(g_waiting.Address, address, JoinTextSize) == 0)
        g_waiting = WaitingName{};
}

bool WaitedTooLong(const WaitingName& w, std::time_t now) {
    return now < w.LastJoin || now - w.LastJoin >= WaitingNameSeconds;
}

// The joiner waits for the minute, unless one of kvx.cmp that still joins
// waits already (or this one is not of kvx.cmp and the waiting one is).
void WaitToBeNamed(int computer, const char* address) {
    const std::time_t now = MonotonicTime();
    const bool same = g_waiting.Set && std::strncmp(g_waiting.Address, address, JoinTextSize) == 0;
    if (!same && g_waiting.Set && !WaitedTooLong(g_waiting, now) &&
        (g_waiting.Computer >= 1 || computer < 1))
        return;
    g_waiting.Set = true;
    g_waiting.Computer = computer;
    CopyField(g_waiting.Address, sizeof g_waiting.Address, address, JoinTextSize);
    g_waiting.LastJoin = now;
}

// The guard lines' minute came round (SetWaitingGuardLine): the joiner that
// waited is named, if it is still joining and not named meanwhile.
bool NameWaitingJoiner() {
    const WaitingName w = g_waiting;
    g_waiting = WaitingName{};
    if (!w.Set || WaitedTooLong(w, MonotonicTime()) || IsNamed(w.Computer, w.Address)) return false;
    NameJoiner(w.Computer, w.Address);
    return true;
}

// A join under neither code. Counted against its sender as every failed
// proof; answered within the budget above (looked at only then: the
// on-link check asks the kernel for every interface); a joiner answered
// is named in the guard lines' minute, or waits for it, else its join
// counts in the guard line with the others.
void JoinWithOtherCode(int slot, const MonitorMsg& join, const char* sender) {
    const int found = FindComputer(nullptr, sender, nullptr);
    const int computer = found >= 1 && found < ComputerTableEntries ? found : 0;
    OtherCodeJoins& j = computer >= 1 ? g_otherCode[computer] : g_strangers;
    if (g_waiting.Set && std::strncmp(g_waiting.Address, sender, JoinTextSize) == 0)
        g_waiting.LastJoin = MonotonicTime();
    bool named = false;
    if (TakeOtherCodeAnswer(j) && IsOnLink(sender)) {
        char local[JoinTextSize] = {};
        const bool hasLocal = GetSlotLocalAddress(slot, local, sizeof local);
        std::uint8_t nonce[GroupNonceSize];
        std::memcpy(nonce, reinterpret_cast<const std::uint8_t*>(&join) + TrailerSenderNonce,
                    sizeof nonce);
        const PushTarget to = {sender, hasLocal ? local : nullptr, SlotSocketIndex(slot), nonce};
        if (computer >= 1) {
            const int m = FindMember(sender);
            SendCode(to, g_auth.Keys, NextSequence(m == MemberNone ? nullptr : &g_members[m]),
                     nullptr);
        } else {
            MonitorMsg blank;
            NewWireFrame(MsgSetAccessCode, nullptr, 0, &blank);
            SendPeerFrame(to.Source, to.Address, to.Socket, &blank, sizeof blank);
        }
        if (!IsNamed(computer, sender)) {
            // Named now if the minute is free, the one waiting before it if
            // that one ranks first.
            WaitToBeNamed(computer, sender);
            if (TakeGuardLineNow()) NameWaitingJoiner();
            named = IsNamed(computer, sender);
        }
    }
    if (named) CountFailedGroupProof(slot);
    else RefuseGroupDatagram(slot, true);
}

void Join(int slot, const std::uint8_t* payload, std::uint8_t flags) {
    char sender[JoinTextSize] = {};
    if (!PeerSender(slot, flags, sender)) return;
    JoinRecord record;
    std::memcpy(&record, payload, sizeof record);
    char address[JoinTextSize];
    CopyField(address, sizeof address, record.Address, sizeof record.Address);
    if (std::strcmp(address, sender) != 0) return;

    MonitorMsg wire;
    WireFrame(MsgJoinGroup, payload, &wire);
    GroupTrailer t;
    if (!OpenGroupFrame(wire, g_auth.Keys, &t)) {
        if (!JoinWithPreviousCode(slot, payload, sender)) JoinWithOtherCode(slot, wire, sender);
        return;
    }
    // What needs no challenge comes first: a join played back costs nothing.
    int m = FindMember(sender);
    if (IsStaleJoin(m, sender, t)) {
        RefuseGroupDatagram(slot, false);
        return;
    }
    if (!IsFreshChallenge(t.Echo)) {
        if (m != MemberNone || HasFreeSlot()) SendChallenge(slot, sender, m, t, g_auth.Keys);
        return;
    }
    // A join is answered with the group's access code: only a computer on
    // one of this host's own networks gets it. Looked at last (it asks the
    // kernel for every interface), so joins played back cost little.
    if (!IsOnLink(sender)) return;
    const bool sameRun = m != MemberNone &&
                         SameBytes(g_members[m].MemberNonce, t.SenderNonce, GroupNonceSize);
    if (m == MemberNone) {
        for (int s = 0; s < GroupMemberCount && m == MemberNone; ++s)
            if (!g_members[s].InUse) m = s;
        if (m == MemberNone) return;  // the group is full
        GroupMember& e = g_members[m];
        FreeMember(m);
        e.InUse = 1;
        CopyField(e.Name, sizeof e.Name, record.Name, sizeof record.Name);
        CopyField(e.Address, sizeof e.Address, sender, sizeof sender);
        CopyField(e.Port, sizeof e.Port, record.Port, sizeof record.Port);
        e.LastSent = g_auth.Sequence;
        // Entry 0 is this computer: never a member's.
        const int computer = AddComputer(e.Name, e.Address, e.Port);
        e.ComputerIndex = static_cast<std::int16_t>(computer >= 1 ? computer : -1);
        if (e.ComputerIndex < 1) NoteTableFull(e);
        else SetMemberJoined(computer, true);
    } else if (!sameRun) {
        // A later run of the member's computer: the earlier one is over.
        EndRun(g_members[m]);
        if (g_members[m].ComputerIndex >= 1) SetMemberJoined(g_members[m].ComputerIndex, true);
    }
    GroupMember& e = g_members[m];
    // Joined with the code: the ring names it again if it ever joins with another.
    if (e.ComputerIndex >= 1 && e.ComputerIndex < ComputerTableEntries)
        g_otherCode[e.ComputerIndex].Named = false;
    if (g_waiting.Set && std::strncmp(g_waiting.Address, sender, JoinTextSize) == 0)
        g_waiting = WaitingName{};
    std::memcpy(e.MemberNonce, t.SenderNonce, GroupNonceSize);
    e.LastHeard = t.Sequence;
    e.Socket = SlotSocketIndex(slot);
    if (!GetSlotLocalAddress(slot, e.LocalAddress, sizeof e.LocalAddress)) e.LocalAddress[0] = '\0';
    SendMemberCodeAndTable(m);
}

void Leave(int slot, const std::uint8_t* payload, std::uint8_t flags) {
    char sender[JoinTextSize] = {};
    if (!PeerSender(slot, flags, sender)) return;
    GroupTrailer t;
    if (!Authentic(slot, payload, &t)) return;
    const int m = FreshFromMember(slot, sender, t);
    if (m == MemberNone) return;
    if (g_members[m].ComputerIndex >= 1) SetMemberJoined(g_members[m].ComputerIndex, false);
    EndRun(g_members[m]);
    FreeMember(m);
}

void AnswerMemberQuery(int slot, std::uint8_t* payload) {
    std::uint16_t s;
    std::memcpy(&s, payload, sizeof s);
    if (s >= GroupMemberCount) {
        SendReply(payload, StatusBadRequest, slot);
        return;
    }
    const GroupMember& m = g_members[s];
    MemberRecord r;
    std::memset(&r, 0, sizeof r);
    r.Slot = s;
    r.InUse = m.InUse;
    std::memcpy(r.Name, m.Name, sizeof r.Name);
    std::memcpy(r.Address, m.Address, sizeof r.Address);
    std::memcpy(r.Port, m.Port, sizeof r.Port);
    std::memcpy(payload, &r, sizeof r);
    SendReply(payload, StatusOk, slot);
}

void TakeReport(int slot, const std::uint8_t* payload, std::uint8_t flags) {
    char sender[JoinTextSize] = {};
    if (!PeerSender(slot, flags, sender)) return;
    GroupTrailer t;
    if (!Authentic(slot, payload, &t)) return;
    const int m = FreshFromMember(slot, sender, t);
    // A member without an entry in the computers table holds nothing.
    if (m == MemberNone || g_members[m].ComputerIndex < 1) return;
    CountdownReport report;
    std::memcpy(&report, payload, sizeof report);
    TakeMemberReport(g_members[m].ComputerIndex, report);
}

// A member answers each 102 it takes with that push's own frame (status
// 0). It counts when it opens under this run's keys, names this run and
// that member's run, and carries the sequence number of a 102 of the
// member's order: a forger cannot make one, nor play back an answer of an
// earlier order. It gets no answer: one that opens is taken at intake
// ahead of every share, so an answer to it (or to a copy played back from
// any address) would fill the send buffer the group's frames need. Any
// other 102 is a console's: the controller serves none and answers 1.
void TakeShutdownAnswer(int slot, std::uint8_t* payload, std::uint8_t flags) {
    MonitorMsg wire;
    WireFrame(MsgShutdownNow, payload, &wire);
    GroupTrailer t;
    if (!g_auth.Keys.Valid || !OpenGroupFrame(wire, g_auth.Keys, &t)) {
        SendReply(payload, StatusNotAvailable, slot);
        return;
    }
    char sender[JoinTextSize] = {};
    const int m = PeerSender(slot, flags, sender) ? FindMember(sender) : MemberNone;
    if (m == MemberNone || g_members[m].ComputerIndex < 1) return;
    const GroupMember& e = g_members[m];
    if (SameBytes(t.SenderNonce, g_auth.Nonce, GroupNonceSize) &&
        SameBytes(t.Echo, e.MemberNonce, GroupNonceSize) &&
        AnswersMemberOrder(e.ComputerIndex, t.Sequence, e.LastSent))
        TakeMemberAnswer(e.ComputerIndex);
}

}  // namespace

bool LoadGroupFile(GroupFile* group) {
    char path[PathSize];
    *group = GroupFile{};
    int got = 0;
    return MakeProgramFileName(path, sizeof path, ".grp") &&
           ReadRecords(path, group, 0, SeekFromStart, 1, sizeof *group, &got) == FileOk && got == 1;
}

bool ReadGroupFile() {
    GroupFile group;
    if (!LoadGroupFile(&group)) {
        g_Monitor.ErrorCode = ErrorGroupUnreadable;
        return false;
    }
    // The texts come from a file: never trust their terminators.
    group.GroupName[sizeof group.GroupName - 1] = '\0';
    group.ControllerHost[sizeof group.ControllerHost - 1] = '\0';
    group.ControllerPort[sizeof group.ControllerPort - 1] = '\0';
    if (group.GroupRole < 1 || group.GroupRole > 3) {
        g_Monitor.ErrorCode = ErrorIpcFailed;
        return false;
    }
    g_Monitor.Group = group;
    g_Monitor.NetworkingOn = group.GroupRole == GroupRoleController ? 1 : 0;
    for (int s = 0; s < GroupMemberCount; ++s) {
        if (g_members[s].InUse && g_members[s].ComputerIndex >= 1)
            SetMemberJoined(g_members[s].ComputerIndex, false);
        FreeMember(s);
    }
    g_pushCursor = -1;
    g_seenTableChanges = g_Scan.TableChanges;
    return true;
}

int FindMember(const char* address) {
    if (!address) return MemberNone;
    for (int s = 0; s < GroupMemberCount; ++s)
        if (g_members[s].InUse && std::strncmp(g_members[s].Address, address, JoinTextSize) == 0)
            return s;
    return MemberNone;
}

void HandleGroupMessage(int slot, std::uint8_t* payload, std::uint8_t flags) {
    if (!payload) return;
    const int type = SlotMessageType(slot);
    if (type == MsgShutdownNow) {
        TakeShutdownAnswer(slot, payload, flags);
        return;
    }
    // Without a code (an old installation) nothing authenticates a member.
    if (!g_auth.Keys.Valid && type != MsgGetMember) return;
    // Joins, leaves and countdown reports get no answer.
    switch (type) {
        case MsgJoinGroup: Join(slot, payload, flags); break;
        case MsgLeaveGroup: Leave(slot, payload, flags); break;
        case MsgGetMember: AnswerMemberQuery(slot, payload); break;
        case MsgCountdownReport: TakeReport(slot, payload, flags); break;
        default: break;
    }
}

int SendMemberStatus(int cursor) {
    for (int s = cursor < 0 ? 0 : cursor; s < GroupMemberCount; ++s) {
        if (!g_members[s].InUse) continue;
        MonitorMsg wire;
        std::uint8_t tag[GroupTagSize];
        if (!MakeTableFrame(g_members[s], &wire, tag)) return s;
        SendPeerFrame(TargetOf(g_members[s]).Source, g_members[s].Address, g_members[s].Socket,
                      &wire, sizeof wire);
        return s + 1 < GroupMemberCount ? s + 1 : -1;
    }
    return -1;
}

void SendMemberCodeAndTable(int slot) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return;
    GroupMember& m = g_members[slot];
    // The code's push goes first, and vouches for the table behind it.
    const std::uint64_t codeSequence = NextSequence(&m);
    MonitorMsg table;
    std::uint8_t tag[GroupTagSize];
    const bool withTable = MakeTableFrame(m, &table, tag);
    SendCode(TargetOf(m), g_auth.Keys, codeSequence, withTable ? tag : nullptr);
    if (withTable) {
        SendPeerFrame(TargetOf(m).Source, m.Address, m.Socket, &table, sizeof table);
    } else if (g_pushCursor < 0 || g_pushCursor > slot) {
        // Before the UPS has been read the table follows once it is.
        g_pushCursor = slot;
    }
}

void StartGroup() {
    g_auth = GroupAuth{};
    g_auth.Keys = DeriveGroupKeys(g_Monitor.Config.AccessCode);
    NewGroupNonce(g_auth.Nonce, sizeof g_auth.Nonce);
    NewGroupNonce(g_auth.Secret, sizeof g_auth.Secret);
    for (MemberRun& r : g_runs) r = MemberRun{};
    g_nextRun = 0;
    for (OtherCodeJoins& j : g_otherCode) j = OtherCodeJoins{};
    g_strangers = OtherCodeJoins{};
    std::memset(g_namedStrangers, 0, sizeof g_namedStrangers);
    g_nextNamedStranger = 0;
    g_waiting = WaitingName{};
    SetWaitingGuardLine(NameWaitingJoiner);
    ClearChallenges();
}

void GroupCodeChanged() {
    g_auth.PreviousKeys = g_auth.Keys;
    g_auth.Keys = DeriveGroupKeys(g_Monitor.Config.AccessCode);
    if (!g_auth.PreviousKeys.Valid) return;
    for (GroupMember& m : g_members)
        if (m.InUse) SendCode(TargetOf(m), g_auth.PreviousKeys, NextSequence(&m), nullptr);
}

void SendMemberCountdown(int slot, std::uint16_t minutes) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return;
    Push(slot, MsgOrderedShutdown, &minutes, sizeof minutes);
}

bool SendMemberShutdown(int slot) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return false;
    return Push(slot, MsgShutdownNow, nullptr, 0);
}

bool IsAuthenticGroupDatagram(int slot, const std::uint8_t* payload) {
    const int type = SlotMessageType(slot);
    if (!payload || !g_auth.Keys.Valid ||
        (type != MsgJoinGroup && type != MsgLeaveGroup && type != MsgCountdownReport &&
         type != MsgShutdownNow))
        return false;
    MonitorMsg wire;
    WireFrame(static_cast<std::uint8_t>(type), payload, &wire);
    GroupTrailer t;
    if (OpenGroupFrame(wire, g_auth.Keys, &t)) return true;
    // A member that missed a change of the code still joins with the one before.
    return type == MsgJoinGroup && g_auth.PreviousKeys.Valid &&
           OpenGroupFrame(wire, g_auth.PreviousKeys, &t);
}

void RefuseGroupDatagram(int slot, bool failedProof) {
    char name[SenderKeySize];
    if (!GetSlotSenderName(slot, name, sizeof name)) return;
    if (failedProof) NoteFailedProof(name);
    NoteRefusedGroupMessage(name, SlotMessageType(slot));
}

void CountFailedGroupProof(int slot) {
    char name[SenderKeySize];
    if (GetSlotSenderName(slot, name, sizeof name)) NoteFailedProof(name);
}

void ResetMemberPushCursor() { g_pushCursor = 0; }

void RunGroupStep() {
    if (g_Scan.TableChanges != g_seenTableChanges) {
        g_seenTableChanges = g_Scan.TableChanges;
        ResetMemberPushCursor();
    }
    if (g_pushCursor >= 0) g_pushCursor = SendMemberStatus(g_pushCursor);
    std::uint16_t minutes = 0;
    const int counting = TakeMemberCountdown(&minutes);
    if (counting >= 0) SendMemberCountdown(MemberOfComputer(counting), minutes);
    // Every 102 due goes in this pass: members told to go down together
    // begin together, and the UPS's switch-off, timed as they were told,
    // needs no second order for the ones told last. Sent again until the
    // member answers; one that could not go out (a full send queue, no
    // route) goes at the next pass.
    for (int sent = 0; sent < GroupMemberCount; ++sent) {
        bool first = false;
        const int ordered = TakeMemberShutdown(&first);
        if (ordered < 0) return;
        const int m = MemberOfComputer(ordered);
        // The answers of this order echo its 102s from here on.
        if (m != MemberNone && first) SetMemberOrderSequence(ordered, g_members[m].LastSent + 1);
        if (!SendMemberShutdown(m)) {
            MemberShutdownNotSent(ordered);
            return;
        }
    }
}

}  // namespace kvx
