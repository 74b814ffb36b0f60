// The console's icon file: a single-image 32 x 32, 16-colour icon (".ico")
// with its AND mask. The reader takes the image from the end of the file
// as that format lays it out, and checks every size against the file's
// length before it reads a byte.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int IconSide = 32;
constexpr int IconColours = 16;
constexpr std::size_t IconPaletteBytes = IconColours * 4;
constexpr std::size_t IconPixelBytes = IconSide * IconSide / 2;
constexpr std::size_t IconMaskBytes = IconSide * IconSide / 8;
constexpr std::size_t IconHeaderBytes = 6 + 16 + 40;  // directory, its entry, bitmap header
constexpr std::size_t IconFileBytes =
    IconHeaderBytes + IconPaletteBytes + IconPixelBytes + IconMaskBytes;

struct IconImage {
    int Width;
    int Height;
    std::uint8_t Red[IconColours], Green[IconColours], Blue[IconColours];
    std::uint8_t Pixel[IconSide][IconSide];  // palette index, row 0 at the top
    bool Transparent[IconSide][IconSide];    // AND mask bit set
};

// 0 when `data` holds an icon the console can show; else a non-zero reason
// (1 reserved word not 0, 2 size other than 32 x 32, 3 file too short).
int ParseIconFile(const std::uint8_t* data, std::size_t size, IconImage& out);

// The file bytes of a 32 x 32 icon: the writer of the build's icon asset.
void BuildIconFile(const IconImage& image, std::uint8_t (&out)[IconFileBytes]);

}  // namespace kvx
