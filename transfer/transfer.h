// The one transfer under every protocol client of the product: the SMTP mail, the mail APIs and
// the OAuth token client each lay their own requests on libcurl, and meet here for what every
// connection keeps: the protocol pin (https only; smtp or smtps for the mail), no redirects, the
// certificate rules of ssl_ca_file, the time to connect and without progress, and the one rule
// that binds a credential to the origin it was given for. A transfer that failed is sorted into a
// fact, with libcurl's own text kept beside it; the clients word the facts.
#pragma once

#include "curl_handles.h"
#include "proxy.h"
#include "transfer_failure.h"

#include <string>

namespace kestrova {

enum class TransferProtocol { Https, Mail };

struct TransferRules {
    TransferProtocol protocol = TransferProtocol::Https;
    long connectSeconds = 30;
    long totalSeconds = 0;    // the whole transfer at most; 0: no such limit
    long stalledSeconds = 0;  // nothing going up or coming back for this long ends it; 0: no such limit
    std::string caFileUtf8;   // a PEM file of authorities instead of the system's store, or empty
    std::string url;          // the address: set on the handle, and the one the proxy is decided for
};

// The proxy every transfer of this program takes from now on: the mail job and the settings
// window set it from the stored (or typed) values proxy, proxy_user and proxy_password before
// their requests. Until then: the system's proxy, without a sign-in of our own.
void UseProxy(const ProxySetting& proxy);

// The way the program's proxy gives for url, decided now: an attempt asks before it takes any lock
// (an automatic configuration may take up to kProxyScriptSeconds), and its transfers meet the same
// decision. A route with a problem fails the attempt with its advice.
ProxyRoute DecideProxyNow(const std::string& url);

// The proxy password the program uses, for an attempt's list of the secrets it withholds.
std::string ProxyPasswordInUse();

// Sets the rules on a handle, with the address and the way to it (the proxy UseProxy names, or
// none); errorText (CURL_ERROR_SIZE bytes) takes libcurl's own words of a failure. route, when
// given, takes the way decided, for SortTransfer. CURLE_OK, or the first setting libcurl refused.
CURLcode ApplyTransferRules(CURL* curl, const TransferRules& rules, char* errorText, ProxyRoute* route = nullptr);

// A client's watch over its transfer (a stop signal, an answer's own time): libcurl's progress
// callback, which it calls at least once a second, also while nothing moves; a watch that answers
// anything but 0 ends the transfer (CURLE_ABORTED_BY_CALLBACK: Stopped).
using TransferWatch = int (*)(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
CURLcode WatchTransfer(CURL* curl, TransferWatch watch, void* data);


// The facts of a performed transfer: its code and libcurl's words (errorText, as ApplyTransferRules
// gave it to libcurl).
TransferFacts SortTransfer(CURLcode code, const char* errorText);
// The same with what the handle tells of the proxy on the way (route: as ApplyTransferRules decided).
TransferFacts SortTransfer(CURL* curl, CURLcode code, const char* errorText, const ProxyRoute& route);

// For a failure at the proxy: "through the proxy http://host:port (the system's WinHTTP proxy)"
// and the line for the office's IT, "what to do: ...", naming the value or the port to open.
// Empty for any other failure.
std::string ProxyProblem(const TransferFacts& facts);
std::string ProxyAdvice(const TransferFacts& facts);
// "through the proxy http://host:port" for a transfer that took one, else empty: for a result's line.
std::string ThroughProxy(const ProxyRoute& route);
// The way the last transfer set up on this thread was given: after a send, the mail's own.
ProxyRoute LastRouteOfThisThread();

// The origin a credential belongs to (RFC 6454): the address's scheme, host and port (the scheme's
// own when none is written), in lower case, as libcurl itself reads the address it connects to;
// empty when the address is none libcurl would take. A path, a query or a user name makes no other
// origin; another host or port does.
std::string OriginOf(const std::string& url);

// The one rule of every credential (a client secret, an access token, a password): it may go to
// url only when url lies on the origin it was given for (credentialOrigin, as OriginOf gives it).
bool MayCarryCredential(const std::string& url, const std::string& credentialOrigin);

}  // namespace kestrova
