/*
 * Makes the display-free decisions behind the console's help and About box. These cover reading
 * the scrambled maker name, deriving the help directory from the program path, recognising a help
 * viewer from a window property value, and building the command file and launcher arguments that
 * reach the viewer. WriteHelpCommandFileIn checks the viewer id with ValidViewerId and formats the
 * line with FormatHelpCommand before touching any file, so a refused id or an oversized line
 * creates nothing. g_MakerName is the shared state: LoadMakerName fills it and the About box reads
 * it.
 */
#include "xconsole/framework/help_rules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "wire/version.h"

namespace kvx {

// One byte longer than the name, so it always ends in a NUL.
char g_MakerName[MakerNameSize + 1];

namespace {

constexpr const char* kRightsLine1 = "Copyright (C) 1996-2026 the maker named above.";
constexpr const char* kRightsLine2 = "All rights reserved.";

bool IsIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Reads up to `size` bytes; the count read, -1 on an error.
long ReadFully(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
        // Interrupted reads are retried. A zero read means end of file, so a short file returns
        // fewer bytes than asked.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace

void LoadMakerName(const char* path, char (&name)[MakerNameSize + 1]) {
    // Cleared first, so every failure return leaves an empty name.
    std::memset(name, 0, sizeof name);
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return;
    char bytes[MakerNameSize];
    const long got = ReadFully(fd, bytes, sizeof bytes);
    close(fd);
    // Only an exactly full read is used: a 10-byte file leaves the name empty, and a longer file
    // gives its first MakerNameSize bytes.
    if (got != MakerNameSize) return;
    UnscrambleBuffer(bytes, MakerNameSize);
    std::memcpy(name, bytes, MakerNameSize);
    name[MakerNameSize] = '\0';
}

void HelpDirectoryOf(const char* programPath, char* out, std::size_t size) {
    if (size == 0) return;
    // A null path is treated like one without a slash.
    const char* slash = programPath ? std::strrchr(programPath, '/') : nullptr;
    if (!slash) {
        CopyText(out, size, ".");
        return;
    }
    // "/kvx" gives "/", "bin/kvx" gives "bin" and "kvx" gives ".".
    if (slash == programPath) {
        CopyText(out, size, "/");
        return;
    }
    const std::size_t length = static_cast<std::size_t>(slash - programPath);
    // A directory longer than the buffer is cut to size - 1 bytes.
    const std::size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, programPath, n);
    out[n] = '\0';
}

bool ValidViewerId(const char* id) {
    if (!id) return false;
    std::size_t n = 0;
    for (; id[n] != '\0'; ++n)
        if (n >= static_cast<std::size_t>(HelpViewerIdMax) || !IsIdCharacter(id[n])) return false;
    return n > 0;
}

bool ViewerIdFromProperty(const unsigned char* value, std::size_t length, char* id,
                          std::size_t size) {
    // On every false return, `id` is empty whenever it has room.
    if (size > 0) id[0] = '\0';
    const std::size_t markerLength = std::strlen(HelpServerMarker);
    if (!value || length < markerLength) return false;
    bool found = false;
    // The marker may sit anywhere in the value, but the id is always taken from HelpIdOffset:
    // "HHSERVERab12" gives "ab12".
    for (std::size_t i = 0; i + markerLength <= length && !found; ++i)
        found = std::memcmp(value + i, HelpServerMarker, markerLength) == 0;
    // With no room for an id, finding the marker alone decides the result.
    if (!found || size == 0) return found;
    std::size_t n = 0;
    // Copying stops at a NUL, at the end of the value, or one short of `size`.
    for (std::size_t i = HelpIdOffset; i < length && n + 1 < size && value[i] != '\0'; ++i)
        id[n++] = static_cast<char>(value[i]);
    id[n] = '\0';
    return true;
}

bool FormatHelpCommand(int command, int context, const char* helpFile, char* out,
                       std::size_t size) {
    int n;
    if (command == HelpShowContext) n = std::snprintf(out, size, "-c %d %s\n", context, helpFile);
    else if (command == HelpShowContents) n = std::snprintf(out, size, "-i %s\n", helpFile);
    else return false;
    // A line that snprintf had to cut counts as failure.
    return n > 0 && static_cast<std::size_t>(n) < size;
}

int WriteHelpCommandFileIn(const char* dir, const char* id, int command, int context,
                           const char* helpFile) {
    if (!ValidViewerId(id)) return -1;
    char line[HelpPathSize + 32];
    if (!FormatHelpCommand(command, context, helpFile, line, sizeof line)) return -1;
    char path[HelpPathSize];
    const int pathLength = std::snprintf(path, sizeof path, "%s/hh.%s", dir, id);
    if (pathLength <= 0 || static_cast<std::size_t>(pathLength) >= sizeof path) return -1;
    // Whatever sits at the name (a link, another user's file) is never written
    // through: a fresh file or nothing.
    unlink(path);
    const int fd =
        open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::size_t length = std::strlen(line);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, line + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool closed = close(fd) == 0;
    // A failing close also yields -1.
    return done == length && closed ? 0 : -1;
}

int WriteHelpCommandFile(const char* id, int command, int context, const char* helpFile) {
    return WriteHelpCommandFileIn("/tmp", id, command, context, helpFile);
}

int BuildLauncherArgs(const char* helpFile, const char* display, int command, int context,
                      char (&number)[16], const char* (&args)[HelpLaunchArgsMax]) {
    // An unknown command returns 0 and leaves `args` untouched.
    if (command != HelpShowContext && command != HelpShowContents) return 0;
    int n = 0;
    // For context 120 the list is {file, "-display", D, file, "-c", "120", "-s 0", NULL}: 7 words
    // plus the terminator, filling all 8 slots.
    args[n++] = helpFile;
    args[n++] = "-display";
    args[n++] = display ? display : "";
    args[n++] = helpFile;
    if (command == HelpShowContext) {
        std::snprintf(number, sizeof number, "%d", context);
        args[n++] = "-c";
        args[n++] = number;
    }
    args[n++] = "-s 0";
    args[n] = nullptr;
    return n;
}

void FormatAboutText(const char* maker, char* out, std::size_t size) {
    // A null maker gives an empty name, so the text then starts with a blank. Output longer than
    // `size` is cut by snprintf.
    std::snprintf(out, size, "%s Keelvolt for UNIX (%s.%s%s)\n%s\n%s", maker ? maker : "",
                  VersionMajor, ConsoleVersionMinor, VersionSuffix, kRightsLine1, kRightsLine2);
}

}  // namespace kvx
