/*
 * Turns a token endpoint's refusal into one line of advice by walking a constant table from the
 * top and returning the advice of the first row whose conditions all hold. It keeps no state and
 * makes no requests, so the result depends only on the two strings passed in.
 */
#include "token_advice.h"

namespace kestrova {

namespace {

// The fallback for an invalid_grant whose description matches no earlier row.
constexpr const char* kSignInAgain =
    "what to do: the sign-in has ended (revoked, expired or replaced): sign in again in KestrovaSettings";

// Both conditions must hold for a row to match. A row with both null would match every refusal and
// hide the rows below it.
struct Known {
    const char* error;  // the OAuth error it comes with, or null for any
    // Found anywhere in the description, case-sensitively, so a code that begins another code must
    // stand below the longer one.
    const char* words;  // in the description, or null for any
    const char* advice;
};

// The first row that matches counts: the providers' own codes before the OAuth errors they come with.
constexpr Known kKnown[] = {
    {nullptr, "AADSTS53003",
     "what to do: the organisation's Conditional Access blocked this sign-in: sign in with the browser in "
     "KestrovaSettings, or ask the administrator to allow the sign-in"},
    {nullptr, "AADSTS700082",
     "what to do: the sign-in expired after a long time without use: sign in again in KestrovaSettings"},
    {nullptr, "AADSTS50173",
     "what to do: the mailbox's password was changed, which ended the sign-in: sign in again in KestrovaSettings"},
    {nullptr, "AADSTS7000215",
     "what to do: the client secret is wrong (the secret's value is needed, not its ID): create a new client secret "
     "for the app and store it in KestrovaSettings"},
    {nullptr, "AADSTS7000222",
     "what to do: the client secret has expired: create a new client secret for the app and store it in "
     "KestrovaSettings"},
    {nullptr, "AADSTS700016",
     "what to do: the provider knows no app with this client ID in this tenant: check the client ID and the tenant "
     "ID"},
    {nullptr, "AADSTS90002", "what to do: the provider knows no such tenant: check the tenant ID"},
    {nullptr, "AADSTS65001",
     "what to do: the app's permissions have not been consented to: an administrator grants consent for the "
     "organisation (or the user at the sign-in), then sign in again in KestrovaSettings"},
    {"invalid_grant", "Token has been expired or revoked",
     "what to do: the sign-in has ended (revoked, expired or replaced; a Google Cloud project whose consent screen "
     "is in testing gives refresh tokens that last 7 days): sign in again in KestrovaSettings"},
    {"invalid_grant", nullptr, kSignInAgain},
    {"invalid_client", nullptr,
     "what to do: the provider did not accept the app's client ID or client secret: check both against the app's "
     "registration at the provider; a client secret may have expired (create a new one and store it in "
     "KestrovaSettings)"},
};

}  // namespace

// With "invalid_grant" and "AADSTS50173: ...", the password row answers before the plain
// invalid_grant row is reached.
std::string TokenAdvice(const std::string& error, const std::string& description) {
    for (const Known& known : kKnown) {
        // The whole code must be equal, case included; null skips the test.
        if (known.error && error != known.error) continue;
        if (known.words && description.find(known.words) == std::string::npos) continue;
        return known.advice;
    }
    // No row matched, for example "invalid_scope" without a listed code: the caller gets an empty
    // string.
    return {};
}

}  // namespace kestrova
