#include "Page1.h"

#include <iterator>

#include "address_book.h"
#include "fax_number.h"

namespace kestrova {

CPage1::CPage1() : CChildDialog(IDD_PAGE1) {}

// The widths are 150 and 300 pixels at 96 DPI and grow with the DPI, as the list itself does.
void CPage1::SetUpList() {
    HWND list = List();
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = ScaledForDpi(list, 150);
    column.pszText = const_cast<wchar_t*>(L"Name");
    column.iSubItem = 0;
    ListView_InsertColumn(list, 0, &column);
    column.cx = ScaledForDpi(list, 300);
    column.pszText = const_cast<wchar_t*>(L"Fax Number");
    column.iSubItem = 1;
    ListView_InsertColumn(list, 1, &column);
}

// Shown also while the field has the focus, until the first character is typed: the number is
// typed there more often than picked from the book.
void CPage1::ShowFaxNumberCue() {
    const std::wstring cue = std::to_wstring(kFaxNumberLength) + L" characters, e.g. " + kFaxNumberExample;
    SendMessageW(GetDlgItem(IDC_FAXNUMBER), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(cue.c_str()));
}

// The list shows the book last entry first: the same list as putting each entry at the top in file
// order. Nothing is selected after filling, so Delete needs a fresh pick.
void CPage1::FillList() {
    std::vector<AddressBookEntry> entries = LoadAddressBook(m_addressBookPath);
    m_shown.assign(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rend()));
    HWND list = List();
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(list, static_cast<int>(m_shown.size()), 0);
    ListView_SetSelectionMark(list, -1);
    InvalidateRect(list, nullptr, TRUE);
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
    if (id != IDC_ADDRESSLIST) return false;
    switch (header->code) {
    case LVN_ITEMCHANGED: {
        // Only an item that has just become selected fills the fields.
        SetMsgResult(0);
        const auto& change = *reinterpret_cast<NMLISTVIEW*>(header);
        if ((change.uChanged & LVIF_STATE) && (change.uNewState & LVIS_SELECTED) &&
            !(change.uOldState & LVIS_SELECTED))
            OnSelectionGained();
        return true;
    }
    case LVN_ODSTATECHANGED: {
        // A range selected at once (Shift and a click) is told as a whole.
        SetMsgResult(0);
        const auto& change = *reinterpret_cast<NMLVODSTATECHANGE*>(header);
        if ((change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED)) OnSelectionGained();
        return true;
    }
    case LVN_GETDISPINFOW:
        OnGetDisplayInfo(*reinterpret_cast<NMLVDISPINFOW*>(header));
        return true;
    case LVN_ODFINDITEMW:
        SetMsgResult(OnFindItem(*reinterpret_cast<NMLVFINDITEMW*>(header)));
        return true;
    default:
        return false;
    }
}

// The fields show the selected entry; with several selected, the one with the highest index. The
// texts come from the entries themselves, however long they are.
void CPage1::OnSelectionGained() {
    HWND list = List();
    int last = -1;
    for (int item = ListView_GetNextItem(list, -1, LVNI_SELECTED); item >= 0;
         item = ListView_GetNextItem(list, item, LVNI_SELECTED))
        last = item;
    if (last < 0 || static_cast<size_t>(last) >= m_shown.size()) return;
    const AddressBookEntry& entry = m_shown[static_cast<size_t>(last)];
    SetItemText(IDC_NAME, entry.name);
    SetItemText(IDC_FAXNUMBER, entry.faxNumber.value_or(std::wstring()));
}

// Typing in the list moves to the next entry whose name starts with what was typed, as a list
// that holds its own texts does.
int CPage1::OnFindItem(const NMLVFINDITEMW& request) const {
    const LVFINDINFOW& find = request.lvfi;
    if (!(find.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.psz || m_shown.empty()) return -1;
    const std::wstring wanted = find.psz;
    const bool partial = (find.flags & LVFI_PARTIAL) != 0;
    const size_t count = m_shown.size();
    const size_t start = request.iStart >= 0 && static_cast<size_t>(request.iStart) < count ? request.iStart : 0;
    for (size_t step = 0; step < count; ++step) {
        const size_t index = (start + step) % count;
        if (step > 0 && index == 0 && !(find.flags & LVFI_WRAP)) break;
        const std::wstring& name = m_shown[index].name;
        if (partial ? name.size() >= wanted.size() &&
                          CompareStringOrdinal(name.c_str(), static_cast<int>(wanted.size()), wanted.c_str(),
                                               static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL
                    : CompareStringOrdinal(name.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL)
            return static_cast<int>(index);
    }
    return -1;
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
    const auto picked = static_cast<size_t>(mark);
    std::wstring faxNumber;
    if (picked < m_shown.size()) faxNumber = m_shown[picked].faxNumber.value_or(std::wstring());
    RemoveAddressBookEntries(m_addressBookPath, faxNumber);
    FillList();
}

}  // namespace kestrova
