// The simulated UPS line that every UPS driver test talks to.
//
// A pseudo-terminal stands in for the serial cable: the monitor opens the
// slave side as its UPS port, the simulator owns the master side. The
// simulator runs a thread that reads every byte the monitor sends, logs it
// with the line speed the monitor had set at that moment (read from the
// slave's settings through the master), hands the bytes to a scripted model
// of the UPS and writes the model's answer back. A test changes the model's
// state while the monitor runs (utility fails, battery low) and the line's
// behaviour (silent, garbled, answering only at one speed).
//
// Each protocol writes its own model from the description of the wire
// exchange, not from the driver's code, so that a misreading fails a test.
//
// Modem lines: a pseudo-terminal carries none. The monitor's test build reads
// them from a file instead (KVX_MODEM_SCRIPT) and logs what it drives
// (KVX_MODEM_LOG); ModemScript below writes and reads those two files.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

// The simulators' own time in milliseconds, for what a UPS does by the
// clock (a switch-off after its delay, a restart, a battery running down):
// the programs' monotonic clock, so under KVX_TIME_SCALE it passes as fast
// as the monitor's. Only differences mean anything. What the line logs
// (LoggedByte::AtMs) stays on real time, as the line's timing does.
long SimulatedMs();

// --- the line ---------------------------------------------------------------

// The master side of a fresh pseudo-terminal; closes it when it goes.
struct PtyLine {
    int Master = -1;
    std::string SlavePath;

    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;
};
// 0, or the errno of the step that failed.
int OpenPtyLine(PtyLine& line);
// The speed the far side set on the slave (e.g. 1200), 0 when unknown.
unsigned LineBaud(int master);

// --- the model --------------------------------------------------------------

// A scripted UPS. OnBytes gets the bytes as they arrive (a request may come
// in pieces; the model keeps its own parse state) and appends its answer to
// `reply`. It runs on the simulator's thread: state a test changes must be
// guarded by the model itself (atomics or its own mutex).
struct UpsModel {
    virtual ~UpsModel() = default;
    virtual void OnBytes(const std::uint8_t* data, std::size_t size, unsigned baud,
                         std::vector<std::uint8_t>& reply) = 0;
};

struct LoggedByte {
    std::uint8_t Byte;
    unsigned Baud;  // line speed when it arrived
    long AtMs;      // milliseconds since the simulator started
};

// What the line does with the model's answers.
enum LineMode : int {
    LineAnswering = 0,
    LineSilent = 1,   // the UPS hears but never answers
    LineGarbled = 2,  // every answer byte is corrupted (XOR 0x5A)
    LineCut = 3,      // only the first half of each answer is sent
};

// The simulator thread and its log. Stops the thread when it goes out of
// scope; the pty closes with it.
struct UpsSimulator {
    PtyLine Line;
    UpsModel* Model = nullptr;

    std::atomic<int> Mode{LineAnswering};
    // Only bytes sent at this speed reach the model (0: any speed); others
    // are logged and lost, as on a real line at the wrong rate.
    std::atomic<unsigned> RequiredBaud{0};
    std::atomic<int> ReplyDelayMs{0};

    std::mutex LogLock;
    std::vector<LoggedByte> Log;
    std::vector<std::uint8_t> Sent;  // every byte written back to the monitor

    std::thread Thread;
    std::atomic<bool> Running{false};
    long StartMs = 0;

    UpsSimulator() = default;
    ~UpsSimulator();
    UpsSimulator(const UpsSimulator&) = delete;
    UpsSimulator& operator=(const UpsSimulator&) = delete;
};

// Opens a fresh line and starts the thread with `model` (which must outlive
// the simulator). 0, or an errno.
int StartSimulator(UpsSimulator& sim, UpsModel& model);
void StopSimulator(UpsSimulator& sim);

// Copies of the log (thread-safe).
std::vector<LoggedByte> ReceivedBytes(UpsSimulator& sim);
std::string ReceivedText(UpsSimulator& sim);
std::vector<std::uint8_t> SentBytes(UpsSimulator& sim);
void ClearLog(UpsSimulator& sim);
// Unsolicited bytes from the UPS, written now.
bool InjectBytes(UpsSimulator& sim, const void* data, std::size_t size);

// --- modem lines --------------------------------------------------------------

struct ModemScript {
    std::string ScriptPath;  // current input-line state, read by the monitor
    std::string LogPath;     // what the monitor drove: "<unix seconds> <op>"
};

// Names the two files in `dir` and writes the state "no line asserted".
bool CreateModemScript(const std::string& dir, ModemScript& out);
// The environment entries that point a monitor at the script.
std::vector<std::string> ModemEnvironment(const ModemScript& script);
// Rewrites the state atomically (write aside, rename).
bool SetModemLines(const ModemScript& script, bool cts, bool dcd, bool dsr = false,
                   bool ri = false);
// DSR follows the DTR the monitor drives (no other line asserted).
bool SetDsrFollowsDtr(const ModemScript& script);
// From now on the monitor's modem-line reads fail.
bool SetModemReadFailing(const ModemScript& script);

struct ModemOp {
    long long AtSeconds;
    std::string Op;  // "DTR 1", "DTR 0", "RTS 1", "RTS 0", "BREAK"
};
std::vector<ModemOp> ReadModemLog(const ModemScript& script);

}  // namespace kvx::test
