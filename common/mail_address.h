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

// Blanks and line ends around a pasted text, taken off.
inline std::wstring TrimmedText(const std::wstring& text) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace kestrova
