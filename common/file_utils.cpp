#include "common/file_utils.h"

#include <sys/select.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace kvx {

void StripFileName(char* path) {
    const std::size_t n = std::strlen(path);
    for (std::size_t i = n; i > 0; --i) {
        if (path[i - 1] == '/') {
            path[i] = '\0';
            return;
        }
    }
    path[0] = '\0';
}

int FileExists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

int RemoveFile(const char* path) { return std::remove(path) == 0 ? FileOk : FileError; }

int RenameFile(const char* oldPath, const char* newPath) {
    return std::rename(oldPath, newPath) == 0 ? FileOk : FileError;
}

std::time_t GetFileTime(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return st.st_mtime;
}

long GetFileSize(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

int ReadRecords(const char* path, void* buffer, long index, int origin, int count, int size,
                int* countRead) {
    if (countRead) *countRead = 0;
    if (size <= 0 || count <= 0) return FileError;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return FileError;
    // A writer may be rewriting the file this very moment; a few retries ride that out.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt > 0) SleepMs(100);
        if (std::fseek(f, index * size, origin) != 0) continue;
        const std::size_t got =
            std::fread(buffer, static_cast<std::size_t>(size), static_cast<std::size_t>(count), f);
        if (got >= 1) {
            if (countRead) *countRead = static_cast<int>(got);
            std::fclose(f);
            return FileOk;
        }
        std::clearerr(f);
    }
    std::fclose(f);
    return FileError;
}

int WriteRecords(const char* path, const void* buffer, long index, int origin, int count,
                 int size) {
    if (size == 0) size = 1;
    if (size < 0 || count < 0) return FileError;
    // Never truncate: a table file keeps its length where the new data is shorter.
    std::FILE* f = std::fopen(path, "r+b");
    if (!f) f = std::fopen(path, "ab");
    if (!f) return FileError;
    int result = FileOk;
    if (std::fseek(f, index * size, origin) != 0) {
        result = FileError;
    } else if (count > 0 &&
               std::fwrite(buffer, static_cast<std::size_t>(size), static_cast<std::size_t>(count),
                           f) != static_cast<std::size_t>(count)) {
        result = FileError;
    }
    if (std::fclose(f) != 0) result = FileError;
    return result;
}

int ReadLineAt(const char* path, char* buffer, long offset, int origin, int bufferSize) {
    if (bufferSize < 2) return FileError;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return FileError;
    int result = FileError;
    if (std::fseek(f, offset, origin) == 0 && std::fgets(buffer, bufferSize, f) != nullptr) {
        const std::size_t n = std::strlen(buffer);
        if (n > 0) buffer[n - 1] = '\0';
        result = FileOk;
    }
    std::fclose(f);
    return result;
}

void SleepMs(long ms) {
    if (ms <= 0) return;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

void CopyText(char* dest, std::size_t size, const char* src) {
    if (size == 0) return;
    std::size_t i = 0;
    if (src) {
        for (; i + 1 < size && src[i] != '\0'; ++i) dest[i] = src[i];
    }
    dest[i] = '\0';
}

}  // namespace kvx
