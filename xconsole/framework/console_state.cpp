/*
 * Holds the console's settings and shared state, fills the settings from the command line, and
 * keeps the access code scrambled in memory. ParseCommandLine only overwrites the fields of
 * options it meets, so any option left out keeps the value ResetConsoleSettings gave it:
 * "/etc/networks", a one-second poll and a ten-second timeout. HideAccessCodeWords then rewrites
 * argv in place so the code word is gone from the list. CopyConsoleCode and StoreConsoleCode move
 * the code between its scrambled form in g_Settings and a caller's plain buffer, zeroing their own
 * local copy each time.
 */
#include "xconsole/framework/console_state.h"

#include <cctype>
#include <cstring>

#include "common/clock.h"
#include "common/scrambler.h"

namespace kvx {

ConsoleSettings g_Settings;
ConsoleState g_Console;

namespace {

// Copies `word` into a field of `size` bytes; false when it does not fit.
bool CopyWord(char* field, std::size_t size, const char* word) {
    const std::size_t n = std::strlen(word);
    // n >= size keeps a byte for the NUL, so a field of 52 bytes takes at most 51 characters.
    if (n >= size) return false;
    // The whole field is zeroed first, so no bytes of a longer earlier value survive behind the
    // new one.
    std::memset(field, 0, size);
    std::memcpy(field, word, n);
    return true;
}

// A "-poll" or "-timeout" value: no '-' anywhere, optional white space, then
// a decimal number (anything after it is ignored), at most ConsoleSecondsMax.
bool ParseSeconds(const char* word, int& out) {
    // A dash anywhere is refused, so both "-5" and "5-" fail, not only negative numbers.
    if (std::strchr(word, '-')) return false;
    const char* p = word;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // After the white space a digit must follow; an empty or all-blank word fails here.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the value stops before it could overflow: "86400" passes,
        // "86401" fails on its last digit, and " 30s" gives 30.
        if (value > ConsoleSecondsMax) return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool IsCodeOption(const char* word) {
    return std::strcmp(word, "-a") == 0 || std::strcmp(word, "-A") == 0;
}

// Options that take the next word as their value.
bool TakesValue(const char* word) {
    return IsCodeOption(word) || std::strcmp(word, "-nets") == 0 ||
           std::strcmp(word, "-poll") == 0 || std::strcmp(word, "-timeout") == 0 ||
           std::strcmp(word, "-display") == 0;
}

}  // namespace

void ResetConsoleSettings() {
    // Zeroing leaves StandAlone and AccessCodeGiven false and HostName and AccessCode empty until
    // an option sets them.
    std::memset(&g_Settings, 0, sizeof g_Settings);
    CopyWord(g_Settings.NetworksFile, sizeof g_Settings.NetworksFile, "/etc/networks");
    g_Settings.ConsolePollSeconds = 1;
    g_Settings.TimeoutSeconds = 10;
}

void ResetConsoleState() {
    // -1 means no node is selected.
    g_Console.CurrentNode = -1;
    g_Console.ScreenView = ViewLinewatch;
    g_Console.InputPhase = 0;
    g_Console.OutputPhase = 0;
    // Taken through ConsoleTime, so it follows MonitorTime rather than reading the system clock
    // directly.
    g_Console.ConsoleNow = ConsoleTime();
}

bool ParseCommandLine(int argc, char** argv) {
    if (argc < 1 || !argv[0]) return false;
    if (!CopyWord(g_Settings.ProgramPath, sizeof g_Settings.ProgramPath, argv[0])) return false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (TakesValue(word)) {
            // An option that needs a value but is the last word fails the whole parse.
            if (i + 1 >= argc) return false;
            const char* value = argv[++i];
            if (IsCodeOption(word)) {
                // The limit is ConsoleCodeMax, one less than the field, so after the zeroing at
                // least one trailing zero byte stays behind the copied code.
                if (std::strlen(value) > ConsoleCodeMax) return false;
                std::memset(g_Settings.AccessCode, 0, sizeof g_Settings.AccessCode);
                std::memcpy(g_Settings.AccessCode, value, std::strlen(value));
                g_Settings.AccessCodeGiven = true;
            } else if (std::strcmp(word, "-nets") == 0) {
                if (!CopyWord(g_Settings.NetworksFile, sizeof g_Settings.NetworksFile, value))
                    return false;
            } else if (std::strcmp(word, "-poll") == 0) {
                if (!ParseSeconds(value, g_Settings.ConsolePollSeconds)) return false;
            } else if (std::strcmp(word, "-timeout") == 0) {
                if (!ParseSeconds(value, g_Settings.TimeoutSeconds)) return false;
            }
            // "-display": the toolkit reads its value itself.
        } else if (std::strcmp(word, "-StandAlone") == 0) {
            g_Settings.StandAlone = true;
        } else if (std::strcmp(word, "-o") == 0) {
            // Accepted and ignored.
        } else if (std::strchr(word, '-')) {
            // Any unknown word containing a dash is refused, wherever the dash is.
            return false;
        } else if (!CopyWord(g_Settings.HostName, sizeof g_Settings.HostName, word)) {
            return false;
        }
    }
    return true;
}

void HideAccessCodeWords(int& argc, char** argv) {
    // Starts at 1 so argv[0] stays in place.
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        // For "prog -a xyz host" both "-a" and "xyz" are dropped, leaving "prog host" with argc 2;
        // a trailing "-a" with no value falls through and is kept.
        if (TakesValue(argv[i]) && i + 1 < argc) {
            if (IsCodeOption(argv[i])) {
                // Every character is zeroed, so the old string reads as empty.
                std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
            } else {
                argv[out++] = argv[i];
                argv[out++] = argv[i + 1];
            }
            ++i;
            continue;
        }
        argv[out++] = argv[i];
    }
    // The freed slots are nulled so argv[argc] is null after the shrink.
    for (int i = out; i < argc; ++i) argv[i] = nullptr;
    argc = out;
}

std::time_t ConsoleTime() { return MonitorTime(); }

namespace {

void WipeCode(std::uint8_t* p, std::size_t n) {
    // The volatile pointer keeps the compiler from dropping these stores as dead writes to a
    // buffer about to go out of scope.
    volatile std::uint8_t* b = p;
    while (n-- > 0) *b++ = 0;
}

}  // namespace

void CopyConsoleCode(char* plain, std::size_t size) {
    if (plain == nullptr || size == 0) return;
    std::uint8_t block[AccessCodeSize];
    // A private copy, so unscrambling never touches the stored form in g_Settings.
    std::memcpy(block, g_Settings.AccessCode, sizeof block);
    UnscrambleBuffer(block, AccessCodeSize);
    std::size_t n = 0;
    // Stops at ConsoleCodeMax, at the last byte that leaves room for the NUL, or at the first zero
    // byte; size 4 with code "abcdef" gives "abc".
    while (n < static_cast<std::size_t>(ConsoleCodeMax) && n + 1 < size && block[n] != 0) {
        plain[n] = static_cast<char>(block[n]);
        ++n;
    }
    // n stays below size, so the terminator always fits; size 1 gives an empty string.
    plain[n] = '\0';
    WipeCode(block, sizeof block);
}

void StoreConsoleCode(const char* plain) {
    // Zero-filled so the bytes after the code are zero, which CopyConsoleCode reads as the end of
    // the code.
    std::uint8_t block[AccessCodeSize] = {};
    if (plain != nullptr)
        for (int i = 0; i < ConsoleCodeMax && plain[i] != '\0'; ++i)
            block[i] = static_cast<std::uint8_t>(plain[i]);
    ScrambleBuffer(block, AccessCodeSize);
    std::memcpy(g_Settings.AccessCode, block, sizeof block);
    WipeCode(block, sizeof block);
}

}  // namespace kvx
