// The settings form's rules without a window: what it makes of stored values, what Save writes,
// what a provider fills in, and where the test mail's secrets come from.
#include <gtest/gtest.h>

#include "failure_words.h"
#include "last_fax.h"
#include "mail_advice.h"
#include "microsoft365_example.h"
#include "settings_file.h"
#include "settings_form.h"
#include "settings_values.h"
#include "text.h"
#include "transfer.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <map>
#include <set>

namespace kestrova {
namespace {

using Store = std::map<std::wstring, std::wstring>;

// The reader keeps a reference, not a copy, so the store must outlive it and later changes to the
// store are seen. A name that is not in the map gives no value, unlike one stored empty.
SettingReader ReaderOf(const Store& store) {
    return [&store](const wchar_t* name) -> std::optional<std::wstring> {
        auto value = store.find(name);
        if (value == store.end()) return std::nullopt;
        return value->second;
    };
}

// The base for several tests, which copy it before adding values. The argument is the client
// secret, which the test mail below is expected to find again.
const Store kMicrosoft365 = test::Microsoft365Example(L"Kq8~secret");

TEST(SettingsForm, ReadsTheMicrosoft365ExampleAsProviderTenantAndAppOnlySignIn) {
    const SettingsForm form = LoadForm(ReaderOf(kMicrosoft365));
    EXPECT_EQ(form.provider, Provider::Microsoft365);
    EXPECT_EQ(form.tenant, L"0b5c7f3e-1111-4a2b-9c3d-25e6f7a8b9c0");
    EXPECT_EQ(form.connection, Connection::StartTls);
    EXPECT_EQ(form.signIn, SignInKind::OAuthAppOnly);
    EXPECT_TRUE(form.clientSecret.stored);
    // The form knows that a secret is stored but does not carry its text, so nothing typed means
    // "keep what is there". The form compared with itself must therefore give no change.
    EXPECT_TRUE(form.clientSecret.typed.empty());
    EXPECT_FALSE(form.password.stored);
    EXPECT_TRUE(ChangedValues(form, form).empty());
}

// Stored by hand in forms the window has no choice for: untouched, they stay as they are.
TEST(SettingsForm, KeepsValuesInFormsItDoesNotKnowUnlessChanged) {
    // Starttls 3 has no choice in the window and loads as AsStored, while auth 2 loads as a
    // password sign-in. Neither these nor the blank in " 25" may be tidied up by a Save that
    // changes nothing.
    Store store = {{L"SSL_starttls", L"3"}, {L"auth", L"2"}, {L"port", L" 25"}, {L"server_address", L"mail.example.org"}};
    const SettingsForm loaded = LoadForm(ReaderOf(store));
    EXPECT_EQ(loaded.connection, Connection::AsStored);
    EXPECT_EQ(loaded.signIn, SignInKind::Password);
    EXPECT_TRUE(ChangedValues(loaded, loaded).empty());
    EXPECT_TRUE(CheckForm(loaded, loaded, SystemFileFacts()).empty());
    SettingsForm now = loaded;
    now.connection = Connection::Smtps;
    const auto changes = ChangedValues(loaded, now);
    // Changing the connection writes that one value and leaves the odd auth and port as they were,
    // so Save works by difference and not by writing the whole form.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(std::wstring(L"SSL_starttls"), std::wstring(L"2")));
}

// Each value has one reading rule: the mail job, the test mail (made from the form) and the window
// read a stored SSL_starttls or mail_api alike, and an untouched odd form stays as stored.
TEST(SettingsForm, StoredValuesReadTheSameInTheJobTheTestMailAndTheWindow) {
    struct Case {
        const char* what;
        Store store;
        long startTls;      // what the job and the test mail connect with
        MailWay way;        // the way both take
        Connection shown;   // the window's Connection
        bool wayIsAChoice;  // the window shows the way as one of its choices (else "As stored")
        long port = 0;              // the port both connect to (0: the connection's own)
        bool signIn = false;        // both sign in
        std::wstring proxy = {};    // the way out both take, in the transfer's form
        ProxyKind proxyShown = ProxyKind::System;
    } cases[] = {
        {"SSL_starttls \" 1\"", {{L"server_address", L"mail.example.org"}, {L"SSL_starttls", L" 1"}}, 1, MailWay::Smtp,
         Connection::StartTls, true},
        {"SSL_starttls missing", {{L"server_address", L"mail.example.org"}}, 1, MailWay::Smtp, Connection::StartTls, true},
        {"SSL_starttls \"2 \"", {{L"server_address", L"mail.example.org"}, {L"SSL_starttls", L"2 "}}, 2, MailWay::Smtp,
         Connection::Smtps, true},
        {"SSL_starttls 3", {{L"server_address", L"mail.example.org"}, {L"SSL_starttls", L"3"}}, 3, MailWay::Smtp,
         Connection::AsStored, true},
        {"mail_api \"Graph \"", {{L"server_address", L"smtp.office365.com"}, {L"mail_api", L"Graph "}}, 1, MailWay::Graph,
         Connection::StartTls, true},
        {"an unknown mail_api", {{L"server_address", L"smtp.office365.com"}, {L"mail_api", L"ews"}}, 1, MailWay::Unknown,
         Connection::StartTls, false},
        {"port \" 587\"", {{L"server_address", L"mail.example.org"}, {L"port", L" 587"}}, 1, MailWay::Smtp,
         Connection::StartTls, true, 587},
        {"port \"abc\"", {{L"server_address", L"mail.example.org"}, {L"port", L"abc"}}, 1, MailWay::Smtp,
         Connection::StartTls, true, 0},
        {"auth \"1 \"", {{L"server_address", L"mail.example.org"}, {L"auth", L"1 "}, {L"user", L"u"}}, 1, MailWay::Smtp,
         Connection::StartTls, true, 0, true},
        {"auth \"0\"", {{L"server_address", L"mail.example.org"}, {L"auth", L"0"}, {L"user", L"u"}}, 1, MailWay::Smtp,
         Connection::StartTls, true, 0, false},
        {"proxy \"direct\" and CR LF", {{L"server_address", L"mail.example.org"}, {L"proxy", L"direct\r\n"}}, 1,
         MailWay::Smtp, Connection::StartTls, true, 0, false, L"direct", ProxyKind::Direct},
        {"proxy \" DIRECT\"", {{L"server_address", L"mail.example.org"}, {L"proxy", L" DIRECT"}}, 1, MailWay::Smtp,
         Connection::StartTls, true, 0, false, L"direct", ProxyKind::Direct},
        {"a proxy's address with a line end", {{L"server_address", L"mail.example.org"}, {L"proxy", L" http://p.example:3128\n"}},
         1, MailWay::Smtp, Connection::StartTls, true, 0, false, L"http://p.example:3128", ProxyKind::ThisOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingReader read = ReaderOf(c.store);
        const MailSettings job = ReadMailSettings(read);
        const SettingsForm form = LoadForm(read);
        const TestMailJob test = MakeTestMail(form, L"office@kestrova.test", read);
        for (const MailServer* server : {&job.server, &test.server}) {
            EXPECT_EQ(server->way, c.way);
            if (c.way == MailWay::Smtp) {
                EXPECT_EQ(server->startTls, c.startTls);
                EXPECT_EQ(server->port, c.port);
            }
            EXPECT_EQ(server->proxy, c.proxy);
        }
        EXPECT_EQ(job.signIn.enabled, c.signIn);
        EXPECT_EQ(test.signIn.enabled, c.signIn);
        EXPECT_EQ(form.proxy, c.proxyShown);
        EXPECT_EQ(form.mailApi.way(), c.way);
        EXPECT_EQ(form.connection, c.shown);
        EXPECT_EQ(MailWayIsAChoice(form), c.wayIsAChoice);
        EXPECT_TRUE(ChangedValues(form, form).empty()) << "nothing is rewritten unless changed";
    }
    // An unknown way sends nothing, through the job's call and the test mail's alike.
    MailServer unknown;
    unknown.api = L"ews";
    unknown.way = MailWay::Unknown;
    const SendOutcome outcome = SendMail(OutgoingMail{}, unknown, SignIn{});
    EXPECT_FALSE(outcome.sent);
    EXPECT_NE(outcome.description.find(L"names no way for the mail"), std::wstring::npos);
}

TEST(SettingsForm, SecretsAreWrittenOnlyWhenTypedOrCleared) {
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    SettingsForm now = loaded;
    // Typed text replaces the stored secret. An empty field cannot also mean "delete", so removing
    // one takes the separate clear flag, which writes an empty value.
    now.clientSecret.typed = L"new secret";
    EXPECT_EQ(ChangedValues(loaded, now),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"oauth_client_secret", L"new secret"}}));
    // Takes back the typed text first, so that the next check sees the clear flag alone.
    now.clientSecret = loaded.clientSecret;
    now.clientSecret.clear = true;
    EXPECT_EQ(ChangedValues(loaded, now),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"oauth_client_secret", L""}}));
}

// Each sign-in choice in the values the mail sender reads.
TEST(SettingsForm, SignInChoicesBecomeTheValuesTheSenderReads) {
    Store store = kMicrosoft365;
    store[L"oauth_refresh_token"] = L"1//0e-old";
    const SettingsForm loaded = LoadForm(ReaderOf(store));
    // The added refresh token alone turns the example from an app-only sign-in into a user's
    // sign-in.
    EXPECT_EQ(loaded.signIn, SignInKind::OAuthUser);
    using Changes = std::vector<std::pair<std::wstring, std::wstring>>;
    // Each row starts from the user sign-in and lists just the values that must change, in the
    // order they are written, since vectors compare by position. None writes auth 0 and leaves the
    // OAuth values stored. Password empties the client id, and app-only empties the refresh token,
    // because those values decide which sign-in is read back.
    struct Case {
        SignInKind kind;
        Changes changes;
    } cases[] = {
        {SignInKind::None, {{L"auth", L"0"}}},
        {SignInKind::Password, {{L"password", L"pw"}, {L"oauth_client_id", L""}}},
        // The client-credentials grant is the one without a refresh token.
        {SignInKind::OAuthAppOnly, {{L"oauth_refresh_token", L""}}},
        {SignInKind::OAuthUser, {}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so one choice's edits do not leak into the next.
        SettingsForm now = loaded;
        now.signIn = c.kind;
        now.password.typed = c.kind == SignInKind::Password ? L"pw" : L"";
        EXPECT_EQ(ChangedValues(loaded, now), c.changes) << static_cast<int>(c.kind);
    }
}

// What Save writes, by name.
Store Writes(const SettingsForm& loaded, const SettingsForm& now) {
    Store writes;
    for (const auto& [name, value] : ChangedValues(loaded, now)) writes[name] = value;
    return writes;
}

constexpr const wchar_t* kMicrosoftUserScope = L"https://outlook.office.com/SMTP.Send offline_access";
constexpr const wchar_t* kContosoTokenUrl =
    L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token";

// Another server → Microsoft 365 → Google → another server, each saved before the next, as a person
// does it: choose the provider, type what the provider's table cannot know, Save. Each switch empties
// the previous provider's client, secrets, tenant, addresses, scope and CA file (Save stores them
// empty), says so in one line, and no sign-in request carries a secret to another address than the
// one it was stored with.
TEST(SettingsForm, ProviderSwitchesSetTheSignInAndEmptyThePreviousProvidersValues) {
    Store store = {{L"server_address", L"mail.example.org"}, {L"port", L"465"},
                   {L"SSL_starttls", L"2"},                  {L"auth", L"1"},
                   {L"user", L"fax@example.org"},             {L"ssl_ca_file", L"C:\\Kestrova\\ca.pem"},
                   {L"oauth_token_url", L"https://auth.example.org/token"},
                   {L"oauth_client_id", L"other-client"},     {L"oauth_client_secret", L"other-secret"},
                   {L"oauth_scope", L"smtp.send"},            {L"oauth_refresh_token", L"other-refresh"}};
    struct Step {
        Provider to;
        Store typed;  // tenant, server, client_id, client_secret as the person types them after the switch
        const wchar_t* line;
        Store writes;
    } steps[] = {
        {Provider::Microsoft365,
         {{L"tenant", L"contoso.onmicrosoft.com"}, {L"client_id", L"ms-client"}},
         L"Provider changed: the previous provider's CA file, Token address, Client ID, Client secret and Refresh "
         L"token are emptied here; OK or Apply stores them empty.",
         {{L"server_address", L"smtp.office365.com"}, {L"port", L"587"}, {L"SSL_starttls", L"1"},
          {L"ssl_ca_file", L""}, {L"oauth_token_url", kContosoTokenUrl}, {L"oauth_client_id", L"ms-client"},
          {L"oauth_client_secret", L""}, {L"oauth_scope", kMicrosoftUserScope}, {L"oauth_refresh_token", L""}}},
        {Provider::Google,
         {{L"client_id", L"google-client"}, {L"client_secret", L"google-secret"}},
         L"Provider changed: the previous provider's Tenant ID and Client ID are emptied here; OK or Apply stores "
         L"them empty.",
         {{L"server_address", L"smtp.gmail.com"}, {L"oauth_token_url", L"https://oauth2.googleapis.com/token"},
          {L"oauth_client_id", L"google-client"}, {L"oauth_client_secret", L"google-secret"},
          {L"oauth_scope", L"https://mail.google.com/"}}},
        {Provider::Other,
         {{L"server", L"mail.example.org"}, {L"client_id", L"other-client"}},
         L"Provider changed: the previous provider's Token address, Client ID, Client secret and Scope are emptied "
         L"here; OK or Apply stores them empty.",
         {{L"server_address", L"mail.example.org"}, {L"oauth_token_url", L""}, {L"oauth_client_id", L"other-client"},
          {L"oauth_client_secret", L""}, {L"oauth_scope", L""}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.to));
        const SettingsForm loaded = LoadForm(ReaderOf(store));
        SettingsForm now = loaded;
        EXPECT_EQ(ApplyProvider(now, step.to), step.line);
        // Another server keeps the sign-in chosen; the providers' is the user's.
        if (step.to != Provider::Other) {
            EXPECT_EQ(now.signIn, SignInKind::OAuthUser);
        }
        EXPECT_TRUE(now.clientId.empty() && now.tenant.empty() && now.caFile.empty());
        // Whatever the window would ask the provider now: never a stored secret of another address.
        const UserSignInRequest request = SignInRequestFor(now, ReaderOf(store));
        EXPECT_TRUE(request.clientSecret.empty()) << std::string(request.clientSecret.begin(), request.clientSecret.end());
        for (const auto& [field, text] : step.typed) {
            if (field == L"tenant") {
                now.tenant = text;
                now.tokenUrl = TokenUrlFor(now);  // as the window does while the tenant is typed
            }
            if (field == L"server") now.server = text;
            if (field == L"client_id") now.clientId = text;
            if (field == L"client_secret") now.clientSecret.typed = text;
        }
        EXPECT_EQ(Writes(loaded, now), step.writes);
        for (const auto& [name, value] : step.writes) store[name] = value;
    }
    EXPECT_EQ(store.at(L"auth"), L"1");
}

// The sign-in asks the token address the page shows (the one the jobs will use), the provider's own
// only where the field is empty.
TEST(SettingsForm, SignInUsesTheTokenAddressThePageShows) {
    SettingsForm form;
    ApplyProvider(form, Provider::Google);
    EXPECT_EQ(SignInRequestFor(form, ReaderOf(Store{})).tokenUrl, L"https://oauth2.googleapis.com/token");
    form.tokenUrl = L"https://oauth2.example.org/token";
    EXPECT_EQ(SignInRequestFor(form, ReaderOf(Store{})).tokenUrl, L"https://oauth2.example.org/token");
    form.tokenUrl.clear();
    EXPECT_EQ(SignInRequestFor(form, ReaderOf(Store{})).tokenUrl, L"https://oauth2.googleapis.com/token");
}

// One emptied value is named in the singular: a first set-up that typed only a token address.
TEST(SettingsForm, OneEmptiedValueIsNamedInTheSingular) {
    SettingsForm form;
    form.tokenUrl = L"https://auth.example.org/token";
    EXPECT_EQ(ApplyProvider(form, Provider::Microsoft365),
              L"Provider changed: the previous provider's Token address is emptied here; OK or Apply stores it empty.");
}

// Microsoft 365's sign-in may be switched to app-only: the scope follows the sign-in while it is one
// of the provider's; a scope typed by hand stays.
TEST(SettingsForm, MicrosoftScopeFollowsTheSignInUnlessTyped) {
    SettingsForm form;
    ApplyProvider(form, Provider::Microsoft365);
    EXPECT_EQ(form.scope, kMicrosoftUserScope);
    ApplySignIn(form, SignInKind::OAuthAppOnly);
    EXPECT_EQ(form.scope, L"https://outlook.office365.com/.default");
    ApplySignIn(form, SignInKind::OAuthUser);
    EXPECT_EQ(form.scope, kMicrosoftUserScope);
    form.scope = L"https://outlook.office.com/SMTP.Send";
    ApplySignIn(form, SignInKind::OAuthAppOnly);
    EXPECT_EQ(form.scope, L"https://outlook.office.com/SMTP.Send");
}

// The way the mail leaves comes with the form to the test mail, and the sign-in's scope follows it:
// Graph's and the Gmail API's own scopes, from the providers' table, while the scope is one of the
// table's; a scope typed by hand stays.
TEST(SettingsForm, TheWayTheMailLeavesReachesTheTestMailAndPicksTheScope) {
    Store store = kMicrosoft365;
    store[L"mail_api"] = L"graph";
    store[L"mail_api_url"] = L"https://graph.microsoft.us/v1.0";
    SettingsForm form = LoadForm(ReaderOf(store));
    EXPECT_TRUE(ChangedValues(form, form).empty());
    const TestMailJob job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    EXPECT_EQ(job.server.way, MailWay::Graph);
    EXPECT_EQ(job.server.apiUrl, L"https://graph.microsoft.us/v1.0");

    struct Case {
        Provider provider;
        const wchar_t* way;
        SignInKind kind;
        const wchar_t* scope;
    } cases[] = {
        {Provider::Microsoft365, L"graph", SignInKind::OAuthAppOnly, L"https://graph.microsoft.com/.default"},
        {Provider::Microsoft365, L"graph", SignInKind::OAuthUser, L"https://graph.microsoft.com/Mail.Send offline_access"},
        {Provider::Microsoft365, L"", SignInKind::OAuthAppOnly, L"https://outlook.office365.com/.default"},
        {Provider::Microsoft365, L"", SignInKind::OAuthUser, kMicrosoftUserScope},
        {Provider::Google, L"gmail", SignInKind::OAuthUser, L"https://www.googleapis.com/auth/gmail.send"},
        {Provider::Google, L"", SignInKind::OAuthUser, L"https://mail.google.com/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.way)) + " " + std::to_string(static_cast<int>(c.kind)));
        SettingsForm now;
        ApplyProvider(now, c.provider);
        // From each of the other ways' scopes, and from none.
        for (const wchar_t* from : {L"", L"gmail", L"graph"}) {
            ApplyMailWay(now, from);
            ApplySignIn(now, c.kind);
            ApplyMailWay(now, c.way);
            EXPECT_EQ(now.scope, c.scope);
        }
        EXPECT_EQ(FormValues(now).at(L"mail_api"), c.way);
        if (c.kind == SignInKind::OAuthUser) {
            EXPECT_EQ(SignInRequestFor(now, ReaderOf(Store{})).scope, c.scope) << "the sign-in asks for the way's scope";
        }
    }
    SettingsForm typed;
    ApplyProvider(typed, Provider::Microsoft365);
    typed.scope = L"https://graph.microsoft.com/Mail.Send";
    ApplyMailWay(typed, L"");
    EXPECT_EQ(typed.scope, L"https://graph.microsoft.com/Mail.Send");
}

// "Send through" offers what the provider offers (Microsoft 365: SMTP or Microsoft Graph; Google:
// SMTP or the Gmail API; another server: SMTP); a stored way it does not offer is kept as stored.
// Another provider takes back a way it does not offer and empties the API's address. An API needs
// an OAuth sign-in (Gmail's a user's), and no mail server.
TEST(SettingsForm, SendThroughOffersTheProvidersWaysAndAsksForTheirSignIn) {
    Store throughGraph = kMicrosoft365;
    throughGraph.erase(L"server_address");  // an office that sends through Graph alone
    throughGraph[L"mail_api"] = L"Graph";
    throughGraph[L"mail_api_url"] = L"https://graph.microsoft.us/v1.0";
    const SettingsForm graph = LoadForm(ReaderOf(throughGraph));
    EXPECT_EQ(graph.provider, Provider::Microsoft365) << "told by the token address";
    EXPECT_EQ(MailWayChoices(graph), (std::vector<MailWay>{MailWay::Smtp, MailWay::Graph}));
    EXPECT_TRUE(MailWayIsAChoice(graph));
    EXPECT_EQ(MailApiFor(MailWay::Graph, graph), L"Graph") << "the stored text stays when its way is picked";
    EXPECT_EQ(MailApiFor(MailWay::Smtp, graph), L"");

    SettingsForm toGoogle = graph;
    EXPECT_NE(ApplyProvider(toGoogle, Provider::Google).find(L"API address"), std::wstring::npos);
    EXPECT_EQ(toGoogle.mailApi, L"") << "Google sends no mail through Graph";
    EXPECT_EQ(toGoogle.scope, L"https://mail.google.com/");
    const auto writes = ChangedValues(graph, toGoogle);
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(std::wstring(L"mail_api"), std::wstring())), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(std::wstring(L"mail_api_url"), std::wstring())),
              writes.end());

    Store other = {{L"server_address", L"mail.example.org"}, {L"mail_api", L"graph"}};
    SettingsForm asStored = LoadForm(ReaderOf(other));
    EXPECT_EQ(MailWayChoices(asStored), std::vector<MailWay>{MailWay::Smtp});
    EXPECT_FALSE(MailWayIsAChoice(asStored));
    ApplyProvider(asStored, Provider::Microsoft365);
    EXPECT_EQ(asStored.mailApi, L"graph") << "a way the new provider offers stays";

    struct Check {
        const wchar_t* way;
        SignInKind signIn;
        const wchar_t* problem;  // the start of the one problem; null: none
    } checks[] = {
        {L"graph", SignInKind::OAuthAppOnly, nullptr},
        {L"graph", SignInKind::OAuthUser, nullptr},
        {L"graph", SignInKind::Password, L"Send through: Microsoft Graph takes only an OAuth sign-in"},
        {L"gmail", SignInKind::OAuthUser, nullptr},
        {L"gmail", SignInKind::OAuthAppOnly, L"Send through: the Gmail API takes only the sign-in \"OAuth as a user\""},
        {L"", SignInKind::Password, nullptr},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.way)) + " " + std::to_string(static_cast<int>(c.signIn)));
        const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
        SettingsForm now = loaded;
        now.mailApi = c.way;
        now.signIn = c.signIn;
        now.server.clear();  // needed by SMTP alone
        if (c.signIn == SignInKind::Password) now.password.typed = L"pw";
        if (c.signIn == SignInKind::OAuthUser) now.refreshToken.typed = L"1//0refresh";
        std::vector<std::wstring> said;
        for (const Problem& problem : CheckForm(loaded, now, FileFacts{[](const std::wstring&) { return true; },
                                                                       [](const std::wstring&) { return true; },
                                                                       [](const std::wstring&) { return true; }})) {
            said.push_back(problem.message);
            if (c.problem) {
                EXPECT_EQ(problem.field, Field::MailWay);
            }
        }
        if (*c.way == L'\0') {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0], L"Server: enter the name of the mail server.");
        } else if (c.problem) {
            ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
            EXPECT_EQ(said[0].rfind(c.problem, 0), 0u) << testing::PrintToString(said[0]);
        } else {
            EXPECT_TRUE(said.empty()) << testing::PrintToString(said);
        }
    }
}

// An empty tenant never becomes an address with "//": the token address stays empty, the sign-in
// request has no address, and the check asks for the tenant.
// The API's address goes with the way it was given for: another way empties it (and says so), the
// same way keeps it. One on another origin than the API's own is named; the API's own, in whatever
// case or with a trailing "/", is not.
TEST(SettingsForm, ApiAddressBelongsToItsWayAndAnotherOriginIsNamed) {
    Store throughGraph = kMicrosoft365;
    throughGraph[L"mail_api"] = L"graph";
    throughGraph[L"mail_api_url"] = L"https://graph.microsoft.us/v1.0";
    SettingsForm form = LoadForm(ReaderOf(throughGraph));
    EXPECT_EQ(ApplyMailWay(form, L"graph"), L"");
    EXPECT_EQ(form.mailApiUrl, L"https://graph.microsoft.us/v1.0");
    EXPECT_EQ(ApplyMailWay(form, L""),
              L"Send through changed: the previous way's API address is emptied here; OK or Apply stores it empty.");
    EXPECT_EQ(form.mailApiUrl, L"");
    EXPECT_EQ(FormValues(form).at(L"mail_api_url"), L"");

    struct Case {
        const wchar_t* way;
        const wchar_t* url;
        bool named;
    } cases[] = {
        {L"graph", L"", false},
        {L"graph", L"https://graph.microsoft.com/v1.0", false},
        {L"graph", L"HTTPS://Graph.Microsoft.COM/beta/", false},
        {L"graph", L"https://graph.microsoft.com:8443/v1.0", true},
        {L"graph", L"https://graph.microsoft.us/v1.0", true},
        {L"gmail", L"https://gmail.googleapis.com", false},
        {L"gmail", L"https://graph.microsoft.com/v1.0", true},
        {L"", L"https://anywhere.example", false},  // SMTP uses no API address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.way) + L" " + c.url));
        SettingsForm f;
        f.mailApi = c.way;
        f.mailApiUrl = c.url;
        const std::wstring note = ApiAddressNote(f);
        EXPECT_EQ(!note.empty(), c.named) << testing::PrintToString(note);
        if (c.named) {
            EXPECT_EQ(note.rfind(std::wstring(L"API address: ") + c.url + L" is not the API's own address (", 0), 0u);
        }
    }
}

TEST(SettingsForm, EmptyTenantIsACheckMessageNeverAnAddress) {
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    SettingsForm now = loaded;
    now.tenant.clear();
    now.tokenUrl = TokenUrlFor(now);
    EXPECT_EQ(now.tokenUrl, L"");
    const UserSignInRequest request = SignInRequestFor(now, ReaderOf(kMicrosoft365));
    EXPECT_EQ(request.tokenUrl, L"");
    EXPECT_EQ(request.signInUrl, L"");
    const auto problems = CheckForm(loaded, now, SystemFileFacts());
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].field, Field::Tenant);
    EXPECT_EQ(problems[0].message, L"Tenant ID: enter the directory (tenant) ID.");
}

// A stored client secret goes only to the token address it was stored with: the sign-in and the test
// mail leave it out for a changed address, and Save asks for the secret of the new one.
TEST(SettingsForm, StoredClientSecretGoesOnlyToItsTokenAddress) {
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    const auto secretOf = [&](const SettingsForm& form) {
        return std::make_pair(SignInRequestFor(form, ReaderOf(kMicrosoft365)).clientSecret,
                              MakeTestMail(form, L"someone@example.org", ReaderOf(kMicrosoft365)).signIn.oauth->clientSecret);
    };
    using Secrets = std::pair<std::wstring, std::wstring>;
    SettingsForm now = loaded;
    now.provider = Provider::Other;  // the address as typed, not the table's
    EXPECT_EQ(secretOf(now), Secrets(L"Kq8~secret", L"Kq8~secret"));
    now.tokenUrl = L"https://auth.example.org/token";
    EXPECT_EQ(secretOf(now), Secrets(L"", L""));
    const auto problems = CheckForm(loaded, now, SystemFileFacts());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].field, Field::ClientSecret);
    EXPECT_EQ(problems[0].message, L"Client secret: the token address changed; type the client secret for the new "
                                   L"address, or tick its \"Clear\".");
    now.clientSecret.typed = L"typed";
    EXPECT_EQ(secretOf(now), Secrets(L"typed", L"typed"));
    EXPECT_TRUE(CheckForm(loaded, now, SystemFileFacts()).empty());
}

// The test mail takes a secret nobody typed from the store, a typed one as typed, a cleared one empty;
// the refresh token as the store's (read again and compared before its rotation is stored), or as
// typed (its rotation replaces the stored one).
TEST(SettingsForm, TestMailTakesUntypedSecretsFromTheStore) {
    Store store = kMicrosoft365;
    store[L"oauth_refresh_token"] = L"1//0e-stored";
    SettingsForm form = LoadForm(ReaderOf(store));
    TestMailJob job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    ASSERT_TRUE(job.signIn.oauth.has_value());
    EXPECT_EQ(job.signIn.oauth->clientSecret, L"Kq8~secret");
    EXPECT_EQ(job.signIn.oauth->refreshToken, L"1//0e-stored");
    EXPECT_EQ(job.signIn.oauth->refreshTokenFrom, RefreshTokenFrom::Stored);
    form.refreshToken.typed = L"1//0e-typed";
    job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    EXPECT_EQ(job.signIn.oauth->refreshToken, L"1//0e-typed");
    EXPECT_EQ(job.signIn.oauth->refreshTokenFrom, RefreshTokenFrom::Typed);
    form.refreshToken.typed.clear();
    EXPECT_EQ(job.mail.recipients, std::vector<std::wstring>{L"someone@example.org"});
    EXPECT_EQ(job.mail.sender, L"fax@contoso.com");
    form.clientSecret.typed = L"typed";
    form.refreshToken.clear = true;
    job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    EXPECT_EQ(job.signIn.oauth->clientSecret, L"typed");
    EXPECT_EQ(job.signIn.oauth->refreshToken, L"");
}

TEST(SettingsForm, AddressesNeedAnAtAndADotAfterIt) {
    for (const wchar_t* good : {L"fax@contoso.com", L"a.b@c.d"}) EXPECT_TRUE(LooksLikeAddress(good)) << good;
    for (const wchar_t* bad : {L"", L"fax", L"fax@contoso", L"@contoso.com", L"fax@.com", L"fax@contoso.", L"a b@c.d",
                               L"a@b@c.d", L"<a@b.c>"}) {
        EXPECT_FALSE(LooksLikeAddress(bad)) << bad;
    }
}

// An OAuth sign-in is not stored beside "Plain SMTP, no TLS" (every fax would be refused): a
// password sign-in, TLS, or a mail API (which has no SMTP connection) is.
TEST(SettingsForm, OAuthIsNotStoredWithPlainSmtp) {
    const struct {
        const char* what;
        SignInKind signIn;
        Connection connection;
        const wchar_t* mailApi;
        bool refused;
    } cases[] = {
        {"app-only, plain", SignInKind::OAuthAppOnly, Connection::Plain, L"", true},
        {"as a user, plain", SignInKind::OAuthUser, Connection::Plain, L"", true},
        {"app-only, STARTTLS", SignInKind::OAuthAppOnly, Connection::StartTls, L"", false},
        {"app-only, SMTPS", SignInKind::OAuthAppOnly, Connection::Smtps, L"", false},
        {"password, plain", SignInKind::Password, Connection::Plain, L"", false},
        {"app-only through Microsoft Graph", SignInKind::OAuthAppOnly, Connection::Plain, L"graph", false},
    };
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsForm now = loaded;
        now.signIn = c.signIn;
        now.connection = c.connection;
        now.mailApi = c.mailApi;
        std::vector<std::wstring> messages;
        for (const Problem& problem : CheckForm(loaded, now, SystemFileFacts())) {
            if (problem.field == Field::Connection) messages.push_back(problem.message);
        }
        EXPECT_EQ(messages, c.refused ? std::vector<std::wstring>{L"Connection: an OAuth sign-in is never sent over plain "
                                                                   L"SMTP; choose \"STARTTLS, TLS required\" or \"TLS "
                                                                   L"from the first byte (SMTPS)\"."}
                                      : std::vector<std::wstring>{});
    }
}

// Every form in which a mail reaches the fax gateway counts as the gateway: any case, the root's
// trailing dot, the full-width forms and the other dots that name resolution maps to plain ones.
TEST(SettingsForm, TheGatewayIsKnownInEveryFormAMailReachesIt) {
    const struct {
        const wchar_t* address;
        bool gateway;
    } cases[] = {
        {L"49301234567@fax.kestrova.net", true},
        {L"49301234567@FAX.kestrova.net", true},
        {L"49301234567@fax.kestrova.net.", true},
        {L"49301234567@fax.kestrova.net..", true},
        {L"49301234567@\uFF46\uFF41\uFF58.kestrova.net", true},
        {L"49301234567@fax\u3002kestrova\uFF0Enet\uFF61", true},
        {L"\"a@b\"@fax.kestrova.net", true},
        {L"fax@kestrova.net", false},
        {L"49301234567@sub.fax.kestrova.net", false},
        {L"49301234567@fax.kestrova.network", false},
        {L"fax.kestrova.net@contoso.com", false},
        {L"49301234567@fax.kestrova.ne", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFaxGatewayAddress(c.address), c.gateway) << Utf8FromWide(c.address);
}

// Sender and User refuse a character a person cannot see or cannot tell from a blank (Unicode's
// format characters, the spaces beyond U+0020, the separators, C1 controls), naming it; letters
// of any script and emoji stay.
TEST(SettingsForm, SenderAndUserRefuseInvisibleAndFormatCharacters) {
    const struct {
        std::wstring character;
        const wchar_t* code;  // nullptr: allowed
    } cases[] = {
        {L"\u200B", L"200B"},  // zero width space
        {L"\u2060", L"2060"},  // word joiner
        {L"\u3000", L"3000"},  // ideographic space
        {L"\u00A0", L"00A0"},  // no-break space
        {L"\u2009", L"2009"},  // thin space
        {L"\u202F", L"202F"},  // narrow no-break space
        {L"\u00AD", L"00AD"},  // soft hyphen
        {L"\uFEFF", L"FEFF"},  // byte order mark
        {L"\u202E", L"202E"},  // right-to-left override
        {L"\u2066", L"2066"},  // left-to-right isolate
        {L"\u2028", L"2028"},  // line separator
        {L"\u0085", L"0085"},  // next line, a C1 control
        {L"\u180E", L"180E"},  // Mongolian vowel separator
        {L"\U000E0041", L"E0041"},  // tag latin capital letter A, beyond the first plane
        {L"\u00E4", nullptr},
        {L"\u65E5\u672C", nullptr},
        {L"\U0001F600", nullptr},
        {L"-", nullptr},
    };
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.code ? c.code : L"allowed"));
        const std::wstring address = L"fax" + c.character + L"@contoso.com";
        const std::wstring words = c.code ? L"the address holds an invisible or formatting character (U+" +
                                                std::wstring(c.code) +
                                                L"), which would go out as part of it; type the address again without it."
                                          : L"";
        EXPECT_EQ(InvisibleCharacterProblem(address), words);
        for (const bool user : {false, true}) {
            SettingsForm now = loaded;
            (user ? now.user : now.sender) = address;
            std::vector<std::wstring> messages;
            for (const Problem& problem : CheckForm(loaded, now, SystemFileFacts())) messages.push_back(problem.message);
            EXPECT_EQ(messages, c.code ? std::vector<std::wstring>{(user ? L"User: " : L"Sender: ") + words}
                                       : std::vector<std::wstring>{})
                << (user ? "user" : "sender");
        }
    }
}

// Switching the sign-in offers to clear what only the kind left used, while something is stored or
// typed there and not already ticked to be cleared; the question names them.
TEST(SettingsForm, SwitchingTheSignInFindsTheSecretsLeftBehind) {
    using K = SignInKind;
    const struct {
        Provider provider;
        K left, chosen;
        bool passwordStored, secretStored, refreshStored;
        std::vector<Field> behind;
    } cases[] = {
        {Provider::Other, K::Password, K::OAuthUser, true, false, false, {Field::Password}},
        {Provider::Other, K::Password, K::None, true, true, true, {Field::Password}},
        {Provider::Other, K::Password, K::Password, true, false, false, {}},
        {Provider::Other, K::Password, K::OAuthAppOnly, false, false, false, {}},
        {Provider::Other, K::OAuthAppOnly, K::Password, true, true, false, {Field::ClientSecret}},
        // Another server's user sign-in takes the client secret too.
        {Provider::Other, K::OAuthAppOnly, K::OAuthUser, false, true, false, {}},
        // Microsoft's is a public client's: the app-only secret is left behind.
        {Provider::Microsoft365, K::OAuthAppOnly, K::OAuthUser, false, true, false, {Field::ClientSecret}},
        {Provider::Other, K::OAuthUser, K::Password, false, true, true, {Field::ClientSecret, Field::RefreshToken}},
        // The app-only sign-in stores the refresh token empty by itself.
        {Provider::Other, K::OAuthUser, K::OAuthAppOnly, false, true, true, {}},
        {Provider::Other, K::None, K::Password, false, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.left) * 10 + static_cast<int>(c.chosen));
        SettingsForm form;
        form.provider = c.provider;
        form.signIn = c.chosen;
        form.password.stored = c.passwordStored;
        form.clientSecret.stored = c.secretStored;
        form.refreshToken.stored = c.refreshStored;
        EXPECT_EQ(SecretsLeftBehind(form, c.left), c.behind);
    }
    // Typed and not stored counts; ticked to be cleared does not.
    SettingsForm typed;
    typed.signIn = K::None;
    typed.password.typed = L"typed";
    EXPECT_EQ(SecretsLeftBehind(typed, K::Password), std::vector<Field>{Field::Password});
    ClearSecrets(typed, {Field::Password});
    EXPECT_EQ(typed.password.typed, L"");
    EXPECT_FALSE(typed.password.clear) << "nothing stored to clear";
    SettingsForm stored;
    stored.signIn = K::None;
    stored.password.stored = true;
    ClearSecrets(stored, {Field::Password});
    EXPECT_TRUE(stored.password.clear);
    EXPECT_EQ(SecretsLeftBehind(stored, K::Password), std::vector<Field>{});
    EXPECT_EQ(FormValues(stored).at(L"password"), L"");

    EXPECT_EQ(ClearSecretsQuestion({Field::Password}),
              L"The sign-in chosen no longer uses the password. Clear it? OK or Apply then stores it empty; No keeps it.");
    EXPECT_EQ(ClearSecretsQuestion({Field::ClientSecret, Field::RefreshToken}),
              L"The sign-in chosen no longer uses the client secret and the refresh token. Clear them? OK or Apply "
              L"then stores them empty; No keeps them.");
}

// The user's short date and time without seconds, as the window should give a moment.
std::wstring UserDateAndTime(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    wchar_t date[100] = {}, clock[100] = {};
    EXPECT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 100, nullptr), 0);
    EXPECT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, 100), 0);
    return std::wstring(date) + L" at " + clock;
}

// The last fax's failure comes from the record the job keeps beside the mail log, as its facts:
// the window words it (the log itself may be gone); no record, or one that is not ours, says nothing.
// The moment is given with its date, in the user's format, whatever day it is now.
TEST(SettingsForm, LastFailedFaxIsReadFromTheJobsRecord) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring log = std::wstring(temp) + L"kestrova-last-fax-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    FaxFailureRecord record;
    record.when.wYear = 2027;
    record.when.wMonth = 1;
    record.when.wDay = 2;
    record.when.wHour = 14;
    record.when.wMinute = 24;
    record.description = L"The OAuth token endpoint refused the sign-in: invalid_grant (HTTP 400)";
    record.facts.side = FailedSide::TokenEndpoint;
    record.facts.tokenError = "invalid_grant";
    ASSERT_TRUE(WriteFaxFailureRecord(log, record));
    const auto fax = ReadLastFailedFax(log);
    ASSERT_TRUE(fax.has_value());
    const std::wstring when = UserDateAndTime(2027, 1, 2, 14, 24);
    EXPECT_NE(when.find(L"2027"), std::wstring::npos) << AnsiFromWide(when);
    EXPECT_EQ(LastFailedFaxLines(*fax),
              (std::vector<std::wstring>{L"The last fax, on " + when + L", was not sent: The OAuth token endpoint "
                                         L"refused the sign-in: invalid_grant (HTTP 400)",
                                         L"what to do: the sign-in has ended (revoked, expired or replaced): sign in "
                                         L"again in KestrovaSettings"}));
    record.when.wMonth = 12;
    record.when.wDay = 31;
    record.when.wHour = 9;
    record.when.wMinute = 5;
    record.description.clear();
    ASSERT_TRUE(WriteFaxFailureRecord(log, record));
    EXPECT_EQ(LastFailedFaxLines(*ReadLastFailedFax(log))[0],
              L"The last fax, on " + UserDateAndTime(2027, 12, 31, 9, 5) + L", was not sent: the mail job gave no reason");
    // Another fact, other words: the token endpoint stayed silent.
    record.facts.tokenError.clear();
    record.facts.transfer = TransferFailure::TimedOut;
    ASSERT_TRUE(WriteFaxFailureRecord(log, record));
    EXPECT_EQ(LastFailedFaxLines(*ReadLastFailedFax(log)).back(),
              L"what to do: the address in Token address did not answer in time: check the name and the port, and "
              L"whether a firewall or a proxy on the way blocks the connection");

    ForgetFaxFailureRecord(log);
    EXPECT_FALSE(ReadLastFailedFax(log).has_value());
    {
        std::ofstream notOurs(Utf8FromWide(FaxFailureRecordPath(log)), std::ios::binary);
        notOurs << "Sat Jan  2 14:24:07 2027 : failed to send email with the following error:\r\n";
    }
    EXPECT_FALSE(ReadLastFailedFax(log).has_value());
    DeleteFileW(FaxFailureRecordPath(log).c_str());
}

// RFC 5321's limits, in the UTF-8 octets an address goes out as: 64 before "@", 254 in all.
TEST(SettingsForm, AddressesKeepSmtpsLengthLimits) {
    const std::wstring at = L"@contoso.com";
    const struct {
        std::wstring address, problem;
    } cases[] = {
        {std::wstring(64, L'a') + at, L""},
        {std::wstring(65, L'a') + at, L"the part before \"@\" is 65 octets long, and SMTP takes at most 64 there (RFC 5321)."},
        {std::wstring(32, L'\u00e4') + at, L""},
        {std::wstring(33, L'\u00e4') + at, L"the part before \"@\" is 66 octets long, and SMTP takes at most 64 there (RFC 5321)."},
        {std::wstring(64, L'a') + L"@" + std::wstring(185, L'c') + L".com", L""},
        {std::wstring(64, L'a') + L"@" + std::wstring(186, L'c') + L".com",
         L"the address is 255 octets long, and SMTP takes at most 254 (RFC 5321)."},
    };
    for (const auto& c : cases) EXPECT_EQ(AddressLengthProblem(c.address), c.problem) << c.address.size();
    EXPECT_EQ(TrimmedText(L" \t fax@contoso.example\r\n"), L"fax@contoso.example");
    EXPECT_EQ(TrimmedText(L"  "), L"");
}

// A missing folder of the address book or the mail log is one the window offers to make; a bare
// file name has no folder to make. A missing address book is offered to be made too (with its folder
// when that is missing), also when its path was stored before and not changed now.
TEST(SettingsForm, MissingFoldersAndAddressBooksAreOfferedToBeMade) {
    FileFacts files = SystemFileFacts();
    files.isFolder = [](const std::wstring& path) { return path == L"C:\\Kestrova" || path == L"C:\\Kestrova\\fax"; };
    files.isFile = [](const std::wstring& path) { return path == L"C:\\Kestrova\\book.csv"; };
    struct Case {
        std::wstring storedCsv, csv, log;
        std::vector<std::wstring> messages, folders, books;
        std::vector<bool> asStored;
    } cases[] = {
        {L"", L"C:\\Kestrova\\book.csv", L"C:\\Kestrova\\mail.log", {}, {}, {}, {}},
        {L"",
         L"C:\\Kestrova\\books\\book.csv",
         L"D:\\logs\\fax\\mail.log",
         {L"Address book: the folder \"C:\\Kestrova\\books\" does not exist.",
          L"Mail log: the folder \"D:\\logs\\fax\" does not exist."},
         {L"C:\\Kestrova\\books", L"D:\\logs\\fax"},
         {L"C:\\Kestrova\\books\\book.csv", L""},
         {false, false}},
        {L"", L"book.csv", L"", {L"Address book: enter the file's full path, with its folder."}, {L""}, {L""}, {false}},
        {L"",
         L"C:\\Kestrova\\new.csv",
         L"",
         {L"Address book: the file \"C:\\Kestrova\\new.csv\" does not exist."},
         {L""},
         {L"C:\\Kestrova\\new.csv"},
         {false}},
        // A fresh installation's stored path to a book nobody made yet.
        {L"C:\\Kestrova\\new.csv",
         L"C:\\Kestrova\\new.csv",
         L"",
         {L"Address book: the file \"C:\\Kestrova\\new.csv\" does not exist."},
         {L""},
         {L"C:\\Kestrova\\new.csv"},
         {true}},
        {L"book.csv", L"book.csv", L"", {}, {}, {}, {}},
        // A folder given as the book, or as the log: refused as a folder, nothing offered to be made.
        {L"",
         L"C:\\Kestrova\\fax",
         L"C:\\Kestrova\\fax",
         {L"Address book: \"C:\\Kestrova\\fax\" is a folder; enter the path of the address book's file (a .csv file) in it.",
          L"Mail log: \"C:\\Kestrova\\fax\" is a folder; enter the path of the log's file in it."},
         {L"", L""},
         {L"", L""},
         {false, false}},
        {L"C:\\Kestrova\\fax",
         L"C:\\Kestrova\\fax",
         L"",
         {L"Address book: \"C:\\Kestrova\\fax\" is a folder; enter the path of the address book's file (a .csv file) in it."},
         {L""},
         {L""},
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.csv.begin(), c.csv.end()));
        Store store = kMicrosoft365;
        if (!c.storedCsv.empty()) store[L"csv"] = c.storedCsv;
        const SettingsForm loaded = LoadForm(ReaderOf(store));
        SettingsForm now = loaded;
        now.csv = c.csv;
        now.log = c.log;
        std::vector<std::wstring> messages, folders, books;
        std::vector<bool> asStored;
        for (const Problem& problem : CheckForm(loaded, now, files)) {
            messages.push_back(problem.message);
            folders.push_back(problem.folderToMake);
            books.push_back(problem.bookToMake);
            asStored.push_back(problem.asStored);
        }
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(books, c.books);
        EXPECT_EQ(asStored, c.asStored);
    }
}

// The window words a failure from its facts, naming its fields by their labels: one fact changed,
// other words; the log's and the console's words of the same facts name the values instead.
TEST(SettingsForm, WindowWordsComeFromTheFactsAndNameTheFieldsByTheirLabels) {
    auto facts = [](auto change) {
        FailureFacts f;
        change(f);
        return f;
    };
    const struct {
        const char* what;
        FailureFacts facts;
        std::wstring window;
    } cases[] = {
        {"a refused server", facts([](FailureFacts& f) { f.transfer = TransferFailure::Refused; }),
         L"what to do: nothing took the connection at Server and Port: check the port (usually 587 with Connection "
         L"\"STARTTLS, TLS required\", or 465 with Connection \"TLS from the first byte (SMTPS)\"), that the mail server "
         L"runs, and that no firewall blocks this computer's connection to it"},
        {"an unknown name", facts([](FailureFacts& f) { f.transfer = TransferFailure::Unresolved; }),
         L"what to do: the host name in Server was not found: check its spelling, and that this computer's network and "
         L"name service (DNS) work"},
        {"a silent server", facts([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut; }),
         L"what to do: Server and Port did not answer in time: check the name and the port, and whether a firewall or "
         L"a proxy on the way blocks the connection"},
        {"a silent server on 465", facts([](FailureFacts& f) { f.transfer = TransferFailure::TimedOut, f.port = 465; }),
         L"what to do: port 465 usually speaks TLS from the first byte: set Connection to \"TLS from the first byte "
         L"(SMTPS)\""},
        {"a 535 reply", facts([](FailureFacts& f) { f.replyCode = 535, f.reply = "535 5.7.8 no"; }),
         L"what to do: the mail server refused the user name or password: check User and Password (some providers "
         L"want an app password here)"},
        {"a 535 reply to OAuth", facts([](FailureFacts& f) { f.replyCode = 535, f.reply = "535 5.7.8 no", f.oauth = true; }),
         L"what to do: the mail server refused the OAuth access token for the mailbox in User: check that the app may "
         L"send as this mailbox (mailbox permission, SMTP AUTH enabled for the mailbox) and that Scope names the mail "
         L"server"},
        {"invalid_grant", facts([](FailureFacts& f) { f.side = FailedSide::TokenEndpoint, f.tokenError = "invalid_grant"; }),
         L"what to do: the sign-in has ended (revoked, expired or replaced): sign in again in KestrovaSettings"},
        {"a Graph 403", facts([](FailureFacts& f) { f.side = FailedSide::Graph, f.api = "graph", f.httpStatus = 403; }),
         L"what to do: the app may not send as this mailbox: grant it Mail.Send (the application permission for the "
         L"app-only sign-in, the delegated one for a user's) with an administrator's consent; with RBAC for "
         L"Applications, the mailbox in User must be inside the app's management scope"},
        {"a proxy's 407", facts([](FailureFacts& f) {
             f.transfer = TransferFailure::ProxySignInRefused, f.route = {"http://proxy.office:3128", "the value proxy", ProxyChosenBy::Value,
                                                                        ProxyCredential::Windows, false, {}, {}};
             f.proxyAnswer = 407, f.host = "mail.example.com", f.hostPort = "587";
         }),
         L"what to do: the proxy http://proxy.office:3128 did not take the sign-in: set Proxy user and Proxy password "
         L"to the proxy account the office's IT gives (without a Proxy user the Windows sign-in is offered)"},
        {"a proxy that does not answer", facts([](FailureFacts& f) {
             f.transfer = TransferFailure::ProxyUnreachable, f.route = {"http://p:1", "the value proxy", ProxyChosenBy::Value,
                                                                      ProxyCredential::Windows, false, {}, {}};
         }),
         L"what to do: the proxy http://p:1 does not answer: check Proxy (empty: the system's proxy, direct: none, or "
         L"http://host:port)"},
        {"a proxy that refuses the tunnel", facts([](FailureFacts& f) {
             f.transfer = TransferFailure::ProxyRefusedTunnel, f.route = {"http://p:1", "the system's WinHTTP proxy",
                                                                        ProxyChosenBy::MachineWinHttp,
                                                                        ProxyCredential::Windows, false, {}, {}};
             f.proxyAnswer = 403, f.host = "mail.example.com", f.hostPort = "587";
         }),
         L"what to do: ask the office's IT to let the proxy http://p:1 open connections (CONNECT) to mail.example.com "
         L"port 587, or set Proxy to \"None (direct)\" where the network reaches it without one"},
        {"no sign-in offered", facts([](FailureFacts& f) { f.noSignInOffered = true; }),
         L"what to do: this server and port take mail without a sign-in, so the mail would have gone out without one: "
         L"check Server and Port (the submission port, usually 587 with Connection \"STARTTLS, TLS required\", offers "
         L"the sign-in), or set Sign-in to \"None\" if this server is meant to relay without one"},
        {"an untrusted certificate", facts([](FailureFacts& f) { f.transfer = TransferFailure::CertificateNotTrusted; }),
         L"what to do: the server's certificate could not be verified: put the certificate authority that signed it in "
         L"the system's certificate store, or name a PEM file of it in CA file"},
    };
    std::set<std::wstring> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring window = WindowAdvice(c.facts);
        EXPECT_EQ(window, c.window);
        EXPECT_TRUE(seen.insert(window).second) << "another fact, other words";
        // The log has a line for the same facts too; where it names a value, the window names the field.
        const std::wstring log = WideFromUtf8(AdviceFor(c.facts));
        ASSERT_FALSE(log.empty());
        bool logNamesAValue = false;
        for (size_t i = 0; i < kSettingValueCount; ++i) {
            const std::wstring name = kSettingValues[i].name;
            if (name.find(L'_') != std::wstring::npos || name == L"SSL_starttls") {
                EXPECT_EQ(window.find(name), std::wstring::npos);
                logNamesAValue = logNamesAValue || log.find(name) != std::wstring::npos;
            }
        }
        if (logNamesAValue) {
            EXPECT_NE(log, window);
        }
        for (const wchar_t* registrySpeak : {L" setting ", L" settings user", L"auth to", L"in user", L"(auth)"}) {
            EXPECT_EQ(window.find(registrySpeak), std::wstring::npos);
        }
    }
}

// A failed send's lines on the console and in the window come from the same facts: whose failure it
// was and what ended its connection. A failure of the secure connection gets the window's own sentence
// first, libcurl's words after it as the detail, then what to do; other failures as they came.
TEST(SettingsForm, OutcomeLinesOfBothSidesComeFromTheFacts) {
    struct Case {
        FailedSide side;
        TransferFailure failure;
        const wchar_t* description;
        const char* engine;
        std::vector<std::wstring> window;  // the console: "Not sent: " and the description, then the advice
    } cases[] = {
        {FailedSide::MailServer, TransferFailure::CertificateNotTrusted,
         L"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
         "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
         {L"Not sent: The mail server's certificate is not trusted by this computer.",
          L"Detail: schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT",
          L"what to do: the server's certificate could not be verified: put the certificate authority that signed it "
          L"in the system's certificate store, or name a PEM file of it in CA file"}},
        {FailedSide::MailServer, TransferFailure::CertificateForAnotherName,
         L"schannel: CertGetNameString() failed to match connection hostname (10.0.0.5) against server certificate names",
         "schannel: CertGetNameString() failed to match connection hostname (10.0.0.5) against server certificate names",
         {L"Not sent: The mail server's certificate is for another name than the one under Server.",
          L"Detail: schannel: CertGetNameString() failed to match connection hostname (10.0.0.5) against server "
          L"certificate names",
          L"what to do: the server's certificate does not name the server as Server gives it: put the host name the "
          L"certificate names in Server (a server given by its IP address needs that address in its certificate)"}},
        {FailedSide::MailServer, TransferFailure::CertificateExpired,
         L"schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328)",
         "schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328)",
         {L"Not sent: The mail server's certificate has expired.",
          L"Detail: schannel: next InitializeSecurityContext failed: SEC_E_CERT_EXPIRED (0x80090328)",
          L"what to do: the certificate must be renewed where the server is run (by its provider or administrator); "
          L"check also that this computer's date and time are right"}},
        {FailedSide::TokenEndpoint, TransferFailure::CertificateRevoked,
         L"The OAuth token endpoint's certificate could not be verified: schannel: CRYPT_E_REVOKED",
         "schannel: CRYPT_E_REVOKED",
         {L"Not sent: The OAuth token endpoint's certificate has been revoked.", L"Detail: schannel: CRYPT_E_REVOKED",
          L"what to do: the certificate must be replaced where the server is run (by its provider or administrator)"}},
        {FailedSide::Graph, TransferFailure::CertificateForAnotherName,
         L"Microsoft Graph's certificate could not be verified: schannel: SEC_E_WRONG_PRINCIPAL",
         "schannel: SEC_E_WRONG_PRINCIPAL",
         {L"Not sent: Microsoft Graph's certificate is for another name than the one in its address.",
          L"Detail: schannel: SEC_E_WRONG_PRINCIPAL",
          L"what to do: the API server's certificate does not name the host of API address (the API's own address "
          L"when it is empty): check API address, and whether a proxy on the way answers in the API's place"}},
        {FailedSide::MailServer, TransferFailure::TlsSetUp,
         L"schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)",
         "schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)",
         {L"Not sent: The secure connection (TLS) to the mail server could not be set up.",
          L"Detail: schannel: next InitializeSecurityContext failed: SEC_E_ILLEGAL_MESSAGE (0x80090326)"}},
        {FailedSide::MailServer, TransferFailure::Refused,
         L"Failed to connect to localhost port 19588 after 1 ms: Couldn't connect to server",
         "Failed to connect to localhost port 19588 after 1 ms: Couldn't connect to server",
         {L"Not sent: Failed to connect to localhost port 19588 after 1 ms: Couldn't connect to server",
          L"what to do: nothing took the connection at Server and Port: check the port (usually 587 with Connection "
          L"\"STARTTLS, TLS required\", or 465 with Connection \"TLS from the first byte (SMTPS)\"), that the mail "
          L"server runs, and that no firewall blocks this computer's connection to it"}},
        {FailedSide::MailServer, TransferFailure::Unresolved, L"Could not resolve host: smtp.contsoo.com",
         "Could not resolve host: smtp.contsoo.com",
         {L"Not sent: Could not resolve host: smtp.contsoo.com",
          L"what to do: the host name in Server was not found: check its spelling, and that this computer's network "
          L"and name service (DNS) work"}},
        {FailedSide::TokenEndpoint, TransferFailure::TimedOut,
         L"The OAuth token endpoint did not answer in time: Connection timed out after 30001 milliseconds",
         "Connection timed out after 30001 milliseconds",
         {L"Not sent: The OAuth token endpoint did not answer in time: Connection timed out after 30001 milliseconds",
          L"what to do: the address in Token address did not answer in time: check the name and the port, and whether "
          L"a firewall or a proxy on the way blocks the connection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine));
        FailureFacts facts;
        facts.side = c.side;
        facts.transfer = c.failure;
        SendOutcome outcome;
        outcome.description = c.description;
        facts.engine = c.engine;
        SetFailureFacts(outcome, facts);
        EXPECT_EQ(WindowOutcomeLines(outcome, L"office@kestrova.test"), c.window);
        std::vector<std::wstring> console{std::wstring(L"Not sent: ") + c.description};
        if (!outcome.advice.empty()) console.push_back(WideFromUtf8(outcome.advice));
        EXPECT_EQ(OutcomeLines(outcome), console);
    }

    // One fact changed, both sides change: a refused connection becomes an unknown name.
    FailureFacts facts;
    facts.transfer = TransferFailure::Refused;
    SendOutcome refused;
    refused.description = L"could not connect";
    SetFailureFacts(refused, facts);
    facts.transfer = TransferFailure::Unresolved;
    SendOutcome unresolved = refused;
    SetFailureFacts(unresolved, facts);
    EXPECT_NE(OutcomeLines(refused).back(), OutcomeLines(unresolved).back());
    EXPECT_NE(WindowOutcomeLines(refused, L"").back(), WindowOutcomeLines(unresolved, L"").back());
    EXPECT_NE(WindowOutcomeLines(unresolved, L"").back().find(L"Server was not found"), std::wstring::npos);
    EXPECT_NE(OutcomeLines(unresolved).back().find(L"server_address was not found"), std::wstring::npos);

    // A failure with an answer (no connection fact) keeps its words; a sent mail says so alone.
    SendOutcome password;
    password.description = L"535 5.7.8 Authentication credentials invalid";
    FailureFacts refusal;
    refusal.replyCode = 535;
    refusal.reply = "535 5.7.8 Authentication credentials invalid";
    SetFailureFacts(password, refusal);
    EXPECT_EQ(WindowOutcomeLines(password, L"office@kestrova.test"),
              (std::vector<std::wstring>{L"Not sent: 535 5.7.8 Authentication credentials invalid",
                                         L"what to do: the mail server refused the user name or password: check User "
                                         L"and Password (some providers want an app password here)"}));
    SendOutcome sent;
    sent.sent = true;
    EXPECT_EQ(WindowOutcomeLines(sent, L"office@kestrova.test"), std::vector<std::wstring>{L"Sent to office@kestrova.test."});
}

// The proxy's choice as stored and as written back: a stored "DIRECT" or a blank around an
// address stays as it is until changed; each choice is the value the mail sender reads; the checks
// ask for an address the transfer takes and a password for a new proxy user.
TEST(SettingsForm, ProxyChoicesBecomeTheValuesTheSenderReads) {
    struct LoadCase {
        Store store;
        ProxyKind kind;
        const wchar_t* address;
    } loads[] = {
        {{}, ProxyKind::System, L""},
        {{{L"proxy", L""}}, ProxyKind::System, L""},
        {{{L"proxy", L"DIRECT"}}, ProxyKind::Direct, L""},
        {{{L"proxy", L" http://proxy.office:8080 "}}, ProxyKind::ThisOne, L"http://proxy.office:8080"},
    };
    for (const LoadCase& c : loads) {
        const SettingsForm loaded = LoadForm(ReaderOf(c.store));
        EXPECT_EQ(loaded.proxy, c.kind);
        EXPECT_EQ(loaded.proxyAddress, c.address);
        EXPECT_TRUE(ChangedValues(loaded, loaded).empty());
    }

    Store store = {{L"proxy_user", L"fax"}, {L"proxy_password", L"Px-stored"}};
    const SettingsForm loaded = LoadForm(ReaderOf(store));
    EXPECT_TRUE(loaded.proxyPassword.stored);
    EXPECT_TRUE(loaded.proxyPassword.typed.empty());
    SettingsForm now = loaded;
    now.proxy = ProxyKind::Direct;
    EXPECT_EQ(Writes(loaded, now), (Store{{L"proxy", L"direct"}}));
    now.proxy = ProxyKind::ThisOne;
    now.proxyAddress = L"http://proxy.office:8080";
    now.proxyPassword.typed = L"Px-typed";
    EXPECT_EQ(Writes(loaded, now), (Store{{L"proxy", L"http://proxy.office:8080"}, {L"proxy_password", L"Px-typed"}}));
    EXPECT_TRUE(CheckForm(loaded, now, SystemFileFacts()).empty());

    // The test mail takes the proxy as the form has it, the password untyped from the store.
    now.proxyPassword.typed.clear();
    const TestMailJob job = MakeTestMail(now, L"someone@example.org", ReaderOf(store));
    EXPECT_EQ(job.server.proxy, L"http://proxy.office:8080");
    EXPECT_EQ(job.server.proxyUser, L"fax");
    EXPECT_EQ(job.server.proxyPassword, L"Px-stored");

    struct CheckCase {
        const wchar_t* address;
        const wchar_t* user;
        bool passwordStored;
        Field field;  // the one problem; Field::TestAddress: none
    } checks[] = {
        {L"", L"", false, Field::Proxy},
        {L"proxy.office:8080", L"", false, Field::Proxy},
        {L"http://fax:pw@proxy.office:8080", L"", false, Field::Proxy},
        {L"socks5://proxy.office:1080", L"", false, Field::Proxy},
        {L"http://proxy.office:8080/pw", L"", false, Field::Proxy},
        {L"http://proxy.office:8080", L"fax", false, Field::ProxyPassword},
        {L"http://proxy.office:8080", L"fax", true, Field::TestAddress},
        {L"http://proxy.office:8080", L"", false, Field::TestAddress},
    };
    for (const CheckCase& c : checks) {
        SettingsForm before = LoadForm(ReaderOf({}));
        before.proxyPassword.stored = c.passwordStored;
        SettingsForm after = before;
        after.proxy = ProxyKind::ThisOne;
        after.proxyAddress = c.address;
        after.proxyUser = c.user;
        const std::vector<Problem> problems = CheckForm(before, after, SystemFileFacts());
        if (c.field == Field::TestAddress) {
            EXPECT_TRUE(problems.empty()) << std::string(c.address, c.address + wcslen(c.address));
        } else {
            ASSERT_EQ(problems.size(), 1u) << std::string(c.address, c.address + wcslen(c.address));
            EXPECT_EQ(problems[0].field, c.field);
            EXPECT_EQ(problems[0].message.find(L"pw@"), std::wstring::npos);
        }
    }

    // A mail that went through a proxy says so, on the console and in the window.
    SendOutcome sent;
    sent.sent = true;
    sent.proxy = L"http://proxy.office:8080";
    EXPECT_EQ(OutcomeLines(sent), std::vector<std::wstring>{L"Sent through the proxy http://proxy.office:8080."});
    EXPECT_EQ(WindowOutcomeLines(sent, L"office@kestrova.test"),
              std::vector<std::wstring>{L"Sent to office@kestrova.test through the proxy http://proxy.office:8080."});
    // And, when the system chose it, where it came from; so does a direct way the system gave.
    sent.proxySource = L"the system's WinHTTP proxy";
    EXPECT_EQ(OutcomeLines(sent), std::vector<std::wstring>{
                                      L"Sent through the proxy http://proxy.office:8080 (the system's WinHTTP proxy)."});
    sent.proxy.clear();
    sent.proxySource = L"the system: no proxy set";
    EXPECT_EQ(OutcomeLines(sent), std::vector<std::wstring>{L"Sent directly (the system: no proxy set)."});

    // A proxy user beside the system's proxy is not taken without a word: its password would go to
    // no proxy (only to one named here).
    SettingsForm system = loaded;
    system.proxyUser = L"office-fax";
    const std::vector<Problem> systemProblems = CheckForm(loaded, system, SystemFileFacts());
    ASSERT_EQ(systemProblems.size(), 1u);
    EXPECT_EQ(systemProblems[0].field, Field::ProxyUser);
    EXPECT_NE(systemProblems[0].message.find(L"go only to a proxy named under \"This proxy:\""), std::wstring::npos);
    system.proxyUser.clear();
    EXPECT_TRUE(CheckForm(loaded, system, SystemFileFacts()).empty());

    // The proxy's lines in the window's words, from the failure's facts.
    FailureFacts atProxy;
    atProxy.host = "smtp.office365.com";
    atProxy.hostPort = "587";
    atProxy.route.proxy = "http://p:1";
    atProxy.route.source = "the value proxy";
    atProxy.route.chosenBy = ProxyChosenBy::Value;
    atProxy.route.credential = ProxyCredential::NamedAccount;
    atProxy.transfer = TransferFailure::ProxyUnreachable;
    EXPECT_EQ(WindowAdvice(atProxy),
              L"what to do: the proxy http://p:1 does not answer: check Proxy (empty: the system's proxy, direct: "
              L"none, or http://host:port)");
    atProxy.transfer = TransferFailure::ProxySignInRefused;
    atProxy.proxyAnswer = 407;
    EXPECT_NE(WindowAdvice(atProxy).find(L"set Proxy user and Proxy password to the proxy account"), std::wstring::npos)
        << Utf8FromWide(WindowAdvice(atProxy));
    atProxy.transfer = TransferFailure::ProxyRefusedTunnel;
    atProxy.proxyAnswer = 403;
    EXPECT_NE(WindowAdvice(atProxy).find(L"or set Proxy to \"None (direct)\" where"), std::wstring::npos)
        << Utf8FromWide(WindowAdvice(atProxy));
    // A value proxy the job refuses, in the window's words: the field by its label, never the value.
    EXPECT_EQ(ProxyRefusalWords(ReadProxyWay("socks5://u:pw@127.0.0.1:1080").refusal),
              L"Proxy must be empty (the system's proxy), direct, or an address http://host:port.");
    EXPECT_EQ(ProxyRefusalWords(ReadProxyWay("http://u:pw@proxy.office:3128").refusal),
              L"Proxy holds a user name: put it in Proxy user (and its password in Proxy password).");
    EXPECT_EQ(ProxyRefusalWords(ReadProxyWay("http://proxy.office:3128").refusal), L"");
}

// Every proxy line, as the transfer words it and the window shows it, is well formed: each bracket
// and quote it opens it closes, whoever chose the proxy.
TEST(SettingsForm, ProxyLinesInTheWindowAreWellFormed) {
    auto balanced = [](const std::wstring& line) {
        int depth = 0;
        for (wchar_t c : line) {
            depth += c == L'(' ? 1 : c == L')' ? -1 : 0;
            if (depth < 0) return false;
        }
        return depth == 0 && std::count(line.begin(), line.end(), L'"') % 2 == 0;
    };
    const struct {
        TransferFailure failure;
        long answer;
        ProxyChosenBy by;
        const char* source;
        bool withheld;
        ProxyCredential credential;
    } cases[] = {
        {TransferFailure::ProxyUnreachable, 0, ProxyChosenBy::Value, "the value proxy", false, ProxyCredential::Windows},
        {TransferFailure::ProxyUnreachable, 0, ProxyChosenBy::MachineWinHttp, "the system's WinHTTP proxy", false,
         ProxyCredential::Windows},
        {TransferFailure::ProxySignInRefused, 407, ProxyChosenBy::Value, "the value proxy", false,
         ProxyCredential::NamedAccount},
        {TransferFailure::ProxySignInRefused, 407, ProxyChosenBy::MachineWinHttp, "the system's WinHTTP proxy", true,
         ProxyCredential::Windows},
        {TransferFailure::ProxySignInRefused, 407, ProxyChosenBy::Script,
         "the automatic configuration script http://wpad.office/proxy.pac", false, ProxyCredential::None},
        {TransferFailure::ProxySignInRefused, 407, ProxyChosenBy::InternetOptions,
         "the proxy of Internet Options (the console user's)", true, ProxyCredential::Windows},
        {TransferFailure::ProxyRefusedTunnel, 403, ProxyChosenBy::Value, "the value proxy", false,
         ProxyCredential::Windows},
        {TransferFailure::ProxyRefusedTunnel, 502, ProxyChosenBy::Wpad, "the automatically detected configuration (WPAD)",
         false, ProxyCredential::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TransferFacts facts;
        facts.failure = c.failure;
        facts.proxyAnswer = c.answer;
        facts.engine = "Failed to connect to proxy.office port 8080 after 0 ms: Couldn't connect to server";
        facts.host = "smtp.office365.com";
        facts.port = "587";
        facts.route.proxy = "http://proxy.office:8080";
        facts.route.source = c.source;
        facts.route.chosenBy = c.by;
        facts.route.accountWithheld = c.withheld;
        facts.route.credential = c.credential;
        SendOutcome outcome;
        outcome.description = WideFromUtf8("The mail server could not be reached: " + ProxyProblem(facts) + ".");
        outcome.advice = ProxyAdvice(facts);
        ASSERT_FALSE(outcome.advice.empty());
        for (const std::wstring& line : WindowOutcomeLines(outcome, L"")) EXPECT_TRUE(balanced(line)) << Utf8FromWide(line);
        for (const std::wstring& line : OutcomeLines(outcome)) EXPECT_TRUE(balanced(line)) << Utf8FromWide(line);
        if (c.withheld) {
            EXPECT_NE(outcome.advice.find("used only for a proxy named in the value proxy"), std::string::npos);
        }
    }
}

// The table every program names its values by: each name once, the secrets exactly the four.
TEST(SettingValues, NamesEachValueOnceAndMarksTheFourSecrets) {
    std::map<std::wstring, int> seen;
    std::vector<std::wstring> secrets;
    for (size_t i = 0; i < kSettingValueCount; ++i) {
        ++seen[kSettingValues[i].name];
        if (kSettingValues[i].secret()) secrets.push_back(kSettingValues[i].name);
    }
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << std::string(name.begin(), name.end());
    EXPECT_EQ(secrets, (std::vector<std::wstring>{L"password", L"oauth_client_secret", L"oauth_refresh_token",
                                                  L"proxy_password"}));
    EXPECT_EQ(kSettingValueCount, 35u);
    EXPECT_TRUE(IsSecretSetting(L"password"));
    EXPECT_FALSE(IsSecretSetting(L"user"));
    EXPECT_FALSE(IsSecretSetting(L"mail_api_url"));
    EXPECT_EQ(FindSettingValue(L"no_such_value"), nullptr);
}

// A policy's value comes before the stored one for the values the definition lets a policy set,
// even when empty; never for a secret or another value.
TEST(SettingsForm, PolicyValuesComeBeforeStoredOnesForPolicyValuesOnly) {
    const Store stored = {{L"port", L"25"}, {L"password", L"stored-password"}, {L"csv", L"C:\\book.csv"},
                          {L"proxy", L"http://p.example:3128"}, {L"server_address", L"mail.example.org"}};
    const Store policy = {{L"port", L"587"}, {L"password", L"policy-password"}, {L"csv", L"C:\\other.csv"},
                          {L"proxy", L""}};
    // What the policies' key holds, as ReadPolicySetting lets it through.
    const SettingReader policies = [&](const wchar_t* name) -> std::optional<std::wstring> {
        const SettingValue* value = FindSettingValue(name);
        if (!value || !value->policy()) return std::nullopt;
        return ReaderOf(policy)(name);
    };
    const SettingReader inForce = SettingsInForce(ReaderOf(stored), policies);
    EXPECT_EQ(inForce(L"port"), L"587");
    EXPECT_EQ(inForce(L"proxy"), L"") << "an empty policy is a value: the system's proxy";
    EXPECT_EQ(inForce(L"password"), L"stored-password") << "a secret is never a policy";
    EXPECT_EQ(inForce(L"csv"), L"C:\\book.csv");
    EXPECT_EQ(inForce(L"server_address"), L"mail.example.org");
    EXPECT_EQ(SetByPolicy(policies), (std::vector<std::wstring>{L"port", L"proxy"}));

    // The window shows the policy's values and stores none of them, whatever is done to its form.
    const SettingsForm loaded = LoadForm(ReaderOf(stored), policies);
    SettingsForm now = loaded;
    now.port = L"2525";
    now.proxy = ProxyKind::Direct;
    now.sender = L"office@example.org";
    const auto changes = ChangedValues(loaded, now);
    EXPECT_EQ(changes, (std::vector<std::pair<std::wstring, std::wstring>>{{L"sender", L"office@example.org"}}));
    EXPECT_EQ(PolicyNote(loaded), L"Set by your organization's policy: Port and Proxy.");

    // Nor does a sign-in store them (it stores the user, the client and the addresses it used).
    std::vector<std::wstring> written;
    const SettingWriter write = LeavingPolicyValues(
        [&written](const wchar_t* name, const std::wstring&) {
            written.push_back(name);
            return true;
        },
        policies);
    for (const wchar_t* name : {L"port", L"user", L"password", L"proxy"}) EXPECT_TRUE(write(name, L"x"));
    EXPECT_EQ(written, (std::vector<std::wstring>{L"user", L"password"}));
}

// Whatever a value holds (line ends, a backslash, controls, letters beyond ASCII) comes out of the
// file as it went in; a missing value stays missing; a secret only when asked for, never the token.
TEST(SettingsForm, ASettingsFileGivesBackWhatWasExported) {
    const Store stored = {{L"server_address", L"smtp.example.org"}, {L"proxy", L"direct\r\n"},
                          {L"user", L"b\u00fcro\\fax\t\x01=x"},  {L"password", L"pass=word"},
                          {L"oauth_refresh_token", L"1//token"},     {L"csv", L"C:\\book.csv"}};
    for (const bool secrets : {false, true}) {
        SCOPED_TRACE(secrets ? "with /secrets" : "without");
        const ExportedSettings exported = ExportSettings(ReaderOf(stored), secrets);
        EXPECT_EQ(exported.text.find("1//token"), std::string::npos);
        EXPECT_EQ(exported.text.find("csv"), std::string::npos);
        const ImportedSettings file = ReadSettingsFile(exported.text);
        ASSERT_EQ(file.badLine, 0u) << WideFromUtf8(exported.text);
        std::map<std::wstring, std::optional<std::wstring>> values(file.values.begin(), file.values.end());
        EXPECT_EQ(values.at(L"server_address"), L"smtp.example.org");
        EXPECT_EQ(values.at(L"proxy"), L"direct\r\n");
        EXPECT_EQ(values.at(L"user"), L"b\u00fcro\\fax\t\x01=x");
        EXPECT_EQ(values.at(L"mail_api"), std::nullopt) << "missing stays missing";
        EXPECT_EQ(values.count(L"password"), secrets ? 1u : 0u);
        if (secrets) {
            EXPECT_EQ(values.at(L"password"), L"pass=word");
        }
        EXPECT_EQ(values.count(L"oauth_refresh_token"), 0u);
    }
    // A value that repeats a secret stays out of a file without secrets.
    const Store leaky = {{L"proxy_user", L"faxer"}, {L"proxy_password", L"proxy-secret-99"},
                         {L"proxy", L"http://faxer:proxy-secret-99@p.example:3128"}};
    const ExportedSettings exported = ExportSettings(ReaderOf(leaky), false);
    EXPECT_EQ(exported.withheld, std::vector<std::wstring>{L"proxy"});
    EXPECT_EQ(exported.text.find("proxy-secret"), std::string::npos);
}

// Another client in the file: the stored secret and grant of the old one are emptied, not sent on.
TEST(SettingsForm, AnImportOfAnotherClientEmptiesTheOldClientsSecretAndToken) {
    const Store stored = {{L"oauth_token_url", L"https://id.example.org/token"}, {L"oauth_client_id", L"old"},
                          {L"oauth_client_secret", L"old-secret"}, {L"oauth_refresh_token", L"old-token"}};
    ImportedSettings same;
    same.values = {{L"oauth_client_id", L"old"}};
    EXPECT_EQ(ImportChanges(same, ReaderOf(stored)).size(), 1u);
    ImportedSettings other;
    other.values = {{L"oauth_client_id", L"new"}};
    const auto changes = ImportChanges(other, ReaderOf(stored));
    const std::vector<std::pair<std::wstring, std::optional<std::wstring>>> expected = {
        {L"oauth_client_id", L"new"}, {L"oauth_client_secret", L""}, {L"oauth_refresh_token", L""}};
    EXPECT_EQ(changes, expected);
}

}  // namespace
}  // namespace kestrova
