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

const char* ScannedDir() {
#ifdef KVX_TEST_BUILD
    const char* dir = std::getenv("KVX_DEVICE_DIR");
    if (dir && dir[0] != '\0') return dir;
#endif
    return DeviceDir;
}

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
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    PortCandidate& c = g_Install.Ports[g_Install.PortCount++];
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.DevicePath, sizeof c.DevicePath, "/dev/%s", name);
}

int ByDevicePath(const void* a, const void* b) {
    return std::strcmp(static_cast<const PortCandidate*>(a)->DevicePath,
                       static_cast<const PortCandidate*>(b)->DevicePath);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void DerivePortPattern(const char* path, char* pattern, std::int32_t* index) {
    std::memset(pattern, 0, PortTextSize);
    *index = 0;
    const std::size_t n = std::strlen(path);
    std::memcpy(pattern, path, n < 8 ? n : 8);
    if (n == 9) {
        const char c = path[8];
        if (IsDigit(c)) {
            std::strcat(pattern, "%i");
            *index = c - '0';
        } else if (IsUpper(c)) {
            std::strcat(pattern, "%C");
            *index = static_cast<unsigned char>(c);
        } else if (IsLower(c)) {
            std::strcat(pattern, "%c");
            *index = static_cast<unsigned char>(c);
        }
    } else if (n == 10 && IsDigit(path[8])) {
        const char c = path[9];
        if (IsDigit(c)) {
            std::strcat(pattern, "%02d");
            *index = (path[8] - '0') * 10 + (c - '0');
        } else if (IsUpper(c) || IsLower(c)) {
            std::strcat(pattern, "%i");
            const char letter[2] = {c, '\0'};
            std::strcat(pattern, letter);
            *index = path[8] - '0';
        }
    }
}

int ScanSerialPorts() {
    g_Install.PortCount = 0;
    const char* dir = ScannedDir();
    DIR* d = opendir(dir);
    if (!d) {
        std::printf("Fatal Error: Could not open /dev directory.\n");
        return 0;
    }
    while (g_Install.PortCount < MaxPortCandidates) {
        const dirent* e = readdir(d);
        if (!e) break;
        if (IsCandidateName(e->d_name)) AddSerialCandidate(dir, e->d_name);
    }
    closedir(d);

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
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(g_Install.Ports[i].Pattern, pattern) != 0) continue;
        if (first < 0) first = i;
        last = i;
    }
    c.FirstPort = static_cast<std::int16_t>(g_Install.Ports[first].Index);
    c.LastPort = static_cast<std::int16_t>(g_Install.Ports[last].Index);
}

}  // namespace kvx
