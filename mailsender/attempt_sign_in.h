// The sign-in of one send, whichever way the mail leaves (SMTP, Microsoft Graph, the Gmail API): the
// password, or the OAuth access token through the one token client (one refresh at a time on this
// machine, the stored refresh token read again under the lock, a rotated one stored the moment the
// provider issues it unless a newer one was stored meanwhile: the token source's); and every secret
// the send comes to know, withheld from whatever it describes.
#pragma once

#include "mail.h"
#include "transfer.h"
#include "wiped_text.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class AttemptSignIn {
public:
    explicit AttemptSignIn(const SignIn& signIn);
    AttemptSignIn(const AttemptSignIn&) = delete;
    AttemptSignIn& operator=(const AttemptSignIn&) = delete;

    // auth above 0 with a client named: OAuth instead of the password.
    bool UsesOAuth() const { return signIn_.enabled && signIn_.oauth.has_value(); }
    // The OAuth sign-in of a user (a refresh token is stored), not the app's own (client credentials).
    bool SignsInAsUser() const { return UsesOAuth() && !signIn_.oauth->refreshToken.empty(); }
    // UTF-8; empty when auth is 0 or below.
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_.text; }
    bool HasPassword() const { return signIn_.enabled && signIn_.password.has_value(); }
    const std::string& AccessToken() const { return accessToken_.text; }

    // The access token from the provider, in the send's transfer session (its proxy, and
    // ssl_ca_file checking the provider's certificate as the mail's). Returns what went wrong, with outcome.advice for the
    // refusals offices meet, or nothing; a new refresh token is stored by the token source before
    // this returns, whatever becomes of the mail (outcome.newRefreshTokenNotKept and
    // outcome.newerRefreshTokenStays say how).
    std::string RequestAccessToken(TransferSession& transfer, SendOutcome& outcome);

    // A secret the send learns on the way (an upload address that carries its own token), or one
    // of its transfer session (the proxy's password).
    void AddSecret(const std::string& secret);
    // Text from outside as it may be shown: as it is, or kWithheldReply when it gives a secret away.
    std::string Withhold(const std::string& text) const;
    // A failure's description: one line, cut to its length, every secret withheld.
    std::wstring Describe(const std::string& problem) const;
    // The refresh token the provider issued in place of the stored one, when it did.
    std::optional<std::wstring> NewRefreshToken() const;

private:
    const SignIn& signIn_;
    std::string user_;
    WipedText password_, clientSecret_, refreshToken_, storedRefreshToken_, newRefreshToken_, accessToken_;
    std::vector<WipedText> learnt_;
};

// One send under its sign-in: `send` returns what went wrong, or nothing when the mail was taken.
// What it learnt on the way (files left out, a refresh token kept, advice) stays in the outcome;
// running out of memory or of random bytes becomes the description; every secret is withheld.
using AttemptBody = std::function<std::string(AttemptSignIn& signIn, SendOutcome& outcome)>;
SendOutcome RunAttempt(const SignIn& signIn, const AttemptBody& send);

// A failed attempt's facts into its outcome: the "what to do" line they call for, whose failure it
// was, the connection's fact and libcurl's words of it (withheld like the description).
void RecordFailure(const FailureFacts& facts, const AttemptSignIn& signIn, SendOutcome& outcome);

}  // namespace kestrova
