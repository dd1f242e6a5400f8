// The rule for an e-mail address that a person types or a provider names: "@" with something
// before it, and a "." after it; no blanks, controls or angle brackets.
#pragma once

#include <algorithm>
#include <string>

namespace kestrova {

inline bool LooksLikeAddress(const std::wstring& address) {
    const size_t at = address.find(L'@');
    if (at == 0 || at == std::wstring::npos || address.find(L'@', at + 1) != std::wstring::npos) return false;
    const size_t dot = address.find(L'.', at + 1);
    if (dot == std::wstring::npos || dot == at + 1 || dot + 1 >= address.size()) return false;
    return std::none_of(address.begin(), address.end(),
                        [](wchar_t c) { return c <= L' ' || c == 0x7F || c == L'<' || c == L'>'; });
}

// Where an address that has the right shape is too long for SMTP (RFC 5321, 4.5.3.1: a local part
// of at most 64 octets, a path of at most 256, so an address of at most 254), counted in the UTF-8
// octets it goes out as: the words that say which limit it breaks, or empty when it keeps both.
inline std::wstring AddressLengthProblem(const std::wstring& address) {
    auto octets = [](const std::wstring& text) {
        size_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c < 0x80) {
                n += 1;
            } else if (c < 0x800) {
                n += 2;
            } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                n += 4;
                ++i;
            } else {
                n += 3;
            }
        }
        return n;
    };
    const size_t at = address.rfind(L'@');
    const size_t local = octets(address.substr(0, at == std::wstring::npos ? address.size() : at));
    if (local > 64) {
        return L"the part before \"@\" is " + std::to_wstring(local) +
               L" octets long, and SMTP takes at most 64 there (RFC 5321).";
    }
    const size_t whole = octets(address);
    if (whole > 254) {
        return L"the address is " + std::to_wstring(whole) + L" octets long, and SMTP takes at most 254 (RFC 5321).";
    }
    return {};
}

// The first character of text that a person cannot see or cannot tell from a plain blank, and
// that a mail server takes as part of the address: Unicode's format characters (Cf: U+00AD, U+200B
// to U+200F, U+2060 to U+2064, U+FEFF, the bidirectional marks, the tags...), every space but
// U+0020 (Zs: U+00A0, U+2000 to U+200A, U+3000...), the line and paragraph separators and the C1
// controls. 0 when there is none. A copy from a web page or a document often brings one in.
inline char32_t InvisibleCharacterIn(const std::wstring& text) {
    static const struct {
        char32_t first, last;
    } kInvisible[] = {
        {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
        {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
        }
        for (const auto& range : kInvisible) {
            if (c >= range.first && c <= range.last) return c;
        }
    }
    return 0;
}

// The words for an address that holds such a character, after the field's label: empty when it
// holds none.
inline std::wstring InvisibleCharacterProblem(const std::wstring& address) {
    const char32_t c = InvisibleCharacterIn(address);
    if (c == 0) return {};
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring code;
    for (char32_t rest = c; rest != 0 || code.size() < 4; rest >>= 4) code.insert(code.begin(), kHex[rest & 15]);
    return L"the address holds an invisible or formatting character (U+" + code +
           L"), which would go out as part of it; type the address again without it.";
}

// Blanks and line ends around a pasted text, taken off.
inline std::wstring TrimmedText(const std::wstring& text) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace kestrova
