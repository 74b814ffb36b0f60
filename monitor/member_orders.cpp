/*
 * Keeps one MemberOrder per entry of the computers table, with entry 0 (this computer) left out by
 * every accessor, and derives each member's deadlines from them. OrderMemberDown and
 * MemberGoesDown move a member through the stages. TakeReportedDeadline and TakeReportedLead store
 * what its datagrams say. TakeMemberShutdown picks, in turn, the next member owed a 102 and counts
 * it as sent; the caller then records its sequence with SetMemberOrderSequence, or calls
 * MemberShutdownNotSent if it could not send it. ForgetMemberOrders ends a failure, and
 * SetMemberJoined adjusts the stage when a member's run changes.
 */
#include "monitor/member_orders.h"

#include <algorithm>

#include "common/clock.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "monitor/segments.h"
#include "wire/config_records.h"

namespace kvx {

// Indexed by computer table entry; only ClearMemberOrders touches entry 0.
MemberOrder g_MemberOrders[ComputerTableEntries];

namespace {

// The member TakeMemberShutdown looks at first: members take turns.
int g_orderCursor = 1;

MemberOrder& At(int entry) { return g_MemberOrders[entry]; }

// The two stages in which no further 102 is owed and the lead counts from the member's own word.
bool ShutdownRuns(OrderStage s) { return s == OrderStage::Answered || s == OrderStage::GoingDown; }

// The earlier of what its reports give and its lead from `from` (0: not
// told to go down).
std::time_t EarlierOfReportAndLead(int entry, std::time_t from) {
    // Example: reported 1000, from 900 with lead 150 gives 1050, so 1000 is kept; with no report
    // (0) the 1050 is taken.
    std::time_t t = At(entry).ReportedDeadline;
    if (from != 0) {
        const std::time_t ordered = from + MemberLead(entry);
        if (t == 0 || ordered < t) t = ordered;
    }
    return t;
}

}  // namespace

void ClearMemberOrders() {
    for (MemberOrder& o : g_MemberOrders) o = MemberOrder{};
    // The turn restarts at entry 1, the first member.
    g_orderCursor = 1;
}

bool IsMemberEntry(int entry) { return entry >= 1 && entry < ComputerTableEntries; }

long MemberLead(int entry) {
    if (IsMemberEntry(entry) && At(entry).Lead != 0) return At(entry).Lead;
    const ConfigRecord& c = g_Monitor.Config;
    // Example: WinkTime 30, CountdownTime 2 and a lead of 60 give 30 + 120 + 60 = 210 seconds,
    // kept if below ShutdownLeadMax.
    const long whole = c.WinkTime + 60L * c.CountdownTime + ShutdownLeadSeconds();
    return whole < ShutdownLeadMax ? whole : ShutdownLeadMax;
}

std::time_t MemberDeadline(int entry) {
    if (!IsMemberEntry(entry)) return 0;
    const MemberOrder& o = At(entry);
    // A member not told to go down gets only its reported deadline, which may be 0.
    return EarlierOfReportAndLead(entry, o.Stage == OrderStage::None ? 0 : o.LeadFrom);
}

std::time_t MemberFirmDeadline(int entry) {
    if (!IsMemberEntry(entry)) return 0;
    const MemberOrder& o = At(entry);
    if (o.Stage != OrderStage::Ordered) return MemberDeadline(entry);
    // OrderedAt is its first 102, so resending cannot push this deadline later; before any 102
    // went out it falls back to LeadFrom.
    return EarlierOfReportAndLead(entry, o.OrderedAt != 0 ? o.OrderedAt : o.LeadFrom);
}

bool IsMemberOrdered(int entry) {
    return IsMemberEntry(entry) && At(entry).Stage != OrderStage::None;
}

bool IsMemberGoingDown(int entry) { return IsMemberEntry(entry) && ShutdownRuns(At(entry).Stage); }

// Rounds tenths up to the next whole second: 12341 gives 1235, while 12340 gives 1234.
std::time_t HeardAt() { return static_cast<std::time_t>((MonotonicTenths() + 9) / 10); }

void MarkMemberOrder(int entry) {
    if (!IsMemberEntry(entry)) return;
    MemberOrder& o = At(entry);
    // Sent and AgainAt are reset so that the next TakeMemberShutdown sends at once and reports it
    // as the first.
    o.Pending = 1;
    o.Sent = 0;
    o.AgainAt = 0;
}

void OrderMemberDown(int entry) {
    if (!IsMemberEntry(entry)) return;
    MarkMemberOrder(entry);
    MemberOrder& o = At(entry);
    o.Stage = OrderStage::Ordered;
    // Both take the order's time until the first 102 overwrites them.
    o.OrderedAt = o.LeadFrom = HeardAt();
}

bool MemberGoesDown(int entry, OrderStage stage, std::time_t at) {
    // Once its shutdown runs, a second answer or report cannot restart its lead.
    if (!IsMemberEntry(entry) || ShutdownRuns(At(entry).Stage)) return false;
    MemberOrder& o = At(entry);
    o.Stage = stage;
    o.Pending = 0;
    o.LeadFrom = at;
    return true;
}

void TakeReportedDeadline(int entry, const CountdownReport* report) {
    if (!IsMemberEntry(entry)) return;
    std::time_t& reported = At(entry).ReportedDeadline;
    if (!report || report->MinutesLeft == CountdownNone) {
        reported = 0;
        return;
    }
    // Example: heard at 1235 with 2 minutes and a lead of 45 gives 1235 + 120 + 45 = 1400.
    const std::time_t t = HeardAt() + 60L * report->MinutesLeft + report->ShutdownLead;
    // A member's deadline only moves earlier until it is cleared.
    if (reported == 0 || t < reported) reported = t;
}

bool TakeReportedLead(int entry, long lead) {
    if (!IsMemberEntry(entry) || lead < ShutdownLeadMin) return false;
    // A lead under ShutdownLeadMin is refused; one above ShutdownLeadMax is cut to it.
    const auto kept = static_cast<std::uint16_t>(lead > ShutdownLeadMax ? ShutdownLeadMax : lead);
    const bool changed = kept != At(entry).Lead;
    At(entry).Lead = kept;
    return changed;
}

void ForgetMemberOrders() {
    for (int e = 1; e < ComputerTableEntries; ++e) {
        MemberOrder& o = At(e);
        // This runs before the skip, so even a member whose shutdown runs loses its reported
        // deadline.
        if (o.Stage != OrderStage::None) o.ReportedDeadline = 0;
        if (ShutdownRuns(o.Stage)) continue;
        o.Stage = OrderStage::None;
        o.OrderedAt = o.LeadFrom = 0;
        // An order made outside a failure (a console's) still goes once.
        if (!o.Joined || o.Sent) o.Pending = 0;
        o.Sent = 0;
    }
}

void ClearReportedDeadlines() {
    for (int e = 1; e < ComputerTableEntries; ++e)
        if (At(e).Stage == OrderStage::None) At(e).ReportedDeadline = 0;
}

void SetMemberJoined(int entry, bool joined) {
    if (!IsMemberEntry(entry)) return;
    MemberOrder& o = At(entry);
    o.Joined = joined ? 1 : 0;
    // Another run, or none: the one known to be going down is gone; this
    // failure's order of it stands, and no 102 goes to the new run.
    if (ShutdownRuns(o.Stage)) o.Stage = OrderStage::Ordered;
}

int TakeMemberShutdown(bool* first) {
    // Entry 0 is this computer, so the members are entries 1 to members.
    const int members = std::min<int>(g_Segments.ComputerCount, ComputerTableEntries) - 1;
    if (members < 1) return -1;
    const std::time_t now = MonotonicTime();
    for (int i = 0; i < members; ++i) {
        // Example: with 3 members and the cursor at 3, the order is 3, 1, 2; picking 3 sets the
        // cursor to 3 % 3 + 1 = 1.
        const int e = 1 + (g_orderCursor - 1 + i) % members;
        MemberOrder& o = At(e);
        // One out of the group keeps its mark until it joins; one going
        // down needs none.
        if (ShutdownRuns(o.Stage)) o.Pending = 0;
        if (!o.Pending || !o.Joined) continue;
        // The resend spacing uses MonotonicTime, not HeardAt.
        if (o.Sent && now < o.AgainAt) continue;
        g_orderCursor = e % members + 1;
        if (first) *first = !o.Sent;
        if (o.Stage == OrderStage::Ordered) {
            // Until it answers, its lead counts from the last 102 sent.
            o.LeadFrom = HeardAt();
            if (!o.Sent) o.OrderedAt = o.LeadFrom;
        }
        o.Sent = 1;
        o.AgainAt = now + MemberOrderAgainSeconds;
        return e;
    }
    return -1;
}

void SetMemberOrderSequence(int entry, std::uint64_t sequence) {
    if (IsMemberEntry(entry)) At(entry).FirstSequence = sequence;
}

void MemberShutdownNotSent(int entry) {
    // AgainAt 0 makes it due at the next call; Sent stays set, so that call does not count it as
    // the first.
    if (IsMemberEntry(entry)) At(entry).AgainAt = 0;
}

bool AnswersMemberOrder(int entry, std::uint64_t sequence, std::uint64_t lastSent) {
    if (!IsMemberEntry(entry)) return false;
    const MemberOrder& o = At(entry);
    // A FirstSequence of 0 means none was recorded; only sequences from the first 102 up to the
    // last one sent count.
    return o.Sent && o.FirstSequence != 0 && sequence >= o.FirstSequence && sequence <= lastSent;
}

}  // namespace kvx
