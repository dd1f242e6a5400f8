// What the two sign-in flows share: their results in the person's words, the token answer that
// ends a flow, and the flows themselves (device_flow.cpp, browser_flow.cpp). Inside the OAuth
// folder only.
#pragma once

#include "attempt_secrets.h"
#include "token_client.h"
#include "user_signin.h"

namespace kestrova {

inline constexpr const wchar_t* kCheckRegistration =
    L"what to do: check the client ID, the client secret, the scope and the addresses against the app's "
    L"registration at the provider";
inline constexpr const wchar_t* kSignInAgainAndAccept =
    L"what to do: sign in again and accept the request; where the provider asks for an administrator's consent, an "
    L"administrator must allow the app first";

// The longest text from a provider that a window or the console shows; a longer one is cut.
inline constexpr size_t kMaxShownBytes = 2000;

UserSignInResult Failed(std::wstring problem, std::wstring whatToDo);
UserSignInResult Cancelled();
// A request that got no answer (not reached, refused certificate, time-out).
UserSignInResult NotReached(const std::string& problem, bool certificateNotVerified);

// A provider's text as the window and the console show it: withheld when it gives a secret away,
// on one line, and no character that could start a line or turn it around.
std::wstring Shown(const std::string& text, const AttemptSecrets& secrets);

// A provider's refusal: "error: description (HTTP n)", its words withheld when they give a secret away.
std::wstring ProviderSaid(const std::string& error, const std::string& description, long httpStatus,
                          const AttemptSecrets& secrets);

// The token answer that ends a flow: the refresh token and the account (from the ID token, else
// from the userinfo address), or the provider's refusal, or the scope it did not grant.
// A refusal that says an administrator must allow the app first (NeedsAdminConsent) gets the admin
// consent address for the request's tenant (or the mailbox's domain) and client, and says what to do.
UserSignInResult WithAdminConsent(const UserSignInRequest& request, UserSignInResult result, const std::string& error,
                                  const std::string& description);
UserSignInResult ReadSignInAnswer(TransferSession& session, const UserSignInRequest& request, const TokenAnswer& answer,
                                  AttemptSecrets& secrets);

// The client as the request names it: no secret for a public client.
OAuthClient ClientOf(const UserSignInRequest& request);
// The scope the flow asks for: the request's, with "openid email" when the account is asked for.
std::wstring ScopeAskedFor(const UserSignInRequest& request);

UserSignInResult RunDeviceCode(TransferSession& session, const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel,
                               AttemptSecrets& secrets);
UserSignInResult RunBrowser(TransferSession& session, const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel,
                            AttemptSecrets& secrets);

}  // namespace kestrova
