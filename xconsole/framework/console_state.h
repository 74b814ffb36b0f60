// What the graphical console reads from its command line and the state the
// whole console shares: the selected node, the view and phases shown, and
// the console's clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wire/config_records.h"

namespace kvx {

constexpr int ConsoleHostNameSize = 52;  // 51 characters and the NUL
constexpr int ConsolePathSize = 256;     // 255 characters and the NUL
constexpr int ConsoleCodeMax = AccessCodeSize - 1;
// "-poll" and "-timeout" take at most this many seconds; a larger number is
// refused so that no deadline can overflow.
constexpr int ConsoleSecondsMax = 86400;

struct ConsoleSettings {
    char HostName[ConsoleHostNameSize];
    // As typed until start-up scrambles it; scrambled from then on.
    std::uint8_t AccessCode[AccessCodeSize];
    char NetworksFile[ConsolePathSize];
    bool StandAlone;
    int ConsolePollSeconds;
    int TimeoutSeconds;
    bool AccessCodeGiven;
    char ProgramPath[ConsolePathSize];
};

extern ConsoleSettings g_Settings;

// Which part of the status screen the middle shows.
constexpr int ViewData = 0;
constexpr int ViewLinewatch = 1;

// Console-wide state set at start-up.
struct ConsoleState {
    int CurrentNode;  // index into the node table, -1 when none
    int ScreenView;
    int InputPhase;  // 0-2
    int OutputPhase;
    std::time_t ConsoleNow;
};

extern ConsoleState g_Console;

// Defaults of every setting and of the shared state.
void ResetConsoleSettings();
void ResetConsoleState();

// Fills g_Settings from argv[1...] (argv[0] becomes ProgramPath); false when
// a word was not understood or does not fit its field.
bool ParseCommandLine(int argc, char** argv);

// Takes every access-code word (the word after "-a" or "-A") out of the
// argument list handed on to the toolkit, which would publish it as the
// window's WM_COMMAND, and overwrites its bytes, which ps would show. Call
// after a successful ParseCommandLine; argc shrinks accordingly.
void HideAccessCodeWords(int& argc, char** argv);

// The console's code stays scrambled in g_Settings while the polls use it.
// CopyConsoleCode unscrambles a private copy into `plain` (NUL terminated,
// at most size - 1 characters) for the access-code dialog to edit;
// StoreConsoleCode takes at most ConsoleCodeMax characters of `plain` and
// stores them scrambled. Neither leaves a plain copy of its own behind; the
// caller wipes `plain` when done.
void CopyConsoleCode(char* plain, std::size_t size);
void StoreConsoleCode(const char* plain);

// The time as the console sees it (the test build's clock seam applies).
std::time_t ConsoleTime();

}  // namespace kvx
