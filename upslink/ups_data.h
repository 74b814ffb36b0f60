// What the UPS drivers find out and the monitor reads: the alarm tables the
// alarm scan compares, the measurement blocks and the UPS's class.
#pragma once
#include <cstdint>

#include "wire/alarm_records.h"
#include "wire/ups_records.h"

namespace kvx {

struct AlarmState {
    AlarmTable Current = {};
    AlarmTable Previous = {};  // as the last scan saw it; message 2 answers this
    // Set while a driver or the scan is changing the tables.
    std::uint8_t ScanGuard = 0;
    std::int16_t LinkState = 0xFF;  // 0xFF not yet known, 1 answering, 0 failed
};

extern AlarmState g_Alarms;
extern StatusBlock g_OutputBlock;
extern StatusBlock g_InputBlock;
extern StatusBlock g_BatteryBlock;
// UpsClass of the system information (values beside SystemInfo).
extern std::uint8_t g_UpsClass;

// Empty tables and blocks, as at start.
void ClearUpsData();

}  // namespace kvx
