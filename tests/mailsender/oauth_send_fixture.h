// The fixture of KestrovaSendEmail's OAuth tests: the real program against the loopback token
// endpoint and the SMTP server's OAuth listener (smtp_with_server.sh starts both).
#pragma once

#include "mail_send_fixture.h"

#include <string>
#include <vector>

namespace kestrova::test {

// How often part occurs in text.
inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class OAuthSend : public MailSend {
protected:
    void SetUp() override {
        MailSend::SetUp();
        if (IsSkipped()) return;
        ASSERT_FALSE(clientSecret_.empty());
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

    std::wstring clientId_ = SmtpServer::Get().oauthClientId, clientSecret_ = SmtpServer::Get().oauthClientSecret;
};

}  // namespace kestrova::test
