#include "KestrovaInstall.h"

#include <cstdio>
#include <cwchar>

#include <shellapi.h>

#include "handles.h"
#include "quiet_install.h"

#include "resource.h"

CDorvikInstallDlg::CDorvikInstallDlg() : CFrameMainDialog(IDD_DORVIKINSTALL_DIALOG) {}

BOOL CDorvikInstallDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    m_state.programDir = kestrova::OwnProgramDir();
    kestrova::InstallSteps steps(m_spooler, m_commands, *this, m_state);
    // Decides later whether the fax printer becomes the default or the old default comes back.
    m_state.installedPrinterCount = steps.ListInstalledPrinters();
    return TRUE;
}

void CDorvikInstallDlg::OnOK() {
    // A refused entry leaves the dialog open with both texts as typed.
    if (!kestrova::CheckAndStoreEntries(GetItemText(IDC_EMAIL), GetItemText(IDC_FAX), *this)) return;
    kestrova::InstallSteps(m_spooler, m_commands, *this, m_state).RunInstallation();
    // However the installation went, the dialog ends, as when the user closes it.
    EndDialog(IDCANCEL);
}

void CDorvikInstallDlg::ShowMessage(const std::wstring& text, UINT icon, const std::wstring& caption) {
    if (caption.empty()) {
        kestrova::FrameMessageBox(text, icon);
    } else {
        MessageBoxW(GetSafeHwnd(), text.c_str(), caption.c_str(), MB_OK | icon);
    }
}

// The program has no console; the lines are seen when whoever started it captures the output.
void CDorvikInstallDlg::Print(const std::string& text) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

namespace {

// "KestrovaInstall.exe /quiet ADDRESS FAXNUMBER" (quiet_install.h); anything else shows the dialog.
int RunQuiet(int argc, wchar_t** argv) {
    kestrova::WindowsSpooler spooler;
    kestrova::ProcessCommandRunner commands;
    const auto print = [](const std::string& text) {
        fputs(text.c_str(), stdout);
        fflush(stdout);
    };
    return kestrova::RunQuietInstall(spooler, commands, argc > 2 ? argv[2] : L"", argc > 3 ? argv[3] : L"",
                                     kestrova::OwnProgramDir(), print);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const kestrova::unique_hlocal argvMemory(argv);
    if (argv && argc >= 2 && _wcsicmp(argv[1], L"/quiet") == 0) {
        // No one is at the screen: a command line of another shape ends here rather than in a window.
        if (argc > 4) {
            fputs("usage: KestrovaInstall.exe /quiet ADDRESS FAXNUMBER (nothing was installed)\n", stdout);
            return kestrova::kQuietRefused;
        }
        try {
            return RunQuiet(argc, argv);
        } catch (...) {
            fputs("The installation stopped on an unexpected error.\n", stdout);
            return kestrova::kQuietStepFailed;
        }
    }
    return CDorvikInstallApp().Run();
}
