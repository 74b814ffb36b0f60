// What most end-to-end tests of the monitor start with: an installation
// whose alerts do nothing, a Kvxc started in it, and the wait until it
// answers on "/tmp/s.kvx".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"

namespace kvx::test {

constexpr const char* SessionCode = "secret";

// An alert table of `records` records whose actions are all off.
std::vector<std::uint8_t> QuietAlertTable(int records = 208);

// kvx.cfg with SessionCode, group "Lab", the quiet alert table.
InstallSpec SessionSpec();

// True once the monitor answers message 0 on "/tmp/s.kvx"; false when it
// ended first or never answered within timeoutMs.
bool WaitMonitorReady(MonitorProcess& proc, const char* code = SessionCode, int timeoutMs = 15000);

// Creates the installation, starts Kvxc with `args` and waits until it
// answers. An empty string on success, else what went wrong.
std::string StartSession(const InstallSpec& spec, const std::vector<std::string>& args,
                         Installation& inst, MonitorProcess& proc);

}  // namespace kvx::test
