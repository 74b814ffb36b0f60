/*
 * Reads and writes the console's single-image 32 x 32, 16-colour icon. ParseIconFile checks the
 * reserved word, the size bytes of the first directory entry and the length, then takes the
 * palette, the 4-bit pixels and the 1-bit AND mask from the end of the file, turning its bottom-up
 * rows into top-down ones. BuildIconFile writes the directory, its entry and a 40-byte bitmap
 * header, then the same three tables the other way round. Both use the little-endian helpers and
 * the row sizes below.
 */
#include "xconsole/framework/icon_file.h"

#include <cstring>

namespace kvx {

namespace {

// Little-endian, low byte first: 0x1234 gives 34 12.
void PutU16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Low half first, so 22 is written as 16 00 00 00.
void PutU32(std::uint8_t* p, unsigned v) {
    PutU16(p, v & 0xFFFF);
    PutU16(p + 2, v >> 16);
}

// With IconSide 32 a row is 16 pixel bytes and 4 mask bytes, and rows follow each other with no
// gap.
constexpr std::size_t kRowPixelBytes = IconSide / 2;
constexpr std::size_t kRowMaskBytes = IconSide / 8;

}  // namespace

int ParseIconFile(const std::uint8_t* data, std::size_t size, IconImage& out) {
    // Zeroed first, so a failed parse leaves Width and Height at 0 and no stale pixels.
    std::memset(&out, 0, sizeof out);
    // Eight bytes cover data[6] and data[7]; null data counts as too short.
    if (!data || size < 8) return 3;
    if (data[0] != 0 || data[1] != 0) return 1;
    const int width = data[6];
    const int height = data[7];
    // Only the geometry this reader lays out correctly: mask rows of 4 bytes.
    if (width != IconSide || height != IconSide) return 2;
    // 64 + 512 + 128 = 704, so a file needs at least 712 bytes.
    const std::size_t image = IconPaletteBytes + IconPixelBytes + IconMaskBytes;
    if (size < 8 + image) return 3;
    // Anchored at the end, so no header size or offset field in the file is read.
    const std::uint8_t* mask = data + size - IconMaskBytes;
    const std::uint8_t* pixels = mask - IconPixelBytes;
    const std::uint8_t* palette = pixels - IconPaletteBytes;
    out.Width = width;
    out.Height = height;
    // Each palette entry is blue, green, red and an unread fourth byte.
    for (int c = 0; c < IconColours; ++c) {
        out.Blue[c] = palette[4 * c];
        out.Green[c] = palette[4 * c + 1];
        out.Red[c] = palette[4 * c + 2];
    }
    // Rows are stored bottom-up: the first row in the file is the bottom one.
    for (int row = 0; row < IconSide; ++row) {
        const int y = IconSide - 1 - row;
        const std::uint8_t* p = pixels + static_cast<std::size_t>(row) * kRowPixelBytes;
        const std::uint8_t* m = mask + static_cast<std::size_t>(row) * kRowMaskBytes;
        for (int x = 0; x < IconSide; ++x) {
            // The high nibble is the even (left) pixel: 0x3A gives x=0 index 3 and x=1 index 10.
            const std::uint8_t twin = p[x / 2];
            out.Pixel[y][x] = static_cast<std::uint8_t>(x % 2 == 0 ? twin >> 4 : twin & 0x0F);
            // Bit 7 is the leftmost: x=9 reads bit 6 of m[1].
            out.Transparent[y][x] = (m[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return 0;
}

void BuildIconFile(const IconImage& image, std::uint8_t (&out)[IconFileBytes]) {
    // Zeroing sets the reserved and unset header fields to 0 and clears the mask, which is only
    // OR-ed below.
    std::memset(out, 0, sizeof out);
    std::uint8_t* p = out;
    // Icon directory: reserved 0, type 1 (icon), one image.
    PutU16(p + 2, 1);
    PutU16(p + 4, 1);
    p += 6;
    // Its entry: 32 x 32, 16 colours, 1 plane, 4 bits, the image's size and place.
    p[0] = IconSide;
    p[1] = IconSide;
    p[2] = IconColours;
    PutU16(p + 4, 1);
    PutU16(p + 6, 4);
    // 766 - 22 = 744 bytes of image, which starts after the 6-byte directory and the 16-byte
    // entry.
    PutU32(p + 8, static_cast<unsigned>(IconFileBytes - 22));
    PutU32(p + 12, 22);
    p += 16;
    // Bitmap header: the height counts the image and its mask.
    PutU32(p, 40);
    PutU32(p + 4, IconSide);
    PutU32(p + 8, 2 * IconSide);
    PutU16(p + 12, 1);
    PutU16(p + 14, 4);
    // 512 pixel bytes plus 128 mask bytes.
    PutU32(p + 20, static_cast<unsigned>(IconPixelBytes + IconMaskBytes));
    PutU32(p + 32, IconColours);
    p += 40;
    for (int c = 0; c < IconColours; ++c) {
        p[4 * c] = image.Blue[c];
        p[4 * c + 1] = image.Green[c];
        p[4 * c + 2] = image.Red[c];
    }
    p += IconPaletteBytes;
    std::uint8_t* mask = p + IconPixelBytes;
    for (std::size_t row = 0; row < IconSide; ++row) {
        const std::size_t y = IconSide - 1 - row;
        for (std::size_t x = 0; x < IconSide; ++x) {
            // The mask keeps an index above 15 out of the neighbouring nibble.
            const std::uint8_t v = image.Pixel[y][x] & 0x0F;
            std::uint8_t& twin = p[row * kRowPixelBytes + x / 2];
            twin = static_cast<std::uint8_t>(x % 2 == 0 ? (twin & 0x0F) | (v << 4)
                                                        : (twin & 0xF0) | v);
            if (image.Transparent[y][x])
                mask[row * kRowMaskBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

}  // namespace kvx
