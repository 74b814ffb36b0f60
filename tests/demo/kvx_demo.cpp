// The demo: a controller monitor in a fresh demo installation on a private
// test host (run under kvx-isolate), its UPS a simulated ASCII-protocol UPS
// on a pseudo-terminal (the ascii_ups_sim program, whose "[UPS]" lines show
// what the monitor sends it). The demo logs in like a console, shows what
// the monitor answers (system information, the UPS's identity and
// measurements), prints the monitor's events as they happen, and then has
// the simulator fail utility power with the battery running low, so the
// countdown runs to the (recorded) system shutdown and the UPS is told to
// switch its output off. It ends by itself within about two minutes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor/alert_defaults.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "wire/alarm_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

// The access code used for every login, for the monitor's configuration and, turned into bytes by
// MakeAccessCode, for the unload request at the end.
constexpr const char* kAccessCode = "demo";
// Goes into WinkTime: a utility failure counts as a power failure only after 5 s, which is why the
// first watch after "fail" waits kWinkSeconds + 6 = 11 s.
constexpr int kWinkSeconds = 5;
// CountdownTime, in minutes: the time from a counted power failure to the system shutdown, before
// a low battery cuts it short.
constexpr int kCountdownMinutes = 2;
// ShutdownLead: the UPS is told to switch its output off this many seconds after the shutdown
// begins, as the closing message says.
constexpr int kLeadSeconds = 20;
// Bounds the Deadline checked by the Watch loops and the wait for the last minute; the other waits
// have their own timeouts.
constexpr int kOverallSeconds = 170;  // the demo never runs longer

// The monitor's text fields need not end in a NUL, so strnlen stops at the field's size: a full
// 8-byte field "ABCDEFGH" gives all 8 characters and reads nothing beyond.
std::string Text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

void ShowSystemInfo(const SystemInfo& si) {
    std::printf("  node name        %s\n", Text(si.NodeName, sizeof si.NodeName).c_str());
    std::printf("  system           %s\n", Text(si.OsText, sizeof si.OsText).c_str());
    std::printf("  software         %s\n", Text(si.SoftwareText, sizeof si.SoftwareText).c_str());
    // A role of 1 means group controller, as the printed line says; other values are shown as bare
    // numbers.
    std::printf("  role             %u (1 = group controller)\n", si.NodeRole);
    // Only a UDP answer has an interface whose address it names.
    const std::string address = Text(si.NetworkAddressText, sizeof si.NetworkAddressText);
    std::printf("  answering address %s port %s\n",
                address.empty() ? "(none: asked through the local socket /tmp/s.kvx)"
                                : address.c_str(),
                Text(si.PortText, sizeof si.PortText).c_str());
    std::printf("  group            %s\n",
                Text(si.GroupNameField, sizeof si.GroupNameField).c_str());
    std::printf("  authorised       %u\n", si.AuthorisedFlag);
    std::printf("  UPS class        %u (%s)\n", si.UpsClass, UpsClassMeaning(si.UpsClass));
    std::printf("  supported types ");
    // Prints the index of each nonzero entry among the first 255, i.e. each request type the
    // monitor reports as usable.
    for (int t = 0; t < 255; ++t)
        if (si.SupportedTypes[t]) std::printf(" %d", t);
    std::printf("\n");
}

// Indexed by the output block's mode reading; ShowMeasurements uses it only when that reading is
// present and between 0 and 4.
const char* const kModes[5] = {"on line", "on battery", "on bypass", "boost", "buck"};
// Indexed by the battery's charge-state reading, used only when it is present and between 0 and 6.
const char* const kChargeStates[7] = {"charging", "discharging", "floating", "resting",
                                      "charging", "discharging", "floating"};

// Readings come in hundredths: 23000 gives "230.00", 5 gives "0.05" and -1234 gives "-12.34"; the
// sign is written apart so the fraction never shows a minus.
std::string Hundredths(std::int32_t v) {
    char t[32];
    std::snprintf(t, sizeof t, "%s%d.%02d", v < 0 ? "-" : "", std::abs(v) / 100, std::abs(v) % 100);
    return t;
}

// Holds the demo's shared state: the installation, the monitor process, the local socket every
// request goes through, the simulator and its control file, and what has been printed of the event
// ring. Deadline is fixed when the Demo is constructed.
struct Demo {
    Installation Inst;
    MonitorProcess Monitor;
    ClientSocket Sock;
    pid_t SimPid = -1;
    std::string ControlPath;
    // The change counter at the last look; -1 means no look yet.
    int LastEventCounter = -1;
    // ShownSince searches this from a mark, so main can tell whether an awaited line appeared
    // after a given step.
    std::vector<std::string> Printed;  // every event line shown so far
    std::chrono::steady_clock::time_point Deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kOverallSeconds);

    // True only when the exchange completes within 5000 and the monitor answers StatusOk; callers
    // then copy the payload into the matching record.
    bool Ask(std::uint8_t type, Received& a, const void* payload = nullptr, std::size_t size = 0) {
        return Exchange(Sock, LocalEndpoint(), type, payload, size, a, 5000) &&
               a.Status == StatusOk;
    }

    bool TimeLeft() const { return std::chrono::steady_clock::now() < Deadline; }

    // Echoes the command, then appends it as one line to the control file whose path the simulator
    // was started with; if the file cannot be opened, the command is dropped.
    void Simulator(const char* command) {
        std::printf("\n>>> simulator: %s\n", command);
        std::fflush(stdout);
        FILE* f = std::fopen(ControlPath.c_str(), "a");
        if (f) {
            std::fprintf(f, "%s\n", command);
            std::fclose(f);
        }
    }

    // New lines of the monitor's event ring since the last look.
    void PrintNewEvents() {
        // The counter and the lines come in two answers: take them only when
        // no line was added in between.
        ChangeCounters counters{};
        // Each attempt reads counters, lines, counters. If both counter records are equal, the
        // lines belong to the later one. After six unequal attempts, or any failed request,
        // nothing is printed and LastEventCounter is left unchanged.
        EventLines ring{};
        for (int attempt = 0;; ++attempt) {
            Received before, l, after;
            if (!Ask(MsgGetCounters, before) || !Ask(MsgGetEventLines, l) ||
                !Ask(MsgGetCounters, after))
                return;
            std::memcpy(&counters, after.Payload.data(), sizeof counters);
            std::memcpy(&ring, l.Payload.data(), sizeof ring);
            if (std::memcmp(before.Payload.data(), after.Payload.data(), sizeof counters) == 0)
                break;
            if (attempt == 5) return;
        }
        // The lines added since the last look: counter 7 then 10 gives 3, so the last 3 slots of
        // the ring, its newest, are printed. More than EventLineCount new lines are capped, and
        // the older ones are never shown.
        const int now = counters.EventLineChanges;
        int fresh = LastEventCounter < 0 ? now : now - LastEventCounter;
        LastEventCounter = now;
        if (fresh > EventLineCount) fresh = EventLineCount;
        for (int i = EventLineCount - fresh; i < EventLineCount; ++i) {
            // Forces an end on each line before it is printed or stored.
            ring.Lines[i][EventLineSize - 1] = '\0';
            // Empty slots are skipped, as in a ring not yet filled.
            if (!ring.Lines[i][0]) continue;
            std::printf("  event: %s\n", ring.Lines[i]);
            Printed.emplace_back(ring.Lines[i]);
        }
        std::fflush(stdout);
    }

    // Watches the events for `seconds`, or until `done` says so.
    template <typename F>
    bool Watch(int seconds, F done) {
        // Polls the events every 250 ms until `seconds` pass, the overall deadline passes or
        // `done` holds. A last look and a last check of `done` follow, so the result reflects the
        // state at return.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end && TimeLeft()) {
            PrintNewEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        PrintNewEvents();
        return done();
    }
    void Watch(int seconds) {
        Watch(seconds, [] { return false; });
    }

    // Each identity field is printed only when its Has flag is set, else "-". A fresh message 0
    // then gives the UPS class and which of a fixed list of request types the monitor supports.
    void ShowIdentity() {
        Received a;
        if (!Ask(MsgGetUpsIdentity, a)) return;
        UpsIdentity id;
        std::memcpy(&id, a.Payload.data(), sizeof id);
        std::printf("\nThe UPS (message 1):\n");
        std::printf("  UPS Model:  %s\n",
                    id.HasModel ? Text(id.ModelText, sizeof id.ModelText).c_str() : "-");
        std::printf("  Serial #:   %s\n",
                    id.HasSerial ? Text(id.SerialNumber, sizeof id.SerialNumber).c_str() : "-");
        std::printf("  Part #:     %s\n",
                    id.HasPartNumber ? Text(id.PartNumber, sizeof id.PartNumber).c_str() : "-");
        std::printf("  Revision:   %s\n",
                    id.HasRevision ? Text(id.RevisionText, sizeof id.RevisionText).c_str() : "-");
        Received info;
        if (Login(Sock, LocalEndpoint(), kAccessCode, info)) {
            const SystemInfo si = SystemInfoOf(info);
            std::printf("  class:      %u (%s)\n", si.UpsClass, UpsClassMeaning(si.UpsClass));
            std::printf("  requests the UPS's command list makes available:");
            for (int t : {4, 5, 6, 11, 12, 13, 14, 27, 28, 29, 30, 31, 33, 68, 98, 99})
                if (si.SupportedTypes[t]) std::printf(" %d", t);
            std::printf("\n");
        }
    }

    // Nothing is printed unless all four requests succeed. Values are read at fixed indices of
    // each block in hundredths. Battery reading 6 is printed as minutes and seconds by dividing by
    // 100: 1230 shows "12 min 30 s".
    void ShowMeasurements(const char* title) {
        Received o, i, b, al;
        if (!Ask(MsgGetOutputData, o) || !Ask(MsgGetInputData, i) || !Ask(MsgGetBatteryData, b) ||
            !Ask(MsgAlarmTable, al))
            return;
        StatusBlock out, in, bat;
        std::memcpy(&out, o.Payload.data(), sizeof out);
        std::memcpy(&in, i.Payload.data(), sizeof in);
        std::memcpy(&bat, b.Payload.data(), sizeof bat);
        AlarmTable alarms;
        std::memcpy(&alarms, al.Payload.data(), sizeof alarms);
        std::printf("\n%s (messages 4, 5, 6 and 2):\n", title);
        const int mode = out.Reading[OutIdxMode];
        std::printf("  output   %s V  %s Hz  %s A  (nominal %s V)  %s\n",
                    Hundredths(out.Reading[3]).c_str(), Hundredths(out.Reading[28]).c_str(),
                    Hundredths(out.Reading[11]).c_str(), Hundredths(out.Reading[0]).c_str(),
                    out.ValuePresent[OutIdxMode] && mode >= 0 && mode < 5 ? kModes[mode] : "");
        std::printf("  input    %s V  %s A  (limits %s to %s V)\n",
                    Hundredths(in.Reading[3]).c_str(), Hundredths(in.Reading[11]).c_str(),
                    Hundredths(in.Reading[2]).c_str(), Hundredths(in.Reading[1]).c_str());
        const int charge = bat.Reading[BatIdxChargeState];
        std::printf("  battery  %s V  %s A  charge %s %%  run time %d min %02d s  %s\n",
                    Hundredths(bat.Reading[3]).c_str(), Hundredths(bat.Reading[7]).c_str(),
                    Hundredths(bat.Reading[8]).c_str(), bat.Reading[6] / 100, bat.Reading[6] % 100,
                    bat.ValuePresent[BatIdxChargeState] && charge >= 0 && charge < 7
                        ? kChargeStates[charge]
                        : "");
        // Alarms that are off or whose link state is unknown are left out; anything else not
        // critical is labelled a warning.
        bool any = false;
        for (int n = 0; n < AlarmCount; ++n) {
            const std::uint8_t s = alarms.AlarmState[n];
            if (s == SeverityOff || s == SeverityLinkUnknown) continue;
            char text[64];
            AlarmSetText(n, text, sizeof text);
            std::printf("  alarm %2d %-9s %s\n", n, s == SeverityCritical ? "critical" : "warning",
                        text);
            any = true;
        }
        if (!any) std::printf("  alarms   none: Operation normal.\n");
        std::fflush(stdout);
    }

    // Whether an event line shown since `mark` (a size of Printed) holds
    // the text.
    bool ShownSince(std::size_t mark, const char* needle) const {
        for (std::size_t i = mark; i < Printed.size(); ++i)
            if (Printed[i].find(needle) != std::string::npos) return true;
        return false;
    }

    // False also when the counters cannot be read, so a lost answer only delays the next check.
    bool ShutdownBegun() {
        Received c;
        if (!Ask(MsgGetCounters, c)) return false;
        ChangeCounters counters;
        std::memcpy(&counters, c.Payload.data(), sizeof counters);
        return counters.ShutdownBegun != 0;
    }
};

// The parent gets the child's pid, or -1 if fork fails. The child reads /dev/null as input and
// keeps the demo's output, so its "[UPS]" lines interleave with the demo's. An exec failure ends
// the child with 127.
pid_t StartSimulator(const std::string& program, const std::string& pathFile,
                     const std::string& control) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    execl(program.c_str(), program.c_str(), "--path-file", pathFile.c_str(), "--control",
          control.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// First asks the simulator to quit through the control file and waits up to 30 × 100 ms = 3 s for
// it to exit. Only then does it send SIGTERM and wait without a limit.
void StopSim(Demo& d) {
    if (d.SimPid <= 0) return;
    d.Simulator("quit");
    for (int i = 0; i < 30; ++i) {
        if (waitpid(d.SimPid, nullptr, WNOHANG) == d.SimPid) {
            d.SimPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(d.SimPid, SIGTERM);
    waitpid(d.SimPid, nullptr, 0);
    d.SimPid = -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: kvx_demo <Kvxc binary> <default alert files directory> [<ascii_ups_sim>]\n");
        return 2;
    }
    // The directory must hold alert.cfg, custom.cfg and alert.def, all copied into the
    // installation below.
    const std::string alerts = argv[2];
    // The simulator writes to the same output: keep the lines in order.
    setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef KVX_ASCII_SIM
    // The simulator program comes from the third argument, else from the path built in.
    std::string simProgram = argc > 3 ? argv[3] : KVX_ASCII_SIM;
#else
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: kvx_demo <Kvxc binary> <default alert files directory> <ascii_ups_sim>\n");
        return 2;
    }
    std::string simProgram = argv[3];
#endif
    Demo d;
    // mkdtemp replaces the XXXXXX; the port file and the control file live in this directory.
    char simDir[] = "/tmp/kvx-demo-upsXXXXXX";
    if (!mkdtemp(simDir)) return 1;
    const std::string pathFile = std::string(simDir) + "/port";
    d.ControlPath = std::string(simDir) + "/control";
    // The control file exists, empty, before the simulator is started with its path, so its first
    // commands come only from the demo's appends.
    WriteFileText(d.ControlPath, "");
    d.SimPid = StartSimulator(simProgram, pathFile, d.ControlPath);
    // The simulator writes its pseudo-terminal's path into the port file; up to 5000 is allowed
    // for that file to appear.
    if (d.SimPid < 0 || !WaitFor([&] { return PathExists(pathFile); }, 5000)) {
        std::fprintf(stderr, "the UPS simulator did not start\n");
        StopSim(d);
        return 1;
    }
    // Trailing newlines are dropped so the path fits PortName exactly.
    std::string port = ReadFileText(pathFile);
    while (!port.empty() && port.back() == '\n') port.pop_back();

    InstallSpec spec;
    spec.Config = DefaultConfig(kAccessCode);
    spec.Config.UpsType = 0;  // ASCII command protocol
    std::snprintf(spec.Config.PortName, sizeof spec.Config.PortName, "%s", port.c_str());
    spec.Config.WinkTime = kWinkSeconds;
    spec.Config.CountdownTime = kCountdownMinutes;
    spec.Config.ShutdownLead = kLeadSeconds;
    // With 20 ms units, 10 units give 200 ms for the first byte of a reply and 3 units give 60 ms
    // between bytes.
    spec.Config.ReplyUnitMs = 20;  // short reply windows: 200 ms for the first byte
    spec.Config.ReplyFirstUnits = 10;
    spec.Config.ReplyGapUnits = 3;
    spec.AlertTableFrom = alerts + "/alert.cfg";
    spec.CustomTextsFrom = alerts + "/custom.cfg";
    // The installation counts as made only if alert.def could also be copied in.
    if (CreateInstallation(spec, d.Inst) != FixtureOk ||
        CopyIntoInstallation(d.Inst, "alert.def", alerts + "/alert.def") != FixtureOk) {
        std::fprintf(stderr, "cannot create the demo installation\n");
        StopSim(d);
        return 1;
    }
    std::printf("Demo installation: %s (UPS port %s)\n", d.Inst.Dir.c_str(), port.c_str());

    StartOptions opts;
    opts.Binary = argv[1];
    opts.Args = {"-poll", "2"};
    // "-poll 2" is passed to the monitor as given.
    const int started = StartMonitor(d.Inst, opts, d.Monitor);
    if (started != FixtureOk) {
        std::fprintf(stderr, "cannot start the monitor (%d)\n", started);
        StopSim(d);
        return 1;
    }
    std::printf("Monitor started, pid %d in its private test host\n",
                static_cast<int>(d.Monitor.Pid));

    if (OpenLocalSocket(d.Sock) != 0) return 1;
    Received answer;
    // Login sends message 0; its answer is the system information printed next.
    if (!WaitMonitorReady(d.Monitor, kAccessCode) ||
        !Login(d.Sock, LocalEndpoint(), kAccessCode, answer)) {
        std::fprintf(stderr, "no answer to message 0\n%s", MonitorStderr(d.Monitor).c_str());
        StopSim(d);
        return 1;
    }
    std::printf("\nAnswer to message 0 (system information), status %u:\n", answer.Status);
    ShowSystemInfo(SystemInfoOf(answer));
    // The same over UDP at the test host's address names that address.
    const char* host = std::getenv("KVX_ISOLATE_ADDR");
    ClientSocket udp;
    Received viaUdp;
    if (host && OpenUdpSocket(udp) == 0 &&
        Login(udp, UdpEndpoint(host, KvxPort), kAccessCode, viaUdp, 3000)) {
        const SystemInfo si = SystemInfoOf(viaUdp);
        std::printf("Asked over UDP at %s: answering address %s port %s\n", host,
                    Text(si.NetworkAddressText, sizeof si.NetworkAddressText).c_str(),
                    Text(si.PortText, sizeof si.PortText).c_str());
    }

    Received timing;
    // Uses Exchange rather than Ask, so the answer's status is not checked. The payload starts
    // with two 16-bit values, wink seconds then countdown minutes, copied in host byte order.
    if (Exchange(d.Sock, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, timing)) {
        std::uint16_t wink, countdown;
        std::memcpy(&wink, timing.Payload.data(), 2);
        std::memcpy(&countdown, timing.Payload.data() + 2, 2);
        std::printf("\nShutdown timing: a power failure counts after %u s, shutdown after %u min\n",
                    wink, countdown);
    }

    // The monitor identifies the UPS in its first passes.
    WaitFor(
        [&] {
            Received a;
            if (!Login(d.Sock, LocalEndpoint(), kAccessCode, a, 1000)) return false;
            // The UPS counts as identified once the class is neither unknown nor without link.
            // WaitFor checks every 200 for up to 15000, and the demo goes on even if it never
            // happens.
            const std::uint8_t c = SystemInfoOf(a).UpsClass;
            return c != UpsClassUnknown && c != UpsClassNoLink;
        },
        15000, 200);
    d.ShowIdentity();
    d.ShowMeasurements("Measurements");
    std::printf("\nEvents so far:\n");
    // From 0, every line counted since the monitor started is fresh, up to the ring's size.
    d.LastEventCounter = 0;
    d.PrintNewEvents();

    // The power fails: the alarm counts after the notification delay and
    // the countdown starts; then the battery runs low and the countdown is
    // cut to its last minute.
    std::size_t mark = d.Printed.size();
    d.Simulator("fail");
    // Waits up to 11 s for a new event line containing "shuts down in", the countdown's start.
    d.Watch(kWinkSeconds + 6, [&] { return d.ShownSince(mark, "shuts down in"); });
    d.ShowMeasurements("On battery");
    d.Watch(3);
    mark = d.Printed.size();
    d.Simulator("lowbatt");
    // After the low-battery command, waits up to 6 s for a new line naming "1 minute", the
    // shortened countdown.
    d.Watch(6, [&] { return d.ShownSince(mark, "1 minute"); });
    std::printf("\nWaiting for the countdown's last minute to pass...\n");
    std::fflush(stdout);
    const auto lastMinute = std::chrono::steady_clock::now();
    bool begun = false;
    // Ten-second watches until the monitor reports the shutdown begun or the overall deadline
    // passes, with the elapsed time printed after each one that ends without it.
    while (d.TimeLeft() && !begun) {
        begun = d.Watch(10, [&] { return d.ShutdownBegun(); });
        const long waited = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                  std::chrono::steady_clock::now() - lastMinute)
                                                  .count());
        if (!begun) std::printf("  ... %ld s into the last minute\n", waited);
        std::fflush(stdout);
    }
    // The site's shutdown script (a recorder here) and the UPS's switch-off order.
    const bool script = WaitFor([&] { return !RecordedCalls(d.Inst, "shutdown").empty(); }, 10000);
    d.Watch(3);
    std::printf("\nSystem shutdown %s; kvx.shutdown %s (a recorder: nothing was shut down).\n",
                begun ? "begun" : "not begun in time", script ? "ran" : "did not run");
    std::printf(
        "The UPS was told to switch off %d s (the shutdown lead) later: see the [UPS] lines.\n",
        kLeadSeconds);
    // Asks the simulator to print its state; the half second lets that output arrive before the
    // unload lines.
    d.Simulator("status");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, kAccessCode);
    Received unload;
    // Unloading needs the access code bytes; the answer's status is printed whatever it is.
    Exchange(d.Sock, LocalEndpoint(), MsgUnloadMonitor, code, sizeof code, unload);
    std::printf("\nUnload (message 34) answered with status %u%s\n", unload.Status,
                unload.Status == StatusOk ? " (0: done, the monitor stops)" : "");
    if (WaitMonitorExit(d.Monitor, 5000)) {
        const int status = MonitorExitCode(d.Monitor);
        // Exit status 1 is the monitor's normal end after an unload, as the printed text explains.
        std::printf("Monitor ended with exit status %d%s\n", status,
                    status == 1 ? " (1: its normal end after an unload; a monitor that cannot "
                                  "start ends with 2)"
                                : "");
    }
    StopSim(d);
    return 0;
}
