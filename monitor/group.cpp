#include "monitor/group.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "monitor/alarm_scan.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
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

void Push(int slot, std::uint8_t type, const void* record, std::size_t size) {
    const GroupMember& m = g_members[slot];
    SendPeerFrame(m.LocalAddress[0] != '\0' ? m.LocalAddress : nullptr, m.Address, m.Socket, type,
                  record, size);
}

void NoteTableFull(const GroupMember& m) {
    char line[EventLineSize];
    std::snprintf(line, sizeof line, "Computers table full: member %s has no entry", m.Address);
    RecordEventText(line, 0, 0, RingWarning);
}

void Join(int slot, const std::uint8_t* payload, std::uint8_t flags) {
    char sender[JoinTextSize] = {};
    if (!PeerSender(slot, flags, sender)) return;
    JoinRecord record;
    std::memcpy(&record, payload, sizeof record);
    char address[JoinTextSize];
    CopyField(address, sizeof address, record.Address, sizeof record.Address);
    if (std::strcmp(address, sender) != 0) return;
    // A join is answered with the group's access code: only a computer on
    // one of this host's own networks gets it.
    if (!IsOnLink(sender)) return;

    int m = FindMember(sender);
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
        // Entry 0 is this computer: never a member's.
        const int computer = AddComputer(e.Name, e.Address, e.Port);
        e.ComputerIndex = static_cast<std::int16_t>(computer >= 1 ? computer : -1);
        if (e.ComputerIndex < 1) NoteTableFull(e);
        else SetMemberJoined(computer, true);
    }
    GroupMember& e = g_members[m];
    e.Socket = SlotSocketIndex(slot);
    if (!GetSlotLocalAddress(slot, e.LocalAddress, sizeof e.LocalAddress)) e.LocalAddress[0] = '\0';
    SendMemberAccessCode(m);
    // Before the UPS has been read the table follows once it is.
    if (SendMemberStatus(m) == m && (g_pushCursor < 0 || g_pushCursor > m)) g_pushCursor = m;
}

void Leave(int slot, std::uint8_t flags) {
    char sender[JoinTextSize] = {};
    if (!PeerSender(slot, flags, sender)) return;
    const int m = FindMember(sender);
    if (m == MemberNone) return;
    if (g_members[m].ComputerIndex >= 1) SetMemberJoined(g_members[m].ComputerIndex, false);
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
    const int m = FindMember(sender);
    // A member without an entry in the computers table holds nothing.
    if (m == MemberNone || g_members[m].ComputerIndex < 1) return;
    CountdownReport report;
    std::memcpy(&report, payload, sizeof report);
    TakeMemberReport(g_members[m].ComputerIndex, report);
}

}  // namespace

bool ReadGroupFile() {
    char path[PathSize];
    GroupFile group = {};
    int got = 0;
    if (!MakeProgramFileName(path, sizeof path, ".grp") ||
        ReadRecords(path, &group, 0, SeekFromStart, 1, sizeof group, &got) != FileOk || got != 1) {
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
    // Joins, leaves and countdown reports get no answer.
    switch (SlotMessageType(slot)) {
        case MsgJoinGroup: Join(slot, payload, flags); break;
        case MsgLeaveGroup: Leave(slot, flags); break;
        case MsgGetMember: AnswerMemberQuery(slot, payload); break;
        case MsgCountdownReport: TakeReport(slot, payload, flags); break;
        default: break;
    }
}

int SendMemberStatus(int cursor) {
    for (int s = cursor < 0 ? 0 : cursor; s < GroupMemberCount; ++s) {
        if (!g_members[s].InUse) continue;
        AlarmTable table;
        CopyAlarmTable(&table);
        // Nothing is known of the UPS yet (a restarted controller): a table
        // now would tell the members that all is well, and cancel their
        // countdowns.
        if (!g_Scan.TableRead || table.AlarmState[AlarmCommFailure] == SeverityLinkUnknown)
            return s;
        table.SentAt = static_cast<std::int32_t>(MonitorTime());
        Push(s, MsgAlarmTable, &table, sizeof table);
        return s + 1 < GroupMemberCount ? s + 1 : -1;
    }
    return -1;
}

void SendMemberAccessCode(int slot) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return;
    AccessCodePair pair;
    std::memcpy(pair.CurrentCode, g_Monitor.Config.AccessCode, sizeof pair.CurrentCode);
    std::memcpy(pair.NewCode, g_Monitor.Config.AccessCode, sizeof pair.NewCode);
    Push(slot, MsgSetAccessCode, &pair, sizeof pair);
}

void SendMemberCountdown(int slot, std::uint16_t minutes) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return;
    Push(slot, MsgOrderedShutdown, &minutes, sizeof minutes);
}

void SendMemberShutdown(int slot) {
    if (slot < 0 || slot >= GroupMemberCount || !g_members[slot].InUse) return;
    Push(slot, MsgShutdownNow, nullptr, 0);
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
    const int ordered = TakeMemberShutdown();
    if (ordered >= 0) SendMemberShutdown(MemberOfComputer(ordered));
}

}  // namespace kvx
