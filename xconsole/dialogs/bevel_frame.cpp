/*
 * Maps system colour numbers onto the console's palette and lays out the line segments of bevelled
 * frame rings, which the Xlib drawing then strokes.
 */
#include "xconsole/dialogs/bevel_frame.h"

#include "xconsole/framework/palette.h"

namespace kvx {

// For example, SysHighlightText (14) maps to white, SysShadow (16) to black, SysFace (15) to dark
// gray and SysLight (20) to light gray.
int MapSysColor(int index) {
    if ((index >= 0 && index <= 5) || index == 14) return ColWhite;
    if ((index >= 6 && index <= 13) || index == 16) return ColBlack;
    if (index == 15) return ColDarkGray;
    if (index >= 17 && index <= 20) return ColLightGray;
    return index;
}

// Ring k sits k pixels outside the rectangle; Right and Bottom lose 1 so ring 0 lies on the last
// pixel inside. For Left 10, Right 20 and k 1, the sides run at x 9 and x 20.
int BevelFrameLines(const FrameRect& r, int from, int to, BevelLine* out, int room) {
    int n = 0;
    const int stepDir = from <= to ? 1 : -1;
    // The loop runs at least once and stops after k equals `to`, so from equal to to gives a
    // single ring of four lines.
    for (int k = from;; k += stepDir) {
        const int left = r.Left - k, top = r.Top - k;
        const int right = r.Right + k - 1, bottom = r.Bottom + k - 1;
        const BevelLine ring[4] = {
            {left, bottom, left, top, true},
            {left, top, right, top, true},
            {left, bottom, right, bottom, false},
            {right, bottom, right, top, false},
        };
        for (const BevelLine& l : ring) {
            // Lines past `room` are only counted, so the return value still tells the caller how
            // large the buffer must be.
            if (n < room) out[n] = l;
            ++n;
        }
        if (k == to) break;
    }
    return n;
}

}  // namespace kvx
