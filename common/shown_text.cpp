/*
 * Turns outside texts into showable text: control bytes become '?', a fixed field is read no
 * further than its size, and a maker name goes into a model name's first "%s".
 */
#include "common/shown_text.h"

#include <cstring>

namespace kvx {

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

void MakeShowable(char* text, bool keepNewlines) {
    if (!text) return;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (IsControlByte(c) && !(keepNewlines && c == '\n')) *text = '?';
    }
}

std::string ShowableText(const char* field, std::size_t size) {
    if (!field) return {};
    // strnlen stops at `size`, so a field that fills its size without a NUL ends there; newlines
    // are replaced too.
    std::string text(field, strnlen(field, size));
    MakeShowable(text.data());
    return text;
}

std::string ExpandMakerName(const char* name, const char* maker) {
    std::string out;
    bool makerDone = false;
    for (const char* p = name ? name : ""; *p; ++p) {
        // Only the first "%s" is replaced. With maker "M", "%s 100%% %s" gives "M 100% %s".
        if (p[0] == '%' && p[1] == 's' && !makerDone) {
            out += maker ? maker : "";
            makerDone = true;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace kvx
