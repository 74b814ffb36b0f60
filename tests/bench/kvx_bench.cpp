// How quickly a monitor answers its consoles, and what it costs when idle.
// A measuring program, not a test: it prints figures and judges nothing.
//
// Run it inside kvx-isolate (it starts monitors, binds the fixed socket
// names and ports and attaches a simulated UPS):
//
//   tests/harness/kvx-isolate --bind BUILD -- BUILD/tests/bench/kvx_bench [options] [MONITOR...]
//
// MONITOR: monitor programs to measure one after the other in the same run
// (default: this build's Kvxc); give an older build's Kvxc first to compare.
// Options:
//   --idle-seconds S   length of each idle sample (default 10)
//   --requests N       requests of the one-console round trip (default 2000)
//   --seconds S        length of each answers-per-second run (default 2)
//   --no-ups           leave out the part with the simulated ASCII UPS
//   --idle-only        only the idle samples
//   --links            also the consoles' waits while the UPS link works,
//                      fails and comes back, and how soon a binary UPS's
//                      failure is seen (about 3 minutes)
//   --dead-lines       also the time from a UPS's line going dead to its
//                      event (part of --links; about 2 minutes alone)
//   --shutdown         also the time from a power failure to the site's
//                      shutdown script, ASCII and binary (about 4 minutes)
//
// For every monitor it prints:
//   idle:        CPU time, wake-ups (context switches) a second and resident
//                memory of a monitor with no UPS link over the idle sample;
//   round trip:  p50/p99/max of a request answered at once (9, shutdown
//                timing) for one logged-in console asking one after another, over the
//                local socket and over UDP;
//   answers/s:   the same request from 1, 10 and 30 consoles at once, and
//                from as many logged in (each request with its cookie);
//   alert table: reading the whole alert table of the node as the graphical
//                console does (count, every definition, the texts, pager
//                records and recipients the definitions call for, the user
//                list, the UPS port), over UDP;
//   UPS:         with the simulated ASCII UPS on the default reply timing,
//                the time to the first answer, to the option read offered
//                (message 0 lists request 98: the UPS's commands are known)
//                and to the model known (message 1 answers it),
//                the round trip of a UPS option read (a queued sub-frame
//                exchange) and, meanwhile, of request 9 from another
//                console (status polls are held off with "-poll 3600", so
//                only sub-frame exchanges hold the loop); then the idle
//                sample again with the UPS attached.
//   links:       the longest wait of a local and of a UDP console asking
//                request 9 every 100 ms while the monitor polls an ASCII UPS
//                (text replies, "-poll 1"), a healthy binary UPS, one that
//                answers 0.8 s late, one whose link is cut and restored, and
//                a dead one; and, with "-poll 2", the time from a binary
//                UPS's power failure to its event, no console asking, and
//                from a line going dead to its event (ASCII UPS announcing
//                and not, binary UPS).
//   shutdown:    with a 1-minute countdown and no lead, the time from the
//                failure to the shutdown script, for an ASCII UPS, a binary
//                UPS, and a binary UPS whose link is lost during the failure.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"
#include "tests/upssim/ascii_sim.h"
#include "tests/upssim/binary_sim.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/message.h"
#include "wire/ups_records.h"

using namespace kvx;
using namespace kvx::test;

namespace {

using Us = std::chrono::microseconds;

struct Options {
    std::vector<std::string> Monitors;
    int IdleSeconds = 10;
    int Requests = 2000;
    double Seconds = 2.0;
    bool Ups = true;
    bool IdleOnly = false;
    bool Links = false;
    bool Shutdown = false;
    bool DeadLines = false;
};

std::string HostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    return a ? a : "10.77.0.1";
}

// --- what /proc tells of a process --------------------------------------------

struct ProcSample {
    double CpuSeconds = 0;
    long long Switches = 0;  // voluntary and involuntary context switches
    long RssKb = 0;
    Clock::time_point At;
};

bool SampleProcess(pid_t pid, ProcSample& s) {
    s.At = Clock::now();
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name may hold blanks: the fields after it follow its ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Field 3 (state) is the first here; utime and stime are fields 14, 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    s.CpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    // Where the kernel keeps it, the time on the CPU in nanoseconds: clock
    // ticks are too coarse for an idle process.
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    if (sched >> ns) s.CpuSeconds = static_cast<double>(ns) / 1e9;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    s.Switches = 0;
    while (std::getline(status, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const long long value = std::atoll(line.c_str() + colon + 1);
        if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
            s.Switches += value;
        if (key == "VmRSS") s.RssKb = static_cast<long>(value);
    }
    return true;
}

void PrintIdle(const char* what, MonitorProcess& proc, int seconds) {
    ProcSample a, b;
    if (!SampleProcess(proc.Pid, a)) {
        std::printf("  %s: /proc not readable\n", what);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!SampleProcess(proc.Pid, b)) return;
    const double span = std::chrono::duration<double>(b.At - a.At).count();
    std::printf("  %s over %.1f s: CPU %.3f ms/s (%.4f %%), %.1f wake-ups/s, resident %ld KiB\n",
                what, span, 1000.0 * (b.CpuSeconds - a.CpuSeconds) / span,
                100.0 * (b.CpuSeconds - a.CpuSeconds) / span,
                static_cast<double>(b.Switches - a.Switches) / span, b.RssKb);
}

// --- a console -------------------------------------------------------------------

// One console socket asking one request after another.
class Console {
public:
    bool Open(bool local) {
        to_ = local ? LocalEndpoint() : UdpEndpoint(HostAddress(), KvxPort);
        return (local ? OpenLocalSocket(sock_) : OpenUdpSocket(sock_, HostAddress())) == 0;
    }
    // Opens and logs in: every request then carries the cookie, as the
    // consoles' do.
    bool OpenLoggedIn(bool local) {
        Received a;
        if (!Open(local) || !Login(sock_, to_, SessionCode, a, 3000)) return false;
        cookie_ = CookieOf(a);
        return cookie_ != 0;
    }

    // Sends the request and waits for the answer of its type; false on time-out.
    bool Ask(std::uint8_t type, const void* payload, std::size_t size, MonitorMsg& answer,
             int timeoutMs = 3000) {
        if (stale_) Drain();
        MonitorMsg msg = MakeRequest(type, payload, size);
        if (cookie_ != 0 && type != MsgSystemInfo) PutCookie(msg, cookie_);
        if (SendMsgAsIs(sock_, to_, msg) != 0) return false;
        const Clock::time_point deadline = DeadlineIn(timeoutMs);
        for (;;) {
            pollfd p = {sock_.Fd, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0) {
                stale_ = true;
                return false;
            }
            const ssize_t n = recv(sock_.Fd, &answer, sizeof answer, 0);
            if (n >= 3 && answer.Mark == MsgMark && answer.Type == type) return true;
        }
    }

    bool Ask(std::uint8_t type, MonitorMsg& answer) { return Ask(type, nullptr, 0, answer); }

private:
    void Drain() {
        MonitorMsg junk;
        while (recv(sock_.Fd, &junk, sizeof junk, MSG_DONTWAIT) > 0) {
        }
        stale_ = false;
    }

    ClientSocket sock_;
    Endpoint to_;
    std::uint32_t cookie_ = 0;
    bool stale_ = false;
};

const char* SocketName(bool local) { return local ? "local" : "UDP"; }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    if (i >= v.size()) i = v.size() - 1;
    return v[i];
}

double MsOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One console, logged in as the consoles are, one request after another,
// for at most `requests` requests or `limitSeconds`.
void RoundTrip(bool local, int requests, double limitSeconds) {
    Console c;
    if (!c.OpenLoggedIn(local)) {
        std::printf("  round trip %s: no socket\n", SocketName(local));
        return;
    }
    std::vector<double> ms;
    int lost = 0;
    const Clock::time_point end =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
    MonitorMsg answer;
    for (int i = 0; i < requests && Clock::now() < end; ++i) {
        const Clock::time_point sent = Clock::now();
        if (c.Ask(MsgGetShutdownTiming, answer)) ms.push_back(MsOf(Clock::now() - sent));
        else ++lost;
    }
    double sum = 0;
    for (const double v : ms) sum += v;
    std::printf(
        "  round trip %-5s (type 9, %zu answers, %d lost): mean %.3f ms, p50 %.3f ms, "
        "p99 %.3f ms, max %.3f ms\n",
        SocketName(local), ms.size(), lost, ms.empty() ? 0.0 : sum / static_cast<double>(ms.size()),
        Percentile(ms, 0.5), Percentile(ms, 0.99),
        ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// `consoles` consoles asking request 9 one after another for `seconds`,
// logged in (their requests carry the cookie) or not.
void AnswersPerSecond(bool local, int consoles, double seconds, bool login) {
    std::atomic<long> answers{0};
    std::atomic<long> lost{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < consoles; ++i) {
        threads.emplace_back([&, local] {
            Console c;
            if (!(login ? c.OpenLoggedIn(local) : c.Open(local))) return;
            MonitorMsg answer;
            while (!go) std::this_thread::yield();
            while (!stop) {
                if (c.Ask(MsgGetShutdownTiming, nullptr, 0, answer, 1000)) ++answers;
                else ++lost;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go = true;
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long counted = answers;
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("  answers/s %-5s %2d console%s%s: %8.0f  (%ld lost)\n", SocketName(local),
                consoles, consoles == 1 ? " " : "s", login ? ", logged in" : "",
                static_cast<double>(counted) / span, lost.load());
}

// --- the alert table as the graphical console reads it --------------------------------

template <typename T>
T PayloadOf(const MonitorMsg& m) {
    T t;
    static_assert(sizeof t <= sizeof m.Payload);
    std::memcpy(&t, m.Payload, sizeof t);
    return t;
}

void ReadAlertTable(bool local) {
    Console c;
    if (!c.Open(local)) return;
    int requests = 0;
    bool ok = true;
    MonitorMsg a;
    const auto ask = [&](std::uint8_t type, const void* payload, std::size_t size) {
        ++requests;
        ok = ok && c.Ask(type, payload, size, a) && a.Status == StatusOk;
        return ok;
    };
    const Clock::time_point start = Clock::now();
    int count = 0;
    if (ask(MsgGetAlertCount, nullptr, 0)) count = a.Payload[0] | a.Payload[1] << 8;
    std::vector<AlertDefinition> defs;
    for (int i = 0; ok && i < count; ++i) {
        AlertDefinition d = {};
        d.AlertIndex = static_cast<std::uint16_t>(i);
        if (ask(MsgGetAlert, &d, sizeof d)) defs.push_back(PayloadOf<AlertDefinition>(a));
    }
    bool pagerRead = false;
    for (std::size_t i = 0; ok && i < defs.size(); ++i) {
        const AlertDefinition& d = defs[i];
        const auto index = static_cast<std::uint16_t>(i);
        AlertText t = {};
        t.AlertIndex = index;
        if (d.CommandOn) ask(MsgGetAlertCommand, &t, sizeof t);
        if (d.EmailOn) ask(MsgGetAlertEmail, &t, sizeof t);
        if (d.ModemOn) {
            AlertModemRecord m = {};
            m.AlertIndex = index;
            pagerRead = ask(MsgGetAlertModem, &m, sizeof m) || pagerRead;
        }
        for (int j = 0; ok && j < d.Recipients; ++j) {
            AlertRecipient r = {};
            r.AlertIndex = index;
            r.EntryIndex = static_cast<std::int16_t>(j);
            ask(MsgGetAlertRecipient, &r, sizeof r);
        }
    }
    int users = 0;
    if (ok && ask(MsgGetUserCount, nullptr, 0)) users = a.Payload[0] | a.Payload[1] << 8;
    for (int i = 0; ok && i < users; ++i) {
        const auto index = static_cast<std::uint16_t>(i);
        ask(MsgGetUser, &index, sizeof index);
    }
    if (ok && !pagerRead) ask(MsgGetUpsSettings, nullptr, 0);
    const double ms = MsOf(Clock::now() - start);
    std::printf("  alert table %-5s (%d alerts, %d users, %d requests): %.1f ms%s\n",
                SocketName(local), count, users, requests, ms, ok ? "" : "  -- FAILED");
}

// --- a monitor ---------------------------------------------------------------------------

bool StartIn(const std::string& binary, InstallSpec spec, const std::vector<std::string>& args,
             Installation& inst, MonitorProcess& proc, int readyMs = 15000) {
    spec.AlertTable.clear();
    spec.AlertTableFrom = BuiltProgram("package/alert.cfg");
    spec.CustomTextsFrom = BuiltProgram("package/custom.cfg");
    if (CreateInstallation(spec, inst) != FixtureOk) return false;
    StartOptions opts;
    opts.Binary = binary;
    opts.Args = args;
    if (StartMonitor(inst, opts, proc) != FixtureOk) return false;
    return WaitMonitorReady(proc, SessionCode, readyMs);
}

void MeasureNetwork(const std::string& binary, const Options& o) {
    Installation inst;
    MonitorProcess proc;
    if (!StartIn(binary, SessionSpec(), {}, inst, proc)) {
        std::printf("  cannot start the monitor: %s\n", MonitorStderr(proc).c_str());
        return;
    }
    // Start-up's first passes (user list, first timers) are not idle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    PrintIdle("idle, no UPS", proc, o.IdleSeconds);
    if (o.IdleOnly) return;
    for (const bool local : {true, false}) RoundTrip(local, o.Requests, 30.0);
    for (const bool local : {true, false})
        for (const bool login : {false, true})
            for (const int consoles : {1, 10, 30})
                AnswersPerSecond(local, consoles, o.Seconds, login);
    ReadAlertTable(false);
    StopMonitor(proc);
}

void MeasureUps(const std::string& binary, const Options& o) {
    AsciiUpsProfile profile;
    profile.Commands.push_back("UP??");
    profile.GroupBits = 0x08;      // the option group
    profile.Capability[3] = 0x05;  // options read and written
    AsciiUpsSim sim(profile);
    if (StartAsciiSim(sim) != 0) {
        std::printf("  cannot start the simulated UPS\n");
        return;
    }
    sim.Model.SetOption(5, 2);
    InstallSpec spec = SessionSpec();
    spec.Config.UpsType = 0;
    std::snprintf(spec.Config.PortName, sizeof spec.Config.PortName, "%s",
                  sim.Line.Line.SlavePath.c_str());
    // The shipped reply timing: 100 ms units, 20 for the first byte, 10 of silence.
    spec.Config.ReplyUnitMs = 100;
    spec.Config.ReplyFirstUnits = 20;
    spec.Config.ReplyGapUnits = 10;
    Installation inst;
    MonitorProcess proc;
    const Clock::time_point started = Clock::now();
    // Polls of the status (text replies, which end only after the silence)
    // are kept out of the way: every exchange measured here is a sub-frame.
    if (!StartIn(binary, spec, {"-poll", "3600"}, inst, proc, 30000)) {
        std::printf("  cannot start the monitor: %s\n", MonitorStderr(proc).c_str());
        return;
    }
    const double firstAnswerMs = MsOf(Clock::now() - started);
    Console asker, other;
    if (!asker.Open(true) || !other.Open(true)) return;
    MonitorMsg a;
    // Identified once the option read is offered.
    const bool identified = WaitFor(
        [&] {
            std::uint8_t code[AccessCodeSize];
            MakeAccessCode(code, SessionCode);
            return asker.Ask(MsgSystemInfo, code, sizeof code, a, 3000) &&
                   PayloadOf<SystemInfo>(a).SupportedTypes[MsgGetUpsOption] == 1;
        },
        60000, 200);
    std::printf(
        "  with the ASCII UPS: first answer after %.0f ms, option read offered after %.0f ms",
        firstAnswerMs, MsOf(Clock::now() - started));
    if (!identified) {
        std::printf("\n");
        return;
    }
    // The model the UPS reports, as message 1 answers it.
    const bool modelKnown = WaitFor(
        [&] {
            return asker.Ask(MsgGetUpsIdentity, nullptr, 0, a, 10000) && a.Status == StatusOk &&
                   PayloadOf<UpsIdentity>(a).HasModel && PayloadOf<UpsIdentity>(a).ModelText[0];
        },
        60000, 100);
    std::printf(", model known after %.0f ms%s\n", MsOf(Clock::now() - started),
                modelKnown ? "" : " (never)");
    // The first status poll after the identification is a text exchange:
    // it is over once request 9 is answered again.
    WaitFor(
        [&] {
            for (const AsciiRequest& r : sim.Model.Requests())
                if (r.Bytes.rfind("UPDS", 0) == 0) return true;
            return false;
        },
        10000, 50);
    // Its reply ends after the second of silence; no request waits behind it
    // here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    asker.Ask(MsgGetShutdownTiming, nullptr, 0, a, 5000);

    if (o.IdleOnly) {
        PrintIdle("idle, ASCII UPS", proc, o.IdleSeconds);
        return;
    }
    std::atomic<bool> stop{false};
    std::vector<double> atOnce;
    std::thread background([&] {
        MonitorMsg b;
        while (!stop) {
            const Clock::time_point sent = Clock::now();
            if (other.Ask(MsgGetShutdownTiming, nullptr, 0, b, 5000))
                atOnce.push_back(MsOf(Clock::now() - sent));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<double> option;
    int failed = 0;
    for (int i = 0; i < 20; ++i) {
        std::uint8_t request[4] = {5, 0, 0, 0};
        const Clock::time_point sent = Clock::now();
        if (asker.Ask(MsgGetUpsOption, request, sizeof request, a, 10000) && a.Status == StatusOk)
            option.push_back(MsOf(Clock::now() - sent));
        else ++failed;
    }
    stop = true;
    background.join();
    std::printf(
        "  UPS option read (queued sub-frame, %zu answers, %d failed): p50 %.1f ms, "
        "max %.1f ms\n",
        option.size(), failed, Percentile(option, 0.5),
        option.empty() ? 0.0 : *std::max_element(option.begin(), option.end()));
    std::printf(
        "  meanwhile type 9 from another console (%zu answers): p50 %.3f ms, p99 %.1f ms, "
        "max %.1f ms\n",
        atOnce.size(), Percentile(atOnce, 0.5), Percentile(atOnce, 0.99),
        atOnce.empty() ? 0.0 : *std::max_element(atOnce.begin(), atOnce.end()));
    PrintIdle("idle, ASCII UPS", proc, o.IdleSeconds);
    StopMonitor(proc);
}

// --- consoles while the UPS link works, fails and comes back ---------------------------

// A UPS behind the monitor: the ASCII or the binary simulator on its line.
struct BenchUps {
    std::unique_ptr<AsciiUpsSim> Ascii;
    std::unique_ptr<BinaryUpsSim> Binary;
    UpsSimulator& Line() { return Ascii ? Ascii->Line : Binary->Line; }
};

// Starts the UPS and a monitor on it with the shipped reply timing; true
// once the UPS is identified (its status blocks are offered), else says why.
bool StartOnUps(const std::string& binary, bool ascii, InstallSpec spec,
                const std::vector<std::string>& args, BenchUps& ups, Installation& inst,
                MonitorProcess& proc, bool announces = false) {
    if (ascii) {
        AsciiUpsProfile profile;
        // A UPS that announces nothing: the monitor polls it at the spacing.
        if (!announces)
            profile.Commands.erase(std::find(profile.Commands.begin(), profile.Commands.end(),
                                             "UPEA"));
        ups.Ascii = std::make_unique<AsciiUpsSim>(profile);
        if (StartAsciiSim(*ups.Ascii) != 0) return false;
    } else {
        ups.Binary = std::make_unique<BinaryUpsSim>(BinaryUpsProfile());
        if (StartBinarySim(*ups.Binary) != 0) return false;
        spec.Config.LinkBaud = 1200;  // its speed: no probe (no modem lines here)
    }
    spec.Config.UpsType = ascii ? 0 : 5;
    std::snprintf(spec.Config.PortName, sizeof spec.Config.PortName, "%s",
                  ups.Line().Line.SlavePath.c_str());
    spec.Config.ReplyUnitMs = 100;
    spec.Config.ReplyFirstUnits = 20;
    spec.Config.ReplyGapUnits = 10;
    Console c;
    const bool identified =
        StartIn(binary, spec, args, inst, proc, 30000) && c.Open(true) &&
        WaitFor(
            [&] {
                std::uint8_t code[AccessCodeSize];
                MakeAccessCode(code, SessionCode);
                MonitorMsg a;
                return c.Ask(MsgSystemInfo, code, sizeof code, a, 3000) &&
                       PayloadOf<SystemInfo>(a).SupportedTypes[MsgGetOutputData] == 1;
            },
            60000, 200);
    if (!identified)
        std::printf("  %s UPS not identified: %s\n", ascii ? "ASCII" : "binary",
                    MonitorStderr(proc).c_str());
    return identified;
}

// The longest waits of a local and a UDP console over `run`.
void PrintWaits(const char* what, const std::function<void()>& run) {
    AtOnceConsoles local, udp;
    if (!local.Start(true, "") || !udp.Start(false, HostAddress())) {
        std::printf("  %s: no socket\n", what);
        return;
    }
    run();
    local.Stop();
    udp.Stop();
    std::printf(
        "  request 9 every 100 ms, %-28s local max %5ld ms (%ld answers), UDP max %5ld ms "
        "(%ld answers)\n",
        what, local.MaxWaitMs(), local.Answers(), udp.MaxWaitMs(), udp.Answers());
}

void Sleep(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// Ms from `from` until the event ring has a line more than `lines`.
double MsToNextEvent(Console& c, Clock::time_point from, int lines, int limitMs) {
    MonitorMsg a;
    const bool seen = WaitFor(
        [&] {
            return c.Ask(MsgGetCounters, nullptr, 0, a, 2000) &&
                   PayloadOf<ChangeCounters>(a).EventLineChanges != lines;
        },
        limitMs, 20);
    return seen ? MsOf(Clock::now() - from) : -1.0;
}

int EventLines(Console& c) {
    MonitorMsg a;
    return c.Ask(MsgGetCounters, nullptr, 0, a, 2000)
               ? PayloadOf<ChangeCounters>(a).EventLineChanges
               : -1;
}

// With "-poll 2" and no console asking: the time from the UPS's line going
// silent to the event its loss brings, three runs each for an ASCII UPS
// that announces its changes (UPEA), one that does not, and a binary UPS.
void MeasureDeadLines(const std::string& binary) {
    const struct {
        const char* what;
        bool ascii;
        bool announces;
    } kinds[] = {{"ASCII UPS, announcing:", true, true},
                 {"ASCII UPS, not announcing:", true, false},
                 {"binary UPS:", false, false}};
    for (const auto& k : kinds) {
        std::vector<double> ms;
        for (int run = 0; run < 3; ++run) {
            BenchUps ups;
            Installation inst;
            MonitorProcess proc;
            if (!StartOnUps(binary, k.ascii, SessionSpec(), {"-poll", "2"}, ups, inst, proc,
                            k.announces))
                return;
            Console c;
            if (!c.Open(true)) return;
            Sleep(3);
            const int lines = EventLines(c);
            const Clock::time_point silent = Clock::now();
            ups.Line().Mode.store(LineSilent);
            ms.push_back(MsToNextEvent(c, silent, lines, 60000));
            StopMonitor(proc);
        }
        std::printf("  line dead (-poll 2), to its event, %-27s", k.what);
        for (const double v : ms) std::printf(" %.1f", v / 1000.0);
        std::printf(" s\n");
    }
}

void MeasureLinks(const std::string& binary) {
    {
        BenchUps ups;
        Installation inst;
        MonitorProcess proc;
        if (!StartOnUps(binary, true, SessionSpec(), {"-poll", "1"}, ups, inst, proc)) return;
        PrintWaits("ASCII UPS polled (-poll 1):", [] { Sleep(15); });
        StopMonitor(proc);
    }
    {
        BenchUps ups;
        Installation inst;
        MonitorProcess proc;
        if (!StartOnUps(binary, false, SessionSpec(), {"-poll", "1"}, ups, inst, proc)) return;
        PrintWaits("binary UPS, healthy:", [] { Sleep(15); });
        ups.Line().ReplyDelayMs.store(800);
        PrintWaits("binary UPS, 0.8 s late:", [] { Sleep(15); });
        ups.Line().ReplyDelayMs.store(0);
        PrintWaits("binary link cut and restored:", [&] {
            ups.Line().Mode.store(LineSilent);
            Sleep(10);
            ups.Line().Mode.store(LineAnswering);
            Console c;
            MonitorMsg a;
            std::uint8_t code[AccessCodeSize];
            MakeAccessCode(code, SessionCode);
            // Until the link has started again and the UPS is known.
            WaitFor(
                [&] {
                    return c.Open(true) && c.Ask(MsgSystemInfo, code, sizeof code, a, 3000) &&
                           PayloadOf<SystemInfo>(a).SupportedTypes[MsgGetOutputData] == 1 &&
                           c.Ask(MsgGetOutputData, nullptr, 0, a, 10000) && a.Status == StatusOk;
                },
                90000, 500);
        });
        PrintWaits("binary link dead:", [&] {
            ups.Line().Mode.store(LineSilent);
            Sleep(30);
        });
        StopMonitor(proc);
    }
    {
        BenchUps ups;
        Installation inst;
        MonitorProcess proc;
        InstallSpec spec = SessionSpec();
        spec.Config.WinkTime = 0;
        if (!StartOnUps(binary, false, spec, {"-poll", "2"}, ups, inst, proc)) return;
        Console c;
        if (!c.Open(true)) return;
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            Sleep(3);
            const int lines = EventLines(c);
            const Clock::time_point failed = Clock::now();
            ups.Binary->Model.SetUtilityFailed(true);
            ms.push_back(MsToNextEvent(c, failed, lines, 30000));
            Sleep(1);
            ups.Binary->Model.SetUtilityFailed(false);
            Sleep(5);
        }
        std::printf("  binary UPS (-poll 2), power failure to its event, no console asking:");
        for (const double v : ms) std::printf(" %.0f", v);
        std::printf(" ms\n");
        StopMonitor(proc);
    }
    MeasureDeadLines(binary);
}

void MeasureShutdowns(const std::string& binary) {
    for (const int run : {0, 1, 2}) {
        const bool ascii = run == 0;
        BenchUps ups;
        Installation inst;
        MonitorProcess proc;
        InstallSpec spec = SessionSpec();
        spec.Config.CountdownTime = 1;
        spec.Config.ShutdownLead = 0;
        // An ASCII UPS that announces its changes; the binary one polled
        // every 2 s.
        if (!StartOnUps(binary, ascii, spec, {"-poll", "2"}, ups, inst, proc, true)) return;
        Sleep(2);
        const Clock::time_point failed = Clock::now();
        if (ascii) FailUtility(*ups.Ascii, true);
        else ups.Binary->Model.SetUtilityFailed(true);
        double lostMs = -1;
        if (run == 2) {
            // Lost once the failure has been read and counted.
            Console c;
            MonitorMsg a;
            if (c.Open(true) &&
                WaitFor(
                    [&] {
                        return c.Ask(MsgAlarmTable, nullptr, 0, a, 10000) &&
                               PayloadOf<AlarmTable>(a).AlarmState[AlarmUtilityFailure] != 0;
                    },
                    30000, 200)) {
                Sleep(5);
                ups.Line().Mode.store(LineSilent);
                lostMs = MsOf(Clock::now() - failed);
            }
        }
        // The moment the countdown ends: the shutdown-begun flag.
        Console watch;
        Clock::time_point begun{};
        const auto scriptRan = [&] {
            MonitorMsg a;
            if (begun == Clock::time_point{} && watch.Ask(MsgGetCounters, nullptr, 0, a, 1000) &&
                PayloadOf<ChangeCounters>(a).ShutdownBegun)
                begun = Clock::now();
            return !RecordedCalls(inst, "shutdown").empty();
        };
        const bool ran = watch.Open(true) && WaitFor(scriptRan, 180000, 20);
        std::printf("  shutdown script after the failure, %-34s %s%.1f s",
                    run == 0   ? "ASCII UPS (announcing):"
                    : run == 1 ? "binary UPS (-poll 2):"
                               : "binary UPS, its link lost meanwhile:",
                    ran ? "" : "never, ", MsOf(Clock::now() - failed) / 1000.0);
        if (begun != Clock::time_point{})
            std::printf(", %.0f ms after the countdown ended", MsOf(Clock::now() - begun));
        if (lostMs >= 0) std::printf(" (link lost at %.1f s)", lostMs / 1000.0);
        std::printf("\n");
        StopMonitor(proc);
    }
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--idle-seconds" && hasValue) o.IdleSeconds = std::atoi(argv[++i]);
        else if (a == "--requests" && hasValue) o.Requests = std::atoi(argv[++i]);
        else if (a == "--seconds" && hasValue) o.Seconds = std::atof(argv[++i]);
        else if (a == "--no-ups") o.Ups = false;
        else if (a == "--idle-only") o.IdleOnly = true;
        else if (a == "--links") o.Links = true;
        else if (a == "--shutdown") o.Shutdown = true;
        else if (a == "--dead-lines") o.DeadLines = true;
        else if (!a.empty() && a[0] == '-') return false;
        else o.Monitors.push_back(a);
    }
    if (o.Monitors.empty()) o.Monitors.push_back(BuiltProgram("monitor/builds/Kvxc"));
    return o.IdleSeconds > 0 && o.Requests > 0 && o.Seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: kvx_bench [--idle-seconds S] [--requests N] [--seconds S] [--no-ups] "
                     "[--idle-only] [--links] [--shutdown] [--dead-lines] "
                     "[MONITOR...]\n");
        return 2;
    }
    std::string why;
    if (!InsideIsolation(&why)) {
        std::fprintf(stderr, "kvx_bench runs only inside kvx-isolate: %s\n", why.c_str());
        return 2;
    }
    for (const std::string& binary : o.Monitors) {
        std::printf("%s\n", binary.c_str());
        std::fflush(stdout);
        MeasureNetwork(binary, o);
        std::fflush(stdout);
        if (o.Ups) MeasureUps(binary, o);
        std::fflush(stdout);
        if (o.Links) MeasureLinks(binary);
        std::fflush(stdout);
        if (o.Shutdown) MeasureShutdowns(binary);
        std::fflush(stdout);
        if (o.DeadLines && !o.Links) MeasureDeadLines(binary);
        std::fflush(stdout);
    }
    return 0;
}
