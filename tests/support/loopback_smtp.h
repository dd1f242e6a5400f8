// The SMTP server that tests/support/smtp_with_server.sh starts around a test program: where it
// keeps what it received, its ports, the one account it accepts, and the one OAuth client its
// token endpoint knows.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kestrova::test {

struct LoopbackSmtp {
    std::wstring dir;  // the server's folder, as a Windows path
    // Listener name to port; "wellknown" holds the loopback address of the listeners on the
    // well-known ports (smtps465, starttls587), when the machine allowed them.
    std::map<std::wstring, std::wstring> ports;
    std::wstring user, password;
    std::wstring oauthClientId, oauthClientSecret;

    // Empty dir when the program was not started through smtp_with_server.sh.
    static const LoopbackSmtp& Get();
    std::wstring Port(const wchar_t* listener) const;
    // The commands of interest the server saw, one "listener COMMAND" line each.
    std::string Events() const;
    // Forgets the mails received so far.
    void Forget() const;
    // The folders of the mails received since Forget(), oldest first; each holds the files that
    // smtp_test_server.py writes (raw.eml, subject, part-1.bin, defects, the munpack folder...).
    std::vector<std::wstring> Mails() const;
};

// One received mail's files: mail["subject"], mail["part-1.bin"].
struct ReceivedMail {
    std::wstring folder;
    std::string operator[](const char* file) const;
};

}  // namespace kestrova::test
