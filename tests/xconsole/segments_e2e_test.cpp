// The load-segment dialogs in the real console on Xvfb (inside kvx-isolate)
// against a real Kvxc on the simulated ASCII UPS with a load-control unit:
// hardware options, restart delays, the segment tree dragged with real
// pointer events, and the weekly schedule. What went on the wire is read
// from the console's trace, what the monitor kept from its files, what the
// UPS was told from the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/message.h"
#include "wire/segment_records.h"
#include "xconsole/framework/palette.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr int kStartMs = StepMs;  // a console or monitor coming up

struct Rig {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Mon;
    XServer X;
    ConsoleDriver Driver;
    ConsoleProcess Proc;
    ClientSocket Sock;
};

// Segments 0, 1 and 2 (1 and 2 switchable with restart delays in minutes)
// when `segments` lists 1 and 2; the load-control option attached.
AsciiUpsProfile SegmentUps(const std::vector<int>& segments) {
    AsciiUpsProfile p;
    for (const char* word : {"UPLC", "UPLR", "UPPM"}) p.Commands.push_back(word);
    p.HasParameter15 = true;
    p.Parameter15 = 1;
    p.ListedSegments = segments;
    return p;
}

void Start(Rig& r, const std::vector<int>& segments = {1, 2}) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    r.Sim = std::make_unique<AsciiUpsSim>(SegmentUps(segments));
    ASSERT_EQ(StartAsciiSim(*r.Sim), 0);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    UseTestLine(spec.Config, r.Sim->Line.Line.SlavePath);
    ASSERT_EQ(StartSession(spec, {}, r.Inst, r.Mon, SessionCode, kStartMs), "");
    ASSERT_EQ(OpenLocalSocket(r.Sock), 0);
    // The load-control unit has been read: the segment messages are final.
    ASSERT_TRUE(WaitFor(
        [&] {
            const Received a = AskLocal(r.Sock, MsgSystemInfo);
            return a.Status == 0 && SystemInfoOf(a).SupportedTypes[MsgGetSegmentTable] != 0 &&
                   SystemInfoOf(a).SupportedTypes[MsgGetHardwareOptions] != 0;
        },
        kStartMs, 200));
    ASSERT_EQ(StartXServer(r.X), 0) << RigStderr(r.X.Proc);
    const std::string env = MakeConsoleDriver(r.Driver);
    ASSERT_FALSE(env.empty());
    // Over the network: the node's address is what names its computer.
    ASSERT_EQ(StartConsole(r.X, {"-a", SessionCode, "alpha"}, r.Proc, "console", {env}), 0);
    ASSERT_TRUE(WaitTrace(r.Proc, "ready", "", kStartMs)) << RigStderr(r.Proc.Proc);
}

std::string Do(Rig& r, const std::string& command, int wantRc = 0, int timeoutMs = 15000) {
    return DriveExpect(r.Driver, r.Proc, command, wantRc, timeoutMs);
}

int TraceSize(const Rig& r) { return TraceLength(r.Proc); }

bool WaitEvent(Rig& r, const std::string& event, const std::string& part, int from,
               int timeoutMs = 20000) {
    return WaitTraceEvent(r.Proc, event, part, from, timeoutMs);
}

// The text of the last trace line of `event` containing `part`.
std::string LastTrace(const Rig& r, const std::string& event, const std::string& part = "") {
    std::string text;
    for (const TraceLine& l : ReadTrace(r.Proc))
        if (l.Event == event && l.Text.find(part) != std::string::npos) text = l.Text;
    return text;
}

// The trace a dialog leaves once it is built, which can come well after it
// shows on a busy machine: waited for from trace line `from` on.
std::string OpenedTrace(Rig& r, const std::string& event, int from) {
    if (!WaitEvent(r, event, "open", from)) return "";
    return LastTrace(r, event, "open");
}

// A "key=value" number of a trace text.
int Field(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + "=");
    return at == std::string::npos ? -999 : std::atoi(text.c_str() + at + key.size() + 1);
}

void OpenDialog(Rig& r, int command, int dialog) {
    OpenMenuDialog(r.Driver, r.Proc, command, dialog);
}

void PressAndClose(Rig& r, int button, int dialog) {
    const int from = TraceSize(r);
    Do(r, "press " + std::to_string(button));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", std::to_string(dialog), from))
        << ReadFileText(r.Proc.TracePath);
}

// The segment messages the console sent from trace line `from` on.
std::vector<int> SegmentTypes(const Rig& r, int from) {
    std::vector<int> out;
    const std::vector<TraceLine> lines = ReadTrace(r.Proc);
    for (std::size_t i = static_cast<std::size_t>(from); i < lines.size(); ++i) {
        if (lines[i].Event != "send") continue;
        const std::size_t at = lines[i].Text.find("type=");
        if (at == std::string::npos) continue;
        const int t = std::stoi(lines[i].Text.substr(at + 5));
        if (t >= MsgGetSegmentTable && t <= MsgSetWeeklySchedule) out.push_back(t);
    }
    return out;
}

bool Sensitive(Rig& r, int id) {
    return Do(r, "call IsSensitive " + std::to_string(id)).rfind("1", 0) == 0;
}

std::vector<std::uint8_t> FileBytes(const Rig& r, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadFileBytes(InstallPath(r.Inst, name), bytes)) << name;
    return bytes;
}

template <typename T>
T RecordOf(const std::vector<std::uint8_t>& bytes, std::size_t at = 0) {
    T record{};
    if (bytes.size() >= at + sizeof record) std::memcpy(&record, bytes.data() + at, sizeof record);
    return record;
}

template <typename T>
std::vector<std::uint8_t> Bytes(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return {p, p + sizeof record};
}

// A record as the monitor answers it now.
template <typename T>
T Ask(Rig& r, std::uint8_t type) {
    const Received a = AskLocal(r.Sock, type);
    EXPECT_EQ(a.Status, 0) << static_cast<int>(type);
    return RecordOf<T>(std::vector<std::uint8_t>(a.Payload.begin(), a.Payload.end()));
}

SegmentTable AskSegmentTable(Rig& r) { return Ask<SegmentTable>(r, MsgGetSegmentTable); }

// kvx.wkl as it must read when each schedulable segment's week is `week`'s
// half-hours (the other segments as they were).
std::vector<std::uint8_t> ExpectedWeekFile(std::vector<std::uint8_t> file, const SegmentTable& t,
                                           const WeekBitmap* weeks) {
    for (int s = 0; s < MaxSegments; ++s) {
        if (!t.Schedulable[s]) continue;
        for (int d = 0; d < WeekDays; ++d)
            for (int m = 0; m < 1440; ++m) {
                std::uint8_t& b = file[sizeof(WeekMinuteMap) * static_cast<std::size_t>(s) +
                                       static_cast<std::size_t>(180 * d + m / 8)];
                const auto bit = static_cast<std::uint8_t>(0x80u >> (m % 8));
                b = weeks[s].HalfHours[d][m / 30] ? (b | bit)
                                                  : (b & static_cast<std::uint8_t>(~bit));
            }
    }
    return file;
}

// One day ON from half-hour `on` to `off`, OFF outside.
void SetDay(WeekBitmap& w, int day, int on, int off) {
    for (int h = 0; h < HalfHoursPerDay; ++h) w.HalfHours[day][h] = h >= on && h < off ? 1 : 0;
}

void ExpectCleanStderr(const Rig& r) { ExpectNoSanitizerReport(r.Proc); }

// ---- Hardware options --------------------------------------------------------------

TEST(SegmentDialogs, HardwareOptionDetachedAndAttachedAgain) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r));
    for (const int attached : {0, 1}) {
        const std::size_t sent = r.Sim->Model.Requests().size();
        const int from = TraceSize(r);
        ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 47, 3500));
        // The radios show what the monitor answered.
        EXPECT_EQ(Do(r, "read 3502"), attached ? "2" : "1");
        Do(r, attached ? "press 3502" : "press 3501");
        ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3503, 3500));
        EXPECT_EQ(SegmentTypes(r, from), (std::vector<int>{70, 71}));
        const std::string want = attached ? "UPPM|P15V01|" : "UPPM|P15V00|";
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::vector<std::string> shown = ShownRequests(r.Sim->Model, sent);
                return std::find(shown.begin(), shown.end(), want) != shown.end();
            },
            10000, 100))
            << want;
        // The menu items follow until the monitor's next answer decides.
        for (const int item : {48, 49, 63}) {
            if (attached) {
                EXPECT_TRUE(TracedSensitive(ReadTrace(r.Proc), item)) << item;
            } else {
                EXPECT_GE(FindTrace(ReadTrace(r.Proc), "sensitive", std::to_string(item) + " 0",
                                    from),
                          0)
                    << item;
            }
        }
    }
    ExpectCleanStderr(r);
}

// ---- Restart delays ----------------------------------------------------------------

TEST(SegmentDialogs, RestartDelaysRescaleAndReachFileAndUps) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r));
    const RestartDelays before = Ask<RestartDelays>(r, MsgGetRestartDelays);
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 48, 3600));
    const std::string open = OpenedTrace(r, "restart", from);
    EXPECT_EQ(Field(open, "rows"), 2) << open;  // segments 1 and 2 keep delays
    EXPECT_EQ(Field(open, "step"), 60);
    EXPECT_EQ(Field(open, "max"), 960);
    // The spin runs 0..960 by 60.
    Do(r, "set 3603 5000");
    EXPECT_EQ(Do(r, "read 3603").substr(0, 4), "960|");
    Do(r, "set 3603 60");

    const auto rowText = [&](int row) {
        const std::string all = Do(r, "read 3601");
        std::vector<std::string> items;
        std::stringstream in(all.substr(all.find('|') + 1));
        std::string item;
        while (std::getline(in, item, ',')) items.push_back(item);
        return row < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(row)] : "";
    };
    const auto bars = [](const std::string& s) { return std::count(s.begin(), s.end(), 'X'); };
    const long oneMinute = bars(rowText(0));
    Screenshot(r.X, "restart-delay-3600");
    // Segment 2 to two minutes: the chart rescales, segment 1's bar shrinks.
    Do(r, "set 3601 1");
    Do(r, "set 3603 120");
    EXPECT_LT(bars(rowText(0)), oneMinute);
    EXPECT_GT(bars(rowText(1)), bars(rowText(0)));
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3606, 3600));
    // Two or more segments: the computers are read too.
    EXPECT_EQ(SegmentTypes(r, from), (std::vector<int>{69, 76, 74, 77}));

    RestartDelays want = before;
    want.DelaySeconds[1] = 60;
    want.DelaySeconds[2] = 120;
    ASSERT_TRUE(WaitFor([&] { return FileBytes(r, "kvx.rst") == Bytes(want); }, 10000, 100));
    ASSERT_TRUE(WaitFor([&] { return r.Sim->Model.SegmentRestartMinutes(2) == 2; }, 10000, 100));
    EXPECT_EQ(r.Sim->Model.SegmentRestartMinutes(1), 1);
    ExpectCleanStderr(r);
}

// ---- Load segment tree and the weekly schedule ----------------------------------------

struct Area {
    int X = 0, Y = 0, RowH = 0;
};

Area TreeArea(Rig& r) {
    Area a;
    const std::string geom = Do(r, "root 4203 drawarea");
    std::sscanf(geom.c_str(), "%d %d", &a.X, &a.Y);
    const std::string area = LastTrace(r, "segarea");
    int wa = 0, ha = 0, rowH = 0;
    std::sscanf(area.c_str(), "%d %d %d", &wa, &ha, &rowH);
    a.RowH = rowH;
    return a;
}

bool Pointer(Rig& r, const std::vector<std::string>& args) { return XDoTool(r.X, args); }

// Presses button 1 on tree row `from`, moves in steps to (x, y) within the
// area and, when `release`, lets go there.
void DragRow(Rig& r, const Area& a, int fromRow, int x, int y, bool release) {
    const int sx = a.X + 3 * a.RowH, sy = a.Y + fromRow * a.RowH + a.RowH / 2;
    ASSERT_TRUE(Pointer(r, {"mousemove", std::to_string(sx), std::to_string(sy)}));
    ASSERT_TRUE(Pointer(r, {"mousedown", "1"}));
    for (int i = 1; i <= 4; ++i) {
        const int px = sx + (a.X + x - sx) * i / 4, py = sy + (a.Y + y - sy) * i / 4;
        ASSERT_TRUE(Pointer(r, {"mousemove", std::to_string(px), std::to_string(py)}));
    }
    if (release) {
        ASSERT_TRUE(Pointer(r, {"mouseup", "1"}));
    }
}

std::string TreeRows(const Rig& r) {
    const std::string t = LastTrace(r, "segtree");
    const std::size_t at = t.find("rows=");
    return at == std::string::npos ? "" : t.substr(at + 5);
}

void SaveTree(Rig& r) {
    const int from = TraceSize(r);
    // The press answers once the question is answered.
    const int seq = SendDriverCommand(r.Driver, "press 4206");
    ASSERT_GE(seq, 0);
    ASSERT_TRUE(WaitFor([&] { return Drive(r.Driver, r.Proc, "box ok", 2000).Rc == 0; }, 15000,
                        200));
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "4200", from, 30000))
        << ReadFileText(r.Proc.TracePath);
}

std::vector<int> SavedTypes(const SegmentTable& t) {
    std::vector<int> want = {69, 76, 72, 74, 75, 73, 77};
    for (int s = 0; s < MaxSegments; ++s)
        if (t.Schedulable[s]) want.push_back(79);
    return want;
}

bool ScreenIs(XProbe& probe, int x, int y, int color) {
    unsigned short rgb[3] = {};
    if (!ScreenPixel(probe, x, y, rgb)) return false;
    const PaletteColor& c = g_ConsolePalette[color];
    return rgb[0] >> 8 == c.Red >> 8 && rgb[1] >> 8 == c.Green >> 8 && rgb[2] >> 8 == c.Blue >> 8;
}

TEST(SegmentDialogs, DragComputerOntoSegmentThenScheduleAroundIt) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r));
    const SegmentTable table = AskSegmentTable(r);
    ASSERT_TRUE(table.Present[1] && table.Present[2]);
    const std::vector<std::uint8_t> weeksBefore = FileBytes(r, "kvx.wkl");

    int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 49, 4200));
    ASSERT_TRUE(WaitFor([&] { return !TreeRows(r).empty(); }, 10000, 100));
    // The computer starts on the whole UPS, under its row.
    EXPECT_EQ(TreeRows(r), "s0,c0,s1,s2");
    const Area a = TreeArea(r);
    ASSERT_GT(a.RowH, 0);

    // A drop outside the area changes nothing.
    ASSERT_NO_FATAL_FAILURE(DragRow(r, a, 1, 3 * a.RowH, -40, true));
    ASSERT_TRUE(WaitFor(
        [&] { return LastTrace(r, "segtree").find("drag=-1") != std::string::npos; }, 5000, 100));
    EXPECT_EQ(FindTrace(ReadTrace(r.Proc), "segdrop", "", from), -1);
    EXPECT_EQ(TreeRows(r), "s0,c0,s1,s2");

    // Onto "Load Segment 2", with a picture of the drag before letting go.
    ASSERT_NO_FATAL_FAILURE(DragRow(r, a, 1, 3 * a.RowH, 3 * a.RowH + a.RowH / 2, false));
    ASSERT_TRUE(WaitFor([&] { return LastTrace(r, "segtree").find("drop=3") != std::string::npos; },
                        5000, 100));
    Screenshot(r.X, "load-segments-4200-drag");
    ASSERT_TRUE(Pointer(r, {"mouseup", "1"}));
    ASSERT_TRUE(WaitEvent(r, "segdrop", "computer=0 segment=2", from, 5000));
    ASSERT_TRUE(WaitFor([&] { return TreeRows(r) == "s0,s1,s2,c0"; }, 5000, 100));
    ASSERT_NO_FATAL_FAILURE(SaveTree(r));
    EXPECT_EQ(SegmentTypes(r, from), SavedTypes(table));

    const ComputerEntry local = RecordOf<ComputerEntry>(FileBytes(r, "kvx.cmp"));
    EXPECT_EQ(local.ComputerSegment, 2);
    SegmentMinutes runs{};
    for (auto& m : runs.RunMinutes) m = RunTimeNone;
    EXPECT_EQ(FileBytes(r, "kvx.rnt"), Bytes(runs));
    WeekBitmap allOn[MaxSegments];
    for (auto& w : allOn) std::memset(w.HalfHours, 1, sizeof w.HalfHours);
    EXPECT_EQ(FileBytes(r, "kvx.wkl"), ExpectedWeekFile(weeksBefore, table, allOn));

    // The weekly schedule with the controller on segment 2: segment 1 on
    // Monday from 8:00 to 18:00.
    from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 63, 3750));
    const std::string open = OpenedTrace(r, "weekly", from);
    EXPECT_EQ(Field(open, "rows"), 4) << open;
    EXPECT_EQ(Field(open, "controller"), 3);
    EXPECT_EQ(Field(open, "selected"), 1);
    Do(r, "set 3751 1");
    EXPECT_EQ(Do(r, "read 3751"), "1|Monday");
    Do(r, "set 3753 16");
    Do(r, "set 3754 36");
    EXPECT_EQ(Do(r, "read 3753"), "16| 8:00");
    EXPECT_EQ(Do(r, "read 3754"), "36|18:00");
    EXPECT_TRUE(Sensitive(r, 3759));
    EXPECT_FALSE(Sensitive(r, 3764));

    // Pixel probes on segment 1's bar: dark green by day, dark red at night.
    {
        XProbe probe;
        ASSERT_TRUE(OpenProbe(probe, r.X.Name));
        int lx = 0, ly = 0;
        std::sscanf(Do(r, "root 3752 drawarea").c_str(), "%d %d", &lx, &ly);
        const int x0 = Field(open, "x0"), x1 = Field(open, "x1"), rh = Field(open, "rh");
        const auto at = [&](int half) { return lx + x0 + half * (x1 - x0) / 48; };
        const int y = ly + 5 + rh + rh / 2;
        EXPECT_TRUE(ScreenIs(probe, at(26), y, ColDarkGreen));
        EXPECT_TRUE(ScreenIs(probe, at(8), y, ColDarkRed));
        EXPECT_TRUE(ScreenIs(probe, at(42), y, ColDarkRed));
    }
    Screenshot(r.X, "weekly-schedule-3750");

    // Equal times all week on segment 1: "OK" goes off with texts 99/100.
    for (int day = 0; day < WeekDays; ++day) {
        Do(r, "set 3751 " + std::to_string(day));
        Do(r, "set 3753 10");
        Do(r, "set 3754 10");
    }
    EXPECT_FALSE(Sensitive(r, 3759));
    EXPECT_EQ(Do(r, "read 3762"), "Load Segment 1 is OFF whole week. Each load segment must be");
    EXPECT_EQ(Do(r, "read 3763"), "ON for at least 1/2 hour a week");
    Do(r, "press 3757");  // Defaults: every day 0:00-24:00
    EXPECT_TRUE(Sensitive(r, 3759));

    // Segment 2 (the controller's) off from Tuesday 10:00, segment 1 from
    // 15:00: refused. The row is picked with the pointer.
    {
        int lx = 0, ly = 0;
        std::sscanf(Do(r, "root 3752 drawarea").c_str(), "%d %d", &lx, &ly);
        const int rh = Field(open, "rh");
        const int mark = TraceSize(r);
        ASSERT_TRUE(Pointer(r, {"mousemove", std::to_string(lx + 2 * rh + 10),
                                std::to_string(ly + 5 + 2 * rh + rh / 2)}));
        ASSERT_TRUE(Pointer(r, {"click", "1"}));
        ASSERT_TRUE(WaitEvent(r, "weekly", "select row=2 segment=2", mark, 5000));
        EXPECT_EQ(Do(r, "read 3761"), "Load Segment 2");
        Do(r, "set 3751 2");
        Do(r, "set 3753 0");
        Do(r, "set 3754 20");
        ASSERT_TRUE(Pointer(r, {"mousemove", std::to_string(lx + 2 * rh + 10),
                                std::to_string(ly + 5 + rh + rh / 2)}));
        ASSERT_TRUE(Pointer(r, {"click", "1"}));
        ASSERT_TRUE(WaitEvent(r, "weekly", "select row=1 segment=1", mark, 5000));
        Do(r, "set 3753 0");
        Do(r, "set 3754 30");
    }
    EXPECT_FALSE(Sensitive(r, 3759));
    EXPECT_EQ(Do(r, "read 3762"),
              "Can not turn OFF load segment 1 on Tuesday at 15:00 while segment");
    const std::string second = Do(r, "read 3763");
    EXPECT_EQ(second.rfind("2 with controlling computer ", 0), 0u) << second;
    Do(r, "set 3751 5");
    Do(r, "press 3764");  // shows the day of the violation
    EXPECT_EQ(Do(r, "read 3751"), "2|Tuesday");
    // Segment 1 back to the day's end: the rule holds again; save.
    Do(r, "set 3754 48");
    EXPECT_TRUE(Sensitive(r, 3759));
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3759, 3750));
    std::vector<int> want = {69};
    int schedulable = 0;
    for (const std::uint8_t on : table.Schedulable) schedulable += on ? 1 : 0;
    want.insert(want.end(), static_cast<std::size_t>(schedulable), 78);
    want.push_back(74);
    want.insert(want.end(), static_cast<std::size_t>(schedulable), 79);
    EXPECT_EQ(SegmentTypes(r, from), want);

    WeekBitmap weeks[MaxSegments];
    for (auto& w : weeks) std::memset(w.HalfHours, 1, sizeof w.HalfHours);
    SetDay(weeks[2], 2, 0, 20);
    ASSERT_TRUE(WaitFor(
        [&] { return FileBytes(r, "kvx.wkl") == ExpectedWeekFile(weeksBefore, table, weeks); },
        10000, 100));

    // Reopened, the schedule reads the same.
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 63, 3750));
    Do(r, "set 3751 2");
    EXPECT_EQ(Do(r, "read 3753"), "0| 0:00");
    EXPECT_EQ(Do(r, "read 3754"), "48|24:00");
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3758, 3750));
    ExpectCleanStderr(r);
}

TEST(SegmentDialogs, DefaultsPutEveryComputerOnTheFirstSegment) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r));
    const SegmentTable table = AskSegmentTable(r);
    RestartDelays delays = Ask<RestartDelays>(r, MsgGetRestartDelays);
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 49, 4200));
    Do(r, "press 4204");
    EXPECT_FALSE(Sensitive(r, 4201));
    EXPECT_EQ(Do(r, "read 4201").substr(Do(r, "read 4201").find('|') + 1), "AUTO");
    ASSERT_NO_FATAL_FAILURE(SaveTree(r));
    EXPECT_EQ(SegmentTypes(r, from), SavedTypes(table));
    EXPECT_EQ(RecordOf<ComputerEntry>(FileBytes(r, "kvx.cmp")).ComputerSegment, 0);
    for (auto& d : delays.DelaySeconds) d = 0;
    EXPECT_EQ(FileBytes(r, "kvx.rst"), Bytes(delays));
    SegmentMinutes runs{};
    for (auto& m : runs.RunMinutes) m = RunTimeNone;
    EXPECT_EQ(FileBytes(r, "kvx.rnt"), Bytes(runs));
    ExpectCleanStderr(r);
}

// A UPS with one load segment: both dialogs open. The weekly schedule is
// modeless: its command does nothing while it is open, and a window-manager
// close ends it as Cancel does.
TEST(SegmentDialogs, OneLoadSegmentStillOpensScheduleAndDelays) {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(Start(r, {1}));
    const int from = TraceSize(r);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 63, 3750));
    Do(r, "menu 63");
    ASSERT_TRUE(WaitEvent(r, "command", "63",
                          FindTrace(ReadTrace(r.Proc), "dialog-open", "3750", from) + 1));
    const std::string shell = Do(r, "root 0");
    unsigned long window = 0;
    ASSERT_EQ(std::sscanf(shell.c_str(), "%*d %*d %*d %*d %lx", &window), 1) << shell;
    {
        XProbe probe;
        ASSERT_TRUE(OpenProbe(probe, r.X.Name));
        ASSERT_TRUE(SendDeleteWindow(probe, window));
    }
    ASSERT_TRUE(WaitEvent(r, "dialog-close", "3750", from));
    int opened = 0;
    for (const TraceLine& l : ReadTrace(r.Proc))
        opened += l.Event == "dialog-open" && l.Text.find("3750") != std::string::npos;
    EXPECT_EQ(opened, 1);
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 63, 3750));
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3758, 3750));
    ASSERT_NO_FATAL_FAILURE(OpenDialog(r, 48, 3600));
    ASSERT_NO_FATAL_FAILURE(PressAndClose(r, 3607, 3600));
    ExpectCleanStderr(r);
}

}  // namespace
