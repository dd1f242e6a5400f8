/*
 * Creates, reads, alters and deletes keys under HKEY_LOCAL_MACHINE, opening and closing a handle
 * within each call, so the registry itself is the only state the functions share. They work in the
 * view given by kSettingsView, apart from one check that asks for the 64-bit view. SetRaw opens
 * the settings key without creating it, so CreateSettingsKey has to run first. Creating and
 * writing report failure through ASSERT macros, which end only the helper, while the deleting
 * functions ignore errors and so can run when nothing is there.
 */
#include "registry_fixture.h"

#include "handles.h"
#include "settings.h"

namespace kestrova::test {

void DeleteSettingsKey() {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_ALL_ACCESS | kSettingsView, key.put()) ==
        ERROR_SUCCESS) {
        // A null subkey name empties the key but may leave the key itself, so RegDeleteKeyExW
        // follows; that call refuses a key that still has subkeys.
        RegDeleteTreeW(key.get(), nullptr);
    }
    // A deleted key lingers until its last handle is closed, which would get in the way of
    // creating it again at once.
    key.reset();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kSettingsView, 0);
}

void CreateSettingsKey() {
    DeleteSettingsKey();
    unique_hkey key;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | kSettingsView,
                              nullptr, key.put(), nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot create the settings key";
}

static bool KeyExists(REGSAM view) {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ | view, key.put()) == ERROR_SUCCESS;
}

bool SettingsKeyExists() { return KeyExists(kSettingsView); }
bool SettingsKeyExistsIn64BitView() { return KeyExists(KEY_WOW64_64KEY); }

std::optional<RawValue> ReadRaw(const wchar_t* name) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_QUERY_VALUE | kSettingsView, key.put()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawValue value;
    DWORD bytes = 0;
    // Without a data buffer the call reports only type and size; the second call then fills a
    // buffer of that size.
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.bytes.resize(bytes);
    RegQueryValueExW(key.get(), name, nullptr, &value.type, value.bytes.data(), &bytes);
    value.bytes.resize(bytes);
    return value;
}

void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    unique_hkey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
}

void SetOutside(const wchar_t* name, const std::wstring& text) {
    // The size counts the terminating NUL: "ab" is stored as 6 bytes.
    SetRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteValue(const wchar_t* name) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put()) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(key.get(), name);
    }
}

void CreateLink(const std::wstring& path, const std::wstring& target) {
    unique_hkey link;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK | kSettingsView, nullptr, link.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                             reinterpret_cast<const BYTE*>(target.data()), static_cast<DWORD>(target.size() * 2)),
              ERROR_SUCCESS);
}

void DeleteKeyAndBelow(const std::wstring& path) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | kSettingsView, key.put()) == ERROR_SUCCESS)
        RegDeleteTreeW(key.get(), nullptr);
    key.reset();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), kSettingsView, 0);
}

std::vector<BYTE> Utf16Bytes(const std::wstring& text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(p, p + text.size() * sizeof(wchar_t));
}

}  // namespace kestrova::test
