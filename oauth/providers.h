// The mail providers the settings know by name, as one table: their mail server, their OAuth
// addresses and scopes, and the ways of signing in each offers. The settings window and the
// sign-in read it; nothing else names a provider's address.
#pragma once

#include "settings_values.h"

#include <string>
#include <vector>

namespace kestrova {

enum class Provider { Microsoft365, Google, Other };

struct ProviderFacts {
    Provider provider;
    const wchar_t* smtpServer;         // null for another server
    const wchar_t* smtpPort;
    // Addresses; "{tenant}" stands for Microsoft's directory (tenant) ID.
    const wchar_t* tokenUrl;
    const wchar_t* deviceUrl;          // the device authorization address, or null
    const wchar_t* authorizationUrl;   // the browser's authorization address, or null
    const wchar_t* appOnlyScope;       // the client-credentials grant's scope, or null
    const wchar_t* userScope;          // a user's sign-in, or null
    const wchar_t* userInfoUrl;        // OpenID Connect's userinfo for a user's sign-in, or null
    // The ways of a user's sign-in; where both are offered, the browser comes first (the device
    // code is for a computer without one, and providers advise blocking it elsewhere).
    bool offersDeviceCode;
    bool offersBrowser;
    // The browser's authorization request besides the standard fields: Google gives a refresh
    // token only with access_type=offline and a fresh consent; Microsoft lets the person pick the
    // mailbox's account instead of the one signed in to the browser.
    const char* authorizationOptions;
    // Its clients of a user's sign-in are public (a desktop app's registration): no secret goes
    // with their requests.
    bool publicClient;
};

// The ways a provider's mail can leave, SMTP first: Microsoft 365 also through Microsoft Graph,
// Google also through the Gmail API, another server through SMTP only.
std::vector<MailWay> MailWaysOffered(Provider provider);

// The scopes a sign-in asks for, by the way the mail leaves: for SMTP the provider's row; for an
// API the API's, whoever the provider (Microsoft Graph: https://graph.microsoft.com/.default for
// the app-only sign-in, https://graph.microsoft.com/Mail.Send offline_access for a user's; the
// Gmail API: https://www.googleapis.com/auth/gmail.send, for a user's only). Null where there is none.
struct SignInScopes {
    const wchar_t* appOnly;
    const wchar_t* user;
};
SignInScopes ScopesFor(Provider provider, MailWay way);

// The table's row for a provider (another server: all addresses null, every way offered).
const ProviderFacts& FactsOf(Provider provider);
// The provider whose mail server this is, or Other.
Provider ProviderOfServer(const std::wstring& server);

// The publisher's own registrations of the app at the providers (the build options
// KESTROVA_MICROSOFT_CLIENT_ID, KESTROVA_GOOGLE_CLIENT_ID and KESTROVA_GOOGLE_CLIENT_SECRET; empty
// without them, and then the office registers its own). The presets fill in the client ID, so an
// office signs in with the mailbox alone. Microsoft's is a public client, multi-tenant, without a
// secret. Google's desktop client has a secret, a secret like any other in what is shown and logged:
// it is never stored, and goes only with Google's client ID to Google's token address.
struct PublisherClients {
    std::wstring microsoftClientId, googleClientId, googleClientSecret;
};
const PublisherClients& BuiltInClients();
// The client secret a client presents: the one stored (or typed), else the publisher's own for the
// publisher's Google client at Google's token address, else none.
std::wstring ClientSecretFor(const std::wstring& tokenUrl, const std::wstring& clientId, const std::wstring& stored,
                             const PublisherClients& clients = BuiltInClients());
// Microsoft's tenant for any work or school account: a multi-tenant app's sign-in where the office
// names no tenant of its own.
inline constexpr const wchar_t* kWorkOrSchoolTenant = L"organizations";
// Where an organisation's administrator allows an app for everyone in it (Microsoft's admin
// consent): https://login.microsoftonline.com/TENANT/adminconsent?client_id=CLIENT, the tenant given
// or, for one that names no organisation ("organizations", "common"), the mailbox's domain. Empty
// when a part cannot stand in an address.
std::wstring AdminConsentAddress(const std::wstring& tenant, const std::wstring& mailbox, const std::wstring& clientId);
// Microsoft's answer that an administrator must allow the app first: consent required (AADSTS65001,
// consent_required) or needs admin approval (AADSTS90093, AADSTS90094).
bool NeedsAdminConsent(const std::string& error, const std::string& description);

// An address of the table with the tenant filled in ("https://login.microsoftonline.com/T/...").
std::wstring ProviderAddress(const wchar_t* pattern, const std::wstring& tenant);
// The tenant inside a Microsoft token address, or empty.
std::wstring TenantOf(const std::wstring& tokenUrl);

}  // namespace kestrova
