// Load segments and the computers table: loading and resetting the schedule
// files, whether loaded files still fit the UPS, the segment requests and
// their routing bytes, against a throw-away program directory. The UPS is of
// a type without a link, so restart-delay queries and commands answer 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "monitor/catalogue.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/timers.h"
#include "tests/unit/monitor_fixture.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;
namespace fs = std::filesystem;

namespace {

// Sunday 29 December 2024 00:00:00 UTC.
constexpr std::time_t Sunday = 1735430400;
// Sunday plus eight hours, so every test sees 08:00 UTC on that Sunday.
std::time_t FakeClock() { return Sunday + 8 * 3600; }

// Reads the whole file as bytes. A missing file gives an empty vector, which the size assertions
// then catch.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream truncates first, so a shorter write leaves no stale bytes from an earlier file.
void WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Raw bytes of a record, padding included, so a comparison covers every field. Records compared
// this way must be zero-initialised.
template <typename T>
std::vector<std::uint8_t> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

// Starts from a zeroed entry so that unused bytes compare equal to ComputerEntry{}. The port is
// always "3069", and CopyText cuts each text to its field.
ComputerEntry Computer(const char* name, const char* address, int segment) {
    ComputerEntry e = {};
    CopyText(e.ComputerName, sizeof e.ComputerName, name);
    CopyText(e.ComputerAddress, sizeof e.ComputerAddress, address);
    CopyText(e.ComputerPort, sizeof e.ComputerPort, "3069");
    e.ComputerSegment = static_cast<std::int16_t>(segment);
    return e;
}

class SegmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseUtc();
        dir_ = MakeProgramDir("kvx-seg-");
        ASSERT_FALSE(dir_.empty());
        ControllerWithoutLink();
        g_Monitor.Config.ShutdownLead = 180;
        g_Monitor.Group = GroupFile{};
        g_Monitor.Group.GroupRole = 1;
        g_Net = NetState{};
        AddLocalAddress("10.77.0.1");
        SetClockSource(FakeClock);
        ResetTimers();
        ClearRequestQueue();
        g_Segments = SegmentState{};
        LoadSchedule();
    }

    void TearDown() override {
        // Timers are stopped and the weekly-schedule handler is dropped before the reset, and the
        // clock source is restored, so nothing from this test runs into the next one.
        StopAllTimers();
        SetTimerHandler(TimerWeeklySchedule, nullptr);
        ResetTimers();
        ClearRequestQueue();
        SetClockSource(nullptr);
        g_Net = NetState{};
        g_Monitor.Group = GroupFile{};
        RemoveTempDir(dir_);
    }

    // Every schedule file is "kvx" plus an extension in the program directory; for example,
    // Path(".cmp") is dir_ + "/kvx.cmp".
    std::string Path(const char* suffix) const { return dir_ + "/kvx" + suffix; }

    // What a driver reports: segments 0 to `count`, all present and
    // schedulable, 1 and up with restart delays.
    static void ReportSegments(int count, bool restartCapable = false) {
        g_Segments.Count = static_cast<std::uint16_t>(count);
        g_Segments.Live = SegmentTable{};
        // The loop runs to count inclusive, so ReportSegments(3) marks four segments, 0 to 3.
        // Segment 0 is never restart-capable.
        for (int s = 0; s <= count; ++s) {
            g_Segments.Live.Present[s] = 1;
            g_Segments.Live.Schedulable[s] = 1;
            g_Segments.Live.RestartCapable[s] = restartCapable && s > 0 ? 1 : 0;
        }
    }

    // A computers table with this computer on `localSegment` and members.
    static void SetComputers(int localSegment,
                             const std::vector<std::pair<const char*, int>>& members) {
        // Entry 0 gets the address registered as local in SetUp, and members get empty names.
        // ComputerCount is the member count plus one, so two members give 3.
        std::memset(g_Segments.Computers, 0, sizeof g_Segments.Computers);
        g_Segments.Computers[0] = Computer("alpha", "10.77.0.1", localSegment);
        int e = 1;
        for (const auto& [address, segment] : members)
            g_Segments.Computers[e++] = Computer("", address, segment);
        g_Segments.ComputerCount = static_cast<std::uint16_t>(e);
    }

    // The record is copied into a zeroed payload of PayloadSize bytes, so size must not exceed it.
    // SegmentRequest answers in the same buffer, and answerSize bytes are copied back from it.
    int Request(std::uint8_t type, const void* record, std::size_t size, void* answer = nullptr,
                std::size_t answerSize = 0) {
        std::uint8_t payload[PayloadSize] = {};
        if (record) std::memcpy(payload, record, size);
        const int status = SegmentRequest(type, payload, SourceInternal);
        if (answer) std::memcpy(answer, payload, answerSize);
        return status;
    }

    std::string dir_;
};

TEST_F(SegmentsTest, ComputersTableEndsAtTheFirstEmptyEntry) {
    std::vector<ComputerEntry> table(ComputerTableEntries);
    table[0] = Computer("alpha", "10.77.0.1", 0);
    table[1] = Computer("", "10.77.0.2", 1);
    table[2] = Computer("", "10.77.0.3", 2);
    // Entry 3 is all zero; what lies behind it is dropped.
    for (std::size_t e = 4; e < ComputerTableEntries; ++e) table[e] = Computer("", "10.77.1.1", 1);
    WriteFile(Path(".cmp"), table.data(), table.size() * sizeof(ComputerEntry));

    // The load stops at the zero entry 3, giving ComputerCount 3, and clears entries 3 onward even
    // though the file holds data there.
    LoadSchedule();
    EXPECT_EQ(g_Segments.ComputerCount, 3);
    EXPECT_STREQ(g_Segments.Computers[2].ComputerAddress, "10.77.0.3");
    for (int e = 3; e < ComputerTableEntries; ++e)
        EXPECT_EQ(Bytes(g_Segments.Computers[e]), Bytes(ComputerEntry{})) << e;
    // Not every schedule file was there.
    EXPECT_FALSE(ScheduleFilesLoaded());
}

TEST_F(SegmentsTest, MissingOrShortComputersFileLeavesTheLocalEntryAlone) {
    const ComputerEntry one = Computer("alpha", "10.77.0.1", 2);
    WriteFile(Path(".cmp"), &one, sizeof one);  // a stand-alone monitor's file
    // The stale count of 9 shows that the load sets the count itself. The one-entry file is not
    // copied in, so entry 0 stays as zeroed as SetUp left it and the count becomes 1.
    g_Segments.ComputerCount = 9;
    LoadSchedule();
    EXPECT_EQ(g_Segments.ComputerCount, 1);
    EXPECT_EQ(Bytes(g_Segments.Computers[0]), Bytes(ComputerEntry{}));
}

// ReportSegments(2) with segment 2 unschedulable leaves segments 0 and 1 schedulable. This decides
// both the .chl file and the weekly bytes below.
TEST_F(SegmentsTest, ResetWritesDefaultFilesForTheUps) {
    ReportSegments(2);
    g_Segments.Live.Schedulable[2] = 0;  // present but not switchable
    SetComputers(1, {{"10.77.0.2", 2}});
    g_Segments.RunTimes.RunMinutes[1] = 30;

    EXPECT_EQ(ResetSchedule(), StatusOk);
    EXPECT_TRUE(ScheduleFilesLoaded());

    // The .chl file holds the live segment table as reported. Run times reset to RunTimeNone and
    // delays to zero, regardless of what memory held (RunMinutes[1] was 30).
    EXPECT_EQ(ReadFile(Path(".chl")), Bytes(g_Segments.Live));
    SegmentMinutes none;
    for (auto& m : none.RunMinutes) m = RunTimeNone;
    EXPECT_EQ(ReadFile(Path(".rnt")), Bytes(none));
    RestartDelays zero = {};
    EXPECT_EQ(ReadFile(Path(".rst")), Bytes(zero));
    const auto cmp = ReadFile(Path(".cmp"));
    // 6272 bytes are 64 entries of 98 bytes each, so entry 1 starts at offset 98.
    ASSERT_EQ(cmp.size(), 6272u);
    std::vector<ComputerEntry> table(ComputerTableEntries);
    std::memcpy(table.data(), cmp.data(), cmp.size());
    EXPECT_STREQ(table[1].ComputerAddress, "10.77.0.2");
    // The reset keeps the addresses but puts every computer on segment 0, although SetComputers
    // had put them on segments 1 and 2.
    for (const auto& e : table) EXPECT_EQ(e.ComputerSegment, 0);

    // Schedulable segments on all week, every other one off.
    const auto wkl = ReadFile(Path(".wkl"));
    // 80640 bytes are 1260 bytes for each of 64 segments. Segment s starts at 1260 * s, so segment
    // 1 spans bytes 1260 to 2519.
    ASSERT_EQ(wkl.size(), 80640u);
    for (int s = 0; s < MaxSegments; ++s) {
        // Segments 0 and 1 stay schedulable. Segment 2 is present but not switchable and segments
        // 3 onward are absent, so their bytes are 0x00.
        const std::uint8_t want = s <= 1 ? 0xFF : 0x00;
        int wrong = 0;
        for (int i = 0; i < 1260; ++i) wrong += wkl[static_cast<std::size_t>(1260 * s + i)] != want;
        EXPECT_EQ(wrong, 0) << "segment " << s;
    }
    // Nothing to switch off in an all-on week.
    for (int s = 0; s < MaxSegments; ++s) EXPECT_EQ(g_Schedule.NextOff[s], 0);
}

// ResetSchedule followed by LoadSchedule gives stored files that match the live table. Each case
// below starts from these files.
TEST_F(SegmentsTest, LoadedFilesThatFitAreKeptOthersAreReset) {
    ReportSegments(3);
    SetComputers(0, {{"10.77.0.2", 0}});
    ASSERT_EQ(ResetSchedule(), StatusOk);
    LoadSchedule();
    ASSERT_TRUE(ScheduleFilesLoaded());
    ASSERT_EQ(g_Segments.ComputerCount, 2);

    struct Case {
        const char* What;
        void (*Change)();
        bool Fits;
    };
    // Fits says whether IsScheduleDefault still counts the loaded files as fitting the live UPS
    // after the change. Entry 40 lies past ComputerCount, yet its segment still counts.
    const Case cases[] = {
        {"as written", [] {}, true},
        // Restart delays cannot be read from this UPS: that is no mismatch.
        {"restart-capable segment, delay not readable",
         [] { g_Segments.Live.RestartCapable[2] = g_Segments.Stored.RestartCapable[2] = 1; }, true},
        {"other segments", [] { g_Segments.Live.Present[3] = 0; }, false},
        {"computer on an absent segment", [] { g_Segments.Computers[1].ComputerSegment = 5; },
         false},
        {"unused entry on an absent segment", [] { g_Segments.Computers[40].ComputerSegment = 9; },
         false},
        {"run time of a segment that cannot be switched",
         [] {
             // Live and stored tables both say segment 3 cannot be switched, so only the run time
             // is at odds.
             g_Segments.Live.Schedulable[3] = g_Segments.Stored.Schedulable[3] = 0;
             g_Segments.RunTimes.RunMinutes[3] = 10;
         },
         false},
        {"run time while a computer is on the whole output",
         [] { g_Segments.RunTimes.RunMinutes[3] = 10; }, false},
        {"run time of a segment without computers",
         [] {
             // With computers on segments 1 and 2, segment 3 feeds no computer, so a run time
             // there cuts nobody.
             g_Segments.Computers[0].ComputerSegment = 1;
             g_Segments.Computers[1].ComputerSegment = 2;
             g_Segments.RunTimes.RunMinutes[3] = 10;
         },
         true},
        {"run time of a segment that feeds a computer",
         [] {
             g_Segments.Computers[0].ComputerSegment = 1;
             g_Segments.Computers[1].ComputerSegment = 3;
             g_Segments.RunTimes.RunMinutes[3] = 10;
         },
         false},
        {"delay for a segment without restart delays",
         [] { g_Segments.Delays.DelaySeconds[1] = 30; }, false},
    };
    for (const Case& c : cases) {
        // Reloading undoes the previous case's change before the same three segments are reported
        // again, so the cases never build on one another.
        LoadSchedule();
        ReportSegments(3);
        c.Change();
        EXPECT_EQ(IsScheduleDefault(), c.Fits) << c.What;
    }

    // A user's run time survives an identification that finds the same UPS.
    LoadSchedule();
    ReportSegments(3);
    g_Segments.Computers[0].ComputerSegment = 1;
    g_Segments.Computers[1].ComputerSegment = 2;
    g_Segments.RunTimes.RunMinutes[3] = 10;
    // The argument is true here because the files are loaded and fit. PlanOrResetSchedule keeps
    // them, and the run time on segment 3 stays 10.
    PlanOrResetSchedule(ScheduleFilesLoaded() && IsScheduleDefault());
    EXPECT_EQ(g_Segments.RunTimes.RunMinutes[3], 10);
    // A UPS with other segments resets everything.
    g_Segments.Live.Present[3] = g_Segments.Live.Schedulable[3] = 0;
    PlanOrResetSchedule(ScheduleFilesLoaded() && IsScheduleDefault());
    EXPECT_EQ(g_Segments.RunTimes.RunMinutes[3], RunTimeNone);
    EXPECT_EQ(g_Segments.Computers[0].ComputerSegment, 0);
    EXPECT_EQ(g_Segments.Computers[1].ComputerSegment, 0);
    EXPECT_EQ(ReadFile(Path(".chl")), Bytes(g_Segments.Live));
}

// Segment 3 is present but not schedulable. Entry 0 sits on segment 0 and entry 1 on segment 1,
// and m asks for 30 minutes on segment 2 only.
TEST_F(SegmentsTest, RunTimesAreRefusedWhileAComputerCouldBeCut) {
    ReportSegments(3);
    g_Segments.Live.Schedulable[3] = 0;
    SetComputers(0, {{"10.77.0.2", 1}});
    SegmentMinutes m;
    for (auto& v : m.RunMinutes) v = RunTimeNone;
    m.RunMinutes[2] = 30;
    // This computer is on the whole output.
    EXPECT_EQ(Request(MsgSetSegmentRunTimes, &m, sizeof m), StatusBadRequest);
    // A refused request writes no .rnt file.
    EXPECT_FALSE(fs::exists(Path(".rnt")));

    g_Segments.Computers[0].ComputerSegment = 2;  // now segment 2 feeds it
    // A computer on segment 2 would be fed by the very segment that gets the run time.
    EXPECT_EQ(Request(MsgSetSegmentRunTimes, &m, sizeof m), StatusBadRequest);

    g_Segments.Computers[0].ComputerSegment = 1;
    // With both computers on segment 1, segment 2 feeds nobody. The request is stored in the file
    // and reads back byte for byte.
    EXPECT_EQ(Request(MsgSetSegmentRunTimes, &m, sizeof m), StatusOk);
    EXPECT_EQ(ReadFile(Path(".rnt")), Bytes(m));
    SegmentMinutes back = {};
    EXPECT_EQ(Request(MsgGetSegmentRunTimes, nullptr, 0, &back, sizeof back), StatusOk);
    EXPECT_EQ(Bytes(back), Bytes(m));

    SegmentMinutes bad = m;
    bad.RunMinutes[3] = 20;  // not schedulable
    EXPECT_EQ(Request(MsgSetSegmentRunTimes, &bad, sizeof bad), StatusBadRequest);
    bad = m;
    // 0 minutes is a run time, unlike RunTimeNone, so it counts against segment 40, which is
    // absent.
    bad.RunMinutes[40] = 0;  // not present
    EXPECT_EQ(Request(MsgSetSegmentRunTimes, &bad, sizeof bad), StatusBadRequest);
    // The refused requests leave the stored run times as the last accepted ones.
    EXPECT_EQ(Bytes(g_Segments.RunTimes), Bytes(m));
}

TEST_F(SegmentsTest, ComputerRequestsFindByAddress) {
    ReportSegments(2);
    SetComputers(1, {{"10.77.0.2", 2}, {"10.77.0.3", 0}});
    ComputerEntry req = Computer("ignored", "10.77.0.1", 0);
    ComputerEntry got = {};
    // The controller's own address is entry 0.
    EXPECT_EQ(Request(MsgGetComputer, &req, sizeof req, &got, sizeof got), StatusOk);
    EXPECT_EQ(Bytes(got), Bytes(g_Segments.Computers[0]));
    req = Computer("", "10.77.0.3", 0);
    EXPECT_EQ(Request(MsgGetComputer, &req, sizeof req, &got, sizeof got), StatusOk);
    EXPECT_EQ(Bytes(got), Bytes(g_Segments.Computers[2]));
    req = Computer("", "10.77.0.9", 0);
    // An address found in no entry is refused.
    EXPECT_EQ(Request(MsgGetComputer, &req, sizeof req), StatusBadRequest);
    // An address text without a terminator is cut at its field.
    std::memset(req.ComputerAddress, '7', sizeof req.ComputerAddress);
    EXPECT_EQ(Request(MsgGetComputer, &req, sizeof req), StatusBadRequest);
}

TEST_F(SegmentsTest, SetComputerChecksAndMovesTheComputer) {
    // Segment 2 is made absent. Entry 1 starts on segment 1, which has a 30-minute run time.
    ReportSegments(2);
    g_Segments.Live.Present[2] = 0;
    SetComputers(1, {{"10.77.0.2", 1}});
    for (auto& m : g_Segments.RunTimes.RunMinutes) m = RunTimeNone;
    g_Segments.RunTimes.RunMinutes[1] = 30;

    ComputerEntry req = Computer("beta", "10.77.0.2", 2);
    EXPECT_EQ(Request(MsgSetComputer, &req, sizeof req), StatusBadRequest);  // not present
    // -1 is below the range, and 64 and 300 are above it, so each is refused even though the
    // address exists.
    for (const int segment : {-1, 64, 300}) {
        req.ComputerSegment = static_cast<std::int16_t>(segment);
        EXPECT_EQ(Request(MsgSetComputer, &req, sizeof req), StatusBadRequest) << segment;
    }
    req = Computer("beta", "10.77.0.8", 1);
    EXPECT_EQ(Request(MsgSetComputer, &req, sizeof req), StatusBadRequest);  // unknown
    // None of the refused requests wrote the computers file.
    EXPECT_FALSE(fs::exists(Path(".cmp")));

    // To the whole output: no run time is left anywhere.
    req = Computer("beta", "10.77.0.2", 0);
    // The whole record is stored as sent, this field included, so the 0xAB bytes appear both in
    // memory and in the file.
    std::memset(req.Zero72, 0xAB, sizeof req.Zero72);
    EXPECT_EQ(Request(MsgSetComputer, &req, sizeof req), StatusOk);
    EXPECT_EQ(Bytes(g_Segments.Computers[1]), Bytes(req));
    const auto cmp = ReadFile(Path(".cmp"));
    ASSERT_EQ(cmp.size(), 6272u);
    // Bytes 98 to 195 of the file are entry 1.
    EXPECT_TRUE(std::equal(cmp.begin() + 98, cmp.begin() + 196, Bytes(req).begin()));
    SegmentMinutes none;
    for (auto& m : none.RunMinutes) m = RunTimeNone;
    // With a computer on segment 0, no run time may stay, so the 30 minutes on segment 1 are
    // cleared and the cleared set is written to .rnt.
    EXPECT_EQ(ReadFile(Path(".rnt")), Bytes(none));

    // Onto a segment with a run time: that run time goes.
    g_Segments.Computers[0].ComputerSegment = 1;
    g_Segments.Computers[1].ComputerSegment = 1;
    g_Segments.Live.Present[2] = 1;
    g_Segments.RunTimes.RunMinutes[2] = 45;
    req = Computer("beta", "10.77.0.2", 2);
    EXPECT_EQ(Request(MsgSetComputer, &req, sizeof req), StatusOk);
    EXPECT_EQ(g_Segments.RunTimes.RunMinutes[2], RunTimeNone);
}

TEST_F(SegmentsTest, RestartDelays) {
    ReportSegments(2);
    RestartDelays d = {};
    d.DelaySeconds[1] = 45;  // segment 1 keeps no delay
    d.RestartStep = 60;
    // Segment 1 is not restart-capable, so a non-zero delay for it is refused and nothing is
    // written.
    EXPECT_EQ(Request(MsgSetRestartDelays, &d, sizeof d), StatusBadRequest);
    EXPECT_FALSE(fs::exists(Path(".rst")));

    // A capable segment's delay goes to the UPS first; this one cannot take it.
    g_Segments.Live.RestartCapable[1] = 1;
    // The UPS without a link answers such a command with 1, which comes back as
    // StatusNotAvailable. The in-memory delay stays 0.
    EXPECT_EQ(Request(MsgSetRestartDelays, &d, sizeof d), StatusNotAvailable);
    EXPECT_EQ(g_Segments.Delays.DelaySeconds[1], 0);

    // Without capable segments only zeros are taken, and stored as sent.
    g_Segments.Live.RestartCapable[1] = 0;
    d.DelaySeconds[1] = 0;
    // With all delays zero the request is accepted. The file and a read-back hold the record
    // exactly as sent, RestartStep 60 included.
    EXPECT_EQ(Request(MsgSetRestartDelays, &d, sizeof d), StatusOk);
    EXPECT_EQ(ReadFile(Path(".rst")), Bytes(d));
    RestartDelays back = {};
    EXPECT_EQ(Request(MsgGetRestartDelays, nullptr, 0, &back, sizeof back), StatusOk);
    EXPECT_EQ(Bytes(back), Bytes(d));
}

TEST_F(SegmentsTest, AddComputerAppendsAndNeverOutgrowsTheTable) {
    // Each call returns an entry index. The local address maps to entry 0 without adding an entry.
    EXPECT_EQ(AddComputer("", "10.77.0.1", "3069"), 0);  // this controller
    EXPECT_EQ(AddComputer("", "10.77.0.2", "3069"), 1);
    // An address already in the table returns its index. The new name and port are not taken, as
    // the file still shows port "3069".
    EXPECT_EQ(AddComputer("other", "10.77.0.2", "4000"), 1);
    EXPECT_EQ(g_Segments.ComputerCount, 2);
    const auto cmp = ReadFile(Path(".cmp"));
    ASSERT_EQ(cmp.size(), 6272u);
    ComputerEntry e1;
    // Entry 1 starts 98 bytes into the 6272-byte file.
    std::memcpy(&e1, cmp.data() + 98, sizeof e1);
    EXPECT_STREQ(e1.ComputerAddress, "10.77.0.2");
    EXPECT_STREQ(e1.ComputerPort, "3069");
    EXPECT_EQ(e1.ComputerSegment, 0);

    // A 70-character name from the wire is cut to its field.
    const std::string longName(70, 'n');
    EXPECT_EQ(AddComputer(longName.c_str(), "10.77.0.3", "30690"), 2);
    // Only 31 of the 70 characters are kept.
    EXPECT_EQ(std::string(g_Segments.Computers[2].ComputerName), std::string(31, 'n'));
    EXPECT_STREQ(g_Segments.Computers[2].ComputerPort, "30690");

    for (int i = 4; i <= 64; ++i) {
        const std::string address = "10.77.2." + std::to_string(i);
        EXPECT_EQ(AddComputer("", address.c_str(), "3069"), i - 1) << address;
    }
    EXPECT_EQ(g_Segments.ComputerCount, 64);
    // A full table refuses a new address with ComputerNone and keeps both the count and the file
    // size.
    EXPECT_EQ(AddComputer("", "10.77.3.1", "3069"), ComputerNone);
    EXPECT_EQ(g_Segments.ComputerCount, 64);
    EXPECT_EQ(ReadFile(Path(".cmp")).size(), 6272u);

    // Reloaded, the table is whole again.
    LoadSchedule();
    // A full table has no zero entry to end on, so all 64 entries load.
    EXPECT_EQ(g_Segments.ComputerCount, 64);
}

TEST_F(SegmentsTest, FindComputerByGroupRole) {
    SetComputers(0, {{"10.77.0.2", 0}, {"10.77.0.3", 0}});
    EXPECT_EQ(FindComputer("", "10.77.0.3", ""), 2);
    g_Monitor.Group.GroupRole = 2;  // networking off: the own address is not special
    EXPECT_EQ(FindComputer("", "10.77.0.1", ""), ComputerNone);
    EXPECT_EQ(FindComputer("", "10.77.0.3", ""), 2);
    g_Monitor.Group.GroupRole = 3;
    // With role 3, an address found in no entry gives 1, and it gives ComputerNone once
    // ComputerCount is 1.
    EXPECT_EQ(FindComputer("", "10.77.9.9", ""), 1);
    g_Segments.ComputerCount = 1;
    EXPECT_EQ(FindComputer("", "10.77.9.9", ""), ComputerNone);
}

// Each case resets the routes, sets the segment count and calls UpdateSegmentRoutes, then reads
// the routing byte of every segment message.
TEST_F(SegmentsTest, SegmentRoutesFollowWhatTheUpsCanDo) {
    struct Case {
        int Count;
        int CanSwitch;
        int Step;
        // 72/73, 74/75, 76, 77, 78/79, 82
        std::uint8_t RunTimes, Computers, GetDelays, SetDelays, Weekly, SegmentCommand;
    };
    // At count 1 the switch flag opens run times, the weekly schedule and segment commands, but
    // computers stay 0 until count 4. A non-zero step opens restart delays with 2 for get and 1
    // for set.
    const Case cases[] = {
        {0, 1, 60, 0, 0, 0, 0, 0, 0},  // no segments: nothing changes
        {1, 1, 0, 2, 0, 0, 0, 2, 1},
        {1, 0, 1, 0, 0, 2, 1, 0, 0},
        {4, 1, 60, 2, 2, 2, 1, 2, 1},
    };
    for (const Case& c : cases) {
        ResetRoutes();
        g_Segments.Count = static_cast<std::uint16_t>(c.Count);
        UpdateSegmentRoutes(c.CanSwitch != 0, c.Step);
        // The trace packs count, switch flag and step into one number; for example, 1, 0, 1 gives
        // 101.
        SCOPED_TRACE(c.Count * 100 + c.CanSwitch * 10 + c.Step);
        // The segment-table message routes to 2 in every case, even with no segments.
        EXPECT_EQ(RouteOf(MsgGetSegmentTable), 2);
        EXPECT_EQ(RouteOf(MsgGetSegmentRunTimes), c.RunTimes);
        EXPECT_EQ(RouteOf(MsgSetSegmentRunTimes), c.RunTimes);
        EXPECT_EQ(RouteOf(MsgGetComputer), c.Computers);
        EXPECT_EQ(RouteOf(MsgSetComputer), c.Computers);
        EXPECT_EQ(RouteOf(MsgGetRestartDelays), c.GetDelays);
        EXPECT_EQ(RouteOf(MsgSetRestartDelays), c.SetDelays);
        EXPECT_EQ(RouteOf(MsgGetWeeklySchedule), c.Weekly);
        EXPECT_EQ(RouteOf(MsgSetWeeklySchedule), c.Weekly);
        EXPECT_EQ(RouteOf(MsgSegmentCommand), c.SegmentCommand);
        // With no segments the step is not checked. Otherwise it must end up in the stored restart
        // delays.
        if (c.Count != 0) {
            EXPECT_EQ(g_Segments.Delays.RestartStep, c.Step);
        }
    }
}

}  // namespace
