// Members of a real UPS group for the console's end-to-end tests: a Kvxm
// on a peer host of its own (tests/harness/kvx-peer-host) following the
// controller on the test's host, alpha (10.77.0.1).
//
// Only for use inside kvx-isolate.
#pragma once
#include <string>

#include "tests/support/install_fixture.h"
#include "tests/support/peer_host.h"
#include "wire/config_records.h"

namespace kvx::test {

struct MemberMonitor {
    PeerHost Host;
    Installation Inst;
    MonitorProcess Proc;
    std::string Name;
    std::string Address;  // 10.78.<net>.2
};

// The peer host `name` at 10.78.<net>.2 and a member installation there
// with `config` (group "Lab", controller alpha on port 3069); nothing
// started yet. A test failure when either cannot be made.
void InstallMember(MemberMonitor& m, const std::string& name, int net, const ConfigRecord& config);
// Starts (or starts again) the member's Kvxm on its host; a test failure
// when it cannot.
void StartMember(MemberMonitor& m);
// True once the controller on alpha lists the member (asked over UDP).
bool WaitMemberListed(const MemberMonitor& m, int ms);

}  // namespace kvx::test
