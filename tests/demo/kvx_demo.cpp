// The demo: a controller monitor in a fresh demo installation on a private
// test host (run under kvx-isolate). It logs in like a console, shows what
// the monitor answers, and unloads it again.
#include <cstdio>
#include <cstring>
#include <string>

#include "monitor/message.h"
#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/monitor_session.h"
#include "tests/support/test_util.h"

using namespace kvx;
using namespace kvx::test;

namespace {

constexpr const char* kAccessCode = "demo";

std::string Text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

void ShowSystemInfo(const SystemInfo& si) {
    std::printf("  node name        %s\n", Text(si.NodeName, sizeof si.NodeName).c_str());
    std::printf("  system           %s\n", Text(si.OsText, sizeof si.OsText).c_str());
    std::printf("  software         %s\n", Text(si.SoftwareText, sizeof si.SoftwareText).c_str());
    std::printf("  role             %u (1 = group controller)\n", si.NodeRole);
    std::printf("  answering address %s port %s\n",
                Text(si.NetworkAddressText, sizeof si.NetworkAddressText).c_str(),
                Text(si.PortText, sizeof si.PortText).c_str());
    std::printf("  group            %s\n", Text(si.GroupNameField, sizeof si.GroupNameField).c_str());
    std::printf("  authorised       %u\n", si.AuthorisedFlag);
    std::printf("  UPS class        %u\n", si.UpsClass);
    std::printf("  supported types ");
    for (int t = 0; t < 255; ++t)
        if (si.SupportedTypes[t]) std::printf(" %d", t);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvx_demo <Kvxc binary> <default alert files directory>\n");
        return 2;
    }
    const std::string alerts = argv[2];
    InstallSpec spec;
    spec.Config = DefaultConfig(kAccessCode);
    spec.AlertTableFrom = alerts + "/alert.cfg";
    spec.CustomTextsFrom = alerts + "/custom.cfg";
    Installation inst;
    if (CreateInstallation(spec, inst) != FixtureOk ||
        CopyIntoInstallation(inst, "alert.def", alerts + "/alert.def") != FixtureOk) {
        std::fprintf(stderr, "cannot create the demo installation\n");
        return 1;
    }
    std::printf("Demo installation: %s\n", inst.Dir.c_str());

    StartOptions opts;
    opts.Binary = argv[1];
    MonitorProcess monitor;
    const int started = StartMonitor(inst, opts, monitor);
    if (started != FixtureOk) {
        std::fprintf(stderr, "cannot start the monitor (%d)\n", started);
        return 1;
    }
    std::printf("Monitor started, pid %d in its private test host\n", static_cast<int>(monitor.Pid));

    ClientSocket sock;
    if (OpenLocalSocket(sock) != 0) return 1;
    Received answer;
    if (!WaitMonitorReady(monitor, kAccessCode) || !Login(sock, LocalEndpoint(), kAccessCode, answer)) {
        std::fprintf(stderr, "no answer to message 0\n%s", MonitorStderr(monitor).c_str());
        return 1;
    }
    std::printf("\nAnswer to message 0 (system information), status %u:\n", answer.Status);
    ShowSystemInfo(SystemInfoOf(answer));

    Received timing;
    if (Exchange(sock, LocalEndpoint(), MsgGetShutdownTiming, nullptr, 0, timing)) {
        std::uint16_t wink, countdown;
        std::memcpy(&wink, timing.Payload.data(), 2);
        std::memcpy(&countdown, timing.Payload.data() + 2, 2);
        std::printf("\nShutdown timing: a power failure counts after %u s, shutdown after %u min\n",
                    wink, countdown);
    }

    std::uint8_t code[AccessCodeSize];
    MakeAccessCode(code, kAccessCode);
    Received unload;
    Exchange(sock, LocalEndpoint(), MsgUnloadMonitor, code, sizeof code, unload);
    std::printf("\nUnload (message 34) answered with status %u\n", unload.Status);
    if (WaitMonitorExit(monitor, 5000))
        std::printf("Monitor ended with exit status %d\n", MonitorExitCode(monitor));
    return 0;
}
