// The one rule for a fax number, the user's own (the installer) and a recipient's (the fax job
// prompt): exactly eleven characters, whichever they are. Digits, plus signs, spaces and letters
// all count alike, and nothing is trimmed.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

inline constexpr std::size_t kFaxNumberLength = 11;

// The mail domain of the fax gateway: a fax number, "@" and this domain make the recipient address.
inline constexpr const wchar_t* kFaxGatewayDomain = L"fax.kestrova.net";

inline bool IsValidFaxNumber(const std::wstring& number) { return number.size() == kFaxNumberLength; }

}  // namespace kestrova
