// Reading a header value back as a mail reader does, for checks of what the mail layer encodes;
// portable, so the host fuzzer uses it too.
#pragma once

#include "base64.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// The decoded bytes of each encoded word ("=?UTF-8?B?...?=") of a header value made only of such
// words and the folds ("\r\n ") between them. Empty optional when the value is anything else: text
// outside a word, a word without its end, a word longer than the 75 characters allowed, or a word
// that is not base64.
inline std::optional<std::vector<std::string>> EncodedWords(const std::string& value) {
    static const std::string kStart = "=?UTF-8?B?";
    std::vector<std::string> words;
    for (size_t at = 0; at < value.size();) {
        if (value.compare(at, 3, "\r\n ") == 0) {
            at += 3;
            continue;
        }
        if (value.compare(at, kStart.size(), kStart) != 0) return std::nullopt;
        const size_t end = value.find("?=", at + kStart.size());
        if (end == std::string::npos || end + 2 - at > 75) return std::nullopt;
        std::string bytes;
        if (!DecodeBase64(value.substr(at + kStart.size(), end - at - kStart.size()), &bytes)) return std::nullopt;
        words.push_back(std::move(bytes));
        at = end + 2;
    }
    return words;
}

}  // namespace kestrova::test
