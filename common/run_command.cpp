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

DWORD ProcessCommandRunner::Run(bool, const std::wstring& file, const std::wstring& parameters) {
    // The file may come quoted (the service program path is); the command line quotes it once.
    std::wstring program = file;
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') program = program.substr(1, program.size() - 2);
    std::wstring line = L"\"" + program + L"\" " + parameters;
    // What the command writes goes where this program's own output goes (the package's log).
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
        DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error;
    }
    unique_handle process(info.hProcess), thread(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return GetLastError();
    return code;
}

std::wstring SystemNetPath() {
    wchar_t dir[MAX_PATH];
    UINT length = GetSystemDirectoryW(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring path(dir, length);
    if (path.back() != L'\\') path += L'\\';
    return path + L"net.exe";
}

namespace {

// Characters that no Windows path holds: a quote or one of these would let the folder's name end
// the quoted program path early and add words of its own to the command line.
bool IsForbiddenInPath(wchar_t c) {
    return c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|' || c == L'?' || c == L'*';
}

}  // namespace

bool IsAbsoluteInstallationDir(const std::wstring& dir) {
    const auto isLetter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    size_t rest;  // where the folder names start, after the drive or the server
    if (dir.size() >= 3 && isLetter(dir[0]) && dir[1] == L':' && dir[2] == L'\\') {
        rest = 3;
    } else if (dir.size() >= 3 && dir[0] == L'\\' && dir[1] == L'\\' && dir[2] != L'\\') {
        // "\\.\" opens the device namespace, not a server's share.
        if (dir[2] == L'.' && (dir.size() == 3 || dir[3] == L'\\')) return false;
        rest = 2;
    } else {
        return false;
    }
    for (size_t i = rest; i < dir.size(); ++i)
        if (IsForbiddenInPath(dir[i]) || dir[i] == L':') return false;
    return true;
}

std::optional<std::wstring> ServiceProgramPath(const std::wstring& installationDir) {
    if (!IsAbsoluteInstallationDir(installationDir)) return std::nullopt;
    std::wstring path = L"\"" + installationDir + L"\\KestrovaService.exe\"";
    if (path.size() + 1 > kServiceProgramPathChars) return std::nullopt;
    return path;
}

}  // namespace kestrova
