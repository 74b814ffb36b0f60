// The suite's version, as every program shows it: "<major>.<minor><suffix>"
// ("4.16"); the graphical console's About box names its own release of it.
#pragma once

namespace kvx {

constexpr const char* VersionMajor = "4";
constexpr const char* VersionMinor = "16";
constexpr const char* VersionSuffix = "";
constexpr const char* ConsoleVersionMinor = "16.1";

}  // namespace kvx
