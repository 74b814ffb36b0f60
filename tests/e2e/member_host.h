// A member monitor (Kvxm) on a peer host of kvx-peer-host, with a console on
// alpha that talks to it over UDP, and a group controller (Kvxc) on alpha
// with the simulated ASCII UPS: what the member and group end-to-end tests
// start their groups with. Only for use inside kvx-isolate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/peer_host.h"
#include "tests/upssim/ascii_sim.h"

namespace kvx::test {

constexpr const char* Controller = "10.77.0.1";
constexpr const char* GroupCode = "Group";
constexpr int AskMs = 3000;

struct MemberHost {
    std::string Name;
    std::string Address;
    PeerHost Peer;
    Installation Inst;
    MonitorProcess Proc;
    ClockOffset Clock;
    ClientSocket Console;

    Endpoint At() const { return UdpEndpoint(Address, KvxPort); }

    // A request from the console; status 0xFF when unanswered.
    Received Ask(std::uint8_t type, const void* payload = nullptr, std::size_t size = 0);
    std::vector<std::string> Ring();
    // Severity of the newest ring line that ends in `tail`; -1 when none does.
    int SeverityOf(const std::string& tail);
    int CountLinesEnding(const std::string& tail);
    int CountEvent(int code) { return CountLinesEnding("Event " + std::to_string(code)); }
    bool WaitLine(const std::string& tail, int ms);
    bool WaitEvent(int code, int ms) { return WaitLine("Event " + std::to_string(code), ms); }
    std::vector<RecordedCall> Calls(const std::string& suffix) {
        return RecordedCalls(Inst, suffix);
    }
    bool WaitCalls(const std::string& suffix, std::size_t n, int ms);
};

// One monitor's shutdown timing.
struct GroupTiming {
    int Wink;       // seconds
    int Countdown;  // minutes
    int Lead;       // seconds
};

// kvx.cfg (the group's code), kvx.grp (controller "alpha") and quiet alerts
// for a member on peer `peer`.
InstallSpec MemberSpec(const std::string& peer, int countdownMinutes, int lead, int wink = 2);

// Brings up peer `name` on its own link, 10.78.<net>.0/24 (fatal failures).
void StartPeer(MemberHost& m, const std::string& name, int net);
// Starts Kvxm on the peer (fatal failures).
void LaunchMember(MemberHost& m, const InstallSpec& spec, const std::vector<std::string>& args);
void StartMember(MemberHost& m, const std::string& name, int net, const InstallSpec& spec,
                 const std::vector<std::string>& args = {});
bool WaitAnswering(MemberHost& m, int ms = 10000);

// Kvxc on alpha with the group's code and the simulated ASCII UPS, and a
// console on its local socket.
struct ControllerHost {
    std::unique_ptr<AsciiUpsSim> Sim;
    Installation Inst;
    MonitorProcess Proc;
    ClockOffset Clock;
    ClientSocket Console;

    ~ControllerHost();
    // Starts the simulator and installs with timing `t` (fatal failures).
    void Install(const GroupTiming& t, const AsciiUpsProfile& ups = AsciiUpsProfile());
    // Installs (wink 2 s, a countdown of `countdownMinutes`, a lead of
    // 30 s) and launches (fatal failures).
    void Start(int countdownMinutes);
    // Starts Kvxc (again) and logs the console in (fatal failures).
    void Launch();
    // The member in slot `slot`: its address, "" for none.
    std::string MemberAt(int slot);
};

}  // namespace kvx::test
