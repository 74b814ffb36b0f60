// The dialog engine and its controls in the real console on Xvfb (inside
// kvx-isolate), steered through the console's control driver and a test
// template holding every kind of control; xdotool for what only real input
// shows (held arrows, keys). The communications dialog against a real Kvxc.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = 30000;
constexpr int kTest = 9900;

struct Console {
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Proc;
};

void StartStandAlone(Console& c, const std::string& name = "console") {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    ASSERT_EQ(StartXServer(c.X), 0) << RigStderr(c.X.Proc);
    const std::string env = MakeConsoleDriver(c.Driver);
    ASSERT_FALSE(env.empty());
    ASSERT_EQ(StartConsole(c.X, {"-a", "demo", "-StandAlone"}, c.Proc, name, {env}), 0);
    ASSERT_TRUE(WaitTrace(c.Proc, "ready", "", kStartMs)) << RigStderr(c.Proc.Proc);
}

std::string Do(Console& c, const std::string& command, int wantRc = 0) {
    const DriverReply r = Drive(c.Driver, c.Proc, command);
    EXPECT_TRUE(r.Answered) << command << "\n" << RigStderr(c.Proc.Proc);
    EXPECT_EQ(r.Rc, wantRc) << command << " -> " << r.Text;
    return r.Text;
}

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (int n; in >> n;) out.push_back(n);
    return out;
}

// The "proc" lines of a control from trace line `from` on: their words
// after the dialog and control ids.
std::vector<std::string> ProcCalls(const Console& c, int control, int from = 0) {
    std::vector<std::string> out;
    const std::vector<TraceLine> lines = ReadTrace(c.Proc);
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        const TraceLine& t = lines[i];
        if (t.Event != "proc" || t.Fields.size() < 3 || std::stoi(t.Fields[1]) != control) continue;
        std::string rest;
        for (size_t k = 2; k < t.Fields.size(); ++k) rest += (k > 2 ? " " : "") + t.Fields[k];
        out.push_back(rest);
    }
    return out;
}

[[maybe_unused]] int TraceSize(const Console& c) {
    return static_cast<int>(ReadTrace(c.Proc).size());
}

void ExpectCleanStderr(const ConsoleProcess& c) {
    const std::string err = RigStderr(c.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
}

void Stop(Console& c) {
    kill(c.Proc.Proc.Pid, SIGTERM);
    ASSERT_TRUE(WaitRigExit(c.Proc.Proc, 10000));
    ExpectCleanStderr(c.Proc);
}

// ---- Layout -----------------------------------------------------------------------

TEST(DialogEngine, ControlsSitWhereTheirAttachmentCodesSay) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));

    // 1500: Cancel at the bottom between 40 and 60 % of the width; the
    // labels above the separator, the first at the top left.
    Do(c, "open 1500");
    std::vector<int> cancel = Numbers(Do(c, "geom 1503"));
    ASSERT_EQ(cancel.size(), 6u);
    const int w = cancel[4], h = cancel[5];
    EXPECT_NEAR(cancel[0], w * 40 / 100, 2);
    EXPECT_NEAR(cancel[0] + cancel[2], w * 60 / 100, 2);
    EXPECT_NEAR(cancel[1] + cancel[3], h - 10, 2);
    const std::vector<int> first = Numbers(Do(c, "geom 1501"));
    const std::vector<int> second = Numbers(Do(c, "geom 1502"));
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[1], 10);
    EXPECT_GE(second[1], first[1] + first[3]);
    EXPECT_LT(second[1] + second[3], cancel[1]);
    Screenshot(c.X, "comm-dialog");
    Do(c, "close");

    // 2200: "Select Node" from the left edge to 24 %, "Cancel" 76-99 %.
    Do(c, "open 2200");
    const std::vector<int> select = Numbers(Do(c, "geom 2206"));
    EXPECT_EQ(select[0], 10);
    EXPECT_NEAR(select[0] + select[2], select[4] * 24 / 100, 2);
    const std::vector<int> quit = Numbers(Do(c, "geom 2203"));
    EXPECT_NEAR(quit[0], quit[4] * 76 / 100, 2);
    const std::vector<int> hosts = Numbers(Do(c, "geom 2201"));
    const std::vector<int> nets = Numbers(Do(c, "geom 2202"));
    EXPECT_LE(hosts[0] + hosts[2], nets[0]);
    EXPECT_LT(hosts[1] + hosts[3], select[1]);
    Screenshot(c.X, "select-node");
    Do(c, "close");

    // The test template: 10006 aligns the spin field's left edge with the
    // sixth control's, -45 puts the vertical separator at 45 %.
    Do(c, "open 9900");
    const std::vector<int> hidden = Numbers(Do(c, "geom 9905"));
    const std::vector<int> spin = Numbers(Do(c, "geom 9906"));
    EXPECT_EQ(spin[0], hidden[0]);
    EXPECT_GT(spin[1], hidden[1]);
    const std::vector<int> area = Numbers(Do(c, "geom 9915"));
    const std::vector<int> rows = Numbers(Do(c, "geom 9913"));
    EXPECT_NEAR(rows[0], rows[4] * 45 / 100, 16);
    EXPECT_EQ(area[0], rows[0]);
    // A spin field with maximum 999 is three characters wide.
    EXPECT_EQ(Do(c, "call FindByName 0 drawarea"), "drawarea");
    Screenshot(c.X, "test-template");
    Do(c, "close");
    Stop(c);
}

// ---- Radio groups, toggles, text fields --------------------------------------------

TEST(DialogControls, RadioRunsFormGroupsTogglesAndFieldsKeepTheirValues) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    Do(c, "open 9900");
    EXPECT_EQ(Do(c, "read 9907"), "0");
    Do(c, "press 9908");
    EXPECT_EQ(Do(c, "read 9907"), "2");
    EXPECT_EQ(ProcCalls(c, 9908), std::vector<std::string>{"radio user"});
    // The lone radio between a toggle and a button is a group of its own.
    Do(c, "press 9911");
    EXPECT_EQ(Do(c, "read 9907"), "2");
    EXPECT_EQ(Do(c, "read 9911"), "1");
    Do(c, "call SetRadioChoice 9909");
    EXPECT_EQ(Do(c, "read 9907"), "3");
    EXPECT_EQ(Do(c, "read 9908"), "2");  // counted from the button asked
    EXPECT_EQ(ProcCalls(c, 9909), std::vector<std::string>{"radio set"});
    // Pressing the button that is on keeps it on.
    Do(c, "press 9909");
    EXPECT_EQ(Do(c, "read 9907"), "3");

    // A toggle set by the program is quiet; the user's switch is heard.
    Do(c, "call SetToggleState 9910 1");
    EXPECT_EQ(Do(c, "read 9910"), "1");
    EXPECT_TRUE(ProcCalls(c, 9910).empty());
    Do(c, "press 9910");
    EXPECT_EQ(Do(c, "read 9910"), "0");
    EXPECT_EQ(ProcCalls(c, 9910), std::vector<std::string>{"toggle 0"});

    // Text fields: a number when there is no text; a hidden field keeps
    // at most its maximum behind as many '*'.
    Do(c, "call SetFieldText 9904 -42");
    EXPECT_EQ(Do(c, "read 9904"), "-42|-42");
    EXPECT_EQ(Do(c, "call GetFieldNumber 9904"), "-42");
    Do(c, "set 9905 abcdefghijk");
    EXPECT_EQ(Do(c, "read 9905"), "abcdefgh|********");
    Do(c, "call SetFieldText 9905 xy");
    EXPECT_EQ(Do(c, "read 9905"), "xy|**");

    // Insensitive and hidden controls, by id.
    Do(c, "call DisableControl 9904");
    EXPECT_EQ(Do(c, "call IsSensitive 9904"), "0 0");
    Do(c, "call EnableControl 9904");
    EXPECT_EQ(Do(c, "call IsSensitive 9904"), "1 1");
    Do(c, "call HideControl 9912");
    EXPECT_EQ(Do(c, "call IsManaged 9912"), "0");
    // Ids the dialog does not hold do nothing.
    Do(c, "read 2601", -1);
    Do(c, "call SetSpinValue 9904 5");
    EXPECT_EQ(Do(c, "read 9904"), "-42|-42");
    Do(c, "close");
    Stop(c);
}

}  // namespace
