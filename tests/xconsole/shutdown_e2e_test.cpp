// The Shutdown and Maintenance menus in the real console on Xvfb (inside
// kvx-isolate) against a real Kvxc on the simulated ASCII UPS: unload,
// shutdown and reboot, and the UPS's tests. Every shutdown the monitor
// starts goes to the kvx.shutdown recorder.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/group_rig.h"
#include "tests/xconsole/x_probe.h"
#include "upslink/ascii_protocol.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/segment_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Every readiness wait in Start, StartPeerMonitor and StartRealGroup uses this one budget, so
// changing StepMs stretches or shortens all of them together.
constexpr int kStartMs = StepMs;  // a console or monitor coming up
// The tests that wait for a discovery or for members to join run their
// programs this much faster.
constexpr int kScale = 5;

// Holds every process of one test. C++ destroys members in reverse order, so the console goes
// first and the UPS simulator last; reordering the fields changes the teardown order.
struct Rig {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Proc;
    // Start writes "0\n" here and hands the path to the console through KVX_CLOCK_OFFSET_FILE. It
    // stays empty when RigOptions::Console is false, because Start returns before setting it.
    std::string ClockFile;  // the console's clock offset
};

// A UPS with power commands, both tests and two load segments.
AsciiUpsProfile SegmentUps() {
    // Starts from the simulator's default profile and adds one command. The tests that need
    // another command list copy this profile and edit its Commands.
    AsciiUpsProfile p;
    p.Commands.push_back("UP??");
    p.GroupBits = 0x01;
    p.Capability[0] = 0x0C;
    p.SubFrameSegments = 2;
    return p;
}

// With the defaults, the monitor and the console share SessionCode and no UPS is simulated. Tests
// that want a refusal set the two codes apart.
struct RigOptions {
    const AsciiUpsProfile* Ups = nullptr;  // none: no UPS link
    const char* MonitorCode = SessionCode;
    const char* ConsoleCode = SessionCode;
    std::vector<std::string> Extra;
    // Only a nonzero value overrides the session's ShutdownLead.
    std::uint16_t DownSeconds = 0;       // 0: as the session has it
    std::vector<std::uint8_t> WeekFile;  // kvx.wkl, when given
    bool Console = true;                 // false: the caller starts it
};

// Brings up, in order: the simulator, the installation, the optional week file, the monitor, the X
// server and the console. The ASSERTs here only leave Start itself, so every caller wraps it in
// ASSERT_NO_FATAL_FAILURE to end the test too.
void Start(Rig& r, const RigOptions& o) {
    std::string why;
    // Fails at once outside kvx-isolate, before any process is started.
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    InstallSpec spec = SessionSpec();
    if (o.Ups) {
        r.Sim = std::make_unique<AsciiUpsSim>(*o.Ups);
        ASSERT_EQ(StartAsciiSim(*r.Sim), 0);
        // Points the monitor at the simulator's slave pseudo-terminal, so every UPS order shows up
        // in the simulator's request log.
        spec.Config.UpsType = 0;
        UseTestLine(spec.Config, r.Sim->Line.Line.SlavePath);
    }
    if (o.DownSeconds) spec.Config.ShutdownLead = o.DownSeconds;
    // Only the monitor gets MonitorCode; the console is given ConsoleCode with "-a". When the two
    // differ, the monitor refuses the console's requests.
    SetAccessCode(spec.Config, o.MonitorCode);
    ASSERT_EQ(CreateInstallation(spec, r.Inst), FixtureOk);
    // Written before StartMonitor, so the schedule is in place from the monitor's first moment.
    if (!o.WeekFile.empty()) {
        ASSERT_EQ(WriteInstallFile(r.Inst, "kvx.wkl", o.WeekFile.data(), o.WeekFile.size()),
                  FixtureOk);
    }
    StartOptions start;
    start.Binary = BuiltProgram("monitor/builds/Kvxc");
    // The test, the monitor and the console agree on minutes and weekdays.
    start.Env = {"TZ=UTC"};
    ASSERT_EQ(StartMonitor(r.Inst, start, r.Mon), FixtureOk);
    ASSERT_TRUE(WaitMonitorReady(r.Mon, o.MonitorCode, kStartMs)) << MonitorStderr(r.Mon);
    if (o.Ups) {
        // The UPS has said what it is: the map of supported types is final.
        ClientSocket sock;
        ASSERT_EQ(OpenLocalSocket(sock), 0);
        // Polls every 200 ms within kStartMs. A nonzero status, an unknown UPS class or a zero
        // entry for the hardware test keeps it waiting.
        ASSERT_TRUE(WaitFor(
            [&] {
                const Received a = AskLocal(sock, MsgSystemInfo);
                return a.Status == 0 && SystemInfoOf(a).UpsClass != UpsClassUnknown &&
                       SystemInfoOf(a).SupportedTypes[MsgStartHardwareTest] != 0;
            },
            kStartMs, 200));
    }
    // Started even when Console is false, because StartRealGroup later starts its own console on
    // this display.
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    // The caller then has to set up the driver and the console itself. ClockFile is never written
    // in that case.
    if (!o.Console) return;
    // The returned string is the environment entry the console needs to reach the driver; an empty
    // string means the driver could not be made.
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    r.ClockFile = RigWorkDir() + "/console-clock";
    ASSERT_TRUE(WriteFileText(r.ClockFile, "0\n"));
    // Extra goes after the fixed arguments; for example {"-timeout", "1"} in the stopped-monitor
    // test.
    std::vector<std::string> args = {"-a", o.ConsoleCode, "-StandAlone"};
    args.insert(args.end(), o.Extra.begin(), o.Extra.end());
    ASSERT_EQ(StartConsole(r.X, args, r.Proc, "console",
                           {env, "KVX_CLOCK_OFFSET_FILE=" + r.ClockFile}),
              0);
    // The console counts as up only when it traces "ready". Commands sent earlier may find no
    // dialog to act on.
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", kStartMs)) << RigStderr(r.Proc.Proc);
}

// Sends one driver command and requires the reply code wantRc within timeoutMs. It returns the
// reply text that the tests compare against.
std::string Do(Rig& r, const std::string& command, int wantRc = 0, int timeoutMs = 15000) {
    return DriveExpect(r.Driver, r.Proc, command, wantRc, timeoutMs);
}

// Tests take this length as a mark before an action, so that later trace searches only match
// events logged after it.
int TraceSize(const Rig& r) { return TraceLength(r.Proc); }

bool WaitEvent(Rig& r, const std::string& event, const std::string& part, int from,
               int timeoutMs = 20000) {
    return WaitTraceEvent(r.Proc, event, part, from, timeoutMs);
}

// Opens dialog number `dialog` through menu command `command` and waits for it in the driver.
void OpenDialog(Rig& r, int command, int dialog) {
    OpenMenuDialog(r.Driver, r.Proc, command, dialog);
}

// Presses a button whose procedure asks a question, then answers it.
void PressAndAnswer(Rig& r, int button, const std::string& answer, const std::string& boxPart) {
    // The mark is taken before the press, so the box that is found belongs to this press and not
    // to an earlier one.
    const int from = TraceSize(r);
    // The press is sent without waiting for its reply, because it does not finish while the
    // question box is open. Its reply is collected by seq after the box is answered.
    const int seq = SendDriverCommand(r.Driver, "press " + std::to_string(button));
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "box", boxPart, from)) << ReadFileText(r.Proc.TracePath);
    Do(r, "box " + answer);
    // Answered means the button's procedure ran to its end after the answer.
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
}

// Waits until the top dialog's control reads with `part` in it.
bool WaitRead(Rig& r, int id, const std::string& part, int timeoutMs) {
    // Re-reads the control every 250 ms. A read that never contains `part` fails after timeoutMs.
    return WaitFor(
        [&] { return Do(r, "read " + std::to_string(id)).find(part) != std::string::npos; },
        timeoutMs, 250);
}

void ExpectCleanStderr(const Rig& r) { ExpectNoSanitizerReport(r.Proc); }

// A "select" trace event with -1 in it, logged after `from`, within ten seconds.
bool NoNodeSelected(Rig& r, int from) { return WaitEvent(r, "select", "-1", from, 10000); }

// The requests the UPS saw from `mark` on, without the polls.
std::vector<std::string> UpsOrders(Rig& r, std::size_t mark) {
    // `mark` is an index into the simulator's request log. The listed status polls are filtered
    // out, so only orders remain.
    return ShownRequests(r.Sim->Model, mark, {"UPDS", "UPDV", "UPPN", "UPSN", "UPTP", "UPCL"});
}

bool UpsSaw(Rig& r, std::size_t mark, const std::string& shown) {
    // rfind(shown, 0) == 0 is a prefix test, so `shown` may be just the start of an order, as
    // "UPPD" is.
    return WaitFor(
        [&] {
            for (const std::string& s : UpsOrders(r, mark))
                if (s.rfind(shown, 0) == 0) return true;
            return false;
        },
        10000, 100);
}

// Builds the shown form of a segment-group OnAfter sub-frame: a zero byte, then the minutes as a
// big-endian 16-bit number. For example, 97 gives {0, 0x00, 0x61} and 300 gives {0, 0x01, 0x2C}.
std::string OnAfterMinutes(int minutes) {
    return ShowRequest(SubFrameBytes(SubFrameSegmentGroup, SegOpOnAfter,
                                     {0, static_cast<std::uint8_t>(minutes >> 8),
                                      static_cast<std::uint8_t>(minutes & 0xFF)}));
}

// ---- Unload ----------------------------------------------------------------------

TEST(ShutdownUnload, YesEndsTheMonitorAndNoNodeStaysCurrent) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, RigOptions{}));
    int from = TraceSize(r);
    // Menu command 61 is Unload. The box must name the selected monitor, and "box ok" confirms it.
    Do(r, "menu 61");
    ASSERT_TRUE(WaitEvent(r, "box", "This will terminate the selected Power Monitor.", from));
    Do(r, "box ok");
    ASSERT_TRUE(WaitMonitorExit(r.Mon, 15000));
    // An unloaded monitor ends with exit code 1. The group unload test checks the same code for
    // all three monitors.
    EXPECT_EQ(MonitorExitCode(r.Mon), 1);
    EXPECT_TRUE(NoNodeSelected(r, from)) << ReadFileText(r.Proc.TracePath);
    EXPECT_FALSE(TracedSensitive(ReadTrace(r.Proc), 60));
    ExpectCleanStderr(r);
}

TEST(ShutdownUnload, ChangedCodeIsRefusedAndTheMonitorRunsOn) {
    Rig r;
    RigOptions o;
    o.MonitorCode = "changed";
    o.ConsoleCode = "stale";
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    const int from = TraceSize(r);
    // Sent without waiting, since the confirmation box and then the error dialog 1500 hold the
    // command open.
    const int seq = SendDriverCommand(r.Driver, "menu 61");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "box", "terminate", from));
    Do(r, "box ok");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", from));
    // The refusal is shown in control 1502 of dialog 1500, and button 1503 dismisses it.
    ASSERT_TRUE(WaitRead(r, 1502, "UPS access code violation.", 15000));
    Do(r, "press 1503");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1500", from));
    // Gives a late unload a full second to act before checking that the monitor still runs.
    SleepMs(1000);
    EXPECT_FALSE(WaitMonitorExit(r.Mon, 500));
    // A refused unload must leave the node selected, so no "select -1" event may follow the mark.
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "select", "-1", from), 0);
    ExpectCleanStderr(r);
}

// ---- Shutdown/Reboot --------------------------------------------------------------

TEST(ShutdownReboot, TimedComesUpFiveMinutesOnAndSendsTheMinutesLessTheLead) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    // 150 s comes to three minutes of lead, which the monitor takes off the minutes it sends to
    // the UPS.
    o.DownSeconds = 150;  // three minutes of lead, rounded up
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    // Nothing scheduled: the window is the preset, the base the next minute.
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    // The dialog traces the come-up window as "base=<seconds> latest=<seconds>".
    const int at = FindTrace(lines, "come-up", "", from);
    ASSERT_GE(at, 0);
    long base = 0, latest = 0;
    ASSERT_EQ(std::sscanf(lines[static_cast<std::size_t>(at)].Text.c_str(), "base=%ld latest=%ld",
                          &base, &latest),
              2)
        << lines[static_cast<std::size_t>(at)].Text;
    // The base is on a minute boundary, and the latest come-up lies more than four and at most
    // five minutes after it.
    EXPECT_EQ(base % 60, 0);
    EXPECT_GT(latest - base, 240);
    EXPECT_LE(latest - base, 300);
    EXPECT_EQ(Do(r, "read 2001"), "1");
    // The minutes spin (2004) stays insensitive until the timed radio (2002) is chosen.
    EXPECT_EQ(Do(r, "call IsSensitive 2004").substr(0, 1), "0");
    Do(r, "press 2002");
    // The spin reads as "<minutes>|<come-up time as %c>".
    const std::string spin = Do(r, "read 2004");
    // Four minutes from the next minute: five after the current one began.
    char want[64] = {};
    const std::time_t comeUp = base + 240;
    std::tm local{};
    localtime_r(&comeUp, &local);
    std::strftime(want, sizeof want, "%c", &local);
    EXPECT_EQ(spin, std::string("4|") + want);
    EXPECT_EQ((base + 240) % 60, 0);
    // Ties the preset to the window. With base 600 and latest 870, (870 - 300) / 60 * 60 = 540,
    // which equals 600 + 240 - 300.
    EXPECT_EQ(base + 240 - 300, (latest - 300) / 60 * 60);
    // Sets 100 minutes; the UPS must then get 100 - 0 elapsed - 3 lead = 97.
    Do(r, "set 2004 100");
    EXPECT_EQ(Do(r, "read 2004").substr(0, 4), "100|");
    Screenshot(r.X, "shutdown-2000");

    // Orders from before the shutdown are excluded from UpsSaw by this mark.
    const std::size_t mark = r.Sim->Model.Requests().size();
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2005, "ok", "This will shutdown the selected node!"));
    // Waits for the console's "wait" trace of the timed request (type=30) for node 0, and then
    // requires its exact status.
    ASSERT_TRUE(WaitEvent(r, "wait", "type=30", from)) << ReadFileText(r.Proc.TracePath);
    EXPECT_GE(FindTrace(ReadTrace(r.Proc), "wait", "type=30 node=0 status=17", from), 0);
    // 100 less no elapsed minute and three of lead.
    EXPECT_TRUE(UpsSaw(r, mark, OnAfterMinutes(97)))
        << ::testing::PrintToString(UpsOrders(r, mark));
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(r.Inst, "shutdown").empty(); }, 10000, 100));
    // After a shutdown starts, the console drops the node it was showing.
    EXPECT_TRUE(NoNodeSelected(r, from));
    ExpectCleanStderr(r);
}

TEST(ShutdownReboot, WeeklyScheduleGivesTheNextSwitchOn) {
    // Segment 5 is off all week but for one minute two hours from now.
    const std::time_t now = std::time(nullptr);
    // Rounds two hours from now down to a minute, so the one set bit names a whole minute.
    const std::time_t comesOn = now + 2 * 3600 - (now + 2 * 3600) % 60;
    // Each segment has 1260 bytes: 7 days of 180 bytes, each byte 8 minutes (180 × 8 = 1440
    // minutes a day). 0xFF fills every segment's week, and segment 5 is then cleared.
    std::vector<std::uint8_t> week(static_cast<std::size_t>(MaxSegments) * 1260, 0xFF);
    std::fill(week.begin() + 1260 * 5, week.begin() + 1260 * 6, 0x00);
    std::tm utc{};
    gmtime_r(&comesOn, &utc);
    // UTC matches the TZ=UTC given to the monitor and the console. For example, 10:05 is minute
    // 605: byte 75 of the day, bit 0x80 >> 5 = 0x04.
    const int minute = utc.tm_hour * 60 + utc.tm_min;
    week[static_cast<std::size_t>(1260 * 5 + 180 * utc.tm_wday + minute / 8)] |=
        static_cast<std::uint8_t>(0x80u >> (minute % 8));
    Rig r;
    RigOptions o;
    o.WeekFile = week;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    // Without a UPS link the dialog still asks the monitor about the schedule (type=94).
    EXPECT_GE(FindTrace(ReadTrace(r.Proc), "wait", "type=94 node=0 status=17", from), 0);
    // The monitor lacks the power commands without a UPS link.
    for (const int radio : {2001, 2002, 2003})
        EXPECT_EQ(Do(r, "call IsSensitive " + std::to_string(radio)).substr(0, 1), "0") << radio;
    Do(r, "press 2002");
    char want[64] = {};
    std::strftime(want, sizeof want, "%c", &utc);
    const std::string spin = Do(r, "read 2004");
    // The time text after '|' must be the scheduled minute as %c, in UTC.
    EXPECT_EQ(spin.substr(spin.find('|')), std::string("|") + want) << spin;
    const int minutes = std::stoi(spin);
    // 118–120 leaves room for the seconds lost between building the schedule and opening the
    // dialog.
    EXPECT_GE(minutes, 118);
    EXPECT_LE(minutes, 120);
    Do(r, "press 2006");
    ExpectCleanStderr(r);
}

TEST(ShutdownReboot, RebootAndPermanentBytesAndARefusalKeepsTheNode) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    o.MonitorCode = "right";
    o.ConsoleCode = "wrong";
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    // A refused permanent shutdown: shown until Cancel, nothing recorded, the
    // node stays selected.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    const int from = TraceSize(r);
    // Chooses the permanent shutdown (2003) before the mark, so the mark only covers what the
    // shutdown itself sends.
    Do(r, "press 2003");
    const std::size_t mark = r.Sim->Model.Requests().size();
    const int seq = SendDriverCommand(r.Driver, "press 2005");
    ASSERT_TRUE(WaitEvent(r, "box", "shutdown", from));
    Do(r, "box ok");
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "1500", from));
    ASSERT_TRUE(WaitRead(r, 1502, "UPS access code violation.", 15000));
    Do(r, "press 1503");
    // The press ends only after the error dialog is dismissed with 1503.
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1500", from));
    // Lets any late order reach the simulator before checking that none came.
    SleepMs(500);
    EXPECT_TRUE(UpsOrders(r, mark).empty()) << ::testing::PrintToString(UpsOrders(r, mark));
    EXPECT_TRUE(RecordedCalls(r.Inst, "shutdown").empty());
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "select", "-1", from), 0);
    ExpectCleanStderr(r);
}

// A window-manager close of a dialog that ends with "Exit" acts as Exit.
TEST(ShutdownReboot, WindowManagerCloseActsAsExit) {
    // A window manager is started so the dialog gets a real window-manager close.
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(r.X, twm), 0);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, r.X.Name));
    std::vector<unsigned long> windows;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Waits for the dialog's top-level window by its title.
            windows = WindowsNamed(probe, "Shutdown/Reboot Node");
            return !windows.empty();
        },
        10000, 50));
    const int from = TraceSize(r);
    const std::size_t mark = r.Sim->Model.Requests().size();
    // Sends the window-manager delete request to the first window found.
    ASSERT_TRUE(SendDeleteWindow(probe, windows[0]));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2000", from, 10000))
        << ReadFileText(r.Proc.TracePath);
    // Closing this way must send nothing to the UPS and call no shutdown.
    EXPECT_TRUE(UpsOrders(r, mark).empty());
    EXPECT_TRUE(RecordedCalls(r.Inst, "shutdown").empty());
    ExpectCleanStderr(r);
}

// Each parameter is the radio button to press: 2001 for reboot or 2003 for permanent.
class ShutdownPower : public ::testing::TestWithParam<int> {};

TEST_P(ShutdownPower, SendsTheBytesTheUpsExpects) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    const int radio = GetParam();
    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    Do(r, "press " + std::to_string(radio));
    // The mark follows the radio press, so only orders from the shutdown count.
    const std::size_t mark = r.Sim->Model.Requests().size();
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2005, "ok", "shutdown"));
    // Reboot waits on request type 29 and permanent on type 31.
    const std::string type = radio == 2001 ? "type=29" : "type=31";
    ASSERT_TRUE(WaitEvent(r, "wait", type + " node=0 status=17", from))
        << ReadFileText(r.Proc.TracePath);
    if (radio == 2001) {
        // Restart after 15 s: a minute for each segment.
        EXPECT_TRUE(UpsSaw(r, mark, OnAfterMinutes(1)))
            << ::testing::PrintToString(UpsOrders(r, mark));
    } else {
        // For the permanent shutdown, an order starting with "UPPD" must reach the UPS.
        EXPECT_TRUE(UpsSaw(r, mark, "UPPD")) << ::testing::PrintToString(UpsOrders(r, mark));
    }
    EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(r.Inst, "shutdown").empty(); }, 10000, 100));
    EXPECT_TRUE(NoNodeSelected(r, from));
    ExpectCleanStderr(r);
}

// Runs the power test once for reboot and once for permanent shutdown.
INSTANTIATE_TEST_SUITE_P(RebootAndPermanent, ShutdownPower, ::testing::Values(2001, 2003));

// ---- Hardware tests ------------------------------------------------------------------

void SetConsoleClock(Rig& r, int seconds) {
    // Rewrites the file named by KVX_CLOCK_OFFSET_FILE. The tests use it to move the console's
    // clock ahead without waiting in real time.
    ASSERT_TRUE(WriteFileText(r.ClockFile, std::to_string(seconds) + "\n"));
}

TEST(MaintenanceNode, QuietUpsPassesAfter40SecondsOfConsoleClock) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    // Menu command 51 opens the node maintenance dialog 1100; its status text is control 1101,
    // START is 1102 and Exit is 1103.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 51, 1100));
    EXPECT_EQ(Do(r, "read 1101").find("Press START to begin maintenance."), 0u);
    // The count before START, so exactly one self test can be required afterwards.
    const int tests = r.Sim->Model.SelfTests();
    Do(r, "press 1102");
    ASSERT_TRUE(WaitRead(r, 1101, "Maintenance is running (", 15000))
        << ReadFileText(r.Proc.TracePath);
    // START is greyed while the test runs.
    EXPECT_EQ(Do(r, "call IsSensitive 1102").substr(0, 1), "0");
    EXPECT_EQ(r.Sim->Model.SelfTests(), tests + 1);
    Screenshot(r.X, "test-1100-running");
    // Start while it runs does nothing.
    Do(r, "press 1102");
    // Forty-five seconds pass on the console's clock.
    SetConsoleClock(r, 45);
    // "00:00:4" matches any elapsed time from 40 to 49 seconds.
    ASSERT_TRUE(WaitRead(r, 1101, "Maintenance completed O.K. (00:00:4", 20000))
        << Do(r, "read 1101");
    EXPECT_EQ(Do(r, "call IsSensitive 1102").substr(0, 1), "1");
    // Still one test, so the second START while running started nothing.
    EXPECT_EQ(r.Sim->Model.SelfTests(), tests + 1);
    const int from = TraceSize(r);
    Do(r, "press 1103");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1100", from));
    ExpectCleanStderr(r);
}

TEST(MaintenanceNode, AlarmsBeforeAndDuringTheTest) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 51, 1100));
    // An alarm mid-test.
    Do(r, "press 1102");
    ASSERT_TRUE(WaitRead(r, 1101, "Maintenance is running (", 15000));
    // Raises a utility alarm on the simulated UPS while the test runs; the dialog must then report
    // a failure.
    FailUtility(*r.Sim, true);
    ASSERT_TRUE(WaitRead(r, 1101, "Maintenance failed - check UPS status (", 30000))
        << Do(r, "read 1101");
    // The alarm is still there: the next Start does not start the UPS's test.
    const int tests = r.Sim->Model.SelfTests();
    Do(r, "press 1102");
    ASSERT_TRUE(WaitRead(r, 1101, "Unable to run maintenance - check UPS status.", 15000))
        << Do(r, "read 1101");
    EXPECT_EQ(r.Sim->Model.SelfTests(), tests);
    // Clears the alarm again.
    FailUtility(*r.Sim, false);
    ExpectCleanStderr(r);
}

TEST(MaintenanceNode, StoppedMonitorFailsAfterOneRetryAndExitMidTestIsClean) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    // "-timeout 1" shortens the console's wait for each answer.
    o.Extra = {"-timeout", "1"};
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 51, 1100));
    // Stops the monitor without ending it, so requests reach it but get no answer.
    ASSERT_EQ(kill(r.Mon.Pid, SIGSTOP), 0);
    int from = TraceSize(r);
    Do(r, "press 1102");
    ASSERT_TRUE(WaitRead(r, 1101, "The Power Monitor is not responding.", 40000))
        << Do(r, "read 1101");
    // Two or more type=2 sends show a first try and one retry.
    int sent = 0;
    for (const TraceLine& l : ReadTrace(r.Proc))
        if (l.Event == "send" && l.Text.find("type=2 ") != std::string::npos) ++sent;
    EXPECT_GE(sent, 2);

    // Exit while a request waits on the stopped monitor; its answer comes later.
    Do(r, "press 1102");
    // Searching from one before the current end also matches a send that was logged just now.
    ASSERT_TRUE(WaitEvent(r, "send", "type=2 ", TraceSize(r) - 1, 5000));
    from = TraceSize(r);
    Do(r, "press 1103");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "1100", from));
    // Resumes the monitor after the dialog is gone, so its late answer arrives with no dialog left
    // to take it.
    ASSERT_EQ(kill(r.Mon.Pid, SIGCONT), 0);
    // The console must trace that it discarded the late type=2 answer.
    EXPECT_TRUE(WaitEvent(r, "drop", "type=2", from, 15000)) << ReadFileText(r.Proc.TracePath);
    // Leaves time for any report caused by the late answer before checking stderr.
    SleepMs(500);
    ExpectCleanStderr(r);
}

TEST(MaintenanceNode, PreventiveMaintenanceFallsBackToTheSelfTest) {
    Rig r;
    AsciiUpsProfile ups = SegmentUps();
    // No battery test on this UPS.
    std::vector<std::string> commands;
    // Copies every command except UPBT, so this UPS offers no battery test.
    for (const std::string& c : ups.Commands)
        if (c != "UPBT") commands.push_back(c);
    ups.Commands = commands;
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    // Menu command 52 opens dialog 1200, with START as 1202 and status as 1201.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 52, 1200));
    const int self = r.Sim->Model.SelfTests();
    const int battery = r.Sim->Model.BatteryTests();
    const int from = TraceSize(r);
    Do(r, "press 1202");
    ASSERT_TRUE(WaitRead(r, 1201, "Maintenance is running (", 15000));
    EXPECT_EQ(r.Sim->Model.SelfTests(), self + 1);
    EXPECT_EQ(r.Sim->Model.BatteryTests(), battery);
    // The self-test request (type=27) is sent and the battery-test request (type=28) is not.
    EXPECT_GE(FindTrace(ReadTrace(r.Proc), "send", "type=27 ", from), 0);
    EXPECT_LT(FindTrace(ReadTrace(r.Proc), "send", "type=28 ", from), 0);
    ExpectCleanStderr(r);
}

TEST(MaintenanceNetwork, ListsTheNodeAndRunsItsTest) {
    Rig r;
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    // Menu command 53 opens the network maintenance dialog 2400: nodes in 2401, networks in 2402,
    // START 2403 and Exit 2404.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 53, 2400));
    std::string networks = Do(r, "read 2402");
    // The networks list starts with "0 " and holds an "All" row.
    EXPECT_EQ(networks.substr(0, 2), "0 ") << networks;
    EXPECT_NE(networks.find("      All       "), std::string::npos) << networks;
    std::string nodes = Do(r, "read 2401");
    EXPECT_NE(nodes.find(" ... Press START to begin maintenance."), std::string::npos) << nodes;
    const int tests = r.Sim->Model.SelfTests();
    Do(r, "press 2403");
    ASSERT_TRUE(WaitRead(r, 2401, "Maintenance is running (", 15000)) << Do(r, "read 2401");
    // The network list is greyed while a test runs.
    EXPECT_EQ(Do(r, "call IsSensitive 2402").substr(0, 1), "0");
    EXPECT_EQ(r.Sim->Model.SelfTests(), tests + 1);
    Screenshot(r.X, "test-2400-running");
    SetConsoleClock(r, 45);
    ASSERT_TRUE(WaitRead(r, 2401, "Maintenance completed O.K.", 20000)) << Do(r, "read 2401");
    EXPECT_EQ(Do(r, "call IsSensitive 2402").substr(0, 1), "1");
    const int from = TraceSize(r);
    Do(r, "press 2404");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2400", from));
    ExpectCleanStderr(r);
}

// ---- A network of two hosts ----------------------------------------------------------

// A Kvxc on a peer host, its UPS simulated here on a pseudo-terminal.
struct PeerMonitor {
    // The simulator is owned here; the monitor and its installation are placed on the peer host.
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
};

// Like Start, but the monitor runs on `peer` and readiness is checked over UDP at `address`. It
// needs a UPS profile that offers the hardware test.
void StartPeerMonitor(PeerMonitor& m, const std::string& peer, const std::string& address,
                      const char* code) {
    m.Sim = std::make_unique<AsciiUpsSim>(SegmentUps());
    ASSERT_EQ(StartAsciiSim(*m.Sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, m.Sim->Line.Line.SlavePath);
    SetAccessCode(spec.Config, code);
    StartOptions opts;
    // Placement has to change spec and opts before the installation is created from spec.
    PlaceOnPeer(peer, spec, opts);
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    ASSERT_EQ(CreateInstallation(spec, m.Inst), FixtureOk);
    ASSERT_EQ(StartMonitor(m.Inst, opts, m.Proc), FixtureOk);
    ClientSocket probe;
    ASSERT_EQ(OpenUdpSocket(probe), 0);
    // Up, and its UPS identified: the hardware test is offered.
    ASSERT_TRUE(WaitFor(
        [&] {
            Received a;
            // Each try waits up to 300 ms for an answer; an unanswered try just polls again.
            if (!Exchange(probe, UdpEndpoint(address), MsgSystemInfo, nullptr, 0, a, 300))
                return false;
            return a.Status == 0 && SystemInfoOf(a).SupportedTypes[MsgStartHardwareTest] != 0;
        },
        kStartMs, 200))
        << MonitorStderr(m.Proc);
}

TEST(MaintenanceNetwork, TwoHostsRunInTurnAndAnotherCodeIsNotListed) {
    // Runs this test's programs kScale times faster while `scale` lives.
    ScopedTimeScale scale(kScale);
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    PeerHost beta, gamma, delta;
    // Each peer sits on its own /24 link, with this host at .1 on each.
    ASSERT_TRUE(beta.Start("beta", "192.168.5.2/24", "192.168.5.1/24"));
    ASSERT_TRUE(gamma.Start("gamma", "192.168.6.2/24", "192.168.6.1/24"));
    ASSERT_TRUE(delta.Start("delta", "192.168.7.2/24", "192.168.7.1/24"));
    {
        // This host's name for its links too: the console broadcasts on them.
        std::ofstream hosts("/etc/hosts", std::ios::app);
        for (const char* a : {"192.168.5.1", "192.168.6.1", "192.168.7.1"})
            hosts << a << "\talpha\n";
    }
    PeerMonitor b, g, d;
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(b, "beta", "192.168.5.2", SessionCode));
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(g, "gamma", "192.168.6.2", SessionCode));
    // delta's monitor has another code, so it must not appear in the console's lists.
    ASSERT_NO_FATAL_FAILURE(StartPeerMonitor(d, "delta", "192.168.7.2", "another"));

    Rig r;
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    r.ClockFile = RigWorkDir() + "/console-clock";
    ASSERT_TRUE(WriteFileText(r.ClockFile, "0\n"));
    // Without "-StandAlone" the console discovers monitors and then opens the node list (2200).
    ASSERT_EQ(StartConsole(r.X, {"-a", SessionCode}, r.Proc, "network",
                           {env, "KVX_CLOCK_OFFSET_FILE=" + r.ClockFile, "TZ=UTC"}),
              0);
    ASSERT_TRUE(WaitTrace(r.Proc, "discovery", "end", 90000)) << RigStderr(r.Proc.Proc);
    ASSERT_TRUE(WaitTrace(r.Proc, "dialog-open", "2200", 10000));
    int from = TraceSize(r);
    // Selects row 0 of the list, and 2206 makes it the current node.
    Do(r, "set 2201 0");
    Do(r, "press 2206");
    ASSERT_TRUE(WaitEvent(r, "select", "", from));

    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 53, 2400));
    std::string nodes = Do(r, "read 2401");
    // The text before the first '|' must be exactly "-1 0 2 2".
    EXPECT_EQ(nodes.substr(0, nodes.find('|')), "-1 0 2 2") << nodes;
    EXPECT_NE(nodes.find("(beta)"), std::string::npos) << nodes;
    EXPECT_NE(nodes.find("(gamma)"), std::string::npos) << nodes;
    EXPECT_EQ(nodes.find("(delta)"), std::string::npos) << nodes;

    from = TraceSize(r);
    Do(r, "press 2403");
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string t = Do(r, "read 2401");
            // The first and last match differ only when the phrase appears at least twice, that
            // is, when both listed nodes are running.
            return t.find("Maintenance is running (") != t.rfind("Maintenance is running (");
        },
        20000, 250))
        << Do(r, "read 2401");
    // Exactly one self test on each listed host and none on delta.
    EXPECT_EQ(b.Sim->Model.SelfTests(), 1);
    EXPECT_EQ(g.Sim->Model.SelfTests(), 1);
    EXPECT_EQ(d.Sim->Model.SelfTests(), 0);
    // In turn: both tests started before either was judged, each node's
    // requests one at a time.
    Screenshot(r.X, "test-2400-two-hosts");
    SetConsoleClock(r, 45);
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string t = Do(r, "read 2401");
            return t.find("Maintenance completed O.K.") != t.rfind("Maintenance completed O.K.");
        },
        20000, 250))
        << Do(r, "read 2401");
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    int started = 0;
    // Counts tests traced as state=1 until the first state=2. Two means both had started before
    // either was judged.
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        const TraceLine& l = lines[static_cast<std::size_t>(i)];
        if (l.Event == "test" && l.Text.find("state=1") != std::string::npos) ++started;
        if (l.Event == "test" && l.Text.find("state=2") != std::string::npos) break;
    }
    EXPECT_EQ(started, 2);
    from = TraceSize(r);
    Do(r, "press 2404");
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "2400", from));
    ExpectCleanStderr(r);
}

// ---- A real group: the controller here, two member builds on peer hosts ---------------

void StartMemberMonitor(MemberMonitor& m, const std::string& name, int net) {
    // Installs and starts a member build with the "Group" code on network `net`, then waits until
    // it is listed.
    ASSERT_NO_FATAL_FAILURE(InstallMember(m, name, net, DefaultConfig("Group")));
    ASSERT_NO_FATAL_FAILURE(StartMember(m));
    ASSERT_TRUE(WaitMemberListed(m, 20000)) << MonitorStderr(m.Proc);
}

// The controller with its UPS, two members, and the console over UDP named
// a member: it turns to the controller and lists both members after it.
void StartRealGroup(Rig& r, MemberMonitor& beta, MemberMonitor& gamma) {
    // The controller is this host's monitor with the segment UPS. Console is false, so Start stops
    // after the X server.
    const AsciiUpsProfile ups = SegmentUps();
    RigOptions o;
    o.Ups = &ups;
    o.MonitorCode = "Group";
    o.ConsoleCode = "Group";
    o.Console = false;  // the group's console talks over UDP
    ASSERT_NO_FATAL_FAILURE(Start(r, o));
    ASSERT_NO_FATAL_FAILURE(StartMemberMonitor(beta, "beta", 1));
    ASSERT_NO_FATAL_FAILURE(StartMemberMonitor(gamma, "gamma", 2));
    const std::string env = MakeConsoleDriver(r.Driver, "driver-group");
    ASSERT_FALSE(env.empty());
    // The console is pointed at the member beta over UDP. It must ask about "Group Member" and,
    // once answered, come up on the controller.
    ASSERT_EQ(StartConsole(r.X, {"-a", "Group", beta.Address}, r.Proc, "group", {env, "TZ=UTC"}),
              0);
    ASSERT_TRUE(WaitTrace(r.Proc, "box", "Group Member", kStartMs)) << RigStderr(r.Proc.Proc);
    Do(r, "box ok");
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", 60000)) << ReadFileText(r.Proc.TracePath);
}

TEST(RealGroup, ChoosingTheControllerUnloadsEveryMonitor) {
    ScopedTimeScale scale(kScale);
    Rig r;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartRealGroup(r, beta, gamma));
    // Menu command 61 in a group opens dialog 2900, which lists the nodes to unload.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 61, 2900));
    Do(r, "set 2901 0");
    // After selecting row 0, the selection must read exactly "3 1 2 3".
    EXPECT_EQ(Do(r, "call GetSelectedRowCount 2901"), "3 1 2 3");
    const int from = TraceSize(r);
    // Confirming must end the controller and both members, each with exit code 1.
    ASSERT_NO_FATAL_FAILURE(PressAndAnswer(r, 2902, "ok", "terminate all nodes selected"));
    ASSERT_TRUE(WaitEvent(r, "select", "-1", from, 60000)) << ReadFileText(r.Proc.TracePath);
    for (MonitorProcess* m : {&r.Mon, &beta.Proc, &gamma.Proc}) {
        EXPECT_TRUE(WaitMonitorExit(*m, 15000));
        EXPECT_EQ(MonitorExitCode(*m), 1);
    }
    ExpectCleanStderr(r);
}

TEST(RealGroup, GroupShutdownReachesEveryRecorder) {
    ScopedTimeScale scale(kScale);
    Rig r;
    MemberMonitor beta, gamma;
    ASSERT_NO_FATAL_FAILURE(StartRealGroup(r, beta, gamma));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 62, 2000));
    // Chooses the permanent shutdown, then sends 2005 without waiting, since the box and dialog
    // 2100 keep it open.
    Do(r, "press 2003");
    const int from = TraceSize(r);
    const int seq = SendDriverCommand(r.Driver, "press 2005");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitEvent(r, "box", "This will shutdown the selected node!", from));
    Do(r, "box ok");
    // Dialog 2100 shows the members' results in 2101 while the group shutdown runs.
    ASSERT_TRUE(WaitEvent(r, "dialog-open", "2100", from, 30000)) << ReadFileText(r.Proc.TracePath);
    ASSERT_TRUE(WaitEvent(r, "group-shutdown", "done", from, 40000))
        << ReadFileText(r.Proc.TracePath);
    const std::string rows = Do(r, "read 2101");
    // No member may report a refused code or an unanswered request.
    EXPECT_EQ(rows.find("violation"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("not responding"), std::string::npos) << rows;
    Screenshot(r.X, "group-shutdown-2100-members");
    // The controller's and both members' recorders must each get a shutdown call.
    for (const Installation* inst : {&r.Inst, &beta.Inst, &gamma.Inst})
        EXPECT_TRUE(WaitFor([&] { return !RecordedCalls(*inst, "shutdown").empty(); }, 15000, 100))
            << inst->Dir;
    // Button 2102 closes the results dialog, and only then does the pending 2005 press report as
    // answered.
    Do(r, "press 2102");
    EXPECT_TRUE(WaitDriverReply(r.Proc, seq, 15000).Answered);
    EXPECT_TRUE(WaitEvent(r, "select", "-1", from));
    ExpectCleanStderr(r);
}

}  // namespace
