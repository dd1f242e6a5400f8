#include "transfer.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

namespace kestrova {

namespace {

// The certificate rules of every connection we make, to the mail server and to the token endpoint
// alike: the peer's certificate and name are always verified, revocation is checked where the
// authority publishes it, and a PEM file of authorities (ssl_ca_file) replaces the system's store
// when one is named.
CURLcode SetCertificateChecks(CURL* curl, const std::string& caFileUtf8) {
    CURLcode code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A private CA without a revocation list does not fail the connection.
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (code == CURLE_OK && !caFileUtf8.empty()) code = curl_easy_setopt(curl, CURLOPT_CAINFO, caFileUtf8.c_str());
    return code;
}

// The program's proxy values, which UseProxy replaces while transfers of other threads read them.
std::mutex proxyLock;
ProxySetting programProxy;
thread_local ProxyRoute lastRoute;

ProxySetting ProgramProxy() {
    std::lock_guard<std::mutex> hold(proxyLock);
    return programProxy;
}

void Wipe(std::string& text) {
    SecureZeroMemory(text.data(), text.size());
    text.clear();
}

// The way to the server: none (the environment's proxy variables are overruled too), or the
// proxy with a tunnel through its CONNECT for every protocol, and the sign-in the decision allows
// it: Basic (or what the proxy offers beyond it) with proxy_user for the proxy the value names, the
// current Windows sign-in through SSPI (Negotiate, NTLM) for a proxy the office configured by name,
// nothing for one an automatic configuration chose.
CURLcode SetProxy(CURL* curl, const ProxyRoute& route, ProxySetting proxy) {
    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
    };
    if (route.proxy.empty()) {
        opt(CURLOPT_PROXY, "");
    } else {
        opt(CURLOPT_PROXY, route.proxy.c_str());
        opt(CURLOPT_NOPROXY, "");
        opt(CURLOPT_HTTPPROXYTUNNEL, 1L);
        // The proxy's answer to CONNECT is no line of the server's: the clients read only those.
        opt(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        opt(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        opt(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        switch (route.credential) {
        case ProxyCredential::NamedAccount:
            opt(CURLOPT_PROXYUSERNAME, proxy.user.c_str());
            opt(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
            opt(CURLOPT_PROXYAUTH,
                static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
            break;
        case ProxyCredential::Windows:
            opt(CURLOPT_PROXYUSERPWD, ":");
            opt(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
            break;
        case ProxyCredential::None:
            // No user, no password, no SSPI: libcurl offers the proxy nothing.
            break;
        }
    }
    // libcurl keeps its own copy of what it was given.
    Wipe(proxy.password);
    return set;
}

}  // namespace

void UseProxy(const ProxySetting& proxy) {
    std::lock_guard<std::mutex> hold(proxyLock);
    Wipe(programProxy.password);
    programProxy = proxy;
    // The system may give another way now than at the last attempt.
    ForgetProxyDecisions();
}

ProxyRoute DecideProxyNow(const std::string& url) {
    ProxySetting proxy = ProgramProxy();
    ProxyRoute route = DecideProxy(proxy, url);
    Wipe(proxy.password);
    return route;
}

std::string ProxyPasswordInUse() { return ProgramProxy().password; }

CURLcode ApplyTransferRules(CURL* curl, const TransferRules& rules, char* errorText, ProxyRoute* route) {
    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
    };
    opt(CURLOPT_ERRORBUFFER, errorText);
    if (!rules.url.empty()) opt(CURLOPT_URL, rules.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, rules.protocol == TransferProtocol::Https ? "https" : "smtp,smtps");
    // A credential goes nowhere but to the address it was sent to.
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_CONNECTTIMEOUT, rules.connectSeconds);
    if (rules.totalSeconds > 0) opt(CURLOPT_TIMEOUT, rules.totalSeconds);
    if (rules.stalledSeconds > 0) {
        opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
        opt(CURLOPT_LOW_SPEED_TIME, rules.stalledSeconds);
    }
    if (set == CURLE_OK) set = SetCertificateChecks(curl, rules.caFileUtf8);
    if (set == CURLE_OK) {
        ProxySetting proxy = ProgramProxy();
        ProxyRoute decided = DecideProxy(proxy, rules.url);
        if (!decided.problem.empty()) {
            // No way was decided: the transfer does not start, and says why.
            const std::string words = CutForLine(decided.problem, CURL_ERROR_SIZE - 1);
            memcpy(errorText, words.c_str(), words.size() + 1);
            Wipe(proxy.password);
            set = CURLE_COULDNT_RESOLVE_PROXY;
        } else {
            set = SetProxy(curl, decided, std::move(proxy));
        }
        lastRoute = decided;
        if (route) *route = std::move(decided);
    }
    return set;
}

CURLcode WatchTransfer(CURL* curl, TransferWatch watch, void* data) {
    CURLcode set = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch);
    if (set == CURLE_OK) set = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, data);
    if (set == CURLE_OK) set = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    return set;
}

namespace {

bool HasAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TransferFacts SortTransfer(CURLcode code, const char* errorText) {
    TransferFacts facts;
    facts.code = code;
    if (code == CURLE_OK) return facts;
    facts.engine = errorText && errorText[0] ? errorText : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: facts.failure = TransferFailure::TimedOut; break;
    case CURLE_COULDNT_CONNECT: facts.failure = TransferFailure::Refused; break;
    case CURLE_COULDNT_RESOLVE_HOST: facts.failure = TransferFailure::Unresolved; break;
    case CURLE_PEER_FAILED_VERIFICATION:
        // Schannel's words (and Windows' names of the chain's faults) tell which check failed.
        if (HasAny(facts.engine, {"CERT_TRUST_IS_REVOKED", "CRYPT_E_REVOKED"})) {
            facts.failure = TransferFailure::CertificateRevoked;
        } else if (HasAny(facts.engine, {"CERT_TRUST_IS_NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"})) {
            facts.failure = TransferFailure::CertificateExpired;
        } else if (HasAny(facts.engine, {"failed to match connection hostname", "SEC_E_WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH"})) {
            facts.failure = TransferFailure::CertificateForAnotherName;
        } else {
            facts.failure = TransferFailure::CertificateNotTrusted;
        }
        break;
    case CURLE_SSL_CONNECT_ERROR: facts.failure = TransferFailure::TlsSetUp; break;
    case CURLE_USE_SSL_FAILED: facts.failure = TransferFailure::TlsNotOffered; break;
    case CURLE_RECV_ERROR: facts.failure = TransferFailure::ConnectionBroken; break;
#if LIBCURL_VERSION_NUM >= 0x080600
    // An answer past libcurl's own caps on its headers (their size, their number), 8.6 and later.
    case CURLE_TOO_LARGE: facts.failure = TransferFailure::ConnectionBroken; break;
#endif
    case CURLE_WRITE_ERROR: facts.failure = TransferFailure::AnswerTooLarge; break;
    case CURLE_ABORTED_BY_CALLBACK: facts.failure = TransferFailure::Stopped; break;
    default: facts.failure = TransferFailure::Other; break;
    }
    return facts;
}

namespace {

// An IPv4 address, or an IPv6 one (libcurl gives it in brackets).
bool IsAddress(const std::string& host) {
    if (host.size() > 2 && host.front() == '[') return true;
    if (host.empty()) return false;
    for (char c : host) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

TransferFacts SortTransfer(CURL* curl, CURLcode code, const char* errorText, const ProxyRoute& route) {
    TransferFacts facts = SortTransfer(code, errorText);
    facts.route = route;
    if (code == CURLE_OK) return facts;
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        unique_curl_url parsed(curl_url());
        if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url, 0) == CURLUE_OK) {
            for (auto [part, into] : {std::pair{CURLUPART_HOST, &facts.host}, std::pair{CURLUPART_PORT, &facts.port}}) {
                char* text = nullptr;
                if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) *into = text;
                curl_free(text);
            }
        }
    }
    // Schannel's match of an address against the certificate's IP entries fails without words of
    // its own (libcurl 8.14); every other check it makes says what failed.
    if (code == CURLE_PEER_FAILED_VERIFICATION && (!errorText || !errorText[0]) && IsAddress(facts.host)) {
        facts.failure = TransferFailure::CertificateForAnotherName;
        facts.engine = "the server's certificate does not name the address " + facts.host + " (" + facts.engine + ")";
    }
    if (route.proxy.empty()) return facts;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &facts.proxyAnswer);
    if (facts.proxyAnswer == 407) {
        facts.failure = TransferFailure::ProxySignInRefused;
    } else if (facts.proxyAnswer >= 300) {
        facts.failure = TransferFailure::ProxyRefusedTunnel;
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_COULDNT_CONNECT && facts.proxyAnswer == 0)) {
        // With a proxy on the way, the one connection we make ourselves is the one to the proxy.
        facts.failure = TransferFailure::ProxyUnreachable;
    }
    return facts;
}

ProxyRoute LastRouteOfThisThread() { return lastRoute; }

std::string ThroughProxy(const ProxyRoute& route) {
    return route.proxy.empty() ? std::string() : "through the proxy " + route.proxy;
}

namespace {

// "the proxy http://host:port (the system's WinHTTP proxy)"
std::string NamedProxy(const TransferFacts& facts) {
    return "the proxy " + facts.route.proxy + " (" + facts.route.source + ")";
}

bool ChosenByValue(const TransferFacts& facts) { return facts.route.chosenBy == ProxyChosenBy::Value; }

}  // namespace

std::string ProxyProblem(const TransferFacts& facts) {
    const std::string server = facts.host + " port " + facts.port;
    switch (facts.failure) {
    case TransferFailure::ProxyUnreachable: return NamedProxy(facts) + " could not be reached: " + facts.engine;
    case TransferFailure::ProxySignInRefused:
        if (facts.route.accountWithheld) {
            return NamedProxy(facts) + " asked for a sign-in to reach " + server +
                   " (answer 407), and proxy_user goes only to the proxy the value proxy names";
        }
        return NamedProxy(facts) + " refused the connection to " + server + " without a sign-in it takes (answer 407)";
    case TransferFailure::ProxyRefusedTunnel:
        if (facts.proxyAnswer >= 500) {
            return NamedProxy(facts) + " could not reach " + server + " (answer " +
                   std::to_string(facts.proxyAnswer) + ")";
        }
        return NamedProxy(facts) + " refused to open the connection to " + server + " (answer " +
               std::to_string(facts.proxyAnswer) + ")";
    default: return {};
    }
}

std::string ProxyAdvice(const TransferFacts& facts) {
    const std::string where =
        ChosenByValue(facts) ? std::string("the value proxy")
                             : "the system's proxy (netsh winhttp show proxy, Internet Options), or the value proxy";
    switch (facts.failure) {
    case TransferFailure::ProxyUnreachable:
        return "what to do: the proxy " + facts.route.proxy + " does not answer: check " + where +
               " (empty: the system's proxy, direct: none, or http://host:port)";
    case TransferFailure::ProxySignInRefused:
        if (facts.route.accountWithheld) {
            return "what to do: the proxy " + facts.route.proxy + " came from " + facts.route.source +
                   ", and the proxy's password is used only for a proxy named in the value proxy: set proxy to "
                   "http://host:port of the office's proxy where proxy_user and proxy_password belong";
        }
        return "what to do: the proxy " + facts.route.proxy +
               " did not take the sign-in: set proxy_user and proxy_password to the proxy account the office's IT "
               "gives" +
               (facts.route.credential == ProxyCredential::None
                    ? std::string(", and name that proxy in the value proxy (a proxy an automatic configuration "
                                  "chose is offered no sign-in)")
                    : std::string(" (without proxy_user the Windows sign-in is offered)"));
    case TransferFailure::ProxyRefusedTunnel:
        if (facts.proxyAnswer >= 500) {
            return "what to do: the proxy " + facts.route.proxy + " could not reach " + facts.host + " port " +
                   facts.port + ": check the server's address and port, and ask the office's IT whether the proxy "
                   "may reach it";
        }
        return "what to do: ask the office's IT to let the proxy " + facts.route.proxy +
               " open connections (CONNECT) to " + facts.host + " port " + facts.port +
               ", or set proxy to direct where the network reaches it without one";
    default: return {};
    }
}

std::string OriginOf(const std::string& url) {
    unique_curl_url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    std::string origin;
    const struct {
        CURLUPart part;
        const char* before;
    } parts[] = {{CURLUPART_SCHEME, ""}, {CURLUPART_HOST, "://"}, {CURLUPART_PORT, ":"}};
    for (const auto& piece : parts) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), piece.part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return {};
        origin += piece.before;
        for (const char* c = text; *c; ++c) origin += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
        curl_free(text);
    }
    return origin;
}

bool MayCarryCredential(const std::string& url, const std::string& credentialOrigin) {
    return !credentialOrigin.empty() && OriginOf(url) == credentialOrigin;
}

}  // namespace kestrova
