// Signing in as the mailbox's user, to get the refresh token the mail sender needs: the device
// authorization grant (RFC 8628: a code the person enters on any device, device_flow.cpp) and the
// authorization code grant through the system browser with a loopback redirect and PKCE (RFC 8252,
// RFC 7636, browser_flow.cpp). No window here: the settings window and the console tell the person
// what the flow asks of them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "background_task.h"
#include "settings.h"
#include "token_client.h"

namespace kestrova {

enum class SignInFlow { DeviceCode, Browser };

// A way a provider offers, with its address (the device authorization or the authorization address).
struct SignInWay {
    SignInFlow flow;
    std::wstring address;
};

// How long the browser may take to come back, and the longest a device code is waited for
// whatever the provider says.
inline constexpr int kBrowserWaitSeconds = 300;
inline constexpr int kDeviceCodeMaxSeconds = 1800;

struct UserSignInRequest {
    SignInFlow flow = SignInFlow::DeviceCode;
    std::wstring signInUrl;  // the device authorization address, or the authorization address
    std::wstring tokenUrl, clientId, clientSecret;
    std::wstring scope;      // what the mail sender asks for later, stored as oauth_scope
    bool askForAccount = false;  // also ask for "openid email", so the provider names the mailbox
    // OpenID Connect's userinfo address: asked for the account when the ID token names none.
    std::wstring userInfoUrl;
    // The provider's issuer when it puts it in the browser's redirect (RFC 9207): a redirect
    // without it, or with another, is refused.
    std::wstring redirectIssuer;
    // What the authorization address gets besides the standard fields ("&prompt=...").
    std::string authorizationOptions = "&access_type=offline&prompt=consent";
    // The mailbox set now (the setting user): a sign-in as another account is not stored unless
    // the person chooses that account.
    std::wstring user;
    // A public client (Microsoft's device code sign-in): no secret is sent, and a stored one is
    // cleared, since the provider refuses every request of such a client that carries one.
    bool publicClient = false;
    std::wstring caFile;
    // The way out for the flow's requests (the values proxy, proxy_user and proxy_password).
    ProxySetting proxy;
};

// Opens an https address in the system's browser (the handler of https); false, with GetLastError,
// when it could not.
bool OpenInBrowser(const std::wstring& address);

// What the flow tells the person; called on the flow's own thread.
class SignInObserver {
public:
    virtual ~SignInObserver() = default;
    // What the flow waits for now ("Waiting for ...").
    virtual void Waiting(const std::wstring& what) = 0;
    // Device code: the code to enter and the address where.
    virtual void ShowCode(const std::wstring& userCode, const std::wstring& address) = 0;
    // Browser: opens the address (OpenInBrowser); false, with GetLastError, when it could not.
    virtual bool OpenBrowser(const std::wstring& address) { return OpenInBrowser(address); }
};

struct UserSignInResult {
    bool signedIn = false;
    std::wstring refreshToken;  // a secret: stored, never shown
    std::wstring account;       // the mailbox the provider named, or empty
    std::wstring problem;       // why not (the provider's words, secrets withheld)
    std::wstring whatToDo;
    bool cancelled = false;
    // The way the token address took the client secret after refusing the other, when it did: stored
    // with the sign-in (oauth_client_auth), so the first fax after it makes one request.
    ClientAuth clientAuth = ClientAuth::Unknown;
    // Microsoft answered that an administrator must allow the app first: the address where the
    // organisation's administrator does (AdminConsentAddress), to copy or open; empty otherwise.
    std::wstring adminConsentUrl;
};

// Runs one flow to its end: signed in, refused, out of time, or cancelled (soon after cancel is set).
UserSignInResult RunUserSignIn(const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel);

// The provider named an account, and it is not the mailbox the request was made for.
bool IsOtherAccount(const UserSignInRequest& request, const UserSignInResult& result);

// Stores what a sign-in leaves: oauth_token_url, oauth_client_id, oauth_scope, the client secret
// when one was typed (emptied for a public client), oauth_refresh_token, auth 1, the way the token
// address took the secret when the sign-in learned it (oauth_client_auth), and user when it
// is empty or the person chose the account that signed in (useAccount); user is set to the
// request's user when the provider named none and none is stored. A sign-in as another account
// than the request's user stores nothing unless useAccount, nor one whose account is known nowhere
// (the provider named none, and user is empty in the request and the store): kNoAccountProblem.
// The values are stored together under the store lock, or none of them (remove takes back a value
// that was absent before). Empty when stored, otherwise why not. The names of the values written
// go to written.
inline constexpr const wchar_t* kNoAccountProblem =
    L"The provider did not name the account that signed in, and the setting user is empty; nothing was stored.";
std::wstring StoreUserSignIn(const UserSignInRequest& request, bool secretTyped, const UserSignInResult& result,
                             const SettingReader& read, const SettingWriter& write,
                             std::vector<std::wstring>* written = nullptr, bool useAccount = false,
                             const SettingRemover& remove = DeleteSetting);

// Pieces, for the tests.
// RFC 7636's S256: base64url(SHA-256(verifier)) without padding.
std::string CodeChallengeS256(const std::string& verifier);
// The e-mail address in an OpenID Connect ID token's claims ("email", else an address-like
// "preferred_username" or "upn"), or empty. The token came straight from the token endpoint over
// TLS, so its claims are read without checking its signature; they are only shown.
std::wstring AccountOfIdToken(const std::string& idToken);
// The same of a userinfo answer's JSON (OpenID Connect's claims), or empty.
std::wstring AccountOfClaims(const std::string& json);
// The words of the scope asked for that the granted scope lacks, separated by blanks; the ones a
// sign-in adds for itself (offline_access, openid, email, profile) do not count. Microsoft names
// a granted permission without its resource ("Mail.Send" for "https://graph.microsoft.com/Mail.Send"),
// so such a name counts for the address that ends in it.
std::wstring MissingScope(const std::wstring& asked, const std::string& granted);

// One request that reached the loopback listener, and what it means for the flow.
struct RedirectAnswer {
    enum Kind { NotOurs, WrongState, WrongIssuer, Code, Error } kind = NotOurs;
    int httpStatus = 404;
    std::string code;               // Code: the authorization code
    std::string error, description;  // Error: the provider's error
};
// Reads the request's first line ("GET /?code=...&state=... HTTP/1.1") against the one redirect
// path ("/"), the flow's state and, when the provider announced it, its issuer (RFC 9207).
RedirectAnswer ReadRedirect(const std::string& requestLine, const std::string& state, const std::string& issuer = {});

}  // namespace kestrova
