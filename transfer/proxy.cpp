#include "proxy.h"

#include "curl_handles.h"
#include "handles.h"
#include "text.h"

#include <windows.h>
#include <winhttp.h>

#include <cctype>

namespace kestrova {

namespace {

using unique_hinternet = UniqueHandle<ClosedBy<HINTERNET, &WinHttpCloseHandle>>;

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// A string WinHTTP allocated for us, taken over and freed.
std::string TakeWinHttpText(LPWSTR text) {
    unique_hglobal owner(text);
    return text ? Utf8FromWide(text) : std::string();
}

// '*' matches any run of characters; both already in lower case.
bool GlobMatches(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') return GlobMatches(pattern + 1, text) || (*text && GlobMatches(pattern, text + 1));
    return *text && *pattern == *text && GlobMatches(pattern + 1, text + 1);
}

struct UrlParts {
    std::string scheme, host, port;
};

UrlParts PartsOf(const std::string& url) {
    UrlParts parts;
    unique_curl_url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
    auto get = [&](CURLUPart part, std::string& into) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) into = text;
        curl_free(text);
    };
    get(CURLUPART_SCHEME, parts.scheme);
    get(CURLUPART_HOST, parts.host);
    get(CURLUPART_PORT, parts.port);
    return parts;
}

// The proxy of a WinHTTP proxy list for the tunnel, and whether the bypass list sends host past it.
ProxyRoute FromListAndBypass(const std::string& list, const std::string& bypass, const std::string& host,
                             const char* source) {
    if (BypassesProxy(host, bypass)) return {std::string(), std::string(source) + " (its bypass list)"};
    return {ProxyFromList(list), source};
}

// The automatic configuration (a PAC script at configUrl, or WPAD's discovery with autoDetect),
// evaluated by WinHTTP for url; false when the system could not evaluate it.
bool AutomaticRoute(const std::wstring& configUrl, bool autoDetect, const std::string& url, const std::string& host,
                    ProxyRoute& route) {
    unique_hinternet session(WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.fAutoLogonIfChallenged = TRUE;
    if (!configUrl.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = configUrl.c_str();
    }
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // A script decides for web addresses: the mail's connection is asked about as the tunnel it
    // becomes, https to the same host and port.
    const UrlParts parts = PartsOf(url);
    const std::string asked = parts.scheme == "https" ? url : "https://" + host + ":" + parts.port + "/";
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), WideFromUtf8(asked).c_str(), &options, &info)) return false;
    const std::string list = TakeWinHttpText(info.lpszProxy);
    const std::string bypass = TakeWinHttpText(info.lpszProxyBypass);
    const char* source = configUrl.empty() ? "the automatically detected configuration (WPAD)"
                                           : "the automatic configuration script";
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        route = {std::string(), source};
    } else {
        route = FromListAndBypass(list, bypass, host, source);
    }
    return true;
}

// The machine's WinHTTP proxy (netsh winhttp set proxy), then the signed-in user's Internet
// Options: its automatic configuration, then its proxy server with the bypass list.
ProxyRoute SystemRoute(const std::string& url) {
    const std::string host = Lower(PartsOf(url).host);
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
        const std::string list = TakeWinHttpText(machine.lpszProxy);
        const std::string bypass = TakeWinHttpText(machine.lpszProxyBypass);
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !list.empty()) {
            return FromListAndBypass(list, bypass, host, "the system's WinHTTP proxy");
        }
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return {std::string(), "the system (no proxy set)"};
    unique_hglobal configOwner(user.lpszAutoConfigUrl);
    const std::wstring configUrl = user.lpszAutoConfigUrl ? user.lpszAutoConfigUrl : L"";
    const std::string list = TakeWinHttpText(user.lpszProxy);
    const std::string bypass = TakeWinHttpText(user.lpszProxyBypass);
    ProxyRoute route;
    if ((!configUrl.empty() || user.fAutoDetect) && AutomaticRoute(configUrl, user.fAutoDetect, url, host, route)) {
        return route;
    }
    if (!list.empty()) return FromListAndBypass(list, bypass, host, "the proxy of Internet Options");
    return {std::string(), "the system (no proxy set)"};
}

}  // namespace

bool IsDirectChoice(const std::string& choice) { return Lower(Trimmed(choice)) == "direct"; }

std::string ProxyChoiceProblem(const std::string& choice) {
    const std::string value = Trimmed(choice);
    if (value.empty() || IsDirectChoice(value)) return {};
    const std::string lower = Lower(value);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        return "The value proxy must be empty (the system's proxy), direct, or an address http://host:port.";
    }
    unique_curl_url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, value.c_str(), 0) != CURLUE_OK) {
        return "The value proxy is not an address http://host:port.";
    }
    char* text = nullptr;
    const bool hasUser = curl_url_get(parsed.get(), CURLUPART_USER, &text, 0) == CURLUE_OK;
    curl_free(text);
    if (hasUser) return "The value proxy holds a user name: put it in proxy_user (and its password in proxy_password).";
    text = nullptr;
    const bool hasPath = curl_url_get(parsed.get(), CURLUPART_PATH, &text, 0) == CURLUE_OK && text &&
                         std::string(text) != "/";
    curl_free(text);
    if (hasPath) return "The value proxy is a proxy's address, http://host:port, without a path.";
    if (lower.rfind("https://", 0) == 0) {
        const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
        if (!(version->features & CURL_VERSION_HTTPS_PROXY)) {
            return "This mail engine reaches a proxy by http:// only: give the proxy's http:// address in proxy.";
        }
    }
    return {};
}

ProxyRoute DecideProxy(const std::string& choice, const std::string& url) {
    const std::string value = Trimmed(choice);
    if (IsDirectChoice(value)) return {std::string(), "the value proxy (direct)"};
    if (!value.empty()) return {value, "the value proxy"};
    return SystemRoute(url);
}

std::string ProxyFromList(const std::string& list) {
    std::string plain, https;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of("; \t", at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (plain.empty()) plain = entry;
        } else if (Lower(entry.substr(0, equals)) == "https" && https.empty()) {
            https = entry.substr(equals + 1);
        }
    }
    std::string chosen = !https.empty() ? https : plain;
    if (chosen.empty()) return {};
    const std::string lower = Lower(chosen);
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return chosen;
    // "socks://" and other schemes are no HTTP proxy.
    if (chosen.find("://") != std::string::npos) return {};
    return "http://" + chosen;
}

bool BypassesProxy(const std::string& host, const std::string& bypassList) {
    const std::string name = Lower(host);
    size_t at = 0;
    while (at < bypassList.size()) {
        size_t end = bypassList.find_first_of("; \t", at);
        if (end == std::string::npos) end = bypassList.size();
        const std::string entry = Lower(bypassList.substr(at, end - at));
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "<local>") {
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
            continue;
        }
        if (GlobMatches(entry.c_str(), name.c_str())) return true;
    }
    return false;
}

}  // namespace kestrova
