// The sign-in's pieces that decide on outside input without a network: the PKCE challenge, what the
// loopback listener makes of a request, the account named in an ID token, and the request a form
// makes for each provider.
#include <gtest/gtest.h>

#include "user_signin.h"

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
    auto stored = [](const wchar_t*) { return std::optional<std::wstring>(L"stored secret"); };

    form.provider = Provider::Microsoft365;
    form.tenant = L"contoso.onmicrosoft.com";
    form.scope = L"https://outlook.office365.com/.default";
    UserSignInRequest microsoft = SignInRequestFor(form, stored);
    EXPECT_EQ(microsoft.flow, SignInFlow::DeviceCode);
    EXPECT_EQ(microsoft.signInUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode");
    EXPECT_EQ(microsoft.tokenUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_EQ(microsoft.scope, L"https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(microsoft.clientSecret, L"typed secret");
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

    form.provider = Provider::Other;
    form.scope = L"mail.send";
    form.clientSecret.clear = true;
    UserSignInRequest other = SignInRequestFor(form, stored);
    EXPECT_EQ(other.scope, L"mail.send");
    EXPECT_EQ(other.clientSecret, L"");
    EXPECT_FALSE(other.askForAccount) << "an unknown provider gets only the scope it was given";
}

}  // namespace
}  // namespace kestrova
