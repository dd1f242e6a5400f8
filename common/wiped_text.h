// The one owner of a secret held in memory (a password, a token, a form field or a request's header
// holding one), 8-bit or wide: wiped when it goes. Wipe is the same for a string that must stay a
// plain string (a field of plain data, a libcurl answer's body).
#pragma once

#include <windows.h>

#include <string>

namespace kestrova {

inline void Wipe(std::string& text) {
    SecureZeroMemory(text.data(), text.size());
    text.clear();
}
inline void Wipe(std::wstring& text) {
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

template <class Text>
struct Wiped {
    Text text;
    ~Wiped() { Wipe(text); }
};
using WipedText = Wiped<std::string>;
using WipedWideText = Wiped<std::wstring>;

}  // namespace kestrova
