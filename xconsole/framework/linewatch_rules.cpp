/*
 * Holds the diagram's toolkit-free geometry and rules. ComputeLinewatchLayout places the blocks
 * and pipes from the cell grid and the class, ClassHasPipe says which pipes a class has, and the
 * battery and output-mode rules turn UPS readings into LinewatchActions for the painter to carry
 * out. The file also supplies the dash colours, the number formats, the picture scaling into runs
 * and the pipe strokes. A small fixed registry of flowing paths, keyed by the address of a pipe's
 * point array, shares one animation phase from 0 to 9; adding, dropping and the painter's trace
 * all match paths by that pointer.
 */
#include "xconsole/framework/linewatch_rules.h"

#include <cstdio>
#include <initializer_list>

namespace kvx {

namespace {

// A fixed registry: AddFlowPath returns without adding once it holds FlowPathMax paths.
FlowPath g_flowPaths[FlowPathMax];
int g_flowPathCount = 0;
// Advanced by AdvanceFlowPhase; it wraps from 9 to 0.
int g_flowPhase = 0;

// Values outside int16 are clamped: 40000 gives 32767.
std::int16_t Clamp16(long v) {
    if (v < -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<std::int16_t>(v);
}

FlowPoint P(long x, long y) { return {Clamp16(x), Clamp16(y)}; }

// Integer midpoint: Left 10 and Right 15 give 12.
int MidX(const LwRect& r) { return r.Left + (r.Right - r.Left) / 2; }
int MidY(const LwRect& r) { return r.Top + (r.Bottom - r.Top) / 2; }

// The count is reset first; points beyond PipePointMax are dropped.
void SetPipe(LwPipePoints& pipe, std::initializer_list<FlowPoint> points) {
    pipe.Count = 0;
    for (const FlowPoint& p : points) {
        if (pipe.Count == PipePointMax) break;
        pipe.Points[pipe.Count++] = p;
    }
}

bool Classes01(int c) { return c == 0 || c == 1; }
bool Classes23(int c) { return c == 2 || c == 3; }

void Flow(LinewatchActions& a, int pipe, int style) { a.Path[pipe] = style; }
void Stop(LinewatchActions& a, int pipe) { a.Path[pipe] = PathStops; }

// The four parts are digits, level, the label below the level and the label above the digits. With
// a cell of 8 x 16, the digits start 10 pixels right and 24 pixels down of the meter and are 36 x
// 16 before the inset; the level runs from 48 below the meter's top to 24 above its bottom.
void MeterParts(const LwRect& meter, const CellGrid& g, LwRect* parts) {
    const int cw = g.CellWidth, ch = g.CellHeight;
    const LwRect digits{meter.Left + 5 * cw / 4, meter.Top + 3 * ch / 2,
                        meter.Left + 5 * cw / 4 + 9 * cw / 2, meter.Top + 3 * ch / 2 + ch};
    const LwRect level{digits.Left, meter.Top + 3 * ch, digits.Right, meter.Bottom - 3 * ch / 2};
    parts[0] = ShrinkRect(digits);
    parts[1] = ShrinkRect(level);
    parts[2] = FitRect({meter.Left - 1, parts[1].Bottom + 3, meter.Right, meter.Bottom}, 40, 12);
    parts[3] = FitRect({meter.Left - 1, meter.Top, meter.Right, parts[0].Top - 3}, 40, 12);
}

// A box of w x h (2w x 2h when twice fits) centred in `r`; a side `r`
// cannot give stays r's.
LwRect CentreBox(LwRect r, int w, int h) {
    // Worked: r of 100 x 30 with w 40 and h 12 doubles to 80 x 24 and moves Left by 10 and Top by
    // 3. A box of 30 x 10 for 40 x 12 stays as it is.
    if (RectEmpty(r) || w <= 0 || h <= 0) return r;
    const int width = r.Right - r.Left, height = r.Bottom - r.Top;
    if (width >= 2 * w && height >= 2 * h) w *= 2, h *= 2;
    if (w < width) {
        r.Left += (width - w) / 2;
        r.Right = r.Left + w;
    }
    if (h < height) {
        r.Top += (height - h) / 2;
        r.Bottom = r.Top + h;
    }
    return r;
}

// Where a figure's picture (48 x 48, scaled to its box) keeps its label:
// columns 32-46 and rows 34-44.
LwRect FigureLabel(const LwRect& box) {
    const int w = box.Right - box.Left, h = box.Bottom - box.Top;
    return {box.Left + 32 * w / 48, box.Top + 34 * h / 48, box.Left + 47 * w / 48,
            box.Top + 45 * h / 48};
}

}  // namespace

// Right and Bottom are exclusive, so zero width or height is empty.
bool RectEmpty(const LwRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The two pixels are where DrawBevelBox puts its two rings.
LwRect ShrinkRect(const LwRect& r) { return {r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2}; }

LwRect FitRect(const LwRect& r, int w, int h) { return CentreBox(ShrinkRect(r), w, h); }

int CompareSign(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

void ComputeLinewatchLayout(const CellGrid& g, int upsClass, LinewatchLayout& out) {
    const int cw = g.CellWidth, ch = g.CellHeight;
    // The cabinet spans grid columns 17 to 60 and rows 8 to 22; every other block is placed
    // relative to its edges L, T, R and B and its size W and H. Class-specific blocks are computed
    // for every class; drawing decides which appear.
    const auto X = [&](int n) { return g.OffsetX + n * cw; };
    const auto Y = [&](int n) { return g.OffsetY + n * ch; };
    out.Cabinet = ShrinkRect({X(17), Y(8), X(60), Y(22) - 2});
    const int L = out.Cabinet.Left, T = out.Cabinet.Top, R = out.Cabinet.Right,
              B = out.Cabinet.Bottom;
    const int W = R - L, H = B - T, M = L + (R - L) / 2;
    LwRect* b = out.Blocks;

    b[LwUtility] = FitRect({L - 33 * cw / 2, T - 1, L - 10 * cw, T + (B - T) / 2 + 1}, 40, 76);
    b[LwLoadPicture] = {R + 11 * cw, T - ch - 4, R + 39 * cw / 2 - 1, B - 6 * ch};
    b[LwInputFilter] = FitRect({L + 1, T + H / 8 + 2, L + W / 4 - 1, T + 3 * H / 8 - 2}, 57, 32);
    b[LwOutputFilter] = FitRect({R - W / 4 + 1, T + H / 8 + 2, R - 1, T + 3 * H / 8 - 2}, 57, 32);
    b[LwRectifier] =
        FitRect({L + 3 * W / 16 + 2, T + H / 2 + 2, L + 7 * W / 16 - 2, B - H / 4 - 2}, 57, 32);
    b[LwInverter] =
        FitRect({R - 7 * W / 16 + 2, T + H / 2 + 2, R - 3 * W / 16 - 2, B - H / 4 - 2}, 57, 32);
    b[LwBoost] = FitRect({L + 3 * W / 8 + 2, T + 2, R - 3 * W / 8 - 2, T + H / 4 - 2}, 57, 32);
    b[LwBuck] =
        FitRect({L + 3 * W / 8 + 2, T + H / 4 + 2, R - 3 * W / 8 - 2, T + H / 2 - 2}, 57, 32);
    b[LwBypass] = FitRect({L + (R - L) / 4 + 1, T + 2, R - (R - L) / 4 - 1, T + H / 2 - 2}, 57, 32);
    b[LwBattery] = FitRect({M - W / 8 - 1, B - H / 4, M + W / 8 + 3, B}, 37, 47);
    b[LwLoadBox] = FitRect({R - (R - L) / 4 - 1, B - (B - T) / 4 - 1, R + 1, B + 1}, 48, 48);
    b[LwRunTimeBox] = FitRect({L - 1, B - (B - T) / 4 - 1, L + (R - L) / 4 + 1, B + 1}, 48, 48);

    // The figures' digits in the lower left of their boxes, wide enough for
    // three whole glyphs (7/12 of a 48-pixel box leaves 24 inside the
    // sunken frame), the label beside them.
    const auto digitsOf = [](const LwRect& box) {
        const int w = box.Right - box.Left, h = box.Bottom - box.Top;
        return LwRect{box.Left + 2, box.Bottom - h / 4 - 5, box.Left + 2 + w * 7 / 12,
                      box.Bottom - 1};
    };
    // FitRect with 48 x 48 narrows a side only where it is longer than 48 after the inset, so the
    // run-time digits usually match the load digits' ShrinkRect.
    b[LwLoadDigits] = ShrinkRect(digitsOf(b[LwLoadBox]));
    b[LwRunTimeDigits] = FitRect(digitsOf(b[LwRunTimeBox]), 48, 48);
    b[LwLoadLabel] = FigureLabel(b[LwLoadBox]);
    b[LwRunTimeLabel] = FigureLabel(b[LwRunTimeBox]);

    b[LwInMeter] = ShrinkRect({L - 9 * cw, T + ch, L - 3 * cw / 2, B - ch});
    b[LwOutMeter] = ShrinkRect({R + 2 * cw, T + ch, R + 19 * cw / 2, B - ch});
    // MeterParts writes four consecutive blocks starting at the digits block.
    MeterParts(b[LwInMeter], g, &b[LwInDigits]);
    MeterParts(b[LwOutMeter], g, &b[LwOutDigits]);

    const LwRect& inF = b[LwInputFilter];
    const LwRect& outF = b[LwOutputFilter];
    const LwRect& rect = b[LwRectifier];
    const LwRect& inv = b[LwInverter];
    const LwRect& bat = b[LwBattery];
    const int yIn = MidY(inF), yOut = MidY(outF), yRect = MidY(rect), yInv = MidY(inv);
    const int batLeft = bat.Left + (bat.Right - bat.Left) / 4;
    const int batRight = bat.Left + 3 * (bat.Right - bat.Left) / 4;
    LwPipePoints* p = out.Pipes;
    // A pipe not set below keeps zero points and draws no strokes.
    for (int i = 0; i < LwPipeCount; ++i) p[i].Count = 0;

    // The input-side horizontals run at the input filter's mid-height, the output-side ones at the
    // output filter's.
    SetPipe(p[PipeUtilityFeed], {P(b[LwUtility].Right, yIn), P(b[LwInMeter].Left, yIn)});
    SetPipe(p[PipeInputToFilter], {P(b[LwInMeter].Right, yIn), P(inF.Left, yIn)});
    SetPipe(p[PipeFilterToRectifier],
            {P(MidX(inF), inF.Bottom), P(MidX(inF), yRect), P(rect.Left, yRect)});
    SetPipe(p[PipeInverterToOutput],
            {P(inv.Right, yInv), P(MidX(outF), yInv), P(MidX(outF), outF.Bottom)});
    SetPipe(p[PipeOutputToMeter], {P(outF.Right, yOut), P(b[LwOutMeter].Left, yOut)});
    SetPipe(p[PipeOutputFeed], {P(b[LwOutMeter].Right, yOut), P(b[LwLoadPicture].Left, yOut)});

    // xa and xb are the vertical risers of the boost and buck taps, which leave and enter the
    // filters at a quarter and three quarters of their height.
    const int xa = L + 5 * W / 16 + 2, xb = R - 5 * W / 16 - 2;
    const int inQ1 = inF.Top + (inF.Bottom - inF.Top) / 4;
    const int inQ3 = inF.Top + 3 * (inF.Bottom - inF.Top) / 4;
    const int outQ1 = outF.Top + (outF.Bottom - outF.Top) / 4;
    const int outQ3 = outF.Top + 3 * (outF.Bottom - outF.Top) / 4;
    const LwRect& boost = b[LwBoost];
    const LwRect& buck = b[LwBuck];
    SetPipe(p[PipeBoostIn],
            {P(inF.Right, inQ1), P(xa, inQ1), P(xa, MidY(boost)), P(boost.Left, MidY(boost))});
    SetPipe(p[PipeBoostOut],
            {P(boost.Right, MidY(boost)), P(xb, MidY(boost)), P(xb, outQ1), P(outF.Left, outQ1)});
    SetPipe(p[PipeBuckIn],
            {P(inF.Right, inQ3), P(xa, inQ3), P(xa, MidY(buck)), P(buck.Left, MidY(buck))});
    SetPipe(p[PipeBuckOut],
            {P(buck.Right, MidY(buck)), P(xb, MidY(buck)), P(xb, outQ3), P(outF.Left, outQ3)});

    SetPipe(p[PipeDirect], {P(inF.Right, yIn), P(outF.Left, yIn)});
    SetPipe(p[PipeChargerToBattery],
            {P(rect.Right, yRect), P(batLeft, yRect), P(batLeft, bat.Top)});
    // The battery feeds the inverter itself (classes 0 and 1) or the DC
    // link (classes 2 and 3): one path either way for the rules.
    if (Classes23(upsClass)) {
        // It stops at yRect + 3, just below the DC link's line at yRect, instead of crossing it;
        // PipeLinkToBattery starts at the same height.
        SetPipe(p[PipeBatteryToInverter], {P(batRight, bat.Top), P(batRight, yRect + 3)});
    } else {
        SetPipe(p[PipeBatteryToInverter],
                {P(batRight, bat.Top), P(batRight, yInv), P(inv.Left, yInv)});
    }

    const LwRect& bypass = b[LwBypass];
    SetPipe(p[PipeToBypass], {P(inF.Right, yIn), P(bypass.Left, yIn)});
    SetPipe(p[PipeFromBypass], {P(bypass.Right, MidY(bypass)), P(outF.Left, MidY(bypass))});
    SetPipe(p[PipeDcLink], {P(rect.Right, yRect), P(inv.Left, yRect)});
    SetPipe(p[PipeLinkToBattery], {P(batLeft, yRect + 3), P(batLeft, bat.Top)});
}

// Classes 0 to 3 differ; any other class has only the six common pipes, and an unknown pipe gives
// false. Class 3, for example, has the DC link and the battery feed but not PipeDirect.
bool ClassHasPipe(int c, int pipe) {
    switch (pipe) {
        case PipeUtilityFeed:
        case PipeInputToFilter:
        case PipeFilterToRectifier:
        case PipeInverterToOutput:
        case PipeOutputToMeter:
        case PipeOutputFeed: return true;
        case PipeBoostIn:
        case PipeBoostOut:
        case PipeBuckIn:
        case PipeBuckOut: return c == 0;
        case PipeDirect:
        case PipeChargerToBattery: return Classes01(c);
        case PipeBatteryToInverter: return Classes01(c) || Classes23(c);
        case PipeToBypass:
        case PipeFromBypass: return c == 2;
        case PipeDcLink:
        case PipeLinkToBattery: return Classes23(c);
        default: return false;
    }
}

void ClearLinewatchActions(LinewatchActions& a) {
    for (int& p : a.Path) p = PathUntouched;
    for (int& p : a.Picture) p = -1;
    a.Regulating = false;
}

// States 0 to 6 give pictures 11 to 17; any other state gives -1, which leaves the battery picture
// alone.
int ChargePicture(int state) { return state >= 0 && state <= 6 ? 11 + state : -1; }

// For a class outside 0 to 3 only the rectifier feed, the battery feed and the battery picture
// change. The floating states draw the charge path in the float style; the charging states draw it
// in the battery style.
void ApplyBatteryRules(int c, int state, LinewatchActions& a) {
    switch (state) {
        case ChargeCycleCharging:
        case ChargeCharging:
        case ChargeCycleFloating:
        case ChargeFloating: {
            const int charge =
                (state == ChargeCycleFloating || state == ChargeFloating) ? FlowFloat : FlowBattery;
            Flow(a, PipeFilterToRectifier, FlowMains);
            Stop(a, PipeBatteryToInverter);
            if (Classes01(c)) {
                Flow(a, PipeChargerToBattery, charge);
                a.Picture[LwRectifier] = 4;
                a.Picture[LwInverter] = 5;
            } else if (Classes23(c)) {
                Flow(a, PipeDcLink, FlowBattery);
                Flow(a, PipeLinkToBattery, charge);
                a.Picture[LwRectifier] = 18;
                a.Picture[LwInverter] = 6;
            }
            break;
        }
        case ChargeCycleDischarging:
        case ChargeDischarging:
            Stop(a, PipeFilterToRectifier);
            Flow(a, PipeBatteryToInverter, FlowBattery);
            a.Picture[LwInverter] = 6;
            if (Classes01(c)) {
                Stop(a, PipeChargerToBattery);
                a.Picture[LwRectifier] = 3;
            } else if (Classes23(c)) {
                Stop(a, PipeDcLink);
                Stop(a, PipeLinkToBattery);
                a.Picture[LwRectifier] = 19;
            }
            break;
        case ChargeCycleResting:
            Stop(a, PipeBatteryToInverter);
            if (Classes01(c)) {
                Stop(a, PipeFilterToRectifier);
                Stop(a, PipeChargerToBattery);
                a.Picture[LwRectifier] = 3;
                a.Picture[LwInverter] = 5;
            } else if (Classes23(c)) {
                Flow(a, PipeFilterToRectifier, FlowMains);
                Flow(a, PipeDcLink, FlowBattery);
                Stop(a, PipeLinkToBattery);
                a.Picture[LwRectifier] = 18;
                a.Picture[LwInverter] = 6;
            }
            break;
        default: return;  // no picture and no rules for a state the UPS cannot report
    }
    // Reached only for a state handled above.
    a.Picture[LwBattery] = ChargePicture(state);
}

void ApplyOutputModeRules(int c, int mode, bool alarm23, bool alarm26, LinewatchActions& a) {
    const auto boostBuck = [&](bool boost, bool buck) {
        // Only class 0 has boost and buck parts.
        if (c != 0) return;
        for (int p : {PipeBoostIn, PipeBoostOut}) boost ? Flow(a, p, FlowMains) : Stop(a, p);
        for (int p : {PipeBuckIn, PipeBuckOut}) buck ? Flow(a, p, FlowMains) : Stop(a, p);
        a.Picture[LwBoost] = boost ? 8 : 7;
        a.Picture[LwBuck] = buck ? 10 : 9;
    };
    const auto bypassOff = [&] {
        // Only class 2 has a bypass.
        if (c != 2) return;
        Stop(a, PipeToBypass);
        Stop(a, PipeFromBypass);
        a.Picture[LwBypass] = 37;
    };
    switch (mode) {
        case ModeOnLine:
            Flow(a, PipeUtilityFeed, FlowMains);
            Flow(a, PipeInputToFilter, FlowMains);
            a.Picture[LwInputFilter] = 2;
            boostBuck(false, false);
            // Classes 0 and 1 take the output over PipeDirect with the inverter path stopped;
            // classes 2 and 3 take it through the inverter.
            if (Classes01(c)) {
                Stop(a, PipeInverterToOutput);
                Flow(a, PipeDirect, FlowMains);
            }
            bypassOff();
            if (Classes23(c)) Flow(a, PipeInverterToOutput, FlowMains);
            break;
        case ModeOnBattery:
            Flow(a, PipeInverterToOutput, FlowMains);
            Stop(a, PipeUtilityFeed);
            Stop(a, PipeInputToFilter);
            a.Picture[LwInputFilter] = 33;
            boostBuck(false, false);
            if (Classes01(c)) Stop(a, PipeDirect);
            bypassOff();
            break;
        case ModeBypass:
            // Bypass has rules only for class 2; the alarms then stop the rectifier side (26) or
            // the inverter side (23) on top of the battery rules.
            if (c != 2) break;
            Stop(a, PipeInverterToOutput);
            for (int p : {PipeUtilityFeed, PipeInputToFilter, PipeToBypass, PipeFromBypass})
                Flow(a, p, FlowMains);
            a.Picture[LwInputFilter] = 2;
            a.Picture[LwBypass] = 36;
            if (alarm26) {
                Stop(a, PipeFilterToRectifier);
                Stop(a, PipeDcLink);
                Stop(a, PipeLinkToBattery);
                a.Picture[LwRectifier] = 19;
            }
            if (alarm23) {
                Stop(a, PipeBatteryToInverter);
                Stop(a, PipeDcLink);
                a.Picture[LwInverter] = 5;
            }
            break;
        case ModeBoost:
        case ModeBuck:
            // Regulating is set for every class, so the input meter turns yellow, but only class 0
            // gets pipes and pictures.
            a.Regulating = true;
            if (c != 0) break;
            Stop(a, PipeInverterToOutput);
            Stop(a, PipeDirect);
            Flow(a, PipeUtilityFeed, FlowMains);
            Flow(a, PipeInputToFilter, FlowMains);
            boostBuck(mode == ModeBoost, mode == ModeBuck);
            a.Picture[LwInputFilter] = 2;
            break;
        default: break;  // no rules for a mode the UPS cannot report
    }
}

// Corrects a mode that contradicts the charge state and returns true only when it changed it:
// discharging with OnLine becomes OnBattery (bypass is kept), and a state from 0 to ChargeFloating
// with OnBattery becomes OnLine.
bool CorrectOutputMode(const StatusBlock& battery, StatusBlock& output) {
    if (!battery.ValuePresent[BatIdxChargeState] || !output.ValuePresent[OutIdxMode]) return false;
    const std::int32_t state = battery.Reading[BatIdxChargeState];
    std::int32_t& mode = output.Reading[OutIdxMode];
    if (state == ChargeCycleDischarging || state == ChargeDischarging) {
        if (mode == ModeOnBattery || mode == ModeBypass) return false;
        mode = ModeOnBattery;
        return true;
    }
    if (state < 0 || state > ChargeFloating || mode != ModeOnBattery) return false;
    mode = ModeOnLine;
    return true;
}

void FlowDashColors(int style, int phase, long n, int& edge, int& centre) {
    // k is (phase - n) mod 10 in 0..9: phase 3 at pixel 12 gives -9, then 1, which is red on red.
    // A higher phase moves the pattern forward along the path.
    int k = static_cast<int>((static_cast<long>(phase) - n) % 10);
    if (k < 0) k += 10;
    // Battery paths fold 5 to 7 onto 0 to 2, so they show the red dash twice in every 10 pixels
    // and never the dark gap.
    if (style == FlowBattery && k >= 5 && k <= 7) k -= 5;
    switch (k) {
        case 0:
        case 2: edge = ColYellow, centre = ColRed; return;
        case 1: edge = ColRed, centre = ColRed; return;
        case 5:
        case 6:
        case 7: edge = ColYellow, centre = style == FlowFloat ? ColWhite : ColBlack; return;
        default: edge = ColWhite, centre = ColYellow; return;
    }
}

// '0' to '9' give pictures 20 to 29 and '+' gives 30; anything else is drawn blank.
int DigitPicture(char c) {
    if (c >= '0' && c <= '9') return 20 + (c - '0');
    if (c == '+') return 30;
    return -1;
}

LwRect DigitGlyphRect(const LwRect& box, int i, int n) {
    if (n <= 0 || RectEmpty(box)) return {0, 0, 0, 0};
    // Equal cells: a 24-pixel box with 3 characters gives 8-pixel cells.
    const int cell = (box.Right - box.Left) / n;
    // No inset of its own: the digits box is already inside its frame, and
    // a glyph squeezed below 8 x 12 loses strokes.
    return CentreBox({box.Left + i * cell, box.Top, box.Left + (i + 1) * cell, box.Bottom}, 8, 12);
}

void FormatRunTime(const StatusBlock& battery, char* out, int size) {
    if (size <= 0) return;
    out[0] = '\0';
    if (!battery.ValuePresent[BatIdxRunTime]) return;
    const std::int32_t v = battery.Reading[BatIdxRunTime];
    // This reading is shown as "30+"; any other is divided by 100, truncating, so 2399 gives "23".
    if (v == 999900) {
        std::snprintf(out, static_cast<std::size_t>(size), "30+");
    } else {
        std::snprintf(out, static_cast<std::size_t>(size), "%i", v / 100);
    }
}

void FormatLoad(long load, char* out, int size) {
    // Right-aligned in three places with spaces: 7 gives "  7".
    if (size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%3ld", load);
}

void FormatVolts(long volts, char* out, int size) {
    // At least three digits with leading zeros: 98 gives "098".
    if (size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%03ld", volts);
}

bool MeterVolts(const StatusBlock& b, int phase, long& v, long& lo, long& hi) {
    if (phase < 0 || phase > 2) return false;
    // Reading 3 + phase is the voltage, 2 the low limit and 1 the high limit; each is divided by
    // 100, truncating, so 23050 gives 230.
    if (!b.ValuePresent[3 + phase] || !b.ValuePresent[2] || !b.ValuePresent[1]) return false;
    v = b.Reading[3 + phase] / 100;
    lo = b.Reading[2] / 100;
    hi = b.Reading[1] / 100;
    return true;
}

// 120% of the limits' midpoint in integer steps: 207 and 253 give 230, then 276.
long LevelMaximum(long lo, long hi) { return ((lo + hi) / 2 * 12) / 10; }

bool LevelBarTop(const LwRect& r, long minimum, long maximum, long value, int& top) {
    if (RectEmpty(r) || maximum <= minimum) return false;
    const long long height = r.Bottom - r.Top;
    // The span is inclusive. With height 100, range 0 to 276 and value 230: 100 * 230 / 277 = 83,
    // so the top is Bottom - 83. Values beyond the range are clamped to the box's edges, and the
    // 64-bit arithmetic keeps the product from overflowing.
    const long long span = static_cast<long long>(maximum) - minimum + 1;
    long long level = r.Bottom - height * (static_cast<long long>(value) - minimum) / span;
    if (level < r.Top) level = r.Top;
    if (level > r.Bottom) level = r.Bottom;
    top = static_cast<int>(level);
    return true;
}

void ScaledPictureRow(const PictureEntry& p, int width, int height, int row,
                      std::vector<PixelRun>& runs) {
    runs.clear();
    // A picture whose pixel count is not Width x Height gives no runs.
    if (width <= 0 || height <= 0 || row < 0 || row >= height || p.Width <= 0 || p.Height <= 0 ||
        p.Pixels.size() != static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height))
        return;
    // 16.16 fixed point: picture pixels per box pixel.
    const long long stepX = (static_cast<long long>(p.Width) << 16) / width;
    const long long stepY = (static_cast<long long>(p.Height) << 16) / height;
    // Nearest neighbour: a 48-pixel picture in a 24-pixel box gives a step of 2, so box pixel x
    // reads picture pixel 2x. Results are clamped to the last row and column.
    long long sy = (row * stepY) >> 16;
    if (sy >= p.Height) sy = p.Height - 1;
    const std::uint8_t* src = p.Pixels.data() + sy * p.Width;
    for (int x = 0; x < width; ++x) {
        long long sx = (x * stepX) >> 16;
        if (sx >= p.Width) sx = p.Width - 1;
        const int v = src[sx];
        // In a two-colour picture 0 becomes -1 (the foreground) and any other value -2 (the
        // background); otherwise the low four bits are the palette index.
        const int color = p.PaletteColors == 2 ? (v == 0 ? -1 : -2) : (v & 15);
        if (!runs.empty() && runs.back().Color == color) {
            ++runs.back().Length;
        } else {
            runs.push_back({x, 1, color});
        }
    }
}

// Each axis-aligned segment gives a light-grey body three pixels wide that reaches one pixel past
// both ends, and two one-pixel edge lines two pixels to either side. With shade, the top or left
// edge is dark grey and the other white; without it, the two swap.
void PipeStrokes(const FlowPoint* points, int count, bool shade, std::vector<PipeStroke>& out) {
    out.clear();
    if (!points) return;
    const auto dirOf = [&](int i, int& dx, int& dy) {
        dx = CompareSign(points[i + 1].X, points[i].X);
        dy = CompareSign(points[i + 1].Y, points[i].Y);
    };
    for (int i = 0; i + 1 < count; ++i) {
        int dx, dy;
        dirOf(i, dx, dy);
        if ((dx == 0) == (dy == 0)) continue;  // no length, or not along an axis
        const FlowPoint a = points[i], b = points[i + 1];
        // The neighbours' movement across this segment joins the corners.
        int prevAcross = 0, nextAcross = 0;
        if (i > 0) {
            int px, py;
            dirOf(i - 1, px, py);
            prevAcross = dx != 0 ? py : px;
        }
        if (i + 2 < count) {
            int nx, ny;
            dirOf(i + 1, nx, ny);
            nextAcross = dx != 0 ? ny : nx;
        }
        const int d = dx != 0 ? dx : dy;
        const int from = dx != 0 ? a.X : a.Y, to = dx != 0 ? b.X : b.Y;
        const int at = dx != 0 ? a.Y : a.X;
        const int lo = from < to ? from : to, hi = from < to ? to : from;
        if (dx != 0) {
            out.push_back({lo - 1, at - 1, hi + 1, at + 1, ColLightGray});
        } else {
            out.push_back({at - 1, lo - 1, at + 1, hi + 1, ColLightGray});
        }
        // At a bend, the previous or next segment's direction moves each edge's end by 2 pixels,
        // shortening the inner edge and lengthening the outer one so the corners meet. An edge
        // shortened past its own start on a short segment is skipped.
        for (int s = -1; s <= 1; s += 2) {
            const int start = from - d * s * prevAcross * 2;
            const int end = to - d * s * nextAcross * 2;
            if ((end - start) * d < 0) continue;
            const int e0 = start < end ? start : end, e1 = start < end ? end : start;
            const int color = (s < 0) == shade ? ColDarkGray : ColWhite;
            if (dx != 0) {
                out.push_back({e0, at + 2 * s, e1, at + 2 * s, color});
            } else {
                out.push_back({at + 2 * s, e0, at + 2 * s, e1, color});
            }
        }
    }
}

// ---- Registry -------------------------------------------------------------------

void AddFlowPath(const FlowPoint* points, int count, int style) {
    if (!points) return;
    // The same pointer updates the count and style in place and keeps the path's position.
    for (int i = 0; i < g_flowPathCount; ++i) {
        if (g_flowPaths[i].Points == points) {
            g_flowPaths[i].Count = count;
            g_flowPaths[i].Style = style;
            return;
        }
    }
    if (g_flowPathCount == FlowPathMax) return;
    g_flowPaths[g_flowPathCount++] = {points, count, style};
}

bool DropFlowPath(const FlowPoint* points, int& count) {
    for (int i = 0; i < g_flowPathCount; ++i) {
        if (g_flowPaths[i].Points != points) continue;
        count = g_flowPaths[i].Count;
        // The later entries shift down, keeping the registry's order, which fixes the pixel
        // numbering of WalkFlowPaths.
        for (int j = i + 1; j < g_flowPathCount; ++j) g_flowPaths[j - 1] = g_flowPaths[j];
        --g_flowPathCount;
        return true;
    }
    return false;
}

void ClearFlowPaths() { g_flowPathCount = 0; }
int FlowPathCount() { return g_flowPathCount; }
const FlowPath& FlowPathAt(int i) { return g_flowPaths[i]; }
int FlowPhase() { return g_flowPhase; }
int AdvanceFlowPhase() { return g_flowPhase = (g_flowPhase + 1) % 10; }

void WalkFlowPaths(FlowPixelFn fn, void* data) {
    // n runs on across all paths in registry order, so a path's dash pattern depends on the paths
    // before it.
    long n = 0;
    for (int i = 0; i < g_flowPathCount; ++i) {
        const FlowPath& path = g_flowPaths[i];
        for (int s = 0; s + 1 < path.Count; ++s) {
            const FlowPoint a = path.Points[s], b = path.Points[s + 1];
            const int dx = CompareSign(b.X, a.X), dy = CompareSign(b.Y, a.Y);
            const bool across = dy == 0;
            int x = a.X, y = a.Y;
            // The first point is visited only on the first segment, because each later segment
            // starts where the previous one ended.
            if (s == 0) fn(data, x, y, across, n++, path.Style);
            // Steps one pixel at a time toward the segment's end; `across` is true on horizontal
            // segments.
            while (x != b.X || y != b.Y) {
                if (x != b.X) x += dx;
                if (y != b.Y) y += dy;
                fn(data, x, y, across, n++, path.Style);
            }
        }
    }
}

}  // namespace kvx
