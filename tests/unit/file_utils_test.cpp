#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/unit/monitor_fixture.h"

using namespace kvx;
using namespace kvx::test;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDir("kvxfu");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { RemoveTempDir(dir_); }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir_;
};

using Clock = std::chrono::steady_clock;
long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(StripFileName, CutsBehindTheLastSlash) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/opt/ups/kvx", "/opt/ups/"}, {"kvx", ""}, {"/kvx", "/"}, {"dir/", "dir/"}, {"", ""},
        {"a/b/c/", "a/b/c/"},
    };
    for (const auto& c : cases) {
        char buf[64];
        CopyText(buf, sizeof buf, c.in);
        StripFileName(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(CopyText, NeverWritesPastTheFieldAndAlwaysTerminates) {
    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    CopyText(buf, sizeof buf, "65535");
    EXPECT_STREQ(buf, "6553");
    CopyText(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "");
}

TEST_F(TempDir, ReadRecordsMissingFileFailsAtOnce) {
    char buf[16];
    int n = -1;
    const auto start = Clock::now();
    EXPECT_EQ(ReadRecords(Path("missing").c_str(), buf, 0, SeekFromStart, 1, 16, &n), FileError);
    EXPECT_LT(ElapsedMs(start), 90);
    EXPECT_EQ(n, 0);
}

TEST_F(TempDir, ReadRecordsPastTheEndRetriesForAboutHalfASecond) {
    Write(Path("short"), std::string(10, 'a'));
    char buf[16];
    int n = -1;
    const auto start = Clock::now();
    EXPECT_EQ(ReadRecords(Path("short").c_str(), buf, 1, SeekFromStart, 1, 16, &n), FileError);
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 480);  // five pauses of 100 ms
    EXPECT_LT(ms, 1500);
}

TEST_F(TempDir, ReadRecordsShortReadReportsWhatWasThere) {
    std::string data;
    for (int i = 0; i < 5; ++i) data += std::string(4, static_cast<char>('0' + i));
    Write(Path("recs"), data);
    char buf[20 * 4] = {};
    int n = 0;
    EXPECT_EQ(ReadRecords(Path("recs").c_str(), buf, 2, SeekFromStart, 20, 4, &n), FileOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 12), "222233334444");
    // From the end: the last record.
    EXPECT_EQ(ReadRecords(Path("recs").c_str(), buf, -1, SeekFromEnd, 1, 4, &n), FileOk);
    EXPECT_EQ(std::string(buf, 4), "4444");
}

TEST_F(TempDir, WriteRecordsNeverTruncates) {
    const std::string original(256, 'z');
    Write(Path("cfg"), original);
    const char two[2] = {'A', 'B'};
    EXPECT_EQ(WriteRecords(Path("cfg").c_str(), two, 10, SeekFromStart, 2, 1), FileOk);
    const std::string after = Read(Path("cfg"));
    ASSERT_EQ(after.size(), 256u);
    std::string expected = original;
    expected[10] = 'A';
    expected[11] = 'B';
    EXPECT_EQ(after, expected);
    // Record size 0 counts as 1.
    EXPECT_EQ(WriteRecords(Path("cfg").c_str(), two, 0, SeekFromStart, 1, 0), FileOk);
    EXPECT_EQ(Read(Path("cfg"))[0], 'A');
}

TEST_F(TempDir, WriteRecordsAppendsAndCreates) {
    const char rec[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(WriteRecords(Path("log").c_str(), rec, 0, SeekFromEnd, 1, 4), FileOk);
    EXPECT_EQ(WriteRecords(Path("log").c_str(), rec, 0, SeekFromEnd, 1, 4), FileOk);
    EXPECT_EQ(Read(Path("log")), "abcdabcd");
    EXPECT_EQ(WriteRecords((dir_ + "/no/such/dir").c_str(), rec, 0, SeekFromEnd, 1, 4), FileError);
}

TEST_F(TempDir, ReadLineAtDropsTheLastCharacter) {
    Write(Path("lines"), "first\nsecond\nlast");
    char buf[32];
    EXPECT_EQ(ReadLineAt(Path("lines").c_str(), buf, 0, SeekFromStart, sizeof buf), FileOk);
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(ReadLineAt(Path("lines").c_str(), buf, 6, SeekFromStart, sizeof buf), FileOk);
    EXPECT_STREQ(buf, "second");
    // A last line without a newline loses its last character.
    EXPECT_EQ(ReadLineAt(Path("lines").c_str(), buf, 13, SeekFromStart, sizeof buf), FileOk);
    EXPECT_STREQ(buf, "las");
    // A line longer than the buffer comes back cut.
    char small[4];
    EXPECT_EQ(ReadLineAt(Path("lines").c_str(), small, 0, SeekFromStart, sizeof small), FileOk);
    EXPECT_STREQ(small, "fi");
    EXPECT_EQ(ReadLineAt(Path("lines").c_str(), buf, 100, SeekFromStart, sizeof buf), FileError);
    EXPECT_EQ(ReadLineAt(Path("none").c_str(), buf, 0, SeekFromStart, sizeof buf), FileError);
}

TEST_F(TempDir, FileQueries) {
    EXPECT_EQ(GetFileSize(Path("missing").c_str()), 0);
    EXPECT_EQ(GetFileTime(Path("missing").c_str()), 0);
    EXPECT_EQ(FileExists(Path("missing").c_str()), 0);
    Write(Path("empty"), "");
    EXPECT_EQ(GetFileSize(Path("empty").c_str()), 0);
    EXPECT_EQ(FileExists(Path("empty").c_str()), 1);
    Write(Path("f"), "12345");
    EXPECT_EQ(GetFileSize(Path("f").c_str()), 5);
    EXPECT_GT(GetFileTime(Path("f").c_str()), 0);
    EXPECT_EQ(RenameFile(Path("f").c_str(), Path("g").c_str()), FileOk);
    EXPECT_EQ(RenameFile(Path("f").c_str(), Path("h").c_str()), FileError);
    EXPECT_EQ(RemoveFile(Path("g").c_str()), FileOk);
    EXPECT_EQ(RemoveFile(Path("g").c_str()), FileError);
}

TEST(SleepMs, WaitsAboutTheTimeAsked) {
    const auto start = Clock::now();
    SleepMs(1200);
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 1190);
    EXPECT_LT(ms, 2500);
}
