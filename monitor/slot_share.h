// Which client slot a datagram takes: each sender's share, the slots kept
// for the local socket, and the slot a sender with nothing queued takes
// from the sender holding the most when every one is taken; and how much
// of a socket's send buffer answers may fill.
#pragma once
#include <cstdint>

namespace kvx {

// Client slots that only the local socket may take: a flood from the
// network never leaves a console on this host without one.
constexpr int LocalReservedSlots = 4;
// Client slots one sender may hold while its requests wait in the queue
// (a UDP sender is its address, whatever port it sends from).
constexpr int MaxSlotsPerSender = 6;

// A client slot as the share sees it.
struct SlotUse {
    bool Busy;
    bool Local;            // came through the local socket
    std::uint64_t Sender;  // the same for every slot of one sender
    // Its request waits in the queue and needs no login: it may be given up.
    bool Withdrawable;
    std::uint32_t TakenAt;  // a later slot has a later number (wrapping)
    // Its request carried its sender's valid cookie, or was a login with
    // the right code: only the sender that logged in could have sent it,
    // whatever address a forger uses.
    bool Proven;
    std::uint8_t Type;  // the request's message type
};

struct SlotChoice {
    int Slot = -1;          // -1: no slot, the datagram is dropped unanswered
    bool Withdraw = false;  // the slot's queued request is given up first, unanswered
};

// The slot for a datagram of `type` from `sender` (local: through the
// local socket; proven: it carries its sender's valid cookie, or is a
// login with the right code) among `count` slots. A sender's proven
// requests and its others are two shares: a forger that uses a logged-in
// console's address fills only the second. A sender that holds its share
// gets none, but for a request of a type it has none of waiting: that one
// takes the slot of the oldest request of the type it holds most of, two
// or more, so that a flood of one request forged from a console's address
// does not keep the console's other requests out. Otherwise the first
// free slot, but from the network only while slots for the local socket
// remain. With none of those, a sender that holds none, or two fewer than
// the sender holding the most, takes that sender's oldest queued
// request's slot (from the network, only a network sender's). A proven
// request is never given up for one that is not; a proven datagram takes
// the slot of one that is not whatever it holds (such a sender cannot
// take it back), and another proven sender's only by the rule above.
SlotChoice ChooseSlot(const SlotUse* slots, int count, std::uint64_t sender, bool local,
                      bool proven, std::uint8_t type);

// Of a socket's send buffer, what answers to the network may fill: the
// rest stays for the group's own datagrams, which an answer to an address
// whose neighbour resolution never ends (charged to the buffer for
// seconds) must never crowd out. Answers to senders that proved
// themselves (their valid cookie, a login with the right code) may fill
// more than answers to anyone. The group's datagrams have the whole
// buffer.
constexpr int AnswerShareQuarters = 1;
constexpr int ProvenAnswerShareQuarters = 2;
// True when an answer may be sent while `queued` bytes are charged to a
// send buffer of `buffer` bytes.
bool AnswerFits(long queued, long buffer, bool proven);

}  // namespace kvx
