// Entry points of the binary framed protocol driver (UpsType 5), as the
// operation layer calls them. Until the driver itself is built, a UPS of
// this type behaves as one without a link.
#pragma once
#include <cstdint>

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
int ShutdownBinLoad(int segment, int delayMinutes, int restartMinutes);
int CancelBinShutdown(int segment);
int StartBinSelfTest();
int StartBinBatteryTest();
void ResetBinState();
int GetBinSegmentDelay(int segment, std::int16_t* seconds);
int SetBinSegmentDelay(int segment, int seconds);
int SwitchBinSegment(const SegmentCommand& command);

}  // namespace kvx
