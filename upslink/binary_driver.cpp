// The binary protocol driver's row of the driver table.
#include "upslink/binary_driver.h"

namespace kvx {

const UpsDriver g_BinaryDriver = {
    .Family = UpsFamilyBinary,
    .DataPending = IsBinDataPending,
    .Poll = PollBinUps,
    .Connect = ConnectBinUps,
    .Close = CloseBinUps,
    // Neither its identification nor any routing byte outlives it.
    .Leave = LeaveBinUps,
    .Identify = IdentifyBinUps,
    .SetTestInterval = SetBinTestInterval,
    .SwitchOff = SwitchBinUpsOff,
    .ShutdownLoad = ShutdownBinLoadSeconds,
    .CancelShutdown = CancelBinShutdown,
    .SelfTest = StartBinSelfTest,
    .BatteryTest = StartBinBatteryTest,
    .GetSegmentDelay = GetBinSegmentDelay,
    .SetSegmentDelay = SetBinSegmentDelay,
    .SwitchSegment = SwitchBinSegment,
    .Reset = ResetBinState,
};

}  // namespace kvx
