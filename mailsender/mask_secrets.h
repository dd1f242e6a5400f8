// Secrets (the mail password, the OAuth client secret, refresh and access tokens) must never reach
// the console, the log or an error description, in whatever form a careless server or token
// endpoint repeats them. Plain C++, no system calls, so it can be checked on its own.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

inline constexpr const char* kMaskedSecret = "********";

// The text with every form of each secret replaced by kMaskedSecret:
// - the secret as it is, and URL-encoded (as it went in the token request's form);
// - inside base64 at any position, which covers every log-in mechanism's string (AUTH PLAIN,
//   LOGIN, XOAUTH2, OAUTHBEARER), padded or not; the whole base64 word around it is masked;
// - in all these forms also when a reply split it over lines or blanks: the text is searched
//   with its white space left out.
// Empty secrets are ignored.
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets);

}  // namespace kestrova
