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
    // The fax number field says what it takes while it is empty (a cue, not a value).
    void ShowFaxNumberCue();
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
    void OnSelectionGained();
    void OnGetDisplayInfo(NMLVDISPINFOW& request) const;
    int OnFindItem(const NMLVFINDITEMW& request) const;
    HWND List() const { return GetDlgItem(IDC_ADDRESSLIST); }

    std::wstring m_addressBookPath;  // the setting "csv"; empty when it is absent
    // The entries the list shows, in list order. The list holds no texts of its own (it is an
    // owner-data list): it asks for them as it draws, and a pick takes them from here.
    std::vector<AddressBookEntry> m_shown;
};

}  // namespace kestrova
