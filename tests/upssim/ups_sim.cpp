/*
 * Runs the simulated UPS line on a pseudo-terminal. A background thread polls the master side and
 * logs each byte the monitor sends, with the slave's current speed and a real-time stamp. It
 * passes those bytes to the model unless a required speed is set and differs, alters the model's
 * reply according to the line mode, and writes the reply back. StartSimulator opens the line and
 * sets the model before the thread starts; StopSimulator clears Running and joins. While the
 * thread runs, the log and Sent are the only state shared with tests, and both are guarded by
 * LogLock. The modem-line half writes the state file the monitor reads, always through a side file
 * and a rename, and parses the monitor's log of the lines it drove.
 */
#include "tests/upssim/ups_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/clock.h"

namespace kvx::test {

namespace {

// Real steady time, not the scaled clock behind SimulatedMs, so log stamps follow the line's
// actual timing.
long NowMs() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Loops over partial writes and retries on EINTR. Any other error, or a write of zero bytes,
// returns false, possibly after part of the data went out.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Body of the line thread. It leaves within about one poll timeout of Running turning false.
void RunLine(UpsSimulator* sim) {
    std::uint8_t buf[512];
    while (sim->Running.load()) {
        struct pollfd p = {sim->Line.Master, POLLIN, 0};
        // The 50 ms timeout bounds how long StopSimulator waits for the join.
        const int r = poll(&p, 1, 50);
        if (r <= 0) continue;
        // A hang-up is reported without POLLIN and poll keeps returning at once in that state, so
        // the sleep keeps the loop from spinning.
        if (!(p.revents & POLLIN)) {
            // Nobody has the slave open: nothing to read until someone does.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const ssize_t n = read(sim->Line.Master, buf, sizeof buf);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // The speed is read once per read, so all bytes of one chunk are logged and judged at the
        // same speed.
        const unsigned baud = LineBaud(sim->Line.Master);
        const long at = NowMs() - sim->StartMs;
        {
            std::lock_guard<std::mutex> g(sim->LogLock);
            for (ssize_t i = 0; i < n; ++i) sim->Log.push_back(LoggedByte{buf[i], baud, at});
        }
        const unsigned required = sim->RequiredBaud.load();
        // Bytes at the wrong speed are logged but never reach the model, so its parse state never
        // sees them.
        if (required != 0 && baud != required) continue;
        std::vector<std::uint8_t> reply;
        if (sim->Model) sim->Model->OnBytes(buf, static_cast<std::size_t>(n), baud, reply);
        const int mode = sim->Mode.load();
        // In silent mode the model still acts on the bytes; only its answer is dropped.
        if (reply.empty() || mode == LineSilent) continue;
        if (mode == LineGarbled)
            for (auto& b : reply) b ^= 0x5A;
        // Integer halving: a 7-byte reply becomes 3 bytes, and a 1-byte reply becomes empty and is
        // then not written at all.
        if (mode == LineCut) reply.resize(reply.size() / 2);
        const int delay = sim->ReplyDelayMs.load();
        // The delay comes after the model ran, so its state changes take effect before the answer
        // goes out.
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (reply.empty()) continue;
        WriteAll(sim->Line.Master, reply.data(), reply.size());
        // Sent records the reply as the line changed it, garbled or cut.
        std::lock_guard<std::mutex> g(sim->LogLock);
        sim->Sent.insert(sim->Sent.end(), reply.begin(), reply.end());
    }
}

}  // namespace

long SimulatedMs() { return static_cast<long>(MonotonicTimeMs()); }

PtyLine::~PtyLine() {
    if (Master >= 0) close(Master);
}

int OpenPtyLine(PtyLine& line) {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal; O_CLOEXEC keeps
    // the master out of programs this process starts with exec.
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return errno;
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        const int e = errno;
        close(m);
        return e;
    }
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) {
        const int e = errno;
        close(m);
        return e;
    }
    // An earlier master is closed only once the new one is fully set up, so a failed step leaves
    // the line as it was.
    if (line.Master >= 0) close(line.Master);
    line.Master = m;
    line.SlavePath = name;
    return 0;
}

unsigned LineBaud(int master) {
    // Terminal-settings calls on a pty master act on its slave.
    struct termios t;
    // Unlisted or unreadable speeds give 0, and RunLine logs that 0. With RequiredBaud set, such
    // bytes never match it.
    if (master < 0 || tcgetattr(master, &t) != 0) return 0;
    switch (cfgetospeed(&t)) {
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 0;
    }
}

UpsSimulator::~UpsSimulator() { StopSimulator(*this); }

// Stops any running thread first. OpenPtyLine replaces the master, so each start gives a new slave
// path. The model is set before the thread exists.
int StartSimulator(UpsSimulator& sim, UpsModel& model) {
    StopSimulator(sim);
    const int e = OpenPtyLine(sim.Line);
    if (e != 0) return e;
    sim.Model = &model;
    sim.StartMs = NowMs();
    sim.Running.store(true);
    sim.Thread = std::thread(RunLine, &sim);
    return 0;
}

// A second call finds nothing to join. The pty stays open until the PtyLine is destroyed.
void StopSimulator(UpsSimulator& sim) {
    sim.Running.store(false);
    if (sim.Thread.joinable()) sim.Thread.join();
}

std::vector<LoggedByte> ReceivedBytes(UpsSimulator& sim) {
    std::lock_guard<std::mutex> g(sim.LogLock);
    return sim.Log;
}

std::string ReceivedText(UpsSimulator& sim) {
    std::lock_guard<std::mutex> g(sim.LogLock);
    std::string s;
    for (const auto& b : sim.Log) s.push_back(static_cast<char>(b.Byte));
    return s;
}

std::vector<std::uint8_t> SentBytes(UpsSimulator& sim) {
    std::lock_guard<std::mutex> g(sim.LogLock);
    return sim.Sent;
}

void ClearLog(UpsSimulator& sim) {
    std::lock_guard<std::mutex> g(sim.LogLock);
    sim.Log.clear();
    sim.Sent.clear();
}

// Bytes go straight to the master and into Sent, bypassing the model and the line mode.
bool InjectBytes(UpsSimulator& sim, const void* data, std::size_t size) {
    if (sim.Line.Master < 0) return false;
    if (!WriteAll(sim.Line.Master, static_cast<const std::uint8_t*>(data), size)) return false;
    std::lock_guard<std::mutex> g(sim.LogLock);
    const auto* p = static_cast<const std::uint8_t*>(data);
    sim.Sent.insert(sim.Sent.end(), p, p + size);
    return true;
}

// --- modem lines --------------------------------------------------------------

namespace {

bool WriteState(const ModemScript& script, const std::string& text) {
    // Writing aside and then renaming means the monitor reads either the old state or the whole
    // new one, never a half-written file.
    const std::string aside = script.ScriptPath + ".new";
    const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The side file is closed whatever the write did. The rename happens only when both the write
    // and the close succeeded, so on failure the old state stays in place.
    if (close(fd) != 0 || !ok) return false;
    return rename(aside.c_str(), script.ScriptPath.c_str()) == 0;
}

// A missing file reads as empty, which ReadModemLog turns into no operations.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

bool CreateModemScript(const std::string& dir, ModemScript& out) {
    out.ScriptPath = dir + "/modem.lines";
    out.LogPath = dir + "/modem.log";
    // Removes the old log so that operations from an earlier run are not read back; a missing file
    // is not an error here.
    unlink(out.LogPath.c_str());
    return WriteState(out, "");
}

std::vector<std::string> ModemEnvironment(const ModemScript& script) {
    return {"KVX_MODEM_SCRIPT=" + script.ScriptPath, "KVX_MODEM_LOG=" + script.LogPath};
}

bool SetModemLines(const ModemScript& script, bool cts, bool dcd, bool dsr, bool ri) {
    std::string text;
    if (cts) text += "CTS\n";
    if (dcd) text += "DCD\n";
    if (dsr) text += "DSR\n";
    if (ri) text += "RI\n";
    return WriteState(script, text);
}

bool SetDsrFollowsDtr(const ModemScript& script) { return WriteState(script, "DSR=DTR\n"); }

bool SetModemReadFailing(const ModemScript& script) { return WriteState(script, "FAIL\n"); }

std::vector<ModemOp> ReadModemLog(const ModemScript& script) {
    std::vector<ModemOp> ops;
    const std::string text = ReadWholeFile(script.LogPath);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline runs to the end of the text; pos then moves past the end
        // and the loop stops.
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t space = line.find(' ');
        // Lines without a space, empty ones included, are skipped.
        if (space == std::string::npos) continue;
        ModemOp op;
        // atoll gives 0 for a stamp that is not a number instead of failing.
        op.AtSeconds = std::atoll(line.substr(0, space).c_str());
        op.Op = line.substr(space + 1);
        ops.push_back(op);
    }
    return ops;
}

}  // namespace kvx::test
