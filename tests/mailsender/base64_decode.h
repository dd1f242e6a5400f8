// Decoding base64 for checks of what the mail layer encodes; portable, so the host fuzzer uses it too.
#pragma once

#include <optional>
#include <string>

namespace kestrova::test {

// The bytes of base64 text (padding ends it); empty optional when a character is not base64.
inline std::optional<std::string> DecodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace kestrova::test
