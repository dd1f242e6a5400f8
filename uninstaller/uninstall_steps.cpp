#include "uninstall_steps.h"

#include "handles.h"
#include "settings.h"

#include <cstdio>
#include <cwchar>
#include <optional>
#include <vector>

// Deletes the key behind a handle. The system's RegDeleteKey names the key by path, and opening a
// registry link by path opens the key it points to; a link opened as itself (REG_OPTION_OPEN_LINK)
// can only be deleted through its handle.
extern "C" LONG NTAPI NtDeleteKey(HANDLE key);

namespace kestrova {

namespace {

// What the walk needs on each key below the settings key: read it, delete its values, delete it.
constexpr REGSAM kSubkeyAccess = KEY_READ | KEY_SET_VALUE | DELETE;

// The names of a key's values, taken before any is deleted: deleting while enumerating shifts the
// numbers, and a value that cannot be deleted must not come round again.
std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    std::vector<wchar_t> name(16384);  // the longest value name the registry allows, and a NUL
    for (DWORD index = 0;; ++index) {
        DWORD chars = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key, index, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), chars);
    }
    return names;
}

// The names of a key's subkeys, likewise taken once. A name that does not fit the name buffer is
// counted in `unnamed`: that subkey cannot be reached.
std::vector<std::wstring> SubkeyNames(HKEY key, bool& unnamed) {
    std::vector<std::wstring> names;
    wchar_t name[kSubkeyNameChars];
    for (DWORD index = 0;; ++index) {
        DWORD chars = kSubkeyNameChars;
        const LONG result = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) {
            unnamed = true;
            continue;
        }
        if (result != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

// Opens a key to empty it. When it cannot be opened, says so on standard output and returns what
// that means for the key: done when it is not there ("Key not found."), failed otherwise.
std::optional<bool> OpenToEmpty(HKEY parent, const wchar_t* name, DWORD options, REGSAM access, unique_hkey& key) {
    const LONG opened = RegOpenKeyExW(parent, name, options, access, key.put());
    if (opened == ERROR_SUCCESS) return std::nullopt;
    const bool missing = opened == ERROR_FILE_NOT_FOUND;
    PrintLine(missing ? "Key not found.\n" : "Error opening key.\n");
    return missing;
}

bool DeleteSubkey(HKEY parent, const std::wstring& name, KeyPathBuffer& path);

// Deletes the values of the opened key and, depth first, its subkeys, as far as the path buffer
// reaches; path holds the key's own path on entry and on return. True when nothing is left below
// the key.
bool EmptyKey(HKEY key, KeyPathBuffer& path) {
    for (const std::wstring& value : ValueNames(key)) RegDeleteValueW(key, value.c_str());

    bool unnamed = false;
    const std::vector<std::wstring> subkeys = SubkeyNames(key, unnamed);
    if (subkeys.empty()) return !unnamed;

    size_t branch = std::wcslen(path);
    if (branch == 0 || path[branch - 1] != L'\\') {
        // A path that already fills the buffer has no room for a subkey: its subkeys stay.
        if (branch + 2 > kKeyPathChars) return false;
        path[branch++] = L'\\';
        path[branch] = L'\0';
    }
    bool emptied = !unnamed;
    for (const std::wstring& name : subkeys) {
        // A subkey whose path would not fit cannot be reached: it stays, and so does this key.
        if (branch + name.size() + 1 > kKeyPathChars) {
            emptied = false;
            continue;
        }
        std::wmemcpy(path + branch, name.c_str(), name.size() + 1);
        if (!DeleteSubkey(key, name, path)) emptied = false;
    }
    path[branch - 1] = L'\0';
    return emptied;
}

// Deletes the subkey `name` of the opened key `parent` with everything below it; path holds the
// subkey's path. The subkey is opened as itself: a link is emptied and deleted as the link it is,
// never followed to the key it names.
bool DeleteSubkey(HKEY parent, const std::wstring& name, KeyPathBuffer& path) {
    unique_hkey key;
    if (auto settled = OpenToEmpty(parent, name.c_str(), REG_OPTION_OPEN_LINK, kSubkeyAccess, key)) return *settled;
    EmptyKey(key.get(), path);
    return NtDeleteKey(key.get()) == 0;
}

// The path the system resolves an open file to, as GetFinalPathNameByHandleW gives it; empty when
// it cannot tell.
std::wstring FinalPath(HANDLE file) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD chars = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
        if (chars == 0) return std::wstring();
        if (chars < path.size()) return std::wstring(path.data(), chars);
        path.resize(chars);
    }
}

// Deletes the entry at path, itself: a file, or a junction or symbolic link (to a file or a folder)
// as the link, never what it points to. expected is where the entry lies once the held folder's
// own path is resolved; an entry that the system resolves anywhere else was reached through a link
// it did not report as one, and stays. A folder that took the entry's place meanwhile stays too.
void DeleteEntryAsItself(const std::wstring& path, const std::wstring& expected) {
    unique_hfile entry(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry.get(), &info)) return;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    const std::wstring resolved = FinalPath(entry.get());
    if (CompareStringOrdinal(resolved.c_str(), static_cast<int>(resolved.size()), expected.c_str(),
                             static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL)
        return;
    // Through the handle, so what is deleted is what was just looked at.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof(disposition));
}

}  // namespace

void PrintLine(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

std::wstring ReadSettingText(const wchar_t* name) {
    return ReadSettingUpTo(name, kValueBytesOffered).value_or(std::wstring());
}

FolderEmptying DeleteFilesInFolder(const std::wstring& folder, const wchar_t* pattern) {
    std::wstring self = folder;
    if (self.size() > 3 && self.back() == L'\\') self.pop_back();
    // The folder is opened as itself, never through a link, and held without FILE_SHARE_DELETE
    // until the end: it cannot be renamed and replaced by a link while its entries are deleted.
    unique_hfile held(CreateFileW(self.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) return FolderEmptying::missing;
    BY_HANDLE_FILE_INFORMATION opened;
    if (!GetFileInformationByHandle(held.get(), &opened)) return FolderEmptying::missing;
    // Wine opens the target of a link whatever the flags say, but names the link one by its path.
    const DWORD named = GetFileAttributesW(self.c_str());
    if ((opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT)))
        return FolderEmptying::link;
    if (!(opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderEmptying::missing;
    const std::wstring heldPath = FinalPath(held.get());
    if (heldPath.empty()) return FolderEmptying::missing;

    WIN32_FIND_DATAW entry;
    unique_hfind search(FindFirstFileW((folder + pattern).c_str(), &entry));
    if (!search) return FolderEmptying::done;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const bool isLink = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !isLink) continue;
        DeleteEntryAsItself(folder + name, heldPath + L"\\" + name);
    } while (FindNextFileW(search.get(), &entry));
    return FolderEmptying::done;
}

bool DeleteKeyTree(HKEY root, KeyPathBuffer& path) {
    if (RegDeleteKeyExW(root, path, kSettingsView, 0) == ERROR_SUCCESS) return true;

    unique_hkey key;
    if (auto settled = OpenToEmpty(root, path, 0, KEY_READ | KEY_SET_VALUE | kSettingsView, key)) return *settled;
    EmptyKey(key.get(), path);
    key.reset();
    return RegDeleteKeyExW(root, path, kSettingsView, 0) == ERROR_SUCCESS;
}

}  // namespace kestrova
