/*
 * Paints the Linewatch pane and animates its power flow. PaintLinewatchPane chooses between a full
 * redraw and a changed-only update from the change flags and the poll statuses. A full redraw
 * recomputes the layout from the cell grid and the UPS class in the info block and draws the
 * static diagram. DrawStatePart then builds a LinewatchActions from the battery and output-mode
 * rules, carries it out against the flow-path registry and draws the figures and meters.
 * AnimatePowerFlow then walks the registered paths on each tick. The layout, its class, its
 * validity and the regulating flag are file state shared by these calls.
 */
#include "xconsole/framework/linewatch.h"

#include <cstring>
#include <vector>

#include "wire/message.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/pane_draw.h"
#include "xconsole/framework/poll_items.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/trace.h"

namespace kvx {

namespace {

// Poll items by the record they keep (poll_items.cpp).
constexpr int kPollOutput = 2;
constexpr int kPollInput = 3;
constexpr int kPollBattery = 4;

// Alarms the diagram shows: the inverter's and the rectifier's power off.
constexpr int kAlarmInverterOff = 23;
constexpr int kAlarmRectifierOff = 26;

// A figure's text: enough for any 64-bit number.
constexpr int kDigitsSize = 24;

// Set by SetLinewatchPictures; while it is null, DrawBitmap draws nothing.
const PictureEntry* g_pictures = nullptr;
// Filled only by a full redraw that has an OK info block and a selected node; g_layoutValid says
// whether that happened, and g_layoutClass stays -1 until then.
LinewatchLayout g_layout;
bool g_layoutValid = false;
int g_layoutClass = -1;
// Kept across calls so DrawStatePart can tell when it flips; it changes only when the output mode
// is present.
bool g_regulating = false;

// Skipped when the primitive is missing or the size is not positive.
void Fill(int x, int y, int width, int height) {
    const DrawPrimitives* p = GetDrawPrimitives();
    if (p && p->FillRect && width > 0 && height > 0) p->FillRect(x, y, width, height);
}

void Line(int x0, int y0, int x1, int y1) {
    const DrawPrimitives* p = GetDrawPrimitives();
    if (p && p->DrawLine) p->DrawLine(x0, y0, x1, y1);
}

// A one-pixel outline with the top and left edges in one colour and the bottom and right edges in
// the other; DrawBevelBox stacks two of them.
void Ring(int x0, int y0, int x1, int y1, int topLeft, int bottomRight) {
    SetColor(topLeft, -1);
    Line(x0, y0, x1, y0);
    Line(x0, y0, x0, y1);
    SetColor(bottomRight, -1);
    Line(x0, y1, x1, y1);
    Line(x1, y0, x1, y1);
}

bool NodeSelected() { return g_Console.CurrentNode >= 0; }

// An out-of-range phase falls back to 0: 5 gives 0.
int Phase(int phase) { return phase >= 0 && phase <= 2 ? phase : 0; }

const LwRect& Block(int b) { return g_layout.Blocks[b]; }

// The static diagram of a class: boxes, meters, block frames and pipes.
void DrawStaticDiagram(int upsClass) {
    const LinewatchLayout& lw = g_layout;
    DrawBevelBox(lw.Cabinet, false, true);
    DrawBitmap(Block(LwUtility), 0);
    DrawBitmap(Block(LwLoadPicture), 1);
    // The empty text clears the digits box to dark blue, so the figures start blank until
    // DrawStatePart fills them.
    const struct {
        int Box, Digits, Picture;
    } figures[] = {{LwLoadBox, LwLoadDigits, 32}, {LwRunTimeBox, LwRunTimeDigits, 31}};
    for (const auto& f : figures) {
        DrawBevelBox(Block(f.Box), false, true);
        DrawBitmap(Block(f.Box), f.Picture);
        DrawBevelBox(Block(f.Digits), true, false);
        DrawDigits(Block(f.Digits), "", ColGreen, ColDarkBlue);
    }
    const struct {
        int Meter, Phase;
    } meters[] = {{LwInMeter, Phase(g_Console.InputPhase)},
                  {LwOutMeter, Phase(g_Console.OutputPhase)}};
    for (const auto& m : meters) {
        // Digits, level, phase label and volts label follow the meter.
        DrawBevelBox(Block(m.Meter), false, true);
        DrawBevelBox(Block(m.Meter + 1), true, false);
        DrawDigits(Block(m.Meter + 1), "", ColGreen, ColDarkBlue);
        DrawBevelBox(Block(m.Meter + 2), true, false);
        // With minimum 0, maximum 1 and value 0, the top stays at the bottom edge, so only the
        // background is filled.
        DrawLevelBar(Block(m.Meter + 2), 0, 1, 0, ColGreen, ColDarkBlue);
        // Phases 0 to 2 pick one of three consecutive pictures.
        DrawBitmap(Block(m.Meter + 3), 39 + m.Phase);
        DrawBitmap(Block(m.Meter + 4), 42);
    }
    for (const int b : {LwInputFilter, LwOutputFilter, LwRectifier, LwInverter})
        DrawBevelBox(Block(b), true, false);
    DrawBitmap(Block(LwBattery), 38);
    // Class 0 has boost and buck blocks and class 2 has a bypass, matching ClassHasPipe.
    if (upsClass == 0) {
        DrawBevelBox(Block(LwBoost), true, false);
        DrawBevelBox(Block(LwBuck), true, false);
    } else if (upsClass == 2) {
        DrawBevelBox(Block(LwBypass), true, false);
    }
    for (int p = 0; p < LwPipeCount; ++p)
        if (ClassHasPipe(upsClass, p)) DrawPipe(lw.Pipes[p].Points, lw.Pipes[p].Count, true);
}

// Registers or stops the paths the rules name and shows their pictures;
// a path the class's diagram does not have is left alone.
void CarryOut(const LinewatchActions& a, int upsClass) {
    for (int p = 0; p < LwPipeCount; ++p) {
        // PathUntouched leaves the pipe as it is; PathStops redraws it plain; any other value is a
        // flow style for the registry.
        if (a.Path[p] == PathUntouched || !ClassHasPipe(upsClass, p)) continue;
        const LwPipePoints& pipe = g_layout.Pipes[p];
        if (a.Path[p] == PathStops) {
            RemoveFlowPath(pipe.Points);
        } else {
            AddFlowPath(pipe.Points, pipe.Count, a.Path[p]);
        }
    }
    for (int b = 0; b < LwBlockCount; ++b) {
        // -1 means the rules set no picture for the block.
        if (a.Picture[b] < 0) continue;
        Trace("linewatch picture %d %d", b, a.Picture[b]);
        DrawBitmap(Block(b), a.Picture[b]);
    }
    // Each registered path that is one of the layout's pipes adds two characters, a letter for the
    // pipe index and a digit for its style; pipe 2 in style 1 gives "c1". The registry matches by
    // pointer, so each pipe appears at most once.
    char flows[LwPipeCount * 4 + 1];
    int n = 0;
    for (int i = 0; i < FlowPathCount(); ++i) {
        for (int p = 0; p < LwPipeCount; ++p) {
            if (FlowPathAt(i).Points != g_layout.Pipes[p].Points) continue;
            flows[n++] = static_cast<char>('a' + p);
            flows[n++] = static_cast<char>('0' + FlowPathAt(i).Style);
        }
    }
    flows[n] = '\0';
    Trace("linewatch flows %s", n ? flows : "-");
}

// The input or output meter's digits and level; false when the block
// lacks the voltage or a limit.
bool DrawMeter(const StatusBlock& b, int phase, int digits, int level, bool regulating) {
    long v = 0, lo = 0, hi = 0;
    if (!MeterVolts(b, Phase(phase), v, lo, hi)) return false;
    // Green strictly between the limits (yellow while regulating), red at or beyond them: with lo
    // 207 and hi 253, 230 is green and 253 is red.
    const int color = lo < v && v < hi ? (regulating ? ColYellow : ColGreen) : ColRed;
    char text[kDigitsSize];
    FormatVolts(v, text, sizeof text);
    // For 207 and 253 the bar's maximum is 276.
    DrawLevelBar(Block(level), 0, LevelMaximum(lo, hi), v, color, ColDarkBlue);
    DrawDigits(Block(digits), text, color, ColDarkBlue);
    Trace("linewatch volts %d %s %d", digits == LwInDigits ? 0 : 1, text, color);
    return true;
}

void DrawStatePart(bool changedOnly, bool inputChanged, bool infoChanged) {
    // Kept to see whether the output-mode rules flip regulation in this call.
    const bool regulatingBefore = g_regulating;
    const int upsClass = g_layoutClass;
    LinewatchActions actions;
    ClearLinewatchActions(actions);

    bool alarm23 = false, alarm26 = false;
    // Alarms count as off unless the alarm block was read.
    if (g_PaneDraw.Alarms.Status == StatusCommOk) {
        alarm23 = g_PaneDraw.Alarms.Copy.AlarmState[kAlarmInverterOff] != 0;
        alarm26 = g_PaneDraw.Alarms.Copy.AlarmState[kAlarmRectifierOff] != 0;
    }

    // The mode as the diagram reads it: the drawn copy stays as the UPS
    // sent it, so the next poll of the same block compares equal.
    StatusBlock output = g_PaneDraw.Output.Copy;
    const bool outputOk = g_PaneDraw.Output.Status == StatusCommOk;
    const StatusBlock& battery = g_PaneDraw.Battery.Copy;
    if (g_PaneDraw.Battery.Status == StatusCommOk) {
        // Only the local copy's mode is corrected, before the rules read it.
        if (outputOk && CorrectOutputMode(battery, output))
            Trace("linewatch mode %d", output.Reading[OutIdxMode]);
        char text[kDigitsSize];
        if (battery.ValuePresent[BatIdxRunTime]) {
            FormatRunTime(battery, text, sizeof text);
            DrawDigits(Block(LwRunTimeDigits), text, ColGreen, ColDarkBlue);
            Trace("linewatch runtime %s", text);
        }
        // The battery rules run before the output-mode rules, so a mode rule can override the same
        // pipe; for example, bypass with alarm 26 stops the rectifier feed that charging set
        // flowing.
        if (battery.ValuePresent[BatIdxChargeState])
            ApplyBatteryRules(upsClass, battery.Reading[BatIdxChargeState], actions);
    }

    if (outputOk) {
        // Set whatever the mode; the mode rules never touch these two pipes.
        DrawBitmap(Block(LwOutputFilter), 34);
        actions.Path[PipeOutputToMeter] = FlowMains;
        actions.Path[PipeOutputFeed] = FlowMains;
        if (output.ValuePresent[OutIdxMode]) {
            ApplyOutputModeRules(upsClass, output.Reading[OutIdxMode], alarm23, alarm26, actions);
            // Left unchanged when the block has no mode.
            g_regulating = actions.Regulating;
        }
        const long load = GetOutputMeterValue(g_Console.OutputPhase);
        char text[kDigitsSize];
        FormatLoad(load, text, sizeof text);
        // 99 is green and 100 is red.
        const int color = load < 100 ? ColGreen : ColRed;
        DrawDigits(Block(LwLoadDigits), text, color, ColDarkBlue);
        Trace("linewatch load %s %d", text, color);
        // The output meter is never yellow: it is drawn with regulating false.
        DrawMeter(output, g_Console.OutputPhase, LwOutDigits, LwOutLevel, false);
    }
    CarryOut(actions, upsClass);

    // The input meter's colour depends on g_regulating, so it is redrawn when regulation flipped
    // even if its data did not change.
    if (changedOnly && !inputChanged && !infoChanged && g_regulating == regulatingBefore) return;
    if (g_PaneDraw.Input.Status == StatusCommOk)
        DrawMeter(g_PaneDraw.Input.Copy, g_Console.InputPhase, LwInDigits, LwInLevel, g_regulating);
}

// The flow-path walker's callback: the centre pixel lies on the path, and the two edge pixels lie
// across it, above and below on a horizontal segment, left and right on a vertical one.
void DrawDash(void*, int x, int y, bool across, long n, int style) {
    int edge = 0, centre = 0;
    FlowDashColors(style, FlowPhase(), n, edge, centre);
    DrawFlowDash(x, y, centre);
    if (across) {
        DrawFlowDash(x, y - 1, edge);
        DrawFlowDash(x, y + 1, edge);
    } else {
        DrawFlowDash(x - 1, y, edge);
        DrawFlowDash(x + 1, y, edge);
    }
}

}  // namespace

void SetLinewatchPictures(const PictureEntry* pictures) { g_pictures = pictures; }
const LinewatchLayout& CurrentLinewatchLayout() { return g_layout; }
bool LinewatchLayoutValid() { return g_layoutValid; }
bool RegulatingFlag() { return g_regulating; }

void PaintLinewatchPane(bool changedOnly) {
    const bool infoChanged = SystemInfoChanged(g_PaneDraw.LinewatchInfo);
    const bool batteryChanged = BatteryDataChanged(g_PaneDraw.Battery);
    const bool outputChanged = OutputDataChanged(g_PaneDraw.Output);
    const bool inputChanged = InputDataChanged(g_PaneDraw.Input);
    const bool alarmsChanged = AlarmDataChanged(g_PaneDraw.Alarms);
    // A status of 0 counts as still outstanding, so it stops allFailed.
    const int battery = g_PollItems[kPollBattery].Status;
    const int output = g_PollItems[kPollOutput].Status;
    const int input = g_PollItems[kPollInput].Status;

    // Blocks that all failed (none outstanding) redraw the whole pane.
    const bool allFailed = battery != 0 && output != 0 && input != 0 && battery != StatusCommOk &&
                           output != StatusCommOk && input != StatusCommOk;
    // A full redraw happens on request, on new system info, or on any data change while all three
    // blocks have failed.
    const bool full = !changedOnly || infoChanged ||
                      ((batteryChanged || inputChanged || outputChanged) && allFailed);
    if (full) {
        RedrawPaneFrame();
        // The registry and the layout are dropped before the frame is rebuilt; until a layout is
        // recomputed, the state and the animation have nothing to draw on.
        ClearFlowPaths();
        g_layoutValid = false;
        if (g_PaneDraw.Battery.Status == StatusNotAvailable ||
            g_PaneDraw.Output.Status == StatusNotAvailable ||
            g_PaneDraw.Input.Status == StatusNotAvailable) {
            const char* text = GetStatusText(StatusNotAvailable);
            SetColor(ColYellow, -1);
            // Centred in 78 columns: a 20-character text starts at column 29, row 5. Returning
            // leaves the layout invalid.
            DrawTextAt((78 - static_cast<int>(std::strlen(text))) / 2, 5, text);
            SetColor(ColWhite, -1);
            Trace("linewatch unsupported");
            return;
        }
        // Without an OK info block or a selected node, the layout stays invalid and the check
        // below returns.
        if (g_PaneDraw.LinewatchInfo.Status == StatusCommOk && NodeSelected()) {
            g_layoutClass = g_PaneDraw.LinewatchInfo.Copy.UpsClass;
            ComputeLinewatchLayout(g_Screen.Grid, g_layoutClass, g_layout);
            g_layoutValid = true;
            Trace("linewatch diagram %d", g_layoutClass);
            DrawStaticDiagram(g_layoutClass);
        }
    }
    const bool changed = infoChanged || batteryChanged || outputChanged || inputChanged ||
                         alarmsChanged;
    // Nothing to place the state on before the diagram has been drawn.
    if ((!full && !changed) || !NodeSelected() || !g_layoutValid) return;
    PushColor();
    // A full redraw passes changedOnly false, so the input meter is always redrawn then.
    DrawStatePart(changedOnly && !full, inputChanged, infoChanged);
    PopColor();
}

void AnimatePowerFlow() {
    // Nothing happens with no registered paths or before a font is chosen.
    if (FlowPathCount() == 0 || !g_Screen.FontChosen) return;
    BeginPane(g_PaneRects[PaneLinewatch]);
    // The phase advances before the walk, so each tick shifts every dash pattern by one pixel.
    AdvanceFlowPhase();
    PushColor();
    WalkFlowPaths(DrawDash, nullptr);
    PopColor();
}

void ClearPowerFlowPaths() { ClearFlowPaths(); }

void RemoveFlowPath(const FlowPoint* points) {
    int count = 0;
    // The registry gives the stored count; the plain shaded pipe covers the dashes the path had.
    if (DropFlowPath(points, count)) DrawPipe(points, count, true);
}

// ---- Drawing operations ---------------------------------------------------------

void DrawBevelBox(const LwRect& r, bool sunken, bool filled) {
    // Both rings lie outside r, one and two pixels out, so ShrinkRect's 2-pixel inset leaves room
    // for them; a sunken box swaps the light and dark edges.
    if (RectEmpty(r)) return;
    PushColor();
    const int light = sunken ? ColDarkGray : ColWhite;
    const int dark = sunken ? ColWhite : ColDarkGray;
    Ring(r.Left - 1, r.Top - 1, r.Right, r.Bottom, light, dark);
    Ring(r.Left - 2, r.Top - 2, r.Right + 1, r.Bottom + 1, light, dark);
    if (filled) {
        SetColor(ColLightGray, -1);
        Fill(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    }
    PopColor();
}

void DrawPipe(const FlowPoint* points, int count, bool shade) {
    std::vector<PipeStroke> strokes;
    PipeStrokes(points, count, shade, strokes);
    if (strokes.empty()) return;
    PushColor();
    for (const PipeStroke& s : strokes) {
        SetColor(s.Color, -1);
        // Stroke corners are inclusive, hence the +1.
        Fill(s.X0, s.Y0, s.X1 - s.X0 + 1, s.Y1 - s.Y0 + 1);
    }
    PopColor();
}

void DrawBitmap(const LwRect& r, int picture) {
    if (RectEmpty(r) || !g_pictures || picture < 0 || picture >= PictureCount) return;
    const PictureEntry& p = g_pictures[picture];
    const int width = r.Right - r.Left, height = r.Bottom - r.Top;
    // Read before the first SetColor below, so a two-colour picture uses the colours in force when
    // DrawBitmap was called.
    const int foreground = g_Screen.Foreground, background = g_Screen.Background;
    PushColor();
    std::vector<PixelRun> runs;
    int current = -1;
    for (int y = 0; y < height; ++y) {
        ScaledPictureRow(p, width, height, y, runs);
        for (const PixelRun& run : runs) {
            const int color = run.Color == -1 ? foreground
                                              : (run.Color == -2 ? background : run.Color);
            // The colour is set again only when a run's colour differs from the last one set.
            if (color != current) {
                SetColor(color, -1);
                current = color;
            }
            Fill(r.Left + run.X, r.Top + y, run.Length, 1);
        }
    }
    PopColor();
}

void DrawDigits(const LwRect& r, const char* text, int color, int background) {
    if (RectEmpty(r) || !text) return;
    PushColor();
    SetColor(background, -1);
    Fill(r.Left, r.Top, r.Right - r.Left + 1, r.Bottom - r.Top + 1);
    // Capped at kDigitsSize; a character with no glyph, such as FormatLoad's padding space, still
    // takes its cell, so "  7" puts the 7 in the third of three cells.
    const int n = static_cast<int>(strnlen(text, kDigitsSize));
    // Two-colour glyphs take their foreground run from `color` through this call.
    SetColor(color, background);
    for (int i = 0; i < n; ++i) {
        const int picture = DigitPicture(text[i]);
        if (picture >= 0) DrawBitmap(DigitGlyphRect(r, i, n), picture);
    }
    PopColor();
}

void DrawLevelBar(const LwRect& r, long minimum, long maximum, long value, int color,
                  int background) {
    int top = 0;
    // When LevelBarTop fails, not even the background is drawn.
    if (!LevelBarTop(r, minimum, maximum, value, top)) return;
    PushColor();
    SetColor(background, -1);
    Fill(r.Left, r.Top, r.Right - r.Left + 1, r.Bottom - r.Top + 1);
    SetColor(color, -1);
    Fill(r.Left, top, r.Right - r.Left + 1, r.Bottom - top);
    PopColor();
}

void DrawFlowDash(int x, int y, int color) {
    const DrawPrimitives* p = GetDrawPrimitives();
    if (!p || !p->DrawPoint) return;
    // Runs of one colour are common along a path: no change, no request.
    if (color != g_Screen.Foreground) SetColor(color, -1);
    p->DrawPoint(x, y);
}

}  // namespace kvx
