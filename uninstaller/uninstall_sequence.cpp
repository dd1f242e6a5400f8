#include "uninstall_sequence.h"

#include "settings.h"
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

}  // namespace

void RunUninstallSequence(CommandRunner& commands, Spooler& spooler, UninstallHost& host) {
    // Checked before each step: once the dialog is gone the program is ending, and what has not
    // been started yet must not start.
    const auto go_on = [&host] { return !host.Ended(); };

    // "net" runs elevated, so it is only ever the system's own.
    const std::wstring net = SystemNetPath();
    if (!net.empty()) commands.Run(true, net, kServiceStopParameters);

    if (!go_on()) return;
    std::wstring installationDir = ReadSettingText(L"installation_dir");
    if (!installationDir.empty()) {
        if (auto service = ServiceProgramPath(installationDir)) commands.Run(false, *service, kServiceRemoveParameters);
    }

    if (!go_on()) return;
    installationDir = ReadSettingText(L"installation_dir");
    if (!installationDir.empty()) DeleteFilesInFolder(installationDir + L"\\print\\", L"*.*");

    if (!go_on()) return;
    ShowProgress(host, 10);

    if (!go_on()) return;
    DeleteFaxPrinters(spooler);

    if (!go_on()) return;
    ShowProgress(host, 40);

    if (!go_on()) return;
    DeleteFaxDriver(spooler, DriverEnvironmentFor(ReadSettingText(L"IsWin64")),
                    [&host](DWORD ms) { host.Pause(ms); });

    if (!go_on()) return;
    ShowProgress(host, 80);

    if (!go_on()) return;
    KeyPathBuffer path;
    std::wcscpy(path, kSettingsKeyPath);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, path);

    if (!go_on()) return;
    ShowProgress(host, 100);

    if (!go_on()) return;
    host.Finish();
}

}  // namespace kestrova
