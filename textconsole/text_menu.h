// The text console's menu and form engine: numbered menus whose items run
// handlers and may be disabled, and line-oriented forms whose fields are
// shown and edited one by one, each with a validator. Everything goes
// through plain stdio: lines out, whole answer lines in.
#pragma once
#include <cstdint>
#include <cstdio>

namespace kvx {

// An answer line is taken whole; at most AnswerSize - 1 characters of it
// are kept and the rest of the line is dropped.
constexpr int AnswerSize = 1024;

struct TextMenu;
struct TextMenuItem;
struct TextFormField;

using MenuHandler = void (*)(void* data);
using ItemShowCallback = void (*)(TextMenuItem* item, void* data);
using MenuHeaderCallback = void (*)(TextMenu* menu, void* data);
using FieldShowCallback = void (*)(TextFormField* field, void* data);
// May rewrite the answer (AnswerSize bytes) in place; 0 accepts it, any
// other value has the question asked again.
using FieldValidator = int (*)(TextFormField* field, void* data, char* answer);

struct TextMenuItem {
    std::int32_t Enabled;
    const char* Label;
    MenuHandler Handler;
    ItemShowCallback Show;  // after the label whenever the item is printed
    void* Data;             // handed to Handler and Show
};

struct TextMenu {
    const char* Title;
    TextMenuItem* Items;
    std::int32_t ItemCount;
    MenuHeaderCallback Header;  // after the title
    void* Data;
};

struct TextFormField {
    std::int32_t Enabled;
    const char* Label;
    std::int32_t LabelWidth;  // the label is right-aligned in this many columns
    char* Value;              // heap copy owned by the field; null until set
    FieldShowCallback Show;
    FieldValidator Validate;
    void* Data;  // number fields: their ValueRange
};

struct TextForm {
    const char* Title;  // never printed
    TextFormField* Fields;
    std::int32_t FieldCount;
};

struct ValueRange {
    std::int32_t Min;  // both bounds included
    std::int32_t Max;
};

// The menu whose choice is being served: a handler that opens a sub-menu
// shows it again when the sub-menu is left.
extern TextMenu* g_CurrentMenu;
// Set by the Exit items of sub-menus; one flag for the whole program.
extern bool g_LeaveMenu;

// Where the console reads its answers and writes its screens (stdin and
// stdout; tests point them at memory streams).
extern std::FILE* g_ConsoleIn;
extern std::FILE* g_ConsoleOut;

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ConsoleFlush();

// Reads one whole line into `line` (AnswerSize bytes) without its line
// end; false when the input has ended.
bool ReadAnswerLine(char* line);
// The same, but the end of input ends the program with status 0.
void ReadAnswerOrExit(char* line);
// The first blank-separated word of `text` into `word` (size bytes, cut to
// fit); false when there is none.
bool FirstWord(const char* text, char* word, int size);
// Reads a decimal number as " %d" would, but wide: leading blanks, a sign,
// then the digits that follow (so "12x" is 12); a value beyond the range of
// long long is held at its limit. False when no digit follows.
bool ParseLeadingNumber(const char* text, long long* value);

void ShowMenu(TextMenu* menu);
void RunMenuChoice(TextMenu* menu);
void PrintMenuItem(TextMenuItem* item, int number);
TextMenuItem* GetMenuItem(TextMenu* menu, int n);
bool IsItemEnabled(const TextMenuItem* item);
void SetItemEnabled(TextMenuItem* item, bool enabled);

// Shows the menu and serves it until g_LeaveMenu is set; then shows the
// menu that was current when it was opened, when `showParent`.
void RunSubMenu(TextMenu* menu, bool showParent = true);

void PrintFormField(TextFormField* field);
void PrintForm(TextForm* form);
void EditFormField(TextFormField* field);
void EditForm(TextForm* form);
void SetFieldValue(TextFormField* field, const char* text);
const char* GetFieldValue(const TextFormField* field);  // "" when none

std::int32_t GetRangeMin(const ValueRange* range);
std::int32_t GetRangeMax(const ValueRange* range);
// 0 when the number lies within the bounds; else sets it to the violated
// bound and returns -1.
int CheckRange(const ValueRange* range, long long* number);

int ValidateNumberField(TextFormField* field, void* range, char* answer);
int ValidateDeviceField(TextFormField* field, void* data, char* answer);

// The longest device name a port setting holds.
constexpr int DeviceNameMaxLength = 63;

}  // namespace kvx
