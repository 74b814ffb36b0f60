// The driver table: one row per UPS family with the operations the
// operation layer hands over. A family is a row plus its own files; the
// operation layer never asks which family it talks to. An empty operation
// means the family cannot do it: the request answers "not available" (1),
// or nothing happens where there is nothing to answer.
#pragma once
#include <cstdint>

#include "wire/catalogue_records.h"
#include "wire/ups_records.h"
#include "wire/ups_types.h"

namespace kvx {

struct UpsDriver {
    UpsFamily Family;
    bool (*DataPending)();  // bytes from the UPS wait to be read
    int (*Poll)();          // one real status poll
    int (*Connect)();       // opens the line and identifies the UPS
    void (*Close)();
    // The line passes to another family: undo what this one set up.
    void (*Leave)();
    // Fills serial number, part number and revision (and the model text
    // when the answer has none).
    void (*Identify)(UpsIdentity* answer);
    int (*SetTestInterval)(int days);  // empty: the family keeps no interval
    int (*SwitchOff)(int segment, int seconds);
    // The load off after `delaySeconds`, back after `restartSeconds`
    // (0: stays off).
    int (*ShutdownLoad)(int segment, int delaySeconds, int restartSeconds);
    int (*CancelShutdown)(int segment);
    int (*SelfTest)();
    int (*BatteryTest)();
    int (*PassThrough)(std::uint8_t* payload);
    int (*ReadOption)(std::uint8_t* payload);
    int (*WriteOption)(std::uint8_t* payload);
    int (*GetHardwareOptions)(std::uint8_t* payload);
    int (*SetHardwareOptions)(std::uint8_t* payload);
    int (*GetSegmentDelay)(int segment, std::int16_t* seconds);
    int (*SetSegmentDelay)(int segment, int seconds);
    int (*SwitchSegment)(const SegmentCommand& command);
    void (*Reset)();  // forget the identification; the next poll redoes it
    // Every main-loop pass, for a family without a protocol to poll.
    void (*EveryPass)();
    bool (*LinkFailed)();  // reads of the line keep failing
    void (*ShutdownPulse)();
};

// The row of a UpsType.
const UpsDriver& DriverFor(std::uint8_t upsType);

extern const UpsDriver g_NoLinkDriver;

}  // namespace kvx
