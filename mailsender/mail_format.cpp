#include "mail_format.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace kestrova {

namespace {

bool IsPrintableAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Splits UTF-8 text into pieces of at most maxBytes without cutting a character in two: an encoded
// word must decode to whole characters on its own.
std::vector<std::string> SplitUtf8(const std::string& text, size_t maxBytes) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start + maxBytes;
        if (end >= text.size()) {
            end = text.size();
        } else {
            // Step back over continuation bytes (10xxxxxx) to the start of a character.
            size_t cut = end;
            while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            end = cut > start ? cut : end;  // not UTF-8 at all: cut where we are
        }
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// 39 bytes give 52 base64 characters, so "=?UTF-8?B?...?=" is 64 characters and even the first
// line ("Subject: " before it) stays under 76.
constexpr size_t kEncodedWordBytes = 39;

std::string EncodedWords(const std::string& utf8) {
    std::string out;
    for (const std::string& piece : SplitUtf8(utf8, kEncodedWordBytes)) {
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(piece) + "?=";
    }
    return out;
}

}  // namespace

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string EncodeHeaderText(const std::string& utf8) {
    // Text that looks like an encoded word would be decoded by the reader, so it is encoded too.
    if (IsPrintableAscii(utf8) && utf8.size() <= 900 && utf8.find("=?") == std::string::npos) return utf8;
    return EncodedWords(utf8);
}

std::string EncodeParameterValue(const std::string& utf8) {
    if (IsPrintableAscii(utf8) && utf8.find_first_of("\"\\") == std::string::npos &&
        utf8.find("=?") == std::string::npos) {
        return utf8;
    }
    return EncodedWords(utf8);
}

bool IsAcceptableAddress(const std::string& utf8) {
    if (utf8.empty()) return false;
    for (unsigned char c : utf8) {
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

bool IsAcceptableServerName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    std::string host = name;
    bool bracketed = host.front() == '[';
    if (bracketed) {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    bool ipv6 = host.find(':') != std::string::npos;
    if (bracketed && !ipv6) return false;
    for (unsigned char c : host) {
        bool ok = ipv6 ? (std::isxdigit(c) || c == ':' || c == '.')
                       : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_');
        if (!ok) return false;
    }
    return host.front() != '.' && host.front() != '-';
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ContentTypeFor(const std::string& fileName) {
    size_t dot = fileName.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "pdf") return "application/pdf";
    return "application/octet-stream";
}

std::string MailDate(int year, int month, int day, int weekday, int hour, int minute, int second) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[weekday % 7], day,
                  kMonths[(month + 11) % 12], year, hour, minute, second);
    return text;
}

}  // namespace kestrova
