// The controller's side of the UPS group: the group file, the member table,
// the group messages the socket intake hands over instead of routing them,
// and what the controller pushes to its members.
#pragma once
#include <cstdint>

#include "monitor/group_auth.h"
#include "wire/catalogue_records.h"
#include "wire/install_records.h"

namespace kvx {

constexpr int GroupMemberCount = 64;
constexpr int MemberNone = -1;

struct GroupMember {
    // Entry of the computers table, -1 when the table had no room for it.
    std::int16_t ComputerIndex;
    std::uint8_t InUse;
    // From the join, each NUL-terminated within its wire field's size
    // (the port text may fill all 5 bytes).
    char Name[JoinTextSize];
    char Address[JoinTextSize];  // dotted text, the key of the table
    char Port[JoinPortSize + 1];
    // Pushes go out through the socket the join came in on, from the
    // address the join was sent to (the one the member knows).
    int Socket;
    char LocalAddress[JoinTextSize];
    // The member's run, as its last fresh join named it; the highest
    // sequence number taken from it; the sequence number of the last push.
    std::uint8_t MemberNonce[GroupNonceSize];
    std::uint64_t LastHeard;
    std::uint64_t LastSent;
};

// Start-up: the group keys of the access code in force and this run's
// nonce. With an empty code (an old installation) no group datagram is
// taken.
void StartGroup();
// The access code changed: every member gets the new one, encrypted and
// authenticated under the keys of the code before, which a member that
// missed it may still join with until the controller restarts.
void GroupCodeChanged();

// kvx.grp's one record as it stands; false when it is missing or short.
bool LoadGroupFile(GroupFile* group);
// Reads kvx.grp into g_Monitor.Group and frees every member slot. False
// with g_Monitor.ErrorCode set: 25 when the file is missing or short, 23 for
// a role byte other than 1, 2 or 3. Only role 1 keeps networking on.
bool ReadGroupFile();

// The slot of the member with that address, or MemberNone.
int FindMember(const char* address);

// Types 35, 36, 37, 80 and 102 from the client slot `slot`; `flags` are the
// request's source flags (PeerMark for another monitor's kvx port). A
// join, leave or report counts only with a valid authenticator, and only
// when fresh: a join that names a current challenge (else it is sent one),
// a leave or report from the member run that joined, each with a sequence
// number above the last one taken. A member's answer to the 102 it was
// sent, which is that push sent back, tells that the member has the order
// and gets no answer (nor does any 102 sealed under the code); any other
// 102 is answered 1 (the controller serves none).
void HandleGroupMessage(int slot, std::uint8_t* payload, std::uint8_t flags);

// Pushes to one member (status-0 frames to its address at the kvx port,
// sealed for it). The alarm table goes to the first member in use at or
// after `cursor`; answers the cursor behind it, -1 when none was left.
int SendMemberStatus(int cursor);
// The access code, then the alarm table when the UPS has been read.
void SendMemberCodeAndTable(int slot);
void SendMemberCountdown(int slot, std::uint16_t minutes);
// False when the 102 could not be sent (no such member, a full send queue,
// no route).
bool SendMemberShutdown(int slot);

// At intake, before any limit on its sender: true for a join, leave or
// report whose authenticator is right (under the code in force, or for a
// join the code before), or a member's answer to 102 (this controller's
// own push sent back), which is then handled at once, whatever else its
// address sends. Whether it is fresh is decided when it is handled.
bool IsAuthenticGroupDatagram(int slot, const std::uint8_t* payload);

// A group datagram (either side) that failed its authenticator (which also
// counts against its sender) or came stale: dropped unanswered; the ring
// hears of it as NoteRefusedGroupMessage says.
void RefuseGroupDatagram(int slot, bool failedProof);
// One that failed its authenticator and has a ring line of its own (a
// code that differs): counted against its sender, without the guard line.
void CountFailedGroupProof(int slot);

// Every member gets the alarm table again, one per pass.
void ResetMemberPushCursor();

// The group step in every pass of the socket poll: one alarm-table push,
// one ordered-shutdown time and one shutdown order at most.
void RunGroupStep();

}  // namespace kvx
