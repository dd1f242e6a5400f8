// KestrovaSendEmail's OAuth sign-in end to end: the real program under Wine against a local HTTPS
// token endpoint (a CA made for the run) and an SMTP server that offers XOAUTH2 and OAUTHBEARER
// and takes only the access token the endpoint issued (smtp_with_server.sh starts both).
#include "oauth_send_fixture.h"
#include "process.h"
#include "settings.h"

#include <sddl.h>

#include "token_source.h"
#include "withhold_secrets.h"

#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// SSL_starttls 0 with OAuth: the bearer token would cross the network in the clear (RFC 7628 asks
// for TLS), so the job fails before it asks for a token or connects, and says what to set instead.
// Both grants, and a port that offers XOAUTH2 over plain SMTP.
TEST_F(OAuthSend, OAuthOverPlainSmtpFailsBeforeConnectingAndSaysToUseTls) {
    const SmtpServer& server = SmtpServer::Get();
    const std::optional<std::wstring> refreshToken = CurrentRefreshToken();
    for (const auto& grant : {Changes{}, Changes{{L"oauth_refresh_token", refreshToken}, {L"oauth_scope", std::nullopt}}}) {
        SCOPED_TRACE(grant.empty() ? "client credentials" : "refresh token");
        Changes changes = grant;
        changes[L"SSL_starttls"] = L"0";
        changes[L"port"] = server.Port(L"plain");
        Run run = RunOAuthJob(changes);
        ExpectFailure(run, 0, "set SSL_starttls to 1 (usually with port 587) or SSL_starttls to 2 (usually with port 465)");
        EXPECT_EQ(run.Description(), "An OAuth sign-in is never sent over plain SMTP (SSL_starttls 0): its token would "
                                     "cross the network unencrypted, so the mail was not sent.");
        const std::string events = server.Events();
        EXPECT_EQ(events.find("EHLO"), std::string::npos) << "not connected: " << events;
        EXPECT_EQ(events.find("AUTH"), std::string::npos) << events;
        EXPECT_EQ(events.find("token "), std::string::npos) << "no token asked for: " << events;
        EXPECT_TRUE(server.Mails().empty());
        ExpectNoSecrets(run);
    }
}

TEST_F(OAuthSend, BothGrantsDeliverTheJobWithXoauth2) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
        const char* grant;
    } cases[] = {
        {"client credentials (Microsoft 365, app-only)", {}, "client_credentials"},
        {"refresh token (Google, Microsoft delegated)",
         {{L"oauth_refresh_token", CurrentRefreshToken()}, {L"oauth_scope", std::nullopt}}, "refresh_token"},
        {"a token endpoint and a mail server named by 127.0.0.1, which their certificate names",
         {{L"oauth_token_url", L"https://127.0.0.1:" + server.Port(L"token") + L"/token"},
          {L"server_address", L"127.0.0.1"}},
         "client_credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring refreshBefore = CurrentRefreshToken();
        Run run = RunOAuthJob(c.changes);
        Received mail = ExpectSent(run);
        EXPECT_EQ(mail["listener"], "oauth");
        EXPECT_EQ(mail["tls"], "yes");
        EXPECT_EQ(mail["auth_user"], Utf8FromWide(server.user));
        EXPECT_TRUE(mail["part-2.bin"] == pdf_);
        const std::string events = server.Events();
        EXPECT_NE(events.find(std::string("token /token ") + c.grant), std::string::npos) << events;
        EXPECT_NE(events.find("oauth AUTH XOAUTH2"), std::string::npos) << "XOAUTH2, though OAUTHBEARER is offered";
        EXPECT_EQ(events.find("OAUTHBEARER"), std::string::npos) << events;
        ExpectNoSecrets(run, {refreshBefore, CurrentRefreshToken()});
    }
}

TEST_F(OAuthSend, RotatedRefreshTokenIsStoredWithExactBytesAndServesTheNextJob) {
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        const std::wstring before = CurrentRefreshToken();
        Run run = RunOAuthJob({{L"oauth_refresh_token", before}});
        ExpectMailRes(run, L"1");
        const std::wstring rotated = CurrentRefreshToken();
        ASSERT_NE(rotated, before) << "the endpoint rotates the refresh token";
        auto stored = ReadRaw(L"oauth_refresh_token");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored->bytes, Utf16Bytes(rotated)) << "the new token's UTF-16 text, no terminator";
        ExpectNoSecrets(run, {before, rotated});
    }
}

TEST_F(OAuthSend, FailuresEndInBoundedTimeWithALineThatSaysWhy) {
    const SmtpServer& server = SmtpServer::Get();
    const std::wstring wrongSecret = L"Kq8~wrong+secret/" + clientSecret_.substr(4);
    const std::wstring revoked = L"1//0revoked-" + clientSecret_;
    struct Case {
        const char* what;
        Changes changes;
        const char* says;    // part of the description
        const char* advice;  // part of the added line, or none
        double maxSeconds;
    } cases[] = {
        {"wrong client secret", {{L"oauth_client_secret", wrongSecret}}, "invalid_client: AADSTS7000215",
         "the client secret is wrong", 30},
        {"wrong client secret, and the endpoint repeats the request",
         {{L"oauth_token_url", TokenUrl(L"/careless/token")}, {L"oauth_client_secret", wrongSecret}},
         kWithheldReply, "the client secret is wrong", 30},
        {"wrong client secret, repeated in quoted-printable with soft breaks over the description's lines",
         {{L"oauth_token_url", TokenUrl(L"/qp/token")}, {L"oauth_client_secret", wrongSecret}}, kWithheldReply,
         "the client secret is wrong", 30},
        {"wrong client secret, repeated three forms deep over the description's lines",
         {{L"oauth_token_url", TokenUrl(L"/deep/token")}, {L"oauth_client_secret", wrongSecret}}, kWithheldReply,
         "the client secret is wrong", 30},
        {"wrong client secret, repeated in pieces over the description's lines, each framed as a reply's",
         {{L"oauth_token_url", TokenUrl(L"/framed/token")}, {L"oauth_client_secret", wrongSecret}}, kWithheldReply,
         "the client secret is wrong", 30},
        {"refresh token revoked, and the endpoint repeats the request",
         {{L"oauth_refresh_token", revoked}, {L"oauth_token_url", TokenUrl(L"/careless/token")}}, kWithheldReply,
         "sign in again in KestrovaSettings", 30},
        {"refresh token revoked", {{L"oauth_refresh_token", revoked}},
         "invalid_grant: Token has been expired or revoked.", "sign in again in KestrovaSettings", 30},
        {"a token the mail server refuses", {{L"oauth_token_url", TokenUrl(L"/unknown/token")}},
         "refused the OAuth sign-in", "OAuth access token", 30},
        {"a token the mail server refuses and repeats over two lines",
         {{L"oauth_token_url", TokenUrl(L"/unknown/token")}, {L"user", L"careless@kestrova.test"}},
         kWithheldReply, "OAuth access token", 30},
        {"token endpoint unreachable", {{L"oauth_token_url", L"https://localhost:" + server.Port(L"closed") + L"/token"}},
         "could not be reached", "nothing took the connection at the address in oauth_token_url", 30},
        {"token endpoint stalls", {{L"oauth_token_url", TokenUrl(L"/stall/token")}}, "did not answer in time",
         "the address in oauth_token_url did not answer in time", 60},
        {"token endpoint's certificate not trusted", {{L"ssl_ca_file", server.dir + L"\\rogue.pem"}},
         "certificate could not be verified", "ssl_ca_file", 30},
        {"token endpoint named by 127.0.0.1, which its certificate does not name",
         {{L"oauth_token_url", L"https://127.0.0.1:" + server.Port(L"namedtoken") + L"/token"}},
         "certificate could not be verified", "needs that address in its certificate", 30},
        {"token endpoint without TLS", {{L"oauth_token_url", L"http://localhost:" + server.Port(L"token") + L"/token"}},
         "https://", nullptr, 30},
        {"token endpoint with no host", {{L"oauth_token_url", L"https:///token"}}, "must be an https:// address", nullptr,
         30},
        {"token endpoint sends header lines without end", {{L"oauth_token_url", TokenUrl(L"/headers/token")}},
         "answer could not be read", nullptr, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunOAuthJob(c.changes);
        ExpectFailure(run, 0, c.advice);
        EXPECT_LT(run.seconds, c.maxSeconds) << "bounded time";
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        EXPECT_TRUE(server.Mails().empty());
        // Without a new token from the endpoint, the stored one stays as the set-up wrote it.
        auto stored = ReadRaw(L"oauth_refresh_token");
        if (c.changes.count(L"oauth_refresh_token")) {
            ASSERT_TRUE(stored.has_value());
            std::vector<BYTE> outside = Utf16Bytes(*c.changes.at(L"oauth_refresh_token"));
            outside.insert(outside.end(), {0, 0});
            EXPECT_EQ(stored->bytes, outside);
        } else {
            EXPECT_FALSE(stored.has_value());
        }
        ExpectNoSecrets(run, {wrongSecret, revoked});
        EXPECT_LT(run.peakMemory, size_t{96} << 20) << "bounded memory";
        std::printf("%s: %.1f s, peak working set %.1f MB: %s%s%s\n", c.what, run.seconds,
                    run.peakMemory / 1048576.0, run.Description().c_str(), c.advice ? " / " : "",
                    c.advice ? run.Messages().back().c_str() : "");
    }
}

// The providers' refusals of a refresh that has ended, by their codes: the job's log and the console
// carry the provider's words, and the log the one remedy for each.
TEST_F(OAuthSend, EndedSignInsSayWhatToDoForEachProvidersCode) {
    struct Case {
        const wchar_t* code;
        const char* says;
        const char* advice;
    } cases[] = {
        {L"plain", "invalid_grant: grant request is invalid",
         "the sign-in has ended (revoked, expired or replaced): sign in again in KestrovaSettings"},
        {L"AADSTS53003", "AADSTS53003", "Conditional Access blocked this sign-in: sign in with the browser"},
        {L"AADSTS700082", "AADSTS700082", "expired after a long time without use: sign in again"},
        {L"AADSTS50173", "AADSTS50173", "password was changed, which ended the sign-in: sign in again"},
        {L"AADSTS7000222", "invalid_client: AADSTS7000222", "the client secret has expired: create a new client secret"},
        {L"AADSTS700016", "AADSTS700016", "knows no app with this client ID in this tenant"},
        {L"AADSTS90002", "AADSTS90002", "knows no such tenant: check the tenant ID"},
        {L"AADSTS65001", "AADSTS65001", "an administrator grants consent for the organisation"},
        {L"google", "invalid_grant: Token has been expired or revoked.",
         "consent screen is in testing gives refresh tokens that last 7 days"},
    };
    const std::wstring refreshToken = L"1//0ended-" + clientId_;
    for (const Case& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.code));
        Run run = RunOAuthJob({{L"oauth_token_url", TokenUrl((L"/refuse/" + std::wstring(c.code) + L"/token").c_str())},
                               {L"oauth_refresh_token", refreshToken},
                               {L"oauth_scope", L"https://outlook.office.com/SMTP.Send offline_access"}});
        ExpectFailure(run, 0, c.advice);
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        EXPECT_NE(run.process.output.find(c.says), std::string::npos) << run.process.output;
        EXPECT_TRUE(SmtpServer::Get().Mails().empty());
        ExpectNoSecrets(run, {refreshToken});
    }
}

// KestrovaSendEmail and KestrovaSettings' test mail (and a second KestrovaSendEmail) started a second
// apart, against an endpoint that rotates refresh tokens, revokes the whole grant when a replaced one
// comes back, and takes 3 s to answer: they refresh one at a time, each with the token stored by
// then, so every mail goes out, the grant lives, and the store ends with the last token issued.
TEST_F(OAuthSend, ProgramsRefreshingAtOnceTakeTurnsAndTheGrantLives) {
    const SmtpServer& server = SmtpServer::Get();
    for (const bool third : {false, true}) {
        SCOPED_TRACE(third ? "three programs" : "two programs");
        CreateSettingsKey();
        server.Forget();
        WriteFileBytes(logPath_, "an earlier line\r\n");
        StoreJob({{L"port", server.Port(L"oauth")},
                  {L"oauth_token_url", TokenUrl(L"/reuse/token")},
                  {L"oauth_client_id", clientId_},
                  {L"oauth_client_secret", clientSecret_},
                  {L"oauth_refresh_token", CurrentRefreshToken()}});
        std::vector<unique_handle> senders;
        senders.push_back(StartProgram(ProgramPath(L"KestrovaSendEmail")));
        ASSERT_TRUE(senders.back()) << "not started, error " << GetLastError();
        Sleep(1000);
        unique_handle testMail = StartProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test");
        ASSERT_TRUE(testMail) << "not started, error " << GetLastError();
        if (third) {
            Sleep(1000);
            senders.push_back(StartProgram(ProgramPath(L"KestrovaSendEmail")));
            ASSERT_TRUE(senders.back()) << "not started, error " << GetLastError();
        }
        DWORD testMailExit = 99;
        ASSERT_EQ(WaitForSingleObject(testMail.get(), 240000), WAIT_OBJECT_0);
        GetExitCodeProcess(testMail.get(), &testMailExit);
        for (const unique_handle& sender : senders) ASSERT_EQ(WaitForSingleObject(sender.get(), 240000), WAIT_OBJECT_0);

        EXPECT_EQ(testMailExit, 0u) << "the test mail was sent";
        const std::string events = server.Events();
        EXPECT_EQ(events.find("token reuse revoked"), std::string::npos) << events;
        EXPECT_EQ(server.Mails().size(), senders.size() + 1);
        const std::string log = ReadFileBytes(logPath_);
        size_t sent = 0;
        for (size_t at = log.find("Email - Sent Successfully."); at != std::string::npos;
             at = log.find("Email - Sent Successfully.", at + 1)) {
            ++sent;
        }
        EXPECT_EQ(sent, senders.size()) << log;
        auto stored = ReadRaw(L"oauth_refresh_token");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->bytes, Utf16Bytes(CurrentRefreshToken())) << "the last token issued";
    }
}

// The endpoint rotates the refresh token with every refresh; the new one is in the store the moment
// the endpoint has answered, whatever the rest of the attempt does.
TEST_F(OAuthSend, RotatedRefreshTokenIsStoredBeforeTheMailServerIsContacted) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        const wchar_t* listener;
        bool endSenderAfterGrant;
    } cases[] = {
        {"the mail server stalls after its greeting", L"stall", false},
        {"the sender is ended by its process handle after the grant", L"stall", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        server.Forget();
        const std::wstring before = CurrentRefreshToken();
        StoreJob({{L"port", server.Port(c.listener)},
                  {L"oauth_token_url", TokenUrl(L"/token")},
                  {L"oauth_client_id", clientId_},
                  {L"oauth_client_secret", clientSecret_},
                  {L"oauth_refresh_token", before}});
        if (c.endSenderAfterGrant) {
            unique_handle sender = StartProgram(ProgramPath(L"KestrovaSendEmail"));
            ASSERT_TRUE(sender);
            // The stalled server holds the attempt for its connection time (30 s); the token must
            // be in the store long before, while the sender still waits.
            auto storedNow = [&] {
                auto stored = ReadRaw(L"oauth_refresh_token");
                return CurrentRefreshToken() != before && stored && stored->bytes == Utf16Bytes(CurrentRefreshToken());
            };
            for (int i = 0; i < 400 && !storedNow(); ++i) Sleep(50);
            EXPECT_EQ(WaitForSingleObject(sender.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
                << "the sender is still in its attempt";
            TerminateProcess(sender.get(), 9);
            WaitForSingleObject(sender.get(), 10000);
            EXPECT_NE(server.Events().find("token /token refresh_token"), std::string::npos) << server.Events();
        } else {
            Run run = RunSender();
            ExpectFailure(run, 0, "server_address and port did not answer in time");
            ExpectNoSecrets(run, {before, CurrentRefreshToken()});
        }
        auto stored = ReadRaw(L"oauth_refresh_token");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->bytes, Utf16Bytes(CurrentRefreshToken())) << "the new token's exact bytes";
    }
}

// A key the sender may read but not write: the office learns from the log that the rotated token
// was lost (and what to do), never the token itself.
TEST_F(OAuthSend, RotatedRefreshTokenTheStoreRefusesGetsALogLine) {
    const std::wstring before = CurrentRefreshToken();
    StoreJob({{L"port", SmtpServer::Get().Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", before}});
    auto setKeySecurity = [](const wchar_t* sddl) {
        unique_hkey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, WRITE_DAC | kSettingsView, key.put()),
                  ERROR_SUCCESS);
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        EXPECT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
        LocalFree(sd);
    };
    // Everyone may read and change the key's permissions, but not set values.
    setKeySecurity(L"D:(D;;0x6;;;WD)(A;;KA;;;WD)");
    const bool refused = !WriteSetting(L"probe", L"x");
    Run run;
    if (refused) run = RunSender();
    setKeySecurity(L"D:(A;;KA;;;WD)");
    if (!refused) GTEST_SKIP() << "this system lets a key refused to everyone be written all the same";
    EXPECT_EQ(run.process.exitCode, 0u);
    EXPECT_EQ(run.process.output, "");
    auto messages = run.Messages();
    ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("the new refresh token from the provider could not be stored in the settings (", 0), 0u)
        << messages[0];
    EXPECT_NE(messages[0].find("(error 5)"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("what to do: "), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Email - Sent Successfully.");
    std::vector<BYTE> outside = Utf16Bytes(before);
    outside.insert(outside.end(), {0, 0});
    EXPECT_EQ(ReadRaw(L"oauth_refresh_token")->bytes, outside) << "the old token, as the set-up wrote it";
    ExpectNoSecrets(run, {before, CurrentRefreshToken()});
}

// An access token is placed in the XOAUTH2 string as it is: one outside the bearer-token syntax, or
// longer than any provider issues, never reaches the mail server; a refresh token that came with
// it is kept all the same.
TEST_F(OAuthSend, OddAccessTokensAreRefusedAndTheRefreshTokenIsKept) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const wchar_t* kind;
        const char* says;
    } cases[] = {
        {L"crlf", "characters a bearer token cannot hold"},
        {L"ctrl", "characters a bearer token cannot hold"},
        {L"long", "longer than any provider issues"},
        {L"mac", "a token of type mac, not a bearer token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.kind));
        const std::wstring before = CurrentRefreshToken();
        Run run = RunOAuthJob({{L"oauth_token_url", TokenUrl((std::wstring(L"/odd/") + c.kind + L"/token").c_str())},
                               {L"oauth_refresh_token", before},
                               {L"oauth_scope", std::nullopt}});
        ExpectFailure(run);
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        EXPECT_EQ(server.Events().find("oauth AUTH"), std::string::npos) << "no sign-in attempted: " << server.Events();
        EXPECT_TRUE(server.Mails().empty());
        ASSERT_NE(CurrentRefreshToken(), before);
        auto stored = ReadRaw(L"oauth_refresh_token");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->bytes, Utf16Bytes(CurrentRefreshToken()));
        ExpectNoSecrets(run, {before, CurrentRefreshToken()});
    }
}

// A rotated refresh token with control characters (CR LF, ESC) is not stored: no provider issues
// one, and it would break every line it reached. The log says to sign in again; the mail goes.
TEST_F(OAuthSend, RefreshTokenWithControlCharactersIsNotStored) {
    const std::wstring before = CurrentRefreshToken();
    Run run = RunOAuthJob({{L"oauth_token_url", TokenUrl(L"/odd/refreshcrlf/token")},
                           {L"oauth_refresh_token", before},
                           {L"oauth_scope", std::nullopt}});
    ExpectMailRes(run, L"1");
    auto messages = run.Messages();
    ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("the new refresh token from the provider could not be stored in the settings (", 0), 0u)
        << messages[0];
    EXPECT_EQ(messages[1], "Email - Sent Successfully.");
    std::vector<BYTE> outside = Utf16Bytes(before);
    outside.insert(outside.end(), {0, 0});
    EXPECT_EQ(ReadRaw(L"oauth_refresh_token")->bytes, outside) << "the old token, as the set-up wrote it";
}

// A sign-in the settings ask for is never skipped: a server that offers none (or, for OAuth, not
// XOAUTH2) ends the send before the mail is announced, with a line on what to do.
TEST_F(OAuthSend, SignInTheServerDoesNotOfferEndsTheSend) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
        const char* says;    // part of the description; none: the mail is sent
        const char* advice;  // part of the added line
    } cases[] = {
        {"password sign-in, server offers none", {{L"oauth_client_id", std::nullopt}, {L"port", server.Port(L"noauth")}},
         "offered no sign-in", "without a sign-in"},
        {"OAuth sign-in, server offers none", {{L"port", server.Port(L"noauth")}}, "offered no sign-in",
         "without a sign-in"},
        {"OAuth sign-in, server offers only PLAIN and LOGIN", {{L"port", server.Port(L"starttls")}},
         "does not offer the OAuth sign-in (XOAUTH2) that the settings ask for; it offers: ", "does not take OAuth"},
        {"no sign-in asked for, server offers none", {{L"auth", L"0"}, {L"port", server.Port(L"noauth")}}, nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunOAuthJob(c.changes);
        if (!c.says) {
            Received mail = ExpectSent(run);
            EXPECT_EQ(mail["listener"], "noauth");
            continue;
        }
        ExpectFailure(run, 0, c.advice);
        EXPECT_NE(run.Description().find(c.says), std::string::npos) << run.Description();
        EXPECT_EQ(server.Events().find(" MAIL "), std::string::npos) << "no mail announced: " << server.Events();
        EXPECT_TRUE(server.Mails().empty());
        ExpectNoSecrets(run);
        std::printf("%s: %s / %s\n", c.what, run.Description().c_str(), run.Messages().back().c_str());
    }
}

TEST_F(OAuthSend, WithoutAClientThePasswordSignInStaysAsItWas) {
    const SmtpServer& server = SmtpServer::Get();
    struct Case {
        const char* what;
        Changes changes;
    } cases[] = {
        {"oauth_client_id empty", {{L"oauth_client_id", L""}}},
        {"oauth_client_id missing", {{L"oauth_client_id", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Changes changes = c.changes;
        changes[L"port"] = server.Port(L"starttls");
        changes[L"oauth_refresh_token"] = CurrentRefreshToken();
        Run run = RunOAuthJob(changes);
        ExpectMailRes(run, L"1");
        const std::string events = server.Events();
        EXPECT_NE(events.find("starttls AUTH PLAIN"), std::string::npos) << events;
        EXPECT_EQ(events.find("token "), std::string::npos) << "no token request: " << events;
        ExpectNoSecrets(run);
    }
}

// A provider that takes the client secret only as HTTP Basic refuses the body once; the way is
// remembered for its token address and client, so every later job makes one token request and the
// provider logs no refused client. Another token address has it forgotten and learned anew.
TEST_F(OAuthSend, WayTheProviderTakesTheSecretIsLearnedOncePerTokenAddress) {
    const SmtpServer& server = SmtpServer::Get();
    CreateSettingsKey();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    struct Step {
        const char* what;
        const wchar_t* tokenPath;
        size_t refused;  // requests the provider refused for the way of the client's proof
    } steps[] = {
        {"first job: the body is refused once, Basic taken", L"/basic/token", 1},
        {"second job: Basic at once", L"/basic/token", 0},
        {"third job: Basic at once", L"/basic/token", 0},
        {"another token address: the way is learned anew", L"/slow/0/basic/token", 1},
        {"and then kept for that address", L"/slow/0/basic/token", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SetOutside(L"oauth_token_url", TokenUrl(step.tokenPath));
        server.Forget();
        WriteFileBytes(logPath_, "an earlier line\r\n");
        Run run = RunSender();
        ExpectSent(run);
        const std::string events = server.Events();
        EXPECT_EQ(Count(events, "refused the client: no basic"), step.refused) << events;
        EXPECT_EQ(Count(events, "token /token refresh_token"), 1u) << events;
        EXPECT_EQ(ReadSetting(L"oauth_client_auth"), L"basic " + TokenUrl(step.tokenPath) + L" " + clientId_);
        ExpectNoSecrets(run);
    }
}

// The token source in this process against the endpoint, which takes 3 s for the refresh: a token
// stored meanwhile by another writer (a sign-in, the window's OK) is stored at once, without
// waiting for the refresh, and stays; otherwise the rotated token replaces the one presented.
TEST_F(OAuthSend, TokenSourceStoresTheRotatedTokenOnlyOverTheOnePresented) {
    const std::wstring meanwhile = L"1//0e-typed-by-admin";
    struct Case {
        const char* what;
        RefreshTokenFrom from;
        bool storeMeanwhile;
        RotatedToken kept;
    } cases[] = {
        {"stored, nobody else writes", RefreshTokenFrom::Stored, false, RotatedToken::Stored},
        {"stored, a token typed and saved meanwhile", RefreshTokenFrom::Stored, true, RotatedToken::NewerStays},
        {"typed, not yet stored, nobody else writes", RefreshTokenFrom::Typed, false, RotatedToken::Stored},
        {"typed, a sign-in stores meanwhile", RefreshTokenFrom::Typed, true, RotatedToken::NewerStays},
        {"given: nothing is stored", RefreshTokenFrom::Given, false, RotatedToken::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        const std::wstring presented = CurrentRefreshToken();
        const std::wstring before = c.from == RefreshTokenFrom::Typed ? L"1//0e-stored-before-typing" : presented;
        SetOutside(L"oauth_refresh_token", before);
        DWORD storeMs = 0;
        bool storedMeanwhile = false;
        std::thread writer;
        if (c.storeMeanwhile) {
            writer = std::thread([&] {
                Sleep(1000);
                const ULONGLONG start = GetTickCount64();
                storedMeanwhile = StoreRefreshToken(meanwhile);
                storeMs = static_cast<DWORD>(GetTickCount64() - start);
            });
        }
        TransferSession transfer({}, Utf8FromWide(SmtpServer::Get().dir + L"\\ca.pem"));
        const SourcedToken token =
            SourceAccessToken(transfer, {TokenUrl(L"/slow/3/token"), clientId_, clientSecret_}, L"", presented, c.from);
        if (writer.joinable()) writer.join();
        EXPECT_FALSE(token.answer.accessToken.empty()) << token.answer.problem;
        EXPECT_EQ(token.rotated, Utf8FromWide(CurrentRefreshToken()));
        EXPECT_EQ(token.kept, c.kept);
        std::wstring expected = c.kept == RotatedToken::Stored ? CurrentRefreshToken() : before;
        if (c.storeMeanwhile) {
            EXPECT_TRUE(storedMeanwhile);
            EXPECT_LT(storeMs, 1000u) << "the store did not wait for the refresh";
            expected = meanwhile;
        }
        EXPECT_EQ(ReadSetting(L"oauth_refresh_token"), expected);
    }
}

}  // namespace
