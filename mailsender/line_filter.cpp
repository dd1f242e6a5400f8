/*
 * Replaces control characters, line and paragraph separators and bidirectional formatting
 * characters one for one, so filtered text keeps its length and cannot break or reorder a line.
 */
#include "line_filter.h"

namespace kestrova {

bool IsFilteredCharacter(wchar_t c) {
    const unsigned long u = static_cast<unsigned long>(c);
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

std::wstring FilterLineText(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        if (IsFilteredCharacter(c)) c = kControlStandIn;
    }
    return out;
}

}  // namespace kestrova
