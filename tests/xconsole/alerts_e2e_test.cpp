// Customize Alerts in the real console on Xvfb (inside kvx-isolate) against
// a real Kvxc with the generated alert files: opened through the menu
// command and steered through the console's control driver; the actions'
// tests reach the installation's recorders and a pseudo-terminal standing
// in for the modem; what the monitor kept is read from its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/modem_pty.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/alert_records.h"
#include "wire/message.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up
using Bytes = std::vector<std::uint8_t>;

struct Rig {
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Proc;
};

Bytes Generated(const char* name) {
    Bytes b;
    EXPECT_TRUE(ReadFileBytes(BuiltProgram(std::string("monitor/alerts/") + name), b)) << name;
    return b;
}

using Pty = ModemPty;

void Start(Rig& r, const Bytes& table) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    InstallSpec spec = SessionSpec();
    spec.AlertTable = table;
    spec.CustomTexts.clear();
    ASSERT_EQ(StartSession(spec, {}, r.Inst, r.Mon, SessionCode, kStartMs), "");
    const Bytes def = Generated("alert.def");
    ASSERT_EQ(WriteInstallFile(r.Inst, "alert.def", def.data(), def.size()), 0);
    // The user list is served once the monitor has built it.
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    ASSERT_TRUE(WaitFor([&] { return AskLocal(sock, MsgGetUserCount).Status == StatusOk; },
                        kStartMs, 100));
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(StartConsole(r.X, {"-a", SessionCode, "-StandAlone"}, r.Proc, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", kStartMs)) << RigStderr(r.Proc.Proc);
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0, int timeoutMs = 30000) {
    return DriveExpect(r.Driver, r.Proc, command, wantRc, timeoutMs);
}

int TraceSize(const Rig& r) { return TraceLength(r.Proc); }

bool WaitEvent(Rig& r, const std::string& event, const std::string& part, int from,
               int timeoutMs = 30000) {
    return WaitTraceEvent(r.Proc, event, part, from, timeoutMs);
}

// The alert and user requests the console sent from trace line `from` on
// (the polls go on meanwhile).
std::vector<int> AlertTypes(const Rig& r, int from) {
    std::vector<int> out;
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
        if (lines[i].Event != "send") continue;
        const std::size_t at = lines[i].Text.find("type=");
        if (at == std::string::npos) continue;
        const int t = std::stoi(lines[i].Text.substr(at + 5));
        if ((t >= MsgGetAlert && t <= MsgGetUser) || t == MsgGetAlertCount ||
            t == MsgGetUpsSettings)
            out.push_back(t);
    }
    return out;
}

std::string FieldText(Rig& r, int id) {
    const std::string t = Do(r, "read " + std::to_string(id));
    return t.substr(0, t.find('|'));
}

bool Sensitive(Rig& r, int id) {
    return Do(r, "call IsSensitive " + std::to_string(id)).rfind("1", 0) == 0;
}

void ExpectCleanStderr(const Rig& r) { ExpectNoSanitizerReport(r.Proc); }

// Every control lies inside the form and none overlaps another.
void ExpectLaidOut(Rig& r, std::initializer_list<int> ids) {
    struct Box {
        int Id, X, Y, W, H;
    };
    std::vector<Box> boxes;
    std::string all;
    for (int id : ids) {
        const std::string g = Do(r, "geom " + std::to_string(id));
        all += std::to_string(id) + ": " + g + "\n";
        Box b{id, 0, 0, 0, 0};
        int fw = 0, fh = 0;
        ASSERT_EQ(std::sscanf(g.c_str(), "%d %d %d %d %d %d", &b.X, &b.Y, &b.W, &b.H, &fw, &fh), 6)
            << id << " " << g;
        EXPECT_TRUE(b.W > 0 && b.H > 0 && b.X >= 0 && b.Y >= 0 && b.X + b.W <= fw &&
                    b.Y + b.H <= fh)
            << id << " " << g;
        boxes.push_back(b);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const Box& a = boxes[i];
            const Box& b = boxes[j];
            const bool apart = a.X + a.W <= b.X || b.X + b.W <= a.X || a.Y + a.H <= b.Y ||
                               b.Y + b.H <= a.Y;
            EXPECT_TRUE(apart) << a.Id << " overlaps " << b.Id << "\n" << all;
        }
}

// Runs Customize Alerts: the session's monitor is a group controller, so
// the member choice comes first; it lists the controller alone. Returns the
// trace line it started from.
int ChooseNode(Rig& r, bool checkEmptyOk = false) {
    const int from = TraceSize(r);
    Do(r, "menu 46");
    EXPECT_TRUE(WaitEvent(r, "dialog-open", "3200", from)) << ReadFileText(r.Proc.TracePath);
    // "selected first count items|texts": one row, the controller's.
    const std::string rows = Do(r, "read 3203");
    int selected = 0, first = 0, count = 0;
    EXPECT_EQ(std::sscanf(rows.c_str(), "%d %d %d", &selected, &first, &count), 3) << rows;
    EXPECT_EQ(count, 1) << rows;
    if (checkEmptyOk) {
        ExpectLaidOut(r, {3201, 3202, 3203});
        // OK without a row: a box asks for one and the choice stays open.
        const int seq = SendDriverCommand(r.Driver, "press 3201");
        EXPECT_TRUE(WaitFor([&] { return Drive(r.Driver, r.Proc, "box ok", 2000).Rc == 0; }, 10000,
                            200));
        EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 10000).Answered);
        EXPECT_LT(FindTrace(ReadTrace(r.Proc), "dialog-close", "3200", from), 0);
    }
    Do(r, "set 3203 0");
    Do(r, "press 3201");
    return from;
}

int OpenAlerts(Rig& r, bool checkEmptyOk = false) {
    const int from = ChooseNode(r, checkEmptyOk);
    EXPECT_TRUE(WaitEvent(r, "dialog-open", "3000", from)) << ReadFileText(r.Proc.TracePath);
    ExpectDialogFits(r.Driver, r.Proc, 3000);
    return from;
}

// Whether the top dialog's window is on the screen.
bool Viewable(Rig& r) {
    XProbe probe;
    if (!OpenProbe(probe, r.X.Name)) return false;
    unsigned long shell = 0;
    if (std::sscanf(Do(r, "root 0").c_str(), "%*d %*d %*d %*d %lx", &shell) != 1) return false;
    return WindowViewable(probe, shell);
}

void Select(Rig& r, std::initializer_list<int> rows) {
    Do(r, "call DeselectAllListRows 3004");
    for (int row : rows) Do(r, "set 3004 " + std::to_string(row));
}

// alert.cfg and custom.cfg as the monitor makes them from the console's
// writes: the records in order, each record's texts appended after it.
struct Edit {
    int Alert;
    std::string Command, Email;
};
void Reference(const Bytes& table, const std::vector<Edit>& edits, Bytes& cfg, Bytes& custom) {
    cfg = table;
    custom.clear();
    const int count = static_cast<int>(table.size() / sizeof(AlertRecord));
    for (int i = 0; i < count; ++i) {
        AlertRecord rec = AlertRecordAt(table, i);
        ASSERT_EQ(rec.CommandOffset, AlertNoAction) << "reference holds no texts";
        ASSERT_EQ(rec.EmailOffset, AlertNoAction);
        ASSERT_EQ(rec.PagerOffset, AlertNoAction);
        for (const Edit& e : edits) {
            if (e.Alert != i) continue;
            rec.CommandOffset = static_cast<std::int32_t>(custom.size());
            custom.insert(custom.end(), e.Command.begin(), e.Command.end());
            custom.push_back(0);
            rec.EmailOffset = static_cast<std::int32_t>(custom.size());
            custom.insert(custom.end(), e.Email.begin(), e.Email.end());
            custom.push_back(0);
        }
        PutAlertRecord(cfg, i, rec);
    }
}

TEST(CustomizeAlerts, ReadsEditsTestsWritesAndRestoresTheLocalNode) {
    Bytes table = Generated("alert.cfg");
    const int count = static_cast<int>(table.size() / sizeof(AlertRecord));
    ASSERT_GT(count, 5);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, table));
    // The table as the monitor keeps it after its start.
    Bytes base;
    ASSERT_TRUE(ReadFileBytes(InstallPath(r.Inst, "alert.cfg"), base));

    // Opening: the count, every definition, the users, and the UPS port for
    // the default pager port (no pager alert names one).
    const int from = OpenAlerts(r, true);
    std::vector<int> want = {MsgGetAlertCount};
    want.insert(want.end(), static_cast<std::size_t>(count), MsgGetAlert);
    want.push_back(MsgGetUserCount);
    ClientSocket sock;
    ASSERT_EQ(OpenLocalSocket(sock), 0);
    Received users = AskLocal(sock, MsgGetUserCount);
    std::uint16_t userCount = 0;
    std::memcpy(&userCount, users.Payload.data(), sizeof userCount);
    want.insert(want.end(), userCount, MsgGetUser);
    want.push_back(MsgGetUpsSettings);
    EXPECT_EQ(AlertTypes(r, from), want);
    ASSERT_TRUE(WaitEvent(r, "alerts", "open", from));
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    const int open = FindTrace(lines, "alerts", "open", from);
    ASSERT_GE(open, 0);
    EXPECT_NE(lines[static_cast<std::size_t>(open)].Text.find("title=Customize Alerts for "),
              std::string::npos);
    EXPECT_FALSE(Sensitive(r, 3010));  // nothing selected yet
    ExpectLaidOut(r, {3001, 3002, 3003, 3004, 3005, 3006, 3007, 3009, 3010, 3011, 3012, 3013,
                      3014, 3015, 3016, 3017, 3018, 3019, 3023, 3025, 3026, 3028, 3030});

    // Two alerts, one command and one address list for both.
    Select(r, {1, 2});
    const std::string out = InstallPath(r.Inst, "out");
    const std::string command = "echo $MSGNUM >> " + out;
    const std::string mail = "ops@example.org, boss@example.org";
    Do(r, "set 3010 " + command);
    Do(r, "press 3009");
    EXPECT_TRUE(Sensitive(r, 3011));
    Do(r, "press 3011");
    EXPECT_TRUE(Viewable(r));  // still on the screen after the wait's dialog
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFileText(out) == "1\n2\n" || ReadFileText(out) == "2\n1\n"; }, 10000, 100))
        << ReadFileText(out);
    Do(r, "set 3014 " + mail);
    Do(r, "press 3013");
    Do(r, "press 3015");
    std::vector<RecordedCall> calls;
    EXPECT_TRUE(WaitFor([&] { return (calls = RecordedCalls(r.Inst, "email")).size() == 4; }, 10000,
                        100));
    std::vector<std::string> addresses;
    for (const RecordedCall& c : calls) {
        ASSERT_EQ(c.Args.size(), 2u);
        EXPECT_NE(c.Args[0].find("TESTING  '"), std::string::npos) << c.Args[0];
        addresses.push_back(c.Args[1]);
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"boss@example.org", "boss@example.org",
                                                   "ops@example.org", "ops@example.org"}));

    // Broadcast to every user, tested from the users dialog.
    Do(r, "set 3019 0");
    Do(r, "press 3019");
    int mark = TraceSize(r);
    Do(r, "press 3030");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "3100", mark));
    ExpectLaidOut(r, {3101, 3102, 3103, 3104, 3105, 3106, 3107});
    Do(r, "press 3103");
    Do(r, "press 3106");
    EXPECT_TRUE(WaitFor(
        [&] {
            calls = RecordedCalls(r.Inst, "broadcast");
            return calls.size() == 2;
        },
        10000, 100));
    for (const RecordedCall& c : calls) {
        ASSERT_EQ(c.Args.size(), 2u);
        EXPECT_EQ(c.Args[1], "ALL");
    }
    mark = TraceSize(r);
    Do(r, "press 3101");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "3100", mark));

    // A mixed selection: alert 3 has no command; the field shows alert 1's.
    Select(r, {1, 3});
    EXPECT_EQ(Do(r, "read 3009"), "1");
    EXPECT_EQ(FieldText(r, 3010), command);

    // OK writes every alert and commits: the files equal a reference made
    // from the same edits.
    mark = TraceSize(r);
    Do(r, "press 3001");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "3000", mark));
    const std::vector<int> wrote = AlertTypes(r, mark);
    ASSERT_FALSE(wrote.empty());
    EXPECT_EQ(wrote.back(), MsgCommitAlerts);
    EXPECT_EQ(std::count(wrote.begin(), wrote.end(), MsgSetAlert), count);
    EXPECT_EQ(std::count(wrote.begin(), wrote.end(), MsgSetAlertCommand), 2);
    EXPECT_EQ(std::count(wrote.begin(), wrote.end(), MsgSetAlertEmail), 2);
    Bytes cfg, custom;
    ASSERT_NO_FATAL_FAILURE(Reference(base, {{1, command, mail}, {2, command, mail}}, cfg, custom));
    for (int i : {1, 2}) {  // the broadcast went to every user
        AlertRecord rec = AlertRecordAt(cfg, i);
        rec.RecipientCount = AlertAllUsers;
        rec.RecipientOffset = AlertNoAction;
        PutAlertRecord(cfg, i, rec);
    }
    Bytes live, texts;
    ASSERT_TRUE(ReadFileBytes(InstallPath(r.Inst, "alert.cfg"), live));
    ASSERT_TRUE(ReadFileBytes(InstallPath(r.Inst, "custom.cfg"), texts));
    EXPECT_EQ(live, cfg);
    EXPECT_EQ(texts, custom);

    // Reopened, the alerts show what was written; a mixed selection shows
    // the first alert's command.
    OpenAlerts(r);
    Select(r, {1, 3});
    EXPECT_EQ(Do(r, "read 3009"), "1");
    EXPECT_EQ(FieldText(r, 3010), command);
    SleepMs(500);  // the dialog has painted its new state
    Screenshot(r.X, "customize-alerts-3000-mixed");
    Select(r, {2});
    EXPECT_EQ(Do(r, "read 3009"), "1");
    EXPECT_EQ(FieldText(r, 3010), command);
    EXPECT_EQ(FieldText(r, 3014), mail);
    EXPECT_TRUE(Sensitive(r, 3030));

    // Defaults: the monitor's table again, no texts, the dialog stays.
    mark = TraceSize(r);
    Do(r, "press 3003", 0, 60000);
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "dialog-close", "3000", mark), 0);
    EXPECT_TRUE(Viewable(r));
    ASSERT_TRUE(ReadFileBytes(InstallPath(r.Inst, "alert.cfg"), live));
    EXPECT_EQ(live, Generated("alert.def"));
    EXPECT_FALSE(PathExists(InstallPath(r.Inst, "custom.cfg")));
    Select(r, {2});
    EXPECT_EQ(Do(r, "read 3009"), "0");
    mark = TraceSize(r);
    Do(r, "press 3002");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "3000", mark));
    ExpectCleanStderr(r);
}

TEST(CustomizeAlerts, ActionOnWithoutTextAndAPagerTestThroughTheChosenPort) {
    Bytes table = Generated("alert.cfg");
    AlertRecord rec = AlertRecordAt(table, 3);
    rec.CommandOffset = AlertOnWithoutText;
    PutAlertRecord(table, 3, rec);
    rec = AlertRecordAt(table, 6);
    rec.NotifyDelay = -1;
    PutAlertRecord(table, 6, rec);
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, table));
    OpenAlerts(r);

    // The action reads as on, its text as empty.
    Select(r, {3});
    EXPECT_EQ(Do(r, "read 3009"), "1");
    EXPECT_EQ(FieldText(r, 3010), "");
    EXPECT_TRUE(Sensitive(r, 3010));
    EXPECT_TRUE(Sensitive(r, 3012));
    // A delay of -1 leaves the delay field insensitive.
    Select(r, {6});
    EXPECT_FALSE(Sensitive(r, 3012));

    // The pager: "Comm Port" picks the pty, Test sends the text there.
    Pty modem;
    ASSERT_GE(modem.Held, 0);
    Select(r, {4});
    Do(r, "set 3017 PAGE$RET");
    Do(r, "press 3016");
    const int mark = TraceSize(r);
    const int seq = SendDriverCommand(r.Driver, "press 3023");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1600", mark)) << ReadFileText(r.Proc.TracePath);
    Do(r, "press 1603");
    Do(r, "set 1604 " + modem.Slave);
    Do(r, "press 1605");
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
    Do(r, "press 3018");
    EXPECT_EQ(modem.ReadUntil("PAGE\r", 10000), "PAGE\r");
    Do(r, "press 3002");
    ExpectCleanStderr(r);
}

TEST(CustomizeAlerts, MonitorStoppedMidReadOpensNothing) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, Generated("alert.cfg")));
    const int mark = TraceSize(r);
    Do(r, "menu 46");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "3200", mark));
    Do(r, "set 3203 0");
    ASSERT_EQ(kill(r.Mon.Pid, SIGSTOP), 0);
    Do(r, "press 3201");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", mark));
    Do(r, "press 1503");
    EXPECT_TRUE(WaitEvent(r, "alerts", "unread", mark));
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "dialog-open", "3000", mark), 0);
    ASSERT_EQ(kill(r.Mon.Pid, SIGCONT), 0);
    // Late answers find no request; the console keeps going.
    SleepMs(1500);
    Do(r, "widgets");
    ExpectCleanStderr(r);
}

}  // namespace
