// The binary driver's frames, blocks, session and status poll: request
// frames and their sums, the joining of answer blocks and what makes an
// answer unusable, acknowledgements, meter formats and conversions, alarm
// bits, the identification and its revision text, and blocks whose counts
// do not fit their length.
#include <cmath>
#include <limits>

#include "tests/unit/binary_fixture.h"
#include "upslink/binary_protocol.h"

using namespace kvx;
using namespace kvx::test;

namespace {

std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

// An answer block with its checksum; `cut` drops the checksum byte.
std::vector<std::uint8_t> Block(std::uint8_t type, std::uint8_t sequence,
                                std::vector<std::uint8_t> data, bool cut = false) {
    std::vector<std::uint8_t> b = {BinFrameStart, type, static_cast<std::uint8_t>(data.size()),
                                   sequence};
    for (std::uint8_t x : data) b.push_back(x);
    unsigned sum = 0;
    for (std::uint8_t x : b) sum += x;
    if (!cut) b.push_back(static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF));
    return b;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<std::uint8_t> Le32(std::int32_t v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

std::vector<std::uint8_t> Single(float f) {
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return Le32(bits);
}

// Answers every frame it hears with the same bytes.
struct CannedUps : UpsModel {
    std::vector<std::uint8_t> Answer;
    void OnBytes(const std::uint8_t*, std::size_t, unsigned,
                 std::vector<std::uint8_t>& reply) override {
        reply = Answer;
    }
};

}  // namespace

TEST(BinaryFrames, RequestFramesAndTheirSums) {
    const struct {
        std::uint8_t Command;
        std::vector<std::uint8_t> Data;
        const char* Bytes;
    } cases[] = {
        {52, {}, "AB 01 34 20"},
        {160, {}, "AB 01 A0 B4"},
        {152, {0x00, 0x01, 0x80, 0x25}, "AB 05 98 00 01 80 25 12"},
        {147, {0x03, 0x00}, "AB 03 93 03 00 BC"},
    };
    for (const auto& c : cases) {
        std::uint8_t out[32];
        const std::size_t n = BuildRequestFrame(c.Command, c.Data.data(),
                                                static_cast<int>(c.Data.size()), out, sizeof out);
        EXPECT_EQ(Hex(out, n), c.Bytes) << int(c.Command);
    }
    // Only a frame that begins with the start byte gets a sum.
    std::uint8_t other[4] = {0x12, 0x01, 0x34, 0x77};
    EXPECT_FALSE(SetFrameChecksum(other, sizeof other));
    EXPECT_EQ(other[3], 0x77);
    // A length that runs past the room is refused, not written beyond it.
    std::uint8_t tight[4] = {BinFrameStart, 0x05, 0x34, 0x00};
    EXPECT_FALSE(SetFrameChecksum(tight, sizeof tight));
}

TEST(BinaryFrames, AnswerBlocksJoinOrFailWhole) {
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Reply;
        bool Joins;
        std::vector<std::uint8_t> Data;
    } cases[] = {
        {"one block", Block(4, 0x81, {1, 2, 3}), true, {1, 2, 3}},
        {"two blocks 01 82", Join({Block(4, 0x01, {1, 2}), Block(4, 0x82, {3})}), true, {1, 2, 3}},
        {"noise before the start", Join({{0x00, 0x55, 0x13}, Block(5, 0x81, {7})}), true, {7}},
        {"sequence 01 83", Join({Block(4, 0x01, {1, 2}), Block(4, 0x83, {3})}), false, {}},
        {"first block numbered 2", Block(4, 0x82, {1}), false, {}},
        {"cut before its checksum", Block(4, 0x81, {1, 2, 3}, true), false, {}},
        {"bad checksum",
         [] {
             auto b = Block(4, 0x81, {1, 2});
             ++b.back();
             return b;
         }(),
         false,
         {}},
        {"type 0", Block(0, 0x81, {1}), false, {}},
        {"type 21", Block(21, 0x81, {1}), false, {}},
        {"length 0", Block(4, 0x81, {}), false, {}},
        {"last block missing", Block(4, 0x01, {1}), false, {}},
        {"nothing but noise", {0x01, 0x02, 0x03, 0x04, 0x05}, false, {}},
        {"three bytes", {BinFrameStart, 4, 1}, false, {}},
    };
    for (const auto& c : cases) {
        BinAnswer a{};
        EXPECT_EQ(JoinAnswerBlocks(c.Reply.data(), static_cast<int>(c.Reply.size()), &a), c.Joins)
            << c.Name;
        if (c.Joins) {
            EXPECT_EQ(std::vector<std::uint8_t>(a.Data, a.Data + a.Length), c.Data) << c.Name;
        }
    }
}

TEST(BinaryFrames, MeterFormatsAndConversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* Name;
        std::uint8_t Format;
        std::vector<std::uint8_t> Slot;
        bool Present;
        std::int32_t Value;
    } cases[] = {
        {"two places", 0xF2, Le32(2305), true, 2305},
        {"no places", 0xF0, Le32(230), true, 23000},
        {"integer", 0xE2, Le32(50), true, 5000},
        {"negative integer", 0xE2, Le32(-45), true, -4500},
        {"single", 0x01, Single(49.98f), true, 4998},
        {"negative single", 0x01, Single(-1.234f), true, -122},
        {"NaN", 0x01, Single(nan), false, 0},
        {"infinity", 0x01, Single(inf), false, 0},
        {"single too large", 0x01, Single(3.0e7f), false, 0},
        {"integer too large", 0xE2, Le32(30'000'000), false, 0},
        {"fifteen places", 0xFF, Le32(std::numeric_limits<std::int32_t>::max()), true, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(ConvertBinMeter(c.Format, c.Slot.data(), &v), c.Present) << c.Name;
        if (c.Present) {
            EXPECT_EQ(v, c.Value) << c.Name;
        }
    }
}

// Acknowledgements are checked against the command they must name. One
// that names it and does not accept it is the UPS's refusal; anything else
// that does not accept it is no answer at all (a late answer to another
// command included), as a failed link gives.
TEST_F(BinaryLink, AcknowledgementMustNameTheCommandAndAccept) {
    CannedUps canned;
    UpsSimulator line;
    ASSERT_EQ(StartSimulator(line, canned), 0);
    std::snprintf(g_Monitor.Config.PortName, sizeof g_Monitor.Config.PortName, "%s",
                  line.Line.SlavePath.c_str());
    g_UpsPort = OpenSerialPort(UpsPortName(), 0, 0, 1200);
    ASSERT_TRUE(IsUpsPortOpen());
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Answer;
        BinExchange Outcome;
    } cases[] = {
        {"0x31", Block(9, 0x81, {0x31, 147}), BinExchangeDone},
        {"0x37", Block(9, 0x81, {0x37, 147}), BinExchangeDone},
        {"refused", Block(9, 0x81, {0x30, 147}), BinExchangeRefused},
        {"refused with 0x00", Block(9, 0x81, {0x00, 147, 0x01}), BinExchangeRefused},
        {"another command", Block(9, 0x81, {0x31, 145}), BinExchangeFailed},
        {"another command's refusal", Block(9, 0x81, {0x30, 145}), BinExchangeFailed},
        {"not an acknowledgement", Block(3, 0x81, {0x30, 147}), BinExchangeFailed},
        {"one byte", Block(9, 0x81, {0x30}), BinExchangeFailed},
        {"refusal cut before its sum", Block(9, 0x81, {0x30, 147}, true), BinExchangeFailed},
        {"no answer", {}, BinExchangeFailed},
    };
    for (const auto& c : cases) {
        canned.Answer = c.Answer;
        const std::uint8_t data[2] = {0, 0};
        EXPECT_EQ(ExchangeBinFrame(147, data, 2, nullptr), c.Outcome) << c.Name;
        EXPECT_EQ(TransactBinFrame(147, data, 2, nullptr), c.Outcome == BinExchangeDone) << c.Name;
    }
    // With an answer record nothing is a refusal: the caller checks the type.
    canned.Answer = Block(9, 0x81, {0x30, 52});
    BinAnswer a;
    EXPECT_EQ(ExchangeBinFrame(52, nullptr, 0, &a), BinExchangeDone);
    EXPECT_EQ(a.Type, BinBlockAck);
    // The authorisation frame goes ahead of a guarded command, in one write.
    ClearLog(line);
    canned.Answer = Block(9, 0x81, {0x31, 147});
    const std::uint8_t data[2] = {3, 0};
    ASSERT_TRUE(TransactBinFrame(147, data, 2, nullptr));
    std::vector<std::uint8_t> sent;
    for (const auto& b : ReceivedBytes(line)) sent.push_back(b.Byte);
    std::vector<std::uint8_t> expected = {BinFrameStart, 4};
    expected.insert(expected.end(), std::begin(BinAuthorisationCode),
                    std::end(BinAuthorisationCode));
    unsigned sum = 0;
    for (std::uint8_t b : expected) sum += b;
    expected.push_back(static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF));
    const auto frame = RequestFrameBytes(147, {3, 0});
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(sent, expected);
    CloseBinLine();
    StopSimulator(line);
}

TEST_F(BinaryLink, SessionIdentifiesTheUpsAndSetsItsRoutes) {
    BinaryUpsProfile p;
    p.ConfigVersions = {{2, 0x10}, {1, 2}};
    Connected(p);
    const auto session = AllCommands(0);
    ASSERT_GE(session.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(session.begin(), session.begin() + 7),
              (std::vector<std::string>{"160", "64", "206 [01 00]", "54", "60", "67", "65"}));
    EXPECT_EQ(g_UpsClass, UpsClassBypass);
    struct {
        int Type;
        int Route;
    } const routes[] = {
        {MsgGetUpsIdentity, RouteExecuteByte},
        {MsgGetOutputData, RouteQueueByte},
        {MsgGetBatteryData, RouteQueueByte},
        {MsgGetShutdownLead, RouteExecuteByte},
        {MsgSetShutdownLead, RouteExecuteByte},
        {MsgStartHardwareTest, RouteQueueByte},
        {MsgStartMaintenanceTest, RouteQueueByte},
        {MsgGetTestInterval, RouteExecuteByte},
        {MsgReboot, RouteQueueByte},
        {MsgTimedShutdown, RouteQueueByte},
        {MsgPermanentShutdown, RouteQueueByte},
        {MsgCancelShutdown, RouteQueueByte},
        {MsgGetHardwareOptions, RouteNotAvailableByte},
        {MsgUpsPassThrough, RouteNotAvailableByte},
    };
    for (const auto& r : routes) EXPECT_EQ(Route(r.Type), r.Route) << r.Type;

    UpsIdentity id{};
    IdentifyBinUps(&id);
    EXPECT_STREQ(id.ModelText, "KVB-1500 Tower");
    EXPECT_STREQ(id.PartNumber, "KVB1500-01");
    EXPECT_STREQ(id.SerialNumber, "KV-B-0042");
    // Pairs with one version share an entry; a configuration pair adds its
    // letter; the feature letter comes last.
    EXPECT_STREQ(id.RevisionText, "3 230 (CI1.02 R.15 F2.10) T");
    // A model named by the manufacturer's file stands.
    std::memset(&id, 0, sizeof id);
    id.HasModel = 1;
    std::strcpy(id.ModelText, "KV 1500");
    IdentifyBinUps(&id);
    EXPECT_STREQ(id.ModelText, "KV 1500");

    // Nominal values: 230 V, 1500 VA, 50 Hz without a tolerance: +-3 %.
    EXPECT_EQ(g_InputBlock.Reading[InIdxNominalVoltage], 23000);
    EXPECT_EQ(g_InputBlock.Reading[InIdxVoltageHigh], 27600);
    EXPECT_EQ(g_InputBlock.Reading[InIdxVoltageLow], 18400);
    EXPECT_EQ(g_InputBlock.Reading[InIdxNominalCurrent], 652);
    EXPECT_EQ(g_InputBlock.Reading[InIdxNominalApparent], 150);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxFrequencyHigh], 5150);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxFrequencyLow], 4850);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxNominalApparent], 150);
    EXPECT_FALSE(g_InputBlock.ValuePresent[InIdxFrequencyHigh]);
}

TEST_F(BinaryLink, RevisionFamilyAndModelCode) {
    // The revision text of the documented example: no feature letters.
    BinaryUpsProfile p;
    p.Features = "";
    p.Family = 0x21;  // a line-regulation family, whatever the bypass bit says
    Connected(p);
    UpsIdentity id{};
    IdentifyBinUps(&id);
    EXPECT_STREQ(id.RevisionText, "3 230 (CI1.02 R.15) ");
    EXPECT_EQ(g_UpsClass, UpsClassLineRegulation);
    EXPECT_EQ(Route(MsgPermanentShutdown), RouteQueueByte);

    // On model 250 a cancel does nothing: the permanent shutdown keeps its
    // byte, and a cancel sends nothing. Without the family command the
    // bypass bit decides the class.
    CloseBinUps();
    StopBinarySim(*sim);
    p.ModelCode = 250;
    p.Commands.erase(std::find(p.Commands.begin(), p.Commands.end(), 67));
    Connected(p);
    EXPECT_EQ(Route(MsgPermanentShutdown), RouteNotAvailableByte);
    EXPECT_EQ(Route(MsgCancelShutdown), RouteQueueByte);
    EXPECT_EQ(g_UpsClass, UpsClassBypass);
    const std::size_t mark = Mark();
    EXPECT_EQ(CancelBinShutdown(0), StatusOk);
    EXPECT_TRUE(AllCommands(mark).empty());
}

TEST_F(BinaryLink, SessionThroughAnAcknowledgedStartAndAfterSilence) {
    BinaryUpsProfile p;
    p.SessionAck = true;
    Connected(p);
    EXPECT_EQ(AllCommands(0).at(0), "160");
    EXPECT_EQ(AllCommands(0).at(1), "49");

    // A start that is not answered is followed by the two nudge bytes, five
    // times, and the session fails.
    CloseBinUps();
    StopBinarySim(*sim);
    p.SessionAck = false;
    StartUps(p);
    sim->Model.SetFault(160, BinFaultSilent);
    EXPECT_EQ(ConnectBinUps(), StatusUpsIoError);
    // At the stored rate: five starts, then the rate list is asked at 1200.
    const auto shown = ShownCommands(sim->Model, 0);
    const auto list = std::find(shown.begin(), shown.end(), "66 [00]");
    ASSERT_NE(list, shown.end());
    EXPECT_EQ(std::count(shown.begin(), list, "160"), 5);
    EXPECT_EQ(list - shown.begin(), 5);
    std::string bytes = ReceivedText(sim->Line);
    EXPECT_NE(bytes.find(std::string("\xB4\x00\x78", 3)), std::string::npos);
    EXPECT_FALSE(g_Bin.Id.Parsed);
}

TEST_F(BinaryLink, IdentificationEndingBeforeTheAlarmMapIsNotParsed) {
    BinaryUpsProfile p;
    g_Monitor.Config.LinkBaud = 1200;
    StartUps(p);
    sim->Model.SetFault(160, BinFaultShortIdentification);
    ConnectBinUps();
    EXPECT_FALSE(g_Bin.Id.Parsed);
    UpsIdentity id{};
    IdentifyBinUps(&id);
    EXPECT_EQ(id.HasRevision, 0);
    // The next request starts the session again.
    sim->Model.ClearFaults();
    const std::size_t mark = Mark();
    EXPECT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(AllCommands(mark).at(0), "160");
    EXPECT_TRUE(g_Bin.Id.Parsed);
}

// Alarm bits through the poll: the map decides which answer byte is which
// bit; the table decides the alarm.
TEST_F(BinaryLink, AlarmBitsBecomeAlarms) {
    BinaryUpsProfile p;
    p.AlarmBits = {2, 56, 57, 168};
    p.Commands.erase(std::find(p.Commands.begin(), p.Commands.end(), 51));
    Connected(p);
    g_Monitor.Config.CriticalAlarmMask[0] = 0;  // every alarm a warning

    sim->Model.SetUtilityFailed(true);
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(Alarm(AlarmUtilityFailure), SeverityWarning);
    EXPECT_EQ(Alarm(AlarmAbnormal), SeverityOff);
    // No state read on this UPS: the mode the alarms give stands.
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxMode], ModeOnBattery);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeDischarging);
    EXPECT_EQ(g_Alarms.Current.AlarmSince[AlarmUtilityFailure], g_binaryNow);

    // Low battery on battery is critical whatever the mask says; bit 2 has
    // no alarm of its own and raises alarm 1 beside the others.
    sim->Model.SetBatteryLow(true);
    sim->Model.SetAlarmBit(2, true);
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(Alarm(AlarmLowBattery), SeverityCritical);
    EXPECT_EQ(Alarm(AlarmAbnormal), SeverityWarning);

    // Bit 168 alone: no alarm, but the battery discharges.
    sim->Model.SetUtilityFailed(false);
    sim->Model.SetBatteryLow(false);
    sim->Model.SetAlarmBit(2, false);
    sim->Model.SetAlarmBit(168, true);
    ASSERT_EQ(PollBinUps(), StatusOk);
    for (int n = 1; n < AlarmCount; ++n) EXPECT_EQ(Alarm(n), SeverityOff) << n;
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeDischarging);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxMode], ModeOnLine);
}

TEST_F(BinaryLink, ShortAlarmAnswerStopsAtItsEnd) {
    BinaryUpsProfile p;
    p.AlarmBits = {55, 56, 57};
    Connected(p);
    // Three bits in the map, two bytes in the answer: bit 57 finds none.
    sim->Model.SetAnswerData(53, {0, 1});
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(Alarm(55), SeverityOff);
    EXPECT_NE(Alarm(AlarmLowBattery), SeverityOff);
    EXPECT_EQ(Alarm(AlarmUtilityFailure), SeverityOff);
}

TEST_F(BinaryLink, MetersIntoTheMeasurementBlocks) {
    BinaryUpsProfile p;
    p.OutputPowerUnits = 30;
    p.BatteryBytes[0] = 40;
    p.BatteryBytes[1] = 45;
    p.MeterFormats.assign(81, 0);
    for (std::size_t m : {22u, 36u, 60u, 61u, 79u, 37u, 33u}) p.MeterFormats[m - 1] = 0xE2;
    p.MeterFormats[28 - 1] = 0x01;
    p.MeterFormats[0] = 0xE0;  // meter 1: a slot whose value is not used
    Connected(p);
    sim->Model.SetMeter(22, 2300);  // W
    sim->Model.SetMeter(36, 750);   // s
    sim->Model.SetMeter(60, 231);
    sim->Model.SetMeter(61, 232);
    sim->Model.SetMeter(79, 229);
    sim->Model.SetMeter(28, 49.98);
    sim->Model.SetMeter(37, 0);
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxPowerL1], 230);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxRunTime], 1230);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxVoltageL1], 22900);  // 79 before 60
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxVoltageL1 + 1], 23200);
    EXPECT_FALSE(g_OutputBlock.ValuePresent[OutIdxVoltageL12]);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxFrequency], 4998);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxNominalPower], 150);  // 30 x 50 W
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxUpsTempHighPair], 4000);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxUpsTemperatureHigh], 4500);
    EXPECT_EQ(g_BatteryBlock.Reading[BatIdxChargeState], ChargeFloating);  // meter 37 is 0

    // A meter the UPS stops reporting clears its index.
    g_Bin.Id.MeterMap[22 - 1] = 0;
    ASSERT_EQ(PollBinUps(), StatusOk);
    EXPECT_FALSE(g_OutputBlock.ValuePresent[OutIdxPowerL1]);
}

// Many meters span several blocks: the reply window holds them all.
TEST_F(BinaryLink, FourHundredByteMeterAnswer) {
    BinaryUpsProfile p;
    p.MeterFormats.assign(100, 0xE2);
    Connected(p);
    for (int m = 1; m <= 100; ++m) sim->Model.SetMeter(m, m);
    BinMeter meters[BinMaxMeter + 1];
    ASSERT_TRUE(ReadBinMeters(meters));
    for (int m = 1; m <= BinMaxMeter; ++m) EXPECT_EQ(meters[m].Value, 100 * m) << m;
    EXPECT_EQ(PollBinUps(), StatusOk);
    EXPECT_EQ(g_OutputBlock.Reading[OutIdxVoltageL1], 7900);
}

// Counts that promise more than a block holds read only what lies inside.
TEST_F(BinaryLink, HostileCountsReadOnlyWhatTheBlockHolds) {
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Data;
        bool Parsed;
    } idents[] = {
        {"255 version pairs in 3 bytes", {255, 1, 2}, false},
        {"model text longer than the block", {0, 30, 0, 0, 200, 'A', 'B'}, false},
        {"alarm map cut", {0, 30, 0, 0, 1, 'A', 1, 0xE2, 9, 0xFF}, false},
        {"rating word missing", {0, 0, 1}, false},
        {"all fields", {1, 2, 1, 30, 0, 0, 1, 'A', 1, 0xE2, 1, 0x01}, true},
    };
    for (const auto& c : idents) {
        ParseIdentificationBlock(c.Data.data(), static_cast<int>(c.Data.size()));
        EXPECT_EQ(g_Bin.Id.Parsed, c.Parsed ? 1 : 0) << c.Name;
    }
    EXPECT_EQ(g_Bin.Id.RatingVa, 1500u);

    // A segment block that claims 200 segments of 6 bytes in 14 bytes, one
    // of them naming segment 90; a meter answer shorter than its map.
    BinaryUpsProfile p;
    p.Segments = 2;
    // Not schedulable: the session switches none of the 63 segments on.
    p.Commands.erase(std::find(p.Commands.begin(), p.Commands.end(), 137));
    g_Monitor.Config.LinkBaud = 1200;
    StartUps(p);
    sim->Model.SetAnswerData(65, {200, 6, 1, 1, 0, 0, 0, 0, 90, 1, 0, 0, 0, 0});
    ASSERT_EQ(ConnectBinUps(), StatusOk);
    EXPECT_EQ(LinkSegmentCount(), MaxSegmentNumber);
    EXPECT_TRUE(LinkLiveSegments().RestartCapable[1]);
    EXPECT_FALSE(LinkLiveSegments().RestartCapable[2]);
    EXPECT_TRUE(LinkLiveSegments().Present[MaxSegmentNumber]);
    sim->Model.SetAnswerData(52, {10, 0, 0, 0});
    BinMeter meters[BinMaxMeter + 1];
    ASSERT_TRUE(ReadBinMeters(meters));
    int present = 0;
    for (const BinMeter& m : meters) present += m.Present;
    EXPECT_EQ(present, 1);
    // Rates beyond what the line can set are never offered.
    EXPECT_FALSE(IsSettableBaud(57600));
    EXPECT_FALSE(IsSettableBaud(0));
    EXPECT_TRUE(IsSettableBaud(38400));
}

// Another UPS type takes the line: every routing byte is back to what the
// monitor starts with, and the segments the binary UPS reported are gone.
TEST_F(BinaryLink, TypeChangeLeavesNoBinaryRoutes) {
    std::uint8_t start[256];
    for (int t = 0; t < 256; ++t) start[t] = Route(t);
    BinaryUpsProfile p;
    p.Segments = 2;
    g_Monitor.Config.LinkBaud = 1200;
    StartUps(p);
    ASSERT_EQ(ReconnectUps(), StatusOk);
    EXPECT_EQ(Route(MsgReboot), RouteQueueByte);
    EXPECT_EQ(Route(MsgSegmentCommand), RouteQueueByte);
    EXPECT_EQ(LinkSegmentCount(), 2);

    g_Monitor.Config.UpsType = 7;
    ASSERT_EQ(ReconnectUps(), StatusOk);
    for (int t = 0; t < 256; ++t) EXPECT_EQ(Route(t), start[t]) << t;
    EXPECT_EQ(LinkSegmentCount(), 0);
    EXPECT_FALSE(IsUpsPortOpen());
}
