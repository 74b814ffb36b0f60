// The installer's answers: whole lines from standard input, however long,
// so that nothing typed spills into the next question.
#pragma once

namespace kvx {

// ReadNumber's results besides a value of 0 or more.
constexpr long long NumberEmpty = -99;      // an empty line: take the default
constexpr long long NumberInvalid = -1;     // a character other than a digit
constexpr long long NumberInputEnded = -2;  // the input ended
// Larger answers read as this value; every range the installer asks for is
// far below it.
constexpr long long NumberCeiling = 999999999999LL;

// One line without its newline (and a CR before it), valid until the next
// call; null when the input ended before the line began.
const char* ReadAnswer();

// Prints "\n<question> <first>/<second> [<default>] " until the answer's
// first character, upper-cased, is one of the two letters (an empty line is
// the default). Returns that letter, or 0 when the input ended.
char AskLetter(const char* question, char first, char second, char defaultLetter);

// Reads a line as a decimal number: NumberEmpty, NumberInvalid,
// NumberInputEnded or the value (NumberCeiling at most).
long long ReadNumber();

}  // namespace kvx
