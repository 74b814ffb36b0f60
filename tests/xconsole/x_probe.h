// An Xlib probe for the console's end-to-end tests: window properties, the
// window manager's state, the icon window, pixels, and the close request a
// window manager would send.
#pragma once
#include <string>
#include <vector>

namespace kvx::test {

struct XProbe {
    void* Display = nullptr;  // Display*
    XProbe() = default;
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
};

bool OpenProbe(XProbe& probe, const std::string& display);

// WM_COMMAND of a window (the argument words), empty when it has none.
std::vector<std::string> WmCommand(XProbe& probe, unsigned long window);
// WM_CLASS: instance and class.
std::vector<std::string> WmClass(XProbe& probe, unsigned long window);
// The window manager's state of a window (1 normal, 3 iconic), -1 when none.
int WmState(XProbe& probe, unsigned long window);
bool WindowViewable(XProbe& probe, unsigned long window);
// A window's size on the server (its border not counted).
bool WindowSize(XProbe& probe, unsigned long window, unsigned& width, unsigned& height);
// The icon window named in WM_HINTS and its size; false when none.
bool IconWindowSize(XProbe& probe, unsigned long window, unsigned& width, unsigned& height);
// The window's top-left corner on the screen.
bool RootPosition(XProbe& probe, unsigned long window, int& x, int& y);
// A window's rectangle on the screen (its border included), and that of
// the top-level window holding it: the window manager's frame where one
// reparented it, else the window itself.
bool ScreenBox(XProbe& probe, unsigned long window, int& x, int& y, unsigned& width,
               unsigned& height);
bool FrameBox(XProbe& probe, unsigned long window, int& x, int& y, unsigned& width,
              unsigned& height);
// Sends WM_DELETE_WINDOW as a window manager's close request.
bool SendDeleteWindow(XProbe& probe, unsigned long window);
// Pulled-down menus: mapped override-redirect windows below the root.
int MappedMenuCount(XProbe& probe);
// True once a window manager has taken the root window's substructure
// redirect.
bool WindowManagerPresent(XProbe& probe);
// Top-level windows (any depth below the root) whose WM_NAME is `title`.
std::vector<unsigned long> WindowsNamed(XProbe& probe, const std::string& title);
// The last of them that is viewable, 0 when none is.
unsigned long ViewableWindowNamed(XProbe& probe, const std::string& title);
// Distinct colours in a window's rectangle.
int ColourCount(XProbe& probe, unsigned long window, int x, int y, unsigned width, unsigned height);

// The colour (16-bit red, green, blue) of a pixel of the screen.
bool ScreenPixel(XProbe& probe, int x, int y, unsigned short rgb[3]);

// The pixel values of a rectangle of the screen, row by row; empty when
// the server refused.
std::vector<unsigned long> ScreenPixels(XProbe& probe, int x, int y, unsigned width,
                                        unsigned height);

// Takes every free cell of the default colormap read/write and gives cell
// n the colour `colour(n)` (16-bit red, green, blue); the cells stay taken
// while the probe is open. The number of cells taken.
int FillColormap(XProbe& probe, void (*colour)(unsigned long n, unsigned short rgb[3]));
// The colour of a cell of the default colormap.
bool CellColour(XProbe& probe, unsigned long pixel, unsigned short rgb[3]);

}  // namespace kvx::test
