#include "monitor/alerts.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"
#include "common/message_codec.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/monitor_state.h"
#include "wire/alarm_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

namespace kvx {

namespace {

AlertRecord g_table[MaxAlertRecords];
int g_count = 0;
bool g_loaded = false;

// custom.tmp only grows during an edit; a console that keeps appending is
// stopped long before the 32-bit offsets could wrap.
constexpr long MaxCustomTextBytes = 8L * 1024 * 1024;

constexpr int ModemEntryHeader = static_cast<int>(sizeof(UpsSettings));

void TerminateRecord(AlertRecord& r) { r.AlertMessage[AlertMessageSize - 1] = '\0'; }

void SwapUpsSettings(UpsSettings& s) {
    Swap16(&s.FirstPort);
    Swap16(&s.LastPort);
    Swap16(&s.PortAddress);
}

// Reads `count` records of an alert file into `out`, converted to host
// order; true only when all of them were read.
bool ReadAlertFile(const char* path, AlertRecord* out, int count) {
    if (count <= 0 || count > MaxAlertRecords) return false;
    if (GetFileSize(path) < count * AlertRecordSize) return false;
    int got = 0;
    if (ReadRecords(path, out, 0, SeekFromStart, count, sizeof(AlertRecord), &got) != FileOk ||
        got != count)
        return false;
    for (int i = 0; i < count; ++i) {
        SwapAlertRecord(&out[i]);
        TerminateRecord(out[i]);
    }
    return true;
}

// Record `index` of alert.tmp in host order; false when the edit copy does
// not hold it.
bool ReadEditRecord(int index, AlertRecord* out) {
    char path[PathSize];
    if (!AlertFileName(AlertFileTmp, path, sizeof path)) return false;
    // Checked first: a record past the end would cost the reader's retries.
    if (GetFileSize(path) < (index + 1) * AlertRecordSize) return false;
    int got = 0;
    if (ReadRecords(path, out, index, SeekFromStart, 1, sizeof(AlertRecord), &got) != FileOk ||
        got != 1)
        return false;
    SwapAlertRecord(out);
    TerminateRecord(*out);
    return true;
}

bool WriteEditRecord(int index, const AlertRecord& record) {
    char path[PathSize];
    if (!AlertFileName(AlertFileTmp, path, sizeof path)) return false;
    AlertRecord fileOrder = record;
    SwapAlertRecord(&fileOrder);
    return WriteRecords(path, &fileOrder, index, SeekFromStart, 1, sizeof fileOrder) == FileOk;
}

// Up to `size` bytes of custom.cfg from `offset`; the number read, or -1.
long ReadCustomBytes(long offset, void* out, int size) {
    char path[PathSize];
    if (offset < 0 || size <= 0 || !AlertFileName(CustomFileCfg, path, sizeof path)) return -1;
    // Past the end nothing can be read; spare the reader its retries.
    if (offset >= GetFileSize(path)) return -1;
    int got = 0;
    if (ReadRecords(path, out, offset, SeekFromStart, size, 1, &got) != FileOk) return -1;
    return got;
}

// Appends an item to custom.tmp; its offset there, or -1.
long AppendCustomItem(const void* data, int size) {
    char path[PathSize];
    if (!AlertFileName(CustomFileTmp, path, sizeof path)) return -1;
    const long offset = GetFileSize(path);
    if (offset + size > MaxCustomTextBytes) return -1;
    if (WriteRecords(path, data, 0, SeekFromEnd, 1, size) != FileOk) return -1;
    return offset;
}

bool ValidIndex(int index) { return g_loaded && index >= 0 && index < g_count; }

// A text of 47/48/50/51 from custom.cfg.
int ReadTextAt(int index, bool email, char* text, std::size_t size) {
    if (!ValidIndex(index) || !text || size == 0) return StatusBadRequest;
    const AlertRecord& r = g_table[index];
    const std::int32_t offset = email ? r.EmailOffset : r.CommandOffset;
    if (offset < 0) return StatusBadRequest;
    char buffer[AlertTextSize + 1] = {};
    const long got = ReadCustomBytes(offset, buffer, AlertTextSize);
    if (got < 0) return StatusFileError;
    buffer[got < AlertTextSize ? got : AlertTextSize - 1] = '\0';
    buffer[AlertTextSize - 1] = '\0';
    CopyText(text, size, buffer);
    return StatusOk;
}

// Keeps WinkTime equal to record 14's delay after the table was replaced.
int AlignWinkTime() {
    if (g_count <= PowerFailAlert) return StatusOk;
    const std::int16_t delay = g_table[PowerFailAlert].NotifyDelay;
    const std::uint16_t wink = static_cast<std::uint16_t>(delay < 0 ? 0 : delay);
    if (wink == g_Monitor.Config.WinkTime) return StatusOk;
    const std::uint16_t before = g_Monitor.Config.WinkTime;
    g_Monitor.Config.WinkTime = wink;
    if (!SaveConfig()) {
        g_Monitor.Config.WinkTime = before;
        return StatusFileError;
    }
    return StatusOk;
}

// ---- Making an edit live -----------------------------------------------
//
// alert.cfg and custom.cfg change together: the records' offsets point into
// the texts. A commit first flushes both edit copies to the disk, then
// writes the marker alert.cmt with their sizes; only then are they renamed
// into place, each step flushed, and the marker goes last. A start that
// finds the marker finishes whatever is left to rename, so a crash at any
// moment leaves the old pair or the new one, never a mix.

constexpr char MarkerFormat[] = "KVX alert commit %ld %ld\n";
constexpr int MarkerSize = 64;

struct CommitNames {
    char Tmp[PathSize];
    char Cfg[PathSize];
    char CustomTmp[PathSize];
    char CustomCfg[PathSize];
    char Marker[PathSize];
};

bool MakeCommitNames(CommitNames* n) {
    return AlertFileName(AlertFileTmp, n->Tmp, sizeof n->Tmp) &&
           AlertFileName(AlertFileCfg, n->Cfg, sizeof n->Cfg) &&
           AlertFileName(CustomFileTmp, n->CustomTmp, sizeof n->CustomTmp) &&
           AlertFileName(CustomFileCfg, n->CustomCfg, sizeof n->CustomCfg) &&
           AlertFileName(AlertCommitMarker, n->Marker, sizeof n->Marker);
}

bool IsRegularFile(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveIfThere(const char* path) { return std::remove(path) == 0 || errno == ENOENT; }

#ifdef KVX_TEST_BUILD
// Test builds: KVX_TEST_COMMIT_PAUSE "stop:<step>" stops the monitor at that
// step of a commit, "sleep:<ms>" sleeps at every step, so that a test can
// kill it in the middle of one.
void PauseCommit(int step) {
    const char* how = std::getenv("KVX_TEST_COMMIT_PAUSE");
    if (!how) return;
    if (std::strncmp(how, "stop:", 5) == 0 && std::strtol(how + 5, nullptr, 10) == step)
        std::raise(SIGSTOP);
    else if (std::strncmp(how, "sleep:", 6) == 0) SleepMs(std::strtol(how + 6, nullptr, 10));
}
#else
void PauseCommit(int) {}
#endif

enum CommitStep : int { StepMarkerWritten = 1, StepTableRenamed = 2, StepTextsRenamed = 3 };

bool WriteMarker(const CommitNames& n, long alertBytes, long customBytes) {
    char text[MarkerSize];
    const int len = std::snprintf(text, sizeof text, MarkerFormat, alertBytes, customBytes);
    if (len <= 0 || len >= MarkerSize) return false;
    return ReplaceFileRange(n.Marker, text, 0, len) == FileOk;
}

// The sizes the marker names; false when it is not exactly what a commit
// writes.
bool ReadMarker(const CommitNames& n, long* alertBytes, long* customBytes) {
    const long size = GetFileSize(n.Marker);
    if (size <= 0 || size >= MarkerSize) return false;
    char text[MarkerSize] = {};
    int got = 0;
    if (ReadRecords(n.Marker, text, 0, SeekFromStart, static_cast<int>(size), 1, &got) != FileOk ||
        got != size)
        return false;
    long a = -1;
    long c = -1;
    if (std::sscanf(text, "KVX alert commit %ld %ld", &a, &c) != 2 || a <= 0 || c < 0) return false;
    char again[MarkerSize];
    std::snprintf(again, sizeof again, MarkerFormat, a, c);
    if (std::strcmp(again, text) != 0) return false;
    *alertBytes = a;
    *customBytes = c;
    return true;
}

bool DropMarker(const CommitNames& n) {
    return RemoveIfThere(n.Marker) && FlushDirectoryOf(n.Marker) == FileOk;
}

// The second half of a commit, once alert.tmp is alert.cfg: the texts take
// custom.cfg's place (or an edit without texts removes it), then the
// marker goes. False when a step failed; the marker then stays.
bool FinishTexts(const CommitNames& n, long customBytes, bool live) {
    if (customBytes > 0) {
        // custom.tmp already gone: its rename was done.
        if (IsRegularFile(n.CustomTmp) && RenameFile(n.CustomTmp, n.CustomCfg) != FileOk)
            return false;
    } else if (!RemoveIfThere(n.CustomCfg) || !RemoveIfThere(n.CustomTmp)) {
        return false;
    }
    if (FlushDirectoryOf(n.CustomCfg) != FileOk) return false;
    if (live) PauseCommit(StepTextsRenamed);
    return DropMarker(n);
}

// Finishes a commit that a crash (or a failed step) left behind. False when
// that failed; `tableRenamed` tells whether alert.cfg changed.
bool FinishPendingCommit(bool* tableRenamed) {
    *tableRenamed = false;
    CommitNames n;
    if (!MakeCommitNames(&n)) return false;
    struct stat st;
    if (lstat(n.Marker, &st) != 0) return errno == ENOENT;
    long alertBytes = 0;
    long customBytes = 0;
    // Written whole before anything was renamed: one that is not whole
    // means nothing was.
    if (!ReadMarker(n, &alertBytes, &customBytes)) return DropMarker(n);
    if (IsRegularFile(n.Tmp)) {
        // Nothing renamed yet: the edit copies must be the ones named.
        const bool named = GetFileSize(n.Tmp) == alertBytes &&
                           (customBytes == 0 || (IsRegularFile(n.CustomTmp) &&
                                                 GetFileSize(n.CustomTmp) == customBytes));
        if (!named) return DropMarker(n);
        if (RenameFile(n.Tmp, n.Cfg) != FileOk || FlushDirectoryOf(n.Cfg) != FileOk) return false;
        *tableRenamed = true;
    }
    return FinishTexts(n, customBytes, false);
}

// At run time a commit is left over only after a step failed; finishing it
// reloads the live table when alert.cfg changed.
bool FinishLeftoverCommit() {
    bool renamed = false;
    const bool done = FinishPendingCommit(&renamed);
    char cfg[PathSize];
    static AlertRecord fresh[MaxAlertRecords];
    if (renamed && AlertFileName(AlertFileCfg, cfg, sizeof cfg) &&
        ReadAlertFile(cfg, fresh, g_count))
        std::memcpy(g_table, fresh, sizeof(AlertRecord) * static_cast<std::size_t>(g_count));
    return done;
}

// Makes alert.tmp live, with custom.tmp when `customBytes` is above 0;
// `fresh` is alert.tmp's table in host order.
int MakeEditLive(const CommitNames& n, const AlertRecord* fresh, long customBytes) {
    const long alertBytes = GetFileSize(n.Tmp);
    if (FlushFile(n.Tmp) != FileOk || (customBytes > 0 && FlushFile(n.CustomTmp) != FileOk))
        return StatusFileError;
    if (!WriteMarker(n, alertBytes, customBytes)) {
        DropMarker(n);
        return StatusFileError;
    }
    PauseCommit(StepMarkerWritten);
    if (RenameFile(n.Tmp, n.Cfg) != FileOk) {
        // Nothing changed: the commit did not happen.
        DropMarker(n);
        return StatusFileError;
    }
    std::memcpy(g_table, fresh, sizeof(AlertRecord) * static_cast<std::size_t>(g_count));
    // From here on the commit is finished, now or at the latest at the next
    // start.
    if (FlushDirectoryOf(n.Cfg) != FileOk) return StatusFileError;
    PauseCommit(StepTableRenamed);
    if (!FinishTexts(n, customBytes, true)) return StatusFileError;
    return AlignWinkTime();
}

int CommitAlerts() {
    CommitNames n;
    if (!g_loaded || !MakeCommitNames(&n) || !FinishLeftoverCommit()) return StatusFileError;
    if (GetFileSize(n.Tmp) <= 0) return StatusFileError;
    // The edit must hold every alert before it may replace the live table:
    // alert.cfg is replaced in one rename, never removed first, so a failed
    // commit leaves the old table in force both here and on disk.
    static AlertRecord fresh[MaxAlertRecords];
    if (!ReadAlertFile(n.Tmp, fresh, g_count)) return StatusFileError;
    return MakeEditLive(n, fresh, GetFileSize(n.CustomTmp));
}

int RestoreAlertDefaults() {
    CommitNames n;
    char def[PathSize];
    if (!g_loaded || !MakeCommitNames(&n) || !AlertFileName(AlertFileDef, def, sizeof def) ||
        !FinishLeftoverCommit())
        return StatusFileError;
    static AlertRecord fresh[MaxAlertRecords];
    if (!ReadAlertFile(def, fresh, g_count)) return StatusFileError;
    static AlertRecord fileOrder[MaxAlertRecords];
    std::memcpy(fileOrder, fresh, sizeof(AlertRecord) * static_cast<std::size_t>(g_count));
    for (int i = 0; i < g_count; ++i) SwapAlertRecord(&fileOrder[i]);
    // The defaults go live as an edit without texts would: alert.tmp is
    // alert.cfg with the default records over its own, and an edit in
    // progress is dropped.
    if (!RemoveIfThere(n.CustomTmp) ||
        WriteFileCopy(n.Cfg, n.Tmp, fileOrder, 0, g_count * AlertRecordSize) != FileOk) {
        RemoveIfThere(n.Tmp);
        return StatusFileError;
    }
    return MakeEditLive(n, fresh, 0);
}

std::uint16_t IndexOf(const std::uint8_t* payload) {
    std::uint16_t index;
    std::memcpy(&index, payload, sizeof index);
    return index;
}

int GetAlert(std::uint8_t* payload) {
    AlertDefinition def;
    if (!ReadAlertRecord(IndexOf(payload), false, &def)) return StatusBadRequest;
    std::memcpy(payload, &def, sizeof def);
    return StatusOk;
}

std::int32_t ActionOffset(std::uint8_t on) { return on ? AlertOnWithoutText : AlertNoAction; }

int SetAlert(std::uint8_t* payload) {
    AlertDefinition def;
    std::memcpy(&def, payload, sizeof def);
    const int index = def.AlertIndex;
    if (!ValidIndex(index)) return StatusBadRequest;

    char tmp[PathSize];
    char customTmp[PathSize];
    if (!AlertFileName(AlertFileTmp, tmp, sizeof tmp) ||
        !AlertFileName(CustomFileTmp, customTmp, sizeof customTmp))
        return StatusFileError;
    if (index == 0) {
        // Alert 0 starts a new edit: whatever an earlier one left is dropped,
        // once a commit left half done has been finished.
        if (!FinishLeftoverCommit()) return StatusFileError;
        RemoveFile(tmp);
        RemoveFile(customTmp);
        if (GetFileSize(tmp) != 0 || GetFileSize(customTmp) != 0) return StatusFileError;
    } else if (GetFileSize(tmp) < index * AlertRecordSize) {
        // Records are written from alert 0 upwards; without the ones before
        // this one there is no edit to add it to.
        return StatusFileError;
    }

    AlertRecord r;
    std::memset(&r, 0, sizeof r);
    CopyText(r.AlertMessage, sizeof r.AlertMessage, def.MessageText);
    r.CommandOffset = ActionOffset(def.CommandOn);
    r.EmailOffset = ActionOffset(def.EmailOn);
    r.PagerOffset = ActionOffset(def.ModemOn);
    if (def.Recipients == 0) {
        r.RecipientCount = AlertNoBroadcast;
        r.RecipientOffset = AlertNoAction;
    } else if (def.Recipients == -1) {
        r.RecipientCount = AlertAllUsers;
        r.RecipientOffset = AlertNoAction;
    } else if (def.Recipients > 0) {
        r.RecipientCount = def.Recipients;
        r.RecipientOffset = AlertOnWithoutText;
    } else {
        return StatusBadRequest;
    }
    r.NotifyDelay = def.NotifyDelay;
    return WriteEditRecord(index, r) ? StatusOk : StatusFileError;
}

int GetAlertText(std::uint8_t* payload, bool email) {
    AlertText t;
    std::memcpy(&t, payload, sizeof t);
    char text[AlertTextSize];
    const int status = ReadTextAt(t.AlertIndex, email, text, sizeof text);
    if (status != StatusOk) return status;
    std::memset(t.Text, 0, sizeof t.Text);
    CopyText(t.Text, sizeof t.Text, text);
    std::memcpy(payload, &t, sizeof t);
    return StatusOk;
}

int SetAlertText(std::uint8_t* payload, bool email) {
    AlertText t;
    std::memcpy(&t, payload, sizeof t);
    if (!ValidIndex(t.AlertIndex)) return StatusBadRequest;
    AlertRecord r;
    if (!ReadEditRecord(t.AlertIndex, &r)) return StatusFileError;
    const int length = static_cast<int>(strnlen(t.Text, AlertTextSize - 1));
    char item[AlertTextSize];
    std::memcpy(item, t.Text, static_cast<std::size_t>(length));
    item[length] = '\0';
    const long offset = AppendCustomItem(item, length + 1);
    if (offset < 0) return StatusFileError;
    (email ? r.EmailOffset : r.CommandOffset) = static_cast<std::int32_t>(offset);
    return WriteEditRecord(t.AlertIndex, r) ? StatusOk : StatusFileError;
}

int GetAlertModem(std::uint8_t* payload) {
    AlertModemRecord m;
    const int status = ReadAlertModemRecord(IndexOf(payload), &m);
    if (status != StatusOk) return status;
    std::memcpy(payload, &m, sizeof m);
    return StatusOk;
}

int SetAlertModem(std::uint8_t* payload) {
    AlertModemRecord m;
    std::memcpy(&m, payload, sizeof m);
    if (!ValidIndex(m.AlertIndex)) return StatusBadRequest;
    AlertRecord r;
    if (!ReadEditRecord(m.AlertIndex, &r)) return StatusFileError;
    std::uint8_t item[ModemEntryHeader + AlertModemTextSize];
    UpsSettings port = m.Port;
    port.PortPattern[sizeof port.PortPattern - 1] = '\0';
    port.PortName[sizeof port.PortName - 1] = '\0';
    SwapUpsSettings(port);
    std::memcpy(item, &port, sizeof port);
    const int length = static_cast<int>(strnlen(m.ModemText, AlertModemTextSize - 1));
    std::memcpy(item + ModemEntryHeader, m.ModemText, static_cast<std::size_t>(length));
    item[ModemEntryHeader + length] = '\0';
    const long offset = AppendCustomItem(item, ModemEntryHeader + length + 1);
    if (offset < 0) return StatusFileError;
    r.PagerOffset = static_cast<std::int32_t>(offset);
    return WriteEditRecord(m.AlertIndex, r) ? StatusOk : StatusFileError;
}

int GetAlertRecipient(std::uint8_t* payload) {
    AlertRecipient a;
    std::memcpy(&a, payload, sizeof a);
    char name[UserNameSize];
    const int status = ReadAlertRecipient(a.AlertIndex, a.EntryIndex, name);
    if (status != StatusOk) return status;
    std::memcpy(a.UserName, name, sizeof a.UserName);
    std::memcpy(payload, &a, sizeof a);
    return StatusOk;
}

int SetAlertRecipient(std::uint8_t* payload) {
    AlertRecipient a;
    std::memcpy(&a, payload, sizeof a);
    if (!ValidIndex(a.AlertIndex) || a.EntryIndex < 0) return StatusBadRequest;
    AlertRecord r;
    if (!ReadEditRecord(a.AlertIndex, &r)) return StatusFileError;
    char name[UserNameSize] = {};
    CopyText(name, sizeof name, a.UserName);
    const long offset = AppendCustomItem(name, UserNameSize);
    if (offset < 0) return StatusFileError;
    if (a.EntryIndex != 0) return StatusOk;
    r.RecipientOffset = static_cast<std::int32_t>(offset);
    return WriteEditRecord(a.AlertIndex, r) ? StatusOk : StatusFileError;
}

}  // namespace

bool AlertFileName(AlertFile which, char* out, std::size_t size) {
    static const char* const names[] = {"alert.def",  "alert.cfg",  "alert.tmp",
                                        "custom.cfg", "custom.tmp", "alert.cmt"};
    if (which < AlertFileDef || which > AlertCommitMarker) return false;
    return MakeDirFileName(out, size, names[which]);
}

void SwapAlertRecord(AlertRecord* record) {
    Swap32(&record->CommandOffset);
    Swap32(&record->EmailOffset);
    Swap32(&record->PagerOffset);
    Swap32(&record->RecipientOffset);
    Swap16(&record->RecipientCount);
    Swap16(&record->NotifyDelay);
}

bool RecoverAlertFiles() {
    bool renamed = false;
    if (!FinishPendingCommit(&renamed)) return false;
    char name[PathSize];
    if (AlertFileName(AlertFileTmp, name, sizeof name)) RemoveFile(name);
    if (AlertFileName(CustomFileTmp, name, sizeof name)) RemoveFile(name);
    return true;
}

bool LoadAlertTable() {
    g_loaded = false;
    g_count = 0;
    char path[PathSize];
    if (!AlertFileName(AlertFileCfg, path, sizeof path)) return false;
    const long size = GetFileSize(path);
    if (size <= 0 || size % AlertRecordSize != 0) return false;
    long records = size / AlertRecordSize;
    if (records > MaxAlertRecords) records = MaxAlertRecords;
    if (records < MinAlertRecords) return false;
    if (!ReadAlertFile(path, g_table, static_cast<int>(records))) return false;
    int count = static_cast<int>(records);
    // A dry-contact UPS raises no alarm events past its own lines.
    if (Build().OwnsUps && IsDryContactType(g_Monitor.Config.UpsType)) {
        const int wanted = g_Monitor.Config.LowBatterySignal ? ContactAlertRecords
                                                             : ContactAlertRecordsNoLowBattery;
        if (count > wanted) count = wanted;
    }
    g_count = count;
    g_loaded = true;
    return true;
}

bool IsAlertTableLoaded() { return g_loaded; }

int CountAlerts() { return g_loaded ? g_count : 0; }

const AlertRecord* LiveAlert(int index) { return ValidIndex(index) ? &g_table[index] : nullptr; }

void ResetAlertTable() {
    g_loaded = false;
    g_count = 0;
    std::memset(g_table, 0, sizeof g_table);
}

int GetAlarmNotifyDelay(int alarm) {
    if (!g_loaded) return 0;
    int event = alarm >= 0 && alarm < AlarmCount ? AlarmSetEvent(alarm) : g_count;
    if (event >= g_count) event = 0;
    return g_table[event].NotifyDelay;
}

int SyncPowerFailAlertDelay(int seconds) {
    if (!g_loaded || g_count <= PowerFailAlert) return StatusOk;
    if (seconds < 0) seconds = 0;
    if (seconds > 0x7FFF) seconds = 0x7FFF;
    AlertRecord& r = g_table[PowerFailAlert];
    if (r.NotifyDelay == seconds) return StatusOk;
    r.NotifyDelay = static_cast<std::int16_t>(seconds);
    char path[PathSize];
    // Only into a table that holds the record: a missing alert.cfg is not
    // re-created as a one-record file.
    if (!AlertFileName(AlertFileCfg, path, sizeof path) ||
        GetFileSize(path) < (PowerFailAlert + 1) * AlertRecordSize)
        return StatusFileError;
    AlertRecord fileOrder = r;
    SwapAlertRecord(&fileOrder);
    return ReplaceFileRange(path, &fileOrder, PowerFailAlert * AlertRecordSize, AlertRecordSize) ==
                   FileOk
               ? StatusOk
               : StatusFileError;
}

int SetWinkAlertDelay(std::uint16_t seconds) { return SyncPowerFailAlertDelay(seconds); }

bool ReadAlertRecord(int index, bool editCopy, AlertDefinition* out) {
    if (!ValidIndex(index) || !out) return false;
    AlertRecord r = g_table[index];
    if (editCopy) {
        AlertRecord edited;
        if (ReadEditRecord(index, &edited)) r = edited;
    }
    std::memset(out, 0, sizeof *out);
    out->AlertIndex = static_cast<std::uint16_t>(index);
    CopyText(out->MessageText, sizeof out->MessageText, r.AlertMessage);
    out->CommandOn = r.CommandOffset != AlertNoAction;
    out->EmailOn = r.EmailOffset != AlertNoAction;
    out->ModemOn = r.PagerOffset != AlertNoAction;
    out->Recipients = r.RecipientCount == AlertNoBroadcast ? 0 : r.RecipientCount;
    out->NotifyDelay = r.NotifyDelay;
    return true;
}

int ReadAlertCommandText(int index, char* text, std::size_t size) {
    return ReadTextAt(index, false, text, size);
}

int ReadAlertEmailText(int index, char* text, std::size_t size) {
    return ReadTextAt(index, true, text, size);
}

int ReadAlertModemRecord(int index, AlertModemRecord* out) {
    if (!ValidIndex(index) || !out) return StatusBadRequest;
    const std::int32_t offset = g_table[index].PagerOffset;
    if (offset < 0) return StatusBadRequest;
    std::memset(out, 0, sizeof *out);
    out->AlertIndex = static_cast<std::uint16_t>(index);
    UpsSettings port;
    if (ReadCustomBytes(offset, &port, ModemEntryHeader) != ModemEntryHeader)
        return StatusFileError;
    SwapUpsSettings(port);
    port.PortPattern[sizeof port.PortPattern - 1] = '\0';
    port.PortName[sizeof port.PortName - 1] = '\0';
    out->Port = port;
    const long got = ReadCustomBytes(static_cast<long>(offset) + ModemEntryHeader, out->ModemText,
                                     AlertModemTextSize);
    if (got < 0) return StatusFileError;
    out->ModemText[got < AlertModemTextSize ? got : AlertModemTextSize - 1] = '\0';
    out->ModemText[AlertModemTextSize - 1] = '\0';
    return StatusOk;
}

int ReadAlertRecipient(int index, int entry, char (&name)[UserNameSize]) {
    std::memset(name, 0, sizeof name);
    if (!ValidIndex(index) || entry < 0) return StatusBadRequest;
    const AlertRecord& r = g_table[index];
    if (r.RecipientOffset < 0) return StatusBadRequest;
    if (r.RecipientCount > 0 && entry >= r.RecipientCount) return StatusBadRequest;
    const long offset =
        static_cast<long>(r.RecipientOffset) + static_cast<long>(entry) * UserNameSize;
    if (ReadCustomBytes(offset, name, UserNameSize) != UserNameSize) {
        std::memset(name, 0, sizeof name);
        return StatusFileError;
    }
    name[UserNameSize - 1] = '\0';
    return StatusOk;
}

int AlertRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgGetAlert: return GetAlert(payload);
        case MsgSetAlert: return SetAlert(payload);
        case MsgGetAlertCommand: return GetAlertText(payload, false);
        case MsgSetAlertCommand: return SetAlertText(payload, false);
        case MsgGetAlertEmail: return GetAlertText(payload, true);
        case MsgSetAlertEmail: return SetAlertText(payload, true);
        case MsgGetAlertModem: return GetAlertModem(payload);
        case MsgSetAlertModem: return SetAlertModem(payload);
        case MsgGetAlertRecipient: return GetAlertRecipient(payload);
        case MsgSetAlertRecipient: return SetAlertRecipient(payload);
        case MsgCommitAlerts: return CommitAlerts();
        case MsgRestoreAlertDefaults: return RestoreAlertDefaults();
        case MsgGetAlertCount: {
            const std::uint16_t count = static_cast<std::uint16_t>(CountAlerts());
            std::memcpy(payload, &count, sizeof count);
            return StatusOk;
        }
        default: return StatusNotAvailable;
    }
}

}  // namespace kvx
