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

// A number the gateway takes, shown in the empty field so that nobody has to learn the rule from
// "Enter valid Fax Number!!": the country code and the number, digits only.
inline constexpr const wchar_t* kFaxNumberExample = L"49301234567";
static_assert(std::char_traits<wchar_t>::length(L"49301234567") == kFaxNumberLength);

}  // namespace kestrova
