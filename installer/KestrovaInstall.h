// KestrovaInstall: asks for the user's e-mail address and fax number, stores them, then installs
// the fax driver, the port and printer "Kestrova Fax" and registers and starts the job service.
#pragma once

#include "dialog_frame.h"
#include "install_steps.h"

class CDorvikInstallDlg : public kestrova::CFrameMainDialog, private kestrova::InstallerUi {
public:
    CDorvikInstallDlg();

protected:
    BOOL OnInitDialog() override;
    // The OK sequence: checks and stores the entries, then runs the whole installation and closes.
    void OnOK() override;

private:
    void ShowMessage(const std::wstring& text, UINT icon, const std::wstring& caption) override;
    void Print(const std::string& text) override;

    kestrova::WindowsSpooler m_spooler;
    kestrova::ShellCommandRunner m_commands;
    // Printer name, port name, installed-printer count and driver directory.
    kestrova::InstallerState m_state;
};

using CDorvikInstallApp = kestrova::CDialogApp<CDorvikInstallDlg>;
