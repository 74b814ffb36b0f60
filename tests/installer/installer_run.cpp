/*
 * Builds a throwaway installation tree under /tmp and runs the built installer on it as a child
 * process, returning its exit status and captured output. MakeScratch must come first.
 * RunInstaller writes its answers, stdout and stderr files into the scratch root. By default it
 * also points KVX_DEVICE_DIR at the scratch device directory and starts the child in that root.
 * The other helpers build what the tests compare against: the expected first-install kvx.cfg,
 * scrambled text fields and the last-test date, plus a per-byte difference report and a reader for
 * the kvx.cfg the installer wrote.
 */
#include "tests/installer/installer_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/scrambler.h"
#include "tests/support/install_fixture.h"
#include "tests/support/test_util.h"

#ifndef KVX_INSTALL_FILES_DIR
#error "KVX_INSTALL_FILES_DIR must name the generated installer files"
#endif

namespace kvx::test {

namespace {

// Thirty seconds for a whole dialogue run. Past that the child is killed and Status stays -1.
constexpr int RunTimeoutMs = 30000;

// Whole-file copy through memory, passing no mode. False if either the read or the write fails.
bool CopyFile(const std::string& from, const std::string& to) {
    std::vector<std::uint8_t> bytes;
    return ReadFileBytes(from, bytes) && WriteFileBytes(to, bytes.data(), bytes.size());
}

}  // namespace

// A script whose #! line names /bin/false, so running it fails. Its text carries the build name,
// so a test can tell which build was copied: StandIn("Kvxs") ends in "Kvxs\n".
std::string StandIn(const std::string& build) { return "#!/bin/false stand-in " + build + "\n"; }

bool MakeScratch(Scratch& s, const std::string& name, bool shipped) {
    // mkdtemp replaces the six X's in place, so the template must be a writable array, not a
    // string literal.
    char templ[] = "/tmp/kvxdlg-XXXXXX";
    if (!mkdtemp(templ)) return false;
    s.Root = templ;
    s.Dir = s.Root + "/" + name;
    s.Devices = s.Root + "/dev";
    if (mkdir(s.Dir.c_str(), 0755) != 0 || mkdir(s.Devices.c_str(), 0755) != 0) return false;
    // Character devices without mknod: links to one.
    for (const char* device : FixtureDevices)
        if (symlink("/dev/null", (s.Devices + "/" + device).c_str()) != 0) return false;
    // With shipped, the package's real install.mfg and upslist.ups come from the build's generated
    // files directory. Otherwise the fixture maker and list are written.
    if (shipped) {
        const std::string files = KVX_INSTALL_FILES_DIR;
        if (!CopyFile(files + "/install.mfg", s.Dir + "/install.mfg") ||
            !CopyFile(files + "/upslist.ups", s.Dir + "/upslist.ups"))
            return false;
    } else {
        // The maker file is exactly MakerNameSize bytes: the name zero-padded, then scrambled as
        // one field.
        char maker[MakerNameSize] = {};
        PutScrambledText(maker, MakerNameSize, FixtureMaker);
        if (!WriteFileBytes(s.Dir + "/install.mfg", maker, sizeof maker) ||
            !WriteFileText(s.Dir + "/upslist.ups", FixtureList))
            return false;
    }
    // Each of the three builds gets a mode-0755 file whose text names it, so reading the installed
    // program shows which build the installer chose.
    for (const char* build : {"Kvxc", "Kvxs", "Kvxm"})
        if (!WriteFileText(s.Dir + "/" + build, StandIn(build), 0755)) return false;
    // An empty kvx.cfg. The whole setup's result is whether this last write succeeded.
    return WriteFileText(s.Dir + "/kvx.cfg", "");
}

// Puts a newline after each answer, so {"1","y"} becomes "1\ny\n". An empty list gives an empty
// file, which the child reads as immediate end of input.
std::string Lines(const std::vector<std::string>& answers) {
    std::string text;
    for (const std::string& a : answers) text += a + "\n";
    return text;
}

InstallerRun RunInstaller(const Scratch& s, const RunOptions& opts,
                          const std::vector<std::string>& answers) {
    InstallerRun run;
    const std::string input = s.Root + "/answers", out = s.Root + "/stdout",
                      err = s.Root + "/stderr";
    // On any setup failure, run keeps Status -1 and empty output.
    if (!WriteFileText(input, Lines(answers))) return run;
    const std::string program = opts.Program.empty() ? BuiltProgram("installer/install.kvx")
                                                     : opts.Program;
    // argStore and envStore own the strings; args and envp only point into them, so both stores
    // must live until execve.
    std::vector<std::string> argStore{opts.Argv0.empty() ? program : opts.Argv0};
    argStore.insert(argStore.end(), opts.Args.begin(), opts.Args.end());
    // The child's environment is built from nothing: KVX_DEVICE_DIR and, optionally, PATH. Nothing
    // of the test process's environment is passed on.
    std::vector<std::string> envStore{"KVX_DEVICE_DIR=" +
                                      (opts.Devices.empty() ? s.Devices : opts.Devices)};
    if (opts.WithPath) envStore.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> args, envp;
    // data() on a non-const string gives the writable char* that execve's argv type expects.
    for (std::string& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string workDir = opts.WorkDir.empty() ? s.Root : opts.WorkDir;

    // Everything is prepared before fork, so the child only opens, redirects, changes directory
    // and execs.
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // No controlling terminal: the hidden code entry reads standard input.
        setsid();
        const int in = open(input.c_str(), O_RDONLY);
        // stdout and stderr are truncated, so a second run on the same scratch starts with empty
        // captures.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit 126 marks a failed open, redirection or chdir, and 127 a failed execve, so a test
        // can tell a setup failure from the installer's own status.
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
            chdir(workDir.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // Polls with WNOHANG until waitpid reaps the child, which returns pid, or the timeout passes.
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, RunTimeoutMs);
    if (!ended) {
        // SIGKILL and then a blocking waitpid reap the child so no zombie remains. Status stays
        // -1.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.Status = WEXITSTATUS(status);
    }
    // Output is read even after a kill, so a test can see how far the dialogue got.
    run.Out = ReadFileText(out);
    run.Err = ReadFileText(err);
    return run;
}

bool ReadConfigFile(const std::string& dir, ConfigRecord& out) {
    std::vector<std::uint8_t> bytes;
    // A file of any other size than the record counts as not read, including the empty kvx.cfg
    // that MakeScratch writes.
    if (!ReadFileBytes(dir + "/kvx.cfg", bytes) || bytes.size() != sizeof out) return false;
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

// Lists each differing byte on its own line, with the offset in decimal and both bytes in two hex
// digits, e.g. "12: got 05, expected 1e".
std::string ByteDifferences(const void* got, const void* expected, std::size_t size) {
    const auto* g = static_cast<const std::uint8_t*>(got);
    const auto* e = static_cast<const std::uint8_t*>(expected);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (g[i] == e[i]) continue;
        char line[64];
        std::snprintf(line, sizeof line, "%zu: got %02x, expected %02x\n", i, g[i], e[i]);
        text += line;
    }
    return text;
}

// Clears the whole field and copies at most size-1 characters, so a zero always ends the text. It
// then scrambles all size bytes, padding included.
void PutScrambledText(void* field, int size, const char* text) {
    std::memset(field, 0, static_cast<std::size_t>(size));
    std::strncpy(static_cast<char*>(field), text, static_cast<std::size_t>(size - 1));
    ScrambleBuffer(field, static_cast<std::int16_t>(size));
}

ConfigRecord FirstInstallationConfig() {
    ConfigRecord c;
    // Zeroing first makes padding and unset fields equal, byte for byte, to the zeroed parts the
    // installer writes.
    std::memset(&c, 0, sizeof c);
    c.WinkTime = 5;
    c.CountdownTime = 5;
    c.ShutdownLead = 180;
    const std::uint8_t mask[] = {0x8C, 0x08, 0x08, 0x0C};
    std::memcpy(c.CriticalAlarmMask, mask, sizeof mask);
    c.LogKeepDays = 30;
    c.LogRate = 1800;
    // The access code field holds the scrambled empty text, not plain zeros.
    PutScrambledText(c.AccessCode, AccessCodeSize, "");
    return c;
}

void PutDate(ConfigRecord& cfg, long long unixSeconds) {
    // Uses local time, not UTC. tm_mon is 0-based and tm_year counts from 1900, so January is
    // stored as 1 and the year in full.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local;
    localtime_r(&t, &local);
    cfg.LastTestMonth = static_cast<std::uint8_t>(local.tm_mon + 1);
    cfg.LastTestDay = static_cast<std::uint8_t>(local.tm_mday);
    cfg.LastTestYear = static_cast<std::uint16_t>(local.tm_year + 1900);
}

}  // namespace kvx::test
