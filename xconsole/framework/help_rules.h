// What the console's help and About box decide without a display: the maker
// name from the ".mfg" file, where the help files and the launcher live,
// which window property names a running help viewer, the command file the
// viewer reads, the launcher's argument list and the About box's text.
#pragma once
#include <cstddef>

#include "wire/install_records.h"

namespace kvx {

// Help commands the console issues.
constexpr int HelpShowContext = 1;  // the topic of a dialog or menu id
constexpr int HelpShowContents = 3;

// A viewer id names a file in "/tmp": only letters and digits, at most this many.
constexpr int HelpViewerIdMax = 32;
// Room for a help path (the program path and ".hlp", or the launcher path).
constexpr int HelpPathSize = 288;
// The marker in a viewer window's "HyperHelp" property; its id starts at
// the ninth character of the value.
constexpr const char* HelpServerMarker = "HHSERVER";
constexpr std::size_t HelpIdOffset = 8;
// A property value longer than this is read no further.
constexpr std::size_t HelpPropertyMax = 256;

// The maker name the console shows (About box, status screen), set at start-up.
extern char g_MakerName[MakerNameSize + 1];

// The console's maker name: 25 bytes of `path`, unscrambled, NUL terminated.
// Empty when the file is missing, not a regular file or shorter than 25 bytes.
void LoadMakerName(const char* path, char (&name)[MakerNameSize + 1]);

// The directory part of a program path (everything before its last '/');
// "." when the path has no '/', "/" for a program in the root.
void HelpDirectoryOf(const char* programPath, char* out, std::size_t size);

// True when `id` may name a command file: 1 to HelpViewerIdMax letters or digits.
bool ValidViewerId(const char* id);

// Whether a "HyperHelp" property value (`length` bytes, not NUL terminated)
// marks the viewer; when it does, `id` gets the value from its ninth
// character on, NUL terminated within `size` (cut, then, when longer).
bool ViewerIdFromProperty(const unsigned char* value, std::size_t length, char* id,
                          std::size_t size);

// The line of the command file: "-c <context> <file>\n" for HelpShowContext,
// "-i <file>\n" for HelpShowContents. False for any other command or when it
// does not fit.
bool FormatHelpCommand(int command, int context, const char* helpFile, char* out, std::size_t size);

// Writes the command line for viewer `id` into "<dir>/hh.<id>": the name is
// removed first, then created afresh (never through a link, mode 0600).
// 0 when written; -1 when the id is refused or the file cannot be made, and
// then nothing is written.
int WriteHelpCommandFileIn(const char* dir, const char* id, int command, int context,
                           const char* helpFile);
int WriteHelpCommandFile(const char* id, int command, int context, const char* helpFile);

// The launcher's argument list (argv[0] included), NULL terminated:
// the help file as the program's name, "-display", the display, the help
// file, "-c" and the context for HelpShowContext, and the single word "-s 0".
// `number` keeps the context's digits. The count of words, 0 when the
// command is unknown.
constexpr int HelpLaunchArgsMax = 8;
int BuildLauncherArgs(const char* helpFile, const char* display, int command, int context,
                      char (&number)[16], const char* (&args)[HelpLaunchArgsMax]);

// The About box's text: "<maker> Keelvolt for UNIX (4.16.1)" and the two
// lines of the rights notice.
void FormatAboutText(const char* maker, char* out, std::size_t size);

}  // namespace kvx
