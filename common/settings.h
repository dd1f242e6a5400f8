// The settings store: the registry key SOFTWARE\Kestrova under HKEY_LOCAL_MACHINE, 32-bit view.
// It is the only channel between our programs and the job service. Every access opens the key,
// reads or writes one value and closes it again; nothing here ever creates the key.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrova {

inline constexpr const wchar_t* kSettingsKeyPath = L"SOFTWARE\\Kestrova";
// The job service and the 32-bit programs use the 32-bit view; the 64-bit test build asks for it
// explicitly so that both builds reach the same key.
inline constexpr REGSAM kSettingsView = KEY_WOW64_32KEY;

// Reads or stores one setting; the programs' logic takes them as parameters so tests can watch the
// reads and writes. The real ones are ReadSetting and WriteSetting.
using SettingReader = std::function<std::optional<std::wstring>(const wchar_t* name)>;
using SettingWriter = std::function<bool(const wchar_t* name, const std::wstring& text)>;

// Reads a value as text. Empty optional: the key could not be opened or the value is missing,
// which differs from a present, empty value. The text ends at the first NUL or at the end of the
// data; the stored type is not looked at.
std::optional<std::wstring> ReadSetting(const wchar_t* name);
// The same for a reader with a fixed room: a value with more than mostBytes of data reads as
// missing.
std::optional<std::wstring> ReadSettingUpTo(const wchar_t* name, DWORD mostBytes);

// The same from the key of the policies an administrator sets for Kestrova Fax,
// HKLM\SOFTWARE\Policies\Kestrova, where Group Policy's registry extension writes them: in the
// native (64-bit) view, which the 32-bit programs ask for explicitly (KEY_WOW64_64KEY), since
// whether WOW64 shares that key with the 32-bit view or redirects it is the system's business.
// Nothing here writes it. Which values a policy may set is the values' definition's (settings_values.h).
inline constexpr const wchar_t* kPolicyKeyPath = L"SOFTWARE\\Policies\\Kestrova";
std::optional<std::wstring> ReadPolicyValue(const wchar_t* name);

// Stores text as REG_SZ, exactly 2 * length bytes with no terminating NUL. True only when the
// key opened and the value was set; otherwise GetLastError() tells why.
bool WriteSetting(const wchar_t* name, const std::wstring& text);

// Removes a value, so that it reads as missing; a value that is missing already counts as removed.
// True only when the key opened and the value is gone; otherwise GetLastError() tells why.
bool DeleteSetting(const wchar_t* name);

// Whether values can be stored now: ERROR_SUCCESS, or why the key does not open for setting values
// (ERROR_FILE_NOT_FOUND: it is missing; ERROR_ACCESS_DENIED: this process may not set values).
LSTATUS SettingsKeyWritable();

// The one rule that turns stored text into a number: leading white space skipped, an optional
// sign, then decimal digits up to the first other character; no digits gives 0. Values beyond
// the range of int are clamped.
int DecimalValue(const std::wstring& text);

// A flag counts only when its number is exactly 1.
inline bool IsFlagOn(const std::wstring& text) { return DecimalValue(text) == 1; }

}  // namespace kestrova
