// The monitor's numbered texts, shared by every build.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

enum MonitorTextKey : int {
    TextPowerLogCleared = 0,
    TextBatteryLogStarted = 2,
    TextBatteryLogStopped = 3,
    TextBatteryLogCleared = 4,
    TextShutdownComplete = 12,
    TextShutdownError = 13,
    TextScheduledShutdown = 14,
    TextScheduledSegmentShutdown = 15,
    TextScheduledShutdownCancelled = 16,
    TextScheduledSegmentCancelled = 17,
    TextLogRateSet = 19,
    TextLogsCleared = 20,
    TextFatalTitle = 21,
    TextIpcFailed = 23,
    TextConfigUnreadable = 24,
    TextGroupUnreadable = 25,
    TextAlertsUnreadable = 26,
    TextUsage = 28,
    TextDelayCut = 29,
};

struct MonitorText {
    std::int32_t Key;
    const char* Text;
};

constexpr int MonitorTextTableSize = 32;
extern const MonitorText MonitorTextTable[MonitorTextTableSize];

// Copies the text of key, at most size - 1 characters, always terminated;
// an unknown key gives the empty text.
void GetMessageText(int key, char* buffer, std::size_t size);

}  // namespace kvx
