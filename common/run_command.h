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

// Whether installation_dir names its folder in full: a drive letter, a colon and a backslash, or a
// UNC path (two backslashes and a server name), and holds nothing that no Windows path holds (a
// control character, '"', '<', '>', '|', '?', '*', a ':' other than the drive's). The installer and
// the uninstaller run with an administrator's rights, and anything else (empty, "Fax", ".",
// "C:Fax", "\Fax") would be resolved against the current folder or drive, where a planted program
// would run with those rights and the wrong folder be emptied; a quote would end the quoted program
// path early and start another program ("C:\p\other.exe" "\KestrovaService.exe"). The device
// namespace ("\\.\", "\\?\") is no installation folder either.
bool IsAbsoluteInstallationDir(const std::wstring& installationDir);

// A double quote, the installation directory, "\KestrovaService.exe" and a double quote. Empty
// when the directory is not absolute (IsAbsoluteInstallationDir), or when the result (with its
// terminator) would not fit kServiceProgramPathChars: a truncated path would start some other
// program. The caller runs no command then.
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

// The quiet modes' runner (KestrovaInstall /quiet, Uninstall /quiet): the installation package runs
// them already elevated and with no one at the screen, so a command starts directly, without the
// shell, its verb or a window, and its end is waited for. Its answer is the program's exit code, or
// the system error code when it could not be started: 0 means it ran and succeeded.
class ProcessCommandRunner final : public CommandRunner {
public:
    DWORD Run(bool elevate, const std::wstring& file, const std::wstring& parameters) override;
};

}  // namespace kestrova
