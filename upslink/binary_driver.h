// Entry points of the binary framed protocol driver (UpsType 5), as its row
// of the driver table holds them. Until the driver itself is built, a UPS of
// this type behaves as one without a link.
#pragma once
#include <cstdint>

#include "upslink/ups_driver.h"
#include "wire/catalogue_records.h"
#include "wire/ups_records.h"

namespace kvx {

bool IsBinDataPending();
int PollBinUps();
void CloseBinUps();
int ConnectBinUps();
// Fills serial number, part number and revision, and the model text only
// while the answer has none.
void IdentifyBinUps(UpsIdentity* answer);
int SetBinTestInterval(int days);
int SwitchBinUpsOff(int segment, int seconds);
// The UPS counts in whole minutes: the delay and the restart time are
// rounded up.
int ShutdownBinLoad(int segment, int delaySeconds, int restartSeconds);
int CancelBinShutdown(int segment);
int StartBinSelfTest();
int StartBinBatteryTest();
void ResetBinState();
int GetBinSegmentDelay(int segment, std::int16_t* seconds);
int SetBinSegmentDelay(int segment, int seconds);
int SwitchBinSegment(const SegmentCommand& command);

extern const UpsDriver g_BinaryDriver;

}  // namespace kvx
