// The installer's one state: the installation directory, the images of the
// three files it writes, the model and port lists and the choices made.
#pragma once
#include <cstdint>

#include "common/file_utils.h"
#include "wire/config_records.h"
#include "wire/install_records.h"

namespace kvx {

// One entry of the model list: a family header (TypeCode FamilyHeaderCode)
// or a model with the type code of its line.
constexpr int MaxModelEntries = 100;
constexpr int ModelTextSize = 40;  // names are cut at 39 characters
constexpr int ModelFieldSize = 9;  // "$...$" fields: at most 8 characters
constexpr int ModelFieldCount = 3;
constexpr std::uint8_t FamilyHeaderCode = 0xFF;
constexpr std::uint8_t ContactClosureCode = 99;  // type composed from the signal questions

struct ModelEntry {
    char Name[ModelTextSize];
    char Fields[ModelFieldCount][ModelFieldSize];  // read and kept, not used
    std::uint8_t TypeCode;
};

// One serial device offered by the port question.
constexpr int MaxPortCandidates = 100;
constexpr int PortTextSize = 20;

struct PortCandidate {
    char DevicePath[PortTextSize];
    char Pattern[PortTextSize];
    std::int32_t Index;
};

// One of the node roles RoleStandAlone, RoleController, RoleMember.
using InstallRole = std::uint8_t;

struct InstallState {
    char Dir[PathSize];  // ends in '/'
    ConfigRecord Config;
    ManufacturerRecord Maker;
    GroupFile Group;
    char MakerText[MakerNameSize];      // plain maker name from install.mfg
    char PreviousModel[ModelNameSize];  // from an existing kvx.mfg, else empty
    ModelEntry Models[MaxModelEntries];
    int ModelCount;
    PortCandidate Ports[MaxPortCandidates];
    int PortCount;
    int ChosenModel;  // index into Models
    int ChosenPort;   // index into Ports; -1 when typed as a path
    InstallRole Role;
    // What an installation being done again is: its role and kvx.grp
    // (zero when it has none), the defaults of the group questions.
    InstallRole PreviousRole;
    GroupFile PreviousGroup;
    bool WriteFailed;
    bool CopyFailed;
};

extern InstallState g_Install;

}  // namespace kvx
