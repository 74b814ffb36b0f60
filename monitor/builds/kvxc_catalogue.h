// The controller build's column of the catalogue: the routing byte each type
// starts with and the handler that answers it. Handlers left empty belong to
// parts of the monitor not in this build yet: such a type answers "not
// available". The stand-alone build starts from this column and changes
// a few routing bytes.
#pragma once
#include "monitor/alarm_scan.h"
#include "monitor/alerts.h"
#include "monitor/battery_log.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/data_log.h"
#include "monitor/monitor_requests.h"
#include "monitor/notify.h"
#include "monitor/power_log.h"
#include "monitor/schedule.h"
#include "monitor/segments.h"
#include "monitor/ups_requests.h"
#include "monitor/user_list.h"
#include "upslink/ups_ops.h"

namespace kvx {

namespace controller_rows {
constexpr std::uint8_t N = RouteNotAvailableByte;
constexpr std::uint8_t Q = RouteQueueByte;
constexpr std::uint8_t X = RouteExecuteByte;

inline constexpr BuildRow g_ControllerRows[CatalogueSize] = {
    /*  0 SystemInfo           */ {X, SystemInfoRequest},
    /*  1 GetUpsIdentity       */ {Q, UpsIdentityRequest},
    /*  2 AlarmTable           */ {Q, AlarmTableRequest},
    /*  3 SetAccessCode        */ {X, SetAccessCodeRequest},
    /*  4 GetOutputData        */ {N, UpsReadRequest},
    /*  5 GetInputData         */ {N, UpsReadRequest},
    /*  6 GetBatteryData       */ {N, UpsReadRequest},
    /*  7 GetUpsSettings       */ {X, SettingsRequest},
    /*  8 SetUpsSettings       */ {Q, SettingsRequest},
    /*  9 GetShutdownTiming    */ {X, SettingsRequest},
    /* 10 SetShutdownTiming    */ {X, SettingsRequest},
    /* 11 GetShutdownLead      */ {N, SettingsRequest},
    /* 12 SetShutdownLead      */ {N, SettingsRequest},
    /* 13 GetTestInterval      */ {N, SettingsRequest},
    /* 14 SetTestInterval      */ {N, TestIntervalRequest},
    /* 15 Reserved15           */ {N, nullptr},
    /* 16 Reserved16           */ {N, nullptr},
    /* 17 GetPowerLogSize      */ {X, PowerLogCountRequest},
    /* 18 GetPowerLogLines     */ {X, PowerLogLinesRequest},
    /* 19 ClearPowerLog        */ {X, ClearPowerLogRequest},
    /* 20 GetBatteryLogSize    */ {X, BatteryLogCountRequest},
    /* 21 GetBatteryLogLines   */ {X, BatteryLogLinesRequest},
    /* 22 ClearBatteryLog      */ {X, ClearBatteryLogRequest},
    /* 23 Reserved23           */ {N, nullptr},
    /* 24 Reserved24           */ {N, nullptr},
    /* 25 Reserved25           */ {N, nullptr},
    /* 26 Reserved26           */ {N, nullptr},
    /* 27 StartHardwareTest    */ {N, UpsTestRequest},
    /* 28 StartMaintenanceTest */ {N, UpsTestRequest},
    /* 29 Reboot               */ {N, PowerCommandRequest},
    /* 30 TimedShutdown        */ {N, PowerCommandRequest},
    /* 31 PermanentShutdown    */ {N, PowerCommandRequest},
    /* 32 ShutdownSystem       */ {Q, ShutdownSystemRequest},
    /* 33 CancelShutdown       */ {N, CancelShutdownRequest},
    /* 34 UnloadMonitor        */ {X, UnloadMonitorRequest},
    /* 35 JoinGroup            */ {X, nullptr},
    /* 36 LeaveGroup           */ {X, nullptr},
    /* 37 GetMember            */ {X, nullptr},
    /* 38 GetEventLines        */ {X, EventLinesRequest},
    /* 39 GetCounters          */ {X, CountersRequest},
    /* 40 Reserved40           */ {N, nullptr},
    /* 41 Reserved41           */ {N, nullptr},
    /* 42 Reserved42           */ {N, nullptr},
    /* 43 Reserved43           */ {N, nullptr},
    /* 44 Reserved44           */ {N, nullptr},
    /* 45 GetAlert             */ {X, AlertRequest},
    /* 46 SetAlert             */ {X, AlertRequest},
    /* 47 GetAlertCommand      */ {X, AlertRequest},
    /* 48 SetAlertCommand      */ {X, AlertRequest},
    /* 49 TestAlertCommand     */ {X, TestAlertRequest},
    /* 50 GetAlertEmail        */ {X, AlertRequest},
    /* 51 SetAlertEmail        */ {X, AlertRequest},
    /* 52 TestAlertEmail       */ {X, TestAlertRequest},
    /* 53 GetAlertModem        */ {X, AlertRequest},
    /* 54 SetAlertModem        */ {X, AlertRequest},
    /* 55 TestAlertModem       */ {X, TestAlertRequest},
    /* 56 GetAlertRecipient    */ {X, AlertRequest},
    /* 57 SetAlertRecipient    */ {X, AlertRequest},
    /* 58 TestAlertRecipient   */ {X, TestAlertRequest},
    /* 59 CommitAlerts         */ {X, AlertRequest},
    /* 60 RestoreAlertDefaults */ {X, AlertRequest},
    /* 61 GetUserCount         */ {N, UserListRequest},
    /* 62 GetUser              */ {N, UserListRequest},
    /* 63 CountPowerLog        */ {X, PowerLogCountRequest},
    /* 64 GetPowerLogRecords   */ {X, PowerLogRecordsRequest},
    /* 65 ErasePowerLog        */ {X, ErasePowerLogRequest},
    /* 66 GetHostName          */ {X, SettingsRequest},
    /* 67 GetAlertCount        */ {X, AlertRequest},
    /* 68 UpsPassThrough       */ {N, PassThroughRequest},
    /* 69 GetSegmentTable      */ {X, SegmentRequest},
    /* 70 GetHardwareOptions   */ {N, HardwareOptionsRequest},
    /* 71 SetHardwareOptions   */ {N, HardwareOptionsRequest},
    /* 72 GetSegmentRunTimes   */ {N, SegmentRequest},
    /* 73 SetSegmentRunTimes   */ {N, SegmentRequest},
    /* 74 GetComputer          */ {N, SegmentRequest},
    /* 75 SetComputer          */ {N, SegmentRequest},
    /* 76 GetRestartDelays     */ {N, SegmentRequest},
    /* 77 SetRestartDelays     */ {N, SegmentRequest},
    /* 78 GetWeeklySchedule    */ {N, ScheduleRequest},
    /* 79 SetWeeklySchedule    */ {N, ScheduleRequest},
    /* 80 CountdownReport      */ {N, nullptr},
    /* 81 OrderedShutdown      */ {N, nullptr},
    /* 82 SegmentCommand       */ {N, SegmentCommandRequest},
    /* 83 ComputerCommand      */ {Q, ComputerCommandRequest},
    /* 84 DirectSystemInfo     */ {X, SystemInfoRequest},
    /* 85 GetBatteryMgmt       */ {N, SettingsRequest},
    /* 86 SetBatteryMgmt       */ {N, SettingsRequest},
    /* 87 GetProgramList       */ {X, ProgramListRequest},
    /* 88 GetProgramInfo       */ {X, ProgramInfoRequest},
    /* 89 GetDataLogSetup      */ {X, GetDataLogSetupRequest},
    /* 90 SetDataLogSetup      */ {X, SetDataLogSetupRequest},
    /* 91 ClearDataLog         */ {X, ClearDataLogRequest},
    /* 92 ReadDataLog          */ {X, ReadDataLogRequest},
    /* 93 FillDates            */ {X, FillDatesRequest},
    /* 94 GetNextScheduledOn   */ {X, ScheduleRequest},
    /* 95 Reserved95           */ {N, nullptr},
    /* 96 Reserved96           */ {N, nullptr},
    /* 97 Reserved97           */ {N, nullptr},
    /* 98 GetUpsOption         */ {N, UpsOptionRequest},
    /* 99 SetUpsOption         */ {N, UpsOptionRequest},
    /*100 Reserved100          */ {N, nullptr},
    /*101 Reserved101          */ {N, nullptr},
    /*102 ShutdownNow          */ {N, nullptr},
};
}  // namespace controller_rows

using controller_rows::g_ControllerRows;

}  // namespace kvx
