// Secrets (the mail password, the OAuth client secret, refresh and access tokens, the sign-in
// strings that carry them) must never reach the console, the log or an error description, in
// whatever form a careless or hostile server or token endpoint repeats them. Chasing each encoding
// on its own to cut it out cannot end; so a text from outside that gives any secret away is
// withheld as a whole. Plain C++, no system calls, so it can be checked on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova {

// What stands in place of a text from outside that repeated a secret.
inline constexpr const char* kWithheldReply = "the server's reply repeated part of a secret and is not shown";

// The shortest piece of a secret that counts as giving it away. A secret shorter than this counts
// only whole.
inline constexpr size_t kSecretPieceBytes = 8;

// True when the text holds one of the secrets, or 8 consecutive bytes of one, in any of these
// forms or in one inside another (up to three deep):
// - as it is (also with the secret's own white space left out);
// - percent-encoded, in upper, lower or mixed case, any byte or every byte, '+' for a blank;
//   quoted-printable (=XX);
// - JSON or C escapes (\/, \uXXXX with surrogate pairs, \xNN, \n ...);
// - HTML character references (&#NN;, &#xNN;, &amp;, &sol; and the other ASCII names);
// - base64 and base64url, padded or not, at any alignment, each run of its characters;
// - hex, in either case, at either alignment;
// - joined across reply lines: with white space left out, and with the reply codes at the lines'
//   starts and the enhanced status codes (which may differ from line to line, or be missing)
//   left out too.
// Empty secrets are ignored. A text whose forms are too many to search counts as holding one.
bool HoldsSecret(const std::string& text, const std::vector<std::string>& secrets);

// The text as it is, or kWithheldReply when it holds a secret (see HoldsSecret).
std::string WithholdSecrets(const std::string& text, const std::vector<std::string>& secrets);

// The sign-in strings as they went on the wire (base64), which count as secrets of their own:
// AUTH PLAIN's "\0user\0password" and AUTH LOGIN's password when there is a password, XOAUTH2's
// "user=...\1auth=Bearer ...\1\1" when there is an access token.
std::vector<std::string> SignInStrings(const std::string& user, const std::string& password,
                                       const std::string& accessToken);

}  // namespace kestrova
