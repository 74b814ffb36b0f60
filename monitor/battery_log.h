// The battery-management log, kvx.tzk beside the program: one 8-byte record
// per change of the UPS's charge state, plus the start, stop and clear marks,
// read back by the consoles as text lines (21).
#pragma once
#include <cstdint>

namespace kvx {

// Copies texts 2 to 11 into the log's state texts (at start of monitoring).
void LoadBatteryLogTexts();

// Appends one record stamped with the monitor's time, whole or not at all
// (as the power event log's records).
void AppendBatteryLog(std::int8_t state);

// The alarm scan's step: when the battery block reports a charge state that
// differs from the last one logged, log it and remember it.
void LogChargeStateChange();
// Forgets the last logged charge state (start of monitoring).
void ResetChargeStateLogged();

// Request handlers (catalogue signature).
int BatteryLogCountRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 20
int BatteryLogLinesRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 21
int ClearBatteryLogRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 22

}  // namespace kvx
