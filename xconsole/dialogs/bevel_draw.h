// Drawing a bevelled frame (bevel_frame.h) with Xlib, in palette colours.
// Include after the project's headers (see x_console.h).
#pragma once
#include <X11/Xlib.h>

#include "xconsole/dialogs/bevel_frame.h"

namespace kvx {

// Rings from distance `from` to `to` (negative: inside): left and top in
// `light`, bottom and right in `dark` (palette indices). The GC's colour is
// `light` afterwards.
void DrawBevelFrame(Display* display, Drawable drawable, GC gc, const FrameRect& r, int from,
                    int to, int light, int dark);

}  // namespace kvx
