// Forms in which a careless or hostile server repeats a secret over the lines of a reply, for the
// tests that check such a reply is withheld: quoted-printable with soft breaks, and three forms deep
// (hex, each digit percent-escaped, each character of that a JSON \u escape).
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kestrova::test {

// Quoted-printable in lines of at most width characters, each but the last ending in a soft break.
inline std::vector<std::string> QuotedPrintableLines(const std::string& secret, size_t width = 6) {
    std::vector<std::string> lines(1);
    for (const unsigned char c : secret) {
        char piece[4];
        std::snprintf(piece, sizeof(piece), std::isalnum(c) ? "%c" : "=%02X", c);
        if (lines.back().size() + std::strlen(piece) > width - 1) {
            lines.back() += "=";
            lines.emplace_back();
        }
        lines.back() += piece;
    }
    return lines;
}

// The secret three forms deep, in lines of width characters.
inline std::vector<std::string> ThreeDeepLines(const std::string& secret, size_t width = 36) {
    std::string deep;
    for (const unsigned char c : secret) {
        char hex[3], escape[4], json[8];
        std::snprintf(hex, sizeof(hex), "%02x", c);
        for (const char digit : std::string(hex)) {
            std::snprintf(escape, sizeof(escape), "%%%02X", static_cast<unsigned char>(digit));
            for (const char escaped : std::string(escape)) {
                std::snprintf(json, sizeof(json), "\\u%04x", static_cast<unsigned char>(escaped));
                deep += json;
            }
        }
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < deep.size(); i += width) lines.push_back(deep.substr(i, width));
    return lines;
}

// The lines as one 535 reply in the scripted listener's form ("535-5.7.8 " before each line but the
// last, "\r\n" between them as an escape, the lines' own backslashes escaped).
inline std::string ScriptedRefusal(const std::vector<std::string>& lines) {
    std::string reply;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        reply += last ? "535 5.7.8 " : "535-5.7.8 ";
        for (const char c : lines[i]) reply += c == '\\' ? std::string("\\\\") : std::string(1, c);
        if (!last) reply += "\\r\\n";
    }
    return reply;
}

}  // namespace kestrova::test
