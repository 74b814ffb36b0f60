// A simulated ASCII-protocol UPS on the rig's pseudo-terminal.
//
// It reads what the monitor sends at 1200 baud: four-letter text commands
// ending in CR, some with an argument line ending in another CR, and binary
// sub-frames (group >= 0x80, op, length, data, sum). It answers as the UPS
// would: text lines separated by CR LF ("OK" for a command carried out, the
// single refusal byte for one it refuses), key/value lines for the status
// and device data, and sub-frames with their sums. What the UPS and the
// monitor agree on beyond the command words (guard words, refusal byte,
// event notice, option encoding) comes from upslink/ascii_protocol.h.
//
// A test changes the UPS while the monitor runs (utility fails, battery
// low, status codes), the line (silent, garbled) and single commands
// (refused, silent, garbled, wrong sum, wrong op, cut, misaligned).
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/upssim/ups_sim.h"

namespace kvx::test {

enum AsciiFault : int {
    AsciiFaultNone = 0,
    AsciiFaultSilent,      // no answer; the command is not carried out
    AsciiFaultRefuse,      // refused: the refusal byte, or a sub-frame of length 0
    AsciiFaultGarbled,     // carried out, the answer's bytes corrupted
    AsciiFaultBadSum,      // sub-frame answer with a wrong sum
    AsciiFaultWrongOp,     // sub-frame answer naming another op
    AsciiFaultCut,         // only the first half of the answer
    AsciiFaultMisaligned,  // key/value answer with its first line missing
};

// What kind of UPS it reports itself as through its status words.
enum AsciiUpsKind : int {
    AsciiKindOther = 0,           // "STUF", "STBO" only
    AsciiKindBypass = 1,          // also "STBP"
    AsciiKindLineRegulation = 2,  // also "STLR"
};

// The UPS as built; change it before the monitor connects (or with the
// setters below while it runs).
struct AsciiUpsProfile {
    std::vector<std::string> Commands = {"UPCL", "UPBT", "UPCD", "UPDS", "UPDV",
                                         "UPEA", "UPIS", "UPPC", "UPPD", "UPPF",
                                         "UPPN", "UPPU", "UPSD", "UPSN", "UPTP"};
    std::string Serial = "KV0012345";
    std::string PartNumber = "860100150001";
    std::string Revision = "KV-1500 firmware 2.07";
    AsciiUpsKind Kind = AsciiKindBypass;
    std::string LineRegulation = "NO";  // "NO", "SU", "SD" (line-regulation UPS)
    std::string BatteryMgmt;            // "", or "CH", "DI", "FT", "RS"
    // False: "UPDS" answers the meters and only the extra status lines a
    // test sets, so it decides every status word and their order.
    bool StandardStatusWords = true;
    // Sub-frame groups (needs "UP??" in Commands): bit i = group 0x80 + i.
    std::uint8_t GroupBits = 0;
    std::uint8_t Capability[8] = {};
    int SubFrameSegments = 0;              // answer to group 0x80 op 0
    std::set<int> NoRestartDelaySegments;  // op 1 status 3 for these (segment numbers)
    std::set<int> RefuseOnAfterSegments;   // op 3 refused (Length 0) for these
    // "UPPM"/"UPLC" load-control unit: parameter 15 (0 none, 1 attached, 2
    // always present) and the segments "UPLC" lists.
    bool HasParameter15 = false;
    int Parameter15 = 1;
    std::vector<int> ListedSegments;
    // A battery that runs down: its run time in seconds when full. 0 keeps
    // fixed readings (12:30 on battery, 2:30 when low). Otherwise it loses a
    // second each second the utility has failed (and what DrainBattery
    // takes), "BTIME" reports what is left, the battery is low at
    // LowBatterySeconds or less, and at 0 the output drops.
    int BatterySeconds = 0;
    int LowBatterySeconds = 120;
};

struct AsciiRequest {
    std::string Bytes;  // exactly as received
    long AtMs;          // since the simulator started
};

// Readings in hundredths (230.00 V is 23000).
class AsciiUpsModel : public UpsModel {
public:
    explicit AsciiUpsModel(const AsciiUpsProfile& profile = AsciiUpsProfile());

    void OnBytes(const std::uint8_t* data, std::size_t size, unsigned baud,
                 std::vector<std::uint8_t>& reply) override;

    // --- state a test changes -------------------------------------------------
    void SetUtilityFailed(bool failed);
    // The output stays on battery ("STBO" 11) whatever the utility does.
    void SetHeldOnBattery(bool held);
    void SetBatteryLow(bool low);
    // The battery loses `seconds` at once (time passes faster for it).
    void DrainBattery(int seconds);
    // Seconds of run time left (the running-down battery only).
    double BatteryLeft();
    void SetOnBypass(bool bypass);
    void SetAbnormal(bool abnormal);                             // "STOK" 11
    void SetStatusCodes(const std::vector<std::string>& codes);  // "STAT" codes
    void SetMeter(const std::string& key, std::int32_t hundredths);
    void SetExtraStatusLines(const std::string& lines);  // appended raw to "UPDS" answers
    void SetCommands(const std::vector<std::string>& commands);
    // Faults of one command word ("UPDS") or sub-frame ("SF80:03", "SFFF:FF");
    // count < 0: until cleared.
    void SetFault(const std::string& key, AsciiFault fault, int count = -1);
    void ClearFaults();

    // --- what it saw and did ------------------------------------------------------
    std::vector<AsciiRequest> Requests();
    void ClearRequests();
    bool EventsEnabled();
    int SelfTests();
    int BatteryTests();
    int TestIntervalDays();
    int ShutdownDelay();  // last "UPSD"
    int CycleRestart();   // last "UPCD"
    // A power-off order the UPS took on: off at OffAtMs (simulator time),
    // on again RestartSeconds later (0: stays off).
    bool OffPending();
    // When the output goes off by the power-off order it took last (the
    // latest one replaces one under way), as NowMs; -1 when none is pending.
    long OffAtMs();
    bool OutputOn();                             // false once a taken order's moment has passed
    std::vector<std::string> SegmentSwitches();  // "UPLC" argument lines received
    int SegmentRestartMinutes(int segment);      // "UPLR", -1 when never set
    int SegmentRestartHalfSeconds(int segment);  // op 5
    int Option(int number);                      // as the UPS keeps it (value - 1), -1 none
    void SetOption(int number, int kept);

    long NowMs();

private:
    void HandleText(const std::string& word, const std::string& arg, bool hasArg,
                    std::vector<std::uint8_t>& reply);
    void HandleFrame(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& reply);
    std::string StatusLines();
    std::string DeviceLines();
    bool Listed(const std::string& word) const;
    AsciiFault TakeFault(const std::string& key);
    void UpdateOutput();
    void UpdateBattery();
    bool BatteryModel() const { return profile_.BatterySeconds > 0; }
    bool LowNow();

    std::mutex lock_;
    AsciiUpsProfile profile_;
    std::vector<std::uint8_t> pending_;
    std::vector<AsciiRequest> requests_;
    std::map<std::string, std::pair<AsciiFault, int>> faults_;
    std::map<std::string, std::int32_t> meters_;
    std::vector<std::string> codes_;
    std::string extraStatus_;
    bool utilityFailed_ = false;
    bool heldOnBattery_ = false;
    bool batteryLow_ = false;
    double batteryLeftMs_ = 0;
    long batteryAtMs_ = 0;  // when batteryLeftMs_ was last brought up to date
    bool bypass_ = false;
    bool abnormal_ = false;
    bool events_ = false;
    int selfTests_ = 0;
    int batteryTests_ = 0;
    int testInterval_ = -1;
    int shutdownDelay_ = 0;
    int cycleRestart_ = 0;
    bool offPending_ = false;
    long offAtMs_ = 0;
    int restartSeconds_ = 0;
    bool outputOn_ = true;
    long onAgainAtMs_ = 0;
    std::vector<std::string> segmentSwitches_;
    std::map<int, int> segmentRestartMinutes_;
    std::map<int, int> segmentRestartHalfSeconds_;
    std::map<int, int> options_;
    long startMs_;
};

// The model on a running line that requires 1200 baud.
struct AsciiUpsSim {
    AsciiUpsModel Model;
    UpsSimulator Line;
    explicit AsciiUpsSim(const AsciiUpsProfile& profile = AsciiUpsProfile()) : Model(profile) {}
};
// 0, or an errno.
int StartAsciiSim(AsciiUpsSim& sim);
// Changes that the UPS announces on its own once "UPEA" was received.
void FailUtility(AsciiUpsSim& sim, bool failed);
void SetLowBattery(AsciiUpsSim& sim, bool low);
void AnnounceChange(AsciiUpsSim& sim);

// The requests as text, CR shown as '|', sub-frames as "SF gg oo ll dd.. ss"
// in hex: "UPSD|030|" for "UPSD\r030\r".
std::string ShowRequest(const std::string& bytes);
// The requests after `from` (an index into Requests()) whose shown form
// does not begin with any of `skip`.
std::vector<std::string> ShownRequests(AsciiUpsModel& model, std::size_t from,
                                       const std::vector<std::string>& skip = {"UPDS", "UPDV"});
// The delay of the last output switch-off ("UPSD") after `from`; -1 for none.
int LastShutdownDelay(AsciiUpsModel& model, std::size_t from);
// A sub-frame request with its sum.
std::string SubFrameBytes(std::uint8_t group, std::uint8_t op,
                          const std::vector<std::uint8_t>& data);

}  // namespace kvx::test
