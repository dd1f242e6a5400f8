#include "text.h"

#include <cwctype>

#include <windows.h>

#include <vector>

namespace kestrova {

namespace {
std::string Narrow(UINT codePage, const std::wstring& text) {
    // The system call rejects a length of 0, so empty text is answered here.
    if (text.empty()) return {};
    int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Widen(UINT codePage, const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}
}  // namespace

std::string Utf8FromWide(const std::wstring& text) { return Narrow(CP_UTF8, text); }
// Characters the ANSI code page lacks are replaced without an error, so a round trip can lose
// text.
std::string AnsiFromWide(const std::wstring& text) { return Narrow(CP_ACP, text); }

std::wstring WideFromUtf8(const std::string& text) { return Widen(CP_UTF8, text); }
std::wstring WideFromAnsi(const std::string& text) { return Widen(CP_ACP, text); }

std::wstring OwnProgramPath() {
    // The path may be longer than MAX_PATH: grow until it fits.
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A cut-off path returns the full buffer size: with 260 characters of room, 259 fits,
        // while 260 means another round with 520.
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramBaseName() {
    std::wstring full = OwnProgramPath();
    size_t slash = full.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? full : full.substr(slash + 1);
    size_t dot = name.find_last_of(L'.');
    // Only the last extension goes: "a.b.exe" gives "a.b".
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace kestrova
