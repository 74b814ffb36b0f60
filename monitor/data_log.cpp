#include "monitor/data_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/file_utils.h"
#include "monitor/build_variant.h"
#include "monitor/config.h"
#include "monitor/event_ring.h"
#include "monitor/message_texts.h"
#include "monitor/monitor_state.h"
#include "monitor/timers.h"
#include "upslink/ups_data.h"
#include "wire/alarm_records.h"
#include "wire/log_records.h"
#include "wire/message.h"
#include "wire/ups_types.h"

namespace kvx {

namespace {

constexpr long SecondsPerDay = 86400;
constexpr long HalfDay = 43200;
constexpr long Hour = 3600;
constexpr int DayNameSize = 16;   // "MMDDYYYY.VLG" and the NUL
constexpr int ChunkSize = 16384;  // the reader's read size
constexpr int LineSize = 512;     // room for one written line
constexpr int FieldSize = 64;     // longest field text the reader keeps
constexpr int MaxHourSteps = 50;  // hours to the next local day, DST included
constexpr char NoTimeText[] = "--/--/-- --:--:--";
constexpr char NoDataText[] = "NoData";

// Notices written into the data log.
constexpr char NoticeLogStarted[] = "Log started";
constexpr char NoticeLogStopped[] = "Log stopped";
constexpr char NoticePowerFailure[] = "Power failure";
constexpr char NoticePowerRestored[] = "Power restored";
constexpr char NoticeLogTurnedOff[] = "Log turned off";
constexpr char NoticeShuttingDown[] = "Shutting down";

struct EventText {
    const char* Text;
    std::int32_t Code;
};
// The notices the reader turns into event samples; other notices are skipped.
constexpr EventText ReadBackEvents[] = {
    {NoticeLogStarted, SampleLogStarted},     {NoticeLogStopped, SampleLogStopped},
    {NoticePowerFailure, SamplePowerFailure}, {NoticePowerRestored, SamplePowerRestored},
    {NoticeLogTurnedOff, SampleLogTurnedOff}, {NoticeShuttingDown, SampleShuttingDown},
};

std::time_t g_nextLine = 0;
std::time_t g_nextPurge = 0;  // 0: the first tick purges
bool g_registered = false;
bool g_localeSet = false;
bool g_writeFailed = false;  // the last line could not be written

constexpr char WriteFailedText[] = "Unable to write the data log";

// Where the last page ended, so the next page of the same day need not
// parse the day from its start.
struct ReadCache {
    bool Valid;
    std::time_t Time;
    long Offset;
    char File[DayNameSize];
};
ReadCache g_cache = {};

void ForgetReadPosition() { g_cache = ReadCache{}; }

void EnsureRegistered() {
    if (g_registered) return;
    g_registered = true;
    RegisterShiftedTime(&g_nextLine);
    RegisterShiftedTime(&g_nextPurge);
}

std::time_t FloorTo(std::time_t t, long step) {
    std::time_t q = t / step;
    if (t % step != 0 && t < 0) --q;
    return q * step;
}

// LogKeepDays when it lies in the range a console can set, else -1.
long ValidKeepDays() {
    const std::int32_t d = g_Monitor.Config.LogKeepDays;
    return (d >= 0 && d <= DataLogMaxKeepDays) ? d : -1;
}

// "<program dir>Log", the directory without its trailing '/', for opening.
bool DirectoryPath(char* out, std::size_t size) { return MakeDirFileName(out, size, "Log"); }

// Opens the log directory itself, never a "Log" that is a symbolic link.
int OpenLogDirectory() {
    char dir[PathSize];
    if (!DirectoryPath(dir, sizeof dir)) return -1;
    return open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void Append(char* buf, std::size_t size, std::size_t* len, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char* buf, std::size_t size, std::size_t* len, const char* fmt, ...) {
    if (*len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    *len += static_cast<std::size_t>(n);
    if (*len >= size) *len = size - 1;
}

void AppendHundredthsSigned(char* buf, std::size_t size, std::size_t* len, const StatusBlock& b,
                            int index, bool last) {
    if (!b.ValuePresent[index]) {
        Append(buf, size, len, "\"%s\",", NoDataText);
        return;
    }
    const std::int32_t r = b.Reading[index];
    Append(buf, size, len, last ? "\"%i.%02i\"" : "\"%i.%02i\",", r / 100, r % 100);
}

void AppendHundredthsUnsigned(char* buf, std::size_t size, std::size_t* len, const StatusBlock& b,
                              int index) {
    if (!b.ValuePresent[index]) {
        Append(buf, size, len, "\"%s\",", NoDataText);
        return;
    }
    const auto r = static_cast<std::uint32_t>(b.Reading[index]);
    Append(buf, size, len, "\"%u.%02u\",", r / 100, r % 100);
}

// One DataLogLine for time `now`; returns its length.
std::size_t BuildLine(std::time_t now, const char* text, char* buf, std::size_t size) {
    if (!g_localeSet) {
        // The time text follows the time locale of the environment.
        std::setlocale(LC_TIME, "");
        g_localeSet = true;
    }
    std::size_t len = 0;
    char timeText[128];
    std::tm tm;
    if (!localtime_r(&now, &tm) || std::strftime(timeText, sizeof timeText, "%c", &tm) == 0)
        CopyText(timeText, sizeof timeText, NoTimeText);
    Append(buf, size, &len, "\"%s\",\"%010u\",", timeText,
           static_cast<unsigned>(static_cast<std::uint32_t>(now)));
    if (text) {
        Append(buf, size, &len, " \"%s\"", text);
    } else {
        AppendHundredthsSigned(buf, size, &len, g_InputBlock, InIdxVoltageL1, false);
        AppendHundredthsUnsigned(buf, size, &len, g_OutputBlock, OutIdxFrequency);
        AppendHundredthsUnsigned(buf, size, &len, g_OutputBlock, OutIdxVoltageL1);
        if (g_OutputBlock.ValuePresent[OutIdxPowerL1])
            Append(buf, size, &len, "\"%lld\",",
                   static_cast<long long>(g_OutputBlock.Reading[OutIdxPowerL1]) * 10);
        else Append(buf, size, &len, "\"%s\",", NoDataText);
        AppendHundredthsSigned(buf, size, &len, g_BatteryBlock, BatIdxVoltage, true);
    }
    Append(buf, size, &len, "\n");
    return len;
}

// ---- Reading -------------------------------------------------------------

enum FieldResult { FieldGoOn, FieldSkipLine, FieldComplete };

bool IsNumberText(const char* s) {
    bool digit = false;
    for (; *s; ++s) {
        if (*s >= '0' && *s <= '9') digit = true;
        else if (*s != '.') return false;
    }
    return digit;
}

// "a.b" gives a x 100 + b, "n" gives n x 100; clamped to 32 bits.
std::int32_t Hundredths(const char* s) {
    long long a = 0;
    long long b = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (a < 100000000000LL) a = a * 10 + (*s - '0');
    if (*s == '.') {
        for (++s; *s >= '0' && *s <= '9'; ++s)
            if (b < 100000000000LL) b = b * 10 + (*s - '0');
    }
    const long long v = a * 100 + b;
    return v > 0x7FFFFFFFLL ? 0x7FFFFFFF : static_cast<std::int32_t>(v);
}

// Seconds of column 1: digits and '.' only, read as an unsigned number.
bool ParseSeconds(const char* s, std::uint32_t* out) {
    if (!IsNumberText(s)) return false;
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<unsigned>(*s - '0');
        if (v > 0xFFFFFFFFULL) return false;
    }
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// A measurement column: "NoData", or a number; anything else skips the line.
bool MeasurementValue(const char* s, std::int32_t* out) {
    if (std::strcmp(s, NoDataText) == 0) {
        *out = SampleNoData;
        return true;
    }
    if (!IsNumberText(s)) return false;
    *out = Hundredths(s);
    return true;
}

// Aligned working copy of a sample; DataLogSample itself is a packed wire
// record whose fields must not be pointed at.
struct LineParse {
    std::time_t Wanted;
    std::uint32_t Seconds;
    bool HaveSeconds;
    std::int32_t Values[DataLogValues];
};

FieldResult TakeField(int column, const char* field, LineParse* lp) {
    std::int32_t* v = lp->Values;
    switch (column) {
        case 0: return FieldGoOn;  // the time text; its form depends on the locale
        case 1:
            if (!ParseSeconds(field, &lp->Seconds)) return FieldSkipLine;
            lp->HaveSeconds = true;
            if (static_cast<std::time_t>(lp->Seconds) < lp->Wanted) return FieldSkipLine;
            return FieldGoOn;
        case 2:
            if (MeasurementValue(field, &v[SampleInputVoltage])) return FieldGoOn;
            for (const EventText& e : ReadBackEvents) {
                if (std::strcmp(field, e.Text) == 0) {
                    for (int i = 0; i < DataLogValues; ++i) v[i] = e.Code;
                    return FieldComplete;
                }
            }
            return FieldSkipLine;
        case 3:
            return MeasurementValue(field, &v[SampleOutputFrequency]) ? FieldGoOn : FieldSkipLine;
        case 4: return MeasurementValue(field, &v[SampleOutputVoltage]) ? FieldGoOn : FieldSkipLine;
        case 5: return MeasurementValue(field, &v[SampleOutputLoad]) ? FieldGoOn : FieldSkipLine;
        case 6:
            return MeasurementValue(field, &v[SampleBatteryVoltage]) ? FieldComplete
                                                                     : FieldSkipLine;
        default: return FieldSkipLine;
    }
}

// Parses one line (without its line end). True when it completed a sample.
bool ParseLine(const char* s, std::size_t n, LineParse* lp) {
    lp->HaveSeconds = false;
    for (std::int32_t& v : lp->Values) v = 0;
    int column = 0;
    bool inQuotes = false;
    bool closed = false;  // the current column has its field
    char field[FieldSize];
    std::size_t flen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
                closed = true;
                field[flen] = '\0';
                const FieldResult r = TakeField(column, field, lp);
                if (r == FieldComplete) return true;
                if (r == FieldSkipLine) return false;
            } else if (flen + 1 < sizeof field) {
                field[flen++] = c;
            } else if (column > 0) {
                return false;  // no field the reader wants is this long
            }
            continue;
        }
        if (c == '"') {
            if (closed) return false;  // a second field in one column
            inQuotes = true;
            flen = 0;
        } else if (c == ',') {
            if (!closed) return false;
            ++column;
            closed = false;
        } else if (c != ' ') {
            return false;
        }
    }
    return false;
}

struct PageFill {
    DataLogPage* Page;
    std::time_t Wanted;
    const char* File;
};

// Reads one day file from `offset`; true when the page is full.
bool ReadDayFile(const char* path, long offset, PageFill* pf) {
    // A missing or unreadable day, or anything but a regular file, reads as
    // empty.
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return false;
    static char buf[ChunkSize];
    long pos = offset;
    bool skipping = false;  // inside a line longer than a chunk
    LineParse lp = {};
    lp.Wanted = pf->Wanted;
    bool full = false;
    auto takeLine = [&](std::size_t start, std::size_t end) {
        if (!ParseLine(buf + start, end - start, &lp)) return false;
        DataLogPage* p = pf->Page;
        DataLogSample sample = {};
        sample.Time = static_cast<std::int32_t>(lp.Seconds);
        std::memcpy(sample.Values, lp.Values, sizeof sample.Values);
        p->Samples[p->SampleCount] = sample;
        p->SampleCount = p->SampleCount + 1;
        g_cache.Valid = true;
        g_cache.Time = lp.Seconds;
        g_cache.Offset = pos + static_cast<long>(start);
        CopyText(g_cache.File, sizeof g_cache.File, pf->File);
        return p->SampleCount >= DataLogPageSamples;
    };
    for (;;) {
        const ssize_t got = pread(fd, buf, ChunkSize, pos);
        if (got <= 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        const bool chunkFull = n == static_cast<std::size_t>(ChunkSize);
        std::size_t lineStart = 0;
        std::size_t i = 0;
        if (skipping) {
            while (i < n && buf[i] != '\r' && buf[i] != '\n') ++i;
            if (i == n) {
                pos += static_cast<long>(n);
                if (!chunkFull) break;
                continue;
            }
            skipping = false;
            lineStart = i + 1;
            i = lineStart;
        }
        for (; i < n; ++i) {
            if (buf[i] != '\r' && buf[i] != '\n') continue;
            if (takeLine(lineStart, i)) {
                full = true;
                break;
            }
            lineStart = i + 1;
        }
        if (full) break;
        if (!chunkFull) {
            if (lineStart < n && takeLine(lineStart, n)) full = true;  // last line, unterminated
            break;
        }
        if (lineStart == 0) {
            // No line end in a whole chunk: skip the over-long line.
            skipping = true;
            pos += static_cast<long>(n);
        } else {
            pos += static_cast<long>(lineStart);
        }
    }
    close(fd);
    return full;
}

// The cached position is used only while its line is still there: a day
// file that was cleared, purged or shortened starts from 0 again.
bool CachedLineStillThere(const char* path) {
    if (g_cache.Offset < 0) return false;
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return false;
    char b[LineSize + 1];
    bool ok = false;
    char before = '\n';
    if (g_cache.Offset == 0 || pread(fd, &before, 1, g_cache.Offset - 1) == 1) {
        const ssize_t got = pread(fd, b, LineSize, g_cache.Offset);
        if (got > 0 && (before == '\n' || before == '\r')) {
            std::size_t n = static_cast<std::size_t>(got);
            std::size_t end = 0;
            while (end < n && b[end] != '\r' && b[end] != '\n') ++end;
            LineParse lp = {};
            lp.Wanted = 0;
            ParseLine(b, end, &lp);
            ok = lp.HaveSeconds && static_cast<std::time_t>(lp.Seconds) == g_cache.Time;
        }
    }
    close(fd);
    return ok;
}

// Appends one line for the current time: the event text, or measurements
// without one. False when it could not be written.
bool WriteDataLogLine(const char* text) {
    const std::time_t now = MonitorTime();
    char line[LineSize];
    const std::size_t len = BuildLine(now, text, line, sizeof line);

    char dir[PathSize];
    if (!DirectoryPath(dir, sizeof dir)) return false;
    struct stat st;
    if (lstat(dir, &st) != 0) {
        if (errno != ENOENT || mkdir(dir, 0100) != 0 || lstat(dir, &st) != 0) return false;
    }
    // Never through a "Log" that is a symbolic link or not a directory.
    if (!S_ISDIR(st.st_mode)) return false;
    chmod(dir, 0755);
    const int dfd = OpenLogDirectory();
    if (dfd < 0) return false;
    char file[DayNameSize];
    DayFileName(now, file, sizeof file);
    // Only into a regular file: a FIFO in the day file's place must not
    // hold the monitor.
    const int fd = OpenRegularFileAt(dfd, file, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    close(dfd);
    if (fd < 0) return false;
    // Only whole lines: a line that does not go in whole (a full disk) is
    // taken back, and one torn before is written over, so the next line
    // always starts a line of its own, as the power log keeps whole records.
    const long end = EndOfLastLine(fd, LineSize);
    const bool ok = AppendWholeAt(fd, line, len, end);
    fchmod(fd, 0644);
    close(fd);
    return ok;
}

bool DayFilePath(const char* file, char* out, std::size_t size) {
    char dir[PathSize];
    if (!DataLogDirectory(dir, sizeof dir)) return false;
    const int n = std::snprintf(out, size, "%s%s", dir, file);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

bool DataLogKept() { return Build().OwnsUps && !IsDryContactType(g_Monitor.Config.UpsType); }

bool DataLogOn() { return DataLogKept() && g_Monitor.Config.LogRate > 0; }

void DayFileName(std::time_t t, char* out, std::size_t size) {
    std::tm tm;
    if (!localtime_r(&t, &tm)) {
        CopyText(out, size, "00001900.VLG");
        return;
    }
    std::snprintf(out, size, "%02u%02u%04u.VLG", static_cast<unsigned>(tm.tm_mon + 1),
                  static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_year + 1900));
}

bool DataLogDirectory(char* out, std::size_t size) { return MakeDirFileName(out, size, "Log/"); }

void AppendDataLog(const char* text) {
    if (!DataLogKept()) return;
    // Lines keep coming at the log's rate: the event ring hears of the
    // failure once, and again only after a line got through in between.
    ReportWriteFailure(WriteDataLogLine(text), &g_writeFailed, WriteFailedText);
}
void StartDataLog() {
    EnsureRegistered();
    if (!DataLogOn()) return;
    AppendDataLog(NoticeLogStarted);
    const long rate = g_Monitor.Config.LogRate;
    g_nextLine = FloorTo(MonitorTime(), rate) + rate;
}

void StopDataLog() {
    if (DataLogOn()) AppendDataLog(NoticeLogStopped);
}

void LogEventInDataLog(int code) {
    if (!DataLogOn()) return;
    switch (code) {
        case EventShutdownBegun: AppendDataLog(NoticeShuttingDown); break;
        case AlarmSetEvent(AlarmUtilityFailure):  // 14
            AppendDataLog(NoticePowerFailure);
            AppendDataLog(nullptr);
            break;
        case AlarmSetEvent(AlarmUtilityFailure) + 1:  // 15
            AppendDataLog(NoticePowerRestored);
            AppendDataLog(nullptr);
            break;
        default: break;
    }
}

void RunDataLogStep() {
    EnsureRegistered();
    if (!DataLogOn()) return;
    const std::time_t now = MonitorTime();
    if (now >= g_nextPurge) {
        // A days-kept value no console could have set purges nothing.
        const long keep = ValidKeepDays();
        if (keep >= 0) PurgeDataLogs(now - keep * SecondsPerDay, now);
    }
    const long rate = g_Monitor.Config.LogRate;
    const std::time_t b = FloorTo(now, rate);
    if (b >= g_nextLine) {
        g_nextLine = b + rate;
        AppendDataLog(nullptr);
    }
}

void PurgeDataLogs(std::time_t first, std::time_t last) {
    EnsureRegistered();
    // A reversed or oversized range would keep nothing: purge nothing then.
    if (first > last || last - first > (DataLogMaxKeepDays + 1L) * SecondsPerDay) return;
    const int dfd = OpenLogDirectory();
    if (dfd < 0) return;
    DIR* d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    std::vector<std::array<char, DayNameSize>> keep;
    if (first != last) {
        for (std::time_t t = first; t <= last; t += HalfDay) {
            std::array<char, DayNameSize> name{};
            DayFileName(t, name.data(), name.size());
            keep.push_back(name);
        }
        std::sort(keep.begin(), keep.end(),
                  [](const auto& a, const auto& b) { return std::strcmp(a.data(), b.data()) < 0; });
    }
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!keep.empty() && std::strlen(e->d_name) < DayNameSize) {
            std::array<char, DayNameSize> name{};
            CopyText(name.data(), name.size(), e->d_name);
            if (std::binary_search(keep.begin(), keep.end(), name,
                                   [](const auto& a, const auto& b) {
                                       return std::strcmp(a.data(), b.data()) < 0;
                                   }))
                continue;
        }
        // Only regular files go; links, directories and the like stay.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
    ForgetReadPosition();

    char lastName[DayNameSize];
    char name[DayNameSize];
    DayFileName(last, lastName, sizeof lastName);
    std::time_t t = FloorTo(last, Hour) + Hour;
    for (int i = 0; i < MaxHourSteps; ++i, t += Hour) {
        DayFileName(t, name, sizeof name);
        if (std::strcmp(name, lastName) != 0) break;
    }
    g_nextPurge = t;
}

std::time_t NextDataLogLineTime() { return g_nextLine; }
std::time_t NextDataLogPurgeTime() { return g_nextPurge; }

void ResetDataLogState() {
    g_nextLine = 0;
    g_nextPurge = 0;
    g_writeFailed = false;
    ForgetReadPosition();
}

int GetDataLogSetupRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    auto* s = reinterpret_cast<DataLogSetup*>(payload);
    const std::int32_t rate = g_Monitor.Config.LogRate;
    s->RateMinutes = rate < 60 ? 1u : static_cast<std::uint32_t>(rate / 60);
    s->KeepDays = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(static_cast<std::int16_t>(g_Monitor.Config.LogKeepDays)));
    s->BytesPerDay = DataLogBytesPerDay;
    const std::time_t now = MonitorTime();
    s->MonitorTime = static_cast<std::int32_t>(now);
    std::tm tm;
    char zone[DataLogTimeZoneSize];
    if (localtime_r(&now, &tm) && std::strftime(zone, sizeof zone, "%Z", &tm) > 0) {
        std::memset(s->TimeZone, 0, sizeof s->TimeZone);
        CopyText(s->TimeZone, sizeof s->TimeZone, zone);
    }
    return StatusOk;
}

int SetDataLogSetupRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    EnsureRegistered();
    const auto* s = reinterpret_cast<const DataLogSetup*>(payload);
    const auto minutes = static_cast<std::int32_t>(s->RateMinutes);
    const auto days = static_cast<std::int32_t>(s->KeepDays);
    if (minutes < 0 || minutes > DataLogMaxRateMinutes || days < 0 || days > DataLogMaxKeepDays)
        return StatusBadRequest;
    // Saved first: a setup kvx.cfg does not hold is taken back, and neither
    // noted nor acted on.
    const ConfigRecord before = g_Monitor.Config;
    g_Monitor.Config.LogRate = minutes * 60;
    g_Monitor.Config.LogKeepDays = days;
    if (!SaveConfig()) {
        g_Monitor.Config = before;
        return StatusFileError;
    }
    char notice[128];
    if (minutes > 0) {
        char format[64];
        GetMessageText(TextLogRateSet, format, sizeof format);
        std::snprintf(notice, sizeof notice, format, static_cast<unsigned>(minutes),
                      static_cast<unsigned>(days));
        const std::time_t now = MonitorTime();
        g_nextPurge = now;
        g_nextLine = FloorTo(now, minutes * 60L) + minutes * 60L;
    } else {
        CopyText(notice, sizeof notice, NoticeLogTurnedOff);
    }
    AppendDataLog(notice);
    return StatusOk;
}

int ClearDataLogRequest(std::uint8_t, std::uint8_t*, std::uint8_t) {
    const std::time_t now = MonitorTime();
    PurgeDataLogs(now, now);
    char notice[64];
    GetMessageText(TextLogsCleared, notice, sizeof notice);
    AppendDataLog(notice);
    return StatusOk;
}

int ReadDataLogRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    auto* page = reinterpret_cast<DataLogPage*>(payload);
    std::time_t wanted = page->Time;
    const std::time_t now = MonitorTime();
    std::memset(page, 0, sizeof *page);
    page->Time = static_cast<std::int32_t>(now);
    // Nothing older than the days kept is read (and at most the longest a
    // console can set, so a bad setting cannot make the reader walk decades).
    long keep = ValidKeepDays();
    if (keep < 0) keep = g_Monitor.Config.LogKeepDays < 0 ? 0 : DataLogMaxKeepDays;
    const std::time_t oldest = now - keep * SecondsPerDay;
    if (wanted < oldest) wanted = oldest;
    if (wanted > now) return StatusBadRequest;

    char file[DayNameSize];
    char path[PathSize];
    DayFileName(wanted, file, sizeof file);
    PageFill pf = {page, wanted, file};
    std::time_t cursor = wanted;
    bool firstFile = true;
    for (;;) {
        if (!DayFilePath(file, path, sizeof path)) break;
        long offset = 0;
        if (firstFile && g_cache.Valid && std::strcmp(g_cache.File, file) == 0 &&
            wanted >= g_cache.Time && wanted - g_cache.Time <= SecondsPerDay - 1 &&
            CachedLineStillThere(path))
            offset = g_cache.Offset;
        if (ReadDayFile(path, offset, &pf)) break;
        // The next local day: step whole hours until the name changes.
        char next[DayNameSize];
        std::time_t t = FloorTo(cursor, Hour);
        bool found = false;
        for (int i = 0; i < MaxHourSteps && t <= now; ++i) {
            t += Hour;
            DayFileName(t, next, sizeof next);
            if (std::strcmp(next, file) != 0) {
                found = true;
                break;
            }
        }
        if (!found || t > now) break;
        cursor = t;
        CopyText(file, sizeof file, next);
        firstFile = false;
    }
    return StatusOk;
}

int FillDatesRequest(std::uint8_t, std::uint8_t* payload, std::uint8_t) {
    auto* table = reinterpret_cast<DateStampTable*>(payload);
    for (DateStamp& e : table->Entries) {
        if (e.Time == 0) continue;
        const std::time_t t = e.Time;
        std::tm tm;
        if (localtime_r(&t, &tm)) {
            e.Year = static_cast<std::uint8_t>(tm.tm_year);
            e.Month = static_cast<std::uint8_t>(tm.tm_mon);
            e.Day = static_cast<std::uint8_t>(tm.tm_mday);
            e.Hour = static_cast<std::uint8_t>(tm.tm_hour);
            e.Minute = static_cast<std::uint8_t>(tm.tm_min);
            e.Second = static_cast<std::uint8_t>(tm.tm_sec);
            e.Weekday = static_cast<std::uint8_t>(tm.tm_wday);
        } else {
            e.Year = 0;
            e.Month = 1;
            e.Day = 1;
            e.Hour = 0;
            e.Minute = 0;
            e.Second = 0;
            e.Weekday = 0;
        }
    }
    return StatusOk;
}

}  // namespace kvx
