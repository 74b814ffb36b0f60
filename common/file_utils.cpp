/*
 * File helpers on POSIX descriptors and stdio. They open only regular files, replace files
 * atomically by writing a temporary and renaming it over, read and write fixed-size records,
 * append whole records, and find where a log's last full line ends. The replace paths write a copy
 * or a new file, flush it, rename it into place, and then flush the directory so the rename itself
 * lasts. Every flush goes through Flush, so a function set with SetFlushFunction takes fsync's
 * place in all of them. Results are FileOk or FileError rather than errno, except where a
 * descriptor, time or size is returned.
 */
#include "common/file_utils.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

FlushFunction g_flush = nullptr;

int Flush(int fd) { return g_flush ? g_flush(fd) : fsync(fd); }

// The descriptor when it is a regular file; closed otherwise.
int KeepIfRegular(int fd) {
    // A failed open passes through with its errno kept. A descriptor that is not a regular file is
    // closed and reported as EINVAL.
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A stdio stream on a regular file; nullptr for anything else.
std::FILE* OpenStream(const char* path, int flags, const char* mode) {
    // The mode matters only when flags hold O_CREAT, and the umask narrows it.
    const int fd = OpenRegularFile(path, flags, 0666);
    if (fd < 0) return nullptr;
    // If fdopen fails, the descriptor is closed here; on success the stream owns it and fclose
    // closes both.
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

// pwrite at an explicit offset leaves the file position alone. The loop carries on after partial
// writes, and a write of 0 bytes counts as failure so the loop cannot spin.
bool WriteAllAt(int fd, const void* data, std::size_t size, off_t at) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies all of `in` to the start of `out`.
bool CopyContents(int in, int out) {
    char buffer[8192];
    off_t at = 0;
    for (;;) {
        // Reading and writing at the same offset puts each byte of the copy where it stood in the
        // source.
        const ssize_t n = pread(in, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAllAt(out, buffer, static_cast<std::size_t>(n), at)) return false;
        at += n;
    }
}

// For example, "data/x.tbl" gives "data/" and "x.tbl" gives ".". A path as long as the buffer
// fails rather than being cut.
bool DirectoryOf(const char* path, char* out, std::size_t size) {
    if (std::strlen(path) >= size) return false;
    CopyText(out, size, path);
    StripFileName(out);
    if (out[0] == '\0') CopyText(out, size, ".");
    return true;
}

}  // namespace

int OpenRegularFile(const char* path, int flags, unsigned mode) {
    return OpenRegularFileAt(AT_FDCWD, path, flags, mode);
}

// O_NONBLOCK keeps an open of a FIFO from blocking before fstat rejects it, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
int OpenRegularFileAt(int dirFd, const char* name, int flags, unsigned mode) {
    return KeepIfRegular(openat(dirFd, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                static_cast<mode_t>(mode)));
}

void SetFlushFunction(FlushFunction flush) { g_flush = flush; }

int FlushFile(const char* path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return FileError;
    const bool ok = Flush(fd) == 0;
    close(fd);
    return ok ? FileOk : FileError;
}

// O_DIRECTORY makes the open fail when the part before the file name is not a directory.
int FlushDirectoryOf(const char* path) {
    char dir[PathSize];
    if (!DirectoryOf(path, dir, sizeof dir)) return FileError;
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileError;
    const bool ok = Flush(fd) == 0;
    close(fd);
    return ok ? FileOk : FileError;
}

// Copies `from` into a fresh `to`, then writes `data` at `offset` over the copy. A missing source
// is allowed: the copy starts empty, and the bytes before `offset` read as zeros. For example,
// offset 100 with size 4 gives a 104-byte file. Any failure removes `to`.
int WriteFileCopy(const char* from, const char* to, const void* data, long offset, long size) {
    if (offset < 0 || size < 0 || (size > 0 && !data)) return FileError;
    const int in = OpenRegularFile(from, O_RDONLY);
    // Only a missing source is tolerated. A source that exists but is not a regular file fails.
    if (in < 0 && errno != ENOENT) return FileError;
    // A fresh file: never one a stale name, a link or a FIFO leads to.
    if (unlink(to) != 0 && errno != ENOENT) {
        if (in >= 0) close(in);
        return FileError;
    }
    // O_EXCL together with O_NOFOLLOW makes the open fail rather than follow anything that
    // appeared at the name after the unlink.
    const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (out < 0) {
        if (in >= 0) close(in);
        return FileError;
    }
    bool ok = true;
    if (in >= 0) {
        // The copy takes the place of the old file: same mode and owner.
        struct stat st;
        if (fstat(in, &st) == 0) {
            // The created file's mode was narrowed by the umask, so the source's mode is set
            // explicitly.
            fchmod(out, st.st_mode & 07777);
            if (fchown(out, st.st_uid, st.st_gid) != 0) {
                // Not ours to give away: the copy stays the monitor's.
            }
        }
        ok = CopyContents(in, out);
        close(in);
    }
    // The data goes on after the copy so it overwrites the copied bytes, and the file grows when
    // offset plus size passes its end. Size 0 writes nothing.
    ok = ok && WriteAllAt(out, data, static_cast<std::size_t>(size), static_cast<off_t>(offset));
    ok = ok && Flush(out) == 0;
    if (close(out) != 0) ok = false;
    if (!ok) unlink(to);
    return ok ? FileOk : FileError;
}

// The fixed "path.new" copy is renamed over `path`, so a reader opens either the whole old file or
// the whole new one. The result is that of flushing the directory.
int ReplaceFileRange(const char* path, const void* data, long offset, long size) {
    char temp[PathSize];
    const int n = std::snprintf(temp, sizeof temp, "%s.new", path);
    if (n < 0 || n >= static_cast<int>(sizeof temp)) return FileError;
    if (WriteFileCopy(path, temp, data, offset, size) != FileOk) return FileError;
    if (std::rename(temp, path) != 0) {
        unlink(temp);
        return FileError;
    }
    return FlushDirectoryOf(path);
}

// mkostemp gives a unique temporary, so concurrent writers of one path don't clash. It creates the
// file 0600, hence the fchmod to `mode`. If `fill` returns false, or any later step fails, the
// temporary is removed and `path` is left as it was.
int WriteNewFile(const char* path, unsigned mode, FileFiller fill, void* context) {
    char temp[PathSize];
    const int n = std::snprintf(temp, sizeof temp, "%s.new.XXXXXX", path);
    if (n < 0 || n >= static_cast<int>(sizeof temp)) return FileError;
    const int out = mkostemp(temp, O_CLOEXEC);
    if (out < 0) return FileError;
    bool ok = fchmod(out, static_cast<mode_t>(mode)) == 0 && fill(out, context) && Flush(out) == 0;
    if (close(out) != 0) ok = false;
    if (ok && std::rename(temp, path) != 0) ok = false;
    if (!ok) {
        unlink(temp);
        return FileError;
    }
    return FlushDirectoryOf(path);
}

// Size 0 with null data is allowed and produces an empty file.
int WriteNewFileBytes(const char* path, const void* data, long size, unsigned mode) {
    if (size < 0 || (size > 0 && !data)) return FileError;
    struct Bytes {
        const void* Data;
        std::size_t Size;
    } bytes{data, static_cast<std::size_t>(size)};
    return WriteNewFile(
        path, mode,
        [](int fd, void* context) {
            const auto* b = static_cast<const Bytes*>(context);
            return WriteAllAt(fd, b->Data, b->Size, 0);
        },
        &bytes);
}

// The slash is kept: "a/b/c" becomes "a/b/" and "/x" becomes "/". A name without a slash becomes
// empty.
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

// Also 0 for a directory, a FIFO or an unreadable file.
int FileExists(const char* path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int RemoveFile(const char* path) { return std::remove(path) == 0 ? FileOk : FileError; }

int RenameFile(const char* oldPath, const char* newPath) {
    return std::rename(oldPath, newPath) == 0 ? FileOk : FileError;
}

// Both stat helpers follow links and give 0 on failure, the same as a real 0.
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

// `index` counts records, so the seek is index * size bytes from `origin`. At least one whole
// record counts as success, with the number read in countRead. fread does not count a torn
// trailing record.
int ReadRecords(const char* path, void* buffer, long index, int origin, int count, int size,
                int* countRead) {
    if (countRead) *countRead = 0;
    if (size <= 0 || count <= 0) return FileError;
    std::FILE* f = OpenStream(path, O_RDONLY, "rb");
    if (!f) return FileError;
    // A writer may be rewriting the file this very moment; a few retries ride that out.
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Five pauses of 100 ms at most, about half a second in all.
        if (attempt > 0) SleepMs(100);
        if (std::fseek(f, index * size, origin) != 0) continue;
        const std::size_t got =
            std::fread(buffer, static_cast<std::size_t>(size), static_cast<std::size_t>(count), f);
        if (got >= 1) {
            if (countRead) *countRead = static_cast<int>(got);
            std::fclose(f);
            return FileOk;
        }
        // Clears the end-of-file state so the next fread tries again.
        std::clearerr(f);
    }
    std::fclose(f);
    return FileError;
}

int WriteRecords(const char* path, const void* buffer, long index, int origin, int count,
                 int size) {
    // Size 0 counts as 1, so `index` then counts bytes. Count 0 only seeks, but the file is still
    // created if missing. Seeking past the end leaves zeros before the new records.
    if (size == 0) size = 1;
    if (size < 0 || count < 0) return FileError;
    // Never truncate: a table file keeps its length where the new data is shorter.
    std::FILE* f = OpenStream(path, O_RDWR | O_CREAT, "r+b");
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

// The record goes at the largest multiple of `size` within the file. For example, size 16 and a
// 40-byte file write at 32, dropping 8 torn bytes.
int AppendRecord(const char* path, const void* record, int size) {
    if (size <= 0 || !record) return FileError;
    const int fd = OpenRegularFile(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return FileError;
    struct stat st;
    // After the last whole record: bytes of one torn before (an older build,
    // a cut that failed) are written over, so no record stays shifted.
    bool ok = fstat(fd, &st) == 0 &&
              AppendWholeAt(fd, record, static_cast<std::size_t>(size),
                            static_cast<long>(st.st_size - st.st_size % size));
    if (close(fd) != 0) ok = false;
    return ok ? FileOk : FileError;
}

// Cuts the file back to `end` before writing, and again if the write fails, so no partial record
// stays behind. An `end` beyond the file's size leaves a hole.
bool AppendWholeAt(int fd, const void* data, std::size_t size, long end) {
    if (end < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size > end && ftruncate(fd, end) != 0) return false;
    if (WriteAllAt(fd, data, size, end)) return true;
    if (ftruncate(fd, end) != 0) {
        // Cutting back needs no room on the disk; nothing else is left to try.
    }
    return false;
}

// Reads the last min(longest, 4096, size) bytes and returns the offset just past the last line
// feed among them. For example, with size 10000, longest 200 and a line feed at offset 9950, it
// returns 9951. An empty file gives 0, and a non-positive `longest` on a non-empty file gives its
// size. It returns -1 on a read error.
long EndOfLastLine(int fd, long longest) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    const long size = static_cast<long>(st.st_size);
    char tail[4096];
    long span = longest < static_cast<long>(sizeof tail) ? longest : static_cast<long>(sizeof tail);
    if (span > size) span = size;
    if (span <= 0) return size > 0 ? size : 0;
    long got = 0;
    while (got < span) {
        const ssize_t n =
            pread(fd, tail + got, static_cast<std::size_t>(span - got), size - span + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += n;
    }
    for (long i = span; i > 0; --i)
        if (tail[i - 1] == '\n') return size - span + i;
    // No line feed in reach: the whole file is one torn line, or its tail is
    // none of this log's lines.
    return size == span ? 0 : size;
}

// fgets keeps at most bufferSize - 1 characters. The last one it kept is replaced by the
// terminator, which is the line feed when the whole line fit.
int ReadLineAt(const char* path, char* buffer, long offset, int origin, int bufferSize) {
    if (bufferSize < 2) return FileError;
    std::FILE* f = OpenStream(path, O_RDONLY, "rb");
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

// select with no descriptors serves as a sleep. A signal ends it early, and the rest of the wait
// is not resumed.
void SleepMs(long ms) {
    if (ms <= 0) return;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

// Keeps at most size - 1 characters and always terminates when size is above 0. A null source
// gives an empty string.
void CopyText(char* dest, std::size_t size, const char* src) {
    if (size == 0) return;
    std::size_t i = 0;
    if (src) {
        for (; i + 1 < size && src[i] != '\0'; ++i) dest[i] = src[i];
    }
    dest[i] = '\0';
}

// A new file is created exclusively, and fchmod sets 0644 past the umask. An existing name is
// opened without O_CREAT and kept only when it is a regular file with one link, owned by the
// effective user, and it is then truncated. O_NOFOLLOW makes a symbolic link fail.
int OpenExportFile(const char* path) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(path, flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        fchmod(fd, 0644);
    } else if (errno == EEXIST) {
        // Someone may have put the name there first: only our own plain file.
        fd = open(path, flags);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
                        st.st_uid != geteuid() || ftruncate(fd, 0) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return -1;
    // Writes go on as for any file from here.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// close_range closes everything from `first` up. If it fails, each descriptor is closed in turn,
// up to the open-file limit capped at 65536.
void CloseDescriptorsFrom(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (long fd = first; fd < max; ++fd) close(static_cast<int>(fd));
}

}  // namespace kvx
