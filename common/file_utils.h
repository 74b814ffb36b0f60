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
// Appends one record of `size` bytes after the last whole record of `path`
// (created when missing), over any torn bytes behind it. A record that
// cannot be written whole (a full disk) is taken back: the file is cut back
// to its last whole record, so no part of a record shifts the ones after
// it.
int AppendRecord(const char* path, const void* record, int size);
// The log appends' common step on an open regular file: `size` bytes at
// `end`, the file cut to `end` first (whatever is behind it is the torn
// start of something that never went in whole). Bytes that cannot all go
// in (a full disk) are taken back: the file ends at `end` again. False
// then.
bool AppendWholeAt(int fd, const void* data, std::size_t size, long end);
// Where the next line of a text log goes: just behind the last line feed
// of the open file `fd`, so a line torn before is written over. A line of
// the log is shorter than `longest` bytes (at most 4096), and so is a torn
// one: the look back stops there (a longer tail with no line feed is no
// torn line, and the next line follows it). 0 for an empty file; -1 on a
// failed read.
long EndOfLastLine(int fd, long longest);
int ReadLineAt(const char* path, char* buffer, long offset, int origin, int bufferSize);
void SleepMs(long ms);

// Opens a file without ever waiting (a FIFO or a device put where a file
// belongs would block the caller for good) and never as a controlling
// terminal; the descriptor is given back only for a regular file, else -1
// with errno ENOENT (missing), EINVAL (not a regular file) or the open's.
// `flags` are open(2) flags; O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added.
int OpenRegularFile(const char* path, int flags, unsigned mode = 0);
int OpenRegularFileAt(int dirFd, const char* name, int flags, unsigned mode = 0);

// In a child about to run another program: closes every descriptor from
// `first` on, so that it holds nothing of its parent's.
void CloseDescriptorsFrom(int first);

// The consoles' log exports: "/tmp/pwrlog.txt" and "/tmp/tzklog.txt".
constexpr const char* PowerLogExportPath = "/tmp/pwrlog.txt";
constexpr const char* BatteryLogExportPath = "/tmp/tzklog.txt";
// Opens an export file for writing in a directory others may write to: a
// new file is created with mode 0644 whatever the mask; an existing name is
// taken (and emptied) only when it is this user's own regular file with one
// link, never a link, a FIFO or a device. The descriptor, or -1.
int OpenExportFile(const char* path);

// Durable writes. The power may be failing while these run: what they
// report done is on the disk, and a crash at any moment leaves either the
// old contents or the new, whole.
//
// Writes `to` afresh as a copy of `from` (missing: empty) with `size`
// bytes at `offset` replaced by `data`, as an in-place write would do it
// (the rest is kept, a short file grows), and flushes it to the disk. A
// `from` that is there but no regular file is an error.
int WriteFileCopy(const char* from, const char* to, const void* data, long offset, long size);
// The same change made to `path` itself: through "<path>.new", flushed,
// renamed over `path`, and the directory flushed. FileError when any step
// or flush fails; `path` is then unchanged unless only the last flush did.
int ReplaceFileRange(const char* path, const void* data, long offset, long size);
// Writes `path` afresh: a new file beside it with exactly `mode` (whatever
// the umask), filled by `fill` (true when all went in), flushed, renamed
// over the name (a link there is replaced, its target left alone) and the
// directory flushed. FileError when a step fails; `path` is then unchanged
// unless only the last flush did.
using FileFiller = bool (*)(int fd, void* context);
int WriteNewFile(const char* path, unsigned mode, FileFiller fill, void* context);
// The same with `size` bytes of `data`.
int WriteNewFileBytes(const char* path, const void* data, long size, unsigned mode);
// Flushes a regular file's contents to the disk.
int FlushFile(const char* path);
// Flushes the directory holding `path`, so that renames and removals of
// names in it last.
int FlushDirectoryOf(const char* path);

// Test seam: the flush every durable write makes (nullptr: fsync).
using FlushFunction = int (*)(int fd);
void SetFlushFunction(FlushFunction flush);

// Copy a text into a fixed field, always NUL-terminated, never past size.
void CopyText(char* dest, std::size_t size, const char* src);

}  // namespace kvx
