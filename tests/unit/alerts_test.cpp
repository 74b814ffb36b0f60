// The alert table and its edit requests, the alert text fields, the
// notification actions (children captured, never started), the pager
// dialogue on a pseudo-terminal, and the user list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
#include "common/scrambler.h"
#include "monitor/alarm_scan.h"
#include "monitor/alert_defaults.h"
#include "monitor/alerts.h"
#include "monitor/catalogue.h"
#include "monitor/event_ring.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "monitor/notify.h"
#include "monitor/user_list.h"
#include "tests/unit/monitor_fixture.h"
#include "upslink/serial_line.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Argv = std::vector<std::string>;

// 31 December 2024 10:07:20 UTC.
constexpr std::time_t Dec31 = 1735639640;
// Fixed time source installed by SetUp, so every date in an expanded text is the same; with UseUtc
// in force it prints as 12/31/2024 10 07 20 in the e-mail and broadcast expectations below.
std::time_t FakeClock() { return Dec31; }

// Argument vectors of every child the code under test asked to start, in request order; cleared in
// SetUp and by tests that count children step by step.
std::vector<Argv> g_children;
// Child starter installed in SetUp: copies the null-terminated argv into g_children and reports
// success without starting anything, so tests can compare exact argument lists.
int CaptureChild(const char* const* argv) {
    Argv a;
    for (const char* const* p = argv; *p; ++p) a.emplace_back(*p);
    g_children.push_back(a);
    return StatusOk;
}

// One captured pager request: the port name taken from the settings and the text after macro
// expansion.
struct Page {
    std::string Port;
    std::string Text;
};
std::vector<Page> g_pages;
// Pager starter installed in SetUp; it records the call instead of opening the port, so a raised
// event's dialogue text can be checked without a modem.
int CapturePage(const UpsSettings& port, const char* text) {
    g_pages.push_back({port.PortName, text});
    return StatusOk;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes exactly size bytes, so tests can lay down torn tables
// and partial markers.
void WriteBytes(const std::string& path, const void* data, std::size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Record i with message "Event i", every action offset AlertNoAction and RecipientCount
// AlertNoBroadcast; the memset zeroes the delay and any padding, so tables built from these
// records compare byte for byte with what is read back.
AlertRecord PlainRecord(int i) {
    AlertRecord r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Event %d", i);
    r.CommandOffset = r.EmailOffset = r.PagerOffset = r.RecipientOffset = AlertNoAction;
    r.RecipientCount = AlertNoBroadcast;
    return r;
}

// Round trip through AlertRequest: the request struct goes into a zeroed payload, the handler
// answers in that same buffer, and its first sizeof(T) bytes are read back as the reply while the
// status goes to *status.
template <typename T>
T Request(std::uint8_t type, const T& in, int* status) {
    std::uint8_t payload[PayloadSize] = {};
    std::memcpy(payload, &in, sizeof in);
    *status = AlertRequest(type, payload, SourceInternal);
    T out;
    std::memcpy(&out, payload, sizeof out);
    return out;
}

// Sends a request whose reply is not read; a null input leaves the payload zeroed, as commit and
// restore need. The four test messages go to TestAlertRequest, all others to AlertRequest, both as
// SourceInternal.
int Send(std::uint8_t type, const void* in, std::size_t size) {
    std::uint8_t payload[PayloadSize] = {};
    if (in) std::memcpy(payload, in, size);
    if (type == MsgTestAlertCommand || type == MsgTestAlertEmail || type == MsgTestAlertModem ||
        type == MsgTestAlertRecipient)
        return TestAlertRequest(type, payload, SourceInternal);
    return AlertRequest(type, payload, SourceInternal);
}

// Definition a console sends for one alert; as the tests below use it, recipients of -1 means a
// broadcast to all users and delay fills NotifyDelay.
AlertDefinition Definition(int index, const char* text, bool command, bool email, bool modem,
                           int recipients, int delay) {
    AlertDefinition d;
    std::memset(&d, 0, sizeof d);
    d.AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(d.MessageText, sizeof d.MessageText, text);
    d.CommandOn = command;
    d.EmailOn = email;
    d.ModemOn = modem;
    d.Recipients = static_cast<std::int16_t>(recipients);
    d.NotifyDelay = static_cast<std::int16_t>(delay);
    return d;
}

// Text request for one alert, used for commands and e-mail lists, and with empty text for reads.
AlertText TextOf(int index, const std::string& text) {
    AlertText t;
    std::memset(&t, 0, sizeof t);
    t.AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(t.Text, sizeof t.Text, text.c_str());
    return t;
}

// Recipient request: entry is the position within the alert's recipients, and -1 in a test request
// addresses every user.
AlertRecipient RecipientOf(int index, int entry, const char* name) {
    AlertRecipient a;
    std::memset(&a, 0, sizeof a);
    a.AlertIndex = static_cast<std::uint16_t>(index);
    a.EntryIndex = static_cast<std::int16_t>(entry);
    CopyText(a.UserName, sizeof a.UserName, name);
    return a;
}

// Fixture giving each test its own program directory, a fixed clock, captured children and pages,
// and an empty alert table.
class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UTC and the fixed clock make expanded dates predictable; WinkTime starts at 0 so a
        // commit that changes it is seen; ResetAlertTable comes last so no table or edit survives
        // from an earlier test.
        UseUtc();
        dir_ = MakeProgramDir("kvx-alerts-");
        ASSERT_FALSE(dir_.empty());
        ControllerWithoutLink();
        g_Monitor.Config.WinkTime = 0;
        SetClockSource(FakeClock);
        StartAlarmScan();
        g_children.clear();
        g_pages.clear();
        SetChildStarter(CaptureChild);
        SetPagerStarter(CapturePage);
        ResetAlertTable();
    }
    // Hooks return to their defaults and the table is reset before the directory goes, so no later
    // test inherits a captured starter, the fixed clock, a password file or this test's files.
    void TearDown() override {
        SetChildStarter(nullptr);
        SetPagerStarter(nullptr);
        SetClockSource(nullptr);
        SetPasswordFile(nullptr);
        ResetAlertTable();
        RemoveTempDir(dir_);
    }

    // The code under test reads and writes its files (alert.cfg, custom.cfg, kvx.cfg, kvx.email
    // and so on) in this directory.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the records raw with no header, one after another, 148 bytes each as the byte offsets
    // in later tests count them.
    void WriteTable(const std::string& name, const std::vector<AlertRecord>& table) {
        WriteBytes(Path(name), table.data(), table.size() * sizeof(AlertRecord));
    }
    // count plain records numbered from 0 upwards.
    std::vector<AlertRecord> PlainTable(int count) {
        std::vector<AlertRecord> t;
        for (int i = 0; i < count; ++i) t.push_back(PlainRecord(i));
        return t;
    }
    // Stops the test at once if a table of count plain records does not load.
    void LoadPlain(int count) {
        WriteTable("alert.cfg", PlainTable(count));
        ASSERT_TRUE(LoadAlertTable());
    }

    // The whole edit a console makes: every record, then the commit.
    int EditAll(const std::vector<AlertDefinition>& defs) {
        // Sends each definition with MsgSetAlert in vector order and returns the first status
        // other than StatusOk; no commit is sent, so callers either commit or leave the edit open.
        for (const AlertDefinition& d : defs) {
            const int s = Send(MsgSetAlert, &d, sizeof d);
            if (s != StatusOk) return s;
        }
        return StatusOk;
    }
    // Definitions 0 to count-1 with text "Edited i", every action off, no recipients and no delay,
    // so edits are told apart from the live "Event i".
    std::vector<AlertDefinition> PlainDefinitions(int count) {
        std::vector<AlertDefinition> d;
        for (int i = 0; i < count; ++i)
            d.push_back(Definition(i, ("Edited " + std::to_string(i)).c_str(), false, false, false,
                                   0, 0));
        return d;
    }

    // Directory from MakeProgramDir; empty means SetUp failed and the test stops.
    std::string dir_;
};

}  // namespace

// Loading needs a file made of whole records and at least MinAlertRecords of them: no file, 147
// bytes (one short of a record) and MinAlertRecords-1 records all fail. Once loaded, indexes
// outside 0 to count-1 give null from LiveAlert.
TEST_F(AlertsTest, TableThatCannotServeEveryEventIsRefused) {
    EXPECT_FALSE(LoadAlertTable());  // none
    WriteBytes(Path("alert.cfg"), Bytes(147).data(), 147);
    EXPECT_FALSE(LoadAlertTable());  // torn
    WriteTable("alert.cfg", PlainTable(MinAlertRecords - 1));
    EXPECT_FALSE(LoadAlertTable());  // short of the events raised
    WriteTable("alert.cfg", PlainTable(MinAlertRecords));
    EXPECT_TRUE(LoadAlertTable());
    EXPECT_EQ(CountAlerts(), MinAlertRecords);
    EXPECT_EQ(LiveAlert(MinAlertRecords), nullptr);
    EXPECT_EQ(LiveAlert(-1), nullptr);
}

// With UpsType 10 and LowBatterySignal 0 the count request answers 16 of the 40 records on file,
// little-endian in payload bytes 0 and 1; with the signal on, a reload counts 18.
TEST_F(AlertsTest, DryContactCountsOnlyItsOwnEvents) {
    WriteTable("alert.cfg", PlainTable(40));
    g_Monitor.Config.UpsType = 10;
    g_Monitor.Config.LowBatterySignal = 0;
    ASSERT_TRUE(LoadAlertTable());
    std::uint8_t payload[PayloadSize] = {};
    EXPECT_EQ(AlertRequest(MsgGetAlertCount, payload, 0), StatusOk);
    EXPECT_EQ(payload[0] | payload[1] << 8, 16);
    g_Monitor.Config.LowBatterySignal = 1;
    ASSERT_TRUE(LoadAlertTable());
    EXPECT_EQ(CountAlerts(), 18);
}

// An alarm's delay comes from the record of its set event: alarms 2 and 3 both read record 14's 30
// and alarm 4 reads record 16's 4. Alarm 6's set event is 20, one past this 20-record table, and
// the expectation shows record 0's 9 taken instead.
TEST_F(AlertsTest, NotifyDelayOfAnAlarmComesFromItsSetEvent) {
    auto table = PlainTable(20);
    table[14].NotifyDelay = 30;
    table[16].NotifyDelay = 4;
    table[0].NotifyDelay = 9;
    WriteTable("alert.cfg", table);
    ASSERT_TRUE(LoadAlertTable());
    EXPECT_EQ(GetAlarmNotifyDelay(2), 30);
    EXPECT_EQ(GetAlarmNotifyDelay(3), 30);
    EXPECT_EQ(GetAlarmNotifyDelay(4), 4);
    EXPECT_EQ(GetAlarmNotifyDelay(6), 9);  // event 20 is past the table
}

TEST_F(AlertsTest, EditCommitAndRereadKeepEveryField) {
    LoadPlain(16);
    auto defs = PlainDefinitions(16);
    defs[3] = Definition(3, "Three", true, true, true, 2, 12);
    defs[5] = Definition(5, "Five", true, false, false, -1, 0);  // command on, no text
    // Definitions 0 to 3 go first, so alert 3 is in the edit before its texts, modem and
    // recipients are set; the remaining definitions follow afterwards.
    ASSERT_EQ(EditAll({defs.begin(), defs.begin() + 4}), StatusOk);
    AlertText first = TextOf(3, "first command");
    AlertText second = TextOf(3, "echo $MESSAGE");
    AlertText mail = TextOf(3, "ops@example.org, boss@example.org");
    // Two command texts for the same alert: the later one replaces the earlier, as the read after
    // the commit shows.
    ASSERT_EQ(Send(MsgSetAlertCommand, &first, sizeof first), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertCommand, &second, sizeof second), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertEmail, &mail, sizeof mail), StatusOk);
    AlertModemRecord modem;
    std::memset(&modem, 0, sizeof modem);
    modem.AlertIndex = 3;
    modem.Port.FirstPort = 1;
    modem.Port.LastPort = 4;
    modem.Port.PortAddress = 0x2F8;
    CopyText(modem.Port.PortName, sizeof modem.Port.PortName, "/dev/ttyS1");
    CopyText(modem.ModemText, sizeof modem.ModemText, "ATDT555$RET$WAIT");
    ASSERT_EQ(Send(MsgSetAlertModem, &modem, sizeof modem), StatusOk);
    // Entries 0 and 1 fill the two recipients declared by definition 3.
    AlertRecipient ada = RecipientOf(3, 0, "ada");
    AlertRecipient op = RecipientOf(3, 1, "operator");
    ASSERT_EQ(Send(MsgSetAlertRecipient, &ada, sizeof ada), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertRecipient, &op, sizeof op), StatusOk);
    ASSERT_EQ(EditAll({defs.begin() + 4, defs.end()}), StatusOk);

    // Nothing is live before the commit.
    int status;
    AlertDefinition before = Request(MsgGetAlert, Definition(3, "", 0, 0, 0, 0, 0), &status);
    EXPECT_STREQ(before.MessageText, "Event 3");
    // The edit becomes live only here; the commit consumes both edit copies, so neither temp file
    // is left.
    ASSERT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusOk);
    EXPECT_FALSE(fs::exists(Path("alert.tmp")));
    EXPECT_FALSE(fs::exists(Path("custom.tmp")));

    AlertDefinition got = Request(MsgGetAlert, Definition(3, "", 0, 0, 0, 0, 0), &status);
    EXPECT_EQ(status, StatusOk);
    EXPECT_STREQ(got.MessageText, "Three");
    EXPECT_EQ(got.CommandOn, 1);
    EXPECT_EQ(got.EmailOn, 1);
    EXPECT_EQ(got.ModemOn, 1);
    EXPECT_EQ(int(got.Recipients), 2);
    EXPECT_EQ(int(got.NotifyDelay), 12);
    AlertText cmd = Request(MsgGetAlertCommand, TextOf(3, ""), &status);
    EXPECT_EQ(status, StatusOk);
    EXPECT_STREQ(cmd.Text, "echo $MESSAGE");  // the second text won
    AlertText mails = Request(MsgGetAlertEmail, TextOf(3, ""), &status);
    EXPECT_STREQ(mails.Text, "ops@example.org, boss@example.org");
    AlertModemRecord m = Request(MsgGetAlertModem, AlertModemRecord{3, {}, {}}, &status);
    EXPECT_EQ(status, StatusOk);
    EXPECT_STREQ(m.Port.PortName, "/dev/ttyS1");
    EXPECT_EQ(int(m.Port.PortAddress), 0x2F8);
    EXPECT_EQ(int(m.Port.LastPort), 4);
    EXPECT_STREQ(m.ModemText, "ATDT555$RET$WAIT");
    // Entry 1 of the two recipients is returned; entry 2 is past them and is refused with
    // StatusBadRequest.
    AlertRecipient r1 = Request(MsgGetAlertRecipient, RecipientOf(3, 1, ""), &status);
    EXPECT_EQ(status, StatusOk);
    EXPECT_STREQ(r1.UserName, "operator");
    Request(MsgGetAlertRecipient, RecipientOf(3, 2, ""), &status);
    EXPECT_EQ(status, StatusBadRequest);  // past its recipients

    // On without text: shown as on, no text to read.
    AlertDefinition five = Request(MsgGetAlert, Definition(5, "", 0, 0, 0, 0, 0), &status);
    EXPECT_EQ(five.CommandOn, 1);
    EXPECT_EQ(int(five.Recipients), -1);
    // AlertOnWithoutText marks an action switched on with no text stored, which is why reading
    // alert 5's command text fails.
    EXPECT_EQ(int(LiveAlert(5)->CommandOffset), AlertOnWithoutText);
    Request(MsgGetAlertCommand, TextOf(5, ""), &status);
    EXPECT_EQ(status, StatusBadRequest);

    // The table survives a restart byte for byte.
    const Bytes committed = ReadBytes(Path("alert.cfg"));
    // Reset and reload from disk; record 3 must then equal bytes 444 to 591 of the file read
    // before the reset, that is 3 * 148 onwards.
    ResetAlertTable();
    ASSERT_TRUE(LoadAlertTable());
    EXPECT_EQ(std::memcmp(LiveAlert(3), committed.data() + 3 * 148, 148), 0);
}

TEST_F(AlertsTest, CommitRefusesAnEditThatDoesNotHoldEveryAlert) {
    LoadPlain(16);
    const Bytes live = ReadBytes(Path("alert.cfg"));
    auto defs = PlainDefinitions(16);
    // Only definitions 0 to 9 of 16 are in the edit, so the commit fails with StatusFileError and
    // both the file on disk and the live table stay as they were.
    ASSERT_EQ(EditAll({defs.begin(), defs.begin() + 10}), StatusOk);
    EXPECT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusFileError);
    EXPECT_EQ(ReadBytes(Path("alert.cfg")), live);
    EXPECT_STREQ(LiveAlert(3)->AlertMessage, "Event 3");
    // Records come from alert 0 upwards: one out of order has no edit.
    AlertDefinition lone = Definition(15, "x", 0, 0, 0, 0, 0);
    // With the edit copy removed, a record for alert 15 has no edit to join and fails with
    // StatusFileError; index 16, past the 16 alerts, is answered with StatusBadRequest; the commit
    // then finds no edit at all.
    fs::remove(Path("alert.tmp"));
    EXPECT_EQ(Send(MsgSetAlert, &lone, sizeof lone), StatusFileError);
    AlertDefinition bad = Definition(16, "x", 0, 0, 0, 0, 0);
    EXPECT_EQ(Send(MsgSetAlert, &bad, sizeof bad), StatusBadRequest);
    EXPECT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusFileError);
}

// ---- Commits cut short ----------------------------------------------------

namespace {

// Raw bytes of a table as a string, so whole files can be compared directly.
std::string TableText(const std::vector<AlertRecord>& table) {
    return std::string(reinterpret_cast<const char*>(table.data()),
                       table.size() * sizeof(AlertRecord));
}
// Builds alert.cmt in the form these tests expect: one text line with the byte sizes of the new
// table and text copies. The cases below show recovery acting only on a whole marker whose sizes
// match the copies.
std::string CommitMarker(std::size_t alertBytes, std::size_t customBytes) {
    return "KVX alert commit " + std::to_string(alertBytes) + " " + std::to_string(customBytes) +
           "\n";
}

// Flushes made so far by the current commit; g_failAt names the one, counted from 1, that fails,
// and 0 fails none.
int g_flushes = 0;
int g_failAt = 0;
// Flush hook: returns -1 on the g_failAt-th call and otherwise really calls fsync on the
// descriptor.
int CountedFlush(int fd) {
    ++g_flushes;
    return g_flushes == g_failAt ? -1 : fsync(fd);
}

}  // namespace

// Each case lays out the files a commit leaves at some point; RecoverAlertFiles must leave one
// whole pair, the new table and texts when a whole marker matches them, the old pair otherwise,
// and in every case no edit copy or marker.
TEST_F(AlertsTest, StartFinishesACommitCutShortOrDropsOneNeverBegun) {
    auto oldTable = PlainTable(16);
    // Old record 3 points at offset 0 of its texts, "echo old"; new record 3 points at offset 4 of
    // "xyz\0echo new", past three bytes and a NUL, so each table reads its command only from its
    // own texts.
    oldTable[3].CommandOffset = 0;
    auto newTable = PlainTable(16);
    CopyText(newTable[3].AlertMessage, AlertMessageSize, "New");
    newTable[3].CommandOffset = 4;
    auto bareTable = PlainTable(16);
    CopyText(bareTable[3].AlertMessage, AlertMessageSize, "Bare");
    const std::string O = TableText(oldTable), N = TableText(newTable), B = TableText(bareTable);
    // Both text strings keep their NUL in the byte count: 9 and 13 bytes.
    const std::string oldTexts("echo old", 9), newTexts("xyz\0echo new", 13);
    // M names the sizes of N and newTexts, so it matches the first three cases; the later cases
    // cut it short or change its sizes.
    const std::string M = CommitMarker(N.size(), newTexts.size());
    using Files = std::vector<std::pair<std::string, std::string>>;
    // What describes the case, On lists the files and contents laid down before recovery, and Cfg
    // and Texts are what alert.cfg and custom.cfg must hold afterwards.
    const struct Case {
        const char* What;
        Files On;
        std::string Cfg, Texts;  // the pair found after the start; "" texts: no custom.cfg
    } cases[] = {
        {"nothing renamed yet",
         {{"alert.cfg", O},
          {"custom.cfg", oldTexts},
          {"alert.tmp", N},
          {"custom.tmp", newTexts},
          {"alert.cmt", M}},
         N,
         newTexts},
        {"between the renames",
         {{"alert.cfg", N}, {"custom.cfg", oldTexts}, {"custom.tmp", newTexts}, {"alert.cmt", M}},
         N,
         newTexts},
        {"both renamed",
         {{"alert.cfg", N}, {"custom.cfg", newTexts}, {"alert.cmt", M}},
         N,
         newTexts},
        {"an edit without texts",
         {{"alert.cfg", O},
          {"custom.cfg", oldTexts},
          {"alert.tmp", B},
          {"alert.cmt", CommitMarker(B.size(), 0)}},
         B,
         ""},
        {"a marker not whole",
         {{"alert.cfg", O},
          {"custom.cfg", oldTexts},
          {"alert.tmp", N},
          {"custom.tmp", newTexts},
          {"alert.cmt", M.substr(0, M.size() - 3)}},
         O,
         oldTexts},
        {"a marker naming other copies",
         {{"alert.cfg", O},
          {"custom.cfg", oldTexts},
          {"alert.tmp", N},
          {"custom.tmp", newTexts},
          {"alert.cmt", CommitMarker(N.size() + 148, newTexts.size())}},
         O,
         oldTexts},
        {"edit copies without a marker",
         {{"alert.cfg", O}, {"custom.cfg", oldTexts}, {"alert.tmp", N}, {"custom.tmp", newTexts}},
         O,
         oldTexts},
    };
    for (const Case& c : cases) {
        // Every file of the previous case is removed first, so each case starts from exactly its
        // own layout.
        for (const char* name : {"alert.cfg", "custom.cfg", "alert.tmp", "custom.tmp", "alert.cmt"})
            fs::remove(Path(name));
        for (const auto& [name, bytes] : c.On) WriteBytes(Path(name), bytes.data(), bytes.size());
        // Drops the table of the previous case before recovery runs.
        ResetAlertTable();
        ASSERT_TRUE(RecoverAlertFiles()) << c.What;
        const Bytes cfg = ReadBytes(Path("alert.cfg"));
        EXPECT_EQ(std::string(cfg.begin(), cfg.end()), c.Cfg) << c.What;
        // Empty expected texts means custom.cfg must be gone; ReadBytes then gives an empty
        // vector, which matches the empty string.
        EXPECT_EQ(fs::exists(Path("custom.cfg")), !c.Texts.empty()) << c.What;
        const Bytes texts = ReadBytes(Path("custom.cfg"));
        EXPECT_EQ(std::string(texts.begin(), texts.end()), c.Texts) << c.What;
        for (const char* gone : {"alert.tmp", "custom.tmp", "alert.cmt"})
            EXPECT_FALSE(fs::exists(Path(gone))) << c.What << ": " << gone;
        // Whichever pair recovery keeps must load as a table.
        EXPECT_TRUE(LoadAlertTable()) << c.What;
    }
}

// Fails each flush of a commit in turn, from the first, until a commit makes fewer flushes than
// the failing number. Every failed commit must report StatusFileError and, after recovery, leave
// either the whole old pair or the whole new one, with the live command text from that same pair.
TEST_F(AlertsTest, AFailedFlushFailsTheCommitAndARestartFindsOneWholePair) {
    auto oldTable = PlainTable(16);
    oldTable[3].CommandOffset = 0;
    const std::string oldTexts("echo old", 9);
    auto defs = PlainDefinitions(16);
    defs[3] = Definition(3, "New", true, false, false, 0, 0);
    AlertText text = TextOf(3, "echo new");
    int failAt = 1;
    for (;; ++failAt) {
        // Each round restores the old pair and removes the copies and marker left by the previous
        // failure, so it starts where a fresh edit would.
        for (const char* name : {"alert.tmp", "custom.tmp", "alert.cmt"}) fs::remove(Path(name));
        WriteTable("alert.cfg", oldTable);
        WriteBytes(Path("custom.cfg"), oldTexts.data(), oldTexts.size());
        ASSERT_TRUE(LoadAlertTable());
        ASSERT_EQ(EditAll(defs), StatusOk);
        ASSERT_EQ(Send(MsgSetAlertCommand, &text, sizeof text), StatusOk);
        // The edit copies are kept before the commit, so the new pair found after recovery can be
        // compared with them byte for byte.
        const Bytes newCfg = ReadBytes(Path("alert.tmp"));
        const Bytes newTexts = ReadBytes(Path("custom.tmp"));

        g_flushes = 0;
        g_failAt = failAt;
        // The hook is in place only for the commit call, so recovery and reload below flush
        // normally.
        SetFlushFunction(CountedFlush);
        const int status = Send(MsgCommitAlerts, nullptr, 0);
        SetFlushFunction(nullptr);
        // Fewer flushes than failAt means this commit never reached the failing flush: every one
        // passed, the commit must succeed and the loop ends.
        if (g_flushes < failAt) {
            EXPECT_EQ(status, StatusOk);  // every flush of the commit passed
            break;
        }
        EXPECT_EQ(status, StatusFileError) << "flush " << failAt;
        // What the next start finds.
        ResetAlertTable();
        ASSERT_TRUE(RecoverAlertFiles()) << "flush " << failAt;
        ASSERT_TRUE(LoadAlertTable());
        const Bytes cfg = ReadBytes(Path("alert.cfg"));
        const Bytes texts = ReadBytes(Path("custom.cfg"));
        const bool old = TableText(oldTable) == std::string(cfg.begin(), cfg.end()) &&
                         oldTexts == std::string(texts.begin(), texts.end());
        EXPECT_TRUE(old || (cfg == newCfg && texts == newTexts)) << "flush " << failAt;
        int got = 0;
        const AlertText read = Request(MsgGetAlertCommand, TextOf(3, ""), &got);
        // The command text read from the live table must belong to the same pair as the files on
        // disk.
        EXPECT_STREQ(read.Text, old ? "echo old" : "echo new") << "flush " << failAt;
    }
    // The edit copies, the marker and its directory, then each rename.
    EXPECT_GE(failAt, 7);
}

TEST_F(AlertsTest, PowerFailureDelayAndWinkTimeFollowEachOther) {
    LoadPlain(16);
    // A saved configuration on disk, so the commit has a kvx.cfg to rewrite.
    WriteBytes(Path("kvx.cfg"), &g_Monitor.Config, sizeof g_Monitor.Config);
    auto defs = PlainDefinitions(16);
    // Record 14's delay is set to 10; after the commit WinkTime follows it, both in memory and in
    // kvx.cfg.
    defs[14].NotifyDelay = 10;
    ASSERT_EQ(EditAll(defs), StatusOk);
    ASSERT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusOk);
    EXPECT_EQ(int(g_Monitor.Config.WinkTime), 10);
    ConfigRecord saved;
    const Bytes cfg = ReadBytes(Path("kvx.cfg"));
    ASSERT_EQ(cfg.size(), sizeof saved);
    std::memcpy(&saved, cfg.data(), sizeof saved);
    EXPECT_EQ(int(saved.WinkTime), 10);

    // The other direction: SetWinkAlertDelay writes 20 into record 14 on disk, bytes 146 and 147
    // of the record, little-endian as read below, and into the live record.
    EXPECT_EQ(SetWinkAlertDelay(20), StatusOk);
    const Bytes table = ReadBytes(Path("alert.cfg"));
    EXPECT_EQ(table[14 * 148 + 146] | table[14 * 148 + 147] << 8, 20);
    EXPECT_EQ(int(LiveAlert(14)->NotifyDelay), 20);
    // Without a table on disk nothing is made up: the write fails.
    fs::remove(Path("alert.cfg"));
    // With alert.cfg removed the call fails with StatusFileError and no new table is written.
    EXPECT_EQ(SetWinkAlertDelay(25), StatusFileError);
    EXPECT_FALSE(fs::exists(Path("alert.cfg")));
}

TEST_F(AlertsTest, RestoreBringsBackTheDefaultsAndDropsTheTexts) {
    // BuildDefaultAlerts fills the buffer and returns the number of records written, which must be
    // DefaultAlertCount.
    std::vector<AlertRecord> defaults(DefaultAlertCount);
    ASSERT_EQ(BuildDefaultAlerts(defaults.data()), DefaultAlertCount);
    WriteTable("alert.def", defaults);
    auto table = PlainTable(DefaultAlertCount);
    table[3].CommandOffset = 0;
    WriteTable("alert.cfg", table);
    // custom.cfg holds "echo hi" and its NUL; record 3's offset 0 points there, so the command
    // read succeeds before the restore.
    WriteBytes(Path("custom.cfg"), "echo hi", 8);
    WriteBytes(Path("kvx.cfg"), &g_Monitor.Config, sizeof g_Monitor.Config);
    ASSERT_TRUE(LoadAlertTable());
    int status;
    Request(MsgGetAlertCommand, TextOf(3, ""), &status);
    ASSERT_EQ(status, StatusOk);

    // Restore copies alert.def over alert.cfg byte for byte, removes custom.cfg, makes the
    // defaults live and resets WinkTime to DefaultPowerFailDelay.
    EXPECT_EQ(Send(MsgRestoreAlertDefaults, nullptr, 0), StatusOk);
    EXPECT_EQ(ReadBytes(Path("alert.cfg")), ReadBytes(Path("alert.def")));
    EXPECT_FALSE(fs::exists(Path("custom.cfg")));
    Request(MsgGetAlertCommand, TextOf(3, ""), &status);
    EXPECT_EQ(status, StatusBadRequest);
    EXPECT_STREQ(LiveAlert(14)->AlertMessage, "Utility power failure.");
    EXPECT_EQ(int(g_Monitor.Config.WinkTime), DefaultPowerFailDelay);
}

// Alarm a raises set event AlarmSetEvent(a) and clears with the event right after it, so the
// defaults must reach AlarmSetEvent(AlarmCount - 1) + 1; every default has a message and no
// actions.
TEST_F(AlertsTest, DefaultTableCoversEveryEventTheScanRaises) {
    std::vector<AlertRecord> t(DefaultAlertCount);
    BuildDefaultAlerts(t.data());
    EXPECT_GE(DefaultAlertCount, AlarmSetEvent(AlarmCount - 1) + 2);
    for (std::size_t i = 0; i < DefaultAlertCount; ++i) {
        EXPECT_NE(t[i].AlertMessage[0], '\0') << i;
        EXPECT_EQ(t[i].CommandOffset, AlertNoAction) << i;
        EXPECT_EQ(t[i].EmailOffset, AlertNoAction) << i;
        EXPECT_EQ(t[i].PagerOffset, AlertNoAction) << i;
        EXPECT_EQ(t[i].RecipientOffset, AlertNoAction) << i;
    }
    // Spot checks: alarm 10's set text and alarm 31's cleared text, one past its set event.
    EXPECT_STREQ(t[AlarmSetEvent(10)].AlertMessage, "Abnormally low battery.");
    EXPECT_STREQ(t[AlarmSetEvent(31) + 1].AlertMessage, "High utility voltage cleared.");
}

TEST_F(AlertsTest, FieldsAreExpandedOnceEach) {
    auto table = PlainTable(16);
    CopyText(table[6].AlertMessage, AlertMessageSize, "Msg $MSGNUM on $MACHINE ($MESSAGE)");
    WriteTable("alert.cfg", table);
    ASSERT_TRUE(LoadAlertTable());
    const std::string host = ShortHostName();
    char text[AlertExpandSize] = "[$MSGNUM] $MESSAGE in $MINUTES min$RET$WAIT";
    // Besides the order the comment below describes, the expectation shows $MINUTES with 1000
    // written as 999, $RET turned into a carriage return and line feed, and $WAIT removed.
    ExpandAlertMacros(6, 1000, text, false);
    // "$MSGNUM" in the message came in after its turn and stays; "$MACHINE"
    // came in before its turn and is expanded; "$MESSAGE" is not repeated.
    EXPECT_EQ(std::string(text), "[6] Msg $MSGNUM on " + host + " ($MESSAGE) in 999 min\r\n");

    // A negative minute count is printed as it is.
    char minus[AlertExpandSize] = "$MINUTES";
    ExpandAlertMacros(6, -1, minus, false);
    EXPECT_STREQ(minus, "-1");
}

TEST_F(AlertsTest, ExpansionStopsAtTheBufferLimit) {
    char text[AlertExpandSize];
    const std::string filler(490, 'a');
    std::snprintf(text, sizeof text, "%s$MACHINE$MACHINE", filler.c_str());
    // Worked: 490 characters plus the 10 of the first replacement make 500, and the second
    // $MACHINE's 8 characters bring it to 508; replacing it too would need 510.
    ReplaceAllLimited(text, sizeof text, "$MACHINE", "0123456789");
    // The first fits in 508 characters exactly; the second would not and stays.
    EXPECT_EQ(std::string(text), filler + "0123456789$MACHINE");

    // Inserted text is not scanned again, so a replacement containing "$X" does not loop: three
    // replacements give 12 characters.
    char grow[AlertExpandSize] = "$X$X$X";
    ReplaceAllLimited(grow, sizeof grow, "$X", "<$X>");
    EXPECT_STREQ(grow, "<$X><$X><$X>");
    // small holds 11 characters and its NUL: two replacements give 10 characters, and the third
    // would need 12, so it stays.
    char small[12] = "$X$X$X";
    ReplaceAllLimited(small, sizeof small, "$X", "<$X>");
    EXPECT_STREQ(small, "<$X><$X>$X");
}

TEST_F(AlertsTest, EmailRunsTheUtilityOncePerAddressWithoutAShell) {
    LoadPlain(16);
    // Shell metacharacters in the message must reach the utility untouched inside a single
    // argument.
    const std::string hostile = "it's \"$(touch /tmp/pwned)\"; `id` & rm -rf x:y";
    // Two addresses and an entry of blanks after the last comma: three children.
    AlertText t = TextOf(6, "ops@example.org, boss@example.org,   ");
    auto table = PlainTable(16);
    CopyText(table[6].AlertMessage, AlertMessageSize, hostile.c_str());
    WriteTable("alert.cfg", table);
    ASSERT_TRUE(LoadAlertTable());
    ASSERT_EQ(Send(MsgTestAlertEmail, &t, sizeof t), StatusOk);
    ASSERT_EQ(g_children.size(), 3u);
    // Date and time with colons turned into blanks, "TESTING", then the message in single quotes;
    // the message's own ':' in x:y becomes a blank too.
    const std::string text =
        "12/31/2024 10 07 20 TESTING  'it's \"$(touch /tmp/pwned)\"; `id` & rm -rf x y'";
    EXPECT_EQ(g_children[0], (Argv{dir_ + "/kvx.email", text, "ops@example.org"}));
    EXPECT_EQ(g_children[1], (Argv{dir_ + "/kvx.email", text, "boss@example.org"}));
    EXPECT_EQ(g_children[2], (Argv{dir_ + "/kvx.email", text}));  // a blank entry
    // Index 16 is past the 16-record table and is refused with StatusBadRequest.
    AlertText bad = TextOf(16, "x");
    EXPECT_EQ(Send(MsgTestAlertEmail, &bad, sizeof bad), StatusBadRequest);
}

TEST_F(AlertsTest, EmailGivesEachBlankSeparatedAddressItsOwnArgument) {
    LoadPlain(16);
    const std::string program = dir_ + "/kvx.email";
    const std::string text = "12/31/2024 10 07 20 TESTING  'Event 6'";
    // The most words a list can hold: every argv slot in use.
    std::string most;
    // AlertTextSize / 2 one-letter words joined by single blanks take 2n - 1 characters, the
    // longest such list the text field holds.
    for (int i = 0; i < AlertTextSize / 2; ++i) most += i == 0 ? "w" : " w";
    // List is the e-mail text sent; Entries gives, for each child expected, the addresses that
    // follow the program and text.
    const struct {
        std::string List;
        std::vector<std::vector<std::string>> Entries;  // addresses of each child, in order
    } cases[] = {
        {"a@b c@d, e@f", {{"a@b", "c@d"}, {"e@f"}}},
        {"  a@b \t\t  c@d\t,\te@f  ", {{"a@b", "c@d"}, {"e@f"}}},
        {"a@b, \t \t ,c@d", {{"a@b"}, {}, {"c@d"}}},
        {"a@b:c@d", {{"a@b", "c@d"}}},  // a ':' is a blank, as in the text
        {most, {std::vector<std::string>(AlertTextSize / 2, "w")}},
    };
    // Each comma-separated entry starts one child with the program, the text, and then its
    // blank-separated words as arguments; an entry of blanks only gives a child with no address.
    for (const auto& c : cases) {
        g_children.clear();
        AlertText t = TextOf(6, c.List);
        ASSERT_EQ(Send(MsgTestAlertEmail, &t, sizeof t), StatusOk) << c.List;
        std::vector<Argv> expected;
        for (const auto& addresses : c.Entries) {
            expected.push_back({program, text});
            expected.back().insert(expected.back().end(), addresses.begin(), addresses.end());
        }
        EXPECT_EQ(g_children, expected) << c.List;
    }
}

TEST_F(AlertsTest, BroadcastTestGoesToOneUserOrAll) {
    auto table = PlainTable(16);
    CopyText(table[7].AlertMessage, AlertMessageSize, std::string(100, 'm').c_str());
    WriteTable("alert.cfg", table);
    ASSERT_TRUE(LoadAlertTable());
    // Entry -1 broadcasts to every user, which the utility receives as "ALL".
    AlertRecipient all = RecipientOf(7, -1, "");
    ASSERT_EQ(Send(MsgTestAlertRecipient, &all, sizeof all), StatusOk);
    AlertRecipient ada = RecipientOf(6, 3, "ada");
    ASSERT_EQ(Send(MsgTestAlertRecipient, &ada, sizeof ada), StatusOk);
    ASSERT_EQ(g_children.size(), 2u);
    // Broadcast text is "TESTING: '" plus the message, cut to 75 characters, so the long message
    // loses its closing quote; a short one keeps it, as in the second child.
    const std::string cut = ("TESTING: '" + std::string(100, 'm')).substr(0, 75);
    EXPECT_EQ(g_children[0], (Argv{dir_ + "/kvx.broadcast", cut, "ALL"}));
    EXPECT_EQ(g_children[1], (Argv{dir_ + "/kvx.broadcast", "TESTING: 'Event 6'", "ada"}));
}

TEST_F(AlertsTest, HostileRecipientsReachTheUtilityAsOneArgumentEach) {
    LoadPlain(16);
    const char* const marker = "/tmp/kvx-pwned";
    // A marker left by an earlier run would fail the final check whatever happened here.
    unlink(marker);
    // Quotes in pairs: however a shell line were quoted, one would let the
    // substitutions out.
    const std::string address = "a b;\"x\"'y'$(touch /tmp/kvx-pwned)`touch /tmp/kvx-pwned`@x.org";
    const std::string user = "u;\"x\"'y'$(touch /tmp/kvx-pwned)`touch /tmp/kvx-pwned`";
    // A normal address first, then one padded with blanks that splits into four words.
    AlertText mail = TextOf(6, " ops@example.org,  " + address + " ");
    AlertRecipient who = RecipientOf(6, 2, user.c_str());
    const std::string text = "12/31/2024 10 07 20 TESTING  'Event 6'";
    // Blanks part the address into words, one argument each, still with no
    // shell to read them.
    std::vector<Argv> expected = {{dir_ + "/kvx.email", text, "ops@example.org"},
                                  {dir_ + "/kvx.email", text, "a", "b;\"x\"'y'$(touch",
                                   "/tmp/kvx-pwned)`touch", "/tmp/kvx-pwned`@x.org"},
                                  {dir_ + "/kvx.broadcast", "TESTING: 'Event 6'", user}};
    ASSERT_EQ(Send(MsgTestAlertEmail, &mail, sizeof mail), StatusOk);
    ASSERT_EQ(Send(MsgTestAlertRecipient, &who, sizeof who), StatusOk);
    EXPECT_EQ(g_children, expected);

    // Started for real, the utilities are recorders that write how they were
    // called, one argument a line: a shell anywhere on the way would have run
    // the touch before them.
    const std::string recorder =
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >\"$0.$$.part\" && mv \"$0.$$.part\" "
        "\"$0.$$.call\"\n";
    // Both utilities become the recorder, executable by the owner; the recorder's $0 is its own
    // path, so its first line equals the expected program argument.
    for (const char* name : {"kvx.email", "kvx.broadcast"}) {
        WriteBytes(Path(name), recorder.data(), recorder.size());
        fs::permissions(Path(name), fs::perms::owner_all);
    }
    // From here children are really started.
    SetChildStarter(nullptr);
    ASSERT_EQ(Send(MsgTestAlertEmail, &mail, sizeof mail), StatusOk);
    ASSERT_EQ(Send(MsgTestAlertRecipient, &who, sizeof who), StatusOk);
    std::vector<Argv> started;
    // Polls every 20 ms for up to 10 s, rereading every .call file until as many calls as expected
    // are found; the recorder writes a .part file and renames it, so a .call file is always
    // complete.
    for (int waited = 0; waited < 10000 && started.size() < expected.size(); waited += 20) {
        usleep(20000);
        started.clear();
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().extension() != ".call") continue;
            std::ifstream f(e.path());
            Argv a;
            for (std::string line; std::getline(f, line);) a.push_back(line);
            started.push_back(a);
        }
    }
    // Children run side by side and the directory lists files in no fixed order, so both lists are
    // sorted before comparing.
    std::sort(started.begin(), started.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(started, expected);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AlertsTest, CommandTestRunsTheShellLineWithTheEditedMessage) {
    LoadPlain(16);
    auto defs = PlainDefinitions(16);
    // Only definitions 0 to 7 are edited and nothing is committed; the test command still takes
    // its text from the edit, "Edited 7", not the live "Event 7".
    ASSERT_EQ(EditAll({defs.begin(), defs.begin() + 8}), StatusOk);  // an edit in progress
    AlertText t = TextOf(7, "logger '$MESSAGE' $MSGNUM");
    ASSERT_EQ(Send(MsgTestAlertCommand, &t, sizeof t), StatusOk);
    ASSERT_EQ(g_children.size(), 1u);
    // A command runs through /bin/sh -c with its macros expanded.
    EXPECT_EQ(g_children[0], (Argv{"/bin/sh", "-c", "logger 'Edited 7' 7"}));
    // Index 200 is past the table and is refused with StatusBadRequest.
    AlertText bad = TextOf(200, "true");
    EXPECT_EQ(Send(MsgTestAlertCommand, &bad, sizeof bad), StatusBadRequest);
}

TEST_F(AlertsTest, RaisedEventCarriesOutEveryActionSwitchedOn) {
    LoadPlain(16);
    auto defs = PlainDefinitions(16);
    defs[6] = Definition(6, "Started $MACHINE", true, true, true, 2, 0);
    defs[7] = Definition(7, "Stopped", true, false, false, -1, 0);  // command without text
    ASSERT_EQ(EditAll({defs.begin(), defs.begin() + 7}), StatusOk);
    AlertText cmd = TextOf(6, "echo $MSGNUM");
    AlertText mail = TextOf(6, "root");
    AlertModemRecord modem = {};
    modem.AlertIndex = 6;
    CopyText(modem.Port.PortName, sizeof modem.Port.PortName, "/dev/ttyS1");
    CopyText(modem.ModemText, sizeof modem.ModemText, "ATDT1$RET$WAIT");
    AlertRecipient a = RecipientOf(6, 0, "ada"), b = RecipientOf(6, 1, "operator");
    ASSERT_EQ(Send(MsgSetAlertCommand, &cmd, sizeof cmd), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertEmail, &mail, sizeof mail), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertModem, &modem, sizeof modem), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertRecipient, &a, sizeof a), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertRecipient, &b, sizeof b), StatusOk);
    ASSERT_EQ(EditAll({defs.begin() + 7, defs.end()}), StatusOk);
    ASSERT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusOk);

    // Children come in this order: the command, the e-mail, then one broadcast per recipient
    // entry; the modem text goes to the pager starter instead.
    NotifyEvent(6);
    const std::string text = "Started " + std::string(ShortHostName());
    ASSERT_EQ(g_children.size(), 4u);
    EXPECT_EQ(g_children[0], (Argv{"/bin/sh", "-c", "echo 6"}));
    EXPECT_EQ(g_children[1].size(), 3u);
    EXPECT_EQ(g_children[1][2], "root");
    EXPECT_EQ(g_children[2], (Argv{dir_ + "/kvx.broadcast", text, "ada"}));
    EXPECT_EQ(g_children[3], (Argv{dir_ + "/kvx.broadcast", text, "operator"}));
    ASSERT_EQ(g_pages.size(), 1u);
    EXPECT_EQ(g_pages[0].Port, "/dev/ttyS1");
    // $RET becomes a carriage return and line feed and $WAIT is removed.
    EXPECT_EQ(g_pages[0].Text, "ATDT1\r\n");

    g_children.clear();
    NotifyEvent(7);  // the command without a text is skipped; all users get it
    ASSERT_EQ(g_children.size(), 1u);
    EXPECT_EQ(g_children[0], (Argv{dir_ + "/kvx.broadcast", "Stopped", "ALL"}));
}

// An event told with a text in place of its own (a cause its own text
// names only in general): the ring line, "$MESSAGE", the e-mail and the
// broadcasts take it; the next time the event has its own text again.
TEST_F(AlertsTest, EventToldWithATextInPlaceOfItsOwn) {
    LoadPlain(16);
    auto defs = PlainDefinitions(16);
    defs[4] = Definition(4, "Contact lost", true, true, false, -1, 0);
    ASSERT_EQ(EditAll({defs.begin(), defs.begin() + 5}), StatusOk);
    AlertText cmd = TextOf(4, "logger '$MESSAGE' $MSGNUM");
    AlertText mail = TextOf(4, "root");
    ASSERT_EQ(Send(MsgSetAlertCommand, &cmd, sizeof cmd), StatusOk);
    ASSERT_EQ(Send(MsgSetAlertEmail, &mail, sizeof mail), StatusOk);
    ASSERT_EQ(EditAll({defs.begin() + 5, defs.end()}), StatusOk);
    ASSERT_EQ(Send(MsgCommitAlerts, nullptr, 0), StatusOk);
    // Newest ring line, read from the last slot up to EventLineSize characters without needing a
    // terminating NUL.
    const auto newestLine = [] {
        const char* l = g_EventRing.Ring.Lines[EventLineCount - 1];
        return std::string(l, strnlen(l, EventLineSize));
    };

    // First round tells the event with a replacement text; the second, with null, uses NotifyEvent
    // and checks that the event's own text is back.
    for (const char* told : {"Controller refuses", static_cast<const char*>(nullptr)}) {
        const std::string text = told ? told : "Contact lost";
        SCOPED_TRACE(text);
        g_children.clear();
        if (told) NotifyEventWithText(4, told);
        else NotifyEvent(4);
        ASSERT_EQ(g_children.size(), 3u);
        EXPECT_EQ(g_children[0], (Argv{"/bin/sh", "-c", "logger '" + text + "' 4"}));
        ASSERT_EQ(g_children[1].size(), 3u);
        // The e-mail text argument holds the text somewhere inside, among the date and the prefix.
        EXPECT_NE(g_children[1][1].find(text), std::string::npos) << g_children[1][1];
        EXPECT_EQ(g_children[2], (Argv{dir_ + "/kvx.broadcast", text, "ALL"}));
        // The first 20 characters of the ring line come before the event text.
        EXPECT_EQ(newestLine().substr(20), text);
    }
}

TEST_F(AlertsTest, PagerSendsPiecesUpToEachLineFeedAndStopsAtAnEmptyOne) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    // A pseudo-terminal slave is accepted; a missing path and a regular file are refused, and so
    // is the slave once it is configured as the UPS port.
    EXPECT_TRUE(IsUsablePagerPort(slave.c_str()));
    EXPECT_FALSE(IsUsablePagerPort((dir_ + "/not-a-tty").c_str()));
    WriteBytes(Path("file"), "x", 1);
    EXPECT_FALSE(IsUsablePagerPort(Path("file").c_str()));
    CopyText(g_Monitor.Config.PortName, sizeof g_Monitor.Config.PortName, slave.c_str());
    EXPECT_FALSE(IsUsablePagerPort(slave.c_str()));  // the UPS's own line

    const int fd = OpenSerialPort(slave.c_str(), 0, 0, 9600);
    ASSERT_GE(fd, 0);
    // The modem answers the first piece at once; the second waits out its second.
    ASSERT_EQ(write(master, "OK\r\n", 4), 4);
    // The dialogue is split at each line feed and each piece goes out in turn; the empty piece
    // after "ATDT5551234\r\n" ends it, so "never sent" never leaves.
    EXPECT_TRUE(RunPagerDialogue(fd, "ATZ\r\nATDT5551234\r\n\nnever sent"));
    CloseSerialPort(fd);
    std::string got;
    char buf[256];
    struct pollfd p = {master, POLLIN, 0};
    // Drains the master until 200 ms pass with nothing to read; the expectation shows each piece
    // arriving with its carriage return and without its line feed.
    while (poll(&p, 1, 200) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(got, "ATZ\rATDT5551234\r");
}

TEST_F(AlertsTest, UserListHoldsTheScrambledNamesOfThePasswordFile) {
    // A 63-character and a 64-character name test the length limit: only the 63-character one is
    // kept.
    const std::string name63(63, 'n');
    const std::string name64(64, 'o');
    std::ofstream(Path("passwd")) << "root:x:0:0::/root:/bin/sh\n"
                                  << "\n"
                                  << "::\n"
                                  << "ada:x:1002:1002::/home/ada:/bin/sh\n"
                                  << name64 << ":x:1:1::/:/bin/sh\n"
                                  << name63 << ":x:2:2::/:/bin/sh\n";
    // Both routes start as not available, so the test sees a successful refresh switch them on.
    SetRoute(MsgGetUserCount, RouteNotAvailableByte);
    SetRoute(MsgGetUser, RouteNotAvailableByte);
    SetPasswordFile(Path("missing").c_str());
    // A missing password file fails the refresh and leaves the routes as they were.
    EXPECT_FALSE(RefreshUserList());  // tried again on the next pass
    EXPECT_EQ(RouteOf(MsgGetUser), RouteNotAvailableByte);
    const std::string passwd = Path("passwd");
    SetPasswordFile(passwd.c_str());
    ASSERT_TRUE(RefreshUserList());
    EXPECT_EQ(RouteOf(MsgGetUserCount), RouteExecuteByte);
    EXPECT_EQ(RouteOf(MsgGetUser), RouteExecuteByte);

    // kvx.lst holds one 64-byte entry per kept user (root, ada and the 63-character name); the
    // empty line, "::" and the 64-character name give none, and no name appears as plain text.
    const Bytes file = ReadBytes(Path("kvx.lst"));
    ASSERT_EQ(file.size(), 3u * 64);
    EXPECT_EQ(std::string(file.begin(), file.end()).find("root"), std::string::npos);
    std::uint8_t payload[PayloadSize] = {};
    EXPECT_EQ(UserListRequest(MsgGetUserCount, payload, 0), StatusOk);
    EXPECT_EQ(payload[0] | payload[1] << 8, 3);
    const char* expected[] = {"root", "ada", name63.c_str()};
    for (int i = 0; i < 3; ++i) {
        std::memset(payload, 0, sizeof payload);
        // The user index goes in payload[0] and the name comes back from payload + 2.
        payload[0] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(UserListRequest(MsgGetUser, payload, 0), StatusOk);
        EXPECT_STREQ(reinterpret_cast<const char*>(payload + 2), expected[i]);
    }
    std::memset(payload, 0, sizeof payload);
    // Index 3 is one past the three users and fails with StatusFileError.
    payload[0] = 3;
    EXPECT_EQ(UserListRequest(MsgGetUser, payload, 0), StatusFileError);
    // A 65-byte file is not a whole number of entries: the count request fails and answers 0.
    WriteBytes(Path("kvx.lst"), file.data(), 65);
    EXPECT_EQ(UserListRequest(MsgGetUserCount, payload, 0), StatusFileError);
    EXPECT_EQ(payload[0] | payload[1] << 8, 0);
}
