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
    std::string password;  // a secret: it goes to the proxy named in choice and nowhere else
    // proxy_windows_signin (a flag, as FlagSetting reads it): the Windows sign-in also for a proxy
    // a script or WPAD chose.
    bool windowsSignInForScripts = false;
};


// The one reading of the value proxy, for every program and request, on the value's own rule
// (ProxySettingOf): empty (the system's proxy),
// "direct" in any case, or a proxy's address http://host:port (https:// where the engine reaches a
// proxy by TLS). Anything else is refused, and the refusal never repeats the value: an address with
// a user or a password in it, another scheme (socks5://), none, a path, a query.
enum class ProxyWayKind { System, Direct, Named, Refused };
// Why a value was refused: the fact each side words in its own names.
enum class ProxyRefusal { None, TooLong, NotHttp, NotAddress, HoldsUser, HasPath, NoTlsToProxy };
struct ProxyWay {
    ProxyWayKind kind = ProxyWayKind::System;
    std::string address;  // Named: scheme://host[:port], the scheme and host in lower case
    std::string problem;  // Refused: what is wrong, in the value's own name
    ProxyRefusal refusal = ProxyRefusal::None;
};
ProxyWay ReadProxyWay(const std::string& value);

// The choice "direct", in any case.
bool IsDirectChoice(const std::string& choice);

// What the choice itself says is wrong (ReadProxyWay's problem), or empty.
std::string ProxyChoiceProblem(const std::string& choice);

// Who named the proxy of a route. Only a proxy the office configured may be offered a sign-in:
// proxy_user and proxy_password go to the proxy of the value alone; the Windows sign-in (Negotiate,
// NTLM) also to the machine's WinHTTP proxy and to Internet Options' own proxy server; a proxy that
// an automatic configuration (a script, WPAD) chose for a host gets none.
enum class ProxyChosenBy { Nobody, Value, MachineWinHttp, InternetOptions, Script, Wpad };
enum class ProxyCredential { None, Windows, NamedAccount };

// The proxy one transfer takes: its address (http://host:port), empty to go directly, and where
// the decision came from, for the lines that name it.
struct ProxyRoute {
    std::string proxy;
    std::string source;  // "the value proxy", "the system's WinHTTP proxy", "Internet Options", ...
    ProxyChosenBy chosenBy = ProxyChosenBy::Nobody;
    ProxyCredential credential = ProxyCredential::None;
    // proxy_user is set, and this proxy is not the one the value names: its account stayed back.
    bool accountWithheld = false;
    // The decision itself failed (an automatic configuration that did not answer in time, a value
    // that is none): what happened and the line of what to do; the transfer must not start.
    std::string problem, advice;
};

// The longest an automatic configuration (fetching and running a PAC script, a WPAD look-up) may
// take for one decision. Well under the refresh lock's hold: the decision is made before any lock,
// and a script that never returns ends the attempt after this long.
inline constexpr unsigned kProxyScriptSeconds = 10;

// The decision for url under the setting: an explicit proxy, none, or the system's; with the
// credential that may go to the proxy. A decision is kept for the address until
// ForgetProxyDecisions, so that an attempt decides before it takes a lock and its requests meet
// the same way.
ProxyRoute DecideProxy(const ProxySetting& setting, const std::string& url);
// The same without a proxy account of our own.
ProxyRoute DecideProxy(const std::string& choice, const std::string& url);
void ForgetProxyDecisions();

// What the system gives now, without running any script, for the settings window: the machine's
// WinHTTP proxy, Internet Options' automatic configuration script (its address) or automatic
// detection, their proxy server, or "none: direct".
std::string SystemProxyNow();

// The account the program runs as, for the system's proxy: as the local system account (the one a
// Windows service starts its programs with) the signed-in console user's Internet Options are read
// as that user, after the machine's proxy and WPAD. KESTROVA_ACCOUNT_FOR_TESTS=localsystem makes a
// test's program take that way under Wine, where every program runs as one administrator; it only
// changes the order of the look-ups, never what a proxy is given. (KESTROVA_WPAD_FOR_TESTS, a
// script's address, stands in for what the network answers to WPAD's look-up.)
bool RunsAsLocalSystem();

// The parts of the system's decision that need no system, for their tests.
// From a WinHTTP proxy list ("host:port", "http=a:1;https=b:2", blanks or semicolons between), the
// proxy for a tunnel (the https entry, else one without a scheme): "http://b:2"; empty when none,
// or when the entry is no HTTP proxy's address as ReadProxyWay takes it (a user in it is left
// out, never repeated).
std::string ProxyFromList(const std::string& list);
// Whether host stands in a bypass list: entries split by semicolons or blanks, "*" matching any
// run of characters, case ignored, "<local>" meaning a name without a dot.
bool BypassesProxy(const std::string& host, const std::string& bypassList);
// Text from the system or a script for a line: at most maxBytes, cut at a character's start with
// "...", controls shown as '?'.
std::string CutForLine(const std::string& text, size_t maxBytes = 200);

}  // namespace kestrova
