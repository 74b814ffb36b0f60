// The log viewer without a display: shown lines, the row queue, the time
// search between the two logs, the buttons, and the export file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wire/message.h"
#include "xconsole/dialogs/log_view.h"
#include "xconsole/framework/request_engine.h"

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
    std::vector<int> Incomplete;  // statuses of the "incomplete" boxes
} g_list;

const LogViewHooks kHooks = {
    [](std::int32_t rows) { g_list.Rows = rows; },
    [](std::int32_t row) { g_list.Selected.push_back(row); },
    [](std::int32_t row) { g_list.Refetched.push_back(row); },
    []() -> std::int32_t { return 0; },
    [](int offset, bool on) { g_list.Sensitive[offset] = on; },
    [](int text, int) { g_list.Failures.push_back(text); },
    [](int status) { g_list.Incomplete.push_back(status); },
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

// A view of a 100-record log, its list 100 rows long, with row 50 asked
// for; no box so far.
void OpenViewAskingRow50(LogView& v) {
    g_list = FakeList{};
    OpenLogView(&v, false);
    ResetLogView(&v, kHooks);
    v.RecordCount = 100;
    v.ListRows = 100;
    char text[LogRowChars + 1];
    LogRowText(&v, 50, text);  // queues row 50
}

// Passes (each second one that sends and one that reads, no size due)
// until `done` or twenty seconds.
template <typename Done>
void RunPassesUntil(LogView& v, std::time_t& now, Done done) {
    for (int pass = 0; pass < 20 && !done(); ++pass, ++now) {
        v.LastSizeTime = now;
        RunLogViewPass(&v, kHooks, now);
        RunLogViewPass(&v, kHooks, now);
    }
}

// A page the monitor does not answer is asked again a second later; after
// its third asking the log counts as incomplete: one box says so, the row
// leaves the queue and uncached rows say they were not read. Sends fail at
// once here, as they do when the local monitor's socket is gone.
TEST(LogView, APageThatStaysUnansweredMakesTheLogIncomplete) {
    static int sent = 0;
    sent = 0;
    ResetRequestEngine();
    g_NetworkUp = true;
    SetFrameSender([](int, const MonitorMsg& m) {
        if (m.Type == MsgGetPowerLogLines) ++sent;
        return false;
    });
    LogView v;
    OpenViewAskingRow50(v);
    char text[LogRowChars + 1];
    LogRowText(&v, 50, text);
    EXPECT_EQ(std::string(text).rfind("Reading data from log file ...", 0), 0u);
    std::time_t now = 1000;
    RunPassesUntil(v, now, [] { return !g_list.Incomplete.empty(); });
    EXPECT_EQ(sent, LogPageAskings);
    EXPECT_EQ(g_list.Incomplete, std::vector<int>{StatusSendFailed});
    EXPECT_TRUE(g_list.Failures.empty());
    EXPECT_TRUE(v.Incomplete);
    LogRowText(&v, 50, text);
    EXPECT_EQ(std::string(text), std::string(LogRowNotRead) +
                                     std::string(LogRowChars - std::strlen(LogRowNotRead), ' '));
    // Shown again, the row is asked for again and given up again: the box
    // does not come back.
    ASSERT_EQ(v.QueueCount, 1);
    RunPassesUntil(v, now, [&v] { return v.QueueCount == 0; });
    g_NetworkUp = false;
    SetFrameSender(nullptr);
    EXPECT_EQ(sent, 2 * LogPageAskings);
    EXPECT_EQ(g_list.Incomplete.size(), 1u);
}

// The askings are a row's own: a row that comes to the front of the queue
// while the page before it waits to be asked again (the user scrolled on,
// and the full queue dropped its oldest row) gets every asking of its own.
TEST(LogView, ARowNewAtTheFrontOfTheQueueGetsAllItsAskings) {
    static std::vector<std::uint32_t> asked;
    asked.clear();
    ResetRequestEngine();
    g_NetworkUp = true;
    SetFrameSender([](int, const MonitorMsg& m) {
        if (m.Type == MsgGetPowerLogLines) {
            std::uint32_t first = 0;
            std::memcpy(&first, m.Payload, sizeof first);
            asked.push_back(first);
        }
        return false;
    });
    LogView v;
    OpenViewAskingRow50(v);
    std::time_t now = 1000;
    RunPassesUntil(v, now, [] { return !asked.empty(); });
    ASSERT_EQ(asked, std::vector<std::uint32_t>{50});
    char text[LogRowChars + 1];
    for (int row = 60; row < 60 + LogRowQueueSize; ++row) LogRowText(&v, row, text);
    ASSERT_EQ(v.Queue[0], 60);
    RunPassesUntil(v, now, [] { return !g_list.Incomplete.empty(); });
    g_NetworkUp = false;
    SetFrameSender(nullptr);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 60u), LogPageAskings);
    EXPECT_EQ(g_list.Incomplete.size(), 1u);
}

// ---- Export ----

namespace {

struct ExportSource {
    std::uint32_t Records;
    int FailPage = -1;  // the page (from 0) whose askings fail first
    int FailTimes = 0;  // how many of them
    int FailStatus = StatusNoResponse;
    bool Stale = false;  // failing askings are answered for another page
    int ZeroAt = -1;     // page answered with 0 lines
    int LineCount = LogPageLines;
    int Askings = 0;
    bool Cancel = false;  // the user presses Cancel at the first asking again
};

int ReadPage(void* context, LogTextPage* page, int asking) {
    auto* s = static_cast<ExportSource*>(context);
    ++s->Askings;
    if (asking > 0 && s->Cancel) return LogExportCancelled;
    const int n = static_cast<int>(page->FirstIndex / LogPageLines);
    if (n == s->FailPage && s->FailTimes > 0) {
        --s->FailTimes;
        if (!s->Stale) return s->FailStatus;
        page->FirstIndex += LogPageLines;
    }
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
        const int r = WriteLogExport(f, s->Records, ReadPage, s, &Written);
        std::fclose(f);
        return r;
    }
    std::string Dir, Path;
    std::uint32_t Written = 0;
};

}  // namespace

TEST_F(LogExport, WritesEveryRecordAsShownWithMode0644) {
    const mode_t mask = umask(0);
    ExportSource s{14};
    EXPECT_EQ(Export(&s), 0);
    umask(mask);
    const auto lines = FileLines(Path);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(s.Askings, 3);
    EXPECT_EQ(lines[13], "01/02/2003 10:00:13" + std::string(74 - 19, 'z'));
    struct stat st;
    ASSERT_EQ(stat(Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// What an export that meets a page without an answer, a stale answer, a
// failure, a short log or Cancel returns, how often it asked, and what its
// file holds: always the log's first records, never a line more or less
// than it says.
TEST_F(LogExport, AsksAnUnansweredPageAgainAndSaysWhereItStopped) {
    const auto failing = [](int page, int times, int status = StatusNoResponse) {
        ExportSource s{30};
        s.FailPage = page;
        s.FailTimes = times;
        s.FailStatus = status;
        return s;
    };
    ExportSource stale = failing(1, 2);
    stale.Stale = true;
    ExportSource shrunk{30};
    shrunk.ZeroAt = 2;
    ExportSource hostile{12};
    hostile.LineCount = 200;  // 12 claimed at once: read as 6
    ExportSource cancelled = failing(2, 1);
    cancelled.Cancel = true;
    const struct {
        const char* Name;
        ExportSource Source;
        int Result;
        std::uint32_t Written;
        int Askings;
    } cases[] = {
        {"answered at its second asking", failing(1, 1), 0, 30, 6},
        {"unsendable at first", failing(0, 2, StatusSendFailed), 0, 30, 7},
        {"answered for another page twice", stale, 0, 30, 7},
        {"never answered", failing(1, 99), StatusNoResponse, 6, 1 + LogPageAskings},
        {"refused, not asked again", failing(1, 1, StatusFileError), StatusFileError, 6, 2},
        {"busy, not asked again", failing(1, 1, StatusFileBusy), StatusFileBusy, 6, 2},
        {"the log shrank", shrunk, LogExportShort, 12, 3},
        {"cancelled", cancelled, LogExportCancelled, 12, 4},
        {"a hostile line count", hostile, 0, 12, 2},
        {"an empty log", ExportSource{0}, 0, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Export(&c.Source), c.Result);
        EXPECT_EQ(Written, c.Written);
        EXPECT_EQ(c.Source.Askings, c.Askings);
        const auto lines = FileLines(Path);
        ASSERT_EQ(lines.size(), c.Written);  // an older, longer file was replaced
        for (std::uint32_t i = 0; i < c.Written; ++i)
            EXPECT_EQ(lines[i].substr(0, 19),
                      "01/02/2003 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    }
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
