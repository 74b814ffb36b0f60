/*
 * Lets a test drive the console through a named pipe. MakeConsoleDriver creates the FIFO and
 * returns the environment entry that tells the console where it is. SendDriverCommand writes
 * numbered command lines into it, and WaitDriverReply scans the console's trace for a driver line
 * with the same number. ConsoleDriver keeps the shared state across calls: the path, a write
 * descriptor that is opened on the first send and then kept, and the last sequence number. The
 * order is make, start the console with the entry, then send.
 */
#include "tests/xconsole/console_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_utils.h"
#include "tests/support/test_util.h"

namespace kvx::test {

// Closes the write end and removes the FIFO. A driver never passed to MakeConsoleDriver has Fd -1
// and an empty Path, so both steps are skipped.
ConsoleDriver::~ConsoleDriver() {
    if (Fd >= 0) close(Fd);
    if (!Path.empty()) unlink(Path.c_str());
}

std::string MakeConsoleDriver(ConsoleDriver& driver, const std::string& name) {
    driver.Path = RigWorkDir() + "/" + name + ".fifo";
    // Removes a leftover FIFO or file of that name first, because mkfifo fails on an existing
    // path. Path stays set even when mkfifo then fails, so the destructor still unlinks it.
    unlink(driver.Path.c_str());
    if (mkfifo(driver.Path.c_str(), 0600) != 0) return "";
    return "KVX_CONSOLE_DRIVER=" + driver.Path;
}

int SendDriverCommand(ConsoleDriver& driver, const std::string& command) {
    // The console holds the FIFO open once it has started; until then an
    // open for writing finds no reader.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With O_NONBLOCK the open fails with ENXIO while nothing reads. That error is retried every
    // 50 ms for up to 30 s, and any other error ends the call at once. The descriptor is kept, so
    // later sends skip this loop.
    while (driver.Fd < 0) {
        driver.Fd = open(driver.Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (driver.Fd >= 0) break;
        if (errno != ENXIO || std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The number is taken before the write, so a failed write still uses it up. For example, Seq 4
    // and "fit" send the line "5 fit\n".
    const int seq = ++driver.Seq;
    const std::string line = std::to_string(seq) + " " + command + "\n";
    if (write(driver.Fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    return seq;
}

DriverReply WaitDriverReply(ConsoleProcess& console, int seq, int timeoutMs) {
    DriverReply reply;
    const std::string key = std::to_string(seq);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rereads the whole trace on each pass and stops at the first driver line whose first
        // field is this number.
        for (const TraceLine& t : ReadTrace(console)) {
            if (t.Event != "driver" || t.Fields.size() < 2 || t.Fields[0] != key) continue;
            reply.Answered = true;
            reply.Rc = std::stoi(t.Fields[1]);
            const std::string head = t.Fields[0] + " " + t.Fields[1];
            // Strips the "<seq> <rc> " prefix. Trace text "5 0 0" gives head "5 0" and reply text
            // "0". A line with nothing after the code gives "".
            reply.Text = t.Text.size() > head.size() + 1 ? t.Text.substr(head.size() + 1) : "";
            return reply;
        }
        // On timeout, or once the console has exited, the reply goes back unanswered with Rc still
        // at its default of -9.
        if (std::chrono::steady_clock::now() > until || !RigRunning(console.Proc)) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

DriverReply Drive(ConsoleDriver& driver, ConsoleProcess& console, const std::string& command,
                  int timeoutMs) {
    const int seq = SendDriverCommand(driver, command);
    if (seq < 0) return {};
    return WaitDriverReply(console, seq, timeoutMs);
}

std::string DriveExpect(ConsoleDriver& driver, ConsoleProcess& console, const std::string& command,
                        int wantRc, int timeoutMs) {
    const DriverReply reply = Drive(driver, console, command, timeoutMs);
    EXPECT_TRUE(reply.Answered) << command << "\n" << RigStderr(console.Proc);
    EXPECT_EQ(reply.Rc, wantRc) << command << " -> " << reply.Text;
    return reply.Text;
}

int TraceLength(const ConsoleProcess& console) {
    return static_cast<int>(ReadTrace(console).size());
}

bool WaitTraceEvent(const ConsoleProcess& console, const std::string& event,
                    const std::string& part, int from, int timeoutMs) {
    return WaitFor([&] { return FindTrace(ReadTrace(console), event, part, from) >= 0; }, timeoutMs,
                   100);
}

void OpenMenuDialog(ConsoleDriver& driver, ConsoleProcess& console, int command, int dialog) {
    // Takes the trace length before the command, so a dialog-open from earlier in the run cannot
    // satisfy the wait.
    const int from = TraceLength(console);
    DriveExpect(driver, console, "menu " + std::to_string(command));
    // A failed ASSERT returns from this helper only, and the fit check is then skipped.
    ASSERT_TRUE(WaitTraceEvent(console, "dialog-open", std::to_string(dialog), from))
        << ReadFileText(console.TracePath);
    ExpectDialogFits(driver, console, dialog);
}

void ExpectDialogFits(ConsoleDriver& driver, ConsoleProcess& console, int dialog) {
    const std::string fit = DriveExpect(driver, console, "fit");
    // `dialog` only labels the failure message; the fit command itself checks whatever dialog is
    // on top.
    EXPECT_EQ(std::atoi(fit.c_str()), 0) << dialog << ": " << fit;
}

void ExpectNoSanitizerReport(const ConsoleProcess& console) {
    const std::string err = RigStderr(console.Proc);
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

}  // namespace kvx::test
