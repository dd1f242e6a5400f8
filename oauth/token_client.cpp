#include "token_client.h"

#include "base64.h"
#include "line_filter.h"
#include "text.h"
#include "transfer.h"
#include "wiped_text.h"

#include "json_field.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova {

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F
        // can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

bool IsBearerToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxAccessTokenBytes) return false;
    size_t i = 0;
    for (; i < token.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        if (!std::isalnum(c) && !std::strchr("-._~+/", c)) break;
    }
    // A token of nothing but "=" is refused: at least one character must come before the padding.
    if (i == 0) return false;
    while (i < token.size() && token[i] == '=') ++i;
    // Padding counts only at the end: "ab==" is read through to its size of 4, while "a=b" stops
    // at 2 of 3 and is refused.
    return i == token.size();
}

bool IsStorableToken(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenAnswerBytes) return false;
    // Read as unsigned, bytes above 0x7F are not mistaken for control characters.
    for (const unsigned char c : token) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string FormField(const char* name, const std::wstring& value) {
    WipedText utf8{Utf8FromWide(value)};
    WipedText escaped{UrlEncoded(utf8.text)};
    return std::string("&") + name + "=" + escaped.text;
}

TokenAnswer::~TokenAnswer() {
    Wipe(accessToken);
    Wipe(refreshToken);
    Wipe(idToken);
}

std::string ProviderWords(const std::string& error, const std::string& description) {
    std::string said = error.empty() ? "no error code" : error;
    // Each line's reply frame off before the lines are joined: a secret split over framed lines must
    // stand together for the withholding.
    if (!description.empty()) said += ": " + JoinFramedLines(description);
    // One line, but not cut here: the provider may repeat a secret, and the words are cut to their
    // length only after the secrets in them are withheld (a cut inside one would leave part of it).
    return JoinLines(said, said.size());
}

TokenAnswer ReadTokenAnswer(long httpStatus, const std::string& body) {
    TokenAnswer answer;
    answer.answered = true;
    answer.status = httpStatus;
    const std::string status = " (HTTP " + std::to_string(httpStatus) + ")";
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        answer.problem = "The OAuth token endpoint answered without a token" + status + ".";
        return answer;
    }
    answer.error = JsonText(json, "error");
    answer.errorDescription = JsonText(json, "error_description");
    if (httpStatus < 200 || httpStatus >= 300 || !answer.error.empty()) {
        // The provider's own words: its error code and description (Microsoft's begin with AADSTS...).
        answer.problem = "The OAuth token endpoint refused the sign-in: " +
                         ProviderWords(answer.error, answer.errorDescription) + status;
        return answer;
    }
    answer.granted = true;
    // A new refresh token is kept whatever becomes of the access token: the provider has retired
    // the old one with this answer.
    answer.refreshToken = JsonText(json, "refresh_token");
    answer.idToken = JsonText(json, "id_token");
    answer.grantedScope = JsonText(json, "scope");
    std::string token = JsonText(json, "access_token");
    const std::string type = JsonText(json, "token_type");
    if (token.empty()) {
        answer.problem = "The OAuth token endpoint answered without an access token" + status + ".";
    } else if (!type.empty() && !EqualsIgnoringCase(type, "Bearer")) {
        answer.problem = "The OAuth token endpoint issued a token of type " + JoinLines(type, 40) + ", not a bearer token.";
    } else if (token.size() > kMaxAccessTokenBytes) {
        answer.problem = "The OAuth token endpoint issued an access token of " + std::to_string(token.size()) +
                         " bytes, longer than any provider issues (" + std::to_string(kMaxAccessTokenBytes / 1024) +
                         " KB); it was not used.";
    } else if (!IsBearerToken(token)) {
        answer.problem = "The OAuth token endpoint issued an access token with characters a bearer token "
                         "cannot hold (RFC 6750); it was not used.";
    } else {
        answer.accessToken = std::move(token);
    }
    Wipe(token);
    return answer;
}

namespace {

// One request: a POST of form, or a GET when form is null; authorization, when set, as the
// Authorization header's value ("Bearer ...", "Basic ..."), which carries credential.
FormPost Exchange(TransferSession& session, const std::string& url, const std::string* form,
                  const std::string& authorization, Credential credential, const char* endpoint) {
    FormPost post;
    const std::string name = endpoint;
    // The client secret, the codes and the tokens travel only encrypted.
    if (!IsHttpsAddress(url)) {
        post.problem = name + " is not an https:// address.";
        return post;
    }
    TransferRequest request;
    request.url = url;
    request.method = form ? "POST" : "GET";
    request.form = form;
    request.headers = {"Accept: application/json"};
    request.authorization = authorization;
    request.credential = credential;
    request.connectSeconds = kTokenConnectTimeoutSeconds;
    request.totalSeconds = kTokenTimeoutSeconds;
    request.answerCap = kMaxTokenAnswerBytes;
    TransferAnswer answer = session.Perform(request);
    Wipe(request.authorization);
    post.transfer = answer.facts;
    if (answer.answered) {
        post.answered = true;
        post.status = answer.status;
        post.body = std::move(answer.body);
        return post;
    }
    post.problem = TransferProblem(answer.facts, name);
    post.proxyAdvice = ProxyAdvice(answer.facts);
    return post;
}

// The ways a client proves itself (RFC 6749, section 2.3.1).
enum class ClientProof { IdentityOnly, SecretInBody, Basic };

// The provider refused the client itself, not the grant: another way of proving it may be taken.
bool RefusedTheClient(const FormPost& post) {
    if (!post.answered || (post.status != 400 && post.status != 401)) return false;
    const nlohmann::json json = nlohmann::json::parse(post.body, nullptr, false);
    return json.is_object() && JsonText(json, "error") == "invalid_client";
}

}  // namespace

FormPost GetDocument(TransferSession& session, const std::string& url, const std::string& bearer, const char* endpoint) {
    // The access token of a sign-in goes to the provider's own addresses, which the caller bound.
    WipedText authorization{bearer.empty() ? std::string() : "Bearer " + bearer};
    return Exchange(session, url, nullptr, authorization.text, bearer.empty() ? Credential::None : Credential::AccessToken,
                    endpoint);
}

FormPost PostAsClient(TransferSession& session, const OAuthClient& client, const std::string& url,
                      const std::string& fields, bool secretFirst, const char* endpoint) {
    std::vector<ClientProof> ways = {ClientProof::IdentityOnly};
    // The secret belongs to the token address it was registered for.
    session.Bind(Credential::ClientSecret, Utf8FromWide(client.tokenUrl));
    const std::string secretOrigin = session.OriginOf(Credential::ClientSecret);
    const bool secretMayGo = !client.clientSecret.empty() && session.MayCarry(Credential::ClientSecret, url);
    if (secretMayGo) {
        if (!secretFirst) {
            ways = {ClientProof::IdentityOnly, ClientProof::SecretInBody, ClientProof::Basic};
        } else if (client.auth == ClientAuth::Basic) {
            ways = {ClientProof::Basic, ClientProof::SecretInBody};
        } else {
            ways = {ClientProof::SecretInBody, ClientProof::Basic};
        }
    }
    // When every way is refused, the first refusal tells: it has the provider's reason (a wrong
    // or expired secret), the others only that the way was not taken.
    std::optional<FormPost> firstRefusal;
    for (const ClientProof way : ways) {
        WipedText form{fields};
        WipedText authorization;
        if (way == ClientProof::Basic) {
            // Both halves form-encoded before they are joined, as RFC 6749 asks.
            WipedText pair{FormField("", client.clientId).substr(2) + ":" + FormField("", client.clientSecret).substr(2)};
            authorization.text = "Basic " + Base64(pair.text);
        } else {
            form.text += FormField("client_id", client.clientId);
            if (way == ClientProof::SecretInBody) form.text += FormField("client_secret", client.clientSecret);
        }
        FormPost post = Exchange(session, url, &form.text, authorization.text,
                                 way == ClientProof::IdentityOnly ? Credential::None : Credential::ClientSecret, endpoint);
        if (!RefusedTheClient(post)) {
            if (firstRefusal && post.answered && way != ClientProof::IdentityOnly) {
                post.learnedAuth = way == ClientProof::Basic ? ClientAuth::Basic : ClientAuth::Body;
            }
            return post;
        }
        if (!firstRefusal) firstRefusal.emplace(post);
        if (session.Stopped()) break;
    }
    if (!client.clientSecret.empty() && !secretMayGo) {
        firstRefusal->secretWithheld = true;
        firstRefusal->secretOrigin = secretOrigin;
    }
    return *firstRefusal;
}

TokenAnswer RequestToken(TransferSession& session, const OAuthClient& client, const std::string& grantFields) {
    // The client's authentication, for every grant: its identity, and its secret when it has one.
    const FormPost post = PostAsClient(session, client, Utf8FromWide(client.tokenUrl), grantFields, true);
    if (!post.answered) {
        TokenAnswer answer;
        answer.problem = post.problem;
        answer.transfer = post.transfer;
        answer.proxyAdvice = post.proxyAdvice;
        return answer;
    }
    TokenAnswer answer = ReadTokenAnswer(post.status, post.body);
    answer.learnedAuth = post.learnedAuth;
    return answer;
}

TokenAnswer RequestAccessToken(TransferSession& session, const OAuthClient& client, const std::wstring& scope,
                               const std::wstring& refreshToken) {
    TokenAnswer answer;
    if (client.tokenUrl.empty()) {
        answer.problem = "No OAuth token endpoint is set (oauth_token_url).";
        return answer;
    }
    if (!IsHttpsAddress(client.tokenUrl)) {
        answer.problem = "The OAuth token endpoint (oauth_token_url) must be an https:// address.";
        return answer;
    }
    WipedText grant{refreshToken.empty() ? "grant_type=client_credentials"
                                         : "grant_type=refresh_token" + FormField("refresh_token", refreshToken)};
    if (!scope.empty()) grant.text += FormField("scope", scope);
    return RequestToken(session, client, grant.text);
}

}  // namespace kestrova
