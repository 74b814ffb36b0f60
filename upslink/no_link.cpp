// A UPS without a link (UpsType 6-9): nothing to talk to, so the commands
// that would reach a UPS succeed at once and the questions are not
// available. And the table that chooses a family's row.
#include <cstdint>

#include "upslink/ascii_driver.h"
#include "upslink/binary_driver.h"
#include "upslink/dry_contact.h"
#include "upslink/ups_driver.h"
#include "wire/message.h"

namespace kvx {

namespace {

int Done() { return StatusOk; }
int DoneDays(int) { return StatusOk; }
int DoneSegment(int) { return StatusOk; }
int DoneSegmentTime(int, int) { return StatusOk; }
int DoneLoad(int, int, int) { return StatusOk; }
int DonePayload(std::uint8_t*) { return StatusOk; }
int DoneSwitch(const SegmentCommand&) { return StatusOk; }

// Indexed by UpsFamily.
const UpsDriver* const g_rows[UpsFamilyCount] = {&g_AsciiDriver, &g_BinaryDriver, &g_NoLinkDriver,
                                                 &g_ContactDriver};

}  // namespace

const UpsDriver g_NoLinkDriver = {
    .Family = UpsFamilyNone,
    .Connect = Done,
    .SetTestInterval = DoneDays,
    .SwitchOff = DoneSegmentTime,
    .ShutdownLoad = DoneLoad,
    .CancelShutdown = DoneSegment,
    .SelfTest = Done,
    .BatteryTest = Done,
    .PassThrough = DonePayload,
    .SwitchSegment = DoneSwitch,
};

const UpsDriver& DriverFor(std::uint8_t upsType) { return *g_rows[UpsFamilyOf(upsType)]; }

}  // namespace kvx
