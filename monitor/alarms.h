// The alarm tables and the measurement blocks the UPS drivers fill and the
// alarm scan compares.
#pragma once
#include <cstdint>

#include "wire/alarm_records.h"
#include "wire/ups_records.h"

namespace kvx {

struct AlarmState {
    AlarmTable Current = {};
    AlarmTable Previous = {};  // as the last scan saw it; message 2 answers this
    std::uint8_t ScanGuard = 0;
    std::int16_t LinkState = 0xFF;  // 0xFF not yet known, 1 answering, 0 failed
};

extern AlarmState g_Alarms;
extern StatusBlock g_OutputBlock;
extern StatusBlock g_InputBlock;
extern StatusBlock g_BatteryBlock;

}  // namespace kvx
