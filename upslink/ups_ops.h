// The operation layer: every UPS request and every link event goes through
// here to the row of the driver table that the configured UpsType chooses.
// It keeps the poll spacing and which family holds the line; it never asks
// which family it talks to.
#pragma once
#include <cstdint>
#include <ctime>

#include "upslink/ups_driver.h"
#include "wire/message.h"
#include "wire/ups_records.h"

namespace kvx {

// The row of the configured UpsType (read at every call: message 8 may
// change it).
const UpsDriver& CurrentDriver();

// --- polling --------------------------------------------------------------------

bool IsUpsDataPending();
// The line to watch between passes: the one a UPS operation waits on, else
// the open port when the family reads what the UPS sends unprompted, else -1.
int UpsInputDescriptor();
// Whether the UPS tells of its changes itself; one that does not is polled
// by the monitor at the poll spacing.
bool UpsAnnouncesChanges();
// A poll would reach the UPS now: the poll spacing has passed (on a failed
// link, since the last attempt).
bool UpsPollDue();
// A real poll when the -poll spacing has passed since the last one (and no
// driver is changing the tables); its result goes to the alarm scan.
int PollUps();
// The next PollUps reaches the UPS (except while the link is down: then the
// spacing always holds).
void ForceNextPoll();
std::time_t LastPollTime();
void SetLastPollTime(std::time_t t);  // tests: "polled just now"
// On the monotonic clock, when the last poll that read the UPS began: what
// it read (the run time among the rest) is no older. 0 before one did.
std::time_t UpsReadTime();
// Every main-loop pass: a family without a protocol reads its lines. True
// when it did, so that the alarm scan looks at them.
bool RunUpsPassStep();

// --- the exchange engine, for the main loop ---------------------------------------

// Runs `body` as the link's operation: whatever it exchanges with the UPS
// waits in the main loop, never holding it. True when it ended at once;
// false (nothing run) while another operation holds the line.
bool RunUpsOperation(void (*body)(void* arg), void* arg);
// An operation holds the line: requests that need the UPS wait behind it.
bool UpsLinkBusy();
// The caller runs inside the operation and may talk to the UPS directly.
bool InsideUpsOperation();
// Monotonic milliseconds at which the operation goes on by itself; -1: none.
long long UpsWakeDeadlineMs();
// Steps the operation when its line has input or its time has come; true
// when it ended.
bool AdvanceUpsLink(bool lineReady);
// The monitor stops: an operation still under way is dropped.
void AbandonUpsOperation();

// --- the link --------------------------------------------------------------------

void CloseUpsLink();
// Closes and opens the line again for the configured type; the result is
// handed to the alarm scan.
int ReconnectUps();
void ResetUpsState();
// Fills what the UPS tells of itself into `id` (the model text only where
// `id` has none).
void IdentifyUps(UpsIdentity* id);
// The dry-contact shutdown pulse, when its timer runs out.
void RunUpsShutdownPulse();

// --- operations the monitor decides around ------------------------------------------

// Whether the family keeps a battery-test interval.
bool UpsKeepsTestInterval();
int SetUpsTestInterval(int days);
// The hardware self-test or the maintenance (battery) test.
int StartUpsTest(bool hardware);
// Load off after `delaySeconds`, back after `restartSeconds` (0: stays off).
int ShutdownUpsLoad(int segment, int delaySeconds, int restartSeconds);
int GetSegmentRestartDelay(int segment, std::int16_t* seconds);
int SetSegmentRestartDelay(int segment, int seconds);

// --- requests answered by the link alone (catalogue handlers) ----------------------

int UpsReadRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);          // 4-6
int CancelShutdownRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);   // 33
int PassThroughRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);      // 68
int HardwareOptionsRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 70, 71
int SegmentCommandRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);   // 82
int ComputerCommandRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);  // 83
int UpsOptionRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);        // 98, 99

// A port the link could open: opened and closed again at once. False (with
// the reason on standard error) when it cannot be opened.
bool CanOpenUpsPort(const char* path);

// Tests: back to the start-up state of this layer.
void ResetUpsOps();

}  // namespace kvx
