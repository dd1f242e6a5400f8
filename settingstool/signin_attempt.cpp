#include "signin_attempt.h"

#include "console_output.h"
#include "settings.h"

#include <objbase.h>

namespace kestrova {

namespace {

// Tells the window, through its shared attempt.
class WindowObserver : public SignInObserver {
public:
    explicit WindowObserver(SignInAttempt& attempt) : attempt_(attempt) {}
    void Waiting(const std::wstring& what) override {
        {
            std::lock_guard<std::mutex> hold(attempt_.lock);
            attempt_.status = what;
        }
        Tell();
    }
    void ShowCode(const std::wstring& userCode, const std::wstring& address) override {
        {
            std::lock_guard<std::mutex> hold(attempt_.lock);
            attempt_.userCode = userCode;
            attempt_.address = address;
        }
        Tell();
    }

private:
    void Tell() {
        if (!attempt_.cancel) PostMessageW(attempt_.window, WM_SIGNIN_PROGRESS, 0, attempt_.id);
    }
    SignInAttempt& attempt_;
};

// Prints what the person must do; each wait once.
class ConsoleObserver : public SignInObserver {
public:
    explicit ConsoleObserver(ConsoleOutput& console) : console_(console) {}
    void Waiting(const std::wstring& what) override {
        if (what != last_) console_.Line(what);
        last_ = what;
    }
    void ShowCode(const std::wstring& userCode, const std::wstring& address) override {
        console_.Line(L"To sign in, open " + address + L" in a browser on any device and enter the code " + userCode +
                      L".");
    }
    bool OpenBrowser(const std::wstring& address) override {
        if (!SignInObserver::OpenBrowser(address)) return false;
        console_.Line(L"The browser was opened at the provider's sign-in page: sign in there with the mailbox.");
        return true;
    }

private:
    ConsoleOutput& console_;
    std::wstring last_;
};

DWORD WINAPI SignInThread(void* parameter) {
    // The thread holds its own share of the attempt, so a window gone first leaves nothing dangling.
    std::unique_ptr<std::shared_ptr<SignInAttempt>> owned(static_cast<std::shared_ptr<SignInAttempt>*>(parameter));
    SignInAttempt& attempt = **owned;
    // The system's browser is started through the shell, which wants COM on its thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    WindowObserver observer(attempt);
    attempt.result = RunUserSignIn(attempt.request, observer, attempt.cancel);
    // A sign-in the person cancelled leaves nothing behind, even when the provider answered.
    if (attempt.result.signedIn && !attempt.cancel) {
        attempt.storeProblem =
            StoreUserSignIn(attempt.request, attempt.secretTyped, attempt.result, ReadSetting, WriteSetting);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (!attempt.cancel) PostMessageW(attempt.window, WM_SIGNIN_ENDED, 0, attempt.id);
    return 0;
}

}  // namespace

bool StartSignIn(const std::shared_ptr<SignInAttempt>& attempt) {
    auto* share = new std::shared_ptr<SignInAttempt>(attempt);
    attempt->thread.reset(CreateThread(nullptr, 0, SignInThread, share, 0, nullptr));
    if (!attempt->thread) {
        delete share;
        return false;
    }
    return true;
}

int RunSignInFromConsole(const std::wstring& flow, const std::wstring& address) {
    ConsoleOutput console;
    const bool device = _wcsicmp(flow.c_str(), L"device") == 0;
    if ((!device && _wcsicmp(flow.c_str(), L"browser") != 0) || address.empty()) {
        console.Line(L"Usage: KestrovaSettings /signin device DEVICE-ADDRESS, or KestrovaSettings /signin browser "
                     L"AUTHORIZATION-ADDRESS (the token address, client ID, client secret and scope come from the "
                     L"settings)");
        return 1;
    }
    const SettingsForm form = LoadForm(ReadSetting);
    UserSignInRequest request = SignInRequestFor(form, ReadSetting);
    request.flow = device ? SignInFlow::DeviceCode : SignInFlow::Browser;
    request.signInUrl = address;
    request.tokenUrl = form.tokenUrl;  // as stored, whatever the provider's usual one is
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ConsoleObserver observer(console);
    const std::atomic<bool> never{false};
    UserSignInResult result = RunUserSignIn(request, observer, never);
    if (SUCCEEDED(com)) CoUninitialize();
    if (!result.signedIn) {
        console.Line(L"Not signed in: " + result.problem);
        if (!result.whatToDo.empty()) console.Line(result.whatToDo);
        return 1;
    }
    const std::wstring problem = StoreUserSignIn(request, false, result, ReadSetting, WriteSetting);
    SecureZeroMemory(result.refreshToken.data(), result.refreshToken.size() * sizeof(wchar_t));
    if (!problem.empty()) {
        console.Line(L"Not stored: " + problem);
        return 1;
    }
    console.Line(result.account.empty() ? L"Signed in (the provider did not name the account)."
                                        : L"Signed in as " + result.account + L".");
    console.Line(L"The refresh token is stored; KestrovaSettings /test ADDRESS sends a test mail with it.");
    return 0;
}

}  // namespace kestrova
