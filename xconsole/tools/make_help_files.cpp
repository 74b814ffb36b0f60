// Build tool: writes the console's help file kvxconX.hlp from its readable
// source (xconsole/assets/*.help.txt) and its maker file kvxconX.mfg (the
// scrambled 25-byte maker name) into a directory beside the program.
//
//   kvx_make_help_files SOURCE.help.txt DIRECTORY
//
// A dialog or menu id the source has no text for gets a topic with its
// title only (and a note on stderr). Exit status 0, or 1 with a message.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/scrambler.h"
#include "wire/install_records.h"
#include "xconsole/framework/help_file.h"

using namespace kvx;

namespace {

// The maker the suite ships under, as the installer's files name it.
constexpr const char* MakerName = "Brindlemoor Power";

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvx_make_help_files SOURCE.help.txt DIRECTORY\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "kvx_make_help_files: cannot open %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<HelpTopic> topics;
    std::string error;
    if (!ParseHelpSource(text.str(), topics, error)) {
        std::fprintf(stderr, "kvx_make_help_files: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!FindHelpTopic(topics, HelpContentsId)) {
        std::fprintf(stderr, "kvx_make_help_files: %s: no contents topic\n", argv[1]);
        return 1;
    }
    for (const int id : HelpContextIds()) {
        if (FindHelpTopic(topics, id)) continue;
        HelpTopic topic;
        topic.Id = id;
        DefaultHelpTitle(id, topic.Title);
        topics.push_back(topic);
        std::fprintf(stderr, "kvx_make_help_files: no text for %d (%s), title only\n", id,
                     topic.Title.c_str());
    }

    const std::string dir = std::string(argv[2]) + "/";
    const std::string help = FormatHelpFile(topics);
    char maker[MakerNameSize] = {};
    std::strncpy(maker, MakerName, sizeof maker - 1);
    ScrambleBuffer(maker, MakerNameSize);
    if (!WriteFile(dir + "kvxconX.hlp", help.data(), help.size()) ||
        !WriteFile(dir + "kvxconX.mfg", maker, sizeof maker)) {
        std::fprintf(stderr, "kvx_make_help_files: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
