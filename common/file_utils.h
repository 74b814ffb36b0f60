// File and fixed-record helpers shared by every program. Each call opens the
// file, does its work and closes it again; results are 0 (done) or 6 (file
// error), the monitor's status codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kvx {

// Room for a file path, terminator included.
constexpr int PathSize = 1024;

constexpr int FileOk = 0;
constexpr int FileError = 6;

// Seek origins as the callers pass them.
constexpr int SeekFromStart = 0;
constexpr int SeekFromCurrent = 1;
constexpr int SeekFromEnd = 2;

void StripFileName(char* path);
int FileExists(const char* path);
int RemoveFile(const char* path);
int RenameFile(const char* oldPath, const char* newPath);
std::time_t GetFileTime(const char* path);
long GetFileSize(const char* path);
int ReadRecords(const char* path, void* buffer, long index, int origin, int count, int size,
                int* countRead);
int WriteRecords(const char* path, const void* buffer, long index, int origin, int count, int size);
int ReadLineAt(const char* path, char* buffer, long offset, int origin, int bufferSize);
void SleepMs(long ms);

// Copy a text into a fixed field, always NUL-terminated, never past size.
void CopyText(char* dest, std::size_t size, const char* src);

}  // namespace kvx
