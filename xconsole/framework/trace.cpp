#include "xconsole/framework/trace.h"

#ifdef KVX_TEST_BUILD
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "xconsole/framework/console_state.h"

namespace kvx {

namespace {
int g_traceFd = -1;
const auto g_traceStart = std::chrono::steady_clock::now();
}  // namespace

void OpenTrace() {
    const char* path = std::getenv("KVX_CONSOLE_TRACE");
    if (!path || !*path || g_traceFd >= 0) return;
    g_traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void Trace(const char* format, ...) {
    if (g_traceFd < 0) return;
    char line[512];
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              g_traceStart)
            .count();
    int n =
        std::snprintf(line, sizeof line, "%lld %lld ", ms, static_cast<long long>(ConsoleTime()));
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    const int m =
        std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
    va_end(args);
    if (m < 0) return;
    n += m;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    // One write per line, so a test reading the file never sees half a line
    // and the lines of a dying process are all there.
    ssize_t unused = write(g_traceFd, line, static_cast<std::size_t>(n));
    (void)unused;
}

}  // namespace kvx
#endif
