#include "Page2.h"

#include "resource.h"
#include "settings.h"
#include "settings_values.h"

namespace kestrova {

CPage2::CPage2() : CChildDialog(IDD_PAGE2) {}

// Save: the texts as typed become what the next job's dialog starts with, even if this job is then
// cancelled. Nothing is shown, and a failed store goes unnoticed like every store of this program.
bool CPage2::OnCommand(WORD id, WORD code, HWND control) {
    if (id == IDC_SAVECOVER && code == BN_CLICKED) {
        WriteSetting(setting::kSubject, GetItemText(IDC_SUBJECT));
        WriteSetting(setting::kText, GetItemText(IDC_BODY));
        return true;
    }
    return CFrameDialog::OnCommand(id, code, control);
}

}  // namespace kestrova
