// Asking for a UPS access code on the terminal without echoing it. The text
// console and the installer both link this; the code typed here is plain
// text, which the callers scramble into the 50-byte AccessCode block.
#pragma once

#include "wire/config_records.h"

namespace kvx {

// The longest code that fits AccessCodeSize with its terminating NUL.
constexpr int AccessCodeMaxLength = AccessCodeSize - 1;

// Results of AskAccessCode.
constexpr int CodeEntered = 0;
constexpr int CodeInputEnded = 1;  // the input ended: the code is the empty text

// Writes the prompt and reads one line with echo off: from "/dev/tty" when
// the program has a controlling terminal, else from standard input with the
// prompt on standard error. Returns the line without its newline, valid
// until the next call; an empty text when the input ended or failed; null
// when no buffer for the line could be had.
const char* ReadHiddenLine(const char* prompt);
// True when the last ReadHiddenLine met the end of input (or a read error)
// before any character of its line.
bool HiddenInputEnded();
// Clears the line buffer, so that a typed code does not stay in memory.
void WipeHiddenLine();

// Asks with ReadHiddenLine until a code of at most 49 characters is typed,
// copies it into `code` (AccessCodeSize bytes) and writes "\n" on standard
// output. CodeInputEnded when the input ended instead; `code` is then empty.
int AskAccessCode(char* code, const char* prompt);

// Around every access-code dialogue; the place for terminal handling that
// spans the whole dialogue. They do nothing yet.
void BeginCodeEntry();
void EndCodeEntry();

}  // namespace kvx
