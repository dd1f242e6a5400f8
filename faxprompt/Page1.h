// CPage1, the "General" page: the recipient's name and fax number, the address book list, the
// "Save to Address Book" box and Delete. It stores nothing itself; the dialog's OK reads its fields.
#pragma once

#include <string>
#include <vector>

#include "address_book.h"
#include "dialog_frame.h"
#include "resource.h"

namespace kestrova {

class CPage1 : public CChildDialog {
public:
    CPage1();
    virtual const char* GetRuntimeClassName() const { return "CPage1"; }

    // Full-row selection and the columns "Name" and "Fax Number"; once, at the dialog's start-up.
    void SetUpList();
    // Fills the list from the address book, the file's last entry at the top. A file error is
    // raised to the caller.
    void FillList();

    void SetAddressBookPath(const std::wstring& path) { m_addressBookPath = path; }
    const std::wstring& AddressBookPath() const { return m_addressBookPath; }

protected:
    bool OnCommand(WORD id, WORD code, HWND control) override;
    bool OnNotify(int id, NMHDR* header) override;

private:
    void OnDelete();
    void OnItemChanged(const NMLISTVIEW& change);
    void OnGetDisplayInfo(NMLVDISPINFOW& request) const;
    bool RemoveItemsNotIn(const std::vector<AddressBookEntry>& wanted);
    HWND List() const { return GetDlgItem(IDC_ADDRESSLIST); }

    std::wstring m_addressBookPath;  // the setting "csv"; empty when it is absent
    std::vector<AddressBookEntry> m_shown;  // the list's items, in list order
};

}  // namespace kestrova
