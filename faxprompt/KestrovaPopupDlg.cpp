#include "KestrovaPopupDlg.h"

#include "address_book.h"
#include "fax_number.h"
#include "resource.h"
#include "settings.h"
#include "settings_values.h"
#include "text_error.h"

namespace kestrova {

CDorvikPopupDlgDlg::CDorvikPopupDlgDlg() : CFrameMainDialog(IDD_DORVIKPOPUPDLG_DIALOG) {}

BOOL CDorvikPopupDlgDlg::OnInitDialog() {
    CFrameMainDialog::OnInitDialog();
    m_pages.Create(GetDlgItem(IDC_TAB), {{&m_page1, L"General"}, {&m_page2, L"Cover"}});
    // Where the work area is lower than the window (1366 x 768 from 150 %), the window is as tall as
    // the work area and the pages scroll: OK and Cancel stay in view.
    if (FitHeightToWorkArea(hwnd_, GetDlgItem(IDC_TAB))) m_pages.Layout();

    m_page1.SetUpList();
    m_page1.ShowFaxNumberCue();
    if (auto path = ReadSetting(setting::kCsv)) {
        m_page1.SetAddressBookPath(*path);
        // A book that cannot be read is reported as the frame reports any file error, but the cover
        // texts are still put in place: otherwise OK would store them empty over the saved ones.
        try {
            m_page1.FillList();
        } catch (const TextError& error) {
            ReportUncaughtError(error.Text());
        }
    }
    if (auto subject = ReadSetting(setting::kSubject)) m_page2.SetItemText(IDC_SUBJECT, *subject);
    if (auto text = ReadSetting(setting::kText)) m_page2.SetItemText(IDC_BODY, *text);
    return TRUE;
}

bool CDorvikPopupDlgDlg::OnNotify(int, NMHDR* header) {
    if (!m_pages.OnNotify(*header)) return false;
    SetMsgResult(0);
    return true;
}

bool CDorvikPopupDlgDlg::PreTranslateMessage(const MSG& msg) {
    if (m_pages.PreTranslateMessage(msg)) return true;
    // Enter in the one-line subject ends the job as in every other field (Ctrl+Enter still starts a
    // new line); the body keeps Enter for its lines.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && msg.hwnd == m_page2.GetDlgItem(IDC_SUBJECT) &&
        GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
        SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(IDOK)));
        return true;
    }
    return CFrameMainDialog::PreTranslateMessage(msg);
}

// Each press starts over; a failed check shows its message and leaves the dialog as it is. The
// address book is written before anything is stored, so a file error leaves the settings untouched.
void CDorvikPopupDlgDlg::OnOK() {
    const std::wstring name = m_page1.GetItemText(IDC_NAME);
    const bool saveToBook = m_page1.IsItemChecked(IDC_SAVETOBOOK);
    if (saveToBook && name.empty()) {
        FrameMessageBox(L"Enter Name!!");
        return;
    }
    const std::wstring faxNumber = m_page1.GetItemText(IDC_FAXNUMBER);
    if (faxNumber.empty()) {
        FrameMessageBox(L"Enter Fax Number!!");
        return;
    }
    if (!IsValidFaxNumber(faxNumber)) {
        FrameMessageBox(L"Enter valid Fax Number!!");
        return;
    }
    const std::wstring subject = m_page2.GetItemText(IDC_SUBJECT);
    const std::wstring body = m_page2.GetItemText(IDC_BODY);

    if (saveToBook) AddAddressBookEntry(m_page1.AddressBookPath(), name, faxNumber);

    // print_code goes last: the job service reads the other values once it sees "1000".
    WriteSetting(setting::kRecipient, faxNumber + L"@" + kFaxGatewayDomain);
    WriteSetting(setting::kSubject, subject);
    WriteSetting(setting::kText, body);
    WriteSetting(setting::kPrintCode, L"1000");
    CFrameMainDialog::OnOK();
}

void CDorvikPopupDlgDlg::OnCancel() {
    WriteSetting(setting::kPrintCode, L"1001");
    CFrameMainDialog::OnCancel();
}

}  // namespace kestrova

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return kestrova::CDorvikPopupDlgApp().Run(); }
