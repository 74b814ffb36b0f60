// The dry-contact UPS (UpsType 10 and above): no data protocol, only two
// modem-status lines (power failure on CTS, low battery on DCD) and a
// shutdown signal on DTR. UpsType - 10 holds the polarity bits below.
#pragma once
#include <cstdint>

#include "upslink/ups_driver.h"
#include "wire/ups_records.h"
#include "wire/ups_types.h"

namespace kvx {

constexpr int ContactLowBatteryHigh = 0x1;  // low battery while DCD is asserted
constexpr int ContactPowerFailHigh = 0x2;   // power failure while CTS is asserted
constexpr int ContactShutdownHigh = 0x4;    // shutdown by asserting DTR (idle: dropped)
constexpr int ContactImmediateOff = 0x8;    // pulse at once; the shutdown lead is fixed

// Consecutive failed modem-line reads (one per main-loop pass) after which
// the link counts as failed.
constexpr int ContactReadFailuresForLinkDown = 3;

// 0, or 7 when the port cannot be opened.
int ConnectContactUps();
void CloseContactUps();
// One read of the lines into the alarm table; the request server calls it
// on every pass.
void PollContactUps();
void IdentifyContactUps(UpsIdentity* answer);
// Message 83: 1 unless the whole UPS can be switched off by its signal.
int SwitchContactUpsOff(int segment, int seconds);
// The shutdown pulse, when the timer armed by SwitchContactUpsOff runs out.
void SendContactShutdownPulse();
// True while modem-line reads fail (the link failure has been reported).
bool IsContactLinkFailed();
// Another family takes the line: the routing bytes go back.
void LeaveContactUps();

extern const UpsDriver g_ContactDriver;

}  // namespace kvx
