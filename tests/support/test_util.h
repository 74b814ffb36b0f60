// Small helpers for end-to-end tests: waiting with a deadline instead of
// sleeping and hoping, and whole-file reads and writes.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvx::test {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(int ms);
int MsLeft(Clock::time_point deadline);  // 0 once passed

// Calls done() until it returns true or the deadline passes; true when
// done() said so. done() is always called at least once, and once more at
// the deadline, so a condition that becomes true just in time counts.
bool WaitFor(const std::function<bool()>& done, Clock::time_point deadline, int pollMs = 20);
bool WaitFor(const std::function<bool()>& done, int timeoutMs, int pollMs = 20);

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& out);
std::string ReadFileText(const std::string& path);  // empty when missing
bool WriteFileBytes(const std::string& path, const void* data, std::size_t size,
                    mode_t mode = 0644);
bool WriteFileText(const std::string& path, const std::string& text, mode_t mode = 0644);
bool PathExists(const std::string& path);
long FileSizeOf(const std::string& path);  // -1 when missing

// This process's environment with `overrides` ("NAME=value") put in;
// of several entries for one name the last wins.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

// Runs argv[0] (a path, no PATH search) with argv, the environment plus
// `extraEnv` ("NAME=value", later ones win), stdin and stderr on /dev/null
// and stdout captured (up to 4 KiB). Returns the wait status, or -1 when it
// could not be started or did not end within timeoutMs (it is then killed
// and reaped).
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               std::string& output, int timeoutMs);

}  // namespace kvx::test
