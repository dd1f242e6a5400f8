// KestrovaSendEmail's OAuth sign-in end to end: the real program under Wine against a local HTTPS
// token endpoint (a CA made for the run) and an SMTP server that offers XOAUTH2 and OAUTHBEARER
// and takes only the access token the endpoint issued (smtp_with_server.sh starts both).
#include "mail_send_fixture.h"

#include "mask_secrets.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {

class OAuthSend : public MailSend {
protected:
    void SetUp() override {
        MailSend::SetUp();
        if (IsSkipped()) return;
        clientId_ = Env(L"KESTROVA_OAUTH_CLIENT_ID");
        clientSecret_ = Env(L"KESTROVA_OAUTH_CLIENT_SECRET");
        ASSERT_FALSE(clientSecret_.empty());
    }

    std::wstring TokenUrl(const wchar_t* path) const {
        return L"https://localhost:" + SmtpServer::Get().Port(L"token") + path;
    }

    // The refresh token the endpoint honours now (it rotates it with every refresh).
    static std::wstring CurrentRefreshToken() {
        std::string stored = ReadFileBytes(SmtpServer::Get().dir + L"\\refresh_token");
        return stored.empty() ? Env(L"KESTROVA_OAUTH_REFRESH_TOKEN") : WideFromUtf8(stored);
    }

    // The job to the OAuth listener with Microsoft's app-only sign-in (client credentials).
    Run RunOAuthJob(const Changes& changes) {
        const SmtpServer& server = SmtpServer::Get();
        Changes values = {
            {L"port", server.Port(L"oauth")},
            {L"oauth_token_url", TokenUrl(L"/token")},
            {L"oauth_client_id", clientId_},
            {L"oauth_client_secret", clientSecret_},
            {L"oauth_scope", L"https://outlook.office365.com/.default"},
        };
        for (const auto& [name, value] : changes) values[name] = value;
        return RunFreshJob(values);
    }

    // No secret of this test in any form, on the console or in the log: the password, the client
    // secret, every refresh token the run knew, and the access tokens (all "ya29." + random).
    void ExpectNoSecrets(const Run& run, const std::vector<std::wstring>& more = {}) {
        ExpectNoSecret(run, SmtpServer::Get().password);
        ExpectNoSecret(run, clientSecret_);
        ExpectNoSecret(run, L"ya29.");
        for (const std::wstring& secret : more) ExpectNoSecret(run, secret);
    }

    std::wstring clientId_, clientSecret_;
};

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
        {"wrong client secret", {{L"oauth_client_secret", wrongSecret}}, "invalid_client: AADSTS7000215", nullptr, 30},
        {"wrong client secret, and the endpoint repeats the request",
         {{L"oauth_token_url", TokenUrl(L"/careless/token")}, {L"oauth_client_secret", wrongSecret}},
         kWithheldReply, nullptr, 30},
        {"refresh token revoked, and the endpoint repeats the request",
         {{L"oauth_refresh_token", revoked}, {L"oauth_token_url", TokenUrl(L"/careless/token")}}, kWithheldReply,
         nullptr, 30},
        {"refresh token revoked", {{L"oauth_refresh_token", revoked}},
         "invalid_grant: Token has been expired or revoked.", nullptr, 30},
        {"a token the mail server refuses", {{L"oauth_token_url", TokenUrl(L"/unknown/token")}},
         "refused the OAuth sign-in", "OAuth access token", 30},
        {"a token the mail server refuses and repeats over two lines",
         {{L"oauth_token_url", TokenUrl(L"/unknown/token")}, {L"user", L"careless@kestrova.test"}},
         kWithheldReply, "OAuth access token", 30},
        {"token endpoint unreachable", {{L"oauth_token_url", L"https://localhost:" + server.Port(L"closed") + L"/token"}},
         "could not be reached", nullptr, 30},
        {"token endpoint stalls", {{L"oauth_token_url", TokenUrl(L"/stall/token")}}, "did not answer in time", nullptr,
         60},
        {"token endpoint's certificate not trusted", {{L"ssl_ca_file", server.dir + L"\\rogue.pem"}},
         "certificate could not be verified", "ssl_ca_file", 30},
        {"token endpoint without TLS", {{L"oauth_token_url", L"http://localhost:" + server.Port(L"token") + L"/token"}},
         "https://", nullptr, 30},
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
        std::printf("%s: %.1f s: %s%s%s\n", c.what, run.seconds, run.Description().c_str(), c.advice ? " / " : "",
                    c.advice ? run.Messages().back().c_str() : "");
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

}  // namespace
