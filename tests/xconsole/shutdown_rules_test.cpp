// The Shutdown and Maintenance menus' rules without a display: come-up
// window, timed minutes, payloads, the unload selection, unload and group
// shutdown requests over a node table of the test's own, and the hardware
// test's steps and texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "node_wait_fixture.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"
#include "xconsole/dialogs/maintenance_rules.h"
#include "xconsole/dialogs/node_requests.h"
#include "xconsole/dialogs/shutdown_rules.h"
#include "xconsole/framework/console_state.h"
#include "xconsole/framework/network_list.h"
#include "xconsole/framework/node_list.h"
#include "xconsole/framework/node_table.h"
#include "xconsole/framework/request_engine.h"

namespace kvx {
namespace {

using Sent = std::vector<std::pair<int, int>>;

// Strips only trailing spaces, so a padded text compares equal to its words while a leading indent
// such as the members' "  +" is kept and still checked.
std::string Trimmed(const char* text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// ---- Come-up window and timed minutes --------------------------------------------

TEST(ComeUpWindow, SpanRuleAndNextMinute) {
    // 1'800'000'000 is exactly 30,000,000 minutes, so `minute` is the start of the minute that
    // `now` falls in.
    constexpr std::int32_t now = 1'800'000'030;  // 30 s into a minute
    constexpr std::int32_t minute = now - 30;
    struct Case {
        const char* What;
        std::int32_t Base, Latest;  // as the monitor answered (or the preset)
        std::int32_t WantLatest, WantSpin;
    };
    // Any Latest that is before the base or more than 604800 s (a week) past it is replaced by
    // base + 300. The spin is the whole minutes from the settled base to Latest, rounded down: the
    // preset gives (now+300 − (now+30)) / 60 = 270/60 → 4, and two hours gives 7170/60 → 119.
    const Case cases[] = {
        // Nothing scheduled: the field stays as sent (0), far before the base.
        {"preset", now, now + 300, now + 300, 4},
        {"nothing scheduled", now, 0, now + 300, 4},
        {"before the monitor time", now, now - 1, now + 300, 4},
        {"exactly a week", now, now + 604800, now + 604800, 10079},
        {"a week and a second", now, now + 604801, now + 300, 4},
        {"in two hours", now, now + 7200, now + 7200, 119},
    };
    for (const Case& c : cases) {
        ComeUpWindow w{c.Base, c.Latest};
        SettleComeUpWindow(w);
        // The settled base is always the next minute boundary (minute + 60 = now + 30), whatever
        // Latest was.
        EXPECT_EQ(w.Base, minute + 60) << c.What;
        EXPECT_EQ(w.Latest, c.WantLatest) << c.What;
        EXPECT_EQ(ComeUpSpinPreset(w), c.WantSpin) << c.What;
    }
    // The preset from the clock, and the come-up it shows for 4 minutes:
    // five minutes after the current minute began.
    ComeUpWindow w{};
    // The preset is taken from the console clock rather than from a monitor's answer. Before
    // settling it is exactly five minutes wide.
    PresetComeUpWindow(w, now);
    EXPECT_EQ(w.Latest - w.Base, 300);
    SettleComeUpWindow(w);
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    // FormatComeUpTime uses local time while the expectation is built with gmtime_r. Forcing UTC
    // makes the two agree, and the caller's TZ is restored below, so later tests are not affected.
    setenv("TZ", "UTC", 1);
    tzset();
    char text[ComeUpTextSize];
    FormatComeUpTime(text, sizeof text, w, ComeUpSpinPreset(w));
    // Spin 4 on the settled base minute + 60 gives minute + 60 + 240 = minute + 300.
    const std::time_t want = minute + 300;
    char expect[ComeUpTextSize];
    std::tm utc{};
    gmtime_r(&want, &utc);
    std::strftime(expect, sizeof expect, "%c", &utc);
    EXPECT_STREQ(text, expect);
    // A buffer too small for "%c" still ends within itself.
    char small[8];
    // An 8-byte buffer is shorter than any "%c" text. The check only needs the output to stay
    // terminated inside the buffer.
    FormatComeUpTime(small, sizeof small, w, 4);
    EXPECT_LT(std::strlen(small), sizeof small);
    // Restores the exact prior TZ, or removes it if it was unset. tzset then reloads it.
    if (tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The base is the monitor's own clock as it answered: any value at all. A
// clock at the end of the 32-bit range must not wrap the window to 1901.
TEST(ComeUpWindow, MonitorClockAtTheEndOfTheRange) {
    // Each of these bases plus 60 or plus 300 would pass INT32_MAX; even INT32_MAX − 299 + 300
    // exceeds it by one. The checks ask that the settled window stay at or after the base's own
    // minute and that the spin stay between 0 and 5.
    const std::int32_t bases[] = {INT32_MAX, INT32_MAX - 30, INT32_MAX - 299};
    for (const std::int32_t base : bases) {
        ComeUpWindow w{base, 0};
        SettleComeUpWindow(w);
        EXPECT_GE(w.Base, base - 59) << base;
        EXPECT_GE(w.Latest, base) << base;
        const std::int32_t spin = ComeUpSpinPreset(w);
        EXPECT_GE(spin, 0) << base;
        EXPECT_LE(spin, 5) << base;
    }
}

// The rule these cases trace is: the spin less the whole minutes elapsed since the dialog opened,
// less the down time rounded up to minutes, kept within 1 to 10080 (a week of minutes). For
// example, 60 − 600/60 − ceil(181/60) = 60 − 10 − 4 = 46.
TEST(TimedShutdown, MinutesLessElapsedAndLeadWithinLimits) {
    constexpr std::time_t opened = 1'800'000'000;
    struct Case {
        std::int32_t Spin;
        std::time_t Now;
        std::int32_t Down;
        std::int32_t Want;
    };
    // A clock behind `opened` gives negative elapsed time. The last case shows this cannot lift
    // the result above the 10080 cap.
    const Case cases[] = {
        {60, opened, 0, 60},
        {60, opened + 59, 0, 60},        // not yet a whole minute
        {60, opened + 125, 0, 58},       // two whole minutes
        {60, opened, 1, 59},             // a second of down time is a minute
        {60, opened, 180, 57},           // three exactly
        {60, opened + 600, 181, 46},     // ten elapsed, four of lead
        {3, opened + 120, 60, 1},        // below 1: raised to 1
        {1, opened, 999, 1},             //
        {10080, opened, 0, 10080},       //
        {20000, opened, 0, 10080},       // above the limit: lowered
        {10080, opened - 600, 0, 10080}  // a clock set back adds nothing beyond it
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimedShutdownMinutes(c.Spin, opened, c.Now, c.Down), c.Want)
            << c.Spin << " " << c.Now - opened << " " << c.Down;
}

TEST(PowerCommand, SizesAndRestartValues) {
    // Settings are reset before the access code is filled and again at the end, so no other test
    // sees these bytes.
    ResetConsoleSettings();
    // Distinct bytes 0x40, 0x41, … make the memcmp fail if the code were copied shifted, short or
    // as zeros.
    for (std::size_t i = 0; i < AccessCodeSize; ++i)
        g_Settings.AccessCode[i] = static_cast<std::uint8_t>(0x40 + i);
    UpsPowerCommand cmd{};
    // A reboot ignores the minutes it is given: the 999 passed in becomes a restart after 15. The
    // segment stays 0.
    EXPECT_EQ(BuildPowerCommand(MsgReboot, 999, cmd), 54);
    EXPECT_EQ(cmd.RestartAfter, 15);
    EXPECT_EQ(cmd.Segment, 0);
    EXPECT_EQ(std::memcmp(cmd.AccessCode, g_Settings.AccessCode, AccessCodeSize), 0);
    EXPECT_EQ(BuildPowerCommand(MsgTimedShutdown, 57, cmd), 54);
    EXPECT_EQ(cmd.RestartAfter, 57);
    // A permanent shutdown builds a 2-byte shorter command with no restart time. An unload builds
    // no power command at all (size 0).
    EXPECT_EQ(BuildPowerCommand(MsgPermanentShutdown, 57, cmd), 52);
    EXPECT_EQ(cmd.RestartAfter, 0);
    EXPECT_EQ(BuildPowerCommand(MsgUnloadMonitor, 1, cmd), 0);
    ResetConsoleSettings();
}

// ---- Unload ----------------------------------------------------------------------

TEST(UnloadSelection, ControllerTakesTheWholeGroup) {
    // Row 0 acts as the controller. Selecting it flags every row, and the result counts the rows
    // flagged beyond the selection: three rows with only row 0 selected add 2, and with row 1 also
    // selected add 1. Without row 0, the flags simply mirror the selection.
    struct Case {
        std::vector<bool> Selected;
        std::vector<bool> Flags;
        int Added;
    };
    const Case cases[] = {
        {{false, true, false}, {false, true, false}, 0},
        {{false, true, true}, {false, true, true}, 0},
        {{true, false, false}, {true, true, true}, 2},
        {{true, true, false}, {true, true, true}, 1},  // a member and the controller
        {{true, true, true}, {true, true, true}, 0},
        {{false, false, false}, {false, false, false}, 0},
        {{true}, {true}, 0},
    };
    for (const Case& c : cases) {
        bool sel[8] = {};
        bool flags[8];
        // Every flag starts true, so rows the call leaves unselected prove it clears them rather
        // than skipping them.
        std::memset(flags, 1, sizeof flags);
        for (std::size_t i = 0; i < c.Selected.size(); ++i) sel[i] = c.Selected[i];
        const int n = static_cast<int>(c.Selected.size());
        EXPECT_EQ(ApplyUnloadSelection(sel, n, flags), c.Added);
        for (int i = 0; i < n; ++i) EXPECT_EQ(flags[i], c.Flags[static_cast<std::size_t>(i)]) << i;
    }
}

// Builds a group of three: node 0 as controller supporting timed shutdown, and two members whose
// controller address is node 0's. Node 0 is the current node, so BuildGroupList is expected to
// list all three. TearDown releases group requests first, so no request slot survives into the
// next test.
class ShutdownRequestsTest : public NodeWaitTest {
protected:
    void SetUp() override {
        NodeWaitTest::SetUp();
        // The single 'c' is replaced by the full name after all three nodes exist.
        AddNode(0, "10.77.0.1", RoleController, {MsgTimedShutdown})->NodeName[0] = 'c';
        std::strcpy(AddNode(1, "10.77.0.2", RoleMember)->NodeName, "member-one");
        std::strcpy(AddNode(2, "10.77.0.3", RoleMember)->NodeName, "member-two");
        std::strcpy(g_Nodes.Records[0]->NodeName, "controller");
        for (int n = 1; n <= 2; ++n)
            std::strcpy(g_Nodes.Records[n]->ControllerAddressText, "10.77.0.1");
        g_Console.CurrentNode = 0;
        BuildGroupList();
        // A 20-byte repeating pattern from 0x61, distinct from the one PowerCommand uses, so the
        // payload check below compares real bytes.
        for (std::size_t i = 0; i < AccessCodeSize; ++i)
            g_Settings.AccessCode[i] = static_cast<std::uint8_t>(0x61 + i % 20);
    }
    void TearDown() override {
        ReleaseGroupShutdownRequests();
        NodeWaitTest::TearDown();
    }
};

TEST_F(ShutdownRequestsTest, UnloadSendsTheCodeToFlaggedRowsAndCancelEndsTheLoop) {
    ASSERT_EQ(g_GroupList.Count, 3);
    Answer(MsgUnloadMonitor, 0);
    Answer(MsgSystemInfo, 0);
    const bool members[3] = {false, true, true};
    // Only the two members are flagged. Each member gets its own wait dialog, opened and closed
    // once, and a result of 0 leaves the caller's selection alone.
    EXPECT_EQ(UnloadFlaggedRows(members, 3), 0);
    // Members log in through this socket first.
    EXPECT_EQ(SentTypes(), (Sent{{1, MsgSystemInfo},
                                 {1, MsgUnloadMonitor},
                                 {2, MsgSystemInfo},
                                 {2, MsgUnloadMonitor}}));
    for (const SentFrame& f : g_Script.Sent) {
        if (f.Msg.Type == MsgUnloadMonitor) {
            // Every unload frame must carry the configured access code at the start of its
            // payload.
            EXPECT_EQ(std::memcmp(f.Msg.Payload, g_Settings.AccessCode, AccessCodeSize), 0);
        }
    }
    EXPECT_EQ(g_Script.Opened, (std::vector<std::string>{"Unloading Power Monitor ...",
                                                         "Unloading Power Monitor ..."}));
    EXPECT_EQ(g_Script.Closed, 2);

    // The controller answers: the caller is told to select no node.
    g_Script = WaitScript{};
    Answer(MsgUnloadMonitor, 0);
    Answer(MsgSystemInfo, 0);
    const bool all[3] = {true, true, true};
    // With the controller flagged, the result is 1. The five frames are the controller's unload,
    // sent without a login because it is the current node, plus the members' four frames as
    // before.
    EXPECT_EQ(UnloadFlaggedRows(all, 3), 1);
    EXPECT_EQ(SentTypes().size(), 5u);

    // A refused first row stays until Cancel, which ends the loop there.
    g_Script = WaitScript{};
    Answer(MsgUnloadMonitor, StatusAccessDenied);
    // The cancel is scripted for the third turn. The refusal stays on screen until then, and no
    // later row is tried, so only one frame goes out.
    g_Script.CancelOnTurn = 3;
    EXPECT_EQ(UnloadFlaggedRows(all, 3), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, MsgUnloadMonitor}}));
    EXPECT_EQ(g_Script.Shown.back(), StatusAccessDenied);
    // After a cancel every request slot must be free again, so nothing can answer into a finished
    // dialog.
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

// A silent node is looked at again before its unload counts as failed: a
// member its controller no longer lists has gone already, and a monitor
// silent after its unload that answers nothing more has ended; one that
// still answers has failed, shown until Cancel.
TEST_F(ShutdownRequestsTest, SilentNodesAreLookedAtAgainBeforeTheyCountAsFailed) {
    // Member one stopped before the unload; its controller lists only two.
    g_Script.CancelOnTurn = 200;
    // Returning true makes the script reply. Member queries get a record that is in use only for
    // slot 3, holding member two's address, so member one's address appears nowhere in the
    // controller's table. Apart from those queries, only member two's login and unload are
    // answered.
    g_Script.Responder = [](const SentFrame& f, ScriptedReply& r) {
        if (f.Msg.Type == MsgGetMember) {
            MemberRecord m{};
            std::memcpy(&m.Slot, f.Msg.Payload, sizeof m.Slot);
            m.InUse = m.Slot == 3;
            if (m.InUse) std::strcpy(m.Address, "10.77.0.3");
            const auto* b = reinterpret_cast<const std::uint8_t*>(&m);
            r.Payload.assign(b, b + sizeof m);
            return true;
        }
        return f.Node == 2 && (f.Msg.Type == MsgSystemInfo || f.Msg.Type == MsgUnloadMonitor);
    };
    const bool members[3] = {false, true, true};
    EXPECT_EQ(UnloadFlaggedRows(members, 3), 0);
    Sent sent = SentTypes();
    // The count is member one's unanswered login, 64 member-slot queries to the controller while
    // member one is looked up, then member two's login and unload.
    ASSERT_EQ(sent.size(), 1u + 64u + 2u);
    EXPECT_EQ(sent.front(), (std::pair<int, int>{1, MsgSystemInfo}));
    EXPECT_EQ(sent[sent.size() - 2], (std::pair<int, int>{2, MsgSystemInfo}));
    EXPECT_EQ(sent.back(), (std::pair<int, int>{2, MsgUnloadMonitor}));
    // Neither is offered again.
    BuildGroupList();
    // After rebuilding, both members are gone from the group: member one as no longer listed, and
    // member two as unloaded.
    EXPECT_EQ(g_GroupList.Count, 1);

    // The controller is silent after its unload and after: it has ended.
    g_Script = WaitScript{};
    g_Script.CancelOnTurn = 200;
    const bool first[3] = {true, false, false};
    // The controller answers neither its unload nor the later login, so it counts as ended. The
    // result of 1 tells the caller to select no node.
    EXPECT_EQ(UnloadFlaggedRows(first, 3), 1);
    EXPECT_EQ(SentTypes(), (Sent{{0, MsgUnloadMonitor}, {0, MsgSystemInfo}}));

    // Silent after its unload but still answering: the unload failed.
    g_Script = WaitScript{};
    Answer(MsgSystemInfo, 0);
    // The cancel comes on turn 60. Turns equal to 60 shows the failed row was held on screen right
    // up to that cancel.
    g_Script.CancelOnTurn = 60;
    EXPECT_EQ(UnloadFlaggedRows(first, 3), 0);
    EXPECT_EQ(SentTypes(), (Sent{{0, MsgUnloadMonitor}, {0, MsgSystemInfo}}));
    EXPECT_EQ(g_Script.Shown.back(), StatusNoResponse);
    EXPECT_EQ(g_Script.Turns, 60);
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(ShutdownRequestsTest, GroupRowsGoFinalOneByOneWithTheirTexts) {
    // The down times are 120 s for the controller and 30 s for each member. They drive the
    // countdowns in the texts below.
    g_GroupTimingTable[0].DownTime = 120;
    g_GroupTimingTable[1].DownTime = 30;
    g_GroupTimingTable[2].DownTime = 30;
    // The last argument picks the node that answers, so only member two is refused.
    Answer(MsgTimedShutdown, 0, nullptr, 0, 0);
    Answer(MsgTimedShutdown, 0, nullptr, 0, 1);
    Answer(MsgTimedShutdown, StatusAccessDenied, nullptr, 0, 2);
    Answer(MsgSystemInfo, 0);
    UpsPowerCommand cmd{};
    const int size = BuildPowerCommand(MsgTimedShutdown, 9, cmd);
    const std::time_t start = ConsoleTime();
    StartGroupShutdownRows(start);

    char row[256];
    // Before any advance, a member row shows a zero countdown behind the "  +" member indent.
    FormatGroupShutdownRow(row, sizeof row, 1, start);
    EXPECT_EQ(Trimmed(row), "  +member-one ... will begin shutdown in 00:00.");

    // One advance sends a single frame to each node, and the members' second frames wait until
    // their first ones are answered. The call returns true only once every row is final.
    EXPECT_FALSE(AdvanceGroupShutdown(MsgTimedShutdown, &cmd, size, ConsoleTime()));
    // The members log in first; the current node's login is the polls'.
    EXPECT_EQ(SentTypes(), (Sent{{0, 30}, {1, 0}, {2, 0}}));
    FormatGroupShutdownRow(row, sizeof row, 0, ConsoleTime());
    EXPECT_EQ(Trimmed(row), "controller ... is beginning to shut down.");
    // Turn delivers the queued answers and moves the console clock one second.
    GetCommWaitUi()->Turn();  // the answers come; a second passes
    EXPECT_FALSE(AdvanceGroupShutdown(MsgTimedShutdown, &cmd, size, ConsoleTime()));
    EXPECT_FALSE(AdvanceGroupShutdown(MsgTimedShutdown, &cmd, size, ConsoleTime()));
    EXPECT_EQ(SentTypes(), (Sent{{0, 30}, {1, 0}, {2, 0}, {1, 30}, {2, 30}}));
    GetCommWaitUi()->Turn();
    EXPECT_TRUE(AdvanceGroupShutdown(MsgTimedShutdown, &cmd, size, ConsoleTime()));
    EXPECT_EQ(SentTypes().size(), 5u);
    // A row's State holds either a group state or the refusing status itself, as row 2 shows.
    EXPECT_EQ(g_GroupShutdownRows[0].State, GroupStateAnswered);
    EXPECT_EQ(g_GroupShutdownRows[2].State, StatusAccessDenied);

    FormatGroupShutdownRow(row, sizeof row, 0, start + 1);
    // With 120 s of down time and one second gone, 119 s remain, shown as 01:59.
    EXPECT_EQ(Trimmed(row), "controller ... is currently shutting down: completion in 01:59.");
    FormatGroupShutdownRow(row, sizeof row, 2, start + 1);
    EXPECT_EQ(Trimmed(row), "  +member-two ... UPS access code violation.");
    // Its down time over: once nothing, then "has been shut down."
    FormatGroupShutdownRow(row, sizeof row, 1, start + 30);
    EXPECT_STREQ(row, "  +member-one ... ");
    EXPECT_EQ(g_GroupShutdownRows[1].State, GroupStateDown);
    FormatGroupShutdownRow(row, sizeof row, 1, start + 31);
    EXPECT_EQ(std::string(row),
              std::string("  +member-one ... has been shut down.") + std::string(40, ' '));
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(ShutdownRequestsTest, LongNamesAreCutAndSilentRowsRelease) {
    // The name fills its whole field with no terminator until TerminateSystemInfo ends it.
    std::memset(g_Nodes.Records[1]->NodeName, 'n', sizeof g_Nodes.Records[1]->NodeName);
    TerminateSystemInfo(*g_Nodes.Records[1]);
    StartGroupShutdownRows(ConsoleTime());
    char row[256];
    FormatGroupShutdownRow(row, sizeof row, 1, ConsoleTime());
    // The name is cut to 23 characters, so the prefix is 3 + 23 + 5 = 31 characters.
    EXPECT_EQ(std::string(row).substr(0, 31), "  +" + std::string(23, 'n') + " ... ");
    // Nobody answers; the dialog's end frees the slots.
    EXPECT_FALSE(AdvanceGroupShutdown(MsgReboot, nullptr, 0, ConsoleTime()));
    ReleaseGroupShutdownRequests();
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
    // Once released, a late reply finds no request waiting and Deliver reports it was not taken.
    EXPECT_FALSE(Deliver(1, MsgReboot, 0));
    // A row outside the list says nothing.
    FormatGroupShutdownRow(row, sizeof row, 3, ConsoleTime());
    // Row 3 lies past the three group rows.
    EXPECT_STREQ(row, "");
}

// ---- Hardware tests ------------------------------------------------------------

class HardwareTestTest : public NodeWaitTest {
protected:
    void SetUp() override {
        NodeWaitTest::SetUp();
        // g_TestRun counts running tests across the dialog and is reset so each test starts at
        // zero.
        g_TestRun = TestRun{};
    }
    // Advances until the state changes or `turns` pass; each turn answers
    // what was sent and moves the clock a second.
    void Run(NodeTestState& t, int turns) {
        // Stops as soon as the state moves. This keeps each phase's checks at the state where it
        // was reached, not some later one.
        const int from = t.State;
        for (int i = 0; i < turns && t.State == from; ++i) {
            AdvanceTestScript(t);
            GetCommWaitUi()->Turn();
        }
    }
    static AlarmTable Alarms(bool set) {
        AlarmTable a{};
        // Any single set entry stands for an alarm. A zeroed table is a quiet UPS.
        if (set) a.AlarmState[42] = 1;
        return a;
    }
};

// Nodes support one start type, the other, or both. A node with only one uses it whichever kind is
// asked for. A node with both picks by the `Hardware` flag. Every script brackets the start with
// an alarm-table read on each side.
TEST_F(HardwareTestTest, ScriptFallsBackToTheOtherStart) {
    AddNode(0, "10.77.0.1", 0, {27});
    AddNode(1, "10.77.0.2", 0, {28});
    AddNode(2, "10.77.0.3", 0, {27, 28});
    const struct {
        int Node;
        bool Hardware;
        int Start;
    } cases[] = {{0, true, 27},  {0, false, 27}, {1, true, 28},
                 {1, false, 28}, {2, true, 27},  {2, false, 28}};
    for (const auto& c : cases) {
        const TestScript s = ChooseTestScript(c.Node, c.Hardware);
        EXPECT_EQ(s.Steps[0].Type, MsgAlarmTable);
        EXPECT_EQ(s.Steps[1].Type, c.Start) << c.Node << c.Hardware;
        EXPECT_EQ(s.Steps[2].Type, MsgAlarmTable);
    }
}

TEST_F(HardwareTestTest, QuietUpsPassesAfterMoreThan39Seconds) {
    AddNode(0, "10.77.0.1", 0, {27});
    g_Console.CurrentNode = 0;
    const AlarmTable quiet = Alarms(false);
    Answer(MsgAlarmTable, 0, &quiet, sizeof quiet);
    Answer(MsgStartHardwareTest, 0);
    NodeTestState t;
    ResetNodeTest(t, 0, ChooseTestScript(0, true));
    // Reset only prepares the script. Restart starts the run and raises the running count.
    EXPECT_EQ(t.State, TestIdle);
    RestartNodeTest(t);
    EXPECT_EQ(g_TestRun.Running, 1);
    Run(t, 20);
    ASSERT_EQ(t.State, TestRunning);
    const std::int32_t started = t.StartTime;
    char text[128];
    // 3725 s is 1 h 2 min 5 s, hence 01:02:05.
    FormatTestText(text, sizeof text, t, started + 3725);
    EXPECT_EQ(Trimmed(text), "Maintenance is running (01:02:05).");
    Run(t, 200);
    EXPECT_EQ(t.State, TestPassed);
    // The test passes only once more than TestPassSeconds have gone since it started. Since each
    // Run turn advances one second, the pass must come within three further seconds.
    EXPECT_GT(t.EndTime - started, TestPassSeconds);
    EXPECT_LE(t.EndTime - started, TestPassSeconds + 3);
    EXPECT_EQ(g_TestRun.Running, 0);
    FormatTestText(text, sizeof text, t, 0);
    char want[64];
    std::snprintf(want, sizeof want, "Maintenance completed O.K. (00:00:%02d).",
                  t.EndTime - started);
    EXPECT_EQ(Trimmed(text), want);
    const Sent sent = SentTypes();
    ASSERT_GE(sent.size(), 3u);
    // After the alarm read and the start, the monitor is only polled for alarm tables.
    EXPECT_EQ(sent[0].second, MsgAlarmTable);
    EXPECT_EQ(sent[1].second, MsgStartHardwareTest);
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i].second, MsgAlarmTable);
}

TEST_F(HardwareTestTest, AlarmsBeforeAndDuringAndASilentMonitor) {
    AddNode(0, "10.77.0.1", 0, {27});
    g_Console.CurrentNode = 0;
    // Rows cut names to 25 characters, ending this one at "longer".
    std::strcpy(g_Nodes.Records[0]->NodeName, "a-node-with-a-name-longer-than-25");
    Answer(MsgStartHardwareTest, 0);
    // An alarm before the start: nothing is started.
    const AlarmTable alarm = Alarms(true);
    Answer(MsgAlarmTable, 0, &alarm, sizeof alarm);
    NodeTestState t;
    ResetNodeTest(t, 0, ChooseTestScript(0, true));
    RestartNodeTest(t);
    // An alarm on the first read ends the script there: the start frame is never sent.
    Run(t, 10);
    EXPECT_EQ(t.State, TestAlarmBefore);
    EXPECT_EQ(SentTypes(), (Sent{{0, MsgAlarmTable}}));
    char text[160];
    FormatTestRow(text, sizeof text, t, ConsoleTime());
    EXPECT_EQ(Trimmed(text),
              "a-node-with-a-name-longer ... Unable to run maintenance - check UPS status.");

    // An alarm once the test runs: failed, with the time it took.
    const AlarmTable quiet = Alarms(false);
    Answer(MsgAlarmTable, 0, &quiet, sizeof quiet);
    RestartNodeTest(t);
    Run(t, 10);
    ASSERT_EQ(t.State, TestRunning);
    // The test is left running for a few seconds before the alarm appears, so the failure comes
    // from a poll made during the run.
    Run(t, 5);
    Answer(MsgAlarmTable, 0, &alarm, sizeof alarm);
    Run(t, 10);
    EXPECT_EQ(t.State, TestFailed);
    FormatTestText(text, sizeof text, t, 0);
    EXPECT_EQ(std::string(text).substr(0, 39), "Maintenance failed - check UPS status (");

    // A silent monitor: one retry, then the status text.
    g_Script.Reply.clear();
    g_Settings.TimeoutSeconds = 1;
    RestartNodeTest(t);
    const std::size_t before = g_Script.Sent.size();
    Run(t, 60);
    EXPECT_EQ(t.State, TestRequestFailed);
    EXPECT_EQ(t.Error, StatusNoResponse);
    EXPECT_EQ(g_Script.Sent.size() - before, 2u);
    FormatTestText(text, sizeof text, t, 0);
    EXPECT_STREQ(text, "The Power Monitor is not responding.");
    // A failed request also lowers the running count, just as a pass does.
    EXPECT_EQ(g_TestRun.Running, 0);
}

TEST_F(HardwareTestTest, AnotherNodeLogsInFirstAndARefusedLoginEndsTheTest) {
    AddNode(0, "10.77.0.1", 0, {27});
    AddNode(1, "10.77.0.2", 0, {27});
    g_Console.CurrentNode = 0;
    SystemInfo info{};
    Answer(MsgSystemInfo, 0, &info, sizeof info);
    const AlarmTable quiet = Alarms(false);
    Answer(MsgAlarmTable, 0, &quiet, sizeof quiet);
    Answer(MsgStartHardwareTest, 0);
    NodeTestState t;
    // Node 1 is not the current node, so the script logs in first with SystemInfo before its alarm
    // read and start.
    ResetNodeTest(t, 1, ChooseTestScript(1, true));
    RestartNodeTest(t);
    Run(t, 20);
    EXPECT_EQ(t.State, TestRunning);
    EXPECT_EQ(SentTypes(),
              (Sent{{1, MsgSystemInfo}, {1, MsgAlarmTable}, {1, MsgStartHardwareTest}}));
    // A monitor that refuses the login twice: the test ends with its status.
    g_Script = WaitScript{};
    Answer(MsgSystemInfo, StatusLoginFailed);
    RestartNodeTest(t);
    Run(t, 20);
    EXPECT_EQ(t.State, TestRequestFailed);
    EXPECT_EQ(t.Error, StatusLoginFailed);
    // The refused login is tried twice and then the test stops, without sending the alarm read.
    EXPECT_EQ(SentTypes(), (Sent{{1, MsgSystemInfo}, {1, MsgSystemInfo}}));
}

TEST_F(HardwareTestTest, ExitMidTestFreesTheSlot) {
    AddNode(0, "10.77.0.1", 0, {27});
    g_Console.CurrentNode = 0;
    NodeTestState t;
    ResetNodeTest(t, 0, ChooseTestScript(0, true));
    RestartNodeTest(t);
    // One advance sends the first step and gives it a request handle.
    AdvanceTestScript(t);
    ASSERT_GE(t.Script.Steps[0].Handle, 0);
    ReleaseTestRequests(t);
    const AlarmTable alarm = Alarms(true);
    // After release, the late alarm is not taken, so it cannot turn the released test into a
    // failure.
    EXPECT_FALSE(Deliver(0, MsgAlarmTable, 0, &alarm, sizeof alarm));
    for (const RequestSlot& s : g_Slots) EXPECT_EQ(s.InUse, 0);
}

TEST_F(HardwareTestTest, StateTextsArePaddedToTheirColumn) {
    NodeTestState t;
    ResetNodeTest(t, 0, ChooseTestScript(0, true));
    const struct {
        int State;
        const char* Text;
    } cases[] = {
        {TestStarting, "Initiating maintenance."},
        {TestAlarmBefore, "Unable to run maintenance - check UPS status."},
        {TestIdle, "Press START to begin maintenance."},
    };
    char text[128];
    for (const auto& c : cases) {
        t.State = c.State;
        FormatTestText(text, sizeof text, t, 0);
        EXPECT_EQ(Trimmed(text), c.Text);
        // Each state text is padded to 59 characters, so a shorter text fully covers a longer one
        // in the same column.
        EXPECT_EQ(std::strlen(text), 59u) << c.Text;
    }
    t.State = TestRequestFailed;
    // For a status with no text of its own, only termination within the buffer is required.
    t.Error = 200;  // a status byte no text names
    FormatTestText(text, sizeof text, t, 0);
    EXPECT_LT(std::strlen(text), sizeof text);
}

TEST_F(HardwareTestTest, NetworkListTakesAuthorisedNonMembersWithTheHardwareTest) {
    ClearNetworkList();
    // Two networks are added. Going by the cases below, index 0 takes nodes from both, 1 and 2
    // pick one network each, and 3 lies past the list.
    AddNetwork("10.77.0", nullptr);
    AddNetwork("10.88.0", nullptr);
    const struct {
        const char* Address;
        const char* Network;
        std::uint8_t Role;
        bool Authorised;
        bool Test;
    } nodes[] = {
        {"10.77.0.1", "10.77.0", RoleStandAlone, true, true},
        {"10.77.0.2", "10.77.0", RoleController, true, true},
        {"10.77.0.3", "10.77.0", RoleMember, true, true},       // a member: never
        {"10.77.0.4", "10.77.0", RoleStandAlone, false, true},  // another code
        {"10.77.0.5", "10.77.0", RoleStandAlone, true, false},  // no message 27
        {"10.88.0.1", "10.88.0", RoleStandAlone, true, true},
    };
    int n = 0;
    for (const auto& d : nodes) {
        SystemInfo* info = AddNode(n++, d.Address, d.Role, {});
        std::strcpy(info->NetworkField, d.Network);
        info->AuthorisedFlag = d.Authorised ? 1 : 0;
        if (d.Test) info->SupportedTypes[MsgStartHardwareTest] = 1;
    }
    NodeTestState states[8];
    const struct {
        int Network;
        std::vector<int> Listed;
    } cases[] = {{0, {0, 1, 5}}, {1, {0, 1}}, {2, {5}}, {3, {}}};
    for (const auto& c : cases) {
        g_ChosenNetwork = c.Network;
        CollectTestNodes();
        const int count = FillTestNodeList(states, 8, true);
        std::vector<int> listed;
        for (int i = 0; i < count; ++i) {
            listed.push_back(states[i].Node);
            EXPECT_EQ(states[i].State, TestIdle);
        }
        EXPECT_EQ(listed, c.Listed) << c.Network;
    }
    g_ChosenNetwork = 0;
    CollectTestNodes();
    // The fill stops at the array size given, even though three nodes qualify.
    EXPECT_EQ(FillTestNodeList(states, 2, true), 2);
    // The network list is cleared so later tests start without these networks.
    ClearNetworkList();
}

}  // namespace
}  // namespace kvx
