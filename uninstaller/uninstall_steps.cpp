#include "uninstall_steps.h"

#include "handles.h"
#include "settings.h"

#include <cstdio>
#include <cwchar>

namespace kestrova {

namespace {

// Diagnostics go out at once: the program may end while the worker is still running.
void WriteLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

std::wstring ReadSettingText(const wchar_t* name) {
    return ReadSettingUpTo(name, kValueBytesOffered).value_or(std::wstring());
}

void DeleteFilesInFolder(const std::wstring& folder, const wchar_t* pattern) {
    WIN32_FIND_DATAW entry;
    unique_hfind search(FindFirstFileW((folder + pattern).c_str(), &entry));
    if (!search) return;
    do {
        DeleteFileW((folder + entry.cFileName).c_str());
    } while (FindNextFileW(search.get(), &entry));
}

bool DeleteKeyTree(HKEY root, KeyPathBuffer& path) {
    if (RegDeleteKeyExW(root, path, kSettingsView, 0) == ERROR_SUCCESS) return true;

    unique_hkey key;
    const LONG opened = RegOpenKeyExW(root, path, 0, KEY_READ | kSettingsView, key.put());
    if (opened == ERROR_FILE_NOT_FOUND) {
        WriteLine("Key not found.\n");
        return true;
    }
    if (opened != ERROR_SUCCESS) {
        WriteLine("Error opening key.\n");
        return false;
    }

    size_t branch = std::wcslen(path);
    if (branch == 0 || path[branch - 1] != L'\\') {
        // A path that already fills the buffer has no room for a subkey: its subkeys stay.
        if (branch + 2 > kKeyPathChars) return false;
        path[branch++] = L'\\';
        path[branch] = L'\0';
    }

    wchar_t name[kSubkeyNameChars];
    DWORD nameChars = kSubkeyNameChars;
    while (RegEnumKeyExW(key.get(), 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        // A subkey whose path would not fit cannot be reached. Cutting its name would only find
        // the same subkey again at number 0, so this branch ends here and the key above stays.
        if (branch + nameChars + 1 > kKeyPathChars) break;
        std::wmemcpy(path + branch, name, nameChars + 1);
        if (!DeleteKeyTree(root, path)) break;
        nameChars = kSubkeyNameChars;
    }

    path[branch - 1] = L'\0';
    key.reset();
    return RegDeleteKeyExW(root, path, kSettingsView, 0) == ERROR_SUCCESS;
}

}  // namespace kestrova
