/*
 * Signs in to a mail provider as a user in two ways: on a background task that a window watches,
 * and straight through on the console. Both fill a UserSignInRequest, hand it to RunUserSignIn
 * with an observer that carries progress to the person, and put the result through IsOtherAccount
 * before StoreUserSignIn is called. On another account the task leaves the refresh token in the
 * shared attempt, for StoreWithAccount to use or the window to wipe, while the console stops and
 * stores nothing. Both ways apply a discovered provider configuration through UseConfiguration.
 */
#include "signin_attempt.h"

#include "console_output.h"
#include "handles.h"
#include "settings.h"
#include "settings_form.h"
#include "settings_values.h"
#include "token_client.h"
#include "wiped_text.h"

namespace kestrova {

namespace {

// Tells the window, through its shared attempt.
class WindowObserver : public SignInObserver {
public:
    // Keeps references only, so the attempt and the task must outlive the observer; StartSignIn
    // creates it on the stack of the task's own function.
    WindowObserver(SignInAttempt& attempt, const BackgroundTask& task) : attempt_(attempt), task_(task) {}
    void Waiting(const std::wstring& what) override {
        {
            // The inner block gives the lock back before PostProgress, because the window takes
            // the same lock in ShowProgress to copy these fields. PostProgress is given no text:
            // the fields are what carries it.
            std::lock_guard<std::mutex> hold(attempt_.lock);
            attempt_.status = what;
        }
        task_.PostProgress();
    }
    void ShowCode(const std::wstring& userCode, const std::wstring& address) override {
        {
            std::lock_guard<std::mutex> hold(attempt_.lock);
            // Code and address change under one lock, so the window cannot pair a new code with an
            // old address.
            attempt_.userCode = userCode;
            attempt_.address = address;
        }
        task_.PostProgress();
    }
    // The window keeps the address on show, to copy or open again when no browser came up.
    bool OpenBrowser(const std::wstring& address) override {
        {
            // Written before the browser is tried, so the address is there whether or not the call
            // below succeeds. userCode stays untouched: ShowProgress accepts an address without a
            // code only in the browser's flow.
            std::lock_guard<std::mutex> hold(attempt_.lock);
            attempt_.address = address;
        }
        task_.PostProgress();
        return SignInObserver::OpenBrowser(address);
    }

private:
    SignInAttempt& attempt_;
    const BackgroundTask& task_;
};

// Prints what the person must do; each wait once.
class ConsoleObserver : public SignInObserver {
public:
    explicit ConsoleObserver(ConsoleOutput& console) : console_(console) {}
    void Waiting(const std::wstring& what) override {
        // Compares with the previous text only: the waits A, A, B, A print as A, B, A.
        if (what != last_) console_.Line(what);
        last_ = what;
    }
    void ShowCode(const std::wstring& userCode, const std::wstring& address) override {
        console_.Line(L"To sign in, open " + address + L" in a browser on any device and enter the code " + userCode +
                      L".");
    }
    bool OpenBrowser(const std::wstring& address) override {
        // A failure goes back to the flow as false with nothing printed, so the line below never
        // claims a browser that did not open.
        if (!SignInObserver::OpenBrowser(address)) return false;
        console_.Line(L"The browser was opened at the provider's sign-in page: sign in there with the mailbox.");
        return true;
    }

private:
    ConsoleOutput& console_;
    std::wstring last_;
};

}  // namespace

// The lambda holds its own shared_ptr, so the attempt lives on when the window drops its pointer
// on cancelling. The result, otherAccount, storeProblem and written are set here without the lock;
// the window's Ended reads them after Join.
std::shared_ptr<BackgroundTask> StartSignIn(HWND window, const std::shared_ptr<SignInAttempt>& attempt) {
    return BackgroundTask::Start(window, [attempt](BackgroundTask& task) {
        // The system's browser is started through the shell, which wants COM on its thread.
        const ComApartment com;
        WindowObserver observer(*attempt, task);
        attempt->result = RunUserSignIn(attempt->request, observer, task.Cancelled());
        // A sign-in the person cancelled leaves nothing behind, even when the provider answered.
        if (attempt->result.signedIn && !task.Cancelled().IsSet()) {
            if (IsOtherAccount(attempt->request, attempt->result)) {
                attempt->otherAccount = true;
                // Leaves before the Wipe below, because StoreWithAccount still needs the refresh
                // token if the person agrees; on a No the window wipes it.
                return;  // the window asks
            }
            attempt->storeProblem = StoreUserSignIn(attempt->request, attempt->secretTyped, attempt->result, ReadSetting,
                                                    LeavingPolicyValues(WriteSetting, ReadPolicySetting),
                                                    &attempt->written);
        }
        // Reached after a store, a failed sign-in and a cancelled one alike: none of them needs
        // the token in memory any more.
        Wipe(attempt->result.refreshToken);
    });
}

// Makes the same store call as StartSignIn, with a final true that stands for the person's consent
// to change user. It takes no lock, so call it only once the task has ended.
std::wstring StoreWithAccount(SignInAttempt& attempt) {
    attempt.storeProblem = StoreUserSignIn(attempt.request, attempt.secretTyped, attempt.result, ReadSetting,
                                           LeavingPolicyValues(WriteSetting, ReadPolicySetting), &attempt.written, true);
    // Wiped first, then cleared: clear alone sets the length to zero and need not overwrite the
    // characters.
    Wipe(attempt.result.refreshToken);
    attempt.result.refreshToken.clear();
    return attempt.storeProblem;
}

std::wstring ProposedScope(const ProviderConfiguration& configuration, const std::wstring& scope) {
    std::wstring proposed = scope;
    auto add = [&](const wchar_t* word) {
        // The spaces around both sides make this a whole-word search: a scope holding only
        // "offline_access_x" does not count as having the word. "mail" becomes "mail
        // offline_access", an empty scope becomes "offline_access" without a leading space, and a
        // scope that has the word stays as it is.
        if ((L" " + proposed + L" ").find(std::wstring(L" ") + word + L" ") == std::wstring::npos) {
            proposed += (proposed.empty() ? L"" : L" ") + std::wstring(word);
        }
    };
    if (configuration.listsOfflineAccess) add(L"offline_access");
    return proposed;
}

bool UseConfiguration(const ProviderConfiguration& configuration, UserSignInRequest& request, bool secretTyped) {
    request.scope = ProposedScope(configuration, request.scope);
    // Empty when the configuration names no address for the chosen flow; the console checks for
    // that after the call.
    request.signInUrl = request.flow == SignInFlow::DeviceCode ? configuration.deviceUrl : configuration.authorizationUrl;
    request.userInfoUrl = configuration.userInfoUrl;
    request.redirectIssuer = configuration.sendsIssuerInRedirect ? configuration.issuer : std::wstring();
    request.askForAccount = configuration.openId;
    // Must be worked out before tokenUrl is overwritten below, or the two addresses would always
    // match. The comparison is of exact text, so even a trailing slash makes another address. A
    // secret typed in the window is kept whatever the address.
    const bool secretLeftOut = !secretTyped && !request.clientSecret.empty() && request.tokenUrl != configuration.tokenUrl;
    if (secretLeftOut) request.clientSecret.clear();
    request.tokenUrl = configuration.tokenUrl;
    return secretLeftOut;
}

int RunSignInFromConsole(const std::wstring& flow, const std::wstring& address) {
    ConsoleOutput console;
    const bool device = _wcsicmp(flow.c_str(), L"device") == 0;
    // _wcsicmp gives 0 on a match, so "Device" and "BROWSER" are accepted too.
    if ((!device && _wcsicmp(flow.c_str(), L"browser") != 0) || address.empty()) {
        console.Line(L"Usage: KestrovaSettings /signin device DEVICE-ADDRESS, or KestrovaSettings /signin browser "
                     L"AUTHORIZATION-ADDRESS (the token address, client ID, client secret and scope come from the "
                     L"settings)");
        return 1;
    }
    const SettingsForm form = LoadFormInForce();
    // The one reading of the value proxy, as the job's: a value the job refuses is no way out here.
    if (const ProxyWay way = FormsProxyWay(form, ReadSettingInForce); way.kind == ProxyWayKind::Refused) {
        console.Line(L"Not signed in: " + WideFromUtf8(way.problem));
        console.Line(kProxyChoiceAdvice);
        return 1;
    }
    UserSignInRequest request = SignInRequestFor(form, ReadSettingInForce);
    request.flow = device ? SignInFlow::DeviceCode : SignInFlow::Browser;
    request.signInUrl = address;
    request.tokenUrl = form.tokenUrl;  // as stored, whatever the provider's usual one is
    // The address may be the provider's issuer: its published configuration names the addresses.
    // An address that publishes none is the flow's own address, as given.
    if (IsHttpsAddress(address)) {
        // Only an https address is looked up; another one goes to the flow as typed.
        TransferSession transfer(request.proxy, Utf8FromWide(request.caFile));
        const Discovery discovery = DiscoverProvider(transfer, address,
                                                     {request.clientSecret, ReadSetting(setting::kOAuthRefreshToken).value_or(L"")});
        if (discovery.kind == Discovery::Refused) {
            console.Line(L"Not signed in: " + discovery.problem);
            console.Line(L"what to do: check the issuer's address, or give the provider's " +
                         std::wstring(device ? L"device authorization" : L"authorization") + L" address itself");
            return 1;
        }
        if (discovery.kind == Discovery::Found) {
            const ProviderConfiguration& found = discovery.configuration;
            // Passed false because the secret comes from the settings and was not typed. The
            // window goes on without a secret that was left out; the console stops here, before
            // any sign-in.
            if (UseConfiguration(found, request, false)) {
                console.Line(L"Not signed in: the provider's token address " + found.tokenUrl +
                             L" is not the stored one, and the stored client secret goes only to the address it was "
                             L"stored for.");
                console.Line(L"what to do: store " + found.tokenUrl + L" as the token address with the client secret in "
                             L"KestrovaSettings, then sign in again");
                return 1;
            }
            // UseConfiguration has replaced the typed address by the configuration's own, so empty
            // means that the provider lists none for this flow.
            if (request.signInUrl.empty()) {
                console.Line(L"Not signed in: the provider's configuration names no " +
                             std::wstring(device ? L"device authorization address: it does not offer the device code."
                                                 : L"authorization address: it does not offer the browser's sign-in."));
                console.Line(std::wstring(L"what to do: use KestrovaSettings /signin ") + (device ? L"browser" : L"device") +
                             L" " + address);
                return 1;
            }
            console.Line(L"The provider's configuration at " + found.issuer + L" gives the token address " +
                         found.tokenUrl + L" and the sign-in address " + request.signInUrl + L".");
        }
    }
    UserSignInResult result;
    {
        // Declared before the observer and destroyed after it, so COM stays up for the whole flow.
        const ComApartment com;
        ConsoleObserver observer(console);
        // Nothing sets this signal: on the console the flow runs until it succeeds or fails.
        const CancelSignal never;
        result = RunUserSignIn(request, observer, never);
    }
    if (!result.signedIn) {
        console.Line(L"Not signed in: " + result.problem);
        if (!result.whatToDo.empty()) console.Line(result.whatToDo);
        if (!result.adminConsentUrl.empty()) console.Line(L"Admin consent address: " + result.adminConsentUrl);
        return 1;
    }
    if (IsOtherAccount(request, result)) {
        // Each way out after a successful sign-in wipes the token, here and after the store below.
        Wipe(result.refreshToken);
        console.Line(L"Not stored: the provider signed in as " + result.account + L", but the mailbox set in user is " +
                     request.user + L".");
        console.Line(L"what to do: sign in again as " + request.user + L", or set user to " + result.account +
                     L" first (KestrovaSettings)");
        return 1;
    }
    const std::wstring problem = StoreUserSignIn(request, false, result, ReadSetting,
                                                 LeavingPolicyValues(WriteSetting, ReadPolicySetting));
    Wipe(result.refreshToken);
    if (!problem.empty()) {
        console.Line(L"Not stored: " + problem);
        // Only this problem is cured by naming the account, so other store problems are printed
        // without advice.
        if (problem == kNoAccountProblem) {
            console.Line(L"what to do: set user to the mailbox's address first (KestrovaSettings), or give the "
                         L"provider's issuer in place of the sign-in address, so that its userinfo address names the "
                         L"account; then sign in again");
        }
        return 1;
    }
    console.Line(result.account.empty() ? L"Signed in (the provider did not name the account)."
                                        : L"Signed in as " + result.account + L".");
    console.Line(L"The refresh token is stored; KestrovaSettings /test ADDRESS sends a test mail with it.");
    return 0;
}

}  // namespace kestrova
