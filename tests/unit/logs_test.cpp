// The power event log, the battery-management log and the daily data log,
// against a throw-away program directory and a settable clock (TZ=UTC).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/alerts.h"
#include "monitor/battery_log.h"
#include "monitor/data_log.h"
#include "monitor/monitor_state.h"
#include "monitor/power_log.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/ups_data.h"
#include "wire/alert_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 31 December 2024 10:07:20 UTC, a Tuesday.
constexpr std::time_t Dec31 = 1735639640;
// Seconds in a day, so Dec31 minus k times Day names the day file k days back.
constexpr std::time_t Day = 86400;

// The time FakeClock reports. SetUp resets it to Dec31, and tests assign it to move the monitor's
// clock, because the code under test reads time through the installed clock source.
std::time_t g_now = Dec31;
// SetUp installs this with SetClockSource and TearDown removes it, so time changes only when a
// test assigns g_now.
std::time_t FakeClock() { return g_now; }

// Reads the whole file as raw bytes. A missing file fails to open and gives an empty vector, which
// the checks on absent files and empty text rely on.
Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
std::string ReadText(const std::string& path) {
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}
void WriteText(const std::string& path, const std::string& text) {
    // Truncates, so the file holds exactly the given text with no line-end translation.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}
void AppendText(const std::string& path, const std::string& text) {
    // Appends without rewriting. Tests use it to leave a torn tail on a log, as an interrupted
    // write would.
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f << text;
}
template <typename T>
Bytes BytesOf(const T& v) {
    // The byte image of a value, padding included, so comparisons against it pin the exact file
    // and wire layout.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    return Bytes(p, p + sizeof v);
}

PowerLogRecord PowerRec(std::int32_t t, std::uint16_t event, std::int16_t minutes,
                        std::uint8_t wink = 0, std::uint8_t byte9 = 0) {
    // Zeroed first, so padding and unset fields match what the log writer produces byte for byte.
    PowerLogRecord r = {};
    r.LogTime = t;
    r.LogEvent = event;
    r.LogMinutes = minutes;
    r.WinkFlag = wink;
    // byte9 lets a test store a nonzero value there and check that the record page copies it
    // through.
    r.Zero9 = byte9;
    return r;
}

std::string Slot(const LogTextPage& page, int k) {
    // Takes the slot's full LogLineSize bytes rather than stopping at the first NUL, so the
    // trailing fill is compared too.
    return std::string(page.Lines[k], page.Lines[k] + LogLineSize);
}
// A slot as the text page fills it: the line, then NULs to the end.
std::string Padded(const std::string& line) {
    // Longer lines are cut to LogLineSize and shorter ones NUL-filled, as the battery page fills
    // slots; the power page pads with spaces instead.
    std::string s = line.substr(0, LogLineSize);
    s.resize(LogLineSize, '\0');
    return s;
}

std::string DayName(std::time_t t) {
    char name[32];
    // Asks the code under test for the day file name, so tests follow its naming; for Dec31 it
    // gives 12312024.VLG.
    DayFileName(t, name, sizeof name);
    return name;
}

// The "%c" text the data log writes, in the locale it takes from the
// environment.
std::string TimeText(std::time_t t) {
    // Takes the locale from the environment, as the data log does, so %c renders the same here as
    // in the file.
    std::setlocale(LC_TIME, "");
    std::tm tm;
    // gmtime_r gives the local time only because SetUp switches the process to UTC.
    gmtime_r(&t, &tm);
    char text[128];
    std::strftime(text, sizeof text, "%c", &tm);
    return text;
}
std::string EventLine(std::time_t t, const std::string& text) {
    char secs[16];
    // %010u pads the Unix seconds to ten digits; Dec31 already has ten and prints as 1735639640.
    std::snprintf(secs, sizeof secs, "%010u", static_cast<unsigned>(t));
    // An event line quotes the time text, the seconds and the event text, with a space after the
    // second comma that measurement lines do not have.
    return "\"" + TimeText(t) + "\",\"" + secs + "\", \"" + text + "\"\n";
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The monitor state is global. It is copied here and restored in TearDown so that settings
        // one test changes do not reach the next.
        saved_ = g_Monitor;
        UseUtc();
        // Each test gets a fresh program directory. kvx.log, kvx.tzk, alert.cfg, kvx.cfg and the
        // Log directory all resolve under it.
        dir_ = MakeProgramDir("kvxlogs");
        ASSERT_FALSE(dir_.empty());
        UseBuild(BuildController);
        // Starts from a default configuration and sets only the UPS type and 30 kept days. LogRate
        // keeps its default unless a test sets it.
        g_Monitor.Config = ConfigRecord{};
        g_Monitor.Config.UpsType = 0;
        g_Monitor.Config.LogKeepDays = 30;
        g_now = Dec31;
        SetClockSource(FakeClock);
        // The status blocks start empty, so every reading is absent until a test marks it present;
        // that is why unset columns read NoData.
        g_InputBlock = StatusBlock{};
        g_OutputBlock = StatusBlock{};
        g_BatteryBlock = StatusBlock{};
        // Clears the data log's schedule and reader state, and the remembered charge state, so
        // nothing carries over between tests.
        ResetDataLogState();
        ResetChargeStateLogged();
        // Loads the state texts that battery pages print after the date.
        LoadBatteryLogTexts();
    }
    void TearDown() override {
        // The clock source is dropped before the state is restored, so later code never reads the
        // fake time.
        SetClockSource(nullptr);
        ResetAlertTable();
        ResetDataLogState();
        g_Monitor = saved_;
        // The directory goes last, after the state that refers to it has been put back.
        RemoveTempDir(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string LogDir() const { return dir_ + "/Log"; }
    std::string DayPath(std::time_t t) const { return LogDir() + "/" + DayName(t); }

    // Writes records straight into kvx.log, bypassing AppendPowerLog, so a test can choose times
    // and odd fields.
    void WritePowerLog(const std::vector<PowerLogRecord>& recs) {
        std::ofstream f(Path("kvx.log"), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(recs.data()),
                static_cast<std::streamsize>(recs.size() * sizeof(PowerLogRecord)));
    }
    // alert.cfg of `count` records with the given messages, loaded live.
    void LoadAlerts(int count, const std::vector<std::pair<int, std::string>>& messages) {
        // Every record gets the placeholder "Event i" and no actions. Only the listed indices get
        // real texts, and events at or past count have no record at all.
        std::vector<AlertRecord> table(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            AlertRecord& r = table[static_cast<std::size_t>(i)];
            std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Event %d", i);
            r.CommandOffset = r.EmailOffset = r.PagerOffset = r.RecipientOffset = AlertNoAction;
            r.RecipientCount = AlertNoBroadcast;
        }
        for (const auto& [i, text] : messages)
            CopyText(table[static_cast<std::size_t>(i)].AlertMessage, AlertMessageSize,
                     text.c_str());
        std::ofstream f(Path("alert.cfg"), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(table.data()),
                static_cast<std::streamsize>(table.size() * sizeof(AlertRecord)));
        f.close();
        // Reads the written table into the live alert table, where the power log text pages look
        // up their messages.
        ASSERT_TRUE(LoadAlertTable());
    }

    using Handler = int (*)(std::uint8_t, std::uint8_t*, std::uint8_t);
    // A separate overload is needed because the template cannot deduce T from nullptr.
    int Run(Handler handler, std::uint8_t type, std::nullptr_t) {
        return RunBytes(handler, type, nullptr, 0);
    }
    template <typename T>
    int Run(Handler handler, std::uint8_t type, const T* payload) {
        // Passes exactly the payload struct's size, so the rest of the buffer stays zero.
        return RunBytes(handler, type, payload, sizeof *payload);
    }
    int RunBytes(Handler handler, std::uint8_t type, const void* payload, std::size_t size) {
        // Handlers read the request from this buffer and write their answer back into it. Zeroing
        // it keeps unset request fields at zero.
        std::uint8_t buf[PayloadSize] = {};
        if (payload) std::memcpy(buf, payload, size);
        const int status = handler(type, buf, 0);
        // Keeps the whole buffer, not only the request struct, so tests can read any answer type
        // out of it.
        last_.assign(buf, buf + PayloadSize);
        return status;
    }
    std::uint32_t LastU32(int offset = 0) const {
        std::uint32_t v;
        // Uses memcpy rather than a cast because the byte buffer gives no alignment for a 32-bit
        // read.
        std::memcpy(&v, last_.data() + offset, sizeof v);
        return v;
    }
    template <typename T>
    T LastAs() const {
        T v;
        std::memcpy(&v, last_.data(), sizeof v);
        return v;
    }

    MonitorState saved_;
    std::string dir_;
    Bytes last_;
};

// ---- Power event log ------------------------------------------------------

TEST_F(LogsTest, PowerLogAppendsTwelveByteRecordsAndCountsThem) {
    // The first record is stamped Dec31 and the second five seconds later. The minutes and the
    // wink flag are stored as given.
    AppendPowerLog(6, 1000, 0);
    g_now = Dec31 + 5;
    AppendPowerLog(14, 3, 1);
    // Two twelve-byte records back to back, in append order, with no header.
    Bytes want = BytesOf(PowerRec(static_cast<std::int32_t>(Dec31), 6, 1000));
    const Bytes second = BytesOf(PowerRec(static_cast<std::int32_t>(Dec31 + 5), 14, 3, 1));
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(ReadBytes(Path("kvx.log")), want);

    // The same handler answers both message types with the record count.
    for (std::uint8_t type : {MsgGetPowerLogSize, MsgCountPowerLog}) {
        EXPECT_EQ(Run(PowerLogCountRequest, type, nullptr), StatusOk);
        EXPECT_EQ(LastU32(), 2u);
    }

    // A torn last record makes the count and both pages answer 6.
    AppendText(Path("kvx.log"), "x");
    // Two records plus one byte make 25 bytes, which does not divide by twelve. Even a page lying
    // wholly inside the first record fails.
    EXPECT_EQ(Run(PowerLogCountRequest, MsgGetPowerLogSize, nullptr), StatusFileError);
    PowerLogPage page = {};
    page.EntryCount = 1;
    EXPECT_EQ(Run(PowerLogRecordsRequest, MsgGetPowerLogRecords, &page), StatusFileError);
    LogTextPage lines = {};
    lines.LineCount = 1;
    EXPECT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &lines), StatusFileError);
}

// The lines of the event ring that end in `text`.
int RingLinesEndingIn(const std::string& text) {
    // Counts how many times a notice was reported during the test.
    int n = 0;
    // strnlen is bounded by the slot because a line that fills its slot has no terminating NUL.
    for (const auto& line : g_EventRing.Ring.Lines) {
        const std::string l(line, strnlen(line, sizeof line));
        // The size check comes first because compare would throw for a start position past the
        // string. The bool adds as 0 or 1.
        n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    }
    return n;
}

// A disk that fills (the size limit stands in for it) never keeps part of a
// record: each log keeps its whole records and the consoles read it on; the
// failure is reported once while it lasts, and again after a record went in.
TEST_F(LogsTest, RecordsThatDoNotFitAreTakenBackAndReportedOnce) {
    // Loads an alert table before the failures are provoked; the notices are then counted in the
    // event ring.
    LoadAlerts(20, {});
    const std::string power = "Unable to write the power event log";
    const std::string battery = "Unable to write the battery management log";
    // One whole record in each log before any limit applies: 12 bytes in kvx.log and 8 in kvx.tzk.
    AppendPowerLog(6, 1000, 0);
    AppendBatteryLog(BatteryLogStarted);
    const Bytes powerBefore = ReadBytes(Path("kvx.log"));
    const Bytes batteryBefore = ReadBytes(Path("kvx.tzk"));
    // Empties the ring so the counts below see only this test's notices.
    ClearEventRing();
    {
        FileSizeLimit disk(16);  // room for 4 bytes of the next power record
        AppendPowerLog(14, 3, 0);
        // This append fails too, but it is not reported again because no record went in between.
        AppendPowerLog(15, 2, 0);
    }
    {
        FileSizeLimit disk(12);  // and for 4 of the next battery record
        AppendBatteryLog(4);
        AppendBatteryLog(5);
    }
    // Whatever part of a record was written has been removed, so both files are byte for byte as
    // before.
    EXPECT_EQ(ReadBytes(Path("kvx.log")), powerBefore);
    EXPECT_EQ(ReadBytes(Path("kvx.tzk")), batteryBefore);
    EXPECT_EQ(RingLinesEndingIn(power), 1);
    EXPECT_EQ(RingLinesEndingIn(battery), 1);
    // The count and the text page still see exactly one whole record.
    EXPECT_EQ(Run(PowerLogCountRequest, MsgGetPowerLogSize, nullptr), StatusOk);
    EXPECT_EQ(LastU32(), 1u);
    LogTextPage lines = {};
    lines.LineCount = 6;
    ASSERT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &lines), StatusOk);
    EXPECT_EQ(LastAs<LogTextPage>().LineCount, 1);
    EXPECT_EQ(Run(BatteryLogCountRequest, MsgGetBatteryLogSize, nullptr), StatusOk);
    EXPECT_EQ(LastU32(), 1u);

    // With no limit this record goes in and the file reaches 24 bytes. A later failure is then
    // reported again.
    AppendPowerLog(14, 3, 0);
    EXPECT_EQ(ReadBytes(Path("kvx.log")).size(), 24u);
    {
        // Leaves room for 6 of the next 12 bytes. The write fails, is taken back, and makes the
        // second report.
        FileSizeLimit disk(30);
        AppendPowerLog(15, 2, 0);
    }
    EXPECT_EQ(ReadBytes(Path("kvx.log")).size(), 24u);
    EXPECT_EQ(RingLinesEndingIn(power), 2);
}

TEST_F(LogsTest, PowerLogMissingCountsAsEmpty) {
    // A missing kvx.log answers Ok with a count of zero, unlike a torn one.
    EXPECT_EQ(Run(PowerLogCountRequest, MsgGetPowerLogSize, nullptr), StatusOk);
    EXPECT_EQ(LastU32(), 0u);
}

TEST_F(LogsTest, RecordPageCopiesRecordsWithTwoDigitYearDates) {
    // 12/31/99 23:59:00, then two records in 2024.
    WritePowerLog({PowerRec(946684740, 14, 1000, 0, 7),
                   PowerRec(static_cast<std::int32_t>(Dec31), 15, 5, 1),
                   PowerRec(static_cast<std::int32_t>(Dec31 + 61), 0xFFFF, 1000)});
    PowerLogPage req = {};
    req.FirstIndex = 0;
    req.EntryCount = 25;  // more than 20 counts as 20
    // The log holds only three records, so the page has three although twenty were allowed.
    ASSERT_EQ(Run(PowerLogRecordsRequest, MsgGetPowerLogRecords, &req), StatusOk);
    PowerLogPage page = LastAs<PowerLogPage>();
    ASSERT_EQ(page.EntryCount, 3);
    // Record pages print two-digit years, while the text pages below print four.
    EXPECT_EQ(std::string(page.Entries[0].DateText), "12/31/99 23:59:00");
    EXPECT_EQ(page.Entries[0].LogEvent, 14);
    EXPECT_EQ(page.Entries[0].LogMinutes, 1000);
    EXPECT_EQ(page.Entries[0].Zero9, 7);  // byte 9 copied unchanged
    EXPECT_EQ(std::string(page.Entries[1].DateText), "12/31/24 10:07:20");
    EXPECT_EQ(page.Entries[1].LogMinutes, 5);
    EXPECT_EQ(page.Entries[1].WinkFlag, 1);
    EXPECT_EQ(page.Entries[2].LogEvent, 0xFFFF);
    // Entries past the count stay zero-filled.
    EXPECT_EQ(BytesOf(page.Entries[3]), Bytes(sizeof(PowerLogEntry), 0));

    // The middle: one record from index 1.
    req.FirstIndex = 1;
    req.EntryCount = 1;
    ASSERT_EQ(Run(PowerLogRecordsRequest, MsgGetPowerLogRecords, &req), StatusOk);
    page = LastAs<PowerLogPage>();
    ASSERT_EQ(page.EntryCount, 1);
    EXPECT_EQ(std::string(page.Entries[0].DateText), "12/31/24 10:07:20");
    // Only the requested record is copied; the entry after it stays zero.
    EXPECT_EQ(page.Entries[1].LogEvent, 0);

    // Past the end.
    req.FirstIndex = 3;
    req.EntryCount = 5;
    // A FirstIndex equal to the record count is already past the end.
    EXPECT_EQ(Run(PowerLogRecordsRequest, MsgGetPowerLogRecords, &req), StatusFileError);
}

TEST_F(LogsTest, TextPageLinesFillTheirSlotsExactly) {
    std::string long80(80, 'L');
    // Event 14's text uses $MINUTES, and event 15's text is longer than a slot.
    LoadAlerts(20, {{6, "Monitor started"},
                    {14, "Utility failure, $MINUTES minutes left"},
                    {15, long80}});
    const auto t = static_cast<std::int32_t>(Dec31);
    // Six records: a start, a winked failure with 1000 minutes, a failure with 5, the 0xFFFF
    // cleared marker, the overlong text, and event 30, which lies past the twenty alert records.
    WritePowerLog({PowerRec(t, 6, 1000), PowerRec(t + 1, 14, 1000, 1), PowerRec(t + 2, 14, 5),
                   PowerRec(t + 3, 0xFFFF, 1000), PowerRec(t + 4, 15, 1000),
                   PowerRec(t + 5, 30, 1000)});  // no alert record for event 30

    LogTextPage req = {};
    req.FirstIndex = 0;
    // Five lines stop before the record that has no alert record, so this page succeeds.
    req.LineCount = 5;
    ASSERT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &req), StatusOk);
    const LogTextPage page = LastAs<LogTextPage>();
    ASSERT_EQ(page.LineCount, 5);
    auto full = [](const std::string& date, const std::string& text) {
        std::string s = date + text;
        s.resize(LogLineSize, ' ');  // 20 + 56 characters, no line end, no NUL
        return s;
    };
    EXPECT_EQ(Slot(page, 0), full("12/31/2024 10:07:20 ", "Monitor started"));
    // 1000 minutes prints as 999, and a set wink flag appends " (wink)" to the text.
    EXPECT_EQ(Slot(page, 1),
              full("12/31/2024 10:07:21 ", "Utility failure, 999 minutes left (wink)"));
    EXPECT_EQ(Slot(page, 2), full("12/31/2024 10:07:22 ", "Utility failure, 5 minutes left"));
    // Event 0xFFFF needs no alert record; it prints a fixed text.
    EXPECT_EQ(Slot(page, 3), full("12/31/2024 10:07:23 ", "***** Log file cleared by user *****"));
    // The 80-character text is cut to the 56 characters left after the 20-character date.
    EXPECT_EQ(Slot(page, 4), "12/31/2024 10:07:24 " + std::string(56, 'L'));
    // The unused sixth slot stays all NUL.
    EXPECT_EQ(Slot(page, 5), std::string(LogLineSize, '\0'));

    // A page covering a record without an alert record answers 6; more than
    // six lines count as six.
    req.LineCount = 10;
    // Ten lines clamp to six, indices 0 to 5, and that range reaches event 30.
    EXPECT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &req), StatusFileError);
    req.FirstIndex = 5;
    EXPECT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &req), StatusFileError);
    // Asking for ten lines of a three-record log gives three.
    WritePowerLog({PowerRec(t, 6, 1000), PowerRec(t, 6, 1000), PowerRec(t, 6, 1000)});
    // Ten lines asked of a three-record log: the page stops at the end instead of failing.
    req.FirstIndex = 0;
    ASSERT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &req), StatusOk);
    EXPECT_EQ(LastAs<LogTextPage>().LineCount, 3);
    // Past the end.
    req.FirstIndex = 3;
    // Index 3 equals the record count and is refused.
    EXPECT_EQ(Run(PowerLogLinesRequest, MsgGetPowerLogLines, &req), StatusFileError);
}

TEST_F(LogsTest, ClearAndEraseLeaveOneClearedRecord) {
    // Without a log: clear answers 0 and writes nothing; erase answers 6.
    EXPECT_EQ(Run(ClearPowerLogRequest, MsgClearPowerLog, nullptr), StatusOk);
    // The clear answered Ok but left no file behind.
    EXPECT_FALSE(fs::exists(Path("kvx.log")));
    EXPECT_EQ(Run(ErasePowerLogRequest, MsgErasePowerLog, nullptr), StatusFileError);
    EXPECT_FALSE(fs::exists(Path("kvx.log")));

    // The single record left is a 0xFFFF marker stamped with the current time and 1000 minutes.
    // Clear and erase both produce it.
    const Bytes cleared = BytesOf(PowerRec(static_cast<std::int32_t>(Dec31), 0xFFFF, 1000));
    WritePowerLog({PowerRec(1, 6, 1000), PowerRec(2, 7, 1000)});
    EXPECT_EQ(Run(ClearPowerLogRequest, MsgClearPowerLog, nullptr), StatusOk);
    EXPECT_EQ(ReadBytes(Path("kvx.log")), cleared);
    WritePowerLog({PowerRec(1, 6, 1000), PowerRec(2, 7, 1000)});
    // Erase, like clear, replaces the contents rather than removing the file.
    EXPECT_EQ(Run(ErasePowerLogRequest, MsgErasePowerLog, nullptr), StatusOk);
    EXPECT_EQ(ReadBytes(Path("kvx.log")), cleared);
}

TEST_F(LogsTest, RaisedEventLogsItsMinutesAndMemberBuildKeepsNoLog) {
    LogRaisedEvent(2, 1000);
    // Negative minutes are stored as given.
    LogRaisedEvent(3, -1);
    Bytes want = BytesOf(PowerRec(static_cast<std::int32_t>(Dec31), 2, 1000));
    const Bytes b = BytesOf(PowerRec(static_cast<std::int32_t>(Dec31), 3, -1));
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(ReadBytes(Path("kvx.log")), want);
    // A member build writes no power log, so the file keeps its two records.
    UseBuild(BuildMember);
    LogRaisedEvent(6, 1000);
    EXPECT_EQ(ReadBytes(Path("kvx.log")), want);
}

// ---- Battery-management log ------------------------------------------------

TEST_F(LogsTest, BatteryLogRecordsAndTextLines) {
    // Started, then a state with no text, then stopped, at Dec31 plus 0, 7 and 9 seconds.
    AppendBatteryLog(BatteryLogStarted);
    g_now = Dec31 + 7;
    AppendBatteryLog(7);  // no text for this state
    g_now = Dec31 + 9;
    AppendBatteryLog(BatteryLogStopped);
    const Bytes bytes = ReadBytes(Path("kvx.tzk"));
    // Eight bytes per append, in append order.
    const Bytes want = {0x58, 0xC2, 0x73, 0x67, 0xFD, 0, 0, 0,  //
                        0x5F, 0xC2, 0x73, 0x67, 0x07, 0, 0, 0,  //
                        0x61, 0xC2, 0x73, 0x67, 0xFE, 0, 0, 0};
    EXPECT_EQ(bytes, want);

    // 24 bytes divide into three records.
    EXPECT_EQ(Run(BatteryLogCountRequest, MsgGetBatteryLogSize, nullptr), StatusOk);
    EXPECT_EQ(LastU32(), 3u);
    LogTextPage req = {};
    req.LineCount = 9;
    ASSERT_EQ(Run(BatteryLogLinesRequest, MsgGetBatteryLogLines, &req), StatusOk);
    LogTextPage page = LastAs<LogTextPage>();
    ASSERT_EQ(page.LineCount, 3);
    EXPECT_EQ(Slot(page, 0),
              Padded("12/31/2024 10:07:20 INFORMATION: Battery management log started"));
    // A state without text still gets its date, followed by nothing.
    EXPECT_EQ(Slot(page, 1), Padded("12/31/2024 10:07:27 "));
    EXPECT_EQ(Slot(page, 2),
              Padded("12/31/2024 10:07:29 INFORMATION: Battery management log stopped"));

    // A torn file: the count answers 6, the page still reads whole records.
    AppendText(Path("kvx.tzk"), "abc");
    // Three stray bytes make 27, not a whole number of records. The count fails, but pages read
    // only the whole records.
    EXPECT_EQ(Run(BatteryLogCountRequest, MsgGetBatteryLogSize, nullptr), StatusFileError);
    req.FirstIndex = 1;
    ASSERT_EQ(Run(BatteryLogLinesRequest, MsgGetBatteryLogLines, &req), StatusOk);
    // From index 1, two whole records remain.
    EXPECT_EQ(LastAs<LogTextPage>().LineCount, 2);
    req.FirstIndex = 4;
    // Index 4 lies past the three whole records and the torn tail.
    EXPECT_EQ(Run(BatteryLogLinesRequest, MsgGetBatteryLogLines, &req), StatusFileError);
}

TEST_F(LogsTest, BatteryLogClearNeedsAnExistingLog) {
    // Unlike the power log's clear, this one fails when there is no file, and it creates none.
    EXPECT_EQ(Run(ClearBatteryLogRequest, MsgClearBatteryLog, nullptr), StatusFileError);
    EXPECT_FALSE(fs::exists(Path("kvx.tzk")));
    AppendBatteryLog(BatteryLogStarted);
    AppendBatteryLog(4);
    EXPECT_EQ(Run(ClearBatteryLogRequest, MsgClearBatteryLog, nullptr), StatusOk);
    // The two records are replaced by one cleared record stamped with the current time.
    EXPECT_EQ(ReadBytes(Path("kvx.tzk")), (Bytes{0x58, 0xC2, 0x73, 0x67, 0xFF, 0, 0, 0}));
    LogTextPage req = {};
    req.LineCount = 6;
    ASSERT_EQ(Run(BatteryLogLinesRequest, MsgGetBatteryLogLines, &req), StatusOk);
    EXPECT_EQ(Slot(LastAs<LogTextPage>(), 0),
              Padded("12/31/2024 10:07:20 ***** Log file cleared by user *****"));
}

TEST_F(LogsTest, ChargeStateIsLoggedOnlyWhenItChanges) {
    // With ValuePresent unset there is no state to log, so no file is created.
    LogChargeStateChange();  // not reported: nothing
    EXPECT_FALSE(fs::exists(Path("kvx.tzk")));
    g_BatteryBlock.ValuePresent[BatIdxChargeState] = 1;
    g_BatteryBlock.Reading[BatIdxChargeState] = ChargeCharging;
    LogChargeStateChange();
    // The repeated call sees an unchanged state and adds nothing.
    LogChargeStateChange();
    g_BatteryBlock.Reading[BatIdxChargeState] = ChargeFloating;
    LogChargeStateChange();
    ResetChargeStateLogged();  // a new start logs the first state again
    LogChargeStateChange();
    const Bytes b = ReadBytes(Path("kvx.tzk"));
    ASSERT_EQ(b.size(), 24u);
    // The test reads the byte at offset four of each eight-byte record as the logged state. It
    // shows charging first, then floating twice, the second logged after the reset.
    EXPECT_EQ(b[4], 4);
    EXPECT_EQ(b[12], 6);
    EXPECT_EQ(b[20], 6);
}

TEST_F(LogsTest, DryContactUpsHasNoBatteryLog) {
    g_Monitor.Config.UpsType = 10;
    LogTextPage req = {};
    req.LineCount = 1;
    // Each of the three battery handlers answers StatusNotAvailable for this UPS type.
    EXPECT_EQ(Run(BatteryLogCountRequest, MsgGetBatteryLogSize, nullptr), StatusNotAvailable);
    EXPECT_EQ(Run(BatteryLogLinesRequest, MsgGetBatteryLogLines, &req), StatusNotAvailable);
    EXPECT_EQ(Run(ClearBatteryLogRequest, MsgClearBatteryLog, nullptr), StatusNotAvailable);
}

// ---- Daily data log ---------------------------------------------------------

TEST_F(LogsTest, DataLogLinesHaveTheExactFormat) {
    g_InputBlock.ValuePresent[InIdxVoltageL1] = 1;
    // Voltages are kept in hundredths: 23050 prints as 230.50. Output power 45 prints as 450, ten
    // times its reading.
    g_InputBlock.Reading[InIdxVoltageL1] = 23050;
    g_OutputBlock.ValuePresent[OutIdxFrequency] = 1;
    g_OutputBlock.Reading[OutIdxFrequency] = 5000;
    g_OutputBlock.ValuePresent[OutIdxVoltageL1] = 1;
    g_OutputBlock.Reading[OutIdxVoltageL1] = 23007;
    g_OutputBlock.ValuePresent[OutIdxPowerL1] = 1;
    g_OutputBlock.Reading[OutIdxPowerL1] = 45;
    // With the battery voltage absent, the expected line ends in NoData followed by a comma.
    AppendDataLog(nullptr);  // battery voltage missing
    g_BatteryBlock.ValuePresent[BatIdxVoltage] = 1;
    g_BatteryBlock.Reading[BatIdxVoltage] = 5420;
    // The input voltage is dropped while the battery voltage appears, so the second line has
    // NoData in the first column instead.
    g_InputBlock.ValuePresent[InIdxVoltageL1] = 0;
    AppendDataLog(nullptr);
    // An event line carries its text in place of the five readings.
    AppendDataLog("Power failure");

    ASSERT_EQ(DayName(Dec31), "12312024.VLG");
    // Each measurement line starts with the quoted %c time and the quoted ten-digit seconds.
    const std::string head = "\"" + TimeText(Dec31) + "\",\"1735639640\",";
    EXPECT_EQ(ReadText(DayPath(Dec31)),
              head + "\"230.50\",\"50.00\",\"230.07\",\"450\",\"NoData\",\n" +    //
                  head + "\"NoData\",\"50.00\",\"230.07\",\"450\",\"54.20\"\n" +  //
                  EventLine(Dec31, "Power failure"));
    struct stat st;
    ASSERT_EQ(stat(LogDir().c_str(), &st), 0);
    // Only the permission bits are compared: 0755 for the Log directory, 0644 for the day file.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(DayPath(Dec31).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A dry-contact UPS keeps no data log.
    g_Monitor.Config.UpsType = 10;
    // One day later, so the call would need a new day file; none appears.
    g_now += Day;
    AppendDataLog("Log started");
    EXPECT_FALSE(fs::exists(DayPath(g_now)));
}

// A line that does not fit whole (the size limit stands in for a full disk,
// which takes 20 of its bytes) is taken back, and the failure reported
// once; a line torn before (an older build on a full disk) is written over:
// the day file keeps whole lines, each next one on a line of its own. (The
// torn bytes stayed, and the next line was glued to them.)
TEST_F(LogsTest, DataLogLineThatDoesNotFitIsTakenBack) {
    // One event line makes the day file's starting contents.
    AppendDataLog("Log started");
    const std::string whole = ReadText(DayPath(Dec31));
    ClearEventRing();
    {
        // Twenty bytes of room is less than either line, so both appends fail and are taken back.
        FileSizeLimit disk(whole.size() + 20);
        AppendDataLog("Power failure");
        AppendDataLog(nullptr);
    }
    EXPECT_EQ(ReadText(DayPath(Dec31)), whole);
    // Two failed appends produce one report.
    EXPECT_EQ(RingLinesEndingIn("Unable to write the data log"), 1);
    // A partial line with no line end, as an interrupted write leaves behind.
    AppendText(DayPath(Dec31), "\"Tue Dec 31 10:0");
    AppendDataLog("Power failure");
    // The new line replaces the torn bytes, so the file is the original plus one whole line.
    EXPECT_EQ(ReadText(DayPath(Dec31)), whole + EventLine(Dec31, "Power failure"));
}

TEST_F(LogsTest, TickWritesOnMultiplesOfTheRateAndPurgesFirst) {
    // 1800 seconds: one line every half hour, at multiples of the rate.
    g_Monitor.Config.LogRate = 1800;
    fs::create_directory(LogDir());
    // 40 days back lies outside the 30 kept days; 29 days back lies inside them.
    WriteText(DayPath(Dec31 - 40 * Day), "old\n");
    WriteText(DayPath(Dec31 - 29 * Day), "kept\n");

    StartDataLog();                                        // 10:07:20
    // 10:07:20 is 440 seconds past 10:00:00. Subtracting 440 gives the hour, and adding 1800 gives
    // the next multiple of the rate, 10:30:00.
    EXPECT_EQ(NextDataLogLineTime(), Dec31 - 440 + 1800);  // 10:30:00
    const std::time_t t1030 = Dec31 - 440 + 1800;
    // Only the ticks at 10:30 and 11:00 reach a due line time; those 30 seconds either side write
    // nothing.
    for (std::time_t t : {Dec31 + 10, t1030 - 30, t1030, t1030 + 30, t1030 + 1770, t1030 + 1800}) {
        g_now = t;
        RunDataLogStep();
    }
    // The purge had run by the end of these steps, as the test name says it runs first.
    EXPECT_FALSE(fs::exists(DayPath(Dec31 - 40 * Day)));
    EXPECT_TRUE(fs::exists(DayPath(Dec31 - 29 * Day)));
    // The next purge: the first full hour of the next local day.
    EXPECT_EQ(NextDataLogPurgeTime(), 1735689600);  // 1 January 2025 00:00:00

    const std::string text = ReadText(DayPath(Dec31));
    // With no reading present, all five columns read NoData, and the line ends with a comma.
    const std::string none = "\"NoData\",\"NoData\",\"NoData\",\"NoData\",\"NoData\",\n";
    char s1[16], s2[16];
    std::snprintf(s1, sizeof s1, "%010u", static_cast<unsigned>(t1030));
    std::snprintf(s2, sizeof s2, "%010u", static_cast<unsigned>(t1030 + 1800));
    // The start notice comes from StartDataLog, stamped Dec31; each due tick then adds one
    // measurement line.
    EXPECT_EQ(text, EventLine(Dec31, "Log started") +  //
                        "\"" + TimeText(t1030) + "\",\"" + s1 + "\"," + none + "\"" +
                        TimeText(t1030 + 1800) + "\",\"" + s2 + "\"," + none);

    // Stop writes its notice; with the log off neither start nor stop does.
    StopDataLog();
    g_Monitor.Config.LogRate = 0;
    StartDataLog();
    RunDataLogStep();
    StopDataLog();
    // Only StopDataLog's notice, stamped at the last tick's time, follows. The start, step and
    // stop with a rate of 0 add nothing.
    EXPECT_EQ(ReadText(DayPath(Dec31)), text + EventLine(g_now, "Log stopped"));
}

TEST_F(LogsTest, PurgeKeepsTheRangeDotNamesAndAllButRegularFiles) {
    fs::create_directory(LogDir());
    // Today's file and the three days before it.
    for (int d = 0; d <= 3; ++d) WriteText(DayPath(Dec31 - d * Day), "x\n");
    WriteText(LogDir() + "/notes.txt", "x");
    WriteText(LogDir() + "/.keep", "x");
    fs::create_directory(LogDir() + "/sub");
    WriteText(Path("outside"), "precious");
    // A link named like a day file, pointing outside the Log directory.
    fs::create_symlink(Path("outside"), LogDir() + "/link.VLG");

    // Keeps the day files from first through last, and deletes the other regular files whose names
    // do not start with a dot.
    PurgeDataLogs(Dec31 - 2 * Day, Dec31);
    EXPECT_TRUE(fs::exists(DayPath(Dec31)));
    EXPECT_TRUE(fs::exists(DayPath(Dec31 - Day)));
    EXPECT_TRUE(fs::exists(DayPath(Dec31 - 2 * Day)));
    // Three days back lies before the range and is deleted.
    EXPECT_FALSE(fs::exists(DayPath(Dec31 - 3 * Day)));
    EXPECT_FALSE(fs::exists(LogDir() + "/notes.txt"));
    EXPECT_TRUE(fs::exists(LogDir() + "/.keep"));
    EXPECT_TRUE(fs::is_directory(LogDir() + "/sub"));
    // Directories and links are not regular files and are left in place.
    EXPECT_TRUE(fs::is_symlink(LogDir() + "/link.VLG"));

    // A reversed range deletes nothing.
    PurgeDataLogs(Dec31 + Day, Dec31);
    EXPECT_TRUE(fs::exists(DayPath(Dec31)));

    // first == last: every regular file but the dot names.
    PurgeDataLogs(Dec31, Dec31);
    EXPECT_FALSE(fs::exists(DayPath(Dec31)));
    EXPECT_FALSE(fs::exists(DayPath(Dec31 - Day)));
    EXPECT_TRUE(fs::exists(LogDir() + "/.keep"));
    // The link's target outside the directory keeps its contents.
    EXPECT_EQ(ReadText(Path("outside")), "precious");
}

TEST_F(LogsTest, LogDirectoryThatIsALinkIsNeitherPurgedNorWritten) {
    fs::create_directory(Path("elsewhere"));
    WriteText(Path("elsewhere/12302024.VLG"), "precious\n");
    // Log itself is a link to another directory.
    fs::create_directory_symlink(Path("elsewhere"), LogDir());
    g_Monitor.Config.LogRate = 60;
    PurgeDataLogs(Dec31, Dec31);
    AppendDataLog("Log started");
    // The purge did not delete the file there, and the append did not create today's file through
    // the link.
    EXPECT_EQ(ReadText(Path("elsewhere/12302024.VLG")), "precious\n");
    EXPECT_FALSE(fs::exists(Path("elsewhere/12312024.VLG")));
}

TEST_F(LogsTest, KeepDaysZeroDeletesTodayOnTheFirstTick) {
    g_Monitor.Config.LogRate = 1800;
    g_Monitor.Config.LogKeepDays = 0;
    fs::create_directory(LogDir());
    WriteText(DayPath(Dec31), "today\n");
    WriteText(DayPath(Dec31 - Day), "yesterday\n");
    // A step without StartDataLog still purges. With zero days kept, yesterday's file goes and
    // today's old contents go too.
    RunDataLogStep();
    EXPECT_FALSE(fs::exists(DayPath(Dec31 - Day)));
    // Today's file was deleted too; the tick's line then starts a new one.
    EXPECT_EQ(ReadText(DayPath(Dec31)).find("today"), std::string::npos);
}

TEST_F(LogsTest, BadKeepDaysInTheConfigurationPurgeNothing) {
    g_Monitor.Config.LogRate = 1800;
    fs::create_directory(LogDir());
    WriteText(DayPath(Dec31 - 5 * Day), "old\n");
    // Negative and oversized keep values are each ignored, so the five-day-old file survives.
    for (std::int32_t days : {-1, -30, 10001, 0x7FFFFFFF}) {
        g_Monitor.Config.LogKeepDays = days;
        RunDataLogStep();
        EXPECT_TRUE(fs::exists(DayPath(Dec31 - 5 * Day))) << days;
    }
}

TEST_F(LogsTest, SetupRequestsRoundTripAndRefuseBadValues) {
    fs::create_directory(LogDir());
    WriteText(DayPath(Dec31 - 5 * Day), "old\n");
    g_Monitor.Config.LogRate = 1800;
    const ConfigRecord before = g_Monitor.Config;
    struct Case {
        std::int32_t Minutes, Days;
    };
    // 61 minutes, 10001 days and negative values are each refused.
    for (const Case c : {Case{61, 30}, Case{30, 10001}, Case{-1, 30}, Case{30, -1},
                         Case{INT32_MIN, 5}, Case{5, INT32_MIN}}) {
        DataLogSetup s = {};
        // Negative test values are cast into the unsigned wire fields; INT32_MIN arrives as
        // 2147483648.
        s.RateMinutes = static_cast<std::uint32_t>(c.Minutes);
        s.KeepDays = static_cast<std::uint32_t>(c.Days);
        std::uint8_t buf[PayloadSize] = {};
        std::memcpy(buf, &s, sizeof s);
        EXPECT_EQ(SetDataLogSetupRequest(MsgSetDataLogSetup, buf, 0), StatusBadRequest)
            << c.Minutes << " " << c.Days;
        // A refused setup leaves the configuration unchanged byte for byte.
        EXPECT_EQ(BytesOf(g_Monitor.Config), BytesOf(before));
    }
    EXPECT_FALSE(fs::exists(Path("kvx.cfg")));
    EXPECT_FALSE(fs::exists(DayPath(Dec31)));  // no notice line either
    // The kept days are still 30, so the old file survives the step.
    RunDataLogStep();
    EXPECT_TRUE(fs::exists(DayPath(Dec31 - 5 * Day)));
    // The step wrote today's file; removing it leaves the notice below as the file's only line.
    fs::remove(DayPath(Dec31));

    DataLogSetup s = {};
    s.RateMinutes = 15;
    s.KeepDays = 7;
    std::uint8_t buf[PayloadSize] = {};
    std::memcpy(buf, &s, sizeof s);
    ASSERT_EQ(SetDataLogSetupRequest(MsgSetDataLogSetup, buf, 0), StatusOk);
    // The rate is stored in seconds: 15 times 60 is 900. The unary plus promotes the field so
    // gtest prints it as a number.
    EXPECT_EQ(+g_Monitor.Config.LogRate, 900);
    EXPECT_EQ(+g_Monitor.Config.LogKeepDays, 7);
    // The next purge is set to now.
    EXPECT_EQ(NextDataLogPurgeTime(), Dec31);
    // The line schedule restarts from the new rate: 10:00:00 plus 900 seconds.
    EXPECT_EQ(NextDataLogLineTime(), Dec31 - 440 + 900);  // 10:15:00
    // The configuration is saved to kvx.cfg as its raw bytes.
    EXPECT_EQ(ReadBytes(Path("kvx.cfg")), BytesOf(g_Monitor.Config));
    EXPECT_EQ(ReadText(DayPath(Dec31)),
              EventLine(Dec31, "Log rate set to 15 minutes, size 7 days"));

    std::memset(buf, 0, sizeof buf);
    // The get handler writes the current setup into the same buffer.
    ASSERT_EQ(GetDataLogSetupRequest(MsgGetDataLogSetup, buf, 0), StatusOk);
    DataLogSetup got;
    std::memcpy(&got, buf, sizeof got);
    EXPECT_EQ(got.RateMinutes, 15u);
    EXPECT_EQ(got.KeepDays, 7u);
    EXPECT_EQ(got.BytesPerDay, 109655u);
    // MonitorTime is the clock's now, and TimeZone names the zone set for the test.
    EXPECT_EQ(got.MonitorTime, static_cast<std::int32_t>(Dec31));
    EXPECT_STREQ(got.TimeZone, "UTC");

    // Rate 0 turns the log off; the setup then reads a rate of 1.
    s.RateMinutes = 0;
    std::memcpy(buf, &s, sizeof s);
    ASSERT_EQ(SetDataLogSetupRequest(MsgSetDataLogSetup, buf, 0), StatusOk);
    EXPECT_EQ(+g_Monitor.Config.LogRate, 0);
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(GetDataLogSetupRequest(MsgGetDataLogSetup, buf, 0), StatusOk);
    std::memcpy(&got, buf, sizeof got);
    // A rate of 0 is stored, but the setup reads back a rate of 1.
    EXPECT_EQ(got.RateMinutes, 1u);
    EXPECT_EQ(ReadText(DayPath(Dec31)),
              EventLine(Dec31, "Log rate set to 15 minutes, size 7 days") +
                  EventLine(Dec31, "Log turned off"));

    // Days kept read back as a signed 16-bit value.
    g_Monitor.Config.LogKeepDays = 70000;
    ASSERT_EQ(GetDataLogSetupRequest(MsgGetDataLogSetup, buf, 0), StatusOk);
    std::memcpy(&got, buf, sizeof got);
    EXPECT_EQ(got.KeepDays, 4464u);
}

TEST_F(LogsTest, SetupThatCannotBeSavedIsTakenBackAndNotNoted) {
    fs::create_directory(LogDir());
    // A directory standing in kvx.cfg's place makes the save fail.
    fs::create_directory(Path("kvx.cfg"));  // a kvx.cfg that cannot be written
    g_Monitor.Config.LogRate = 1800;
    // One step sets the schedule and writes today's file, and neither may change below.
    RunDataLogStep();
    const ConfigRecord before = g_Monitor.Config;
    const std::time_t nextLine = NextDataLogLineTime();
    const std::time_t nextPurge = NextDataLogPurgeTime();
    const std::string day = ReadText(DayPath(Dec31));
    // A rate change and turning the log off are both refused with a file error. Each leaves the
    // configuration, the schedule and the day file as they were.
    for (const std::uint32_t minutes : {15u, 0u}) {
        DataLogSetup s = {};
        s.RateMinutes = minutes;
        s.KeepDays = 7;
        std::uint8_t buf[PayloadSize] = {};
        std::memcpy(buf, &s, sizeof s);
        EXPECT_EQ(SetDataLogSetupRequest(MsgSetDataLogSetup, buf, 0), StatusFileError) << minutes;
        EXPECT_EQ(BytesOf(g_Monitor.Config), BytesOf(before)) << minutes;
        EXPECT_EQ(NextDataLogLineTime(), nextLine) << minutes;
        EXPECT_EQ(NextDataLogPurgeTime(), nextPurge) << minutes;
        EXPECT_EQ(ReadText(DayPath(Dec31)), day) << minutes;
    }
}

TEST_F(LogsTest, ClearDeletesEveryFileButDotNamesThenWritesItsNotice) {
    fs::create_directory(LogDir());
    WriteText(DayPath(Dec31), "today\n");
    WriteText(DayPath(Dec31 - Day), "yesterday\n");
    WriteText(LogDir() + "/other", "x");
    WriteText(LogDir() + "/.hidden", "x");
    EXPECT_EQ(ClearDataLogRequest(MsgClearDataLog, nullptr, 0), StatusOk);  // log off: still
    // Today's file was deleted with the rest and then recreated holding only the notice.
    EXPECT_EQ(ReadText(DayPath(Dec31)), EventLine(Dec31, "Logs cleared"));
    EXPECT_FALSE(fs::exists(DayPath(Dec31 - Day)));
    EXPECT_FALSE(fs::exists(LogDir() + "/other"));
    // Dot names survive here, as they do in the purge.
    EXPECT_TRUE(fs::exists(LogDir() + "/.hidden"));
}

// A measurement line as the monitor writes it.
std::string Measure(std::time_t t, const std::string& values) {
    char secs[16];
    std::snprintf(secs, sizeof secs, "%010u", static_cast<unsigned>(t));
    // Unlike EventLine, there is no space after the second comma; the caller quotes the values.
    return "\"" + TimeText(t) + "\",\"" + secs + "\"," + values + "\n";
}

DataLogPage ReadPage(std::time_t start, int* status) {
    std::uint8_t buf[PayloadSize] = {};
    DataLogPage req = {};
    // The request carries only the start time. The handler writes the page back into the same
    // buffer.
    req.Time = static_cast<std::int32_t>(start);
    std::memcpy(buf, &req, sizeof req);
    *status = ReadDataLogRequest(MsgReadDataLog, buf, 0);
    // The status goes out through the pointer so that the page can be the return value.
    DataLogPage page;
    std::memcpy(&page, buf, sizeof page);
    return page;
}

TEST_F(LogsTest, ReaderParsesSamplesEventsAndSkipsTheRest) {
    fs::create_directory(LogDir());
    const std::time_t y = Dec31 - Day;  // 30 December
    WriteText(DayPath(y),
              Measure(y - 100, "\"1.00\",\"1.00\",\"1.00\",\"1\",\"1.00\"") +  // before start
                  Measure(y, "\"230.50\",\"50.00\",\"229.07\",\"450\",\"54.20\"") +
                  EventLine(y + 1, "Log rate set to 30 minutes, size 30 days") +
                  EventLine(y + 2, "Power failure") + "garbage line\n" +
                  Measure(y + 3, "\"NoData\",\"NoData\",\"x\",\"0\",\"1\"") +  // x: skipped
                  Measure(y + 4, "\"NoData\",\"49.9\",\"230\",\"NoData\",\"NoData\","));
    // Today's file holds only a start notice, a minute before now.
    WriteText(DayPath(Dec31), EventLine(Dec31 - 60, "Log started"));

    int status = -1;
    const DataLogPage page = ReadPage(y, &status);
    ASSERT_EQ(status, StatusOk);
    // The answer's time is now, as the clock reports it.
    EXPECT_EQ(page.Time, static_cast<std::int32_t>(Dec31));
    // Four samples: the measurement at y, the power failure, the measurement at y+4, and today's
    // start notice. The line before the start, the log-rate notice, the garbage line and the line
    // with "x" give none.
    ASSERT_EQ(page.SampleCount, 4);
    const DataLogSample& a = page.Samples[0];
    EXPECT_EQ(a.Time, static_cast<std::int32_t>(y));
    EXPECT_EQ(a.Values[SampleInputVoltage], 23050);
    EXPECT_EQ(a.Values[SampleOutputFrequency], 5000);
    EXPECT_EQ(a.Values[SampleOutputVoltage], 22907);
    // "450" reads back as 45000: the reader scales every value by 100, while the writer printed
    // power at ten times its reading.
    EXPECT_EQ(a.Values[SampleOutputLoad], 45000);
    EXPECT_EQ(a.Values[SampleBatteryVoltage], 5420);
    // An event sample fills every value with that event's marker.
    for (int v : page.Samples[1].Values) EXPECT_EQ(v, SamplePowerFailure);
    const DataLogSample& c = page.Samples[2];
    EXPECT_EQ(c.Values[SampleInputVoltage], SampleNoData);
    EXPECT_EQ(c.Values[SampleOutputFrequency], 4909);  // "a.b" is a x 100 + b
    EXPECT_EQ(c.Values[SampleOutputVoltage], 23000);
    EXPECT_EQ(c.Values[SampleOutputLoad], SampleNoData);
    EXPECT_EQ(c.Values[SampleBatteryVoltage], SampleNoData);
    EXPECT_EQ(page.Samples[3].Time, static_cast<std::int32_t>(Dec31 - 60));  // the next day's file
    for (int v : page.Samples[3].Values) EXPECT_EQ(v, SampleLogStarted);

    // A start in the future answers 3; one before the kept days starts there.
    ReadPage(Dec31 + 60, &status);
    EXPECT_EQ(status, StatusBadRequest);
    // With zero days kept, the start moves up to now and nothing is left to read.
    g_Monitor.Config.LogKeepDays = 0;
    const DataLogPage recent = ReadPage(y, &status);
    ASSERT_EQ(status, StatusOk);
    EXPECT_EQ(recent.SampleCount, 0);  // only from now on
    g_Monitor.Config.LogKeepDays = 1;
    const DataLogPage kept = ReadPage(0, &status);  // from 30 December 10:07:20
    ASSERT_EQ(kept.SampleCount, 4);
    EXPECT_EQ(kept.Samples[0].Time, static_cast<std::int32_t>(y));
}

TEST_F(LogsTest, ReaderPagesByTwentyAndFollowsClearsAndShortenedFiles) {
    fs::create_directory(LogDir());
    // Thirty lines, one minute apart, starting an hour before now.
    const std::time_t start = Dec31 - 3600;
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += Measure(start + i * 60, "\"1.00\",\"2.00\",\"3.00\",\"4\",\"5.00\"");
    WriteText(DayPath(Dec31), text);

    int status = -1;
    DataLogPage page = ReadPage(start, &status);
    ASSERT_EQ(status, StatusOk);
    // A page holds at most twenty samples.
    ASSERT_EQ(page.SampleCount, 20);
    EXPECT_EQ(page.Samples[19].Time, static_cast<std::int32_t>(start + 19 * 60));
    // Asking one second after the page's last sample resumes at the next line.
    page = ReadPage(start + 19 * 60 + 1, &status);  // the next page, from the cached line
    ASSERT_EQ(page.SampleCount, 10);
    EXPECT_EQ(page.Samples[0].Time, static_cast<std::int32_t>(start + 20 * 60));

    // The day file is rewritten shorter: the cached offset lies past its
    // end or inside another line; the reader starts over.
    WriteText(DayPath(Dec31),
              Measure(start + 29 * 60 + 30, "\"9.00\",\"9.00\",\"9.00\",\"9\",\"9.00\""));
    // The one new line, at minute 29 and a half, comes after the requested start, so it is the
    // only sample.
    page = ReadPage(start + 19 * 60 + 1, &status);
    ASSERT_EQ(page.SampleCount, 1);
    // 9.00 reads back as 900.
    EXPECT_EQ(page.Samples[0].Values[SampleInputVoltage], 900);

    // A clear, then new contents: the page shows them.
    WriteText(DayPath(Dec31), text);
    // This read caches a position in the old contents before the clear.
    ReadPage(start + 19 * 60 + 1, &status);
    ASSERT_EQ(ClearDataLogRequest(MsgClearDataLog, nullptr, 0), StatusOk);
    g_Monitor.Config.LogRate = 60;
    // After the clear, this notice is the day file's only line. The same start time then reads it
    // and not the cached position.
    AppendDataLog("Log turned off");
    page = ReadPage(start + 19 * 60 + 1, &status);
    ASSERT_EQ(page.SampleCount, 1);
    for (int v : page.Samples[0].Values) EXPECT_EQ(v, SampleLogTurnedOff);
}

TEST_F(LogsTest, ReaderSurvivesOverlongAndUnterminatedLines) {
    fs::create_directory(LogDir());
    const std::time_t t = Dec31 - 600;
    const std::string good = Measure(t, "\"1.00\",\"2.00\",\"3.00\",\"4\",\"5.00\"");
    // A 40000-byte line between two good lines, then a third good line missing its final line
    // feed.
    std::string body = good + std::string(40000, 'x') + "\n" + good;
    body += std::string(good.begin(), good.end() - 1);  // last line without its line feed
    WriteText(DayPath(Dec31), body);
    int status = -1;
    const DataLogPage page = ReadPage(t, &status);
    ASSERT_EQ(status, StatusOk);
    // The overlong line is skipped, and the unterminated last line still counts.
    EXPECT_EQ(page.SampleCount, 3);

    // A file that is one long line and nothing else.
    WriteText(DayPath(Dec31), std::string(70000, '"'));
    // A file with no line end and nothing to parse yields no samples.
    EXPECT_EQ(ReadPage(t, &status).SampleCount, 0);
}

TEST_F(LogsTest, FillDatesLeavesZeroTimesAlone) {
    DateStampTable table;
    // The 0xAA fill would expose any byte the handler wrote in a zero-time entry.
    std::memset(&table, 0xAA, sizeof table);
    table.Entries[0].Time = 0;
    table.Entries[1].Time = static_cast<std::int32_t>(Dec31);
    table.Entries[2].Time = 946684740;
    for (int i = 3; i < DateStampEntries; ++i) table.Entries[i].Time = 0;
    std::uint8_t buf[PayloadSize] = {};
    std::memcpy(buf, &table, sizeof table);
    ASSERT_EQ(FillDatesRequest(MsgFillDates, buf, 0), StatusOk);
    DateStampTable out;
    std::memcpy(&out, buf, sizeof out);
    EXPECT_EQ(BytesOf(out.Entries[0]), BytesOf(table.Entries[0]));
    const DateStamp& d = out.Entries[1];
    // Years count from 1900 and months from zero: 2024 is 124 and December is 11. Weekday 2 is
    // Tuesday, with Sunday as 0.
    EXPECT_EQ(d.Year, 124);
    EXPECT_EQ(d.Month, 11);
    EXPECT_EQ(d.Day, 31);
    EXPECT_EQ(d.Hour, 10);
    EXPECT_EQ(d.Minute, 7);
    EXPECT_EQ(d.Second, 20);
    EXPECT_EQ(d.Weekday, 2);
    // 1999 is stored as 99.
    EXPECT_EQ(out.Entries[2].Year, 99);
    EXPECT_EQ(out.Entries[2].Weekday, 5);  // 31 December 1999, a Friday
}

}  // namespace
