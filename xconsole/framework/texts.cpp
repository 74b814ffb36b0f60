/*
 * Serves the console's numbered texts by number, each padded once with its trailing blanks, and
 * fills the periodic-log graph's caption and unit fields. GetStatusText looks up any number in
 * range. StatusCodeText does the same for status codes and builds a formatted fallback for any
 * other code. InitGraphCaptions copies fixed literals into the fixed-size fields of
 * g_GraphCaptions.
 */
#include "xconsole/framework/texts.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kvx {

// Being a global, it is zero-filled until InitGraphCaptions runs, so before then every caption and
// unit reads as an empty string.
GraphCaptions g_GraphCaptions;

namespace {

// A text and the blanks that pad it to its column.
struct TextEntry {
    // Some texts are printf formats such as "%02d:%02d"; GetStatusText returns them unformatted.
    const char* Text;
    // The number of blanks appended after Text. Text 28, for example, is 39 characters plus 30
    // blanks, 69 in all.
    int TrailingBlanks;
};

// Positions are the text numbers. Repeated texts such as 15 and 16, or 47 and 51, are distinct
// numbers, and inserting or removing an entry would shift every later number.
const TextEntry kTexts[ConsoleTextCount] = {
    /*   0 */ {"Communications in progress ... Please wait.", 0},
    /*   1 */ {"Not supported by UPS.", 0},
    /*   2 */ {"Power Monitor can not unload at this time.", 0},
    /*   3 */ {"Power Monitor reports an invalid request.", 0},
    /*   4 */ {"Power Monitor is unable to login with the password supplied.", 0},
    /*   5 */ {"File I/O is not available at the current time.", 0},
    /*   6 */ {"File I/O error.", 0},
    /*   7 */ {"I/O failure with UPS.", 0},
    /*   8 */ {"UPS access code violation.", 0},
    /*   9 */ {"Modem I/O Error", 0},
    /*  10 */ {"Error Executing System Command", 0},
    /*  11 */ {"ERROR: Out of memory.", 0},
    /*  12 */ {"The Power Monitor is not responding.", 0},
    /*  13 */ {"Unable to deliver UDP message to the Power Monitor.", 0},
    /*  14 */ {"Unable to access help file.", 0},
    /*  15 */ {"Attempting to contact the Power Monitor.", 0},
    /*  16 */ {"Attempting to contact the Power Monitor.", 0},
    /*  17 */ {"Power Monitor communications OK.", 0},
    /*  18 */ {"Unable to initialize network communications.", 0},
    /*  19 */ {"ERROR: UPD Services are either not loaded or of the wrong version.", 0},
    /*  20 */ {"ERROR: You are not attached to a network.", 0},
    /*  21 */ {"ERROR: You are not currently logged in to a file server.", 0},
    /*  22 */ {"ERROR: Unable to open UDP port.", 0},
    /*  23 */ {"ERROR: Network calls initialization failed.", 0},
    /*  24 */ {"No node is currently selected.", 0},
    /*  25 */ {"Unknown node name specified on command line.", 0},
    /*  26 */ {"Node specified on command line is not responding.", 0},
    /*  27 */ {"USAGE: kvxconX [host] [-aA AccessCode] [-nets NetworksFile]\n\r", 0},
    /*  28 */ {"Attempting to contact Power Monitor ...", 30},
    /*  29 */ {"Reading configuration information ...", 32},
    /*  30 */ {"Writing configuration information ...", 32},
    /*  31 */ {"Restoring configuration defaults ...", 32},
    /*  32 */ {"Unloading Power Monitor ...", 36},
    /*  33 */ {"Sending shutdown message ...", 41},
    /*  34 */ {"Reading data from log file ...", 37},
    /*  35 */ {"Searching for time %s in power log file", 0},
    /*  36 */ {"Searching for time %s in battery log file", 0},
    /*  37 */ {"The following occured while clearing the log file!", 0},
    /*  38 */ {"The following occured while getting the log file size!", 0},
    /*  39 */ {"The following occured while reading the log file!", 0},
    /*  40 */ {"The following occured while writing the log file!", 0},
    /*  41 */ {"***** Log File Cleared By User *****", 0},
    /*  42 */ {"You have modified one or more Keelvolt parameters.", 0},
    /*  43 */ {"Would you like to save your changes?", 0},
    /*  44 */ {"Warning: All data in this log file will be lost!", 0},
    /*  45 */ {"Are you sure you want to clear the log?", 0},
    /*  46 */ {"This will terminate the selected Power Monitor.", 0},
    /*  47 */ {"Are you sure you wish to do this?", 0},
    /*  48 */ {"The UPS is not responding!", 0},
    /*  49 */ {"Check the communications cable and communications port.", 0},
    /*  50 */ {"This will shutdown the selected node!", 0},
    /*  51 */ {"Are you sure you wish to do this?", 0},
    /*  52 */ {"Unable to continue program execution.", 0},
    /*  53 */ {"Keelvolt Inquiry", 0},
    /*  54 */ {"Keelvolt Alert", 0},
    /*  55 */ {"Keelvolt Notification", 0},
    /*  56 */ {"Initiating maintenance.", 36},
    /*  57 */ {"Maintenance is running (%02d:%02d:%02d).", 19},
    /*  58 */ {"Maintenance completed O.K. (%02d:%02d:%02d).", 15},
    /*  59 */ {"Maintenance failed - check UPS status (%02d:%02d:%02d).", 4},
    /*  60 */ {"Unable to run maintenance - check UPS status.", 14},
    /*  61 */ {"Press START to begin maintenance.", 26},
    /*  62 */ {"Network initialization in progress ... please wait.", 0},
    /*  63 */ {"WARNING: The node list was truncated to 1024 nodes.", 0},
    /*  64 */ {"Some nodes may not be accessible to the Keelvolt Console.", 0},
    /*  65 */ {"Sorting Node List ....", 16},
    /*  66 */ {"Polling Network for Power Monitors.  Time Left: %02d:%02d", 1},
    /*  67 */ {"Keelvolt Power Monitors Found : %d", 0},
    /*  68 */ {"      All", 7},
    /*  69 */ {"You have not identified any nodes to unload.", 0},
    /*  70 */ {"Highlight a node and press Unload again.", 0},
    /*  71 */ {"You have not identified the node to select.", 0},
    /*  72 */ {"Highlight a node and press Select Node again.", 0},
    /*  73 */ {"This will terminate all nodes selected from the UPS group.", 0},
    /*  74 */ {"The ACCESS CODE and VERIFY fields do not match.", 0},
    /*  75 */ {"Re-type them and try again.", 0},
    /*  76 */ {"Access codes for selected UPS's were not saved.", 0},
    /*  77 */ {"Would you like to save them now?", 0},
    /*  78 */ {"The access code for these UPSs no longer matches your console access code.", 0},
    /*  79 */ {"Do you wish to apply this change to your console access code now?", 0},
    /*  80 */ {" - UPS Group %s", 0},
    /*  81 */ {"You have attempted to directly connect to a UPS Group Member.", 0},
    /*  82 */ {"Connection will be attempted with the associated Controller.", 0},
    /*  83 */ {"is beginning to shut down.", 33},
    /*  84 */ {"is currently shutting down: completion in %02d:%02d.", 7},
    /*  85 */ {"will begin shutdown in %02d:%02d.", 26},
    /*  86 */ {"has been shut down.", 40},
    /*  87 */ {"There is not enough memory to perform network testing.", 0},
    /*  88 */ {"Terminate one or more running applications and try again.", 0},
    /*  89 */ {"The PASSWORD and VERIFY fields do not match.", 0},
    /*  90 */ {"Re-type them and try again.", 0},
    /*  91 */ {"Unable to save this schedule", 0},
    /*  92 */
    {"Saving a new load segment configuration will set the Weekly Shutdown Schedule to default "
     "values.",
     0},
    /*  93 */ {"Do you wish to continue?", 1},
    /*  94 */ {"Log will occupy approximately %u K of disk space", 0},
    /*  95 */ {"Click on graph to zoom in and center", 0},
    /*  96 */ {"Click on graph to center", 0},
    /*  97 */ {"Can not turn OFF load segment %u on %s at %u:%02u while segment", 0},
    /*  98 */ {"%u with controlling computer %s is OFF", 0},
    /*  99 */ {"%s is OFF whole week. Each load segment must be", 0},
    /* 100 */ {"ON for at least 1/2 hour a week", 0},
};

// The padded texts, made once.
const std::string* Texts() {
    // The strings are built on the first call and never changed after that, so the c_str pointers
    // handed out stay valid for the rest of the program.
    static std::string texts[ConsoleTextCount];
    static bool made = false;
    if (!made) {
        // Each text is its Text followed by TrailingBlanks spaces; a count of 0 leaves it as it
        // is.
        for (int i = 0; i < ConsoleTextCount; ++i)
            texts[i] = std::string(kTexts[i].Text) +
                       std::string(static_cast<std::size_t>(kTexts[i].TrailingBlanks), ' ');
        made = true;
    }
    return texts;
}

// Zero-fills the whole field and copies at most size - 1 characters, so the field always ends in a
// NUL. A 25-character text in a 20-byte field keeps its first 19 characters. size must be at least
// 1.
void CopyField(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

}  // namespace

const char* GetStatusText(int number) {
    // An out-of-range number gives the literal "" rather than null, so the result can be printed
    // directly.
    if (number < 0 || number >= ConsoleTextCount) return "";
    return Texts()[number].c_str();
}

const char* StatusCodeText(int code) {
    // Codes 0-27 come from the table: code 12, for example, gives "The Power Monitor is not
    // responding."
    if (code >= 0 && code <= StatusTextLast) return GetStatusText(code);
    // One static buffer serves every fallback, so each call overwrites the text that an earlier
    // call returned. Code 200 gives "The Power Monitor reported status 200."
    static char fallback[64];
    std::snprintf(fallback, sizeof fallback, "The Power Monitor reported status %d.", code);
    return fallback;
}

void InitGraphCaptions() {
    // Indexed by channel in the same order as kUnits. The longest caption, "Output Frequency", has
    // 16 characters, within the 19 that a caption field holds.
    static const char* const kCaptions[GraphChannelCount] = {"Input Voltage", "Output Voltage",
                                                             "Battery Voltage", "Output Frequency",
                                                             "Output Load"};
    static const char* const kUnits[GraphChannelCount] = {"V", "V", "V", "Hz", "W"};
    // Each call rewrites every field from the same literals, so calling it again gives the same
    // result.
    for (int i = 0; i < GraphChannelCount; ++i) {
        CopyField(g_GraphCaptions.Caption[i], GraphCaptionSize, kCaptions[i]);
        CopyField(g_GraphCaptions.Unit[i], GraphUnitSize, kUnits[i]);
    }
}

}  // namespace kvx
