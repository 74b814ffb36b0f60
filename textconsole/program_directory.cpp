/*
 * Finds the directory that holds the running program. When argv[0] names an existing file, the
 * directory is taken from its text. Otherwise each PATH entry is joined with the program name and
 * tested with stat. Exists is the one file test that both searches share.
 */
#include "textconsole/program_directory.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"

namespace kvx {

namespace {

// Room for one candidate path of the search; longer ones are passed over.
constexpr std::size_t CandidateSize = 256;

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

}  // namespace

const char* FindProgramDirectory(const char* argv0, char* result, std::size_t size) {
    if (size == 0) return nullptr;
    result[0] = '\0';
    if (!argv0) argv0 = "";

    if (argv0[0] != '\0' && Exists(argv0)) {
        const char* slash = std::strrchr(argv0, '/');
        if (slash && slash != argv0) {
            // For "bin/kvxcon" the length is 3, so the result is "bin".
            const std::size_t length = static_cast<std::size_t>(slash - argv0);
            // A directory that does not fit is no directory at all.
            if (length < size) {
                std::memcpy(result, argv0, length);
                result[length] = '\0';
            }
        } else {
            CopyText(result, size, ".");
        }
        return result;
    }

    // Started through the search path: look for the name, '/' included.
    const char* slash = std::strrchr(argv0, '/');
    // The name keeps its '/', so "x/kvxcon" gives candidates such as "/usr/bin//kvxcon". stat
    // reads the doubled slash as a single one.
    const char* name = slash ? slash : argv0;
    const char* path = std::getenv("PATH");
    if (!path) return nullptr;
    // An empty argv0 with PATH set gives an empty result, not null.
    if (name[0] == '\0') return result;

    const std::size_t pathLength = std::strlen(path);
    // The search cuts entries apart by writing '\0' over each ':', so it works on a heap copy and
    // leaves the environment's string unchanged.
    char* copy = static_cast<char*>(std::malloc(pathLength + 1));
    if (!copy) return result;
    std::memcpy(copy, path, pathLength + 1);
    char* rest = copy;
    while (rest) {
        char* dir = rest;
        char* colon = std::strchr(rest, ':');
        if (colon) {
            *colon = '\0';
            rest = colon + 1;
        } else {
            rest = nullptr;
        }
        // Empty entries, as in "a::b" or a leading ':', are passed over rather than read as the
        // current directory.
        if (dir[0] == '\0') continue;
        char candidate[CandidateSize];
        const int n = std::snprintf(candidate, sizeof candidate, "%s/%s", dir, name);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof candidate) continue;
        if (!Exists(candidate)) continue;
        // A matching directory too long for `result` does not end the search; later entries are
        // still tried.
        if (std::strlen(dir) >= size) continue;
        CopyText(result, size, dir);
        break;
    }
    std::free(copy);
    return result;
}

}  // namespace kvx
