// The dialog engine and its controls in the real console on Xvfb (inside
// kvx-isolate), steered through the console's control driver and a test
// template holding every kind of control; xdotool for what only real input
// shows (held arrows, keys). The communications dialog against a real Kvxc.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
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
#include "xconsole/framework/dialog_table.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up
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

int TraceSize(const Console& c) { return static_cast<int>(ReadTrace(c.Proc).size()); }

// Waits for a trace line from line `from` on.
bool WaitTraceFrom(Console& c, const std::string& event, const std::string& part, int from,
                   int timeoutMs) {
    return WaitFor([&] { return FindTrace(ReadTrace(c.Proc), event, part, from) >= 0; }, timeoutMs,
                   50);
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
    // The widgets' names, as resource files and tests find them.
    for (const char* name :
         {"button", "label", "separator", "form", "editfield", "uparrow", "downarrow", "rbutton",
          "togglebox", "scrollw", "scrollb", "list", "drawSBv", "drawSBh", "drawarea"})
        EXPECT_EQ(Do(c, std::string("call FindByName 0 ") + name), name);
    Screenshot(c.X, "test-template");
    Do(c, "close");
    Stop(c);
}

// Every dialog of the console, opened from its template, shows each control
// whole at the size it opens: no label, field or value cut or squeezed.
// Without and with a window manager.
TEST(DialogEngine, EveryDialogOpensShowingAllItHolds) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    RigProcess twm;
    for (const bool managed : {false, true}) {
        if (managed) {
            ASSERT_EQ(StartWindowManager(c.X, twm), 0);
        }
        for (const DialogEntry& d : g_Dialogs) {
            if (d.ControlCount == 0) continue;
            const std::string id = std::to_string(d.Id);
            Do(c, "open " + id);
            const std::string fit = Do(c, "fit");
            EXPECT_EQ(Numbers(fit).at(0), 0) << id << (managed ? " (twm)" : "") << ": " << fit;
            // Each one to look at; with the window manager only a failure.
            if (!managed || Numbers(fit).at(0) != 0) {
                Screenshot(c.X, "dialog-" + id + (managed ? "-twm" : ""));
            }
            Do(c, "close");
        }
    }
    Stop(c);
}

// A window manager that answers late (a loaded machine), here held stopped
// past the toolkit's wait for its answers: a fixed dialog opens whole all
// the same, and once the manager goes on it maps the dialog at that size.
TEST(DialogEngine, AFixedDialogOpensWholeWhileTheWindowManagerLags) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(c.X, twm), 0);
    ASSERT_EQ(kill(twm.Pid, SIGSTOP), 0);
    Do(c, "open 3000");
    const std::string held = Do(c, "fit");
    ASSERT_EQ(kill(twm.Pid, SIGCONT), 0);
    EXPECT_EQ(Numbers(held).at(0), 0) << held;
    unsigned width = 0, height = 0;
    ASSERT_EQ(std::sscanf(held.c_str(), "%*d %*d %ux%u", &width, &height), 2) << held;

    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, c.X.Name));
    unsigned long window = 0;
    ASSERT_TRUE(
        WaitFor([&] { return (window = ViewableWindowNamed(probe, "Customize Alerts")) != 0; },
                StepMs, 50));
    unsigned mappedWidth = 0, mappedHeight = 0;
    ASSERT_TRUE(WindowSize(probe, window, mappedWidth, mappedHeight));
    EXPECT_EQ(mappedWidth, width);
    EXPECT_EQ(mappedHeight, height);
    EXPECT_EQ(Do(c, "fit"), held);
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

TEST(DialogControls, DrawingAreaReportsInputExposeAndItsBars) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    Do(c, "open 9900");
    // Expose (38) once shown; button 1 press and release (input, 40).
    ASSERT_TRUE(WaitFor([&] { return !ProcCalls(c, 9915).empty(); }, 5000, 50));
    EXPECT_EQ(ProcCalls(c, 9915)[0], "draw 38");
    const std::vector<int> area = Numbers(Do(c, "root 9915 drawarea"));
    int mark = TraceSize(c);
    ASSERT_TRUE(XDoTool(c.X,
                        {"mousemove", std::to_string(area[0] + 20), std::to_string(area[1] + 20)}));
    ASSERT_TRUE(XDoTool(c.X, {"click", "1"}));
    ASSERT_TRUE(WaitFor([&] { return ProcCalls(c, 9915, mark).size() >= 2; }, 5000, 50));
    EXPECT_EQ(ProcCalls(c, 9915, mark)[0], "draw 40");
    // The bars report with ids 2 (vertical) and 3 (horizontal).
    for (const auto& [name, id] : {std::pair<const char*, int>{"drawSBv", 2}, {"drawSBh", 3}}) {
        const std::vector<int> bar = Numbers(Do(c, std::string("root 9915 ") + name));
        mark = TraceSize(c);
        // The middle of the trough pages the bar.
        ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(bar[0] + bar[2] * 3 / 4),
                                  std::to_string(bar[1] + bar[3] * 3 / 4)}));
        ASSERT_TRUE(XDoTool(c.X, {"click", "1"}));
        ASSERT_TRUE(WaitFor([&] { return !ProcCalls(c, id, mark).empty(); }, 5000, 50)) << name;
        EXPECT_EQ(ProcCalls(c, id, mark)[0], "bar");
    }
    Do(c, "close");
    Stop(c);
}

TEST(DialogControls, HiddenFieldTakesAPastedWordWhole) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    Do(c, "open 9900");
    Do(c, "set 9904 sesame");
    // Double-click selects the word (the primary selection); the middle
    // button pastes it into the hidden field.
    const std::vector<int> name = Numbers(Do(c, "root 9904 editfield"));
    const std::vector<int> code = Numbers(Do(c, "root 9905 editfield"));
    ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(name[0] + 12),
                              std::to_string(name[1] + name[3] / 2)}));
    ASSERT_TRUE(XDoTool(c.X, {"click", "--repeat", "2", "--delay", "80", "1"}));
    usleep(300 * 1000);
    ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(code[0] + 12),
                              std::to_string(code[1] + code[3] / 2)}));
    ASSERT_TRUE(XDoTool(c.X, {"click", "2"}));
    ASSERT_TRUE(WaitFor([&] { return Do(c, "read 9905") == "sesame|******"; }, 5000, 100))
        << Do(c, "read 9905");
    // Typed at the start: the real text gets the letter, the field a '*'.
    ASSERT_TRUE(XDoTool(c.X, {"key", "Home", "x"}));
    ASSERT_TRUE(WaitFor([&] { return Do(c, "read 9905") == "xsesame|*******"; }, 5000, 100))
        << Do(c, "read 9905");
    Do(c, "close");
    Stop(c);
}

// ---- Spin field -----------------------------------------------------------------------

// Values the spin field 9906 reported, in order, from trace line `from` on.
std::vector<int> SpinValues(const Console& c, int from = 0) {
    std::vector<int> out;
    for (const std::string& call : ProcCalls(c, 9906, from))
        if (call.rfind("value ", 0) == 0) out.push_back(std::stoi(call.substr(6)));
    return out;
}

TEST(DialogControls, SpinFieldRepeatsSpeedsUpAndTakesNoTyping) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    Do(c, "open 9900");
    // The first value is reported while the dialog is built.
    EXPECT_EQ(SpinValues(c), std::vector<int>{5});
    EXPECT_EQ(Do(c, "read 9906"), "5|5");

    // A held arrow: 16 single steps, then tenfold ones; the 20th step has
    // added 16 + 4 x 10.
    const std::vector<int> up = Numbers(Do(c, "root 9906 uparrow"));
    ASSERT_GE(up.size(), 4u);
    int mark = TraceSize(c);
    ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(up[0] + up[2] / 2),
                              std::to_string(up[1] + up[3] / 2)}));
    ASSERT_TRUE(XDoTool(c.X, {"mousedown", "1"}));
    ASSERT_TRUE(WaitFor([&] { return SpinValues(c, mark).size() >= 22; }, 15000, 50));
    ASSERT_TRUE(XDoTool(c.X, {"mouseup", "1"}));
    usleep(300 * 1000);
    std::vector<int> held = SpinValues(c, mark);
    ASSERT_GE(held.size(), 20u);
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(held[k], 5 + static_cast<int>(k) + 1) << k;
    EXPECT_EQ(held[19], 5 + 56);
    // Released: no more steps.
    const size_t after = SpinValues(c, mark).size();
    usleep(400 * 1000);
    EXPECT_EQ(SpinValues(c, mark).size(), after);

    // Keys in the field (the arrow's press moved the focus there): End
    // gives the maximum with one report, Home the minimum, Up one step;
    // typed digits change nothing.
    mark = TraceSize(c);
    ASSERT_TRUE(XDoTool(c.X, {"key", "End"}));
    ASSERT_TRUE(WaitFor([&] { return !SpinValues(c, mark).empty(); }, 5000, 50));
    usleep(200 * 1000);
    EXPECT_EQ(SpinValues(c, mark), std::vector<int>{999});
    EXPECT_EQ(Do(c, "read 9906"), "999|999");
    mark = TraceSize(c);
    ASSERT_TRUE(XDoTool(c.X, {"type", "--delay", "50", "12"}));
    ASSERT_TRUE(XDoTool(c.X, {"key", "BackSpace"}));
    usleep(300 * 1000);
    EXPECT_TRUE(SpinValues(c, mark).empty());
    EXPECT_EQ(Do(c, "read 9906"), "999|999");
    ASSERT_TRUE(XDoTool(c.X, {"key", "Home"}));
    ASSERT_TRUE(XDoTool(c.X, {"key", "Up"}));
    ASSERT_TRUE(WaitFor([&] { return SpinValues(c, mark).size() >= 2; }, 5000, 50));
    usleep(400 * 1000);
    EXPECT_EQ(SpinValues(c, mark), (std::vector<int>{0, 1}));

    // Set by the program: clamped and reported; a shown text or new limits
    // leave the value alone.
    mark = TraceSize(c);
    Do(c, "call SetSpinValue 9906 5000");
    Do(c, "call SetSpinValue 9906 -3");
    EXPECT_EQ(SpinValues(c, mark), (std::vector<int>{999, 0}));
    Do(c, "call SetSpinText 9906 n/a");
    Do(c, "call SetSpinRange 9906 10 20 5");
    EXPECT_EQ(Do(c, "read 9906"), "0|n/a");
    EXPECT_EQ(SpinValues(c, mark).size(), 2u);
    Screenshot(c.X, "spin");
    Do(c, "close");
    Stop(c);
}

// ---- Lists --------------------------------------------------------------------------

// Rows the row list 9913 fetched from trace line `from` on.
std::vector<int> Fetched(const Console& c, int from) {
    std::vector<int> out;
    for (const std::string& call : ProcCalls(c, 9913, from))
        if (call.rfind("fetch ", 0) == 0) out.push_back(std::stoi(call.substr(6)));
    return out;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int r = first; r <= last; ++r) out.push_back(r);
    return out;
}

std::string Rows(const char* word, int first, int last) {
    std::string out;
    for (int r = first; r <= last; ++r)
        out += (out.empty() ? "" : ",") + std::string(word) + " " + std::to_string(r);
    return out;
}

TEST(DialogControls, RowListShowsAWindowOfItsRows) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    Do(c, "open 9900");
    int mark = TraceSize(c);
    Do(c, "call SetListCount 9913 200");
    EXPECT_EQ(Fetched(c, mark), Range(0, 7));
    mark = TraceSize(c);
    Do(c, "call ScrollListToRow 9913 95");
    EXPECT_EQ(Fetched(c, mark), Range(95, 102));
    // Fewer rows: the last page stays full.
    Do(c, "call SetListCount 9913 100");
    EXPECT_EQ(Do(c, "read 9913"), "-1 92 100 8|" + Rows("Row", 92, 99));
    // A selection above the window brings its row to the top, and is heard
    // with its absolute row.
    mark = TraceSize(c);
    Do(c, "call SelectListRow 9913 5");
    EXPECT_EQ(Do(c, "read 9913"), "5 5 100 8|" + Rows("Row", 5, 12));
    std::vector<std::string> calls = ProcCalls(c, 9913, mark);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "select 5");
    // Below the window: it becomes the last row shown.
    Do(c, "call SelectListRow 9913 40");
    EXPECT_EQ(Do(c, "read 9913"), "40 33 100 8|" + Rows("Row", 33, 40));
    // The same count again fetches nothing and keeps the selection; a new
    // count keeps it quietly.
    mark = TraceSize(c);
    Do(c, "call SetListCount 9913 100");
    EXPECT_TRUE(ProcCalls(c, 9913, mark).empty());
    Do(c, "call SetListCount 9913 120");
    EXPECT_EQ(Do(c, "read 9913"), "40 33 120 8|" + Rows("Row", 33, 40));
    for (const std::string& call : ProcCalls(c, 9913, mark))
        EXPECT_EQ(call.rfind("fetch ", 0), 0u) << call;
    // Scrolled to the start or past the end; a list no longer than its
    // window cannot scroll.
    Do(c, "call ScrollListToRow 9913 -4");
    EXPECT_EQ(Numbers(Do(c, "read 9913"))[1], 0);
    Do(c, "call ScrollListToRow 9913 500");
    EXPECT_EQ(Numbers(Do(c, "read 9913"))[1], 112);
    Do(c, "call SetListCount 9913 3");
    EXPECT_EQ(Do(c, "read 9913"), "-1 0 3 3|" + Rows("Row", 0, 2));
    Do(c, "call ScrollListToRow 9913 2");
    EXPECT_EQ(Numbers(Do(c, "read 9913"))[1], 0);

    // A click on a shown row is heard with its absolute row.
    Do(c, "call SetListCount 9913 50");
    Do(c, "call ScrollListToRow 9913 20");
    const std::vector<int> list = Numbers(Do(c, "root 9913 list"));
    mark = TraceSize(c);
    const int rowHeight = list[3] / 8;
    ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(list[0] + list[2] / 2),
                              std::to_string(list[1] + rowHeight * 2 + rowHeight / 2)}));
    ASSERT_TRUE(XDoTool(c.X, {"click", "1"}));
    ASSERT_TRUE(WaitFor([&] { return !ProcCalls(c, 9913, mark).empty(); }, 5000, 50));
    EXPECT_EQ(ProcCalls(c, 9913, mark).back(), "select 22");
    EXPECT_EQ(Numbers(Do(c, "read 9913"))[0], 22);
    // Clicked again, it stays selected.
    mark = TraceSize(c);
    usleep(600 * 1000);  // not a double-click
    ASSERT_TRUE(XDoTool(c.X, {"click", "1"}));
    ASSERT_TRUE(WaitFor([&] { return !ProcCalls(c, 9913, mark).empty(); }, 5000, 50));
    EXPECT_EQ(ProcCalls(c, 9913, mark).back(), "select 22");
    EXPECT_EQ(Numbers(Do(c, "read 9913"))[0], 22);
    EXPECT_EQ(Do(c, "call GetSelectedRowCount 9913"), "1 3");

    // The multiple-selection list: its rows fetched once, selections by
    // item, one report for select-all.
    Do(c, "call SetListVisibleRows 9914 6");
    EXPECT_EQ(Do(c, "read 9914"), "-1 0 0 6|" + Rows("Item", 0, 5));
    mark = TraceSize(c);
    Do(c, "call SelectAllListRows 9914");
    EXPECT_EQ(ProcCalls(c, 9914, mark).size(), 1u);
    EXPECT_EQ(Do(c, "call GetSelectedRowCount 9914"), "6 1 2 3 4 5 6");
    Do(c, "call SetListRowSelected 9914 -1");
    EXPECT_EQ(Do(c, "call GetSelectedRowCount 9914"), "-1");
    mark = TraceSize(c);
    Do(c, "call SetListRowSelected 9914 2");
    Do(c, "call SetListRowSelected 9914 4");
    EXPECT_EQ(Do(c, "call GetSelectedRowCount 9914"), "2 3 5");
    EXPECT_TRUE(ProcCalls(c, 9914, mark).empty());
    // Selecting by the program adds to the selection and is heard.
    Do(c, "call SelectListRow 9914 0");
    EXPECT_EQ(Do(c, "call GetSelectedRowCount 9914"), "3 1 3 5");
    EXPECT_EQ(ProcCalls(c, 9914, mark), std::vector<std::string>{"list 24 3"});
    EXPECT_EQ(Numbers(Do(c, "read 9914"))[0], 0);
    Do(c, "call SetListLabel 9914 Chosen");
    Screenshot(c.X, "lists");
    Do(c, "close");
    Stop(c);
}

// ---- Taking a dialog down -------------------------------------------------------------

TEST(DialogEngine, DestroyedDialogsHearNothingAndLeaveNoWidgets) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    // Taken down while an arrow is held: the repeat stops with it.
    Do(c, "open 9900");
    const std::vector<int> up = Numbers(Do(c, "root 9906 uparrow"));
    ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(up[0] + up[2] / 2),
                              std::to_string(up[1] + up[3] / 2)}));
    const int mark = TraceSize(c);
    ASSERT_TRUE(XDoTool(c.X, {"mousedown", "1"}));
    ASSERT_TRUE(WaitFor([&] { return SpinValues(c, mark).size() >= 3; }, 10000, 20));
    Do(c, "close");
    const int closed = FindTrace(ReadTrace(c.Proc), "dialog-close", "9900", mark);
    ASSERT_GE(closed, 0);
    usleep(500 * 1000);
    ASSERT_TRUE(XDoTool(c.X, {"mouseup", "1"}));
    usleep(300 * 1000);
    EXPECT_TRUE(ProcCalls(c, 9906, closed).empty());

    // Opened and closed again and again, the widget count stays flat.
    Do(c, "open 9900");
    Do(c, "close");
    const std::string before = Do(c, "widgets");
    for (int k = 0; k < 50; ++k) {
        Do(c, "open 9900");
        Do(c, "call SetListCount 9913 30");
        Do(c, "close");
    }
    EXPECT_EQ(Do(c, "widgets"), before);
    Stop(c);
}

TEST(DialogEngine, AProcedureMayTakeItsOwnDialogDown) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    for (int round = 0; round < 3; ++round) {
        Do(c, "open 9900");
        const int mark = TraceSize(c);
        // A real click: the button's own handling goes on after the
        // procedure has destroyed the dialog.
        const std::vector<int> ok = Numbers(Do(c, "root 9901"));
        ASSERT_TRUE(XDoTool(c.X, {"mousemove", std::to_string(ok[0] + ok[2] / 2),
                                  std::to_string(ok[1] + ok[3] / 2)}));
        ASSERT_TRUE(XDoTool(c.X, {"click", "1"}));
        ASSERT_TRUE(WaitTraceFrom(c, "dialog-close", "9900", mark, 5000));
        EXPECT_EQ(ProcCalls(c, 9901, mark), std::vector<std::string>{"press"});
        Do(c, "close", -1);
    }
    ASSERT_TRUE(RigRunning(c.Proc.Proc));
    Stop(c);
}

TEST(DialogEngine, WindowManagerCloseActsAsCancel) {
    Console c;
    ASSERT_NO_FATAL_FAILURE(StartStandAlone(c));
    RigProcess twm;
    ASSERT_EQ(StartWindowManager(c.X, twm), 0);
    Do(c, "open 9900");
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, c.X.Name));
    std::vector<unsigned long> windows;
    ASSERT_TRUE(WaitFor(
        [&] {
            windows = WindowsNamed(probe, "Control Test");
            return !windows.empty();
        },
        10000, 50));
    const int mark = TraceSize(c);
    ASSERT_TRUE(SendDeleteWindow(probe, windows[0]));
    ASSERT_TRUE(WaitFor([&] { return !ProcCalls(c, 9902, mark).empty(); }, 5000, 50));
    EXPECT_EQ(ProcCalls(c, 9902, mark), std::vector<std::string>{"press"});
    EXPECT_TRUE(ProcCalls(c, 9901, mark).empty());
    Do(c, "close");
    Stop(c);
}

// ---- Communications In Progress against Kvxc ------------------------------------------

// A Kvxc watching the simulated ASCII UPS, answering the access code `code`.
struct DemoMonitor {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
};

void StartDemoMonitor(DemoMonitor& m, const char* code) {
    m.Sim = std::make_unique<AsciiUpsSim>();
    ASSERT_EQ(StartAsciiSim(*m.Sim), 0);
    InstallSpec spec = SessionSpec();
    SetAccessCode(spec.Config, code);
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, m.Sim->Line.Line.SlavePath);
    ASSERT_EQ(StartSession(spec, {}, m.Inst, m.Proc, code, kStartMs), "");
}

TEST(CommDialog, RefusalStaysShownUntilCancelAndCancelFreesTheSlot) {
    DemoMonitor mon;
    ASSERT_NO_FATAL_FAILURE(StartDemoMonitor(mon, "demo"));
    Console c;
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << why;
    ASSERT_EQ(StartXServer(c.X), 0);
    const std::string env = MakeConsoleDriver(c.Driver);
    ASSERT_EQ(StartConsole(c.X, {"-a", "wrong", "alpha"}, c.Proc, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(c.Proc, "ready", "", kStartMs)) << RigStderr(c.Proc.Proc);

    // Cancelling a shutdown needs the code: Kvxc refuses it with 8, which
    // stays on the dialog until the user cancels.
    int seq = SendDriverCommand(c.Driver, "sendwait 33 x");
    ASSERT_GT(seq, 0);
    ASSERT_TRUE(WaitTraceFrom(c, "comm-status", "8", 0, 15000)) << ReadFileText(c.Proc.TracePath);
    usleep(1200 * 1000);
    EXPECT_FALSE(WaitDriverReply(c.Proc, seq, 10).Answered);
    EXPECT_EQ(Do(c, "read 1502"), "UPS access code violation.");
    EXPECT_EQ(Do(c, "read 1501").rfind("Reading configuration information ...", 0), 0u);
    Screenshot(c.X, "refused");
    Do(c, "press 1503");
    DriverReply r = WaitDriverReply(c.Proc, seq);
    ASSERT_TRUE(r.Answered);
    EXPECT_EQ(r.Text, "8 1");

    // The monitor stopped: the request stays pending ("Communications in
    // progress") until Cancel; its answer, once the monitor goes on, finds
    // no slot and no buffer.
    ASSERT_EQ(kill(mon.Proc.Pid, SIGSTOP), 0);
    seq = SendDriverCommand(c.Driver, "sendwait 4");
    ASSERT_TRUE(WaitTrace(c.Proc, "send-wait", "type 4", 10000));
    usleep(1500 * 1000);
    EXPECT_EQ(Do(c, "read 1502"), "Communications in progress ... Please wait.");
    Do(c, "press 1503");
    r = WaitDriverReply(c.Proc, seq);
    ASSERT_TRUE(r.Answered);
    EXPECT_EQ(r.Text, "0 1");
    int mark = TraceSize(c);
    ASSERT_EQ(kill(mon.Proc.Pid, SIGCONT), 0);
    // Every type-4 answer the monitor owed has come (taken by a poll or
    // dropped) before the console is asked again.
    ASSERT_TRUE(WaitFor(
        [&] {
            int answers = 0;
            const std::vector<TraceLine> lines = ReadTrace(c.Proc);
            for (size_t i = static_cast<size_t>(mark); i < lines.size(); ++i)
                answers += (lines[i].Event == "reply" || lines[i].Event == "drop") &&
                           lines[i].Text.find("type=4 ") != std::string::npos;
            return answers >= 1 || !RigRunning(c.Proc.Proc);
        },
        15000, 50));
    usleep(1000 * 1000);
    ASSERT_TRUE(RigRunning(c.Proc.Proc)) << RigStderr(c.Proc.Proc);
    mark = TraceSize(c);
    seq = SendDriverCommand(c.Driver, "sendwait 33 x");
    ASSERT_TRUE(WaitTraceFrom(c, "comm-status", "8", mark, 15000));
    Do(c, "press 1503");
    r = WaitDriverReply(c.Proc, seq);
    EXPECT_EQ(r.Text, "8 1");
    Stop(c);
}

}  // namespace
