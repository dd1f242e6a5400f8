// Every secret of one attempt (a send, a sign-in), gathered in one list as the attempt learns them:
// a text from outside that repeats any of them is withheld whole. Wiped when the attempt ends.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "text.h"
#include "wiped_text.h"
#include "withhold_secrets.h"

namespace kestrova {

class AttemptSecrets {
public:
    AttemptSecrets() = default;
    AttemptSecrets(const AttemptSecrets&) = delete;
    AttemptSecrets& operator=(const AttemptSecrets&) = delete;
    ~AttemptSecrets() {
        for (std::string& secret : list_) Wipe(secret);
    }

    // An empty secret gives nothing away and is left out.
    void Add(const std::string& secret) {
        if (!secret.empty()) list_.push_back(secret);
    }
    void Add(const std::wstring& secret) {
        WipedText utf8{Utf8FromWide(secret)};
        Add(utf8.text);
    }
    // The sign-in strings as they went to a mail server (see SignInStrings).
    void AddSignInStrings(const std::string& user, const std::string& password, const std::string& accessToken) {
        for (std::string& wire : SignInStrings(user, password, accessToken)) {
            Add(wire);
            Wipe(wire);
        }
    }

    // The text as it is, or kWithheldReply when it gives one of the secrets away.
    std::string Withhold(const std::string& text) const { return WithholdSecrets(text, list_); }

private:
    std::vector<std::string> list_;
};

}  // namespace kestrova
