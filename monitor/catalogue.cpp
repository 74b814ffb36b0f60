#include "monitor/catalogue.h"

#include <cstring>

#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/battery_log.h"
#include "monitor/config.h"
#include "monitor/core_requests.h"
#include "monitor/data_log.h"
#include "wire/message.h"
#include "monitor/monitor_state.h"
#include "monitor/notify.h"
#include "monitor/power_log.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/user_list.h"
#include "upslink/ups_ops.h"

namespace kvx {

namespace {

// Adapters from the common handler signature to the modules' own calls.
int UpsIdentityRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return IdentifyUps(p); }
int UpsReadRequest(std::uint8_t type, std::uint8_t* p, std::uint8_t) { return HandleUpsRead(type, p); }
int SettingsRequest(std::uint8_t type, std::uint8_t* p, std::uint8_t) { return HandleSettingsRequest(type, p); }
int TestIntervalRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleSetTestInterval(p); }
int HardwareTestRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleStartHardwareTest(p); }
int MaintenanceTestRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleStartMaintenanceTest(p); }
int RebootRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleReboot(p); }
int TimedShutdownRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleTimedShutdown(p); }
int PermanentShutdownRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandlePermanentShutdown(p); }
int CancelShutdownRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleCancelShutdown(p); }
int PassThroughRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleUpsPassThrough(p); }
int GetHardwareOptionsRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleGetHardwareOptions(p); }
int SetHardwareOptionsRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleSetHardwareOptions(p); }
int SegmentCommandRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleSegmentCommand(p); }
int ComputerCommandRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleComputerCommand(p); }
int GetUpsOptionRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleGetUpsOption(p); }
int SetUpsOptionRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleSetUpsOption(p); }
int ProgramListRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleGetProgramList(p); }
int ProgramInfoRequest(std::uint8_t, std::uint8_t* p, std::uint8_t) { return HandleGetProgramInfo(p); }

constexpr std::uint8_t N = RouteNotAvailableByte;
constexpr std::uint8_t Q = RouteQueueByte;
constexpr std::uint8_t X = RouteExecuteByte;

}  // namespace

// Handlers left empty belong to parts of the monitor not in this build yet:
// such a type answers "not available".
const CatalogueEntry g_Catalogue[CatalogueSize] = {
    /*  0 SystemInfo           */ {X, GateLogin, 0, 50, 497, SystemInfoRequest},
    /*  1 GetUpsIdentity       */ {Q, GateNone, 0, 0, 147, UpsIdentityRequest},
    /*  2 AlarmTable           */ {Q, GateNone, 0, 0, 504, AlarmTableRequest},
    /*  3 SetAccessCode        */ {X, GateCode, 0, 100, 0, SetAccessCodeRequest},
    /*  4 GetOutputData        */ {N, GateNone, 0, 0, 500, UpsReadRequest},
    /*  5 GetInputData         */ {N, GateNone, 0, 0, 500, UpsReadRequest},
    /*  6 GetBatteryData       */ {N, GateNone, 0, 0, 500, UpsReadRequest},
    /*  7 GetUpsSettings       */ {X, GateNone, 0, 0, 138, SettingsRequest},
    /*  8 SetUpsSettings       */ {Q, GateSender, 0, 138, 0, SettingsRequest},
    /*  9 GetShutdownTiming    */ {X, GateNone, 0, 0, 4, SettingsRequest},
    /* 10 SetShutdownTiming    */ {X, GateSender, 0, 4, 0, SettingsRequest},
    /* 11 GetShutdownLead      */ {N, GateNone, 0, 0, 2, SettingsRequest},
    /* 12 SetShutdownLead      */ {N, GateSender, 0, 2, 0, SettingsRequest},
    /* 13 GetTestInterval      */ {N, GateNone, 0, 0, 2, SettingsRequest},
    /* 14 SetTestInterval      */ {N, GateSender, 0, 2, 0, TestIntervalRequest},
    /* 15 Reserved15           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 16 Reserved16           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 17 GetPowerLogSize      */ {X, GateNone, 0, 0, 4, PowerLogCountRequest},
    /* 18 GetPowerLogLines     */ {X, GateNone, 0, 464, 464, PowerLogLinesRequest},
    /* 19 ClearPowerLog        */ {X, GateSender, 0, 0, 0, ClearPowerLogRequest},
    /* 20 GetBatteryLogSize    */ {X, GateNone, 0, 0, 4, BatteryLogCountRequest},
    /* 21 GetBatteryLogLines   */ {X, GateNone, 0, 464, 464, BatteryLogLinesRequest},
    /* 22 ClearBatteryLog      */ {X, GateSender, 0, 0, 0, ClearBatteryLogRequest},
    /* 23 Reserved23           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 24 Reserved24           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 25 Reserved25           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 26 Reserved26           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 27 StartHardwareTest    */ {N, GateSender, 0, 0, 0, HardwareTestRequest},
    /* 28 StartMaintenanceTest */ {N, GateSender, 0, 0, 0, MaintenanceTestRequest},
    /* 29 Reboot               */ {N, GateCode, 0, 54, 0, RebootRequest},
    /* 30 TimedShutdown        */ {N, GateCode, 0, 54, 0, TimedShutdownRequest},
    /* 31 PermanentShutdown    */ {N, GateCode, 0, 52, 0, PermanentShutdownRequest},
    /* 32 ShutdownSystem       */ {Q, GateNone, 1, 0, 0, ShutdownSystemRequest},
    /* 33 CancelShutdown       */ {N, GateCode, 0, 52, 0, CancelShutdownRequest},
    /* 34 UnloadMonitor        */ {X, GateCode, 0, 50, 0, UnloadMonitorRequest},
    /* 35 JoinGroup            */ {X, GateNone, 0, 69, 0, nullptr},
    /* 36 LeaveGroup           */ {X, GateNone, 0, 0, 0, nullptr},
    /* 37 GetMember            */ {X, GateNone, 0, 2, 74, nullptr},
    /* 38 GetEventLines        */ {X, GateNone, 0, 0, 390, EventLinesRequest},
    /* 39 GetCounters          */ {X, GateNone, 0, 0, 6, CountersRequest},
    /* 40 Reserved40           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 41 Reserved41           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 42 Reserved42           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 43 Reserved43           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 44 Reserved44           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 45 GetAlert             */ {X, GateNone, 0, 138, 138, AlertRequest},
    /* 46 SetAlert             */ {X, GateSender, 0, 138, 0, AlertRequest},
    /* 47 GetAlertCommand      */ {X, GateNone, 0, 502, 502, AlertRequest},
    /* 48 SetAlertCommand      */ {X, GateSender, 0, 502, 0, AlertRequest},
    /* 49 TestAlertCommand     */ {X, GateSender, 0, 502, 0, TestAlertRequest},
    /* 50 GetAlertEmail        */ {X, GateNone, 0, 502, 502, AlertRequest},
    /* 51 SetAlertEmail        */ {X, GateSender, 0, 502, 0, AlertRequest},
    /* 52 TestAlertEmail       */ {X, GateSender, 0, 502, 0, TestAlertRequest},
    /* 53 GetAlertModem        */ {X, GateNone, 0, 370, 370, AlertRequest},
    /* 54 SetAlertModem        */ {X, GateSender, 0, 370, 0, AlertRequest},
    /* 55 TestAlertModem       */ {X, GateSender, 0, 370, 0, TestAlertRequest},
    /* 56 GetAlertRecipient    */ {X, GateNone, 0, 68, 68, AlertRequest},
    /* 57 SetAlertRecipient    */ {X, GateSender, 0, 68, 0, AlertRequest},
    /* 58 TestAlertRecipient   */ {X, GateSender, 0, 68, 0, TestAlertRequest},
    /* 59 CommitAlerts         */ {X, GateSender, 0, 0, 0, AlertRequest},
    /* 60 RestoreAlertDefaults */ {X, GateSender, 0, 0, 0, AlertRequest},
    /* 61 GetUserCount         */ {N, GateNone, 0, 0, 2, UserListRequest},
    /* 62 GetUser              */ {N, GateNone, 0, 66, 66, UserListRequest},
    /* 63 CountPowerLog        */ {X, GateNone, 0, 0, 4, PowerLogCountRequest},
    /* 64 GetPowerLogRecords   */ {X, GateNone, 0, 488, 488, PowerLogRecordsRequest},
    /* 65 ErasePowerLog        */ {X, GateSender, 0, 0, 0, ErasePowerLogRequest},
    /* 66 GetHostName          */ {X, GateNone, 0, 0, 64, SettingsRequest},
    /* 67 GetAlertCount        */ {X, GateNone, 0, 0, 2, AlertRequest},
    /* 68 UpsPassThrough       */ {N, GateSender, 0, 509, 509, PassThroughRequest},
    /* 69 GetSegmentTable      */ {X, GateNone, 0, 0, 192, SegmentRequest},
    /* 70 GetHardwareOptions   */ {N, GateNone, 0, 0, 1, GetHardwareOptionsRequest},
    /* 71 SetHardwareOptions   */ {N, GateSender, 0, 1, 0, SetHardwareOptionsRequest},
    /* 72 GetSegmentRunTimes   */ {N, GateNone, 0, 0, 128, SegmentRequest},
    /* 73 SetSegmentRunTimes   */ {N, GateSender, 0, 128, 0, SegmentRequest},
    /* 74 GetComputer          */ {N, GateNone, 0, 98, 98, SegmentRequest},
    /* 75 SetComputer          */ {N, GateSender, 0, 98, 0, SegmentRequest},
    /* 76 GetRestartDelays     */ {N, GateNone, 0, 0, 130, SegmentRequest},
    /* 77 SetRestartDelays     */ {N, GateSender, 0, 130, 0, SegmentRequest},
    /* 78 GetWeeklySchedule    */ {N, GateNone, 0, 338, 338, ScheduleRequest},
    /* 79 SetWeeklySchedule    */ {N, GateSender, 0, 338, 0, ScheduleRequest},
    /* 80 CountdownReport      */ {N, GateNone, 0, 4, 0, nullptr},
    /* 81 OrderedShutdown      */ {N, GateNone, 0, 2, 0, nullptr},
    /* 82 SegmentCommand       */ {N, GateNone, 1, 6, 0, SegmentCommandRequest},
    /* 83 ComputerCommand      */ {Q, GateNone, 1, 4, 0, ComputerCommandRequest},
    /* 84 DirectSystemInfo     */ {X, GateLogin, 0, 50, 497, SystemInfoRequest},
    /* 85 GetBatteryMgmt       */ {N, GateNone, 0, 0, 4, SettingsRequest},
    /* 86 SetBatteryMgmt       */ {N, GateSender, 0, 4, 0, SettingsRequest},
    /* 87 GetProgramList       */ {X, GateNone, 0, 0, 2, ProgramListRequest},
    /* 88 GetProgramInfo       */ {X, GateNone, 0, 2, 466, ProgramInfoRequest},
    /* 89 GetDataLogSetup      */ {X, GateNone, 0, 0, 96, GetDataLogSetupRequest},
    /* 90 SetDataLogSetup      */ {X, GateSender, 0, 96, 0, SetDataLogSetupRequest},
    /* 91 ClearDataLog         */ {X, GateSender, 0, 0, 0, ClearDataLogRequest},
    /* 92 ReadDataLog          */ {X, GateNone, 0, 488, 488, ReadDataLogRequest},
    /* 93 FillDates            */ {X, GateNone, 0, 480, 480, FillDatesRequest},
    /* 94 GetNextScheduledOn   */ {X, GateNone, 0, 0, 8, ScheduleRequest},
    /* 95 Reserved95           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 96 Reserved96           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 97 Reserved97           */ {N, GateNone, 0, 0, 0, nullptr},
    /* 98 GetUpsOption         */ {N, GateNone, 0, 509, 509, GetUpsOptionRequest},
    /* 99 SetUpsOption         */ {N, GateSender, 0, 509, 0, SetUpsOptionRequest},
    /*100 Reserved100          */ {N, GateNone, 0, 0, 0, nullptr},
    /*101 Reserved101          */ {N, GateNone, 0, 0, 0, nullptr},
    /*102 ShutdownNow          */ {N, GateNone, 0, 0, 0, nullptr},
};

const CatalogueEntry* FindCatalogueEntry(std::uint8_t type) {
    return type < CatalogueSize ? &g_Catalogue[type] : nullptr;
}

void LoadInitialRoutes(std::uint8_t* table) {
    std::memset(table, 0, 256);
    for (int t = 0; t < CatalogueSize; ++t) table[t] = g_Catalogue[t].Route;
}

}  // namespace kvx
