#include "mail_format.h"

#include "base64.h"

#include <cctype>
#include <cstdio>
#include <cstring>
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

std::string EncodeHeaderText(const std::string& utf8) {
    // Text that looks like an encoded word would be decoded by the reader, so it is encoded too.
    if (IsPrintableAscii(utf8) && utf8.size() <= 900 && utf8.find("=?") == std::string::npos) return utf8;
    return EncodedWords(utf8);
}

namespace {

// Text that looks like an encoded word would be decoded by some readers, so it is encoded too.
bool NeedsRfc2231(const std::string& utf8) {
    return !IsPrintableAscii(utf8) || utf8.find_first_of("\"\\") != std::string::npos ||
           utf8.find("=?") != std::string::npos;
}

// RFC 2231's attribute-char: what may stand unencoded in an extended parameter value.
bool IsAttributeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$&+-.^_`|~", c) != nullptr && c != '\0';
}

// The value's bytes, attribute-chars as they are and every other byte as %XX, cut into sections of
// at most maxChars. A cut falls only between characters: readers decode each section on its own.
std::vector<std::string> PercentSections(const std::string& utf8, size_t maxChars) {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> sections(1);
    size_t i = 0;
    while (i < utf8.size()) {
        std::string piece;
        do {
            unsigned char c = utf8[i++];
            piece += IsAttributeChar(c) ? std::string(1, static_cast<char>(c)) : std::string{'%', kHex[c >> 4], kHex[c & 15]};
        } while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80);
        if (!sections.back().empty() && sections.back().size() + piece.size() > maxChars) sections.emplace_back();
        sections.back() += piece;
    }
    return sections;
}

// Lines of the Content-Disposition stay within 78 characters: 56 characters of value leave room
// for " filename*0*=UTF-8''" and the ";" after it.
constexpr size_t kSectionChars = 56;
constexpr size_t kMaxHeaderLine = 78;

}  // namespace

std::string AsciiFallbackName(const std::string& utf8Name) {
    std::string out;
    for (unsigned char c : utf8Name) {
        if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        bool plain = c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
        // Nor may it look like the start of an encoded word.
        if (c == '?' && !out.empty() && out.back() == '=') out.back() = '_';
        out += plain ? static_cast<char>(c) : '_';
    }
    return out;
}

AttachmentNaming NameAttachment(const std::string& utf8Name) {
    if (!NeedsRfc2231(utf8Name)) {
        return {"name=\"" + utf8Name + "\"", "attachment; filename=\"" + utf8Name + "\""};
    }
    AttachmentNaming naming;
    naming.contentTypeParameter = "name=\"" + AsciiFallbackName(utf8Name) + "\"";
    std::vector<std::string> sections = PercentSections(utf8Name, kSectionChars);
    if (sections.size() == 1) {
        const std::string oneLine = "attachment; filename*=UTF-8''" + sections[0];
        const bool fits = std::strlen("Content-Disposition: ") + oneLine.size() <= kMaxHeaderLine;
        naming.disposition = fits ? oneLine : "attachment;\r\n filename*=UTF-8''" + sections[0];
        return naming;
    }
    naming.disposition = "attachment";
    for (size_t i = 0; i < sections.size(); ++i) {
        naming.disposition += ";\r\n filename*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") + sections[i];
    }
    return naming;
}

std::string EncodeQuotedPrintable(const std::string& crlfText) {
    static const char kHex[] = "0123456789ABCDEF";
    constexpr size_t kMaxLine = 76;  // including the '=' of a soft break
    std::string out;
    out.reserve(crlfText.size() + crlfText.size() / 8);
    size_t lineLength = 0;
    auto startsFrom = [&](size_t at) { return crlfText.compare(at, 5, "From ") == 0; };
    size_t i = 0;
    while (i < crlfText.size()) {
        if (crlfText.compare(i, 2, "\r\n") == 0) {
            out += "\r\n";
            lineLength = 0;
            i += 2;
            continue;
        }
        unsigned char c = crlfText[i];
        bool endOfLine = i + 1 == crlfText.size() || crlfText.compare(i + 1, 2, "\r\n") == 0;
        // Blanks stay only where no line end follows: trailing white space is lost on the way.
        bool literal = (c >= 0x21 && c <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !endOfLine);
        if (lineLength == 0 && startsFrom(i)) literal = false;
        std::string piece = literal ? std::string(1, static_cast<char>(c))
                                    : std::string{'=', kHex[c >> 4], kHex[c & 15]};
        // The last piece of a line may use the 76th column; any other leaves room for the '='.
        size_t room = endOfLine ? kMaxLine : kMaxLine - 1;
        if (lineLength + piece.size() > room) {
            out += "=\r\n";
            lineLength = 0;
            if (startsFrom(i)) piece = "=46";
        }
        out += piece;
        lineLength += piece.size();
        ++i;
    }
    return out;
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

std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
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

const char* DayName(int weekday) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return kDays[((weekday % 7) + 7) % 7];
}

const char* MonthName(int month) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return kMonths[(((month - 1) % 12) + 12) % 12];
}

std::string MailDate(int year, int month, int day, int weekday, int hour, int minute, int second) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d +0000", DayName(weekday), day,
                  MonthName(month), year, hour, minute, second);
    return text;
}

}  // namespace kestrova
