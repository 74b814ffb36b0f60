// The controller build: it watches the UPS on its own serial line, keeps the
// logs, and leads the UPS group named in kvx.grp.
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "monitor/build_variant.h"
#include "monitor/builds/kvxc_catalogue.h"
#include "monitor/group.h"
#include "monitor/monitor_state.h"

namespace kvx {

namespace {

// The group's name: in its own field and behind the node name.
void FillControllerInfo(SystemInfo* info, std::string* nodeName) {
    char group[sizeof info->GroupNameField] = {};
    static_assert(sizeof group <= sizeof g_Monitor.Group.GroupName);
    std::memcpy(group, g_Monitor.Group.GroupName, sizeof group - 1);
    CopyText(info->GroupNameField, sizeof info->GroupNameField, group);
    *nodeName += " UPS Group ";
    *nodeName += group;
}

// What members send: joins, leaves, reports and their answers to 102.
bool FromMember(std::uint8_t type) {
    return type == MsgJoinGroup || type == MsgLeaveGroup || type == MsgCountdownReport ||
           type == MsgShutdownNow;
}

const GroupSide g_controllerGroup = {
    .ReadGroupFile = ReadGroupFile,
    .HandleMessage = HandleGroupMessage,
    .RunStep = RunGroupStep,
    .Start = StartGroup,
    .Authentic = IsAuthenticGroupDatagram,
    .CodeChanged = GroupCodeChanged,
    .FromPeer = FromMember,
};

}  // namespace

const BuildTraits g_Build = {
    .Kind = BuildController,
    .NodeRole = RoleController,
    .OwnsUps = true,
    .TakesOptions = true,
    .RunTimeShutdown = false,
    .Rows = g_ControllerRows,
    .FillRoleInfo = FillControllerInfo,
    .Group = &g_controllerGroup,
    .OneComputer = false,
};

}  // namespace kvx
