// The member has no UPS link: in place of the operation layer, whose
// entry points the shared modules call, nothing is ever opened or polled
// and every UPS operation answers "not available". No driver is linked.
#include "upslink/ups_ops.h"

namespace kvx {

bool IsUpsDataPending() { return false; }
int UpsInputDescriptor() { return -1; }
bool UpsAnnouncesChanges() { return false; }
bool UpsPollDue() { return false; }
bool RunUpsOperation(void (*body)(void*), void* arg) {
    body(arg);
    return true;
}
bool UpsLinkBusy() { return false; }
bool InsideUpsOperation() { return false; }
long long UpsWakeDeadlineMs() { return -1; }
bool AdvanceUpsLink(bool) { return false; }
void AbandonUpsOperation() {}
bool CanOpenUpsPort(const char*) { return false; }
int PollUps() { return StatusNotAvailable; }
std::time_t UpsReadTime() { return 0; }
void ForceNextPoll() {}
bool RunUpsPassStep() { return false; }
void CloseUpsLink() {}
int ReconnectUps() { return StatusNotAvailable; }
void ResetUpsState() {}
void IdentifyUps(UpsIdentity*) {}
void RunUpsShutdownPulse() {}
bool UpsKeepsTestInterval() { return false; }
int SetUpsTestInterval(int) { return StatusNotAvailable; }
int StartUpsTest(bool) { return StatusNotAvailable; }
int ShutdownUpsLoad(int, int, int) { return StatusNotAvailable; }
int GetSegmentRestartDelay(int, std::int16_t*) { return StatusNotAvailable; }
int SetSegmentRestartDelay(int, int) { return StatusNotAvailable; }

}  // namespace kvx
