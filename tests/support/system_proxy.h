// The system's proxy as an office sets it, for the tests that the programs find it: the machine's
// WinHTTP proxy and the user's Internet Options. Header-only; the test links winhttp.
#pragma once

#include <gtest/gtest.h>

#include "handles.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace kestrova::test {

// The machine's WinHTTP proxy, as `netsh winhttp set proxy` writes it; an empty proxy: none.
inline void SetMachineProxy(const std::wstring& proxy, const std::wstring& bypass = L"") {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    std::wstring p = proxy, b = bypass;
    info.lpszProxy = proxy.empty() ? nullptr : p.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : b.data();
    ASSERT_TRUE(WinHttpSetDefaultProxyConfiguration(&info)) << GetLastError();
}

// The signed-in user's Internet Options, as their connection settings hold them: a proxy with its
// bypass list, or an automatic configuration script's address; all empty: none.
inline void SetUserProxy(const std::string& proxy, const std::string& bypass, const std::string& script) {
    std::string blob;
    auto number = [&](DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    auto text = [&](const std::string& value) {
        number(static_cast<DWORD>(value.size()));
        blob += value;
    };
    number(0x46);  // the settings' version
    number(1);     // their change counter
    number(1 | (proxy.empty() ? 0 : 2) | (script.empty() ? 0 : 4));  // direct, + proxy, + script
    text(proxy);
    text(bypass);
    text(script);
    blob.append(32, '\0');
    unique_hkey key;
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    key.reset(opened);
    ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size())),
              ERROR_SUCCESS);
}

}  // namespace kestrova::test
