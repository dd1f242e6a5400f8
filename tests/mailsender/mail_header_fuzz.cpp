// libFuzzer target for the mail's text forms, built on the host by run_fuzz.sh. Whatever a person
// types as a subject or a job's file name: the header stays one header (printable ASCII, line
// breaks only as folds), and a mail reader decodes it back to exactly the typed bytes; the body's
// quoted-printable decodes back exactly, with no line too long and none beginning "From ". Addresses
// and server names that pass the checks hold nothing that could end or extend an SMTP command or a
// URL. (Secrets in what a server sends back: mask_fuzz.cpp.)
#include "encoded_words.h"
#include "mail_format.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace kestrova;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The value as a reader sees it: encoded words decoded, other text as it stands.
std::string Decode(const std::string& value) {
    if (value.compare(0, 10, "=?UTF-8?B?") != 0) return value;
    auto words = kestrova::test::EncodedWords(value);
    Require(words.has_value());
    std::string out;
    for (const std::string& word : *words) out += word;
    return out;
}

void CheckHeaderValue(const std::string& typed, const std::string& value) {
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = value[i];
        if (c == '\r') {
            Require(value.compare(i, 3, "\r\n ") == 0);
            i += 2;
            continue;
        }
        Require(c >= 0x20 && c < 0x7F);
    }
    Require(Decode(value) == typed);
}

// The attachment's name: plain text in quotes, or RFC 2231 that decodes back to the name; the
// Content-Type's stand-in is printable ASCII without quotes or backslashes.
void CheckFileName(const std::string& name) {
    const AttachmentNaming naming = NameAttachment(name);
    const std::string& fallback = naming.contentTypeParameter;
    Require(fallback.size() >= 7 && fallback.compare(0, 6, "name=\"") == 0 && fallback.back() == '"');
    for (size_t i = 6; i + 1 < fallback.size(); ++i) {
        unsigned char c = fallback[i];
        Require(c >= 0x20 && c < 0x7F && c != '"' && c != '\\');
    }
    Require(fallback.find("=?") == std::string::npos);
    const std::string& d = naming.disposition;
    if (d.compare(0, 22, "attachment; filename=\"") == 0) {
        Require(d == "attachment; filename=\"" + name + "\"");
        Require(fallback == "name=\"" + name + "\"");
        return;
    }
    std::string value;
    size_t at = 0;
    int section = -1;
    while ((at = d.find("filename*", at)) != std::string::npos) {
        size_t eq = d.find('=', at);
        Require(eq != std::string::npos);
        std::string attribute = d.substr(at, eq - at);
        Require(attribute == "filename*" || attribute == "filename*" + std::to_string(++section) + "*");
        size_t end = d.find(";\r\n ", eq);
        value += d.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        at = eq;
    }
    Require(value.compare(0, 7, "UTF-8''") == 0);
    std::string decoded;
    for (size_t i = 7; i < value.size(); ++i) {
        if (value[i] == '%') {
            Require(i + 2 < value.size());
            decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            Require(std::isalnum(static_cast<unsigned char>(value[i])) || std::strchr("!#$&+-.^_`|~", value[i]));
            decoded += value[i];
        }
    }
    Require(decoded == name);
}

void CheckQuotedPrintable(const std::string& typed) {
    // The body as the layer hands it over: CR LF line breaks only.
    std::string text;
    for (char c : typed) {
        if (c == '\r' || c == '\n') {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    const std::string encoded = EncodeQuotedPrintable(text);
    std::string decoded;
    size_t lineStart = 0;
    for (size_t i = 0; i < encoded.size(); ++i) {
        unsigned char c = encoded[i];
        if (c == '\r') {
            Require(i + 1 < encoded.size() && encoded[i + 1] == '\n');
            Require(i - lineStart <= 76);
            Require(encoded.compare(lineStart, 5, "From ") != 0);
            if (i > lineStart) Require(encoded[i - 1] != ' ' && encoded[i - 1] != '\t');
            lineStart = i + 2;
            ++i;
            decoded += "\r\n";
            continue;
        }
        Require((c >= 0x20 && c < 0x7F) || c == '\t');
        if (c == '=') {
            Require(i + 2 < encoded.size());
            if (encoded.compare(i + 1, 2, "\r\n") == 0) {
                Require(i + 1 - lineStart <= 76);
                Require(encoded.compare(lineStart, 5, "From ") != 0);
                i += 2;
                lineStart = i + 1;
                continue;
            }
            Require(std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(encoded[i + 2])));
            decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += static_cast<char>(c);
        }
    }
    Require(encoded.size() - lineStart <= 76);
    Require(encoded.compare(lineStart, 5, "From ") != 0);
    Require(decoded == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckHeaderValue(text, EncodeHeaderText(text));
    CheckFileName(text);
    CheckQuotedPrintable(text);
    if (IsAcceptableAddress(text)) {
        for (unsigned char c : text) Require(c >= 0x20 && c != 0x7F && c != '<' && c != '>');
    }
    if (IsAcceptableServerName(text)) {
        Require(text.find_first_of("@/?#\\ \t\r\n%") == std::string::npos);
        Require(!text.empty() && text.size() <= 253);
    }
    return 0;
}
