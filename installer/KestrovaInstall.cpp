#include "KestrovaInstall.h"

#include <cstdio>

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

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return CDorvikInstallApp().Run(); }
