// What every module of the monitor shares: the program path the file names
// are built from, the command-line settings and the installation's files.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/file_utils.h"
#include "wire/config_records.h"
#include "wire/install_records.h"

namespace kvx {

// The role byte of kvx.grp: 1 leads a group with networking on; 2 and 3 run
// without networking, 3 knowing at most one other computer.
constexpr std::uint8_t GroupRoleController = 1;
constexpr std::uint8_t GroupRoleOffline = 2;
constexpr std::uint8_t GroupRoleOfflineSingle = 3;

struct MonitorState {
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
    std::uint8_t NetworkingOn = 1;
};

extern MonitorState g_Monitor;

// "<program path><suffix>", e.g. ".cfg"; false when it does not fit.
bool MakeProgramFileName(char* out, std::size_t size, const char* suffix);
// "<program directory><name>", e.g. "alert.cfg".
bool MakeDirFileName(char* out, std::size_t size, const char* name);

}  // namespace kvx
