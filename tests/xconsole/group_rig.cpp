/*
 * Sets up and starts a Kvxm group member on its own peer host. InstallMember builds the host and
 * the installation, StartMember launches the monitor into the same MemberMonitor, and
 * WaitMemberListed asks the controller whether the member has joined. InstallMember must run
 * first, since the other two use the name and address it stores.
 */
#include "tests/xconsole/group_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"

namespace kvx::test {

void InstallMember(MemberMonitor& m, const std::string& name, int net, const ConfigRecord& config) {
    m.Name = name;
    const std::string prefix = "10.78." + std::to_string(net);
    m.Address = prefix + ".2";
    ASSERT_TRUE(m.Host.Start(name, m.Address + "/24", prefix + ".1/24"));
    InstallSpec spec;
    spec.BaseDir = "/tmp/peer-" + name;
    spec.ProgramBaseDir = "/tmp";
    spec.AlertTable = QuietAlertTable();
    spec.Config = config;
    spec.Group = DefaultGroupFile("Lab");
    // Copies only the characters, without a NUL, into the group's controller fields.
    std::memcpy(spec.Group.ControllerHost, "alpha", 5);
    std::memcpy(spec.Group.ControllerPort, "3069", 4);
    ASSERT_EQ(CreateInstallation(spec, m.Inst), FixtureOk);
}

void StartMember(MemberMonitor& m) {
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxm");
    opts.Launcher = PeerLauncher(m.Name);
    ASSERT_EQ(StartMonitor(m.Inst, opts, m.Proc), FixtureOk);
}

bool WaitMemberListed(const MemberMonitor& m, int ms) {
    ClientSocket sock;
    return OpenUdpSocket(sock) == 0 &&
           WaitMemberJoined(sock, UdpEndpoint("10.77.0.1"), m.Address, ms);
}

}  // namespace kvx::test
