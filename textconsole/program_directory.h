// The directory that holds the running program, for programs that keep
// their files beside themselves (the text console and the installer).
#pragma once
#include <cstddef>

namespace kvx {

// Fills `result` (`size` bytes) with the program's directory, without a
// trailing '/': argv0's directory when argv0 names an existing file ("."
// for a bare name or one whose only '/' leads), else the first directory
// of PATH that holds the program. The result is empty when no directory is
// found. Returns `result`, or null when argv0 names no file and PATH is not
// set.
const char* FindProgramDirectory(const char* argv0, char* result, std::size_t size);

}  // namespace kvx
