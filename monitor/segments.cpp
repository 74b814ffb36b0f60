/*
 * Keeps the load segments, their run times, restart delays and computers table in g_Segments,
 * loads them from their files at start-up, and answers the requests that read or change them.
 * LoadSchedule clears the schedule's state first, then reads kvx.cmp, kvx.chl, kvx.rnt, kvx.rst
 * and the week file. PlanOrResetSchedule then either plans each schedulable segment's next
 * switch-off or rewrites every file through ResetSchedule. Set requests check the new values
 * against the live table before committing them to memory and disk. UpdateSegmentRoutes opens or
 * closes those requests to match what the attached UPS can do.
 */
#include "monitor/segments.h"

#include <cstddef>
#include <cstring>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "monitor/build_variant.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "upslink/ups_ops.h"
#include "wire/message.h"

namespace kvx {

SegmentState g_Segments;

namespace {

// The most bytes of a port text AddComputer copies.
constexpr int JoinPortBytes = 5;  // a member's port text

// Reads exactly one record of `size` bytes from the start of the program file. A short or missing
// file gives FileError because `got` is then not 1.
int ReadWhole(const char* suffix, void* buffer, int size) {
    char path[PathSize];
    int got = 0;
    if (!MakeProgramFileName(path, sizeof path, suffix)) return FileError;
    if (ReadRecords(path, buffer, 0, SeekFromStart, 1, size, &got) != FileOk || got != 1)
        return FileError;
    return FileOk;
}

// Writes bytes 0 to `size` of the program file and returns ReplaceFileRange's status unchanged.
int WriteWhole(const char* suffix, const void* buffer, int size) {
    char path[PathSize];
    if (!MakeProgramFileName(path, sizeof path, suffix)) return FileError;
    return ReplaceFileRange(path, buffer, 0, size);
}

// The part of the computers table kvx.cmp holds: all of it, or the local
// entry alone. A longer file left by a group installation keeps its tail.
int ComputerFileSize() {
    // With OneComputer, only entry 0 is read and written. Entries 1 and up stay zero in memory.
    return static_cast<int>(Build().OneComputer ? sizeof(ComputerEntry)
                                                : sizeof g_Segments.Computers);
}

int WriteComputers() { return WriteWhole(".cmp", g_Segments.Computers, ComputerFileSize()); }
int WriteRunTimes() {
    return WriteWhole(".rnt", &g_Segments.RunTimes, static_cast<int>(sizeof g_Segments.RunTimes));
}
int WriteDelays() {
    return WriteWhole(".rst", &g_Segments.Delays, static_cast<int>(sizeof g_Segments.Delays));
}
int WriteStoredTable() {
    return WriteWhole(".chl", &g_Segments.Stored, static_cast<int>(sizeof g_Segments.Stored));
}

// Texts that come from a file or the network are cut at their field's end.
void TerminateTexts(ComputerEntry& e) {
    // The last byte is overwritten even when the text fills its whole field, so a full-length text
    // loses its final character.
    e.ComputerName[ComputerTextSize - 1] = '\0';
    e.ComputerAddress[ComputerTextSize - 1] = '\0';
    e.ComputerPort[ComputerPortSize - 1] = '\0';
}

// Used by LoadSchedule to find the end of the computers table: an all-zero entry ends it.
bool IsAllZero(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Does no bounds check of its own. Callers keep `entry` below ComputerCount or pass 0.
int SegmentOf(int entry) { return g_Segments.Computers[entry].ComputerSegment; }

void SetAllRunTimesNone() {
    for (auto& m : g_Segments.RunTimes.RunMinutes) m = RunTimeNone;
}

bool IsRestartCapable(int segment) {
    return IsValidSegment(segment) && g_Segments.Live.RestartCapable[segment] != 0;
}

// Run times: a segment the UPS cannot switch has none; a schedulable one
// may have one only while no computer is on the whole output and none on
// that segment, since its switch-off does not wait for them.
bool RunTimesFit(const SegmentMinutes& m) {
    // Computed once for the whole check. For example, one computer on segment 0 rejects any run
    // time on any segment.
    const bool anyOnZero = IsAnyComputerOnSegmentZero();
    for (int s = 0; s < MaxSegments; ++s) {
        if (m.RunMinutes[s] == RunTimeNone) continue;
        if (!IsSegmentSchedulable(s)) return false;
        if (anyOnZero || SegmentHasComputer(s)) return false;
    }
    return true;
}

// The payload is copied to a local first, so a rejected request leaves RunTimes untouched. After a
// write failure, memory already holds the new times.
int SetRunTimes(std::uint8_t* payload) {
    SegmentMinutes m;
    std::memcpy(&m, payload, sizeof m);
    if (!RunTimesFit(m)) return StatusBadRequest;
    g_Segments.RunTimes = m;
    return WriteRunTimes() == FileOk ? StatusOk : StatusFileError;
}

// The entry a request names; with one computer, whatever it names.
int RequestedComputer(const ComputerEntry& req) {
    // In the one-computer build every request maps to entry 0, whatever name or address it
    // carries.
    if (Build().OneComputer) return 0;
    return FindComputer(req.ComputerName, req.ComputerAddress, req.ComputerPort);
}

// The answer overwrites the request payload with the stored entry.
int GetComputer(std::uint8_t* payload) {
    ComputerEntry req;
    std::memcpy(&req, payload, sizeof req);
    const int e = RequestedComputer(req);
    if (e < 0) return StatusBadRequest;
    std::memcpy(payload, &g_Segments.Computers[e], sizeof(ComputerEntry));
    return StatusOk;
}

int SetComputer(std::uint8_t* payload) {
    ComputerEntry req;
    std::memcpy(&req, payload, sizeof req);
    const int segment = req.ComputerSegment;
    if (!IsSegmentPresent(segment)) return StatusBadRequest;
    const int e = RequestedComputer(req);
    if (e < 0) return StatusBadRequest;
    ComputerEntry& entry = g_Segments.Computers[e];
    // Copies only the fields laid out before ComputerSegment from the request. Any fields after it
    // keep their old values.
    std::memcpy(&entry, &req, offsetof(ComputerEntry, ComputerSegment));
    TerminateTexts(entry);
    entry.ComputerSegment = static_cast<std::int16_t>(segment);
    // A segment that feeds a computer keeps no run time, and a computer on
    // the whole output admits none at all: the switch-off must wait for it.
    int status = StatusOk;
    bool runTimesChanged = false;
    // Moving a computer to segment 0 clears every run time. Moving it to segment 3 clears only
    // segment 3's.
    if (segment == 0) {
        SetAllRunTimesNone();
        runTimesChanged = true;
    } else if (g_Segments.RunTimes.RunMinutes[segment] != RunTimeNone) {
        g_Segments.RunTimes.RunMinutes[segment] = RunTimeNone;
        runTimesChanged = true;
    }
    // Both writes are attempted, and either failure reports StatusFileError.
    if (runTimesChanged && WriteRunTimes() != FileOk) status = StatusFileError;
    if (WriteComputers() != FileOk) status = StatusFileError;
    return status;
}

int SetDelays(std::uint8_t* payload) {
    RestartDelays req;
    std::memcpy(&req, payload, sizeof req);
    // This first pass rejects the whole request before anything reaches the UPS.
    for (int s = 0; s < MaxSegments; ++s)
        if (req.DelaySeconds[s] != 0 && !IsRestartCapable(s)) return StatusBadRequest;
    for (int s = 0; s <= LastSegment(); ++s) {
        if (!IsRestartCapable(s)) continue;
        // The delays already sent stay in the UPS.
        const int status = SetSegmentRestartDelay(s, req.DelaySeconds[s]);
        // On a UPS failure, memory and kvx.rst keep the old delays.
        if (status != StatusOk) return status;
    }
    g_Segments.Delays = req;
    return WriteDelays() == FileOk ? StatusOk : StatusFileError;
}

}  // namespace

// Caps Count so that loops written as `s <= LastSegment()` stay inside the arrays. With Count 3,
// the loops visit 0 to 3.
int LastSegment() {
    const int count = g_Segments.Count;
    return count < MaxSegments ? count : MaxSegments - 1;
}

bool IsValidSegment(int segment) { return segment >= 0 && segment < MaxSegments; }

bool IsSegmentPresent(int segment) {
    return IsValidSegment(segment) && g_Segments.Live.Present[segment] != 0;
}

bool IsSegmentSchedulable(int segment) {
    return IsValidSegment(segment) && g_Segments.Live.Schedulable[segment] != 0;
}

bool IsComputerOnSegment(int entry, int segment) {
    // Entries at or past ComputerCount are unused, so they are never cut.
    if (entry < 0 || entry >= g_Segments.ComputerCount || !IsValidSegment(segment)) return false;
    return segment == 0 || SegmentOf(entry) == segment;
}

bool IsLocalSegment(int segment) { return IsValidSegment(segment) && SegmentOf(0) == segment; }

bool IsLocalOnSegment(int segment) { return segment == 0 || IsLocalSegment(segment); }

bool SegmentHasComputer(int segment) {
    if (!IsValidSegment(segment)) return false;
    for (int e = 0; e < g_Segments.ComputerCount; ++e)
        if (SegmentOf(e) == segment) return true;
    return false;
}

bool IsAnyComputerOnSegment(int segment) { return segment == 0 || SegmentHasComputer(segment); }

bool IsAnyComputerOnSegmentZero() { return SegmentHasComputer(0); }

// Only the address identifies a computer here.
int FindComputer(const char* name, const char* address, const char* port) {
    (void)name;
    (void)port;
    char key[ComputerTextSize];
    std::memset(key, 0, sizeof key);
    // The key is zero-filled and holds at most ComputerTextSize - 1 bytes, so the strncmp below
    // always compares a terminated text.
    if (address) std::memcpy(key, address, strnlen(address, ComputerTextSize - 1));
    const std::uint8_t role = g_Monitor.Group.GroupRole;
    // Entry 0 is found only through IsLocalAddress, and only for a controller. The loop below
    // starts at entry 1.
    if (role == GroupRoleController && IsLocalAddress(key)) return 0;
    if (role == GroupRoleController || role == GroupRoleOffline) {
        for (int e = 1; e < g_Segments.ComputerCount; ++e)
            if (std::strncmp(g_Segments.Computers[e].ComputerAddress, key, ComputerTextSize) == 0)
                return e;
        return ComputerNone;
    }
    // An offline single member maps every address to entry 1 whenever the table has one.
    if (role == GroupRoleOfflineSingle && g_Segments.ComputerCount > 1) return 1;
    return ComputerNone;
}

int AddComputer(const char* name, const char* address, const char* port) {
    const int found = FindComputer(name, address, port);
    if (found != ComputerNone) return found;
    // An entry without an address would read back as the end of the table.
    if (!address || address[0] == '\0') return ComputerNone;
    // The table never grows past its 64 entries: a computer beyond them is
    // not kept, and nothing waits for it.
    if (g_Segments.ComputerCount >= ComputerTableEntries) return ComputerNone;
    const int e = g_Segments.ComputerCount;
    ComputerEntry& entry = g_Segments.Computers[e];
    // A new entry starts zeroed on segment 0. Segment 0 is the whole output, so every segment's
    // switch-off would cut it.
    std::memset(&entry, 0, sizeof entry);
    if (name) std::memcpy(entry.ComputerName, name, strnlen(name, ComputerTextSize - 1));
    std::memcpy(entry.ComputerAddress, address, strnlen(address, ComputerTextSize - 1));
    if (port) std::memcpy(entry.ComputerPort, port, strnlen(port, JoinPortBytes));
    entry.ComputerSegment = 0;
    ++g_Segments.ComputerCount;
    // The write's status is ignored: the entry is kept in memory even if kvx.cmp cannot be
    // written.
    WriteComputers();
    return e;
}

void LoadSchedule() {
    ClearScheduleState();
    g_Segments.Count = 0;
    g_Segments.Live = SegmentTable{};
    // Segment 0, the whole output, is always present, whatever the UPS later reports.
    g_Segments.Live.Present[0] = 1;
    // Every segment may be switched on until a driver clears its byte.
    std::memset(g_Segments.OnAllowed, 1, sizeof g_Segments.OnAllowed);

    ComputerEntry* table = g_Segments.Computers;
    std::memset(table, 0, sizeof g_Segments.Computers);
    // A missing or short kvx.cmp leaves only the local entry 0, zeroed.
    g_Segments.ComputerCount = 1;
    if (ReadWhole(".cmp", table, ComputerFileSize()) != FileOk) {
        std::memset(table, 0, sizeof g_Segments.Computers);
    } else {
        int count = 1;
        // Counting stops at the first all-zero entry after entry 0. For example, if entries 1 and
        // 2 are used, 3 is zero and 4 is used, the count is 3 and entry 4 is cleared below.
        while (count < ComputerTableEntries && !IsAllZero(&table[count], sizeof(ComputerEntry)))
            ++count;
        g_Segments.ComputerCount = static_cast<std::uint16_t>(count);
        for (int e = count; e < ComputerTableEntries; ++e)
            std::memset(&table[e], 0, sizeof(ComputerEntry));
        for (int e = 0; e < count; ++e) TerminateTexts(table[e]);
    }

    // kvx.cmp takes no part in FilesLoaded; only the four files below do.
    bool loaded = true;
    if (ReadWhole(".chl", &g_Segments.Stored, static_cast<int>(sizeof g_Segments.Stored)) !=
        FileOk) {
        g_Segments.Stored = SegmentTable{};
        loaded = false;
    }
    if (ReadWhole(".rnt", &g_Segments.RunTimes, static_cast<int>(sizeof g_Segments.RunTimes)) !=
        FileOk) {
        SetAllRunTimesNone();
        loaded = false;
    }
    if (ReadWhole(".rst", &g_Segments.Delays, static_cast<int>(sizeof g_Segments.Delays)) !=
        FileOk) {
        g_Segments.Delays = RestartDelays{};
        loaded = false;
    }
    if (ReadWeekFile() != FileOk) loaded = false;
    g_Segments.FilesLoaded = loaded ? 1 : 0;
}

bool ScheduleFilesLoaded() { return g_Segments.FilesLoaded != 0; }

bool IsScheduleDefault() {
    const SegmentState& g = g_Segments;
    // Byte comparison of the whole table, padding included.
    if (std::memcmp(&g.Stored, &g.Live, sizeof g.Live) != 0) return false;
    for (int s = 0; s < MaxSegments; ++s) {
        const std::uint16_t stored = g.Delays.DelaySeconds[s];
        if (!IsRestartCapable(s)) {
            if (stored != 0) return false;
            continue;
        }
        std::int16_t reported = 0;
        // A UPS that does not answer tells nothing about its layout.
        if (GetSegmentRestartDelay(s, &reported) != StatusOk) continue;
        if (static_cast<std::uint16_t>(reported) != stored) return false;
    }
    // All table entries are checked, unused ones included. Those are zeroed, so they name segment
    // 0, which is always present.
    for (int e = 0; e < ComputerTableEntries; ++e)
        if (!IsSegmentPresent(g.Computers[e].ComputerSegment)) return false;
    return RunTimesFit(g.RunTimes);
}

int ResetSchedule() {
    int status = FileOk;
    // Keeps the first failed write's status; later failures do not replace it.
    auto note = [&status](int result) {
        if (result != FileOk && status == FileOk) status = result;
    };
    for (auto& e : g_Segments.Computers) e.ComputerSegment = 0;
    note(WriteComputers());
    g_Segments.Stored = g_Segments.Live;
    note(WriteStoredTable());
    SetAllRunTimesNone();
    for (auto& d : g_Segments.Delays.DelaySeconds) d = 0;
    note(WriteRunTimes());
    for (int s = 0; s <= LastSegment(); ++s)
        if (IsRestartCapable(s)) SetSegmentRestartDelay(s, 0);
    note(WriteDelays());
    for (int s = 0; s < MaxSegments; ++s) {
        const bool schedulable = IsSegmentSchedulable(s);
        // Schedulable segments are on all week and get their next switch-off planned. The rest are
        // off all week with nothing planned.
        SetWeekAll(s, schedulable);
        if (schedulable) FindNextOffTime(s);
        else g_Schedule.NextOff[s] = 0;
    }
    note(WriteWeekFile());
    // The files on disk now match memory: a later identification of the
    // same UPS keeps them.
    g_Segments.FilesLoaded = status == FileOk ? 1 : 0;
    return status;
}

// `filesFit` true keeps the loaded files and only plans the schedulable segments. False rewrites
// every file for the attached UPS.
void PlanOrResetSchedule(bool filesFit) {
    if (filesFit) {
        for (int s = 0; s <= LastSegment(); ++s)
            if (IsSegmentSchedulable(s)) FindNextOffTime(s);
        return;
    }
    ResetSchedule();
}

void UpdateSegmentRoutes(bool canSwitch, int step) {
    // With no segments reported, every route is left as it was.
    if (g_Segments.Count == 0) return;
    const std::uint8_t now = canSwitch ? RouteExecuteByte : RouteNotAvailableByte;
    SetRoute(MsgGetSegmentRunTimes, now);
    SetRoute(MsgSetSegmentRunTimes, now);
    SetRoute(MsgGetWeeklySchedule, now);
    SetRoute(MsgSetWeeklySchedule, now);
    SetRoute(MsgSegmentCommand, canSwitch ? RouteQueueByte : RouteNotAvailableByte);
    // Stored with the delays, so it is both answered by the get-delays request and written with
    // the next kvx.rst.
    g_Segments.Delays.RestartStep = static_cast<std::uint16_t>(step);
    SetRoute(MsgGetRestartDelays, step != 0 ? RouteExecuteByte : RouteNotAvailableByte);
    SetRoute(MsgSetRestartDelays, step != 0 ? RouteQueueByte : RouteNotAvailableByte);
    // The computer requests are opened only when the UPS has at least two segments. They are never
    // closed here.
    if (g_Segments.Count > 1) {
        SetRoute(MsgGetComputer, RouteExecuteByte);
        SetRoute(MsgSetComputer, RouteExecuteByte);
    }
    SetRoute(MsgGetSegmentTable, RouteExecuteByte);
}

// --- the drivers' window on the segments -------------------------------------------

namespace {
// The same test as IsValidSegment.
bool InRange(int segment) { return segment >= 0 && segment < MaxSegments; }
}  // namespace

// Count may exceed MaxSegmentNumber only when it was set outside SetLinkSegmentCount. This still
// caps it for the drivers.
int LinkSegmentCount() {
    const int count = g_Segments.Count;
    return count > MaxSegmentNumber ? MaxSegmentNumber : count;
}

void SetLinkSegmentCount(int count) {
    if (count < 0) count = 0;
    if (count > MaxSegmentNumber) count = MaxSegmentNumber;
    g_Segments.Count = static_cast<std::uint16_t>(count);
}

SegmentTable& LinkLiveSegments() { return g_Segments.Live; }

std::uint16_t StoredRestartDelay(int segment) {
    return InRange(segment) ? g_Segments.Delays.DelaySeconds[segment] : 0;
}

bool SegmentOnAllowed(int segment) {
    return InRange(segment) && g_Segments.OnAllowed[segment] != 0;
}

void SetSegmentOnAllowed(int segment, bool allowed) {
    if (InRange(segment)) g_Segments.OnAllowed[segment] = allowed ? 1 : 0;
}

// The flags take no part. Each get copies the stored record over the payload, and any other type
// answers StatusNotAvailable.
int SegmentRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgGetSegmentTable:
            std::memcpy(payload, &g_Segments.Live, sizeof g_Segments.Live);
            return StatusOk;
        case MsgGetSegmentRunTimes:
            std::memcpy(payload, &g_Segments.RunTimes, sizeof g_Segments.RunTimes);
            return StatusOk;
        case MsgSetSegmentRunTimes: return SetRunTimes(payload);
        case MsgGetComputer: return GetComputer(payload);
        case MsgSetComputer: return SetComputer(payload);
        case MsgGetRestartDelays:
            std::memcpy(payload, &g_Segments.Delays, sizeof g_Segments.Delays);
            return StatusOk;
        case MsgSetRestartDelays: return SetDelays(payload);
        default: return StatusNotAvailable;
    }
}

// Back to the default schedule for the attached UPS (the stand-alone
// build's run-time shutdown setting changes what fits).
void ResetSegmentSchedule() { ResetSchedule(); }

}  // namespace kvx
