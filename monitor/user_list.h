// The user list: the user names of "/etc/passwd", kept scrambled in kvx.lst
// for the consoles that pick broadcast recipients.
#pragma once
#include <cstdint>

namespace kvx {

// One step of building kvx.lst; true once the work is done (built, or a
// read of the password file failed part-way), false to try again on the
// next pass. Requests 61 and 62 become available when it was built.
bool RefreshUserList();
bool RebuildUserListStep();

// Handlers of 61 (the count) and 62 (one entry).
int UserListRequest(std::uint8_t type, std::uint8_t* payload, std::uint8_t flags);

// Test seam: the password file to read (nullptr: "/etc/passwd").
void SetPasswordFile(const char* path);

}  // namespace kvx
