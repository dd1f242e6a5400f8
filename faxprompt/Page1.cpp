#include "Page1.h"

#include <vector>

#include "address_book.h"

namespace kestrova {

namespace {

std::wstring ListText(HWND list, int item, int subItem) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        LVITEMW request{};
        request.iSubItem = subItem;
        request.pszText = buffer.data();
        request.cchTextMax = static_cast<int>(buffer.size());
        const auto length = static_cast<size_t>(
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&request)));
        if (length + 1 < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(buffer.size() * 4);
    }
}

}  // namespace

CPage1::CPage1() : CFrameDialog(IDD_PAGE1) {}

void CPage1::SetUpList() {
    HWND list = List();
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = 150;
    column.pszText = const_cast<wchar_t*>(L"Name");
    column.iSubItem = 0;
    ListView_InsertColumn(list, 0, &column);
    column.cx = 300;
    column.pszText = const_cast<wchar_t*>(L"Fax Number");
    column.iSubItem = 1;
    ListView_InsertColumn(list, 1, &column);
}

void CPage1::FillList() {
    HWND list = List();
    for (auto& entry : LoadAddressBook(m_addressBookPath)) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = 0;
        item.pszText = entry.name.data();
        const int index = ListView_InsertItem(list, &item);
        if (index >= 0 && entry.faxNumber) ListView_SetItemText(list, index, 1, entry.faxNumber->data());
    }
    // Nothing is selected after filling, so Delete needs a fresh pick.
    ListView_SetSelectionMark(list, -1);
}

bool CPage1::OnCommand(WORD id, WORD code, HWND control) {
    if (id == IDC_DELETE && code == BN_CLICKED) {
        OnDelete();
        return true;
    }
    return CFrameDialog::OnCommand(id, code, control);
}

bool CPage1::OnNotify(int id, NMHDR* header) {
    if (id == IDC_ADDRESSLIST && header->code == LVN_ITEMCHANGED) {
        SetMsgResult(0);
        OnItemChanged(*reinterpret_cast<NMLISTVIEW*>(header));
        return true;
    }
    return false;
}

// Only an item that has just become selected fills the fields; with several selected, the one
// with the highest index is what the fields show.
void CPage1::OnItemChanged(const NMLISTVIEW& change) {
    if (!(change.uChanged & LVIF_STATE)) return;
    if (!(change.uNewState & LVIS_SELECTED) || (change.uOldState & LVIS_SELECTED)) return;
    HWND list = List();
    for (int item = ListView_GetNextItem(list, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(list, item, LVNI_SELECTED)) {
        SetItemText(IDC_NAME, ListText(list, item, 0));
        SetItemText(IDC_FAXNUMBER, ListText(list, item, 1));
    }
}

// Removes every entry with the fax number of the item the last selection started from, whatever
// its name, and shows the book again. The fields keep what they hold.
void CPage1::OnDelete() {
    HWND list = List();
    const int mark = ListView_GetSelectionMark(list);
    if (mark < 0) {
        FrameMessageBox(L"Please select a address!!");
        return;
    }
    RemoveAddressBookEntries(m_addressBookPath, ListText(list, mark, 1));
    ListView_DeleteAllItems(list);
    FillList();
}

}  // namespace kestrova
