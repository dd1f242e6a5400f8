// The frame probe: each control exercises one piece of the frame, and the status line says what the
// program saw, so a test can check it from outside.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "dialog_frame.h"
#include "probe_resource.h"
#include "text_error.h"

namespace {

using kestrova::CChildDialog;
using kestrova::CFrameDialog;
using kestrova::CFrameMainDialog;
using kestrova::TextError;

// The kind of error the address book's file class raises: it knows nothing of the frame.
class ProbeFileError : public TextError {
public:
    // The full text is built here, so opening book.csv raises "book.csv was not found." and a
    // handler needs only the TextError base to show it.
    explicit ProbeFileError(const std::wstring& name) : TextError(name + L" was not found.") {}
};

// Stands in for opening the address book when the file is missing.
void OpenMissingFile(const std::wstring& name) { throw ProbeFileError(name); }

// A page with a three-row list and a button that raises an error. What happens in the list is
// reported through the owning dialog's status line, so the owner must be a CProbeDlg: OnNotify
// casts it to that without a check.
class CListPage : public CChildDialog {
public:
    // Only the reference is kept here, because CProbeDlg passes itself while it is still being
    // constructed.
    explicit CListPage(CFrameDialog& owner) : CChildDialog(IDD_PROBE_LIST_PAGE), owner_(owner) {}

protected:
    BOOL OnInitDialog() override {
        HWND list = GetDlgItem(IDC_LIST);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 120;
        // The structure's text pointer is not const, but inserting a column or an item only reads
        // it, so literals can be passed.
        column.pszText = const_cast<wchar_t*>(L"Name");
        ListView_InsertColumn(list, 0, &column);
        column.pszText = const_cast<wchar_t*>(L"Fax");
        ListView_InsertColumn(list, 1, &column);
        const wchar_t* rows[][2] = {{L"Anna", L"49301"}, {L"Bob", L"49302"}, {L"Cleo", L"49303"}};
        for (int i = 0; i < 3; ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<wchar_t*>(rows[i][0]);
            ListView_InsertItem(list, &item);
            // Inserting the item set column 0; the fax number is a subitem and can only be set
            // once its row exists.
            ListView_SetItemText(list, i, 1, const_cast<wchar_t*>(rows[i][1]));
        }
        return TRUE;
    }
    bool OnCommand(WORD id, WORD code, HWND control) override {
        // The exception leaves from inside this handler, so the base class never sees this click.
        if (id == IDC_PAGE_THROW && code == BN_CLICKED) {
            OpenMissingFile(L"book.csv");
        }
        return CChildDialog::OnCommand(id, code, control);
    }
    // Defined below CProbeDlg, since the body calls Status and needs the complete class.
    bool OnNotify(int id, NMHDR* header) override;

private:
    CFrameDialog& owner_;
};

class CTextPage : public CChildDialog {
public:
    CTextPage() : CChildDialog(IDD_PROBE_TEXT_PAGE) {}
};

class CProbeDlg : public CFrameMainDialog {
public:
    CProbeDlg() : CFrameMainDialog(IDD_PROBE), listPage_(*this) {}
    void Status(const std::wstring& text) { SetItemText(IDC_STATUS, text); }

protected:
    BOOL OnInitDialog() override {
        CFrameMainDialog::OnInitDialog();
        HWND tabs = GetDlgItem(IDC_TABS);
        kestrova::AddTabHeaders(tabs, {L"List", L"Text"});
        // Both pages are children of the dialog, not of the tab control, so they are placed in the
        // dialog's client coordinates.
        listPage_.Create(hwnd_);
        textPage_.Create(hwnd_);
        // The pages sit in the tab control's display area, in the dialog's coordinates.
        RECT area;
        GetWindowRect(tabs, &area);
        // The rectangle is converted from screen to client coordinates as two points, its top left
        // and bottom right corners.
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&area), 2);
        TabCtrl_AdjustRect(tabs, FALSE, &area);
        // Both pages get the same rectangle and go above the tab control in the window order, so
        // that it does not cover them; ShowPage then decides which is seen.
        for (HWND page : {listPage_.GetSafeHwnd(), textPage_.GetSafeHwnd()}) {
            SetWindowPos(page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, 0);
        }
        ShowPage(0);
        return TRUE;
    }

    bool OnCommand(WORD id, WORD code, HWND control) override {
        if (code == BN_CLICKED) {
            switch (id) {
            case IDC_MESSAGE:
                kestrova::FrameMessageBox(L"Enter Name!!");
                // Set only once the box has been answered, so a test can tell from the status line
                // that the call returned.
                Status(L"message closed");
                return true;
            case IDC_THROW:
                Status(L"before");
                OpenMissingFile(L"address.csv");
                Status(L"after");  // never reached: the frame skips the rest of the handler
                return true;
            case IDC_INFORMATION:
                kestrova::FrameMessageBox(L"Installation - done!!", MB_ICONINFORMATION);
                return true;
            case IDC_REPORT:
                Status(Report());
                return true;
            default:
                break;
            }
        }
        return CFrameMainDialog::OnCommand(id, code, control);
    }

    bool OnNotify(int id, NMHDR* header) override {
        if (id != IDC_TABS) return false;
        if (header->code == TCN_SELCHANGING) {
            // The return value only says that the notification was handled; the tab control gets
            // its answer through SetMsgResult. When the change is refused no TCN_SELCHANGE
            // follows, so page and status stay as they were.
            SetMsgResult(IsItemChecked(IDC_LOCK_TABS) ? TRUE : FALSE);  // TRUE keeps the current tab
            return true;
        }
        if (header->code == TCN_SELCHANGE) {
            // The selection has already moved when this notification arrives, so this is the new
            // tab: picking the second one reports "tab 1".
            int page = TabCtrl_GetCurSel(header->hwndFrom);
            ShowPage(page);
            Status(L"tab " + std::to_wstring(page));
            return true;
        }
        return false;
    }

private:
    // An index other than 0 or 1, such as -1 for no selection, hides both pages.
    void ShowPage(int page) {
        ShowWindow(listPage_.GetSafeHwnd(), page == 0 ? SW_SHOW : SW_HIDE);
        ShowWindow(textPage_.GetSafeHwnd(), page == 1 ? SW_SHOW : SW_HIDE);
    }

    // What a test cannot read across processes: the system menu and the icons.
    std::wstring Report() {
        std::wstring report;
        // FALSE gets the window's own copy of the menu, with any items added to it; TRUE would
        // reset it to the default.
        HMENU menu = GetSystemMenu(hwnd_, FALSE);
        int count = GetMenuItemCount(menu);
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 128;
        // TRUE makes the second argument a position instead of a command id: with 9 items, this
        // reads position 8 and the separator check below reads position 7.
        GetMenuItemInfoW(menu, count - 1, TRUE, &info);
        report += L"count=" + std::to_wstring(count) + L";last=" + std::wstring(text) + L";id=" + std::to_wstring(info.wID);
        MENUITEMINFOW before{};
        before.cbSize = sizeof(before);
        before.fMask = MIIM_FTYPE;
        GetMenuItemInfoW(menu, count - 2, TRUE, &before);
        report += L";separator=" + std::to_wstring((before.fType & MFT_SEPARATOR) ? 1 : 0);
        // The handles themselves are compared, so 1 means that the window uses the very icon held
        // in m_hIcon.
        report += L";big=" + std::to_wstring(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0) == reinterpret_cast<LRESULT>(m_hIcon) ? 1 : 0);
        report += L";small=" + std::to_wstring(SendMessageW(hwnd_, WM_GETICON, ICON_SMALL, 0) == reinterpret_cast<LRESULT>(m_hIcon) ? 1 : 0);
        report += L";drag=" + std::to_wstring(SendMessageW(hwnd_, WM_QUERYDRAGICON, 0, 0) == reinterpret_cast<LRESULT>(m_hIcon) ? 1 : 0);
        return report;
    }

    CListPage listPage_;
    CTextPage textPage_;
};

bool CListPage::OnNotify(int id, NMHDR* header) {
    if (id != IDC_LIST) return false;
    auto& probe = static_cast<CProbeDlg&>(owner_);
    switch (header->code) {
    case LVN_ITEMCHANGED: {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        // The notification also comes for lost selection and focus changes. Moving from row 0 to
        // row 2 changes both rows, but only row 2 gains the selected state, so only "selected 2"
        // is shown.
        if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED)) {
            probe.Status(L"selected " + std::to_wstring(change->iItem));
        }
        return true;
    }
    case NM_CLICK:
        // A click outside the rows carries the index -1 and is reported as "click -1".
        probe.Status(L"click " + std::to_wstring(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem));
        return true;
    case NM_DBLCLK:
        probe.Status(L"double " + std::to_wstring(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem));
        return true;
    default:
        return false;
    }
}

using CProbeApp = kestrova::CDialogApp<CProbeDlg>;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return CProbeApp().Run(); }
