/*
 * Draws a bevelled frame by having BevelFrameLines lay out every ring's lines in a heap buffer,
 * then stroking each line in the light or dark palette pixel.
 */
#include "xconsole/dialogs/bevel_draw.h"

#include <cstdlib>

#include "xconsole/framework/screen_resources.h"

namespace kvx {

void DrawBevelFrame(Display* display, Drawable drawable, GC gc, const FrameRect& r, int from,
                    int to, int light, int dark) {
    // Both ends count as rings: from 1 to -1 gives 3 rings and 12 lines, exactly as many as
    // BevelFrameLines produces, so no line is dropped.
    const int rings = std::abs(to - from) + 1;
    const int count = rings * 4;
    BevelLine* lines = new BevelLine[static_cast<std::size_t>(count)];
    BevelFrameLines(r, from, to, lines, count);
    const unsigned long lightPixel = g_PalettePixels[light & (PaletteSize - 1)];
    const unsigned long darkPixel = g_PalettePixels[dark & (PaletteSize - 1)];
    // Ring by ring, light sides then dark ones: the dark sides own the
    // corners they share.
    for (int i = 0; i < count; ++i) {
        XSetForeground(display, gc, lines[i].Light ? lightPixel : darkPixel);
        XDrawLine(display, drawable, gc, lines[i].X1, lines[i].Y1, lines[i].X2, lines[i].Y2);
    }
    XSetForeground(display, gc, lightPixel);
    delete[] lines;
}

}  // namespace kvx
