// The "Sign in..." window of the settings: starts the sign-in as a user, shows the code to enter
// or opens the browser, says what it waits for, and ends on success (IDOK) or Cancel (IDCANCEL).
// A failure stays in the window with what to do, and Start tries again. For another server, "Look
// up" fills the addresses from the provider's published configuration. A sign-in as another account
// than the one set is stored only when the person chooses that account.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialog_frame.h"
#include "signin_attempt.h"

namespace kestrova {

class CSignInDlg : public CModalDialog {
public:
    // The request as the settings window has it, and the ways its provider offers; with none
    // ("Another server") the person chooses the way and types or looks up the addresses here.
    // issuer: the one typed at the last "Sign in..." (another server), shown again.
    CSignInDlg(UserSignInRequest request, bool secretTyped, std::vector<SignInWay> ways, std::wstring issuer = {});
    ~CSignInDlg() override;

    // After IDOK: the account the provider named (or empty), and the settings the sign-in stored.
    const std::wstring& Account() const { return account_; }
    const std::vector<std::wstring>& Written() const { return written_; }
    // However the window ended: the issuer typed in it, for the next "Sign in...".
    const std::wstring& Issuer() const { return issuer_; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;  // Enter: Start when it can be pressed
    void OnCancel() override;
    bool OnCommand(WORD id, WORD code, HWND control) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    void Start();
    void ShowProgress();
    void Ended();
    void LookUp();
    void LookedUp();
    void AskAboutTheAccount(const std::shared_ptr<SignInAttempt>& attempt);
    void ShowWayAddress();
    void ShowWayFields(SignInFlow flow);
    SignInFlow ChosenFlow() const;
    void CopyCode();
    void OpenAddress();
    void EnableChoice(bool enable);

    UserSignInRequest request_;
    bool secretTyped_;
    std::vector<SignInWay> ways_;  // empty: another server
    std::vector<SignInFlow> listed_;  // the way list's entries
    // The provider's configuration once looked up, for the issuer as it was then.
    std::shared_ptr<Discovery> lookup_;
    std::shared_ptr<BackgroundTask> lookupTask_;
    std::wstring lookedUpIssuer_;
    std::optional<ProviderConfiguration> configuration_;
    std::wstring account_;
    std::wstring issuer_;
    std::vector<std::wstring> written_;
    std::shared_ptr<SignInAttempt> attempt_;
    std::shared_ptr<BackgroundTask> task_;
};

}  // namespace kestrova
