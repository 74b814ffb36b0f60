#include "monitor/catalogue.h"

#include <cstddef>

#include "common/net_helpers.h"
#include "wire/alarm_records.h"
#include "wire/alert_records.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/log_records.h"
#include "wire/segment_records.h"
#include "wire/ups_records.h"

namespace kvx {

// Sizes come from the records the payload carries; a bare integer type is a
// count or a number of its size.
// The UPS's own requests have no record of their own: pass-through is an
// op, a length and at most 7 data bytes, answered by a length and at most
// 255 bytes; an option is a number and a 16-bit value.
constexpr std::uint16_t PassThroughRequestSize = 2 + 7;
constexpr std::uint16_t PassThroughAnswerSize = 2 + 255;
constexpr std::uint16_t UpsOptionSize = 4;

constexpr CatalogueEntry g_Catalogue[CatalogueSize] = {
    /*  0 SystemInfo           */ {GateLogin, 0, AccessCodeSize, sizeof(SystemInfo)},
    /*  1 GetUpsIdentity       */ {GateNone, 0, 0, sizeof(UpsIdentity)},
    /*  2 AlarmTable           */ {GateNone, 0, 0, sizeof(AlarmTable)},
    /*  3 SetAccessCode        */ {GateCode, 0, sizeof(AccessCodePair), 0},
    /*  4 GetOutputData        */ {GateNone, 0, 0, sizeof(StatusBlock)},
    /*  5 GetInputData         */ {GateNone, 0, 0, sizeof(StatusBlock)},
    /*  6 GetBatteryData       */ {GateNone, 0, 0, sizeof(StatusBlock)},
    /*  7 GetUpsSettings       */ {GateNone, 0, 0, sizeof(UpsSettings)},
    /*  8 SetUpsSettings       */ {GateSender, 0, sizeof(UpsSettings), 0},
    /*  9 GetShutdownTiming    */ {GateNone, 0, 0, sizeof(ShutdownTiming)},
    /* 10 SetShutdownTiming    */ {GateSender, 0, sizeof(ShutdownTiming), 0},
    /* 11 GetShutdownLead      */ {GateNone, 0, 0, sizeof(std::uint16_t)},
    /* 12 SetShutdownLead      */ {GateSender, 0, sizeof(std::uint16_t), 0},
    /* 13 GetTestInterval      */ {GateNone, 0, 0, sizeof(std::uint16_t)},
    /* 14 SetTestInterval      */ {GateSender, 0, sizeof(std::uint16_t), 0},
    /* 15 Reserved15           */ {GateNone, 0, 0, 0},
    /* 16 Reserved16           */ {GateNone, 0, 0, 0},
    /* 17 GetPowerLogSize      */ {GateNone, 0, 0, sizeof(std::uint32_t)},
    /* 18 GetPowerLogLines     */ {GateNone, 0, sizeof(LogTextPage), sizeof(LogTextPage)},
    /* 19 ClearPowerLog        */ {GateSender, 0, 0, 0},
    /* 20 GetBatteryLogSize    */ {GateNone, 0, 0, sizeof(std::uint32_t)},
    /* 21 GetBatteryLogLines   */ {GateNone, 0, sizeof(LogTextPage), sizeof(LogTextPage)},
    /* 22 ClearBatteryLog      */ {GateSender, 0, 0, 0},
    /* 23 Reserved23           */ {GateNone, 0, 0, 0},
    /* 24 Reserved24           */ {GateNone, 0, 0, 0},
    /* 25 Reserved25           */ {GateNone, 0, 0, 0},
    /* 26 Reserved26           */ {GateNone, 0, 0, 0},
    /* 27 StartHardwareTest    */ {GateSender, 0, 0, 0},
    /* 28 StartMaintenanceTest */ {GateSender, 0, 0, 0},
    /* 29 Reboot               */ {GateCode, 0, sizeof(UpsPowerCommand), 0},
    /* 30 TimedShutdown        */ {GateCode, 0, sizeof(UpsPowerCommand), 0},
    /* 31 PermanentShutdown    */ {GateCode, 0, offsetof(UpsPowerCommand, RestartAfter), 0},
    /* 32 ShutdownSystem       */ {GateNone, 1, 0, 0},
    /* 33 CancelShutdown       */ {GateCode, 0, offsetof(UpsPowerCommand, RestartAfter), 0},
    /* 34 UnloadMonitor        */ {GateCode, 0, AccessCodeSize, 0},
    /* 35 JoinGroup            */ {GateNone, 0, sizeof(JoinRecord), 0},
    /* 36 LeaveGroup           */ {GateNone, 0, 0, 0},
    /* 37 GetMember            */ {GateNone, 0, sizeof(std::uint16_t), sizeof(MemberRecord)},
    /* 38 GetEventLines        */ {GateNone, 0, 0, sizeof(EventLines)},
    /* 39 GetCounters          */ {GateNone, 0, 0, sizeof(ChangeCounters)},
    /* 40 Reserved40           */ {GateNone, 0, 0, 0},
    /* 41 Reserved41           */ {GateNone, 0, 0, 0},
    /* 42 Reserved42           */ {GateNone, 0, 0, 0},
    /* 43 Reserved43           */ {GateNone, 0, 0, 0},
    /* 44 Reserved44           */ {GateNone, 0, 0, 0},
    /* 45 GetAlert             */ {GateNone, 0, sizeof(AlertDefinition), sizeof(AlertDefinition)},
    /* 46 SetAlert             */ {GateSender, 0, sizeof(AlertDefinition), 0},
    /* 47 GetAlertCommand      */ {GateNone, 0, sizeof(AlertText), sizeof(AlertText)},
    /* 48 SetAlertCommand      */ {GateSender, 0, sizeof(AlertText), 0},
    /* 49 TestAlertCommand     */ {GateSender, 0, sizeof(AlertText), 0},
    /* 50 GetAlertEmail        */ {GateNone, 0, sizeof(AlertText), sizeof(AlertText)},
    /* 51 SetAlertEmail        */ {GateSender, 0, sizeof(AlertText), 0},
    /* 52 TestAlertEmail       */ {GateSender, 0, sizeof(AlertText), 0},
    /* 53 GetAlertModem        */ {GateNone, 0, sizeof(AlertModemRecord), sizeof(AlertModemRecord)},
    /* 54 SetAlertModem        */ {GateSender, 0, sizeof(AlertModemRecord), 0},
    /* 55 TestAlertModem       */ {GateSender, 0, sizeof(AlertModemRecord), 0},
    /* 56 GetAlertRecipient    */ {GateNone, 0, sizeof(AlertRecipient), sizeof(AlertRecipient)},
    /* 57 SetAlertRecipient    */ {GateSender, 0, sizeof(AlertRecipient), 0},
    /* 58 TestAlertRecipient   */ {GateSender, 0, sizeof(AlertRecipient), 0},
    /* 59 CommitAlerts         */ {GateSender, 0, 0, 0},
    /* 60 RestoreAlertDefaults */ {GateSender, 0, 0, 0},
    /* 61 GetUserCount         */ {GateNone, 0, 0, sizeof(std::uint16_t)},
    /* 62 GetUser              */ {GateNone, 0, sizeof(UserEntry), sizeof(UserEntry)},
    /* 63 CountPowerLog        */ {GateNone, 0, 0, sizeof(std::uint32_t)},
    /* 64 GetPowerLogRecords   */ {GateNone, 0, sizeof(PowerLogPage), sizeof(PowerLogPage)},
    /* 65 ErasePowerLog        */ {GateSender, 0, 0, 0},
    /* 66 GetHostName          */ {GateNone, 0, 0, HostNameSize},
    /* 67 GetAlertCount        */ {GateNone, 0, 0, sizeof(std::uint16_t)},
    /* 68 UpsPassThrough       */ {GateSender, 0, PassThroughRequestSize, PassThroughAnswerSize},
    /* 69 GetSegmentTable      */ {GateNone, 0, 0, sizeof(SegmentTable)},
    /* 70 GetHardwareOptions   */ {GateNone, 0, 0, sizeof(std::uint8_t)},
    /* 71 SetHardwareOptions   */ {GateSender, 0, sizeof(std::uint8_t), 0},
    /* 72 GetSegmentRunTimes   */ {GateNone, 0, 0, sizeof(SegmentMinutes)},
    /* 73 SetSegmentRunTimes   */ {GateSender, 0, sizeof(SegmentMinutes), 0},
    /* 74 GetComputer          */ {GateNone, 0, sizeof(ComputerEntry), sizeof(ComputerEntry)},
    /* 75 SetComputer          */ {GateSender, 0, sizeof(ComputerEntry), 0},
    /* 76 GetRestartDelays     */ {GateNone, 0, 0, sizeof(RestartDelays)},
    /* 77 SetRestartDelays     */ {GateSender, 0, sizeof(RestartDelays), 0},
    /* 78 GetWeeklySchedule    */ {GateNone, 0, sizeof(WeekBitmap), sizeof(WeekBitmap)},
    /* 79 SetWeeklySchedule    */ {GateSender, 0, sizeof(WeekBitmap), 0},
    /* 80 CountdownReport      */ {GateNone, 0, sizeof(CountdownReport), 0},
    /* 81 OrderedShutdown      */ {GateNone, 0, sizeof(std::uint16_t), 0},
    /* 82 SegmentCommand       */ {GateNone, 1, sizeof(SegmentCommand), 0},
    /* 83 ComputerCommand      */ {GateNone, 1, sizeof(ComputerCommand), 0},
    /* 84 DirectSystemInfo     */ {GateLogin, 0, AccessCodeSize, sizeof(SystemInfo)},
    /* 85 GetBatteryMgmt       */ {GateNone, 0, 0, sizeof(BatteryMgmtSettings)},
    /* 86 SetBatteryMgmt       */ {GateSender, 0, sizeof(BatteryMgmtSettings), 0},
    /* 87 GetProgramList       */ {GateNone, 0, 0, sizeof(ProgramList)},
    /* 88 GetProgramInfo       */ {GateNone, 0, sizeof(std::uint16_t), sizeof(ProgramInfo)},
    /* 89 GetDataLogSetup      */ {GateNone, 0, 0, sizeof(DataLogSetup)},
    /* 90 SetDataLogSetup      */ {GateSender, 0, sizeof(DataLogSetup), 0},
    /* 91 ClearDataLog         */ {GateSender, 0, 0, 0},
    /* 92 ReadDataLog          */ {GateNone, 0, sizeof(DataLogPage), sizeof(DataLogPage)},
    /* 93 FillDates            */ {GateNone, 0, sizeof(DateStampTable), sizeof(DateStampTable)},
    /* 94 GetNextScheduledOn   */ {GateNone, 0, 0, sizeof(NextOnTime)},
    /* 95 Reserved95           */ {GateNone, 0, 0, 0},
    /* 96 Reserved96           */ {GateNone, 0, 0, 0},
    /* 97 Reserved97           */ {GateNone, 0, 0, 0},
    /* 98 GetUpsOption         */ {GateNone, 0, UpsOptionSize, UpsOptionSize},
    /* 99 SetUpsOption         */ {GateSender, 0, UpsOptionSize, 0},
    /*100 Reserved100          */ {GateNone, 0, 0, 0},
    /*101 Reserved101          */ {GateNone, 0, 0, 0},
    /*102 ShutdownNow          */ {GateNone, 0, 0, 0},
};

// Every record ends before the login cookie in the frame's last bytes, so a
// request can carry the cookie and a login answer can hold it.
constexpr bool RecordsEndBeforeTheCookie() {
    for (const CatalogueEntry& e : g_Catalogue)
        if (e.RequestSize > PayloadCookieOffset || e.AnswerSize > PayloadCookieOffset) return false;
    return true;
}
static_assert(RecordsEndBeforeTheCookie());

// The consoles send their cookie with the wire's gated types: the catalogue
// gates exactly those.
constexpr bool GatesAreTheWiresGatedTypes() {
    for (int t = 0; t < CatalogueSize; ++t) {
        const bool gated = g_Catalogue[t].Gate == GateCode || g_Catalogue[t].Gate == GateSender;
        if (gated != IsGatedType(static_cast<std::uint8_t>(t))) return false;
    }
    return true;
}
static_assert(GatesAreTheWiresGatedTypes());

const CatalogueEntry* FindCatalogueEntry(std::uint8_t type) {
    return type < CatalogueSize ? &g_Catalogue[type] : nullptr;
}

}  // namespace kvx
