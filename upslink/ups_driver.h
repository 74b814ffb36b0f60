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
    UpsFamily Family = UpsFamilyNone;
    bool (*DataPending)() = nullptr;  // bytes from the UPS wait to be read
    // The UPS tells of its changes itself (empty: never); one that does not
    // is polled at the poll spacing.
    bool (*Announces)() = nullptr;
    int (*Poll)() = nullptr;     // one real status poll
    int (*Connect)() = nullptr;  // opens the line and identifies the UPS
    void (*Close)() = nullptr;
    // The line passes to another family: undo what this one set up.
    void (*Leave)() = nullptr;
    // Fills serial number, part number and revision (and the model text
    // when the answer has none).
    void (*Identify)(UpsIdentity* answer) = nullptr;
    int (*SetTestInterval)(int days) = nullptr;  // empty: the family keeps no interval
    // The countdown's switch-off (83): a status code, or SwitchOffTooLong.
    int (*SwitchOff)(int segment, int seconds) = nullptr;
    // The load off after `delaySeconds`, back after `restartSeconds`
    // (0: stays off).
    int (*ShutdownLoad)(int segment, int delaySeconds, int restartSeconds) = nullptr;
    int (*CancelShutdown)(int segment) = nullptr;
    int (*SelfTest)() = nullptr;
    int (*BatteryTest)() = nullptr;
    int (*PassThrough)(std::uint8_t* payload) = nullptr;
    int (*ReadOption)(std::uint8_t* payload) = nullptr;
    int (*WriteOption)(std::uint8_t* payload) = nullptr;
    int (*GetHardwareOptions)(std::uint8_t* payload) = nullptr;
    int (*SetHardwareOptions)(std::uint8_t* payload) = nullptr;
    int (*GetSegmentDelay)(int segment, std::int16_t* seconds) = nullptr;
    int (*SetSegmentDelay)(int segment, int seconds) = nullptr;
    int (*SwitchSegment)(const SegmentCommand& command) = nullptr;
    void (*Reset)() = nullptr;  // forget the identification; the next poll redoes it
    // Every main-loop pass, for a family without a protocol to poll.
    void (*EveryPass)() = nullptr;
    bool (*LinkFailed)() = nullptr;  // reads of the line keep failing
    void (*ShutdownPulse)() = nullptr;
};

// A switch-off's answer beside the status codes: the UPS refused the delay
// as longer than it takes, and takes a shorter one. The order goes again
// later with the delay left, never cut short. Only the monitor orders a
// switch-off, so this never reaches a datagram.
constexpr int SwitchOffTooLong = 64;

// The row of a UpsType.
const UpsDriver& DriverFor(std::uint8_t upsType);

extern const UpsDriver g_NoLinkDriver;

}  // namespace kvx
