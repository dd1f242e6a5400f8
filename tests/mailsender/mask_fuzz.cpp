// libFuzzer target for what may reach the console and the log, built on the host by
// run_mask_fuzz.sh. A random secret, a piece of it of 8 bytes or more (or all of it when shorter)
// put in one to three of the forms, one inside another, that a server or token endpoint could give
// back (percent-encoding in any case, quoted-printable, JSON escapes, HTML references, base64 and
// base64url at any alignment, hex), split in random places over the lines of a reply whose enhanced
// codes differ or are missing (quoted-printable's lines ending in soft breaks), or over a
// description as the mail layer joins it, or over a provider's framed lines as JoinFramedLines
// joins them, with random text around it: the text never
// comes out, only the line that says it was withheld. Text without the secret that does come out
// shows it in none of the forms the end-to-end tests look for. And the line filter leaves no
// control, separator or bidirectional override in a line.
#include "base64.h"
#include "line_filter.h"
#include "mail_format.h"
#include "withhold_secrets.h"
#include "secret_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using namespace kestrova;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Random bytes with the white space taken out: a reply split over lines cannot tell a secret's own
// blanks from its line breaks (the unit tests cover secrets with blanks).
std::string NoBlanks(std::string text) {
    for (char& c : text) {
        if (IsBlank(c)) c = '_';
    }
    return text;
}

char HexDigit(FuzzedDataProvider& in, unsigned v) {
    const char* digits = in.ConsumeBool() ? "0123456789ABCDEF" : "0123456789abcdef";
    return digits[v & 15];
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string Percent(FuzzedDataProvider& in, const std::string& bytes) {
    const bool every = in.ConsumeBool();
    std::string out;
    for (unsigned char c : bytes) {
        if (!every && Unreserved(c) && in.ConsumeBool()) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HexDigit(in, c >> 4);
            out += HexDigit(in, c);
        }
    }
    return out;
}

std::string QuotedPrintable(FuzzedDataProvider& in, const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c > 0x20 && c < 0x7F && c != '=' && in.ConsumeBool()) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    return out;
}

// As a JSON string's content: '"' and '\\' always escaped, '/' as "\/" or not, any other ASCII
// character as it is or as \u00XX. Bytes above ASCII stay (a JSON writer escapes characters,
// and these may not be whole ones).
std::string Json(FuzzedDataProvider& in, const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x80) {
            out += static_cast<char>(c);
        } else if (c == '"' || c == '\\' || (c == '/' && in.ConsumeBool())) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || in.ConsumeBool()) {
            out += "\\u00";
            out += HexDigit(in, c >> 4);
            out += HexDigit(in, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Html(FuzzedDataProvider& in, const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c >= 0x80 ? 0 : in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            if (c == '&') {
                out += "&amp;";
            } else {
                out += static_cast<char>(c);
            }
            break;
        case 1:
            out += "&#" + std::to_string(c) + ";";
            break;
        case 2: {
            out += in.ConsumeBool() ? "&#x" : "&#X";
            out += HexDigit(in, c >> 4);
            out += HexDigit(in, c);
            out += ';';
            break;
        }
        default: {
            const char* named = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;"
                              : c == '/' ? "&sol;" : c == '%' ? "&percnt;" : c == '+' ? "&plus;" : c == '=' ? "&equals;"
                              : nullptr;
            if (named) {
                out += named;
            } else {
                out += "&#" + std::to_string(c) + ";";
            }
        }
        }
    }
    return out;
}

std::string Base64Form(FuzzedDataProvider& in, const std::string& bytes) {
    std::string out = Base64(bytes);
    if (in.ConsumeBool()) {
        for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    if (in.ConsumeBool()) out.erase(out.find_last_not_of('=') + 1);
    return out;
}

std::string Hex(FuzzedDataProvider& in, const std::string& bytes) {
    const bool upper = in.ConsumeBool();
    std::string out;
    for (unsigned char c : bytes) {
        out += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[c >> 4];
        out += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[c & 15];
    }
    return out;
}

// The bytes in one of the forms above, or as they are; quotedPrintable says whether the form was
// quoted-printable, whose lines a server ends with soft breaks.
std::string Encoded(FuzzedDataProvider& in, const std::string& bytes, bool* quotedPrintable) {
    using Encoder = std::string (*)(FuzzedDataProvider&, const std::string&);
    static const Encoder kEncoders[] = {Percent, QuotedPrintable, Json, Html, Base64Form, Hex};
    const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEncoders));
    *quotedPrintable = pick < std::size(kEncoders) && kEncoders[pick] == QuotedPrintable;
    return pick < std::size(kEncoders) ? kEncoders[pick](in, bytes) : bytes;
}

// "5.7.8": a piece of the form this stands alone in a line cannot be told from an enhanced code.
bool LooksLikeEnhancedCode(const std::string& t) {
    size_t i = 0;
    if (i >= t.size() || !IsDigit(t[i++])) return false;
    for (int part = 0; part < 2; ++part) {
        if (i >= t.size() || t[i++] != '.') return false;
        size_t digits = 0;
        while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
        if (digits < 1 || digits > 3) return false;
    }
    return i == t.size();
}

std::string EnhancedCode(FuzzedDataProvider& in) {
    return std::to_string(in.ConsumeIntegralInRange<int>(2, 5)) + "." +
           std::to_string(in.ConsumeIntegralInRange<int>(0, 7)) + "." +
           std::to_string(in.ConsumeIntegralInRange<int>(0, 30));
}

// The encoded text in pieces as a server sends them on the lines of one reply ("535-5.7.8 ..."),
// or as the mail layer joins the lines into a description ("535 5.7.8 ... 5.7.9 ..."), or in a
// token endpoint's refusal; random text before and after. With softBreaks, quoted-printable's "="
// ends each piece but the last. Empty when a piece would be ambiguous.
std::string Message(FuzzedDataProvider& in, const std::string& encoded, bool softBreaks) {
    std::vector<std::string> pieces;
    const size_t cuts = in.ConsumeIntegralInRange<size_t>(0, 4);
    size_t at = 0;
    for (size_t k = 0; k < cuts && at < encoded.size(); ++k) {
        size_t next = in.ConsumeIntegralInRange<size_t>(at + 1, encoded.size());
        pieces.push_back(encoded.substr(at, next - at));
        at = next;
    }
    if (at < encoded.size()) pieces.push_back(encoded.substr(at));
    for (const std::string& piece : pieces) {
        if (LooksLikeEnhancedCode(piece)) return {};
    }
    if (softBreaks) {
        for (size_t k = 0; k + 1 < pieces.size(); ++k) pieces[k] += "=";
    }
    const std::string before = NoBlanks(in.ConsumeRandomLengthString(40));
    const std::string after = NoBlanks(in.ConsumeRandomLengthString(40));
    const std::string code = std::to_string(in.ConsumeIntegralInRange<int>(400, 599));
    auto enhanced = [&](bool first) {
        // Each line's enhanced code: the same as the first, another, or none.
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return std::string("5.7.8 ");
        case 1:
            return EnhancedCode(in) + " ";
        default:
            return first ? std::string("5.7.8 ") : std::string();
        }
    };
    std::string text;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // the reply's lines as they arrive
        for (size_t k = 0; k < pieces.size(); ++k) {
            const bool last = k + 1 == pieces.size();
            text += code + (last ? " " : "-") + enhanced(k == 0);
            if (k == 0) text += before + " : ";
            text += pieces[k];
            if (last) text += " : " + after;
            text += "\r\n";
        }
        break;
    case 1:  // the description the mail layer makes of them
        text = code + " " + enhanced(true) + before + " : ";
        for (size_t k = 0; k < pieces.size(); ++k) text += (k ? " " + enhanced(false) : std::string()) + pieces[k];
        text += " : " + after;
        break;
    case 2:  // a token endpoint's refusal, its description's lines joined by blanks
        text = "The OAuth token endpoint refused the sign-in: invalid_client: " + before + " : ";
        for (size_t k = 0; k < pieces.size(); ++k) text += (k ? " " : "") + pieces[k];
        text += " : " + after + " (HTTP 401)";
        break;
    default: {  // a provider's or an API's words whose lines each carry a reply's frame ("550 5.7.1 "),
                // joined as the token client and the mail APIs join them
        std::string lines;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const bool last = k + 1 == pieces.size();
            lines += code + (last || in.ConsumeBool() ? " " : "-") + enhanced(k == 0);
            if (k == 0) lines += before + " : ";
            lines += pieces[k];
            if (last) lines += " : " + after;
            lines += in.ConsumeBool() ? "\r\n" : "\n";
        }
        text = "The OAuth token endpoint refused the sign-in: invalid_client: " + JoinFramedLines(lines) + " (HTTP 400)";
        break;
    }
    }
    return text;
}

void CheckEmbeddedSecret(FuzzedDataProvider& in) {
    const std::string secret = NoBlanks(in.ConsumeRandomLengthString(80));
    if (secret.empty()) return;
    // A piece of 8 bytes or more, or the whole of a shorter secret.
    size_t length = secret.size();
    size_t start = 0;
    if (secret.size() > kSecretPieceBytes) {
        length = in.ConsumeIntegralInRange<size_t>(kSecretPieceBytes, secret.size());
        start = in.ConsumeIntegralInRange<size_t>(0, secret.size() - length);
    }
    // Bytes around the piece before it is encoded (a sign-in string's user name, an alignment).
    const std::string around = NoBlanks(in.ConsumeRandomLengthString(8));
    const size_t split = in.ConsumeIntegralInRange<size_t>(0, around.size());
    std::string encoded = around.substr(0, split) + secret.substr(start, length) + around.substr(split);
    const int layers = in.ConsumeIntegralInRange<int>(1, 3);
    bool quotedPrintable = false;
    for (int k = 0; k < layers; ++k) encoded = Encoded(in, encoded, &quotedPrintable);
    const std::string message = Message(in, encoded, quotedPrintable && in.ConsumeBool());
    if (message.empty()) return;
    std::vector<std::string> secrets = {secret};
    if (in.ConsumeBool()) secrets.push_back(in.ConsumeRandomLengthString(30));
    Require(WithholdSecrets(message, secrets) == kWithheldReply);
}

// Whatever the text: when it comes out as it is, it shows the secret in none of the forms the
// end-to-end tests look for.
void CheckAnyText(FuzzedDataProvider& in) {
    const std::string secret = in.ConsumeRandomLengthString(40);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const std::string out = WithholdSecrets(text, {secret});
    Require(out == text || out == kWithheldReply);
    if (out == text && !secret.empty()) Require(!kestrova::test::ShowsSecret(out, secret));
}

void CheckLineFilter(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    const std::wstring out = FilterLineText(text);
    Require(out.size() == text.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned long c = static_cast<unsigned long>(out[i]);
        Require(c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0x2028 && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069));
        Require(out[i] == text[i] || out[i] == kControlStandIn);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckLineFilter(data, size);
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) {
        CheckEmbeddedSecret(in);
    } else {
        CheckAnyText(in);
    }
    return 0;
}
