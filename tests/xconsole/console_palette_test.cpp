// The status screen's palette, colour stack, font filter, picture reader
// and cell grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "xconsole/framework/palette.h"
#include "xconsole/framework/screen_grid.h"

using namespace kvx;

namespace {

// Each 8-bit component goes into the high byte of the 16-bit one, so 0xC0 becomes 0xC000 and the
// low byte stays zero.
PaletteColor Bytes(int r, int g, int b) {
    return {static_cast<std::uint16_t>(r << 8), static_cast<std::uint16_t>(g << 8),
            static_cast<std::uint16_t>(b << 8)};
}

// ---- Palette -----------------------------------------------------------------

TEST(ConsolePalette, FileColoursMapToTheNearestPaletteEntry) {
    // One colour in file bytes and the palette index NearestPaletteIndex must pick for it.
    struct Case {
        int R, G, B, Want;
    } cases[] = {
        {0, 0, 0, ColBlack},
        {0xFF, 0, 0, ColRed},
        {0xC0, 0, 0, ColDarkRed},
        {0x80, 0x80, 0x80, ColDarkGray},
        {0xC0, 0xC0, 0xC0, ColLightGray},
        {0xFF, 0xFF, 0xFF, ColWhite},
        {0, 0x50, 0, ColBlack},  // 0x5000 is nearer 0 than 0xBF00
        {0, 0xA0, 0, ColDarkGreen},
        {0x20, 0x20, 0xF0, ColBlue},
        {0xFF, 0xFF, 0x10, ColYellow},
    };
    for (const Case& c : cases) {
        // The streamed components name the failing case in the test output.
        EXPECT_EQ(NearestPaletteIndex(Bytes(c.R, c.G, c.B)), c.Want)
            << c.R << " " << c.G << " " << c.B;
    }
    // The largest distance does not overflow: three full components.
    EXPECT_NEAR(ColorDistance({0, 0, 0}, {65535, 65535, 65535}), 65535.0 * std::sqrt(3.0), 0.01);
}

// The last argument of PickBestCells is the pixel used when no cell is free, as the lone case
// shows with 7; entries already allocated keep their pixel and also block that cell for the
// others.
TEST(ConsolePalette, FullColormapFallbackSkipsTakenCellsAndFallsBackToWhite) {
    // Cells: 0 black, 1 white, 2 pure red, 3 a dark red, 4 blue.
    std::vector<PaletteColor> cells = {Bytes(0, 0, 0), Bytes(0xFF, 0xFF, 0xFF), Bytes(0xFF, 0, 0),
                                       Bytes(0xA0, 0, 0), Bytes(0, 0, 0xFF)};
    // Value-initialised, so every entry starts unallocated at pixel 0.
    ColorEntry table[4] = {};
    table[0].Color = g_ConsolePalette[ColRed];  // got cell 2 in the first round
    table[0].Allocated = true;
    // Marking entry 0 allocated at pixel 2 makes cell 2 taken for the later entries.
    table[0].Pixel = 2;
    table[1].Color = g_ConsolePalette[ColRed];  // must not share cell 2
    table[2].Color = g_ConsolePalette[ColBlack];
    table[3].Color = g_ConsolePalette[ColDarkGreen];  // nothing nearer than black but black
    PickBestCells(table, 4, cells, 0, 1);
    // With cell 2 taken, the 0xA000 red in cell 3 is the nearest remaining cell to red; it is not
    // an exact match, so the distance is above zero.
    EXPECT_EQ(table[1].Best, 3u);
    EXPECT_GT(table[1].Distance, 0);
    // Black matches cell 0 exactly, giving distance 0.
    EXPECT_EQ(table[2].Best, 0u);
    EXPECT_EQ(table[2].Distance, 0);
    EXPECT_EQ(table[3].Best, 0u);  // the black cell itself qualifies

    // A colormap of a single taken cell leaves only the white pixel.
    ColorEntry lone[2] = {};
    // The only cell, pixel 0, is taken, so nothing is left for the cyan entry.
    lone[0].Allocated = true;
    lone[0].Pixel = 0;
    lone[1].Color = g_ConsolePalette[ColCyan];
    PickBestCells(lone, 2, {Bytes(0, 0, 0)}, 0, 7);
    // No free cell: Best becomes the fallback pixel 7 and Distance -1 marks that no cell was
    // chosen.
    EXPECT_EQ(lone[1].Best, 7u);
    EXPECT_EQ(lone[1].Distance, -1);

    // Freeing takes each allocated pixel once.
    ColorEntry dup[4] = {};
    // The third member is the pixel and the fourth the allocated flag, as the expected result {5,
    // 9} shows.
    dup[0] = {"", {}, 5, true, 0, 0};
    dup[1] = {"", {}, 5, true, 0, 0};
    dup[2] = {"", {}, 6, false, 0, 0};
    dup[3] = {"", {}, 9, true, 0, 0};
    // Pixel 5, held by two entries, appears once, and the unallocated pixel 6 is left out.
    EXPECT_EQ(DistinctAllocatedPixels(dup, 4), (std::vector<unsigned long>{5, 9}));
    EXPECT_TRUE(IsPixelTaken(dup, 4, 9));
    // Pixel 6 belongs only to an entry that is not allocated, so it does not count as taken.
    EXPECT_FALSE(IsPixelTaken(dup, 4, 6));
}

// Every (foreground, background) pair the colour stack hands to its hook, in the order given.
std::vector<std::pair<int, int>> g_restored;
void RecordRestore(int fg, int bg) { g_restored.emplace_back(fg, bg); }

TEST(ConsolePalette, ColourStackRestoresPairsAndIgnoresOverAndUnderflow) {
    // Reset first so nothing pushed by an earlier test is on the stack.
    ResetColorStack();
    g_restored.clear();
    SetColorStackHook(RecordRestore);
    // PushColor saves the pair most recently given to NoteCurrentColors.
    NoteCurrentColors(ColGreen, ColDarkBlue);
    PushColor();
    NoteCurrentColors(ColRed, ColWhite);
    PushColor();
    NoteCurrentColors(ColYellow, ColBlack);
    // Pops restore the pushed pairs newest first; the yellow on black noted last was never pushed
    // and is not reported.
    PopColor();
    PopColor();
    PopColor();  // empty: nothing
    EXPECT_EQ(g_restored,
              (std::vector<std::pair<int, int>>{{ColRed, ColWhite}, {ColGreen, ColDarkBlue}}));

    // Pushes past ColorStackDepth are dropped, so the count stops at the depth.
    for (int i = 0; i < ColorStackDepth + 5; ++i) PushColor();
    EXPECT_EQ(ColorStackCount(), ColorStackDepth);
    // Hook and stack are cleared so later tests start from nothing.
    SetColorStackHook(nullptr);
    ResetColorStack();
}

// ---- Fonts -------------------------------------------------------------------

TEST(ConsoleFonts, SplitGivesTheFourteenFields) {
    std::string f[XlfdFields];
    // SplitFontName returns how many fields it filled; a full dash-separated name fills all of
    // them.
    ASSERT_EQ(SplitFontName("-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1", f),
              XlfdFields);
    EXPECT_EQ(f[0], "adobe");
    EXPECT_EQ(f[1], "helvetica");
    // The add-style field between "normal" and "12" is empty because of the double dash.
    EXPECT_EQ(f[5], "");
    EXPECT_EQ(f[9], "75");
    EXPECT_EQ(f[11], "70");
    EXPECT_EQ(f[12], "iso8859");
    EXPECT_EQ(f[13], "1");
    // A name without the leading dash form, or with too few dashes, fills fewer fields; a null
    // name fills none.
    EXPECT_LT(SplitFontName("fixed", f), XlfdFields);
    EXPECT_LT(SplitFontName("-a-b-c", f), XlfdFields);
    EXPECT_EQ(SplitFontName(nullptr, f), 0);
}

// The cases keep only bold weight, slant "r", a non-zero pixel size, a numeric average width and a
// charset of iso8859-1 or iso10646-1; a scalable name with zero sizes is refused.
TEST(ConsoleFonts, OnlyBoldRomanIsoFontsOfAFixedSizeAreKept) {
    struct Case {
        const char* Name;
        bool Keep;
    } cases[] = {
        {"-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-1", true},
        {"-adobe-helvetica-bold-r-normal--0-0-75-75-p-0-iso8859-1", false},  // scalable
        {"-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1", false},
        {"-adobe-helvetica-bold-o-normal--12-120-75-75-p-69-iso8859-1", false},
        {"-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859-15", false},
        {"-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso10646-1", true},
        {"-misc-helv-bold-r-normal--12-120-75-75-p-70-jisx0208.1983-1", false},
        {"-adobe-helvetica-bold-r-normal--12-120-75-75-p-x7-iso8859-1", false},
        {"-adobe-helvetica-bold-r-normal--12-120-75-75-p-70-iso8859", false},
        {"helvb12", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableFontName(c.Name), c.Keep) << c.Name;
}

TEST(ConsoleFonts, ListIsWidestFirstThenHighestResolution) {
    std::vector<FontChoice> fonts;
    const char* names[] = {
        "-adobe-helvetica-bold-r-normal--10-100-75-75-p-60-iso8859-1",
        "-adobe-helvetica-bold-r-normal--14-100-100-100-p-82-iso8859-1",
        "-adobe-helvetica-bold-r-normal--12-120-75-75-p-82-iso8859-1",
        "-adobe-helvetica-bold-r-normal--8-80-75-75-p-50-iso8859-1",
        "-adobe-helvetica-bold-r-normal--11-80-100-100-p-60-iso8859-1",
    };
    for (const char* n : names) {
        FontChoice f{};
        f.Name = n;
        // FontNameMetrics reads the average width and resolution fields of the name into the
        // choice.
        FontNameMetrics(n, f.AverageWidth, f.Resolution);
        fonts.push_back(f);
    }
    // Widths are 60, 82, 82, 50, 60 and resolutions 75, 100, 75, 75, 100, so the two 82s lead with
    // 100 before 75, then the two 60s the same way, then 50.
    SortFontList(fonts);
    std::vector<std::string> order;
    for (const FontChoice& f : fonts) order.push_back(f.Name);
    EXPECT_EQ(order, (std::vector<std::string>{names[1], names[2], names[4], names[0], names[3]}));
}

// ---- Pictures ----------------------------------------------------------------

TEST(ConsolePicture, HandLaidOneBitFileReadsBottomUpMostSignificantBitFirst) {
    // 9 x 2, one bit: each row takes two bytes of pixels and two of padding.
    std::vector<std::uint8_t> file(54 + 8 + 2 * 4, 0);
    // The header fields sit at the standard BMP offsets, all little-endian: signature, file size
    // 54 + 8 + 8, pixel offset 62 after two 4-byte palette entries.
    file[0] = 'B';
    file[1] = 'M';
    file[2] = 70;   // file size
    file[10] = 62;  // where the rows start
    // 40 is the header size the reader takes; the 12-byte older header is refused in a later test.
    file[14] = 40;
    // Width 9, height 2, one plane and one bit per pixel follow.
    file[18] = 9;
    file[22] = 2;
    file[26] = 1;
    file[28] = 1;
    file[34] = 8;  // bytes of rows
    file[46] = 2;  // colours used
    // Palette: 0 black, 1 white (blue, green, red, reserved).
    file[58] = file[59] = file[60] = 0xFF;
    // Bottom row first: bottom row all white, top row only the first and last pixel white.
    file[62] = 0xFF;
    // Bottom row at offset 62: 0xFF sets pixels 0 to 7 and 0x80 sets pixel 8 as the high bit of
    // the second byte.
    file[63] = 0x80;
    // Top row starts 4 bytes later at 66: 0x80 in each byte sets pixel 0 and pixel 8.
    file[66] = 0x80;
    file[67] = 0x80;
    PictureEntry p;
    ASSERT_EQ(ParseBmp(file.data(), file.size(), p), BmpOk);
    EXPECT_EQ(p.Width, 9);
    EXPECT_EQ(p.Height, 2);
    EXPECT_EQ(p.PaletteColors, 2);
    // Pixels come out top row first as console palette indices, not file indices: file index 1
    // (white) reads back as 15 and file index 0 as 0.
    const std::vector<std::uint8_t> want = {15, 0,  0,  0,  0,  0,  0,  0,  15,  // top
                                            15, 15, 15, 15, 15, 15, 15, 15, 15};
    EXPECT_EQ(p.Pixels, want);
    // BuildBmp takes its indices top row first and must rebuild the hand-laid bytes exactly.
    EXPECT_EQ(file, BuildBmp(9, 2, 1, {Bytes(0, 0, 0), Bytes(0xFF, 0xFF, 0xFF)},
                             {1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}))
        << "the asset writer lays the file out as the reader takes it";
}

// Rows are padded to a multiple of 4 bytes and the palette has 4 bytes for each of 2^bits entries,
// which gives the expected file sizes in the table.
TEST(ConsolePicture, EveryDepthRoundTripsWithPaddingAndAnyCutFileIsRefused) {
    struct Case {
        int Width, Height, Bits;
        std::size_t FileBytes;
    } cases[] = {
        {9, 3, 1, 54 + 8 + 3 * 4},       // 9 bits -> 4 bytes a row
        {33, 2, 1, 54 + 8 + 2 * 8},      // 33 bits -> 8 bytes
        {3, 4, 4, 54 + 64 + 4 * 4},      // 12 bits -> 4 bytes
        {9, 2, 4, 54 + 64 + 2 * 8},      // 36 bits -> 8 bytes
        {5, 3, 8, 54 + 1024 + 3 * 8},    // 5 bytes -> 8
        {255, 1, 8, 54 + 1024 + 256},    // the widest
        {1, 255, 4, 54 + 64 + 255 * 4},  // the highest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << "x" << c.Bits);
        // One bit gives 2 colours, four bits 16, eight bits 256.
        const std::size_t colors = std::size_t{1} << c.Bits;
        const std::size_t width = static_cast<std::size_t>(c.Width);
        std::vector<PaletteColor> pal(colors, Bytes(0, 0, 0));
        // The first entries copy the console palette, so an index below 16 names its own console
        // colour; the rest of a 256-entry palette stays black.
        for (std::size_t i = 0; i < colors && i < PaletteSize; ++i) pal[i] = g_ConsolePalette[i];
        std::vector<std::uint8_t> indices(width * static_cast<std::size_t>(c.Height));
        // Indices stay below min(colours, 16), and the i / width term shifts each row; for width
        // 9, i = 9 gives (63 + 1) % 16 = 0.
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] =
                static_cast<std::uint8_t>((i * 7 + i / width) % std::min<std::size_t>(colors, 16));
        const std::vector<std::uint8_t> file = BuildBmp(c.Width, c.Height, c.Bits, pal, indices);
        ASSERT_EQ(file.size(), c.FileBytes);
        PictureEntry p;
        ASSERT_EQ(ParseBmp(file.data(), file.size(), p), BmpOk);
        EXPECT_EQ(p.PaletteColors, static_cast<int>(colors));
        EXPECT_EQ(p.Pixels, indices);  // the palette is the console's: indices map to themselves
        // Cuts: an empty file, one byte short of the 54 header bytes, the headers with no palette,
        // and one byte short of the whole file.
        for (std::size_t cut :
             {std::size_t{0}, std::size_t{53}, std::size_t{54}, file.size() - 1}) {
            PictureEntry q;
            // Width starts at 99 to show that a refused file resets the picture.
            q.Width = 99;
            EXPECT_EQ(ParseBmp(file.data(), cut, q), BmpShort) << cut;
            EXPECT_EQ(q.Width, 0);
            EXPECT_TRUE(q.Pixels.empty());
        }
    }
}

TEST(ConsolePicture, HeadersTheReaderDoesNotTakeLeaveThePictureEmpty) {
    // A valid 4 x 4 eight-bit file that each case patches in one place.
    const std::vector<std::uint8_t> good = BuildBmp(4, 4, 8, {g_ConsolePalette[0]}, {});
    struct Case {
        std::size_t At;
        std::vector<std::uint8_t> Bytes;
        int Want;
    } cases[] = {
        {0, {'X'}, BmpNotBmp},
        {14, {12}, BmpNotBmp},  // an older, shorter header
        {28, {24}, BmpBadDepth},
        {28, {2}, BmpBadDepth},
        {30, {1}, BmpCompressed},
        {18, {0}, BmpBadSize},
        {18, {0, 1}, BmpBadSize},                    // 256 wide
        {22, {0xFF, 0xFF, 0xFF, 0xFF}, BmpBadSize},  // top-down (negative height)
        {22, {0x10, 0x27}, BmpBadSize},              // 10000 rows
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file = good;
        // Bytes are written little-endian at the offset, so {0, 1} at 18 is a width of 256 and
        // {0x10, 0x27} at 22 is a height of 10000.
        for (std::size_t i = 0; i < c.Bytes.size(); ++i) file[c.At + i] = c.Bytes[i];
        PictureEntry p;
        EXPECT_EQ(ParseBmp(file.data(), file.size(), p), c.Want) << c.At;
        EXPECT_TRUE(p.Pixels.empty());
        EXPECT_EQ(p.Width, 0);
    }
}

TEST(ConsolePicture, DirectoryBesideTheProgramAndMissingFilesStayEmpty) {
    // The directory part of the program path gets "bitmaps/" appended; a bare name or null gives
    // the relative "bitmaps/".
    EXPECT_EQ(PictureDirectory("/opt/kvx/bin/kvxconX"), "/opt/kvx/bin/bitmaps/");
    EXPECT_EQ(PictureDirectory("./kvxconX"), "./bitmaps/");
    EXPECT_EQ(PictureDirectory("kvxconX"), "bitmaps/");
    EXPECT_EQ(PictureDirectory(nullptr), "bitmaps/");

    char dirTemplate[] = "/tmp/kvx_pictures_XXXXXX";
    // mkdtemp replaces the Xs in place, so dirTemplate holds the new directory's path afterwards.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = std::string(dirTemplate) + "/";
    const std::vector<std::uint8_t> digit =
        BuildBmp(8, 12, 1, {Bytes(0, 0, 0), Bytes(0xFF, 0xFF, 0xFF)}, {});
    {
        // Each ofstream is a temporary, destroyed at the end of its statement, so both files are
        // flushed and closed before LoadPictures reads them.
        std::ofstream(dir + "digit0.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(digit.data()), static_cast<long>(digit.size()));
        // Only 60 bytes, shorter than headers, palette and rows, so this picture must be refused.
        std::ofstream(dir + "digit1.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(digit.data()), 60);  // cut
    }
    PictureEntry pictures[PictureCount];
    // LoadPictures reads the files named in g_PictureNames from dir; here index 20 is digit0.bmp
    // and 21 digit1.bmp.
    LoadPictures(dir, pictures);
    EXPECT_EQ(pictures[20].Width, 8);
    EXPECT_EQ(pictures[20].Height, 12);
    EXPECT_EQ(pictures[20].PaletteColors, 2);
    EXPECT_TRUE(pictures[21].Pixels.empty());
    // A picture whose file is absent stays empty.
    EXPECT_TRUE(pictures[0].Pixels.empty());
    std::remove((dir + "digit0.bmp").c_str());
    std::remove((dir + "digit1.bmp").c_str());
    // std::remove on POSIX also removes an empty directory.
    std::remove(dirTemplate);
}

TEST(ConsolePicture, TheBuildsDigitPicturesReadBackAsDrawn) {
    PictureEntry pictures[PictureCount];
    // KVX_CONSOLE_BITMAPS names the directory of pictures shipped with the build.
    LoadPictures(KVX_CONSOLE_BITMAPS, pictures);
    // Pictures 20 to 30 are all 8 x 12 with two colours.
    for (int i = 20; i <= 30; ++i) {
        EXPECT_EQ(pictures[i].Width, 8) << g_PictureNames[i];
        EXPECT_EQ(pictures[i].Height, 12) << g_PictureNames[i];
        EXPECT_EQ(pictures[i].PaletteColors, 2) << g_PictureNames[i];
    }
    // "8": the middle bar and both sides are strokes, the inside is not.
    const std::vector<std::uint8_t>& eight = pictures[28].Pixels;
    // 8 x 12 = 96 pixels, indexed row * 8 + column.
    ASSERT_EQ(eight.size(), 96u);
    // Row 5, column 3 is on the middle bar; row 3, columns 1 and 6 are the sides; row 3, column 3
    // is inside the upper loop.
    EXPECT_EQ(eight[5 * 8 + 3], ColBlack);
    EXPECT_EQ(eight[3 * 8 + 1], ColBlack);
    EXPECT_EQ(eight[3 * 8 + 6], ColBlack);
    EXPECT_EQ(eight[3 * 8 + 3], ColWhite);
    // "1" has no middle bar.
    EXPECT_EQ(pictures[21].Pixels[5 * 8 + 3], ColWhite);
}

// ---- Cell grid ---------------------------------------------------------------

TEST(ConsoleGrid, CellsScaleWithTheAreaAndTheGridIsCentred) {
    // The cases fit cells of width / 81 and height / 25, at least 1, with the grid of 80 x 24
    // cells centred: 810 gives 10 and (810 - 800) / 2 = 5, and 500 gives 20 and (500 - 480) / 2 =
    // 10.
    struct Case {
        int W, H, CellW, CellH, X, Y;
    } cases[] = {
        {810, 500, 10, 20, 5, 10},
        {800, 480, 9, 19, 40, 12},  // just short of 81 x 25 cells of 10 x 20
        {1024, 768, 12, 30, 32, 24},
        {40, 10, 1, 1, -20, -7},  // too small: cells of one pixel, the grid overhangs
        {0, 0, 1, 1, -40, -12},
    };
    for (const Case& c : cases) {
        const CellGrid g = ComputeCellGrid(c.W, c.H);
        EXPECT_EQ(g.CellWidth, c.CellW) << c.W << "x" << c.H;
        EXPECT_EQ(g.CellHeight, c.CellH) << c.W << "x" << c.H;
        EXPECT_EQ(g.OffsetX, c.X) << c.W << "x" << c.H;
        EXPECT_EQ(g.OffsetY, c.Y) << c.W << "x" << c.H;
    }
    int x = 0, y = 0;
    // Column 35, row 9 with 10 x 20 cells lies at 5 + 35 * 10 across and 10 + 9 * 20 down.
    CellOrigin(ComputeCellGrid(810, 500), 35, 9, x, y);
    EXPECT_EQ(x, 5 + 350);
    EXPECT_EQ(y, 10 + 180);
}

TEST(ConsoleGrid, AlarmNShowsTextNPlusOneAndOutOfRangeShowsNothing) {
    // AlarmText(n) returns g_AlarmTexts[n + 1] for n from 0 to 31 and an empty string outside that
    // range; entry 0 is the normal text.
    EXPECT_STREQ(AlarmText(0), "I/O failure with UPS.");
    EXPECT_STREQ(AlarmText(3), "Utility power failure.");
    EXPECT_STREQ(AlarmText(31), "High utility voltage.");
    EXPECT_STREQ(AlarmText(32), "");
    EXPECT_STREQ(AlarmText(-1), "");
    EXPECT_STREQ(g_AlarmTexts[0], "Operation normal.");
}

TEST(ConsoleGrid, MetersPlaceTheirMarkersAndRefuseLimitsWithoutRoom) {
    // The cases fit a cell of load / 3 capped at 37: 99 and 100 give 33, 105 gives 35, 120 and 400
    // give 37; from 100 the marker is red.
    struct LoadCase {
        long Load;
        int Cell, Color;
    } loads[] = {
        {0, 0, ColGreen},  {99, 33, ColGreen}, {100, 33, ColRed},
        {105, 35, ColRed}, {120, 37, ColRed},  {400, 37, ColRed},
    };
    for (const LoadCase& c : loads) {
        const MeterMarker m = LoadMarker(c.Load);
        EXPECT_EQ(m.Cell, c.Cell) << c.Load;
        EXPECT_EQ(m.Color, c.Color) << c.Load;
    }
    // Volts in hundredths between 100 and 142 V: a step of 2 V a cell.
    struct ScaleCase {
        // The cases fit a step of (High - Low) / 21 for volts from cell 42 and (High - Low) / 8
        // for hertz from cell 68; inside the limits the marker is green, above it sits red at the
        // last cell and below it red one cell before the first, and a step of zero refuses
        // drawing.
        bool Volts;
        long Value, Low, High;
        bool Drawn;
        int Cell, Color;
    } scales[] = {
        {true, 12000, 10000, 14200, true, 52, ColGreen},
        {true, 10000, 10000, 14200, true, 42, ColGreen},
        {true, 14400, 10000, 14200, true, 63, ColRed},
        {true, 9000, 10000, 14200, true, 41, ColRed},
        {true, 12000, 12000, 12000, false, 0, 0},       // equal limits
        {true, 12000, 14200, 10000, false, 0, 0},       // reversed
        {true, 12000, 12000, 12010, false, 0, 0},       // closer than 21 hundredths
        {false, 6000, 5700, 6300, true, 72, ColGreen},  // a step of 0.75 Hz
        {false, 6400, 5700, 6300, true, 76, ColRed},
        {false, 5000, 5700, 6300, true, 67, ColRed},
        {false, 6000, 6000, 6000, false, 0, 0},
        {false, 6000, 6300, 5700, false, 0, 0},
    };
    for (const ScaleCase& c : scales) {
        MeterMarker m{-1, -1};
        const bool drawn = c.Volts ? VoltageMarker(c.Value, c.Low, c.High, m)
                                   : FrequencyMarker(c.Value, c.Low, c.High, m);
        EXPECT_EQ(drawn, c.Drawn) << c.Value << " " << c.Low << " " << c.High;
        if (!drawn) continue;
        EXPECT_EQ(m.Cell, c.Cell) << c.Value << " " << c.Low << " " << c.High;
        EXPECT_EQ(m.Color, c.Color) << c.Value << " " << c.Low << " " << c.High;
    }
}

}  // namespace
