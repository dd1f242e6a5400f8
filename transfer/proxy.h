// The way out of the office's network: the value proxy and its sign-in, the system's proxy as
// WinHTTP and the user's Internet Options give it, and the decision for one address. The
// environment's proxy variables never take part: a program the job service starts has none, and
// one started by hand must not go another way than it.
#pragma once

#include <string>

namespace kestrova {

// The stored values proxy, proxy_user and proxy_password, as UTF-8.
struct ProxySetting {
    std::string choice;    // empty: the system's proxy; "direct": none; or the proxy's address
    std::string user;      // empty: the current Windows sign-in (SSPI), where the proxy asks for one
    std::string password;  // a secret: it goes to the proxy and nowhere else
};

// The choice "direct", in any case.
bool IsDirectChoice(const std::string& choice);

// What the choice itself says is wrong (not http:// or https://, a path, a user in it), or empty.
std::string ProxyChoiceProblem(const std::string& choice);

// The proxy one transfer takes: its address (http://host:port), empty to go directly, and where
// the decision came from, for the lines that name it.
struct ProxyRoute {
    std::string proxy;
    std::string source;  // "the value proxy", "the system's WinHTTP proxy", "Internet Options", ...
};

// The decision for url under the choice: an explicit proxy, none, or the system's.
ProxyRoute DecideProxy(const std::string& choice, const std::string& url);

// The parts of the system's decision that need no system, for their tests.
// From a WinHTTP proxy list ("host:port", "http=a:1;https=b:2", blanks or semicolons between), the
// proxy for a tunnel (the https entry, else one without a scheme): "http://b:2"; empty when none.
std::string ProxyFromList(const std::string& list);
// Whether host stands in a bypass list: entries split by semicolons or blanks, "*" matching any
// run of characters, case ignored, "<local>" meaning a name without a dot.
bool BypassesProxy(const std::string& host, const std::string& bypassList);

}  // namespace kestrova
