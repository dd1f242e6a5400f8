#include "Uninstall.h"

#include <atomic>

#include <commctrl.h>
#include <cwchar>
#include <shellapi.h>
#include <objbase.h>

#include "resource.h"
#include "run_command.h"
#include "spooler.h"
#include "uninstall_sequence.h"

namespace {

// The worker asks the dialog's thread to act; it never calls into the dialog itself.
constexpr UINT WM_APP_PROGRESS = WM_APP + 1;  // wParam: the new position
constexpr UINT WM_APP_FINISHED = WM_APP + 2;

// The one uninstall dialog as the worker reaches it: its window, set before the worker starts, and
// whether it has ended. Once the user has ended it with Enter or Esc the program is on its way out,
// and nothing of the worker may reach the dialog any more.
struct UninstallDialogLink {
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> ended{false};
};
UninstallDialogLink g_uninstallDlg;

class DialogHost final : public kestrova::UninstallHost {
public:
    void SetProgress(int position) override {
        // Sent, not posted: the worker goes on only once the bar shows the position. A window
        // that is already gone makes the call fail at once.
        if (!Ended()) SendMessageW(g_uninstallDlg.window.load(), WM_APP_PROGRESS, static_cast<WPARAM>(position), 0);
    }
    void Pause(DWORD milliseconds) override { Sleep(milliseconds); }
    void Finish() override {
        if (!Ended()) PostMessageW(g_uninstallDlg.window.load(), WM_APP_FINISHED, 0, 0);
    }
    bool Ended() const override { return g_uninstallDlg.ended.load(); }
};

}  // namespace

DWORD WINAPI UninstallWorker(LPVOID) {
    // The shell may hand the service commands to COM-based handlers.
    const kestrova::ComApartment com;
    try {
        kestrova::ShellCommandRunner commands;
        kestrova::WindowsSpooler spooler;
        DialogHost host;
        kestrova::RunUninstallSequence(commands, spooler, host);
    } catch (...) {
        // Nothing thrown leaves the thread; what is not done stays as it is.
    }
    return 1;
}

CUninstallDlg::CUninstallDlg() : CFrameMainDialog(IDD_UNINSTALL_DIALOG) {}

BOOL CUninstallDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    m_progress = GetDlgItem(IDC_PROGRESS);
    g_uninstallDlg.window = hwnd_;
    m_worker.reset(CreateThread(nullptr, 0, UninstallWorker, nullptr, 0, nullptr));
    return TRUE;
}

void CUninstallDlg::MarkEnded() { g_uninstallDlg.ended = true; }

void CUninstallDlg::OnOK() {
    MarkEnded();
    CFrameMainDialog::OnOK();
}

void CUninstallDlg::OnCancel() {
    MarkEnded();
    CFrameMainDialog::OnCancel();
}

bool CUninstallDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) {
    switch (msg) {
    case WM_APP_PROGRESS:
        // A request still on its way when the dialog ended is dropped.
        if (!g_uninstallDlg.ended) SendMessageW(m_progress, PBM_SETPOS, wParam, 0);
        result = TRUE;
        return true;
    case WM_APP_FINISHED:
        // The worker's last word: it touches nothing of ours any more.
        m_worker.reset();
        if (!g_uninstallDlg.ended) OnOK();
        result = TRUE;
        return true;
    case WM_DESTROY:
        MarkEnded();
        return false;
    default:
        return false;
    }
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const kestrova::unique_hlocal argvMemory(argv);
    const bool quiet = argv && argc >= 2 && _wcsicmp(argv[1], L"/quiet") == 0;
    if (!quiet) return CUninstallApp().Run();
    // "Uninstall.exe /quiet": the sequence without the dialog (uninstall_sequence.h).
    const kestrova::ComApartment com;
    try {
        kestrova::ProcessCommandRunner commands;
        kestrova::WindowsSpooler spooler;
        return kestrova::RunQuietUninstall(commands, spooler);
    } catch (...) {
        return 1;
    }
}
