// Uninstall: removes what the installer set up while a small dialog shows the progress. The work
// runs on a worker thread; the dialog's thread only paints and moves the progress bar.
#pragma once

#include "dialog_frame.h"

class CUninstallDlg : public kestrova::CFrameMainDialog {
public:
    CUninstallDlg();

protected:
    BOOL OnInitDialog() override;  // starts the worker
    void OnOK() override;          // the worker's last step, or Enter
    void OnCancel() override;      // Esc
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void MarkEnded();

    HWND m_progress = nullptr;  // control 1000
};

using CUninstallApp = kestrova::CDialogApp<CUninstallDlg>;

// The worker thread: runs the uninstall sequence and returns 1.
DWORD WINAPI UninstallWorker(LPVOID);
