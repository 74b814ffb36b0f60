// The log viewer without a display: shown lines, the row queue, the time
// search between the two logs, the buttons, and the export file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wire/message.h"
#include "xconsole/dialogs/log_view.h"

using namespace kvx;

namespace {

std::string Shown(const std::string& monitorLine) {
    char line[LogLineSize] = {};
    std::memcpy(line, monitorLine.data(), std::min<size_t>(monitorLine.size(), LogLineSize));
    char out[LogRowChars + 1];
    NormaliseLogLine(line, out);
    return out;
}

// A fake list: what the viewer asked of it.
struct FakeList {
    std::int32_t Rows = 0;
    std::vector<std::int32_t> Selected, Refetched;
    bool Sensitive[8] = {};
    std::vector<int> Failures;
} g_list;

const LogViewHooks kHooks = {
    [](std::int32_t rows) { g_list.Rows = rows; },
    [](std::int32_t row) { g_list.Selected.push_back(row); },
    [](std::int32_t row) { g_list.Refetched.push_back(row); },
    []() -> std::int32_t { return 0; },
    [](int offset, bool on) { g_list.Sensitive[offset] = on; },
    [](int text, int) { g_list.Failures.push_back(text); },
    []() { return true; },
    0,
    nullptr,
};

// Every row cached: row i at minute i * minuteStep + minuteBase of
// 03/04/2005.
void FillLog(LogView* v, int rows, int minuteStep, int minuteBase) {
    v->RecordCount = static_cast<std::uint32_t>(rows);
    v->ListRows = rows;
    int block = 0;
    for (int first = 0; first < rows; first += LogPageLines, ++block) {
        LogBlock& b = v->Blocks[block];
        b.Status = LogBlockValid;
        b.Page.FirstIndex = static_cast<std::uint32_t>(first);
        b.Page.LineCount = static_cast<std::uint8_t>(std::min(LogPageLines, rows - first));
        for (int i = 0; i < b.Page.LineCount; ++i) {
            const int m = (first + i) * minuteStep + minuteBase;
            std::snprintf(b.Page.Lines[i], LogLineSize, "03/04/2005 %02d:%02d:00 Event %d", m / 60,
                          m % 60, first + i);
        }
    }
}

// Runs passes until the search ends; the size is not due meanwhile.
void RunSearch(LogView* v) {
    for (int pass = 0; pass < 200 && v->Searching; ++pass) {
        v->LastSizeTime = 1000;
        RunLogViewPass(v, kHooks, 1000);
    }
    ASSERT_FALSE(v->Searching);
}

}  // namespace

TEST(LogView, LinesAreCutTo74AndTwoDigitYearsWidened) {
    const std::string long76(76, 'x');
    struct Case {
        std::string In, Out;
    } cases[] = {
        {"01/02/03 10:00:00 Power failed", "01/02/2003 10:00:00 Power failed"},
        {"12/31/99 23:59:59 UPS on line", "12/31/1999 23:59:59 UPS on line"},
        {"06/07/55 01:00:00 a", "06/07/2055 01:00:00 a"},
        {"06/07/60 01:00:00 a", "06/07/1960 01:00:00 a"},
        {"01/02/2003 10:00:00 already wide", "01/02/2003 10:00:00 already wide"},
        {"Log started", "Log started"},
        {"01/02/x3 10:00:00 not a year", "01/02/x3 10:00:00 not a year"},
        {long76, std::string(74, 'x')},
        // Widened, then cut again to 74.
        {"01/02/03 " + std::string(67, 'y'), "01/02/2003 " + std::string(63, 'y')},
    };
    for (const Case& c : cases) EXPECT_EQ(Shown(c.In), c.Out) << c.In;
}

TEST(LogView, RowsWaitInAQueueOfFifteenAndCachedRowsAreFound) {
    LogView v;
    OpenLogView(&v, false);
    for (int row = 0; row < 20; ++row) EXPECT_EQ(FindCachedLogRecord(&v, row), nullptr);
    FindCachedLogRecord(&v, 19);  // already waiting: not queued twice
    ASSERT_EQ(v.QueueCount, LogRowQueueSize);
    EXPECT_EQ(v.Queue[0], 5);  // the oldest five were dropped
    EXPECT_EQ(v.Queue[14], 19);

    FillLog(&v, 8, 1, 0);
    const char* line = FindCachedLogRecord(&v, 7);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "03/04/2005 00:07:00 Event 7");

    char text[LogRowChars + 1];
    LogRowText(&v, 7, text);
    EXPECT_EQ(std::strlen(text), 74u);
    EXPECT_EQ(std::string(text).substr(0, 27), "03/04/2005 00:07:00 Event 7");
    LogRowText(&v, 40, text);
    EXPECT_EQ(std::string(text).substr(0, 30), "Reading data from log file ...");
}

TEST(LogView, SwitchingLogsLandsOnTheNearestRowAndComesBack) {
    g_list = FakeList();
    LogView v;
    OpenLogView(&v, false);
    FillLog(&v, 30, 2, 0);   // power rows at minutes 0, 2, 4, ...
    LogRowSelected(&v, 11);  // 00:22
    ASSERT_STREQ(v.SelectedTime, "03/04/2005 00:22:00");

    // Battery rows at minutes 11, 13, 15, ...: 00:22 lies between rows 5
    // (00:21) and 6 (00:23); the battery log takes the higher.
    BeginLogSwitch(&v);
    ResetLogView(&v, kHooks);
    FillLog(&v, 30, 2, 11);
    RunSearch(&v);
    EXPECT_EQ(v.SelectedRow, 6);

    // Back without choosing another row: the power log's row 11 again.
    BeginLogSwitch(&v);
    ResetLogView(&v, kHooks);
    FillLog(&v, 30, 2, 0);
    RunSearch(&v);
    EXPECT_EQ(v.SelectedRow, 11);
    EXPECT_EQ(g_list.Selected.back(), 11);

    // Another row chosen there searches anew: 00:40 lies between battery
    // rows 14 (00:39) and 15 (00:41).
    FindCachedLogRecord(&v, 20);
    LogRowSelected(&v, 20);
    BeginLogSwitch(&v);
    ResetLogView(&v, kHooks);
    FillLog(&v, 30, 2, 11);
    RunSearch(&v);
    EXPECT_EQ(v.SelectedRow, 15);

    // From battery row 16 (00:43) the power log takes the lower of rows 21
    // (00:42) and 22 (00:44).
    LogRowSelected(&v, 16);
    BeginLogSwitch(&v);
    ResetLogView(&v, kHooks);
    FillLog(&v, 30, 2, 0);
    RunSearch(&v);
    EXPECT_EQ(v.SelectedRow, 21);
}

TEST(LogView, SearchEndsAtEitherEndAndOnAnEqualTime) {
    struct Case {
        bool Battery;
        const char* Time;
        std::int32_t Row;
    } cases[] = {
        {false, "03/04/2005 23:00:00", 29},  // after the last record
        {true, "03/04/2005 23:00:00", 29},
        {false, "01/01/2001 00:00:00", 0},  // before the first
        {false, "03/04/2005 00:14:00", 7},  // the same moment as a row
        {true, "03/04/2005 00:14:00", 7},
        {false, "12/31/2004 23:59:00", 0},  // the year compares first
    };
    for (const Case& c : cases) {
        g_list = FakeList();
        LogView v;
        OpenLogView(&v, c.Battery);
        v.SelectLastRow = false;
        FillLog(&v, 30, 2, 0);
        std::snprintf(v.SelectedTime, sizeof v.SelectedTime, "%s", c.Time);
        v.SelectedRow = -1;
        BeginLogSwitch(&v);
        v.Battery = c.Battery;
        RunSearch(&v);
        EXPECT_EQ(v.SelectedRow, c.Row) << c.Time << " battery " << c.Battery;
    }
}

TEST(LogView, ButtonsFollowTheNodesRequestsAndAuthorisation) {
    struct Case {
        bool Battery;
        std::vector<int> Types;
        bool Authorised;
        bool GoTo, Clear;
    } cases[] = {
        {false, {17, 18, 19, 20, 21, 22}, true, true, true},
        {false, {17, 18, 19, 20, 21, 22}, false, true, false},
        {false, {17, 18, 20, 21, 22}, true, true, false},
        {false, {17, 18, 19, 20, 21}, true, false, true},
        {true, {17, 18, 19, 20, 21, 22}, true, true, true},
        // A node with the newer power-log requests needs all three of them.
        {true, {17, 18, 19, 20, 21, 22, 63, 64}, true, false, true},
        {true, {20, 21, 22, 63, 64, 65}, true, true, true},
    };
    for (const Case& c : cases) {
        static SystemInfo info;
        std::memset(&info, 0, sizeof info);
        for (int t : c.Types) info.SupportedTypes[t] = 1;
        info.AuthorisedFlag = c.Authorised ? 1 : 0;
        LogViewHooks h = kHooks;
        h.Info = &info;
        LogView v;
        OpenLogView(&v, c.Battery);
        g_list = FakeList();
        ResetLogView(&v, h);
        EXPECT_EQ(g_list.Sensitive[LogGoToOffset], c.GoTo) << c.Battery << " " << c.Types.size();
        EXPECT_EQ(g_list.Sensitive[LogClearOffset], c.Clear) << c.Battery << " " << c.Types.size();
        EXPECT_EQ(v.ClearAllowed, c.Clear);
    }
    // No node record: nothing allowed.
    LogView v;
    OpenLogView(&v, false);
    ResetLogView(&v, kHooks);
    EXPECT_FALSE(g_list.Sensitive[LogGoToOffset]);
    EXPECT_FALSE(g_list.Sensitive[LogClearOffset]);
}

TEST(LogView, ClearIsOffWhileRowsWaitInALongLogOrTheLogIsEmpty) {
    static SystemInfo info;
    std::memset(&info, 0, sizeof info);
    for (int t : {17, 18, 19}) info.SupportedTypes[t] = 1;
    info.AuthorisedFlag = 1;
    LogViewHooks h = kHooks;
    h.Info = &info;
    LogView v;
    OpenLogView(&v, false);
    ResetLogView(&v, h);
    v.LastSizeTime = 1000;
    RunLogViewPass(&v, h, 1000);
    EXPECT_FALSE(g_list.Sensitive[LogClearOffset]);  // empty
    v.RecordCount = 16;
    v.QueueCount = 1;
    v.Queue[0] = 3;
    RunLogViewPass(&v, h, 1000);
    EXPECT_FALSE(g_list.Sensitive[LogClearOffset]);  // rows wait
    v.RecordCount = 15;
    RunLogViewPass(&v, h, 1000);
    EXPECT_TRUE(g_list.Sensitive[LogClearOffset]);
}

// ---- Export ----

namespace {

struct ExportSource {
    std::uint32_t Records;
    int FailAt = -1;  // page number that fails
    int ZeroAt = -1;  // page number answered with 0 lines
    int LineCount = LogPageLines;
    int Pages = 0;
};

int ReadPage(void* context, LogTextPage* page) {
    auto* s = static_cast<ExportSource*>(context);
    const int n = s->Pages++;
    if (n == s->FailAt) return StatusNoResponse;
    if (n == s->ZeroAt) {
        page->LineCount = 0;
        return StatusCommOk;
    }
    // Up to the log's end; a hostile count may claim more.
    const std::uint32_t left = s->Records - page->FirstIndex;
    page->LineCount =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(static_cast<std::uint32_t>(s->LineCount),
                                                          left));
    for (int i = 0; i < LogPageLines; ++i) {
        const std::uint32_t r = page->FirstIndex + static_cast<std::uint32_t>(i);
        // Full 76-byte lines with no NUL.
        std::memset(page->Lines[i], 'z', LogLineSize);
        char head[32];
        const int len = std::snprintf(head, sizeof head, "01/02/03 10:00:%02u", r % 60);
        std::memcpy(page->Lines[i], head, static_cast<size_t>(len));
    }
    return StatusCommOk;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class LogExport : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/kvx-export-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Path = Dir + "/pwrlog.txt";
    }
    void TearDown() override {
        for (const char* n : {"/pwrlog.txt", "/canary", "/other"}) unlink((Dir + n).c_str());
        rmdir(Dir.c_str());
    }
    int Export(ExportSource* s) {
        std::FILE* f = OpenLogExportFile(Path.c_str());
        EXPECT_NE(f, nullptr);
        if (!f) return -1;
        const int r = WriteLogExport(f, s->Records, ReadPage, s);
        std::fclose(f);
        return r;
    }
    std::string Dir, Path;
};

}  // namespace

TEST_F(LogExport, WritesEveryRecordAsShownWithMode0644) {
    const mode_t mask = umask(0);
    ExportSource s{14};
    EXPECT_EQ(Export(&s), 0);
    umask(mask);
    const auto lines = FileLines(Path);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(s.Pages, 3);
    EXPECT_EQ(lines[13], "01/02/2003 10:00:13" + std::string(74 - 19, 'z'));
    struct stat st;
    ASSERT_EQ(stat(Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(LogExport, StopsAtAFailedOrEmptyPageAndBoundsTheLineCount) {
    ExportSource failed{30};
    failed.FailAt = 1;
    EXPECT_EQ(Export(&failed), StatusNoResponse);
    EXPECT_EQ(FileLines(Path).size(), 6u);

    ExportSource shrunk{30};
    shrunk.ZeroAt = 2;
    EXPECT_EQ(Export(&shrunk), 0);
    EXPECT_EQ(FileLines(Path).size(), 12u);  // the old file was replaced

    ExportSource hostile{12};
    hostile.LineCount = 200;  // 12 claimed at once: read as 6
    EXPECT_EQ(Export(&hostile), 0);
    EXPECT_EQ(FileLines(Path).size(), 12u);

    ExportSource empty{0};
    EXPECT_EQ(Export(&empty), 0);
    EXPECT_EQ(empty.Pages, 0);
    struct stat st;
    ASSERT_EQ(stat(Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(LogExport, NeverWritesThroughALinkOrIntoAnotherName) {
    const std::string canary = Dir + "/canary";
    { std::ofstream(canary) << "keep me\n"; }
    ASSERT_EQ(symlink(canary.c_str(), Path.c_str()), 0);
    EXPECT_EQ(OpenLogExportFile(Path.c_str()), nullptr);
    ASSERT_EQ(unlink(Path.c_str()), 0);
    // A hard link to another file is refused too.
    ASSERT_EQ(link(canary.c_str(), Path.c_str()), 0);
    EXPECT_EQ(OpenLogExportFile(Path.c_str()), nullptr);
    EXPECT_EQ(FileLines(canary), std::vector<std::string>{"keep me"});
    ASSERT_EQ(unlink(Path.c_str()), 0);
    // A directory in its place.
    ASSERT_EQ(mkdir(Path.c_str(), 0700), 0);
    EXPECT_EQ(OpenLogExportFile(Path.c_str()), nullptr);
    rmdir(Path.c_str());
}
