/*
 * Turns help source text into topic lists, writes and reads the compact help file, and decodes the
 * viewer's command-line and command-file requests. ParseHelpSource and ParseHelpFile both split
 * text with SplitLines and walk it line by line: each topic marker opens a new HelpTopic, and
 * other lines are appended to the last one. FormatHelpFile writes the form that ParseHelpFile
 * reads back. Source ids are checked against the dialog table and main menu through
 * DefaultHelpTitle, which also supplies missing titles. SplitId is the shared reader for numeric
 * ids in source lines, file lines, "-c" arguments and command lines.
 */
#include "xconsole/framework/help_file.h"

#include <cstring>
#include <sstream>

#include "common/shown_text.h"
#include "xconsole/framework/dialog_table.h"
#include "xconsole/framework/menu_model.h"

namespace kvx {

namespace {

constexpr const char* kHeader = "KVXHELP 1";
constexpr const char* kTopic = "@topic ";
constexpr const char* kEnd = "@end";
constexpr const char* kSourceTopic = "== ";
constexpr const char* kSourceContents = "contents";
// Highest id SplitId accepts. Its five-digit cap can reach exactly this value, so the two limits
// agree.
constexpr int kIdMax = 99999;

bool StartsWith(const std::string& s, const char* prefix) {
    // A string shorter than the prefix compares unequal, so short lines simply fail the test.
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// A decimal id at the start of `s` (at most five digits), the rest after one blank.
bool SplitId(const std::string& s, int& id, std::string& rest) {
    std::size_t i = 0;
    id = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 5) id = id * 10 + (s[i++] - '0');
    if (i == 0 || id > kIdMax) return false;
    // A bare id such as "42" is accepted with an empty rest, which ParseHelpSource replaces with
    // the default title.
    if (i == s.size()) {
        rest.clear();
        return true;
    }
    // Only one blank is consumed, so "42  Title" keeps the second blank in the title.
    if (s[i] != ' ') return false;
    rest = s.substr(i + 1);
    return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Dropping a trailing carriage return makes CRLF text parse like LF text. A final newline
        // adds no empty last line, because getline stops at end of input.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void CollectIds(const MenuItem* level, std::vector<int>& ids) {
    // A level ends at the first item with a null Label. Items with an empty label are skipped, but
    // their submenus are still walked depth-first, so ids come out in table order.
    for (const MenuItem* e = level; e && e->Label; ++e) {
        if (e->Label[0] != '\0') ids.push_back(e->Id);
        if (e->Submenu) CollectIds(e->Submenu, ids);
    }
}

std::string Where(std::size_t line, const std::string& why) {
    return "line " + std::to_string(line) + ": " + why;
}

bool Fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

}  // namespace

bool DefaultHelpTitle(int id, std::string& title) {
    if (const char* dialog = DialogTitle(id)) {
        title = dialog;
        return true;
    }
    const MenuItem* item = FindMenuItem(g_MainMenu, id);
    if (!item) return false;
    // A leading underscore in the label is not part of the title.
    const char* label = item->Label[0] == '_' ? item->Label + 1 : item->Label;
    char text[128];
    StripMnemonic(text, sizeof text, label, nullptr);
    title = text;
    while (!title.empty() && (title.back() == '.' || title.back() == ' ')) title.pop_back();
    return true;
}

std::vector<int> HelpContextIds() {
    std::vector<int> ids;
    // Dialog ids come first, then menu ids. An id present in both tables appears twice.
    for (const DialogEntry& d : g_Dialogs) ids.push_back(d.Id);
    CollectIds(g_MainMenu, ids);
    return ids;
}

bool ParseHelpSource(const std::string& text, std::vector<HelpTopic>& topics, std::string& error) {
    topics.clear();
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // Length is checked before the comment test, so even an overlong '#' line fails.
        if (line.size() > HelpLineMax) return Fail(error, Where(n + 1, "line too long"));
        // Comments are skipped inside topic text too, so no text line can start with '#'.
        if (!line.empty() && line[0] == '#') continue;
        if (StartsWith(line, kSourceTopic)) {
            const std::string head = line.substr(std::strlen(kSourceTopic));
            HelpTopic topic;
            // "== contents Index" gives the title "Index"; "== contents" alone gives "Contents".
            // The character right after "contents" is skipped.
            if (StartsWith(head, kSourceContents)) {
                topic.Id = HelpContentsId;
                const std::size_t skip = std::strlen(kSourceContents);
                topic.Title = head.size() > skip + 1 ? head.substr(skip + 1) : "Contents";
            } else if (!SplitId(head, topic.Id, topic.Title) || topic.Id == HelpContentsId) {
                return Fail(error, Where(n + 1, "bad topic line"));
            } else if (std::string title; !DefaultHelpTitle(topic.Id, title)) {
                return Fail(error,
                            Where(n + 1, "no dialog or menu item " + std::to_string(topic.Id)));
            } else if (topic.Title.empty()) {
                topic.Title = title;
            }
            if (FindHelpTopic(topics, topic.Id))
                return Fail(error, Where(n + 1, "topic " + std::to_string(topic.Id) + " again"));
            topics.push_back(topic);
            continue;
        }
        // Blank lines before the first topic are allowed; any other line there fails.
        if (topics.empty()) {
            if (line.empty()) continue;
            return Fail(error, Where(n + 1, "text before the first topic"));
        }
        // The help file marks its own lines with '@', so ParseHelpFile would reject such text as
        // stray.
        if (!line.empty() && line[0] == '@')
            return Fail(error, Where(n + 1, "a text line may not start with '@'"));
        topics.back().Lines.push_back(line);
    }
    // Blank lines between topics belong to none.
    for (HelpTopic& t : topics)
        while (!t.Lines.empty() && t.Lines.back().empty()) t.Lines.pop_back();
    return true;
}

std::string FormatHelpFile(const std::vector<HelpTopic>& topics) {
    std::string out = std::string(kHeader) + "\n";
    for (const HelpTopic& t : topics) {
        // Lines are written as they stand. The format relies on no text line starting with '@',
        // which ParseHelpSource enforces.
        out += kTopic + std::to_string(t.Id) + " " + t.Title + "\n";
        for (const std::string& line : t.Lines) out += line + "\n";
    }
    out += std::string(kEnd) + "\n";
    return out;
}

bool ParseHelpFile(const std::string& text, std::vector<HelpTopic>& topics, std::string& error) {
    topics.clear();
    const std::vector<std::string> lines = SplitLines(text);
    // The header must be the whole first line; a trailing carriage return has already been
    // removed.
    if (lines.empty() || lines[0] != kHeader) return Fail(error, Where(1, "not a help file"));
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.size() > HelpLineMax) return Fail(error, Where(n + 1, "line too long"));
        // Anything after "@end" is ignored.
        if (line == kEnd) return true;
        if (StartsWith(line, kTopic)) {
            HelpTopic topic;
            // Unlike the source parser, ids are not checked against the tables and repeats are
            // kept, so FindHelpTopic returns the first of them.
            if (!SplitId(line.substr(std::strlen(kTopic)), topic.Id, topic.Title))
                return Fail(error, Where(n + 1, "bad topic line"));
            topics.push_back(topic);
        } else if (topics.empty() || (!line.empty() && line[0] == '@')) {
            return Fail(error, Where(n + 1, "stray line"));
        } else {
            topics.back().Lines.push_back(line);
        }
    }
    // Text that runs out without "@end" fails, and this error carries no line prefix.
    error = "no end line";
    return false;
}

const HelpTopic* FindHelpTopic(const std::vector<HelpTopic>& topics, int id) {
    for (const HelpTopic& t : topics)
        if (t.Id == id) return &t;
    return nullptr;
}

HelpRequest ParseViewerArgs(int argc, const char* const* argv) {
    HelpRequest request;
    // Scanning also stops at a null argv entry, even when argc says more.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string word = argv[i];
        int id = 0;
        std::string rest;
        // As the last word, "-display" or "-c" has no value, so it falls through and is passed
        // over because it starts with '-'.
        if (word == "-display" && i + 1 < argc) {
            request.Display = argv[++i];
        } else if (word == "-c" && i + 1 < argc) {
            const std::string number = argv[++i];
            // "-c 120" asks for topic 120, while "-c 12a" or "-c 123456" ask for the contents.
            request.Topic = SplitId(number, id, rest) && rest.empty() ? id : HelpContentsId;
        } else if (!word.empty() && word[0] != '-' && request.File.empty()) {
            request.File = word;
        }
    }
    return request;
}

bool ParseViewerCommand(const std::string& line, HelpRequest& request) {
    int id = 0;
    std::string file;
    // "-c 120 /dir/x.hlp" gives topic 120 and that file. The file is the whole remainder, so it
    // may contain blanks.
    if (StartsWith(line, "-c ") && SplitId(line.substr(3), id, file) && !file.empty()) {
        request.Topic = id;
        request.File = file;
        return true;
    }
    // "-i " with nothing after it is refused.
    if (StartsWith(line, "-i ") && line.size() > 3) {
        request.Topic = HelpContentsId;
        request.File = line.substr(3);
        return true;
    }
    return false;
}

std::string HelpTopicText(const HelpTopic& topic) {
    std::string text;
    for (const std::string& line : topic.Lines) text += line + "\n";
    MakeShowable(text.data(), true);
    return text;
}

}  // namespace kvx
