// The alert table an installation starts with, and the defaults a console
// can restore: one record per event code the monitor raises.
#pragma once
#include <cstddef>

#include "wire/alert_records.h"

namespace kvx {

// Event codes of the default table: 0-9, then the set and clear events of
// alarms 0 to 99 (up to 207).
constexpr int DefaultAlertCount = 208;
// Seconds a power failure must last before it is acted on, until the
// configuration's WinkTime takes over at start.
constexpr int DefaultPowerFailDelay = 30;

// Fills `out` (room for DefaultAlertCount records) in host order: texts,
// delays and the actions switched on (broadcasts to every user only, so no
// record points into custom.cfg). Returns the number of records.
int BuildDefaultAlerts(AlertRecord* out);

// The text of alarm n as the status screen shows it ("UPS alarm n." past
// the named ones).
void AlarmSetText(int alarm, char* out, std::size_t size);

}  // namespace kvx
