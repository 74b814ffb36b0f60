/*
 * Loads the installer's maker name and UPS model list into g_Install and lets the user pick a
 * model through two numbered menus. LoadModelList keeps the scrambled maker record with an
 * unscrambled MakerText beside it, then stores the header and model lines of upslist.ups in file
 * order. ChooseUpsModel depends on that order: a family is its header entry plus the models after
 * it up to the next header, so it must run after LoadModelList.
 */
#include "installer/model_list.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/file_utils.h"
#include "common/scrambler.h"
#include "common/shown_text.h"
#include "installer/answers.h"

namespace kvx {

namespace {

// Lines are read 79 characters at a time; the rest of a longer line is read
// as a line of its own.
constexpr int ListLineSize = 80;

// Keeps the failed path alive after LoadModelList's local array is gone; each failure overwrites
// it.
char g_failedPath[PathSize];

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips trailing line ends and blanks, so a line of only blanks becomes empty and parses as a
// comment.
void TrimEnd(char* line) {
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n' || IsBlank(line[n - 1]))) --n;
    line[n] = '\0';
}

const char* Fail(const char* path) {
    CopyText(g_failedPath, sizeof g_failedPath, path);
    return g_failedPath;
}

// The header index of each family, in list order.
int ListFamilies(int* headers) {
    int count = 0;
    for (int i = 0; i < g_Install.ModelCount; ++i)
        if (g_Install.Models[i].TypeCode == FamilyHeaderCode) headers[count++] = i;
    return count;
}

}  // namespace

ModelLineKind ParseModelLine(const char* line, ModelEntry& entry) {
    std::memset(&entry, 0, sizeof entry);
    if (line[0] == '\0' || line[0] == ';') return LineComment;
    if (line[0] == '#') {
        CopyText(entry.Name, sizeof entry.Name, line + 1);
        entry.TypeCode = FamilyHeaderCode;
        return LineHeader;
    }
    // A model line starts with exactly two digits and a blank: "07 $a$ Name" gives TypeCode 7,
    // while "7 Name" or "07Name" is invalid.
    if (!IsDigit(line[0]) || !IsDigit(line[1]) || !IsBlank(line[2])) return LineInvalid;
    entry.TypeCode = static_cast<std::uint8_t>((line[0] - '0') * 10 + (line[1] - '0'));
    const char* p = line + 2;
    while (IsBlank(*p)) ++p;
    // Reads up to ModelFieldCount fields written as $text$; a further $ after that count stays in
    // the name.
    for (int f = 0; f < ModelFieldCount && *p == '$'; ++f) {
        const char* close = std::strchr(p + 1, '$');
        if (!close) return LineInvalid;
        const std::size_t length = static_cast<std::size_t>(close - (p + 1));
        // A field too long for its array fails the whole line rather than being cut.
        if (length >= sizeof entry.Fields[f]) return LineInvalid;
        std::memcpy(entry.Fields[f], p + 1, length);
        entry.Fields[f][length] = '\0';
        p = close + 1;
        while (IsBlank(*p)) ++p;
    }
    // Every model needs a name after its fields: "12 $x$" alone is invalid.
    if (*p == '\0') return LineInvalid;
    CopyText(entry.Name, sizeof entry.Name, p);
    return LineModel;
}

const char* LoadModelList(const char* dir) {
    std::memset(&g_Install.Maker, 0, sizeof g_Install.Maker);
    g_Install.ModelCount = 0;
    char path[PathSize];
    std::snprintf(path, sizeof path, "%sinstall.mfg", dir);
    int got = 0;
    // A missing or short install.mfg, or a failed read, leaves a zeroed name run through
    // ScrambleBuffer, so MakerName is always in scrambled form.
    if (GetFileSize(path) < MakerNameSize ||
        ReadRecords(path, g_Install.Maker.MakerName, 0, SeekFromStart, 1, MakerNameSize, &got) !=
            FileOk) {
        std::memset(g_Install.Maker.MakerName, 0, sizeof g_Install.Maker.MakerName);
        ScrambleBuffer(g_Install.Maker.MakerName, MakerNameSize);
    }
    // MakerText is the readable copy for display; its last byte is forced to a terminator.
    std::memcpy(g_Install.MakerText, g_Install.Maker.MakerName, MakerNameSize);
    UnscrambleBuffer(g_Install.MakerText, MakerNameSize);
    g_Install.MakerText[MakerNameSize - 1] = '\0';

    std::snprintf(path, sizeof path, "%supslist.ups", dir);
    std::FILE* f = std::fopen(path, "r");
    if (!f) return Fail(path);
    char line[ListLineSize];
    while (g_Install.ModelCount < MaxModelEntries && std::fgets(line, sizeof line, f)) {
        TrimEnd(line);
        ModelEntry entry;
        const ModelLineKind kind = ParseModelLine(line, entry);
        // One bad line empties the whole list, even the lines already stored, and returns the
        // list's path.
        if (kind == LineInvalid) {
            std::fclose(f);
            g_Install.ModelCount = 0;
            return Fail(path);
        }
        if (kind != LineComment) g_Install.Models[g_Install.ModelCount++] = entry;
    }
    std::fclose(f);
    return nullptr;
}

void PrintWithMaker(const char* text, const char* maker) {
    std::string shown = ExpandMakerName(text, maker);
    MakeShowable(shown.data());
    std::fputs(shown.c_str(), stdout);
}

// Returns the chosen entry's index in g_Install.Models, ModelNotChosen when an answer is out of
// range, or ModelInputEnded when input ends.
int ChooseUpsModel(const char* previousModel) {
    int headers[MaxModelEntries];
    const int families = ListFamilies(headers);

    // The previous model's family and place in it are the defaults.
    int previous = -1;
    if (previousModel && previousModel[0] != '\0') {
        // Header names are skipped; if several models share the name, the last one is the default.
        for (int i = 0; i < g_Install.ModelCount; ++i)
            if (g_Install.Models[i].TypeCode != FamilyHeaderCode &&
                std::strcmp(g_Install.Models[i].Name, previousModel) == 0)
                previous = i;
    }
    int defaultFamily = 0;
    // The default family is the last header before the previous model: with headers at 0 and 5 and
    // the previous model at 7, it is family 1.
    for (int f = 0; f < families; ++f)
        if (previous > headers[f]) defaultFamily = f;
    if (previous < 0) defaultFamily = 0;

    std::printf("\nUPS Model Families:\n");
    for (int f = 0; f < families; ++f) {
        std::printf("(%i)\t", f);
        PrintWithMaker(g_Install.Models[headers[f]].Name, g_Install.MakerText);
        std::printf("\n");
    }
    std::printf("\nEnter the UPS Model Family [%i]: ", defaultFamily);
    long long answer = ReadNumber();
    if (answer == NumberInputEnded) return ModelInputEnded;
    if (answer == NumberEmpty) answer = defaultFamily;
    if (answer < 0 || answer >= families) {
        std::printf("\nThe UPS Model Family number you entered is out of range, try again\n");
        return ModelNotChosen;
    }
    const int header = headers[answer];

    std::printf("\nUPS Models in '");
    PrintWithMaker(g_Install.Models[header].Name, g_Install.MakerText);
    std::printf("' Family:\n");
    int models = 0;
    int defaultModel = 0;
    for (int i = header + 1;
         i < g_Install.ModelCount && g_Install.Models[i].TypeCode != FamilyHeaderCode; ++i) {
        // The default model counts only when the previous model is in the chosen family; otherwise
        // it stays 0.
        if (i == previous) defaultModel = models;
        std::printf("(%i)\t", models);
        PrintWithMaker(g_Install.Models[i].Name, g_Install.MakerText);
        std::printf("\n");
        ++models;
    }
    std::printf("\nEnter the UPS Model [%i]: ", defaultModel);
    answer = ReadNumber();
    if (answer == NumberInputEnded) return ModelInputEnded;
    if (answer == NumberEmpty) answer = defaultModel;
    if (answer < 0 || answer >= models) {
        std::printf("\nThe UPS Model number you entered is out of range, try again\n");
        return ModelNotChosen;
    }
    // Turns the position within the family back into a list index: header 5 and answer 2 give
    // entry 8.
    return header + 1 + static_cast<int>(answer);
}

}  // namespace kvx
