// Runs a program on a pseudo-terminal of its own (forkpty), as a user at a
// terminal would: the test types into it and waits, with a deadline, for
// texts to appear on its screen. For programs that talk to "/dev/tty" (the
// text console, the installer's hidden code entry).
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kvx::test {

struct PtyProgram {
    pid_t Pid = -1;
    int Master = -1;
    std::string Screen;  // everything the program has written so far
    bool Exited = false;
    int WaitStatus = 0;

    PtyProgram() = default;
    // Kills (SIGKILL) and reaps the program if it still runs; closes the pty.
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;
};

// Starts argv[0] (a path) with argv and this process's environment plus
// `extraEnv` ("NAME=value"), in `workDir` when given, on a fresh pty that
// becomes its controlling terminal. 0, or an errno.
int StartInPty(PtyProgram& program, const std::vector<std::string>& argv,
               const std::vector<std::string>& extraEnv = {}, const std::string& workDir = "");

// Writes the text as if typed (a terminal's Enter key is "\r").
bool TypeText(PtyProgram& program, const std::string& text);

// Reads what the program writes until `text` appears in Screen at or after
// `from`; false when the deadline passes or the program's side closed first.
bool WaitForText(PtyProgram& program, const std::string& text, int timeoutMs, std::size_t from = 0);

// Waits for the program to end, reading its last output; true when it has.
bool WaitPtyExit(PtyProgram& program, int timeoutMs);
// Exit status once ended normally; -1 otherwise.
int PtyExitCode(const PtyProgram& program);

// The terminal settings as the program currently has them.
bool PtySettings(const PtyProgram& program, termios& out);

}  // namespace kvx::test
