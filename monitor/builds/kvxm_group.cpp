// The member's side of the UPS group: it finds its controller from kvx.grp,
// joins it, takes the alarm table the controller pushes, watches that the
// pushes keep coming, and reports its countdown back.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/clock.h"
#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/builds/kvxm_member.h"
#include "monitor/config.h"
#include "monitor/countdown_state.h"
#include "monitor/event_ring.h"
#include "monitor/events.h"
#include "monitor/group.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "monitor/notify.h"
#include "monitor/router.h"
#include "monitor/sender_auth.h"
#include "monitor/shutdown_countdown.h"
#include "monitor/startup.h"
#include "monitor/timers.h"
#include "upslink/ups_data.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

namespace kvx {

MemberState g_Member = {};

namespace {

constexpr long JoinRetrySeconds = 5;
constexpr long JoinQuietSeconds = 30;  // a push keeps the joins this far apart
constexpr long SilenceSeconds = 30;    // an unanswered join this long: contact lost
// A countdown report goes again this often (tenths of a second): one lost
// must not leave the controller without this member's deadline.
constexpr long long ReportAgainTenths = 30;
constexpr int RingCritical = 2;
constexpr int TimerMemberScan = TimerAlarmScan;
constexpr int TimerRescan = TimerAlarmDelay;
constexpr int TimerMemberCountdown = TimerCountdown;
constexpr int TimerOrdered = TimerWeeklySchedule;
constexpr int TimerJoin = TimerSlot10;
constexpr int TimerSilence = TimerSlot11;
// In the ring and the alerts of the contact event, where a line holds 55
// characters behind its date.
constexpr const char* CodeRefusedText = "Controller does not accept this computer's access code";

bool Resolved() { return g_Member.ControllerAddress[0] != '\0'; }

bool IsAddressSocket(int index) { return index >= 0 && index < g_Net.WildcardIndex; }

// A frame to the controller's kvx port through socket `index`, leaving from
// the address a join through it names, so the controller knows the sender;
// sealed with this run's nonce, the controller's last challenge and the
// next sequence number. Without keys (an empty code) nothing goes out.
// True when the frame went out (SendPeerFrame).
bool SendToController(int index, std::uint8_t type, const void* record, std::size_t size) {
    if (!Resolved() || !IsAddressSocket(index) || !g_Member.Keys.Valid) return false;
    MonitorMsg wire;
    NewWireFrame(type, record, size, &wire);
    GroupTrailer t;
    std::memcpy(t.SenderNonce, g_Member.Nonce, GroupNonceSize);
    std::memcpy(t.Echo, g_Member.Challenge, GroupNonceSize);
    t.Sequence = ++g_Member.Sequence;
    SealGroupFrame(&wire, g_Member.Keys, t);
    return SendPeerFrame(SocketAddressText(index), g_Member.ControllerAddress, index, &wire,
                         sizeof wire);
}

// The controller as failed proofs count it.
bool ControllerBlocked() {
    char name[SenderKeySize];
    std::snprintf(name, sizeof name, "udp:%s", g_Member.ControllerAddress);
    return IsSenderBlocked(name);
}

// A join that cannot go out for a reason that stays, not a full send
// queue: this computer's name gives an address (as a loopback one from a
// "127.0.1.1 <name>" line of /etc/hosts) from which the controller cannot
// be reached. Once no address is left to join from, it is said once, on
// standard error and in the ring, with the system's words; the joins go on.
void NoteJoinNotSent(int index, int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR) return;
    const int addresses = g_Member.ControllerInterface >= 0 ? 1 : g_Member.JoinCount;
    if (++g_Member.JoinsFailedInARow < addresses || g_Member.JoinFailureSaid) return;
    g_Member.JoinFailureSaid = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Warning: cannot send to the UPS group controller %s from %s: %s. This "
                  "computer's name must give its address on the controller's network "
                  "(/etc/hosts).\n",
                  g_Member.ControllerAddress, SocketAddressText(index), std::strerror(error));
    SayOnStandardError(text);
    char line[EventLineSize];
    std::snprintf(line, sizeof line, "Cannot send to %s: %s", g_Member.ControllerAddress,
                  std::strerror(error));
    RecordEventText(line, 0, 0, RingCritical);
}

void SendJoinGroup(int index) {
    g_Member.JoinUnanswered = true;
    std::memcpy(g_Member.JoinEcho, g_Member.Challenge, GroupNonceSize);
    JoinRecord r;
    std::memset(&r, 0, sizeof r);
    CopyText(r.Address, sizeof r.Address, SocketAddressText(index));
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(g_Net.KvxPort));
    std::memcpy(r.Port, port, strnlen(port, sizeof r.Port));
    if (SendToController(index, MsgJoinGroup, &r, sizeof r)) g_Member.JoinsFailedInARow = 0;
    else if (Resolved() && IsAddressSocket(index) && g_Member.Keys.Valid)
        NoteJoinNotSent(index, errno);
}

// The contact part of a push: joins slow down, the watchdog stops, and a
// first or restored contact is announced.
void NoteControllerHeard() {
    // While forged tables keep the short MAC shut, tables come only with
    // the pushes a join brings: join as often as when unanswered.
    StartTimer(TimerJoin, ControllerBlocked() ? JoinRetrySeconds : JoinQuietSeconds);
    StopTimer(TimerSilence);
    if (g_Member.ControllerContact == ContactMade) return;
    RaiseEvent(EventControllerContact);
    if (g_Member.ControllerContact == ContactLost) ++g_EventRing.Counters.AlarmChanges;
    g_Member.ControllerContact = ContactMade;
}

// Only states a controller can have: off, warning, critical, and "not
// known yet" for the link alarm.
bool IsValidTable(const AlarmTable& t) {
    for (int n = 0; n < AlarmCount; ++n) {
        const std::uint8_t s = t.AlarmState[n];
        if (s > SeverityCritical && !(n == AlarmCommFailure && s == SeverityLinkUnknown))
            return false;
    }
    return true;
}

std::uint8_t SenderFlags(int slot) {
    char address[INET_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (!Resolved() || !GetSlotSenderAddress(slot, address, sizeof address, &port) ||
        port != g_Net.KvxPort || std::strcmp(address, g_Member.ControllerAddress) != 0)
        return SourceNetwork;
    return PeerMark;
}

// Another run of the controller: this member begins anew with a fresh
// nonce (pushes of any earlier run never echo it) and joins at once,
// echoing the new run's challenge.
void FollowAnew(const GroupTrailer& t) {
    NewGroupNonce(g_Member.Nonce, sizeof g_Member.Nonce);
    g_Member.Following = false;
    g_Member.InGroup = false;
    g_Member.VouchedSequence = 0;
    std::memcpy(g_Member.Challenge, t.Challenge, GroupNonceSize);
    g_Member.JoinWanted = true;
    // Authentic: the controller has this member's code.
    g_Member.JoinUnanswered = false;
    g_Member.CodeRefusalSaid = false;
}

// A push 3: the code it carries, encrypted, goes into the record for the
// handler; the tag of the table behind it is kept; a challenge the last
// join did not echo brings a join at once.
bool TakeCodePush(const MonitorMsg& wire, std::uint8_t* payload) {
    AccessCodePair pair = {};
    if (!TakeCodeBox(wire, g_Member.Keys, pair.NewCode)) return false;
    std::memcpy(pair.CurrentCode, pair.NewCode, sizeof pair.CurrentCode);
    std::memcpy(payload, &pair, sizeof pair);
    const auto* tag = reinterpret_cast<const std::uint8_t*>(&wire) + TableTagOffset;
    const std::uint8_t none[GroupTagSize] = {};
    g_Member.VouchedSequence = SameBytes(tag, none, GroupTagSize) ? 0 : g_Member.LastHeard + 1;
    std::memcpy(g_Member.VouchedTag, tag, GroupTagSize);
    g_Member.ReportAfterTable = true;
    if (!SameBytes(g_Member.Challenge, g_Member.JoinEcho, GroupNonceSize))
        g_Member.JoinWanted = true;
    return true;
}

// A push from the controller's address and kvx port that fails the
// authenticator while a join waits for its answer: the controller answers
// a join it cannot open (another code) with a push under its own code (or
// a forger sent it). Said once, on standard error and as the contact
// event, until an authentic push comes again; nothing else follows from
// it: the joins go on, the code stays.
bool SayCodeRefused() {
    if (!g_Member.JoinUnanswered || g_Member.CodeRefusalSaid) return false;
    g_Member.CodeRefusalSaid = true;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Warning: the UPS group controller %s does not accept this computer's access "
                  "code. Run install.kvx with the controller's access code.\n",
                  g_Member.ControllerAddress);
    SayOnStandardError(text);
    NotifyEventWithText(EventControllerLost, CodeRefusedText);
    return true;
}

// 3, 81 and 102: a valid authenticator that echoes this member's nonce,
// from the controller run followed with a higher sequence number (or the
// first of a run once this member began anew).
bool AdmitPush(int slot, std::uint8_t type, const MonitorMsg& wire, std::uint8_t* payload) {
    GroupTrailer t;
    if (!OpenGroupFrame(wire, g_Member.Keys, &t)) {
        if (SayCodeRefused()) CountFailedGroupProof(slot);
        else RefuseGroupDatagram(slot, true);
        return false;
    }
    if (!SameBytes(t.Echo, g_Member.Nonce, GroupNonceSize)) {
        RefuseGroupDatagram(slot, false);
        return false;
    }
    if (g_Member.Following && !SameBytes(t.SenderNonce, g_Member.ControllerNonce, GroupNonceSize)) {
        FollowAnew(t);
        return false;
    }
    if (g_Member.Following && t.Sequence <= g_Member.LastHeard) {
        RefuseGroupDatagram(slot, false);
        return false;
    }
    g_Member.Following = true;
    std::memcpy(g_Member.ControllerNonce, t.SenderNonce, GroupNonceSize);
    g_Member.LastHeard = t.Sequence;
    std::memcpy(g_Member.Challenge, t.Challenge, GroupNonceSize);
    return type != MsgSetAccessCode || TakeCodePush(wire, payload);
}

// The table a push 3 announced, by its full tag.
bool IsVouchedTable(const MonitorMsg& wire, std::uint64_t sequence) {
    if (g_Member.VouchedSequence == 0 || sequence != g_Member.VouchedSequence) return false;
    std::uint8_t tag[GroupTagSize];
    AlarmTableTag(wire, g_Member.Keys, g_Member.Nonce, g_Member.ControllerNonce, sequence, tag);
    return SameBytes(tag, g_Member.VouchedTag, GroupTagSize);
}

// The alarm table: the table a push 3 announced, or one whose short MAC
// fits the next sequence number with this low byte; the short MAC only
// while the controller's address is not blocked for failing it.
bool AdmitTable(int slot, const MonitorMsg& wire) {
    if (!g_Member.Following) {
        RefuseGroupDatagram(slot, false);
        return false;
    }
    const std::uint64_t sequence = AlarmTableSequence(wire, g_Member.LastHeard);
    if (!IsVouchedTable(wire, sequence)) {
        if (ControllerBlocked()) {
            // Tables now come only with the pushes a join brings: the next
            // join within the retry spacing.
            if (IsTimerRunning(TimerJoin) &&
                g_Timers[TimerJoin].Due - MonotonicTime() > JoinRetrySeconds)
                StartTimer(TimerJoin, JoinRetrySeconds);
            return false;
        }
        if (!CheckAlarmTableMac(wire, g_Member.Keys, g_Member.Nonce, g_Member.ControllerNonce,
                                sequence)) {
            RefuseGroupDatagram(slot, true);
            return false;
        }
    }
    g_Member.LastHeard = sequence;
    if (sequence >= g_Member.VouchedSequence) g_Member.VouchedSequence = 0;
    // Tables go only to the members in the controller's table: after a
    // join, the controller now takes this member's reports, and learns its
    // countdown (or its lead, before any failure) at once.
    g_Member.InGroup = true;
    if (g_Member.ReportAfterTable) {
        g_Member.ReportAfterTable = false;
        g_Member.PendingReport = CountdownIdleMinutes;
    }
    return true;
}

// What comes from the controller's address and kvx port as a push is
// taken only when authentic and fresh; then its socket is the one served.
bool Admit(int slot, std::uint8_t* payload, std::uint8_t flags) {
    const int type = SlotMessageType(slot);
    if (flags != PeerMark || (type != MsgAlarmTable && type != MsgSetAccessCode &&
                              type != MsgOrderedShutdown && type != MsgShutdownNow))
        return true;
    if (!g_Member.Keys.Valid) return false;
    MonitorMsg wire;
    WireFrame(static_cast<std::uint8_t>(type), payload, &wire);
    const bool ok = type == MsgAlarmTable
                        ? AdmitTable(slot, wire)
                        : AdmitPush(slot, static_cast<std::uint8_t>(type), wire, payload);
    const int index = SlotSocketIndex(slot);
    if (ok && IsAddressSocket(index)) g_Member.ControllerInterface = index;
    if (ok) {
        g_Member.JoinUnanswered = false;
        g_Member.CodeRefusalSaid = false;
    }
    return ok;
}

// At intake, before any limit on the controller's address: a push with
// its full authenticator right under this member's keys, or the table a
// push 3 announced (Admit then decides whether it is fresh). A table on
// its short MAC alone is not counted here: it stays under the limit on
// failed proofs.
bool IsAuthenticPush(int slot, const std::uint8_t* payload) {
    const int type = SlotMessageType(slot);
    if (!payload || !g_Member.Keys.Valid || SenderFlags(slot) != PeerMark) return false;
    MonitorMsg wire;
    WireFrame(static_cast<std::uint8_t>(type), payload, &wire);
    if (type == MsgAlarmTable)
        return g_Member.Following &&
               IsVouchedTable(wire, AlarmTableSequence(wire, g_Member.LastHeard));
    GroupTrailer t;
    return (type == MsgSetAccessCode || type == MsgOrderedShutdown || type == MsgShutdownNow) &&
           OpenGroupFrame(wire, g_Member.Keys, &t);
}

int OnlySocket() { return g_Member.ControllerInterface; }

void SocketsOpened() {
    g_Member.ControllerInterface = -1;
    g_Member.JoinCursor = 0;
    ResolveController();
    BuildJoinOrder();
}

// The controller's pushes; Admit checks the sender and the authenticator.
bool FromController(std::uint8_t type) {
    return type == MsgAlarmTable || type == MsgSetAccessCode || type == MsgOrderedShutdown ||
           type == MsgShutdownNow;
}

bool Unanswered(std::uint8_t type) {
    return type == MsgAlarmTable || type == MsgSetAccessCode || type == MsgOrderedShutdown;
}

// What a report says now: the minutes the countdown shows, 0 once the
// shutdown has begun, "no countdown" (1000) outside one.
int ReportMinutes() {
    if (g_EventRing.Counters.ShutdownBegun) return 0;
    const int m = g_Countdown.MinutesToShutdown;
    return m >= 0 && m < CountdownIdleMinutes ? m : CountdownIdleMinutes;
}

// The report: at once when one waits (a new minute, a join taken), and
// again every ReportAgainTenths while the countdown runs, or while the
// table is critical once the shutdown has begun (so the controller stops
// sending 102). One that could not be sent goes at the next pass.
void SendDueReport() {
    if (!g_Member.InGroup) return;
    const long long now = MonotonicTenths();
    const int minutes = ReportMinutes();
    const bool repeat = minutes != CountdownIdleMinutes &&
                        (minutes != 0 || g_Shutdown.TableCritical) && now >= g_Member.NextReportAt;
    if (g_Member.PendingReport < 0 && !repeat) return;
    if (!SendCountdownReport(minutes)) return;
    g_Member.PendingReport = -1;
    g_Member.NextReportAt = now + ReportAgainTenths;
}

// At the end of every socket poll: the join and the report that wait.
void RunMemberStep() {
    if (g_Member.JoinWanted) {
        g_Member.JoinWanted = false;
        JoinNextInterface();
    }
    SendDueReport();
}

void OnRescanTimer(std::uint8_t*, int, int) { StartTimer(TimerMemberScan, 0); }

}  // namespace

const GroupSide g_MemberGroup = {
    .ReadGroupFile = ReadGroupFile,
    .HandleMessage = nullptr,
    .RunStep = RunMemberStep,
    .SenderFlags = SenderFlags,
    .OnlySocket = OnlySocket,
    .SocketsOpened = SocketsOpened,
    .SocketsClosing = SendLeaveGroup,
    .Unanswered = Unanswered,
    .Start = StartMember,
    .Admit = Admit,
    .Authentic = IsAuthenticPush,
    .FromPeer = FromController,
};

bool ResolveController() {
    if (Resolved()) return true;
    GroupFile& group = g_Monitor.Group;
    char host[sizeof group.ControllerHost + 1] = {};
    std::memcpy(host, group.ControllerHost, sizeof group.ControllerHost);
    char address[INET_ADDRSTRLEN] = {};
    if (IsDottedQuad(host)) {
        CopyText(address, sizeof address, host);
    } else {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (host[0] != '\0' && getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            sockaddr_in a;
            std::memcpy(&a, found->ai_addr, sizeof a);
            inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
        }
        if (found) freeaddrinfo(found);
    }
    if (address[0] == '\0') {
        // Once: the name is tried again at every join tick, silently.
        if (!g_Member.ResolveNoted) {
            char line[EventLineSize];
            std::snprintf(line, sizeof line, "Can not resolve %s", host);
            RecordEventText(line, 0, 0, RingCritical);
            g_Member.ResolveNoted = true;
        }
        return false;
    }
    CopyText(g_Member.ControllerAddress, sizeof g_Member.ControllerAddress, address);
    std::memset(group.ControllerHost, 0, sizeof group.ControllerHost);
    CopyText(group.ControllerHost, sizeof group.ControllerHost, address);
    // The group's field in the system information names the controller's network.
    char prefix[AddressTextSize] = {};
    GetNetworkPrefix(address, prefix);
    static_assert(sizeof group.GroupName == sizeof prefix);
    std::memset(group.GroupName, 0, sizeof group.GroupName);
    CopyText(group.GroupName, sizeof group.GroupName, prefix);
    return true;
}

void BuildJoinOrder() {
    g_Member.JoinCount = 0;
    g_Member.JoinsFailedInARow = 0;
    g_Member.JoinCursor = 0;
    const int count = g_Net.WildcardIndex < 0 ? 0 : g_Net.WildcardIndex;
    char prefix[AddressTextSize] = {};
    if (Resolved()) GetNetworkPrefix(g_Member.ControllerAddress, prefix);
    // The controller's own network first, then the others in index order.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0;
             i < count && g_Member.JoinCount < static_cast<int>(std::size(g_Member.JoinOrder));
             ++i) {
            const bool same = prefix[0] != '\0' && std::strcmp(g_Net.Prefixes[i], prefix) == 0;
            if (same == (pass == 0)) g_Member.JoinOrder[g_Member.JoinCount++] = i;
        }
    }
}

void JoinNextInterface() {
    if (g_Member.ControllerInterface >= 0) {
        g_Member.JoinCursor = 0;
        SendJoinGroup(g_Member.ControllerInterface);
        return;
    }
    if (g_Member.JoinCount <= 0) return;
    if (g_Member.JoinCursor >= g_Member.JoinCount) g_Member.JoinCursor = 0;
    SendJoinGroup(g_Member.JoinOrder[g_Member.JoinCursor]);
    g_Member.JoinCursor = (g_Member.JoinCursor + 1) % g_Member.JoinCount;
}

bool SendCountdownReport(int minutes) {
    if (g_Member.ControllerInterface < 0) return false;
    CountdownReport r;
    r.MinutesLeft = static_cast<std::uint16_t>(minutes);
    r.ShutdownLead = static_cast<std::uint16_t>(ShutdownLeadSeconds());
    return SendToController(g_Member.ControllerInterface, MsgCountdownReport, &r, sizeof r);
}

void SendLeaveGroup() {
    if (g_Member.ControllerInterface < 0) return;
    SendToController(g_Member.ControllerInterface, MsgLeaveGroup, nullptr, 0);
}

void StartMember() {
    SetTimerHandler(TimerMemberScan, ScanAlarms);
    SetTimerHandler(TimerRescan, OnRescanTimer);
    SetTimerHandler(TimerMemberCountdown, RunMemberCountdown);
    SetTimerHandler(TimerOrdered, RunOrderedShutdown);
    SetTimerHandler(TimerJoin, OnJoinTimer);
    SetTimerHandler(TimerSilence, OnControllerSilentTimer);
    const bool noted = g_Member.ResolveNoted;
    const MemberState fresh = {};
    g_Member = fresh;
    g_Member.ResolveNoted = noted;
    g_Member.ControllerInterface = -1;
    g_Member.PendingReport = -1;
    g_Member.ControllerContact = ContactNever;
    g_Member.Keys = DeriveGroupKeys(g_Monitor.Config.AccessCode);
    NewGroupNonce(g_Member.Nonce, sizeof g_Member.Nonce);
    ResetMemberCountdown();
    g_UpsClass = UpsClassNoLink;
    StartTimer(TimerJoin, 0);
}

void AdoptAccessCode(const std::uint8_t* scrambledCode) {
    if (std::memcmp(g_Monitor.Config.AccessCode, scrambledCode, AccessCodeSize) == 0) return;
    std::memcpy(g_Monitor.Config.AccessCode, scrambledCode, AccessCodeSize);
    // Kept, so that the member still knows its group after a restart (a
    // failed save leaves the new code in force until then).
    SaveConfig();
    g_Member.Keys = DeriveGroupKeys(g_Monitor.Config.AccessCode);
    // Logins made with another code end with it.
    ClearSenders();
    g_Member.JoinWanted = true;
}

void StoreAlarmTable(const std::uint8_t* payload) {
    AlarmTable t;
    std::memcpy(&t, payload, sizeof t);
    if (!IsValidTable(t)) return;
    NoteControllerHeard();
    // A controller that has not read its UPS yet tells nothing of the power.
    if (t.AlarmState[AlarmCommFailure] == SeverityLinkUnknown) return;
    if (t.SentAt != 0) {
        g_Scan.TableClockOffset = static_cast<std::time_t>(t.SentAt) - MonitorTime();
        t.SentAt = static_cast<std::int32_t>(g_Scan.TableClockOffset);
    }
    g_Alarms.Current = t;
    StartTimer(TimerMemberScan, 0);
}

void OnJoinTimer(std::uint8_t*, int, int) {
    // Networking off (group role 2 or 3): no controller to join or watch.
    if (!g_Monitor.NetworkingOn) return;
    // A controller whose name did not resolve is looked up again.
    if (!Resolved() && ResolveController()) BuildJoinOrder();
    g_Member.JoinWanted = true;
    StartTimer(TimerJoin, JoinRetrySeconds);
    if (g_Member.ControllerContact != ContactLost && !IsTimerRunning(TimerSilence))
        StartTimer(TimerSilence, SilenceSeconds);
}

void OnControllerSilentTimer(std::uint8_t*, int, int) {
    RaiseEvent(EventControllerLost);
    ++g_EventRing.Counters.AlarmChanges;
    g_Member.ControllerContact = ContactLost;
}

}  // namespace kvx
