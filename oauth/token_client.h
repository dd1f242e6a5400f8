// The OAuth 2.0 token client (RFC 6749): one HTTPS POST of a form through libcurl, under the same
// certificate rules as the mail, and one reader of the token endpoint's answer. Every grant goes
// through RequestToken, which adds the client's authentication in one place: the client
// credentials and refresh-token grants of the mail sender, the device code polling and the code
// exchange of the sign-in as a user.
#pragma once

#include <windows.h>

#include <string>

#include "transfer.h"
#include "wiped_text.h"

namespace kestrova {

// How long an endpoint may take: to connect, and for the whole request. The job service waits for
// the mail sender, so an endpoint that stalls must not hold it.
inline constexpr long kTokenConnectTimeoutSeconds = 15;
inline constexpr long kTokenTimeoutSeconds = 30;
// A token answer is a few KB; anything far larger is not one.
inline constexpr size_t kMaxTokenAnswerBytes = 64 * 1024;
// No provider issues access tokens near this long (Microsoft's are 2-3 KB); a longer one is refused.
inline constexpr size_t kMaxAccessTokenBytes = 16 * 1024;

// An access token in the bearer-token syntax (RFC 6750: letters, digits, "-._~+/", then "="s),
// and of a length a provider issues: anything else would end up verbatim in the sign-in string.
bool IsBearerToken(const std::string& token);

// A refresh token the settings can keep exactly and a form can carry: not empty, no longer than a
// token answer, and no control characters (C0, DEL), which no provider issues (RFC 6749 allows
// only visible characters) and which would end or break a line wherever the token goes.
bool IsStorableToken(const std::string& token);

// "&name=value", the value form-encoded (its UTF-8 percent-escaped).
std::string FormField(const char* name, const std::wstring& value);

// The ways a client with a secret proves itself at the token address (RFC 6749, section 2.3.1):
// the secret in the request's body (client_secret_post) or as HTTP Basic (client_secret_basic).
enum class ClientAuth { Unknown, Body, Basic };

// The client as the provider registered it. The secret, when there is one, goes to the provider in
// the request's body (client_secret_post) or, where the provider takes only that, as HTTP Basic
// (client_secret_basic), and nowhere else.
struct OAuthClient {
    std::wstring tokenUrl;
    std::wstring clientId;
    std::wstring clientSecret;  // empty for a public client
    // The way this token address took the secret before (remembered by the token source): tried
    // first, the other only when it is refused. Unknown: the body first.
    ClientAuth auth = ClientAuth::Unknown;
};

// What one request to an endpoint came to, under the transfer's rules (https only, no redirects,
// the certificate checks of the mail, the time limits, the size cap), in the session of its attempt:
// its proxy, its certificate file, and its stop signal, which ends the request soon after it is set.
struct FormPost {
    bool answered = false;  // an HTTP answer came; status and body hold it
    long status = 0;
    std::string body;
    std::string problem;  // why there is no answer
    TransferFacts transfer;  // what ended the request without an answer, and libcurl's words
    std::string proxyAdvice;  // for a proxy that refused: the line for the office's IT
    // PostAsClient: the address refused the client's identity alone, and the client's secret was not
    // sent to it, since it lies on another origin than the token address the secret belongs to
    // (secretOrigin).
    bool secretWithheld = false;
    std::string secretOrigin;
    // The token address refused the way tried first and took this one: worth remembering.
    ClientAuth learnedAuth = ClientAuth::Unknown;
    ~FormPost() { Wipe(body); }
};
// One GET of a JSON document: a provider's published configuration, or its userinfo with the access
// token in bearer (empty: none). Its problems name the endpoint as `endpoint` says.
FormPost GetDocument(TransferSession& session, const std::string& url, const std::string& bearer, const char* endpoint);

// A POST of fields as the client (GetDocument's rules): its identity, and its secret when it has one.
// secretFirst: the secret goes along at once (the token address), the way client.auth names first;
// otherwise the identity alone goes first (the device address, where most providers want no more).
// When the provider refuses the client (invalid_client) and it has a secret, each other way is tried
// once: the secret in the body, then HTTP Basic, which RFC 6749 has every provider take and some
// take alone.
// The secret belongs to the origin of client.tokenUrl: an address on any other origin (a device
// address or a discovery document's, which anyone may paste) gets the identity alone, never the
// secret in any form; its refusal comes back with secretWithheld.
FormPost PostAsClient(TransferSession& session, const OAuthClient& client, const std::string& url,
                      const std::string& fields, bool secretFirst, const char* endpoint = "The OAuth token endpoint");

// The token endpoint's answer as the one reader has it. The tokens are secrets; they are wiped
// when the answer goes.
struct TokenAnswer {
    bool answered = false;     // the endpoint answered over HTTP; status holds its code
    bool granted = false;      // a 2xx JSON answer without an error: the grant was given
    std::string accessToken;   // a bearer token; empty when there is none that may be used
    std::string refreshToken;  // a new refresh token, when the provider sent one
    std::string idToken;       // OpenID Connect's, when the scope asked for it
    std::string grantedScope;  // the scope the provider says it granted, when it says so
    std::string error;         // the provider's error code ("authorization_pending"), or empty
    std::string errorDescription;
    long status = 0;
    // Why there is no access token, in the provider's words where it gave some; may still hold
    // secrets (mask it).
    std::string problem;
    TransferFacts transfer;  // what ended the request without an answer, and libcurl's words
    // The token address refused the way of the client's proof tried first and took this one.
    ClientAuth learnedAuth = ClientAuth::Unknown;
    std::string proxyAdvice;  // for a proxy that refused: the line for the office's IT

    TokenAnswer() = default;
    TokenAnswer(const TokenAnswer&) = default;
    TokenAnswer(TokenAnswer&&) = default;
    TokenAnswer& operator=(const TokenAnswer&) = default;
    TokenAnswer& operator=(TokenAnswer&&) = default;
    ~TokenAnswer();
};

// Reads the endpoint's answer: its HTTP status and body (JSON). The provider's error code and
// description go into the problem ("invalid_client: AADSTS7000215: Invalid client secret...").
TokenAnswer ReadTokenAnswer(long httpStatus, const std::string& body);

// "error: description" on one line: a provider's refusal as we show it (withhold its secrets first).
std::string ProviderWords(const std::string& error, const std::string& description);

// One grant at the client's token address: the grant's own fields ("grant_type=..."), then the
// client's identity and secret; the answer through ReadTokenAnswer.
TokenAnswer RequestToken(TransferSession& session, const OAuthClient& client, const std::string& grantFields);

// The mail sender's access token: the refresh-token grant when a refresh token is stored,
// otherwise the client-credentials grant; scope when set.
TokenAnswer RequestAccessToken(TransferSession& session, const OAuthClient& client, const std::wstring& scope,
                               const std::wstring& refreshToken);

}  // namespace kestrova
