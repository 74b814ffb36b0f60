#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/scrambler.h"
#include "wire/message.h"
#include "xconsole/dialogs/setup_rules.h"
#include "xconsole/framework/dialog_rules.h"
#include "xconsole/framework/dialog_table.h"
#include "xconsole/framework/node_table.h"

namespace kvx {
namespace {

TEST(SetupRules, HexAddressSkipsWhatIsNoDigit) {
    const struct {
        const char* Text;
        std::uint16_t Want;
    } cases[] = {
        {"3f8", 0x3F8}, {"03F8", 0x3F8}, {"3F8h", 0x3F8},   {"3 f 8", 0x3F8},
        {"x1y", 0x1},   {"", 0},         {"12345", 0x2345}, {"gG-zZ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHexAddress(c.Text), c.Want) << c.Text;
    EXPECT_EQ(ParseHexAddress(nullptr), 0);
}

TEST(SetupRules, PortPatternIsAFormatOnlyWithOneIntegerConversion) {
    const struct {
        const char* Pattern;
        int Number;
        const char* Want;
    } cases[] = {
        {"/dev/pts/%d", 3, "/dev/pts/3"},
        {"/dev/ttyS%02x", 10, "/dev/ttyS0a"},
        {"COM%%%-3u|", 2, "COM%2  |"},
        {"port %c", 'B', "port B"},
        {"/dev/modem", 7, "/dev/modem"},
        // Shown as they are: more than one conversion, or one that reads
        // something else than the number.
        {"%s%s%n", 1, "%s%s%n"},
        {"%d%d", 1, "%d%d"},
        {"%*d", 1, "%*d"},
        {"%ld", 1, "%ld"},
        {"%.3d", 1, "%.3d"},
        {"%123d", 1, "%123d"},
        {"tail %", 1, "tail %"},
    };
    for (const auto& c : cases) {
        char out[RowTextSize];
        FormatPortRow(out, sizeof out, c.Pattern, std::strlen(c.Pattern) + 1, c.Number);
        EXPECT_STREQ(out, c.Want) << c.Pattern;
    }
    // A field filled to its last byte is read within its size.
    char full[64];
    std::memset(full, 'a', sizeof full);
    full[0] = '%';
    full[1] = 'd';
    char out[RowTextSize];
    FormatPortRow(out, sizeof out, full, sizeof full, 5);
    EXPECT_EQ(std::string(out), "5" + std::string(62, 'a'));
    char small[4];
    FormatPortRow(small, sizeof small, "/dev/pts/%d", 12, 3);
    EXPECT_STREQ(small, "/de");
}

TEST(SetupRules, PortRowsAndTheNamedRow) {
    UpsSettings s = {};
    std::strcpy(s.PortPattern, "/dev/pts/%d");
    s.FirstPort = 2;
    s.LastPort = 5;
    std::strcpy(s.PortName, "/dev/pts/4");
    EXPECT_EQ(PortRowCount(s), 4);
    EXPECT_EQ(FindPortRow(s), 2);
    std::strcpy(s.PortName, "/dev/pts/9");
    EXPECT_EQ(FindPortRow(s), -1);
    // A pattern that numbers nothing, or no safe format: no standard ports.
    for (const char* pattern : {"/dev/tty", "%s%s%n", "/dev/ttyS%d%d"}) {
        std::strcpy(s.PortPattern, pattern);
        std::strcpy(s.PortName, pattern);
        EXPECT_EQ(PortRowCount(s), 0) << pattern;
        EXPECT_EQ(FindPortRow(s), -1) << pattern;
    }
    std::strcpy(s.PortPattern, "/dev/ttyS%i");
    s.LastPort = 1;
    EXPECT_EQ(PortRowCount(s), 0);
    s.FirstPort = -30000;
    s.LastPort = 30000;
    EXPECT_EQ(PortRowCount(s), PortRowMax);
}

TEST(SetupRules, GroupTimingLimitsKeepTheControllerLongest) {
    // Totals: controller 485 s, members 185 s and 430 s.
    GroupTimingRow rows[3] = {{5, 5, 180}, {5, 3, 0}, {10, 6, 60}};
    const std::int32_t t0 = 485;
    const struct {
        int Row;
        RowLimits Want;
    } cases[] = {
        // Lowering the controller's countdown stops at 5 minutes: 4 would
        // leave 425 s, below the 430 s member.
        {0, {{1, 999}, {5, 999}, {125, 999}}},
        // A member cannot pass the controller's total.
        {1, {{1, 305}, {1, 8}, {1, 999}}},
        {2, {{1, 65}, {1, 6}, {1, 115}}},
    };
    for (const auto& c : cases) {
        const RowLimits l = GroupTimingLimits(rows, 3, c.Row, t0);
        EXPECT_EQ(l.Wink.Minimum, c.Want.Wink.Minimum) << c.Row;
        EXPECT_EQ(l.Wink.Maximum, c.Want.Wink.Maximum) << c.Row;
        EXPECT_EQ(l.Countdown.Minimum, c.Want.Countdown.Minimum) << c.Row;
        EXPECT_EQ(l.Countdown.Maximum, c.Want.Countdown.Maximum) << c.Row;
        EXPECT_EQ(l.DownTime.Minimum, c.Want.DownTime.Minimum) << c.Row;
        EXPECT_EQ(l.DownTime.Maximum, c.Want.DownTime.Maximum) << c.Row;
    }
    // Alone, the controller may go down to 1 everywhere.
    const RowLimits alone = GroupTimingLimits(rows, 1, 0, t0);
    EXPECT_EQ(alone.Countdown.Minimum, 1);
    EXPECT_EQ(alone.DownTime.Minimum, 1);
    // A long controller caps a member at 999.
    GroupTimingRow big[2] = {{999, 999, 999}, {5, 5, 5}};
    const RowLimits capped = GroupTimingLimits(big, 2, 1, 999 + 59940 + 999);
    EXPECT_EQ(capped.Wink.Maximum, 999);
    EXPECT_EQ(capped.Countdown.Maximum, 999);
}

TEST(SetupRules, ReadValuesPastTheControllerExtendItsCountdown) {
    GroupTimingRow rows[3] = {{5, 5, 180}, {5, 10, 0}, {10, 6, 60}};  // member 605 s > 485 s
    // Before the extension no maximum falls below its minimum.
    const RowLimits l = GroupTimingLimits(rows, 3, 1, 485);
    EXPECT_EQ(l.Wink.Minimum, 1);
    EXPECT_EQ(l.Wink.Maximum, 1);
    EXPECT_GE(l.Countdown.Maximum, l.Countdown.Minimum);

    EXPECT_TRUE(ExtendControllerCountdown(rows, 3));
    EXPECT_EQ(rows[0].Countdown, 7);  // 5 + 420 + 180 = 605
    EXPECT_FALSE(ExtendControllerCountdown(rows, 3));
    const RowLimits after = GroupTimingLimits(rows, 3, 1, 605);
    EXPECT_EQ(after.Countdown.Maximum, 10);

    // Nothing can cover a member beyond 999 minutes: the controller stops there.
    GroupTimingRow far[2] = {{1, 1, 0}, {999, 999, 999}};
    EXPECT_TRUE(ExtendControllerCountdown(far, 2));
    EXPECT_EQ(far[0].Countdown, 999);
}

int CountWidth(const char* text, void*) { return static_cast<int>(std::strlen(text)); }

ChartMetrics Uniform(int w) {
    ChartMetrics m;
    m.Blank = w;
    m.Dot = w;
    for (int& d : m.Digit) d = w;
    return m;
}

TEST(SetupRules, TimingBarsAndScale) {
    const ChartMetrics m = Uniform(1);
    const ChartScale sc = MakeChartScale(m, 485);
    EXPECT_EQ(sc.NameWidth, 20);
    EXPECT_EQ(sc.ChartWidth, 60);
    EXPECT_EQ(sc.K, 8100);
    EXPECT_EQ(sc.Span, 486);

    char row[RowTextSize];
    FormatTimingRow(row, sizeof row, "ctl", false, {5, 5, 180}, m, sc, CountWidth, nullptr);
    EXPECT_EQ(std::string(row), "ctl................." + std::string(1, '1') +
                                    std::string(36, '2') + std::string(22, '3'));
    // A member from its first "(", behind "+"; no down time, no '3'; a zero
    // wink still one '1'.
    FormatTimingRow(row, sizeof row, "node (10.77.0.2)", true, {0, 3, 0}, m, sc, CountWidth,
                    nullptr);
    EXPECT_EQ(std::string(row), "+(10.77.0.2)........1" + std::string(21, '2'));
    FormatTimingRow(row, sizeof row, "abcdefghijklmnopqrstuvwxyz", false, {5, 1, 1}, m, sc,
                    CountWidth, nullptr);
    EXPECT_EQ(std::string(row).substr(0, 21), "abcdefghijklmnopqrst1");
    // A small buffer ends the row cleanly.
    char tiny[8];
    FormatTimingRow(tiny, sizeof tiny, "ctl", false, {5, 5, 180}, m, sc, CountWidth, nullptr);
    EXPECT_STREQ(tiny, "ctl....");

    char scale[RowTextSize];
    FormatTimingScale(scale, sizeof scale, m, sc);
    EXPECT_EQ(std::string(scale),
              std::string(21, ' ') +
                  "0......1......2.......3......4.......5......6......7.......8");
}

TEST(SetupRules, ZeroFontWidthsCountAsOne) {
    ChartMetrics m = Uniform(0);
    const ChartScale sc = MakeChartScale(m, 61);
    EXPECT_GE(sc.K, 1);
    char row[RowTextSize];
    FormatTimingRow(row, sizeof row, "n", false, {1, 1, 1}, m, sc, CountWidth, nullptr);
    EXPECT_NE(std::strchr(row, '3'), nullptr);
    char scale[RowTextSize];
    FormatTimingScale(scale, sizeof scale, m, sc);
    EXPECT_NE(std::strchr(scale, '0'), nullptr);
    // Wide fonts and a long controller: the tick step grows, the text stays bounded.
    m = Uniform(30);
    const ChartScale wide = MakeChartScale(m, 999 + 59940 + 999);
    FormatTimingScale(scale, sizeof scale, m, wide);
    EXPECT_LT(std::strlen(scale), sizeof scale);
}

TEST(SetupRules, LogEstimateWrapsAt32Bits) {
    EXPECT_EQ(LogSizeEstimate(1, 110000, 1), 214u);
    EXPECT_EQ(LogSizeEstimate(1, 110000, 0), 214u);
    EXPECT_EQ(LogSizeEstimate(30, 110000, 30), (31u * 110000u / 30u) >> 10);
    EXPECT_EQ(LogSizeEstimate(999, 5000000, 1),
              static_cast<std::uint32_t>(1000ull * 5000000ull) >> 10);
}

TEST(SetupRules, AccessCodePairAndWhoTakesIt) {
    std::uint8_t current[AccessCodeSize] = {'o', 'l', 'd'};
    ScrambleBuffer(current, AccessCodeSize);
    AccessCodePair pair;
    BuildAccessCodePair(&pair, current, "new");
    EXPECT_EQ(std::memcmp(pair.CurrentCode, current, AccessCodeSize), 0);
    UnscrambleBuffer(pair.NewCode, AccessCodeSize);
    EXPECT_STREQ(reinterpret_cast<char*>(pair.NewCode), "new");

    const std::string longCode(60, 'k');
    BuildAccessCodePair(&pair, current, longCode.c_str());
    UnscrambleBuffer(pair.NewCode, AccessCodeSize);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(pair.NewCode)),
              static_cast<std::size_t>(AccessCodeEntryMax));
    BuildAccessCodePair(&pair, current, "");
    UnscrambleBuffer(pair.NewCode, AccessCodeSize);
    EXPECT_EQ(pair.NewCode[0], 0);

    SystemInfo info = {};
    info.SupportedTypes[MsgSetAccessCode] = 1;
    info.AuthorisedFlag = 1;
    EXPECT_TRUE(TakesAccessCodeChange(info));
    info.NodeRole = 1;
    EXPECT_TRUE(TakesAccessCodeChange(info));
    info.NodeRole = 2;
    EXPECT_FALSE(TakesAccessCodeChange(info));
    info.NodeRole = 0;
    info.AuthorisedFlag = 0;
    EXPECT_FALSE(TakesAccessCodeChange(info));
    info.AuthorisedFlag = 1;
    info.SupportedTypes[MsgSetAccessCode] = 0;
    EXPECT_FALSE(TakesAccessCodeChange(info));

    // From a node list: only the nodes that take it, in order; rows past the
    // table or beyond the room are left out.
    FreeNodeTable();
    const std::uint8_t roles[] = {0, 1, 2, 0};
    const std::uint8_t authorised[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        SystemInfo* n = NodeRecord(i);
        ASSERT_NE(n, nullptr);
        n->SupportedTypes[MsgSetAccessCode] = 1;
        n->NodeRole = roles[i];
        n->AuthorisedFlag = authorised[i];
    }
    g_Nodes.Count = 4;
    const int rows[] = {3, 2, 1, 0, 7};
    int out[8];
    ASSERT_EQ(CollectAccessCodeNodes(rows, 5, out, 8), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(CollectAccessCodeNodes(rows, 5, out, 1), 1);
    FreeNodeTable();
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// The setup dialogs' control tables as the dialogs need them.
TEST(SetupRules, ControlTablesAsTheDialogsNeedThem) {
    // The spins' ranges as the dialogs need them.
    EXPECT_EQ(FindSpinSpec(1703)->Minimum, 30);
    EXPECT_EQ(FindSpinSpec(1853)->Maximum, 60);
    // Access-code fields hide what is typed.
    for (int id : {2701, 2702, 2803, 2804}) EXPECT_EQ(FindTextFieldSpec(id)->Shown, 0) << id;
}

}  // namespace
}  // namespace kvx
