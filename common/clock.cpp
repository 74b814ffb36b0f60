#include "common/clock.h"

#ifdef KVX_TEST_BUILD
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#endif

namespace kvx {

namespace {
ClockSource g_source = nullptr;

#ifdef KVX_TEST_BUILD
// Test builds only: end-to-end tests move a real monitor's clock by writing
// a signed number of seconds into the file that KVX_CLOCK_OFFSET_FILE names.
// The file is read at most once per second; missing or garbled means 0.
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

std::time_t OffsetSeconds(std::time_t realNow) {
    static std::time_t lastRead = -1;
    static long long offset = 0;
    if (realNow != lastRead) {
        lastRead = realNow;
        const char* path = std::getenv("KVX_CLOCK_OFFSET_FILE");
        offset = (path && *path) ? ReadOffsetFile(path) : 0;
    }
    return static_cast<std::time_t>(offset);
}
#endif
}  // namespace

std::time_t MonitorTime() {
    if (g_source) return g_source();
    const std::time_t now = std::time(nullptr);
#ifdef KVX_TEST_BUILD
    return now + OffsetSeconds(now);
#else
    return now;
#endif
}

void SetClockSource(ClockSource source) { g_source = source; }

}  // namespace kvx
