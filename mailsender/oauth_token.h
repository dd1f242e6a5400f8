// The OAuth 2.0 token request (RFC 6749): an HTTPS POST to the provider's token endpoint through
// libcurl, under the same certificate rules as the mail, answered with an access token for the
// mail server's XOAUTH2 sign-in.
#pragma once

#include "mail.h"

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

// Asks the endpoint for an access token: the refresh-token grant when a refresh token is stored,
// otherwise the client-credentials grant.
TokenAnswer RequestAccessToken(const OAuthSignIn& oauth, const std::string& caFileUtf8);

}  // namespace kestrova
