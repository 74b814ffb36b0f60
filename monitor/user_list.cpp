#include "monitor/user_list.h"

#include <cstring>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "monitor/monitor_state.h"
#include "monitor/router.h"
#include "wire/alert_records.h"
#include "wire/message.h"

namespace kvx {

namespace {

const char* g_passwordFile = nullptr;

constexpr int PasswordLineSize = 256;
constexpr long UserEntrySize = static_cast<long>(sizeof(UserListEntry));

const char* PasswordFile() { return g_passwordFile ? g_passwordFile : "/etc/passwd"; }

bool ListFileName(char* out, std::size_t size) { return MakeProgramFileName(out, size, ".lst"); }

// The user name of a password line: the text up to its first ':', leading
// ':' passed over. False when the line names nobody, or names a user too
// long for an entry: a shortened name would broadcast to somebody else.
bool UserNameOf(const char* line, char (&name)[UserNameSize]) {
    while (*line == ':') ++line;
    const char* end = std::strchr(line, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
    if (length == 0 || length >= UserNameSize) return false;
    std::memset(name, 0, sizeof name);
    std::memcpy(name, line, length);
    return true;
}

int GetUserCount(std::uint8_t* payload) {
    char path[PathSize];
    std::uint16_t count = 0;
    int status = StatusOk;
    if (ListFileName(path, sizeof path)) {
        const long size = GetFileSize(path);
        if (size % UserEntrySize != 0) {
            status = StatusFileError;
        } else {
            const long n = size / UserEntrySize;
            count = static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        }
    }
    std::memcpy(payload, &count, sizeof count);
    return status;
}

int GetUser(std::uint8_t* payload) {
    UserEntry answer;
    std::memcpy(&answer, payload, sizeof answer);
    char path[PathSize];
    if (!ListFileName(path, sizeof path)) return StatusFileError;
    const long index = answer.EntryIndex;
    // An index past the list is refused before the reader spends its retries.
    if ((index + 1) * UserEntrySize > GetFileSize(path)) return StatusFileError;
    UserListEntry entry;
    int got = 0;
    if (ReadRecords(path, &entry, index, SeekFromStart, 1, sizeof entry, &got) != FileOk ||
        got != 1)
        return StatusFileError;
    UnscrambleBuffer(entry.UserName, UserNameSize);
    entry.UserName[UserNameSize - 1] = '\0';
    std::memcpy(answer.UserName, entry.UserName, sizeof answer.UserName);
    std::memcpy(payload, &answer, sizeof answer);
    return StatusOk;
}

}  // namespace

void SetPasswordFile(const char* path) { g_passwordFile = path; }

bool RefreshUserList() {
    const char* passwd = PasswordFile();
    const long size = GetFileSize(passwd);
    if (size <= 0) return false;
    char list[PathSize];
    if (!ListFileName(list, sizeof list)) return true;  // the name can never be built
    RemoveFile(list);
    if (GetFileSize(list) != 0) return false;

    long offset = 0;
    while (offset < size) {
        char line[PasswordLineSize];
        // A read that fails part-way ends the work; the partial list stays
        // unreachable since 61 and 62 stay unavailable.
        if (ReadLineAt(passwd, line, offset, SeekFromStart, sizeof line) != FileOk) return true;
        line[sizeof line - 1] = '\0';
        offset += static_cast<long>(std::strlen(line)) + 1;
        UserListEntry entry;
        if (!UserNameOf(line, entry.UserName)) continue;
        ScrambleBuffer(entry.UserName, UserNameSize);
        if (WriteRecords(list, &entry, 0, SeekFromEnd, 1, sizeof entry) != FileOk) return false;
    }
    SetRoute(MsgGetUserCount, RouteExecuteByte);
    SetRoute(MsgGetUser, RouteExecuteByte);
    return true;
}

bool RebuildUserListStep() { return RefreshUserList(); }

int UserListRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t) {
    switch (type) {
        case MsgGetUserCount: return GetUserCount(payload);
        case MsgGetUser: return GetUser(payload);
        default: return StatusNotAvailable;
    }
}

}  // namespace kvx
