/*
 * Implements the menu and form engine. ShowMenu prints a menu and RunMenuChoice reads one answer
 * and runs the chosen item's handler. RunSubMenu repeats RunMenuChoice until a handler sets
 * g_LeaveMenu, then restores the menu that was current. Forms print or edit their fields in order,
 * and each edit is asked again until its validator accepts. All input and output passes through
 * g_ConsoleIn and g_ConsoleOut, and the end of input ends the program.
 */
#include "textconsole/text_menu.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/shown_text.h"

namespace kvx {

TextMenu* g_CurrentMenu = nullptr;
bool g_LeaveMenu = false;
std::FILE* g_ConsoleIn = stdin;
std::FILE* g_ConsoleOut = stdout;

void ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(g_ConsoleOut, format, args);
    va_end(args);
}

void ConsoleFlush() { std::fflush(g_ConsoleOut); }

// Returns false only when the input ends before any character. A last line with no newline ("12"
// then end of input) still returns true with "12".
bool ReadAnswerLine(char* line) {
    ConsoleFlush();
    int length = 0;
    bool any = false;
    for (;;) {
        const int c = std::fgetc(g_ConsoleIn);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        // The rest of an overlong line is read and dropped, so that it is
        // never taken for the next answer.
        if (length < AnswerSize - 1) line[length++] = static_cast<char>(c);
    }
    line[length] = '\0';
    // A terminal's Enter may arrive as CR LF.
    if (length > 0 && line[length - 1] == '\r') line[length - 1] = '\0';
    return any;
}

void ReadAnswerOrExit(char* line) {
    if (!ReadAnswerLine(line)) std::exit(0);
}

// When size is 0 or less nothing is written, but the answer still tells whether a word exists.
bool FirstWord(const char* text, char* word, int size) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    int n = 0;
    while (text[n] && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    if (size > 0) {
        const int kept = n < size - 1 ? n : size - 1;
        std::memcpy(word, text, static_cast<std::size_t>(kept));
        word[kept] = '\0';
    }
    return n > 0;
}

bool ParseLeadingNumber(const char* text, long long* value) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        const int d = *text - '0';
        // The test comes before the multiply, so v*10+d can never overflow. Once v reaches
        // LLONG_MAX it stays there. A negative overflow gives -LLONG_MAX.
        v = v > (LLONG_MAX - d) / 10 ? LLONG_MAX : v * 10 + d;
    }
    *value = negative ? -v : v;
    return true;
}

void PrintMenuItem(TextMenuItem* item, int number) {
    // Parentheses mark enabled items and braces disabled ones, the same marks the "is disabled"
    // message uses.
    ConsolePrint(item->Enabled ? " (%d) " : " {%d} ", number);
    ConsolePrint("- %s", item->Label);
    if (item->Show) item->Show(item, item->Data);
}

void ShowMenu(TextMenu* menu) {
    ConsolePrint("%s\n", menu->Title);
    if (menu->Header) menu->Header(menu, menu->Data);
    for (int i = 0; i < menu->ItemCount; ++i) {
        PrintMenuItem(&menu->Items[i], i);
        ConsolePrint("\n");
    }
    ConsolePrint("\n Select choice: [0] ");
}

void RunMenuChoice(TextMenu* menu) {
    // Set before the handler runs, so a handler that calls RunSubMenu records this menu as the
    // parent to show again.
    g_CurrentMenu = menu;
    char line[AnswerSize];
    ReadAnswerOrExit(line);
    char word[AnswerSize];
    long long choice = 0;
    // An empty line leaves choice at 0, so Enter picks item 0 as the prompt offers. "3abc" picks
    // 3, and a word with no leading digit becomes -1.
    if (FirstWord(line, word, sizeof word) && !ParseLeadingNumber(word, &choice)) choice = -1;
    if (choice < 0 || choice >= menu->ItemCount) {
        ConsolePrint(" %s - is an invalid selection. Press Enter to continue.", word);
        ReadAnswerOrExit(line);
        ShowMenu(menu);
        return;
    }
    TextMenuItem* item = &menu->Items[choice];
    if (!item->Enabled) {
        ConsolePrint(" {%d} - %s", static_cast<int>(choice), item->Label);
        ConsolePrint(" is disabled. Press Enter to continue.");
        ReadAnswerOrExit(line);
        ShowMenu(menu);
        return;
    }
    item->Handler(item->Data);
}

TextMenuItem* GetMenuItem(TextMenu* menu, int n) {
    return n >= 0 && n < menu->ItemCount ? &menu->Items[n] : nullptr;
}

bool IsItemEnabled(const TextMenuItem* item) { return item->Enabled != 0; }

void SetItemEnabled(TextMenuItem* item, bool enabled) { item->Enabled = enabled ? 1 : 0; }

void RunSubMenu(TextMenu* menu, bool showParent) {
    // The sub-menu's own RunMenuChoice calls overwrite g_CurrentMenu, so the parent must be saved
    // first.
    TextMenu* parent = g_CurrentMenu;
    ShowMenu(menu);
    // A flag left set by an earlier sub-menu's Exit would otherwise end this one before its first
    // choice.
    g_LeaveMenu = false;
    while (!g_LeaveMenu) RunMenuChoice(menu);
    // The parent's own loop goes on: it must not take the flag for itself.
    g_LeaveMenu = false;
    g_CurrentMenu = parent;
    if (showParent && parent) ShowMenu(parent);
}

namespace {

// A value may have come from a monitor: shown, it never drives the terminal.
std::string ShownValue(const TextFormField* field) {
    const char* value = GetFieldValue(field);
    return ShowableText(value, std::strlen(value));
}

}  // namespace

void PrintFormField(TextFormField* field) {
    ConsolePrint("%*s: %s", field->LabelWidth, field->Label,
                 field->Enabled ? ShownValue(field).c_str() : "{disabled}");
}

void PrintForm(TextForm* form) {
    for (int i = 0; i < form->FieldCount; ++i) {
        if (i > 0) ConsolePrint("\n");
        PrintFormField(&form->Fields[i]);
    }
}

void EditFormField(TextFormField* field) {
    char answer[AnswerSize];
    for (;;) {
        ConsolePrint("%*s: %s", field->LabelWidth, field->Label,
                     field->Enabled ? "" : "{disabled}");
        if (field->Show) field->Show(field, field->Data);
        if (!field->Enabled) {
            ConsolePrint("\n");
            return;
        }
        // The current value is shown in brackets as the default.
        ConsolePrint("[%s] ", ShownValue(field).c_str());
        ReadAnswerOrExit(answer);
        char word[2];
        // Only emptiness matters here, hence the two-byte word. A blank answer takes the current
        // value, which still passes through the validator.
        if (!FirstWord(answer, word, sizeof word))
            std::snprintf(answer, sizeof answer, "%s", GetFieldValue(field));
        // A rejecting validator sends the loop back to print the prompt again. An accepting one
        // may have rewritten the answer, and the rewritten text is what gets stored.
        if (field->Validate && field->Validate(field, field->Data, answer) != 0) continue;
        SetFieldValue(field, answer);
        return;
    }
}

void EditForm(TextForm* form) {
    for (int i = 0; i < form->FieldCount; ++i) EditFormField(&form->Fields[i]);
}

// The copy is made before the old value is freed, so `text` may point at the field's own value. A
// failed allocation ends the program with status 1.
void SetFieldValue(TextFormField* field, const char* text) {
    const std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) {
        std::perror("malloc failed");
        std::exit(1);
    }
    std::memcpy(copy, text, n + 1);
    std::free(field->Value);
    field->Value = copy;
}

const char* GetFieldValue(const TextFormField* field) { return field->Value ? field->Value : ""; }

std::int32_t GetRangeMin(const ValueRange* range) { return range->Min; }

std::int32_t GetRangeMax(const ValueRange* range) { return range->Max; }

// With range 1..10, 15 becomes 10 and the call returns -1.
int CheckRange(const ValueRange* range, long long* number) {
    if (*number < range->Min) {
        *number = range->Min;
        return -1;
    }
    if (*number > range->Max) {
        *number = range->Max;
        return -1;
    }
    return 0;
}

// The answer is stored as the parsed number in plain digits: " +07x" becomes "7". An out-of-range
// number prints both messages, and text with no number prints only the second.
int ValidateNumberField(TextFormField*, void* data, char* answer) {
    const auto* range = static_cast<const ValueRange*>(data);
    long long value = 0;
    if (ParseLeadingNumber(answer, &value)) {
        // The range check clamps its argument, so it works on a copy and the parsed value stays as
        // entered.
        long long checked = value;
        if (CheckRange(range, &checked) == 0) {
            std::snprintf(answer, AnswerSize, "%lld", value);
            return 0;
        }
        ConsolePrint("Value %s is out of range.\n", answer);
    }
    ConsolePrint("Please enter a number between %d and %d.\n", GetRangeMin(range),
                 GetRangeMax(range));
    return -1;
}

int ValidateDeviceField(TextFormField*, void*, char* answer) {
    char word[AnswerSize];
    // Only the first word is kept, so an empty answer yields "" and is accepted.
    FirstWord(answer, word, sizeof word);
    if (std::strlen(word) > static_cast<std::size_t>(DeviceNameMaxLength)) {
        ConsolePrint("A device name may have at most %d characters.\n", DeviceNameMaxLength);
        return -1;
    }
    std::snprintf(answer, AnswerSize, "%s", word);
    return 0;
}

}  // namespace kvx
