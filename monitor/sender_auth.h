// Senders on the network that have logged in with the access code. A login
// gives its sender a cookie, which goes only to the sender's own address; a
// request that changes the monitor or makes it act must carry it, so that a
// datagram with a forged source address alone does nothing. And the senders
// that keep failing such proofs, which are not heard for a while.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int AuthorisedSenderCount = 64;
constexpr long AuthorisedSeconds = 30 * 60;

// Logs the sender in and returns its cookie, never 0; 0 when no login could
// be made (no key, or no random bytes to be had). A sender whose login still
// holds keeps its cookie: consoles log in again with every status poll
// while their other requests are on the way with the cookie they have.
std::uint32_t LoginSender(const char* key);
// True while the sender's login holds and `cookie` is the one it was given.
bool CheckSenderCookie(const char* key, std::uint32_t cookie);
// An accepted request from a logged-in sender extends its login.
void TouchSender(const char* key);
// Ends every login, and with them their cookies.
void ClearSenders();

// Failed proofs (a wrong or missing cookie, a wrong code, a group datagram
// whose authenticator fails), counted per sender: its UDP address whatever
// the port ("udp:a.b.c.d") or its local socket name ("unix:/path"). The
// ProofFailureLimit-th within ProofWindowSeconds stops the sender's gated
// requests, logins and weakly authenticated group datagrams for
// ProofBlockSeconds.
constexpr int ProofFailureLimit = 20;
constexpr long ProofWindowSeconds = 10;
constexpr long ProofBlockSeconds = 60;
constexpr int GuardedSenderCount = 128;
// The ring hears of blocked senders and refused group datagrams at most
// once in GuardLineSeconds, the two kinds together, however many senders
// there are: a line tells how many of its kind came since the last line of
// that kind and names the last sender ("Ignoring 57 senders for 60 s,
// last: a.b.c.d"); for one alone, "Ignoring a.b.c.d for 60 s: 20 failed
// proofs" or "Refused group message 35 from a.b.c.d".
constexpr long GuardLineSeconds = 60;
void NoteFailedProof(const char* name);
bool IsSenderBlocked(const char* name);
// A group datagram refused (failed or stale).
void NoteRefusedGroupMessage(const char* name, int type);
// A line of the group's own about a sender (a computer that joins with
// another code) takes the same minute: true when the ring may have it now,
// and the minute is then taken.
bool TakeGuardLineNow();
// A line of the group's own that could not have the minute waits for it:
// when a refusal or a block takes the next minute, `writer` is asked first
// and, when it writes its line (true), that line has the minute and the
// refusal or block is told by the next line of its kind. nullptr: none.
using WaitingGuardLine = bool (*)();
void SetWaitingGuardLine(WaitingGuardLine writer);
void ClearSenderGuard();

}  // namespace kvx
