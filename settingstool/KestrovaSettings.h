// KestrovaSettings: the mail server, the sign-in and the files of an office machine in one window,
// a page each, with a test mail before the first fax below the pages. The window fits the screen:
// on a work area smaller than it, it is as tall as the work area and the pages scroll. It shows the values stored now, writes on OK or Apply only
// what the person changed, and never brings a stored secret into a window. "/test ADDRESS" sends
// the test mail with the stored values and no window; "/signin device|browser ADDRESS" signs in as
// a user without a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "background_task.h"
#include "dialog_frame.h"
#include "settings_form.h"
#include "test_mail.h"

namespace kestrova {

class CKestrovaSettingsDlg;

// A page of the settings window ("Mail server", "Sign-in", "Mail and files"). It holds fields only:
// what its controls say goes to the window, which holds the form.
class CSettingsPage : public CChildDialog {
public:
    CSettingsPage(UINT templateId, CKestrovaSettingsDlg& window) : CChildDialog(templateId), window_(window) {}

protected:
    bool OnCommand(WORD id, WORD code, HWND control) override;

private:
    CKestrovaSettingsDlg& window_;
};

class CKestrovaSettingsDlg : public CFrameMainDialog {
public:
    CKestrovaSettingsDlg();
    ~CKestrovaSettingsDlg() override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Apply, then close
    void OnCancel() override;  // Cancel, Esc, Close: nothing written, after a question when changed
    bool OnCommand(WORD id, WORD code, HWND control) override;
    bool OnNotify(int id, NMHDR* header) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    bool PreTranslateMessage(const MSG& msg) override;

private:
    friend class CSettingsPage;

    // The window's controls by id, on whichever page they are.
    HWND Control(int id) const;
    std::wstring FieldText(int id) const;
    void SetFieldText(int id, const std::wstring& text);
    bool IsTicked(int id) const;
    void Tick(int id, bool ticked);

    bool OnFormCommand(WORD id, WORD code, HWND control);
    // Offers to make the folders the checks miss; false when one is not made (the person was told
    // or said No, and the focus is on its field).
    bool MakeMissingFiles(const std::vector<Problem>& problems);
    // The file dialog for the CA file, the address book or the mail log (the field's id).
    void Browse(int field);
    // Stores what the person changed, after the checks; the window then counts as opened on the
    // store. False when a check or a write failed (the person was told).
    bool Apply();
    bool HasChanges() const;
    // Apply is usable while the window holds a change.
    void ShowWhetherChanged();
    SettingsForm ReadForm() const;
    void ShowForm(const SettingsForm& form);
    void ShowMailWays(const SettingsForm& form);
    // "Stored", "Not stored" or "Will be stored" beside each secret, for what the window holds now.
    void ShowSecretStates();
    void ShowSecretFields(const SettingsForm& form);
    void ShowTestAddress(const std::wstring& address);
    void EnableFields();
    // The page Proxy's line of what the system gives now (read when the page is shown), and the
    // address field that shows only what the choice uses.
    void ShowProxyChoice();
    void ShowPolicyFields();
    void FocusField(Field field);
    // After another sign-in kind than left was chosen: offers to clear the secrets only left used.
    void OfferToClearSecretsLeft(SignInKind left);
    // The focus on "Sign in...", on its page, where a note says to sign in again; false when the
    // button is grey (the sign-in chosen has none).
    bool FocusSignInButton();
    void SignInAsUser();
    void SendTestMail();
    void StopTestMail();
    void TestMailEnded();
    void ShowResult(const std::wstring& lines);

    CSettingsPage serverPage_, signInPage_, filesPage_, proxyPage_;
    // The address typed under "This proxy:" while another choice is shown (its field is then empty).
    std::wstring hiddenProxyAddress_;
    CTabPages pages_;
    SettingsForm loaded_;
    Provider shownProvider_ = Provider::Other;  // the provider the fields were last filled for
    SignInKind shownSignIn_ = SignInKind::None;  // the sign-in kind chosen before the last choice
    std::vector<MailWay> shownMailWays_;        // what "Send through" lists, in its order
    MailApiText shownMailApi_;                  // the way (mail_api) the fields were last filled for
    // Why nothing can be stored (the key is missing or may not be written), or empty.
    std::wstring storeProblem_;
    std::wstring signInIssuer_;  // the issuer typed at the last "Sign in..."
    bool testAddressTyped_ = false;  // "Test mail to" no longer follows Sender
    std::wstring testTo_;            // where the test mail under way goes
    bool filling_ = false;  // the window is being filled in: its own changes are not the person's
    // The test mail under way: its task, and the outcome the task fills in.
    std::shared_ptr<BackgroundTask> testMail_;
    std::shared_ptr<SendOutcome> testOutcome_;
};

using CKestrovaSettingsApp = CDialogApp<CKestrovaSettingsDlg>;

}  // namespace kestrova
