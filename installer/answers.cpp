/*
 * Reads the installer's answers one whole line at a time into a single buffer. getline grows the
 * buffer as needed and every call reuses it, so each result is valid only until the next read.
 * AskLetter and ReadNumber are built on ReadAnswer.
 */
#include "installer/answers.h"

#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kvx {

namespace {

char* g_answer = nullptr;
std::size_t g_answerSize = 0;

}  // namespace

const char* ReadAnswer() {
    // Questions end without a newline; they must be on the screen first.
    std::fflush(stdout);
    const ssize_t n = getline(&g_answer, &g_answerSize, stdin);
    if (n < 0) return nullptr;
    std::size_t length = static_cast<std::size_t>(n);
    if (length > 0 && g_answer[length - 1] == '\n') --length;
    // The CR is removed only when it comes right before the newline, or at the end of a last line
    // that has no newline.
    if (length > 0 && g_answer[length - 1] == '\r') --length;
    g_answer[length] = '\0';
    return g_answer;
}

char AskLetter(const char* question, char first, char second, char defaultLetter) {
    for (;;) {
        std::printf("\n%s %c/%c [%c] ", question, first, second, defaultLetter);
        const char* line = ReadAnswer();
        if (!line) return 0;
        if (line[0] == '\0') return defaultLetter;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        // `first` and `second` must be upper-case to match, and only the first character counts,
        // so "yes" reads as 'Y'. The default is returned exactly as given.
        if (c == first || c == second) return c;
    }
}

long long ReadNumber() {
    const char* line = ReadAnswer();
    if (!line) return NumberInputEnded;
    if (line[0] == '\0') return NumberEmpty;
    long long value = 0;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return NumberInvalid;
        // Example: "1234567890123" reaches the ceiling and stays there. The value never passes the
        // ceiling, so the multiplication cannot overflow. "-5" and " 5" are NumberInvalid.
        if (value < NumberCeiling) value = value * 10 + (*p - '0');
        if (value > NumberCeiling) value = NumberCeiling;
    }
    return value;
}

}  // namespace kvx
