// The stand-alone build: it watches the UPS on its own serial line and
// keeps the logs like the controller, but the UPS feeds this computer alone:
// no group, no members, and the countdown may follow the UPS's run time.
#include <array>
#include <cstddef>

#include "monitor/build_variant.h"
#include "monitor/builds/kvxc_catalogue.h"

namespace kvx {

namespace {

// The controller's column with the group requests closed (they answer "not
// available" from anyone) and the battery-management settings open.
constexpr std::array<BuildRow, CatalogueSize> StandAloneRows() {
    std::array<BuildRow, CatalogueSize> rows{};
    for (std::size_t type = 0; type < rows.size(); ++type) rows[type] = g_ControllerRows[type];
    for (const std::size_t type : {MsgJoinGroup, MsgLeaveGroup, MsgGetMember})
        rows[type].Route = RouteNotAvailableByte;
    rows[MsgGetBatteryMgmt].Route = RouteExecuteByte;
    rows[MsgSetBatteryMgmt].Route = RouteQueueByte;
    return rows;
}

constexpr std::array<BuildRow, CatalogueSize> g_standAloneRows = StandAloneRows();

}  // namespace

const BuildTraits g_Build = {
    .Kind = BuildStandAlone,
    .NodeRole = RoleStandAlone,
    .OwnsUps = true,
    .TakesOptions = true,
    .RunTimeShutdown = true,
    .Rows = g_standAloneRows.data(),
    // "UNIX (%s)" alone and an empty group field.
    .FillRoleInfo = nullptr,
    .Group = nullptr,
    .OneComputer = true,
};

}  // namespace kvx
