// What the UPS drivers hand to the consoles: the three measurement blocks
// (output, input, battery) with the meaning of each reading index, and the
// identity texts of the attached UPS.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx {

constexpr int ReadingCount = 100;

// Readings are hundredths of their unit unless noted.
enum OutputIndex : int {
    OutIdxNominalVoltage = 0,
    OutIdxVoltageHigh = 1,
    OutIdxVoltageLow = 2,
    OutIdxVoltageL1 = 3,   // L1, L2, L3 to neutral: 3, 4, 5
    OutIdxVoltageL12 = 6,  // between phases: 6, 7, 8
    OutIdxNominalCurrent = 9,
    OutIdxCurrentHigh = 10,
    OutIdxCurrentL1 = 11,  // 11, 12, 13
    OutIdxPeakCurrentLimit = 14,
    OutIdxPeakCurrentL1 = 15,    // 15, 16, 17
    OutIdxNominalPower = 18,     // kW
    OutIdxPowerL1 = 19,          // kW, 19, 20, 21
    OutIdxNominalApparent = 22,  // kVA
    OutIdxApparentL1 = 23,       // kVA, 23, 24, 25
    OutIdxFrequencyHigh = 26,
    OutIdxFrequencyLow = 27,
    OutIdxFrequency = 28,
    OutIdxPowerFactorL1 = 29,  // 29, 30, 31
    OutIdxMode = 33,           // OutputMode, a plain number
};

enum InputIndex : int {
    InIdxNominalVoltage = 0,
    InIdxVoltageHigh = 1,
    InIdxVoltageLow = 2,
    InIdxVoltageL1 = 3,   // 3, 4, 5
    InIdxVoltageL12 = 6,  // 6, 7, 8
    InIdxNominalCurrent = 9,
    InIdxCurrentHigh = 10,
    InIdxCurrentL1 = 11,  // 11, 12, 13
    InIdxNominalPower = 14,
    InIdxPowerHigh = 15,
    InIdxPowerL1 = 16,          // 16, 17, 18
    InIdxNominalApparent = 19,  // kVA
    InIdxApparentHigh = 20,
    InIdxApparentL1 = 21,  // 21, 22, 23
    InIdxFrequency = 24,
    InIdxFrequencyHigh = 25,
    InIdxFrequencyLow = 26,
};

enum BatteryIndex : int {
    BatIdxNominalVoltage = 0,
    BatIdxVoltageHigh = 1,
    BatIdxVoltageLow = 2,
    BatIdxVoltage = 3,
    BatIdxNominalCapacity = 4,  // ampere-hours
    BatIdxTemperatureHigh = 5,
    BatIdxRunTime = 6,  // minutes x 100 + seconds
    BatIdxCurrent = 7,
    BatIdxCharge = 8,
    BatIdxChargeState = 9,       // ChargeState, a plain number
    BatIdxUpsTempHighPair = 10,  // binary driver only
    BatIdxUpsTemperatureHigh = 11,
    BatIdxUpsTemperature = 12,
    BatIdxDio1 = 32,
};

enum OutputMode : std::int32_t {
    ModeOnLine = 0,
    ModeOnBattery = 1,
    ModeBypass = 2,
    ModeBoost = 3,
    ModeBuck = 4,
};

// 0 to 3: the UPS's own battery-management cycle; 4 to 6: worked out by the
// monitor for a UPS without that cycle.
enum ChargeState : std::int32_t {
    ChargeCycleCharging = 0,
    ChargeCycleDischarging = 1,
    ChargeCycleFloating = 2,
    ChargeCycleResting = 3,
    ChargeCharging = 4,
    ChargeDischarging = 5,
    ChargeFloating = 6,
};

constexpr int UpsIdTextSize = 21;
constexpr int UpsRevisionSize = 80;

#pragma pack(push, 1)
struct StatusBlock {
    std::uint8_t ValuePresent[ReadingCount];  // 0
    std::int32_t Reading[ReadingCount];       // 100
};

// A text whose flag is 0 is all zero.
struct UpsIdentity {
    std::uint8_t HasModel;               // 0
    char ModelText[UpsIdTextSize];       // 1
    std::uint8_t HasSerial;              // 22
    char SerialNumber[UpsIdTextSize];    // 23
    std::uint8_t HasPartNumber;          // 44
    char PartNumber[UpsIdTextSize];      // 45
    std::uint8_t HasRevision;            // 66
    char RevisionText[UpsRevisionSize];  // 67
};
#pragma pack(pop)

static_assert(sizeof(StatusBlock) == 500);
static_assert(offsetof(StatusBlock, Reading) == 100);

static_assert(sizeof(UpsIdentity) == 147);
static_assert(offsetof(UpsIdentity, ModelText) == 1);
static_assert(offsetof(UpsIdentity, HasSerial) == 22);
static_assert(offsetof(UpsIdentity, SerialNumber) == 23);
static_assert(offsetof(UpsIdentity, HasPartNumber) == 44);
static_assert(offsetof(UpsIdentity, PartNumber) == 45);
static_assert(offsetof(UpsIdentity, HasRevision) == 66);
static_assert(offsetof(UpsIdentity, RevisionText) == 67);

}  // namespace kvx
