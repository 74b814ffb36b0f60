#include "monitor/group.h"

#include "common/file_utils.h"
#include "monitor/monitor_state.h"
#include "monitor/network.h"
#include "wire/message.h"

namespace kvx {

namespace {

constexpr std::uint16_t ErrorIpcFailed = 23;
constexpr std::uint16_t ErrorGroupUnreadable = 25;

}  // namespace

bool ReadGroupFile() {
    char path[PathSize];
    GroupFile group = {};
    int got = 0;
    if (!MakeProgramFileName(path, sizeof path, ".grp") ||
        ReadRecords(path, &group, 0, SeekFromStart, 1, sizeof group, &got) != FileOk || got != 1) {
        g_Monitor.ErrorCode = ErrorGroupUnreadable;
        return false;
    }
    // The texts come from a file: never trust their terminators.
    group.GroupName[sizeof group.GroupName - 1] = '\0';
    group.ControllerHost[sizeof group.ControllerHost - 1] = '\0';
    group.ControllerPort[sizeof group.ControllerPort - 1] = '\0';
    if (group.GroupRole < 1 || group.GroupRole > 3) {
        g_Monitor.ErrorCode = ErrorIpcFailed;
        return false;
    }
    g_Monitor.Group = group;
    g_Monitor.NetworkingOn = group.GroupRole == GroupRoleController ? 1 : 0;
    return true;
}

void HandleGroupMessage(int slot, std::uint8_t* payload, std::uint8_t flags) {
    (void)flags;
    // Joins, leaves and countdown reports get no answer; until the member
    // table is kept, a member query is answered as not available.
    if (SlotMessageType(slot) == MsgGetMember) SendReply(payload, StatusNotAvailable, slot);
}

void RunGroupStep() {}

}  // namespace kvx
