// The test side of the console's control driver: a FIFO the console reads
// commands from (KVX_CONSOLE_DRIVER), answered in its trace as
// "driver <seq> <rc> <text>". Commands: see xconsole/framework/dialog_controls.h.
#pragma once
#include <string>

#include "tests/xconsole/console_rig.h"

namespace kvx::test {

struct ConsoleDriver {
    std::string Path;
    int Fd = -1;
    int Seq = 0;
    ConsoleDriver() = default;
    ~ConsoleDriver();
    ConsoleDriver(const ConsoleDriver&) = delete;
    ConsoleDriver& operator=(const ConsoleDriver&) = delete;
};

// Makes the FIFO in the test's directory; returns the environment entry to
// hand to StartConsole ("KVX_CONSOLE_DRIVER=<path>"), empty on failure.
std::string MakeConsoleDriver(ConsoleDriver& driver, const std::string& name = "driver");

struct DriverReply {
    bool Answered = false;
    int Rc = -9;  // 0 done, -1 no such dialog or control, -2 bad command
    std::string Text;
};

// Sends one command without waiting; its sequence number, -1 when it could
// not be written.
int SendDriverCommand(ConsoleDriver& driver, const std::string& command);
DriverReply WaitDriverReply(ConsoleProcess& console, int seq, int timeoutMs = 10000);
// Sends and waits for the answer.
DriverReply Drive(ConsoleDriver& driver, ConsoleProcess& console, const std::string& command,
                  int timeoutMs = 10000);

// Sends, expects an answer with `wantRc` (a test failure otherwise) and
// gives the answer's text.
std::string DriveExpect(ConsoleDriver& driver, ConsoleProcess& console, const std::string& command,
                        int wantRc = 0, int timeoutMs = 15000);
// Lines in the console's trace so far, to look for events after them.
int TraceLength(const ConsoleProcess& console);
// Waits for a trace event (with `part` in it) after line `from`.
bool WaitTraceEvent(const ConsoleProcess& console, const std::string& event,
                    const std::string& part, int from, int timeoutMs = 20000);
// Runs a menu command and waits for its dialog to open and show every
// control whole (a test failure otherwise).
void OpenMenuDialog(ConsoleDriver& driver, ConsoleProcess& console, int command, int dialog);
// The top dialog shows every control whole at its present size: no label,
// field, value or row cut or squeezed (a test failure otherwise).
void ExpectDialogFits(ConsoleDriver& driver, ConsoleProcess& console, int dialog);
// The console's standard error holds no sanitizer report (a test failure
// otherwise).
void ExpectNoSanitizerReport(const ConsoleProcess& console);

}  // namespace kvx::test
