#include "KestrovaErrorDlg.h"

#include "resource.h"
#include "settings.h"
#include "settings_values.h"

// Try again: the job service sends the mail once more.
constexpr const wchar_t* kTryAgain = L"1000";
// Cancel: the job is dropped.
constexpr const wchar_t* kGiveUp = L"1001";

bool StorePrintCode(const std::wstring& code) { return kestrova::WriteSetting(kestrova::setting::kPrintCode, code); }

CKestrovaErrorDlgDlg::CKestrovaErrorDlgDlg() : CFrameMainDialog(IDD_KESTROVAERRORDLG_DIALOG) {}

BOOL CKestrovaErrorDlgDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    return TRUE;  // the dialog manager gives "Try again", the default button, the focus
}

// The answer is stored before the dialog goes away; a failed store shows nothing and the dialog
// closes all the same.
void CKestrovaErrorDlgDlg::OnOK() {
    StorePrintCode(kTryAgain);
    CFrameMainDialog::OnOK();
}

void CKestrovaErrorDlgDlg::OnCancel() {
    StorePrintCode(kGiveUp);
    CFrameMainDialog::OnCancel();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return CKestrovaErrorDlgApp().Run(); }
