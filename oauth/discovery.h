// A provider's published configuration: OpenID Connect Discovery
// ("/.well-known/openid-configuration" under the issuer) or, failing that, RFC 8414's
// ("/.well-known/oauth-authorization-server" between the host and the issuer's path). Its issuer
// must be the address asked for, so a document cannot send the sign-in to another provider.
#pragma once

#include <string>
#include <vector>

#include "attempt_secrets.h"
#include "transfer.h"

namespace kestrova {

struct ProviderConfiguration {
    std::wstring issuer;
    std::wstring tokenUrl;
    std::wstring deviceUrl;         // the device authorization address, or empty
    std::wstring authorizationUrl;  // the browser's, or empty
    std::wstring userInfoUrl;       // OpenID Connect's userinfo, or empty
    bool openId = false;            // an OpenID Connect provider: it names the account on request
    // Its scopes_supported lists offline_access: the scope a refresh token comes with there.
    bool listsOfflineAccess = false;
    // RFC 9207: the provider puts its issuer in the browser's redirect, and a redirect without it,
    // or with another, is not its own.
    bool sendsIssuerInRedirect = false;
};

struct Discovery {
    enum Kind {
        Found,       // configuration holds the provider's addresses
        NoDocument,  // the address serves no configuration (or could not be reached): problem says which
        Refused,     // it serves one that may not be used: problem says why
    } kind = NoDocument;
    ProviderConfiguration configuration;
    std::wstring problem;
};

// The addresses a configuration is looked for at, in order.
std::vector<std::string> ConfigurationAddresses(const std::string& issuer);

// Reads one configuration document for the issuer asked for. Its issuer and addresses are shown
// and used: a document that repeats one of the secrets (the client secret, a stored token) in them
// is refused, and no refusal quotes a secret.
Discovery ReadConfiguration(const std::string& issuer, bool openIdDocument, const std::string& body,
                            const AttemptSecrets* secrets = nullptr);

// Looks the issuer's configuration up; nothing is sent but the GETs of the two addresses. secrets:
// those known before the sign-in (the stored client secret and refresh token).
Discovery DiscoverProvider(TransferSession& session, const std::wstring& issuer,
                           const std::vector<std::wstring>& secrets = {});

}  // namespace kestrova
