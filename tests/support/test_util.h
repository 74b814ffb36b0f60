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

#include "common/clock.h"

namespace kvx::test {

using Clock = std::chrono::steady_clock;

// The bound on a step that only has to finish (a set-up command, a program
// or host coming up, a file it writes at start): reached only when the
// step hangs, never because the machine is busy.
constexpr int StepMs = 60000;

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

// How often `piece` stands in `text`, counted without overlaps.
int CountOf(const std::string& text, const std::string& piece);

// Runs a test's programs N times faster than real time: every program the
// test starts while it lives (monitors, consoles, installers, peers) gets
// KVX_TIME_SCALE=N and KVX_TIME_ORIGIN=<now>, so they share one time of
// day, and the simulators and clock readers in this process take the scale
// too. The environment is put back when it goes. The test's own waits for
// what the programs do by their clocks are in real milliseconds:
// RealMs(program milliseconds) from common/clock.h, plus room for the real
// work around them. Scale 1 leaves everything on real time.
class ScopedTimeScale {
public:
    explicit ScopedTimeScale(int scale);
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

private:
    std::string savedScale_, savedOrigin_;
    bool hadScale_ = false, hadOrigin_ = false;
};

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
