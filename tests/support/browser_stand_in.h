// The test as the system's browser: a recorder registered as the program that opens https addresses
// (for the time of a test) writes down the address a program opens, and GET requests made as a
// browser makes them follow the sign-in pages from there. Header-only, for the tests that sign in.
#pragma once

#include "handles.h"
#include "process.h"
#include "text.h"
#include "window_driver.h"

#include <windows.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace kestrova::test {

// One GET as a browser makes it: its status, Location header and page; status 0 when nothing answered.
struct HttpAnswer {
    long status = 0;
    std::string location, page;
};

inline size_t CollectPage(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

inline size_t CollectLocation(char* data, size_t size, size_t count, void* out) {
    const std::string line(data, size * count);
    if (line.size() > 10 && _strnicmp(line.c_str(), "Location: ", 10) == 0) {
        *static_cast<std::string*>(out) = line.substr(10, line.find_last_not_of("\r\n") - 9);
    }
    return size * count;
}

// Directly, never through a proxy: the browser reaches the provider and the loopback address itself.
inline HttpAnswer Get(const std::string& url, const std::wstring& caFile = L"") {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    const std::string ca = Utf8FromWide(caFile);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectPage);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.page);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectLocation);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.location);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_cleanup(curl);
    return answer;
}

// The recorder (tests/tools/browser_recorder) as the program that opens https addresses, writing
// each address into openedPath; Restore puts the prefix's own command back.
class RecordingBrowser {
public:
    static constexpr const wchar_t* kHttpsCommand = L"Software\\Classes\\https\\shell\\open\\command";

    void Register(const std::wstring& openedPath) {
        openedPath_ = openedPath;
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHttpsCommand, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  key.put(), nullptr),
                  ERROR_SUCCESS);
        wchar_t old[1024];
        DWORD size = sizeof old;
        if (RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS) {
            old_ = std::wstring(old, size / sizeof(wchar_t));
        }
        const std::wstring command = L"\"" + ProgramPath(L"browser_recorder") + L"\" \"" + openedPath + L"\" \"%1\"";
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void Restore() {
        unique_hkey key;
        if (old_.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHttpsCommand, 0, KEY_WRITE, key.put()) != ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                       static_cast<DWORD>(old_.size() * sizeof(wchar_t)));
    }
    // The address the program opened in the "browser", once it has.
    std::string OpenedAddress() const {
        std::string opened;
        EXPECT_TRUE(WaitUntil([&] { return !(opened = ReadFileBytes(openedPath_)).empty(); }, 30000));
        return opened.substr(0, opened.find('\n'));
    }

private:
    std::wstring openedPath_, old_;
};

}  // namespace kestrova::test
