// Texts a program shows a person that came from a monitor, a file or a
// list: never a terminal control sequence, never a printf format.
#pragma once
#include <cstddef>
#include <string>

namespace kvx {

// Bytes below 0x20, 0x7F and 0x80-0x9F: they steer a terminal (ESC, the C1
// controls) or break a line.
bool IsControlByte(unsigned char c);
// Replaces every control byte of a NUL-terminated text with '?'; with
// `keepNewlines` a '\n' stays (texts of several lines).
void MakeShowable(char* text, bool keepNewlines = false);
// A fixed text field of at most `size` bytes as shown text.
std::string ShowableText(const char* field, std::size_t size);
// A model or family name with the maker's name in place of its first "%s"
// ("%%" reads '%'); everything else, other '%' forms too, stays as written.
std::string ExpandMakerName(const char* name, const char* maker);

}  // namespace kvx
