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

std::string JoinLines(const std::string& utf8, size_t maxBytes) {
    std::string out;
    for (unsigned char c : utf8) {
        // Line breaks and tabs join the lines; other controls are left to the console's and the
        // log's filter (line_filter.h), which makes them visible.
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() <= maxBytes) return out;
    size_t cut = maxBytes > 3 ? maxBytes - 3 : 0;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "...";
}

}  // namespace kestrova
