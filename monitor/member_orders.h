// The group's members as the controller's countdown knows them: one record
// per entry of the computers table with what the member told (its lead, the
// deadline its countdown reports give) and where its order to go down now
// (102) stands, from the order to its answer; and the deadlines they make.
#pragma once
#include <cstdint>
#include <ctime>

#include "wire/catalogue_records.h"
#include "wire/segment_records.h"

namespace kvx {

// Where a member's order to go down now stands in the failure.
enum class OrderStage : std::uint8_t {
    None,       // not told to go down
    Ordered,    // told to go down now; its lead counts from the last 102 sent
    Answered,   // answered a 102: its shutdown runs, its lead from the answer
    GoingDown,  // reported its shutdown begun: its lead from that report
};

struct MemberOrder {
    // In the group now (one not in it is still fed by the UPS).
    std::uint8_t Joined;
    // Seconds it needs to shut down, as its last report gave them; 0
    // before one came.
    std::uint16_t Lead;
    // What its countdown reports give: when it will be down (monotonic); 0
    // none.
    std::time_t ReportedDeadline;
    OrderStage Stage;
    // A 102 is to go out, and again until it is answered: the order of the
    // stage, or a power command's outside any failure. One out of the group
    // waits until it joins.
    std::uint8_t Pending;
    // A 102 of the pending order went out; when the next goes while it is
    // unanswered; the group's sequence number of its first.
    std::uint8_t Sent;
    std::time_t AgainAt;
    std::uint64_t FirstSequence;
    // Ordered: when it was told (its first 102 sent, or the order itself
    // until one was). Its lead counts from LeadFrom: the last 102 sent until
    // it answers (a lost one gave it nothing), then its answer or the
    // report of its shutdown begun.
    std::time_t OrderedAt;
    std::time_t LeadFrom;
};

extern MemberOrder g_MemberOrders[ComputerTableEntries];

// Seconds between the 102s sent to a member that has not answered.
constexpr long MemberOrderAgainSeconds = 3;

// Start-up: nothing known of any member.
void ClearMemberOrders();
// An entry of the computers table after this computer's.
bool IsMemberEntry(int entry);

// The seconds a member needs to shut down: the lead of its last report, or,
// before it reported one, the longest the group's timing lets a member
// take (no member may need longer than the controller's whole shutdown
// time: delay, countdown and lead).
long MemberLead(int entry);
// The member's deadline: the earlier of what its reports give and, once it
// is told to go down, its lead from LeadFrom. 0 none.
std::time_t MemberDeadline(int entry);
// The same with the lead of a member told to go down counted from its
// first 102 until it answers: what it surely needs. The 102s sent again to
// a member that stays silent add seconds only to MemberDeadline.
std::time_t MemberFirmDeadline(int entry);
// Told to go down in this failure, or known to be going down.
bool IsMemberOrdered(int entry);
// Its shutdown runs: it answered a 102 or reported 0 minutes.
bool IsMemberGoingDown(int entry);

// When a member's datagram came or a 102 went to it, for the deadline it
// gives: the end of the second it happened in (the whole-second clock may
// read up to a second early), so that the deadline is never earlier than
// the member's own.
std::time_t HeardAt();

// A 102 to be sent (a power command's order), outside the stages.
void MarkMemberOrder(int entry);
// Told to go down now: sent 102 until it answers, its lead from now.
void OrderMemberDown(int entry);
// Its shutdown runs from `at`: no more 102 to it, in this failure and later
// ones while the same run of it is in the group. `stage` is Answered or
// GoingDown. False when it was known to be going down already.
bool MemberGoesDown(int entry, OrderStage stage, std::time_t at);
// A countdown report's deadline (minutes and lead) heard now: taken when it
// is earlier than the one held. nullptr or "no countdown" clears it.
void TakeReportedDeadline(int entry, const CountdownReport* report);
// The lead a report gives (kept for any failure to come); true when it
// changed.
bool TakeReportedLead(int entry, long lead);
// The failure is over: a member out of the group is no longer to be told
// to go down when it joins, no 102 goes out again, and the next failure
// orders anew; except for a member known to be going down, which stays so.
// What its reports gave goes with a member's order.
void ForgetMemberOrders();
// What the members' reports gave, for those not told to go down.
void ClearReportedDeadlines();
// Whether the member of the entry is in the group. Called for each new run
// of the member that joins, and for its leave: what was known of an earlier
// run going down no longer holds; the failure under way keeps its order
// (ForgetMemberOrders ends it).
void SetMemberJoined(int entry, bool joined);

// The next member in the group whose 102 is due, or -1: a new order, or
// one unanswered for MemberOrderAgainSeconds (members in turn). It counts
// as sent now; `first` tells whether it is the order's first. A member
// marked for an order is sent it again until it answers, reports its
// shutdown begun, or the failure is over.
int TakeMemberShutdown(bool* first = nullptr);
// The group's sequence number the order's first 102 went out with: its
// answers carry that one or a later one.
void SetMemberOrderSequence(int entry, std::uint64_t sequence);
// The 102 TakeMemberShutdown gave could not be sent: due again at once.
void MemberShutdownNotSent(int entry);
// True when an answer with the group's sequence number `sequence` answers
// a 102 of the member's order under way (`lastSent`: the highest number
// sent to the member since).
bool AnswersMemberOrder(int entry, std::uint64_t sequence, std::uint64_t lastSent);

}  // namespace kvx
