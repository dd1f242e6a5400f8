#include "line_filter.h"

#include <algorithm>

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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the frame at the start of a line: a three-digit reply code followed by '-', a blank
// or the line's end, then an enhanced status code ("5.7.1": a class digit, then one to three
// digits twice) and the blanks after it; 0 for a line without one.
size_t FrameLength(const std::string& line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
    if (line.size() > 3 && line[3] != '-' && line[3] != ' ' && line[3] != '\t') return 0;
    size_t at = std::min<size_t>(line.size(), 4);
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t i = at;
    bool enhanced = i < line.size() && IsDigit(line[i]);
    if (enhanced) ++i;
    for (int part = 0; enhanced && part < 2; ++part) {
        size_t digits = 0;
        if (i >= line.size() || line[i] != '.') {
            enhanced = false;
            break;
        }
        for (++i; i < line.size() && IsDigit(line[i]); ++i) ++digits;
        enhanced = digits >= 1 && digits <= 3;
    }
    if (enhanced && (i == line.size() || line[i] == ' ' || line[i] == '\t')) {
        at = i;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    }
    return at;
}

}  // namespace

std::string JoinFramedLines(const std::string& utf8) {
    std::string lines;
    for (size_t start = 0; start <= utf8.size();) {
        size_t end = utf8.find_first_of("\r\n", start);
        if (end == std::string::npos) end = utf8.size();
        const std::string line = utf8.substr(start, end - start);
        lines += line.substr(FrameLength(line));
        lines += '\n';
        start = end + 1;
    }
    return JoinLines(lines, lines.size());
}

}  // namespace kestrova
