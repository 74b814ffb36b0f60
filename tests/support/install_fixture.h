// Test installations of the monitor: a fresh directory with kvx.cfg,
// kvx.grp, kvx.mfg, optional alert files and the recorders that stand in for
// kvx.shutdown, kvx.email and kvx.broadcast; and starting and stopping a
// monitor binary in it.
//
// StartMonitor refuses to start anything unless
//   - the test runs inside kvx-isolate (see InsideIsolation), and
//   - the installation's "<program>.shutdown" is the harness recorder, is
//     executable and exits 0 on a dry check (see CheckShutdownScript),
// so a monitor started by a test can never reach the real system shutdown.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "wire/config_records.h"
#include "wire/install_records.h"
#include "wire/log_records.h"

namespace kvx::test {

enum FixtureResult : int {
    FixtureOk = 0,
    FixtureNotIsolated = 1,       // not inside kvx-isolate: nothing started
    FixtureNoShutdownScript = 2,  // kvx.shutdown missing, foreign, not executable or failing
    FixtureIoError = 3,
    FixtureStartFailed = 4,  // fork or exec failed
    FixtureBadArgument = 5,
};

// kvx.cfg as a first test installation has it: no UPS link (type 6), wink
// 30 s, countdown 5 min, shutdown lead 90 s, no battery test, data log off,
// log kept 30 days, reply timing 100 ms units / 20 first / 10 gap, no port.
ConfigRecord DefaultConfig(const char* accessCode = "");
void SetAccessCode(ConfigRecord& cfg, const char* text);  // scrambled
std::string AccessCodeText(const ConfigRecord& cfg);      // unscrambled
// kvx.grp of a group controller: role 1 and the group name.
GroupFile DefaultGroupFile(const char* groupName = "Lab");
// kvx.mfg with both names scrambled over their fields.
ManufacturerRecord MakeManufacturer(const char* maker, const char* model);

struct InstallSpec {
    ConfigRecord Config = DefaultConfig();
    bool WriteGroup = true;
    GroupFile Group = DefaultGroupFile();
    bool WriteMaker = true;
    std::string Maker = "Keelvolt";
    std::string Model = "KV 1500";
    // alert.cfg and custom.cfg: the bytes given, else a copy of the file
    // named, else none.
    std::vector<std::uint8_t> AlertTable;
    std::string AlertTableFrom;
    std::vector<std::uint8_t> CustomTexts;
    std::string CustomTextsFrom;
    bool InstallRecorders = true;
    // The directory the installation is made in, as the test sees it, and
    // the same directory as the monitor sees it (differs only for a peer
    // host: "/tmp/peer-beta" here is "/tmp" there). Empty: same as BaseDir.
    std::string BaseDir = "/tmp";
    std::string ProgramBaseDir;
};

struct Installation {
    std::string Root;         // <BaseDir>/kvxi-XXXXXX: inst/, cwd/ and run outputs
    std::string Dir;          // <Root>/inst, the installation directory
    std::string ProgramDir;   // Dir as the monitor sees it
    std::string ProgramRoot;  // Root as the monitor sees it
    int Starts = 0;
};

// "<Dir>/<name>".
std::string InstallPath(const Installation& inst, const std::string& name);

int CreateInstallation(const InstallSpec& spec, Installation& out);
int WriteConfig(const Installation& inst, const ConfigRecord& cfg);
int ReadConfig(const Installation& inst, ConfigRecord& cfg);
int WriteGroupFile(const Installation& inst, const GroupFile& group);
int WriteManufacturer(const Installation& inst, const char* maker, const char* model);
int WriteInstallFile(const Installation& inst, const std::string& name, const void* data,
                     std::size_t size);
int CopyIntoInstallation(const Installation& inst, const std::string& name,
                         const std::string& source);

// kvx.shutdown, kvx.email and kvx.broadcast: copies of tests/tools/record-call.
int InstallRecorders(const Installation& inst);
// Exit status of a recorder's later calls ("kvx.shutdown": the script's).
int SetRecorderStatus(const Installation& inst, const std::string& name, int status);
// Real seconds a recorder's later calls wait after recording, before they
// exit (a site's script that takes its time); 0 to 9999.999.
int SetRecorderDelay(const Installation& inst, const std::string& name, double seconds);

// One call as a recorder logged it.
struct RecordedCall {
    std::string Program;  // its $0
    std::vector<std::string> Args;
};
// Parses a recorder's log; false when the file is missing or malformed.
bool ReadRecordedCalls(const std::string& path, std::vector<RecordedCall>& out);
// The calls of "<Dir>/record.<suffix>" ("shutdown", "email", "broadcast");
// none when the file does not exist.
std::vector<RecordedCall> RecordedCalls(const Installation& inst, const std::string& suffix);
// Lines of the system-shutdown recorder of monitors started in `inst`
// ("system", "fallback").
std::vector<std::string> SystemShutdownLines(const Installation& inst);
std::string SystemShutdownRecordPath(const Installation& inst);
// kvx.log's whole records (a torn tail left out); none when it cannot be read.
std::vector<PowerLogRecord> PowerLogRecords(const Installation& inst);
// The data log's day file of `t` ("MMDDYYYY.VLG"), as a monitor running
// with TZ=UTC names it.
std::string DataLogDayFile(std::time_t t);

// True only inside kvx-isolate: KVX_ISOLATE=1, KVX_ISOLATE_PIDNS naming this
// process's PID namespace, PID 1 being the runner ("kvx-isolate --inner")
// and not systemd or init, and /sbin/shutdown reading as the recorder.
bool InsideIsolation(std::string* why = nullptr);
// 0 when "<Dir>/<program>.shutdown" is an executable copy of the harness
// recorder and its dry check exits 0; else FixtureNoShutdownScript.
int CheckShutdownScript(const Installation& inst, const std::string& program = "kvx",
                        std::string* why = nullptr);

// A build product by its path below the build tree, e.g.
// BuiltProgram("monitor/builds/Kvxc").
std::string BuiltProgram(const std::string& relativePath);

struct StartOptions {
    std::string Binary;  // copied to <Dir>/<ProgramName>; empty: use what is there
    std::string ProgramName = "kvx";
    std::vector<std::string> Args;  // options after argv[0]
    std::vector<std::string> Env;   // extra or replaced "NAME=value"
    // Runs the program through this command (e.g. kvx-peer-host exec beta);
    // argv[0] still is the program path as the monitor sees it.
    std::vector<std::string> Launcher;
};

// A started monitor. Stops it (SIGTERM, then SIGKILL) when it goes out of
// scope, so a failing test leaves nothing running.
struct MonitorProcess {
    pid_t Pid = -1;
    bool Exited = false;
    int WaitStatus = 0;
    std::string StdoutPath;
    std::string StderrPath;

    MonitorProcess() = default;
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;
    MonitorProcess(MonitorProcess&& other) noexcept;
    MonitorProcess& operator=(MonitorProcess&& other) noexcept;
};

// Starts the program with argv[0] = "<ProgramDir>/<ProgramName>", stdin
// from /dev/null, stdout and stderr into files under Root, working
// directory <Root>/cwd, and KVX_SHUTDOWN_RECORD pointing into Root.
int StartMonitor(Installation& inst, const StartOptions& opts, MonitorProcess& proc);
// True while the process has not ended (reaps it when it has).
bool MonitorRunning(MonitorProcess& proc);
// Waits up to timeoutMs for the process to end on its own; true when it has.
bool WaitMonitorExit(MonitorProcess& proc, int timeoutMs);
// SIGTERM, up to timeoutMs, then SIGKILL; always reaps. Only ever signals
// the pid StartMonitor returned.
int StopMonitor(MonitorProcess& proc, int timeoutMs = 20000);
// Exit status of an ended process; -1 while running or when killed by a signal.
int MonitorExitCode(const MonitorProcess& proc);
std::string MonitorStdout(const MonitorProcess& proc);
std::string MonitorStderr(const MonitorProcess& proc);

}  // namespace kvx::test
