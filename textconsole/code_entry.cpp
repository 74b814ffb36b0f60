#include "textconsole/code_entry.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"

namespace kvx {

namespace {

// One buffer for every hidden line, grown by getline to hold a line of any
// length.
char* g_hiddenLine = nullptr;
std::size_t g_hiddenLineSize = 0;
bool g_hiddenEnded = false;

// Interrupt and quit keys become characters of the code rather than leaving
// the program with the terminal in this state.
void MakeHidden(termios& t) {
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
    t.c_lflag |= ICANON | ECHONL;
    t.c_iflag |= INLCR | ICRNL;
    t.c_oflag |= OPOST | ONLCR | OCRNL;
}

}  // namespace

const char* ReadHiddenLine(const char* prompt) {
    g_hiddenEnded = false;
    // What the caller printed must come before our prompt on the terminal.
    std::fflush(stdout);
    std::FILE* tty = std::fopen("/dev/tty", "w+");
    std::FILE* in = tty ? tty : stdin;
    std::FILE* out = tty ? tty : stderr;

    termios saved;
    bool changed = false;
    if (tcgetattr(fileno(in), &saved) == 0) {
        termios hidden = saved;
        MakeHidden(hidden);
        changed = tcsetattr(fileno(in), TCSAFLUSH, &hidden) == 0;
    }

    std::fputs(prompt ? prompt : "", out);
    std::fflush(out);

    errno = 0;
    const ssize_t n = getline(&g_hiddenLine, &g_hiddenLineSize, in);
    const bool noBuffer = n < 0 && errno == ENOMEM && !std::feof(in);
    if (n < 0) {
        g_hiddenEnded = true;
        if (g_hiddenLine) g_hiddenLine[0] = '\0';
        if (std::feof(in)) std::clearerr(in);
    } else if (n > 0 && g_hiddenLine[n - 1] == '\n') {
        g_hiddenLine[n - 1] = '\0';
        // Past the stream, which has just been read from: the same FILE may
        // not be written without a seek, and a terminal has none.
        if (changed && write(fileno(out), "\n", 1) < 0) {
            // Only the screen's tidiness is lost.
        }
    }

    if (changed) tcsetattr(fileno(in), TCSAFLUSH, &saved);
    if (tty) std::fclose(tty);
    if (noBuffer) return nullptr;
    static char empty[1] = "";
    return g_hiddenLine ? g_hiddenLine : empty;
}

bool HiddenInputEnded() { return g_hiddenEnded; }

void WipeHiddenLine() {
    volatile char* p = g_hiddenLine;
    for (std::size_t i = 0; p && i < g_hiddenLineSize; ++i) p[i] = '\0';
}

int AskAccessCode(char* code, const char* prompt) {
    for (;;) {
        const char* line = ReadHiddenLine(prompt);
        if (!line) {
            std::printf("\nError encountered while entering access code - please try again\n");
            continue;
        }
        if (HiddenInputEnded()) {
            code[0] = '\0';
            return CodeInputEnded;
        }
        const bool tooLong = std::strlen(line) > static_cast<std::size_t>(AccessCodeMaxLength);
        if (!tooLong) CopyText(code, AccessCodeSize, line);
        WipeHiddenLine();
        if (tooLong) {
            std::printf("\nThe UPS Access Code you entered is too long - please try again\n");
            continue;
        }
        std::printf("\n");
        return CodeEntered;
    }
}

void BeginCodeEntry() {}

void EndCodeEntry() {}

}  // namespace kvx
