// A mail layer that only writes down what it is handed, in one trace with the settings reads and
// writes, so a test sees which values the job reads, in which order, and what mail, server and
// sign-in the layer gets from them.
#pragma once

#include "mail.h"
#include "mail_log.h"
#include "send_fax_mail.h"
#include "settings.h"

#include <string>
#include <vector>

namespace kestrova::test {

struct Trace {
    std::vector<std::wstring> lines;
    bool Has(const std::wstring& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
    size_t Count(const std::wstring& prefix) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

// Reads the real settings store and notes each read as "read NAME".
inline SettingReader RecordingReader(Trace& trace) {
    return [&trace](const wchar_t* name) {
        trace.lines.push_back(std::wstring(L"read ") + name);
        return ReadSetting(name);
    };
}

// Notes "Send()" and then what it was handed, one line per item:
//   sender X, to X, subject X, body X, attach PATH as NAME, files required,
//   api X url X (a mail API's way only), server X, port N, starttls N, ca X, login, user X, password X,
//   oauth url X id X secret X scope X refresh X
// and answers with `outcome` (the real layer's token source would have stored a new refresh token in
// it already).
class RecordingSender {
public:
    explicit RecordingSender(Trace& trace) : trace_(trace) {}

    SendOutcome outcome;
    OutgoingMail mail;
    MailServer server;
    SignIn signIn;

    MailSender Sender() {
        return [this](const OutgoingMail& m, const MailServer& s, const SignIn& i) {
            mail = m;
            server = s;
            signIn = i;
            auto& l = trace_.lines;
            l.push_back(L"Send()");
            l.push_back(L"sender " + m.sender);
            for (const auto& r : m.recipients) l.push_back(L"to " + r);
            l.push_back(L"subject " + m.subject);
            l.push_back(L"body " + m.body);
            for (const auto& a : m.attachments) l.push_back(L"attach " + a.path + L" as " + a.name);
            if (m.attachmentRequired) l.push_back(L"files required");
            if (!s.api.empty()) l.push_back(L"api " + s.api + L" url " + s.apiUrl);
            l.push_back(L"server " + s.address);
            l.push_back(L"port " + std::to_wstring(s.port));
            l.push_back(L"starttls " + std::to_wstring(s.startTls));
            l.push_back(L"ca " + s.caFile);
            if (i.enabled) l.push_back(L"login");
            if (i.user) l.push_back(L"user " + *i.user);
            if (i.password) l.push_back(L"password " + *i.password);
            if (i.oauth) {
                l.push_back(L"oauth url " + i.oauth->tokenUrl + L" id " + i.oauth->clientId + L" secret " +
                            i.oauth->clientSecret + L" scope " + i.oauth->scope + L" refresh " + i.oauth->refreshToken);
            }
            l.push_back(L"end of mail");
            return outcome;
        };
    }

private:
    Trace& trace_;
};

}  // namespace kestrova::test
