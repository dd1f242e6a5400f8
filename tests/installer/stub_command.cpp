// A program for tests that start programs: it appends what it was started with to stub_log.txt
// beside itself, sleeps for the milliseconds given as its first parameter (if any), and notes its
// end. Copies under other names (KestrovaService.exe, first.exe...) log under their own name.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

void Append(const std::wstring& logPath, const std::wstring& line) {
    HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    std::wstring dir = self.substr(0, self.rfind(L'\\') + 1);
    std::wstring name = self.substr(dir.size());
    std::wstring log = dir + L"stub_log.txt";

    Append(log, L"start|" + name + L"|" + GetCommandLineW() + L"\n");
    while (*args == L' ') ++args;
    if (iswdigit(*args)) Sleep(wcstoul(args, nullptr, 10));
    Append(log, L"end|" + name + L"\n");
    return 0;
}
