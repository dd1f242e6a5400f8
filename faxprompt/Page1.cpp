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

CPage1::CPage1() : CChildDialog(IDD_PAGE1) {}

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
// order. The items' texts stay in m_shown, in list order, and the list asks for them as it needs
// them; drawing waits until the list is complete.
void CPage1::FillList() {
    HWND list = List();
    std::vector<AddressBookEntry> entries = LoadAddressBook(m_addressBookPath);
    std::vector<AddressBookEntry> wanted(std::make_move_iterator(entries.rbegin()),
                                         std::make_move_iterator(entries.rend()));
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    if (!RemoveItemsNotIn(wanted)) {
        ListView_DeleteAllItems(list);
        m_shown = std::move(wanted);
        ListView_SetItemCount(list, static_cast<int>(m_shown.size()));
        // Appending from the last entry gives the same list without moving any item.
        for (size_t i = 0; i < m_shown.size(); ++i) {
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = static_cast<int>(i);
            item.pszText = LPSTR_TEXTCALLBACKW;
            ListView_InsertItem(list, &item);
        }
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    // Nothing is selected after filling, so Delete needs a fresh pick.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetSelectionMark(list, -1);
}

// After a Delete the book is usually the list minus a few rows. Then taking out just those items
// gives the same list as filling it anew, which for a large book costs far less. False, changing
// nothing, when the book differs in any other way (or many rows went), so the list is filled anew.
bool CPage1::RemoveItemsNotIn(const std::vector<AddressBookEntry>& wanted) {
    constexpr size_t kMostRemovals = 64;
    if (m_shown.empty() || wanted.size() > m_shown.size() || m_shown.size() - wanted.size() > kMostRemovals)
        return false;
    std::vector<size_t> gone;
    size_t next = 0;
    for (size_t i = 0; i < m_shown.size(); ++i) {
        if (next < wanted.size() && m_shown[i].name == wanted[next].name &&
            m_shown[i].faxNumber == wanted[next].faxNumber) {
            ++next;
        } else {
            gone.push_back(i);
        }
    }
    if (next != wanted.size()) return false;
    for (auto i = gone.rbegin(); i != gone.rend(); ++i) {
        ListView_DeleteItem(List(), static_cast<int>(*i));
        m_shown.erase(m_shown.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    return true;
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
