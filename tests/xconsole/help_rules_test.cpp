// The console's help and About rules without a display: the maker file, the
// viewer's property and id, the command file, the launcher's arguments,
// the About text, and the help file's source and plain form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/scrambler.h"
#include "xconsole/framework/help_file.h"
#include "xconsole/framework/help_rules.h"

using namespace kvx;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file with exactly these bytes, NULs included.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// mkdtemp fills in the template in place, and the result is copied into Path. Path stays empty
// when mkdtemp fails, and then nothing is removed; otherwise the destructor removes the whole tree
// through the shell.
struct TempDir {
    std::string Path;
    TempDir() {
        char templ[] = "/tmp/kvx-help-XXXXXX";
        Path = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() {
        if (!Path.empty()) std::system(("rm -rf '" + Path + "'").c_str());
    }
};

// Pads the text with NULs, or cuts it, to size bytes, then scrambles those bytes in place.
std::string Scrambled(std::string text, std::size_t size) {
    text.resize(size, '\0');
    ScrambleBuffer(text.data(), static_cast<std::int16_t>(size));
    return text;
}

// ---- Maker file and help directory ------------------------------------------------

TEST(HelpMakerName, OnlyAWholeTwentyFiveByteFileGivesAName) {
    TempDir dir;
    const std::string path = dir.Path + "/kvxconX.mfg";
    const std::string maker = Scrambled("Brindlemoor Power", MakerNameSize);
    // Every byte is a character, so the scrambled file holds no NUL terminator.
    const std::string full = Scrambled(std::string(25, 'M'), MakerNameSize);
    struct Case {
        const char* What;
        std::string Bytes;  // "-" for no file
        std::string Name;
    } cases[] = {
        {"shipped file", maker, "Brindlemoor Power"},
        {"24 bytes", maker.substr(0, 24), ""},
        {"empty", "", ""},
        {"missing", "-", ""},
        {"longer file: the first 25 bytes", maker + "trailing", "Brindlemoor Power"},
        {"25 characters, no NUL in the file", full, std::string(25, 'M')},
    };
    for (const Case& c : cases) {
        // Each case starts with no file at the path.
        unlink(path.c_str());
        if (c.Bytes != "-") WriteBytes(path, c.Bytes);
        char name[MakerNameSize + 1];
        // Prefilled with 'x', so a name that is left unwritten or unterminated cannot pass as a
        // match.
        std::memset(name, 'x', sizeof name);
        LoadMakerName(path.c_str(), name);
        EXPECT_EQ(std::string(name), c.Name) << c.What;
    }
    // A directory where the file belongs is no maker file.
    unlink(path.c_str());
    // A directory now sits at the path, and LoadMakerName must leave the name empty.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    char name[MakerNameSize + 1];
    LoadMakerName(path.c_str(), name);
    EXPECT_STREQ(name, "");
}

// A bare name gives "." and a name directly under the root gives "/".
TEST(HelpDirectory, IsThePathBeforeTheLastSlash) {
    const struct {
        const char* Program;
        const char* Dir;
    } cases[] = {
        {"/opt/kvx/kvxconX", "/opt/kvx"},
        {"bin/kvxconX", "bin"},
        {"kvxconX", "."},
        {"/kvxconX", "/"},
    };
    for (const auto& c : cases) {
        char dir[64];
        HelpDirectoryOf(c.Program, dir, sizeof dir);
        EXPECT_STREQ(dir, c.Dir) << c.Program;
    }
    // A five-byte buffer holds four characters and the NUL, so "/opt/kvx" is cut to "/opt".
    char small[5];
    HelpDirectoryOf("/opt/kvx/kvxconX", small, sizeof small);
    EXPECT_STREQ(small, "/opt");
}

// ---- Finding the viewer ---------------------------------------------------------

TEST(HelpViewerProperty, MarkerAnywhereIdFromTheNinthCharacter) {
    const struct {
        std::string Value;
        bool Viewer;
        const char* Id;
    } cases[] = {
        {"HHSERVER1234", true, "1234"},
        {"HHSERVER", true, ""},
        {"xxHHSERVER77", true, "ER77"},
        {"HHSERVE", false, ""},
        {"hhserver1234", false, ""},
        {std::string("HHSERVER12\0../x", 15), true, "12"},
        {"", false, ""},
    };
    // The id starts at the ninth character of the whole value, not just after the marker: in
    // "xxHHSERVER77" that is index 8, 'E', giving "ER77". An embedded NUL ends the id, and the
    // marker must be upper case.
    for (const auto& c : cases) {
        char id[HelpPropertyMax + 1];
        const bool viewer =
            ViewerIdFromProperty(reinterpret_cast<const unsigned char*>(c.Value.data()),
                                 c.Value.size(), id, sizeof id);
        EXPECT_EQ(viewer, c.Viewer) << c.Value;
        EXPECT_STREQ(id, c.Id) << c.Value;
    }
    // The value's length bounds the search, not a terminator.
    const char buffer[] =
        "HHSERV"
        "ER42";
    char id[16];
    EXPECT_FALSE(ViewerIdFromProperty(reinterpret_cast<const unsigned char*>(buffer), 6, id,
                                      sizeof id));
    // An id longer than the room is cut, never overrun.
    const std::string longValue = "HHSERVER" + std::string(40, '7');
    // id has room for 15 characters and a NUL, so the forty sevens come back as fifteen.
    ASSERT_TRUE(ViewerIdFromProperty(reinterpret_cast<const unsigned char*>(longValue.data()),
                                     longValue.size(), id, sizeof id));
    EXPECT_EQ(std::string(id), std::string(15, '7'));
}

TEST(HelpViewerId, OnlyLettersAndDigitsUpToThirtyTwo) {
    const struct {
        std::string Id;
        bool Valid;
    } cases[] = {
        {"1234", true},
        {"Ab9", true},
        {std::string(32, 'z'), true},
        {std::string(33, 'z'), false},
        {"", false},
        {"../etc/passwd", false},
        {"12/34", false},
        {"12 34", false},
        {"12.34", false},
        {"12\n", false},
    };
    // Only 1 to 32 letters or digits pass; separators, dots, spaces, control bytes and a null
    // pointer all fail.
    for (const auto& c : cases) EXPECT_EQ(ValidViewerId(c.Id.c_str()), c.Valid) << c.Id;
    EXPECT_FALSE(ValidViewerId(nullptr));
}

// ---- The command file --------------------------------------------------------------

TEST(HelpCommandFile, WritesOneLineAfreshWithModeSixHundred) {
    // WriteHelpCommandFileIn writes hh.<id> in the given directory.
    TempDir dir;
    const std::string name = dir.Path + "/hh.1234";
    // A file left at the name (another mode, longer text) is replaced, not rewritten.
    WriteBytes(name, "old contents that are longer than the new line\n");
    chmod(name.c_str(), 0644);
    // Context mode writes "-c", the topic number and the help file path. The file must end up with
    // mode 0600 even though the old one was 0644.
    ASSERT_EQ(WriteHelpCommandFileIn(dir.Path.c_str(), "1234", HelpShowContext, 1800,
                                     "/opt/kvx/kvxconX.hlp"),
              0);
    EXPECT_EQ(ReadText(name), "-c 1800 /opt/kvx/kvxconX.hlp\n");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Contents mode writes "-i" and the path, with no topic.
    ASSERT_EQ(WriteHelpCommandFileIn(dir.Path.c_str(), "1234", HelpShowContents, 0,
                                     "/opt/kvx/kvxconX.hlp"),
              0);
    EXPECT_EQ(ReadText(name), "-i /opt/kvx/kvxconX.hlp\n");
    // A mode that is neither context nor contents is refused with a nonzero result.
    EXPECT_NE(WriteHelpCommandFileIn(dir.Path.c_str(), "1234", 2, 0, "f"), 0);
}

TEST(HelpCommandFile, NeverWritesThroughALinkOrForAHostileId) {
    TempDir dir;
    const std::string target = dir.Path + "/target";
    WriteBytes(target, "precious\n");
    const std::string name = dir.Path + "/hh.77";
    // hh.77 starts as a symbolic link to target.
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    EXPECT_EQ(WriteHelpCommandFileIn(dir.Path.c_str(), "77", HelpShowContents, 0, "f.hlp"), 0);
    EXPECT_EQ(ReadText(target), "precious\n");
    struct stat st;
    // After the write, the name is a regular file in place of the link, and the target kept its
    // text.
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Something at the name that cannot be removed: nothing is written.
    const std::string blocked = dir.Path + "/hh.88";
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    EXPECT_NE(WriteHelpCommandFileIn(dir.Path.c_str(), "88", HelpShowContents, 0, "f.hlp"), 0);

    // Ids that would leave the directory or name another file make nothing.
    ASSERT_EQ(mkdir((dir.Path + "/hh.x").c_str(), 0700), 0);
    for (const char* id : {"../target", "x/../../target", "", "x/y"})
        EXPECT_NE(WriteHelpCommandFileIn(dir.Path.c_str(), id, HelpShowContents, 0, "f.hlp"), 0)
            << id;
    EXPECT_EQ(ReadText(target), "precious\n");
    EXPECT_FALSE(std::ifstream(dir.Path + "/hh.x/y").good());
}

// ---- Launcher and About ----------------------------------------------------------------

TEST(HelpLauncher, ArgumentsOfBothCommands) {
    // number is the caller's buffer for the topic's text. args must end with a null pointer after
    // its n words, which words checks.
    char number[16];
    const char* args[HelpLaunchArgsMax];
    const auto words = [&](int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(args[i]);
        EXPECT_EQ(args[n], nullptr);
        return out;
    };
    // Context launch: the help file as the program name, the display, the file again, "-c" with
    // the topic, and "-s 0" as a single word.
    int n = BuildLauncherArgs("/d/kvxconX.hlp", ":3", HelpShowContext, 2600, number, args);
    EXPECT_EQ(words(n), (std::vector<std::string>{"/d/kvxconX.hlp", "-display", ":3",
                                                  "/d/kvxconX.hlp", "-c", "2600", "-s 0"}));
    n = BuildLauncherArgs("/d/kvxconX.hlp", ":3", HelpShowContents, 0, number, args);
    EXPECT_EQ(words(n), (std::vector<std::string>{"/d/kvxconX.hlp", "-display", ":3",
                                                  "/d/kvxconX.hlp", "-s 0"}));
    // An unknown mode builds no arguments.
    EXPECT_EQ(BuildLauncherArgs("f", ":3", 2, 0, number, args), 0);
}

TEST(HelpAbout, VersionLineWithTheMakerAndTwoRightsLines) {
    char text[256];
    // Three lines; the first joins the maker name, the product and its version.
    FormatAboutText("Brindlemoor Power", text, sizeof text);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Brindlemoor Power Keelvolt for UNIX (4.16.1)");
    // With no maker name, the version line keeps its leading space.
    FormatAboutText("", text, sizeof text);
    EXPECT_EQ(std::string(text).substr(0, std::strlen(" Keelvolt for UNIX (4.16.1)\n")),
              " Keelvolt for UNIX (4.16.1)\n");
}

// ---- Help source and help file ---------------------------------------------------------

TEST(HelpSource, TopicsTakeTheirTitlesAndRoundTrip) {
    // Comment and blank lines before the first topic are skipped. A topic line is "==", then an id
    // or "contents", then an optional title.
    const std::string source =
        "# comment\n"
        "\n"
        "== contents The Console\n"
        "Intro.\n"
        "\n"
        "== 2600\n"
        "Type the code.\n"
        "  Indented line.\n"
        "\n"
        "== 22\n"
        "Asks again.\n"
        "== 81 My Own Title\n";
    std::vector<HelpTopic> topics;
    std::string error;
    // Topics without a title in the source get one for their id, as 2600 and 22 do here. Blank
    // lines that end a topic are dropped, while leading spaces stay.
    ASSERT_TRUE(ParseHelpSource(source, topics, error)) << error;
    ASSERT_EQ(topics.size(), 4u);
    EXPECT_EQ(topics[0].Title, "The Console");
    EXPECT_EQ(topics[1].Title, "Console Access Code Entry");
    EXPECT_EQ(topics[1].Lines, (std::vector<std::string>{"Type the code.", "  Indented line."}));
    EXPECT_EQ(topics[2].Title, "Enter Console Access Code");
    EXPECT_EQ(topics[3].Title, "My Own Title");
    EXPECT_TRUE(topics[3].Lines.empty());

    std::vector<HelpTopic> again;
    // Formatting and parsing again must give back the same ids, titles and lines.
    ASSERT_TRUE(ParseHelpFile(FormatHelpFile(topics), again, error)) << error;
    ASSERT_EQ(again.size(), topics.size());
    for (std::size_t i = 0; i < topics.size(); ++i) {
        EXPECT_EQ(again[i].Id, topics[i].Id);
        EXPECT_EQ(again[i].Title, topics[i].Title);
        EXPECT_EQ(again[i].Lines, topics[i].Lines);
    }
    EXPECT_EQ(FindHelpTopic(again, 2600)->Title, "Console Access Code Entry");
    // An id with no topic gives nullptr.
    EXPECT_EQ(FindHelpTopic(again, 1800), nullptr);
}

// Each error names its source line. The cases are a repeated id, an id no dialog or menu uses, an
// id that is zero, not all digits or six digits long, text before any topic, a line starting with
// '@', and a line over HelpLineMax.
TEST(HelpSource, FaultsNameTheirLine) {
    const struct {
        std::string Source;
        std::string Error;
    } cases[] = {
        {"== 2600\nA\n== 2600\n", "line 3: topic 2600 again"},
        {"== 1234\n", "line 1: no dialog or menu item 1234"},
        {"== 0\n", "line 1: bad topic line"},
        {"== 26x0\n", "line 1: bad topic line"},
        {"== 123456\n", "line 1: bad topic line"},
        {"Text first\n", "line 1: text before the first topic"},
        {"== 81\n@topic 1 x\n", "line 2: a text line may not start with '@'"},
        {"== 81\n" + std::string(HelpLineMax + 1, 'a') + "\n", "line 2: line too long"},
    };
    for (const auto& c : cases) {
        std::vector<HelpTopic> topics;
        std::string error;
        EXPECT_FALSE(ParseHelpSource(c.Source, topics, error)) << c.Source;
        EXPECT_EQ(error, c.Error) << c.Source;
    }
}

TEST(HelpFile, RefusesWhatIsNoneOrCutShort) {
    // Empty text, a header other than "KVXHELP 1", a topic never closed by "@end", text outside
    // any topic and a non-numeric topic id must each fail with an error.
    for (const std::string& text :
         {std::string(""), std::string("HELP\n@end\n"),
          std::string("KVXHELP 1\n@topic 81 x\ntext\n"), std::string("KVXHELP 1\nstray\n@end\n"),
          std::string("KVXHELP 1\n@topic x y\n@end\n")}) {
        std::vector<HelpTopic> topics;
        std::string error;
        EXPECT_FALSE(ParseHelpFile(text, topics, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// ---- The viewer's side ------------------------------------------------------------

// What the console's launcher line and command file ask the viewer for.
TEST(HelpViewerRequest, LauncherWordsAndCommandLines) {
    // The same seven words that BuildLauncherArgs gives for topic 2600, here on display ":1".
    const char* launch[] =
        {"/opt/kvx/kvxconX.hlp", "-display", ":1", "/opt/kvx/kvxconX.hlp", "-c", "2600", "-s 0"};
    HelpRequest r = ParseViewerArgs(7, launch);
    EXPECT_EQ(r.Display, ":1");
    EXPECT_EQ(r.File, "/opt/kvx/kvxconX.hlp");
    EXPECT_EQ(r.Topic, 2600);
    // General usage: no context; a context that is no id asks for the contents.
    for (const char* context : {"", "-c 12x", "-c 123456", "-c -5"}) {
        std::vector<std::string> words = {"h", "-display", ":1", "f.hlp", "-s 0"};
        std::istringstream in(context);
        for (std::string w; in >> w;) words.push_back(w);
        std::vector<const char*> argv;
        for (const std::string& w : words) argv.push_back(w.c_str());
        r = ParseViewerArgs(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(r.Topic, HelpContentsId) << context;
        EXPECT_EQ(r.File, "f.hlp") << context;
    }

    struct Case {
        const char* Line;
        bool Taken;
        int Topic;
        const char* File;
    };
    // A command line is a mode, a topic for "-c", then the rest of the line as the file, spaces
    // included. A missing file, a non-numeric or seven-digit topic, an unknown mode and an empty
    // line are all refused.
    const Case cases[] = {
        {"-c 1800 /opt/kvx/kvxconX.hlp", true, 1800, "/opt/kvx/kvxconX.hlp"},
        {"-i /opt/kvx/kvx conX.hlp", true, HelpContentsId, "/opt/kvx/kvx conX.hlp"},
        {"-c 1800", false, 0, ""},
        {"-c x /f.hlp", false, 0, ""},
        {"-c 1234567 /f.hlp", false, 0, ""},
        {"-i ", false, 0, ""},
        {"-x 1800 /f.hlp", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        HelpRequest got;
        EXPECT_EQ(ParseViewerCommand(c.Line, got), c.Taken) << c.Line;
        if (!c.Taken) continue;
        EXPECT_EQ(got.Topic, c.Topic) << c.Line;
        EXPECT_EQ(got.File, c.File) << c.Line;
    }
}

TEST(HelpViewerRequest, TopicTextIsItsLinesWithoutControlBytes) {
    HelpTopic t{1800, "Shutdown Timing Setup", {"How long.", "", "A\x1b[2Jbell\x07."}};
    // Each line ends in a newline, and the ESC and BEL bytes each become '?'.
    EXPECT_EQ(HelpTopicText(t), "How long.\n\nA?[2Jbell?.\n");
}

// The file the build ships beside the console: a topic for the contents and
// for every dialog and menu command id.
TEST(HelpFile, ShippedFileCoversEveryContext) {
    std::vector<HelpTopic> topics;
    std::string error;
    ASSERT_TRUE(ParseHelpFile(ReadText(KVX_CONSOLE_HELP_FILE), topics, error)) << error;
    ASSERT_NE(FindHelpTopic(topics, HelpContentsId), nullptr);
    // Every id that HelpContextIds returns must have a topic with a title.
    for (const int id : HelpContextIds()) {
        const HelpTopic* t = FindHelpTopic(topics, id);
        ASSERT_NE(t, nullptr) << id;
        EXPECT_FALSE(t->Title.empty()) << id;
    }
    char name[MakerNameSize + 1];
    LoadMakerName(KVX_CONSOLE_MAKER_FILE, name);
    EXPECT_STREQ(name, "Brindlemoor Power");
}

}  // namespace
