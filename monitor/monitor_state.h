// What every module of the monitor shares: the program path the file names
// are built from, the command-line settings, the configuration and the
// routing table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wire/install_records.h"
#include "wire/config_records.h"

namespace kvx {

constexpr int PathSize = 1024;

enum BuildKind : std::uint8_t { BuildController = 0, BuildStandAlone = 1, BuildMember = 2 };

constexpr std::uint8_t RouteNotAvailableByte = 0;
constexpr std::uint8_t RouteQueueByte = 1;
constexpr std::uint8_t RouteExecuteByte = 2;

// Source flags carried by every request.
constexpr std::uint8_t SourceInternal = 0x00;
constexpr std::uint8_t SourceNetwork = 0x01;
constexpr std::uint8_t PeerMark = 0x41;
inline bool IsFromNetwork(std::uint8_t flags) { return (flags & 0x0F) != 0; }

// UpsClass values.
constexpr std::uint8_t UpsClassLineRegulation = 0;
constexpr std::uint8_t UpsClassUnknown = 1;
constexpr std::uint8_t UpsClassBypass = 2;
constexpr std::uint8_t UpsClassOther = 3;
constexpr std::uint8_t UpsClassNoLink = 4;

struct MonitorState {
    BuildKind Build = BuildController;
    char ProgramPath[PathSize] = {};
    char ProgramDir[PathSize] = {};
    std::uint8_t QuitFlag = 0;
    std::uint16_t ErrorCode = 0;
    // Command line.
    int PollSeconds = 10;
    std::uint8_t StandAloneFlag = 0;
    std::uint16_t LinkBaudOption = 0;
    bool LinkBaudForced = false;  // "-B": kept apart from the rate so 38400 stays a rate
    // Files.
    ConfigRecord Config = {};
    char MakerName[MakerNameSize] = {};  // unscrambled
    char ModelName[ModelNameSize] = {};  // unscrambled
    GroupFile Group = {};
    // Tables.
    std::uint8_t RoutingTable[256] = {};
    std::uint8_t UpsClass = UpsClassNoLink;
    std::uint8_t NetworkingOn = 1;
};

extern MonitorState g_Monitor;

// "<program path><suffix>", e.g. ".cfg"; false when it does not fit.
bool MakeProgramFileName(char* out, std::size_t size, const char* suffix);
// "<program directory><name>", e.g. "alert.cfg".
bool MakeDirFileName(char* out, std::size_t size, const char* name);

}  // namespace kvx
