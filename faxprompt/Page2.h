// CPage2, the "Cover" page: the subject and body of the fax mail, and Save, which stores both at once
// without ending the job.
#pragma once

#include "dialog_frame.h"

namespace kestrova {

class CPage2 : public CChildDialog {
public:
    CPage2();
    virtual const char* GetRuntimeClassName() const { return "CPage2"; }

protected:
    bool OnCommand(WORD id, WORD code, HWND control) override;
};

}  // namespace kestrova
