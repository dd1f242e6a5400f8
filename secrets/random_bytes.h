// Fresh random bytes from the system's generator, for a PKCE verifier, a sign-in's state and a
// mail's Message-ID. There is no fallback: bytes anyone could guess are worse than no attempt.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kestrova {

struct NoRandomBytes : std::runtime_error {
    NoRandomBytes() : std::runtime_error("the system gave no random bytes") {}
};

// count bytes; throws NoRandomBytes when the system's generator fails.
std::string RandomBytes(size_t count);

}  // namespace kestrova
