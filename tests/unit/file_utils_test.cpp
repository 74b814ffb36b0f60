#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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

// Counts the flushes of durable writes; the one numbered `failAt` (from 1)
// fails.
int g_flushes = 0;
int g_failAt = 0;
int CountedFlush(int fd) {
    ++g_flushes;
    return g_flushes == g_failAt ? -1 : fsync(fd);
}
struct FlushSeam {
    explicit FlushSeam(int failAt) {
        g_flushes = 0;
        g_failAt = failAt;
        SetFlushFunction(CountedFlush);
    }
    ~FlushSeam() { SetFlushFunction(nullptr); }
};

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

// A record that does not fit whole (the size limit stands in for a full
// disk, which takes 4 of its 12 bytes) is taken back: the file keeps its
// whole records and takes the next one once there is room.
TEST_F(TempDir, AppendRecordIsWholeOrNotAtAll) {
    const std::string log = Path("log");
    EXPECT_EQ(AppendRecord(log.c_str(), "abcdefghijkl", 12), FileOk);  // created
    int full;
    {
        FileSizeLimit disk(16);
        full = AppendRecord(log.c_str(), "mnopqrstuvwx", 12);
    }
    EXPECT_EQ(full, FileError);
    EXPECT_EQ(Read(log), "abcdefghijkl");
    EXPECT_EQ(AppendRecord(log.c_str(), "mnopqrstuvwx", 12), FileOk);
    EXPECT_EQ(Read(log), "abcdefghijklmnopqrstuvwx");
    // A FIFO where the file belongs is never opened, let alone written.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(AppendRecord(Path("fifo").c_str(), "x", 1), FileError);
}

// A log already torn (4 bytes of a record left by an older build on a full
// disk, or by a cut that failed) takes the next record over the torn bytes:
// whole records again, not every later one shifted. A record that does not
// fit then leaves the last whole record at the end.
TEST_F(TempDir, AppendRecordWritesOverATornTail) {
    const std::string log = Path("log");
    Write(log, "abcdefghijklMNOP");
    EXPECT_EQ(AppendRecord(log.c_str(), "mnopqrstuvwx", 12), FileOk);
    EXPECT_EQ(Read(log), "abcdefghijklmnopqrstuvwx");
    Write(log, "abcdefghijklMNOP");
    {
        FileSizeLimit disk(20);
        EXPECT_EQ(AppendRecord(log.c_str(), "mnopqrstuvwx", 12), FileError);
    }
    EXPECT_EQ(Read(log), "abcdefghijkl");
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

TEST_F(TempDir, ReplaceFileRangeWritesLikeInPlaceButThroughAFlushedCopy) {
    Write(Path("cfg"), std::string(16, 'z'));
    ASSERT_EQ(chmod(Path("cfg").c_str(), 0640), 0);
    {
        FlushSeam seam(0);
        EXPECT_EQ(ReplaceFileRange(Path("cfg").c_str(), "AB", 4, 2), FileOk);
        EXPECT_EQ(g_flushes, 2);  // the copy, then the directory after the rename
    }
    EXPECT_EQ(Read(Path("cfg")), "zzzzABzzzzzzzzzz");
    struct stat st;
    ASSERT_EQ(stat(Path("cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A missing file is made, with a hole before the range as a seek would.
    EXPECT_EQ(ReplaceFileRange(Path("new").c_str(), "AB", 3, 2), FileOk);
    EXPECT_EQ(Read(Path("new")), std::string("\0\0\0AB", 5));
    EXPECT_FALSE(FileExists(Path("cfg.new").c_str()));
    EXPECT_FALSE(FileExists(Path("new.new").c_str()));
}

TEST_F(TempDir, AFailedFlushIsAFailedWrite) {
    // The copy's flush fails: nothing replaced. The directory's fails: the
    // new contents are in place, but the write is still not reported done.
    const struct Case {
        int FailAt;
        const char* After;
    } cases[] = {{1, "old!"}, {2, "new!"}};
    for (const Case& c : cases) {
        Write(Path("f"), "old!");
        FlushSeam seam(c.FailAt);
        EXPECT_EQ(ReplaceFileRange(Path("f").c_str(), "new!", 0, 4), FileError) << c.FailAt;
        EXPECT_EQ(Read(Path("f")), c.After) << c.FailAt;
        EXPECT_FALSE(FileExists(Path("f.new").c_str())) << c.FailAt;
    }
}

TEST_F(TempDir, AFifoIsNoFileAndNeverWaitedFor) {
    // With nobody at the other end, each of these would block for good on
    // a FIFO opened the ordinary way.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const std::string fifo = Path("fifo");
    char buf[16];
    int n = 0;
    const auto start = Clock::now();
    EXPECT_EQ(OpenRegularFile(fifo.c_str(), O_RDONLY), -1);
    EXPECT_EQ(FileExists(fifo.c_str()), 0);
    EXPECT_EQ(ReadRecords(fifo.c_str(), buf, 0, SeekFromStart, 1, 4, &n), FileError);
    EXPECT_EQ(ReadLineAt(fifo.c_str(), buf, 0, SeekFromStart, sizeof buf), FileError);
    EXPECT_EQ(WriteRecords(fifo.c_str(), "abcd", 0, SeekFromEnd, 1, 4), FileError);
    EXPECT_EQ(ReplaceFileRange(fifo.c_str(), "abcd", 0, 4), FileError);
    EXPECT_EQ(FlushFile(fifo.c_str()), FileError);
    EXPECT_LT(ElapsedMs(start), 90);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
}

TEST(SleepMs, WaitsAboutTheTimeAsked) {
    const auto start = Clock::now();
    SleepMs(1200);
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 1190);
    EXPECT_LT(ms, 2500);
}
