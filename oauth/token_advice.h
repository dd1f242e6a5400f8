// What to do when a provider's token endpoint refuses a grant: the providers' own codes (Microsoft's
// AADSTS numbers, Google's words) and the OAuth error, looked up in one table. Plain C++, so the
// table is checked on its own.
#pragma once

#include <string>

namespace kestrova {

// The line that begins "what to do: ", or empty when the refusal says all there is to say.
std::string TokenAdvice(const std::string& error, const std::string& description);

}  // namespace kestrova
