/*
 * Runs one send under its sign-in and turns whatever goes wrong into an outcome fit to be shown.
 * RunAttempt sets up the sign-in, hands it to the send's body, then reads back the description and
 * a new refresh token. Secrets gather in the sign-in object as the send goes on, so a text is
 * checked against those known when it is described.
 */
#include "attempt_sign_in.h"

#include "attempt_secrets.h"
#include "line_filter.h"
#include "mail_advice.h"
#include "mail_limits.h"
#include "random_bytes.h"
#include "text.h"
#include "token_source.h"
#include "transfer.h"

#include <new>

namespace kestrova {

// signIn is kept by reference and must outlive this object; the texts are UTF-8 copies, left empty
// when the sign-in is not enabled.
AttemptSignIn::AttemptSignIn(const SignIn& signIn) : signIn_(signIn) {
    if (signIn.enabled) user_ = Utf8FromWide(signIn.user.value_or(L""));
    if (signIn.enabled && signIn.password) password_.text = Utf8FromWide(*signIn.password);
    if (signIn.enabled && signIn.oauth) {
        clientSecret_.text = Utf8FromWide(signIn.oauth->clientSecret);
        refreshToken_.text = Utf8FromWide(signIn.oauth->refreshToken);
    }
}

// Call only when UsesOAuth() is true: the optional is dereferenced unchecked.
std::string AttemptSignIn::RequestAccessToken(TransferSession& transfer, SendOutcome& outcome) {
    const OAuthSignIn& oauth = *signIn_.oauth;
    SourcedToken token = SourceAccessToken(transfer, {oauth.tokenUrl, oauth.clientId, oauth.clientSecret}, oauth.scope,
                                           oauth.refreshToken, oauth.refreshTokenFrom);
    if (token.busy) {
        outcome.advice = token.advice;
        return token.answer.problem;
    }
    // The token presented may be the one stored by another program meanwhile: a secret all the same.
    if (token.presented != refreshToken_.text) storedRefreshToken_.text = token.presented;
    // The new secrets are stored before the failure below is described, so that its text is
    // checked against them too.
    accessToken_.text = std::move(token.answer.accessToken);
    if (!token.rotated.empty()) {
        newRefreshToken_.text = token.rotated;
        // The error code counts only for NotStored; otherwise it is 0.
        outcome.newRefreshTokenNotKept = token.kept == RotatedToken::NotStored ? token.notStored : 0;
        outcome.newerRefreshTokenStays = token.kept == RotatedToken::NewerStays;
    }
    if (accessToken_.text.empty()) {
        FailureFacts facts;
        facts.side = FailedSide::TokenEndpoint;
        TakeTransferFacts(facts, token.answer.transfer);
        facts.tokenError = token.answer.error;
        facts.tokenDescription = token.answer.errorDescription;
        RecordFailure(facts, *this, outcome);
        return token.answer.problem;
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
    // Withheld before the cut: a secret cut in half would no longer be recognised.
    return WideFromUtf8(JoinLines(Withhold(problem), kMaxDescriptionBytes));
}

std::optional<std::wstring> AttemptSignIn::NewRefreshToken() const {
    if (newRefreshToken_.text.empty()) return std::nullopt;
    return WideFromUtf8(newRefreshToken_.text);
}

void SetFailureFacts(SendOutcome& outcome, const FailureFacts& facts) {
    outcome.advice = AdviceFor(facts);
    outcome.facts = facts;
}

void RecordFailure(const FailureFacts& facts, const AttemptSignIn& signIn, SendOutcome& outcome) {
    // The server's words, each on its own, as they may be shown: one line, every secret withheld.
    FailureFacts shown = facts;
    for (std::string* words : {&shown.engine, &shown.reply, &shown.tokenDescription, &shown.apiMessage}) {
        if (!words->empty()) *words = Utf8FromWide(signIn.Describe(*words));
    }
    // The advice is judged from the facts as they came; in shown, the words it depends on may have
    // been withheld.
    outcome.advice = AdviceFor(facts);
    outcome.facts = std::move(shown);
}

SendOutcome RunAttempt(const SignIn& signIn, const AttemptBody& send) {
    try {
        AttemptSignIn attempt(signIn);
        SendOutcome outcome;
        std::string problem;
        try {
            // An empty problem is the sign of success, so a body that fails must return some text.
            problem = send(attempt, outcome);
        } catch (const std::bad_alloc&) {
            // What is already known stays: the files left out, the refresh token kept.
            problem = "Out of memory while the mail was put together.";
            // Advice set before the exception would belong to another problem than the one now
            // described.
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
        // Reached when memory runs out outside the body, while the sign-in is set up or the
        // outcome described.
        SendOutcome outcome;
        outcome.description = L"Out of memory while the mail was put together.";
        return outcome;
    }
}

}  // namespace kestrova
