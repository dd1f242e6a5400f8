#include "withhold_secrets.h"

#include "base64.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <utility>

namespace kestrova {

namespace {

// How deep one form may sit inside another (base64 inside percent-encoding inside JSON...), and how
// many bytes of decoded forms one text may give rise to. Real replies are a few hundred bytes and
// their forms a few times that; only a text built to multiply runs into the bound.
constexpr int kDepth = 3;
constexpr size_t kMaxFormBytes = 32 * 1024 * 1024;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Both alphabets at once: base64's "+/" and base64url's "-_".
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// A code point as UTF-8; a lone surrogate as its three bytes, as careless encoders write it.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The value of `digits` hex digits at `at`, or -1.
long HexAt(const std::string& t, size_t at, size_t digits) {
    if (at + digits > t.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < digits; ++k) {
        int d = HexValue(t[at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Every piece of kSecretPieceBytes of every secret, and the secrets too short for one.
class SecretPieces {
public:
    explicit SecretPieces(const std::vector<std::string>& secrets) {
        for (const std::string& secret : secrets) {
            Add(secret);
            // A reply split over lines is also searched without its white space; so is the secret.
            std::string compact;
            for (char c : secret) {
                if (!IsSpace(c)) compact += c;
            }
            if (compact != secret) Add(compact);
            volatile char* c = compact.data();
            for (size_t i = 0; i < compact.size(); ++i) c[i] = 0;
        }
        std::sort(pieces_.begin(), pieces_.end());
    }

    SecretPieces(const SecretPieces&) = delete;
    SecretPieces& operator=(const SecretPieces&) = delete;
    // The pieces are the secrets themselves: wiped when they go.
    ~SecretPieces() {
        volatile std::uint64_t* key = pieces_.data();
        for (size_t i = 0; i < pieces_.size(); ++i) key[i] = 0;
        for (std::string& secret : whole_) {
            volatile char* c = secret.data();
            for (size_t i = 0; i < secret.size(); ++i) c[i] = 0;
        }
    }

    bool Empty() const { return pieces_.empty() && whole_.empty(); }

    bool In(const std::string& text) const {
        for (const std::string& secret : whole_) {
            if (text.find(secret) != std::string::npos) return true;
        }
        if (pieces_.empty()) return false;
        for (size_t i = 0; i + kSecretPieceBytes <= text.size(); ++i) {
            if (std::binary_search(pieces_.begin(), pieces_.end(), Key(text, i))) return true;
        }
        return false;
    }

private:
    static std::uint64_t Key(const std::string& text, size_t at) {
        static_assert(kSecretPieceBytes == sizeof(std::uint64_t), "a piece is one 64-bit key");
        std::uint64_t key;
        std::memcpy(&key, text.data() + at, sizeof(key));
        return key;
    }

    void Add(const std::string& secret) {
        if (secret.empty()) return;
        if (secret.size() < kSecretPieceBytes) {
            whole_.push_back(secret);
            return;
        }
        for (size_t i = 0; i + kSecretPieceBytes <= secret.size(); ++i) pieces_.push_back(Key(secret, i));
    }

    std::vector<std::uint64_t> pieces_;
    std::vector<std::string> whole_;
};

// %XX in any case; with plusIsBlank also '+' as a blank, as form fields write it.
std::string PercentDecoded(const std::string& t, bool plusIsBlank) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        long byte = t[i] == '%' ? HexAt(t, i + 1, 2) : -1;
        if (byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
        } else {
            out += plusIsBlank && t[i] == '+' ? ' ' : t[i];
        }
    }
    return out;
}

// The secret as a form encodes it: letters, digits and "-._~" as they are, every other byte as %XX
// (upper or lower case hex). Searched for as it stands, because decoding the text cannot find it
// where a '%' just before it makes an escape of the secret's own first characters ("%12%01" holds
// "12%01").
std::string PercentEncoded(const std::string& secret, bool lowerHex) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    const char* hex = lowerHex ? kLower : kUpper;
    std::string out;
    for (unsigned char c : secret) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// =XX, and soft line breaks left out.
std::string QuotedPrintableDecoded(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '=') {
            if (t.compare(i + 1, 2, "\r\n") == 0) {
                i += 2;
                continue;
            }
            if (t.compare(i + 1, 1, "\n") == 0) {
                i += 1;
                continue;
            }
            long byte = HexAt(t, i + 1, 2);
            if (byte >= 0) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        out += t[i];
    }
    return out;
}

// JSON's escapes, with surrogate pairs joined, and C's \xNN.
std::string Unescaped(const std::string& t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\' || i + 1 == t.size()) {
            out += t[i];
            continue;
        }
        const char e = t[i + 1];
        if (e == 'u') {
            long cp = HexAt(t, i + 2, 4);
            if (cp < 0) {
                out += t[i];
                continue;
            }
            i += 5;
            if (cp >= 0xD800 && cp <= 0xDBFF && t.compare(i + 1, 2, "\\u") == 0) {
                long low = HexAt(t, i + 3, 4);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            AppendUtf8(out, static_cast<std::uint32_t>(cp));
        } else if (e == 'x') {
            long byte = HexAt(t, i + 2, 2);
            if (byte < 0) {
                out += t[i];
                continue;
            }
            out += static_cast<char>(byte);
            i += 3;
        } else {
            static const char kFrom[] = "nrtbfv0";
            static const char kTo[] = "\n\r\t\b\f\v";
            const char* simple = std::strchr(kFrom, e);
            if (e != '\0' && simple) {
                out += simple - kFrom < 6 ? kTo[simple - kFrom] : '\0';
            } else {
                out += e;  // \/ \\ \" \' and any other escaped character stand for themselves
            }
            ++i;
        }
    }
    return out;
}

// HTML character references: numeric ones (the ';' may be missing) and the names of ASCII
// punctuation.
std::string HtmlDecoded(const std::string& t) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"amp", "&"},     {"AMP", "&"},    {"lt", "<"},     {"LT", "<"},     {"gt", ">"},     {"GT", ">"},
        {"quot", "\""},   {"QUOT", "\""},  {"apos", "'"},   {"nbsp", "\xC2\xA0"}, {"excl", "!"}, {"num", "#"},
        {"dollar", "$"},  {"percnt", "%"}, {"lpar", "("},   {"rpar", ")"},   {"ast", "*"},    {"midast", "*"},
        {"plus", "+"},    {"comma", ","},  {"period", "."}, {"sol", "/"},    {"colon", ":"},  {"semi", ";"},
        {"equals", "="},  {"quest", "?"},  {"commat", "@"}, {"lsqb", "["},   {"lbrack", "["}, {"bsol", "\\"},
        {"rsqb", "]"},    {"rbrack", "]"}, {"Hat", "^"},    {"lowbar", "_"}, {"UnderBar", "_"}, {"grave", "`"},
        {"DiacriticalGrave", "`"}, {"lcub", "{"}, {"lbrace", "{"}, {"verbar", "|"}, {"vert", "|"},
        {"VerticalLine", "|"}, {"rcub", "}"}, {"rbrace", "}"}, {"Tab", "\t"}, {"NewLine", "\n"},
    };
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '&') {
            out += t[i];
            continue;
        }
        if (t.compare(i + 1, 1, "#") == 0) {
            const bool hex = i + 2 < t.size() && (t[i + 2] == 'x' || t[i + 2] == 'X');
            size_t at = i + (hex ? 3 : 2);
            std::uint32_t cp = 0;
            size_t digits = 0;
            for (; at < t.size() && digits < 8; ++at, ++digits) {
                int d = hex ? HexValue(t[at]) : (IsDigit(t[at]) ? t[at] - '0' : -1);
                if (d < 0) break;
                cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            }
            if (digits > 0 && cp <= 0x10FFFF) {
                AppendUtf8(out, cp);
                i = at < t.size() && t[at] == ';' ? at : at - 1;
                continue;
            }
        } else {
            size_t semi = t.find(';', i + 1);
            if (semi != std::string::npos && semi - i <= 17) {
                const std::string name = t.substr(i + 1, semi - i - 1);
                bool found = false;
                for (const auto& [entity, text] : kNames) {
                    if (name == entity) {
                        out += text;
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i = semi;
                    continue;
                }
            }
        }
        out += t[i];
    }
    return out;
}

// A quoted-printable soft break: the '=' that ends a line's text, which the reader drops with the
// line break. In a reply joined into one line it is the '=' before a blank.
void DropSoftBreak(std::string& out) {
    if (!out.empty() && out.back() == '=') out.pop_back();
}

std::string WithoutSpace(const std::string& t, bool dropSoftBreaks = false) {
    std::string out;
    bool afterText = false;  // a soft break goes once, where the text ends, however long the gap
    for (char c : t) {
        if (!IsSpace(c)) {
            out += c;
        } else if (dropSoftBreaks && afterText) {
            DropSoftBreak(out);
        }
        afterText = !IsSpace(c);
    }
    return out;
}

// "5.7.8": a class digit, then a subject and a detail of one to three digits each.
bool IsEnhancedCode(const std::string& t, size_t begin, size_t end) {
    size_t i = begin;
    if (i >= end || !IsDigit(t[i])) return false;
    ++i;
    for (int part = 0; part < 2; ++part) {
        if (i >= end || t[i] != '.') return false;
        size_t digits = 0;
        for (++i; i < end && IsDigit(t[i]); ++i) ++digits;
        if (digits < 1 || digits > 3) return false;
    }
    return i == end;
}

// The text of a reply as one run: white space left out, and the frame of each line too (the reply
// code at its start, and every enhanced status code standing as a word of its own), so that what
// a server split over lines stands together again whatever codes it put between the pieces. With
// dropSoftBreaks, a quoted-printable soft break at the end of a line's text or word goes too.
std::string WithoutReplyFrame(const std::string& t, bool dropSoftBreaks = false) {
    std::string out;
    bool lineStart = true;
    bool afterText = false;  // a soft break goes once, where a word ends, however long the gap
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = t[i];
        if (IsSpace(c)) {
            if (dropSoftBreaks && afterText) DropSoftBreak(out);
            afterText = false;
            if (c == '\r' || c == '\n') lineStart = true;
            ++i;
            continue;
        }
        if (lineStart) {
            lineStart = false;
            if (i + 3 <= t.size() && IsDigit(t[i]) && IsDigit(t[i + 1]) && IsDigit(t[i + 2]) &&
                (i + 3 == t.size() || t[i + 3] == '-' || IsSpace(t[i + 3]))) {
                i += i + 3 < t.size() && t[i + 3] == '-' ? 4 : 3;
                continue;
            }
        }
        size_t end = i;
        while (end < t.size() && !IsSpace(t[end])) ++end;
        if (!IsEnhancedCode(t, i, end)) {
            out.append(t, i, end - i);
            afterText = true;
        }
        i = end;
    }
    return out;
}

// Calls decode(begin, end) for each run of characters that digit(c) takes (answers 0 or more for).
template <typename Digit, typename Decode>
void ForEachRun(const std::string& t, Digit digit, Decode decode) {
    for (size_t i = 0; i < t.size();) {
        if (digit(t[i]) < 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < t.size() && digit(t[end]) >= 0) ++end;
        decode(i, end);
        i = end;
    }
}

// Each run of base64 characters decoded from each of the four positions a group can start at;
// the runs of one position joined with NULs into one form.
void AddBase64Forms(const std::string& t, std::vector<std::string>& forms) {
    std::string decoded[4];
    ForEachRun(t, Base64Value, [&](size_t i, size_t end) {
        for (size_t shift = 0; shift < 4 && i + shift + 2 <= end; ++shift) {
            std::string& out = decoded[shift];
            unsigned bits = 0;
            int count = 0;
            for (size_t k = i + shift; k < end; ++k) {
                bits = (bits << 6) | static_cast<unsigned>(Base64Value(t[k]));
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    out += static_cast<char>((bits >> count) & 0xFF);
                }
            }
            out += '\0';
        }
    });
    for (std::string& form : decoded) forms.push_back(std::move(form));
}

// Each run of hex digits decoded from either position.
void AddHexForms(const std::string& t, std::vector<std::string>& forms) {
    std::string decoded[2];
    ForEachRun(t, HexValue, [&](size_t i, size_t end) {
        for (size_t shift = 0; shift < 2 && i + shift + 2 <= end; ++shift) {
            for (size_t k = i + shift; k + 2 <= end; k += 2) {
                decoded[shift] += static_cast<char>(HexValue(t[k]) * 16 + HexValue(t[k + 1]));
            }
            decoded[shift] += '\0';
        }
    });
    for (std::string& form : decoded) forms.push_back(std::move(form));
}

// Every form one decoding step makes of the text (some may equal it).
std::vector<std::string> DecodedForms(const std::string& t) {
    std::vector<std::string> forms;
    if (t.find('%') != std::string::npos || t.find('+') != std::string::npos) {
        forms.push_back(PercentDecoded(t, false));
        forms.push_back(PercentDecoded(t, true));
    }
    if (t.find('=') != std::string::npos) forms.push_back(QuotedPrintableDecoded(t));
    if (t.find('\\') != std::string::npos) forms.push_back(Unescaped(t));
    if (t.find('&') != std::string::npos) forms.push_back(HtmlDecoded(t));
    forms.push_back(WithoutSpace(t));
    forms.push_back(WithoutReplyFrame(t));
    AddBase64Forms(t, forms);
    AddHexForms(t, forms);
    return forms;
}

}  // namespace

bool HoldsSecret(const std::string& text, const std::vector<std::string>& secrets) {
    const SecretPieces pieces(secrets);
    if (pieces.Empty()) return false;
    if (pieces.In(text)) return true;
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (bool lowerHex : {false, true}) {
            if (text.find(PercentEncoded(secret, lowerHex)) != std::string::npos) return true;
        }
    }
    // The reply's lines joined again (white space, codes and soft breaks left out) stand beside the
    // text itself before any decoding: the join is no decoding step of its own.
    std::unordered_set<size_t> seen{std::hash<std::string>()(text)};
    std::vector<std::string> level{text};
    for (bool dropSoftBreaks : {false, true}) {
        for (std::string joined : {WithoutSpace(text, dropSoftBreaks), WithoutReplyFrame(text, dropSoftBreaks)}) {
            if (!seen.insert(std::hash<std::string>()(joined)).second) continue;
            if (pieces.In(joined)) return true;
            level.push_back(std::move(joined));
        }
    }
    size_t budget = kMaxFormBytes;
    for (int depth = 0; depth < kDepth && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const std::string& form : level) {
            for (std::string& decoded : DecodedForms(form)) {
                if (decoded.empty() || !seen.insert(std::hash<std::string>()(decoded)).second) continue;
                if (pieces.In(decoded)) return true;
                // Too many forms to search them all: the text is not shown rather than half searched.
                if (decoded.size() > budget) return true;
                budget -= decoded.size();
                if (depth + 1 < kDepth) next.push_back(std::move(decoded));
            }
        }
        level = std::move(next);
    }
    return false;
}

std::string WithholdSecrets(const std::string& text, const std::vector<std::string>& secrets) {
    return HoldsSecret(text, secrets) ? kWithheldReply : text;
}

std::vector<std::string> SignInStrings(const std::string& user, const std::string& password,
                                       const std::string& accessToken) {
    std::vector<std::string> strings;
    if (!password.empty()) {
        strings.push_back(Base64(std::string(1, '\0') + user + std::string(1, '\0') + password));
        strings.push_back(Base64(password));
    }
    if (!accessToken.empty()) {
        strings.push_back(Base64("user=" + user + "\x01" + "auth=Bearer " + accessToken + "\x01\x01"));
    }
    return strings;
}

}  // namespace kestrova
