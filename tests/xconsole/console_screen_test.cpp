// The status screen's Data view without a display: where the cell
// primitives put their pixels, what each pane draws from the polled
// records (recorded through the primitives table), when a pane redraws,
// and the hostile values that must draw nothing rather than fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/xconsole/draw_recorder.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/pane_draw.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/request_engine.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// 810 x 500: cells of 10 x 20 pixels, the grid at (5, 10).
constexpr int kW = 810, kH = 500;

// Left pixel of a pane column: the pane's Left offset plus the column, times the 10-pixel cell
// width, plus the grid's 5-pixel origin. For a pane with Left 0, column 30 gives 305.
int CellLeft(const PaneRect& r, int column) { return (column + r.Left) * 10 + 5; }
// Top pixel of a pane row: the pane's Top offset plus the row, times the 20-pixel cell height,
// plus the grid's 10-pixel origin. For a pane with Top 13, row 2 gives 310.
int CellTop(const PaneRect& r, int row) { return (row + r.Top) * 20 + 10; }

// Fixture for the Data view. Each test starts with one authorised node "alpha" as the current
// node, every polled block zeroed, and every poll item reporting StatusCommOk. The draw recorder
// is installed on an 810 x 500 grid. Any reading, alarm or status a test needs is set on top of
// that.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The global settings, console state, menu model and node table are reset before node 0's
        // record is written, so nothing from an earlier test survives into the record.
        ResetConsoleSettings();
        ResetConsoleState();
        ResetMenuModel();
        FreeNodeTable();
        g_Console.ScreenView = ViewData;
        g_Console.CurrentNode = 0;
        SystemInfo* info = NodeRecord(0);
        // Only node 0 exists, and CurrentNode 0 selects it, so the node and status panes read this
        // record.
        g_Nodes.Count = 1;
        std::strcpy(info->NodeName, "alpha");
        std::strcpy(info->OsText, "Linux");
        std::strcpy(info->SoftwareText, "Keelvolt (4.16)");
        std::strcpy(info->NetworkAddressText, "10.77.0.1");
        info->SupportedTypes[MsgGetUpsSettings] = 1;
        info->SupportedTypes[MsgSetUpsSettings] = 1;
        info->AuthorisedFlag = 1;
        // Zeroed blocks have no ValuePresent flags set, so a pane reads every value as absent
        // until SetReading marks it.
        std::memset(&g_PolledIdentity, 0, sizeof g_PolledIdentity);
        std::memset(&g_PolledOutput, 0, sizeof g_PolledOutput);
        std::memset(&g_PolledInput, 0, sizeof g_PolledInput);
        std::memset(&g_PolledBattery, 0, sizeof g_PolledBattery);
        std::memset(&g_PolledAlarms, 0, sizeof g_PolledAlarms);
        for (PollItem& item : g_PollItems) item.Status = StatusCommOk;
        g_StatusLineCode = StatusCommOk;
        ResetScreenDrawState();
        ResetPaneDrawState();
        SetScreenMakerName("");
        // Recording starts before the grid is set, and each test's Refresh clears the recording
        // before it draws.
        StartRecording();
        SetScreenGrid(kW, kH);
    }
    void TearDown() override {
        // The recorder's primitives table and any Linewatch lambda installed by a test are
        // removed, so the next test starts without them.
        SetDrawPrimitives(nullptr);
        SetLinewatchPainter(nullptr);
        FreeNodeTable();
    }

    // Both the present flag and the value are needed. The meter test shows that a reading whose
    // flag is missing counts as nothing, even when its value is set.
    static void SetReading(StatusBlock& b, int n, std::int32_t value) {
        b.ValuePresent[n] = 1;
        b.Reading[n] = value;
    }

    // Repaints one pane as a finished poll does and returns what it drew.
    static std::vector<DrawCall> Refresh(int pane) {
        // Clearing first means the returned calls are only this pane's. An empty result therefore
        // means the pane chose not to redraw.
        ClearRecording();
        RefreshScreenPane(pane);
        return Recorded();
    }
};

// ---- Primitives --------------------------------------------------------------

TEST_F(ScreenTest, TextIsPlacedInItsRunOfCellsByTheAlignment) {
    const PaneRect& r = g_PaneRects[PaneOutput];
    // Expected x for each alignment of a 7-cell text.
    struct Case {
        int Align;
        int X;
    } cases[] = {
        // "Status:" owns cells 30-36 (70 pixels) and is 49 pixels wide.
        {AlignCentre, CellLeft(r, 30) + (70 - 49 + 1) / 2},
        {AlignLeft, CellLeft(r, 30)},
        {AlignRight, CellLeft(r, 30) + 70 - 49},
    };
    for (const Case& c : cases) {
        // BeginPane runs once per case, and no colour is set here. The white on dark blue expected
        // below is therefore what the pane starts with.
        BeginPane(r);
        g_Screen.TextAlign = c.Align;
        ClearRecording();
        DrawTextAt(30, 0, "Status:");
        ASSERT_EQ(Recorded().size(), 1u);
        const DrawCall& t = Recorded()[0];
        EXPECT_EQ(t.X, c.X) << c.Align;
        // The baseline: ascent + (cell height - ascent - descent + 1) / 2 below the top.
        EXPECT_EQ(t.Y, CellTop(r, 0) + 10 + (20 - 13 + 1) / 2) << c.Align;
        EXPECT_EQ(t.Foreground, ColWhite);
        EXPECT_EQ(t.Background, ColDarkBlue);
        // The text column moves past the seven cells "Status:" used: 30 + 7 = 37.
        EXPECT_EQ(g_Screen.TextColumn, 37);
    }
    // The next text follows in the cells after it.
    ClearRecording();
    g_Screen.TextAlign = AlignLeft;
    // DrawCellText takes no column. It continues from TextColumn, so it lands at cell 37.
    DrawCellText("x");
    EXPECT_EQ(Recorded().at(0).X, CellLeft(r, 37));
}

TEST_F(ScreenTest, FillsAndFramesLeaveTheColoursAsTheyFoundThem) {
    const PaneRect& r = g_PaneRects[PaneOutput];
    BeginPane(r);
    // A background of -1 leaves the background alone, which is why the check below still finds
    // dark blue.
    SetColor(ColYellow, -1);
    ClearRecording();
    // Cells 34 to 37 are four cells, so the fill is 40 pixels wide. It starts one pixel below the
    // row's top and is 19 high, which keeps it inside the frame's top line.
    FillCells(34, 37, 2, ColDarkRed);
    DrawBarFrame(1, 37, 2);
    DrawFrameBox(1, 2, 37, 1, "% Load", false);
    EXPECT_EQ(g_Screen.Foreground, ColYellow);
    EXPECT_EQ(g_Screen.Background, ColDarkBlue);
    // The primitives save and restore colours, and a count of 0 shows every push was matched by a
    // pop.
    EXPECT_EQ(ColorStackCount(), 0);

    const std::vector<DrawCall>& calls = Recorded();
    ASSERT_FALSE(calls.empty());
    const DrawCall& fill = calls[0];
    EXPECT_EQ(fill.Op, "fill");
    EXPECT_EQ(fill.X, CellLeft(r, 34));
    EXPECT_EQ(fill.Y, CellTop(r, 2) + 1);
    EXPECT_EQ(fill.W, 40);
    EXPECT_EQ(fill.H, 19);
    EXPECT_EQ(fill.Foreground, ColDarkRed);
    // The bar's frame: black on the top and left, white on the bottom and right.
    const int x0 = CellLeft(r, 1) - 1, x1 = CellLeft(r, 38) + 1, y0 = CellTop(r, 2), y1 = y0 + 20;
    int lines = 0;
    for (const DrawCall& c : calls) {
        if (c.Op != "line") continue;
        // A "line" call records its two end points in X, Y and W, H, not a position and a size.
        // This match finds the frame's top line from x0 to x1.
        if (c.X == x0 && c.Y == y0 && c.W == x1 && c.H == y0) {
            EXPECT_EQ(c.Foreground, ColBlack);
            ++lines;
        }
        if (c.X == x0 && c.Y == y1 && c.W == x1 && c.H == y1) {
            EXPECT_EQ(c.Foreground, ColWhite);
            ++lines;
        }
    }
    EXPECT_EQ(lines, 2);
    // The flat box's title centred over it on the row above, in the caller's colour.
    const DrawCall* title = FindText("% Load");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Foreground, ColYellow);
    // The 6-character title is centred over the box's 37 cells from column 1. Its first cell is 1
    // + (37 - 6) / 2 = 16. The 42-pixel text then sits (60 - 42 + 1) / 2 = 9 pixels into its
    // 60-pixel run.
    EXPECT_EQ(title->X, CellLeft(r, 1 + (37 - 6) / 2) + (60 - 42 + 1) / 2);
}

// ChooseFontIndex takes the first font whose scaled width and height fit the cell. When none fits
// it takes the last font, and with no fonts it returns -1.
TEST(ConsoleScreenFont, FirstFontThatFitsTheCellsElseTheLast) {
    auto font = [](int bearing, int height) {
        FontChoice f{};
        f.MeanRightBearing = bearing;
        f.Height = height;
        return f;
    };
    // Widest first: 10 x 1.3 = 13, 7 x 1.3 = 9, 5 x 1.3 = 6.
    const std::vector<FontChoice> fonts = {font(10, 24), font(7, 17), font(5, 12)};
    struct Case {
        int CellWidth, CellHeight, Want;
    } cases[] = {
        {13, 24, 0}, {12, 24, 1}, {13, 16, 2}, {9, 17, 1}, {3, 5, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseFontIndex(fonts, c.CellWidth, c.CellHeight), c.Want)
            << c.CellWidth << "x" << c.CellHeight;
    EXPECT_EQ(ChooseFontIndex({}, 10, 20), -1);
}

// ---- Output pane -------------------------------------------------------------

TEST_F(ScreenTest, LoadMarkerAndNumberTakeTheMarkersCellAndColour) {
    const PaneRect& r = g_PaneRects[PaneOutput];
    struct Case {
        int Load, Cell, Color;
    } cases[] = {{105, 35, ColRed}, {120, 37, ColRed}, {50, 16, ColGreen}, {1, 0, ColGreen}};
    for (const Case& c : cases) {
        // Reading 9 is the divisor and reading 11 the value. Load x 20 x 100 / 2000 gives back the
        // load as the meter percentage.
        SetReading(g_PolledOutput, 9, 2000);
        SetReading(g_PolledOutput, 11, c.Load * 20);
        Refresh(PaneOutput);
        const auto fills = CellFills(c.Cell, 2);
        ASSERT_FALSE(fills.empty()) << c.Load;
        EXPECT_EQ(fills.back()->Foreground, c.Color) << c.Load;
        const std::string number = std::to_string(c.Load);
        const DrawCall* t = FindText(number);
        ASSERT_NE(t, nullptr) << c.Load;
        EXPECT_EQ(t->Foreground, c.Color) << c.Load;
        // The number is centred on the marker: it starts half its length left of the marker's
        // cell, and each character takes 7 of its cell's 10 pixels. For "105" the run is cells
        // 34-36, 30 pixels wide, so the 21-pixel text starts (30 - 21 + 1) / 2 = 5 pixels in.
        const int first = c.Cell - static_cast<int>(number.size()) / 2;
        const int run = static_cast<int>(number.size()) * 10;
        EXPECT_EQ(t->X, CellLeft(r, first) + (run - run * 7 / 10 + 1) / 2) << c.Load;
        // The number stands on row 3, the row below the bar on row 2.
        EXPECT_EQ(t->Y, CellTop(r, 3) + 14) << c.Load;
    }
}

TEST_F(ScreenTest, MeterValueIsTheLargestOfFourUnsignedPercentages) {
    struct Case {
        const char* Name;
        std::vector<std::pair<int, std::int32_t>> Readings;
        int Phase;
        long Want;
    } cases[] = {
        {"nothing known", {}, 0, 0},
        {"VA", {{9, 1000}, {11, 500}}, 0, 50},
        {"watts larger", {{9, 1000}, {11, 500}, {10, 400}}, 0, 125},
        {"current", {{18, 200}, {20, 300}}, 1, 150},
        {"third pair", {{22, 100}, {25, 90}}, 2, 90},
        {"divisor 0", {{9, 0}, {11, 500}}, 0, 0},
        {"flag of the divisor missing", {{11, 500}}, 0, 0},
        // 50000000 x 100 wraps in 32 bits: 5000000000 - 2^32 = 705032704.
        {"unsigned 32-bit", {{9, 100}, {11, 50000000}}, 0, 7050327},
        {"negative reading read unsigned", {{9, -1}, {11, 5}}, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a zeroed block, so readings from the previous case cannot raise
        // this case's maximum.
        std::memset(&g_PolledOutput, 0, sizeof g_PolledOutput);
        for (const auto& [n, v] : c.Readings) SetReading(g_PolledOutput, n, v);
        // The "VA" case: 500 x 100 / 1000 = 50. For "negative reading read unsigned", the divisor
        // -1 becomes 4294967295, so 5 x 100 divided by it is 0.
        EXPECT_EQ(GetOutputMeterValue(c.Phase), c.Want) << c.Name;
    }
    // Phases outside 0-2 read no pair and give 0.
    EXPECT_EQ(GetOutputMeterValue(3), 0);
    EXPECT_EQ(GetOutputMeterValue(-1), 0);
}

TEST_F(ScreenTest, OutputPaneShowsModeVoltsAndFrequency) {
    // Mode 1 is "On Battery", the second entry of the caption list in the hostile test.
    SetReading(g_PolledOutput, 33, 1);
    SetReading(g_PolledOutput, 3, 12000);  // 120 V between 100 and 142
    SetReading(g_PolledOutput, 2, 10000);
    SetReading(g_PolledOutput, 1, 14200);
    SetReading(g_PolledOutput, 28, 6000);  // 60.0 Hz between 57.0 and 63.0
    SetReading(g_PolledOutput, 27, 5700);
    SetReading(g_PolledOutput, 26, 6300);
    Refresh(PaneOutput);
    const DrawCall* mode = FindText("On Battery");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Foreground, ColYellow);
    for (const char* white : {"Status:", "0", "100", "100", "142", "57.0", "63.0"}) {
        const DrawCall* t = FindText(white);
        ASSERT_NE(t, nullptr) << white;
        EXPECT_EQ(t->Foreground, ColWhite) << white;
    }
    // Volts: (120 - 100) / 2 + 42 = 52; frequency: (6000 - 5700) / 75 + 68 = 72.
    ASSERT_FALSE(CellFills(52, 2).empty());
    EXPECT_EQ(CellFills(52, 2).back()->Foreground, ColGreen);
    ASSERT_NE(FindText("120"), nullptr);
    EXPECT_EQ(FindText("120")->Foreground, ColGreen);
    ASSERT_FALSE(CellFills(72, 2).empty());
    EXPECT_EQ(CellFills(72, 2).back()->Foreground, ColGreen);
    const DrawCall* hz = FindText("60.0");
    ASSERT_NE(hz, nullptr);
    // "60.0" is four characters and runs over cells 71-74, 40 pixels. Its 28 pixels are centred
    // with (40 - 28 + 1) / 2 = 6.
    EXPECT_EQ(hz->X, CellLeft(g_PaneRects[PaneOutput], 71) + (40 - 28 + 1) / 2);
}

// Values no monitor sends: no caption past the table, no marker where the
// scale leaves no step, and nothing that divides by zero.
TEST_F(ScreenTest, HostileBlocksDrawNoCaptionAndNoMarker) {
    // The mode captions in mode order. None of them may appear for a mode outside 0-4.
    const std::vector<std::string> modeCaptions = {"On Line", "On Battery", "On Bypass", "Boosted",
                                                   "Reduced"};
    struct Case {
        const char* Name;
        std::int32_t Mode, Low, High, FLow, FHigh;
    } cases[] = {
        {"mode 9, equal limits", 9, 10000, 10000, 6000, 6000},
        {"negative mode, reversed limits", -1, 14200, 10000, 6300, 5700},
        {"limits too close for a step", 2147483647, 10000, 10020, 6000, 6006},
    };
    for (const Case& c : cases) {
        std::memset(&g_PolledOutput, 0, sizeof g_PolledOutput);
        SetReading(g_PolledOutput, 33, c.Mode);
        SetReading(g_PolledOutput, 3, 12000);
        SetReading(g_PolledOutput, 2, c.Low);
        SetReading(g_PolledOutput, 1, c.High);
        SetReading(g_PolledOutput, 28, 6100);
        SetReading(g_PolledOutput, 27, c.FLow);
        SetReading(g_PolledOutput, 26, c.FHigh);
        Refresh(PaneOutput);
        // Neither the voltage "120" nor the frequency "61.0" is drawn, because that text belongs
        // to a marker.
        for (const std::string& t : RecordedTexts()) {
            EXPECT_EQ(std::count(modeCaptions.begin(), modeCaptions.end(), t), 0) << c.Name;
            EXPECT_NE(t, "120") << c.Name;
            EXPECT_NE(t, "61.0") << c.Name;
        }
        // Cells 41 to 76 hold the volts and frequency scales. The earlier test put their markers
        // at 52 and 72. Only the scale's own dark green and dark red may fill them, never a
        // marker's colour.
        for (int cell = 41; cell <= 76; ++cell)
            for (const DrawCall* f : CellFills(cell, 2))
                EXPECT_TRUE(f->Foreground == ColDarkGreen || f->Foreground == ColDarkRed)
                    << c.Name << " cell " << cell;
    }

    // The input pane with reversed limits: the scale without a marker.
    SetReading(g_PolledInput, 3, 12000);
    // The low limit (14000) is above the high limit (13900).
    SetReading(g_PolledInput, 2, 14000);
    SetReading(g_PolledInput, 1, 13900);
    Refresh(PaneInput);
    EXPECT_EQ(FindText("120"), nullptr);
    // A charge state past the captions.
    SetReading(g_PolledBattery, 9, 200);
    Refresh(PaneBattery);
    EXPECT_TRUE(RecordedTexts().empty());
}

// ---- Input, battery and operational status ---------------------------------------

TEST_F(ScreenTest, InputMarkerColourFollowsItsBand) {
    // 100-140 V: unit 157, edge cell 14; green from 15 to 38.
    struct Case {
        std::int32_t Volts;
        int Cell, Color;
    } cases[] = {
        {12000, 26, ColGreen},  {10000, 14, ColYellow}, {9000, 8, ColRed},
        {14000, 39, ColYellow}, {15000, 45, ColRed},    {0, 1, ColRed},
    };
    // The limits are set once, and each case changes only the voltage.
    SetReading(g_PolledInput, 2, 10000);
    SetReading(g_PolledInput, 1, 14000);
    for (const Case& c : cases) {
        SetReading(g_PolledInput, 3, c.Volts);
        Refresh(PaneInput);
        const auto fills = CellFills(c.Cell, 1);
        ASSERT_FALSE(fills.empty()) << c.Volts;
        EXPECT_EQ(fills.back()->Foreground, c.Color) << c.Volts;
        // The value under the marker on row 2 (the limits stand on row 0).
        const DrawCall* t = nullptr;
        for (const DrawCall& d : Recorded())
            if (d.Op == "text" && d.Text == std::to_string(c.Volts / 100) &&
                d.Y == CellTop(g_PaneRects[PaneInput], 2) + 14)
                t = &d;
        ASSERT_NE(t, nullptr) << c.Volts;
        EXPECT_EQ(t->Foreground, c.Color) << c.Volts;
    }
    // Phase 2 reads its own voltage.
    g_Console.InputPhase = 1;
    SetReading(g_PolledInput, 4, 11000);
    Refresh(PaneInput);
    EXPECT_NE(FindText("110"), nullptr);
}

TEST_F(ScreenTest, BatteryShowsItsChargeStateAndRunTime) {
    struct Case {
        std::int32_t State, RunTime;
        const char* Caption;
        const char* Line;
    } cases[] = {
        {2, 999900, "TZK Floating", "Run Time: 30+ Min."},
        {5, 4500, "Discharging", "Run Time: 45 Min."},
        {0, 99, "TZK Charging", "Run Time: 0 Min."},
    };
    for (const Case& c : cases) {
        // Charge states 2, 5 and 0 select the three captions.
        SetReading(g_PolledBattery, 9, c.State);
        // The run-time reading is divided by 100 to give minutes: 4500 is 45, and 99 truncates to
        // 0. The large value 999900 is shown as "30+".
        SetReading(g_PolledBattery, 6, c.RunTime);
        Refresh(PaneBattery);
        EXPECT_EQ(RecordedTexts(), (std::vector<std::string>{c.Caption, c.Line}));
        const DrawCall* line = FindText(c.Line);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->Foreground, ColYellow);
        const int length = static_cast<int>(std::strlen(c.Line));
        // The line is centred in the pane's 22 cells. For "Run Time: 45 Min." (17 characters) it
        // starts at cell (22 - 17) / 2 = 2. It is then shifted by half the 3 spare pixels of each
        // character's cell: (3 x 17 + 1) / 2 = 25.
        EXPECT_EQ(line->X,
                  CellLeft(g_PaneRects[PaneBattery], (22 - length) / 2) + (3 * length + 1) / 2)
            << c.Line;
    }
}

TEST_F(ScreenTest, OperationalStatusListsCriticalsFirstAndAtMostEight) {
    // With all alarms zero, the only text is the green all-clear line.
    Refresh(PaneOperational);
    ASSERT_NE(FindText("Operation normal."), nullptr);
    EXPECT_EQ(FindText("Operation normal.")->Foreground, ColGreen);

    // Ten criticals (alarms 3-12) and two warnings.
    g_PolledAlarms.AlarmState[1] = 2;
    for (int n = 3; n <= 12; ++n) g_PolledAlarms.AlarmState[n] = 2;
    g_PolledAlarms.AlarmState[2] = 1;
    g_PolledAlarms.AlarmState[20] = 1;
    // Alarm 40 is critical but has no text, so it takes no entry.
    g_PolledAlarms.AlarmState[40] = 2;  // no text
    Refresh(PaneOperational);
    std::vector<std::string> want = {"Abnormal operation."};
    // The header is entry 0, so only eight alarm entries fit. The criticals 3-10 fill them, which
    // drops criticals 11 and 12 and both warnings.
    for (int n = 3; n <= 10; ++n) want.push_back(AlarmText(n));
    EXPECT_EQ(RecordedTexts(), want);
    EXPECT_EQ(FindText("Abnormal operation.")->Foreground, ColRed);
    // Entry k at column (k / 3) x 26 + 1, row k mod 3: the eighth at (53, 2).
    const PaneRect& r = g_PaneRects[PaneOperational];
    const DrawCall* last = FindText(AlarmText(10));
    // Alarm 10 is entry 8: column (8 / 3) x 26 + 1 = 53, row 8 mod 3 = 2.
    EXPECT_EQ(last->X, CellLeft(r, 53));
    EXPECT_EQ(last->Y, CellTop(r, 2) + 14);

    // Two criticals leave room for the warnings after them, in yellow.
    for (int n = 5; n <= 12; ++n) g_PolledAlarms.AlarmState[n] = 0;
    g_PolledAlarms.AlarmState[1] = 1;
    Refresh(PaneOperational);
    EXPECT_EQ(RecordedTexts(),
              (std::vector<std::string>{"Abnormal operation.", AlarmText(3), AlarmText(4),
                                        AlarmText(2), AlarmText(20)}));
    EXPECT_EQ(FindText("Abnormal operation.")->Foreground, ColYellow);
    EXPECT_EQ(FindText(AlarmText(20))->Foreground, ColYellow);
}

// A lost UPS link is never "Operation normal.": its text in red takes the
// first entry, whatever alarm 1 says; the list after it is as before. A
// link not yet known (0xFF) is no lost link.
TEST_F(ScreenTest, LostLinkTakesTheFirstEntryInRed) {
    struct Case {
        std::uint8_t Link, Summary;
        const char* First;
        int Colour;
    };
    // The cases cover a link marked warning or critical, which always replaces the first entry
    // with the red I/O text. A link marked unknown leaves the header to alarm 1.
    const Case cases[] = {
        {0, 0, "Operation normal.", ColGreen},
        {SeverityWarning, 0, "I/O failure with UPS.", ColRed},
        {SeverityCritical, 0, "I/O failure with UPS.", ColRed},
        {SeverityCritical, 1, "I/O failure with UPS.", ColRed},
        {SeverityLinkUnknown, 0, "Operation normal.", ColGreen},
        {SeverityLinkUnknown, 2, "Abnormal operation.", ColRed},
    };
    for (const Case& c : cases) {
        g_PolledAlarms.AlarmState[0] = c.Link;
        g_PolledAlarms.AlarmState[1] = c.Summary;
        // The same critical 4 and warning 2 each time, so the entries after the first are always
        // alarm 4 then alarm 2.
        g_PolledAlarms.AlarmState[4] = 2;
        g_PolledAlarms.AlarmState[2] = 1;
        Refresh(PaneOperational);
        ASSERT_EQ(RecordedTexts(), (std::vector<std::string>{c.First, AlarmText(4), AlarmText(2)}))
            << int(c.Link);
        const DrawCall* first = FindText(c.First);
        EXPECT_EQ(first->Foreground, c.Colour) << int(c.Link);
        const PaneRect& r = g_PaneRects[PaneOperational];
        // The first entry keeps the header's place: column 1, row 0.
        EXPECT_EQ(first->X, CellLeft(r, 1));
        EXPECT_EQ(first->Y, CellTop(r, 0) + 14);
    }
}

TEST_F(ScreenTest, NotSupportedAndFailedPollsShowOnlyTheirFrames) {
    // Poll item 2 feeds the output pane and item 4 the battery pane. The first answers "not
    // available" and the second does not answer.
    g_PollItems[2].Status = StatusNotAvailable;
    g_PollItems[4].Status = StatusNoResponse;
    Refresh(PaneOutput);
    const DrawCall* t = FindText("Not supported by UPS.");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Foreground, ColYellow);
    // The 21-character text is centred in the pane's 78 cells: it starts at cell (78 - 21) / 2 =
    // 28, then (3 x 21 + 1) / 2 = 32 pixels further in.
    EXPECT_EQ(t->X, CellLeft(g_PaneRects[PaneOutput], (78 - 21) / 2) + (3 * 21 + 1) / 2);
    Refresh(PaneBattery);
    EXPECT_TRUE(RecordedTexts().empty());
    EXPECT_FALSE(Recorded().empty());  // the frame
}

// ---- Status line and node pane ---------------------------------------------------

TEST_F(ScreenTest, StatusLineColoursAndCodesThatDrawNothing) {
    struct Step {
        int Code;
        const char* Text;  // nullptr: nothing drawn
        int Color;
    } steps[] = {
        {StatusCommOk, "Power Monitor communications OK.", ColGreen},
        {StatusCommOk, nullptr, 0},  // unchanged
        {StatusNoResponse, "The Power Monitor is not responding.", ColYellow},
        {StatusNotAvailable, nullptr, 0},
        {0, nullptr, 0},
        {StatusCommOk, "Power Monitor communications OK.", ColGreen},
    };
    for (const Step& s : steps) {
        g_StatusLineCode = s.Code;
        Refresh(PaneStatusLine);
        if (!s.Text) {
            EXPECT_TRUE(Recorded().empty()) << s.Code;
            continue;
        }
        EXPECT_EQ(RecordedTexts(), std::vector<std::string>{s.Text});
        const DrawCall* t = FindText(s.Text);
        EXPECT_EQ(t->Foreground, s.Color);
        // The status line starts at the pane's first cell, not centred.
        EXPECT_EQ(t->X, CellLeft(g_PaneRects[PaneStatusLine], 0));
    }
    // No node selected: code 0 reads as 16.
    g_Console.CurrentNode = -1;
    g_StatusLineCode = 0;
    Refresh(PaneStatusLine);
    EXPECT_EQ(RecordedTexts(),
              std::vector<std::string>{"Attempting to contact the Power Monitor."});
}

TEST_F(ScreenTest, NodePaneShowsTheNodeAndTheModelIsNeverAFormat) {
    // The maker name fills the model text's first "%s".
    SetScreenMakerName("Acme");
    g_PolledIdentity.HasModel = 1;
    // The model holds format directives. The expected text shows that only the first "%s" is
    // replaced, "%%" becomes "%", and "%n", the second "%s" and "%d" stay as written.
    std::strcpy(g_PolledIdentity.ModelText, "%n%s%s %d%%");
    g_PolledIdentity.HasSerial = 1;
    std::strcpy(g_PolledIdentity.SerialNumber, "SN1");
    g_PolledIdentity.HasRevision = 1;
    // The revision fills its whole field with no terminator. The drawn text is exactly the field's
    // size, so drawing stops at the field's end.
    std::memset(g_PolledIdentity.RevisionText, 'r', sizeof g_PolledIdentity.RevisionText);
    Refresh(PaneNodeInfo);
    const std::vector<std::string> texts = RecordedTexts();
    // All labels come before all values. "Part #:" has no value because no part number is marked
    // present.
    const std::vector<std::string> want = {"Node Type:",
                                           "Address:",
                                           "Software:",
                                           "UPS Model:",
                                           "Serial #:",
                                           "Part #:",
                                           "Revision:",
                                           "alpha",
                                           "10.77.0.1",
                                           "Linux with Keelvolt (4.16)",
                                           "%nAcme%s %d%",
                                           "SN1",
                                           std::string(sizeof g_PolledIdentity.RevisionText, 'r')};
    EXPECT_EQ(texts, want);
    const PaneRect& r = g_PaneRects[PaneNodeInfo];
    const DrawCall* name = FindText("alpha");
    EXPECT_EQ(name->Foreground, ColYellow);
    // Values start at column 12 in the first column of fields and at column 52 in the second.
    EXPECT_EQ(name->X, CellLeft(r, 12));
    EXPECT_EQ(FindText("SN1")->X, CellLeft(r, 52));
    EXPECT_EQ(FindText("Serial #:")->Foreground, ColWhite);

    // In stand-alone mode the node line reads "Local Connection". With HasModel cleared, the model
    // text is no longer drawn.
    g_Settings.StandAlone = true;
    g_PolledIdentity.HasModel = 0;
    Refresh(PaneNodeInfo);
    EXPECT_NE(FindText("Local Connection"), nullptr);
    EXPECT_EQ(FindText("%nAcme%s %d%"), nullptr);
}

TEST(ConsoleScreenModel, MakerTakesTheFirstPercentS) {
    struct Case {
        const char* Model;
        const char* Want;
    } cases[] = {
        {"%s 3000", "Acme 3000"}, {"UPS 3000", "UPS 3000"}, {"%s%s", "Acme%s"},
        {"100%%", "100%"},        {"%d %n %", "%d %n %"},   {"", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        FormatModelText(c.Model, "Acme", out, sizeof out);
        EXPECT_STREQ(out, c.Want) << c.Model;
    }
    char small[6];
    // A 6-byte buffer holds five characters and the terminator, so "Acme 3000" is cut to "Acme ".
    FormatModelText("%s 3000", "Acme", small, sizeof small);
    EXPECT_STREQ(small, "Acme ");
}

// ---- When panes redraw -----------------------------------------------------------

TEST_F(ScreenTest, UnchangedOrOutstandingPollsRedrawNothing) {
    SetReading(g_PolledOutput, 9, 1000);
    SetReading(g_PolledOutput, 11, 500);
    SetReading(g_PolledOutput, 4, 11000);
    EXPECT_FALSE(Refresh(PaneOutput).empty());
    // Nothing changed since the last draw, so the second refresh draws nothing.
    EXPECT_TRUE(Refresh(PaneOutput).empty());
    // Readings 0-2 below 2.00 count as 0.
    g_PolledOutput.Reading[0] = 150;
    EXPECT_TRUE(Refresh(PaneOutput).empty());
    // The refresh writes the normalised 0 back into the block, so 1.50 compares equal to the 0
    // drawn before.
    EXPECT_EQ(g_PolledOutput.Reading[0], 0);
    // The phase items follow the block's phase voltages.
    EXPECT_FALSE(MenuItemSensitive(ItemOutputPhase1));
    EXPECT_TRUE(MenuItemSensitive(ItemOutputPhase2));
    EXPECT_FALSE(MenuItemSensitive(ItemOutputPhase3));

    // Outstanding: nothing; a failure: redrawn once, phase items off.
    g_PollItems[2].Status = 0;
    SetReading(g_PolledOutput, 11, 900);
    EXPECT_TRUE(Refresh(PaneOutput).empty());
    g_PollItems[2].Status = StatusNoResponse;
    // The first refresh after a failure redraws and the next one does not. The failure also turns
    // the phase items off.
    EXPECT_FALSE(Refresh(PaneOutput).empty());
    EXPECT_TRUE(Refresh(PaneOutput).empty());
    EXPECT_FALSE(MenuItemSensitive(ItemOutputPhase2));
    g_PollItems[2].Status = StatusCommOk;
    // The return to StatusCommOk redraws, and phase 2's item is sensitive again.
    EXPECT_FALSE(Refresh(PaneOutput).empty());
    EXPECT_TRUE(MenuItemSensitive(ItemOutputPhase2));

    // The battery and alarm records, compared byte for byte.
    EXPECT_FALSE(Refresh(PaneOperational).empty());
    EXPECT_TRUE(Refresh(PaneOperational).empty());
    // A change anywhere in the alarm record counts, even in the last AlarmSince entry.
    g_PolledAlarms.AlarmSince[99] = 1;
    EXPECT_FALSE(Refresh(PaneOperational).empty());
}

TEST_F(ScreenTest, SystemInfoChangeRunsTheMenuRulesAndIgnoresTheTailOfItsTexts) {
    // The refresh of the node pane runs the menu rules, which turn this item back on from the
    // record SetUp built.
    SetMenuItemSensitive(g_MainMenu, ItemCommPort, false);
    EXPECT_FALSE(Refresh(PaneNodeInfo).empty());
    EXPECT_TRUE(MenuItemSensitive(ItemCommPort));
    EXPECT_TRUE(MenuItemSensitive(MenuSetup));
    // Bytes after a text's terminator are not a change.
    SystemInfo* info = NodeRecord(0);
    // "alpha" ends at index 5, so bytes 40 and 20 lie after the terminators.
    info->NodeName[40] = 'x';
    info->OsText[20] = 'y';
    EXPECT_TRUE(Refresh(PaneNodeInfo).empty());
    // The refresh zeroes the tail, so these stray bytes are not seen as a change again.
    EXPECT_EQ(info->NodeName[40], 0);
    // A failed poll of it: the items that need a live node go off.
    g_PollItems[0].Status = StatusNoResponse;
    EXPECT_FALSE(Refresh(PaneNodeInfo).empty());
    EXPECT_FALSE(MenuItemSensitive(ItemCommPort));
    EXPECT_EQ(FindText("alpha"), nullptr);
}

TEST_F(ScreenTest, NothingBeforeTheFirstLayoutAndTheViewsRouteTheirPanes) {
    // Before any layout, a refresh draws nothing, whatever the pane.
    ResetScreenDrawState();
    EXPECT_TRUE(Refresh(PaneOutput).empty());
    EXPECT_TRUE(Refresh(PaneStatusLine).empty());

    // A layout draws every pane of the Data view with its title.
    g_Console.OutputPhase = 1;
    ClearRecording();
    LayoutPanes(kW, kH);
    for (const char* title :
         {"Node Information", "Output (Phase 2)", "Input (Phase 1)", "Battery Status",
          "Operational Status", "Power Monitor communications OK."})
        EXPECT_NE(FindText(title), nullptr) << title;
    EXPECT_EQ(FindText("Linewatch"), nullptr);

    // The Linewatch view hands the middle panes to the diagram's painter.
    static std::vector<std::pair<int, bool>> painted;
    painted.clear();
    SetLinewatchPainter([](bool changedOnly) {
        painted.push_back({g_Screen.CurrentPane, changedOnly});
    });
    g_Console.ScreenView = ViewLinewatch;
    ClearRecording();
    LayoutPanes(kW, kH);
    EXPECT_NE(FindText("Linewatch"), nullptr);
    EXPECT_EQ(FindText("Battery Status"), nullptr);
    ASSERT_EQ(painted.size(), 1u);
    // A layout in the Linewatch view paints the diagram once in full (changedOnly false), with
    // PaneLinewatch as the current pane.
    EXPECT_EQ(painted[0], std::make_pair(static_cast<int>(PaneLinewatch), false));
    painted.clear();
    // In this view, refreshes of the output, battery and node panes each call the painter for
    // changes only.
    for (const int pane : {PaneOutput, PaneBattery, PaneNodeInfo}) RefreshScreenPane(pane);
    EXPECT_EQ(painted.size(), 3u);
    for (const auto& p : painted)
        EXPECT_EQ(p, std::make_pair(static_cast<int>(PaneLinewatch), true));
    g_Console.ScreenView = ViewData;
    painted.clear();
    // Back in the Data view, a refresh of the Linewatch pane does not reach the painter.
    RefreshScreenPane(PaneLinewatch);
    EXPECT_TRUE(painted.empty());
}

TEST_F(ScreenTest, ClearingAPaneClearsItsAreaWithAMargin) {
    ClearRecording();
    ClearPaneArea(g_PaneRects[PaneInput]);
    ASSERT_EQ(Recorded().size(), 1u);
    const DrawCall& c = Recorded()[0];
    EXPECT_EQ(c.Op, "clear");
    // The input pane spans columns 0-56 and rows 13-18. The clear keeps the exact width, but
    // starts 5 pixels above the top row and adds 10 pixels of height, a 5-pixel margin above and
    // below.
    EXPECT_EQ(c.X, 0 * 10 + 5);
    EXPECT_EQ(c.Y, 13 * 20 + 10 - 5);
    EXPECT_EQ(c.W, (56 - 0) * 10);
    EXPECT_EQ(c.H, (18 - 13) * 20 + 10);
}

}  // namespace

namespace {

// ---- The build's pictures ----------------------------------------------------

struct PictureSize {
    int Width, Height, Colors;
};

// Expected width, height and palette size for each picture index. Any index not listed is 32 x 32
// with 16 colours.
PictureSize ExpectedSize(int index) {
    if (index == 0) return {40, 76, 16};
    if (index == 1) return {48, 64, 16};
    if ((index >= 2 && index <= 10) || index == 18 || index == 19 || (index >= 33 && index <= 37))
        return {57, 32, 16};
    if ((index >= 11 && index <= 17) || index == 38) return {37, 47, 16};
    if (index >= 20 && index <= 30) return {8, 12, 2};
    if (index == 31 || index == 32) return {48, 48, 16};
    if (index >= 39 && index <= 42) return {40, 12, 2};
    return {32, 32, 16};
}

TEST(ConsolePicture, EveryPictureAndItsTestTwinHaveTheirSizes) {
    const std::string dir = KVX_CONSOLE_BITMAPS;
    // The test twins sit in a sibling directory: the trailing "bitmaps/" of the picture path is
    // replaced with "test-bitmaps/".
    const std::string testDir =
        dir.substr(0, dir.size() - std::strlen("bitmaps/")) + "test-bitmaps/";
    static PictureEntry real[PictureCount], twin[PictureCount];
    LoadPictures(dir, real);
    LoadPictures(testDir, twin);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < PictureCount; ++i) {
        const PictureSize want = ExpectedSize(i);
        // A real picture and its twin must match in size and palette.
        for (const PictureEntry* p : {&real[i], &twin[i]}) {
            EXPECT_EQ(p->Width, want.Width) << g_PictureNames[i];
            EXPECT_EQ(p->Height, want.Height) << g_PictureNames[i];
            EXPECT_EQ(p->PaletteColors, want.Colors) << g_PictureNames[i];
        }
        const PictureEntry& t = twin[i];
        // Twins without pixels get only the size checks.
        if (t.Pixels.empty()) continue;
        // Two halves: the left and right pixels of every row.
        const int left = t.Pixels.front(), right = t.Pixels.back();
        EXPECT_NE(left, right) << g_PictureNames[i];
        EXPECT_EQ(t.Pixels[static_cast<std::size_t>((t.Height - 1) * t.Width)], left);
        // Sixteen-colour twins must not use dark blue, the pane background, and their pairs are
        // collected for the uniqueness check.
        if (want.Colors == 16) {
            EXPECT_NE(left, ColDarkBlue) << g_PictureNames[i];
            EXPECT_NE(right, ColDarkBlue) << g_PictureNames[i];
            pairs.push_back({left, right});
        }
    }
    // Sorting brings equal pairs next to each other, so adjacent_find reports any two pictures
    // sharing a pair.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end())
        << "every picture's pair is its own";
    // Exactly 31 sixteen-colour twins carry pixels.
    EXPECT_EQ(pairs.size(), 31u);
}

}  // namespace
