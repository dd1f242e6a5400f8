// The "Sign in..." window of the settings: starts the sign-in as a user, shows the code to enter
// or opens the browser, says what it waits for, and ends on success (IDOK) or Cancel (IDCANCEL).
// A failure stays in the window with what to do, and Start tries again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dialog_frame.h"
#include "signin_attempt.h"

namespace kestrova {

class CSignInDlg : public CModalDialog {
public:
    // The request as the settings window has it; for "Another server" the person chooses the way
    // and the address here.
    CSignInDlg(UserSignInRequest request, bool secretTyped, bool fixedWay);
    ~CSignInDlg() override;

    // After IDOK: the account the provider named (or empty), and the settings the sign-in stored.
    const std::wstring& Account() const { return account_; }
    const std::vector<std::wstring>& Written() const { return written_; }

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
    void CopyCode();
    void OpenAddress();
    void EnableChoice(bool enable);

    UserSignInRequest request_;
    bool secretTyped_;
    bool fixedWay_;
    std::wstring account_;
    std::vector<std::wstring> written_;
    std::shared_ptr<SignInAttempt> attempt_;
    std::shared_ptr<BackgroundTask> task_;
};

}  // namespace kestrova
