// The console's icon: read from its icon file, scaled to what the window
// manager asks for, and shown in an icon window of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "xconsole/framework/icon_file.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <X11/Xutil.h>
#include <Xm/Xm.h>

namespace kvx {

namespace {

// An icon file is a few hundred bytes; anything much larger is not one.
constexpr off_t kIconFileLimit = 64 * 1024;

// Reads a whole regular file of at most kIconFileLimit bytes into `out`; a FIFO, device, directory
// or larger file is refused before any read. A read that stops early, at end of file or on an
// error, keeps the bytes got so far and still returns true, leaving the parser to judge the
// shorter data.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIconFileLimit) {
        close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    out.resize(got);
    return true;
}

// The icon window SetWindowIcon last used; None until then, and SetIconWindow does nothing while
// it is None.
Window g_iconWindow = None;

}  // namespace

// Picks the icon size from the root window's icon size hints: the smallest width in 48..63 that
// any hint allows, found by stepping from its min_width by width_inc up to max_width. Divided by
// 32 it gives the scale: min 16, increment 16, max 64 tries 16, 32, 48 and 64, chooses 48 and
// returns 1.5. Hints with no width in range leave 64, so 2.0; no hints at all give 1.5.
double GetIconScale(Widget shell) {
    Display* display = XtDisplay(shell);
    XIconSize* sizes = nullptr;
    int count = 0;
    if (!XGetIconSizes(display, RootWindowOfScreen(XtScreen(shell)), &sizes, &count) ||
        count <= 0) {
        if (sizes) XFree(sizes);
        return 1.5;
    }
    int choice = 64;
    for (int i = 0; i < count; ++i) {
        const XIconSize& s = sizes[i];
        // At most 64 steps: a hint with a tiny increment cannot hold us up.
        int width = s.min_width;
        for (int step = 0; step < 64; ++step) {
            if (width >= 48 && width <= 63 && width < choice) choice = width;
            // A zero or negative increment allows a single width, so the walk stops after trying
            // min_width.
            if (s.width_inc <= 0 || width >= s.max_width) break;
            width += s.width_inc;
        }
    }
    XFree(sizes);
    return choice / 32.0;
}

// Builds a pixmap of the icon at `scale` for the shell's screen, with transparent pixels in
// `background`. Any failure returns None and leaves width and height untouched; they are set only
// when a pixmap is returned.
Pixmap LoadIconFile(Widget shell, const char* path, int* width, int* height, Pixel background,
                    double scale) {
    std::vector<std::uint8_t> file;
    if (!ReadWholeFile(path, file)) return None;
    IconImage* icon = static_cast<IconImage*>(std::malloc(sizeof(IconImage)));
    if (!icon) return None;
    // ParseIconFile reports success as 0; any other result drops the icon.
    if (ParseIconFile(file.data(), file.size(), *icon) != 0) {
        std::free(icon);
        return None;
    }
    Display* display = XtDisplay(shell);
    Screen* screen = XtScreen(shell);
    const Colormap colormap = DefaultColormapOfScreen(screen);
    Pixel palette[IconColours];
    for (int c = 0; c < IconColours; ++c) {
        XColor colour;
        std::memset(&colour, 0, sizeof colour);
        // Multiplying by 257 stretches 0..255 onto X's 0..65535: 255 × 257 = 65535, 128 × 257 =
        // 32896.
        colour.red = static_cast<unsigned short>(icon->Red[c] * 257);
        colour.green = static_cast<unsigned short>(icon->Green[c] * 257);
        colour.blue = static_cast<unsigned short>(icon->Blue[c] * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        // One colour the colormap cannot give ends the whole load.
        if (!XAllocColor(display, colormap, &colour)) {
            std::free(icon);
            return None;
        }
        palette[c] = colour.pixel;
    }
    // A scale outside (0, 4] falls back to 1.0, the icon's own size.
    if (scale <= 0.0 || scale > 4.0) scale = 1.0;
    // Truncated: a 32-pixel side at 1.5 gives 48, at 1.3 gives 41.
    const int w = static_cast<int>(icon->Width * scale);
    const int h = static_cast<int>(icon->Height * scale);
    const int depth = DefaultDepthOfScreen(screen);
    XImage* image = XCreateImage(display, DefaultVisualOfScreen(screen),
                                 static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!image) {
        std::free(icon);
        return None;
    }
    // A zeroed buffer owned by the image; XDestroyImage frees it along with the image.
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line) *
                                                     static_cast<std::size_t>(h),
                                                 1));
    if (!image->data) {
        XDestroyImage(image);
        std::free(icon);
        return None;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Nearest-neighbour sampling: each target pixel reads the source pixel at its
            // coordinate divided by the scale, so x = 47 at 1.5 reads 31; the clamps keep rounding
            // at the far edge inside the icon.
            int sx = static_cast<int>(x / scale), sy = static_cast<int>(y / scale);
            if (sx >= IconSide) sx = IconSide - 1;
            if (sy >= IconSide) sy = IconSide - 1;
            const Pixel p = icon->Transparent[sy][sx] ? background : palette[icon->Pixel[sy][sx]];
            XPutPixel(image, x, y, p);
        }
    }
    std::free(icon);
    // The pixmap has the screen's depth so it can serve as a window background.
    const Pixmap pixmap = XCreatePixmap(display, RootWindowOfScreen(screen),
                                        static_cast<unsigned>(w), static_cast<unsigned>(h),
                                        static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    XFreeGC(display, gc);
    XDestroyImage(image);
    *width = w;
    *height = h;
    Trace("icon %dx%d", w, h);
    return pixmap;
}

// Shows the pixmap in the shell's icon window. When the shell has none, one is made at the
// pixmap's size (override-redirect, black border and background) and set as XmNiconWindow; if that
// creation fails, nothing changes.
void SetWindowIcon(Widget shell, Pixmap pixmap, int width, int height) {
    Display* display = XtDisplay(shell);
    Window iconWindow = None;
    XtVaGetValues(shell, XmNiconWindow, &iconWindow, nullptr);
    if (iconWindow == None) {
        Screen* screen = XtScreen(shell);
        iconWindow = XCreateSimpleWindow(display, RootWindowOfScreen(screen), 0, 0,
                                         static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0,
                                         BlackPixelOfScreen(screen), BlackPixelOfScreen(screen));
        if (iconWindow == None) return;  // the icon pixmap alone stays
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, iconWindow, CWOverrideRedirect, &attributes);
        XtVaSetValues(shell, XmNiconWindow, iconWindow, nullptr);
    }
    g_iconWindow = iconWindow;
    XSetWindowBackgroundPixmap(display, iconWindow, pixmap);
    // Width and height 0 clear the whole window, and True queues an Expose so the new background
    // is drawn.
    XClearArea(display, iconWindow, 0, 0, 0, 0, True);
    SetIconWindow(shell);
}

// Raises the icon window and then each parent up to, but not including, the root, so a frame a
// window manager put around it comes up too; at most 8 levels, stopping early when XQueryTree
// fails.
void SetIconWindow(Widget shell) {
    if (g_iconWindow == None) return;
    Display* display = XtDisplay(shell);
    const Window root = RootWindowOfScreen(XtScreen(shell));
    Window w = g_iconWindow;
    // The icon window and each of its ancestors below the root (a window
    // manager may have put it into a frame).
    for (int depth = 0; depth < 8 && w != None && w != root; ++depth) {
        XRaiseWindow(display, w);
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
    }
}

// False for a null or unrealized widget or when the attributes cannot be read; IsUnviewable
// (mapped under an unmapped ancestor) counts as mapped.
bool IsWindowMapped(Widget w) {
    if (!w || !XtIsRealized(w)) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(XtDisplay(w), XtWindow(w), &attributes)) return false;
    return attributes.map_state != IsUnmapped;
}

}  // namespace kvx
