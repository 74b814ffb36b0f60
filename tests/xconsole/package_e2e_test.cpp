// The package as a new administrator uses it: the build's package directory
// copied elsewhere, its installer run on a terminal (stand-alone, the ASCII
// UPS on the simulator's line), the installed monitor started, then the
// package's graphical console on Xvfb and its text console on a terminal
// reach it, and the package's help viewer shows the help F1 and Help ->
// General Usage ask for. All inside kvx-isolate; the package is the build
// tree's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/pty_driver.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/xconsole/console_driver.h"
#include "tests/xconsole/console_rig.h"
#include "tests/xconsole/x_probe.h"
#include "wire/config_records.h"

using namespace kvx;
using namespace kvx::test;
namespace fs = std::filesystem;

namespace {

constexpr int kStepMs = 30000;

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (int n; in >> n;) out.push_back(n);
    return out;
}

// The file holds that line whole.
bool HasLine(const std::string& path, const std::string& line) {
    std::istringstream in(ReadFileText(path));
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}
constexpr const char* kCode = "pkg-code";

// Answers a prompt that appears after everything answered so far.
struct Dialogue {
    PtyProgram& P;
    std::size_t Seen = 0;
    bool Answer(const std::string& prompt, const std::string& reply) {
        if (!WaitForText(P, prompt, kStepMs, Seen)) return false;
        Seen = P.Screen.find(prompt, Seen) + prompt.size();
        return TypeText(P, reply + "\r");
    }
};

TEST(PackageE2e, InstallFromTheCopiedPackageThenBothConsolesReachTheMonitor) {
    std::string why;
    ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
    char rootTemplate[] = "/tmp/kvx-package-XXXXXX";
    ASSERT_NE(mkdtemp(rootTemplate), nullptr);
    const std::string root = rootTemplate;
    const std::string dir = root + "/kvx";

    // cp -r build/package DIR: every program and the files each needs.
    fs::copy(KVX_PACKAGE_SOURCE, dir, fs::copy_options::recursive);
    for (const char* name : {"install.kvx", "kvxcon", "kvxconX", "kvxhelp", "Kvxc", "Kvxs", "Kvxm",
                             "kvx.email", "kvx.broadcast"})
        EXPECT_EQ(access((dir + "/" + name).c_str(), X_OK), 0) << name;
    for (const char* name : {"kvxconX.hlp", "kvxconX.mfg", "kvxconX.ico", "kvxcon.mfg",
                             "kvx.shutdown.example", "kvx.service", "bitmaps/ok.bmp"})
        EXPECT_TRUE(PathExists(dir + "/" + name)) << name;
    EXPECT_FALSE(PathExists(dir + "/kvx.shutdown"));

    // Serial devices ttyS0 and ttyS1 (links to a character device).
    const std::string devices = root + "/dev";
    ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
    for (const char* name : {"ttyS0", "ttyS1"})
        ASSERT_EQ(symlink("/dev/null", (devices + "/" + name).c_str()), 0);

    AsciiUpsSim sim;
    ASSERT_EQ(StartAsciiSim(sim), 0);
    const std::string line = sim.Line.Line.SlavePath;

    {
        PtyProgram installer;
        Dialogue d{installer};
        ASSERT_EQ(StartInPty(installer, {dir + "/install.kvx"}, {"KVX_DEVICE_DIR=" + devices},
                             root),
                  0);
        ASSERT_TRUE(d.Answer("part of a UPS group (y/n) [N]? ", "n")) << installer.Screen;
        ASSERT_TRUE(d.Answer("Enter the UPS Model Family [0]: ", "")) << installer.Screen;
        ASSERT_TRUE(d.Answer("Enter the UPS Model [0]: ", "")) << installer.Screen;
        // The maker's name stands in the family line, never "%s".
        EXPECT_NE(installer.Screen.find("UPS Models in 'Brindlemoor Power Harbour Series (ASCII)' "
                                        "Family:"),
                  std::string::npos)
            << installer.Screen;
        EXPECT_EQ(installer.Screen.find("%s"), std::string::npos) << installer.Screen;
        ASSERT_TRUE(WaitForText(installer, "(3)\tNone of the Above", kStepMs)) << installer.Screen;
        EXPECT_NE(installer.Screen.find("(1)\t/dev/ttyS0"), std::string::npos);
        EXPECT_NE(installer.Screen.find("(2)\t/dev/ttyS1"), std::string::npos);
        ASSERT_TRUE(d.Answer("Please enter the UPS port [1]: ", "3")) << installer.Screen;
        ASSERT_TRUE(d.Answer("(including full path): ", line)) << installer.Screen;
        ASSERT_TRUE(d.Answer("(0-999 sec.) [5]: ", "")) << installer.Screen;
        ASSERT_TRUE(d.Answer("min.) [5]: ", "")) << installer.Screen;
        ASSERT_TRUE(d.Answer("(0-999 sec.) [180]: ", "")) << installer.Screen;
        ASSERT_TRUE(d.Answer("(characters will not appear when typed): ", kCode));
        ASSERT_TRUE(d.Answer("(characters will not appear when typed): ", kCode));
        ASSERT_TRUE(d.Answer("Press <enter> to continue", "")) << installer.Screen;
        ASSERT_TRUE(WaitPtyExit(installer, kStepMs));
        EXPECT_EQ(PtyExitCode(installer), 0) << installer.Screen;
        EXPECT_NE(installer.Screen.find("Configuration completed successfully"), std::string::npos);
    }

    Installation inst;
    inst.Root = root;
    inst.Dir = dir;
    inst.ProgramDir = dir;
    inst.ProgramRoot = root;
    ASSERT_EQ(mkdir((root + "/cwd").c_str(), 0755), 0);
    ConfigRecord cfg{};
    ASSERT_EQ(ReadConfig(inst, cfg), 0);
    EXPECT_STREQ(cfg.PortName, line.c_str());
    // The port typed as a path: the list's first entry gives the pattern.
    EXPECT_STREQ(cfg.PortPattern, "/dev/ttyS%i");
    EXPECT_EQ(cfg.FirstPort, 0);
    EXPECT_EQ(cfg.LastPort, 1);
    EXPECT_EQ(ReadFileText(dir + "/kvx"), ReadFileText(dir + "/Kvxs"));

    // The shipped alert utilities would reach real users: the test's
    // recorders take their place (and kvx.shutdown's).
    ASSERT_EQ(InstallRecorders(inst), 0);
    MonitorProcess monitor;
    ASSERT_EQ(StartMonitor(inst, StartOptions{}, monitor), 0);
    ASSERT_TRUE(WaitMonitorReady(monitor, kCode, kStepMs)) << MonitorStderr(monitor);

    // The graphical console from the package, with its own files beside it.
    XServer x;
    ASSERT_EQ(StartXServer(x), 0) << RigStderr(x.Proc);
    ConsoleDriver driver;
    const std::string driverEnv = MakeConsoleDriver(driver);
    ASSERT_FALSE(driverEnv.empty());
    ConsoleProcess console;
    console.Name = "package-console";
    console.TracePath = root + "/console.trace";
    // The viewer the console starts inherits its environment: a test
    // build's viewer logs what it shows there.
    const std::string viewerLog = root + "/kvxhelp.log";
    ASSERT_EQ(StartRigProcess({dir + "/kvxconX", "-a", kCode, "-StandAlone"},
                              {"DISPLAY=" + x.Name, "KVX_CONSOLE_TRACE=" + console.TracePath,
                               "LSAN_OPTIONS=suppressions=" KVX_CONSOLE_LSAN_SUPPRESSIONS,
                               "KVXHELP_LOG=" + viewerLog, driverEnv},
                              root + "/console", console.Proc),
              0);
    ASSERT_TRUE(WaitTrace(console, "ready", "", kStepMs)) << RigStderr(console.Proc);
    // Its help file and pictures were found beside it.
    EXPECT_EQ(RigStderr(console.Proc).find("kvxconX.hlp"), std::string::npos)
        << RigStderr(console.Proc);

    int from = TraceLength(console);
    DriveExpect(driver, console, "menu 37");
    ASSERT_TRUE(WaitTraceEvent(console, "command", "37", from, kStepMs));
    ASSERT_TRUE(WaitFor(
        [&] { return FindTrace(ReadTrace(console), "text", "Brindlemoor Power", from) >= 0; },
        kStepMs, 200))
        << ReadFileText(console.TracePath);
    Screenshot(x, "package-data-view");
    from = TraceLength(console);
    DriveExpect(driver, console, "menu 38");
    ASSERT_TRUE(WaitTraceEvent(console, "linewatch", "diagram", from, kStepMs))
        << ReadFileText(console.TracePath);
    Screenshot(x, "package-linewatch");

    // The port dialog lists the devices found at installation.
    OpenMenuDialog(driver, console, 41, 1600);
    const std::string rows = DriveExpect(driver, console, "read 1602");
    EXPECT_NE(rows.find("/dev/ttyS0,/dev/ttyS1"), std::string::npos) << rows;
    Screenshot(x, "package-port-dialog");

    // F1 in the dialog, as a user presses it: the package's viewer comes up
    // on the dialog's topic.
    const std::vector<int> box = Numbers(DriveExpect(driver, console, "root 0"));
    ASSERT_GE(box.size(), 4u);
    ASSERT_TRUE(XDoTool(x, {"mousemove", "1", "1"}));
    ASSERT_TRUE(XDoTool(x, {"mousemove", "--sync", std::to_string(box[0] + box[2] / 2),
                            std::to_string(box[1] + box[3] / 2)}));
    from = TraceLength(console);
    ASSERT_TRUE(XDoTool(x, {"key", "F1"}));
    ASSERT_TRUE(WaitTraceEvent(console, "help-launched", "found", from, kStepMs))
        << ReadFileText(console.TracePath) << ReadFileText(viewerLog);
    EXPECT_TRUE(WaitFor([&] { return HasLine(viewerLog, "show 1600 Communications Port Setup"); },
                        kStepMs, 100))
        << ReadFileText(viewerLog);
    EXPECT_TRUE(HasLine(viewerLog, "arg 3 " + dir + "/kvxconX.hlp")) << ReadFileText(viewerLog);
    XProbe probe;
    ASSERT_TRUE(OpenProbe(probe, x.Name));
    ASSERT_TRUE(WaitFor([&] { return ViewableWindowNamed(probe, "Keelvolt Help") != 0; }, kStepMs))
        << ReadFileText(viewerLog);
    Screenshot(x, "package-help-1600");
    from = TraceLength(console);
    DriveExpect(driver, console, "press 1606");
    ASSERT_TRUE(WaitTraceEvent(console, "dialog-close", "1600", from, kStepMs));

    // Help -> General Usage from the menu bar: the running viewer turns to
    // the contents.
    from = TraceLength(console);
    ASSERT_TRUE(XDoTool(x, {"mousemove", "5", "5"}));
    ASSERT_TRUE(ClickMenuBar(x, console, 80));
    ASSERT_TRUE(WaitFor([&] { return MappedMenuCount(probe) >= 1; }, kStepMs));
    ASSERT_TRUE(XDoTool(x, {"key", "g"}));
    ASSERT_TRUE(WaitTraceEvent(console, "help-sent", "", from, kStepMs))
        << ReadFileText(console.TracePath);
    EXPECT_TRUE(WaitFor([&] { return HasLine(viewerLog, "show 0 Keelvolt Graphical Console"); },
                        kStepMs, 100))
        << ReadFileText(viewerLog);
    usleep(300 * 1000);
    Screenshot(x, "package-help-contents");
    ExpectNoSanitizerReport(console);

    // The text console from the package, on a terminal.
    PtyProgram text;
    Dialogue t{text};
    ASSERT_EQ(StartInPty(text, {dir + "/kvxcon", "-a", kCode, "-StandAlone"}, {}, root), 0);
    ASSERT_TRUE(WaitForText(text, "Brindlemoor Power Keelvolt for UNIX (4.16)", kStepMs))
        << text.Screen;
    ASSERT_TRUE(WaitForText(text, "Hardware: Brindlemoor Power Harbour", kStepMs)) << text.Screen;
    ASSERT_TRUE(t.Answer("Select choice: [0] ", "0")) << text.Screen;
    ASSERT_TRUE(WaitPtyExit(text, kStepMs)) << text.Screen;
    EXPECT_EQ(PtyExitCode(text), 0);

    kill(console.Proc.Pid, SIGTERM);
    WaitRigExit(console.Proc, 10000);
    StopMonitor(monitor);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
