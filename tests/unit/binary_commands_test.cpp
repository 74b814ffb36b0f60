// The binary driver's commands against the simulated binary UPS: the data
// bytes of each command, what happens when the UPS refuses one, the tests
// and their repeat window, the restart delays, the off order a new session
// must not undo, and the line speed: probe, rate list, "-B" and "-P".
#include "tests/unit/binary_fixture.h"

using namespace kvx;
using namespace kvx::test;

namespace {

SegmentCommand Segment(int segment, int off, int restart) {
    SegmentCommand c{};
    c.Segment = static_cast<std::uint16_t>(segment);
    c.OffMinutes = static_cast<std::uint16_t>(off);
    c.RestartDelay = static_cast<std::uint16_t>(restart);
    return c;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(BinaryLink, CommandsSendTheirBytes) {
    BinaryUpsProfile p;
    p.Segments = 4;
    Connected(p);
    const struct {
        const char* Name;
        int (*Run)();
        Strings Bytes;
    } cases[] = {
        // Reboot: 3 minutes delay, back 5 minutes later.
        {"reboot", [] { return ShutdownBinLoad(0, 3, 5); }, {"145 [08 00]", "147 [03 00]"}},
        {"permanent, segment 2",
         [] { return ShutdownBinLoad(2, 0, 0); },
         {"145 [00 00 02]", "139 [02]"}},
        // The row's form counts seconds: 61 s are 2 minutes.
        {"seconds rounded up",
         [] { return ShutdownBinLoadSeconds(0, 61, 61); },
         {"145 [04 00]", "147 [02 00]"}},
        {"cancel", [] { return CancelBinShutdown(0); }, {"147 [00 00]"}},
        {"schedule off",
         [] { return SwitchBinSegment(Segment(1, 30, 60)); },
         {"147 [1F 00 01]", "145 [5A 00 01]"}},
        {"schedule on",
         [] { return SwitchBinSegment(Segment(4, 0x7FFF, 0)); },
         {"147 [00 00 04]", "137 [04]"}},
        {"schedule off now",
         [] { return SwitchBinSegment(Segment(3, 0, 10)); },
         {"139 [03]", "145 [0A 00 03]"}},
        {"switch-off", [] { return SwitchBinUpsOff(0, 300); }, {"138 [2C 01]"}},
        {"switch-off, segment 2", [] { return SwitchBinUpsOff(2, 30); }, {"138 [1E 00 02]"}},
        {"restart delay", [] { return SetBinSegmentDelay(3, 600); }, {"151 [02 03 58 02]"}},
    };
    for (const auto& c : cases) {
        const std::size_t mark = Mark();
        EXPECT_EQ(c.Run(), StatusOk) << c.Name;
        EXPECT_EQ(Commands(mark), c.Bytes) << c.Name;
    }
    EXPECT_EQ(sim->Model.SegmentDelay(3), 600);
    std::int16_t delay = 0;
    EXPECT_EQ(GetBinSegmentDelay(3, &delay), StatusOk);
    EXPECT_EQ(delay, 600);
    EXPECT_EQ(GetBinSegmentDelay(5, &delay), StatusNotAvailable);
    EXPECT_EQ(SetBinSegmentDelay(5, 10), StatusNotAvailable);
    // Values the UPS's words cannot carry are refused, not cut.
    const std::size_t mark = Mark();
    EXPECT_EQ(ShutdownBinLoad(0, 0xFFFF, 5), StatusBadRequest);
    EXPECT_EQ(SwitchBinUpsOff(64, 10), StatusBadRequest);
    EXPECT_TRUE(Commands(mark).empty());
}

// A refused command is tried three times and answers "not available": the
// UPS answered, so the link stands (it answered 7, a failed link, before a
// refusal was told from no answer). No answer at any try is still 7.
TEST_F(BinaryLink, RefusedCommandEndsThePairAndFailsOnlyAfterThreeTries) {
    BinaryUpsProfile p;
    p.Segments = 4;
    Connected(p);
    sim->Model.SetFault(145, BinFaultRefuse);
    std::size_t mark = Mark();
    EXPECT_EQ(ShutdownBinLoad(0, 3, 5), StatusNotAvailable);
    EXPECT_EQ(Commands(mark), (Strings{"145 [08 00]", "145 [08 00]", "145 [08 00]"}));
    EXPECT_FALSE(IsBinPowerOffPending());
    sim->Model.SetFault(145, BinFaultSilent);
    mark = Mark();
    EXPECT_EQ(ShutdownBinLoad(0, 3, 5), StatusUpsIoError);
    EXPECT_EQ(Commands(mark), (Strings{"145 [08 00]", "145 [08 00]", "145 [08 00]"}));

    // One bad answer, or one refusal, is retried.
    sim->Model.ClearFaults();
    for (BinaryFault f :
         {BinFaultBadSum, BinFaultBadSequence, BinFaultCut, BinFaultSilent, BinFaultRefuse}) {
        sim->Model.SetFault(147, f, 1);
        mark = Mark();
        EXPECT_EQ(CancelBinShutdown(0), StatusOk) << f;
        EXPECT_EQ(Commands(mark), (Strings{"147 [00 00]", "147 [00 00]"})) << f;
    }
    // Noise ahead of the answer is no fault at all.
    sim->Model.SetFault(147, BinFaultNoise, 1);
    mark = Mark();
    EXPECT_EQ(CancelBinShutdown(0), StatusOk);
    EXPECT_EQ(Commands(mark), (Strings{"147 [00 00]"}));

    // A command the UPS does not list is never sent: not available (it was
    // 7, a failed link), the switch-off too, whatever its delay.
    for (const int command : {138, 139})
        p.Commands.erase(std::find(p.Commands.begin(), p.Commands.end(), command));
    CloseBinUps();
    StopBinarySim(*sim);
    Connected(p);
    mark = Mark();
    EXPECT_EQ(ShutdownBinLoad(2, 0, 0), StatusNotAvailable);
    EXPECT_EQ(Commands(mark), (Strings{"145 [00 00 02]"}));
    mark = Mark();
    EXPECT_EQ(SwitchBinUpsOff(0, 300), StatusNotAvailable);
    EXPECT_EQ(SwitchBinUpsOff(0, 30), StatusNotAvailable);
    EXPECT_TRUE(Commands(mark).empty());
}

// The one-byte form of the switch-off is only for a delay it can carry. A
// longer one the UPS refused in the two-byte form is too long for it (it
// was 7, a failed link): never cut to 255 s, it goes later with the delay
// left. A refusal of the one-byte form, or of a segment's switch-off (which
// has no short form), is the UPS's no; silence is still a failed link.
TEST_F(BinaryLink, SwitchOffFallsBackToOneByteOnlyBelow256Seconds) {
    BinaryUpsProfile p;
    p.OneByteOffOnly = true;
    Connected(p);
    const auto three = [](const char* frame) { return Strings{frame, frame, frame}; };
    const auto plus = [](Strings a, const char* frame) {
        a.push_back(frame);
        return a;
    };
    const struct {
        const char* Name;
        BinaryFault Fault;
        int Segment;
        int Seconds;
        int Status;
        Strings Frames;
    } cases[] = {
        {"short", BinFaultNone, 0, 200, StatusOk, plus(three("138 [C8 00]"), "138 [C8]")},
        {"the most one byte carries", BinFaultNone, 0, 255, StatusOk,
         plus(three("138 [FF 00]"), "138 [FF]")},
        {"too long for one byte", BinFaultNone, 0, 256, SwitchOffTooLong, three("138 [00 01]")},
        {"a segment", BinFaultNone, 2, 30, StatusNotAvailable, three("138 [1E 00 02]")},
        {"every form refused",
         BinFaultRefuse,
         0,
         200,
         StatusNotAvailable,
         {"138 [C8 00]", "138 [C8 00]", "138 [C8 00]", "138 [C8]", "138 [C8]", "138 [C8]"}},
        {"silent", BinFaultSilent, 0, 300, StatusUpsIoError, three("138 [2C 01]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Fault != BinFaultNone) sim->Model.SetFault(138, c.Fault);
        const std::size_t mark = Mark();
        EXPECT_EQ(SwitchBinUpsOff(c.Segment, c.Seconds), c.Status);
        EXPECT_EQ(Commands(mark), c.Frames);
        if (c.Status == StatusOk) {
            EXPECT_EQ(sim->Model.LastOffSeconds(), c.Seconds);
        }
        sim->Model.ClearFaults();
        // A refusal leaves the session as it is.
        EXPECT_TRUE(g_Bin.Id.Parsed);
    }
}

// Through the operation layer: a switch-off the UPS refuses leaves the link
// as it stands, no link alarm and no new session, whose cancel and switch-on
// (no order of it being under way) would undo what it is to carry later.
TEST_F(BinaryLink, RefusedSwitchOffKeepsTheLinkAndItsSession) {
    BinaryUpsProfile p;
    p.OneByteOffOnly = true;
    g_Monitor.Config.LinkBaud = static_cast<std::uint16_t>(p.Baud);
    StartUps(p);
    ASSERT_EQ(ReconnectUps(), StatusOk);
    ASSERT_EQ(g_Alarms.LinkState, 1);
    for (const int segment : {0, 1}) {
        SCOPED_TRACE(segment);
        std::uint8_t payload[PayloadSize] = {};
        const ComputerCommand order = {static_cast<std::uint16_t>(segment), 300};
        std::memcpy(payload, &order, sizeof order);
        const std::size_t mark = Mark();
        EXPECT_EQ(ComputerCommandRequest(MsgComputerCommand, payload, 0),
                  segment == 0 ? SwitchOffTooLong : StatusNotAvailable);
        EXPECT_EQ(g_Alarms.LinkState, 1);
        EXPECT_EQ(Alarm(AlarmCommFailure), SeverityOff);
        EXPECT_TRUE(g_Bin.Id.Parsed);
        ForceNextPoll();
        EXPECT_EQ(PollUps(), StatusOk);
        EXPECT_EQ(Commands(mark).size(), 3u) << ::testing::PrintToString(Commands(mark));
        for (const std::string& c : Commands(mark)) EXPECT_EQ(c.substr(0, 10), "138 [2C 01");
    }
}

TEST_F(BinaryLink, TestsAndTheirRepeatWindow) {
    Connected();
    std::size_t mark = Mark();
    EXPECT_EQ(StartBinSelfTest(), StatusOk);
    EXPECT_EQ(AllCommands(mark), (Strings{"178 [01]"}));
    EXPECT_EQ(sim->Model.SelfTests(), 1);
    // Within 60 s the results are read instead; result 4 answers 9, another
    // bad result 4.
    const struct {
        std::vector<int> Results;
        int Status;
    } results[] = {{{0, 3}, StatusOk}, {{1, 4, 7}, StatusModemError}, {{2, 6}, StatusLoginFailed}};
    for (const auto& r : results) {
        sim->Model.SetSelfTestResults(r.Results);
        g_binaryNow += 10;
        mark = Mark();
        EXPECT_EQ(StartBinSelfTest(), r.Status);
        EXPECT_EQ(AllCommands(mark), (Strings{"63"}));
    }
    g_binaryNow += 61;
    EXPECT_EQ(StartBinSelfTest(), StatusOk);
    EXPECT_EQ(sim->Model.SelfTests(), 2);

    // The battery test keeps today's date; 30 s later the result is read.
    g_Monitor.Config.LastTestYear = 2000;
    mark = Mark();
    EXPECT_EQ(StartBinBatteryTest(), StatusOk);
    EXPECT_EQ(AllCommands(mark), (Strings{"177 [01 1E]"}));
    EXPECT_EQ(int{g_Monitor.Config.LastTestYear}, 2023);
    g_binaryNow += 30;
    mark = Mark();
    EXPECT_EQ(StartBinBatteryTest(), StatusOk);
    EXPECT_EQ(AllCommands(mark), (Strings{"59"}));
    EXPECT_EQ(sim->Model.BatteryTests(), 1);
}

// An off order the UPS took must not be undone by the next session start:
// no cancel and no switch-on until it has run its course.
TEST_F(BinaryLink, SessionAfterAnOffOrderSwitchesNothingOn) {
    BinaryUpsProfile p;
    p.Segments = 2;
    Connected(p);
    // A fresh session switches the schedulable segments on.
    EXPECT_EQ(Commands(0),
              (Strings{"151 [02 01 00 00]", "151 [02 02 00 00]", "147 [00 00 01]", "137 [01]",
                       "147 [00 00 02]", "137 [02]", "147 [00 00]", "137"}));
    ASSERT_EQ(SwitchBinUpsOff(0, 30), StatusOk);
    ResetBinState();  // a link failure
    std::size_t mark = Mark();
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_TRUE(Commands(mark).empty()) << ::testing::PrintToString(Commands(mark));
    // Once the order has had its time, a session switches on again.
    g_binaryNow += 30 + 61;
    ResetBinState();
    mark = Mark();
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(Commands(mark).size(), 6u);
    // A cancelled order does not hold anything off either.
    ASSERT_EQ(ShutdownBinLoad(0, 3, 0), StatusOk);
    ASSERT_EQ(CancelBinShutdown(0), StatusOk);
    ResetBinState();
    mark = Mark();
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(Commands(mark).size(), 6u);
}

// A segment read that fails keeps the layout the UPS reported before.
TEST_F(BinaryLink, FailedSegmentReadKeepsTheLayout) {
    BinaryUpsProfile p;
    p.Segments = 3;
    Connected(p);
    const SegmentTable before = LinkLiveSegments();
    ASSERT_EQ(LinkSegmentCount(), 3);
    ResetBinState();
    sim->Model.SetFault(65, BinFaultSilent);
    EXPECT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(LinkSegmentCount(), 3);
    EXPECT_EQ(std::memcmp(&LinkLiveSegments(), &before, sizeof before), 0);
}

// The line speed. The UPS starts at 1200 and lists 1200, 9600 and 2400: the
// fastest is tried first, after the probe; a refused rate is passed over.
TEST_F(BinaryLink, RateNegotiation) {
    const struct {
        const char* Name;
        std::set<unsigned> Refused;
        unsigned Rate;
    } cases[] = {
        {"fastest", {}, 9600},
        {"9600 refused", {9600}, 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        BinaryUpsProfile p;
        p.RefusedRates = c.Refused;
        g_Monitor.Config.LinkBaud = 0;
        StartUps(p, true);
        ASSERT_EQ(ConnectBinUps(), StatusOk);
        EXPECT_EQ(unsigned{g_Monitor.Config.LinkBaud}, c.Rate);
        EXPECT_EQ(sim->Model.Baud(), c.Rate);
        const auto frames = sim->Model.Frames();
        ASSERT_GE(frames.size(), 4u);
        EXPECT_EQ(ShortFrame(frames[0]), "66 [00]");
        EXPECT_EQ(frames[0].Baud, 1200u);
        // The session starts at the new rate.
        std::size_t start = 0;
        while (start < frames.size() && ShortFrame(frames[start]) != "160") ++start;
        ASSERT_LT(start, frames.size());
        EXPECT_EQ(frames[start].Baud, c.Rate);
        CloseBinUps();
        StopBinarySim(*sim);
    }
}

TEST_F(BinaryLink, RateOptions) {
    // "-B 2400" and the UPS at 1200: nothing but 2400 on the wire.
    BinaryUpsProfile p;
    g_Monitor.LinkBaudOption = 2400;
    g_Monitor.LinkBaudForced = true;
    StartUps(p, true);
    EXPECT_EQ(ConnectBinUps(), StatusUpsIoError);
    for (const auto& b : ReceivedBytes(sim->Line)) EXPECT_EQ(b.Baud, 2400u);
    EXPECT_TRUE(sim->Model.Frames().empty());
    CloseBinUps();
    StopBinarySim(*sim);

    // "-P 2400" and the UPS at 2400: no rate command, the rate is kept.
    g_Monitor.LinkBaudForced = false;
    p.Baud = 2400;
    StartUps(p, true);
    EXPECT_EQ(ConnectBinUps(), StatusOk);
    for (const auto& f : sim->Model.Frames()) EXPECT_NE(ShortFrame(f).substr(0, 3), "152");
    EXPECT_EQ(int{g_Monitor.Config.LinkBaud}, 2400);
    CloseBinUps();
    StopBinarySim(*sim);

    // A forced rate the line cannot run at reaches nothing.
    g_Monitor.LinkBaudOption = 57600;
    g_Monitor.LinkBaudForced = true;
    StartUps(p, true);
    EXPECT_EQ(ConnectBinUps(), StatusUpsIoError);
    EXPECT_TRUE(ReceivedBytes(sim->Line).empty());
}

// A UPS that is silent costs the stored rate's session start, the probe and
// one exchange at 1200: no walk through its rates.
TEST_F(BinaryLink, SilentUpsIsNotWalkedThroughItsRates) {
    BinaryUpsProfile p;
    p.AnswersProbe = false;
    g_Monitor.Config.LinkBaud = 9600;
    g_Bin.BaudList[0] = 9600;
    g_Bin.BaudList[1] = 2400;
    StartUps(p);  // no modem lines: the probe ends at once
    sim->Line.Mode.store(LineSilent);
    EXPECT_EQ(ConnectBinUps(), StatusUpsIoError);
    // The stored rate's session start is lost on a UPS at 1200; at 1200 the
    // rate list is asked once; no other rate is tried.
    std::set<unsigned> speeds;
    for (const auto& b : ReceivedBytes(sim->Line)) speeds.insert(b.Baud);
    EXPECT_EQ(speeds, (std::set<unsigned>{1200, 9600}));
    EXPECT_EQ(ShownCommands(sim->Model, 0), (Strings{"66 [00]"}));
    EXPECT_FALSE(IsUpsPortOpen());
}
