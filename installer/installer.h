// install.kvx: asks the questions of an installation, writes kvx.cfg,
// kvx.mfg and (in a group) kvx.grp into the installation directory and puts
// the matching monitor build in place as kvx.
#pragma once

namespace kvx {

// Exit statuses: 0 only for a completed installation.
constexpr int InstallSucceeded = 0;
constexpr int InstallFailed = 1;

// The whole installation from the command line; returns the exit status.
int RunInstaller(int argc, char** argv);

// Copies `source` to `dest` without a shell: into a new file beside `dest`
// (mode 0755), renamed over it, so a running program's busy file is
// replaced rather than written. 0 when done, else an errno.
int InstallProgramFile(const char* source, const char* dest);

// A path as the user would type it to a shell: unchanged when it holds only
// characters a shell leaves alone, else in single quotes. Null-terminated
// into `out` (`size` bytes), cut when it does not fit.
void ShellQuotePath(const char* path, char* out, int size);

}  // namespace kvx
