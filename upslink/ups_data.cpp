/*
 * Defines the shared alarm tables, measurement blocks and UPS class, and empties the tables and
 * blocks on request.
 */
#include "upslink/ups_data.h"

#include "wire/config_records.h"

namespace kvx {

AlarmState g_Alarms;
StatusBlock g_OutputBlock = {};
StatusBlock g_InputBlock = {};
StatusBlock g_BatteryBlock = {};
std::uint8_t g_UpsClass = UpsClassNoLink;

// ScanGuard, LinkState and g_UpsClass are left as they are.
void ClearUpsData() {
    g_Alarms.Previous = AlarmTable{};
    g_Alarms.Current = AlarmTable{};
    g_OutputBlock = StatusBlock{};
    g_InputBlock = StatusBlock{};
    g_BatteryBlock = StatusBlock{};
}

}  // namespace kvx
