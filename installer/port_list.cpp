/*
 * Finds the serial devices the installer offers and turns the chosen one into the printf pattern
 * and index range stored in ConfigRecord. ScanSerialPorts lists the character devices whose names
 * look like cua, ups or ttyS ports, sorts them by path or falls back to four fixed names, and
 * gives each a Pattern and Index through DerivePortPattern. StorePortPattern reads those entries,
 * so it must follow a scan.
 */
#include "installer/port_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/file_utils.h"

namespace kvx {

namespace {

constexpr const char* DeviceDir = "/dev";
// Offered when the device directory holds none of the names looked for.
constexpr const char* FallbackPorts[] = {"/dev/cua0", "/dev/cua1", "/dev/ttyS0", "/dev/ttyS1"};

// Test builds may point the scan elsewhere; other builds always scan /dev.
const char* ScannedDir() {
#ifdef KVX_TEST_BUILD
    const char* dir = std::getenv("KVX_DEVICE_DIR");
    if (dir && dir[0] != '\0') return dir;
#endif
    return DeviceDir;
}

// Accepts names of 4 to 6 characters beginning cua, ups or ttyS whose fourth character is not p to
// z: "ttyS0" and "cua1" pass, "cuap0" does not.
bool IsCandidateName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n < 4 || n > 6) return false;
    if (std::strncmp(name, "cua", 3) != 0 && std::strncmp(name, "ups", 3) != 0 &&
        std::strncmp(name, "ttyS", 4) != 0)
        return false;
    return !(name[3] >= 'p' && name[3] <= 'z');
}

void AddSerialCandidate(const char* dir, const char* name) {
    char path[PathSize];
    std::snprintf(path, sizeof path, "%s/%s", dir, name);
    struct stat st;
    // Only character devices count, and an entry is claimed only after stat succeeds; the caller
    // keeps PortCount below MaxPortCandidates.
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    PortCandidate& c = g_Install.Ports[g_Install.PortCount++];
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.DevicePath, sizeof c.DevicePath, "/dev/%s", name);
}

// Plain string order, so "/dev/ttyS10" sorts before "/dev/ttyS2".
int ByDevicePath(const void* a, const void* b) {
    return std::strcmp(static_cast<const PortCandidate*>(a)->DevicePath,
                       static_cast<const PortCandidate*>(b)->DevicePath);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void DerivePortPattern(const char* path, char* pattern, std::int32_t* index) {
    // Pattern and index stay empty and 0 for a path of no family or with no numbered form.
    std::memset(pattern, 0, PortTextSize);
    *index = 0;
    // The device's family word and what numbers it: ttyS ports by number
    // only, cua and ups ports by a number, a letter or a number and a letter.
    struct Family {
        const char* Word;
        bool Letters;
    };
    constexpr Family Families[] = {{"/dev/ttyS", false}, {"/dev/cua", true}, {"/dev/ups", true}};
    const char* family = nullptr;
    bool letters = false;
    for (const Family& f : Families)
        if (std::strncmp(path, f.Word, std::strlen(f.Word)) == 0) {
            family = f.Word;
            letters = f.Letters;
        }
    if (!family) return;
    const std::size_t prefix = std::strlen(family);
    const char* rest = path + prefix;
    const std::size_t n = std::strlen(rest);
    const char* form = nullptr;
    char letter[2] = {};
    // "/dev/ttyS1" gives "/dev/ttyS%i" and index 1; "/dev/cua01" gives "/dev/cua%02d" and index 1.
    if (n == 1 && IsDigit(rest[0])) {
        form = "%i";
        *index = rest[0] - '0';
    } else if (n == 2 && IsDigit(rest[0]) && IsDigit(rest[1])) {
        // "cua01" keeps its leading zero; "ttyS10" is port 10 of "ttyS%i".
        form = rest[0] == '0' ? "%02d" : "%i";
        *index = (rest[0] - '0') * 10 + (rest[1] - '0');
    } else if (n == 1 && (IsUpper(rest[0]) || IsLower(rest[0])) && letters) {
        // A lone letter is indexed by its character code, with %C marking an uppercase one for
        // StorePortPattern.
        form = IsUpper(rest[0]) ? "%C" : "%c";
        *index = static_cast<unsigned char>(rest[0]);
    } else if (n == 2 && IsDigit(rest[0]) && (IsUpper(rest[1]) || IsLower(rest[1])) && letters) {
        // A number then a letter keeps the letter after the format: "/dev/cua1a" gives
        // "/dev/cua%ia" and index 1.
        form = "%i";
        letter[0] = rest[1];
        *index = rest[0] - '0';
    }
    // No sound numbered form: no pattern, so the consoles offer no bare prefix.
    if (!form) return;
    std::snprintf(pattern, PortTextSize, "%s%s%s", family, form, letter);
}

int ScanSerialPorts() {
    g_Install.PortCount = 0;
    const char* dir = ScannedDir();
    DIR* d = opendir(dir);
    // An unreadable directory returns 0 with no fallback ports.
    if (!d) {
        std::printf("Fatal Error: Could not open /dev directory.\n");
        return 0;
    }
    // Directory entries past MaxPortCandidates are not looked at.
    while (g_Install.PortCount < MaxPortCandidates) {
        const dirent* e = readdir(d);
        if (!e) break;
        if (IsCandidateName(e->d_name)) AddSerialCandidate(dir, e->d_name);
    }
    closedir(d);

    // The fallback names are added without checking that they exist.
    if (g_Install.PortCount == 0) {
        for (const char* name : FallbackPorts) {
            PortCandidate& c = g_Install.Ports[g_Install.PortCount++];
            std::memset(&c, 0, sizeof c);
            CopyText(c.DevicePath, sizeof c.DevicePath, name);
        }
    } else {
        std::qsort(g_Install.Ports, static_cast<std::size_t>(g_Install.PortCount),
                   sizeof g_Install.Ports[0], ByDevicePath);
    }
    for (int i = 0; i < g_Install.PortCount; ++i)
        DerivePortPattern(g_Install.Ports[i].DevicePath, g_Install.Ports[i].Pattern,
                          &g_Install.Ports[i].Index);
    return g_Install.PortCount;
}

void StorePortPattern(int entry, int count) {
    ConfigRecord& c = g_Install.Config;
    // Cleared first, so an out-of-range entry or one with no pattern leaves an empty pattern and a
    // range of 0 to 0.
    std::memset(c.PortPattern, 0, sizeof c.PortPattern);
    c.FirstPort = 0;
    c.LastPort = 0;
    if (entry < 0 || entry >= count || count > MaxPortCandidates) return;
    const char* pattern = g_Install.Ports[entry].Pattern;
    // The consoles format the pattern with a number: "%C" would ask for a
    // wide character.
    std::size_t o = 0;
    for (std::size_t i = 0; pattern[i] != '\0' && o + 1 < sizeof c.PortPattern; ++i) {
        if (pattern[i] == '%' && pattern[i + 1] == 'C') {
            c.PortPattern[o++] = '%';
            c.PortPattern[o++] = 'c';
            ++i;
        } else {
            c.PortPattern[o++] = pattern[i];
        }
    }
    if (c.PortPattern[0] == '\0') return;
    // The range spans every port of the pattern, whatever the names' order
    // ("ttyS10" sorts before "ttyS2").
    std::int32_t first = g_Install.Ports[entry].Index, last = first;
    // Only entries among the first count with the very same pattern join the range: ttyS0, ttyS10
    // and ttyS2 give 0 to 10, while cua ports are left out.
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(g_Install.Ports[i].Pattern, pattern) != 0) continue;
        if (g_Install.Ports[i].Index < first) first = g_Install.Ports[i].Index;
        if (g_Install.Ports[i].Index > last) last = g_Install.Ports[i].Index;
    }
    // Stored narrowed to 16 bits; the indices derived here are at most 99 or a character code.
    c.FirstPort = static_cast<std::int16_t>(first);
    c.LastPort = static_cast<std::int16_t>(last);
}

}  // namespace kvx
