#include "upslink/binary_driver.h"

#include "wire/message.h"

namespace kvx {

// Until the binary protocol is built these answer as a UPS without a link.
bool IsBinDataPending() { return false; }
int PollBinUps() { return StatusNotAvailable; }
void CloseBinUps() {}
int ConnectBinUps() { return StatusOk; }
void IdentifyBinUps(UpsIdentity*) {}
int SetBinTestInterval(int) { return StatusOk; }
int SwitchBinUpsOff(int, int) { return StatusOk; }
int ShutdownBinLoad(int, int, int) { return StatusOk; }
int CancelBinShutdown(int) { return StatusOk; }
int StartBinSelfTest() { return StatusOk; }
int StartBinBatteryTest() { return StatusOk; }
void ResetBinState() {}
int GetBinSegmentDelay(int, std::int16_t*) { return StatusNotAvailable; }
int SetBinSegmentDelay(int, int) { return StatusNotAvailable; }
int SwitchBinSegment(const SegmentCommand&) { return StatusOk; }

const UpsDriver g_BinaryDriver = {
    .Family = UpsFamilyBinary,
    .DataPending = IsBinDataPending,
    .Poll = PollBinUps,
    .Connect = ConnectBinUps,
    .Close = CloseBinUps,
    .Identify = IdentifyBinUps,
    .SetTestInterval = SetBinTestInterval,
    .SwitchOff = SwitchBinUpsOff,
    .ShutdownLoad = ShutdownBinLoad,
    .CancelShutdown = CancelBinShutdown,
    .SelfTest = StartBinSelfTest,
    .BatteryTest = StartBinBatteryTest,
    .GetSegmentDelay = GetBinSegmentDelay,
    .SetSegmentDelay = SetBinSegmentDelay,
    .SwitchSegment = SwitchBinSegment,
    .Reset = ResetBinState,
};

}  // namespace kvx
