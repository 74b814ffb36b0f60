#include "tests/support/monitor_session.h"

#include <cstdio>
#include <cstring>

#include "monitor/alert_records.h"
#include "tests/support/test_util.h"

namespace kvx::test {

std::vector<std::uint8_t> QuietAlertTable(int records) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records) * sizeof(AlertRecord));
    for (int i = 0; i < records; ++i) {
        AlertRecord r = {};
        std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Event %d", i);
        r.CommandOffset = AlertNoAction;
        r.EmailOffset = AlertNoAction;
        r.PagerOffset = AlertNoAction;
        r.RecipientOffset = AlertNoAction;
        r.RecipientCount = AlertNoBroadcast;
        std::memcpy(bytes.data() + static_cast<std::size_t>(i) * sizeof r, &r, sizeof r);
    }
    return bytes;
}

InstallSpec SessionSpec() {
    InstallSpec spec;
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(SessionCode);
    spec.Group = DefaultGroupFile("Lab");
    return spec;
}

bool WaitMonitorReady(MonitorProcess& proc, const char* code, int timeoutMs) {
    return WaitFor(
               [&] {
                   if (!MonitorRunning(proc)) return true;
                   ClientSocket s;
                   Received r;
                   return OpenLocalSocket(s) == 0 && Login(s, LocalEndpoint(), code, r, 250);
               },
               timeoutMs) &&
           MonitorRunning(proc);
}

std::string StartSession(const InstallSpec& spec, const std::vector<std::string>& args,
                         Installation& inst, MonitorProcess& proc) {
    std::string why;
    if (!InsideIsolation(&why)) return "not isolated: " + why;
    if (CreateInstallation(spec, inst) != FixtureOk) return "cannot create the installation";
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = args;
    if (StartMonitor(inst, opts, proc) != FixtureOk) return "cannot start the monitor";
    if (!WaitMonitorReady(proc)) return "monitor did not come up; stderr: " + MonitorStderr(proc);
    return "";
}

}  // namespace kvx::test
