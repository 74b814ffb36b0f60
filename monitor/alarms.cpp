/*
 * Storage for the alarm state and the three measurement blocks.
 */
#include "monitor/alarms.h"

namespace kvx {

AlarmState g_Alarms;
StatusBlock g_OutputBlock = {};
StatusBlock g_InputBlock = {};
StatusBlock g_BatteryBlock = {};

}  // namespace kvx
