#include "upslink/ascii_driver.h"

#include "monitor/message.h"

namespace kvx {

// Until the ASCII protocol is built these answer as a UPS without a link.
bool IsAsciiDataPending() { return false; }
int PollAsciiUps() { return StatusNotAvailable; }
void CloseAsciiUps() {}
int ConnectAsciiUps() { return StatusOk; }
void IdentifyAsciiUps(UpsIdentity*) {}
int SetAsciiTestInterval(int) { return StatusOk; }
int SwitchAsciiUpsOff(int, int) { return StatusOk; }
int ShutdownAsciiLoad(int, int, int) { return StatusOk; }
int CancelAsciiShutdown() { return StatusOk; }
int StartAsciiSelfTest() { return StatusOk; }
int StartAsciiBatteryTest() { return StatusOk; }
int PassThroughAscii(std::uint8_t*) { return StatusOk; }
void ResetAsciiState() {}
int ReadAsciiOption(std::uint8_t*) { return StatusNotAvailable; }
int WriteAsciiOption(std::uint8_t*) { return StatusNotAvailable; }
int GetAsciiLcuAttached(std::uint8_t*) { return StatusNotAvailable; }
int SetAsciiLcuAttached(std::uint8_t*) { return StatusNotAvailable; }
int GetAsciiSegmentDelay(int, std::int16_t*) { return StatusNotAvailable; }
int SetAsciiSegmentDelay(int, int) { return StatusNotAvailable; }
int SwitchAsciiSegment(const SegmentCommand&) { return StatusOk; }

}  // namespace kvx
