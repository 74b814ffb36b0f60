#include "common/clock.h"

#include <time.h>

#ifdef KVX_TEST_BUILD
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#endif

namespace kvx {

namespace {
ClockSource g_source = nullptr;
ClockSource g_monotonicSource = nullptr;
TenthsSource g_tenthsSource = nullptr;

// Added to CLOCK_MONOTONIC, which starts near 0 at boot: a due time or an
// onset computed back from a reading taken soon after boot must not reach
// 0 ("none") or below.
constexpr std::time_t MonotonicOrigin = 1'000'000;

constexpr long long NsPerSecond = 1'000'000'000;
constexpr long long NsPerTenth = 100'000'000;
constexpr long long NsPerMs = 1'000'000;

long long ReadNs(clockid_t id) {
    struct timespec ts;
    if (clock_gettime(id, &ts) != 0) return 0;
    return static_cast<long long>(ts.tv_sec) * NsPerSecond + ts.tv_nsec;
}

#ifdef KVX_TEST_BUILD
// Test builds only: end-to-end tests set a real monitor's clock, or let its
// time pass faster, by writing a signed number of seconds into the files
// that KVX_CLOCK_OFFSET_FILE and KVX_MONOTONIC_OFFSET_FILE name.
constexpr long long kMaxOffset = 100LL * 366 * 86400;  // a century either way

long long ReadOffsetFile(const char* path) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char text[64] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno != 0) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end != '\0') return 0;
    if (v > kMaxOffset || v < -kMaxOffset) return 0;
    return v;
}

// The offset a file holds, read again when the real clock it belongs to
// has moved to another second.
struct OffsetFile {
    const char* Variable;
    std::time_t LastRead;
    long long Offset;
};

long long CurrentOffset(OffsetFile& f, std::time_t realNow) {
    if (realNow != f.LastRead) {
        f.LastRead = realNow;
        const char* path = std::getenv(f.Variable);
        f.Offset = (path && *path) ? ReadOffsetFile(path) : 0;
    }
    return f.Offset;
}

OffsetFile g_wallOffset = {"KVX_CLOCK_OFFSET_FILE", -1, 0};
OffsetFile g_monotonicOffset = {"KVX_MONOTONIC_OFFSET_FILE", -1, 0};
long long g_monotonicTaken = 0;  // the largest monotonic offset applied so far

// Test builds only: KVX_TIME_SCALE lets end-to-end tests run a program's
// minutes in seconds. A simulator thread of a test reads the clock beside
// the test's own thread, hence the lock.
constexpr int kMaxTimeScale = 100;
constexpr long long kMaxOriginDistance = 86400;

struct TimeScaleState {
    bool Loaded;
    int Scale;
    long long OriginNs;      // time of day from which the scaled one runs faster
    long long RealMonoNs;    // real monotonic reading when the scale was taken
    long long ScaledMonoNs;  // the scaled monotonic clock's reading then
};
std::mutex g_scaleLock;
TimeScaleState g_scale = {false, 1, 0, 0, 0};

bool AllDigits(const char* text) {
    if (!text || *text == '\0') return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int ParseScale(const char* text) {
    if (!AllDigits(text)) return 1;
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    if (errno != 0 || v > kMaxTimeScale) return kMaxTimeScale;
    return v < 1 ? 1 : static_cast<int>(v);
}

// Origin in Unix seconds when the variable holds one near `realWallNs`,
// else the real time itself.
long long ParseOriginNs(const char* text, long long realWallNs) {
    if (AllDigits(text)) {
        errno = 0;
        const long long seconds = std::strtoll(text, nullptr, 10);
        const long long distance = seconds - realWallNs / NsPerSecond;
        if (errno == 0 && distance <= kMaxOriginDistance && distance >= -kMaxOriginDistance)
            return seconds * NsPerSecond;
    }
    return realWallNs;
}

// `scale` times the real time passed since the base, from the base's
// scaled reading.
long long Faster(long long realNs, long long baseRealNs, long long baseScaledNs, int scale) {
    return baseScaledNs + (realNs - baseRealNs) * scale;
}

// Takes the variables; the monotonic clock goes on from where it stands.
void LoadScaleLocked() {
    const long long realMono = ReadNs(CLOCK_MONOTONIC);
    const long long scaledMono =
        g_scale.Loaded ? Faster(realMono, g_scale.RealMonoNs, g_scale.ScaledMonoNs, g_scale.Scale)
                       : realMono;
    g_scale.Scale = ParseScale(std::getenv("KVX_TIME_SCALE"));
    g_scale.OriginNs = ParseOriginNs(std::getenv("KVX_TIME_ORIGIN"), ReadNs(CLOCK_REALTIME));
    g_scale.RealMonoNs = realMono;
    g_scale.ScaledMonoNs = scaledMono;
    g_scale.Loaded = true;
}

// The scale, and the scaled clock's nanoseconds (clock: CLOCK_REALTIME or
// CLOCK_MONOTONIC). At scale 1 the time of day is the real one, and so is
// the monotonic clock unless an earlier scale moved it ahead.
int ScaledNs(clockid_t clock, long long* ns) {
    std::lock_guard<std::mutex> hold(g_scaleLock);
    if (!g_scale.Loaded) LoadScaleLocked();
    const long long real = ReadNs(clock);
    if (clock == CLOCK_MONOTONIC)
        *ns = Faster(real, g_scale.RealMonoNs, g_scale.ScaledMonoNs, g_scale.Scale);
    else *ns = Faster(real, g_scale.OriginNs, g_scale.OriginNs, g_scale.Scale);
    return g_scale.Scale;
}
#endif
}  // namespace

std::time_t MonitorTime() {
    if (g_source) return g_source();
#ifdef KVX_TEST_BUILD
    long long ns = 0;
    const std::time_t real = std::time(nullptr);
    const std::time_t now =
        ScaledNs(CLOCK_REALTIME, &ns) == 1 ? real : static_cast<std::time_t>(ns / NsPerSecond);
    return now + static_cast<std::time_t>(CurrentOffset(g_wallOffset, real));
#else
    return std::time(nullptr);
#endif
}

std::time_t MonotonicTime() {
    if (g_tenthsSource) return static_cast<std::time_t>(g_tenthsSource() / 10);
    if (g_monotonicSource) return g_monotonicSource();
    if (g_source) return g_source();
    return static_cast<std::time_t>(MonotonicTenths() / 10);
}

long long MonotonicTenths() {
    if (g_tenthsSource) return g_tenthsSource();
    if (g_monotonicSource) return 10LL * g_monotonicSource();
    if (g_source) return 10LL * g_source();
#ifdef KVX_TEST_BUILD
    long long ns = 0;
    ScaledNs(CLOCK_MONOTONIC, &ns);
    const long long offset = CurrentOffset(g_monotonicOffset, std::time(nullptr));
    if (offset > g_monotonicTaken) g_monotonicTaken = offset;
    return 10LL * (MonotonicOrigin + g_monotonicTaken) + ns / NsPerTenth;
#else
    return 10LL * MonotonicOrigin + ReadNs(CLOCK_MONOTONIC) / NsPerTenth;
#endif
}

long long MonotonicTimeMs() {
#ifdef KVX_TEST_BUILD
    long long ns = 0;
    ScaledNs(CLOCK_MONOTONIC, &ns);
    return ns / NsPerMs;
#else
    return ReadNs(CLOCK_MONOTONIC) / NsPerMs;
#endif
}

int TimeScale() {
#ifdef KVX_TEST_BUILD
    long long ns = 0;
    return ScaledNs(CLOCK_MONOTONIC, &ns);
#else
    return 1;
#endif
}

long long RealMs(long long ms) {
    const int scale = TimeScale();
    if (scale == 1 || ms <= 0) return ms;
    return (ms + scale - 1) / scale;
}

void ReloadTimeScale() {
#ifdef KVX_TEST_BUILD
    std::lock_guard<std::mutex> hold(g_scaleLock);
    LoadScaleLocked();
#endif
}

void SetClockSource(ClockSource source) { g_source = source; }

void SetMonotonicSource(ClockSource source) { g_monotonicSource = source; }

void SetMonotonicTenthsSource(TenthsSource source) { g_tenthsSource = source; }

}  // namespace kvx
