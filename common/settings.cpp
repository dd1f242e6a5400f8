/*
 * Reads, writes and deletes single registry values as text, and turns such text into numbers. The
 * readers share ReadText and differ only in the key, the registry view and the size limit they
 * hand it; writing and deleting open the settings key for setting values only. No handle outlives
 * a call, so the calls depend on no order among themselves.
 */
#include "settings.h"

#include "handles.h"

#include <climits>
#include <cwctype>
#include <vector>

namespace kestrova {

namespace {

std::optional<std::wstring> ReadText(const wchar_t* path, REGSAM view, const wchar_t* name, DWORD mostBytes) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | view, key.put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD bytes = 0;
    // The first query passes no buffer and only learns the size, so an oversized value is turned
    // away before memory is taken for it. Exactly mostBytes still passes.
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes > mostBytes) {
        return std::nullopt;
    }
    // One code unit more than the data can fill, zeroed, so the text always ends.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, L'\0');
    DWORD read = bytes;
    RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &read);
    // If the value grew between the two queries, read comes back as the larger size; without this
    // cap the scan below could run past the buffer.
    if (read > bytes) read = bytes;
    // An odd last byte is dropped: 5 bytes give 2 units.
    size_t units = read / sizeof(wchar_t);
    size_t length = 0;
    while (length < units && buffer[length] != L'\0') ++length;
    return std::wstring(buffer.data(), length);
}

}  // namespace

std::optional<std::wstring> ReadSetting(const wchar_t* name) { return ReadSettingUpTo(name, MAXDWORD); }

std::optional<std::wstring> ReadSettingUpTo(const wchar_t* name, DWORD mostBytes) {
    return ReadText(kSettingsKeyPath, kSettingsView, name, mostBytes);
}

std::optional<std::wstring> ReadPolicyValue(const wchar_t* name) {
    return ReadText(kPolicyKeyPath, KEY_WOW64_64KEY, name, MAXDWORD);
}

bool WriteSetting(const wchar_t* name, const std::wstring& text) {
    unique_hkey key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put());
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    // The registry adds a terminator to a REG_SZ byte count when a NUL follows the data in memory.
    // A copy whose next unit is not NUL keeps the stored size at exactly 2 * length.
    std::vector<wchar_t> data(text.begin(), text.end());
    data.push_back(L'\xFFFF');
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()), bytes);
    // Registry calls return their error instead of setting the thread's last error, which callers
    // look at.
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

bool DeleteSetting(const wchar_t* name) {
    unique_hkey key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put());
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key.get(), name);
        // Only a missing value is forgiven; a missing key gives the same code from the open above
        // and stays a failure.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

LSTATUS SettingsKeyWritable() {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put());
}

int DecimalValue(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Capping after each digit keeps the next multiplication within long long. The cap is one
        // above INT_MAX so that "-2147483648" still reaches INT_MIN, while "99999999999" stops at
        // 2147483648 and returns INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace kestrova
