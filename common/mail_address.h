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

}  // namespace kestrova
