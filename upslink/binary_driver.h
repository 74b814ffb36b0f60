// The binary framed protocol driver (UpsType 5): checksummed request frames
// that name a command, answered by one or more checksummed blocks that the
// driver joins; a line speed found by probing and negotiation.
//
// binary_frames.cpp:   frames, blocks, the command table, one exchange, the
//                      value readers.
// binary_session.cpp:  line speed, probe, session start, identification,
//                      load-segment set-up, reset and close.
// binary_poll.cpp:     the status poll: alarm bits, meters, test result,
//                      output state, segment states; nominal values.
// binary_commands.cpp: the commands that act on the UPS.
// binary_driver.cpp:   the driver's row and its state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "upslink/ups_driver.h"
#include "wire/catalogue_records.h"
#include "wire/ups_records.h"

namespace kvx {

extern const UpsDriver g_BinaryDriver;

// --- entry points of the operation layer -----------------------------------

bool IsBinDataPending();
int PollBinUps();
// The row's close: the line, the identification and what this UPS was
// ordered (another port may hold another UPS).
void CloseBinUps();
// The line passes to another family: no routing byte of this driver stays.
void LeaveBinUps();
int ConnectBinUps();
// Fills serial number, part number and revision, and the model text only
// while the answer has none.
void IdentifyBinUps(UpsIdentity* answer);
int SetBinTestInterval(int days);
int SwitchBinUpsOff(int segment, int seconds);
// The UPS counts these in whole minutes.
int ShutdownBinLoad(int segment, int offMinutes, int restartMinutes);
// The row's form: seconds, rounded up to whole minutes.
int ShutdownBinLoadSeconds(int segment, int delaySeconds, int restartSeconds);
int CancelBinShutdown(int segment);
int StartBinSelfTest();
int StartBinBatteryTest();
void ResetBinState();
int GetBinSegmentDelay(int segment, std::int16_t* seconds);
int SetBinSegmentDelay(int segment, int seconds);
int SwitchBinSegment(const SegmentCommand& command);

// --- commands and the command table ----------------------------------------

enum BinCommand : std::uint8_t {
    BinCmdIdentify = 49,
    BinCmdOutputState = 51,
    BinCmdMeters = 52,
    BinCmdAlarms = 53,
    BinCmdConfiguration = 54,
    BinCmdTestResult = 59,
    BinCmdOptions = 60,
    BinCmdSelfTestResults = 63,
    BinCmdCommandList = 64,
    BinCmdSegments = 65,
    BinCmdBaudList = 66,
    BinCmdFamily = 67,
    BinCmdOnNow = 137,
    BinCmdOffAfterSeconds = 138,
    BinCmdOffNow = 139,
    BinCmdOnAfterMinutes = 145,
    BinCmdOffAfterMinutes = 147,
    BinCmdRestartDelay = 151,
    BinCmdSetBaud = 152,
    BinCmdStartSession = 160,
    BinCmdBatteryTest = 177,
    BinCmdSelfTest = 178,
    BinCmdSessionSetup = 206,
};

enum BinBlockType : std::uint8_t {
    BinBlockIdentification = 1,
    BinBlockState = 3,
    BinBlockMeters = 4,
    BinBlockAlarms = 5,
    BinBlockConfiguration = 6,
    BinBlockAck = 9,
    BinBlockTestResult = 11,
    BinBlockOptions = 12,
    BinBlockSelfTest = 15,
    BinBlockCommandList = 16,
    BinBlockSegments = 17,
    BinBlockBaudList = 18,
    BinBlockFamily = 19,
};

constexpr std::uint8_t BinNeedsAuthorisation = 0x01;
constexpr std::uint8_t BinExpectsAck = 0x02;
constexpr std::uint8_t BinCommandSupported = 0x04;
constexpr std::uint8_t BinSupportedByDefault = 0x08;

struct BinCommandEntry {
    std::uint8_t Command;  // 0 ends the table
    std::uint8_t Flags;
};
constexpr int BinCommandCount = 26;
extern BinCommandEntry g_BinCommands[BinCommandCount + 1];

// The table entry of a command the UPS accepts; nullptr otherwise.
const BinCommandEntry* IsBinCommandSupported(std::uint8_t command);
// Every command back to what any UPS of this kind accepts.
void RestoreBinCommandDefaults();

// --- frames and exchanges ---------------------------------------------------

constexpr int BinAnswerBufferSize = 4096;
constexpr int BinMaxRequestData = 16;

// A joined answer: the type of its last block and its data, valid until the
// next exchange.
struct BinAnswer {
    std::uint8_t Type;
    std::uint16_t Length;
    const std::uint8_t* Data;
};

// Writes the checksum of the frame in `frame` (size bytes of room) when it
// begins with the start byte and fits; false otherwise.
bool SetFrameChecksum(std::uint8_t* frame, std::size_t size);
// Request frame of a command: its length, 0 when it does not fit.
std::size_t BuildRequestFrame(std::uint8_t command, const std::uint8_t* data, int n,
                              std::uint8_t* out, std::size_t size);
// Joins the blocks of a reply; false on any framing, sequence, length or
// checksum fault (nothing of the reply is used then).
bool JoinAnswerBlocks(const std::uint8_t* reply, int length, BinAnswer* answer);

// How one exchange ended. A refusal is an acknowledgement block that names
// the command and does not accept it: the UPS heard the command and said
// no. Silence, garbage, a broken block or another command's answer is no
// answer at all.
enum BinExchange : int {
    BinExchangeDone = 0,
    BinExchangeRefused = 1,
    BinExchangeFailed = 2,
};
// One exchange, no retry and no session start. Without an answer record a
// command that expects an acknowledgement is done only on one naming it
// and accepting it. With an answer record nothing is a refusal.
BinExchange ExchangeBinFrame(std::uint8_t command, const std::uint8_t* data, int n,
                             BinAnswer* answer);
// ExchangeBinFrame done.
bool TransactBinFrame(std::uint8_t command, const std::uint8_t* data, int n, BinAnswer* answer);
// Connects and starts the session when needed, retries, checks the type.
bool SendBinRequest(std::uint8_t command, const std::uint8_t* data, int n, BinAnswer* answer,
                    std::uint8_t expectedType, int tries);
// A command that acts on the UPS, as SendBinRequest without an answer
// record: StatusOk once acknowledged; StatusNotAvailable when the UPS
// refused it at every try that got an answer, or does not list it (it
// answers: the link stands); StatusUpsIoError when no try got an answer or
// the session could not start.
int SendBinCommand(std::uint8_t command, const std::uint8_t* data, int n, int tries);

std::uint16_t ReadLe16(const std::uint8_t* p);
std::int32_t ReadLe32(const std::uint8_t* p);
float DecodeIeeeSingle(const std::uint8_t* p);

// --- what the session learnt --------------------------------------------------

constexpr int BinMaxVersionPairs = 10;
constexpr int BinModelTextSize = 80;
constexpr int BinMapSize = 255;
constexpr int BinBaudListSize = 20;
constexpr int BinMaxMeter = 99;
constexpr int BinAlarmBitCount = 208;
constexpr int BinConfigVersionPairs = 5;
constexpr int BinConfigTextSize = 16;
constexpr std::uint16_t BinModelCodeNoCancel = 250;

struct BinIdentification {
    std::uint8_t Parsed;  // the alarm map was read
    int VersionCount;     // pairs kept
    std::uint8_t VersionMinor[BinMaxVersionPairs];
    std::uint8_t VersionMajor[BinMaxVersionPairs];
    std::uint8_t HasRating;
    std::uint32_t RatingVa;
    char ModelText[BinModelTextSize];
    int MeterMapLength;
    std::uint8_t MeterMap[BinMapSize];
    int AlarmMapLength;
    std::uint8_t AlarmMap[BinMapSize];
    std::uint16_t ConfigFlag;
};

struct BinConfiguration {
    std::uint8_t Parsed;
    std::uint8_t HasModelCode;
    std::uint16_t ModelCode;
    std::uint8_t HasFirstRevision;
    std::uint16_t FirstRevision;  // tenths
    std::uint8_t HasTolerance;    // present and not 0
    std::uint16_t FrequencyTolerance;
    std::uint8_t HasNominalVoltage;
    std::uint16_t NominalVoltage;
    std::uint8_t HasOutputFrequency;
    std::uint16_t OutputFrequency;
    std::uint8_t HasBypass;
    std::uint8_t Bypass;
    int VersionPairs;  // 0-5 lying inside the block
    std::uint8_t VersionMinor[BinConfigVersionPairs];
    std::uint8_t VersionMajor[BinConfigVersionPairs];
    char PartNumber[BinConfigTextSize + 1];
    char SerialNumber[BinConfigTextSize + 1];
};

struct BinOptions {
    std::uint8_t Parsed;
    std::uint16_t InputFrequency;    // 0: none
    std::uint32_t OutputPowerWatts;  // 0: none
    char Features[3];
    std::int16_t OutputTolerance;  // 0: none
    std::uint16_t LowInputLimit;   // 0: none
    std::uint16_t HighInputLimit;  // 0: none
    std::uint8_t HasBatteryPair;
    std::uint8_t BatteryPair[2];
};

struct BinDriverState {
    BinIdentification Id;
    BinConfiguration Config;
    BinOptions Options;
    std::uint8_t LinkBusy;
    std::uint8_t SessionStarting;
    // Kept across resets.
    std::uint16_t BaudList[BinBaudListSize];  // fastest first, 0 = empty
    std::uint16_t ProbedBaud;                 // 1200 once the UPS answered at 1200
    std::time_t LastSelfTestStart;
    std::time_t LastBatteryTestStart;
    // Until this time a power-off order the UPS accepted is outstanding: no
    // session start switches segments on. Kept across resets.
    long long OffOrderedUntil;
    int OffOrderSegment;
    // A segment read of this UPS succeeded; a later failed read keeps what
    // it said.
    std::uint8_t SegmentLayoutKnown;
    std::uint16_t SegmentRestartStep;
};
extern BinDriverState g_Bin;

// --- session (binary_session.cpp) ---------------------------------------------

// Rates the serial layer sets as they are (300 to 38400).
bool IsSettableBaud(unsigned baud);
bool ProbeBinUps();
void ReadBinBaudList();
bool NegotiateBinBaud();
bool InitBinSession();
// The two blocks of an identification and a configuration answer.
void ParseIdentificationBlock(const std::uint8_t* data, int length);
void ParseConfigurationBlock(const std::uint8_t* data, int length);
void ParseOptionBlock(const std::uint8_t* data, int length);
void ReadBinCommandSupport();
void ReadBinSegmentConfig();
void ClearBinIdentity();
// The version list and revision text of the identification answer.
void FormatBinRevision(char* out, std::size_t size);
// Closes the line after a failed session start; what the UPS was ordered
// and the known rates stay.
void CloseBinLine();

// --- polling (binary_poll.cpp) ------------------------------------------------

struct BinMeter {
    std::uint8_t Present;
    std::int32_t Value;  // hundredths
};
// Indexed by meter number (1 to 99).
bool ReadBinMeters(BinMeter* table);
// Converts one meter slot by its format byte; false: absent.
bool ConvertBinMeter(std::uint8_t format, const std::uint8_t* slot, std::int32_t* value);
// The monitor's alarm of an alarm bit: 0 the generic alarm 1, 0xFF none.
std::uint8_t BinAlarmOfBit(int bit);
int ReadBinTestStatus();
void FillBinStatusBlocks();

// --- commands (binary_commands.cpp) --------------------------------------------

// True while a power-off order the UPS accepted is outstanding.
bool IsBinPowerOffPending();

}  // namespace kvx
