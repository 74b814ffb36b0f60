// Build tool: turns the status screen's text pictures
// (xconsole/assets/*.pictures.txt) into the BMP files the console reads
// from "bitmaps/" beside itself, laid out exactly as its reader takes them.
//
//   kvx_make_pictures OUTDIR PICTURES.txt...
//   kvx_make_pictures --test-set OUTDIR PICTURES.txt...
//
// The test set has every picture at its own size and depth, its left half
// in one colour and its right half in another, the pair unique to the
// picture's index (TestPictureColors), so a pixel probe on the screen tells
// which picture is drawn. A two-colour picture is left half 0, right half 1
// (the screen's foreground and background).
//
// Exit status 0, or 1 with a message naming the line at fault.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xconsole/framework/palette.h"

using namespace kvx;

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int Fail(const std::string& path, int line, const char* why) {
    std::fprintf(stderr, "kvx_make_pictures: %s:%d: %s\n", path.c_str(), line, why);
    return 1;
}

struct Picture {
    std::string Name;
    int Bits = 0;
    int Line = 0;
    std::vector<std::string> Rows;
};

bool IsKnownName(const std::string& name) {
    for (const char* known : g_PictureNames)
        if (name + ".bmp" == known) return true;
    return false;
}

bool g_testSet = false;

int PictureIndex(const std::string& name) {
    for (int i = 0; i < PictureCount; ++i)
        if (name + ".bmp" == g_PictureNames[i]) return i;
    return -1;
}

// The test set's look of a picture: two halves.
void MakeTestPicture(Picture& p) {
    int left = 0, right = 15;
    if (p.Bits != 1) TestPictureColors(PictureIndex(p.Name), left, right);
    const std::size_t width = p.Rows[0].size();
    const char hex[] = "0123456789abcdef";
    for (std::string& row : p.Rows) {
        row.assign(width, hex[right]);
        for (std::size_t x = 0; x < width / 2 + width % 2; ++x) row[x] = hex[left];
    }
}

int Write(const std::string& dir, const std::string& path, Picture p) {
    if (p.Rows.empty()) return Fail(path, p.Line, "picture without rows");
    const std::size_t width = p.Rows[0].size();
    if (width < 1 || width > 255 || p.Rows.size() > 255)
        return Fail(path, p.Line, "sides must be 1-255");
    if (g_testSet) MakeTestPicture(p);
    std::vector<std::uint8_t> indices;
    for (const std::string& row : p.Rows) {
        if (row.size() != width) return Fail(path, p.Line, "rows of different widths");
        for (char c : row) {
            const int v = HexDigit(c);
            if (v < 0) return Fail(path, p.Line, "pixels are hex digits 0-f");
            if (p.Bits == 1 && v != 0 && v != 15)
                return Fail(path, p.Line, "a two-colour picture takes only 0 and f");
            indices.push_back(static_cast<std::uint8_t>(p.Bits == 1 ? (v ? 1 : 0) : v));
        }
    }
    std::vector<PaletteColor> palette;
    if (p.Bits == 1) {
        palette = {g_ConsolePalette[ColBlack], g_ConsolePalette[ColWhite]};
    } else {
        palette.assign(g_ConsolePalette, g_ConsolePalette + PaletteSize);
    }
    const std::vector<std::uint8_t> file = BuildBmp(static_cast<int>(width),
                                                    static_cast<int>(p.Rows.size()), p.Bits,
                                                    palette, indices);
    std::ofstream out(dir + "/" + p.Name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) return Fail(path, p.Line, "cannot write the picture");
    return 0;
}

int Convert(const std::string& dir, const std::string& path) {
    std::ifstream in(path);
    if (!in) return Fail(path, 0, "cannot open");
    Picture current;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line[0] == '#') continue;
        if (line.rfind("picture ", 0) == 0) {
            if (!current.Name.empty() && Write(dir, path, current) != 0) return 1;
            current = Picture{};
            std::istringstream words(line.substr(8));
            words >> current.Name >> current.Bits;
            current.Line = number;
            if (!IsKnownName(current.Name)) return Fail(path, number, "no picture of that name");
            if (current.Bits != 1 && current.Bits != 4)
                return Fail(path, number, "bits are 1 or 4");
            continue;
        }
        if (line.empty()) continue;
        if (current.Name.empty()) return Fail(path, number, "rows before a picture line");
        current.Rows.push_back(line);
    }
    if (!current.Name.empty()) return Write(dir, path, current);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--test-set") {
        g_testSet = true;
        first = 2;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: kvx_make_pictures [--test-set] OUTDIR PICTURES.txt...\n");
        return 1;
    }
    for (int i = first + 1; i < argc; ++i)
        if (Convert(argv[first], argv[i]) != 0) return 1;
    return 0;
}
