// The status screen's colours, fonts and pictures, the parts that run
// without a display: the 16-colour palette and the nearest-colour rules,
// the stack of drawing colours, the filter and order of the font list, and
// the reader of the BMP pictures (every size checked against the file's
// length before a byte is read).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvx {

constexpr int PaletteSize = 16;

struct PaletteColor {
    std::uint16_t Red, Green, Blue;
};

extern const PaletteColor g_ConsolePalette[PaletteSize];

enum PaletteIndex {
    ColBlack = 0,
    ColDarkRed,
    ColDarkGreen,
    ColDarkYellow,
    ColDarkBlue,
    ColDarkMagenta,
    ColDarkCyan,
    ColLightGray,
    ColDarkGray,
    ColRed,
    ColGreen,
    ColYellow,
    ColBlue,
    ColMagenta,
    ColCyan,
    ColWhite,
};

// The Euclidean distance over 16-bit components; the sum of squares needs
// 64 bits (three times 65535 squared does not fit in 32).
double ColorDistance(const PaletteColor& a, const PaletteColor& b);

// The palette index nearest to a colour, the first of equal distances.
int NearestPaletteIndex(const PaletteColor& c);

// One entry of a colour table handed to the server's allocation.
struct ColorEntry {
    std::string Name;  // looked up on the server when not empty
    PaletteColor Color;
    unsigned long Pixel;
    bool Allocated;
    double Distance;  // of the best cell, -1 when none
    unsigned long Best;
};

bool IsPixelTaken(const ColorEntry* table, int count, unsigned long pixel);

// The fallback over a full colormap: for every entry the nearest cell that
// no allocated entry holds and that is nearer to the entry than the black
// pixel's cell is (or is that black colour itself); the white pixel when
// none qualifies. `cells[i]` is the colour of cell i.
void PickBestCells(ColorEntry* table, int count, const std::vector<PaletteColor>& cells,
                   unsigned long blackPixel, unsigned long whitePixel);

// The distinct allocated pixels of a table, each once: what to free.
std::vector<unsigned long> DistinctAllocatedPixels(const ColorEntry* table, int count);

// The stack of drawing colours (foreground, background palette indices).
constexpr int ColorStackDepth = 50;
using SetColorFn = void (*)(int foreground, int background);
void SetColorStackHook(SetColorFn restore);
void NoteCurrentColors(int foreground, int background);
void PushColor();
void PopColor();
int ColorStackCount();
void ResetColorStack();

// Fonts: the 14 fields of an XLFD name, and whether the status screen can
// use the font (bold, roman, ISO 8859-1, a fixed size).
constexpr int XlfdFields = 14;
int SplitFontName(const char* name, std::string (&fields)[XlfdFields]);
bool IsUsableFontName(const char* name);

struct FontChoice {
    std::string Name;
    int MeanRightBearing;
    int Height;
    int MeanWidth;
    int AverageWidth;
    int Resolution;
    void* Font;  // the loaded XFontStruct, owned by the toolkit side
};
constexpr int MaxFonts = 200;
// Largest average width first, then largest resolution; equal entries
// keep their order.
void SortFontList(std::vector<FontChoice>& fonts);
// A usable name's average width and vertical resolution.
void FontNameMetrics(const char* name, int& averageWidth, int& resolution);

// Pictures.
constexpr int PictureCount = 46;
extern const char* const g_PictureNames[PictureCount];

struct PictureEntry {
    int Width = 0;
    int Height = 0;
    int PaletteColors = 0;             // 2, 16 or 256
    std::vector<std::uint8_t> Pixels;  // palette index per pixel, top row first
};

constexpr std::size_t BmpHeaderBytes = 54;

// 0 when `data` holds a picture the console reads (1, 4 or 8 bits, no
// compression, sides 1-255, header, palette and rows all inside the file);
// else a non-zero reason and `out` left empty.
enum BmpResult { BmpOk = 0, BmpShort, BmpNotBmp, BmpBadDepth, BmpCompressed, BmpBadSize };
int ParseBmp(const std::uint8_t* data, std::size_t size, PictureEntry& out);

// The bytes of a BMP the reader takes: `indices` are file palette indices,
// top row first; `palette` has 1 << bits entries.
std::vector<std::uint8_t> BuildBmp(int width, int height, int bits,
                                   const std::vector<PaletteColor>& palette,
                                   const std::vector<std::uint8_t>& indices);

// The test pictures' two colours for picture `index`: distinct pairs of
// palette colours, never the screen's dark blue.
void TestPictureColors(int index, int& left, int& right);

// "<dir of the program>bitmaps/": empty directory for a bare program name.
std::string PictureDirectory(const char* programPath);

// Reads all pictures from `dir`; missing or unreadable files stay empty.
void LoadPictures(const std::string& dir, PictureEntry (&pictures)[PictureCount]);

}  // namespace kvx
