// libFuzzer target for the mail's text forms, built on the host by run_fuzz.sh. Whatever a person
// types as a subject or a job's file name: the header stays one header (printable ASCII, line
// breaks only as folds), and a mail reader decodes it back to exactly the typed bytes; the body's
// quoted-printable decodes back exactly, with no line too long and none beginning "From ". Addresses
// and server names that pass the checks hold nothing that could end or extend an SMTP command or a
// URL. A secret is masked in the text a server could send back, in every form.
#include "encoded_words.h"
#include "mail_format.h"
#include "mask_secrets.h"
#include "secret_check.h"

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

// The input's first part as a secret inside what a server could send back: as it is, in base64
// (as a log-in mechanism puts it), split over two lines.
void CheckMasking(const std::string& input) {
    size_t cut = input.find('\n');
    if (cut == std::string::npos || cut < 6) return;
    const std::string secret = input.substr(0, cut);
    size_t visible = 0;
    for (char c : secret) visible += c != ' ' && c != '\t' && c != '\r';
    // A secret of blanks cannot be told from the text around it. Nor can one holding the mask's own
    // character: the mask and its neighbours may spell it out (the secret "\t******** H" before the
    // text " H" is masked to "\t******** H"), though nothing of it went out.
    if (visible < 4 || secret.find('*') != std::string::npos) return;
    const std::string rest = input.substr(cut + 1);
    const std::string b64 = Base64(std::string(1, '\0') + "user" + std::string(1, '\0') + secret);
    const std::string half = b64.substr(0, b64.size() / 2), other = b64.substr(b64.size() / 2);
    const std::string reply = "535-5.7.8 " + rest + " " + half + "\r\n535 5.7.8 " + other + " " + secret + " " + rest;
    const std::string masked = MaskSecrets(reply, {secret});
    Require(!kestrova::test::ShowsSecret(masked, secret));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckHeaderValue(text, EncodeHeaderText(text));
    CheckFileName(text);
    CheckQuotedPrintable(text);
    CheckMasking(text);
    if (IsAcceptableAddress(text)) {
        for (unsigned char c : text) Require(c >= 0x20 && c != 0x7F && c != '<' && c != '>');
    }
    if (IsAcceptableServerName(text)) {
        Require(text.find_first_of("@/?#\\ \t\r\n%") == std::string::npos);
        Require(!text.empty() && text.size() <= 253);
    }
    return 0;
}
