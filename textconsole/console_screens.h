// What the user of the text console sees after start-up: the main menu and
// its sub-menus, the forms, and the handlers behind every item; and the
// console's start-up itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "textconsole/text_menu.h"
#include "wire/ups_records.h"

namespace kvx {

// The whole console: command line, start-up, then the main menu for ever.
int RunTextConsole(int argc, char** argv);

// ---- Screens the start-up needs --------------------------------------------
void FillNodeInfoForm();
// Disables the main menu's items that the node's system information rules
// out (no authorisation: 1 to 4; neither test: 2 and 3; no output data: 5).
void GateMainMenu();
TextMenu* MainMenu();

// ---- Pieces of the screens -------------------------------------------------
enum YesNo : int { AnswerNeither = 0, AnswerYes = 1, AnswerNo = 2 };
// Reads an answer line (the end of input ends the console); an empty line
// gives `defaultAnswer`.
YesNo ReadYesNo(YesNo defaultAnswer);
YesNo ParseYesNo(const char* line, YesNo defaultAnswer);
// Reads a line: -99 when empty, -1 when it holds anything but digits (blanks
// around them aside), else its value, held at 99999 when larger.
long ReadNumberLine();
long ParseNumberLine(const char* line);

// The view's lines of the three blocks, in order.
std::vector<std::string> BuildViewLines(const StatusBlock& output, const StatusBlock& input,
                                        const StatusBlock& battery);
// A reading in hundredths as "12.34" ("-1.25" below 0).
std::string FormatHundredths(std::int32_t value);
// Prints the lines, pausing before every 23rd for a line from the user.
void PrintViewLines(const std::vector<std::string>& lines);

// Whether the edited timing may be saved for `row` (1 = the controller):
// the controller's total must stay the longest of the table.
bool CheckGroupTotals(int row, int wink, int countdown, int delay);

}  // namespace kvx
