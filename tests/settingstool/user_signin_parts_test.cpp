// The sign-in's pieces that decide on outside input without a network: the PKCE challenge, what the
// loopback listener makes of a request, the account named in an ID token, the scope granted, a
// provider's published configuration, and the request a form makes for each provider.
#include <gtest/gtest.h>

#include "discovery.h"
#include "settings_form.h"
#include "text.h"
#include "user_signin.h"

#include <map>
#include <optional>
#include <vector>

namespace kestrova {
namespace {

// The challenge is the SHA-256 of the verifier in base64url. Its 32 hash bytes come out as 43
// characters, with the trailing = padding dropped and - standing where plain base64 has +. Padding
// or the plain alphabet would change the text the provider compares.
TEST(UserSignInParts, CodeChallengeIsRfc7636sS256) {
    // RFC 7636, appendix B.
    EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// ReadRedirect judges a request by its first line alone, and the rows fix the order of its checks.
// Method, path and the HTTP version come first (404), then the state (400), then the issuer where
// one is expected, and only then the code or the error. A POST with the right state is therefore
// NotOurs, and a right issuer with a wrong state is still WrongState.
TEST(UserSignInParts, OnlyTheRedirectPathWithTheFlowsStateCounts) {
    // The dash and underscore need no escaping in a query, so the rows can carry this value as it
    // stands.
    const std::string state = "q2K-t_9vXw0";
    // The code column holds the value after percent-decoding: 4%2F0Ab-x must come out as 4/0Ab-x.
    // It is empty in each row whose kind is not Code, so a refused request hands no code on even
    // when it carried one. A right state with neither code nor error counts as WrongState, while a
    // provider's error still gets status 200, because it is a genuine answer to this flow.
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
    // The table has no columns for the error texts, so its error row is read again here. The plus
    // signs of the query must become spaces in the description.
    const RedirectAnswer error =
        ReadRedirect("GET /?state=q2K-t_9vXw0&error=access_denied&error_description=The+user+said+no HTTP/1.1", state);
    EXPECT_EQ(error.error, "access_denied");
    EXPECT_EQ(error.description, "The user said no");
    // An empty expected state must not match an empty state in the request; plain equality would
    // accept this one.
    EXPECT_EQ(ReadRedirect("GET /?state=&code=c1 HTTP/1.1", "").kind, RedirectAnswer::WrongState);

    // A provider that announced its issuer in the redirect (RFC 9207): exactly it, or the answer is refused,
    // an error included; the state is checked first.
    const std::string issuer = "https://login.example.org/tenant";
    // The issuer is percent-decoded and then compared exactly. The fourth row differs from the
    // expected value only by a trailing slash and is refused, unlike in ReadConfiguration, which
    // ignores that slash. A missing and an empty iss are refused the same way.
    struct IssCase {
        const char* requestLine;
        RedirectAnswer::Kind kind;
    } issCases[] = {
        {"GET /?state=q2K-t_9vXw0&code=c1&iss=https%3A%2F%2Flogin.example.org%2Ftenant HTTP/1.1", RedirectAnswer::Code},
        {"GET /?state=q2K-t_9vXw0&code=c1 HTTP/1.1", RedirectAnswer::WrongIssuer},
        {"GET /?state=q2K-t_9vXw0&code=c1&iss= HTTP/1.1", RedirectAnswer::WrongIssuer},
        {"GET /?state=q2K-t_9vXw0&code=c1&iss=https%3A%2F%2Flogin.example.org%2Ftenant%2F HTTP/1.1",
         RedirectAnswer::WrongIssuer},
        {"GET /?state=q2K-t_9vXw0&code=c1&iss=https%3A%2F%2Fattacker.example HTTP/1.1", RedirectAnswer::WrongIssuer},
        {"GET /?state=q2K-t_9vXw0&error=access_denied&iss=https%3A%2F%2Fattacker.example HTTP/1.1",
         RedirectAnswer::WrongIssuer},
        {"GET /?state=other&code=c1&iss=https%3A%2F%2Flogin.example.org%2Ftenant HTTP/1.1", RedirectAnswer::WrongState},
    };
    for (const IssCase& c : issCases) {
        SCOPED_TRACE(c.requestLine);
        // Passing the issuer is what makes iss compulsory. The same request line without iss is a
        // WrongIssuer here, whereas the calls above, which leave the argument out, accept a code
        // without it.
        EXPECT_EQ(ReadRedirect(c.requestLine, state, issuer).kind, c.kind);
    }
}

// MissingScope returns the asked scopes that the answer does not hold, or an empty string when
// nothing needed is missing. Order, letter case and repeated spaces do not matter: "mail  smtp" is
// satisfied by "SMTP MAIL". Asking for offline_access, openid, email and profile with nothing
// granted misses nothing, so those four are not required of the provider.
TEST(UserSignInParts, TheGrantedScopeMustHoldTheMailScope) {
    struct Case {
        const wchar_t* asked;
        const char* granted;
        const wchar_t* missing;
    } cases[] = {
        {L"https://outlook.office.com/SMTP.Send offline_access", "https://outlook.office.com/SMTP.Send", L""},
        // Microsoft names Graph's permissions without the resource.
        {L"https://graph.microsoft.com/Mail.Send offline_access", "Mail.Send openid profile email", L""},
        {L"https://outlook.office.com/SMTP.Send offline_access", "openid email offline_access",
         L"https://outlook.office.com/SMTP.Send"},
        {L"https://mail.google.com/", "https://mail.google.com/ openid", L""},
        {L"https://mail.google.com/", "https://www.googleapis.com/auth/userinfo.email openid", L"https://mail.google.com/"},
        {L"mail openid email", "openid email offline_access", L"mail"},
        {L"mail  smtp", "SMTP MAIL", L""},
        {L"mail smtp", "mail", L"smtp"},
        {L"offline_access openid email profile", "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.granted);
        // Only the absent part is reported: asked for "mail smtp" and granted "mail", the result
        // is "smtp", not the whole request.
        EXPECT_EQ(MissingScope(c.asked, c.granted), c.missing);
    }
}

TEST(UserSignInParts, APublishedConfigurationCountsOnlyForTheIssuerAskedFor) {
    // The vector comparison fixes the order as well: the OpenID address is first, the OAuth one
    // second. The first appends its well-known part to the issuer's path, the second puts it
    // between host and path. The issuer's trailing slash is dropped before either is built, so no
    // double slash appears.
    EXPECT_EQ(ConfigurationAddresses("https://id.example.org/tenant/v2/"),
              (std::vector<std::string>{"https://id.example.org/tenant/v2/.well-known/openid-configuration",
                                        "https://id.example.org/.well-known/oauth-authorization-server/tenant/v2"}));
    // Without a path in the issuer, both well-known parts sit directly under the host.
    EXPECT_EQ(ConfigurationAddresses("https://id.example.org"),
              (std::vector<std::string>{"https://id.example.org/.well-known/openid-configuration",
                                        "https://id.example.org/.well-known/oauth-authorization-server"}));

    // The issuer is published without a trailing slash, while the call below asks with one; the
    // two must still count as the same issuer. The document names no device address, which is
    // allowed.
    const std::string good = R"({"issuer":"https://id.example.org/t","token_endpoint":"https://id.example.org/t/token",
        "authorization_endpoint":"https://id.example.org/t/authorize","userinfo_endpoint":"https://id.example.org/me",
        "authorization_response_iss_parameter_supported":true})";
    const Discovery found = ReadConfiguration("https://id.example.org/t/", true, good);
    // This check is fatal because the configuration's fields are worth reading only after Found.
    // The problem text is printed with the failure to show why the document was turned down.
    ASSERT_EQ(found.kind, Discovery::Found) << AnsiFromWide(found.problem);
    EXPECT_EQ(found.configuration.issuer, L"https://id.example.org/t");
    EXPECT_EQ(found.configuration.tokenUrl, L"https://id.example.org/t/token");
    // An absent optional address comes out as an empty string. The token address is different: the
    // table below refuses a document without it.
    EXPECT_EQ(found.configuration.deviceUrl, L"");
    EXPECT_EQ(found.configuration.authorizationUrl, L"https://id.example.org/t/authorize");
    EXPECT_EQ(found.configuration.userInfoUrl, L"https://id.example.org/me");
    EXPECT_TRUE(found.configuration.sendsIssuerInRedirect);
    EXPECT_TRUE(found.configuration.openId);

    // One bad address refuses the whole document, even when it is the optional userinfo_endpoint.
    // In the line-break row the raw literal keeps \r\n as JSON escapes, so the real control
    // characters appear only once the JSON is parsed. The expected message shows the pair as a
    // single space, which keeps the text on one line. Input that is not JSON is NoDocument rather
    // than Refused.
    struct Case {
        const char* what;
        const char* document;
        Discovery::Kind kind;
        const wchar_t* problem;
    } cases[] = {
        {"another issuer", R"({"issuer":"https://id.example.org/u","token_endpoint":"https://id.example.org/token"})",
         Discovery::Refused,
         L"The provider's configuration names the issuer \"https://id.example.org/u\", not https://id.example.org/t; it "
         L"was not used."},
        {"no issuer", R"({"token_endpoint":"https://id.example.org/token"})", Discovery::Refused,
         L"The provider's configuration names the issuer \"\", not https://id.example.org/t; it was not used."},
        {"a plain http address",
         R"({"issuer":"https://id.example.org/t","token_endpoint":"http://id.example.org/token"})", Discovery::Refused,
         L"The provider's configuration gives token_endpoint an address that is not https:// "
         L"(http://id.example.org/token); it was not used."},
        {"an address with a line break",
         R"({"issuer":"https://id.example.org/t","token_endpoint":"https://id.example.org/token","userinfo_endpoint":"https://id.example.org/\r\nme"})",
         Discovery::Refused,
         L"The provider's configuration gives userinfo_endpoint an address that is not https:// "
         L"(https://id.example.org/ me); it was not used."},
        {"no token address", R"({"issuer":"https://id.example.org/t"})", Discovery::Refused,
         L"The provider's configuration names no token address."},
        {"a page, not a document", "<html>Welcome</html>", Discovery::NoDocument,
         L"The address serves no provider configuration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Discovery read = ReadConfiguration("https://id.example.org/t", false, c.document);
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.problem, c.problem);
    }
}

// The account is the first claim that holds a usable address. An email wins over
// preferred_username, and an email of "no address" is passed over for upn. An address followed by
// a line break and more text gives no account at all; it is not cut down to its first line.
TEST(UserSignInParts, AccountComesFromTheIdTokensAddressClaims) {
    // header.claims.signature, base64url without padding.
    struct Case {
        // Only this text is tested, so a changed row needs both its encoding and the JSON comment
        // above it renewed.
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
    // A token without dots has no claims part to read; the result is an empty account, as for
    // claims that cannot be decoded.
    EXPECT_EQ(AccountOfIdToken("no-dots"), L"");
    // A userinfo answer's claims, by the same rules.
    EXPECT_EQ(AccountOfClaims(R"({"sub":"1","email":"fax@contoso.com"})"), L"fax@contoso.com");
    EXPECT_EQ(AccountOfClaims(R"({"sub":"1"})"), L"");
    // The claims must be a JSON object. An address inside an array is not picked up.
    EXPECT_EQ(AccountOfClaims("[\"fax@contoso.com\"]"), L"");
}

// One form is carried through three providers, so the order of the blocks matters: a field that a
// block does not set keeps its value from the block before. The token address set for Google, for
// instance, is still there for Provider::Other.
TEST(UserSignInParts, EachProviderHasItsWayAddressesAndScope) {
    SettingsForm form;
    form.clientId = L"client";
    form.clientSecret.typed = L"typed secret";
    // Google's token address, stored with its secret.
    auto stored = [](const wchar_t* name) {
        // Each name other than oauth_token_url is answered with "stored secret". Wrapping the name
        // in a wstring makes the comparison one of text, not of pointers.
        return std::optional<std::wstring>(std::wstring(name) == L"oauth_token_url" ? L"https://oauth2.googleapis.com/token"
                                                                                  : L"stored secret");
    };

    form.provider = Provider::Microsoft365;
    form.tenant = L"contoso.onmicrosoft.com";
    // This scope suits an application that signs in as itself. The request for a person must not
    // pass it on: the checks below expect the delegated SMTP.Send, with offline_access to obtain a
    // refresh token.
    form.scope = L"https://outlook.office365.com/.default";
    UserSignInRequest microsoft = SignInRequestFor(form, stored);
    // The browser first; the device code for a computer without one.
    EXPECT_EQ(microsoft.flow, SignInFlow::Browser);
    EXPECT_EQ(microsoft.signInUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
    const std::vector<SignInWay> ways = SignInWaysFor(form);
    // Fatal, since the next lines index the second entry.
    ASSERT_EQ(ways.size(), 2u);
    EXPECT_EQ(ways[1].flow, SignInFlow::DeviceCode);
    EXPECT_EQ(ways[1].address, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode");
    EXPECT_EQ(microsoft.authorizationOptions, "&prompt=select_account") << "no Google-only fields, no forced consent";
    EXPECT_EQ(microsoft.tokenUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_EQ(microsoft.scope, L"https://outlook.office.com/SMTP.Send offline_access");
    EXPECT_EQ(microsoft.clientSecret, L"") << "a public client: Microsoft refuses a secret with the device code";
    EXPECT_TRUE(microsoft.publicClient);
    EXPECT_TRUE(microsoft.askForAccount);

    form.provider = Provider::Google;
    form.tokenUrl = L"https://oauth2.googleapis.com/token";
    form.scope.clear();
    // With nothing typed, the stored secret is expected in the request. The form's token address
    // equals the stored one, so that secret belongs to the address it is sent to.
    form.clientSecret.typed.clear();
    UserSignInRequest google = SignInRequestFor(form, stored);
    EXPECT_EQ(google.flow, SignInFlow::Browser);
    EXPECT_EQ(google.signInUrl, L"https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(google.tokenUrl, L"https://oauth2.googleapis.com/token");
    EXPECT_EQ(google.scope, L"https://mail.google.com/");
    EXPECT_EQ(google.clientSecret, L"stored secret");
    EXPECT_FALSE(google.publicClient);
    EXPECT_EQ(google.userInfoUrl, L"https://openidconnect.googleapis.com/v1/userinfo");
    // Google issues a refresh token for offline access, and repeating the consent makes it issue
    // one again to an account that has already agreed.
    EXPECT_EQ(google.authorizationOptions, "&access_type=offline&prompt=consent");
    EXPECT_EQ(SignInWaysFor(form).size(), 1u);

    form.provider = Provider::Other;
    form.scope = L"mail.send";
    // Clearing outranks the store: the lookup would still answer "stored secret", yet the request
    // must carry none.
    form.clientSecret.clear = true;
    UserSignInRequest other = SignInRequestFor(form, stored);
    EXPECT_EQ(other.scope, L"mail.send");
    EXPECT_EQ(other.clientSecret, L"");
    EXPECT_FALSE(other.askForAccount) << "an unknown provider gets only the scope it was given";
    EXPECT_TRUE(SignInWaysFor(form).empty()) << "the person chooses the way and the address";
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
        // The request holds a secret in each row, so these flags alone decide its fate. Without
        // secretTyped it is not written, and with publicClient an empty value is written even
        // though one was typed.
        bool publicClient, secretTyped;
        std::map<std::wstring, std::wstring> stored;
        // A vector, so that order counts: auth follows the refresh token, and user comes last
        // where it is written.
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
        // An absent setting is nullopt, which is distinct from one stored empty. This is how a
        // missing user is recognised and filled in.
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
    // Another account than the mailbox set: nothing, unless the person chose that account.
    request.publicClient = false;
    request.user = L"Me@X.org";
    auto none = [](const wchar_t*) { return std::optional<std::wstring>(L"me@x.org"); };
    std::vector<std::wstring> names;
    auto record = [&](const wchar_t* name, const std::wstring&) {
        names.push_back(name);
        return true;
    };
    EXPECT_EQ(StoreUserSignIn(request, false, result, none, record),
              L"The provider signed in as fax@contoso.com, but the mailbox set in user is Me@X.org; nothing was stored.");
    // The account is compared before the first write, so a refusal leaves nothing to undo.
    EXPECT_TRUE(names.empty());
    // The last argument says the person chose the account. It lifts the refusal and also replaces
    // the stored user, which the table's second row left alone.
    EXPECT_EQ(StoreUserSignIn(request, false, result, none, record, nullptr, true), L"");
    EXPECT_EQ(names.back(), L"user");
    request.user = L"FAX@contoso.com";
    EXPECT_FALSE(IsOtherAccount(request, result)) << "an address's case makes no other account";
    // With no user in the request, the failures below come from the store and not from the account
    // check.
    request.user.clear();

    // A refusing store: the sign-in's outcome names the value and the system's error.
    auto refuse = [](const wchar_t*, const std::wstring&) {
        // The fake sets the thread's last error as a Windows call would; ERROR_ACCESS_DENIED is
        // the 5 in the expected message. The setting named there is oauth_token_url because it is
        // written first.
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    };
    EXPECT_EQ(StoreUserSignIn(request, false, result, [](const wchar_t*) { return std::nullopt; }, refuse),
              L"The sign-in worked, but the setting oauth_token_url could not be stored (error 5), so nothing was "
              L"stored. KestrovaSettings needs administrator rights, and the settings key must exist.");

    // A store that refuses a value in the middle: every value written before it is put back as it
    // was, a present one rewritten, an absent one removed again.
    struct Midway {
        const char* what;
        // For this request the order is token address, client id, scope, refresh token, auth.
        // Refusing the refresh token leaves three values to undo, refusing auth leaves four. The
        // old token address is written back, as is the old refresh token in the second case, while
        // client id and scope, absent before, are removed.
        const wchar_t* refuses;
    } midways[] = {{"the refresh token", L"oauth_refresh_token"}, {"auth, after the token", L"auth"}};
    for (const Midway& m : midways) {
        SCOPED_TRACE(m.what);
        std::map<std::wstring, std::wstring> store = {{L"oauth_token_url", L"https://old.example/token"},
                                                      {L"oauth_refresh_token", L"1//0e-old"},
                                                      {L"user", L"fax@contoso.com"}};
        const auto stored = store;
        // This reads the live store, not the copy, so an old value has to be fetched before it is
        // overwritten or it can no longer be put back.
        auto read = [&](const wchar_t* name) -> std::optional<std::wstring> {
            const auto found = store.find(name);
            if (found == store.end()) return std::nullopt;
            return found->second;
        };
        auto write = [&](const wchar_t* name, const std::wstring& value) {
            if (std::wstring(name) == m.refuses) {
                SetLastError(ERROR_NO_SYSTEM_RESOURCES);
                return false;
            }
            store[name] = value;
            return true;
        };
        // Undoing an absent setting needs a real removal. Writing an empty value instead would
        // leave its key in the map and fail the comparison with the copy.
        auto remove = [&](const wchar_t* name) {
            store.erase(name);
            return true;
        };
        std::vector<std::wstring> written;
        EXPECT_EQ(StoreUserSignIn(request, false, result, read, write, &written, false, remove),
                  L"The sign-in worked, but the setting " + std::wstring(m.refuses) + L" could not be stored (error " +
                      std::to_wstring(ERROR_NO_SYSTEM_RESOURCES) +
                      L"), so nothing was stored. KestrovaSettings needs administrator rights, and the settings key "
                      L"must exist.");
        EXPECT_EQ(store, stored);
        // The list names what remains stored, so after the undo it must be empty too.
        EXPECT_TRUE(written.empty());
    }
}

}  // namespace
}  // namespace kestrova
