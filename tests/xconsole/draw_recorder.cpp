/*
 * Stands in for the screen's drawing primitives and keeps every fill, line, point, text and clear
 * as a DrawCall in one file-wide vector, each stamped with the colours last set. StartRecording
 * installs the table and empties the record, and the query functions then scan the record in call
 * order. The pointers they return point into that vector, so a later recorded call or
 * ClearRecording can leave them dangling.
 */
#include "tests/xconsole/draw_recorder.h"

#include <cstring>

namespace kvx::test {

namespace {

std::vector<DrawCall> g_calls;
// Both stay -1 until the first colour call, and ClearRecording does not reset them.
int g_foreground = -1, g_background = -1;

// Every recorded call gets the colours in force at the moment it is made.
DrawCall Call(const char* op, int x, int y, int w, int h) {
    DrawCall c;
    c.Op = op;
    c.X = x;
    c.Y = y;
    c.W = w;
    c.H = h;
    c.Foreground = g_foreground;
    c.Background = g_background;
    return c;
}

void RecSetColors(int foreground, int background) {
    g_foreground = foreground;
    g_background = background;
}
void RecFill(int x, int y, int w, int h) { g_calls.push_back(Call("fill", x, y, w, h)); }
void RecLine(int x0, int y0, int x1, int y1) { g_calls.push_back(Call("line", x0, y0, x1, y1)); }
void RecPoint(int x, int y) { g_calls.push_back(Call("point", x, y, 0, 0)); }
void RecText(int x, int baseline, const char* text, int length) {
    DrawCall c = Call("text", x, baseline, 0, 0);
    // Copies exactly length bytes, so the text need not end in a NUL and may hold one.
    c.Text.assign(text, static_cast<std::size_t>(length));
    g_calls.push_back(c);
}
// The width is length times RecordedCharWidth, so a length of 5 gives 35 whatever the characters
// are.
void RecExtents(const char*, int length, int* ascent, int* descent, int* width) {
    *ascent = RecordedAscent;
    *descent = RecordedDescent;
    *width = length * RecordedCharWidth;
}
void RecClear(int x, int y, int w, int h) { g_calls.push_back(Call("clear", x, y, w, h)); }

// Aggregate initialisation, so the entries must follow the field order of DrawPrimitives.
const DrawPrimitives kRecorder = {RecSetColors, RecFill,    RecLine, RecPoint,
                                  RecText,      RecExtents, RecClear};

}  // namespace

void StartRecording() {
    SetDrawPrimitives(&kRecorder);
    ClearRecording();
}

void ClearRecording() { g_calls.clear(); }

const std::vector<DrawCall>& Recorded() { return g_calls; }

std::vector<std::string> RecordedTexts() {
    std::vector<std::string> out;
    for (const DrawCall& c : g_calls)
        if (c.Op == "text") out.push_back(c.Text);
    return out;
}

const DrawCall* FindText(const std::string& text) {
    for (const DrawCall& c : g_calls)
        if (c.Op == "text" && c.Text == text) return &c;
    return nullptr;
}

std::vector<const DrawCall*> CellFills(int column, int row) {
    const CellGrid& g = g_Screen.Grid;
    // Example: column 2, Rect.Left 1, CellWidth 8 and OffsetX 4 give x = 28. The y and height
    // checks expect a fill that starts one pixel below the cell's top and is one pixel shorter
    // than the cell.
    const int x = (column + g_Screen.Rect.Left) * g.CellWidth + g.OffsetX;
    const int y = (row + g_Screen.Rect.Top) * g.CellHeight + g.OffsetY + 1;
    std::vector<const DrawCall*> out;
    for (const DrawCall& c : g_calls)
        if (c.Op == "fill" && c.X == x && c.Y == y && c.W == g.CellWidth && c.H == g.CellHeight - 1)
            out.push_back(&c);
    return out;
}

}  // namespace kvx::test
