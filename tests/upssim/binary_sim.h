// A simulated binary-protocol UPS on the rig's pseudo-terminal.
//
// It reads request frames (0xAB, length, command, data, checksum), skipping
// anything before a start byte and dropping frames whose sum is wrong, and
// answers with checksummed blocks of at most 121 data bytes, built from a
// profile. The authorisation frame is known by its content (code bytes from
// upslink/binary_protocol.h) and answered with nothing; a guarded command
// that does not follow it is refused. Commands that act on the UPS are kept.
//
// Line speed: the UPS has a speed of its own. Bytes the monitor sends at
// another speed are lost; the rate command is acknowledged at the old speed
// and the UPS then switches; rates outside its list are refused. DTR dropped
// and raised (seen in the monitor's modem-line log) puts it back at 1200
// baud and makes it send its probe frame, which arrives as noise when the
// monitor listens at another speed. A power cycle puts it back at 1200
// without a word.
//
// Faults per command: silent, refused, a bad sum, a wrong sequence, a cut
// block, noise before the answer, and an identification that ends before
// its alarm map.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/upssim/ups_sim.h"

namespace kvx::test {

enum BinaryFault : int {
    BinFaultNone = 0,
    BinFaultSilent,               // no answer; the command is not carried out
    BinFaultRefuse,               // acknowledged with a refusal; not carried out
    BinFaultBadSum,               // the last block's checksum is wrong
    BinFaultBadSequence,          // two blocks numbered 0x01 and 0x83
    BinFaultCut,                  // the last block ends before its checksum byte
    BinFaultNoise,                // noise bytes before the first block
    BinFaultShortIdentification,  // 49/160: the block ends before the alarm map
};

struct BinaryVersion {
    int Major;
    int Minor;
};

// The UPS as built; change it before the monitor connects (or with the
// setters below while it runs).
struct BinaryUpsProfile {
    unsigned Baud = 1200;                              // its speed at start
    std::vector<unsigned> Rates = {1200, 9600, 2400};  // its rate list, in its order
    std::set<unsigned> RefusedRates;                   // the rate command refused for these
    bool AnswersProbe = true;
    std::vector<int> Commands = {49,  51,  52,  53,  54,  59,  60,  63,  64,  65,  66, 67,
                                 137, 138, 139, 145, 147, 151, 152, 160, 177, 178, 206};
    bool SessionAck = false;  // the session start acknowledged; 49 identifies
    // Identification.
    std::vector<BinaryVersion> Versions = {{1, 2}, {1, 2}, {0, 0x15}};
    int RatingVa = 1500;
    std::string Model = "KVB-1500 Tower";
    std::vector<std::uint8_t> MeterFormats;      // of meter 1, 2, ...; empty: the standard set
    std::set<int> AlarmBits = {2, 56, 57, 168};  // bits its alarm map lists
    int ConfigFlag = 1;
    // Configuration block.
    int ConfigLength = 88;
    int ModelCode = 230;
    int FirstRevision = 30;      // tenths
    int FrequencyTolerance = 0;  // hundredths of Hz
    int NominalVoltage = 230;
    int OutputFrequency = 50;
    bool Bypass = true;
    std::vector<BinaryVersion> ConfigVersions;  // up to 5
    std::string PartNumber = "KVB1500-01";
    std::string Serial = "KV-B-0042";
    // Option block.
    int InputFrequency = 50;
    int OutputPowerUnits = 20;  // of 50 W
    std::string Features = "T";
    int OutputTolerance = 0;
    int LowInputLimit = 0;
    int HighInputLimit = 0;
    std::uint8_t BatteryBytes[2] = {0, 0};
    int Family = 0x10;
    // Load segments beside the whole output (answer to 65: count, entries
    // for segments 1 to count).
    int Segments = 0;
    int OutputState = 0x50;  // on line
    int TestResult = 0;
    std::vector<int> BatteryStates;  // battery-management states after the test result
    std::vector<int> SelfTestResults = {0};
    bool OneByteOffOnly = false;  // 138 with a two-byte delay refused
};

struct BinaryFrame {
    std::vector<std::uint8_t> Bytes;  // as received, checksum included
    unsigned Baud;
    bool Authorisation;
    long AtMs;
};

class BinaryUpsModel : public UpsModel {
public:
    explicit BinaryUpsModel(const BinaryUpsProfile& profile = BinaryUpsProfile());

    void OnBytes(const std::uint8_t* data, std::size_t size, unsigned baud,
                 std::vector<std::uint8_t>& reply) override;

    // --- state a test changes -------------------------------------------------
    void SetUtilityFailed(bool failed);                             // alarm bit 57
    void SetBatteryLow(bool low);                                   // alarm bit 56
    void SetAlarmBit(int bit, bool on);                             // any bit of its map
    void SetMeter(int meter, double value);                         // in the meter's own unit
    void SetFault(int command, BinaryFault fault, int count = -1);  // count < 0: until cleared
    void ClearFaults();
    // Runs `hook` once, in the line's thread, as the next frame of `command`
    // arrives, before the UPS acts on it or answers (a test stops the
    // monitor right there). The hook must not call the model.
    void OnNextCommand(int command, std::function<void()> hook);
    void SetSelfTestResults(const std::vector<int>& results);
    // The data of a command's answer as given (its block type stays), for
    // answers no sound UPS sends; empty: its own again.
    void SetAnswerData(int command, const std::vector<std::uint8_t>& data);
    // Switched off and on: back at 1200 baud, nothing said.
    void PowerCycle();
    // DTR dropped and raised: back at 1200; the probe frame to send, empty
    // when it sends none.
    std::vector<std::uint8_t> DtrPulse(bool silent);

    // --- what it saw and kept ---------------------------------------------------
    unsigned Baud();
    std::vector<BinaryFrame> Frames();
    std::size_t FrameCount();
    int SelfTests();
    int BatteryTests();
    int LastOffSeconds();           // last 138 it took, -1 none
    int SegmentDelay(int segment);  // last 151, -1 none

    long NowMs();

private:
    void HandleFrame(const std::vector<std::uint8_t>& frame, unsigned baud,
                     std::vector<std::uint8_t>& reply);
    void Answer(int command, std::uint8_t type, std::vector<std::uint8_t> data, BinaryFault fault,
                std::vector<std::uint8_t>& reply);
    void Ack(int command, bool accepted, BinaryFault fault, std::vector<std::uint8_t>& reply);
    std::vector<std::uint8_t> Identification(bool shortBlock);
    std::vector<std::uint8_t> Alarms();
    std::vector<std::uint8_t> Meters();
    std::vector<std::uint8_t> Configuration();
    std::vector<std::uint8_t> Options();
    std::vector<std::uint8_t> SegmentBlock();
    std::vector<int> AlarmMapBits();
    bool Listed(int command) const;
    BinaryFault TakeFault(int command);

    std::mutex lock_;
    BinaryUpsProfile profile_;
    std::vector<std::uint8_t> pending_;
    std::vector<BinaryFrame> frames_;
    std::map<int, std::pair<BinaryFault, int>> faults_;
    std::map<int, std::function<void()>> hooks_;
    std::map<int, double> meters_;
    std::map<int, std::vector<std::uint8_t>> answerData_;
    std::set<int> activeBits_;
    std::map<int, int> segmentDelays_;
    std::map<int, int> segmentStates_;
    unsigned baud_;
    bool authorised_ = false;
    int selfTests_ = 0;
    int batteryTests_ = 0;
    int lastOffSeconds_ = -1;
    long startMs_;
};

// The model on a running line, and the watcher of the monitor's modem-line
// log that turns a DTR pulse into the UPS's probe frame.
struct BinaryUpsSim {
    BinaryUpsModel Model;
    UpsSimulator Line;
    std::string ModemLog;
    std::thread Watcher;
    std::atomic<bool> Watching{false};
    explicit BinaryUpsSim(const BinaryUpsProfile& profile = BinaryUpsProfile()) : Model(profile) {}
    ~BinaryUpsSim();
    BinaryUpsSim(const BinaryUpsSim&) = delete;
    BinaryUpsSim& operator=(const BinaryUpsSim&) = delete;
};
// 0, or an errno. `modemLog`: the monitor's KVX_MODEM_LOG ("" when the
// monitor has no modem-line seam).
int StartBinarySim(BinaryUpsSim& sim, const std::string& modemLog = "");
void StopBinarySim(BinaryUpsSim& sim);

// A frame as hex bytes ("AB 01 34 20"), the authorisation frame as "<A>".
std::string ShowFrame(const BinaryFrame& frame);
// A frame as its command and data: "52", "66 [00]", "147 [03 00]"; "<A>".
std::string ShortFrame(const BinaryFrame& frame);
// The frames after `from` in short form, without the authorisation frames
// and the commands listed in `skip`.
std::vector<std::string> ShownCommands(BinaryUpsModel& model, std::size_t from,
                                       const std::set<int>& skip = {});
// The request frame of a command, with its checksum.
std::vector<std::uint8_t> RequestFrameBytes(int command, const std::vector<std::uint8_t>& data);

}  // namespace kvx::test
