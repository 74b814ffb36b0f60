// The ASCII driver's framing, identification and status poll against the
// simulated ASCII UPS: the command list and the routing bytes it sets, the
// identity texts, sub-frame checks, the status words into alarms and the
// values into the measurement blocks, and what a damaged reply must not do.
#include <chrono>

#include "tests/unit/ascii_fixture.h"
#include "upslink/ascii_protocol.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int RouteOff = RouteNotAvailableByte;
constexpr int Queued = RouteQueueByte;
constexpr int AtOnce = RouteExecuteByte;

}  // namespace

TEST_F(AsciiLink, IdentificationReadsTheListIdentityAndDeviceData) {
    Connected();
    // The command list, then unsolicited data switched on and the device data.
    EXPECT_EQ(SentSince(0), (std::vector<std::string>{"UPCL|", "UPEA|", "UPDV|"}));
    EXPECT_TRUE(sim->Model.EventsEnabled());

    struct {
        int Type;
        int Route;
    } const routes[] = {
        {MsgGetOutputData, Queued},        {MsgGetInputData, Queued},
        {MsgGetBatteryData, Queued},       {MsgGetShutdownLead, AtOnce},
        {MsgSetShutdownLead, AtOnce},      {MsgStartHardwareTest, Queued},
        {MsgStartMaintenanceTest, Queued}, {MsgGetTestInterval, AtOnce},
        {MsgSetTestInterval, AtOnce},      {MsgReboot, Queued},
        {MsgTimedShutdown, RouteOff},      {MsgPermanentShutdown, Queued},
        {MsgCancelShutdown, Queued},       {MsgUpsPassThrough, RouteOff},
        {MsgGetUpsOption, RouteOff},       {MsgSetUpsOption, RouteOff},
    };
    for (const auto& r : routes) EXPECT_EQ(Route(r.Type), r.Route) << "type " << r.Type;

    // Nominal values of the device data.
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxNominalVoltage], 23000);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxFrequencyHigh], 5100);
    EXPECT_EQ(g_InputBlock.Reading[InIdxVoltageLow], 18400);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxNominalCapacity], 900);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxUpsTemperatureHigh], 4500);
    EXPECT_TRUE(g_BatteryBlock.ValuePresent[BatIdxUpsTemperatureHigh]);

    // The identity is asked once per connection.
    UpsIdentity id{};
    IdentifyAsciiUps(&id);
    EXPECT_EQ(id.HasSerial, 1);
    EXPECT_STREQ(id.SerialNumber, "KV0012345");
    EXPECT_STREQ(id.PartNumber, "860100150001");
    EXPECT_STREQ(id.RevisionText, "KV-1500 firmware 2.07");
    EXPECT_EQ(id.HasModel, 0);
    const std::size_t mark = Mark();
    IdentifyAsciiUps(&id);
    EXPECT_TRUE(SentSince(mark).empty());
}

TEST_F(AsciiLink, ReducedCommandListLeavesItsRequestsUnavailable) {
    AsciiUpsProfile p;
    p.Commands = {"UPCL", "UPDS", "UPSD", "UPPF"};
    Connected(p);
    EXPECT_EQ(Route(MsgGetOutputData), Queued);
    EXPECT_EQ(Route(MsgGetShutdownLead), AtOnce);
    for (int type : {MsgStartHardwareTest, MsgStartMaintenanceTest, MsgGetTestInterval, MsgReboot,
                     MsgPermanentShutdown, MsgCancelShutdown})
        EXPECT_EQ(Route(type), RouteOff) << type;
    EXPECT_FALSE(sim->Model.EventsEnabled());
    EXPECT_FALSE(IsAsciiDataPending());
    // A command the list lacks is refused without traffic.
    const std::size_t mark = Mark();
    EXPECT_EQ(StartAsciiSelfTest(), StatusBadRequest);
    EXPECT_TRUE(SentSince(mark).empty());
}

TEST_F(AsciiLink, CommandListRepliesThatAreRejectedWhole) {
    const std::vector<std::vector<std::string>> lists = {
        {"UPCL", "UPDS", "UPDSX"},  // a five-letter token
        {"UPCL", "updv"},           // lower case
        {"UPDS", "UPDV"},           // does not list itself
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.back());
        AsciiUpsProfile p;
        p.Commands = list;
        StartUps(p);
        g_Alarms.LinkState = 0;  // one try only
        EXPECT_EQ(ConnectAsciiUps(), StatusUpsIoError);
        EXPECT_FALSE(g_Ascii.CommandListRead);
        EXPECT_EQ(g_AsciiCommands[AsciiCmdStatus].Supported, 0u);
        CloseAsciiUps();
        StopSimulator(sim->Line);
    }
}

TEST_F(AsciiLink, IdentityRepliesMustBeginWithTheirKey) {
    AsciiUpsProfile p;
    p.Serial = "123\r\n456";  // the UPS answers ACSN, 123, 456: the last one stays
    p.PartNumber = "860100150001";
    Connected(p);
    sim->Model.SetFault("UPPN", AsciiFaultMisaligned);  // the key line is missing
    UpsIdentity id{};
    IdentifyAsciiUps(&id);
    EXPECT_STREQ(id.SerialNumber, "456");
    EXPECT_EQ(id.HasPartNumber, 0);
    EXPECT_EQ(id.PartNumber[0], '\0');

    // The OEM brand's model shows the short part number.
    sim->Model.ClearFaults();
    std::memset(&id, 0, sizeof id);
    id.HasModel = 1;
    std::strcpy(id.ModelText, "Orvant 1500");
    IdentifyAsciiUps(&id);
    EXPECT_STREQ(id.PartNumber, "510150001");
    std::strcpy(id.ModelText, "KV 1500");
    IdentifyAsciiUps(&id);
    EXPECT_STREQ(id.PartNumber, "860100150001");
}

TEST_F(AsciiLink, SubFrameAnswersAreChecked) {
    Connected(SubFrameProfile(0x0C, 2));
    EXPECT_EQ(g_Ascii.OptionBytes[0], 0x0C);
    EXPECT_EQ(g_Ascii.OptionBytes[1], 0x01);
    EXPECT_EQ(g_Ascii.OptionBytes[3], 0x05);
    EXPECT_EQ(Route(MsgUpsPassThrough), Queued);
    EXPECT_EQ(Route(MsgGetUpsOption), Queued);
    EXPECT_EQ(Route(MsgSetUpsOption), Queued);
    EXPECT_EQ(Route(MsgTimedShutdown), Queued);

    const struct {
        AsciiFault Fault;
        int Status;
    } cases[] = {
        {AsciiFaultNone, StatusOk},           {AsciiFaultBadSum, StatusUpsIoError},
        {AsciiFaultCut, StatusUpsIoError},    {AsciiFaultWrongOp, StatusUpsIoError},
        {AsciiFaultSilent, StatusUpsIoError}, {AsciiFaultRefuse, StatusOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        sim->Model.SetFault("SF80:00", c.Fault, 1);
        EXPECT_EQ(SendSubFrame(0x80, 0, nullptr, 0), c.Status);
    }
    EXPECT_EQ(SubFrameAnswer().Length, 0);  // the refusal
    EXPECT_EQ(SendSubFrame(0x80, 0, nullptr, 0), StatusOk);
    EXPECT_EQ(SubFrameAnswer().Length, 1);
    EXPECT_EQ(SubFrameAnswer().Data[0], 2);
}

// On the shipped reply timing (100 ms units, a second of silence ends a
// reply) a sub-frame exchange ends with its frame; a text reply, and a
// sub-frame that never becomes whole, still end with the silence.
TEST_F(AsciiLink, SubFrameExchangeEndsWithItsFrame) {
    Connected(SubFrameProfile(0x0C, 2));
    g_Monitor.Config.ReplyUnitMs = 100;
    g_Monitor.Config.ReplyFirstUnits = 20;
    g_Monitor.Config.ReplyGapUnits = 10;
    const auto timed = [](auto exchange, int* status) {
        const auto t0 = std::chrono::steady_clock::now();
        *status = exchange();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    };
    int status = -1;
    EXPECT_LT(timed([] { return SendSubFrame(0x80, 0, nullptr, 0); }, &status), 300);
    EXPECT_EQ(status, StatusOk);
    EXPECT_EQ(SubFrameAnswer().Data[0], 2);
    sim->Model.SetFault("SF80:00", AsciiFaultRefuse, 1);
    EXPECT_LT(timed([] { return SendSubFrame(0x80, 0, nullptr, 0); }, &status), 300);
    EXPECT_EQ(status, StatusOk);
    EXPECT_EQ(SubFrameAnswer().Length, 0);

    sim->Model.SetFault("SF80:00", AsciiFaultCut, 1);
    EXPECT_GE(timed([] { return SendSubFrame(0x80, 0, nullptr, 0); }, &status), 1000);
    EXPECT_EQ(status, StatusUpsIoError);
    EXPECT_GE(timed([] { return SendAsciiCommand(AsciiCmdRevision); }, &status), 1000);
    EXPECT_EQ(status, StatusOk);
}

TEST_F(AsciiLink, GroupWhoseCapabilityTimesOutTakesItsDefaultAndFailsTheRead) {
    AsciiUpsProfile p = SubFrameProfile(0x0C, 2);
    p.GroupBits = 0x05;  // groups 0x80 and 0x82
    p.Capability[2] = 0x44;
    StartUps(p);
    sim->Model.SetFault("SF82:FF", AsciiFaultSilent);
    EXPECT_EQ(ConnectAsciiUps(), StatusUpsIoError);
    EXPECT_EQ(g_Ascii.OptionBytes[0], 0x0C);
    EXPECT_EQ(g_Ascii.OptionBytes[1], 0);
    EXPECT_EQ(g_Ascii.OptionBytes[2], 0x01);
    // Groups 0x80 and 0x82 were asked, and no other.
    std::vector<std::string> asked;
    for (const auto& r : SentSince(0))
        if (r.rfind("SF", 0) == 0 && r.find(" FF ") != std::string::npos)
            asked.push_back(r.substr(0, 8));
    EXPECT_EQ(asked, (std::vector<std::string>{"SF FF FF", "SF 80 FF", "SF 82 FF"}));
}

TEST_F(AsciiLink, TextRepliesRefusalsAndStaleInput) {
    Connected();
    // One byte is no reply, the UPS's refusal byte included.
    sim->Model.SetFault("UPIS", AsciiFaultCut, 1);  // "OK\r\n" cut to "OK"
    EXPECT_EQ(StartAsciiSelfTest(), StatusOk);
    sim->Model.SetFault("UPIS", AsciiFaultRefuse, 1);
    EXPECT_EQ(StartAsciiSelfTest(), StatusUpsIoError);

    // Bytes the UPS sent before a request are not read as its reply.
    ASSERT_TRUE(InjectBytes(sim->Line, "MOFFF\r\n", 7));
    usleep(50 * 1000);
    std::size_t mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(SentSince(mark), (std::vector<std::string>{"UPDS|"}));

    // The unsolicited notice marks data as pending; the next request drops it.
    EXPECT_FALSE(IsAsciiDataPending());
    AnnounceChange(*sim);
    usleep(50 * 1000);
    EXPECT_TRUE(IsAsciiDataPending());
    mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(SentSince(mark), (std::vector<std::string>{"UPDS|"}));
}

// A refusal met while identifying is the UPS's answer, not a line fault:
// the identification stands and is not repeated.
TEST_F(AsciiLink, RefusalWhileIdentifyingKeepsTheIdentification) {
    AsciiUpsProfile p;
    p.Commands.insert(p.Commands.end(), {"UPPM", "UPLC", "UPLR"});
    p.HasParameter15 = true;
    p.ListedSegments = {1, 2};
    StartUps(p);
    sim->Model.SetFault("UPLR", AsciiFaultRefuse);
    EXPECT_EQ(ConnectAsciiUps(), StatusOk);
    EXPECT_TRUE(g_Ascii.CommandListRead);
    EXPECT_EQ(g_Segments.Count, 3);
    const std::size_t mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(SentSince(mark), (std::vector<std::string>{"UPDS|"}));
}

// An identification cut short by a failed exchange leaves no half-known UPS
// behind: the next request, a poll too, identifies it in full.
TEST_F(AsciiLink, FailedIdentificationIsRepeatedByTheNextRequest) {
    StartUps(SubFrameProfile(0x0C, 2));
    g_Alarms.LinkState = 0;  // one try per exchange
    sim->Model.SetFault("SFFF:FF", AsciiFaultSilent, 1);
    EXPECT_EQ(ConnectAsciiUps(), StatusUpsIoError);
    EXPECT_FALSE(g_Ascii.CommandListRead);
    EXPECT_EQ(g_AsciiCommands[AsciiCmdStatus].Supported, 0u);
    EXPECT_FALSE(IsAsciiDataPending());

    const std::size_t mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusOk);
    const auto sent = SentSince(mark, {"SF"});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "UPCL|");
    EXPECT_TRUE(g_Ascii.CommandListRead);
    EXPECT_TRUE(sim->Model.EventsEnabled());
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxNominalVoltage], 23000);
    UpsIdentity id{};
    IdentifyAsciiUps(&id);
    EXPECT_STREQ(id.SerialNumber, "KV0012345");
}

TEST_F(AsciiLink, StatusPollFillsTheBlocksAndTheAlarms) {
    Connected();
    g_asciiNow += 5;
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxVoltageL1], 23000);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxFrequency], 5000);
    EXPECT_EQ(g_InputBlock.Reading[InIdxVoltageL1], 22950);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxVoltage], 5410);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxRunTime], 2500);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxUpsTemperature], 3100);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxMode], ModeOnLine);
    EXPECT_TRUE(g_OutputBlock.ValuePresent[OutIdxMode]);
    // 0.40 A against 9.00 Ah: floating.
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeFloating);
    EXPECT_EQ(g_UpsClass, UpsClassBypass);
    for (int n = 1; n < AlarmCount; ++n) EXPECT_EQ(Alarm(n), SeverityOff) << n;

    // Utility failure with an overload code: critical by the mask, onset now.
    sim->Model.SetUtilityFailed(true);
    sim->Model.SetStatusCodes({"OL"});
    g_asciiNow += 10;
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(Alarm(AlarmUtilityFailure), SeverityCritical);
    EXPECT_EQ(Alarm(AlarmOnBattery), SeverityCritical);
    EXPECT_EQ(Alarm(25), SeverityWarning);
    EXPECT_EQ(g_Alarms.Current.AlarmSince[AlarmUtilityFailure], g_asciiNow);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxMode], ModeOnBattery);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeDischarging);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxCurrent], -450);
    EXPECT_FALSE(g_Alarms.ScanGuard);

    // Low battery while on battery is critical whatever the mask says.
    sim->Model.SetBatteryLow(true);
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityCritical);

    // Codes are cleared by the next poll that lacks them.
    sim->Model.SetStatusCodes({});
    sim->Model.SetUtilityFailed(false);
    sim->Model.SetBatteryLow(false);
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(Alarm(25), SeverityOff);
    EXPECT_EQ(Alarm(AlarmUtilityFailure), SeverityOff);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityOff);
}

// Status words in the order the UPS sends them, with no others.
TEST_F(AsciiLink, StatusWordsInTheirOrder) {
    AsciiUpsProfile p;
    p.StandardStatusWords = false;
    Connected(p);
    struct Case {
        std::string Lines;
        std::vector<std::pair<int, int>> Alarms;  // alarm, state
        int Mode;                                 // -1: not present
    };
    // Alarms 1-5 keep their state from poll to poll; only their words change them.
    const Case cases[] = {
        {"STAT\r\nBL\r\nSTUF\r\n11\r\n",
         {{10, SeverityWarning}, {2, SeverityCritical}, {1, 0}},
         ModeOnBattery},
        {"STUF\r\n00\r\nSTEA\r\n01\r\n", {{1, SeverityWarning}, {2, 0}, {10, 0}}, ModeOnLine},
        {"STEA\r\n00\r\n", {{1, SeverityWarning}}, -1},  // left as it was
        {"STBL\r\n11\r\n", {{4, SeverityWarning}, {1, 0}}, -1},
        {"STBL\r\n00\r\nSTBO\r\n11\r\nSTLR\r\nSU\r\n",
         {{4, 0}, {3, SeverityCritical}},
         ModeOnBattery},
        {"STBO\r\n00\r\nSTLR\r\nSU\r\n", {{3, 0}}, ModeBoost},
        {"STLR\r\nSD\r\nSTBO\r\n11\r\n", {{3, SeverityCritical}}, ModeOnBattery},
        {"STBO\r\n00\r\nSTBP\r\n11\r\n", {{5, SeverityWarning}, {3, 0}}, ModeBypass},
        {"STBP\r\n00\r\nSTOK\r\n11\r\n", {{1, SeverityWarning}, {5, 0}}, -1},
        {"STOK\r\n00\r\n", {{1, 0}}, -1},
        {"STAT\r\nDO\r\nSTMF\r\nZZ\r\n", {{11, SeverityWarning}}, -1},
        // A NUL inside a reply separates lines as a CR does; a battery
        // failure on battery is critical.
        {std::string("STAT\0BY\r\nSTUF\r\n11\r\n", 19),
         {{14, SeverityCritical}, {2, SeverityCritical}},
         ModeOnBattery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShowRequest(c.Lines));
        sim->Model.SetExtraStatusLines(c.Lines);
        ASSERT_EQ(PollAsciiUps(), StatusOk);
        for (const auto& [alarm, state] : c.Alarms)
            EXPECT_EQ(Alarm(alarm), state) << "alarm " << alarm;
        if (c.Mode < 0) EXPECT_FALSE(g_OutputBlock.ValuePresent[OutIdxMode]);
        else EXPECT_EQ(g_OutputBlock.Reading[OutIdxMode], c.Mode);
        std::memcpy(&g_Alarms.Previous, &g_Alarms.Current, sizeof g_Alarms.Current);
    }
    EXPECT_EQ(g_UpsClass, UpsClassBypass);
}

TEST_F(AsciiLink, ManagedBatteriesReportTheirOwnCycle) {
    AsciiUpsProfile p;
    p.StandardStatusWords = false;
    Connected(p);
    sim->Model.SetExtraStatusLines("STBM\r\nRS\r\nSTUF\r\n11\r\n");
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeCycleResting);
    // Once seen, the UPS's own cycle is never replaced by a worked-out state.
    sim->Model.SetExtraStatusLines("STUF\r\n00\r\n");
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    EXPECT_FALSE(g_BatteryBlock.ValuePresent[BatIdxChargeState]);
}

TEST_F(AsciiLink, DamagedStatusRepliesChangeNothing) {
    Connected();
    sim->Model.SetStatusCodes({"OL"});
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    const AlarmTable before = g_Alarms.Current;
    const StatusBlock output = g_OutputBlock;

    // The UPS fails meanwhile, but every reply comes misaligned (keys read as
    // values), garbled or without the output frequency.
    sim->Model.SetUtilityFailed(true);
    for (AsciiFault f : {AsciiFaultMisaligned, AsciiFaultGarbled}) {
        SCOPED_TRACE(f);
        sim->Model.SetFault("UPDS", f);
        const std::size_t mark = Mark();
        EXPECT_EQ(PollAsciiUps(), StatusOk);
        EXPECT_EQ(SentSince(mark).size(), 3u);  // three tries
        EXPECT_EQ(std::memcmp(&before, &g_Alarms.Current, sizeof before), 0);
        EXPECT_EQ(std::memcmp(&output, &g_OutputBlock, sizeof output), 0);
    }
    sim->Model.ClearFaults();

    // A silent UPS is a link failure: three tries while it answered, one after.
    sim->Line.Mode.store(LineSilent);
    std::size_t mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusUpsIoError);
    EXPECT_EQ(SentSince(mark).size(), 3u);
    g_Alarms.LinkState = 0;
    mark = Mark();
    EXPECT_EQ(PollAsciiUps(), StatusUpsIoError);
    EXPECT_EQ(SentSince(mark).size(), 1u);
    EXPECT_EQ(std::memcmp(&before, &g_Alarms.Current, sizeof before), 0);
}

TEST(AsciiValues, ValuesKeysAndCodes) {
    const struct {
        const char* Text;
        bool Ok;
        std::int32_t Value;
    } values[] = {
        {"0001.50", true, 150},    {"-001.25", true, -125}, {"0230.00", true, 23000},
        {"9999.99", true, 999999}, {"001.500", false, 0},   {"-01.250", false, 0},
        {"00a1.50", false, 0},     {"0001.5", false, 0},    {"+001.25", false, 0},
    };
    for (const auto& v : values) {
        std::int32_t out = 7;
        EXPECT_EQ(ParseAsciiValue(v.Text, &out), v.Ok) << v.Text;
        EXPECT_EQ(out, v.Ok ? v.Value : 7) << v.Text;
    }
    EXPECT_EQ(MapOutputMeterKey("MOIP2"), 16);
    EXPECT_EQ(MapInputMeterKey("MIUL3"), 5);
    EXPECT_EQ(MapBatteryMeterKey("MBCH1"), 8);
    EXPECT_EQ(MapBatteryMeterKey("MDIO1"), 32);
    EXPECT_EQ(MapOutputNominalKey("NOIPH"), 14);
    EXPECT_EQ(MapBatteryNominalKey("NUTEH"), 11);
    EXPECT_EQ(MapInputNominalKey("NIPXX"), -1);
    EXPECT_EQ(GetStatusCodeAlarm("DO"), 11);
    EXPECT_EQ(GetStatusCodeAlarm("BO"), 11);
    EXPECT_EQ(GetStatusCodeAlarm("VE"), 50);
    EXPECT_EQ(GetStatusCodeAlarm("ZZ"), -1);

    EXPECT_TRUE(ParseStatusReply("MOFFF\r\n0050.00\r\n\r\nSTUF\n11\r\n"));
    EXPECT_FALSE(ParseStatusReply("MOFFF\r\n050.00\r\n"));
    EXPECT_FALSE(ParseStatusReply("STUF\r\n111\r\n"));
    EXPECT_FALSE(ParseStatusReply("XOFFF\r\n0050.00\r\n"));
    EXPECT_FALSE(ParseStatusReply("MOFFF\r\n"));
    EXPECT_TRUE(ParseDeviceDataReply("NOUNN\r\n0230.00\r\nXXXXX\r\n0001.00\r\n"));
    EXPECT_FALSE(ParseDeviceDataReply("NOUN\r\n0230.00\r\n"));
    const std::uint8_t frame[] = {0x80, 0x03, 0x03, 0x01, 0x7F, 0xFF, 0};
    EXPECT_EQ(SumSubframe(frame), static_cast<std::uint8_t>(0x80 + 3 + 3 + 1 + 0x7F + 0xFF));
}

TEST_F(AsciiLink, SegmentsListedByTheLoadControlUnit) {
    AsciiUpsProfile p;
    p.Commands.insert(p.Commands.end(), {"UPPM", "UPLC", "UPLR"});
    p.HasParameter15 = true;
    p.Parameter15 = 1;
    p.ListedSegments = {1, 2, 3};
    Connected(p);
    EXPECT_EQ(g_Segments.Count, 4);
    for (int s = 1; s <= 3; ++s) {
        EXPECT_EQ(g_Segments.Live.Present[s], 1) << s;
        EXPECT_EQ(g_Segments.Live.Schedulable[s], 1) << s;
        EXPECT_EQ(g_Segments.Live.RestartCapable[s], 1) << s;
    }
    EXPECT_EQ(g_Segments.Live.Present[4], 0);
    EXPECT_EQ(Route(MsgGetHardwareOptions), Queued);
    EXPECT_EQ(Route(MsgSetHardwareOptions), Queued);
    // Without schedule files the default ones are written (every segment
    // on all week) and the UPS's restart delays set to 0.
    EXPECT_EQ(sim->Model.SegmentRestartMinutes(2), 0);
    EXPECT_TRUE(g_Segments.FilesLoaded);
    // The next identification finds the files fitting (nothing rewritten)
    // and switches the segments on as they say.
    g_Segments.Computers[0].ComputerSegment = 2;
    ResetAsciiState();
    const std::size_t before = sim->Model.SegmentSwitches().size();
    ASSERT_EQ(PollAsciiUps(), StatusOk);
    const auto switches = sim->Model.SegmentSwitches();
    EXPECT_EQ(std::vector<std::string>(switches.begin() + static_cast<long>(before),
                                       switches.end()),
              (std::vector<std::string>{"C01T00000", "C02T00000", "C03T00000"}));
    EXPECT_EQ(g_Segments.Computers[0].ComputerSegment, 2);

    // A unit that is always present cannot be declared attached or not.
    CloseAsciiUps();
    StopSimulator(sim->Line);
    ResetRoutes();
    p.Parameter15 = 2;
    Connected(p);
    EXPECT_EQ(Route(MsgSetHardwareOptions), RouteOff);
    EXPECT_EQ(g_AsciiCommands[AsciiCmdParamWrite].Supported, 0u);
    EXPECT_EQ(g_Segments.Count, 4);
}

TEST_F(AsciiLink, SegmentCountsFromTheUpsAreBounded) {
    Connected(SubFrameProfile(0x4E, 200));
    EXPECT_EQ(g_Segments.Count, 63);
    EXPECT_EQ(g_Segments.Live.Present[63], 1);
    EXPECT_EQ(g_Segments.Live.RestartCapable[0], 0);
}

// Routes follow the attached UPS: when message 8 changes the type to another
// family, none of the ASCII UPS's routing bytes survive.
TEST_F(AsciiLink, AnotherUpsTypeKeepsNoneOfTheAsciiRoutes) {
    StartUps(SubFrameProfile(0x0C, 2));
    const int asciiRoutes[] = {MsgGetOutputData,        MsgGetInputData,    MsgGetBatteryData,
                               MsgGetTestInterval,      MsgSetTestInterval, MsgStartHardwareTest,
                               MsgStartMaintenanceTest, MsgReboot,          MsgTimedShutdown,
                               MsgPermanentShutdown,    MsgCancelShutdown,  MsgUpsPassThrough,
                               MsgGetUpsOption,         MsgSetUpsOption};
    for (int type : {7, 18}) {
        SCOPED_TRACE(type);
        g_Monitor.Config.UpsType = 0;
        ASSERT_EQ(ReconnectUps(), StatusOk);
        ASSERT_EQ(Route(MsgReboot), Queued);
        ASSERT_EQ(Route(MsgUpsPassThrough), Queued);
        ASSERT_EQ(Route(MsgSetShutdownLead), AtOnce);
        SetRoute(MsgGetHardwareOptions, Queued);  // as a load-control unit sets them
        SetRoute(MsgSetHardwareOptions, Queued);

        g_Monitor.Config.UpsType = static_cast<std::uint8_t>(type);
        ReconnectUps();
        for (int t : asciiRoutes) EXPECT_EQ(Route(t), RouteOff) << "type " << t;
        EXPECT_EQ(Route(MsgGetHardwareOptions), RouteOff);
        EXPECT_EQ(Route(MsgSetHardwareOptions), RouteOff);
        // Type 18 reads its shutdown lead but cannot set it.
        EXPECT_EQ(Route(MsgGetShutdownLead), type == 18 ? AtOnce : RouteOff);
        EXPECT_EQ(Route(MsgSetShutdownLead), RouteOff);
        EXPECT_FALSE(g_Ascii.CommandListRead);
    }
}

// The mirror case: the routes a dry-contact UPS rewrote do not outlive it.
TEST_F(AsciiLink, ADryContactUpsLeavesNoneOfItsRoutes) {
    StartUps(SubFrameProfile(0x0C, 2));
    g_Monitor.Config.UpsType = 10;
    ReconnectUps();
    ASSERT_EQ(Route(MsgGetBatteryLogSize), RouteOff);
    ASSERT_EQ(Route(MsgGetShutdownLead), AtOnce);
    g_Monitor.Config.UpsType = 7;
    ReconnectUps();
    for (int t : {MsgGetBatteryLogSize, MsgGetBatteryLogLines, MsgClearBatteryLog})
        EXPECT_EQ(Route(t), AtOnce) << "type " << t;
    EXPECT_EQ(Route(MsgGetShutdownLead), RouteOff);
    EXPECT_EQ(Route(MsgSetShutdownLead), RouteOff);
}
