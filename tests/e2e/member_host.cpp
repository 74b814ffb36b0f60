/*
 * Helpers for end-to-end group tests. A MemberHost asks its member monitor over a UDP console and
 * reads that member's event ring. The free functions give each member a peer address, then install
 * it and launch Kvxm inside that peer, in that order, since LaunchMember uses the name StartPeer
 * stores. A ControllerHost installs a controller on an ASCII UPS simulator line before Launch
 * starts it and logs in. Its destructor stops the monitor and then the simulator.
 */
#include "tests/e2e/member_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_util.h"
#include "wire/alarm_records.h"
#include "wire/message.h"

namespace kvx::test {

namespace {

const std::string PeerTool = std::string(KVX_SOURCE_DIR) + "/tests/harness/kvx-peer-host";

// A tail longer than the line never matches, and an empty tail matches every line.
bool EndsWith(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// An exchange that gets no answer within AskMs comes back with status 0xFF, so callers only need
// to test for StatusOk.
Received MemberHost::Ask(std::uint8_t type, const void* payload, std::size_t size) {
    Received a;
    if (!Exchange(Console, At(), type, payload, size, a, AskMs)) a.Status = 0xFF;
    return a;
}

// A ring slot may fill its whole width with no terminator, so strnlen bounds each slot at
// EventLineSize. Empty slots are dropped.
std::vector<std::string> MemberHost::Ring() {
    std::vector<std::string> lines;
    const Received a = Ask(MsgGetEventLines);
    if (a.Status != StatusOk) return lines;
    EventLines ring;
    std::memcpy(&ring, a.Payload.data(), sizeof ring);
    for (const auto& l : ring.Lines) {
        const std::string text(l, strnlen(l, EventLineSize));
        if (!text.empty()) lines.push_back(text);
    }
    return lines;
}

// Each matching slot overwrites the last one found, so the result is the severity of the last
// match in ring order. It is -1 when nothing matches or the ask fails.
int MemberHost::SeverityOf(const std::string& tail) {
    const Received a = Ask(MsgGetEventLines);
    if (a.Status != StatusOk) return -1;
    EventLines ring;
    std::memcpy(&ring, a.Payload.data(), sizeof ring);
    int found = -1;
    for (int i = 0; i < EventLineCount; ++i) {
        const std::string l(ring.Lines[i], strnlen(ring.Lines[i], EventLineSize));
        if (EndsWith(l, tail)) found = ring.Severity[i];
    }
    return found;
}

int MemberHost::CountLinesEnding(const std::string& tail) {
    int n = 0;
    for (const std::string& l : Ring()) n += EndsWith(l, tail) ? 1 : 0;
    return n;
}

// Each check re-reads the ring, every 200 ms, until the deadline.
bool MemberHost::WaitLine(const std::string& tail, int ms) {
    return WaitFor([&] { return CountLinesEnding(tail) > 0; }, ms, 200);
}

bool MemberHost::WaitCalls(const std::string& suffix, std::size_t n, int ms) {
    return WaitFor([&] { return Calls(suffix).size() >= n; }, ms, 100);
}

// Timings are cast to uint16_t, so values above 65535 wrap. Controller host and port are copied as
// five and four bytes, with no terminator added here.
InstallSpec MemberSpec(const std::string& peer, int countdownMinutes, int lead, int wink) {
    InstallSpec spec;
    spec.BaseDir = "/tmp/peer-" + peer;
    spec.ProgramBaseDir = "/tmp";
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(GroupCode);
    spec.Config.WinkTime = static_cast<std::uint16_t>(wink);
    spec.Config.CountdownTime = static_cast<std::uint16_t>(countdownMinutes);
    spec.Config.ShutdownLead = static_cast<std::uint16_t>(lead);
    spec.Group = DefaultGroupFile("Lab");
    std::memcpy(spec.Group.ControllerHost, "alpha", 5);
    std::memcpy(spec.Group.ControllerPort, "3069", 4);
    return spec;
}

void StartPeer(MemberHost& m, const std::string& name, int net) {
    m.Name = name;
    m.Address = "10.78." + std::to_string(net) + ".2";
    ASSERT_TRUE(m.Peer.Start(name, m.Address + "/24", "10.78." + std::to_string(net) + ".1/24"));
}

void LaunchMember(MemberHost& m, const InstallSpec& spec, const std::vector<std::string>& args) {
    const std::string& name = m.Name;
    ASSERT_EQ(CreateInstallation(spec, m.Inst), FixtureOk);
    ASSERT_TRUE(CreateClockOffset(m.Clock, m.Inst.Root + "/clock.offset"));
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxm");
    opts.Args = args;
    // The clock files as the peer sees them.
    for (std::string e : ClockOffsetEnv(m.Clock)) {
        const std::size_t at = e.find(m.Inst.Root);
        if (at != std::string::npos) e.replace(at, m.Inst.Root.size(), m.Inst.ProgramRoot);
        opts.Env.push_back(e);
    }
    opts.Env.push_back("TZ=UTC");
    // The monitor is started through the peer tool's exec, so it runs as that peer.
    opts.Launcher = {"/bin/bash", PeerTool, "exec", name};
    ASSERT_EQ(StartMonitor(m.Inst, opts, m.Proc), FixtureOk);
    // The console binds to the Controller address with port 0.
    ASSERT_EQ(OpenUdpSocket(m.Console, Controller, 0), 0);
}

void StartMember(MemberHost& m, const std::string& name, int net, const InstallSpec& spec,
                 const std::vector<std::string>& args) {
    // A failed peer start stops here, so no member is launched without its address.
    ASSERT_NO_FATAL_FAILURE(StartPeer(m, name, net));
    ASSERT_NO_FATAL_FAILURE(LaunchMember(m, spec, args));
}

// Counters serve as a probe request, sent every 200 ms until one is answered.
bool WaitAnswering(MemberHost& m, int ms) {
    return WaitFor([&] { return m.Ask(MsgGetCounters).Status == StatusOk; }, ms, 200);
}

// Sim is null when Install never ran, and then only the monitor is stopped.
ControllerHost::~ControllerHost() {
    StopMonitor(Proc, 1500);
    if (Sim) StopSimulator(Sim->Line);
}

void ControllerHost::Install(const GroupTiming& t, const AsciiUpsProfile& ups) {
    Sim = std::make_unique<AsciiUpsSim>(ups);
    ASSERT_EQ(StartAsciiSim(*Sim), 0);
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(GroupCode);
    spec.Config.UpsType = 0;
    spec.Config.WinkTime = static_cast<std::uint16_t>(t.Wink);
    spec.Config.CountdownTime = static_cast<std::uint16_t>(t.Countdown);
    spec.Config.ShutdownLead = static_cast<std::uint16_t>(t.Lead);
    UseTestLine(spec.Config, Sim->Line.Line.SlavePath);
    ASSERT_EQ(CreateInstallation(spec, Inst), FixtureOk);
    ASSERT_TRUE(CreateClockOffset(Clock, Inst.Root + "/clock.offset"));
}

void ControllerHost::Start(int countdownMinutes) {
    ASSERT_NO_FATAL_FAILURE(Install({2, countdownMinutes, 30}));
    ASSERT_NO_FATAL_FAILURE(Launch());
}

// Any earlier console is closed first, so Launch can run again after a restart and log in afresh.
void ControllerHost::Launch() {
    ASSERT_EQ(StartGroupController(Inst, Clock, Proc), FixtureOk);
    CloseSocket(Console);
    Received login;
    ASSERT_TRUE(OpenAndLogIn(Proc, Console, GroupCode, login, 10000, 200)) << MonitorStderr(Proc);
}

std::string ControllerHost::MemberAt(int slot) {
    return MemberAddressAt(Console, LocalEndpoint(), slot, AskMs);
}

}  // namespace kvx::test
