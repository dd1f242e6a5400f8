// KestrovaErrorDlg: asks, after a mail could not be sent, whether the job is to be tried again.
// The answer goes to the settings store as print_code; the job service reads it there.
#pragma once

#include <string>

#include "dialog_frame.h"

class CKestrovaErrorDlgDlg : public kestrova::CFrameMainDialog {
public:
    CKestrovaErrorDlgDlg();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Try again
    void OnCancel() override;  // Cancel, Esc, Close
};

using CKestrovaErrorDlgApp = kestrova::CDialogApp<CKestrovaErrorDlgDlg>;

// Stores the decision as print_code; true when it was stored. A missing key stays missing.
bool StorePrintCode(const std::wstring& code);
