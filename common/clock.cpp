#include "common/clock.h"

#include <time.h>

#ifdef KVX_TEST_BUILD
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace kvx {

namespace {
ClockSource g_source = nullptr;
ClockSource g_monotonicSource = nullptr;

// Added to CLOCK_MONOTONIC, which starts near 0 at boot: a due time or an
// onset computed back from a reading taken soon after boot must not reach
// 0 ("none") or below.
constexpr std::time_t MonotonicOrigin = 1'000'000;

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

// The offset a file holds, read again when the clock it belongs to has
// moved to another second.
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
#endif

std::time_t SystemMonotonicSeconds() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return MonotonicOrigin;
    return MonotonicOrigin + static_cast<std::time_t>(ts.tv_sec);
}
}  // namespace

std::time_t MonitorTime() {
    if (g_source) return g_source();
    const std::time_t now = std::time(nullptr);
#ifdef KVX_TEST_BUILD
    return now + static_cast<std::time_t>(CurrentOffset(g_wallOffset, now));
#else
    return now;
#endif
}

std::time_t MonotonicTime() {
    if (g_monotonicSource) return g_monotonicSource();
    if (g_source) return g_source();
    const std::time_t now = SystemMonotonicSeconds();
#ifdef KVX_TEST_BUILD
    const long long offset = CurrentOffset(g_monotonicOffset, now);
    if (offset > g_monotonicTaken) g_monotonicTaken = offset;
    return now + static_cast<std::time_t>(g_monotonicTaken);
#else
    return now;
#endif
}

void SetClockSource(ClockSource source) { g_source = source; }

void SetMonotonicSource(ClockSource source) { g_monotonicSource = source; }

}  // namespace kvx
