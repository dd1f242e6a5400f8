// The sign-in's pieces that decide on outside input without a network: the PKCE challenge, what the
// loopback listener makes of a request, the account named in an ID token, and the request a form
// makes for each provider.
#include <gtest/gtest.h>

#include "settings_form.h"
#include "user_signin.h"

#include <map>
#include <optional>
#include <vector>

namespace kestrova {
namespace {

TEST(UserSignInParts, CodeChallengeIsRfc7636sS256) {
    // RFC 7636, appendix B.
    EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(UserSignInParts, OnlyTheRedirectPathWithTheFlowsStateCounts) {
    const std::string state = "q2K-t_9vXw0";
    struct Case {
        const char* requestLine;
        RedirectAnswer::Kind kind;
        int status;
        const char* code;
    } cases[] = {
        {"GET /?state=q2K-t_9vXw0&code=4%2F0Ab-x&scope=s HTTP/1.1", RedirectAnswer::Code, 200, "4/0Ab-x"},
        {"GET /?code=c1&state=q2K-t_9vXw0 HTTP/1.1", RedirectAnswer::Code, 200, "c1"},
        {"GET /?state=q2K-t_9vXw0&error=access_denied&error_description=The+user+said+no HTTP/1.1",
         RedirectAnswer::Error, 200, ""},
        {"GET /?state=other&code=c1 HTTP/1.1", RedirectAnswer::WrongState, 400, ""},
        {"GET /?code=c1 HTTP/1.1", RedirectAnswer::WrongState, 400, ""},
        {"GET /?state=q2K-t_9vXw0 HTTP/1.1", RedirectAnswer::WrongState, 400, ""},
        // The first of a repeated field counts: a second state cannot stand in for the first.
        {"GET /?state=other&state=q2K-t_9vXw0&code=c1 HTTP/1.1", RedirectAnswer::WrongState, 400, ""},
        {"GET /favicon.ico HTTP/1.1", RedirectAnswer::NotOurs, 404, ""},
        {"GET /callback?state=q2K-t_9vXw0&code=c1 HTTP/1.1", RedirectAnswer::NotOurs, 404, ""},
        {"GET //?state=q2K-t_9vXw0&code=c1 HTTP/1.1", RedirectAnswer::NotOurs, 404, ""},
        {"POST /?state=q2K-t_9vXw0&code=c1 HTTP/1.1", RedirectAnswer::NotOurs, 404, ""},
        {"GET /?state=q2K-t_9vXw0&code=c1", RedirectAnswer::NotOurs, 404, ""},
        {"", RedirectAnswer::NotOurs, 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestLine);
        const RedirectAnswer answer = ReadRedirect(c.requestLine, state);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.httpStatus, c.status);
        EXPECT_EQ(answer.code, c.code);
    }
    const RedirectAnswer error =
        ReadRedirect("GET /?state=q2K-t_9vXw0&error=access_denied&error_description=The+user+said+no HTTP/1.1", state);
    EXPECT_EQ(error.error, "access_denied");
    EXPECT_EQ(error.description, "The user said no");
    EXPECT_EQ(ReadRedirect("GET /?state=&code=c1 HTTP/1.1", "").kind, RedirectAnswer::WrongState);
}

TEST(UserSignInParts, AccountComesFromTheIdTokensAddressClaims) {
    // header.claims.signature, base64url without padding.
    struct Case {
        const char* claims;  // base64url of the JSON in the comment
        const wchar_t* account;
    } cases[] = {
        // {"email":"fax@contoso.com","preferred_username":"x@y.z"}
        {"eyJlbWFpbCI6ImZheEBjb250b3NvLmNvbSIsInByZWZlcnJlZF91c2VybmFtZSI6InhAeS56In0", L"fax@contoso.com"},
        // {"preferred_username":"fax@contoso.com"}
        {"eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJmYXhAY29udG9zby5jb20ifQ", L"fax@contoso.com"},
        // {"email":"no address","upn":"fax@contoso.com"}
        {"eyJlbWFpbCI6Im5vIGFkZHJlc3MiLCJ1cG4iOiJmYXhAY29udG9zby5jb20ifQ", L"fax@contoso.com"},
        // {"email":"fax@contoso.com\r\nSigned in as boss@contoso.com"}
        {"eyJlbWFpbCI6ImZheEBjb250b3NvLmNvbVxyXG5TaWduZWQgaW4gYXMgYm9zc0Bjb250b3NvLmNvbSJ9", L""},
        // {"sub":"1234"}
        {"eyJzdWIiOiIxMjM0In0", L""},
        {"not*base64", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claims);
        EXPECT_EQ(AccountOfIdToken(std::string("eyJhbGciOiJSUzI1NiJ9.") + c.claims + ".c2ln"), c.account);
    }
    EXPECT_EQ(AccountOfIdToken("no-dots"), L"");
}

TEST(UserSignInParts, EachProviderHasItsWayAddressesAndScope) {
    SettingsForm form;
    form.clientId = L"client";
    form.clientSecret.typed = L"typed secret";
    // Google's token address, stored with its secret.
    auto stored = [](const wchar_t* name) {
        return std::optional<std::wstring>(std::wstring(name) == L"oauth_token_url" ? L"https://oauth2.googleapis.com/token"
                                                                                  : L"stored secret");
    };

    form.provider = Provider::Microsoft365;
    form.tenant = L"contoso.onmicrosoft.com";
    form.scope = L"https://outlook.office365.com/.default";
    UserSignInRequest microsoft = SignInRequestFor(form, stored);
    EXPECT_EQ(microsoft.flow, SignInFlow::DeviceCode);
    EXPECT_EQ(microsoft.signInUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode");
    EXPECT_EQ(microsoft.tokenUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_EQ(microsoft.scope, L"https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(microsoft.clientSecret, L"") << "a public client: Microsoft refuses a secret with the device code";
    EXPECT_TRUE(microsoft.publicClient);
    EXPECT_TRUE(microsoft.askForAccount);

    form.provider = Provider::Google;
    form.tokenUrl = L"https://oauth2.googleapis.com/token";
    form.scope.clear();
    form.clientSecret.typed.clear();
    UserSignInRequest google = SignInRequestFor(form, stored);
    EXPECT_EQ(google.flow, SignInFlow::Browser);
    EXPECT_EQ(google.signInUrl, L"https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(google.tokenUrl, L"https://oauth2.googleapis.com/token");
    EXPECT_EQ(google.scope, L"https://mail.google.com/");
    EXPECT_EQ(google.clientSecret, L"stored secret");
    EXPECT_FALSE(google.publicClient);

    form.provider = Provider::Other;
    form.scope = L"mail.send";
    form.clientSecret.clear = true;
    UserSignInRequest other = SignInRequestFor(form, stored);
    EXPECT_EQ(other.scope, L"mail.send");
    EXPECT_EQ(other.clientSecret, L"");
    EXPECT_FALSE(other.askForAccount) << "an unknown provider gets only the scope it was given";
}

// What a sign-in writes, in order: a public client's stored secret is emptied (the provider would
// refuse the refresh with it), a typed secret is stored, the user only where none is.
TEST(UserSignInParts, StoringWritesTheSignInsValuesAndOnlyThose) {
    UserSignInRequest request;
    request.tokenUrl = L"https://login.example.org/token";
    request.clientId = L"client";
    request.clientSecret = L"typed secret";
    request.scope = L"mail";
    UserSignInResult result;
    result.signedIn = true;
    result.refreshToken = L"1//0d-new";
    result.account = L"fax@contoso.com";
    struct Case {
        const char* what;
        bool publicClient, secretTyped;
        std::map<std::wstring, std::wstring> stored;
        std::vector<std::pair<std::wstring, std::wstring>> written;
    } cases[] = {
        {"a typed secret, no user yet", false, true, {},
         {{L"oauth_token_url", L"https://login.example.org/token"}, {L"oauth_client_id", L"client"},
          {L"oauth_scope", L"mail"}, {L"oauth_client_secret", L"typed secret"}, {L"oauth_refresh_token", L"1//0d-new"},
          {L"auth", L"1"}, {L"user", L"fax@contoso.com"}}},
        {"the stored secret and user stay", false, false, {{L"oauth_client_secret", L"s"}, {L"user", L"me@x.org"}},
         {{L"oauth_token_url", L"https://login.example.org/token"}, {L"oauth_client_id", L"client"},
          {L"oauth_scope", L"mail"}, {L"oauth_refresh_token", L"1//0d-new"}, {L"auth", L"1"}}},
        {"a public client empties a stored secret", true, true, {{L"oauth_client_secret", L"app-only secret"}},
         {{L"oauth_token_url", L"https://login.example.org/token"}, {L"oauth_client_id", L"client"},
          {L"oauth_scope", L"mail"}, {L"oauth_client_secret", L""}, {L"oauth_refresh_token", L"1//0d-new"},
          {L"auth", L"1"}, {L"user", L"fax@contoso.com"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request.publicClient = c.publicClient;
        std::vector<std::pair<std::wstring, std::wstring>> written;
        auto read = [&](const wchar_t* name) -> std::optional<std::wstring> {
            auto found = c.stored.find(name);
            if (found == c.stored.end()) return std::nullopt;
            return found->second;
        };
        auto write = [&](const wchar_t* name, const std::wstring& value) {
            written.emplace_back(name, value);
            return true;
        };
        EXPECT_EQ(StoreUserSignIn(request, c.secretTyped, result, read, write), L"");
        EXPECT_EQ(written, c.written);
    }
    // A refusing store: the sign-in's outcome names the value and the system's error.
    auto refuse = [](const wchar_t*, const std::wstring&) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    };
    EXPECT_EQ(StoreUserSignIn(request, false, result, [](const wchar_t*) { return std::nullopt; }, refuse),
              L"The sign-in worked, but the setting oauth_token_url could not be stored (error 5). KestrovaSettings "
              L"needs administrator rights, and the settings key must exist.");
}

}  // namespace
}  // namespace kestrova
