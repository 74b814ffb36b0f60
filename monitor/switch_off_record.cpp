#include "monitor/switch_off_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/segments.h"
#include "upslink/link_host.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

struct HeldSwitchOffs {
    // What kvx.off holds: the orders of this run and of the runs before it.
    SwitchOffRecord Record = {};
    // The orders an earlier run left under way, as read at start: this run
    // orders no segment's switch-off later than they.
    SwitchOffEntry Earlier[MaxSegments] = {};
    // The order on its way to the UPS (-1: none), the entry it replaced,
    // and the earlier run's order it sends again (-1: none).
    int OrderSegment = -1;
    SwitchOffEntry Replaced = {};
    long OrderDelay = 0;
    int Resent = -1;
    // Per segment, the earlier run's order sent again as the link answers:
    // 0 not yet, 1 on its way, 2 done (taken, refused, or its moment gone).
    std::uint8_t EarlierResend[MaxSegments] = {};
    bool WriteFailing = false;
};

HeldSwitchOffs g_held;

bool ValidSegment(int segment) { return segment >= 0 && segment < MaxSegments; }

long long HoldEnd(const SwitchOffEntry& e) {
    return static_cast<long long>(e.OffAt) + e.OffPeriod + SwitchOffHoldMargin;
}

// Clears the entries whose hold has ended; true when one was cleared.
bool Prune(SwitchOffEntry* entries, std::time_t now) {
    bool cleared = false;
    for (int s = 0; s < MaxSegments; ++s) {
        if (entries[s].OffAt == 0 || HoldEnd(entries[s]) > now) continue;
        entries[s] = SwitchOffEntry{};
        cleared = true;
    }
    return cleared;
}

bool AnyEntry(const SwitchOffEntry* entries) {
    for (int s = 0; s < MaxSegments; ++s)
        if (entries[s].OffAt != 0) return true;
    return false;
}

// Tests without a program path keep it in memory only.
bool RecordPath(char* path, std::size_t size) {
    return g_Monitor.ProgramPath[0] != '\0' && MakeProgramFileName(path, size, SwitchOffFileSuffix);
}

void RemoveRecordFile(const char* path) {
    if (RemoveFile(path) == FileOk) FlushDirectoryOf(path);
}

// The file follows memory: written afresh and flushed (never through a
// link planted in its place) while a switch-off is held, removed when none
// is. What is over goes first: every entry written is under way at its
// write, as the check at start requires.
void Save(std::time_t now) {
    SwitchOffRecord& r = g_held.Record;
    Prune(r.Entries, now);
    char path[PathSize];
    if (!RecordPath(path, sizeof path)) return;
    if (!AnyEntry(r.Entries)) {
        RemoveRecordFile(path);
        return;
    }
    std::memcpy(r.Mark, SwitchOffRecordMark, sizeof r.Mark);
    r.WrittenAt = static_cast<std::int32_t>(now);
    r.Reserved = 0;
    r.Sum = SwitchOffRecordSum(r);
    const bool written = WriteNewFileBytes(path, &r, sizeof r, 0600) == FileOk;
    ReportWriteFailure(written, &g_held.WriteFailing, "Switch-off record not written");
}

// Drops what is over; the file follows when something was.
void PruneNow(std::time_t now) {
    Prune(g_held.Earlier, now);
    if (Prune(g_held.Record.Entries, now)) Save(now);
}

std::int32_t Bounded(long value, long most) {
    if (value < 0) return 0;
    return static_cast<std::int32_t>(value > most ? most : value);
}

bool Touches(int entry, int segment) { return segment == 0 || entry == 0 || entry == segment; }

// Seconds until the earlier run's order of the segment's entry switches it
// off, what is over pruned already; -1 none, or its moment has come.
long EarlierLeft(int segment, std::time_t now) {
    const SwitchOffEntry& e = g_held.Earlier[segment];
    return e.OffAt > now ? static_cast<long>(e.OffAt - now) : -1;
}

}  // namespace

std::uint32_t SwitchOffRecordSum(const SwitchOffRecord& record) {
    SwitchOffRecord copy = record;
    copy.Sum = 0;
    std::uint8_t bytes[sizeof copy];
    std::memcpy(bytes, &copy, sizeof copy);
    std::uint32_t sum = 2166136261u;
    for (const std::uint8_t b : bytes) {
        sum ^= b;
        sum *= 16777619u;
    }
    return sum;
}

int CheckSwitchOffRecord(const void* bytes, long size, std::time_t now, SwitchOffRecord* out) {
    if (!bytes || !out || size != static_cast<long>(sizeof(SwitchOffRecord)))
        return SwitchOffRecordCorrupt;
    SwitchOffRecord r;
    std::memcpy(&r, bytes, sizeof r);
    if (std::memcmp(r.Mark, SwitchOffRecordMark, sizeof r.Mark) != 0 || r.Reserved != 0 ||
        r.Sum != SwitchOffRecordSum(r))
        return SwitchOffRecordCorrupt;
    const long long written = r.WrittenAt;
    if (written > static_cast<long long>(now) + SwitchOffClockSlack) return SwitchOffRecordCorrupt;
    bool held = false;
    for (SwitchOffEntry& e : r.Entries) {
        const bool reserved = e.Reserved[0] != 0 || e.Reserved[1] != 0 || e.Reserved[2] != 0;
        if (e.OffAt == 0) {
            if (e.OffPeriod != 0 || e.Taken != 0 || reserved) return SwitchOffRecordCorrupt;
            continue;
        }
        const long long offAt = e.OffAt;
        // An entry's moment may lie before the write (a later order's write
        // keeps it through its off period), but its hold not.
        if (reserved || e.Taken > 1 || e.OffPeriod < 0 || e.OffPeriod > SwitchOffLongestPeriod ||
            HoldEnd(e) <= written || offAt - written > SwitchOffLongestDelay ||
            offAt - static_cast<long long>(now) > SwitchOffLongestDelay)
            return SwitchOffRecordCorrupt;
        if (HoldEnd(e) <= now) e = SwitchOffEntry{};
        else held = true;
    }
    *out = r;
    return held ? SwitchOffRecordHeld : SwitchOffRecordStale;
}

void ForgetSwitchOffRecord() { g_held = HeldSwitchOffs{}; }

int LoadSwitchOffRecord(long* heldFor) {
    ForgetSwitchOffRecord();
    char path[PathSize];
    if (!RecordPath(path, sizeof path)) return SwitchOffRecordMissing;
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0 && errno == ENOENT) return SwitchOffRecordMissing;
    // One byte more than the record: a longer file is no record either.
    std::uint8_t bytes[sizeof(SwitchOffRecord) + 1];
    long got = 0;
    while (fd >= 0 && got < static_cast<long>(sizeof bytes)) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    if (fd >= 0) close(fd);
    const std::time_t now = MonitorTime();
    SwitchOffRecord r;
    const int result = fd < 0 ? SwitchOffRecordCorrupt : CheckSwitchOffRecord(bytes, got, now, &r);
    if (result != SwitchOffRecordHeld) {
        RemoveRecordFile(path);
        if (result == SwitchOffRecordCorrupt)
            RecordEventText("Unsound switch-off record ignored and removed", 0, 0, SeverityWarning);
        return result;
    }
    g_held.Record = r;
    std::memcpy(g_held.Earlier, r.Entries, sizeof g_held.Earlier);
    long long until = 0;
    for (const SwitchOffEntry& e : r.Entries)
        if (e.OffAt != 0 && HoldEnd(e) > until) until = HoldEnd(e);
    if (heldFor) *heldFor = static_cast<long>(until - static_cast<long long>(now));
    RecordEventText("Switch-off ordered before the restart held", 0, 0, SeverityWarning);
    return result;
}

void NoteSwitchOffOrdering(int segment, long delaySeconds, long offSeconds) {
    if (!ValidSegment(segment)) return;
    const std::time_t now = MonitorTime();
    PruneNow(now);
    g_held.OrderSegment = segment;
    SwitchOffEntry& e = g_held.Record.Entries[segment];
    g_held.Replaced = e;
    e = SwitchOffEntry{};
    g_held.OrderDelay = Bounded(delaySeconds, SwitchOffLongestDelay);
    e.OffAt = static_cast<std::int32_t>(now + g_held.OrderDelay);
    e.OffPeriod = Bounded(offSeconds, SwitchOffLongestPeriod);
    Save(now);
}

void NoteSwitchOffOutcome(int segment, int status) {
    if (!ValidSegment(segment) || segment != g_held.OrderSegment) return;
    g_held.OrderSegment = -1;
    const int resent = g_held.Resent;
    g_held.Resent = -1;
    if (status == StatusUpsIoError) return;  // the UPS may have it: held as it is
    SwitchOffEntry& e = g_held.Record.Entries[segment];
    const std::time_t now = MonitorTime();
    if (status == StatusOk) {
        // The UPS counts the delay from the command that took it, which may
        // have gone out well after the ordering (a slow line, retries).
        e.OffAt =
            std::max<std::int32_t>(e.OffAt, static_cast<std::int32_t>(now + g_held.OrderDelay));
        e.Taken = 1;
        if (resent == segment) g_held.Earlier[segment].Taken = 1;
    } else {
        e = g_held.Replaced;
    }
    Save(now);
}

void NoteSwitchOffCancelled(int segment) {
    if (!ValidSegment(segment)) return;
    for (int s = 0; s < MaxSegments; ++s) {
        if (segment != 0 && s != segment) continue;
        g_held.Record.Entries[s] = SwitchOffEntry{};
        g_held.Earlier[s] = SwitchOffEntry{};
    }
    Save(MonitorTime());
}

bool IsSwitchOffHeld(int segment) {
    PruneNow(MonitorTime());
    for (int s = 0; s < MaxSegments; ++s) {
        if (!Touches(s, segment)) continue;
        if (g_held.Record.Entries[s].OffAt != 0 || g_held.Earlier[s].OffAt != 0) return true;
    }
    return false;
}

long HeldWholeOutputSeconds() {
    const std::time_t now = MonitorTime();
    PruneNow(now);
    const SwitchOffEntry& e = g_held.Record.Entries[0];
    if (e.OffAt == 0) return -1;
    return e.OffAt > now ? static_cast<long>(e.OffAt - now) : 0;
}

long DelayWithinEarlierOrder(int segment, long delaySeconds) {
    g_held.Resent = -1;
    if (!ValidSegment(segment)) return delaySeconds;
    const std::time_t now = MonitorTime();
    PruneNow(now);
    // The earliest of the earlier run's orders that cut this segment.
    int earliest = -1;
    for (const int s : {segment, 0}) {
        const SwitchOffEntry& e = g_held.Earlier[s];
        if (e.OffAt != 0 && (earliest < 0 || e.OffAt < g_held.Earlier[earliest].OffAt))
            earliest = s;
    }
    if (earliest < 0) return delaySeconds;
    const SwitchOffEntry& e = g_held.Earlier[earliest];
    // Not known to have reached the UPS (that run ended on its way, or the
    // line lost it): an order taken that ends no later settles it.
    if (!e.Taken) g_held.Resent = earliest;
    if (static_cast<long long>(now) + delaySeconds <= e.OffAt) return delaySeconds;
    // The UPS took it: it stands, and the output goes off at its moment.
    if (e.Taken) return -1;
    // Sent again for its moment. One whose moment has gone bounds nothing:
    // the UPS acted on it already or never had it, and sent now it would
    // cut at once a computer whose shutdown this run has just begun; this
    // run's own order goes.
    if (e.OffAt > now) return static_cast<long>(e.OffAt - now);
    g_held.Resent = -1;
    return delaySeconds;
}

long EarlierSwitchOffSeconds(int segment) {
    if (!ValidSegment(segment)) return -1;
    const std::time_t now = MonitorTime();
    PruneNow(now);
    return EarlierLeft(segment, now);
}

bool IsEarlierSwitchOffUnderWay() {
    const std::time_t now = MonitorTime();
    PruneNow(now);
    for (int s = 0; s < MaxSegments; ++s)
        if (EarlierLeft(s, now) > 0) return true;
    return false;
}

long SecondsToEarlierCutOfThisComputer() {
    const std::time_t now = MonitorTime();
    PruneNow(now);
    long soonest = -1;
    for (int s = 0; s < MaxSegments; ++s) {
        const long left = EarlierLeft(s, now);
        if (left > 0 && IsLocalOnSegment(s) && (soonest < 0 || left < soonest)) soonest = left;
    }
    return soonest;
}

long TakeEarlierOrderToSendAgain(int segment) {
    if (!ValidSegment(segment) || g_held.EarlierResend[segment] != 0) return -1;
    const std::time_t now = MonitorTime();
    PruneNow(now);
    const SwitchOffEntry& e = g_held.Earlier[segment];
    const long left = EarlierLeft(segment, now);
    // Only the countdown's kind (no off period) goes again as the
    // countdown's order; a console's reboot or timed shutdown is held.
    if (left <= 0 || e.Taken || e.OffPeriod != 0) return -1;
    g_held.EarlierResend[segment] = 1;
    return left;
}

void NoteEarlierOrderSentAgain(int segment, int status) {
    if (!ValidSegment(segment)) return;
    // Lost on the line (or never queued): again at the link's next answer,
    // while its moment is still to come.
    g_held.EarlierResend[segment] = status == StatusUpsIoError ? 0 : 2;
}

}  // namespace kvx
