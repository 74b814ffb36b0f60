// The installer's pieces in process: the program directory, the model list
// and its lines, the port list and its patterns, the shipped data files and
// the copy of a build.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/scrambler.h"
#include "installer/install_state.h"
#include "installer/installer.h"
#include "installer/model_list.h"
#include "installer/port_list.h"
#include "tests/support/test_util.h"
#include "textconsole/program_directory.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// Directories made by a test, removed when the program ends.
std::vector<std::string> g_tempDirs;

// Each call makes a fresh /tmp directory and records it. An empty result means mkdtemp failed.
std::string MakeTempDir() {
    char templ[] = "/tmp/kvxinst-XXXXXX";
    const char* dir = mkdtemp(templ);
    if (!dir) return "";
    // The list is empty only before the first directory is recorded, so the cleanup handler is
    // registered once per process and removes every recorded directory at exit.
    if (g_tempDirs.empty())
        std::atexit([] {
            for (const std::string& d : g_tempDirs) std::filesystem::remove_all(d);
        });
    g_tempDirs.push_back(dir);
    return dir;
}

// Restores an environment variable and the working directory.
class EnvGuard {
public:
    // Saves the variable's value, or the fact that it was unset, and the working directory,
    // because the tests change both.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        had_ = v != nullptr;
        if (had_) value_ = v;
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) cwd_ = cwd;
    }
    // An unset variable is restored as unset, not as an empty value. Aborting when the old
    // directory can't be re-entered keeps later tests from running in the wrong place.
    ~EnvGuard() {
        if (had_) setenv(name_.c_str(), value_.c_str(), 1);
        else unsetenv(name_.c_str());
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) std::abort();
    }

private:
    std::string name_, value_, cwd_;
    bool had_ = false;
};

// Writes install.mfg as the installer reads it: a MakerNameSize field with at least one trailing
// zero, scrambled whole. ASSERT_TRUE in a void helper returns only from this helper, not from the
// calling test.
void WriteMaker(const std::string& dir, const char* maker) {
    char field[MakerNameSize] = {};
    std::strncpy(field, maker, sizeof field - 1);
    ScrambleBuffer(field, MakerNameSize);
    ASSERT_TRUE(WriteFileBytes(dir + "/install.mfg", field, sizeof field));
}

// The device paths ScanSerialPorts left in g_Install, in the order they are offered.
std::vector<std::string> PortPaths() {
    std::vector<std::string> paths;
    for (int i = 0; i < g_Install.PortCount; ++i) paths.push_back(g_Install.Ports[i].DevicePath);
    return paths;
}

}  // namespace

TEST(ProgramDirectory, FromArgv0ThenFromPath) {
    EnvGuard guard("PATH");
    const std::string top = MakeTempDir();
    ASSERT_FALSE(top.empty());
    const std::string other = top + "/other", second = top + "/second";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(top + "/kvxcon", "x", 0755));
    ASSERT_TRUE(WriteFileText(second + "/kvxcon", "x", 0755));
    // A directory whose candidate path does not fit the search's buffer.
    const std::string deep = top + "/" + std::string(250, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileText(deep + "/kvxcon", "x", 0755));

    struct Case {
        const char* argv0;
        std::string cwd;
        std::string path;  // "-": PATH unset
        bool found;        // a non-null result
        std::string dir;
    };
    // A name found from the working directory gives ".". Otherwise PATH is searched left to right:
    // empty elements and the too-long deep one are skipped, and the first directory holding kvxcon
    // wins, so second comes before top. A slashed argv0 that doesn't exist also falls back to
    // PATH. An empty argv0, or a PATH with no match, gives true with an empty directory; only an
    // unset PATH gives null.
    const Case cases[] = {
        {"./kvxcon", top, "/usr/bin", true, "."},
        {"kvxcon", top, "/usr/bin", true, "."},
        {"", top, "/usr/bin", true, ""},
        {"kvxcon", other, "/usr/bin:" + top, true, top},
        {"kvxcon", other, "::" + other + ":" + second + ":" + top, true, second},
        {"kvxcon", other, deep + ":" + top, true, top},
        {"/no/such/kvxcon", other, other + ":" + second, true, second},
        {"kvxcon", other, other, true, ""},
        {"kvxcon", other, "-", false, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chdir(c.cwd.c_str()), 0);
        if (c.path != "-") setenv("PATH", c.path.c_str(), 1);
        else unsetenv("PATH");
        char result[512];
        // Filling result with 'x' first means a passing case shows the function wrote both the
        // text and its terminator.
        std::memset(result, 'x', sizeof result);
        const char* r = FindProgramDirectory(c.argv0, result, sizeof result);
        EXPECT_EQ(r != nullptr, c.found) << c.argv0 << " PATH " << c.path;
        EXPECT_EQ(std::string(result), c.dir) << c.argv0 << " PATH " << c.path;
    }
    const std::string absolute = top + "/kvxcon";
    char result[512];
    // An absolute argv0 yields its own directory, and the returned pointer holds that same text.
    EXPECT_STREQ(FindProgramDirectory(absolute.c_str(), result, sizeof result), top.c_str());
}

// Empty lines and ';' lines are comments, and '#' starts a family header named by the rest. A
// model line needs exactly two digits, whitespace, up to three $...$ fields of at most eight
// characters, and a nonempty name cut to 39 characters. A fourth $d$ stays in the name.
TEST(ModelList, LineKinds) {
    struct Case {
        const char* line;
        ModelLineKind kind;
        int type;
        const char* name;
        const char* fields[3];
    } cases[] = {
        {"", LineComment, 0, "", {"", "", ""}},
        {"; a comment", LineComment, 0, "", {"", "", ""}},
        {"#%s Family", LineHeader, FamilyHeaderCode, "%s Family", {"", "", ""}},
        {"03 $x$ $$ %s 700", LineModel, 3, "%s 700", {"x", "", ""}},
        {"99\tContact closure", LineModel, 99, "Contact closure", {"", "", ""}},
        {"05 $a$$b$\t$c$ $d$ name", LineModel, 5, "$d$ name", {"a", "b", "c"}},
        {"04 $12345678$ Eight", LineModel, 4, "Eight", {"12345678", "", ""}},
        {"00 A name of more than thirty-nine characters in all",
         LineModel,
         0,
         "A name of more than thirty-nine charact",
         {"", "", ""}},
        {"03Model", LineInvalid, 0, "", {"", "", ""}},
        {"3 Model", LineInvalid, 0, "", {"", "", ""}},
        {"0x Model", LineInvalid, 0, "", {"", "", ""}},
        {"03 $open field", LineInvalid, 0, "", {"", "", ""}},
        {"03 $123456789$ Nine", LineInvalid, 0, "", {"", "", ""}},
        {"03 $a$", LineInvalid, 0, "", {"", "", ""}},
        {"03", LineInvalid, 0, "", {"", "", ""}},
    };
    for (const Case& c : cases) {
        ModelEntry e;
        const ModelLineKind kind = ParseModelLine(c.line, e);
        EXPECT_EQ(kind, c.kind) << c.line;
        // Entry contents are defined only for model and header lines.
        if (kind != LineModel && kind != LineHeader) continue;
        EXPECT_EQ(e.TypeCode, c.type) << c.line;
        EXPECT_STREQ(e.Name, c.name) << c.line;
        for (int f = 0; f < 3; ++f) EXPECT_STREQ(e.Fields[f], c.fields[f]) << c.line;
    }
}

// LoadModelList takes the directory with its trailing slash. It returns null on success, or the
// path of the file it could not use.
TEST(ModelList, LoadsMakerAndEntriesOrReportsTheFile) {
    const std::string dir = MakeTempDir();
    const std::string slashDir = dir + "/";
    // g_Install is shared process state, reset so entries from an earlier test cannot leak in.
    g_Install = InstallState{};

    // No list at all.
    const char* bad = LoadModelList(slashDir.c_str());
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(std::string(bad), dir + "/upslist.ups");

    // No install.mfg: the maker is the empty text, kept scrambled.
    ASSERT_TRUE(WriteFileText(dir + "/upslist.ups",
                              "; list\r\n\n#Fam  \n03 $x$ $$ %s 700\n01 Second\t \n"));
    EXPECT_EQ(LoadModelList(slashDir.c_str()), nullptr);
    EXPECT_STREQ(g_Install.MakerText, "");
    char empty[MakerNameSize] = {};
    ScrambleBuffer(empty, MakerNameSize);
    EXPECT_EQ(std::memcmp(g_Install.Maker.MakerName, empty, MakerNameSize), 0);
    ASSERT_EQ(g_Install.ModelCount, 3);
    EXPECT_STREQ(g_Install.Models[0].Name, "Fam");
    EXPECT_EQ(g_Install.Models[0].TypeCode, FamilyHeaderCode);
    EXPECT_STREQ(g_Install.Models[1].Name, "%s 700");
    EXPECT_EQ(g_Install.Models[1].TypeCode, 3);
    EXPECT_STREQ(g_Install.Models[2].Name, "Second");

    // The maker name comes back exactly as written, % signs included.
    WriteMaker(dir, "Maker %n Co");
    EXPECT_EQ(LoadModelList(slashDir.c_str()), nullptr);
    EXPECT_STREQ(g_Install.MakerText, "Maker %n Co");

    // One invalid line spoils the file.
    ASSERT_TRUE(WriteFileText(dir + "/upslist.ups", "#Fam\n03 Good\n03Model\n"));
    bad = LoadModelList(slashDir.c_str());
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(std::string(bad), dir + "/upslist.ups");

    // Lines after the hundredth entry are not read, an invalid one included.
    std::string list = "#Fam\n";
    for (int i = 0; i < 120; ++i) list += "02 Model " + std::to_string(i) + "\n";
    list += "03Model\n";
    ASSERT_TRUE(WriteFileText(dir + "/upslist.ups", list));
    EXPECT_EQ(LoadModelList(slashDir.c_str()), nullptr);
    EXPECT_EQ(g_Install.ModelCount, MaxModelEntries);
    // The header takes index 0, so index 99 is the 99th model line, "Model 98". The count reaches
    // MaxModelEntries with the header included, and the invalid line past them is never parsed.
    EXPECT_STREQ(g_Install.Models[99].Name, "Model 98");
}

// The files the package ships: one maker for the installer and the text
// console, and a list whose type codes are those the drivers know.
TEST(ModelList, ShippedFilesLoad) {
    // KVX_INSTALL_FILES_DIR is a compile-time path to the generated data files.
    const std::string dir = std::string(KVX_INSTALL_FILES_DIR) + "/";
    g_Install = InstallState{};
    ASSERT_EQ(LoadModelList(dir.c_str()), nullptr);
    EXPECT_GT(std::strlen(g_Install.MakerText), 0u);
    std::vector<std::uint8_t> installMaker, consoleMaker;
    ASSERT_TRUE(ReadFileBytes(dir + "install.mfg", installMaker));
    ASSERT_TRUE(ReadFileBytes(dir + "kvxcon.mfg", consoleMaker));
    EXPECT_EQ(installMaker.size(), static_cast<std::size_t>(MakerNameSize));
    // The two maker files must be identical and exactly MakerNameSize long, so both programs show
    // the same maker.
    EXPECT_EQ(installMaker, consoleMaker);

    std::vector<int> codes;
    int families = 0, modelsInFamily = 0;
    // Walks entries in file order. Every model must follow a family header, no family may be
    // empty, and each type code must be 0 to 5 or ContactClosureCode.
    for (int i = 0; i < g_Install.ModelCount; ++i) {
        const ModelEntry& e = g_Install.Models[i];
        if (e.TypeCode == FamilyHeaderCode) {
            if (families > 0) {
                EXPECT_GT(modelsInFamily, 0) << "empty family before " << e.Name;
            }
            ++families;
            modelsInFamily = 0;
            continue;
        }
        ASSERT_GT(families, 0) << e.Name << " belongs to no family";
        ++modelsInFamily;
        // kvx.mfg keeps 20 characters: longer names are never found again.
        EXPECT_LE(std::strlen(e.Name), static_cast<std::size_t>(ModelNameSize - 1)) << e.Name;
        EXPECT_TRUE(e.TypeCode <= 5 || e.TypeCode == ContactClosureCode) << e.Name;
        codes.push_back(e.TypeCode);
    }
    // Checks the last family, which no later header closes.
    EXPECT_GT(modelsInFamily, 0);
    // Each code from 0 to 5, and 99, must occur at least once.
    for (int code : {0, 1, 2, 3, 4, 5, 99})
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
}

// DerivePortPattern turns a path ending in a number or a single letter into a printf pattern and
// an index. StorePortPattern then copies the pattern to the config, with the index as both ends of
// a one-entry range. A leading zero keeps the width, "%02d". An upper-case letter derives as %C
// but is stored as %c. Digits before a trailing letter give "%ia". Anything else gives an empty
// pattern and index 0.
TEST(PortList, PatternsOfDevicePaths) {
    struct Case {
        const char* path;
        const char* pattern;
        int index;
        const char* stored;  // as StorePortPattern writes it
    } cases[] = {
        {"/dev/cua0", "/dev/cua%i", 0, "/dev/cua%i"},
        {"/dev/ups7", "/dev/ups%i", 7, "/dev/ups%i"},
        {"/dev/cuaA", "/dev/cua%C", 'A', "/dev/cua%c"},
        {"/dev/cuab", "/dev/cua%c", 'b', "/dev/cua%c"},
        {"/dev/cua01", "/dev/cua%02d", 1, "/dev/cua%02d"},
        {"/dev/cua1a", "/dev/cua%ia", 1, "/dev/cua%ia"},
        {"/dev/ttyS0", "/dev/ttyS%i", 0, "/dev/ttyS%i"},
        {"/dev/ttyS12", "/dev/ttyS%i", 12, "/dev/ttyS%i"},
        // No sound numbered form: no pattern at all, never a bare prefix.
        {"/dev/ttySa", "", 0, ""},
        {"/dev/cua_", "", 0, ""},
        {"/dev/ups1_", "", 0, ""},
    };
    for (const Case& c : cases) {
        // Reset for each case, because StorePortPattern reads entry 0 and writes Config, both
        // shared state.
        g_Install = InstallState{};
        PortCandidate& p = g_Install.Ports[0];
        CopyText(p.DevicePath, sizeof p.DevicePath, c.path);
        DerivePortPattern(p.DevicePath, p.Pattern, &p.Index);
        EXPECT_STREQ(p.Pattern, c.pattern) << c.path;
        EXPECT_EQ(p.Index, c.index) << c.path;
        StorePortPattern(0, 1);
        EXPECT_STREQ(g_Install.Config.PortPattern, c.stored) << c.path;
        EXPECT_EQ(g_Install.Config.FirstPort, c.index) << c.path;
        EXPECT_EQ(g_Install.Config.LastPort, c.index) << c.path;
    }
}

// ScanSerialPorts reads KVX_DEVICE_DIR, keeps some character devices, sorts them by name, and
// falls back to four usual names when it finds none.
TEST(PortList, ScanSortsTakesCharacterDevicesAndFallsBack) {
    EnvGuard guard("KVX_DEVICE_DIR");
    const std::string dir = MakeTempDir();
    for (const char* name : {"ttyS0", "ttyS1", "cua0", "cua1", "cua01", "console", "ttyp0", "cuap1",
                             "ups0", "ttyS1234"})
        ASSERT_EQ(symlink("/dev/null", (dir + "/" + name).c_str()), 0) << name;
    ASSERT_TRUE(WriteFileText(dir + "/ttyS9", "not a device"));
    setenv("KVX_DEVICE_DIR", dir.c_str(), 1);

    g_Install = InstallState{};
    // Of the ten links and one file, six are taken. ttyS9 is a regular file, and console, ttyp0,
    // cuap1 and ttyS1234 are left out. Plain name order puts cua01 between cua0 and cua1.
    ASSERT_EQ(ScanSerialPorts(), 6);
    EXPECT_EQ(PortPaths(), (std::vector<std::string>{"/dev/cua0", "/dev/cua01", "/dev/cua1",
                                                     "/dev/ttyS0", "/dev/ttyS1", "/dev/ups0"}));
    struct Choice {
        int entry;
        const char* pattern;
        int first, last;
    } choices[] = {
        {2, "/dev/cua%i", 0, 1},
        {1, "/dev/cua%02d", 1, 1},
        {4, "/dev/ttyS%i", 0, 1},
        {5, "/dev/ups%i", 0, 0},
    };
    // The chosen entry's pattern is stored, and the range spans the indexes of listed entries
    // sharing that pattern. Entry 2 (cua1) gives cua0..cua1, while cua01, with its own %02d
    // pattern, spans only 1..1.
    for (const Choice& c : choices) {
        StorePortPattern(c.entry, g_Install.PortCount);
        EXPECT_STREQ(g_Install.Config.PortPattern, c.pattern) << c.entry;
        EXPECT_EQ(g_Install.Config.FirstPort, c.first) << c.entry;
        EXPECT_EQ(g_Install.Config.LastPort, c.last) << c.entry;
    }

    // The range spans the numbers, not the names' order: ttyS10 sorts first.
    g_Install = InstallState{};
    g_Install.PortCount = 2;
    for (int i = 0; i < 2; ++i) {
        PortCandidate& p = g_Install.Ports[i];
        CopyText(p.DevicePath, sizeof p.DevicePath, i == 0 ? "/dev/ttyS10" : "/dev/ttyS2");
        DerivePortPattern(p.DevicePath, p.Pattern, &p.Index);
    }
    // Entry 1 is ttyS2. The range runs from the lower index, 2, to the higher, 10, not from first
    // to last in name order.
    StorePortPattern(1, 2);
    EXPECT_EQ(g_Install.Config.FirstPort, 2);
    EXPECT_EQ(g_Install.Config.LastPort, 10);

    // A readable directory without a serial device: the four usual names.
    const std::string empty = MakeTempDir();
    setenv("KVX_DEVICE_DIR", empty.c_str(), 1);
    ASSERT_EQ(ScanSerialPorts(), 4);
    EXPECT_EQ(PortPaths(),
              (std::vector<std::string>{"/dev/cua0", "/dev/cua1", "/dev/ttyS0", "/dev/ttyS1"}));
    // Entry 1 of the fallback is /dev/cua1, and its pattern's range ends at 1.
    StorePortPattern(1, 4);
    EXPECT_STREQ(g_Install.Config.PortPattern, "/dev/cua%i");
    EXPECT_EQ(g_Install.Config.LastPort, 1);

    // An unreadable one: nothing to offer.
    setenv("KVX_DEVICE_DIR", (empty + "/missing").c_str(), 1);
    EXPECT_EQ(ScanSerialPorts(), 0);
    // With no entries, storing entry 0 leaves an empty pattern.
    StorePortPattern(0, 0);
    EXPECT_STREQ(g_Install.Config.PortPattern, "");
}

// A monitor that runs keeps its program file busy: the copy must replace the
// file, not write into it.
TEST(InstallCopy, ReplacesARunningProgram) {
    // dest starts as a copy of /bin/sleep, started with 30 so it stays busy while the install
    // replaces it.
    const std::string dir = MakeTempDir();
    const std::string dest = dir + "/kvx", source = dir + "/Kvxs";
    std::vector<std::uint8_t> sleeper;
    ASSERT_TRUE(ReadFileBytes("/bin/sleep", sleeper));
    ASSERT_TRUE(WriteFileBytes(dest, sleeper.data(), sleeper.size(), 0755));
    const std::string build = "#!/bin/sh\necho the new build\n";
    ASSERT_TRUE(WriteFileText(source, build, 0644));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(dest.c_str(), dest.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Writing into the file it runs fails with ETXTBSY once it runs.
    ASSERT_TRUE(WaitFor(
        [&] {
            // The probe opens and closes at once. ETXTBSY shows the program is executing, so the
            // copy that follows really meets a busy file.
            const int fd = open(dest.c_str(), O_WRONLY);
            if (fd >= 0) close(fd);
            return fd < 0 && errno == ETXTBSY;
        },
        5000));
    // 0 means success. The new file must appear under dest with mode 0755 even though the source
    // was 0644.
    EXPECT_EQ(InstallProgramFile(source.c_str(), dest.c_str()), 0);
    // The child is killed and reaped before the file is checked.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    EXPECT_EQ(ReadFileText(dest), build);
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // There is no Kvxm in dir, so this copy must report failure.
    EXPECT_NE(InstallProgramFile((dir + "/Kvxm").c_str(), dest.c_str()), 0);
    // Nothing is left beside it.
    std::string ls;
    // ls -A also lists hidden names, so any temporary file left from the replace would show up.
    // Only the source and dest may remain.
    EXPECT_EQ(RunProgram({"/bin/ls", "-A", dir}, {}, ls, 5000), 0);
    EXPECT_EQ(ls, "Kvxs\nkvx\n");
}

// ShellQuotePath leaves a path of plain characters bare and otherwise wraps it in single quotes.
// An embedded quote becomes '\'' so the shell joins the pieces back into the same text.
TEST(InstallCopy, CommandShownAsAShellTakesIt) {
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/opt/kvx/Kvxs", "/opt/kvx/Kvxs"},
        {"/opt/my kvx/Kvxs", "'/opt/my kvx/Kvxs'"},
        {"/tmp/d;touch PWNED/kvx", "'/tmp/d;touch PWNED/kvx'"},
        {"/tmp/it's/kvx", "'/tmp/it'\\''s/kvx'"},
    };
    for (const Case& c : cases) {
        char out[256];
        ShellQuotePath(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.shown);
    }
}
