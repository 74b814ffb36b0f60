// Build tool: turns the console's text picture (xconsole/assets/*.icon.txt)
// into the icon file the console loads beside itself.
//
//   kvx_make_icon PICTURE.icon.txt OUT.ico
//
// Exit status 0, or 1 with a message naming the line at fault.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "xconsole/framework/icon_file.h"

using namespace kvx;

namespace {

// Maps one hex digit in either case to 0-15 and anything else to -1; it reads both the palette
// index and each pixel.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Fail(const char* path, int line, const char* why) {
    std::fprintf(stderr, "kvx_make_icon: %s:%d: %s\n", path, line, why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvx_make_icon PICTURE.icon.txt OUT.ico\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) return Fail(argv[1], 0, "cannot open");
    IconImage image;
    // Zeroing first leaves every pixel at index 0 and not transparent until a picture row sets it.
    std::memset(&image, 0, sizeof image);
    image.Width = image.Height = IconSide;
    // A line of text before the first section header is an error; a header may appear again to
    // switch back.
    enum { None, Palette, Picture } section = None;
    bool havePalette[IconColours] = {};
    int rows = 0;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        if (line == "palette") {
            section = Palette;
            continue;
        }
        if (line == "picture") {
            section = Picture;
            continue;
        }
        if (section == Palette) {
            unsigned rgb = 0;
            char index = 0;
            // The first character is the index and up to six hex digits follow, so "a ff8000"
            // gives index 10 with red 0xff, green 0x80, blue 0x00.
            if (std::sscanf(line.c_str(), "%c %6x", &index, &rgb) != 2 || HexDigit(index) < 0)
                return Fail(argv[1], number, "palette lines are \"index rrggbb\"");
            const int c = HexDigit(index);
            image.Red[c] = static_cast<std::uint8_t>(rgb >> 16);
            image.Green[c] = static_cast<std::uint8_t>(rgb >> 8);
            image.Blue[c] = static_cast<std::uint8_t>(rgb);
            // A repeated index overwrites the earlier colour and still counts as present.
            havePalette[c] = true;
        } else if (section == Picture) {
            // Rows carry over if "picture" appears again, so a second picture section continues
            // the first.
            if (rows >= IconSide) return Fail(argv[1], number, "more than 32 rows");
            if (line.size() != static_cast<std::size_t>(IconSide))
                return Fail(argv[1], number, "a row has 32 characters");
            for (int x = 0; x < IconSide; ++x) {
                const char ch = line[static_cast<std::size_t>(x)];
                if (ch == '.') {
                    // A transparent pixel keeps index 0 from the zeroing above.
                    image.Transparent[rows][x] = true;
                    continue;
                }
                const int c = HexDigit(ch);
                if (c < 0) return Fail(argv[1], number, "a pixel is a hex digit or '.'");
                image.Pixel[rows][x] = static_cast<std::uint8_t>(c);
            }
            ++rows;
        } else {
            return Fail(argv[1], number, "text before \"palette\"");
        }
    }
    // Here number is the last line read, so these messages point at the end of the file.
    if (rows != IconSide) return Fail(argv[1], number, "the picture needs 32 rows");
    for (const bool have : havePalette)
        if (!have) return Fail(argv[1], number, "the palette needs all 16 colours");
    std::uint8_t file[IconFileBytes];
    BuildIconFile(image, file);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file), sizeof file);
    // This one check catches both a failed open and a failed write.
    if (!out) return Fail(argv[2], 0, "cannot write");
    return 0;
}
