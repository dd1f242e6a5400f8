#include "proxy.h"

#include "curl_handles.h"
#include "handles.h"
#include "text.h"

#include <windows.h>
#include <winhttp.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kestrova {

namespace {

using unique_hinternet = UniqueHandle<ClosedBy<HINTERNET, &WinHttpCloseHandle>>;

// A proxy's address longer than this is none: no host name is, and a line must stay a line.
constexpr size_t kMaxProxyAddressBytes = 300;

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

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
    bool user = false, path = false, query = false, writtenPort = false;
};

// The address as libcurl reads it; empty parts when it reads none.
std::optional<UrlParts> PartsOf(const std::string& url) {
    UrlParts parts;
    unique_curl_url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto get = [&](CURLUPart part, std::string& into, unsigned flags) {
        char* text = nullptr;
        const bool found = curl_url_get(parsed.get(), part, &text, flags) == CURLUE_OK && text;
        if (found) into = text;
        curl_free(text);
        return found;
    };
    std::string ignored;
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    parts.writtenPort = get(CURLUPART_PORT, ignored, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
    parts.user = get(CURLUPART_USER, ignored, 0) || get(CURLUPART_PASSWORD, ignored, 0);
    std::string path;
    parts.path = get(CURLUPART_PATH, path, 0) && path != "/";
    parts.query = get(CURLUPART_QUERY, ignored, 0) || get(CURLUPART_FRAGMENT, ignored, 0);
    parts.scheme = Lower(parts.scheme);
    parts.host = Lower(parts.host);
    return parts;
}

std::string HostOf(const std::string& url) {
    const std::optional<UrlParts> parts = PartsOf(url);
    return parts ? parts->host : std::string();
}

bool EngineReachesProxyByTls() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    return (version->features & CURL_VERSION_HTTPS_PROXY) != 0;
}

// ReadProxyWay for an address already known to be neither empty nor direct.
ProxyWay ReadProxyAddress(const std::string& value) {
    ProxyWay choice;
    choice.kind = ProxyWayKind::Refused;
    const auto refuse = [&choice](ProxyRefusal why, const char* problem) {
        choice.refusal = why;
        choice.problem = problem;
        return choice;
    };
    const std::string lower = Lower(value);
    if (value.size() > kMaxProxyAddressBytes) {
        return refuse(ProxyRefusal::TooLong, "The value proxy is too long for a proxy's address http://host:port.");
    }
    if (!StartsWith(lower, "http://") && !StartsWith(lower, "https://")) {
        return refuse(ProxyRefusal::NotHttp,
                      "The value proxy must be empty (the system's proxy), direct, or an address http://host:port.");
    }
    const std::optional<UrlParts> parts = PartsOf(value);
    if (!parts || parts->host.empty()) return refuse(ProxyRefusal::NotAddress, "The value proxy is not an address http://host:port.");
    if (parts->user) {
        return refuse(ProxyRefusal::HoldsUser,
                      "The value proxy holds a user name: put it in proxy_user (and its password in proxy_password).");
    }
    if (parts->path || parts->query) {
        return refuse(ProxyRefusal::HasPath, "The value proxy is a proxy's address, http://host:port, without a path.");
    }
    if (parts->scheme == "https" && !EngineReachesProxyByTls()) {
        return refuse(ProxyRefusal::NoTlsToProxy,
                      "This mail engine reaches a proxy by http:// only: give the proxy's http:// address in proxy.");
    }
    choice.kind = ProxyWayKind::Named;
    choice.address = parts->scheme + "://" + parts->host + (parts->writtenPort ? ":" + parts->port : "");
    return choice;
}

// The system's proxy of a route: the source says who named it; a user's or script's account in the
// address is left out.
ProxyRoute SystemProxy(const std::string& proxy, const std::string& source, ProxyChosenBy by) {
    return {proxy, source, proxy.empty() ? ProxyChosenBy::Nobody : by, ProxyCredential::None, false, {}, {}};
}

// The proxy of a WinHTTP proxy list for the tunnel, and whether the bypass list sends host past it.
ProxyRoute FromListAndBypass(const std::string& list, const std::string& bypass, const std::string& host,
                             const std::string& source, ProxyChosenBy by) {
    if (BypassesProxy(host, bypass)) return SystemProxy({}, source + " (its bypass list)", by);
    return SystemProxy(ProxyFromList(list), source, by);
}

// Scripts whose evaluation still runs on an abandoned thread, with how many such threads: not
// started again while one runs, so that a script that never returns costs one thread.
std::mutex stuckLock;
std::map<std::wstring, int> stuckScripts;

// Work that may never return (a PAC script's `while (true) {}`, a script trickled byte by byte):
// run on a thread of its own, waited for at most `seconds`, and abandoned after that (counted
// under key while it still runs). The thread owns what it uses; an abandoned one ends with the
// program.
template <typename Result, typename Work>
std::optional<Result> WithinScriptLimit(Work work, const std::wstring& key, unsigned seconds = kProxyScriptSeconds) {
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        std::optional<Result> result;
        bool done = false, abandoned = false;
    };
    {
        std::lock_guard<std::mutex> hold(stuckLock);
        auto stuck = stuckScripts.find(key);
        if (stuck != stuckScripts.end() && stuck->second > 0) return std::nullopt;
    }
    auto state = std::make_shared<State>();
    try {
        std::thread([state, work, key]() mutable {
            std::optional<Result> result;
            try {
                result = work();
            } catch (...) {
            }
            std::lock_guard<std::mutex> stuck(stuckLock);
            std::lock_guard<std::mutex> hold(state->lock);
            if (state->abandoned && --stuckScripts[key] <= 0) stuckScripts.erase(key);
            state->result = std::move(result);
            state->done = true;
            state->ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return work();
    }
    {
        std::unique_lock<std::mutex> hold(state->lock);
        if (state->ended.wait_for(hold, std::chrono::seconds(seconds), [&] { return state->done; })) {
            return state->result;
        }
    }
    std::lock_guard<std::mutex> stuck(stuckLock);
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->done) return state->result;
    state->abandoned = true;
    ++stuckScripts[key];
    return std::nullopt;
}

// A script decides for web addresses: the mail's connection is asked about as the tunnel it
// becomes, https to the same host and port.
std::string AskedUrl(const std::string& url) {
    const std::optional<UrlParts> parts = PartsOf(url);
    if (!parts) return url;
    return parts->scheme == "https" ? url : "https://" + parts->host + ":" + parts->port + "/";
}

struct ScriptAnswer {
    bool evaluated = false;
    DWORD accessType = 0;
    std::string list, bypass;
};

// The automatic configuration (a PAC script at configUrl, or WPAD's discovery with autoDetect),
// evaluated by WinHTTP for url. nullopt when it did not answer within the limit.
std::optional<ScriptAnswer> EvaluateScript(const std::wstring& configUrl, bool autoDetect, const std::string& url) {
    const std::wstring key = configUrl.empty() ? L"WPAD" : configUrl;
    const std::string asked = AskedUrl(url);
    return WithinScriptLimit<ScriptAnswer>([configUrl, autoDetect, asked] {
        ScriptAnswer out;
        unique_hinternet session(WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0));
        if (session) {
            WinHttpSetTimeouts(session.get(), 5000, 5000, 5000, 5000);
            WINHTTP_AUTOPROXY_OPTIONS options{};
            // The script's own server gets the Windows sign-in where it asks: it is the office's.
            options.fAutoLogonIfChallenged = TRUE;
            if (!configUrl.empty()) {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = configUrl.c_str();
            }
            if (autoDetect) {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            WINHTTP_PROXY_INFO info{};
            if (WinHttpGetProxyForUrl(session.get(), WideFromUtf8(asked).c_str(), &options, &info)) {
                out.evaluated = true;
                out.accessType = info.dwAccessType;
                out.list = TakeWinHttpText(info.lpszProxy);
                out.bypass = TakeWinHttpText(info.lpszProxyBypass);
            }
        }
        return out;
    }, key);
}

// The route an automatic configuration gives for url, or false when it could not be evaluated (the
// next source decides then); a script that did not answer in time fails the decision.
bool AutomaticRoute(const std::wstring& givenUrl, bool givenDetect, const std::string& url, const std::string& host,
                    const std::string& whose, ProxyRoute& route) {
    std::wstring configUrl = givenUrl;
    bool autoDetect = givenDetect;
    std::string found;
    // WPAD's answer comes from the network (DHCP, or the name wpad. in the machine's domain on port
    // 80), which a test cannot give on loopback: KESTROVA_WPAD_FOR_TESTS stands in for what the
    // network would answer, the script's address. It only takes the place of the look-up.
    if (const wchar_t* wpad = _wgetenv(L"KESTROVA_WPAD_FOR_TESTS"); wpad && *wpad && givenDetect && givenUrl.empty()) {
        configUrl = wpad;
        autoDetect = false;
        found = " " + CutForLine(Utf8FromWide(configUrl), 160);
    }
    const std::string script = CutForLine(Utf8FromWide(configUrl), 160);
    const bool detected = givenUrl.empty();
    const std::string source = detected ? "the automatically detected configuration (WPAD)" + found + whose
                                        : "the automatic configuration script " + script + whose;
    const ProxyChosenBy by = detected ? ProxyChosenBy::Wpad : ProxyChosenBy::Script;
    const std::optional<ScriptAnswer> answer = EvaluateScript(configUrl, autoDetect, url);
    if (!answer) {
        route = SystemProxy({}, source, by);
        route.problem = "The proxy could not be decided: " + source + " did not answer within " +
                        std::to_string(kProxyScriptSeconds) + " seconds.";
        route.advice = "what to do: " +
                       (detected ? std::string("ask the office's IT to check the automatic proxy detection (WPAD)")
                                          : "ask the office's IT to check the script " + script) +
                       ", or set proxy to the office's proxy, http://host:port (or direct where the network needs "
                       "none)";
        return true;
    }
    if (!answer->evaluated) return false;
    if (answer->accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        route = SystemProxy({}, source, by);
    } else {
        route = FromListAndBypass(answer->list, answer->bypass, host, source, by);
    }
    return true;
}

// Internet Options' connection settings as the blob DefaultConnectionSettings holds them (a
// version, a counter, the flags, then proxy, bypass list and script address with their lengths).
struct InternetOptions {
    bool autoDetect = false;
    std::wstring script;
    std::string proxy, bypass;
};

std::optional<InternetOptions> ParseConnectionSettings(const std::string& blob) {
    size_t at = 0;
    auto number = [&](DWORD& value) {
        if (blob.size() - at < sizeof(DWORD)) return false;
        memcpy(&value, blob.data() + at, sizeof(DWORD));
        at += sizeof(DWORD);
        return true;
    };
    auto text = [&](std::string& value) {
        DWORD length = 0;
        if (!number(length) || blob.size() - at < length) return false;
        value.assign(blob.data() + at, length);
        at += length;
        return true;
    };
    DWORD version = 0, counter = 0, flags = 0;
    std::string proxy, bypass, script;
    if (!number(version) || !number(counter) || !number(flags) || !text(proxy) || !text(bypass) || !text(script)) {
        return std::nullopt;
    }
    InternetOptions options;
    if (flags & 2) options.proxy = proxy, options.bypass = bypass;
    if (flags & 4) options.script = WideFromAnsi(script);
    options.autoDetect = (flags & 8) != 0;
    return options;
}

// The signed-in console user's Internet Options, read from their own hive as that user: what a
// program of the local system account may see of the office's proxy for its users.
std::optional<InternetOptions> ConsoleUsersOptions() {
    const DWORD session = WTSGetActiveConsoleSessionId();
    if (session == 0xFFFFFFFF) return std::nullopt;
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session, &token)) return std::nullopt;
    const unique_handle tokenOwner(token);
    if (!ImpersonateLoggedOnUser(token)) return std::nullopt;
    std::string blob;
    HKEY hive = nullptr;
    if (RegOpenCurrentUser(KEY_READ, &hive) == ERROR_SUCCESS) {
        const unique_hkey hiveOwner(hive);
        HKEY connections = nullptr;
        if (RegOpenKeyExW(hive, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections", 0,
                          KEY_QUERY_VALUE, &connections) == ERROR_SUCCESS) {
            const unique_hkey connectionsOwner(connections);
            DWORD type = 0, size = 0;
            if (RegQueryValueExW(connections, L"DefaultConnectionSettings", nullptr, &type, nullptr, &size) ==
                    ERROR_SUCCESS &&
                type == REG_BINARY && size <= 64 * 1024) {
                blob.resize(size);
                if (RegQueryValueExW(connections, L"DefaultConnectionSettings", nullptr, &type,
                                     reinterpret_cast<BYTE*>(blob.data()), &size) != ERROR_SUCCESS) {
                    blob.clear();
                }
                blob.resize(std::min<size_t>(size, blob.size()));
            }
        }
    }
    RevertToSelf();
    return ParseConnectionSettings(blob);
}

std::optional<InternetOptions> CurrentUsersOptions() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return std::nullopt;
    unique_hglobal configOwner(user.lpszAutoConfigUrl);
    InternetOptions options;
    options.autoDetect = user.fAutoDetect;
    options.script = user.lpszAutoConfigUrl ? user.lpszAutoConfigUrl : L"";
    options.proxy = TakeWinHttpText(user.lpszProxy);
    options.bypass = TakeWinHttpText(user.lpszProxyBypass);
    return options;
}

// The machine's WinHTTP proxy (netsh winhttp set proxy), when it names one.
std::optional<ProxyRoute> MachineRoute(const std::string& host) {
    WINHTTP_PROXY_INFO machine{};
    if (!WinHttpGetDefaultProxyConfiguration(&machine)) return std::nullopt;
    const std::string list = TakeWinHttpText(machine.lpszProxy);
    const std::string bypass = TakeWinHttpText(machine.lpszProxyBypass);
    if (machine.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || list.empty()) return std::nullopt;
    return FromListAndBypass(list, bypass, host, "the system's WinHTTP proxy", ProxyChosenBy::MachineWinHttp);
}

const char* const kNoSystemProxy = "the system: no proxy set";

// Internet Options (the user's own, or the console user's for the local system account): their
// automatic configuration (unless WPAD was asked already), then their proxy server.
std::optional<ProxyRoute> OptionsRoute(const InternetOptions& options, bool wpadAsked, const std::string& url,
                                       const std::string& host, const std::string& whose) {
    ProxyRoute route;
    const bool detect = options.autoDetect && !wpadAsked;
    if ((!options.script.empty() || detect) && AutomaticRoute(options.script, detect, url, host, whose, route)) {
        return route;
    }
    if (!options.proxy.empty()) {
        return FromListAndBypass(options.proxy, options.bypass, host, "the proxy of Internet Options" + whose,
                                 ProxyChosenBy::InternetOptions);
    }
    return std::nullopt;
}

// The system's decision. As the user: the machine's WinHTTP proxy, then the user's Internet
// Options. As the local system account: the machine's proxy, then WPAD, then the signed-in
// console user's Internet Options.
ProxyRoute SystemRoute(const std::string& url) {
    const std::string host = HostOf(url);
    if (std::optional<ProxyRoute> machine = MachineRoute(host)) return *machine;
    if (RunsAsLocalSystem()) {
        ProxyRoute route;
        if (AutomaticRoute(L"", true, url, host, "", route)) return route;
        if (std::optional<InternetOptions> options = ConsoleUsersOptions()) {
            if (std::optional<ProxyRoute> decided = OptionsRoute(*options, true, url, host, " (the console user's)")) {
                return *decided;
            }
        }
        return SystemProxy({}, "the system: no WinHTTP proxy, no WPAD, no proxy in the console user's Internet Options",
                           ProxyChosenBy::Nobody);
    }
    if (std::optional<InternetOptions> options = CurrentUsersOptions()) {
        if (std::optional<ProxyRoute> decided = OptionsRoute(*options, false, url, host, "")) return *decided;
    }
    return SystemProxy({}, kNoSystemProxy, ProxyChosenBy::Nobody);
}

// A decision is the same for every request the system is asked the same about.
std::string DecisionKey(const std::string& choice, const std::string& url) {
    return Trimmed(choice) + "\n" + AskedUrl(url);
}

std::mutex decisionsLock;
std::map<std::string, ProxyRoute> decisions;

// The route of the choice for url, without any account yet.
ProxyRoute DecideWay(const std::string& value, const std::string& url) {
    const ProxyWay choice = ReadProxyWay(value);
    switch (choice.kind) {
    case ProxyWayKind::Direct: return {{}, "the value proxy (direct)", ProxyChosenBy::Nobody, {}, false, {}, {}};
    case ProxyWayKind::Named: return {choice.address, "the value proxy", ProxyChosenBy::Value, {}, false, {}, {}};
    case ProxyWayKind::Refused:
        return {{}, "the value proxy", ProxyChosenBy::Nobody, {}, false, choice.problem,
                "what to do: set proxy to direct, to http://host:port of the office's proxy, or leave it empty for the "
                "system's proxy"};
    case ProxyWayKind::System: break;
    }
    return SystemRoute(url);
}

}  // namespace

ProxyWay ReadProxyWay(const std::string& value) {
    // The value arrives as its own reading rule gives it (ProxySettingOf, ProxyText: "", "direct" or
    // the address without the blanks and line ends around it); the address is checked here.
    const std::string text = Trimmed(value);
    if (text.empty()) return {};
    if (Lower(text) == "direct") return {ProxyWayKind::Direct, {}, {}};
    return ReadProxyAddress(text);
}

bool IsDirectChoice(const std::string& choice) { return ReadProxyWay(choice).kind == ProxyWayKind::Direct; }

std::string ProxyChoiceProblem(const std::string& choice) { return ReadProxyWay(choice).problem; }

ProxyRoute DecideProxy(const ProxySetting& setting, const std::string& url) {
    const std::string key = DecisionKey(setting.choice, url);
    ProxyRoute route;
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(decisionsLock);
        auto found = decisions.find(key);
        if (found != decisions.end()) route = found->second, known = true;
    }
    if (!known) {
        route = DecideWay(setting.choice, url);
        std::lock_guard<std::mutex> hold(decisionsLock);
        decisions.emplace(key, route);
    }
    if (route.proxy.empty()) return route;
    // The account goes to the proxy the value names, and nowhere else; the Windows sign-in also to
    // a proxy the office configured by name; a proxy a script chose gets neither.
    const bool account = !setting.user.empty();
    switch (route.chosenBy) {
    case ProxyChosenBy::Value:
        route.credential = account ? ProxyCredential::NamedAccount : ProxyCredential::Windows;
        break;
    case ProxyChosenBy::MachineWinHttp:
    case ProxyChosenBy::InternetOptions:
        route.credential = ProxyCredential::Windows;
        route.accountWithheld = account;
        break;
    default:
        // The office may trust its scripts with the Windows sign-in (proxy_windows_signin), never
        // with the proxy's account.
        route.credential = setting.windowsSignInForScripts ? ProxyCredential::Windows : ProxyCredential::None;
        route.accountWithheld = account;
        break;
    }
    return route;
}

ProxyRoute DecideProxy(const std::string& choice, const std::string& url) {
    return DecideProxy(ProxySetting{choice, {}, {}, false}, url);
}


void ForgetProxyDecisions() {
    std::lock_guard<std::mutex> hold(decisionsLock);
    decisions.clear();
}

std::string SystemProxyNow() {
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
        const std::string list = TakeWinHttpText(machine.lpszProxy);
        const std::string bypass = TakeWinHttpText(machine.lpszProxyBypass);
        const std::string proxy = ProxyFromList(list);
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty()) {
            return "the machine's WinHTTP proxy " + CutForLine(proxy) +
                   (bypass.empty() ? std::string() : ", except for " + CutForLine(bypass, 80));
        }
    }
    const std::optional<InternetOptions> options = CurrentUsersOptions();
    if (options && !options->script.empty()) {
        return "the automatic configuration script " + CutForLine(Utf8FromWide(options->script)) +
               " of Internet Options (it names the proxy for each server)";
    }
    if (options && options->autoDetect) {
        // Whether detection finds a script, asked briefly: the page waits for it.
        const std::optional<std::wstring> found = WithinScriptLimit<std::wstring>(
            [] {
                LPWSTR url = nullptr;
                const BOOL found = WinHttpDetectAutoProxyConfigUrl(
                    WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &url);
                const std::string text = TakeWinHttpText(url);
                return found ? WideFromUtf8(text) : std::wstring();
            },
            L"WPAD detection", 3);
        if (found && !found->empty()) {
            return "the script " + CutForLine(Utf8FromWide(*found)) +
                   " that automatic detection (WPAD) found (it names the proxy for each server)";
        }
        if (!found) {
            return "automatic detection (WPAD) of Internet Options, which has found no script within 3 seconds "
                   "yet";
        }
    }
    if (options && !ProxyFromList(options->proxy).empty()) {
        return "the proxy " + CutForLine(ProxyFromList(options->proxy)) + " of Internet Options" +
               (options->bypass.empty() ? std::string() : ", except for " + CutForLine(options->bypass, 80));
    }
    return "none: direct";
}

bool RunsAsLocalSystem() {
    // The seam of the tests (see the header): Wine runs every program as one administrator.
    if (const char* seam = std::getenv("KESTROVA_ACCOUNT_FOR_TESTS")) return _stricmp(seam, "localsystem") == 0;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    const unique_handle owner(token);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != FALSE;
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
    // "socks://" and other schemes are no HTTP proxy.
    const std::string lower = Lower(chosen);
    if (chosen.find("://") != std::string::npos && !StartsWith(lower, "http://") && !StartsWith(lower, "https://")) {
        return {};
    }
    if (chosen.find("://") == std::string::npos) chosen = "http://" + chosen;
    // An account written into the system's list is no account of ours: the address without it.
    if (const size_t scheme = chosen.find("://") + 3, at = chosen.find('@', scheme); at != std::string::npos) {
        chosen.erase(scheme, at + 1 - scheme);
    }
    const ProxyWay read = ReadProxyAddress(chosen);
    return read.kind == ProxyWayKind::Named ? read.address : std::string();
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

std::string CutForLine(const std::string& text, size_t maxBytes) {
    std::string out;
    for (unsigned char c : text) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    if (out.size() <= maxBytes) return out;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "...";
}

}  // namespace kestrova
