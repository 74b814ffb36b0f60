/*
 * Maps pictures and colours onto a fixed console palette and keeps the drawing state that goes
 * with it. NearestPaletteIndex and ColorDistance match 16-bit colours to palette entries, and
 * PickBestCells with its helpers chooses free colormap cells for a table of wanted colours. A
 * small stack saves foreground and background pairs, and popping one restores it through the hook
 * set by SetColorStackHook. Font names are split into X logical font description fields to filter
 * and sort fonts, and BMP pictures are read into palette indices or written back from them.
 */
#include "xconsole/framework/palette.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kvx {

// Channels are 16-bit; BMP colours are shifted into the high byte so they compare on the same
// scale.
const PaletteColor g_ConsolePalette[PaletteSize] = {
    {0, 0, 0},
    {0xBF00, 0, 0},
    {0, 0xBF00, 0},
    {0xBF00, 0xBF00, 0},
    {0, 0, 0xBF00},
    {0xBF00, 0, 0xBF00},
    {0, 0xBF00, 0xBF00},
    {0xBF00, 0xBF00, 0xBF00},
    {0x8000, 0x8000, 0x8000},
    {0xFF00, 0, 0},
    {0, 0xFF00, 0},
    {0xFF00, 0xFF00, 0},
    {0, 0, 0xFF00},
    {0xFF00, 0, 0xFF00},
    {0, 0xFF00, 0xFF00},
    {0xFF00, 0xFF00, 0xFF00},
};

// LoadPictures loads entry i into pictures[i], so this order is the pictures' index order.
const char* const g_PictureNames[PictureCount] = {
    "inpict.bmp",   "outpict.bmp",  "aifilter.bmp", "icharger.bmp", "acharger.bmp", "iinvert.bmp",
    "ainvert.bmp",  "iboost.bmp",   "aboost.bmp",   "ibuck.bmp",    "abuck.bmp",    "tzkchrg.bmp",
    "tzkdchrg.bmp", "tzkfloat.bmp", "tzkrest.bmp",  "chrg.bmp",     "dchrg.bmp",    "float.bmp",
    "arectify.bmp", "irectify.bmp", "digit0.bmp",   "digit1.bmp",   "digit2.bmp",   "digit3.bmp",
    "digit4.bmp",   "digit5.bmp",   "digit6.bmp",   "digit7.bmp",   "digit8.bmp",   "digit9.bmp",
    "digitP.bmp",   "runtime.bmp",  "load.bmp",     "iifilter.bmp", "aofilter.bmp", "iofilter.bmp",
    "abypass.bmp",  "ibypass.bmp",  "ibattery.bmp", "phase1.bmp",   "phase2.bmp",   "phase3.bmp",
    "volts.bmp",    "ups.bmp",      "segment.bmp",  "comp.bmp",
};

// Euclidean distance over the three channels, computed in 64-bit integers because a difference of
// 65535 squares to about 4.3e9, which would overflow 32 bits. Black to {0xBF00,0,0} is 48896.
double ColorDistance(const PaletteColor& a, const PaletteColor& b) {
    const std::int64_t dr = static_cast<std::int64_t>(a.Red) - b.Red;
    const std::int64_t dg = static_cast<std::int64_t>(a.Green) - b.Green;
    const std::int64_t db = static_cast<std::int64_t>(a.Blue) - b.Blue;
    const std::uint64_t sum = static_cast<std::uint64_t>(dr * dr + dg * dg + db * db);
    return std::sqrt(static_cast<double>(sum));
}

int NearestPaletteIndex(const PaletteColor& c) {
    int best = 0;
    double bestDistance = ColorDistance(c, g_ConsolePalette[0]);
    // The strict comparison keeps the lower index on a tie.
    for (int i = 1; i < PaletteSize; ++i) {
        const double d = ColorDistance(c, g_ConsolePalette[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool IsPixelTaken(const ColorEntry* table, int count, unsigned long pixel) {
    for (int i = 0; i < count; ++i) {
        if (table[i].Allocated && table[i].Pixel == pixel) return true;
    }
    return false;
}

// For each wanted colour, a cell qualifies only when its pixel is not allocated in the table and
// it is either nearer than black or black itself; the nearest qualifying cell wins. An entry with
// no candidate keeps Distance -1 and whitePixel as Best. Cell indices serve as pixel values
// throughout.
void PickBestCells(ColorEntry* table, int count, const std::vector<PaletteColor>& cells,
                   unsigned long blackPixel, unsigned long whitePixel) {
    PaletteColor black{0, 0, 0};
    // A blackPixel outside the cells falls back to pure black.
    if (blackPixel < cells.size()) black = cells[blackPixel];
    for (int e = 0; e < count; ++e) {
        ColorEntry& entry = table[e];
        entry.Distance = -1;
        entry.Best = whitePixel;
        const double toBlack = ColorDistance(entry.Color, black);
        for (std::size_t cell = 0; cell < cells.size(); ++cell) {
            if (IsPixelTaken(table, count, cell)) continue;
            const PaletteColor& c = cells[cell];
            const double d = ColorDistance(entry.Color, c);
            const bool isBlack = c.Red == black.Red && c.Green == black.Green &&
                                 c.Blue == black.Blue;
            // A wanted black has toBlack 0, so only the black cell can qualify for it.
            if (!(d < toBlack || isBlack)) continue;
            if (entry.Distance < 0 || d < entry.Distance) {
                entry.Distance = d;
                entry.Best = cell;
            }
        }
    }
}

// Keeps first-seen order; a pixel shared by several allocated entries appears once.
std::vector<unsigned long> DistinctAllocatedPixels(const ColorEntry* table, int count) {
    std::vector<unsigned long> pixels;
    for (int i = 0; i < count; ++i) {
        if (!table[i].Allocated) continue;
        bool seen = false;
        for (unsigned long p : pixels) seen = seen || p == table[i].Pixel;
        if (!seen) pixels.push_back(table[i].Pixel);
    }
    return pixels;
}

// ---- Colour stack ----------------------------------------------------------

namespace {

struct ColorPair {
    int Foreground, Background;
};
ColorPair g_colorStack[ColorStackDepth];
int g_colorDepth = 0;
ColorPair g_currentColors{ColBlack, ColWhite};
SetColorFn g_restoreColors = nullptr;

}  // namespace

void SetColorStackHook(SetColorFn restore) { g_restoreColors = restore; }

// Whoever sets colours must report them here, because PushColor saves this pair and not what the
// display shows.
void NoteCurrentColors(int foreground, int background) {
    g_currentColors = {foreground, background};
}

// A push onto a full stack is dropped, and the matching pop then restores an older pair.
void PushColor() {
    if (g_colorDepth >= ColorStackDepth) return;
    g_colorStack[g_colorDepth++] = g_currentColors;
}

// An empty stack makes this a no-op; otherwise the saved pair becomes current and is applied when
// a hook is set.
void PopColor() {
    if (g_colorDepth <= 0) return;
    const ColorPair pair = g_colorStack[--g_colorDepth];
    g_currentColors = pair;
    if (g_restoreColors) g_restoreColors(pair.Foreground, pair.Background);
}

int ColorStackCount() { return g_colorDepth; }

// Resets without calling the restore hook.
void ResetColorStack() {
    g_colorDepth = 0;
    g_currentColors = {ColBlack, ColWhite};
}

// ---- Fonts -----------------------------------------------------------------

int SplitFontName(const char* name, std::string (&fields)[XlfdFields]) {
    for (auto& f : fields) f.clear();
    if (!name) return 0;
    // Everything before the first dash is skipped, and a name without a dash yields no fields.
    // "-a-b" gives "a" and "b" and returns 2, so callers compare the count with XlfdFields to know
    // the name is complete.
    const char* p = std::strchr(name, '-');
    if (!p) return 0;
    ++p;
    int n = 0;
    while (n < XlfdFields) {
        const char* dash = std::strchr(p, '-');
        // The last field also stops at a further dash, so extra dashes never spill into it.
        if (!dash || n == XlfdFields - 1) {
            // The last field runs to the end (or to a further dash).
            fields[n++] = dash ? std::string(p, dash) : std::string(p);
            break;
        }
        fields[n++] = std::string(p, dash);
        p = dash + 1;
    }
    return n;
}

namespace {

// A whole decimal number, else -1.
int FieldNumber(const std::string& field) {
    // At most six digits, so the value stays below a million and fits an int; signs, spaces and
    // empty fields give -1.
    if (field.empty() || field.size() > 6) return -1;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool IsUsableFontName(const char* name) {
    std::string f[XlfdFields];
    if (SplitFontName(name, f) != XlfdFields) return false;
    // With the leading dash skipped, fields 2 and 3 are the weight and slant, 12 and 13 the
    // charset registry and encoding, and 11 the average width.
    if (f[2] != "bold" || f[3] != "r") return false;
    if (f[12].find("iso") == std::string::npos || f[13] != "1") return false;
    return FieldNumber(f[11]) > 0;
}

// Nothing is validated here; a missing or non-numeric width or resolution gives 0.
void FontNameMetrics(const char* name, int& averageWidth, int& resolution) {
    std::string f[XlfdFields];
    SplitFontName(name, f);
    averageWidth = FieldNumber(f[11]);
    resolution = FieldNumber(f[9]);
    if (averageWidth < 0) averageWidth = 0;
    if (resolution < 0) resolution = 0;
}

// Repeats passes until none swaps: widest average width first, then higher resolution, with equal
// pairs keeping their order.
void SortFontList(std::vector<FontChoice>& fonts) {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < fonts.size(); ++i) {
            const FontChoice& a = fonts[i];
            const FontChoice& b = fonts[i + 1];
            const bool after = a.AverageWidth < b.AverageWidth ||
                               (a.AverageWidth == b.AverageWidth && a.Resolution < b.Resolution);
            if (after) {
                std::swap(fonts[i], fonts[i + 1]);
                swapped = true;
            }
        }
    }
}

// ---- Pictures --------------------------------------------------------------

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rows are padded to 4 bytes: 10 pixels of 4 bits need 40 bits, and (40 + 31) / 32 * 4 = 8 bytes.
std::size_t RowBytes(std::size_t width, std::size_t bits) { return (width * bits + 31) / 32 * 4; }

// Pixel x of a row whose pixels take `bits` each, the first in the most
// significant bits of a byte.
std::size_t PixelByte(std::size_t x, std::size_t bits) { return x * bits / 8; }
// At 4 bits, pixel 2 is the high nibble of byte 1 (shift 4) and pixel 3 its low nibble (shift 0).
unsigned PixelShift(std::size_t x, std::size_t bits) {
    return static_cast<unsigned>(8 - bits - (x * bits) % 8);
}

}  // namespace

// out is reset first, so any failure leaves an empty picture next to the returned code. Offsets
// 14, 18, 22, 28 and 30 hold the info header size (40 required), width, height, bit depth and
// compression.
int ParseBmp(const std::uint8_t* data, std::size_t size, PictureEntry& out) {
    out = PictureEntry{};
    if (!data || size < BmpHeaderBytes) return BmpShort;
    if (data[0] != 'B' || data[1] != 'M' || Le32(data + 14) != 40) return BmpNotBmp;
    const std::uint32_t width = Le32(data + 18);
    const std::uint32_t height = Le32(data + 22);  // a top-down file's is negative: too large
    const std::size_t bits = Le16(data + 28);
    if (bits != 1 && bits != 4 && bits != 8) return BmpBadDepth;
    if (Le32(data + 30) != 0) return BmpCompressed;
    if (width < 1 || width > 255 || height < 1 || height > 255) return BmpBadSize;
    const std::size_t w = width, h = height;
    // A full colour table of 1 << bits entries is assumed, with the pixel rows right after it; a
    // 10 by 10 picture at 4 bits needs BmpHeaderBytes + 16 * 4 + 8 * 10 bytes.
    const std::size_t colors = std::size_t{1} << bits;
    const std::size_t rowBytes = RowBytes(w, bits);
    const std::size_t need = BmpHeaderBytes + colors * 4 + rowBytes * h;
    if (size < need) return BmpShort;

    std::uint8_t mapped[256];
    for (std::size_t i = 0; i < colors; ++i) {
        const std::uint8_t* q = data + BmpHeaderBytes + i * 4;
        // Table entries are stored blue, green, red, then a reserved byte.
        const PaletteColor c{static_cast<std::uint16_t>(q[2] << 8),
                             static_cast<std::uint16_t>(q[1] << 8),
                             static_cast<std::uint16_t>(q[0] << 8)};
        mapped[i] = static_cast<std::uint8_t>(NearestPaletteIndex(c));
    }
    const std::uint8_t* rows = data + BmpHeaderBytes + colors * 4;
    out.Width = static_cast<int>(w);
    out.Height = static_cast<int>(h);
    out.PaletteColors = static_cast<int>(colors);
    out.Pixels.assign(w * h, 0);
    const unsigned mask = (1u << bits) - 1;
    for (std::size_t y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so picture row 0 is the file's last row.
        const std::uint8_t* row = rows + rowBytes * (h - 1 - y);
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned index = (unsigned{row[PixelByte(x, bits)]} >> PixelShift(x, bits)) &
                                   mask;
            out.Pixels[y * w + x] = mapped[index];
        }
    }
    return BmpOk;
}

// Bad sizes or depths give an empty vector. The header gets the file size at 2, the pixel offset
// at 10, one plane at 26, the depth at 28, the image size at 34 and the colours used at 46.
std::vector<std::uint8_t> BuildBmp(int width, int height, int bits,
                                   const std::vector<PaletteColor>& palette,
                                   const std::vector<std::uint8_t>& indices) {
    if (width < 1 || height < 1 || (bits != 1 && bits != 4 && bits != 8)) return {};
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t b = static_cast<std::size_t>(bits);
    const std::size_t colors = std::size_t{1} << b;
    const std::size_t rowBytes = RowBytes(w, b);
    const std::size_t pixelsAt = BmpHeaderBytes + colors * 4;
    std::vector<std::uint8_t> out(pixelsAt + rowBytes * h, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));
    Put32(out, 10, static_cast<std::uint32_t>(pixelsAt));
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<std::uint32_t>(w));
    Put32(out, 22, static_cast<std::uint32_t>(h));
    out[26] = 1;
    out[28] = static_cast<std::uint8_t>(b);
    Put32(out, 34, static_cast<std::uint32_t>(rowBytes * h));
    Put32(out, 46, static_cast<std::uint32_t>(colors));
    // Palette entries that `palette` does not supply stay zero.
    for (std::size_t i = 0; i < colors && i < palette.size(); ++i) {
        std::uint8_t* q = &out[BmpHeaderBytes + i * 4];
        q[0] = static_cast<std::uint8_t>(palette[i].Blue >> 8);
        q[1] = static_cast<std::uint8_t>(palette[i].Green >> 8);
        q[2] = static_cast<std::uint8_t>(palette[i].Red >> 8);
    }
    const unsigned mask = (1u << b) - 1;
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = &out[pixelsAt + rowBytes * (h - 1 - y)];
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t at = y * w + x;
            // Indices are masked to the depth, missing ones count as 0, and their bits are ORed
            // into the zeroed buffer.
            const unsigned index = at < indices.size() ? (indices[at] & mask) : 0;
            std::uint8_t& byte = row[PixelByte(x, b)];
            byte = static_cast<std::uint8_t>(byte | index << PixelShift(x, b));
        }
    }
    return out;
}

// Keeps the program path up to and including its last slash; a path without one gives the relative
// "bitmaps/".
std::string PictureDirectory(const char* programPath) {
    std::string dir;
    if (programPath) {
        const char* slash = std::strrchr(programPath, '/');
        if (slash) dir.assign(programPath, slash + 1);
    }
    return dir + "bitmaps/";
}

// Every entry is reset first, so a missing, oversized or unparsable file leaves that picture
// empty.
void LoadPictures(const std::string& dir, PictureEntry (&pictures)[PictureCount]) {
    constexpr std::size_t MaxFileBytes = 1 << 20;
    for (int i = 0; i < PictureCount; ++i) {
        pictures[i] = PictureEntry{};
        std::ifstream in(dir + g_PictureNames[i], std::ios::binary);
        if (!in) continue;
        std::vector<std::uint8_t> bytes;
        char buffer[4096];
        // Reading stops once more than 1 MiB has arrived, and such a file is skipped whole.
        while (in && bytes.size() <= MaxFileBytes) {
            in.read(buffer, sizeof buffer);
            bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        }
        if (bytes.size() > MaxFileBytes) continue;
        ParseBmp(bytes.data(), bytes.size(), pictures[i]);
    }
}

// Counts pairs a < b of palette indices, skipping any pair that includes ColDarkBlue, and returns
// the index-th pair; an index beyond the last pair leaves black and white.
void TestPictureColors(int index, int& left, int& right) {
    left = ColBlack;
    right = ColWhite;
    int n = 0;
    for (int a = 0; a < PaletteSize; ++a) {
        for (int b = a + 1; b < PaletteSize; ++b) {
            if (a == ColDarkBlue || b == ColDarkBlue) continue;
            if (n++ == index) {
                left = a;
                right = b;
                return;
            }
        }
    }
}

}  // namespace kvx
