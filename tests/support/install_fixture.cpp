/*
 * Builds throwaway monitor installations in a fresh temporary directory, then starts, watches and
 * stops a monitor process in them. CreateInstallation makes Root with inst/ and cwd/ and writes
 * the record files, mostly through WriteInstallFile. StartMonitor takes that Installation and
 * fills a MonitorProcess. MonitorRunning, WaitMonitorExit and StopMonitor keep that process's Pid,
 * Exited and WaitStatus in step by reaping it. Before any fork, StartMonitor demands
 * InsideIsolation and CheckShutdownScript, and both compare files byte for byte with recorder
 * scripts in the source tree. Recorder logs, the system-shutdown log and kvx.log are read back by
 * parsers that reject torn input or drop a torn tail.
 */
#include "tests/support/install_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/scrambler.h"
#include "tests/support/kvx_client.h"
#include "tests/support/test_util.h"

#ifndef KVX_SOURCE_DIR
#error "KVX_SOURCE_DIR must name the source tree"
#endif
#ifndef KVX_BINARY_DIR
#error "KVX_BINARY_DIR must name the build tree"
#endif

namespace kvx::test {

namespace {

// The installed recorders and any /sbin/shutdown are compared byte for byte with these files, so a
// copy that differs in any byte fails the isolation and shutdown-script checks.
const std::string RecorderSource = std::string(KVX_SOURCE_DIR) + "/tests/tools/record-call";
const std::string SystemRecorderSource =
    std::string(KVX_SOURCE_DIR) + "/tests/tools/record-system-shutdown";

// Zero-fills the whole field first, so the result always ends in a NUL and is padded. With size 8
// and "Laboratory" the field holds "Laborat" and one zero byte. A null src leaves the field all
// zero.
void CopyField(char* dest, std::size_t size, const char* src) {
    std::memset(dest, 0, size);
    if (src != nullptr && size > 0) std::strncpy(dest, src, size - 1);
}

// why is optional: a null pointer discards the reason.
void SetWhy(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
}

// Both files must be readable and non-empty. Two empty files count as different, so an empty file
// never passes as a recorder.
bool SameContent(const std::string& a, const std::string& b) {
    std::vector<std::uint8_t> x, y;
    return ReadFileBytes(a, x) && ReadFileBytes(b, y) && !x.empty() && x == y;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Copies a file (its bytes) and gives it `mode`.
bool CopyFileBytes(const std::string& source, const std::string& dest, mode_t mode) {
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(source, bytes)) return false;
    // Unlinking first means the bytes go to a new inode rather than into the old file, which a
    // running monitor may still be executing.
    unlink(dest.c_str());
    return WriteFileBytes(dest, bytes.data(), bytes.size(), mode);
}

// Reverses the recorder's escaping, accepting only \\, \n, \r and \xHH: for example, a\x41b gives
// "aAb". On a trailing backslash, a short or non-hex \x, or any other escape letter it sets ok
// false and returns what it decoded so far. It never sets ok true, so the caller starts it true
// and one bad line fails every line.
std::string Unescape(const std::string& line, bool& ok) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= line.size()) {
            ok = false;
            return out;
        }
        switch (line[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                // i points at the 'x', so both hex digits must lie at i+1 and i+2, which the
                // string must reach.
                if (i + 2 >= line.size() ||
                    !std::isxdigit(static_cast<unsigned char>(line[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                    ok = false;
                    return out;
                }
                char hex[3] = {line[i + 1], line[i + 2], 0};
                out += static_cast<char>(std::strtol(hex, nullptr, 16));
                // Skips the two digits; the loop's ++i then steps past the last one.
                i += 2;
                break;
            }
            default: ok = false; return out;
        }
    }
    return out;
}

// Splits on '\n' and drops the newline. "a\nb\n" gives two lines, because a final newline adds no
// empty line, while an empty line in the middle is kept. Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace

// Starts from an all-zero record, so every field not set below is zero.
ConfigRecord DefaultConfig(const char* accessCode) {
    ConfigRecord c;
    std::memset(&c, 0, sizeof c);
    c.LowBatterySignal = 1;
    c.ShutdownSignal = 1;
    c.UpsType = 6;  // no UPS link: nothing opens a serial device
    c.PortKind = 0;
    c.FirstPort = 0;
    c.LastPort = 0;
    // No port: a test that wants a link gives a pty of its own.
    c.WinkTime = 30;
    c.CountdownTime = 5;
    c.ShutdownLead = 90;
    c.TestInterval = 0;
    c.LastTestMonth = 1;
    c.LastTestDay = 15;
    c.LastTestYear = 2024;
    SetAccessCode(c, accessCode);
    c.RunTimeShutdown = 0;
    c.ReserveMinutes = 0;
    c.LogKeepDays = 30;
    c.LogRate = 0;
    c.LinkBaud = 0;
    const std::uint8_t critical[4] = {0x8C, 0x08, 0x08, 0x0C};
    std::memcpy(c.CriticalAlarmMask, critical, sizeof critical);
    c.ReplyUnitMs = 100;
    c.ReplyFirstUnits = 20;
    c.ReplyGapUnits = 10;
    return c;
}

void SetAccessCode(ConfigRecord& cfg, const char* text) { MakeAccessCode(cfg.AccessCode, text); }

// Works on a copy so cfg stays scrambled. The text ends at the first zero byte after unscrambling,
// or after AccessCodeSize bytes when there is none.
std::string AccessCodeText(const ConfigRecord& cfg) {
    std::uint8_t block[AccessCodeSize];
    std::memcpy(block, cfg.AccessCode, sizeof block);
    UnscrambleBuffer(block, AccessCodeSize);
    return std::string(reinterpret_cast<const char*>(block),
                       strnlen(reinterpret_cast<const char*>(block), AccessCodeSize));
}

GroupFile DefaultGroupFile(const char* groupName) {
    GroupFile g;
    std::memset(&g, 0, sizeof g);
    CopyField(g.GroupName, sizeof g.GroupName, groupName);
    g.GroupRole = 1;
    return g;
}

ManufacturerRecord MakeManufacturer(const char* maker, const char* model) {
    ManufacturerRecord m;
    std::memset(&m, 0, sizeof m);
    CopyField(m.MakerName, sizeof m.MakerName, maker);
    CopyField(m.ModelName, sizeof m.ModelName, model);
    // Scrambles MakerNameSize and ModelNameSize bytes after the copy, so the zero padding
    // CopyField left is scrambled along with the name.
    ScrambleBuffer(m.MakerName, MakerNameSize);
    ScrambleBuffer(m.ModelName, ModelNameSize);
    return m;
}

std::string InstallPath(const Installation& inst, const std::string& name) {
    return Join(inst.Dir, name);
}

int WriteInstallFile(const Installation& inst, const std::string& name, const void* data,
                     std::size_t size) {
    // Refuses an installation that was never created, an empty name and any name containing a
    // slash, so a write never targets a path below a subdirectory of Dir. Files are written with
    // mode 0644.
    if (inst.Dir.empty() || name.empty() || name.find('/') != std::string::npos)
        return FixtureBadArgument;
    return WriteFileBytes(InstallPath(inst, name), data, size, 0644) ? FixtureOk : FixtureIoError;
}

int CopyIntoInstallation(const Installation& inst, const std::string& name,
                         const std::string& source) {
    std::vector<std::uint8_t> bytes;
    // The source is read whole into memory. If it cannot be read, nothing is written and the
    // result is FixtureIoError.
    if (!ReadFileBytes(source, bytes)) return FixtureIoError;
    return WriteInstallFile(inst, name, bytes.data(), bytes.size());
}

int WriteConfig(const Installation& inst, const ConfigRecord& cfg) {
    return WriteInstallFile(inst, "kvx.cfg", &cfg, sizeof cfg);
}

int ReadConfig(const Installation& inst, ConfigRecord& cfg) {
    std::vector<std::uint8_t> bytes;
    // A file shorter than the record fails and leaves cfg untouched. A longer file is accepted,
    // and only its first sizeof cfg bytes are used.
    if (!ReadFileBytes(InstallPath(inst, "kvx.cfg"), bytes) || bytes.size() < sizeof cfg)
        return FixtureIoError;
    std::memcpy(&cfg, bytes.data(), sizeof cfg);
    return FixtureOk;
}

int WriteGroupFile(const Installation& inst, const GroupFile& group) {
    return WriteInstallFile(inst, "kvx.grp", &group, sizeof group);
}

int WriteManufacturer(const Installation& inst, const char* maker, const char* model) {
    ManufacturerRecord m = MakeManufacturer(maker, model);
    return WriteInstallFile(inst, "kvx.mfg", &m, sizeof m);
}

int InstallRecorders(const Installation& inst) {
    // Each script is a 0755 copy of the same recorder. The first failure stops the loop and leaves
    // earlier copies in place.
    for (const char* name : {"kvx.shutdown", "kvx.email", "kvx.broadcast"}) {
        if (!CopyFileBytes(RecorderSource, InstallPath(inst, name), 0755)) return FixtureIoError;
    }
    return FixtureOk;
}

int SetRecorderStatus(const Installation& inst, const std::string& name, int status) {
    // Exit statuses are eight bits, hence the range. The file holds decimal text with a newline:
    // status 3 for "kvx.shutdown" writes "3\n" to kvx.shutdown.status.
    if (status < 0 || status > 255) return FixtureBadArgument;
    std::string text = std::to_string(status) + "\n";
    return WriteInstallFile(inst, name + ".status", text.data(), text.size());
}

int SetRecorderDelay(const Installation& inst, const std::string& name, double seconds) {
    // The range test is negated so that NaN, which fails every comparison, is refused as well. A
    // delay of 1.5 is written as "1.500\n".
    if (!(seconds >= 0 && seconds <= 9999.999)) return FixtureBadArgument;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f\n", seconds);
    return WriteInstallFile(inst, name + ".sleep", text, std::strlen(text));
}

int CreateInstallation(const InstallSpec& spec, Installation& out) {
    // out is cleared first. A failure after mkdtemp returns with out.Root set and the directory
    // left on disk, because nothing here removes it.
    out = Installation{};
    std::string base = spec.BaseDir.empty() ? std::string("/tmp") : spec.BaseDir;
    std::string programBase = spec.ProgramBaseDir.empty() ? base : spec.ProgramBaseDir;
    std::string templ = base + "/kvxi-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return FixtureIoError;
    out.Root = buf.data();
    // leaf is the created name with its slash. Take BaseDir "/tmp/peer-beta" and ProgramBaseDir
    // "/tmp": Root "/tmp/peer-beta/kvxi-a1B2c3" gives leaf "/kvxi-a1B2c3" and ProgramRoot
    // "/tmp/kvxi-a1B2c3".
    std::string leaf = out.Root.substr(base.size());  // "/kvxi-XXXXXX"
    out.Dir = out.Root + "/inst";
    out.ProgramRoot = programBase + leaf;
    out.ProgramDir = out.ProgramRoot + "/inst";
    // The monitor may run as another user in a later test; the dirs are
    // private to the namespace anyway.
    chmod(out.Root.c_str(), 0755);
    if (mkdir(out.Dir.c_str(), 0755) != 0 || mkdir((out.Root + "/cwd").c_str(), 0755) != 0)
        return FixtureIoError;

    // Each step runs only while rc is still FixtureOk, so the first failure is the one returned
    // and no later file is written. For alert.cfg and custom.cfg, inline bytes win over a From
    // path when both are given.
    int rc = WriteConfig(out, spec.Config);
    if (rc == FixtureOk && spec.WriteGroup) rc = WriteGroupFile(out, spec.Group);
    if (rc == FixtureOk && spec.WriteMaker)
        rc = WriteManufacturer(out, spec.Maker.c_str(), spec.Model.c_str());
    if (rc == FixtureOk && !spec.AlertTable.empty())
        rc = WriteInstallFile(out, "alert.cfg", spec.AlertTable.data(), spec.AlertTable.size());
    else if (rc == FixtureOk && !spec.AlertTableFrom.empty())
        rc = CopyIntoInstallation(out, "alert.cfg", spec.AlertTableFrom);
    if (rc == FixtureOk && !spec.CustomTexts.empty())
        rc = WriteInstallFile(out, "custom.cfg", spec.CustomTexts.data(), spec.CustomTexts.size());
    else if (rc == FixtureOk && !spec.CustomTextsFrom.empty())
        rc = CopyIntoInstallation(out, "custom.cfg", spec.CustomTextsFrom);
    if (rc == FixtureOk && spec.InstallRecorders) rc = InstallRecorders(out);
    return rc;
}

// The log is a run of blocks: a line "@call N", the escaped program, then N escaped arguments.
// "@call 1\nkvx.shutdown\n-h\n" gives Program "kvx.shutdown" and Args {"-h"}. Any fault fails the
// whole parse, and out then keeps the calls parsed before the fault.
bool ReadRecordedCalls(const std::string& path, std::vector<RecordedCall>& out) {
    out.clear();
    std::vector<std::uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    std::string text(bytes.begin(), bytes.end());
    // An empty file is valid and yields no calls. A non-empty file must end in a newline.
    if (!text.empty() && text.back() != '\n')
        return false;  // a call still being written, or damage
    std::vector<std::string> lines = SplitLines(text);
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string& head = lines[i];
        const std::string tag = "@call ";
        if (head.compare(0, tag.size(), tag) != 0) return false;
        char* end = nullptr;
        long argc = std::strtol(head.c_str() + tag.size(), &end, 10);
        // The count must be the rest of the head line, and the following lines must hold the
        // program plus argc arguments. With 5 lines and i at 0, argc can be at most 3.
        if (end == head.c_str() + tag.size() || *end != '\0' || argc < 0 ||
            static_cast<std::size_t>(argc) + 1 > lines.size() - i - 1)
            return false;
        bool ok = true;
        RecordedCall call;
        call.Program = Unescape(lines[i + 1], ok);
        for (std::size_t a = 0; a < static_cast<std::size_t>(argc); ++a)
            call.Args.push_back(Unescape(lines[i + 2 + a], ok));
        if (!ok) return false;
        out.push_back(std::move(call));
        i += 2 + static_cast<std::size_t>(argc);
    }
    return true;
}

std::vector<RecordedCall> RecordedCalls(const Installation& inst, const std::string& suffix) {
    std::vector<RecordedCall> calls;
    // The parse result is ignored, so an absent file, an empty log and a malformed one with no
    // complete call all give an empty list.
    ReadRecordedCalls(InstallPath(inst, "record." + suffix), calls);
    return calls;
}

std::string SystemShutdownRecordPath(const Installation& inst) {
    // Root as the test sees it. StartMonitor hands the monitor the same file under ProgramRoot
    // through KVX_SHUTDOWN_RECORD.
    return inst.Root + "/system-shutdown.log";
}

std::vector<std::string> SystemShutdownLines(const Installation& inst) {
    return SplitLines(ReadFileText(SystemShutdownRecordPath(inst)));
}

std::string DataLogDayFile(std::time_t t) {
    std::tm tm;
    // gmtime_r takes the UTC day whatever the test's own TZ is. The name is the two-digit month
    // and day, then the four-digit year.
    gmtime_r(&t, &tm);
    char name[32];
    std::snprintf(name, sizeof name, "%02d%02d%04d.VLG", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year + 1900);
    return name;
}

std::vector<PowerLogRecord> PowerLogRecords(const Installation& inst) {
    std::vector<std::uint8_t> bytes;
    std::vector<PowerLogRecord> records;
    if (!ReadFileBytes(InstallPath(inst, "kvx.log"), bytes)) return records;
    // Reads fixed-size records back to back. The loop bound drops a partial tail, so two and a
    // half records' worth of bytes gives two records.
    for (std::size_t at = 0; at + sizeof(PowerLogRecord) <= bytes.size();
         at += sizeof(PowerLogRecord)) {
        PowerLogRecord r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        records.push_back(r);
    }
    return records;
}

bool InsideIsolation(std::string* why) {
    const char* flag = std::getenv("KVX_ISOLATE");
    const char* pidns = std::getenv("KVX_ISOLATE_PIDNS");
    if (flag == nullptr || std::strcmp(flag, "1") != 0 || pidns == nullptr) {
        SetWhy(why, "KVX_ISOLATE / KVX_ISOLATE_PIDNS not set: not run by kvx-isolate");
        return false;
    }
    char ns[128] = {};
    // readlink does not NUL-terminate, so ns starts zeroed with one byte held back. The link text
    // (pid:[inode]) must equal KVX_ISOLATE_PIDNS exactly.
    ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    if (n <= 0 || std::strcmp(ns, pidns) != 0) {
        SetWhy(why, "this process is not in the PID namespace kvx-isolate made");
        return false;
    }
    // PID 1 must be the runner itself.
    std::vector<std::uint8_t> cmdline;
    if (!ReadFileBytes("/proc/1/cmdline", cmdline)) {
        SetWhy(why, "cannot read /proc/1/cmdline");
        return false;
    }
    std::vector<std::string> args;
    std::string cur;
    // Arguments in cmdline each end in a NUL and are pushed at that byte. A tail with no closing
    // NUL is dropped.
    for (std::uint8_t b : cmdline) {
        if (b == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(b);
        }
    }
    bool runner = false;
    // Matches any argument ending in "/kvx-isolate" that is directly followed by "--inner". A bare
    // "kvx-isolate" with no directory does not match.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string name = "/kvx-isolate";
        if (a.size() >= name.size() && a.compare(a.size() - name.size(), name.size(), name) == 0 &&
            args[i + 1] == "--inner")
            runner = true;
    }
    std::string comm = ReadFileText("/proc/1/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!runner || comm == "systemd" || comm == "init") {
        SetWhy(why, "PID 1 is not the kvx-isolate runner");
        return false;
    }
    // A missing shutdown binary passes. One that exists must be byte-identical to the system
    // recorder.
    for (const char* p : {"/sbin/shutdown", "/usr/sbin/shutdown"}) {
        if (access(p, F_OK) == 0 && !SameContent(p, SystemRecorderSource)) {
            SetWhy(why, std::string(p) + " is not the recorder");
            return false;
        }
    }
    return true;
}

// Checks run from cheapest to costliest: existence, regular executable file, same bytes as the
// recorder, then a dry run through RunProgram. That run must exit 0 and print exactly
// "kvx-recorder\n". Each failure gives FixtureNoShutdownScript with its own reason.
int CheckShutdownScript(const Installation& inst, const std::string& program, std::string* why) {
    std::string path = InstallPath(inst, program + ".shutdown");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetWhy(why, path + " does not exist");
        return FixtureNoShutdownScript;
    }
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        SetWhy(why, path + " is not an executable file");
        return FixtureNoShutdownScript;
    }
    if (!SameContent(path, RecorderSource)) {
        SetWhy(why, path + " is not the harness recorder");
        return FixtureNoShutdownScript;
    }
    std::string output;
    int status = RunProgram({path}, {"KVX_RECORDER_DRY_CHECK=1"}, output, StepMs);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        output != "kvx-recorder\n") {
        SetWhy(why, path + " failed its dry check");
        return FixtureNoShutdownScript;
    }
    return FixtureOk;
}

std::string BuiltProgram(const std::string& relativePath) {
    return Join(KVX_BINARY_DIR, relativePath);
}

MonitorProcess::~MonitorProcess() {
    // Only a started, unreaped child is stopped. A moved-from object has Pid -1 and does nothing,
    // so each process is stopped by one owner only.
    if (Pid > 0 && !Exited) StopMonitor(*this, 2000);
}

MonitorProcess::MonitorProcess(MonitorProcess&& other) noexcept
    : Pid(other.Pid),
      Exited(other.Exited),
      WaitStatus(other.WaitStatus),
      StdoutPath(std::move(other.StdoutPath)),
      StderrPath(std::move(other.StderrPath)) {
    // Pid -1 keeps other's destructor from stopping the process this object now owns.
    other.Pid = -1;
}

MonitorProcess& MonitorProcess::operator=(MonitorProcess&& other) noexcept {
    if (this != &other) {
        // A running monitor held here is stopped before it is replaced, so it is not left unreaped
        // and unowned.
        if (Pid > 0 && !Exited) StopMonitor(*this, 2000);
        Pid = other.Pid;
        Exited = other.Exited;
        WaitStatus = other.WaitStatus;
        StdoutPath = std::move(other.StdoutPath);
        StderrPath = std::move(other.StderrPath);
        other.Pid = -1;
    }
    return *this;
}

int StartMonitor(Installation& inst, const StartOptions& opts, MonitorProcess& proc) {
    if (proc.Pid > 0 && !proc.Exited) return FixtureBadArgument;  // still holds a running monitor
    // The reset comes before the argument checks, so a record of an exited process is cleared even
    // when this start then fails.
    proc = MonitorProcess{};
    if (inst.Dir.empty() || opts.ProgramName.empty() ||
        opts.ProgramName.find('/') != std::string::npos)
        return FixtureBadArgument;
    // Isolation and the shutdown script are checked before the binary is copied or any output file
    // is opened.
    if (!InsideIsolation(nullptr)) return FixtureNotIsolated;
    if (CheckShutdownScript(inst, opts.ProgramName, nullptr) != FixtureOk)
        return FixtureNoShutdownScript;

    std::string installed = InstallPath(inst, opts.ProgramName);
    if (!opts.Binary.empty()) {
        // A copy, not a link: the build may replace its file while a test runs.
        if (!CopyFileBytes(opts.Binary, installed, 0755)) return FixtureIoError;
    }
    // With no Binary, the file already in Dir is used. Either way it must be executable, even when
    // a launcher is what actually runs.
    if (access(installed.c_str(), X_OK) != 0) return FixtureIoError;

    // Each start gets its own numbered output pair (monitor-1.out, monitor-2.out), so a restart
    // never truncates an earlier run's output.
    ++inst.Starts;
    std::string stem = inst.Root + "/monitor-" + std::to_string(inst.Starts);
    proc.StdoutPath = stem + ".out";
    proc.StderrPath = stem + ".err";
    // O_CLOEXEC keeps these descriptors out of the started program. dup2 copies onto 0, 1 and 2 do
    // not carry the flag, so those stay open across exec.
    int outFd = open(proc.StdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(proc.StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || errFd < 0 || nullFd < 0) {
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
        if (nullFd >= 0) close(nullFd);
        return FixtureIoError;
    }

    // Everything the child needs is built before fork.
    std::string programPath = Join(inst.ProgramDir, opts.ProgramName);
    // With a launcher, argv is the launcher words, then programPath, then Args, and execPath is
    // the launcher's first word. execve does not search PATH, so that word must be a path. Without
    // a launcher the installed file runs, but argv[0] is still programPath.
    std::vector<std::string> argStore(opts.Launcher);
    argStore.push_back(programPath);
    argStore.insert(argStore.end(), opts.Args.begin(), opts.Args.end());
    std::string execPath = opts.Launcher.empty() ? installed : opts.Launcher.front();

    std::vector<std::string> overrides;
    // This names the file that SystemShutdownRecordPath reads under Root, as the monitor sees it
    // under ProgramRoot.
    overrides.push_back("KVX_SHUTDOWN_RECORD=" + inst.ProgramRoot + "/system-shutdown.log");
    overrides.insert(overrides.end(), opts.Env.begin(), opts.Env.end());
    std::vector<std::string> envStore = EnvironmentWith(overrides);

    std::vector<char*> argv, envp;
    // argv and envp point into argStore and envStore, which must stay alive and unchanged until
    // execve.
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = inst.Root + "/cwd";

    int report[2];
    // The report pipe lets the parent tell a failed exec from a successful one.
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(outFd);
        close(errFd);
        close(nullFd);
        return FixtureStartFailed;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int err = 0;
        // In the child, only dup2, chdir, execve, write and _exit run after fork, and all are
        // async-signal-safe. A failure's errno goes to the pipe, then the child exits 127.
        if (dup2(nullFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            err = errno;
        if (err == 0) {
            execve(execPath.c_str(), argv.data(), envp.data());
            err = errno;
        }
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    // The parent must drop its write end, or the read below would never see end of file after a
    // successful exec.
    close(report[1]);
    close(outFd);
    close(errFd);
    close(nullFd);
    if (pid < 0) {
        close(report[0]);
        return FixtureStartFailed;
    }
    // The report pipe closes on a successful exec; a byte means it failed.
    int childErr = 0;
    ssize_t n;
    // Reading 0 bytes means the pipe closed on exec, which is a successful start. A positive count
    // carries the child's errno, and the child has exited, so it is reaped here. A read error
    // other than EINTR falls through as a start.
    do {
        n = read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    proc.Pid = pid;
    if (n > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        proc.Exited = true;
        proc.WaitStatus = status;
        return FixtureStartFailed;
    }
    return FixtureOk;
}

bool MonitorRunning(MonitorProcess& proc) {
    if (proc.Pid <= 0 || proc.Exited) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. Only a return equal to Pid reaps it and stores the
    // status, and any other result, an error included, counts as still running.
    pid_t r = waitpid(proc.Pid, &status, WNOHANG);
    if (r == proc.Pid) {
        proc.Exited = true;
        proc.WaitStatus = status;
        return false;
    }
    return true;
}

bool WaitMonitorExit(MonitorProcess& proc, int timeoutMs) {
    if (proc.Pid <= 0) return false;
    // Returns false at once for a process never started. Otherwise it polls MonitorRunning, which
    // reaps the child when it ends.
    return WaitFor([&] { return !MonitorRunning(proc); }, timeoutMs, 10);
}

int StopMonitor(MonitorProcess& proc, int timeoutMs) {
    // pid 0, -1 and 1 would signal groups or init: never.
    if (proc.Pid <= 1) return FixtureBadArgument;
    // A child that has already ended is reaped by MonitorRunning and is not signalled.
    if (!MonitorRunning(proc)) return FixtureOk;
    kill(proc.Pid, SIGTERM);
    if (WaitMonitorExit(proc, timeoutMs)) return FixtureOk;
    // SIGKILL cannot be caught, so the blocking waitpid below returns once the child dies.
    kill(proc.Pid, SIGKILL);
    int status = 0;
    while (waitpid(proc.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    proc.Exited = true;
    proc.WaitStatus = status;
    return FixtureOk;
}

int MonitorExitCode(const MonitorProcess& proc) {
    // Also -1 for a death by signal, such as an unhandled SIGTERM or StopMonitor's SIGKILL.
    if (!proc.Exited || !WIFEXITED(proc.WaitStatus)) return -1;
    return WEXITSTATUS(proc.WaitStatus);
}

// Reads the files the child's stdout and stderr go to; this works while the child still runs.
std::string MonitorStdout(const MonitorProcess& proc) { return ReadFileText(proc.StdoutPath); }

std::string MonitorStderr(const MonitorProcess& proc) { return ReadFileText(proc.StderrPath); }

}  // namespace kvx::test
