// What start-up gives the status screen: the server pixel of each palette
// colour, the usable fonts (widest first) and the pictures. Include after
// the project's headers and before none of the toolkit's (see x_console.h).
#pragma once
#include <vector>

#include "xconsole/framework/palette.h"
#include "xconsole/framework/x_console.h"

namespace kvx {

extern unsigned long g_PalettePixels[PaletteSize];
extern std::vector<FontChoice> g_FontList;
extern PictureEntry g_Pictures[PictureCount];

// Gives every entry a pixel on the widget's colormap; the icon reader uses
// it for the icon's colours too.
void AllocateColorTable(Widget widget, ColorEntry* table, int count);

}  // namespace kvx
