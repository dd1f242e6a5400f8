// Starting another program and waiting for it: the job service's own program and the system's
// "net" command, for the installer and the uninstaller.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace kestrova {

// Starts file with parameters through the shell (verb "runas" when elevate, else the default
// action), shown normally, and waits without a time limit for the process to end. When nothing
// was started (missing file, elevation declined) there is nothing to wait for and it returns at
// once. Returns the thread's last system error code after the wait; callers do not examine it.
DWORD RunCommandAndWait(bool elevate, const std::wstring& file, const std::wstring& parameters);

// The system's own net.exe by its full path in the system directory. "net" is started elevated,
// so it must never be looked up through the current directory or the search path, where a
// planted net.exe would run with administrator rights. Empty when the system directory is unknown.
std::wstring SystemNetPath();

inline constexpr const wchar_t* kServiceStartParameters = L"start KestrovaService";
inline constexpr const wchar_t* kServiceStopParameters = L"stop KestrovaService";
inline constexpr const wchar_t* kServiceInstallParameters = L"-install";
inline constexpr const wchar_t* kServiceRemoveParameters = L"-remove";

// The room the service program path has, terminator included.
inline constexpr size_t kServiceProgramPathChars = 260;

// A double quote, the installation directory, "\KestrovaService.exe" and a double quote. Empty
// when the result (with its terminator) would not fit kServiceProgramPathChars: a truncated path
// would start some other program, so the caller runs no command then.
std::optional<std::wstring> ServiceProgramPath(const std::wstring& installationDir);

// How the installer and the uninstaller start the service commands. The real one is
// RunCommandAndWait; tests put in a recorder.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) = 0;
};

class ShellCommandRunner final : public CommandRunner {
public:
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override {
        return RunCommandAndWait(elevate, file, parameters);
    }
};

}  // namespace kestrova
