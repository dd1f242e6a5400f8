// The OAuth 2.0 token request (RFC 6749): an HTTPS POST to the provider's token endpoint through
// libcurl, under the same certificate rules as the mail, answered with an access token for the
// mail server's XOAUTH2 sign-in.
#pragma once

#include "mail.h"

#include <atomic>
#include <string>

namespace kestrova {

// How long the token endpoint may take: to connect, and for the whole request. The job service
// waits for the mail sender, so an endpoint that stalls must not hold it.
inline constexpr long kTokenConnectTimeoutSeconds = 15;
inline constexpr long kTokenTimeoutSeconds = 30;
// A token answer is a few KB; anything far larger is not one.
inline constexpr size_t kMaxTokenAnswerBytes = 64 * 1024;
// No provider issues access tokens near this long (Microsoft's are 2-3 KB); a longer one is refused.
inline constexpr size_t kMaxAccessTokenBytes = 16 * 1024;

// An access token in the bearer-token syntax (RFC 6750: letters, digits, "-._~+/", then "="s),
// and of a length a provider issues: anything else would end up verbatim in the sign-in string.
bool IsBearerToken(const std::string& token);

struct TokenAnswer {
    std::string accessToken;   // empty when the sign-in failed
    std::string refreshToken;  // a new refresh token, when the provider sent one
    std::string problem;       // why there is no access token; may still hold secrets (mask it)
    bool certificateNotVerified = false;
};

// Reads the endpoint's answer: its HTTP status and body (JSON). The provider's error code and
// description go into the problem ("invalid_client: AADSTS7000215: Invalid client secret...").
TokenAnswer ReadTokenAnswer(long httpStatus, const std::string& body);

// One POST of a form to a token endpoint (or a device authorization endpoint) under the rules
// above: https only, no redirects, the certificate checks of the mail, the time limits, the size
// cap. With cancel, the request ends soon after it is set.
struct TokenPost {
    bool answered = false;  // an HTTP answer came; status and body hold it
    long status = 0;
    std::string body;
    std::string problem;  // why there is no answer
    bool certificateNotVerified = false;
};
// Its problems name the endpoint as `endpoint` says ("The OAuth token endpoint").
TokenPost PostTokenForm(const std::string& url, const std::string& form, const std::string& caFileUtf8,
                        const std::atomic<bool>* cancel = nullptr, const char* endpoint = "The OAuth token endpoint");

// "&name=value", the value form-encoded (its UTF-8 percent-escaped).
std::string FormField(const char* name, const std::wstring& value);

// Asks the endpoint for an access token: the refresh-token grant when a refresh token is stored,
// otherwise the client-credentials grant.
TokenAnswer RequestAccessToken(const OAuthSignIn& oauth, const std::string& caFileUtf8);

}  // namespace kestrova
