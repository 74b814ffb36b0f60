// The Linewatch painter without a display: what a layout and a changed poll
// register and draw, recorded through the status screen's primitives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/xconsole/draw_recorder.h"
#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/linewatch.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/pane_draw.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/texts.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Screen size in pixels, given to SetScreenGrid in SetUp and to every LayoutPanes call, so the
// layout the tests read back always matches the grid.
constexpr int kW = 810, kH = 500;

class LinewatchPane : public ::testing::Test {
protected:
    void SetUp() override {
        // Global state is reset first so nothing from an earlier test shows through. The node name
        // and the settings below go on top of that clean state.
        ResetConsoleSettings();
        ResetConsoleState();
        ResetMenuModel();
        FreeNodeTable();
        g_Console.ScreenView = ViewLinewatch;
        g_Console.CurrentNode = 0;
        // Exactly one node, number 0, is current. OnLine and the hostile test write the UPS class
        // into this record.
        g_Nodes.Count = 1;
        std::strcpy(NodeRecord(0)->NodeName, "alpha");
        // Zeroing the polled blocks clears every ValuePresent flag, so only readings stored
        // through Set count as polled.
        std::memset(&g_PolledOutput, 0, sizeof g_PolledOutput);
        std::memset(&g_PolledInput, 0, sizeof g_PolledInput);
        std::memset(&g_PolledBattery, 0, sizeof g_PolledBattery);
        std::memset(&g_PolledAlarms, 0, sizeof g_PolledAlarms);
        // Every poll item starts as StatusCommOk. The not-supported test later overrides items 2
        // to 5 one at a time.
        for (PollItem& item : g_PollItems) item.Status = StatusCommOk;
        ResetScreenDrawState();
        ResetPaneDrawState();
        ClearPowerFlowPaths();
        // One-pixel pictures: the idle battery cyan, the state pictures magenta.
        for (int p = 0; p < PictureCount; ++p) {
            // Pictures 2 to 17 and picture 33 are filled magenta and all others cyan. A magenta
            // fill inside a block therefore shows that one of these pictures was drawn there.
            const bool state = (p >= 2 && p <= 17) || p == 33;
            pictures_[p] = {1, 1, 16, {static_cast<std::uint8_t>(state ? ColMagenta : ColCyan)}};
        }
        SetLinewatchPictures(pictures_);
        // Recording starts after the pictures are installed and before the painter and grid are
        // set. Whatever those calls draw is captured, and each test clears it as needed.
        StartRecording();
        SetLinewatchPainter(PaintLinewatchPane);
        SetScreenGrid(kW, kH);
    }
    void TearDown() override {
        // Each hook set in SetUp is cleared, so the next test does not draw through this fixture's
        // pictures or painter.
        SetLinewatchPictures(nullptr);
        SetDrawPrimitives(nullptr);
        SetLinewatchPainter(nullptr);
        ClearPowerFlowPaths();
        FreeNodeTable();
    }

    // A reading counts only when its ValuePresent flag is 1, so the value and the flag are always
    // written together.
    static void Set(StatusBlock& b, int n, std::int32_t value) {
        b.ValuePresent[n] = 1;
        b.Reading[n] = value;
    }

    // A UPS of `upsClass` with meters inside their limits.
    static void OnLine(int upsClass, int mode, int state) {
        NodeRecord(0)->UpsClass = static_cast<std::uint8_t>(upsClass);
        Set(g_PolledOutput, OutIdxMode, mode);
        Set(g_PolledOutput, OutIdxVoltageHigh, 25300);
        Set(g_PolledOutput, OutIdxVoltageLow, 20700);
        Set(g_PolledOutput, OutIdxVoltageL1, 23000);
        Set(g_PolledInput, InIdxVoltageHigh, 26400);
        Set(g_PolledInput, InIdxVoltageLow, 18400);
        Set(g_PolledInput, InIdxVoltageL1, 22950);
        Set(g_PolledBattery, BatIdxChargeState, state);
        Set(g_PolledBattery, BatIdxRunTime, 2500);
    }

    // The pipes registered, as pipe numbers, in registry order.
    static std::vector<int> Flowing() {
        // A registered path is matched to a layout pipe by comparing Points. A path that matches
        // no pipe is dropped. The result follows registry order, so a path matching two pipes
        // would add both.
        std::vector<int> out;
        const LinewatchLayout& lw = CurrentLinewatchLayout();
        for (int i = 0; i < FlowPathCount(); ++i)
            for (int p = 0; p < LwPipeCount; ++p)
                if (FlowPathAt(i).Points == lw.Pipes[p].Points) out.push_back(p);
        return out;
    }

    static bool Has(const std::vector<int>& v, int p) {
        for (const int x : v)
            if (x == p) return true;
        return false;
    }

    // The colours filled inside a block's rectangle since the recording was cleared.
    static std::vector<int> FillColours(int block) {
        // Only a fill's origin is tested, against the half-open box from Left and Top up to but
        // not including Right and Bottom. A fill may start inside and still run past the block.
        const LwRect& r = CurrentLinewatchLayout().Blocks[block];
        std::vector<int> out;
        for (const DrawCall& c : Recorded())
            if (c.Op == "fill" && c.X >= r.Left && c.Y >= r.Top && c.X < r.Right && c.Y < r.Bottom)
                out.push_back(c.Foreground);
        return out;
    }

    static bool Contains(const std::vector<int>& v, int colour) {
        for (const int c : v)
            if (c == colour) return true;
        return false;
    }

    PictureEntry pictures_[PictureCount];
};

TEST_F(LinewatchPane, LayoutRegistersTheFlowsAndAnUnchangedPollDrawsNothing) {
    // With a bypass-class UPS on line and charging, the utility-to-output chain and the
    // rectifier-to-battery chain flow. The bypass and battery-to-inverter pipes do not.
    OnLine(UpsClassBypass, ModeOnLine, ChargeCharging);
    LayoutPanes(kW, kH);
    ASSERT_TRUE(LinewatchLayoutValid());
    const std::vector<int> flows = Flowing();
    for (const int p : {PipeUtilityFeed, PipeInputToFilter, PipeInverterToOutput, PipeOutputToMeter,
                        PipeOutputFeed, PipeFilterToRectifier, PipeDcLink, PipeLinkToBattery})
        EXPECT_TRUE(Has(flows, p)) << p;
    EXPECT_FALSE(Has(flows, PipeToBypass));
    EXPECT_FALSE(Has(flows, PipeBatteryToInverter));
    // While every item is StatusCommOk, the not-available text must never appear.
    EXPECT_EQ(FindText(GetStatusText(StatusNotAvailable)), nullptr);

    // Nothing new: nothing drawn.
    ClearRecording();
    // Each pane is refreshed with the same poll it was laid out with. Since no reading changed,
    // the painter must emit no draw call.
    for (const int pane : {PaneOutput, PaneInput, PaneBattery, PaneOperational})
        RefreshScreenPane(pane);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(LinewatchPane, DischargingBatteryPutsAModeZeroOutputOnBattery) {
    OnLine(UpsClassBypass, ModeOnLine, ChargeCharging);
    LayoutPanes(kW, kH);
    // Only the charge state changes. The output mode stays ModeOnLine, yet the flows move from the
    // utility and DC link to the battery and inverter.
    Set(g_PolledBattery, BatIdxChargeState, ChargeDischarging);
    RefreshScreenPane(PaneBattery);
    const std::vector<int> flows = Flowing();
    EXPECT_TRUE(Has(flows, PipeBatteryToInverter));
    EXPECT_TRUE(Has(flows, PipeInverterToOutput));
    EXPECT_FALSE(Has(flows, PipeUtilityFeed));
    EXPECT_FALSE(Has(flows, PipeDcLink));
    // The drawn record stays the UPS's own: the same poll again is no change.
    EXPECT_EQ(g_PaneDraw.Output.Copy.Reading[OutIdxMode], ModeOnLine);
    ClearRecording();
    RefreshScreenPane(PaneOutput);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(LinewatchPane, RegulatingRedrawsTheInputInYellowOnAnOutputChange) {
    // The line-regulation class draws a different diagram, with a direct pipe and a boost pipe.
    OnLine(UpsClassLineRegulation, ModeOnLine, ChargeFloating);
    LayoutPanes(kW, kH);
    EXPECT_FALSE(RegulatingFlag());
    // Only the output changes; the input meter follows the flag.
    Set(g_PolledOutput, OutIdxMode, ModeBoost);
    ClearRecording();
    RefreshScreenPane(PaneOutput);
    EXPECT_TRUE(RegulatingFlag());
    EXPECT_TRUE(Contains(FillColours(LwInLevel), ColYellow));
    const std::vector<int> flows = Flowing();
    EXPECT_TRUE(Has(flows, PipeBoostIn));
    EXPECT_FALSE(Has(flows, PipeDirect));
    // Back on line: green again.
    Set(g_PolledOutput, OutIdxMode, ModeOnLine);
    ClearRecording();
    RefreshScreenPane(PaneOutput);
    EXPECT_FALSE(RegulatingFlag());
    EXPECT_TRUE(Contains(FillColours(LwInLevel), ColGreen));
    EXPECT_FALSE(Contains(FillColours(LwInLevel), ColYellow));
}

TEST_F(LinewatchPane, NotSupportedShowsOnlyItsTextAndFailedBlocksRedrawTheWhole) {
    OnLine(UpsClassBypass, ModeOnLine, ChargeCharging);
    LayoutPanes(kW, kH);
    ASSERT_GT(FlowPathCount(), 0);

    // Every block failing (none outstanding, none read) redraws the pane.
    for (const int item : {2, 3, 4}) g_PollItems[item].Status = StatusNoResponse;
    ClearRecording();
    RefreshScreenPane(PaneOutput);
    EXPECT_EQ(FlowPathCount(), 0);
    EXPECT_NE(FindText("Linewatch"), nullptr);  // the frame again

    // A UPS without a link: the text at row 5, no diagram under it.
    for (const int item : {2, 3, 4}) g_PollItems[item].Status = StatusNotAvailable;
    ClearRecording();
    LayoutPanes(kW, kH);
    const DrawCall* text = FindText(GetStatusText(StatusNotAvailable));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Foreground, ColYellow);
    EXPECT_FALSE(LinewatchLayoutValid());
    EXPECT_EQ(FlowPathCount(), 0);
    ClearRecording();
    // Even with the alarm item answering and an alarm set, an invalid layout gives the operational
    // refresh nothing to draw.
    g_PollItems[5].Status = StatusCommOk;
    g_PolledAlarms.AlarmState[3] = 1;
    RefreshScreenPane(PaneOperational);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(LinewatchPane, HostileBlocksDrawOnlyWhatTheyCanAndStayInTheirBoxes) {
    // This test feeds readings that are negative, extreme, or out of order (a high limit below its
    // low limit), plus unknown mode, class and charge values. The layout must still be valid, with
    // only the output-to-meter and output-feed pipes flowing.
    NodeRecord(0)->UpsClass = 200;  // no class of its own: the common diagram
    Set(g_PolledOutput, OutIdxMode, 9);
    Set(g_PolledOutput, OutIdxVoltageHigh, -5000);
    Set(g_PolledOutput, OutIdxVoltageLow, INT32_MIN);
    Set(g_PolledOutput, OutIdxVoltageL1, -23000);
    Set(g_PolledOutput, OutIdxNominalCurrent, 1);
    Set(g_PolledOutput, OutIdxCurrentL1, INT32_MAX);
    Set(g_PolledInput, InIdxVoltageHigh, -100);
    Set(g_PolledInput, InIdxVoltageLow, 100);
    Set(g_PolledInput, InIdxVoltageL1, -30000);
    Set(g_PolledBattery, BatIdxChargeState, 200);
    Set(g_PolledBattery, BatIdxRunTime, -5);
    g_Console.OutputPhase = 7;  // past the phases: the first is read
    LayoutPanes(kW, kH);
    ASSERT_TRUE(LinewatchLayoutValid());
    const std::vector<int> flows = Flowing();
    EXPECT_EQ(flows, (std::vector<int>{PipeOutputToMeter, PipeOutputFeed}));
    const LinewatchLayout& lw = CurrentLinewatchLayout();
    for (const int b : {LwLoadDigits, LwRunTimeDigits, LwOutDigits, LwInDigits}) {
        const LwRect& r = lw.Blocks[b];
        for (const DrawCall& c : Recorded()) {
            // Unlike FillColours, this check keeps fills whose origin touches Right or Bottom
            // inclusively. Each kept fill must end by Right + 1. For example, a fill at X = Right
            // with W = 1 passes, but W = 2 fails.
            if (c.Op != "fill" || c.X < r.Left || c.X > r.Right || c.Y < r.Top || c.Y > r.Bottom)
                continue;
            EXPECT_LE(c.X + c.W, r.Right + 1) << "block " << b;
            EXPECT_LE(c.Y + c.H, r.Bottom + 1) << "block " << b;
        }
    }
    // No picture for the charge state or the mode's blocks: the battery
    // stays idle.
    EXPECT_TRUE(Contains(FillColours(LwBattery), ColCyan));
    // None of the four state blocks receives a magenta fill.
    for (const int b : {LwBattery, LwInputFilter, LwRectifier, LwInverter})
        EXPECT_FALSE(Contains(FillColours(b), ColMagenta)) << b;
}

}  // namespace
