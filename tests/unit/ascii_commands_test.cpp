// The ASCII driver's commands against the simulated UPS: the exact bytes of
// every power command, what is refused before any traffic, the load-segment
// sub-frames, and the guards around a switch-off the UPS has accepted.
#include <sys/stat.h>

#include "tests/unit/ascii_fixture.h"
#include "upslink/ascii_protocol.h"
#include "upslink/link_host.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Shown = std::vector<std::string>;
const std::vector<std::string> NoPolls = {"UPDS", "UPDV"};

}  // namespace

TEST_F(AsciiLink, WholeUpsPowerCommandsSendTheirSequence) {
    const struct {
        const char* Name;
        bool SegmentBits;
        int Delay, Restart;
        Shown Bytes;
    } cases[] = {
        {"reboot", false, 30, 120, {"UPSD|030|", "UPCD|120|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        {"timed 20 min",
         false,
         30,
         1200,
         {"UPSD|030|", "UPCD|999|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        // Only the restart is capped; a longer delay takes more digits.
        {"timed, long lead",
         false,
         1200,
         1200,
         {"UPSD|1200|", "UPCD|999|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        {"permanent, long lead",
         false,
         86400,
         0,
         {"UPSD|86400|", "UPPD|" KVX_DOC_ASCII_END_GUARD "|"}},
        {"permanent", false, 30, 0, {"UPSD|030|", "UPPD|" KVX_DOC_ASCII_END_GUARD "|"}},
        // Per-segment commands are possible, yet a permanent shutdown of the
        // whole UPS takes the whole-UPS road.
        {"permanent, segment bits",
         true,
         30,
         0,
         {"UPSD|030|", "UPPD|" KVX_DOC_ASCII_END_GUARD "|"}},
        {"reboot, segment bits",
         true,
         90,
         120,
         {SegmentFrame(3, {0, 0, 2}), SegmentFrame(2, {0, 0, 2}), SegmentFrame(3, {1, 0, 2}),
          SegmentFrame(2, {1, 0, 2})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Connected(c.SegmentBits ? SubFrameProfile(0x0C, 2) : AsciiUpsProfile());
        const std::size_t mark = Mark();
        EXPECT_EQ(ShutdownAsciiLoad(0, c.Delay, c.Restart), StatusOk);
        EXPECT_EQ(SentSince(mark, NoPolls), c.Bytes);
        EXPECT_TRUE(IsAsciiPowerOffPending());
        CloseAsciiUps();
    }
}

// A delay the UPS cannot be given, or does not take, never lets the off
// command go out.
TEST_F(AsciiLink, NoOffCommandWithoutItsDelay) {
    Connected();
    std::size_t mark = Mark();
    EXPECT_EQ(ShutdownAsciiLoad(0, -1, 120), StatusBadRequest);
    EXPECT_EQ(SwitchAsciiUpsOff(0, -1), StatusBadRequest);
    EXPECT_TRUE(SentSince(mark).empty());

    for (AsciiFault f : {AsciiFaultRefuse, AsciiFaultSilent}) {
        SCOPED_TRACE(f);
        sim->Model.SetFault("UPSD", f);
        mark = Mark();
        EXPECT_NE(ShutdownAsciiLoad(0, 30, 0), StatusOk);
        EXPECT_NE(SwitchAsciiUpsOff(0, 90), StatusOk);
        for (const auto& r : SentSince(mark)) EXPECT_EQ(r.substr(0, 4), "UPSD");
        EXPECT_FALSE(sim->Model.OffPending());
        EXPECT_FALSE(IsAsciiPowerOffPending());
    }
}

TEST_F(AsciiLink, ComputerCommandSwitchesTheOutputOffAfterTheLead) {
    Connected();
    // Whole UPS, whatever the segment, when the UPS cannot time segments.
    for (int segment : {0, 3}) {
        const std::size_t mark = Mark();
        EXPECT_EQ(SwitchAsciiUpsOff(segment, 90), StatusOk);
        EXPECT_EQ(SentSince(mark, NoPolls),
                  (Shown{"UPSD|090|", "UPCD|015|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    }
    EXPECT_TRUE(sim->Model.OffPending());
    EXPECT_EQ(sim->Model.ShutdownDelay(), 90);
    // A group countdown's lead beyond 999 s goes out whole.
    std::size_t mark = Mark();
    EXPECT_EQ(SwitchAsciiUpsOff(0, 1200), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{"UPSD|1200|", "UPCD|015|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    EXPECT_EQ(sim->Model.ShutdownDelay(), 1200);
    EXPECT_EQ(CancelAsciiShutdown(0), StatusOk);
    EXPECT_FALSE(sim->Model.OffPending());
    EXPECT_FALSE(IsAsciiPowerOffPending());
    mark = Mark();
    EXPECT_EQ(CancelAsciiShutdown(2), StatusBadRequest);
    EXPECT_TRUE(SentSince(mark).empty());
    CloseAsciiUps();

    // Without the delay command the UPS takes the off command with its own
    // delay; without "UPPC" too, it is powered off.
    const struct {
        std::vector<std::string> Commands;
        Shown Bytes;
    } noDelay[] = {
        {{"UPCL", "UPDS", "UPCD", "UPPC", "UPPF", "UPPU"},
         {"UPCD|015|", "UPPC|" KVX_DOC_ASCII_OFF_GUARD "|"}},
        {{"UPCL", "UPDS", "UPPF"}, {"UPPF|" KVX_DOC_ASCII_OFF_GUARD "|"}},
    };
    for (const auto& c : noDelay) {
        AsciiUpsProfile p;
        p.Commands = c.Commands;
        Connected(p);
        mark = Mark();
        EXPECT_EQ(SwitchAsciiUpsOff(0, 45), StatusOk);
        EXPECT_EQ(SentSince(mark, NoPolls), c.Bytes);
        EXPECT_TRUE(sim->Model.OffPending() || !sim->Model.OutputOn());
        CloseAsciiUps();
    }

    // Without "UPPC": power off.
    AsciiUpsProfile noCycle;
    noCycle.Commands = {"UPCL", "UPDS", "UPSD", "UPPF", "UPPU"};
    Connected(noCycle);
    mark = Mark();
    EXPECT_EQ(SwitchAsciiUpsOff(0, 45), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{"UPSD|045|", "UPPF|" KVX_DOC_ASCII_OFF_GUARD "|"}));
    CloseAsciiUps();

    // A UPS that times each segment's switch-off in half seconds.
    Connected(SubFrameProfile(0x9C, 2));
    mark = Mark();
    EXPECT_EQ(SwitchAsciiUpsOff(0, 90), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{SegmentFrame(4, {0, 0, 180}), SegmentFrame(7, {0}),
                     SegmentFrame(4, {1, 0, 180}), SegmentFrame(7, {1})}));
    mark = Mark();
    EXPECT_EQ(SwitchAsciiUpsOff(2, 10), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{SegmentFrame(4, {1, 0, 20}), SegmentFrame(7, {1})}));
}

TEST_F(AsciiLink, SegmentPowerCommands) {
    AsciiUpsProfile p = SubFrameProfile(0x0C, 3);
    p.RefuseOnAfterSegments = {3};
    Connected(p);
    // Permanent shutdown of segment 2 with a delay of 90 s.
    std::size_t mark = Mark();
    EXPECT_EQ(ShutdownAsciiLoad(2, 90, 0), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{SegmentFrame(3, {1, 0x7F, 0xFF}), SegmentFrame(2, {1, 0, 2})}));
    // A segment the UPS will not switch on again is not switched off either,
    // and the command counts as refused.
    mark = Mark();
    EXPECT_EQ(ShutdownAsciiLoad(3, 90, 0), StatusBadRequest);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{SegmentFrame(3, {2, 0x7F, 0xFF})}));
    // Segment numbers a UPS cannot have are refused before any traffic.
    mark = Mark();
    EXPECT_EQ(ShutdownAsciiLoad(64, 90, 0), StatusBadRequest);
    EXPECT_EQ(SwitchAsciiUpsOff(200, 90), StatusBadRequest);
    std::int16_t seconds = 5;
    EXPECT_EQ(GetAsciiSegmentDelay(64, &seconds), StatusBadRequest);
    EXPECT_EQ(seconds, 0);
    EXPECT_TRUE(SentSince(mark).empty());
}

TEST_F(AsciiLink, SegmentSwitchingAndRestartDelays) {
    // By sub-frames: restart delays in half seconds, switching by ops 3/2/6.
    AsciiUpsProfile p = SubFrameProfile(0x6E, 2);
    p.NoRestartDelaySegments = {2};
    Connected(p);
    std::size_t mark = Mark();
    EXPECT_EQ(SetAsciiSegmentDelay(1, 45), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{SegmentFrame(5, {0, 0, 90})}));
    std::int16_t seconds = 0;
    EXPECT_EQ(GetAsciiSegmentDelay(1, &seconds), StatusOk);
    EXPECT_EQ(seconds, 45);
    // A segment without a restart delay answers the stored one and is not
    // switched on by identification any more.
    g_Segments.Delays.DelaySeconds[2] = 120;
    EXPECT_EQ(GetAsciiSegmentDelay(2, &seconds), StatusOk);
    EXPECT_EQ(seconds, 120);
    EXPECT_EQ(g_Segments.OnAllowed[2], 0);
    // An answer without the delay is no delay of 0.
    sim->Model.SetFault("SF80:01", AsciiFaultRefuse, 1);
    EXPECT_EQ(GetAsciiSegmentDelay(1, &seconds), StatusUpsIoError);
    EXPECT_EQ(seconds, 0);

    SegmentCommand cmd{};
    cmd.Segment = 1;
    cmd.OffMinutes = 3;
    cmd.RestartDelay = 45;
    mark = Mark();
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{SegmentFrame(3, {0, 0, 45}), SegmentFrame(2, {0, 0, 3})}));
    cmd.OffMinutes = 0;
    cmd.RestartDelay = 0;
    mark = Mark();
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{SegmentFrame(6, {0})}));
    CloseAsciiUps();

    // By text commands: "UPLR" in whole minutes, "UPSD" and "UPLC".
    AsciiUpsProfile t;
    t.Commands.insert(t.Commands.end(), {"UPPM", "UPLC", "UPLR"});
    t.HasParameter15 = true;
    t.ListedSegments = {1, 2};
    Connected(t);
    mark = Mark();
    EXPECT_EQ(SetAsciiSegmentDelay(1, 45), StatusOk);
    EXPECT_EQ(SetAsciiSegmentDelay(2, 600), StatusOk);
    EXPECT_EQ(SetAsciiSegmentDelay(2, 60000), StatusOk);  // 1000 minutes: four digits
    EXPECT_EQ(sim->Model.SegmentRestartMinutes(2), 1000);
    cmd.Segment = 2;
    cmd.OffMinutes = 3;
    cmd.RestartDelay = 45;
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusOk);
    cmd.OffMinutes = 0;
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusOk);
    cmd.OffMinutes = 17;  // 1020 s: four digits
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusOk);
    cmd.OffMinutes = 1093;  // 65580 s: more than the 16-bit delay holds, refused
    EXPECT_EQ(SwitchAsciiSegment(cmd), StatusBadRequest);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{"UPLR|C01D000|", "UPLR|C02D010|", "UPLR|C02D1000|", "UPSD|180|",
                     "UPLC|C02T00045|", "UPSD|001|", "UPLC|C02T00045|", "UPSD|1020|",
                     "UPLC|C02T00045|"}));

    // The load-control unit.
    std::uint8_t flag[1] = {7};
    EXPECT_EQ(GetAsciiLcuAttached(flag), StatusOk);
    EXPECT_EQ(flag[0], 1);
    flag[0] = 0;
    mark = Mark();
    EXPECT_EQ(SetAsciiLcuAttached(flag), StatusOk);
    EXPECT_EQ(SentSince(mark, NoPolls), (Shown{"UPPM|P15V00|"}));
    EXPECT_EQ(g_Segments.Count, 0);
    EXPECT_EQ(g_Segments.Live.Present[1], 0);
    EXPECT_EQ(g_Segments.Live.Present[0], 1);
    flag[0] = 1;
    EXPECT_EQ(SetAsciiLcuAttached(flag), StatusOk);
    EXPECT_EQ(g_Segments.Count, 3);
}

TEST_F(AsciiLink, PassThroughAndOptions) {
    Connected(SubFrameProfile(0x0C, 2));
    std::uint8_t payload[PayloadSize] = {};
    payload[0] = 5;
    payload[1] = 8;  // more than a sub-frame holds
    std::size_t mark = Mark();
    EXPECT_EQ(PassThroughAscii(payload), StatusBadRequest);
    EXPECT_TRUE(SentSince(mark).empty());
    payload[1] = 3;
    payload[2] = 0x11, payload[3] = 0x22, payload[4] = 0x33;
    EXPECT_EQ(PassThroughAscii(payload), StatusOk);
    EXPECT_EQ(payload[1], 4);
    EXPECT_EQ(std::vector<std::uint8_t>(payload + 2, payload + 6),
              (std::vector<std::uint8_t>{3, 0x11, 0x22, 0x33}));

    // Option 7 written as 9 is kept as 8 and read back as 9.
    std::uint8_t write[PayloadSize] = {9, 0, 7};
    EXPECT_EQ(WriteAsciiOption(write), StatusOk);
    EXPECT_EQ(sim->Model.Option(7), 8);
    std::uint8_t read[PayloadSize] = {7};
    EXPECT_EQ(ReadAsciiOption(read), StatusOk);
    std::uint16_t value = 0;
    std::memcpy(&value, read + 2, sizeof value);
    EXPECT_EQ(value, 9);
    read[0] = 12;  // an option the UPS does not have
    EXPECT_EQ(ReadAsciiOption(read), StatusBadRequest);
    CloseAsciiUps();

    Connected();  // no option group
    EXPECT_EQ(ReadAsciiOption(read), StatusNotAvailable);
    EXPECT_EQ(WriteAsciiOption(write), StatusNotAvailable);
}

TEST_F(AsciiLink, TestsAndTheTestInterval) {
    Connected();
    std::size_t mark = Mark();
    EXPECT_EQ(StartAsciiBatteryTest(), StatusOk);  // no interval: one day
    g_Monitor.Config.TestInterval = 30;
    EXPECT_EQ(StartAsciiBatteryTest(), StatusOk);
    EXPECT_EQ(SetAsciiTestInterval(14), StatusOk);
    EXPECT_EQ(SetAsciiTestInterval(1000), StatusOk);
    EXPECT_EQ(SetAsciiTestInterval(-1), StatusBadRequest);
    EXPECT_EQ(SentSince(mark, NoPolls),
              (Shown{"UPBT|001|", "UPBT|030|", "UPBT|014|", "UPBT|1000|"}));
    EXPECT_EQ(sim->Model.TestIntervalDays(), 1000);

    EXPECT_EQ(StartAsciiSelfTest(), StatusOk);
    EXPECT_EQ(sim->Model.SelfTests(), 1);
    struct tm tm;
    ASSERT_TRUE(localtime_r(&g_asciiNow, &tm));
    EXPECT_EQ(+g_Monitor.Config.LastTestMonth, tm.tm_mon + 1);
    EXPECT_EQ(+g_Monitor.Config.LastTestDay, tm.tm_mday);
    EXPECT_EQ(+g_Monitor.Config.LastTestYear, tm.tm_year + 1900);
    struct stat st;
    EXPECT_EQ(stat((dir + "/kvx.cfg").c_str(), &st), 0);
    CloseAsciiUps();

    AsciiUpsProfile p;
    p.Commands = {"UPCL", "UPDS"};
    Connected(p);
    mark = Mark();
    EXPECT_EQ(SetAsciiTestInterval(14), StatusOk);
    EXPECT_TRUE(SentSince(mark).empty());
}

// With the link down and the UPS forgotten, a restart delay is answered from
// the stored value and a test interval only stored by the caller: neither
// tries to identify the UPS first.
TEST_F(AsciiLink, StoredAnswersWhileTheUpsIsNotIdentified) {
    Connected(SubFrameProfile(0x0E, 2));
    sim->Line.Mode.store(LineSilent);
    ResetAsciiState();
    g_Segments.Delays.DelaySeconds[1] = 120;
    const std::size_t mark = Mark();
    std::int16_t seconds = 0;
    EXPECT_EQ(GetAsciiSegmentDelay(1, &seconds), StatusOk);
    EXPECT_EQ(seconds, 120);
    EXPECT_EQ(SetAsciiTestInterval(14), StatusOk);
    EXPECT_TRUE(SentSince(mark).empty());
}

// A switch-off the UPS accepted survives a link blip: identifying the UPS
// again must not switch segments on or rewrite the shutdown delay.
TEST_F(AsciiLink, ReidentificationLeavesAnAcceptedSwitchOffAlone) {
    Connected(SubFrameProfile(0x4E, 2));
    // The default schedule (on all week) is in place from now on: the next
    // identification switches the segments on.
    ResetAsciiState();
    std::size_t mark = Mark();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    Shown seen = SentSince(mark, NoPolls);
    EXPECT_NE(std::find(seen.begin(), seen.end(), SegmentFrame(6, {0})), seen.end());

    ASSERT_EQ(SwitchAsciiUpsOff(0, 90), StatusOk);
    EXPECT_TRUE(sim->Model.OffPending());
    ApplyPollResult(StatusUpsIoError);  // the blip: the driver forgets the UPS
    EXPECT_FALSE(g_Ascii.CommandListRead);
    mark = Mark();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_TRUE(g_Ascii.CommandListRead);
    for (const auto& r : SentSince(mark, NoPolls)) {
        EXPECT_NE(r.substr(0, 4), "UPSD") << r;
        EXPECT_NE(r.substr(0, 8), "SF 80 06") << r;
    }
    EXPECT_TRUE(sim->Model.OffPending());

    // Once the order's moment has long passed, segments are switched on again.
    g_asciiNow += 90 + 15 + 61;
    ResetAsciiState();
    mark = Mark();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    seen = SentSince(mark, NoPolls);
    EXPECT_NE(std::find(seen.begin(), seen.end(), SegmentFrame(6, {0})), seen.end());
}

// A switch-off a run of the monitor before this one ordered, read from
// kvx.off at start: identifying the UPS switches no segment on until its
// moment and a minute have passed.
TEST_F(AsciiLink, IdentificationLeavesAnEarlierRunsSwitchOffAlone) {
    Connected(SubFrameProfile(0x4E, 2));
    NoteSwitchOffOrdering(0, 90, 0);
    NoteSwitchOffOutcome(0, StatusOk);
    ForgetSwitchOffRecord();  // started again: only the file knows
    LoadSwitchOffRecord();
    ResetAsciiState();
    std::size_t mark = Mark();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    ASSERT_TRUE(g_Ascii.CommandListRead);
    for (const auto& r : SentSince(mark, NoPolls)) EXPECT_NE(r.substr(0, 8), "SF 80 06") << r;

    g_asciiNow += 90 + 61;
    ResetAsciiState();
    mark = Mark();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    const Shown seen = SentSince(mark, NoPolls);
    EXPECT_NE(std::find(seen.begin(), seen.end(), SegmentFrame(6, {0})), seen.end());
}

// A failed exchange while the UPS is identified again is no reason to
// throw the user's schedule files away.
TEST_F(AsciiLink, TransientFailureDuringIdentificationKeepsTheSchedule) {
    Connected(SubFrameProfile(0x4E, 2));
    ASSERT_TRUE(g_Segments.FilesLoaded);
    g_Segments.Computers[0].ComputerSegment = 2;  // the user moved this computer
    ResetAsciiState();
    // The segment count goes unanswered once; the poll's next try identifies
    // the UPS in full.
    sim->Model.SetFault("SF80:00", AsciiFaultSilent, 1);
    EXPECT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(g_Segments.Count, 2);
    EXPECT_EQ(g_Segments.Computers[0].ComputerSegment, 2);

    // With the link down for good the identification fails and the tables
    // stay as they were.
    ResetAsciiState();
    sim->Line.Mode.store(LineSilent);
    g_Alarms.LinkState = 0;
    const SegmentTable before = g_Segments.Live;
    EXPECT_EQ(PollAsciiUps(), StatusUpsIoError);
    EXPECT_EQ(std::memcmp(&before, &g_Segments.Live, sizeof before), 0);
    EXPECT_EQ(g_Segments.Count, 2);
    EXPECT_EQ(g_Segments.Computers[0].ComputerSegment, 2);
}
