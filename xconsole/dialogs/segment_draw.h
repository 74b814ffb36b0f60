// Drawing one of the console's pictures scaled into a rectangle of a dialog's
// drawing area. Include after the project's headers (see x_console.h).
#pragma once
#include <X11/Xlib.h>

#include "xconsole/framework/dialog_rules.h"

namespace kvx {

// Sets the GC's colours (palette indices) and remembers them as the
// current colours of the segment dialogs' drawing.
void UseDialogColors(Display* display, GC gc, int foreground, int background);

// Nearest pixel in 16.16 fixed point, each row as horizontal runs; a
// two-colour picture draws its black pixels in the current foreground and
// the rest in the current background, which are the GC's again afterwards.
void DrawScaledBitmap(Display* display, Drawable drawable, GC gc, const ScreenRect& r, int picture);

}  // namespace kvx
