// The monitor's three logs end to end: a real Kvxc (UPS type 6, no link) in
// the harness's private test host, TZ=UTC and the C time locale, its clock
// moved through the test build's clock-offset file.
//
// Run only through tests/harness/kvx-isolate (see logs.cmake).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* Code = "Log Keeper";
constexpr int StartMs = 15000;
constexpr int TickMs = 8000;
// 31 December 2024 10:00:00 UTC.
constexpr std::int32_t T0 = 1735639200;
constexpr long Day = 86400;

const std::string Long80(80, 'L');

// alert.cfg: every action off, a few messages with alert text fields.
Bytes AlertTable() {
    Bytes bytes = QuietAlertTable(24);
    const std::pair<int, std::string> texts[] = {{3, "Shutdown begun, $MINUTES"},
                                                 {6, "Monitor started"},
                                                 {7, "Monitor stopped"},
                                                 {14, "Power failure on $MACHINE, $MINUTES min"},
                                                 {15, Long80}};
    for (const auto& [i, text] : texts) {
        AlertRecord r = AlertRecordAt(bytes, i);
        std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "%s", text.c_str());
        PutAlertRecord(bytes, i, r);
    }
    return bytes;
}

template <typename T>
Bytes BytesOf(const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    return Bytes(p, p + sizeof v);
}
template <typename T>
T As(const Received& r) {
    T v;
    std::memcpy(&v, r.Payload.data(), sizeof v);
    return v;
}
std::uint32_t U32(const Received& r) { return As<std::uint32_t>(r); }

PowerLogRecord PowerRec(std::int32_t t, std::uint16_t event, std::int16_t minutes,
                        std::uint8_t wink = 0) {
    PowerLogRecord r = {};
    r.LogTime = t;
    r.LogEvent = event;
    r.LogMinutes = minutes;
    r.WinkFlag = wink;
    return r;
}
BatteryLogRecord BatteryRec(std::int32_t t, std::int8_t state) {
    BatteryLogRecord r = {};
    r.LogTime = t;
    r.LogState = state;
    return r;
}
template <typename T>
Bytes Concat(const std::vector<T>& recs) {
    Bytes b;
    for (const T& r : recs) {
        const Bytes one = BytesOf(r);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

std::string Date(std::int32_t t, const char* format) {
    const std::time_t tt = t;
    std::tm tm;
    gmtime_r(&tt, &tm);
    char text[64];
    std::snprintf(text, sizeof text, format, tm.tm_mon + 1, tm.tm_mday,
                  std::strcmp(format, "%02d/%02d/%02d %02d:%02d:%02d") == 0 ? tm.tm_year % 100
                                                                            : tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}
// One 76-byte slot of a power-log text page with a real date: the date, the
// event text in a column of 56, nothing more.
std::string PowerSlot(std::int32_t t, const std::string& text) {
    std::string s = Date(t, "%02d/%02d/%04d %02d:%02d:%02d ") + text.substr(0, 56);
    s.resize(LogLineSize, ' ');
    return s;
}
std::string BatterySlot(std::int32_t t, const std::string& text) {
    std::string s = Date(t, "%02d/%02d/%04d %02d:%02d:%02d ") + text;
    s.resize(LogLineSize, '\0');
    return s;
}
std::string SlotOf(const LogTextPage& p, int k) {
    return std::string(p.Lines[k], p.Lines[k] + LogLineSize);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}
std::string TimeText(std::time_t t) {
    std::tm tm;
    gmtime_r(&t, &tm);
    char text[128];
    std::strftime(text, sizeof text, "%c", &tm);  // this program's locale is "C"
    return text;
}

// A data-log line split into its time, its seconds and the rest; checks the
// quoted time text against the seconds.
struct DataLine {
    bool Ok = false;
    std::time_t Seconds = 0;
    std::string Rest;
};
DataLine ParseDataLine(const std::string& line) {
    DataLine d;
    // "<time text>","<ten digits>",<rest>
    const std::size_t close = line.find("\",\"");
    if (line.empty() || line[0] != '"' || close == std::string::npos) return d;
    const std::size_t digits = close + 3;
    if (line.size() < digits + 12 || line.compare(digits + 10, 2, "\",") != 0) return d;
    const std::string secs = line.substr(digits, 10);
    if (secs.find_first_not_of("0123456789") != std::string::npos) return d;
    d.Seconds = static_cast<std::time_t>(std::stoul(secs));
    d.Rest = line.substr(digits + 12);
    d.Ok = line.substr(1, close - 1) == TimeText(d.Seconds);
    return d;
}
const std::string NoDataValues = R"("NoData","NoData","NoData","NoData","NoData",)";

class LogsE2e : public ::testing::Test {
protected:
    void Start(const ConfigRecord& cfg,
               const std::vector<std::pair<std::string, Bytes>>& files = {}) {
        std::string why;
        ASSERT_TRUE(InsideIsolation(&why)) << why;
        InstallSpec spec;
        spec.Config = cfg;
        spec.AlertTable = AlertTable();
        ASSERT_EQ(CreateInstallation(spec, inst_), FixtureOk);
        for (const auto& [name, bytes] : files) {
            if (name.rfind("Log/", 0) == 0) mkdir(File("Log").c_str(), 0755);
            ASSERT_TRUE(WriteFileBytes(File(name), bytes.data(), bytes.size()));
        }
        ASSERT_TRUE(CreateClockOffset(clock_, inst_.Root + "/clock-offset"));
        StartOptions opts;
        opts.Binary = BuiltProgram("monitor/builds/Kvxc");
        opts.Env = {"TZ=UTC", "LC_ALL=C",
                    "KVX_CLOCK_OFFSET_FILE=" + inst_.ProgramRoot + "/clock-offset"};
        before_ = std::time(nullptr);
        ASSERT_EQ(StartMonitor(inst_, opts, proc_), FixtureOk);
        Received a;
        ASSERT_TRUE(OpenAndLogIn(proc_, sock_, Code, a, StartMs, 250)) << MonitorStderr(proc_);
        ASSERT_EQ(SystemInfoOf(a).AuthorisedFlag, 1);
        // The start's events (and what the first poll brings) are logged
        // within moments; the tests begin once kvx.log stays put.
        long size = -2;
        ASSERT_TRUE(WaitFor(
            [&] {
                const long now = FileSizeOf(File("kvx.log"));
                if (now == size) return true;
                size = now;
                return false;
            },
            DeadlineIn(StartMs), 500));
        after_ = std::time(nullptr);
    }
    void TearDown() override { StopMonitor(proc_); }

    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0) {
        return AskLocal(sock_, type, payload, size);
    }
    template <typename T>
    Received Ask(std::uint8_t type, const T& payload) {
        return Ask(type, &payload, sizeof payload);
    }
    std::string File(const std::string& name) { return InstallPath(inst_, name); }
    Bytes FileBytes(const std::string& name) {
        Bytes b;
        ReadFileBytes(File(name), b);
        return b;
    }
    std::string LogFile(std::time_t t) { return File("Log/" + DataLogDayFile(t)); }

    // The monitor's clock runs `offset` seconds ahead of the real one.
    void SetOffset(long offset) { ASSERT_TRUE(SetClockOffset(clock_, offset)); }
    std::time_t MonitorNow() const { return std::time(nullptr) + clock_.Seconds; }
    // Moves the clock on far enough that the 30-second data-log tick is due,
    // then waits for `done`.
    bool TickUntil(long step, const std::function<bool()>& done) {
        SetOffset(clock_.Seconds + step);
        return ClockTaken() && WaitFor(done, TickMs);
    }
    // True once the monitor's clock (as 89 reports it) shows the offset; the
    // monitor reads the offset file at most once a second.
    bool ClockTaken() {
        return WaitFor(
            [&] {
                const Received a = Ask(MsgGetDataLogSetup);
                if (a.Status != StatusOk) return false;
                const long diff = static_cast<long>(As<DataLogSetup>(a).MonitorTime - MonitorNow());
                return diff >= -2 && diff <= 2;
            },
            TickMs, 100);
    }

    Installation inst_;
    MonitorProcess proc_;
    ClientSocket sock_;
    ClockOffset clock_;
    std::time_t before_ = 0;
    std::time_t after_ = 0;
};

// ---- Power event log and battery-management log ------------------------------

TEST_F(LogsE2e, StartAndUnloadWriteBothLogsByteByByte) {
    Start(DefaultConfig(Code));
    // Start: event 6 with no countdown first (then whatever the first poll
    // of a UPS without link raises); the battery log's start record.
    Bytes log = FileBytes("kvx.log");
    Bytes tzk = FileBytes("kvx.tzk");
    ASSERT_GE(log.size(), 12u);
    ASSERT_EQ(log.size() % 12, 0u);
    ASSERT_EQ(tzk.size(), 8u);
    PowerLogRecord p;
    std::memcpy(&p, log.data(), sizeof p);
    EXPECT_GE(p.LogTime, before_);
    EXPECT_LE(p.LogTime, after_);
    EXPECT_EQ(Bytes(log.begin(), log.begin() + 12), BytesOf(PowerRec(p.LogTime, 6, 1000)));
    // Written just before the power log's record: on a busy machine the
    // clock may have moved on to the next second between the two.
    BatteryLogRecord startRecord;
    std::memcpy(&startRecord, tzk.data(), sizeof startRecord);
    EXPECT_EQ(tzk, BytesOf(BatteryRec(startRecord.LogTime, BatteryLogStarted)));
    EXPECT_GE(startRecord.LogTime, before_);
    EXPECT_LE(startRecord.LogTime, p.LogTime);
    // Every record: no countdown, no wink, byte 9 and the padding zero.
    for (std::size_t i = 12; i < log.size(); i += 12) {
        PowerLogRecord r;
        std::memcpy(&r, log.data() + i, sizeof r);
        EXPECT_EQ(Bytes(log.begin() + static_cast<long>(i),
                        log.begin() + static_cast<long>(i) + 12),
                  BytesOf(PowerRec(r.LogTime, r.LogEvent, 1000)));
        EXPECT_GE(r.LogTime, p.LogTime);
        EXPECT_LE(r.LogTime, after_);
    }
    const std::size_t started = log.size();

    // Unload: event 7 and the stop record follow.
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, Code);
    ASSERT_EQ(Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(proc_, StepMs));
    EXPECT_EQ(MonitorExitCode(proc_), 1);
    const Bytes before = log;
    log = FileBytes("kvx.log");
    tzk = FileBytes("kvx.tzk");
    ASSERT_EQ(log.size(), started + 12);
    EXPECT_EQ(Bytes(log.begin(), log.begin() + static_cast<long>(started)), before);
    ASSERT_EQ(tzk.size(), 16u);
    PowerLogRecord q;
    std::memcpy(&q, log.data() + started, sizeof q);
    EXPECT_GE(q.LogTime, p.LogTime);
    EXPECT_LE(q.LogTime, std::time(nullptr));
    EXPECT_EQ(Bytes(log.begin() + static_cast<long>(started), log.end()),
              BytesOf(PowerRec(q.LogTime, 7, 1000)));
    BatteryLogRecord b;
    std::memcpy(&b, tzk.data() + 8, sizeof b);
    EXPECT_EQ(Bytes(tzk.begin() + 8, tzk.end()), BytesOf(BatteryRec(b.LogTime, BatteryLogStopped)));
    EXPECT_GE(b.LogTime, p.LogTime);
    EXPECT_LE(b.LogTime, q.LogTime);
    // No data log while it is off.
    EXPECT_FALSE(PathExists(File("Log")));
}

TEST_F(LogsE2e, PagesAnswerTheExactBytesOfAFixtureLog) {
    const std::vector<PowerLogRecord> power =
        {PowerRec(T0, 6, 1000),          PowerRec(T0 + 1, 14, 1000, 1), PowerRec(T0 + 2, 14, 4),
         PowerRec(T0 + 3, 0xFFFF, 1000), PowerRec(T0 + 4, 15, 1000),    PowerRec(T0 + 5, 2, 1000),
         PowerRec(T0 + 6, 3, -1),        PowerRec(T0 + 7, 7, 1000)};
    const std::vector<BatteryLogRecord> battery = {BatteryRec(T0, 0), BatteryRec(T0 + 60, 5),
                                                   BatteryRec(T0 + 120, 9)};
    Start(DefaultConfig(Code), {{"kvx.log", Concat(power)}, {"kvx.tzk", Concat(battery)}});
    // The monitor's own start records follow the fixture's: event 6 first.
    ASSERT_EQ(Ask(MsgGetPowerLogSize).Status, StatusOk);
    const std::uint32_t records = U32(Ask(MsgGetPowerLogSize));
    EXPECT_EQ(records, FileBytes("kvx.log").size() / 12);
    ASSERT_GE(records, 9u);
    EXPECT_EQ(U32(Ask(MsgCountPowerLog)), records);
    EXPECT_EQ(U32(Ask(MsgGetBatteryLogSize)), 4u);

    const std::vector<std::string> texts = {"Monitor started",
                                            "Power failure on alpha, 999 min (wink)",
                                            "Power failure on alpha, 4 min",
                                            "***** Log file cleared by user *****",
                                            Long80,
                                            "Event 2",
                                            "Shutdown begun, -1",
                                            "Monitor stopped"};
    auto textPage = [&](std::uint32_t first, std::uint8_t count, int lines) {
        LogTextPage want = {};
        want.FirstIndex = first;
        want.LineCount = static_cast<std::uint8_t>(lines);
        for (int k = 0; k < lines; ++k) {
            const std::uint32_t at = first + static_cast<std::uint32_t>(k);
            const std::string s = PowerSlot(T0 + static_cast<std::int32_t>(at), texts[at]);
            std::memcpy(want.Lines[k], s.data(), LogLineSize);
        }
        LogTextPage req = {};
        req.FirstIndex = first;
        req.LineCount = count;
        const Received a = Ask(MsgGetPowerLogLines, req);
        EXPECT_EQ(a.Status, StatusOk);
        EXPECT_EQ(Bytes(a.Payload.begin(), a.Payload.begin() + sizeof want), BytesOf(want))
            << "page from " << first;
    };
    textPage(0, 6, 6);  // first page
    textPage(4, 3, 3);  // middle
    {
        // Near the end: asked for ten, what is left comes (at most six).
        LogTextPage req = {};
        req.FirstIndex = records - 3;
        req.LineCount = 10;
        Received a = Ask(MsgGetPowerLogLines, req);
        ASSERT_EQ(a.Status, StatusOk);
        EXPECT_EQ(As<LogTextPage>(a).LineCount, 3);
        req.FirstIndex = 6;
        a = Ask(MsgGetPowerLogLines, req);
        ASSERT_EQ(a.Status, StatusOk);
        const LogTextPage page = As<LogTextPage>(a);
        ASSERT_EQ(page.LineCount, records - 6 < 6 ? records - 6 : 6);
        EXPECT_EQ(SlotOf(page, 1), PowerSlot(T0 + 7, "Monitor stopped"));
        EXPECT_EQ(SlotOf(page, 2).substr(20), PowerSlot(0, "Monitor started").substr(20));
        req.FirstIndex = records;  // past the end
        EXPECT_EQ(Ask(MsgGetPowerLogLines, req).Status, StatusFileError);
    }

    // Record pages: two-digit years, the records' fields copied.
    PowerLogPage req = {};
    req.FirstIndex = 0;
    req.EntryCount = 20;
    Received a = Ask(MsgGetPowerLogRecords, req);
    ASSERT_EQ(a.Status, StatusOk);
    PowerLogPage page = As<PowerLogPage>(a);
    ASSERT_EQ(page.EntryCount, records < 20 ? records : 20);
    for (int k = 0; k < 8; ++k) {
        PowerLogEntry e = {};
        const std::string date = Date(T0 + k, "%02d/%02d/%02d %02d:%02d:%02d");
        std::memcpy(e.DateText, date.c_str(), date.size() + 1);
        const PowerLogRecord& r = power[static_cast<std::size_t>(k)];
        e.LogEvent = r.LogEvent;
        e.LogMinutes = r.LogMinutes;
        e.WinkFlag = r.WinkFlag;
        EXPECT_EQ(BytesOf(page.Entries[k]), BytesOf(e)) << k;
    }
    EXPECT_EQ(page.Entries[8].LogEvent, 6);
    EXPECT_EQ(std::string(page.Entries[0].DateText), "12/31/24 10:00:00");
    req.FirstIndex = 2;
    req.EntryCount = 2;
    a = Ask(MsgGetPowerLogRecords, req);
    ASSERT_EQ(a.Status, StatusOk);
    page = As<PowerLogPage>(a);
    ASSERT_EQ(page.EntryCount, 2);
    EXPECT_EQ(page.Entries[0].LogMinutes, 4);
    EXPECT_EQ(page.Entries[1].LogEvent, 0xFFFF);
    EXPECT_EQ(BytesOf(page.Entries[2]), Bytes(sizeof(PowerLogEntry), 0));
    req.FirstIndex = records;
    EXPECT_EQ(Ask(MsgGetPowerLogRecords, req).Status, StatusFileError);

    // The battery log's text page.
    LogTextPage breq = {};
    breq.LineCount = 6;
    a = Ask(MsgGetBatteryLogLines, breq);
    ASSERT_EQ(a.Status, StatusOk);
    LogTextPage bpage = As<LogTextPage>(a);
    ASSERT_EQ(bpage.LineCount, 4);
    EXPECT_EQ(SlotOf(bpage, 0), BatterySlot(T0, "TZK STATUS: Charging"));
    EXPECT_EQ(SlotOf(bpage, 1), BatterySlot(T0 + 60, "BATTERY STATUS: Discharging"));
    EXPECT_EQ(SlotOf(bpage, 2), BatterySlot(T0 + 120, ""));  // no text for state 9
    EXPECT_EQ(SlotOf(bpage, 3).substr(20),
              BatterySlot(0, "INFORMATION: Battery management log started").substr(20));
    breq.FirstIndex = 4;
    EXPECT_EQ(Ask(MsgGetBatteryLogLines, breq).Status, StatusFileError);
}

TEST_F(LogsE2e, ClearsAnswerTheStatusEachLogGives) {
    Start(DefaultConfig(Code));
    ClientSocket stranger;
    ASSERT_EQ(OpenLocalSocket(stranger), 0);
    Received a;
    // Only a logged-in sender clears.
    const Bytes started = FileBytes("kvx.log");
    ASSERT_TRUE(Exchange(stranger, LocalEndpoint(), MsgClearPowerLog, nullptr, 0, a));
    EXPECT_EQ(a.Status, StatusAccessDenied);
    EXPECT_EQ(FileBytes("kvx.log"), started);

    // A cleared log holds the one 'cleared' record and shows its text.
    const std::time_t t1 = std::time(nullptr);
    EXPECT_EQ(Ask(MsgClearPowerLog).Status, StatusOk);
    const Bytes log = FileBytes("kvx.log");
    ASSERT_EQ(log.size(), 12u);
    PowerLogRecord r;
    std::memcpy(&r, log.data(), sizeof r);
    EXPECT_GE(r.LogTime, t1);
    EXPECT_EQ(log, BytesOf(PowerRec(r.LogTime, 0xFFFF, 1000)));
    EXPECT_EQ(U32(Ask(MsgGetPowerLogSize)), 1u);
    LogTextPage req = {};
    req.LineCount = 6;
    a = Ask(MsgGetPowerLogLines, req);
    ASSERT_EQ(a.Status, StatusOk);
    ASSERT_EQ(As<LogTextPage>(a).LineCount, 1);
    EXPECT_EQ(SlotOf(As<LogTextPage>(a), 0),
              PowerSlot(r.LogTime, "***** Log file cleared by user *****"));

    PowerLogPage rreq = {};
    rreq.EntryCount = 20;
    a = Ask(MsgGetPowerLogRecords, rreq);
    ASSERT_EQ(a.Status, StatusOk);
    ASSERT_EQ(As<PowerLogPage>(a).EntryCount, 1);
    EXPECT_EQ(As<PowerLogPage>(a).Entries[0].LogEvent, 0xFFFF);

    EXPECT_EQ(Ask(MsgErasePowerLog).Status, StatusOk);
    EXPECT_EQ(FileBytes("kvx.log").size(), 12u);
    EXPECT_EQ(Ask(MsgClearBatteryLog).Status, StatusOk);
    const Bytes tzk = FileBytes("kvx.tzk");
    ASSERT_EQ(tzk.size(), 8u);
    EXPECT_EQ(tzk[4], 0xFF);
    EXPECT_EQ(U32(Ask(MsgGetBatteryLogSize)), 1u);
    BatteryLogRecord cleared;
    std::memcpy(&cleared, tzk.data(), sizeof cleared);
    a = Ask(MsgGetBatteryLogLines, req);
    ASSERT_EQ(a.Status, StatusOk);
    ASSERT_EQ(As<LogTextPage>(a).LineCount, 1);
    EXPECT_EQ(SlotOf(As<LogTextPage>(a), 0),
              BatterySlot(cleared.LogTime, "***** Log file cleared by user *****"));

    // Without the files: 19 answers 0 and writes nothing, 65 and 22 answer 6.
    ASSERT_EQ(unlink(File("kvx.log").c_str()), 0);
    ASSERT_EQ(unlink(File("kvx.tzk").c_str()), 0);
    EXPECT_EQ(Ask(MsgClearPowerLog).Status, StatusOk);
    EXPECT_FALSE(PathExists(File("kvx.log")));
    EXPECT_EQ(Ask(MsgErasePowerLog).Status, StatusFileError);
    EXPECT_FALSE(PathExists(File("kvx.log")));
    EXPECT_EQ(Ask(MsgClearBatteryLog).Status, StatusFileError);
    EXPECT_FALSE(PathExists(File("kvx.tzk")));
    EXPECT_EQ(U32(Ask(MsgGetPowerLogSize)), 0u);
}

// ---- Daily data log --------------------------------------------------------

TEST_F(LogsE2e, DataLogLinesSetupAndReadRoundTrip) {
    ConfigRecord cfg = DefaultConfig(Code);
    cfg.LogRate = 60;
    cfg.LogKeepDays = 30;
    Start(cfg);
    const std::time_t started = after_;

    // "Log started" at start, then a measurement line once the clock passes
    // the next full minute.
    std::vector<std::string> lines;
    auto dayLines = [&] { return LinesOf(ReadFileText(LogFile(MonitorNow()))); };
    ASSERT_TRUE(WaitFor([&] { return !dayLines().empty(); }, TickMs));
    lines = dayLines();
    DataLine d = ParseDataLine(lines[0]);
    ASSERT_TRUE(d.Ok) << lines[0];
    EXPECT_EQ(d.Rest, " \"Log started\"");
    EXPECT_GE(d.Seconds, before_);
    EXPECT_LE(d.Seconds, started);
    ASSERT_TRUE(TickUntil(60, [&] { return dayLines().size() >= 2; }))
        << ReadFileText(LogFile(MonitorNow()));
    lines = dayLines();
    d = ParseDataLine(lines[1]);
    ASSERT_TRUE(d.Ok) << lines[1];
    EXPECT_EQ(d.Rest, NoDataValues);  // a UPS without link measures nothing
    struct stat st;
    ASSERT_EQ(stat(File("Log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(LogFile(MonitorNow()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // 89 answers the configured setup.
    Received a = Ask(MsgGetDataLogSetup);
    ASSERT_EQ(a.Status, StatusOk);
    DataLogSetup s = As<DataLogSetup>(a);
    EXPECT_EQ(s.RateMinutes, 1u);
    EXPECT_EQ(s.KeepDays, 30u);
    EXPECT_EQ(s.BytesPerDay, 109655u);
    EXPECT_NEAR(static_cast<double>(s.MonitorTime), static_cast<double>(MonitorNow()), 2.0);
    EXPECT_STREQ(s.TimeZone, "UTC");

    // 90 sets, saves and notes it; 89 reads it back.
    DataLogSetup set = {};
    set.RateMinutes = 2;
    set.KeepDays = 7;
    ASSERT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusOk);
    ConfigRecord saved;
    ASSERT_EQ(ReadConfig(inst_, saved), FixtureOk);
    EXPECT_EQ(saved.LogRate, 120);
    EXPECT_EQ(saved.LogKeepDays, 7);
    s = As<DataLogSetup>(Ask(MsgGetDataLogSetup));
    EXPECT_EQ(s.RateMinutes, 2u);
    EXPECT_EQ(s.KeepDays, 7u);
    bool noted = false;
    for (const std::string& line : dayLines())
        noted = noted || ParseDataLine(line).Rest == " \"Log rate set to 2 minutes, size 7 days\"";
    EXPECT_TRUE(noted) << ReadFileText(LogFile(MonitorNow()));

    // 92 reads back what the day file holds, the notices skipped.
    std::vector<std::pair<std::time_t, std::int32_t>> want;  // time, value of every field
    DataLogPage preq = {};
    preq.Time = static_cast<std::int32_t>(before_ - 3600);
    DataLogPage page = {};
    // A tick may add a line between reading the file and the page: ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string text = ReadFileText(LogFile(MonitorNow()));
        want.clear();
        for (const std::string& line : LinesOf(text)) {
            const DataLine l = ParseDataLine(line);
            if (l.Rest == " \"Log started\"") want.emplace_back(l.Seconds, -1);
            if (l.Rest == NoDataValues) want.emplace_back(l.Seconds, -7);
        }
        a = Ask(MsgReadDataLog, preq);
        ASSERT_EQ(a.Status, StatusOk);
        page = As<DataLogPage>(a);
        if (ReadFileText(LogFile(MonitorNow())) == text) break;
    }
    ASSERT_GE(want.size(), 2u);
    ASSERT_EQ(static_cast<std::size_t>(page.SampleCount), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(page.Samples[k].Time, static_cast<std::int32_t>(want[k].first));
        for (int v = 0; v < DataLogValues; ++v)
            EXPECT_EQ(page.Samples[k].Values[v], want[k].second);
    }
    preq.Time = static_cast<std::int32_t>(MonitorNow() + 60);  // the future
    EXPECT_EQ(Ask(MsgReadDataLog, preq).Status, StatusBadRequest);

    // 93 fills the dates of the times it is given, and leaves time 0 alone.
    DateStampTable dates = {};
    dates.Entries[1].Time = T0;
    dates.Entries[0].Hour = 7;
    a = Ask(MsgFillDates, dates);
    ASSERT_EQ(a.Status, StatusOk);
    const DateStampTable filled = As<DateStampTable>(a);
    EXPECT_EQ(BytesOf(filled.Entries[0]), BytesOf(dates.Entries[0]));
    const DateStamp& e = filled.Entries[1];
    EXPECT_EQ((Bytes{e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Weekday}),
              (Bytes{124, 11, 31, 10, 0, 0, 2}));

    // Unload writes "Log stopped".
    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, Code);
    ASSERT_EQ(Ask(MsgUnloadMonitor, code, sizeof code).Status, StatusOk);
    ASSERT_TRUE(WaitMonitorExit(proc_, StepMs));
    EXPECT_EQ(ParseDataLine(dayLines().back()).Rest, " \"Log stopped\"");
}

TEST_F(LogsE2e, AFifoAsTheDayFileIsReportedAndHoldsNothingUp) {
    ConfigRecord cfg = DefaultConfig(Code);
    cfg.LogRate = 60;
    cfg.LogKeepDays = 30;
    Start(cfg);
    const std::string day = LogFile(MonitorNow());
    ASSERT_TRUE(WaitFor([&] { return PathExists(day); }, TickMs));
    ASSERT_EQ(unlink(day.c_str()), 0);
    ASSERT_EQ(mkfifo(day.c_str(), 0644), 0);
    const std::string failed = "Unable to write the data log";
    auto reports = [&] {
        const std::vector<std::string> lines = EventRingLines(sock_);
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= failed.size() &&
                   l.compare(l.size() - failed.size(), failed.size(), failed) == 0;
        });
    };

    // Nobody at the other end: opened the ordinary way, the FIFO would hold
    // the monitor for good. The clear's purge leaves it (no regular file),
    // its notice cannot be written and is reported; the day reads as empty.
    EXPECT_EQ(Ask(MsgClearDataLog).Status, StatusOk);
    EXPECT_EQ(reports(), 1);
    DataLogPage preq = {};
    preq.Time = static_cast<std::int32_t>(MonitorNow() - 3600);
    const Received a = Ask(MsgReadDataLog, preq);
    ASSERT_EQ(a.Status, StatusOk);
    EXPECT_EQ(As<DataLogPage>(a).SampleCount, 0);

    // With a reader at the other end nothing reaches it either, and the
    // failure is not reported again while it lasts.
    const int reader = open(day.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    DataLogSetup set = {};
    set.RateMinutes = 2;
    set.KeepDays = 30;
    EXPECT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusOk);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    EXPECT_EQ(reports(), 1);
    EXPECT_TRUE(MonitorRunning(proc_));
}

TEST_F(LogsE2e, BadSetupIsRefusedAndOldDaysGoByTheClock) {
    ConfigRecord cfg = DefaultConfig(Code);
    cfg.LogRate = 60;
    cfg.LogKeepDays = 30;
    const std::time_t now = std::time(nullptr);
    Start(cfg, {{"Log/" + DataLogDayFile(now - Day), {'x', '\n'}},
                {"Log/" + DataLogDayFile(now - 2 * Day), {'x', '\n'}},
                {"Log/" + DataLogDayFile(now - 40 * Day), {'x', '\n'}},
                {"Log/notes.txt", {'x'}},
                {"Log/.keep", {'x'}}});
    // The first tick purges: days older than 30 and what is no day file.
    ASSERT_TRUE(WaitFor([&] { return !PathExists(LogFile(now - 40 * Day)); }, TickMs));
    EXPECT_FALSE(PathExists(File("Log/notes.txt")));
    EXPECT_TRUE(PathExists(File("Log/.keep")));
    EXPECT_TRUE(PathExists(LogFile(now - Day)));
    EXPECT_TRUE(PathExists(LogFile(now - 2 * Day)));

    // Bad values are refused and change nothing, on disk or in the purge.
    ConfigRecord stored;
    ASSERT_EQ(ReadConfig(inst_, stored), FixtureOk);
    const Bytes cfgBefore = BytesOf(stored);
    const std::string today = ReadFileText(LogFile(MonitorNow()));
    struct Case {
        std::int32_t Minutes, Days;
    };
    for (const Case c :
         {Case{61, 7}, Case{2, 10001}, Case{-1, 7}, Case{2, -1}, Case{-2147483647 - 1, 0}}) {
        DataLogSetup set = {};
        set.RateMinutes = static_cast<std::uint32_t>(c.Minutes);
        set.KeepDays = static_cast<std::uint32_t>(c.Days);
        EXPECT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusBadRequest)
            << c.Minutes << " " << c.Days;
    }
    ASSERT_EQ(ReadConfig(inst_, stored), FixtureOk);
    EXPECT_EQ(BytesOf(stored), cfgBefore);
    const DataLogSetup s = As<DataLogSetup>(Ask(MsgGetDataLogSetup));
    EXPECT_EQ(s.RateMinutes, 1u);
    EXPECT_EQ(s.KeepDays, 30u);
    EXPECT_EQ(ReadFileText(LogFile(MonitorNow())).substr(0, today.size()), today);
    EXPECT_EQ(ReadFileText(LogFile(MonitorNow())).find("Log rate set"), std::string::npos);
    const std::size_t size = ReadFileText(LogFile(MonitorNow())).size();
    ASSERT_TRUE(TickUntil(60, [&] { return ReadFileText(LogFile(MonitorNow())).size() > size; }));
    EXPECT_TRUE(PathExists(LogFile(now - Day)));
    EXPECT_TRUE(PathExists(LogFile(now - 2 * Day)));

    // Keeping one day purges at the next tick; a day later by the clock the
    // day before goes as well.
    DataLogSetup set = {};
    set.RateMinutes = 1;
    set.KeepDays = 1;
    ASSERT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusOk);
    ASSERT_TRUE(TickUntil(30, [&] { return !PathExists(LogFile(now - 2 * Day)); }));
    EXPECT_TRUE(PathExists(LogFile(now - Day)));
    EXPECT_TRUE(PathExists(LogFile(now)));
    ASSERT_TRUE(TickUntil(Day, [&] { return !PathExists(LogFile(now - Day)); }));
    EXPECT_TRUE(PathExists(LogFile(now)));
    EXPECT_TRUE(WaitFor([&] { return PathExists(LogFile(MonitorNow())); }, TickMs));

    // A page read, then a clear: the next page shows the new contents.
    DataLogPage preq = {};
    preq.Time = static_cast<std::int32_t>(MonitorNow() - 3600);
    Received a = Ask(MsgReadDataLog, preq);
    ASSERT_EQ(a.Status, StatusOk);
    ASSERT_GE(As<DataLogPage>(a).SampleCount, 1);
    // The day's jump outlasted the login.
    ASSERT_TRUE(Login(sock_, LocalEndpoint(), Code, a));
    set.RateMinutes = 0;  // the log off: no measurement lines in between
    ASSERT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusOk);
    EXPECT_EQ(Ask(MsgClearDataLog).Status, StatusOk);
    EXPECT_FALSE(PathExists(LogFile(now)));
    EXPECT_TRUE(PathExists(File("Log/.keep")));
    std::vector<std::string> lines = LinesOf(ReadFileText(LogFile(MonitorNow())));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ParseDataLine(lines[0]).Rest, " \"Logs cleared\"");
    ASSERT_EQ(Ask(MsgSetDataLogSetup, set).Status, StatusOk);
    a = Ask(MsgReadDataLog, preq);
    ASSERT_EQ(a.Status, StatusOk);
    const DataLogPage page = As<DataLogPage>(a);
    ASSERT_EQ(page.SampleCount, 1);
    for (int v = 0; v < DataLogValues; ++v)
        EXPECT_EQ(page.Samples[0].Values[v], SampleLogTurnedOff);
    // Rate 0 reads back as 1.
    EXPECT_EQ(As<DataLogSetup>(Ask(MsgGetDataLogSetup)).RateMinutes, 1u);
}

}  // namespace
