#include "uninstall_sequence.h"

#include "settings.h"
#include "settings_values.h"
#include "uninstall_printers.h"
#include "uninstall_steps.h"

#include <cwchar>

namespace kestrova {

namespace {

constexpr DWORD kProgressPauseMs = 500;

void ShowProgress(UninstallHost& host, int position) {
    host.SetProgress(position);
    host.Pause(kProgressPauseMs);
}

// Whether a step may work in the installation directory. Empty means there is no installation to
// work in, and the step is skipped without a word. A directory that is not absolute would be
// resolved against the current folder, where the service program could be a planted one and the
// print folder someone else's: the step is skipped and says so.
bool UsableInstallationDir(const std::wstring& dir, const char* skipped) {
    if (dir.empty()) return false;
    if (IsAbsoluteInstallationDir(dir)) return true;
    PrintLine(skipped);
    return false;
}

}  // namespace

void RunUninstallSequence(CommandRunner& commands, Spooler& spooler, UninstallHost& host) {
    // Checked before each step: once the dialog is gone the program is ending, and what has not
    // been started yet must not start.
    const auto goOn = [&host] { return !host.Ended(); };

    // "net" runs elevated, so it is only ever the system's own.
    const std::wstring net = SystemNetPath();
    if (!net.empty()) commands.Run(true, net, kServiceStopParameters);

    if (!goOn()) return;
    std::wstring installationDir = ReadSettingText(setting::kInstallationDir);
    if (UsableInstallationDir(installationDir,
                              "Installation directory is not a full path: the service program is not run.\n")) {
        if (auto service = ServiceProgramPath(installationDir)) commands.Run(false, *service, kServiceRemoveParameters);
    }

    if (!goOn()) return;
    installationDir = ReadSettingText(setting::kInstallationDir);
    if (UsableInstallationDir(installationDir,
                              "Installation directory is not a full path: the print folder is left alone.\n")) {
        if (DeleteFilesInFolder(installationDir + L"\\print\\", L"*.*") == FolderEmptying::link)
            PrintLine("Print folder is a junction or a symbolic link: nothing is deleted through it.\n");
    }

    if (!goOn()) return;
    ShowProgress(host, 10);

    if (!goOn()) return;
    DeleteFaxPrinters(spooler);

    if (!goOn()) return;
    ShowProgress(host, 40);

    if (!goOn()) return;
    DeleteFaxDriver(spooler, DriverEnvironmentFor(ReadSettingText(setting::kIsWin64)),
                    [&host](DWORD ms) { host.Pause(ms); });

    if (!goOn()) return;
    ShowProgress(host, 80);

    if (!goOn()) return;
    KeyPathBuffer path;
    std::wcscpy(path, kSettingsKeyPath);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, path);

    if (!goOn()) return;
    ShowProgress(host, 100);

    if (!goOn()) return;
    host.Finish();
}

}  // namespace kestrova
