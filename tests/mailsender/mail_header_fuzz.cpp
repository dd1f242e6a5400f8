// libFuzzer target for the mail's header text, built on the host by run_fuzz.sh. Whatever a person
// types as a subject or a job's file name: the header stays one header (printable ASCII, line
// breaks only as folds), and a mail reader decodes it back to exactly the typed bytes. Addresses and
// server names that pass the checks hold nothing that could end or extend an SMTP command or a URL.
#include "base64_decode.h"
#include "mail_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kestrova;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The value as a reader sees it: folds removed, encoded words decoded, other text as it stands.
std::string Decode(const std::string& value) {
    bool encoded = value.compare(0, 10, "=?UTF-8?B?") == 0;
    if (!encoded) return value;
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        if (value.compare(at, 3, "\r\n ") == 0) {
            at += 3;
            continue;
        }
        Require(value.compare(at, 10, "=?UTF-8?B?") == 0);
        size_t end = value.find("?=", at + 10);
        Require(end != std::string::npos);
        Require(end + 2 - at <= 75);  // an encoded word's limit
        auto bytes = kestrova::test::DecodeBase64(value.substr(at + 10, end - at - 10));
        Require(bytes.has_value());
        out += *bytes;
        at = end + 2;
    }
    return out;
}

void CheckHeaderValue(const std::string& typed, const std::string& value, bool quoted) {
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = value[i];
        if (c == '\r') {
            Require(value.compare(i, 3, "\r\n ") == 0);
            i += 2;
            continue;
        }
        Require(c >= 0x20 && c < 0x7F);
        if (quoted) Require(c != '"' && c != '\\');
    }
    Require(Decode(value) == typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckHeaderValue(text, EncodeHeaderText(text), false);
    CheckHeaderValue(text, EncodeParameterValue(text), true);
    if (IsAcceptableAddress(text)) {
        for (unsigned char c : text) Require(c >= 0x20 && c != 0x7F && c != '<' && c != '>');
    }
    if (IsAcceptableServerName(text)) {
        Require(text.find_first_of("@/?#\\ \t\r\n%") == std::string::npos);
        Require(!text.empty() && text.size() <= 253);
    }
    return 0;
}
