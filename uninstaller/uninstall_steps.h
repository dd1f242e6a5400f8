// The uninstaller's own steps on the settings store and the print folder. Each one reports by
// return value or to standard output; none of them stops the uninstall sequence.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace kestrova {

// The most data a value read by ReadSettingText may hold: the room of the uninstaller's value
// buffer (1,024 code units) as it was offered to the registry, 1,023 bytes. Longer values are
// treated as unreadable.
inline constexpr DWORD kValueBytesOffered = 1023;

// The key path buffer that DeleteKeyTree extends and shortens in place, and the room for one
// subkey name, both terminator included.
inline constexpr size_t kKeyPathChars = 520;
inline constexpr DWORD kSubkeyNameChars = 260;
using KeyPathBuffer = wchar_t[kKeyPathChars];

// A diagnostic line on standard output, written at once: the program may end while the worker is
// still running.
void PrintLine(const char* text);

// Text of a settings value up to its first NUL or the end of its data. Empty when the key cannot
// be opened or the value is missing, larger than kValueBytesOffered or otherwise unreadable.
std::wstring ReadSettingText(const wchar_t* name);

// What DeleteFilesInFolder found at the folder's path.
enum class FolderEmptying {
    done,     // a folder: what could be deleted in it is gone
    missing,  // nothing there, or nothing that can be opened as a folder: nothing deleted
    link,     // a junction or a symbolic link: nothing deleted through it
};

// Deletes the files that a search for folder + pattern yields (folder ends in a backslash), in the
// order yielded. The uninstaller runs with an administrator's rights and the print folder is one
// that users write into, so nothing here ever acts outside the folder: a folder that is itself a
// junction or a symbolic link is left alone, a link inside it is deleted as the link and never
// followed, and an entry that the system reaches through a link it does not report as one (Wine's
// file links) is left as it is. Subfolders, with what they hold, and "." and ".." stay.
FolderEmptying DeleteFilesInFolder(const std::wstring& folder, const wchar_t* pattern);

// Deletes the key at path under root (32-bit view) with all its values and subkeys, deepest first.
// path is the one shared buffer of the whole walk; on return it holds the key's own path again,
// without a trailing backslash. A missing key writes "Key not found.\n" and counts as done; a key
// that cannot be opened writes "Error opening key.\n" and fails.
//
// Whatever the tree holds, the walk ends: each key's subkeys are taken once, and one that cannot
// be deleted (or whose path would not fit the buffer) stays while the walk goes on with the
// others; the keys above it stay too, and the result is failure. Every value of every key the walk
// reaches is deleted all the same, so no secret outlives an uninstall that leaves a branch behind.
// A registry link below the key is deleted as a link and never followed to the key it names.
bool DeleteKeyTree(HKEY root, KeyPathBuffer& path);

}  // namespace kestrova
