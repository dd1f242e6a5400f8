#include "run_command.h"

#include <shellapi.h>

#include "handles.h"

namespace kestrova {

DWORD RunCommandAndWait(bool elevate, const std::wstring& file, const std::wstring& parameters) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // Without FLAG_NO_UI the shell itself shows "File not found." and the call blocks until someone
    // answers it; a program that cannot be started must simply not be waited for. The elevation
    // prompt of "runas" is not an error box and still appears.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = elevate ? L"runas" : nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOW;
    // Whether the shell started anything shows in the process handle; the outcome itself is
    // not examined.
    ShellExecuteExW(&info);
    unique_handle process(info.hProcess);
    if (process) WaitForSingleObject(process.get(), INFINITE);
    return GetLastError();
}

std::wstring SystemNetPath() {
    wchar_t dir[MAX_PATH];
    UINT length = GetSystemDirectoryW(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring path(dir, length);
    if (path.back() != L'\\') path += L'\\';
    return path + L"net.exe";
}

bool IsAbsoluteInstallationDir(const std::wstring& dir) {
    const auto isLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (dir.size() >= 3 && isLetter(dir[0]) && dir[1] == L':' && dir[2] == L'\\') return true;
    return dir.size() >= 3 && dir[0] == L'\\' && dir[1] == L'\\' && dir[2] != L'\\';
}

std::optional<std::wstring> ServiceProgramPath(const std::wstring& installationDir) {
    if (!IsAbsoluteInstallationDir(installationDir)) return std::nullopt;
    std::wstring path = L"\"" + installationDir + L"\\KestrovaService.exe\"";
    if (path.size() + 1 > kServiceProgramPathChars) return std::nullopt;
    return path;
}

}  // namespace kestrova
