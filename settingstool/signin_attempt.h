// The sign-in as a user run on a background task for the window, and straight through for
// "/signin device|browser ADDRESS" on the console.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "background_task.h"
#include "discovery.h"
#include "user_signin.h"

namespace kestrova {

// What the window and its task share. The task runs the flow and stores what it left (unless
// cancelled); what it waits for goes to the window as WM_TASK_PROGRESS, its end as WM_TASK_ENDED.
struct SignInAttempt {
    UserSignInRequest request;
    bool secretTyped = false;  // the client secret was typed in the window: stored with the rest

    std::mutex lock;  // guards the three below
    // What the flow waits for; the device code and the address to enter it at, or the browser's
    // authorization address.
    std::wstring status, userCode, address;

    UserSignInResult result;
    // The provider signed in another account than the request's user: nothing is stored until the
    // person chooses (the refresh token stays in result until then).
    bool otherAccount = false;
    std::wstring storeProblem;          // the sign-in worked but the store refused a value
    std::vector<std::wstring> written;  // the settings the sign-in stored
};

// Starts the attempt's flow on a task that reports to window; null when it could not start.
std::shared_ptr<BackgroundTask> StartSignIn(HWND window, const std::shared_ptr<SignInAttempt>& attempt);

// The person chose the account that signed in in place of the one set: stores the sign-in with
// user set to it. Empty when stored, otherwise why not. The refresh token is wiped either way.
std::wstring StoreWithAccount(SignInAttempt& attempt);

// Applies a provider's published configuration to a request: its addresses for the flow, its
// userinfo and its issuer in the redirect. A stored client secret goes only to the token address
// it was stored for: when the configuration names another, it is left out (true is returned).
// The scope asked for and stored gains offline_access where the provider lists it (ProposedScope).
bool UseConfiguration(const ProviderConfiguration& configuration, UserSignInRequest& request, bool secretTyped);
// The scope a sign-in with this configuration stores and asks for: the scope as set, with
// offline_access where the provider's scopes_supported lists it (there no refresh token comes
// without it). An OpenID provider is asked for "openid email" besides (askForAccount).
std::wstring ProposedScope(const ProviderConfiguration& configuration, const std::wstring& scope);

// "/signin device DEVICE-ADDRESS" or "/signin browser AUTHORIZATION-ADDRESS" with the stored token
// address, client and scope; the address may be the provider's issuer, whose published
// configuration then gives the addresses. 0 when signed in and stored, 1 otherwise.
int RunSignInFromConsole(const std::wstring& flow, const std::wstring& address);

}  // namespace kestrova
