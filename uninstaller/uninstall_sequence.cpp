#include "uninstall_sequence.h"

#include "settings.h"
#include "settings_values.h"
#include "uninstall_printers.h"
#include "uninstall_steps.h"

#include <cwchar>
#include <string>
#include <vector>

#include "handles.h"
#include "text.h"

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

namespace {

// No window: progress goes nowhere, and nothing ends the sequence early.
class QuietHost final : public UninstallHost {
public:
    void SetProgress(int) override {}
    void Pause(DWORD milliseconds) override { Sleep(milliseconds); }
    void Finish() override {}
    bool Ended() const override { return false; }
};

bool KeyStillThere() {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_QUERY_VALUE | kSettingsView, key.put()) ==
           ERROR_SUCCESS;
}

}  // namespace

int RunQuietUninstall(CommandRunner& commands, Spooler& spooler) {
    QuietHost host;
    RunUninstallSequence(commands, spooler, host);
    long port = spooler.DeleteLocalPort(kFaxPortName);
    if (port == 0) {
        PrintLine("Deleted the port KestrovaPort.\n");
    } else {
        std::string line = "The port KestrovaPort was not deleted (" + std::to_string(port) + ").\n";
        PrintLine(line.c_str());
    }
    std::vector<PrinterEntry> printers;
    spooler.ListPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &printers);
    for (const auto& p : printers) {
        if (!IsFaxPrinterName(p.name)) continue;
        std::string line = "The printer " + Utf8FromWide(p.name) + " stayed.\n";
        PrintLine(line.c_str());
    }
    if (KeyStillThere()) PrintLine("The settings key stayed.\n");
    PrintLine("Uninstall - done.\n");
    return 0;
}

}  // namespace kestrova
