// The per-UPS-type operation layer: the only place where the UpsType byte
// chooses what happens. Each operation reads UpsType when it is called and
// hands the work to the ASCII, binary or dry-contact driver, or answers for
// a type without a link. Every operation returns a status code.
#pragma once
#include <cstdint>
#include <ctime>

namespace kvx {

enum UpsFamily : std::uint8_t { UpsFamilyAscii, UpsFamilyBinary, UpsFamilyNone, UpsFamilyContact };
UpsFamily GetUpsFamily(std::uint8_t upsType);

// Time of the last real poll; writing 0 lets the next poll reach the UPS
// (except while the link is down: then the -poll spacing always holds).
extern std::time_t g_LastPollTime;

bool IsUpsDataPending();
int PollUps();
void CloseUpsLink();
int ReconnectUps();
int IdentifyUps(std::uint8_t* payload);
int HandleSetTestInterval(std::uint8_t* payload);
int HandleComputerCommand(std::uint8_t* payload);
int HandleReboot(std::uint8_t* payload);
int HandleTimedShutdown(std::uint8_t* payload);
int HandlePermanentShutdown(std::uint8_t* payload);
int HandleCancelShutdown(std::uint8_t* payload);
int HandleStartHardwareTest(std::uint8_t* payload);
int HandleStartMaintenanceTest(std::uint8_t* payload);
int HandleUpsPassThrough(std::uint8_t* payload);
void ResetUpsState();
int HandleGetUpsOption(std::uint8_t* payload);
int HandleSetUpsOption(std::uint8_t* payload);
int HandleGetHardwareOptions(std::uint8_t* payload);
int HandleSetHardwareOptions(std::uint8_t* payload);
int GetSegmentRestartDelay(int segment, std::int16_t* seconds);
int SetSegmentRestartDelay(int segment, int seconds);
int HandleSegmentCommand(std::uint8_t* payload);
void StartUpsLink();

// Messages 4-6: a poll, then the output, input or battery block when it
// answered 0, else the poll's status. (Message 2 is the alarm scan's.)
int HandleUpsRead(std::uint8_t type, std::uint8_t* payload);

// Tests: back to the start-up state of this layer.
void ResetUpsOps();

}  // namespace kvx
