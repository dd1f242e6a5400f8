// Base64 (RFC 4648) and its URL-safe form, for the mail's parts and sign-in strings, PKCE and the
// claims of an ID token. Plain C++, no system calls, so it can be checked on its own.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

std::string Base64(const std::string& bytes);
// Appends the base64 form of size bytes to out, padded: a mail's parts are encoded block by block
// while they go out, each block a multiple of 3 bytes but the last.
void AppendBase64(std::string& out, const char* data, size_t size);
// The bytes of base64 text (padding may be left out); false when it holds anything else.
bool DecodeBase64(const std::string& text, std::string* bytes);

// Base64url without padding (RFC 4648, section 5), as PKCE and JSON Web Tokens use it.
std::string Base64Url(const std::string& bytes);
// The bytes of base64url text, padded or not; empty when it holds anything else.
std::string DecodeBase64Url(std::string text);

}  // namespace kestrova
