// KestrovaSettings: the mail server, the sign-in and the files of an office machine in one window,
// with a test mail before the first fax. It shows the values stored now, writes on Save only what
// the person changed, and never brings a stored secret into a window. "/test ADDRESS" sends the test
// mail with the stored values and no window; "/signin device|browser ADDRESS" signs in as a user
// without a window.
#pragma once

#include <memory>

#include "dialog_frame.h"
#include "handles.h"
#include "settings_form.h"
#include "test_mail.h"

namespace kestrova {

class CKestrovaSettingsDlg : public CFrameMainDialog {
public:
    CKestrovaSettingsDlg();
    ~CKestrovaSettingsDlg() override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Save
    void OnCancel() override;  // Cancel, Esc, Close: nothing written
    bool OnCommand(WORD id, WORD code, HWND control) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    SettingsForm ReadForm() const;
    void ShowForm(const SettingsForm& form);
    void ShowSecretState(int stateId, int clearId, const SecretField& field);
    void EnableFields();
    void FocusField(Field field);
    void SignInAsUser();
    void SendTestMail();
    void StopTestMail();
    void TestMailEnded(LPARAM attemptId);

    SettingsForm loaded_;
    bool filling_ = false;  // the window is being filled in: its own changes are not the person's
    std::shared_ptr<TestMailAttempt> attempt_;
};

using CKestrovaSettingsApp = CDialogApp<CKestrovaSettingsDlg>;

}  // namespace kestrova
