// The test build's trace of what the console does: requests sent and
// answered, node selections, menu sensitivities, status-line codes and
// message boxes, one line each, so end-to-end tests can follow the console
// without reading pixels. Enabled when KVX_CONSOLE_TRACE names a file;
// production builds have no trace.
//
// Line format: "<ms since start> <ConsoleNow> <event> <fields...>".
#pragma once

namespace kvx {

#ifdef KVX_TEST_BUILD
void OpenTrace();
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
inline void OpenTrace() {}
inline void Trace(const char*, ...) {}
#endif

}  // namespace kvx
