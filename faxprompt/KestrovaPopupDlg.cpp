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
    m_tab = GetDlgItem(IDC_TAB);

    AddTabHeaders(m_tab, {L"General", L"Cover"});

    m_page1.Create(m_tab);
    m_page2.Create(m_tab);

    // The pages cover the tab control below its headers; their templates' sizes play no part. The
    // headers' height is 20 pixels at 96 DPI and grows with the font, which grows with the DPI.
    RECT area;
    GetClientRect(m_tab, &area);
    area.top += ScaledForDpi(m_tab, 20);
    for (CChildDialog* page : m_pages)
        MoveWindow(page->GetSafeHwnd(), area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    ShowWindow(m_page1.GetSafeHwnd(), SW_SHOW);
    ShowWindow(m_page2.GetSafeHwnd(), SW_HIDE);
    m_currentPage = 0;

    m_page1.SetUpList();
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

bool CDorvikPopupDlgDlg::OnNotify(int id, NMHDR* header) {
    if (id == IDC_TAB && header->code == TCN_SELCHANGE) {
        OnTabChanged();
        SetMsgResult(0);
        return true;
    }
    return false;
}

// The keys of a tabbed dialog. The dialog manager has no notion of pages: it would take Ctrl+Tab
// for Tab, and a multi-line field keeps Enter to itself.
bool CDorvikPopupDlgDlg::PreTranslateMessage(const MSG& msg) {
    if (msg.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        switch (msg.wParam) {
        case VK_TAB:
            SwitchPage(shift ? -1 : 1);
            return true;
        case VK_NEXT:
            SwitchPage(1);
            return true;
        case VK_PRIOR:
            SwitchPage(-1);
            return true;
        default:
            break;
        }
    }
    // Enter in the one-line subject ends the job as in every other field (Ctrl+Enter still starts a
    // new line); the body keeps Enter for its lines.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && msg.hwnd == m_page2.GetDlgItem(IDC_SUBJECT) &&
        GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
        SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(IDOK)));
        return true;
    }
    return CFrameMainDialog::PreTranslateMessage(msg);
}

void CDorvikPopupDlgDlg::SwitchPage(int step) {
    const int count = TabCtrl_GetItemCount(m_tab);
    if (count <= 0) return;
    HWND left = m_pages[m_currentPage]->GetSafeHwnd();
    const bool focusInPage = IsChild(left, GetFocus());
    // Without the button style, moving the tab control's focus selects the header and notifies as
    // a click does: TCN_SELCHANGING, then TCN_SELCHANGE, which runs the page switch.
    TabCtrl_SetCurFocus(m_tab, ((TabCtrl_GetCurSel(m_tab) + step) % count + count) % count);
    if (focusInPage) {
        HWND first = GetNextDlgTabItem(m_pages[m_currentPage]->GetSafeHwnd(), nullptr, FALSE);
        if (first) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    }
}

void CDorvikPopupDlgDlg::OnTabChanged() {
    ShowWindow(m_pages[m_currentPage]->GetSafeHwnd(), SW_HIDE);
    const int selected = TabCtrl_GetCurSel(m_tab);
    if (selected >= 0 && selected < 2) m_currentPage = selected;
    ShowWindow(m_pages[m_currentPage]->GetSafeHwnd(), SW_SHOW);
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
