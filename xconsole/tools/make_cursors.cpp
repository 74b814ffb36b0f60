// Build tool: turns the text cursors (xconsole/assets/cursors.xbm.txt) into
// the X bitmap files the console reads from "bitmaps/" beside itself.
//
//   kvx_make_cursors OUTDIR CURSORS.txt
//
// Exit status 0, or 1 with a message naming the line at fault.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One cursor as read: name and hot spot from its "cursor" header, Line the header's line number
// for later messages, Rows its '#'/'.' rows, all as wide as the first.
struct Bitmap {
    std::string Name;
    int HotX = 0, HotY = 0, Line = 0;
    std::vector<std::string> Rows;
};

// Prints the file, line (0 when none applies) and reason, and returns 1 so main can return it as
// the exit status.
int Fail(const std::string& path, int line, const char* why) {
    std::fprintf(stderr, "kvx_make_cursors: %s:%d: %s\n", path.c_str(), line, why);
    return 1;
}

// XBM: rows padded to whole bytes, least significant bit leftmost.
bool WriteXbm(const std::string& dir, const Bitmap& b) {
    // The file is named with a ".bmp" suffix though it holds XBM text.
    const std::string path = dir + "/" + b.Name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const int width = static_cast<int>(b.Rows[0].size());
    const int height = static_cast<int>(b.Rows.size());
    std::fprintf(f, "#define %s_width %d\n#define %s_height %d\n", b.Name.c_str(), width,
                 b.Name.c_str(), height);
    std::fprintf(f, "#define %s_x_hot %d\n#define %s_y_hot %d\n", b.Name.c_str(), b.HotX,
                 b.Name.c_str(), b.HotY);
    std::fprintf(f, "static unsigned char %s_bits[] = {", b.Name.c_str());
    int n = 0;
    for (const std::string& row : b.Rows) {
        // Each row takes ceil(width / 8) bytes: a 10-wide row gives two, the second holding only
        // bits 0 and 1. The row "#.#" yields 0x05.
        for (int x = 0; x < width; x += 8) {
            unsigned value = 0;
            for (int bit = 0; bit < 8 && x + bit < width; ++bit)
                if (row[static_cast<std::size_t>(x + bit)] == '#') value |= 1u << bit;
            // A comma goes before every value but the first, and every twelfth value starts a new
            // indented line.
            std::fprintf(f, "%s%s0x%02x", n ? "," : "", n % 12 == 0 ? "\n   " : " ", value);
            ++n;
        }
    }
    std::fprintf(f, "};\n");
    // fclose's result counts, so a failed final flush reports the write as failed.
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvx_make_cursors OUTDIR CURSORS.txt\n");
        return 1;
    }
    const std::string dir = argv[1], path = argv[2];
    std::ifstream in(path);
    if (!in) return Fail(path, 0, "cannot read");
    std::vector<Bitmap> bitmaps;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Comments: "#" alone or "# " and text (a row has no blank).
        if (line.empty() || line == "#" || line.rfind("# ", 0) == 0) continue;
        // "cursor NAME X Y" starts a new bitmap; the rows that follow belong to it until the next
        // header.
        if (line.rfind("cursor ", 0) == 0) {
            Bitmap b;
            std::istringstream words(line.substr(7));
            if (!(words >> b.Name >> b.HotX >> b.HotY)) return Fail(path, number, "bad header");
            b.Line = number;
            bitmaps.push_back(b);
            continue;
        }
        if (bitmaps.empty()) return Fail(path, number, "row before a header");
        if (line.find_first_not_of("#.") != std::string::npos)
            return Fail(path, number, "rows hold only '#' and '.'");
        Bitmap& b = bitmaps.back();
        // A bitmap's first row fixes its width for every later row.
        if (!b.Rows.empty() && line.size() != b.Rows[0].size())
            return Fail(path, number, "rows of unequal width");
        b.Rows.push_back(line);
    }
    // Checks and writes bitmaps in file order; the first failure stops the run, and files already
    // written stay in place.
    for (const Bitmap& b : bitmaps) {
        if (b.Rows.empty()) return Fail(path, b.Line, "no rows");
        // The hot spot must be a pixel of the bitmap: 0 ≤ x < width and 0 ≤ y < height.
        if (b.HotX < 0 || b.HotY < 0 || b.HotX >= static_cast<int>(b.Rows[0].size()) ||
            b.HotY >= static_cast<int>(b.Rows.size()))
            return Fail(path, b.Line, "hot spot outside");
        if (!WriteXbm(dir, b)) return Fail(path, b.Line, "cannot write");
    }
    return 0;
}
