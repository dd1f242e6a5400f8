// KestrovaPopupDlg, the fax job prompt: the job service starts it for every print job, and the
// dialog asks where the fax goes and what its cover mail says. The answer is left in the settings
// store: on OK the recipient address, subject, body and print_code "1000"; on Cancel only "1001".
#pragma once

#include <string>

#include "Page1.h"
#include "Page2.h"
#include "dialog_frame.h"
#include "fax_number.h"

namespace kestrova {

class CDorvikPopupDlgDlg : public CFrameMainDialog {
public:
    CDorvikPopupDlgDlg();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnNotify(int id, NMHDR* header) override;
    bool PreTranslateMessage(const MSG& msg) override;

private:
    CPage1 m_page1;
    CPage2 m_page2;
    CTabPages m_pages;  // on control 1000
};

using CDorvikPopupDlgApp = CDialogApp<CDorvikPopupDlgDlg>;

}  // namespace kestrova
