/*
 * Runs one person's OAuth sign-in and stores what it yields. RunUserSignIn checks the request,
 * sets up the transfer session and the list of secrets, and hands over to the device-code or
 * browser flow; it stores nothing itself. ReadSignInAnswer turns a token answer into a
 * UserSignInResult, and StoreUserSignIn later writes such a result to the settings, all of it or
 * nothing. The AttemptSecrets list is shared by the whole attempt: a secret has to be added before
 * provider text goes through Shown, or it cannot be withheld there. The rest reads redirects,
 * claims and scopes, and words the failures.
 */
#include "signin_flow.h"

#include "base64.h"
#include "line_filter.h"
#include "mail_address.h"
#include "settings_values.h"
#include "token_advice.h"
#include "token_source.h"
#include "text.h"
#include "transfer.h"
#include "wiped_text.h"

#include <shellapi.h>

#include "json_field.h"
#include "providers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cwctype>
#include <map>

namespace kestrova {

using namespace setting;

namespace {

bool SameAddress(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

// Gives -1 for anything but a hex digit, which QueryDecode relies on to leave a malformed escape
// as it stands.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query's value: '+' a blank, %XX its byte.
std::string QueryDecode(const std::string& text) {
    // Decodes in a single pass, so a decoded byte is not read again: "a%2Bb+c" gives "a+b c", the
    // %2B staying a plus sign. A '%' without two hex digits after it is copied literally, so "5%"
    // stays "5%".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            // Together with the loop's own step this passes the three characters of the escape.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so that an escaped separator stays inside its value:
// "code=a%26b&code=c&x" gives code "a&b" and x "". The second code is ignored, and a name without
// '=' is kept with an empty value.
std::map<std::string, std::string> QueryFields(const std::string& query) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty()) {
            const std::string name = QueryDecode(pair.substr(0, equals));
            // The first of a repeated field counts, as for a strict server.
            if (!fields.count(name)) fields[name] = equals == std::string::npos ? "" : QueryDecode(pair.substr(equals + 1));
        }
        // When no '&' is left, end is the query's size, so start passes it and the loop ends. An
        // empty query takes one round and adds nothing.
        start = end + 1;
    }
    return fields;
}

}  // namespace

// Both texts are shown to the person; whatToDo may be empty when there is nothing to advise.
UserSignInResult Failed(std::wstring problem, std::wstring whatToDo) {
    UserSignInResult result;
    result.problem = std::move(problem);
    result.whatToDo = std::move(whatToDo);
    return result;
}

// The cancelled flag, not the wording, is what tells a cancelled attempt from a failed one.
UserSignInResult Cancelled() {
    UserSignInResult result = Failed(L"The sign-in was cancelled.", L"");
    result.cancelled = true;
    return result;
}

UserSignInResult NotReached(const std::string& problem, bool certificateNotVerified) {
    return Failed(WideFromUtf8(problem),
                  certificateNotVerified
                      ? L"what to do: the provider's certificate was not trusted: check the address, and the CA file "
                        L"for a private server"
                      : L"what to do: check the network connection and the address, then sign in again");
}

std::wstring Shown(const std::string& text, const AttemptSecrets& secrets) {
    // Cut only after the secrets are withheld: a cut inside one would leave part of it.
    return FilterLineText(WideFromUtf8(JoinLines(secrets.Withhold(text), kMaxShownBytes)));
}

// The status is appended after Shown has cut the provider's words, so a long description cannot
// push it out.
std::wstring ProviderSaid(const std::string& error, const std::string& description, long httpStatus,
                          const AttemptSecrets& secrets) {
    return Shown(ProviderWords(error, description), secrets) + L" (HTTP " + std::to_wstring(httpStatus) + L")";
}

// Changes only the advice and the consent address; the problem text stays as the caller worded it.
// The result comes back untouched when the error is not about admin consent, or when no consent
// address can be made from the tenant, user and client ID.
UserSignInResult WithAdminConsent(const UserSignInRequest& request, UserSignInResult result, const std::string& error,
                                  const std::string& description) {
    if (!NeedsAdminConsent(error, description)) return result;
    result.adminConsentUrl = AdminConsentAddress(TenantOf(request.tokenUrl), request.user, request.clientId);
    if (result.adminConsentUrl.empty()) return result;
    result.whatToDo = L"what to do: an administrator of the organisation allows the app once, for everyone in it, at "
                      L"the admin consent address (or in the Microsoft Entra admin center: Enterprise applications, the "
                      L"app, Permissions, \"Grant admin consent\"); then sign in again";
    return result;
}

UserSignInResult ReadSignInAnswer(TransferSession& session, const UserSignInRequest& request, const TokenAnswer& answer,
                                  AttemptSecrets& secrets) {
    // Comes before any check, because the failures below quote the provider's text, which could
    // repeat one of these tokens.
    secrets.Add(answer.refreshToken);
    secrets.Add(answer.accessToken);
    secrets.Add(answer.idToken);
    if (!answer.granted) {
        const std::string advice = TokenAdvice(answer.error, answer.errorDescription);
        return WithAdminConsent(request,
                                Failed(Shown(answer.problem, secrets), advice.empty() ? kCheckRegistration : WideFromUtf8(advice)),
                                answer.error, answer.errorDescription);
    }
    // A consent the person or the provider narrowed: the refresh token would not get the mail's
    // access token, and the first fax would fail with invalid_scope.
    if (!answer.grantedScope.empty()) {
        // Compared with the scope as set in the request, without the words ScopeAskedFor may add.
        // An answer that names no scope skips the check: OAuth lets a provider leave it out when
        // it granted what was asked.
        const std::wstring missing = MissingScope(request.scope, answer.grantedScope);
        if (!missing.empty()) {
            return Failed(L"The provider did not grant the scope " + Shown(Utf8FromWide(missing), secrets) +
                              L" (it granted: " + Shown(answer.grantedScope, secrets) + L"); nothing was stored.",
                          L"what to do: sign in again and allow every permission the app asks for; where an "
                          L"administrator must allow the app, ask for " + Shown(Utf8FromWide(missing), secrets));
        }
    }
    if (answer.refreshToken.empty()) {
        return Failed(L"The provider signed in but issued no refresh token.",
                      L"what to do: the sign-in must ask for offline access: add offline_access to Scope for a provider "
                      L"that lists it (Microsoft 365 does, and most OpenID providers: \"Look up\" adds it for those); "
                      L"for Google, use a desktop app's client; then sign in again");
    }
    // Refused here, before the text is widened and offered to the store, so that the failure is
    // reported as part of the sign-in.
    if (!IsStorableToken(answer.refreshToken)) {
        return Failed(L"The provider issued a refresh token the settings cannot hold.", kCheckRegistration);
    }
    UserSignInResult result;
    result.signedIn = true;
    result.refreshToken = WideFromUtf8(answer.refreshToken);
    result.account = AccountOfIdToken(answer.idToken);
    // Asks the userinfo address only when the ID token named no usable account. A failed request
    // or a status other than 200 leaves the account empty, and the result still counts as signed
    // in.
    if (result.account.empty() && !request.userInfoUrl.empty() && !answer.accessToken.empty()) {
        // The account is only shown and compared; without it the sign-in still stands.
        // The provider's own userinfo address is where its access token may go.
        session.Bind(Credential::AccessToken, Utf8FromWide(request.userInfoUrl));
        const FormPost userInfo = GetDocument(session, Utf8FromWide(request.userInfoUrl), answer.accessToken,
                                              "The provider's userinfo address");
        if (userInfo.answered && userInfo.status == 200) result.account = AccountOfClaims(userInfo.body);
    }
    return result;
}

// A public client gets an empty secret even when the request carries one, so a leftover secret is
// not sent. The values are positional and must follow the order of OAuthClient's members.
OAuthClient ClientOf(const UserSignInRequest& request) {
    return {request.tokenUrl, request.clientId, request.publicClient ? std::wstring() : request.clientSecret};
}

// Adds openid and email when the account is wanted and they are not there yet: "offline_access"
// becomes "offline_access openid email", and an empty scope becomes "openid email".
std::wstring ScopeAskedFor(const UserSignInRequest& request) {
    std::wstring scope = request.scope;
    if (!request.askForAccount) return scope;
    for (const wchar_t* word : {L"openid", L"email"}) {
        // The blanks around both sides make this a whole-word search: "openid2" does not count as
        // openid, and a word at either end of the scope is still found.
        if ((L" " + scope + L" ").find(std::wstring(L" ") + word + L" ") == std::wstring::npos) {
            scope += (scope.empty() ? L"" : L" ") + std::wstring(word);
        }
    }
    return scope;
}

// ShellExecuteW would open a file or start a program just as readily, hence the https check ahead
// of it. On false, GetLastError gives the reason.
bool OpenInBrowser(const std::wstring& address) {
    // The address is ours (an https address with our query); the system's handler of https opens it.
    if (!IsHttpsAddress(address)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value above 32; lower values are its error codes, passed
    // on as the last error.
    if (result > 32) return true;
    SetLastError(static_cast<DWORD>(result));
    return false;
}

// The addresses and the client ID are checked before a session exists, so a faulty request fails
// without network traffic. Standard exceptions from the flows, such as the one CodeChallengeS256
// throws, end here as a failed result.
UserSignInResult RunUserSignIn(const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel) {
    try {
        if (!IsHttpsAddress(request.tokenUrl)) {
            return Failed(L"The token address must be an https:// address.", L"what to do: check the token address");
        }
        if (!IsHttpsAddress(request.signInUrl)) {
            return Failed(L"The sign-in address must be an https:// address.", L"what to do: check the sign-in address");
        }
        if (request.clientId.empty()) {
            return Failed(L"No client ID is set.", L"what to do: enter the application (client) ID first");
        }
        // Filled with the client secret and the proxy password before a flow starts, so that its
        // first message can already withhold them.
        AttemptSecrets secrets;
        secrets.Add(request.clientSecret);
        TransferSession session(request.proxy, Utf8FromWide(request.caFile), &cancel);
        secrets.Add(session.ProxyPassword());
        return request.flow == SignInFlow::DeviceCode ? RunDeviceCode(session, request, observer, cancel, secrets)
                                                      : RunBrowser(session, request, observer, cancel, secrets);
    } catch (const std::exception&) {
        return Failed(L"The sign-in failed unexpectedly (out of memory or no random numbers).", L"");
    }
}

// An unknown account or an unset mailbox is not a mismatch; letter case is ignored.
bool IsOtherAccount(const UserSignInRequest& request, const UserSignInResult& result) {
    return !result.account.empty() && !request.user.empty() && !SameAddress(result.account, request.user);
}

std::wstring StoreUserSignIn(const UserSignInRequest& request, bool secretTyped, const UserSignInResult& result,
                             const SettingReader& read, const SettingWriter& write, std::vector<std::wstring>* written,
                             bool useAccount, const SettingRemover& remove) {
    if (IsOtherAccount(request, result) && !useAccount) {
        return L"The provider signed in as " + result.account + L", but the mailbox set in user is " + request.user +
               L"; nothing was stored.";
    }
    // The mailbox is what the mail server signs in as: a sign-in that leaves it unknown would end in
    // every fax failing, so it stores nothing.
    if (result.account.empty() && request.user.empty() && read(kUser).value_or(L"").empty()) {
        return std::wstring(kNoAccountProblem);
    }
    SettingValues values = {
        {kOAuthTokenUrl, request.tokenUrl},
        {kOAuthClientId, request.clientId},
        {kOAuthScope, request.scope},
    };
    // A public client empties a secret left in the store, but adds no value when there is none.
    // Otherwise the secret is written only if it was typed; an untyped one leaves the stored
    // secret in place.
    if (request.publicClient) {
        if (!read(kOAuthClientSecret).value_or(L"").empty()) values.emplace_back(kOAuthClientSecret, L"");
    } else if (secretTyped) {
        values.emplace_back(kOAuthClientSecret, request.clientSecret);
    }
    values.emplace_back(kOAuthRefreshToken, result.refreshToken);
    values.emplace_back(kAuth, L"1");
    if (result.clientAuth != ClientAuth::Unknown) {
        // Only the token address and client ID go into the remembered text, and they must match
        // those stored above: RememberedClientAuth compares the whole text and forgets the way if
        // either differs.
        OAuthClient client;
        client.tokenUrl = request.tokenUrl;
        client.clientId = request.clientId;
        values.emplace_back(kOAuthClientAuth, ClientAuthValue(result.clientAuth, client));
    }
    // The account replaces a stored mailbox only with useAccount; otherwise it just fills an empty
    // one. This case and the next exclude each other, so kUser is listed once at most.
    if (!result.account.empty() && (useAccount || read(kUser).value_or(L"").empty())) {
        values.emplace_back(kUser, result.account);
    }
    if (result.account.empty() && !request.user.empty() && read(kUser).value_or(L"").empty()) {
        values.emplace_back(kUser, request.user);
    }
    // All together under the store lock, or none: a refresh running now that presented the old
    // grant's token then leaves this one be, and no token address ever stands beside another
    // grant's token.
    const wchar_t* refused = nullptr;
    if (!StoreTogether(values, {read, write, remove}, &refused)) {
        // Read at once, before another call can change the last error. When the lock was not had,
        // refused is still null, which the message below allows for.
        const DWORD error = GetLastError();
        const std::wstring lockReason = StoreLockReason(error);
        if (!lockReason.empty()) return L"The sign-in worked, but nothing was stored: " + lockReason + L".";
        return L"The sign-in worked, but the setting " + std::wstring(refused ? refused : L"") +
               L" could not be stored (error " + std::to_wstring(error) +
               L"), so nothing was stored. KestrovaSettings needs administrator rights, and the settings key must exist.";
    }
    // Reached only after the whole set was stored, so the caller's list never names a value that
    // was put back.
    if (written) {
        for (const auto& value : values) written->push_back(value.first);
    }
    return {};
}

// The S256 code challenge of PKCE: the SHA-256 of the verifier's bytes, as base64url. Each step
// runs only if those before it succeeded, and a failure throws, since a wrong challenge would only
// surface later as a refused code.
std::string CodeChallengeS256(const std::string& verifier) {
    unique_bcrypt_algorithm algorithm;
    unique_bcrypt_hash hash;
    unsigned char digest[32] = {};
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(verifier.data())),
                                             static_cast<ULONG>(verifier.size()), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest, sizeof digest, 0));
    if (!ok) throw std::runtime_error("no SHA-256");
    return Base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Takes the first claim that holds a usable address, email before the others. A value over 254
// characters, or one the line filter would alter, is passed over rather than repaired. Text that
// is not a JSON object gives an empty account, without an exception.
std::wstring AccountOfClaims(const std::string& json) {
    const nlohmann::json claims = nlohmann::json::parse(json, nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return {};
    for (const char* name : {"email", "preferred_username", "upn"}) {
        const std::wstring value = WideFromUtf8(JsonText(claims, name));
        if (LooksLikeAddress(value) && value.size() <= 254 && FilterLineText(value) == value) return value;
    }
    return {};
}

// The claims are the middle of the token's three dot-separated parts: in "aaa.bbb.ccc" the dots
// are at 3 and 7, so the three characters from 4 are decoded. Fewer than two dots, as in an absent
// token, give an empty account.
std::wstring AccountOfIdToken(const std::string& idToken) {
    const size_t first = idToken.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : idToken.find('.', first + 1);
    if (second == std::string::npos) return {};
    return AccountOfClaims(DecodeBase64Url(idToken.substr(first + 1, second - first - 1)));
}

// Returns the asked words that were not granted, in their original spelling since they are shown
// to the person; empty means nothing is missing. Asked ".../Mail.Send offline_access" and granted
// "mail.send", nothing is missing; granted only "Mail.Read", the result is ".../Mail.Send".
std::wstring MissingScope(const std::wstring& asked, const std::string& granted) {
    auto words = [](const std::wstring& text) {
        std::vector<std::wstring> list;
        size_t at = 0;
        while ((at = text.find_first_not_of(L' ', at)) != std::wstring::npos) {
            // For the last word find gives npos, which min brings down to the text's size.
            const size_t end = std::min(text.find(L' ', at), text.size());
            list.push_back(text.substr(at, end - at));
            at = end;
        }
        return list;
    };
    // The permission's name in an address scope ("mail.send" of ".../Mail.Send"); empty for one that
    // ends in "/", which only matches as a whole.
    auto permission = [](const std::wstring& scope) {
        const size_t slash = scope.rfind(L'/');
        return slash == std::wstring::npos ? scope : scope.substr(slash + 1);
    };
    const std::vector<std::wstring> given = words(WideFromUtf8(granted));
    std::wstring missing;
    for (const std::wstring& asWritten : words(asked)) {
        const std::wstring word = Lower(asWritten);
        // These ask for sign-in details or offline access, not for a mail permission, so their
        // absence from the granted list is no failure here.
        if (word == L"offline_access" || word == L"openid" || word == L"email" || word == L"profile") continue;
        bool found = false;
        for (const std::wstring& written : given) {
            const std::wstring g = Lower(written);
            // Once either side is written as an address, the names after the last slash decide,
            // because a provider may answer with the short form of what was asked.
            const bool address = word.find(L'/') != std::wstring::npos || g.find(L'/') != std::wstring::npos;
            found = found || g == word || (address && !permission(word).empty() && permission(word) == permission(g));
        }
        if (!found) missing += (missing.empty() ? L"" : L" ") + asWritten;
    }
    return missing;
}

// Reads the browser's request line: "GET /?code=A%2F1&state=s HTTP/1.1" gives the code "A/1" when
// state is "s". Anything but a GET of "/" returns the untouched default answer, so a browser's
// request for an icon is not mistaken for the provider's. State and issuer are checked before
// error or code is looked at.
RedirectAnswer ReadRedirect(const std::string& requestLine, const std::string& state, const std::string& issuer) {
    RedirectAnswer answer;
    const size_t space = requestLine.find(' ');
    const size_t end = space == std::string::npos ? std::string::npos : requestLine.find(' ', space + 1);
    if (requestLine.compare(0, 4, "GET ") != 0 || end == std::string::npos) return answer;
    const std::string target = requestLine.substr(space + 1, end - space - 1);
    const size_t question = target.find('?');
    if (target.substr(0, question) != "/") return answer;
    const auto fields = QueryFields(question == std::string::npos ? std::string() : target.substr(question + 1));
    // A missing field reads as empty text, the same as an empty one; the issuer check therefore
    // also asks whether iss was sent.
    auto field = [&](const char* name) {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    // Set ahead for the early return below. An empty expected state is refused outright, as it
    // would equal a missing one.
    answer.httpStatus = 400;
    answer.kind = RedirectAnswer::WrongState;
    // The state proves that the answer comes from the sign-in this flow started.
    if (state.empty() || field("state") != state) return answer;
    // The answer is the provider's own only when it names that provider (RFC 9207: a mix-up with
    // another provider the browser talks to shows here). Compared exactly, as the RFC asks.
    if (!issuer.empty() && (!fields.count("iss") || field("iss") != issuer)) {
        answer.kind = RedirectAnswer::WrongIssuer;
        answer.description = JoinLines(field("iss"), 200);
        return answer;
    }
    answer.httpStatus = 200;
    // An error wins over a code sent with it.
    if (!field("error").empty()) {
        answer.kind = RedirectAnswer::Error;
        answer.error = field("error");
        answer.description = field("error_description");
    } else if (!field("code").empty()) {
        answer.kind = RedirectAnswer::Code;
        answer.code = field("code");
    } else {
        // The state matched, but with neither error nor code there is nothing to go on, so the
        // request is refused like a foreign one.
        answer.kind = RedirectAnswer::WrongState;
        answer.httpStatus = 400;
    }
    return answer;
}

}  // namespace kestrova
