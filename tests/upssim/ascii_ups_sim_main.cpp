// A simulated ASCII-protocol UPS on a pseudo-terminal, for the demo and for
// trying a monitor by hand. It prints the slave path (the monitor's
// PortName), then what the monitor sends (status polls only counted) and
// when the UPS switches its output.
//
//   ascii_ups_sim [--path-file F] [--control F]
//
// Commands, one per line on standard input or appended to the control file:
//   fail | restore          utility power fails / comes back
//   lowbatt | battok        battery low / no longer low
//   bypass | inverter       on bypass / back on the inverter
//   code XX [YY ...]        report these two-letter status codes ("code" alone: none)
//   silent | garble | answer   the line stops answering / answers garbage / answers again
//   status                  print the UPS's state
//   quit
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/upssim/ascii_sim.h"

using namespace kvx::test;

namespace {

// Set by the signal handler and by a "quit" command. The main loop checks it once per pass, so
// both ways out end at the same StopSimulator call.
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The '|' separators from ShowRequest become spaces, and trailing spaces are dropped so a request
// ending in a separator prints without a trailing blank.
std::string Pretty(const std::string& bytes) {
    std::string s = ShowRequest(bytes);
    for (auto& c : s)
        if (c == '|') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void Say(const std::string& text) {
    std::printf("[UPS] %s\n", text.c_str());
    // Flushes after each line so the messages appear at once, even when standard output is a pipe
    // or file.
    std::fflush(stdout);
}

// Returns false only for "quit", which the caller takes as a request to stop. Blank lines do
// nothing, and unknown words are only reported. Bypass and status-code changes go through
// AnnounceChange so that the UPS reports them to the monitor.
bool Command(AsciiUpsSim& sim, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) return true;
    if (word == "fail") FailUtility(sim, true), Say("utility power fails");
    else if (word == "restore") FailUtility(sim, false), Say("utility power is back");
    else if (word == "lowbatt") SetLowBattery(sim, true), Say("battery low");
    else if (word == "battok") SetLowBattery(sim, false), Say("battery no longer low");
    else if (word == "bypass") sim.Model.SetOnBypass(true), AnnounceChange(sim), Say("on bypass");
    else if (word == "inverter")
        sim.Model.SetOnBypass(false), AnnounceChange(sim), Say("on the inverter");
    else if (word == "code") {
        std::vector<std::string> codes;
        for (std::string c; in >> c;) codes.push_back(c);
        sim.Model.SetStatusCodes(codes);
        AnnounceChange(sim);
        // Echoes the raw text after the first five characters, that is after "code ", so "code XX
        // YY" prints "status codes: XX YY".
        Say(codes.empty() ? "no status codes" : "status codes: " + line.substr(5));
    } else if (word == "silent") sim.Line.Mode.store(LineSilent), Say("line silent");
    else if (word == "garble") sim.Line.Mode.store(LineGarbled), Say("line garbled");
    else if (word == "answer") sim.Line.Mode.store(LineAnswering), Say("line answering");
    else if (word == "status") {
        Say(std::string("output ") + (sim.Model.OutputOn() ? "on" : "off") +
            (sim.Model.OffPending() ? ", switch-off ordered" : "") + ", shutdown delay " +
            std::to_string(sim.Model.ShutdownDelay()) + " s");
    } else if (word == "quit") return false;
    else Say("unknown command: " + word);
    return true;
}

// New complete lines of the control file since `offset`.
std::vector<std::string> NewControlLines(const std::string& path, long& offset,
                                         std::string& partial) {
    std::vector<std::string> lines;
    if (path.empty()) return lines;
    // The file is reopened on each call, so it may be created after start; while it is missing,
    // nothing is returned. `offset` counts bytes already taken. `partial` holds an unfinished last
    // line until its newline arrives, so a command written in two pieces runs once, whole.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    if (lseek(fd, offset, SEEK_SET) == offset) {
        char buf[512];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            offset += n;
            partial.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    std::size_t eol;
    while ((eol = partial.find('\n')) != std::string::npos) {
        lines.push_back(partial.substr(0, eol));
        partial.erase(0, eol + 1);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pathFile, control;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--path-file" && i + 1 < argc) pathFile = argv[++i];
        else if (a == "--control" && i + 1 < argc) control = argv[++i];
        else {
            std::fprintf(stderr, "usage: ascii_ups_sim [--path-file F] [--control F]\n");
            return 2;
        }
    }
    // SIGINT and SIGTERM end the loop so StopSimulator still runs. SIGPIPE is ignored so a write
    // to a closed pipe returns an error instead of ending the process.
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    AsciiUpsSim sim;
    if (StartAsciiSim(sim) != 0) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    Say("simulated ASCII UPS on " + sim.Line.Line.SlavePath + " (1200 baud)");
    if (!pathFile.empty()) {
        // The path goes to a side file that is then renamed onto `pathFile`. A reader polling that
        // file therefore sees either nothing or the whole path with its newline.
        const std::string aside = pathFile + ".new";
        FILE* f = std::fopen(aside.c_str(), "w");
        if (!f || std::fprintf(f, "%s\n", sim.Line.Line.SlavePath.c_str()) < 0 ||
            std::fclose(f) != 0 || rename(aside.c_str(), pathFile.c_str()) != 0) {
            std::fprintf(stderr, "cannot write %s\n", pathFile.c_str());
            return 1;
        }
    }

    // `seen` is the index of the first request not yet printed. `outputOn` and `offPending` hold
    // the last reported state, so only changes are printed.
    std::size_t seen = 0;
    long polls = 0;
    bool outputOn = true, offPending = false;
    long controlOffset = 0;
    std::string controlPartial, stdinPartial;
    bool stdinOpen = true;
    while (!g_stop) {
        const auto requests = sim.Model.Requests();
        for (; seen < requests.size(); ++seen) {
            const std::string shown = Pretty(requests[seen].Bytes);
            // Any request whose text starts with "UPDS" counts as a status poll. The first poll is
            // printed with a note; later ones are only counted.
            if (shown.compare(0, 4, "UPDS") == 0) {
                if (++polls == 1) Say("<- UPDS (status polls from here on are not shown)");
                continue;
            }
            Say("<- " + shown);
        }
        const bool pending = sim.Model.OffPending();
        // Prints once, when OffPending becomes true, not on every 100 ms pass while it stays set.
        if (pending && !offPending)
            Say("switch-off ordered: output off in " + std::to_string(sim.Model.ShutdownDelay()) +
                " s");
        offPending = pending;
        const bool on = sim.Model.OutputOn();
        if (on != outputOn) Say(on ? "output switched on again" : "output switched OFF");
        outputOn = on;

        std::vector<std::string> lines = NewControlLines(control, controlOffset, controlPartial);
        if (stdinOpen) {
            // With a zero timeout, poll only checks for waiting input, so the loop keeps watching
            // the UPS while nobody types.
            struct pollfd p = {0, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char buf[256];
                const ssize_t n = read(0, buf, sizeof buf);
                // A read of zero or an error means standard input is closed, and it is not polled
                // again. An unfinished last line left in `stdinPartial` is never run.
                if (n <= 0) stdinOpen = false;
                else stdinPartial.append(buf, static_cast<std::size_t>(n));
                std::size_t eol;
                while ((eol = stdinPartial.find('\n')) != std::string::npos) {
                    lines.push_back(stdinPartial.substr(0, eol));
                    stdinPartial.erase(0, eol + 1);
                }
            }
        }
        // Control-file lines run before standard-input lines from the same pass. After a "quit",
        // the rest of the batch still runs before the loop ends.
        for (const auto& l : lines)
            if (!Command(sim, l)) g_stop = 1;
        // Sets the loop's pace: commands and UPS changes are noticed within about 100 ms.
        usleep(100 * 1000);
    }
    StopSimulator(sim.Line);
    return 0;
}
