#include "monitor/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "common/file_utils.h"
#include "common/net_helpers.h"
#include "common/scrambler.h"
#include "monitor/alerts.h"
#include "monitor/build_variant.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "monitor/segments.h"
#include "upslink/link_host.h"
#include "upslink/ups_data.h"
#include "upslink/ups_ops.h"
#include "wire/catalogue_records.h"
#include "wire/config_records.h"
#include "wire/install_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"
#include "wire/version.h"

namespace kvx {

namespace {

constexpr std::uint16_t ReserveMinutesMax = 16;
constexpr std::uint16_t ReserveLeadCapped = 999;  // seconds, when the reserve is capped
constexpr std::uint16_t LeadWithoutRunTime = 90;  // seconds

constexpr int FileNameSize = PathSize + 32;

UnameSource g_unameSource = nullptr;

// The program files request 87 looks for beside the monitor. ListIndex is
// what the latest 87 gave the file (-1: not found); before any 87 every
// entry has index 0.
struct ProgramEntry {
    const char* FileName;
    const char* Title;
    int ListIndex;
    char DateText[20];
};

ProgramEntry g_programs[] = {
    {"kvxagent", "KVX Agent", 0, {}},
    {"kvx", "KVX Power Monitor", 0, {}},
    {"kvxX", "KVX Power Monitor Window", 0, {}},
    {"kvx.broadcast", "KVX Broadcast utility", 0, {}},
    {"kvx.email", "KVX Email utility", 0, {}},
};

// A fixed text field of a record read from a file, as a terminated text.
template <std::size_t N>
void TerminateField(char (&field)[N]) {
    field[N - 1] = '\0';
}

void WriteWord(std::uint8_t* payload, std::uint16_t w) { std::memcpy(payload, &w, sizeof w); }

// A configuration change that failed to reach the disk is taken back, so
// the running monitor never acts on settings kvx.cfg does not hold.
int SaveOrRestore(const ConfigRecord& before) {
    if (SaveConfig()) return StatusOk;
    g_Monitor.Config = before;
    return StatusFileError;
}

void AnswerShortHostName(std::uint8_t* payload) {
    char host[HostNameSize] = {};
    if (g_Net.HostName[0] != '\0') {
        CopyText(host, sizeof host, g_Net.HostName);
    } else if (gethostname(host, sizeof host - 1) != 0) {
        host[0] = '\0';
    }
    host[sizeof host - 1] = '\0';
    if (char* dot = std::strchr(host, '.')) *dot = '\0';
    std::memset(payload, 0, HostNameSize);
    CopyText(reinterpret_cast<char*>(payload), HostNameSize, host);
}

int HandleSetShutdownTiming(std::uint8_t* payload) {
    ShutdownTiming t;
    std::memcpy(&t, payload, sizeof t);
    const ConfigRecord before = g_Monitor.Config;
    g_Monitor.Config.WinkTime = t.WinkTime;
    g_Monitor.Config.CountdownTime = t.CountdownTime;
    g_Monitor.Config.RunTimeShutdown = 0;
    if (SaveOrRestore(before) != StatusOk) return StatusFileError;
    // The power-failure alert waits as long as a power failure is ignored.
    return SetWinkAlertDelay(g_Monitor.Config.WinkTime);
}

int HandleSetBatteryMgmt(std::uint8_t* payload) {
    if (!Build().RunTimeShutdown) return StatusNotAvailable;
    // The countdown then runs on the UPS's run time, which the battery data carries.
    if (RouteOf(MsgGetBatteryData) == RouteNotAvailableByte) return StatusNotAvailable;
    const int poll = PollUps();
    if (poll != StatusOk) return poll;

    BatteryMgmtSettings s;
    std::memcpy(&s, payload, sizeof s);
    // A reserve of 0 would leave no lead: the output would drop as the
    // shutdown begins.
    if (s.RunTimeShutdown != 0 && s.ReserveMinutes == 0) return StatusBadRequest;
    const ConfigRecord before = g_Monitor.Config;
    ConfigRecord& c = g_Monitor.Config;
    if (s.RunTimeShutdown != 0) {
        ResetSegmentSchedule();
        c.RunTimeShutdown = 1;
        if (s.ReserveMinutes > ReserveMinutesMax) {
            c.ReserveMinutes = ReserveMinutesMax;
            c.ShutdownLead = ReserveLeadCapped;
        } else {
            c.ReserveMinutes = s.ReserveMinutes;
            c.ShutdownLead = static_cast<std::uint16_t>(60 * s.ReserveMinutes);
        }
    } else {
        c.RunTimeShutdown = 0;
        c.ShutdownLead = LeadWithoutRunTime;
    }
    return SaveOrRestore(before);
}

}  // namespace

void SetUnameSource(UnameSource source) { g_unameSource = source; }

long ReserveMinutesInForce() {
    const long reserve = g_Monitor.Config.ReserveMinutes;
    return reserve < 1 ? 1 : reserve;
}

long ShutdownLeadSeconds() {
    const ConfigRecord& c = g_Monitor.Config;
    const long lead = c.ShutdownLead;
    if (lead == 0 && c.RunTimeShutdown && Build().RunTimeShutdown)
        return 60 * ReserveMinutesInForce();
    if (lead < ShutdownLeadMin) return ShutdownLeadMin;
    if (lead > ShutdownLeadMax) return ShutdownLeadMax;
    return lead;
}

const char* UpsPortName() {
    static char name[sizeof g_Monitor.Config.PortName + 1];
    std::memcpy(name, g_Monitor.Config.PortName, sizeof g_Monitor.Config.PortName);
    name[sizeof g_Monitor.Config.PortName] = '\0';
    return name;
}

bool LoadConfig() {
    char path[FileNameSize];
    std::memset(&g_Monitor.Config, 0, sizeof g_Monitor.Config);
    if (!MakeProgramFileName(path, sizeof path, ".cfg")) return false;
    int got = 0;
    if (ReadRecords(path, &g_Monitor.Config, 0, SeekFromStart, 1, sizeof g_Monitor.Config, &got) !=
            FileOk ||
        got != 1)
        return false;
    // The record stays as read, so a save writes back the bytes the file
    // held; users of the port texts take terminated copies.

    ManufacturerRecord mfg;
    std::memset(&mfg, 0, sizeof mfg);
    std::memset(g_Monitor.MakerName, 0, sizeof g_Monitor.MakerName);
    std::memset(g_Monitor.ModelName, 0, sizeof g_Monitor.ModelName);
    if (MakeProgramFileName(path, sizeof path, ".mfg") &&
        ReadRecords(path, &mfg, 0, SeekFromStart, 1, sizeof mfg, &got) == FileOk && got == 1) {
        UnscrambleBuffer(mfg.MakerName, MakerNameSize);
        UnscrambleBuffer(mfg.ModelName, ModelNameSize);
        std::memcpy(g_Monitor.MakerName, mfg.MakerName, sizeof g_Monitor.MakerName);
        std::memcpy(g_Monitor.ModelName, mfg.ModelName, sizeof g_Monitor.ModelName);
        TerminateField(g_Monitor.MakerName);
        TerminateField(g_Monitor.ModelName);
    }
    return true;
}

bool SaveConfig() {
    char path[FileNameSize];
    if (!MakeProgramFileName(path, sizeof path, ".cfg")) return false;
    ConfigRecord record = g_Monitor.Config;
    // The whole record from the start (a longer file keeps its tail), on
    // the disk before the save counts.
    return ReplaceFileRange(path, &record, 0, sizeof record) == FileOk;
}

void FormatOsText(const char* sysName, const char* release, const char* version, char* out,
                  std::size_t size) {
    const std::size_t sysLen = std::strlen(sysName);
    std::size_t verLen = std::strlen(version);
    std::size_t relLen = std::strlen(release);
    verLen = sysLen > OsNamesMax ? 0 : std::min(verLen, OsNamesMax - sysLen);
    relLen = sysLen + verLen > OsNamesMax ? 0 : std::min(relLen, OsNamesMax - sysLen - verLen);

    const char* first = release;
    std::size_t firstLen = relLen;
    const char* second = version;
    std::size_t secondLen = verLen;
    // These systems put the version number where the others have the release.
    if (std::strcmp(sysName, "AIX") == 0 || std::strcmp(sysName, "UnixWare") == 0) {
        std::swap(first, second);
        std::swap(firstLen, secondLen);
    }
    std::snprintf(out, size, "%s (%.*s %.*s)", sysName, static_cast<int>(firstLen), first,
                  static_cast<int>(secondLen), second);
}

void BuildSystemInfo(std::uint8_t* payload) {
    struct utsname names;
    std::memset(&names, 0, sizeof names);
    if ((g_unameSource ? g_unameSource(&names) : uname(&names)) != 0)
        std::memset(&names, 0, sizeof names);
    TerminateField(names.sysname);
    TerminateField(names.release);
    TerminateField(names.version);

    SystemInfo info;
    std::memset(&info, 0, sizeof info);
    FormatOsText(names.sysname, names.release, names.version, info.OsText, sizeof info.OsText);
    std::snprintf(info.SoftwareText, sizeof info.SoftwareText, "Keelvolt (%s.%s%s)", VersionMajor,
                  VersionMinor, VersionSuffix);
    info.AlwaysOne = 1;

    // The reply puts the host name in place of the "%s"; the group name is
    // plain text behind it and never a format.
    std::string nodeName = "UNIX (%s)";
    info.NodeRole = Build().NodeRole;
    if (Build().FillRoleInfo) Build().FillRoleInfo(&info, &nodeName);
    CopyText(info.NodeName, sizeof info.NodeName, nodeName.c_str());

    for (int t = 0; t < static_cast<int>(sizeof info.SupportedTypes); ++t)
        info.SupportedTypes[t] = RouteOf(static_cast<std::uint8_t>(t)) != RouteNotAvailableByte ? 1
                                                                                                : 0;
    info.UpsClass = g_UpsClass;
    std::memcpy(payload, &info, sizeof info);
}

void CopyUpsSettings(std::uint8_t* payload) {
    const ConfigRecord& c = g_Monitor.Config;
    UpsSettings s;
    std::memset(&s, 0, sizeof s);
    // The consoles know kinds 0 and 1 only; a stored 2 reads as 1.
    s.PortKind = c.PortKind == 2 ? 1 : c.PortKind;
    s.FirstPort = c.FirstPort;
    s.LastPort = c.LastPort;
    char text[sizeof c.PortName + 1];
    std::memcpy(text, c.PortPattern, sizeof c.PortPattern);
    text[sizeof c.PortPattern] = '\0';
    CopyText(s.PortPattern, sizeof s.PortPattern, text);
    std::memcpy(text, c.PortName, sizeof c.PortName);
    text[sizeof c.PortName] = '\0';
    CopyText(s.PortName, sizeof s.PortName, text);
    s.PortIrq = c.PortIrq;
    s.PortAddress = c.PortAddress;
    std::memcpy(payload, &s, sizeof s);
}

bool IsTerminalDevicePath(const char* path) {
    if (!path || path[0] != '/') return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // Non-blocking, so a port without carrier does not hang the monitor,
    // and never as our controlling terminal.
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd) == 1;
    close(fd);
    return ok;
}

int HandleSetUpsSettings(std::uint8_t* payload) {
    UpsSettings req;
    std::memcpy(&req, payload, sizeof req);
    TerminateField(req.PortName);

    ConfigRecord& c = g_Monitor.Config;
    const bool nameChanged = std::strcmp(req.PortName, UpsPortName()) != 0;
    if (nameChanged && !IsTerminalDevicePath(req.PortName)) return StatusBadRequest;
    // A new port the link cannot open changes nothing: the old settings stay,
    // in memory and in kvx.cfg, and the link goes on on the old port.
    if (nameChanged && UpsFamilyOf(c.UpsType) != UpsFamilyNone && !CanOpenUpsPort(req.PortName))
        return StatusUpsIoError;

    // Only the port name, interrupt and address come from the request. The
    // start-up request carries the stored settings: nothing to save then.
    if (nameChanged || req.PortIrq != c.PortIrq || req.PortAddress != c.PortAddress) {
        const ConfigRecord before = c;
        std::memset(c.PortName, 0, sizeof c.PortName);
        CopyText(c.PortName, sizeof c.PortName, req.PortName);
        c.PortIrq = req.PortIrq;
        c.PortAddress = req.PortAddress;
        if (SaveOrRestore(before) != StatusOk) return StatusFileError;
    }
    return ReconnectUps();
}

int ProgramListRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    int found = 0;
    for (ProgramEntry& e : g_programs) {
        char path[FileNameSize];
        e.ListIndex = -1;
        e.DateText[0] = '\0';
        if (!MakeDirFileName(path, sizeof path, e.FileName)) continue;
        const std::time_t t = GetFileTime(path);
        if (t == 0) continue;
        struct tm tm;
        if (!localtime_r(&t, &tm)) continue;
        char date[64];
        std::snprintf(date, sizeof date, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
        CopyText(e.DateText, sizeof e.DateText, date);
        e.ListIndex = found++;
    }
    ProgramList list = {static_cast<std::uint16_t>(found)};
    std::memcpy(payload, &list, sizeof list);
    return StatusOk;
}

int ProgramInfoRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    const std::uint16_t index = PayloadWord(payload);
    const ProgramEntry* entry = nullptr;
    for (const ProgramEntry& e : g_programs) {
        if (e.ListIndex >= 0 && e.ListIndex == index) {
            entry = &e;
            break;
        }
    }
    if (!entry) return StatusBadRequest;
    ProgramInfo info;
    std::memset(&info, 0, sizeof info);
    info.ProgramIndex = index;
    CopyText(info.FileName, sizeof info.FileName, entry->FileName);
    std::snprintf(info.VersionText, sizeof info.VersionText, "%s.%s", VersionMajor, VersionMinor);
    CopyText(info.DateText, sizeof info.DateText, entry->DateText);
    CopyText(info.Title, sizeof info.Title, entry->Title);
    std::memcpy(payload, &info, sizeof info);
    return StatusOk;
}

int SettingsRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    ConfigRecord& c = g_Monitor.Config;
    switch (type) {
        case MsgGetUpsSettings: CopyUpsSettings(payload); return StatusOk;
        case MsgSetUpsSettings: return HandleSetUpsSettings(payload);
        case MsgGetShutdownTiming: {
            const ShutdownTiming t = {c.WinkTime, c.CountdownTime};
            std::memcpy(payload, &t, sizeof t);
            return StatusOk;
        }
        case MsgSetShutdownTiming: return HandleSetShutdownTiming(payload);
        case MsgGetShutdownLead:
            // Reading the lead switches a run-time countdown back to the
            // fixed lead, in memory until the next save. A build that offers
            // run-time shutdown keeps it: a console opening its timing dialog
            // must not change how the next power failure is counted down.
            // The answer is the lead in force, which a console can send back.
            WriteWord(payload, static_cast<std::uint16_t>(ShutdownLeadSeconds()));
            if (!Build().RunTimeShutdown) c.RunTimeShutdown = 0;
            return StatusOk;
        case MsgSetShutdownLead: {
            // Only what the consoles offer: a lead of 0 would drop the
            // output as the shutdown begins, and the UPS takes three digits.
            const std::uint16_t lead = PayloadWord(payload);
            if (lead < ShutdownLeadMin || lead > ShutdownLeadMax) return StatusBadRequest;
            const ConfigRecord before = c;
            c.ShutdownLead = lead;
            return SaveOrRestore(before);
        }
        case MsgGetTestInterval: WriteWord(payload, c.TestInterval); return StatusOk;
        case MsgGetHostName: AnswerShortHostName(payload); return StatusOk;
        case MsgGetBatteryMgmt: {
            BatteryMgmtSettings s;
            std::memset(&s, 0, sizeof s);
            s.RunTimeShutdown = c.RunTimeShutdown;
            s.ReserveMinutes = c.ReserveMinutes;
            std::memcpy(payload, &s, sizeof s);
            return StatusOk;
        }
        case MsgSetBatteryMgmt: return HandleSetBatteryMgmt(payload);
        default: return StatusNotAvailable;
    }
}

}  // namespace kvx
