// The console demo: a controller monitor watching the simulated ASCII UPS
// on a private test host (run under kvx-isolate), and the graphical console
// kvxconX contacting it by name and polling it. The console shows on the
// user's display when the demo can reach it from inside the test host, else
// on a virtual display of its own (Xvfb), whose screenshots the demo saves.
// It prints what the console does (from its trace), stops the monitor for a
// while so the console shows it not responding, lets it come back, and ends
// by itself within about a minute.
//
//   kvx_console_demo <screenshot directory>
//
// KVX_DEMO_DISPLAY names the user's display, when there is one to try.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "xconsole/framework/linewatch_rules.h"
#include "xconsole/framework/menu_model.h"
#include "xconsole/framework/palette.h"

using namespace kvx::test;

namespace {

constexpr const char* kCode = "demo";

void Say(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// A menu item's name as the menu shows it.
std::string MenuName(const std::string& id) {
    const kvx::MenuItem* item = kvx::FindMenuItem(kvx::g_MainMenu, std::atoi(id.c_str()));
    if (!item) return "item " + id;
    char name[128];
    kvx::StripMnemonic(name, sizeof name, item->Label[0] == '_' ? item->Label + 1 : item->Label,
                       nullptr);
    return std::string(item->Submenu ? "menu " : "item ") + "\"" + name + "\"";
}

// Prints the trace lines a user would care about, once each.
struct TraceFollower {
    ConsoleProcess* Console = nullptr;
    std::size_t Shown = 0;
    std::string Pictures[kvx::LwBlockCount];  // the diagram's, as last told

    void Show() {
        const std::vector<TraceLine> lines = ReadTrace(*Console);
        for (; Shown < lines.size(); ++Shown) {
            const TraceLine& t = lines[Shown];
            std::string text;
            if (t.Event == "contact" || t.Event == "select" || t.Event == "box" ||
                t.Event == "exit" || t.Event == "signal" || t.Event == "network") {
                text = t.Event + " " + t.Text;
            } else if (t.Event == "status") {
                text = "status line shows code " + t.Text;
            } else if (t.Event == "sensitive" && t.Fields.size() == 2) {
                text = MenuName(t.Fields[0]) + (t.Fields[1] == "1" ? " on" : " off");
            } else if (t.Event == "poll" && t.Text.find("status=17") == std::string::npos) {
                text = "poll " + t.Text;
            } else if (t.Event == "linewatch") {
                text = Linewatch(t);
            }
            if (!text.empty())
                std::printf("  [console %6.1f s] %s\n", static_cast<double>(t.Ms) / 1000.0,
                            text.c_str());
        }
        std::fflush(stdout);
    }

    // The diagram's news: drawn anew, or a block showing another picture.
    std::string Linewatch(const TraceLine& t) {
        if (t.Fields.size() == 2 && t.Fields[0] == "diagram") {
            for (std::string& p : Pictures) p.clear();
            return "Linewatch diagram drawn for UPS class " + t.Fields[1] + " (" +
                   UpsClassMeaning(static_cast<std::uint8_t>(std::atoi(t.Fields[1].c_str()))) + ")";
        }
        if (t.Fields.size() == 1 && t.Fields[0] == "unsupported") return "Linewatch: not supported";
        if (t.Fields.size() != 3 || t.Fields[0] != "picture") return "";
        const int block = std::atoi(t.Fields[1].c_str());
        const int picture = std::atoi(t.Fields[2].c_str());
        if (block < 0 || block >= kvx::LwBlockCount || picture < 0 ||
            picture >= kvx::PictureCount || Pictures[block] == t.Fields[2])
            return "";
        Pictures[block] = t.Fields[2];
        return std::string("Linewatch shows ") + kvx::g_PictureNames[picture];
    }

    // Shows the trace while waiting `ms`.
    void Watch(int ms) {
        WaitFor(
            [&] {
                Show();
                return false;
            },
            ms, 200);
        Show();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvx_console_demo <screenshot directory>\n");
        return 2;
    }
    const std::string shots = argv[1];
    std::string why;
    if (!InsideIsolation(&why)) {
        std::fprintf(stderr, "kvx_console_demo: run it through kvx-isolate (%s)\n", why.c_str());
        return 1;
    }

    Say("== The monitor: Kvxc on the test host 'alpha' (10.77.0.1), its UPS simulated");
    auto sim = std::make_unique<AsciiUpsSim>();
    if (StartAsciiSim(*sim) != 0) return 1;
    InstallSpec spec = SessionSpec();
    SetAccessCode(spec.Config, kCode);
    spec.Config.UpsType = 0;
    // A power failure is acted on after 10 s, so the demo's failure is counted down.
    spec.Config.WinkTime = 10;
    UseTestLine(spec.Config, sim->Line.Line.SlavePath);
    Installation inst;
    MonitorProcess monitor;
    const std::string failed = StartSession(spec, {}, inst, monitor, kCode, 30000);
    if (!failed.empty()) {
        std::fprintf(stderr, "kvx_console_demo: the monitor did not start: %s\n", failed.c_str());
        return 1;
    }
    Say("   running, access code \"" + std::string(kCode) + "\"");

    XServer x;
    bool own = true;
    const char* user = std::getenv("KVX_DEMO_DISPLAY");
    if (user && *user) {
        XProbe probe;
        if (OpenProbe(probe, user)) {
            x.Name = user;
            own = false;
            Say("== The console shows on your display " + x.Name);
        } else {
            Say("== Your display " + std::string(user) +
                " cannot be reached from the test host; using a virtual one");
        }
    }
    if (own) {
        if (StartXServer(x) != 0) {
            std::fprintf(stderr, "kvx_console_demo: Xvfb did not start\n");
            return 1;
        }
        RunProgram({"/bin/mkdir", "-p", shots}, {}, why, 5000);
        Say("== The console shows on a virtual display (Xvfb " + x.Name + "); screenshots go to " +
            shots);
    }
    const auto shot = [&](const std::string& name) {
        if (!own) return;
        std::string output;
        const std::string path = shots + "/" + name + ".png";
        RunProgram({"/usr/bin/import", "-display", x.Name, "-window", "root", path}, {}, output,
                   20000);
        Say("   screenshot " + path);
    };

    // "-timeout 1": a poll runs out 6 s after it was sent, so the pause below
    // shows several of them failing.
    Say("== kvxconX -a " + std::string(kCode) + " -poll 2 -timeout 1 alpha");
    ConsoleProcess console;
    if (StartConsole(x, {"-a", kCode, "-poll", "2", "-timeout", "1", "alpha"}, console,
                     "demo-console") != 0)
        return 1;
    TraceFollower follow;
    follow.Console = &console;
    if (!WaitTrace(console, "ready", "", 30000)) {
        follow.Show();
        std::fprintf(stderr, "kvx_console_demo: the console did not come up\n%s",
                     RigStderr(console.Proc).c_str());
        return 1;
    }
    follow.Watch(6000);
    Say("   the console's window is shown, polling the monitor");
    shot("1-polling");
    if (own && ClickMenuBar(x, console, 40)) {
        usleep(700 * 1000);
        shot("2-setup-menu");
        XDoTool(x, {"key", "Escape"});
    }
    // View -> Data: the node, output, input, battery and operational panes.
    if (own && XDoTool(x, {"mousemove", "--sync", "0", "0"}) && ClickMenuBar(x, console, 30)) {
        usleep(500 * 1000);
        XDoTool(x, {"key", "d"});
        Say("== View -> Data: the monitor's measurements and alarms in panes");
        follow.Watch(6000);
        shot("3-data-view");
    }

    Say("== The monitor stops (SIGSTOP) for 30 s: the polls run out one after the other");
    kill(monitor.Pid, SIGSTOP);
    follow.Watch(30000);
    shot("4-monitor-stopped");
    Say("== The monitor goes on (SIGCONT)");
    kill(monitor.Pid, SIGCONT);
    follow.Watch(8000);
    shot("5-monitor-back");

    // View -> Linewatch: the power-flow diagram, the console's default view.
    if (own && XDoTool(x, {"mousemove", "--sync", "0", "0"}) && ClickMenuBar(x, console, 30)) {
        usleep(500 * 1000);
        XDoTool(x, {"key", "w"});
        Say("== View -> Linewatch: the power flowing through the UPS");
        follow.Watch(6000);
        shot("6-linewatch");
    }
    Say("== The utility fails: the Linewatch diagram shows the battery feeding the inverter");
    FailUtility(*sim, true);
    follow.Watch(6000);
    shot("7-power-failure");
    // The Linewatch has no countdown to show: the screen stays as the failure left it.
    Say("== The failure outlasts 10 s: the monitor counts down to the system shutdown; the "
        "Linewatch shows what it showed, the battery feeding the inverter: 0 V in, 230 V out, "
        "the run time and the load");
    follow.Watch(10000);
    shot("8-still-on-battery");
    Say("== The utility is back: the countdown ends, the diagram shows the UPS on line");
    FailUtility(*sim, false);
    follow.Watch(12000);
    shot("9-back-on-line");

    Say("== The console ends (SIGTERM), then the monitor");
    kill(console.Proc.Pid, SIGTERM);
    WaitRigExit(console.Proc, 10000);
    follow.Show();
    const int consoleStatus = RigExitCode(console.Proc);
    Say("   console exit status " + std::to_string(consoleStatus) +
        (consoleStatus == SIGTERM ? " (the signal's number: it ended on SIGTERM, as asked)" : ""));
    StopMonitor(monitor);
    if (own) Say("== Screenshots are in " + shots);
    Say("== Demo over");
    return RigExitCode(console.Proc) == SIGTERM ? 0 : 1;
}
