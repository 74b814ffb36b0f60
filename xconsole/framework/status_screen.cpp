// The status screen's drawing area: the primitives that put the panes on
// the X server, the choice of the font for the cell grid, and the merging
// of exposures into one redraw per screen tick. What the panes draw lives
// in pane_draw.cpp, which runs without a display.

#include <cstring>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/linewatch.h"
#include "xconsole/framework/pane_draw.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/screen_resources.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

Widget g_pendingWidget = nullptr;
bool g_resized = false;
XFontStruct* g_screenFont = nullptr;
XFontStruct* g_fixedFont = nullptr;  // when the server has no usable helvetica
int g_traceForeground = 0;           // the text colour, for the test build's trace

Display* Dpy() { return XtDisplay(g_StatusArea); }
Window Win() { return XtWindow(g_StatusArea); }
bool Ready() { return g_StatusArea && XtIsRealized(g_StatusArea) && g_DrawGC; }

unsigned long PixelOf(int color) {
    return color >= 0 && color < PaletteSize ? g_PalettePixels[color] : g_PalettePixels[0];
}

void XSetColors(int foreground, int background) {
    g_traceForeground = foreground;
    if (!Ready()) return;
    XSetForeground(Dpy(), g_DrawGC, PixelOf(foreground));
    XSetBackground(Dpy(), g_DrawGC, PixelOf(background));
}

void XFill(int x, int y, int width, int height) {
    if (Ready())
        XFillRectangle(Dpy(), Win(), g_DrawGC, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
}

void XLine(int x0, int y0, int x1, int y1) {
    if (Ready()) XDrawLine(Dpy(), Win(), g_DrawGC, x0, y0, x1, y1);
}

void XPoint(int x, int y) {
    if (Ready()) XDrawPoint(Dpy(), Win(), g_DrawGC, x, y);
}

void XText(int x, int baseline, const char* text, int length) {
    if (!Ready() || !g_screenFont) return;
    // The drawing context is shared with other drawings that may set their own font.
    XSetFont(Dpy(), g_DrawGC, g_screenFont->fid);
    XDrawImageString(Dpy(), Win(), g_DrawGC, x, baseline, text, length);
    Trace("text %d %d %d %.*s", g_traceForeground, x, baseline, length, text);
}

void XExtents(const char* text, int length, int* ascent, int* descent, int* width) {
    *ascent = *descent = *width = 0;
    if (!g_screenFont) return;
    int direction = 0;
    XCharStruct overall{};
    XTextExtents(g_screenFont, text, length, &direction, ascent, descent, &overall);
    // The font's own ascent and descent place every text of a row alike.
    *ascent = g_screenFont->ascent;
    *descent = g_screenFont->descent;
    *width = overall.width;
}

void XClear(int x, int y, int width, int height) {
    if (!Ready() || width <= 0 || height <= 0) return;
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width > 0 && height > 0)
        XClearArea(Dpy(), Win(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                   True);
}

const DrawPrimitives kXPrimitives = {XSetColors, XFill, XLine, XPoint, XText, XExtents, XClear};

XFontStruct* ChooseScreenFont(int cellWidth, int cellHeight) {
    const int index = ChooseFontIndex(g_FontList, cellWidth, cellHeight);
    if (index >= 0)
        return static_cast<XFontStruct*>(g_FontList[static_cast<std::size_t>(index)].Font);
    if (!g_fixedFont) g_fixedFont = XLoadQueryFont(Dpy(), "fixed");
    return g_fixedFont;
}

}  // namespace

XFontStruct* CurrentScreenFont() {
    if (g_screenFont) return g_screenFont;
    if (!g_fixedFont && g_StatusArea) g_fixedFont = XLoadQueryFont(Dpy(), "fixed");
    return g_fixedFont;
}

void SetPaneRectangles() {
    ResetScreenDrawState();
    ResetPaneDrawState();
    SetDrawPrimitives(&kXPrimitives);
    SetLinewatchPainter(PaintLinewatchPane);
    SetLinewatchPictures(g_Pictures);
    SetRefreshPaneHook(RefreshScreenPane);
}

void OnDrawAreaExposeResize(Widget w, XtPointer, XtPointer call) {
    const auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call);
    if (cbs && cbs->reason == XmCR_RESIZE) g_resized = true;
    else if (!g_pendingWidget) g_pendingWidget = w;
    XFlush(XtDisplay(w));
}

void LayoutScreen() {
    Widget w = g_pendingWidget ? g_pendingWidget : g_StatusArea;
    g_pendingWidget = nullptr;
    if (!w || !XtIsRealized(w) || !g_DrawGC) return;
    Display* display = XtDisplay(w);
    if (g_resized) {
        g_resized = false;
        XClearWindow(display, XtWindow(XtParent(w)));
        XClearWindow(display, XtWindow(w));
    }
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    const CellGrid grid = ComputeCellGrid(width, height);
    XFontStruct* font = ChooseScreenFont(grid.CellWidth, grid.CellHeight);
    // Without any font nothing can be drawn.
    if (!font) return;
    g_screenFont = font;
#ifdef KVX_TEST_BUILD
    // Where the area is on the screen, for the tests' pixel probes.
    int rootX = 0, rootY = 0;
    Window child;
    XTranslateCoordinates(display, XtWindow(w), DefaultRootWindow(display), 0, 0, &rootX, &rootY,
                          &child);
    Trace("layout %u %u %d %d %d %d %s", width, height, rootX, rootY, grid.CellWidth,
          grid.CellHeight, font == g_fixedFont ? "fixed" : "helv");
#endif
    LayoutPanes(width, height);
    XFlush(display);
}

bool ExposurePending() { return g_pendingWidget != nullptr; }

void ClearPaneArea(int pane) {
    if (pane >= 0 && pane < PaneCount) ClearPaneArea(g_PaneRects[pane]);
}

}  // namespace kvx
