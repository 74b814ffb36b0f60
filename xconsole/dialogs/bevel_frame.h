// Sunken frames around the graph's areas and the weekly schedule's grid:
// the system colour names those dialogs draw with, mapped to the console's
// palette, and the lines of a bevelled frame.
#pragma once

namespace kvx {

// System colour names.
constexpr int SysWindow = 5;
constexpr int SysWindowText = 8;
constexpr int SysHighlight = 13;
constexpr int SysHighlightText = 14;
constexpr int SysFace = 15;
constexpr int SysShadow = 16;
constexpr int SysLight = 20;

// The palette index (palette.h) of a system colour; other numbers pass.
int MapSysColor(int index);

struct FrameRect {
    int Top, Bottom, Left, Right;
};

struct BevelLine {
    int X1, Y1, X2, Y2;
    bool Light;  // else the dark colour
};

// The four lines of each ring from distance `from` to `to` (negative: inside
// the rectangle), ring by ring: left and top light, bottom and right dark.
// Fills at most `room` lines and returns how many the frame has.
int BevelFrameLines(const FrameRect& r, int from, int to, BevelLine* out, int room);

}  // namespace kvx
