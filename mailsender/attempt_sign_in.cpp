#include "attempt_sign_in.h"

#include "attempt_secrets.h"
#include "line_filter.h"
#include "mail_advice.h"
#include "mail_limits.h"
#include "random_bytes.h"
#include "refresh_lock.h"
#include "text.h"
#include "token_client.h"

#include <new>

namespace kestrova {

AttemptSignIn::AttemptSignIn(const SignIn& signIn) : signIn_(signIn) {
    if (signIn.enabled) user_ = Utf8FromWide(signIn.user.value_or(L""));
    if (signIn.enabled && signIn.password) password_.text = Utf8FromWide(*signIn.password);
    if (signIn.enabled && signIn.oauth) {
        clientSecret_.text = Utf8FromWide(signIn.oauth->clientSecret);
        refreshToken_.text = Utf8FromWide(signIn.oauth->refreshToken);
    }
}

// Hands the provider's new refresh token to the keeper at once. A token the store cannot hold
// exactly (text ends at a NUL there), or with other control characters, counts as not kept.
void AttemptSignIn::KeepNewRefreshToken(SendOutcome& outcome) {
    if (!signIn_.oauth->keepNewRefreshToken) return;
    std::wstring token = WideFromUtf8(newRefreshToken_.text);
    if (!IsStorableToken(newRefreshToken_.text)) {
        outcome.newRefreshTokenNotKept = ERROR_INVALID_DATA;
    } else {
        outcome.newRefreshTokenNotKept = signIn_.oauth->keepNewRefreshToken(token);
    }
    SecureZeroMemory(token.data(), token.size() * sizeof(wchar_t));
}

std::string AttemptSignIn::RequestAccessToken(const std::wstring& caFile, SendOutcome& outcome) {
    const OAuthSignIn& oauth = *signIn_.oauth;
    std::wstring refreshToken = oauth.refreshToken;
    // One refresh at a time on this machine, with the token stored now: a provider that detects
    // reuse would revoke the grant for a token another program already rotated.
    std::optional<RefreshLock> lock;
    if (!refreshToken.empty() && oauth.readStoredRefreshToken) {
        lock.emplace();
        if (!lock->Held()) {
            // Most often the other program is waiting on a slow provider, not stuck.
            outcome.advice = "what to do: send again; another program was still waiting for the provider's answer to "
                             "its own sign-in. When this keeps happening, check that the provider (the token address) "
                             "answers, then restart the computer";
            return "Another program of this computer kept the OAuth sign-in busy for longer than " +
                   std::to_string(kRefreshLockWaitMs / 1000) + " s, so the mail was not sent.";
        }
        if (auto stored = oauth.readStoredRefreshToken(); stored && !stored->empty() && *stored != refreshToken) {
            refreshToken = *stored;
            storedRefreshToken_.text = Utf8FromWide(refreshToken);
        }
    }
    TokenAnswer token =
        kestrova::RequestAccessToken({oauth.tokenUrl, oauth.clientId, oauth.clientSecret, caFile}, oauth.scope, refreshToken);
    SecureZeroMemory(refreshToken.data(), refreshToken.size() * sizeof(wchar_t));
    accessToken_.text = std::move(token.accessToken);
    const std::string& presented = storedRefreshToken_.text.empty() ? refreshToken_.text : storedRefreshToken_.text;
    if (!token.refreshToken.empty() && token.refreshToken != presented) {
        newRefreshToken_.text = std::move(token.refreshToken);
        KeepNewRefreshToken(outcome);
    }
    if (accessToken_.text.empty()) {
        FailureFacts facts;
        facts.certificateNotVerified = token.certificateNotVerified;
        facts.certificateNamesAnotherHost = token.certificateNamesAnotherHost;
        facts.tokenEndpoint = true;
        facts.tokenError = token.error;
        facts.tokenDescription = token.errorDescription;
        facts.proxyAdvice = token.proxyAdvice;
        outcome.advice = AdviceFor(facts);
        return token.problem;
    }
    return {};
}

void AttemptSignIn::AddSecret(const std::string& secret) { learnt_.push_back({secret}); }

std::string AttemptSignIn::Withhold(const std::string& text) const {
    AttemptSecrets secrets;
    for (const WipedText* secret :
         {&password_, &clientSecret_, &refreshToken_, &storedRefreshToken_, &newRefreshToken_, &accessToken_}) {
        secrets.Add(secret->text);
    }
    for (const WipedText& secret : learnt_) secrets.Add(secret.text);
    secrets.AddSignInStrings(user_, password_.text, accessToken_.text);
    return secrets.Withhold(text);
}

std::wstring AttemptSignIn::Describe(const std::string& problem) const {
    return WideFromUtf8(JoinLines(Withhold(problem), kMaxDescriptionBytes));
}

std::optional<std::wstring> AttemptSignIn::NewRefreshToken() const {
    if (newRefreshToken_.text.empty()) return std::nullopt;
    return WideFromUtf8(newRefreshToken_.text);
}

SendOutcome RunAttempt(const SignIn& signIn, const AttemptBody& send) {
    try {
        AttemptSignIn attempt(signIn);
        SendOutcome outcome;
        std::string problem;
        try {
            problem = send(attempt, outcome);
        } catch (const std::bad_alloc&) {
            // What is already known stays: the files left out, the refresh token kept.
            problem = "Out of memory while the mail was put together.";
            outcome.advice.clear();
        } catch (const NoRandomBytes&) {
            problem = "The system gave no random bytes for the mail's Message-ID.";
            outcome.advice.clear();
        }
        outcome.sent = problem.empty();
        if (!outcome.sent) outcome.description = attempt.Describe(problem);
        outcome.newRefreshToken = attempt.NewRefreshToken();
        return outcome;
    } catch (const std::bad_alloc&) {
        SendOutcome outcome;
        outcome.description = L"Out of memory while the mail was put together.";
        return outcome;
    }
}

}  // namespace kestrova
