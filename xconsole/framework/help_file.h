// The console's help text: its readable source (xconsole/assets/*.help.txt)
// and the plain help file kvxconX.hlp the build makes of it, which the help
// viewer reads. One topic per dialog id and menu command id, and the
// contents as topic 0.
//
// Source: '#' lines are comments; "== contents <title>" starts the contents,
// "== <id>" (a dialog or menu command id, optionally followed by a title)
// starts that id's topic; the lines up to the next "==" are its text.
//
// Help file: the line "KVXHELP 1", then per topic "@topic <id> <title>"
// and its text lines, and the line "@end". A text line never starts with '@'.
#pragma once
#include <string>
#include <vector>

namespace kvx {

constexpr int HelpContentsId = 0;
// Longest title and text line either form takes.
constexpr std::size_t HelpLineMax = 200;

struct HelpTopic {
    int Id = 0;
    std::string Title;
    std::vector<std::string> Lines;
};

// The title an id gets when the source gives none: the dialog's title or the
// menu item's label without its mnemonic marks and dots. False for an id
// that is neither.
bool DefaultHelpTitle(int id, std::string& title);

// Every dialog id and menu command id the console has, in table order.
std::vector<int> HelpContextIds();

// False with `error` ("line N: why") for an unknown or repeated id, a text
// before the first topic, a text line starting with '@' or a line too long.
// Topics without a title get their default title.
bool ParseHelpSource(const std::string& text, std::vector<HelpTopic>& topics, std::string& error);

std::string FormatHelpFile(const std::vector<HelpTopic>& topics);
// False with `error` for a file that is not one (no header, no "@end", a bad
// topic line).
bool ParseHelpFile(const std::string& text, std::vector<HelpTopic>& topics, std::string& error);

const HelpTopic* FindHelpTopic(const std::vector<HelpTopic>& topics, int id);

// ---- The viewer's side of a request ------------------------------------------
// The console starts the viewer as
//   <any name> -display D HELPFILE [-c CONTEXT] "-s N"
// and sends a running one a command file's line "-c CONTEXT HELPFILE" or
// "-i HELPFILE" (the contents).

struct HelpRequest {
    std::string Display;  // empty: the environment's
    std::string File;
    int Topic = HelpContentsId;
};

// Unknown words are passed over; a context that is no number up to 99999
// asks for the contents.
HelpRequest ParseViewerArgs(int argc, const char* const* argv);
// False for any line other than the two (without their newline).
bool ParseViewerCommand(const std::string& line, HelpRequest& request);
// A topic's text as the viewer shows it below the title: its lines, no
// control byte in them.
std::string HelpTopicText(const HelpTopic& topic);

}  // namespace kvx
