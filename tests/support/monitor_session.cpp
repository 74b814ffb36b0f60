/*
 * Sets up an installation, starts Kvxc and logs in over the local socket, then queries the monitor
 * through AskLocal-based helpers that turn failures into fixed sentinel values. The Wait helpers
 * repeat those queries through WaitFor at fixed intervals. The clock functions write the offset
 * files that a test-build monitor reads, keeping Seconds and MonotonicSeconds in step with what
 * was written. AtOnceConsoles runs one thread per console that keeps exchanging request 9 and
 * records, under a mutex, the longest round trip and the number of answers.
 */
#include "tests/support/monitor_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/support/test_util.h"
#include "wire/alarm_records.h"
#include "wire/catalogue_records.h"
#include "wire/message.h"

namespace kvx::test {

std::vector<std::uint8_t> QuietAlertTable(int records) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records) * sizeof(AlertRecord));
    for (int i = 0; i < records; ++i) {
        AlertRecord r = {};
        // snprintf truncates to the field and ends it with a zero byte. These texts are what
        // RingHasEvent looks for in the ring.
        std::snprintf(r.AlertMessage, sizeof r.AlertMessage, "Event %d", i);
        r.CommandOffset = AlertNoAction;
        r.EmailOffset = AlertNoAction;
        r.PagerOffset = AlertNoAction;
        r.RecipientOffset = AlertNoAction;
        r.RecipientCount = AlertNoBroadcast;
        PutAlertRecord(bytes, i, r);
    }
    return bytes;
}

AlertRecord AlertRecordAt(const std::vector<std::uint8_t>& table, int i) {
    AlertRecord r = {};
    const std::size_t at = static_cast<std::size_t>(i) * sizeof r;
    // An index that is negative or past the table gives a zeroed record instead of reading beyond
    // the vector.
    if (i >= 0 && at + sizeof r <= table.size()) std::memcpy(&r, table.data() + at, sizeof r);
    return r;
}

void PutAlertRecord(std::vector<std::uint8_t>& table, int i, const AlertRecord& record) {
    const std::size_t at = static_cast<std::size_t>(i) * sizeof record;
    // Writes outside the table are ignored.
    if (i >= 0 && at + sizeof record <= table.size())
        std::memcpy(table.data() + at, &record, sizeof record);
}

InstallSpec SessionSpec() {
    InstallSpec spec;
    // With the default argument this gives 208 records.
    spec.AlertTable = QuietAlertTable();
    spec.Config = DefaultConfig(SessionCode);
    spec.Group = DefaultGroupFile("Lab");
    return spec;
}

void UseTestLine(ConfigRecord& cfg, const std::string& port) {
    // With 20 ms units, the first reply window of 10 units is 200 ms and the gap of 3 units is 60
    // ms.
    cfg.ReplyUnitMs = 20;
    cfg.ReplyFirstUnits = 10;
    cfg.ReplyGapUnits = 3;
    // The port name is cut to fit the field, with a zero byte at the end.
    std::snprintf(cfg.PortName, sizeof cfg.PortName, "%s", port.c_str());
}

bool WaitMonitorReady(MonitorProcess& proc, const char* code, int timeoutMs) {
    return WaitFor(
               [&] {
                   // A monitor that has exited ends the wait at once, and the MonitorRunning check
                   // after WaitFor turns that into false.
                   if (!MonitorRunning(proc)) return true;
                   // Each try uses a fresh socket and waits 250 ms for the login answer.
                   ClientSocket s;
                   Received r;
                   return OpenLocalSocket(s) == 0 && Login(s, LocalEndpoint(), code, r, 250);
               },
               timeoutMs) &&
           MonitorRunning(proc);
}

bool OpenAndLogIn(MonitorProcess& proc, ClientSocket& sock, const char* code, Received& answer,
                  int timeoutMs, int tryMs) {
    // Unlike WaitMonitorReady, every try uses the one socket, so the cookie of the login that
    // succeeds is saved for it.
    if (OpenLocalSocket(sock) != 0) return false;
    return WaitFor(
               [&] {
                   return !MonitorRunning(proc) ||
                          Login(sock, LocalEndpoint(), code, answer, tryMs);
               },
               timeoutMs) &&
           MonitorRunning(proc);
}

std::string StartSession(const InstallSpec& spec, const std::vector<std::string>& args,
                         Installation& inst, MonitorProcess& proc, const char* code,
                         int timeoutMs) {
    std::string why;
    // Each step returns its message at the first failure, and later steps are not run.
    if (!InsideIsolation(&why)) return "not isolated: " + why;
    if (CreateInstallation(spec, inst) != FixtureOk) return "cannot create the installation";
    StartOptions opts;
    opts.Binary = BuiltProgram("monitor/builds/Kvxc");
    opts.Args = args;
    if (StartMonitor(inst, opts, proc) != FixtureOk) return "cannot start the monitor";
    if (!WaitMonitorReady(proc, code, timeoutMs))
        return "monitor did not come up; stderr: " + MonitorStderr(proc);
    return "";
}

Received AskLocal(ClientSocket& sock, std::uint8_t type, const void* payload, std::size_t size,
                  int timeoutMs) {
    // An answer that arrives keeps its own status; 0xFF is set only when none came.
    Received answer;
    if (!Exchange(sock, LocalEndpoint(), type, payload, size, answer, timeoutMs))
        answer.Status = 0xFF;
    return answer;
}

std::string MemberAddressAt(ClientSocket& sock, const Endpoint& to, int slot, int timeoutMs) {
    // The slot number is sent as a native-order 16-bit word.
    const std::uint16_t word = static_cast<std::uint16_t>(slot);
    Received a;
    if (!Exchange(sock, to, MsgGetMember, &word, sizeof word, a, timeoutMs) || a.Status != StatusOk)
        return "?";
    MemberRecord r;
    std::memcpy(&r, a.Payload.data(), sizeof r);
    // The address is read up to its first zero byte or the end of its field, whichever comes
    // first.
    return r.InUse ? std::string(r.Address, strnlen(r.Address, sizeof r.Address)) : "";
}

bool WaitMemberJoined(ClientSocket& sock, const Endpoint& to, const std::string& address, int ms) {
    return WaitFor(
        [&] {
            // Checks slots 0 to 63. The round ends at the first unanswered slot, and WaitFor tries
            // again 200 ms later.
            for (int slot = 0; slot < 64; ++slot) {
                const std::string at = MemberAddressAt(sock, to, slot);
                if (at == address) return true;
                if (at == "?") return false;
            }
            return false;
        },
        ms, 200);
}

std::uint8_t AlarmStateNow(ClientSocket& sock, int n, int timeoutMs) {
    const Received a = AskLocal(sock, MsgAlarmTable, nullptr, 0, timeoutMs);
    // 0xEE covers both an unreadable table and an n outside 0 to AlarmCount - 1.
    if (a.Status != StatusOk || n < 0 || n >= AlarmCount) return 0xEE;
    AlarmTable t;
    static_assert(sizeof t <= sizeof a.Payload);
    std::memcpy(&t, a.Payload.data(), sizeof t);
    return t.AlarmState[n];
}

bool WaitAlarmState(ClientSocket& sock, int n, std::uint8_t state, int ms, int timeoutMs) {
    return WaitFor([&] { return AlarmStateNow(sock, n, timeoutMs) == state; }, ms, 100);
}

std::vector<std::string> EventRingLines(ClientSocket& sock, int timeoutMs) {
    std::vector<std::string> lines;
    const Received a = AskLocal(sock, MsgGetEventLines, nullptr, 0, timeoutMs);
    if (a.Status != StatusOk) return lines;
    EventLines ring;
    static_assert(sizeof ring <= sizeof a.Payload);
    std::memcpy(&ring, a.Payload.data(), sizeof ring);
    for (const auto& l : ring.Lines) {
        // Each line is read up to its first zero byte or EventLineSize bytes, whichever comes
        // first.
        const std::string text(l, strnlen(l, EventLineSize));
        if (!text.empty()) lines.push_back(text);
    }
    return lines;
}

long long RingLineTime(const std::string& line) {
    std::tm tm = {};
    // Fields are read in month/day/year order. A month of 3 becomes tm_mon 2, and a four-digit
    // year Y becomes Y - 1900 for mktime.
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d", &tm.tm_mon, &tm.tm_mday, &tm.tm_year,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_mon -= 1;
    tm.tm_year -= 1900;
    // -1 lets mktime decide daylight saving from the local time zone.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

bool RingHasLineEnding(ClientSocket& sock, const std::string& tail, int timeoutMs) {
    // The size check keeps the compare's start position from going out of range; only the last
    // tail.size() characters are compared.
    for (const std::string& l : EventRingLines(sock, timeoutMs))
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

bool RingHasEvent(ClientSocket& sock, int code, int timeoutMs) {
    // Code 14, for example, looks for a line ending in "Event 14", the text of QuietAlertTable's
    // record 14.
    return RingHasLineEnding(sock, "Event " + std::to_string(code), timeoutMs);
}

bool WaitForEvent(ClientSocket& sock, int code, int ms, int timeoutMs) {
    return WaitFor([&] { return RingHasEvent(sock, code, timeoutMs); }, ms, 100);
}

StatusBlock ReadStatusBlock(ClientSocket& sock, std::uint8_t type, int timeoutMs) {
    StatusBlock b{};
    const Received a = AskLocal(sock, type, nullptr, 0, timeoutMs);
    static_assert(sizeof b <= sizeof a.Payload);
    // A refused or unanswered request leaves b zero-initialised.
    if (a.Status == StatusOk) std::memcpy(&b, a.Payload.data(), sizeof b);
    return b;
}

bool CreateClockOffset(ClockOffset& clock, const std::string& path) {
    clock.Path = path;
    // Both files start at 0 so the monitor begins with no offset. Seconds is set through
    // SetClockOffset.
    clock.MonotonicPath = path + ".monotonic";
    clock.MonotonicSeconds = 0;
    return SetClockOffset(clock, 0) && WriteFileText(clock.MonotonicPath, "0\n");
}

std::vector<std::string> ClockOffsetEnv(const ClockOffset& clock) {
    return {"KVX_CLOCK_OFFSET_FILE=" + clock.Path,
            "KVX_MONOTONIC_OFFSET_FILE=" + clock.MonotonicPath};
}

bool SetClockOffset(ClockOffset& clock, long seconds) {
    clock.Seconds = seconds;
    return WriteFileText(clock.Path, std::to_string(seconds) + "\n");
}

bool MoveClockOn(ClockOffset& clock, long seconds) {
    // Starting from Seconds 10 and MonotonicSeconds 0, MoveClockOn(60) writes 60 to the monotonic
    // file and then 70 to the time-of-day file.
    clock.MonotonicSeconds += seconds;
    return WriteFileText(clock.MonotonicPath, std::to_string(clock.MonotonicSeconds) + "\n") &&
           SetClockOffset(clock, clock.Seconds + seconds);
}

bool StepClock(ClockOffset& clock, long seconds) {
    // After MoveClockOn(60) from zero, StepClock(-30) writes 30 to the time-of-day file and leaves
    // the monotonic file at 60.
    return SetClockOffset(clock, clock.Seconds + seconds);
}

int StartGroupController(Installation& inst, const ClockOffset& clock, MonitorProcess& proc) {
    StartOptions opts;
    opts.Binary = inst.Starts == 0 ? BuiltProgram("monitor/builds/Kvxc") : "";
    opts.Args = {"-poll", "1"};
    opts.Env = ClockOffsetEnv(clock);
    opts.Env.push_back("TZ=UTC");
    return StartMonitor(inst, opts, proc);
}

// ---- A console that never waits on the UPS ----------------------------------

std::string IsolatedHostAddress() {
    const char* a = std::getenv("KVX_ISOLATE_ADDR");
    // An unset variable gives an empty string rather than a null pointer.
    return a ? a : "";
}

bool AtOnceConsoles::Start(bool local, const std::string& udpAddress) {
    // Both sockets are opened before any thread starts, so a failure here leaves no thread
    // running.
    if (local && OpenLocalSocket(local_) != 0) return false;
    if (!udpAddress.empty() && OpenUdpSocket(udp_, udpAddress) != 0) return false;
    stop_ = false;
    if (local) threads_.emplace_back([this] { Run(local_, LocalEndpoint()); });
    // Each thread has a socket of its own. udpAddress is captured by value because the parameter
    // ends when Start returns.
    if (!udpAddress.empty())
        threads_.emplace_back([this, udpAddress] { Run(udp_, UdpEndpoint(udpAddress, KvxPort)); });
    return true;
}

void AtOnceConsoles::Stop() {
    // Each thread notices stop_ only after its current exchange, which can last up to 5 s when
    // unanswered, so Stop may block that long.
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    // Clearing the list lets Start be called again.
    threads_.clear();
}

long AtOnceConsoles::MaxWaitMs() {
    std::lock_guard<std::mutex> g(lock_);
    return maxMs_;
}

long AtOnceConsoles::Answers() {
    std::lock_guard<std::mutex> g(lock_);
    return answers_;
}

void AtOnceConsoles::Reset() {
    std::lock_guard<std::mutex> g(lock_);
    maxMs_ = 0;
    answers_ = 0;
}

void AtOnceConsoles::Run(ClientSocket& sock, Endpoint to) {
    constexpr int WaitMs = 5000;
    while (!stop_) {
        // The clock starts before the exchange, so an unanswered request counts as about its whole
        // 5-second wait.
        const Clock::time_point sent = Clock::now();
        Received r;
        const bool answered = Exchange(sock, to, MsgGetShutdownTiming, nullptr, 0, r, WaitMs);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
        {
            std::lock_guard<std::mutex> g(lock_);
            // Only the largest round trip is kept, not an average.
            if (ms > maxMs_) maxMs_ = ms;
            if (answered) ++answers_;
        }
        // Sleeping until sent + 100 ms keeps quick exchanges to one every 100 ms. After a slow one
        // that time has passed, and the next request goes at once.
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(100));
    }
}

}  // namespace kvx::test
