// Wine's spooler in tests: whether a driver is registered, and leaving it without our printers and
// drivers between tests. Wine creates a printer that AddPrinterW then reports as failed, and such a
// printer cannot be opened to delete it, so its entry is removed from the spooler's registry key
// directly (the key Wine lists printers from).
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

namespace kestrova::test {

// The driver directory Wine's spooler gives for environment (null: the caller's own).
inline std::wstring SystemDriverDirectory(const wchar_t* environment) {
    wchar_t dir[MAX_PATH] = {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, const_cast<wchar_t*>(environment), 1, reinterpret_cast<BYTE*>(dir), sizeof(dir),
                               &needed);
    return dir;
}

// Whether the driver is registered for environment ("Windows x64", "Windows NT x86").
inline bool DriverRegistered(const std::wstring& name, const std::wstring& environment) {
    wchar_t* env = const_cast<wchar_t*>(environment.c_str());
    DWORD needed = 0, returned = 0;
    EnumPrinterDriversW(nullptr, env, 1, nullptr, 0, &needed, &returned);
    std::vector<ULONG_PTR> buffer(needed / sizeof(ULONG_PTR) + 1);
    if (!EnumPrinterDriversW(nullptr, env, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed, &returned)) {
        return false;
    }
    const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        if (name == info[i].pName) return true;
    }
    return false;
}

inline void RemoveFaxPrintersAndDriver() {
    const wchar_t* printersKey = L"System\\CurrentControlSet\\Control\\Print\\Printers";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, printersKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = 256;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (std::wstring(name).rfind(L"Kestrova Fax", 0) == 0) names.push_back(name);
        }
        RegCloseKey(key);
        for (const auto& n : names) RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(printersKey) + L"\\" + n).c_str());
    }
    for (const wchar_t* environment : {L"Windows x64", L"Windows NT x86"}) {
        DeletePrinterDriverW(nullptr, const_cast<wchar_t*>(environment), const_cast<wchar_t*>(L"Kestrova Fax"));
    }
}

}  // namespace kestrova::test
