#include "Page1.h"

#include <iterator>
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

// The list shows the book last entry first: the same list as putting each entry at the top in file
// order, built by appending from the last entry so no item is moved. The items' texts stay in
// m_shown and the list asks for them as it needs them, and drawing waits until the list is complete:
// a book of thousands of entries then fills in a blink.
void CPage1::FillList() {
    HWND list = List();
    std::vector<AddressBookEntry> entries = LoadAddressBook(m_addressBookPath);
    ListView_DeleteAllItems(list);
    m_shown.assign(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rend()));
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_SetItemCount(list, static_cast<int>(m_shown.size()));
    for (size_t i = 0; i < m_shown.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = LPSTR_TEXTCALLBACKW;
        ListView_InsertItem(list, &item);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    // Nothing is selected after filling, so Delete needs a fresh pick.
    ListView_SetSelectionMark(list, -1);
}

void CPage1::OnGetDisplayInfo(NMLVDISPINFOW& request) const {
    if (!(request.item.mask & LVIF_TEXT) || !request.item.pszText || request.item.cchTextMax <= 0) return;
    const auto index = static_cast<size_t>(request.item.iItem);
    const std::wstring* text = nullptr;
    if (index < m_shown.size()) {
        const AddressBookEntry& entry = m_shown[index];
        if (request.item.iSubItem == 0) text = &entry.name;
        if (request.item.iSubItem == 1 && entry.faxNumber) text = &*entry.faxNumber;
    }
    lstrcpynW(request.item.pszText, text ? text->c_str() : L"", request.item.cchTextMax);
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
    if (id == IDC_ADDRESSLIST && header->code == LVN_GETDISPINFOW) {
        OnGetDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(header));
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
    FillList();
}

}  // namespace kestrova
