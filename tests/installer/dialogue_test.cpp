// install.kvx end to end on the harness's private host (fixed addresses, a
// controller "ctl" in /etc/hosts): scripted dialogues from a file, the files
// they leave, the build put in place, the error paths, and the hidden code
// entry on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/file_utils.h"
#include "tests/installer/installer_run.h"
#include "tests/support/install_fixture.h"
#include "tests/support/pty_driver.h"
#include "tests/support/test_util.h"
#include "wire/config_records.h"
#include "wire/install_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Resolved from "ctl" by the member case, whose kvx.grp must then hold this address as its
// controller host with port "3069".
constexpr const char* ControllerAddress = "10.77.0.9";  // "ctl", see CMakeLists.txt
// Printed on standard output after any other error text for command-line errors, so cases that end
// with it can compare the whole output exactly.
const std::string Usage = "Usage: install.kvx <installation path>\n";
// Ends the output of every completed run; the "\r\n" line ends are part of the text even when the
// output is a pipe.
const std::string Success =
    "\r\nKeelvolt Configuration completed successfully\r\n\r\nPress <enter> to continue";

// A stand-alone installation of "%s 700" (type 3) on port 1 with code "c".
const std::vector<std::string> StandAloneAnswers = {"", "0", "0", "1", "", "", "", "c", "c", ""};

// True when `texts` appear in `text` in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& texts) {
    // Each search starts just past the previous match, so a text listed twice must occur twice;
    // the member case below counts on this for its repeated hostname question.
    std::size_t at = 0;
    for (const std::string& t : texts) {
        const std::size_t found = text.find(t, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): \"" << t << "\"\nin:\n"
                                                 << text;
        // Skipping the whole match means one occurrence can never satisfy two consecutive entries,
        // even when they overlap.
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

ManufacturerRecord ExpectedMaker(const char* model) {
    // The maker name always comes from the fixture; only the model text differs between cases.
    ManufacturerRecord m;
    PutScrambledText(m.MakerName, MakerNameSize, FixtureMaker);
    PutScrambledText(m.ModelName, ModelNameSize, model);
    return m;
}

GroupFile ExpectedGroup(const char* name, const char* host, const char* port) {
    GroupFile g;
    // Zeroing the whole record first makes padding and the unused tails of the text fields equal
    // byte for byte with what the installer writes.
    std::memset(&g, 0, sizeof g);
    CopyText(g.GroupName, sizeof g.GroupName, name);
    CopyText(g.ControllerHost, sizeof g.ControllerHost, host);
    CopyText(g.ControllerPort, sizeof g.ControllerPort, port);
    // Set to 1 for both the controller and the member expectation; only the name, host and port
    // tell them apart.
    g.GroupRole = 1;
    return g;
}

void SetPort(ConfigRecord& c, const char* name, const char* pattern, int first, int last) {
    // The fields are cleared before copying so leftover bytes from FirstInstallationConfig cannot
    // survive past the new, shorter text.
    std::memset(c.PortName, 0, sizeof c.PortName);
    std::memset(c.PortPattern, 0, sizeof c.PortPattern);
    CopyText(c.PortName, sizeof c.PortName, name);
    CopyText(c.PortPattern, sizeof c.PortPattern, pattern);
    c.FirstPort = static_cast<std::int16_t>(first);
    c.LastPort = static_cast<std::int16_t>(last);
}

// kvx.cfg equals `expected`, whose date is today's (either side of a
// midnight during the run) when `dated`.
void ExpectConfig(const Scratch& s, ConfigRecord expected, bool dated, long long before) {
    // Compared as raw bytes, so every field, including the access code's stored form, must match.
    ConfigRecord got;
    ASSERT_TRUE(ReadConfigFile(s.Dir, got));
    if (dated) {
        // The date is tried as of now first; if that mismatches, the time taken before the run is
        // used, so a run that crosses midnight still passes.
        PutDate(expected, std::time(nullptr));
        if (std::memcmp(&got, &expected, sizeof got) != 0) PutDate(expected, before);
    }
    // ByteDifferences returns an empty string when the records are equal, so a failure prints
    // which bytes differ.
    EXPECT_EQ(ByteDifferences(&got, &expected, sizeof got), "");
}

template <typename Record>
void ExpectFile(const std::string& path, const Record& expected) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadFileBytes(path, bytes)) << path;
    // A size mismatch stops here, before the byte comparison could read past the end of the file
    // contents.
    ASSERT_EQ(bytes.size(), sizeof expected) << path;
    EXPECT_EQ(ByteDifferences(bytes.data(), &expected, sizeof expected), "") << path;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    // Gives 0 when stat fails, so a missing file fails the mode expectation instead of aborting
    // the test; the mask keeps the permission, setuid, setgid and sticky bits.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Dialogue : public ::testing::Test {
protected:
    Scratch s_;
    void SetUp() override {
        std::string why;
        // The dialogues depend on the isolated host (fixed addresses, the "ctl" entry), so running
        // elsewhere fails at once with the reason.
        ASSERT_TRUE(InsideIsolation(&why)) << "run through kvx-isolate: " << why;
        ASSERT_TRUE(MakeScratch(s_));
    }
    InstallerRun Run(const std::vector<std::string>& answers, RunOptions opts = {}) {
        // The scratch directory is supplied as the only argument only when the caller chose
        // neither arguments nor an argv0, so a test that clears both must set argv0.
        if (opts.Args.empty() && opts.Argv0.empty()) opts.Args = {s_.Dir};
        return RunInstaller(s_, opts, answers);
    }
};

}  // namespace

// The three roles, each from a first installation: the files byte for byte
// and the build put in place.
TEST_F(Dialogue, InstallsEachRole) {
    // One row per role: the answers fed, the build expected as kvx, the expected kvx.cfg and
    // kvx.grp, and texts that must or must not appear on standard output and standard error.
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        const char* build;
        // A function rather than a value, so each case builds its record from a fresh
        // FirstInstallationConfig.
        std::function<ConfigRecord()> config;
        bool dated;
        const char* model;  // kvx.mfg's model text
        bool grouped;
        GroupFile group;
        std::vector<std::string> shown, notShown, errors;
    };
    // For the controller the answers run y, c, the group name, family 1, model 0, then the five
    // contact questions H Y L Y H, port 4 (/dev/ttyS0 in the list), defaults, and the code twice.
    const Case cases[] = {
        {"stand-alone, type 3, port 1",
         StandAloneAnswers,
         "Kvxs",
         [] {
             // The stand-alone record starts from first-installation values and changes only the
             // signals, type, port and code.
             ConfigRecord c = FirstInstallationConfig();
             c.LowBatterySignal = 1;
             c.ShutdownSignal = 1;
             c.UpsType = 3;
             SetPort(c, "/dev/cua0", "/dev/cua%i", 0, 1);
             PutScrambledText(c.AccessCode, AccessCodeSize, "c");
             return c;
         },
         true,
         "%s 700",
         false,
         {},
         {"Welcome to Test%nMaker Keelvolt for UNIX (4.16)\n",
          "\nIs this computer part of a UPS group (y/n) [N]? ",
          "\nUPS Model Families:\n(0)\tTest%nMaker Line (ASCII)\n(1)\tContact\n",
          "\nEnter the UPS Model Family [0]: ",
          "\nUPS Models in 'Test%nMaker Line (ASCII)' Family:\n(0)\tTest%nMaker 700\n"
          "(1)\tA model named longer than twenty\n(2)\t%d volts Test%nMaker\n",
          "\nEnter the UPS Model [0]: ",
          "\nStandard UPS Ports:\n(1)\t/dev/cua0\n(2)\t/dev/cua01\n(3)\t/dev/cua1\n"
          "(4)\t/dev/ttyS0\n(5)\t/dev/ttyS1\n(6)\tNone of the Above\n",
          "\nPlease enter the UPS port [1]: ", "\nPlease enter the Wink Time (0-999 sec.) [5]: ",
          "\nPlease enter the Power Failure Countdown Time (0-999 min.) [5]: ",
          "\nPlease enter the Time Needed to Shut Down System (0-999 sec.) [180]: ",
          "\nUPS Access Code:\nThe UPS access code is used by the Keelvolt console\n",
          "\nUPS Access Code:\n\n\n", Success},
         {"UPS Group Controller", "member setup", "Every MEMBER"},
         {"\nPlease enter the UPS Access Code \n(characters will not appear when typed): ",
          "\nPlease re-enter the UPS Access Code for verification \n(characters will not "
          "appear when typed): "}},
        {"controller, dry contact H Y L Y H, port 4",
         {"y", "c", "Lab", "1", "0", "H", "Y", "L", "Y", "H", "4", "", "", "", "c0de", "c0de", ""},
         "Kvxc",
         [] {
             // Port 4 of the list is /dev/ttyS0, so the expected pattern is the ttyS one with
             // ports 0 to 1.
             ConfigRecord c = FirstInstallationConfig();
             c.LowBatterySignal = 1;
             c.ShutdownSignal = 1;
             c.UpsType = 16;
             SetPort(c, "/dev/ttyS0", "/dev/ttyS%i", 0, 1);
             PutScrambledText(c.AccessCode, AccessCodeSize, "c0de");
             return c;
         },
         true,
         "Contact closure",
         true,
         ExpectedGroup("Lab", "", ""),
         {"\nIs this computer the (C)ontroller or a (M)ember [C]? ",
          "IP address to be used in member setup: 10.77.0.1\n",
          "\nUPS Group Controller Configuration\n",
          "\nPlease enter a name for this UPS group[Group Name]: ",
          "\nUPS Models in 'Contact' Family:\n(0)\tContact closure\n(1)\tBinary one\n",
          "\nIs CTS (H)igh or (L)ow when a Power Failure Occurs? H/L [H] ",
          "\nDoes your UPS provide a Low Battery signal? Y/N [Y] ",
          "\nIs DCD (H)igh or (L)ow when the Low Battery condition Occurs? H/L [H] ",
          "\nDoes your UPS provide an Inverter Shutdown Signal? Y/N [Y] ",
          "\nShould DTR be set (H)igh or (L)ow to Shutdown the Inverter? H/L [H] ",
          "\nPlease enter the Power Failure Countdown Time (1-999 min.) [5]: ",
          "\nUPS Access Code:\nThe UPS access code is used by the Keelvolt console\n",
          "Every MEMBER of this UPS group must be installed with the same code.\n", Success},
         {},
         {}},
        {"member of ctl",
         {"y", "m", "nosuch", "ctl", "", "0", "", "", "grp", "grp", ""},
         "Kvxm",
         [] {
             // A member is never asked for a model or port, so its record keeps no port name, only
             // the default pattern.
             ConfigRecord c = FirstInstallationConfig();
             SetPort(c, "", "/dev/cua%i", 0, 1);
             PutScrambledText(c.AccessCode, AccessCodeSize, "grp");
             return c;
         },
         false,
         "",
         true,
         ExpectedGroup("", ControllerAddress, "3069"),
         {"\nUPS Group Member Configuration\nUPS Controller hostname or IP address: \n",
          "\nPlease enter the hostname of this member's controller.\n",
          "\nPlease enter the hostname of this member's controller.\n",
          "\nPlease enter the Power Failure Countdown Time (1-999 min.) [5]: ",
          "The Power Failure Countdown Time you entered (0) is out of range (1-999), try again\n",
          "\nPlease enter the Power Failure Countdown Time (1-999 min.) [5]: ",
          // A member is asked for its controller's code: with another the
          // controller does not accept it.
          "\nUPS Access Code:\nThis computer is a MEMBER of a UPS group: its access code\n"
          "must be the same as the code of the group CONTROLLER.\n",
          Success},
         {"UPS Model", "Standard UPS Ports", "member setup", "Keelvolt console"},
         {"Unknown host or invalid IP address 'nosuch'. Please check /etc/hosts. \n"}},
    };
    // Each case gets a scratch directory of its own instead of the fixture's, so no case sees the
    // files of another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        ASSERT_TRUE(MakeScratch(s));
        // Taken before the run for ExpectConfig's midnight fallback.
        const long long before = std::time(nullptr);
        RunOptions opts;
        opts.Args = {s.Dir};
        const InstallerRun run = RunInstaller(s, opts, c.answers);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_TRUE(InOrder(run.Out, c.shown));
        // A member must not see model or port questions, and a stand-alone installation no group
        // texts.
        for (const std::string& t : c.notShown) EXPECT_EQ(run.Out.find(t), std::string::npos) << t;
        // Without a terminal the code prompts go to standard error, which is why the stand-alone
        // case lists them there.
        EXPECT_TRUE(InOrder(run.Err, c.errors));
        // The member case passes dated false, so its record is compared without setting any date.
        ExpectConfig(s, c.config(), c.dated, before);
        // kvx.cfg holds the access code and is expected to be readable only by its owner, while
        // kvx is expected at 0755.
        EXPECT_EQ(ModeOf(s.Dir + "/kvx.cfg"), 0600u);
        ExpectFile(s.Dir + "/kvx.mfg", ExpectedMaker(c.model));
        if (c.grouped) ExpectFile(s.Dir + "/kvx.grp", c.group);
        else EXPECT_FALSE(PathExists(s.Dir + "/kvx.grp"));
        // StandIn gives the contents of the build named by the case, so this shows which of Kvxs,
        // Kvxc or Kvxm was copied to kvx.
        EXPECT_EQ(ReadFileText(s.Dir + "/kvx"), StandIn(c.build));
        EXPECT_EQ(ModeOf(s.Dir + "/kvx"), 0755u);
    }
}

// An empty code is refused in every role and asked again; a member is
// asked for the code like the others, as its controller's.
TEST_F(Dialogue, EmptyCodeIsRefusedInEveryRole) {
    // The text asked of stand-alone computers and controllers.
    const std::string asked =
        "\nPlease enter the UPS Access Code \n(characters will not appear when typed): ";
    const std::string askedOfMember =
        "\nPlease enter the UPS Access Code of the group controller \n(characters will not "
        "appear when typed): ";
    // Asked is a reference to one of the two prompt strings above, which live for the whole loop.
    const struct {
        std::vector<std::string> Answers;
        const std::string& Asked;
    } roles[] = {
        {{"", "0", "0", "1", "", "", ""}, asked},
        {{"y", "c", "Lab", "0", "0", "1", "", "", ""}, asked},
        {{"y", "m", "ctl", "", "", ""}, askedOfMember},
    };
    // Each role's answers stop just before the code question.
    for (const auto& [role, prompt] : roles) {
        SCOPED_TRACE(Lines(role));
        Scratch s;
        ASSERT_TRUE(MakeScratch(s));
        std::vector<std::string> answers = role;
        // An empty code first, which is refused, then k3y and its verification, then the closing
        // Enter.
        for (const char* a : {"", "k3y", "k3y", ""}) answers.push_back(a);
        RunOptions opts;
        opts.Args = {s.Dir};
        const InstallerRun run = RunInstaller(s, opts, answers);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_TRUE(InOrder(run.Out,
                            {"\nThe UPS Access Code must not be empty - please try again\n",
                             Success}));
        // Without a terminal the questions go to standard error.
        EXPECT_EQ(CountOf(run.Err, prompt), 2) << run.Err;
        ConfigRecord c;
        ASSERT_TRUE(ReadConfigFile(s.Dir, c));
        // Only the second, non-empty code is stored.
        EXPECT_EQ(AccessCodeText(c), "k3y");
    }
}

// Links planted in the installation directory where the installer writes
// kvx.cfg, kvx.mfg and kvx.grp are replaced by files of their own, with
// their own modes whatever the umask; what the links named is untouched.
TEST_F(Dialogue, PlantedLinksAreReplacedNotWrittenThrough) {
    // Run once with no umask and once with 077, so the expected modes cannot come from the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        Scratch s;
        ASSERT_TRUE(MakeScratch(s));
        for (const char* name : {"kvx.cfg", "kvx.mfg", "kvx.grp"}) {
            // Targets live under Root, outside the installation directory, so the test can check
            // afterwards that they were not written.
            const std::string target = s.Root + "/target-" + name;
            ASSERT_TRUE(WriteFileText(target, "not yours\n"));
            // The scratch kvx.cfg is removed first; symlink fails if the name already exists.
            unlink((s.Dir + "/" + name).c_str());
            ASSERT_EQ(symlink(target.c_str(), (s.Dir + "/" + name).c_str()), 0);
        }
        // The installer inherits the umask of this process, so it is set just for the run and
        // restored right after.
        const mode_t before = umask(mask);
        RunOptions opts;
        opts.Args = {s.Dir};
        const InstallerRun run =
            RunInstaller(s, opts, {"y", "c", "Lab", "0", "0", "1", "", "", "", "c", "c", ""});
        umask(before);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        // Expected mode and size of each file; kvx.cfg is the only one kept private.
        for (const auto& [name, mode, size] :
             {std::tuple<const char*, mode_t, long>{"kvx.cfg", 0600, 256},
              {"kvx.mfg", 0644, 46},
              {"kvx.grp", 0644, 70}}) {
            const std::string path = s.Dir + "/" + name;
            struct stat st;
            // lstat examines the name itself, so a link still in place fails S_ISREG rather than
            // being followed to its target.
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name;
            EXPECT_EQ(FileSizeOf(path), size) << name;
            // The targets keep their ten bytes, showing nothing was written through the links.
            EXPECT_EQ(ReadFileText(s.Root + "/target-" + name), "not yours\n") << name;
        }
    }
}

// Redone over a kvx.cfg the monitor has changed since: its values are the
// defaults, and Enter at every question keeps them all but the log settings
// and the date.
TEST_F(Dialogue, RedoneInstallationKeepsTheCurrentValues) {
    // Family 1, model 1 and port 3 are chosen so that the defaults on the next run are not the
    // list's usual ones; code "secret".
    ASSERT_EQ(Run({"", "1", "1", "3", "", "", "", "secret", "secret", ""}).Status, 0);
    std::vector<std::uint8_t> maker;
    ASSERT_TRUE(ReadFileBytes(s_.Dir + "/kvx.mfg", maker));
    ConfigRecord changed;
    ASSERT_TRUE(ReadConfigFile(s_.Dir, changed));
    // These choices are expected to give type 5.
    EXPECT_EQ(changed.UpsType, 5);
    // Every value written below should come back unchanged except the log settings and the date.
    changed.WinkTime = 12;
    changed.CountdownTime = 7;
    changed.ShutdownLead = 240;
    changed.TestInterval = 14;
    changed.LastTestMonth = 3;
    changed.LastTestDay = 4;
    changed.LastTestYear = 2020;
    changed.RunTimeShutdown = 1;
    changed.ReserveMinutes = 3;
    changed.LogKeepDays = 90;
    changed.LogRate = 600;
    changed.LinkBaud = 2400;
    changed.CriticalAlarmMask[5] = 0x40;
    changed.ReplyUnitMs = 50;
    // Written back with mode 0600, as the installer itself writes kvx.cfg.
    ASSERT_TRUE(WriteFileBytes(s_.Dir + "/kvx.cfg", &changed, sizeof changed, 0600));

    const long long before = std::time(nullptr);
    // Enter at every question except the code and its verification, which have no default.
    const InstallerRun run = Run({"", "", "", "", "", "", "", "secret", "secret", ""});
    EXPECT_EQ(run.Status, 0) << run.Out;
    // Each default shown in brackets is taken from the changed kvx.cfg: 12, 7 and 240 rather than
    // the first installation's 5, 5 and 180.
    EXPECT_TRUE(InOrder(run.Out,
                        {"\nEnter the UPS Model Family [1]: ", "\nEnter the UPS Model [1]: ",
                         "\nPlease enter the UPS port [3]: ", " (0-999 sec.) [12]: ",
                         " (0-999 min.) [7]: ", " (0-999 sec.) [240]: ", Success}));
    ConfigRecord expected = changed;
    // The redone installation is expected to reset these two to 30 and 1800 even though the
    // monitor changed them.
    expected.LogKeepDays = 30;
    expected.LogRate = 1800;
    ExpectConfig(s_, expected, true, before);
    std::vector<std::uint8_t> makerAgain;
    ASSERT_TRUE(ReadFileBytes(s_.Dir + "/kvx.mfg", makerAgain));
    // The manufacturer file is expected to be rewritten with the same bytes.
    EXPECT_EQ(makerAgain, maker);
}

// Done again, the installer offers the installation's own role: a member
// "y" and "(M)ember", a controller "y", "(C)ontroller" and its group name.
// A computer made stand-alone is offered "n", though the kvx.grp of its
// time as a controller is still there; kvx tells which build it runs.
TEST_F(Dialogue, RedoneInstallationOffersTheCurrentRole) {
    // Only the beginnings of the prompts are kept, so each run can append the default it expects,
    // such as "[N]? ".
    const std::string group = "\nIs this computer part of a UPS group (y/n) ";
    const std::string role = "\nIs this computer the (C)ontroller or a (M)ember ";
    const std::string name = "\nPlease enter a name for this UPS group";
    const struct {
        const char* what;
        std::vector<std::string> answers;
        std::vector<std::string> shown;
        const char* build;
    } runs[] = {
        {"a member",
         {"y", "m", "ctl", "", "", "", "grp", "grp", ""},
         {group + "[N]? ", role + "[C]? "},
         "Kvxm"},
        {"the member again",
         {"", "", "ctl", "", "", "", "grp", "grp", ""},
         {group + "[Y]? ", role + "[M]? "},
         "Kvxm"},
        {"made the controller",
         {"", "c", "Lab", "0", "0", "1", "", "", "", "c", "c", ""},
         {group + "[Y]? ", role + "[M]? ", name + "[Group Name]: "},
         "Kvxc"},
        {"the controller again",
         {"", "", "", "", "", "", "", "", "", "c", "c", ""},
         {group + "[Y]? ", role + "[C]? ", name + "[Lab]: "},
         "Kvxc"},
        {"made stand-alone",
         {"n", "", "", "", "", "", "", "c", "c", ""},
         {group + "[Y]? "},
         "Kvxs"},
        {"stand-alone again",
         {"", "", "", "", "", "", "", "c", "c", ""},
         {group + "[N]? "},
         "Kvxs"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        const InstallerRun run = Run(r.answers);
        EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
        EXPECT_TRUE(InOrder(run.Out, r.shown));
        // StandIn shows which build was copied to kvx after each run.
        EXPECT_EQ(ReadFileText(s_.Dir + "/kvx"), StandIn(r.build));
    }
    // Checked after the stand-alone runs: they leave the controller's kvx.grp as it was written.
    ExpectFile(s_.Dir + "/kvx.grp", ExpectedGroup("Lab", "", ""));
}

// Wrong answers are refused with their texts and asked again; errors of the
// command line, the list and the files end the installer with status 1.
TEST_F(Dialogue, ErrorsAndRefusedAnswers) {
    // 46 characters which, under Root, make a path of 64 (checked in the loop), one over the 63
    // allowed.
    const std::string longPort = "/" + std::string(45, 'p');  // under Root: 64 characters
    struct Case {
        const char* name;
        std::function<void(Scratch&, RunOptions&)> prepare;
        std::vector<std::string> answers;
        int status;
        std::function<void(const Scratch&, const InstallerRun&)> check;
    };
    // MakeScratch gives an empty kvx.cfg, so a size of 0 means the installer never wrote it.
    const auto noFiles = [](const Scratch& s) {
        EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.cfg"), 0);
        EXPECT_FALSE(PathExists(s.Dir + "/kvx.mfg"));
        EXPECT_FALSE(PathExists(s.Dir + "/kvx"));
    };
    const Case cases[] = {
        {"a directory without kvx.cfg",
         [](Scratch& s, RunOptions&) { unlink((s.Dir + "/kvx.cfg").c_str()); },
         {},
         1,
         [&](const Scratch& s, const InstallerRun& r) {
             // Without kvx.cfg the installer stops before asking anything and prints the usage
             // after the error.
             EXPECT_EQ(r.Out, "Could not open the file " + s.Dir + "/kvx.cfg\n" + Usage);
         }},
        {"an option",
         [](Scratch&, RunOptions& o) { o.Args = {"-x"}; },
         {},
         1,
         [&](const Scratch& s, const InstallerRun& r) {
             EXPECT_EQ(r.Out, Usage);
             noFiles(s);
         }},
        {"no path, no usable argv0, no PATH",
         [](Scratch&, RunOptions& o) {
             // No arguments, a bare argv0 and no PATH leave the installer no way to find a
             // directory, so it prints the usage.
             o.Args.clear();
             o.Argv0 = "install.kvx";
             o.WithPath = false;
         },
         {},
         1,
         [&](const Scratch&, const InstallerRun& r) { EXPECT_EQ(r.Out, Usage); }},
        {"no path: the installer's own directory",
         [](Scratch& s, RunOptions& o) {
             std::vector<std::uint8_t> program;
             // A copy of the built installer inside the installation directory, run with argv0
             // naming it and no arguments, must take that directory as the installation path.
             ASSERT_TRUE(ReadFileBytes(BuiltProgram("installer/install.kvx"), program));
             ASSERT_TRUE(WriteFileBytes(s.Dir + "/install.kvx", program.data(), program.size(),
                                        0755));
             o.Args.clear();
             o.Program = o.Argv0 = s.Dir + "/install.kvx";
         },
         StandAloneAnswers, 0,
         [](const Scratch& s, const InstallerRun&) {
             // 256 bytes means a complete kvx.cfg was written in the directory found from argv0.
             EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.cfg"), 256);
         }},
        {"upslist.ups missing",
         [](Scratch& s, RunOptions&) { unlink((s.Dir + "/upslist.ups").c_str()); },
         StandAloneAnswers, 1,
         [&](const Scratch& s, const InstallerRun& r) {
             EXPECT_EQ(r.Out,
                       "Could not read " + s.Dir + "/upslist.ups\nInstall disk may be damaged\n");
             noFiles(s);
         }},
        {"upslist.ups invalid",
         [](Scratch& s, RunOptions&) {
             // A list the installer cannot parse is expected to give the same message as a missing
             // one.
             ASSERT_TRUE(WriteFileText(s.Dir + "/upslist.ups", "#Family\n03Model\n"));
         },
         StandAloneAnswers, 1,
         [&](const Scratch& s, const InstallerRun& r) {
             EXPECT_EQ(r.Out,
                       "Could not read " + s.Dir + "/upslist.ups\nInstall disk may be damaged\n");
         }},
        {"family and model out of range",
         nullptr,
         {"", "7", "0", "9", "0", "x", "0", "0", "1", "", "", "", "c", "c", ""},
         0,
         [](const Scratch&, const InstallerRun& r) {
             EXPECT_TRUE(InOrder(
                 r.Out,
                 {"\nThe UPS Model Family number you entered is out of range, try again\n",
                  "\nThe UPS Model number you entered is out of range, try again\n",
                  "\nThe UPS Model number you entered is out of range, try again\n", Success}));
             // Four lists: the first and one after each of the three refusals, since a refused
             // model goes back to the family list.
             EXPECT_EQ(CountOf(r.Out, "\nUPS Model Families:\n"), 4);
         }},
        {"ports out of range, missing and too long",
         nullptr,
         {"", "0", "0", "0", "7", "x", "6", "/no/such/port", "<long>", "/dev/null", "", "", "", "c",
          "c", ""},
         0,
         [](const Scratch& s, const InstallerRun& r) {
             const std::string refused =
                 "The UPS Port number you entered is out of range - please try again\n";
             EXPECT_TRUE(InOrder(
                 r.Out, {refused, refused, refused,
                         "\nPlease enter the UPS port name (including full path): ",
                         "The file /no/such/port does not exist - please try again.\n",
                         "The UPS port name you entered is longer than 63 characters - please try "
                         "again.\n",
                         Success}));
             // Four port lists: the first and one after each of the three refused numbers.
             EXPECT_EQ(CountOf(r.Out, "\nStandard UPS Ports:\n"), 4);
             ConfigRecord c;
             ASSERT_TRUE(ReadConfigFile(s.Dir, c));
             EXPECT_STREQ(c.PortName, "/dev/null");
             // A typed path changes only the port name; pattern and range stay as the model's
             // defaults.
             EXPECT_STREQ(c.PortPattern, "/dev/cua%i");
             EXPECT_EQ(c.FirstPort, 0);
             EXPECT_EQ(c.LastPort, 1);
         }},
        {"timings out of range",
         nullptr,
         {"", "0", "0", "1", "1000", "65541", "x", "0", "1000", "0", "99999999999999999999", "999",
          "c", "c", ""},
         0,
         [](const Scratch& s, const InstallerRun& r) {
             EXPECT_TRUE(InOrder(
                 r.Out,
                 {"The Wink Time you entered (1000) is out of range (0-999), try again\n",
                  "The Wink Time you entered (65541) is out of range (0-999), try again\n",
                  "The Wink Time you entered (-1) is out of range (0-999), try again\n",
                  "The Power Failure Countdown Time you entered (1000) is out of range (0-999), "
                  "try again\n",
                  "The Time Needed to Shut Down System you entered (999999999999) is out of "
                  "range (0-999), try again\n",
                  Success}));
             ConfigRecord c;
             ASSERT_TRUE(ReadConfigFile(s.Dir, c));
             EXPECT_EQ(c.WinkTime, 0);
             EXPECT_EQ(c.CountdownTime, 0);
             EXPECT_EQ(c.ShutdownLead, 999);
         }},
        {"group and role answers, an 11-character group name",
         nullptr,
         {"maybe", "y", "x", "c", "ABCDEFGHIJK", "ABCDEFGHIJ", "0", "0", "1", "", "", "", "c", "c",
          ""},
         0,
         [](const Scratch& s, const InstallerRun& r) {
             // The test expects each of these two texts exactly twice in this run with two refused
             // answers.
             EXPECT_EQ(CountOf(r.Out, "\nIntroduction to UPS groups\n"), 2);
             EXPECT_EQ(CountOf(r.Out, "\nYou have specified that this computer is part"), 2);
             EXPECT_TRUE(InOrder(r.Out, {"The group name cannot exceed 10 characters\n",
                                         "\nPlease enter a name for this UPS group[Group Name]: ",
                                         Success}));
             ExpectFile(s.Dir + "/kvx.grp", ExpectedGroup("ABCDEFGHIJ", "", ""));
             EXPECT_EQ(ReadFileText(s.Dir + "/kvx"), StandIn("Kvxc"));
         }},
        {"a contact closure without signals: L N N",
         nullptr,
         {"", "1", "0", "x", "L", "N", "N", "1", "", "", "", "c", "c", ""},
         0,
         [](const Scratch& s, const InstallerRun& r) {
             EXPECT_EQ(CountOf(r.Out, "\nIs CTS (H)igh or (L)ow when a Power Failure Occurs?"), 2);
             // With both signals answered N, the DCD and DTR questions are never asked.
             EXPECT_EQ(r.Out.find("DCD"), std::string::npos);
             EXPECT_EQ(r.Out.find("DTR"), std::string::npos);
             ConfigRecord c;
             ASSERT_TRUE(ReadConfigFile(s.Dir, c));
             EXPECT_EQ(c.UpsType, 10);
             EXPECT_EQ(c.LowBatterySignal, 0);
             EXPECT_EQ(c.ShutdownSignal, 0);
         }},
        {"codes that differ, a code too long",
         nullptr,
         {"", "0", "0", "1", "", "", "", "a", "b", std::string(50, 'z'), std::string(49, 'y'),
          std::string(49, 'y'), ""},
         0,
         [](const Scratch& s, const InstallerRun& r) {
             EXPECT_TRUE(InOrder(
                 r.Out,
                 {"\nThe UPS Access Codes you entered are not the same - please try again\n",
                  "\nThe UPS Access Code you entered is too long - please try again\n", Success}));
             // The refused code is never echoed back.
             EXPECT_EQ(r.Out.find("zzz"), std::string::npos);
             ConfigRecord c;
             ASSERT_TRUE(ReadConfigFile(s.Dir, c));
             EXPECT_EQ(AccessCodeText(c), std::string(49, 'y'));
         }},
        {"the build is missing", [](Scratch& s, RunOptions&) { unlink((s.Dir + "/Kvxs").c_str()); },
         StandAloneAnswers, 1,
         [](const Scratch& s, const InstallerRun& r) {
             // The failure names the directory and the cp command that would put the build in
             // place, on standard error.
             EXPECT_TRUE(InOrder(r.Err, {"Failed to move the correct executable to " + s.Dir +
                                         "/\nYou must execute: cp " + s.Dir + "/Kvxs " + s.Dir +
                                         "/kvx\n"}));
             EXPECT_TRUE(InOrder(r.Out, {"\r\nKeelvolt Installation failed \n\r\nPress <enter>"}));
             EXPECT_EQ(r.Out.find("completed"), std::string::npos);
             EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.cfg"), 256);
             EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.mfg"), 46);
             EXPECT_FALSE(PathExists(s.Dir + "/kvx"));
         }},
        {"a file cannot be written",
         [](Scratch& s, RunOptions&) { ASSERT_EQ(mkdir((s.Dir + "/kvx.mfg").c_str(), 0755), 0); },
         StandAloneAnswers, 1,
         [](const Scratch& s, const InstallerRun& r) {
             EXPECT_TRUE(InOrder(r.Out, {"\r\nError writing manufacturer file\r\n",
                                         "\r\nKeelvolt Installation failed - check access "
                                         "privileges in directory " +
                                             s.Dir + "/\r\n"}));
             EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.cfg"), 256);
             // The copy runs all the same.
             EXPECT_EQ(ReadFileText(s.Dir + "/kvx"), StandIn("Kvxs"));
         }},
        {"a directory with a blank, a quote and a command in its name",
         [](Scratch& s, RunOptions& o) {
             // The new name holds a blank, a quote and a semicolon followed by a command that
             // would create PWNED.
             const std::string odd = s.Root + "/it's a d;touch PWNED";
             ASSERT_EQ(rename(s.Dir.c_str(), odd.c_str()), 0);
             s.Dir = odd;
             o.Args = {s.Dir};
         },
         StandAloneAnswers, 0,
         [](const Scratch& s, const InstallerRun& r) {
             EXPECT_TRUE(InOrder(r.Out, {Success}));
             EXPECT_EQ(ReadFileText(s.Dir + "/kvx"), StandIn("Kvxs"));
             // No PWNED in any of these directories shows that no part of the directory name ran
             // as a command.
             for (const std::string& dir : {s.Root, s.Dir, std::string("/tmp")})
                 EXPECT_FALSE(PathExists(dir + "/PWNED")) << dir;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        ASSERT_TRUE(MakeScratch(s));
        // The 64-character port file must exist, so its refusal can only come from its length.
        ASSERT_TRUE(WriteFileText(s.Root + longPort, "long"));
        RunOptions opts;
        opts.Args = {s.Dir};
        if (c.prepare) c.prepare(s, opts);
        std::vector<std::string> answers = c.answers;
        // The placeholder stands for the long path, which is known only once MakeScratch has set
        // Root.
        for (std::string& a : answers)
            if (a == "<long>") a = s.Root + longPort;
        // Guards the case's premise: a different Root length would change what the port test
        // checks.
        ASSERT_EQ((s.Root + longPort).size(), 64u);
        const InstallerRun run = RunInstaller(s, opts, answers);
        EXPECT_EQ(run.Status, c.status) << run.Out << run.Err;
        // Each check runs even when the status was wrong, so both failures are reported.
        c.check(s, run);
    }
}

// The input ends at a question: the installer ends at once with status 1 and
// leaves the directory as it was.
TEST_F(Dialogue, EndOfInputWritesNothing) {
    // Input ending after these answers stops at the group name question for the controller and the
    // hostname question for the member.
    const std::vector<std::string> controller = {"y", "c", "Lab"};
    const std::vector<std::string> member = {"y", "m", "ctl"};
    struct Case {
        const std::vector<std::string>* answers;
        std::size_t given;  // answers before the input ends
    } cases[] = {
        {&StandAloneAnswers, 0}, {&StandAloneAnswers, 1},
        {&StandAloneAnswers, 2}, {&StandAloneAnswers, 3},
        {&StandAloneAnswers, 5}, {&StandAloneAnswers, 6},
        {&StandAloneAnswers, 7}, {&StandAloneAnswers, 8},
        {&controller, 2},        {&member, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given) + " answers of " + Lines(*c.answers));
        Scratch s;
        ASSERT_TRUE(MakeScratch(s));
        RunOptions opts;
        opts.Args = {s.Dir};
        // The first `given` answers only; the input ends after them.
        const std::vector<std::string> given(c.answers->begin(),
                                             c.answers->begin() + static_cast<long>(c.given));
        const InstallerRun run = RunInstaller(s, opts, given);
        EXPECT_EQ(run.Status, 1) << run.Out;
        EXPECT_EQ(run.Out.find("Keelvolt Configuration completed"), std::string::npos);
        // kvx.cfg stays as MakeScratch left it, empty, so no partial record was written.
        EXPECT_EQ(FileSizeOf(s.Dir + "/kvx.cfg"), 0);
        EXPECT_FALSE(PathExists(s.Dir + "/kvx.mfg"));
        EXPECT_FALSE(PathExists(s.Dir + "/kvx.grp"));
        EXPECT_FALSE(PathExists(s.Dir + "/kvx"));
    }
}

// At a terminal the code is read from it with echo off: it never shows, a
// code too long is asked again, and the terminal is left as it was.
TEST_F(Dialogue, HiddenCodeOnATerminal) {
    PtyProgram p;
    // A pseudo-terminal instead of pipes, so the installer sees a terminal and reads the code with
    // echo off.
    ASSERT_EQ(StartInPty(p, {BuiltProgram("installer/install.kvx"), s_.Dir},
                         {"KVX_DEVICE_DIR=" + s_.Devices}),
              0);
    const int ms = 10000;
    const struct {
        const char* prompt;
        const char* answer;
    } steps[] = {
        {"(y/n) [N]? ", "\r"},
        {"Family [0]: ", "0\r"},
        {"Model [0]: ", "0\r"},
        {"port [1]: ", "1\r"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(WaitForText(p, step.prompt, ms)) << p.Screen;
        ASSERT_TRUE(TypeText(p, step.answer));
    }
    // Settings are taken at the wink prompt, before the code questions change them, for comparison
    // at the end.
    ASSERT_TRUE(WaitForText(p, "Wink Time (0-999 sec.) [5]: ", ms)) << p.Screen;
    termios before;
    ASSERT_TRUE(PtySettings(p, before));
    ASSERT_TRUE(TypeText(p, "\r"));
    ASSERT_TRUE(WaitForText(p, "min.) [5]: ", ms)) << p.Screen;
    ASSERT_TRUE(TypeText(p, "\r"));
    ASSERT_TRUE(WaitForText(p, "[180]: ", ms)) << p.Screen;
    ASSERT_TRUE(TypeText(p, "\r"));

    // At a terminal the prompt's line break comes out as "\r\n".
    const std::string first = "Code \r\n(characters will not appear when typed): ";
    ASSERT_TRUE(WaitForText(p, first, ms)) << p.Screen;
    termios hidden;
    ASSERT_TRUE(PtySettings(p, hidden));
    // Echo and signal keys are expected to be off while the code is read.
    EXPECT_FALSE(hidden.c_lflag & ECHO);
    EXPECT_FALSE(hidden.c_lflag & ISIG);
    // Later waits search only output after this mark, so the prompt found at 845 is the one asked
    // again, not the first.
    std::size_t mark = p.Screen.size();
    // Fifty characters are refused as too long, without any verification question.
    ASSERT_TRUE(TypeText(p, std::string(50, 'Z') + "\r"));
    ASSERT_TRUE(WaitForText(p, "too long - please try again", ms, mark)) << p.Screen;
    ASSERT_TRUE(WaitForText(p, first, ms, mark)) << p.Screen;
    ASSERT_TRUE(TypeText(p, "s3cr3t-c0de\r"));
    ASSERT_TRUE(WaitForText(p,
                            "for verification \r\n(characters will not appear when typed): ", ms))
        << p.Screen;
    ASSERT_TRUE(TypeText(p, "s3cr3t-c0de\r"));
    ASSERT_TRUE(WaitForText(p, "Press <enter> to continue", ms)) << p.Screen;

    termios after;
    ASSERT_TRUE(PtySettings(p, after));
    // Each mode and control character is expected back as it was before the code questions.
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    // Neither code reached the screen, though both were typed on the terminal.
    EXPECT_EQ(p.Screen.find("s3cr3t"), std::string::npos) << p.Screen;
    EXPECT_EQ(p.Screen.find("ZZZ"), std::string::npos) << p.Screen;
    ASSERT_TRUE(TypeText(p, "\r"));
    ASSERT_TRUE(WaitPtyExit(p, ms));
    EXPECT_EQ(PtyExitCode(p), 0) << p.Screen;
    ConfigRecord c;
    ASSERT_TRUE(ReadConfigFile(s_.Dir, c));
    // The accepted code, not the refused one, is stored.
    EXPECT_EQ(AccessCodeText(c), "s3cr3t-c0de");
}

// A port typed as a path ("None of the Above") is what a re-run at a
// terminal offers: "None of the Above" is the list's default and the path
// the path question's, so Enter at every question (the code typed again)
// leaves kvx.cfg as it was.
TEST_F(Dialogue, RerunAtATerminalKeepsAPortTypedAsAPath) {
    // A file under Root, so the typed path exists and is accepted.
    const std::string port = s_.Root + "/ttyUSB0";
    ASSERT_TRUE(WriteFileText(port, ""));
    const long long before = std::time(nullptr);
    // The entry after the fixture's standard ports is None of the Above.
    const std::string none = std::to_string(FixturePortCount + 1);
    // The first run goes through pipes and types the path at the path question.
    ASSERT_EQ(Run({"", "0", "0", none, port, "", "", "", "c0de", "c0de", ""}).Status, 0);
    ConfigRecord typed;
    ASSERT_TRUE(ReadConfigFile(s_.Dir, typed));
    ASSERT_EQ(std::string(typed.PortName), port);

    PtyProgram p;
    ASSERT_EQ(StartInPty(p, {BuiltProgram("installer/install.kvx"), s_.Dir},
                         {"KVX_DEVICE_DIR=" + s_.Devices}),
              0);
    const int ms = 10000;
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"(y/n) [N]? ", "\r"},
        {"Family [0]: ", "\r"},
        {"Model [0]: ", "\r"},
        {"(" + none + ")\tNone of the Above\r\n\r\nPlease enter the UPS port [" + none + "]: ",
         "\r"},
        {"(including full path) [" + port + "]: ", "\r"},
        {"Wink Time (0-999 sec.) [5]: ", "\r"},
        {"min.) [5]: ", "\r"},
        {"[180]: ", "\r"},
        {"Code \r\n(characters will not appear when typed): ", "c0de\r"},
        {"for verification \r\n(characters will not appear when typed): ", "c0de\r"},
        {"Press <enter> to continue", "\r"},
    };
    for (const auto& [prompt, answer] : steps) {
        ASSERT_TRUE(WaitForText(p, prompt, ms)) << p.Screen;
        ASSERT_TRUE(TypeText(p, answer));
    }
    ASSERT_TRUE(WaitPtyExit(p, ms));
    EXPECT_EQ(PtyExitCode(p), 0) << p.Screen;
    // The record must equal the first run's except for the date; before, taken before the first
    // run, covers a midnight crossed in between.
    ExpectConfig(s_, typed, true, before);
}

// The controller's address line names every address of the host.
TEST_F(Dialogue, AddressesOfAHostWithTwo) {
    // A controller with Enter at the group name question, which keeps the placeholder default.
    const InstallerRun run = Run({"y", "c", "", "0", "0", "1", "", "", "", "c", "c", ""});
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(InOrder(run.Out,
                        {"IP addresses to be used in member setup: 10.77.0.1, 10.77.1.1\n"}));
}
