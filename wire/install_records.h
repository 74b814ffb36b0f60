// Files the installer writes for the monitor: kvx.mfg and kvx.grp.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int MakerNameSize = 25;
constexpr int ModelNameSize = 21;

#pragma pack(push, 1)
struct ManufacturerRecord {
    char MakerName[MakerNameSize];  // 0, scrambled over 25 bytes
    char ModelName[ModelNameSize];  // 25, scrambled over 21 bytes
};

struct GroupFile {
    char GroupName[32];       // 0
    char ControllerHost[32];  // 32
    char ControllerPort[5];   // 64
    std::uint8_t GroupRole;   // 69
};
#pragma pack(pop)

static_assert(sizeof(ManufacturerRecord) == 46);
static_assert(offsetof(ManufacturerRecord, ModelName) == 25);
static_assert(sizeof(GroupFile) == 70);
static_assert(offsetof(GroupFile, ControllerHost) == 32);
static_assert(offsetof(GroupFile, ControllerPort) == 64);
static_assert(offsetof(GroupFile, GroupRole) == 69);

}  // namespace kvx
