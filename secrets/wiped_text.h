// A copy of a secret in 8-bit form (a password, a token, a form field holding one), wiped when it
// goes.
#pragma once

#include <windows.h>

#include <string>

namespace kestrova {

struct WipedText {
    std::string text;
    ~WipedText() { SecureZeroMemory(text.data(), text.size()); }
};

}  // namespace kestrova
