// What most end-to-end tests of the monitor start with: an installation
// whose alerts do nothing, a Kvxc started in it, and the wait until it
// answers on "/tmp/s.kvx"; then the requests those tests keep asking it
// (alarms, the event ring, status blocks) and the test build's clock seam.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/install_fixture.h"
#include "tests/support/kvx_client.h"
#include "tests/support/test_util.h"
#include "wire/alert_records.h"
#include "wire/config_records.h"
#include "wire/ups_records.h"

namespace kvx::test {

constexpr const char* SessionCode = "secret";

// Event codes (and so alert record numbers) as the tests expect them,
// written out here rather than taken from the monitor's own list.
constexpr int EventCountdownMinuteCode = 0;
constexpr int EventCountdownLastMinuteCode = 1;
constexpr int EventCountdownCancelledCode = 2;
constexpr int EventShutdownBegunCode = 3;
constexpr int EventLinkFailedCode = 10;
constexpr int EventLinkBackCode = 11;
constexpr int EventPowerFailureCode = 14;
constexpr int EventPowerBackCode = 15;
constexpr int EventLowBatteryCode = 16;

// An alert table of `records` records whose actions are all off; record i
// says "Event <i>", which is what lands in the event ring when it is raised.
std::vector<std::uint8_t> QuietAlertTable(int records = 208);
// Record i of an alert table's bytes, and writing it back.
AlertRecord AlertRecordAt(const std::vector<std::uint8_t>& table, int i);
void PutAlertRecord(std::vector<std::uint8_t>& table, int i, const AlertRecord& record);

// kvx.cfg with SessionCode, group "Lab", the quiet alert table.
InstallSpec SessionSpec();

// A UPS port for a link test: `port` (a pseudo-terminal), with the short
// reply windows every UPS link test uses (20 ms units, 10 first, 3 gap).
void UseTestLine(ConfigRecord& cfg, const std::string& port);

// True once the monitor answers message 0 on "/tmp/s.kvx"; false when it
// ended first or never answered within timeoutMs.
bool WaitMonitorReady(MonitorProcess& proc, const char* code = SessionCode, int timeoutMs = StepMs);

// Opens `sock` on "/tmp/s.kvx" and logs it in with `code` as soon as the
// monitor answers (each try waiting up to tryMs); `answer` holds the last
// login answer. False when the monitor ended first or never answered
// within timeoutMs.
bool OpenAndLogIn(MonitorProcess& proc, ClientSocket& sock, const char* code, Received& answer,
                  int timeoutMs, int tryMs);

// Creates the installation, starts Kvxc with `args` and waits until it
// answers a login with `code`. An empty string on success, else what went
// wrong.
std::string StartSession(const InstallSpec& spec, const std::vector<std::string>& args,
                         Installation& inst, MonitorProcess& proc, const char* code = SessionCode,
                         int timeoutMs = StepMs);

// ---- Asking a running monitor over "/tmp/s.kvx" ----------------------------

// The answer to one request; status 0xFF when none came within timeoutMs.
Received AskLocal(ClientSocket& sock, std::uint8_t type, const void* payload = nullptr,
                  std::size_t size = 0, int timeoutMs = 3000);

// A group controller's member slot `slot` (message 37 to `to`): the
// member's address, "" when the slot is free, "?" when unanswered.
std::string MemberAddressAt(ClientSocket& sock, const Endpoint& to, int slot, int timeoutMs = 3000);
// True once one of the controller's slots holds `address`, asked every
// 200 ms for up to ms: the member has joined.
bool WaitMemberJoined(ClientSocket& sock, const Endpoint& to, const std::string& address, int ms);

// Alarm n's state in the alarm table; 0xEE when the table could not be read.
std::uint8_t AlarmStateNow(ClientSocket& sock, int n, int timeoutMs = 3000);
// True once alarm n reads `state`, asked every 100 ms for up to ms.
bool WaitAlarmState(ClientSocket& sock, int n, std::uint8_t state, int ms, int timeoutMs = 3000);

// The event ring's lines, empty slots left out; none when it could not be
// read.
std::vector<std::string> EventRingLines(ClientSocket& sock, int timeoutMs = 3000);
// The time a ring line begins with ("MM/DD/YYYY HH:MM:SS ..."), as local
// time; -1 when it has none.
long long RingLineTime(const std::string& line);
// True when one of the ring's lines ends in `tail`.
bool RingHasLineEnding(ClientSocket& sock, const std::string& tail, int timeoutMs = 3000);
// True when a ring line ends in "Event <code>" (the quiet alert table's text).
bool RingHasEvent(ClientSocket& sock, int code, int timeoutMs = 3000);
// True once RingHasEvent, asked every 100 ms for up to ms.
bool WaitForEvent(ClientSocket& sock, int code, int ms, int timeoutMs = 3000);

// The status block that a request of `type` answers (output, input or
// battery data); all zero when it is refused or unanswered.
StatusBlock ReadStatusBlock(ClientSocket& sock, std::uint8_t type, int timeoutMs = 3000);

// ---- A console that never waits on the UPS ----------------------------------

// The private test host's address (KVX_ISOLATE_ADDR); empty outside it.
std::string IsolatedHostAddress();

// A console on this host (local socket, with `local`) and one over UDP
// (from `udpAddress` to the kvx port; empty: none) asking request 9, which
// needs no UPS, every 100 ms in the background from Start() to Stop(). What
// they measure is the longest wait for an answer since the last Reset().
class AtOnceConsoles {
public:
    ~AtOnceConsoles() { Stop(); }
    bool Start(bool local, const std::string& udpAddress);
    void Stop();
    // Longest round trip in ms since the last Reset (an unanswered request
    // counts as its whole 5-second wait), and the answers counted.
    long MaxWaitMs();
    long Answers();
    void Reset();

private:
    void Run(ClientSocket& sock, Endpoint to);
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    long maxMs_ = 0;
    long answers_ = 0;
    std::vector<std::thread> threads_;
    ClientSocket local_, udp_;
};

// ---- The monitor's clock ---------------------------------------------------

// The test build's monitor adds the seconds written in the file named by
// KVX_CLOCK_OFFSET_FILE to its time of day, and those in the file named by
// KVX_MONOTONIC_OFFSET_FILE to its monotonic clock (which never goes back);
// it reads each at most once a second.
struct ClockOffset {
    std::string Path;           // time of day, as the test sees it
    std::string MonotonicPath;  // "<Path>.monotonic"
    long Seconds = 0;
    long MonotonicSeconds = 0;
};
// Starts both files, `path` and "<path>.monotonic", with offset 0.
bool CreateClockOffset(ClockOffset& clock, const std::string& path);
// The two environment entries that hand the files to a monitor.
std::vector<std::string> ClockOffsetEnv(const ClockOffset& clock);
// The time of day's offset alone.
bool SetClockOffset(ClockOffset& clock, long seconds);
// Time passes `seconds` faster: both clocks move on.
bool MoveClockOn(ClockOffset& clock, long seconds);
// The clock is set by `seconds` (either way): the time of day alone moves.
bool StepClock(ClockOffset& clock, long seconds);

// Starts Kvxc in `inst` (the built one at the first start, else the one
// already there) with "-poll 1", UTC and the clock files of `clock`, as the
// group tests run their controller. FixtureOk or what StartMonitor said.
int StartGroupController(Installation& inst, const ClockOffset& clock, MonitorProcess& proc);

}  // namespace kvx::test
