// A table of drawing primitives that records every call instead of drawing,
// for tests of the status screen's panes and of anything else that draws
// through its cell primitives.
#pragma once
#include <string>
#include <vector>

#include "xconsole/framework/pane_draw.h"

namespace kvx::test {

struct DrawCall {
    std::string Op;                        // "fill", "line", "point", "text", "clear"
    int X = 0, Y = 0, W = 0, H = 0;        // a line's second end in W, H
    int Foreground = -1, Background = -1;  // the colours in force
    std::string Text;
};

// Texts are 7 pixels a character, the font's ascent 10 and descent 3.
constexpr int RecordedCharWidth = 7;
constexpr int RecordedAscent = 10;
constexpr int RecordedDescent = 3;

// Installs the recorder as the screen's primitives and empties the record.
void StartRecording();
void ClearRecording();
const std::vector<DrawCall>& Recorded();

// The recorded texts, in order.
std::vector<std::string> RecordedTexts();
// The first recorded text equal to `text`; nullptr when none.
const DrawCall* FindText(const std::string& text);
// The fills that cover exactly the cell (column, row) of the current grid
// and rectangle as FillCells does, in order.
std::vector<const DrawCall*> CellFills(int column, int row);

}  // namespace kvx::test
