// kvx.cfg and kvx.mfg, the system information answer and the settings
// requests.
#pragma once
#include <sys/utsname.h>

#include <cstddef>
#include <cstdint>

namespace kvx {

bool LoadConfig();
bool SaveConfig();
void BuildSystemInfo(std::uint8_t* payload);
void CopyUpsSettings(std::uint8_t* payload);
int HandleSetUpsSettings(std::uint8_t* payload);
int ProgramListRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 87
int ProgramInfoRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 88

// The lead in force: kvx.cfg's, brought into that range whatever the file
// holds (0 would drop the output as the shutdown begins; more than the UPS's
// three digits would never switch it off). A countdown on the run time that
// a reserve of 0 left without a lead takes the lead of the reserve in force.
long ShutdownLeadSeconds();
// The run-time reserve in force, in minutes: a stored 0 (which request 86
// refuses) counts as 1.
long ReserveMinutesInForce();

// Settings requests the executor runs inline, by message type (7-13, 66, 85,
// 86). Returns the status.
int SettingsRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// OsText of the system information: "%s (%s %s)" of system name, release
// and version, cut so that the three names hold at most 20 characters.
constexpr int OsNamesMax = 20;
void FormatOsText(const char* sysName, const char* release, const char* version, char* out,
                  std::size_t size);

// Test seam: where BuildSystemInfo reads the system names (nullptr
// restores uname).
using UnameSource = int (*)(struct utsname* names);
void SetUnameSource(UnameSource source);

// A port name request 8 accepts: an absolute path to a character device
// that is a terminal.
bool IsTerminalDevicePath(const char* path);

}  // namespace kvx
