// Whether a text shows a secret in any form, for checks of what the mail sender prints and logs.
// Portable (no windows.h), so the host fuzzer uses it too.
#pragma once

#include "base64.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace kestrova::test {

// True when the secret stands in the text as it is, URL-encoded, or inside base64 at any
// position, also when the base64 is broken by blanks or line breaks (a reply split over lines).
inline bool ShowsSecret(const std::string& text, const std::string& secret) {
    if (secret.empty()) return false;
    if (text.find(secret) != std::string::npos) return true;
    std::string encoded;
    for (unsigned char c : secret) {
        char hex[4];
        bool unreserved = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        std::snprintf(hex, sizeof(hex), "%%%02X", c);
        encoded += unreserved ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    if (text.find(encoded) != std::string::npos) return true;
    // Runs of base64 characters with white space left out, decoded from each of the four shifts.
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
    }
    auto isB64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
    for (size_t at = 0; at < compact.size();) {
        if (!isB64(compact[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < compact.size() && isB64(compact[end])) ++end;
        for (size_t shift = 0; shift < 4 && at + shift < end; ++shift) {
            std::string run = compact.substr(at + shift, end - at - shift);
            run.resize(run.size() / 4 * 4);
            std::string bytes;
            if (DecodeBase64(run, &bytes) && bytes.find(secret) != std::string::npos) return true;
        }
        at = end;
    }
    return false;
}

}  // namespace kestrova::test
