// The member build: a computer that the group's UPS feeds but that has no
// UPS link of its own. It follows its controller (kvx.grp), counts down
// from the alarm table the controller pushes, and obeys its orders.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "monitor/alerts.h"
#include "monitor/build_variant.h"
#include "monitor/builds/kvxm_member.h"
#include "monitor/config.h"
#include "monitor/monitor_requests.h"
#include "monitor/monitor_state.h"
#include "monitor/notify.h"
#include "monitor/router.h"
#include "monitor/user_list.h"

namespace kvx {

namespace member_rows {
constexpr std::uint8_t N = RouteNotAvailableByte;
constexpr std::uint8_t X = RouteExecuteByte;

// Every type not listed here answers "not available".
constexpr std::array<BuildRow, CatalogueSize> MemberRows() {
    std::array<BuildRow, CatalogueSize> rows{};
    const auto set = [&rows](int type, std::uint8_t route, RequestHandler handler) {
        rows[static_cast<std::size_t>(type)] = BuildRow{route, handler};
    };
    set(MsgSystemInfo, X, SystemInfoRequest);
    set(MsgDirectSystemInfo, X, SystemInfoRequest);
    set(MsgAlarmTable, X, MemberAlarmTableRequest);
    set(MsgSetAccessCode, X, MemberAccessCodeRequest);
    // Only the controller sends it, with its own code: no gate here.
    rows[MsgSetAccessCode].Gate = GateNone;
    for (const int type : {MsgGetUpsSettings, MsgGetShutdownTiming, MsgSetShutdownTiming,
                           MsgSetShutdownLead, MsgGetHostName})
        set(type, X, SettingsRequest);
    set(MsgGetShutdownLead, X, MemberLeadRequest);
    for (const int type : {MsgReboot, MsgTimedShutdown, MsgPermanentShutdown})
        set(type, X, MemberPowerCommandRequest);
    set(MsgShutdownSystem, N, ShutdownSystemRequest);
    set(MsgUnloadMonitor, X, UnloadMonitorRequest);
    set(MsgGetEventLines, X, EventLinesRequest);
    set(MsgGetCounters, X, CountersRequest);
    for (int type = MsgGetAlert; type <= MsgRestoreAlertDefaults; ++type)
        set(type, X, AlertRequest);
    for (const int type :
         {MsgTestAlertCommand, MsgTestAlertEmail, MsgTestAlertModem, MsgTestAlertRecipient})
        set(type, X, TestAlertRequest);
    // Open once the user list is built.
    set(MsgGetUserCount, N, UserListRequest);
    set(MsgGetUser, N, UserListRequest);
    set(MsgGetAlertCount, X, AlertRequest);
    set(MsgOrderedShutdown, X, MemberOrderRequest);
    set(MsgGetProgramList, X, ProgramListRequest);
    set(MsgGetProgramInfo, X, ProgramInfoRequest);
    set(MsgShutdownNow, X, MemberShutdownRequest);
    return rows;
}
}  // namespace member_rows

namespace {

constexpr std::array<BuildRow, CatalogueSize> g_memberRows = member_rows::MemberRows();

// The controller's network, address and port in the group fields.
void FillMemberInfo(SystemInfo* info, std::string*) {
    const GroupFile& group = g_Monitor.Group;
    char text[sizeof group.GroupName + 1] = {};
    std::memcpy(text, group.GroupName, sizeof group.GroupName);
    CopyText(info->GroupNameField, sizeof info->GroupNameField, text);
    CopyText(info->ControllerAddressText, sizeof info->ControllerAddressText,
             g_Member.ControllerAddress);
    char port[sizeof group.ControllerPort + 1] = {};
    std::memcpy(port, group.ControllerPort, sizeof group.ControllerPort);
    CopyText(info->ControllerPortText, sizeof info->ControllerPortText, port);
}

}  // namespace

const BuildTraits g_Build = {
    .Kind = BuildMember,
    .NodeRole = RoleMember,
    .OwnsUps = false,
    .TakesOptions = false,
    .RunTimeShutdown = false,
    .Rows = g_memberRows.data(),
    .FillRoleInfo = FillMemberInfo,
    .Group = &g_MemberGroup,
    .OneComputer = false,
};

}  // namespace kvx
