/*
 * Gives the console's end-to-end tests a read-only view of an X server, plus three actions: a
 * close request, taking colormap cells, and reading pixels. OpenProbe opens the display once and
 * installs a process-wide handler that swallows X errors, so a failed query comes back as a
 * neutral result (empty vector, false, -1 or 0) instead of ending the test. Every other function
 * reaches the display through D, so each needs a probe that OpenProbe opened. XProbe alone owns
 * the connection and closes it when destroyed. Every list, string and image Xlib hands back is
 * freed before the function returns.
 */
#include "tests/xconsole/x_probe.h"

#include <cstring>
#include <set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kvx::test {

namespace {

// Casts the probe's untyped display pointer back to Xlib's Display.
Display* D(XProbe& probe) { return static_cast<Display*>(probe.Display); }

// Errors from windows that vanish while the probe looks at them are expected.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A failed query, or a window without children, gives an empty vector. Xlib's array is copied and
// then freed, so the result outlives the query.
std::vector<Window> Children(Display* d, Window w) {
    Window root, parent;
    Window* kids = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &count)) {
        out.assign(kids, kids + count);
        if (kids) XFree(kids);
    }
    return out;
}

// Searches depth first with the parent before its children, so matches come out in tree order. A
// window without WM_NAME is not matched, but its children are still searched. Only an exact,
// case-sensitive match counts.
void CollectNamed(Display* d, Window w, const std::string& title, int depth,
                  std::vector<unsigned long>& out) {
    // The root is depth 0, so windows down to four levels below the root are examined.
    if (depth > 4) return;
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        if (title == name) out.push_back(w);
        XFree(name);
    }
    for (const Window c : Children(d, w)) CollectNamed(d, c, title, depth + 1, out);
}

}  // namespace

// Copying is deleted, so only one probe ever closes a given connection.
XProbe::~XProbe() {
    if (Display) XCloseDisplay(static_cast<::Display*>(Display));
}

// Calling it again keeps the first connection and returns true, even when a different display name
// is given. The error handler goes in before the open so that errors from the connection's first
// requests are ignored as well.
bool OpenProbe(XProbe& probe, const std::string& display) {
    if (probe.Display) return true;
    XSetErrorHandler(IgnoreErrors);
    probe.Display = XOpenDisplay(display.c_str());
    return probe.Display != nullptr;
}

// Each of the argc strings from XGetCommand becomes one element, in order. A window without
// WM_COMMAND gives an empty vector.
std::vector<std::string> WmCommand(XProbe& probe, unsigned long window) {
    char** argv = nullptr;
    int argc = 0;
    std::vector<std::string> out;
    if (XGetCommand(D(probe), window, &argv, &argc) && argv) {
        out.assign(argv, argv + argc);
        XFreeStringList(argv);
    }
    return out;
}

// Gives two elements, the instance and then the class, with an absent string as empty text. A
// window without WM_CLASS gives an empty vector.
std::vector<std::string> WmClass(XProbe& probe, unsigned long window) {
    XClassHint hint{};
    std::vector<std::string> out;
    if (XGetClassHint(D(probe), window, &hint)) {
        out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return out;
}

// Reads only the first 32-bit item of WM_STATE. Xlib returns format-32 property data as an array
// of long, which is why the data is cast to long*.
int WmState(XProbe& probe, unsigned long window) {
    Display* d = D(probe);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int state = -1;
    // Asking for the WM_STATE type means a property of any other type yields no items, so it also
    // ends as -1.
    if (XGetWindowProperty(d, window, wmState, 0, 2, False, wmState, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items >= 1)
        state = static_cast<int>(reinterpret_cast<long*>(data)[0]);
    // Any data Xlib returned is freed, even when the checks above rejected it.
    if (data) XFree(data);
    return state;
}

// IsViewable needs the window and all its ancestors to be mapped. A window that no longer exists
// gives false.
bool WindowViewable(XProbe& probe, unsigned long window) {
    XWindowAttributes a;
    return XGetWindowAttributes(D(probe), window, &a) && a.map_state == IsViewable;
}

// The position relative to the parent, the border and the depth are fetched only because
// XGetGeometry requires them, and are then dropped.
bool WindowSize(XProbe& probe, unsigned long window, unsigned& width, unsigned& height) {
    Window root;
    int x, y;
    unsigned border, depth;
    return XGetGeometry(D(probe), window, &root, &x, &y, &width, &height, &border, &depth) != 0;
}

// The icon window's id is copied before the hints are freed. The result is false when there are no
// WM_HINTS, when IconWindowHint is not set, or when the icon window's size cannot be read.
bool IconWindowSize(XProbe& probe, unsigned long window, unsigned& width, unsigned& height) {
    XWMHints* hints = XGetWMHints(D(probe), window);
    if (!hints) return false;
    const bool has = (hints->flags & IconWindowHint) && hints->icon_window != None;
    const Window icon = hints->icon_window;
    XFree(hints);
    return has && WindowSize(probe, icon, width, height);
}

// The window's origin lies inside its border, so this gives the top-left corner of the inside area
// in root coordinates.
bool RootPosition(XProbe& probe, unsigned long window, int& x, int& y) {
    Display* d = D(probe);
    Window child;
    return XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
}

bool ScreenBox(XProbe& probe, unsigned long window, int& x, int& y, unsigned& width,
               unsigned& height) {
    Display* d = D(probe);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a) || !RootPosition(probe, window, x, y)) return false;
    // Worked example: an inside corner at (100,50) with a border of 2 and a size of 300x200 gives
    // a box at (98,48) sized 304x204.
    x -= a.border_width;
    y -= a.border_width;
    width = static_cast<unsigned>(a.width + 2 * a.border_width);
    height = static_cast<unsigned>(a.height + 2 * a.border_width);
    return true;
}

// Climbs parent by parent until the next parent is the root, or there is none. The window reached
// is the root's child that holds the given window. Passing the root itself stops at once, because
// its parent is 0.
bool FrameBox(XProbe& probe, unsigned long window, int& x, int& y, unsigned& width,
              unsigned& height) {
    Display* d = D(probe);
    Window w = window;
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    return ScreenBox(probe, w, x, y, width, height);
}

// The ClientMessage carries WM_PROTOCOLS as its type, with WM_DELETE_WINDOW in the first data word
// and the time in the second. With NoEventMask it goes to the client that created the window. The
// memset leaves the unused fields at zero, and the flush sends the event at once.
bool SendDeleteWindow(XProbe& probe, unsigned long window) {
    Display* d = D(probe);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool ok = XSendEvent(d, window, False, NoEventMask, &e) != 0;
    XFlush(d);
    return ok;
}

// Counts only direct children of the root. Windows of 8 pixels or less in width or height are not
// counted.
int MappedMenuCount(XProbe& probe) {
    Display* d = D(probe);
    int count = 0;
    for (const Window w : Children(d, DefaultRootWindow(d))) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.override_redirect && a.map_state == IsViewable &&
            a.width > 8 && a.height > 8)
            ++count;
    }
    return count;
}

// The root's all_event_masks joins the selections of every client. Only one client can hold
// SubstructureRedirectMask, and the window manager is the one that does.
bool WindowManagerPresent(XProbe& probe) {
    Display* d = D(probe);
    XWindowAttributes a;
    return XGetWindowAttributes(d, DefaultRootWindow(d), &a) &&
           (a.all_event_masks & SubstructureRedirectMask) != 0;
}

std::vector<unsigned long> WindowsNamed(XProbe& probe, const std::string& title) {
    std::vector<unsigned long> out;
    Display* d = D(probe);
    CollectNamed(d, DefaultRootWindow(d), title, 0, out);
    return out;
}

// When several windows have the title, the viewable one found last in tree order wins.
unsigned long ViewableWindowNamed(XProbe& probe, const std::string& title) {
    unsigned long viewable = 0;
    for (const unsigned long w : WindowsNamed(probe, title))
        if (WindowViewable(probe, w)) viewable = w;
    return viewable;
}

// Counts distinct pixel values, not distinct RGB colours. A refused XGetImage (for instance a
// rectangle outside the window) gives 0.
int ColourCount(XProbe& probe, unsigned long window, int x, int y, unsigned width,
                unsigned height) {
    XImage* image = XGetImage(D(probe), window, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (unsigned j = 0; j < height; ++j)
        for (unsigned i = 0; i < width; ++i)
            colours.insert(XGetPixel(image, static_cast<int>(i), static_cast<int>(j)));
    XDestroyImage(image);
    return static_cast<int>(colours.size());
}

// The image is destroyed once its one pixel value has been read. That value is then turned into
// 16-bit components through the default colormap.
bool ScreenPixel(XProbe& probe, int x, int y, unsigned short rgb[3]) {
    Display* d = D(probe);
    const int screen = DefaultScreen(d);
    XImage* image = XGetImage(d, RootWindow(d, screen), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    XColor c{};
    c.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(d, DefaultColormap(d, screen), &c);
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
    return true;
}

// Element j*width+i holds the pixel at column i of row j.
std::vector<unsigned long> ScreenPixels(XProbe& probe, int x, int y, unsigned width,
                                        unsigned height) {
    Display* d = D(probe);
    XImage* image =
        XGetImage(d, RootWindow(d, DefaultScreen(d)), x, y, width, height, AllPlanes, ZPixmap);
    std::vector<unsigned long> out;
    if (!image) return out;
    out.reserve(static_cast<std::size_t>(width) * height);
    for (unsigned j = 0; j < height; ++j)
        for (unsigned i = 0; i < width; ++i)
            out.push_back(XGetPixel(image, static_cast<int>(i), static_cast<int>(j)));
    XDestroyImage(image);
    return out;
}

// The callback receives the pixel value of each cell as n. XSync makes the stored colours reach
// the server before the count returns.
int FillColormap(XProbe& probe, void (*colour)(unsigned long n, unsigned short rgb[3])) {
    Display* d = D(probe);
    const int screen = DefaultScreen(d);
    const Colormap map = DefaultColormap(d, screen);
    int taken = 0;
    unsigned long pixel = 0;
    // One cell at a time until the server has none left.
    while (XAllocColorCells(d, map, False, nullptr, 0, &pixel, 1)) {
        unsigned short rgb[3];
        colour(pixel, rgb);
        XColor c{};
        c.pixel = pixel;
        c.red = rgb[0];
        c.green = rgb[1];
        c.blue = rgb[2];
        c.flags = DoRed | DoGreen | DoBlue;
        XStoreColor(d, map, &c);
        ++taken;
    }
    XSync(d, False);
    return taken;
}

// Returns true whether or not the query succeeded, because the ignoring error handler keeps a
// failed XQueryColor from reporting anything.
bool CellColour(XProbe& probe, unsigned long pixel, unsigned short rgb[3]) {
    Display* d = D(probe);
    XColor c{};
    c.pixel = pixel;
    XQueryColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
    rgb[0] = c.red;
    rgb[1] = c.green;
    rgb[2] = c.blue;
    return true;
}

}  // namespace kvx::test
