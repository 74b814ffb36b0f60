// The status screen's drawing area. For now it shows the status line at its
// foot (the status code's text); the panes of node information, output,
// input, battery and operational status and the power-flow diagram come
// with the status screen's own part.

#include <cstring>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/request_engine.h"
#include "xconsole/framework/screen_hooks.h"
#include "xconsole/framework/texts.h"
#include "xconsole/framework/x_console.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

XFontStruct* g_statusFont = nullptr;
bool g_exposurePending = false;

void DrawStatusLine() {
    if (!g_StatusArea || !XtIsRealized(g_StatusArea) || !g_DrawGC) return;
    Display* display = XtDisplay(g_StatusArea);
    const Window window = XtWindow(g_StatusArea);
    if (!g_statusFont) g_statusFont = XLoadQueryFont(display, "fixed");
    if (!g_statusFont) return;
    Dimension width = 0, height = 0;
    Pixel foreground = 0, background = 0;
    XtVaGetValues(g_StatusArea, XmNwidth, &width, XmNheight, &height, XmNforeground, &foreground,
                  XmNbackground, &background, nullptr);
    const int lineHeight = g_statusFont->ascent + g_statusFont->descent + 6;
    const int top = static_cast<int>(height) - lineHeight;
    if (top < 0) return;
    XSetFont(display, g_DrawGC, g_statusFont->fid);
    XSetForeground(display, g_DrawGC, background);
    XFillRectangle(display, window, g_DrawGC, 0, top, width, static_cast<unsigned>(lineHeight));
    XSetForeground(display, g_DrawGC, foreground);
    XDrawLine(display, window, g_DrawGC, 0, top, static_cast<int>(width), top);
    const char* text = StatusCodeText(g_StatusLineCode);
    XDrawString(display, window, g_DrawGC, 6, top + 3 + g_statusFont->ascent, text,
                static_cast<int>(std::strlen(text)));
}

void OnRefreshPane(int pane) {
    if (pane == PaneStatusLine) DrawStatusLine();
}

}  // namespace

// The seven pane rectangles come with the panes; until then the start-up
// step installs only the status line's repaint.
void SetPaneRectangles() { SetRefreshPaneHook(OnRefreshPane); }

void OnDrawAreaExposeResize(Widget, XtPointer, XtPointer call) {
    const auto* cbs = static_cast<XmDrawingAreaCallbackStruct*>(call);
    if (cbs && cbs->reason == XmCR_EXPOSE && cbs->event && cbs->event->xexpose.count > 0) return;
    g_exposurePending = true;
    LayoutScreen();
}

void LayoutScreen() {
    g_exposurePending = false;
    DrawStatusLine();
}

bool ExposurePending() { return g_exposurePending; }

void ClearPaneArea(int) {}
void AnimatePowerFlow() {}
void ClearPowerFlowPaths() {}

}  // namespace kvx
