// The status screen's colours, fonts and pictures on the X server: the
// palette allocated read-only (the nearest free cell when the colormap is
// full), the bold helvetica fonts measured for the cell grid, and the
// pictures read from "bitmaps/" beside the program. Runs once at start-up.

#include <cstring>
#include <vector>

#include "xconsole/framework/console_state.h"
#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_resources.h"
#include "xconsole/framework/trace.h"
#include "xconsole/framework/x_console.h"

#include <X11/StringDefs.h>
#include <X11/Xlib.h>

namespace kvx {

// AllocateColors fills this with one server pixel per palette index, in palette order; PixelOf in
// the status screen reads from it.
unsigned long g_PalettePixels[PaletteSize];
// Filled by LoadFontList. Each entry keeps its loaded XFontStruct open in Font.
std::vector<FontChoice> g_FontList;
PictureEntry g_Pictures[PictureCount];

namespace {

// These are the name, type and class that every warning from this file passes to XtAppWarningMsg
// for the message-database lookup; the format argument is the default text.
constexpr const char* ConverterType = "badValue";
constexpr const char* ConverterName = "cvtStringToPixel";
constexpr const char* ConverterClass = "XnConverterError";

void Warn(const char* format, const char* name) {
    // XtAppWarningMsg takes a non-const String array, hence the cast.
    String params[1] = {const_cast<String>(name)};
    Cardinal count = 1;
    XtAppWarningMsg(g_App, ConverterName, ConverterType, ConverterClass, format, params, &count);
}

bool AllocateEntry(Display* display, Colormap colormap, ColorEntry& entry) {
    XColor color{};
    color.red = entry.Color.Red;
    color.green = entry.Color.Green;
    color.blue = entry.Color.Blue;
    color.flags = DoRed | DoGreen | DoBlue;
    // Asks for a shared read-only cell for the 16-bit RGB. On failure it returns false and leaves
    // Pixel as it was.
    if (!XAllocColor(display, colormap, &color)) return false;
    entry.Pixel = color.pixel;
    return true;
}

}  // namespace

void AllocateColorTable(Widget widget, ColorEntry* table, int count) {
    Display* display = XtDisplay(widget);
    const int screen = DefaultScreen(display);
    Colormap colormap = 0;
    // If the widget reports no colormap, colormap stays 0 and the screen's default colormap is
    // used.
    XtVaGetValues(widget, XtNcolormap, &colormap, nullptr);
    if (!colormap) colormap = DefaultColormap(display, screen);
    const unsigned long black = BlackPixel(display, screen);
    const unsigned long white = WhitePixel(display, screen);

    bool all = true;
    for (int i = 0; i < count; ++i) {
        ColorEntry& entry = table[i];
        // A named entry takes its RGB from the server's colour database, and an unknown name
        // becomes white. Unnamed entries keep the RGB they came with.
        if (!entry.Name.empty()) {
            XColor exact{}, screenColor{};
            if (XLookupColor(display, colormap, entry.Name.c_str(), &exact, &screenColor)) {
                entry.Color = {exact.red, exact.green, exact.blue};
            } else {
                Warn("Color name \"%s\" is not defined", entry.Name.c_str());
                entry.Color = {65535, 65535, 65535};
            }
        }
        // The first pass tries every entry as it is and notes any failure; if every entry
        // succeeds, the function returns here.
        entry.Allocated = AllocateEntry(display, colormap, entry);
        if (!entry.Allocated) {
            all = false;
            if (!entry.Name.empty()) {
                Warn("Cannot allocate colormap entry for \"%s\" ... selecting best match",
                     entry.Name.c_str());
            }
        }
    }
    if (all) return;

    // A full colormap: read its cells and choose the nearest ones no entry holds.
    const int cellCount = DefaultVisual(display, screen)->map_entries;
    // Reads every cell of the default visual's colormap, with pixel i at index i, so PickBestCells
    // can compare the table's colours with those already in the map.
    std::vector<XColor> cells(static_cast<std::size_t>(cellCount > 0 ? cellCount : 0));
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    if (!cells.empty()) XQueryColors(display, colormap, cells.data(), cellCount);
    std::vector<PaletteColor> colors(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        colors[i] = {cells[i].red, cells[i].green, cells[i].blue};
    // The second pass below falls back to each entry's Best when allocation still fails.
    PickBestCells(table, count, colors, black, white);

    // The pixels won in the first pass are freed before the retry, so that pass's cells are not
    // left referenced twice.
    std::vector<unsigned long> taken = DistinctAllocatedPixels(table, count);
    if (!taken.empty())
        XFreeColors(display, colormap, taken.data(), static_cast<int>(taken.size()), 0);
    for (int i = 0; i < count; ++i) {
        ColorEntry& entry = table[i];
        entry.Allocated = AllocateEntry(display, colormap, entry);
        // Allocated stays false here, so this pixel is a borrowed existing cell rather than one
        // this entry owns.
        if (!entry.Allocated) entry.Pixel = entry.Best;
    }
}

void AllocateColors() {
    // AllocateColors leaves every entry unnamed and seeds it with the console palette's RGB, so
    // the colours are matched by value, never looked up by name.
    ColorEntry table[PaletteSize];
    for (int i = 0; i < PaletteSize; ++i) {
        table[i] = ColorEntry{};
        table[i].Color = g_ConsolePalette[i];
        table[i].Distance = -1;
    }
    AllocateColorTable(g_MainShell, table, PaletteSize);
    // Indexes match g_ConsolePalette.
    for (int i = 0; i < PaletteSize; ++i) g_PalettePixels[i] = table[i].Pixel;
    const unsigned long* p = g_PalettePixels;
    Trace("palette %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx %lx", p[0], p[1],
          p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
}

void LoadFontList(const char* pattern) {
    Display* display = XtDisplay(g_MainShell);
    int count = 0;
    // The server returns at most MaxFonts names that match the pattern; null means no font
    // matched.
    char** names = XListFonts(display, pattern, MaxFonts, &count);
    if (!names) {
        Trace("fonts 0 -");
        return;
    }
    for (int i = 0; i < count && g_FontList.size() < MaxFonts; ++i) {
        // Skips null names, names over 255 characters, names IsUsableFontName rejects and fonts
        // the server fails to load. Because g_FontList is global, the MaxFonts limit also counts
        // fonts kept by earlier calls.
        if (!names[i] || std::strlen(names[i]) > 255 || !IsUsableFontName(names[i])) continue;
        XFontStruct* font = XLoadQueryFont(display, names[i]);
        if (!font) continue;
        FontChoice entry{};
        entry.Name = names[i];
        // These are averages of the smallest and largest glyph metrics: widths 4 and 12 give
        // MeanWidth 8.
        entry.MeanRightBearing = (font->min_bounds.rbearing + font->max_bounds.rbearing) / 2;
        entry.Height = font->ascent + font->descent;
        entry.MeanWidth = (font->min_bounds.width + font->max_bounds.width) / 2;
        FontNameMetrics(names[i], entry.AverageWidth, entry.Resolution);
        // The font stays loaded inside the list entry; only the name array is freed below.
        entry.Font = font;
        g_FontList.push_back(entry);
    }
    XFreeFontNames(names);
    // The list is sorted again on every call, so fonts gathered from several patterns share one
    // order.
    SortFontList(g_FontList);
    Trace("fonts %zu %s", g_FontList.size(), g_FontList.empty() ? "-" : g_FontList[0].Name.c_str());
}

void LoadBitmaps() {
    LoadPictures(PictureDirectory(g_Settings.ProgramPath), g_Pictures);
    int loaded = 0;
    // A picture counts as loaded when its Pixels are non-empty.
    for (const PictureEntry& p : g_Pictures) loaded += p.Pixels.empty() ? 0 : 1;
    Trace("pictures %d", loaded);
}

void FreeBitmaps() {
    // A default entry has empty Pixels, so every picture then counts as not loaded.
    for (PictureEntry& p : g_Pictures) p = PictureEntry{};
}

}  // namespace kvx
