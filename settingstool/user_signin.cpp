// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "user_signin.h"

#include "line_filter.h"
#include "mail_format.h"
#include "mask_secrets.h"
#include "oauth_token.h"
#include "settings_values.h"
#include "text.h"
#include "wiped_text.h"

#include <bcrypt.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrova {

using namespace setting;

namespace {

// MicrosoftDeviceCodeUrl appends the tenant straight to this text, so the closing slash must stay.
constexpr const wchar_t* kMicrosoftLoginPrefix = L"https://login.microsoftonline.com/";
// The grant type that every poll in RunDeviceCode sends, as RFC 8628 names it.
constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
// A request to the listener is a browser's GET of a few hundred bytes; it gets this long to arrive.
constexpr size_t kMaxRedirectRequestBytes = 16 * 1024;
constexpr DWORD kRedirectRequestMs = 10000;
// How often a wait looks at the person's Cancel.
constexpr DWORD kCancelLookMs = 100;

// Base64url without padding (RFC 4648, section 5), as PKCE and JSON Web Tokens use it.
std::string Base64Url(const unsigned char* data, size_t size) {
    // Base64 takes a string, so the bytes are copied into one first; that copy is wiped as soon as
    // it has been encoded.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text = Base64(bytes);
    SecureZeroMemory(bytes.data(), bytes.size());  // a verifier's random bytes
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Drops the padding at the end: 32 bytes encode to 44 characters with one '=', which leaves
    // 43. For empty text find_last_not_of gives npos, npos + 1 wraps to 0, and erase(0) is
    // harmless.
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

// Maps the two URL characters back to the standard alphabet before decoding. Text that can't be
// decoded gives an empty string, which AccountOfIdToken then fails to parse as JSON and treats as
// "no account".
std::string Base64UrlDecode(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string bytes;
    return DecodeBase64(text, &bytes) ? bytes : std::string();
}

// Fresh random bytes from the system, base64url: the PKCE verifier and the state.
std::string RandomText(size_t bytes) {
    // The parameter counts random bytes, not characters of the result: 32 bytes give 43
    // characters, 16 give 22.
    std::vector<unsigned char> random(bytes);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Going on with predictable values would defeat both PKCE and the state, so the flow stops
        // here; RunUserSignIn catches this and turns it into a failed result.
        throw std::runtime_error("no random numbers");
    }
    std::string text = Base64Url(random.data(), random.size());
    // The raw bytes are as good as the verifier made from them, so they don't stay in freed
    // memory.
    SecureZeroMemory(random.data(), random.size());
    return text;
}

// The value of one hex digit, 0 to 15, or -1 for another character; QueryDecode relies on the -1
// to leave a broken escape alone.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query's value: '+' a blank, %XX its byte.
std::string QueryDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            // "%3D" becomes 3 * 16 + 13 = 61, the '='. The loop's own step and the two added below
            // skip the three characters. A '%' without two hex digits after it stays as it is, and
            // decoded bytes are not decoded again: "%2541" gives "%41".
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at '&' and '=' before decoding, so an encoded "%26" or "%3D" inside a value can't be
// taken for a separator. "a=1&b" gives a with "1" and b with an empty value; callers therefore
// can't tell an empty field from one without '='.
std::map<std::string, std::string> QueryFields(const std::string& query) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // The "<=" lets an empty query or a trailing '&' run one more round with an empty pair, which
    // is skipped; start then passes the size and the loop ends.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty()) {
            const std::string name = QueryDecode(pair.substr(0, equals));
            // The first of a repeated field counts, as for a strict server.
            if (!fields.count(name)) fields[name] = equals == std::string::npos ? "" : QueryDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return fields;
}

bool StartsWithHttps(const std::wstring& url) {
    return url.size() > 8 && _wcsnicmp(url.c_str(), L"https://", 8) == 0;
}

// A missing field and one that isn't a string both give an empty string, so callers need only one
// test, and a provider's odd type can't throw.
std::string StringField(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Reads an integer or a string of digits; a fraction, a sign inside a string or another type gives
// the fallback. The result isn't limited here, so RunDeviceCode clamps it.
long NumberField(const nlohmann::json& object, const char* name, long fallback) {
    auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (found->is_number_integer()) return found->get<long>();
    // Some providers send numbers as strings.
    if (found->is_string()) {
        const std::string text = found->get<std::string>();
        // At most eight digits, so the largest value is 99999999, which fits a 32-bit long and
        // keeps std::stol from throwing.
        if (!text.empty() && text.size() < 9 && text.find_first_not_of("0123456789") == std::string::npos) {
            return std::stol(text);
        }
    }
    return fallback;
}

// Everything that gives a sign-in away: a reply that repeats any of them is withheld whole.
struct FlowSecrets {
    // Grows while the flow runs: first the client secret, then the device code or the verifier and
    // the authorization code, and last the tokens. Each has to be added before any provider text
    // from that step on is shown.
    std::vector<std::string> list;
    void Add(const std::string& secret) {
        if (!secret.empty()) list.push_back(secret);
    }
    ~FlowSecrets() {
        // Wipes the copies held here; the strings the flow added them from are separate and need
        // their own wiping.
        for (std::string& secret : list) SecureZeroMemory(secret.data(), secret.size());
    }
};

// A provider's words as the window and the console show them: withheld when they give a secret away,
// on one line, and no character that could start a line or turn it around.
std::wstring Masked(const std::string& text, const FlowSecrets& secrets) {
    // Secrets are looked for in the raw UTF-8 first, because filtering may change characters and a
    // changed secret would no longer match.
    return FilterLineText(WideFromUtf8(MaskSecrets(text, secrets.list)));
}

// What the person is shown to type or open: printable ASCII only, as providers issue them.
bool PrintableAscii(const std::wstring& text) {
    // The blank is refused too, since the test is "greater than". Empty text passes, so callers
    // check for that themselves.
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c > L' ' && c < 0x7F; });
}

// Waits up to ms, looking at cancel; false when cancelled.
bool Pause(DWORD ms, const std::atomic<bool>& cancel) {
    // GetTickCount64 doesn't follow changes of the system clock, so setting the clock can't
    // lengthen or cut the wait.
    const ULONGLONG end = GetTickCount64() + ms;
    // Cancel is tested before the time, so it wins when both are due. The sleep is cut into slices
    // of at most kCancelLookMs, which bounds how long Cancel goes unnoticed; the last slice is
    // shortened to end on time.
    while (!cancel) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return true;
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kCancelLookMs, end - now)));
    }
    return false;
}

// "15 minutes", "3 s".
std::wstring Duration(long seconds) {
    // Minutes are rounded up: 900 gives (900 + 59) / 60 = 15 minutes and 130 gives 3. Below 120
    // the seconds are shown as they are.
    return seconds < 120 ? std::to_wstring(seconds) + L" s" : std::to_wstring((seconds + 59) / 60) + L" minutes";
}

// Fills only the two texts; every other member keeps its default.
UserSignInResult Failed(std::wstring problem, std::wstring whatToDo) {
    UserSignInResult result;
    result.problem = std::move(problem);
    result.whatToDo = std::move(whatToDo);
    return result;
}

// A cancel is a result of its own, marked by the flag, so that the caller can tell it from a
// failure that needs advice.
UserSignInResult Cancelled() {
    UserSignInResult result = Failed(L"The sign-in was cancelled.", L"");
    result.cancelled = true;
    return result;
}

// Shared by the failures in which the provider answered but didn't accept the request or sent
// something unusable.
constexpr const wchar_t* kCheckRegistration =
    L"what to do: check the client ID, the client secret, the scope and the addresses against the app's "
    L"registration at the provider";

// For a request that got no HTTP answer at all. Callers test cancel first, so that a request
// broken off by the person isn't reported as a network problem.
UserSignInResult NotReached(const TokenPost& post) {
    return Failed(WideFromUtf8(post.problem),
                  post.certificateNotVerified
                      ? L"what to do: the provider's certificate was not trusted: check the address, and the CA file "
                        L"for a private server"
                      : L"what to do: check the network connection and the address, then sign in again");
}

// An answer the provider gave with an error code: its words, secrets withheld.
std::wstring ProviderSaid(const std::string& error, const std::string& description, long status,
                          const FlowSecrets& secrets) {
    // Code and description are joined before masking, so a secret in either one withholds both.
    // The status is added after it and stays readable: "invalid_grant: Expired (HTTP 400)".
    std::string said = error.empty() ? "no error code" : error;
    if (!description.empty()) said += ": " + description;
    said = SingleLine(said, said.size());
    return Masked(said, secrets) + L" (HTTP " + std::to_wstring(status) + L")";
}

// A token answer that ends the flow: the refresh token and the account, or the provider's refusal.
UserSignInResult ReadSignInAnswer(const TokenPost& post, FlowSecrets& secrets) {
    // With exceptions switched off, a body that isn't JSON comes back as a discarded value, for
    // example an HTML error page from a proxy.
    const nlohmann::json json = nlohmann::json::parse(post.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return Failed(L"The token endpoint answered without a token (HTTP " + std::to_wstring(post.status) + L").",
                      kCheckRegistration);
    }
    const std::string error = StringField(json, "error");
    // An "error" field counts as a refusal even with a 2xx status, and a status outside 2xx counts
    // even without the field.
    if (post.status < 200 || post.status >= 300 || !error.empty()) {
        return Failed(L"The provider refused the sign-in: " +
                          ProviderSaid(error, StringField(json, "error_description"), post.status, secrets),
                      kCheckRegistration);
    }
    // The refresh token is what the sign-in is for: an answer that has only an access token is a
    // failure below, since the settings couldn't renew it later.
    std::string refresh = StringField(json, "refresh_token");
    secrets.Add(refresh);
    secrets.Add(StringField(json, "access_token"));
    const std::string idToken = StringField(json, "id_token");
    secrets.Add(idToken);
    UserSignInResult result;
    if (refresh.empty()) {
        return Failed(L"The provider signed in but issued no refresh token.",
                      L"what to do: the sign-in must ask for offline access (Microsoft: the scope offline_access; "
                      L"Google: a desktop app's client); check the app's registration");
    }
    // JSON can carry an escaped NUL inside a string, and a setting stored as zero-terminated text
    // would end there, leaving a cut token that fails only at the next mail.
    if (refresh.find('\0') != std::string::npos || refresh.size() > kMaxTokenAnswerBytes) {
        return Failed(L"The provider issued a refresh token the settings cannot hold.", kCheckRegistration);
    }
    result.signedIn = true;
    result.refreshToken = WideFromUtf8(refresh);
    // Wipes this narrow copy only. The wide one in the result has to live until StoreUserSignIn
    // has written it.
    SecureZeroMemory(refresh.data(), refresh.size());
    result.account = AccountOfIdToken(idToken);
    return result;
}

// The device authorization grant.
UserSignInResult RunDeviceCode(const UserSignInRequest& request, SignInObserver& observer,
                               const std::atomic<bool>& cancel, FlowSecrets& secrets) {
    // First asks for a device code, shows the user code that comes with it, then polls the token
    // address until the person has finished, declined, cancelled or run out of time.
    const std::string ca = Utf8FromWide(request.caFile);
    std::wstring scope = request.scope;
    // "openid email" brings an ID token from which the account can be read. It is added to a local
    // copy, so the scope that StoreUserSignIn later writes from the request doesn't contain it.
    if (request.askForAccount) scope += L" openid email";
    // FormField puts a '&' before its field; substr(1) takes it off the first one.
    std::string form = FormField("client_id", request.clientId).substr(1) + FormField("scope", scope);
    observer.Waiting(L"Asking the provider for a sign-in code (up to " + std::to_wstring(kTokenTimeoutSeconds) + L" s)...");
    TokenPost post = PostTokenForm(Utf8FromWide(request.signInUrl), form, ca, &cancel, "The device sign-in address");
    if (cancel) return Cancelled();
    if (!post.answered) return NotReached(post);
    const nlohmann::json json = nlohmann::json::parse(post.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return Failed(L"The device sign-in address answered without a code (HTTP " + std::to_wstring(post.status) +
                          L").",
                      L"what to do: check the device sign-in address");
    }
    const std::string deviceCode = StringField(json, "device_code");
    // Whoever holds the device code can collect the tokens, so it is registered before
    // ProviderSaid below can show any words of the same answer.
    secrets.Add(deviceCode);
    if (post.status < 200 || post.status >= 300 || !StringField(json, "error").empty() || deviceCode.empty()) {
        return Failed(L"The provider gave no sign-in code: " +
                          ProviderSaid(StringField(json, "error"), StringField(json, "error_description"),
                                       post.status, secrets),
                      kCheckRegistration);
    }
    // The user code is meant to be read and typed by the person, so unlike the device code it
    // isn't added to the secrets.
    const std::wstring userCode = WideFromUtf8(StringField(json, "user_code"));
    std::wstring address = WideFromUtf8(StringField(json, "verification_uri"));
    if (address.empty()) address = WideFromUtf8(StringField(json, "verification_url"));  // Google's name
    // The code is shown and the address opened in a browser: both must be what they claim.
    if (userCode.empty() || userCode.size() > 64 || !PrintableAscii(userCode)) {
        return Failed(L"The provider's answer held no usable sign-in code.", kCheckRegistration);
    }
    // StartsWithHttps also rules out an empty address. Quotes and angle brackets are printable
    // ASCII, so they need a test of their own.
    if (!StartsWithHttps(address) || address.size() > 2048 || !PrintableAscii(address) ||
        address.find_first_of(L"\"<>") != std::wstring::npos) {
        return Failed(L"The provider's answer named no https:// address to sign in at.", kCheckRegistration);
    }
    // Missing values become 900 s and, for the interval, 5 s, the default of RFC 8628. Clamping
    // keeps a zero or negative value from ending the flow at once or polling without a pause, and
    // a huge one from waiting for ever.
    const long expiresIn = std::clamp(NumberField(json, "expires_in", 900), 1L, static_cast<long>(kDeviceCodeMaxSeconds));
    long interval = std::clamp(NumberField(json, "interval", 5), 1L, 60L);
    observer.ShowCode(userCode, address);

    // The same form goes out with each poll, so it is built once before the loop.
    std::string poll = std::string("grant_type=") + kDeviceCodeGrant + FormField("device_code", WideFromUtf8(deviceCode)) +
                       FormField("client_id", request.clientId);
    // A public client has no secret, and the field is then left out rather than sent empty.
    if (!request.clientSecret.empty()) poll += FormField("client_secret", request.clientSecret);
    WipedText pollForm{std::move(poll)};
    // Counted from the moment the answer is here. The cast comes before the multiplication so that
    // the product is formed in 64 bits.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(expiresIn) * 1000;
    const std::wstring expired = L"The sign-in code expired before the sign-in was finished.";
    const std::wstring waiting = L"Waiting for the sign-in at " + address + L" with the code " + userCode +
                                 L" (the code is valid for " + Duration(expiresIn) + L")...";
    const std::wstring again =
        L"what to do: press \"Sign in...\" again and enter the new code within " + Duration(expiresIn);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Besides ending the flow, this test keeps "deadline - now" below from wrapping around, as
        // both are unsigned.
        if (now >= deadline) return Failed(expired, again);
        observer.Waiting(waiting);
        // The pause comes before the first poll too, as the person needs time to type the code. It
        // never goes past the deadline: with an interval of 5 s and 2 s left it lasts 2 s.
        if (!Pause(static_cast<DWORD>(std::min<ULONGLONG>(static_cast<ULONGLONG>(interval) * 1000, deadline - now)),
                   cancel)) {
            return Cancelled();
        }
        // After a shortened pause the code has run out, so no further request is sent for it.
        if (GetTickCount64() >= deadline) return Failed(expired, again);
        TokenPost answer = PostTokenForm(Utf8FromWide(request.tokenUrl), pollForm.text, ca, &cancel);
        if (cancel) return Cancelled();
        if (!answer.answered) return NotReached(answer);
        const nlohmann::json polled = nlohmann::json::parse(answer.body, nullptr, false);
        // A body that isn't a JSON object leaves the error empty and so reaches ReadSignInAnswer,
        // which reports it.
        const std::string error = polled.is_object() ? StringField(polled, "error") : std::string();
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            // The longer interval holds for all later polls: after two such answers 5 s have
            // become 15 s. There is no upper limit here, as the pause is cut at the deadline
            // anyway.
            interval += 5;  // RFC 8628, 3.5
            continue;
        }
        if (error == "access_denied") {
            return Failed(L"The sign-in was declined at the provider: " +
                              ProviderSaid(error, StringField(polled, "error_description"), answer.status, secrets),
                          L"what to do: sign in again and accept the request; where the provider asks for an "
                          L"administrator's consent, an administrator must allow the app first");
        }
        // The provider's clock may run out before ours; the person gets the same message either
        // way.
        if (error == "expired_token") return Failed(expired, again);
        // Whatever is left ends the flow: the tokens, or an error that more polling wouldn't
        // change.
        return ReadSignInAnswer(answer, secrets);
    }
}

// The listener of the loopback redirect: 127.0.0.1 only, on a port the system chooses.
class LoopbackListener {
public:
    // Doesn't throw when a step fails; port_ then stays 0, which is how RunBrowser notices.
    LoopbackListener() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (!started_) return;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (socket_ == INVALID_SOCKET) return;
        // Nobody else may take the port over while we listen on it.
        BOOL exclusive = TRUE;
        // Has to be set before bind, since it decides who may bind the port.
        setsockopt(socket_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one; getsockname below writes the real number back
        // into address.
        address.sin_port = 0;
        int size = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, 8) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            Close();
            return;
        }
        // Set last, once the socket is really listening, so a port other than 0 means the listener
        // is ready.
        port_ = ntohs(address.sin_port);
    }
    // The socket has to be closed before WSACleanup, and WSACleanup may only follow a WSAStartup
    // that worked.
    ~LoopbackListener() {
        Close();
        if (started_) WSACleanup();
    }
    // May be called more than once: RunBrowser closes the listener early and the destructor calls
    // this again. Port() keeps its number afterwards.
    void Close() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    int Port() const { return port_; }

    // The next connection from this machine, within ms; INVALID_SOCKET when none came in time.
    SOCKET Accept(DWORD ms) {
        // A listening socket is "readable" when a connection is waiting, so accept is called only
        // then and the time limit holds.
        if (!Readable(socket_, ms)) return INVALID_SOCKET;
        sockaddr_in peer{};
        int size = sizeof peer;
        SOCKET connection = accept(socket_, reinterpret_cast<sockaddr*>(&peer), &size);
        if (connection == INVALID_SOCKET) return INVALID_SOCKET;
        if (peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
            closesocket(connection);
            return INVALID_SOCKET;
        }
        // The caller now owns the connection and has to close it; Answer does that.
        return connection;
    }

    // True when data, a waiting connection or a close by the other side can be picked up without
    // blocking. A failing select gives false, like a timeout. Static, because ReadRequestHead uses
    // it for accepted connections too.
    static bool Readable(SOCKET s, DWORD ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        // timeval holds seconds and microseconds: 1500 ms become 1 and 500000.
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// Reads a request's head (up to the blank line) within the time limit, looking at cancel.
std::string ReadRequestHead(SOCKET connection, const std::atomic<bool>& cancel) {
    std::string head;
    const ULONGLONG end = GetTickCount64() + kRedirectRequestMs;
    // The size is tested before each read, so the head can end up to one buffer, less a byte,
    // above the limit. On a timeout, a cancel or a closed connection whatever has arrived is
    // returned, and ReadRedirect turns away a request line that is cut off.
    while (!cancel && GetTickCount64() < end && head.find("\r\n\r\n") == std::string::npos &&
           head.size() < kMaxRedirectRequestBytes) {
        // Waits in short slices, so that a browser that connects and sends nothing can't hold up
        // Cancel.
        if (!LoopbackListener::Readable(connection, kCancelLookMs)) continue;
        char buffer[2048];
        const int got = recv(connection, buffer, sizeof buffer, 0);
        // 0 means the other side closed the connection, a negative value that it failed; neither
        // brings more data.
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    return head;
}

// Sends a small page and closes the connection, which the caller must not use afterwards. The text
// goes into the HTML unescaped, so pass fixed texts only, as RunBrowser does, and never words from
// the request or the provider.
void Answer(SOCKET connection, int status, const std::string& text) {
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kestrova Fax</title></head>"
                             "<body><p>" + text + "</p></body></html>";
    // Content-Length counts the bytes of the page, which is what std::string::size gives for
    // UTF-8.
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page.size()) +
                              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
    send(connection, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(connection, SD_SEND);
    closesocket(connection);
}

// The authorization code grant through the system browser, with PKCE.
UserSignInResult RunBrowser(const UserSignInRequest& request, SignInObserver& observer,
                            const std::atomic<bool>& cancel, FlowSecrets& secrets) {
    if (!StartsWithHttps(request.signInUrl)) {
        return Failed(L"The sign-in address must be an https:// address.", L"what to do: check the sign-in address");
    }
    // Listens before the browser is opened, because the redirect address needs the port and a
    // browser that is already signed in may come back at once.
    LoopbackListener listener;
    if (listener.Port() == 0) {
        return Failed(L"No port on this computer could be opened for the browser's answer (error " +
                          std::to_wstring(WSAGetLastError()) + L").",
                      L"what to do: check that no security software blocks programs from listening on 127.0.0.1");
    }
    // 32 random bytes give 43 characters, the shortest verifier PKCE allows. It goes only to the
    // token address; the browser's address carries just its hash.
    WipedText verifier{RandomText(32)};
    secrets.Add(verifier.text);
    // Comes back in the redirect, where ReadRedirect compares it, so that a request from another
    // page or program isn't taken for this sign-in.
    const std::string state = RandomText(16);
    // Kept in one variable because the token request must repeat the very redirect address the
    // sign-in named, port included.
    const std::wstring redirect = L"http://127.0.0.1:" + std::to_wstring(listener.Port()) + L"/";
    std::wstring scope = request.scope;
    if (request.askForAccount) scope += L" openid email";
    // "access_type=offline" and "prompt=consent" are what makes Google issue a refresh token, also
    // when the person has allowed the app before.
    const std::string query = "response_type=code" + FormField("client_id", request.clientId) +
                              FormField("redirect_uri", redirect) + FormField("scope", scope) +
                              FormField("state", WideFromUtf8(state)) +
                              FormField("code_challenge", WideFromUtf8(CodeChallengeS256(verifier.text))) +
                              "&code_challenge_method=S256&access_type=offline&prompt=consent";
    // A sign-in address that already has a query gets ours joined with '&', otherwise with '?'.
    const std::wstring address =
        request.signInUrl + (request.signInUrl.find(L'?') == std::wstring::npos ? L"?" : L"&") + WideFromUtf8(query);
    observer.Waiting(L"Opening the browser...");
    if (!observer.OpenBrowser(address)) {
        return Failed(L"The browser could not be opened (error " + std::to_wstring(GetLastError()) + L").",
                      L"what to do: make sure a web browser is installed and opens https addresses");
    }
    observer.Waiting(L"Waiting for the sign-in in the browser (up to " + std::to_wstring(kBrowserWaitSeconds / 60) +
                     L" minutes)...");
    // Starts once the browser is open; the ULL makes the product 64 bits wide.
    const ULONGLONG deadline = GetTickCount64() + kBrowserWaitSeconds * 1000ULL;
    std::string code;
    for (;;) {
        if (cancel) return Cancelled();
        if (GetTickCount64() >= deadline) {
            return Failed(L"The browser did not come back from the sign-in within " +
                              std::to_wstring(kBrowserWaitSeconds / 60) + L" minutes.",
                          L"what to do: press \"Sign in...\" again and finish the sign-in in the browser that opens");
        }
        // Waits only kCancelLookMs at a time, so the loop gets back to its cancel and deadline
        // tests.
        SOCKET connection = listener.Accept(kCancelLookMs);
        if (connection == INVALID_SOCKET) continue;
        std::string head = ReadRequestHead(connection, cancel);
        // Only the request line counts; the headers are ignored. If no line end arrived, find
        // gives npos and the whole head is passed on.
        const RedirectAnswer answer = ReadRedirect(head.substr(0, head.find("\r\n")), state);
        // The head may hold the authorization code in its first line.
        SecureZeroMemory(head.data(), head.size());
        switch (answer.kind) {
        // Browsers ask for things like an icon by themselves. "continue" here goes on with the for
        // loop, so such requests don't end the wait.
        case RedirectAnswer::NotOurs:
            Answer(connection, 404, "Not found.");
            continue;
        case RedirectAnswer::WrongState:
            Answer(connection, 400,
                   "This answer does not belong to the sign-in Kestrova Fax is waiting for; it was ignored.");
            continue;
        // Reached only with the right state, so another page can't end the sign-in with a made-up
        // error.
        case RedirectAnswer::Error:
            Answer(connection, 200, "The sign-in was not finished. You can close this window.");
            return Failed(L"The provider ended the sign-in: " + ProviderSaid(answer.error, answer.description, 200, secrets),
                          L"what to do: sign in again and accept the request; where the provider asks for an "
                          L"administrator's consent, an administrator must allow the app first");
        case RedirectAnswer::Code:
            Answer(connection, 200, "Kestrova Fax has the sign-in. You can close this window.");
            code = answer.code;
            // Leaves the switch only; the break after it leaves the loop.
            break;
        }
        break;
    }
    // The code is here, so the port is given back before the token request, which may take a
    // while.
    listener.Close();
    WipedText codeText{std::move(code)};
    // From here on a provider's reply that repeats the code is withheld.
    secrets.Add(codeText.text);
    observer.Waiting(L"Getting the refresh token from the token address (up to " + std::to_wstring(kTokenTimeoutSeconds) +
                     L" s)...");
    WipedText form;
    // The verifier shows that this request comes from whoever started the sign-in: the provider
    // hashes it and compares it with the challenge sent earlier.
    form.text = "grant_type=authorization_code" + FormField("code", WideFromUtf8(codeText.text)) +
                FormField("redirect_uri", redirect) + FormField("client_id", request.clientId) +
                FormField("code_verifier", WideFromUtf8(verifier.text));
    if (!request.clientSecret.empty()) form.text += FormField("client_secret", request.clientSecret);
    TokenPost post = PostTokenForm(Utf8FromWide(request.tokenUrl), form.text, Utf8FromWide(request.caFile), &cancel);
    if (cancel) return Cancelled();
    if (!post.answered) return NotReached(post);
    UserSignInResult result = ReadSignInAnswer(post, secrets);
    // The body still holds the tokens as plain text, and result has its own copy of what is
    // needed.
    SecureZeroMemory(post.body.data(), post.body.size());
    return result;
}

}  // namespace

// On false the reason is in GetLastError, in the same way for a refused address and for a failed
// start.
bool OpenInBrowser(const std::wstring& address) {
    // The address is ours (an https address with our query); the system's handler of https opens it.
    if (!StartsWithHttps(address)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const INT_PTR result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; smaller ones are error codes, such as 2
    // for a file that wasn't found.
    if (result > 32) return true;
    SetLastError(static_cast<DWORD>(result));
    return false;
}

// The tenant goes into the path as it is, without trimming or encoding.
std::wstring MicrosoftDeviceCodeUrl(const std::wstring& tenant) {
    return kMicrosoftLoginPrefix + tenant + L"/oauth2/v2.0/devicecode";
}

// Turns the form into a request with the provider's fixed values filled in. For Provider::Other
// the flow and the sign-in address are left for the caller to set.
UserSignInRequest SignInRequestFor(const SettingsForm& form, const SettingReader& read) {
    UserSignInRequest request;
    request.tokenUrl = form.tokenUrl;
    request.clientId = form.clientId;
    // Three cases in this order: a secret marked for clearing counts as none, a typed one is used,
    // and otherwise the stored one is read.
    request.clientSecret = form.clientSecret.clear ? std::wstring()
                           : !form.clientSecret.typed.empty()
                               ? form.clientSecret.typed
                               : read(kOAuthClientSecret).value_or(L"");
    request.caFile = form.caFile;
    request.scope = form.scope;
    switch (form.provider) {
    case Provider::Microsoft365:
        request.flow = SignInFlow::DeviceCode;
        request.signInUrl = MicrosoftDeviceCodeUrl(form.tenant);
        // Replaces the address taken from the form above, so the token address and the device
        // address belong to the same tenant.
        request.tokenUrl = MicrosoftTokenUrl(form.tenant);
        // The app-only scope means nothing to a user's sign-in.
        if (request.scope.empty() || request.scope == kMicrosoftAppOnlyScope) request.scope = kMicrosoftUserScope;
        request.askForAccount = true;
        // The device code sign-in is for public clients; Microsoft answers AADSTS700025 to any
        // secret they present, the app-only sign-in's included.
        request.publicClient = true;
        // Also drops a secret that was typed or read from the settings above. StoreUserSignIn sees
        // publicClient and empties the stored one.
        request.clientSecret.clear();
        break;
    case Provider::Google:
        request.flow = SignInFlow::Browser;
        request.signInUrl = kGoogleAuthorizationUrl;
        // A scope the person entered is kept; the default only fills an empty field.
        if (request.scope.empty()) request.scope = kGoogleUserScope;
        request.askForAccount = true;
        break;
    case Provider::Other:
        break;
    }
    return request;
}

UserSignInResult RunUserSignIn(const UserSignInRequest& request, SignInObserver& observer,
                               const std::atomic<bool>& cancel) {
    // Checks the request before anything goes out, then runs the chosen flow. Standard exceptions
    // end here as a failed result, so a caller on a background task needn't expect them.
    try {
        if (!StartsWithHttps(request.tokenUrl)) {
            return Failed(L"The token address must be an https:// address.", L"what to do: check the token address");
        }
        if (!StartsWithHttps(request.signInUrl)) {
            return Failed(L"The sign-in address must be an https:// address.", L"what to do: check the sign-in address");
        }
        if (request.clientId.empty()) {
            return Failed(L"No client ID is set.", L"what to do: enter the application (client) ID first");
        }
        FlowSecrets secrets;
        // Added before the flow starts, as even the first answer could repeat it.
        secrets.Add(Utf8FromWide(request.clientSecret));
        return request.flow == SignInFlow::DeviceCode ? RunDeviceCode(request, observer, cancel, secrets)
                                                      : RunBrowser(request, observer, cancel, secrets);
    } catch (const std::exception&) {
        return Failed(L"The sign-in failed unexpectedly (out of memory or no random numbers).", L"");
    }
}

// Writes the settings one after the other and stops at the first failure. Returns an empty string
// when all were stored, otherwise the message to show; values written before the failure stay.
std::wstring StoreUserSignIn(const UserSignInRequest& request, bool secretTyped, const UserSignInResult& result,
                             const SettingReader& read, const SettingWriter& write) {
    // The order matters: the refresh token comes after the client it belongs to, and kAuth after
    // the token, so sign-in isn't switched on when the token couldn't be stored.
    std::vector<std::pair<const wchar_t*, std::wstring>> values = {
        {kOAuthTokenUrl, request.tokenUrl},
        {kOAuthClientId, request.clientId},
        {kOAuthScope, request.scope},
    };
    if (request.publicClient) {
        // An empty value takes the place of a secret left from another kind of sign-in; when there
        // is none, nothing is written.
        if (!read(kOAuthClientSecret).value_or(L"").empty()) values.emplace_back(kOAuthClientSecret, L"");
    } else if (secretTyped) {
        // A secret that came from the settings is already there, so only a typed one is written.
        values.emplace_back(kOAuthClientSecret, request.clientSecret);
    }
    values.emplace_back(kOAuthRefreshToken, result.refreshToken);
    values.emplace_back(kAuth, L"1");
    // A user name that is already set is kept, even if it differs from the account that signed in.
    if (!result.account.empty() && read(kUser).value_or(L"").empty()) values.emplace_back(kUser, result.account);
    for (const auto& [name, value] : values) {
        if (!write(name, value)) {
            return L"The sign-in worked, but the setting " + std::wstring(name) + L" could not be stored (error " +
                   std::to_wstring(GetLastError()) + L"). KestrovaSettings needs administrator rights, and the "
                   L"settings key must exist.";
        }
    }
    return {};
}

// Hashes the verifier's characters, not the random bytes behind them, as the provider does the
// same with the text it receives. The 32-byte digest gives 43 characters.
std::string CodeChallengeS256(const std::string& verifier) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32] = {};
    // Each step runs only if all before it worked, so no call gets a handle that wasn't created.
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(verifier.data())),
                                             static_cast<ULONG>(verifier.size()), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    // The hash is destroyed before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    // Thrown only after both handles are released, so a failure doesn't leak them.
    if (!ok) throw std::runtime_error("no SHA-256");
    return Base64Url(digest, sizeof digest);
}

// An ID token is header.claims.signature, and the claims are the part between the first two dots:
// in "aa.bbbb.cc" the dots are at 2 and 7, so substr(3, 4) is taken. Anything unreadable gives an
// empty account, which doesn't fail the sign-in.
std::wstring AccountOfIdToken(const std::string& idToken) {
    const size_t first = idToken.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : idToken.find('.', first + 1);
    if (second == std::string::npos) return {};
    const nlohmann::json claims = nlohmann::json::parse(Base64UrlDecode(idToken.substr(first + 1, second - first - 1)),
                                                        nullptr, false);
    if (claims.is_discarded() || !claims.is_object()) return {};
    // Tried in this order; a claim that is missing or isn't a usable address leads on to the next.
    for (const char* name : {"email", "preferred_username", "upn"}) {
        const std::wstring value = WideFromUtf8(StringField(claims, name));
        // 254 characters is the longest address SMTP can carry. A value that OneLine would change
        // is refused rather than repaired.
        if (LooksLikeAddress(value) && value.size() <= 254 && OneLine(value) == value) return value;
    }
    return {};
}

// Sorts a request into not ours, wrong state, error or code. Returning the untouched answer means
// "not ours", for which RunBrowser sends a 404 and goes on waiting.
RedirectAnswer ReadRedirect(const std::string& requestLine, const std::string& state) {
    RedirectAnswer answer;
    const size_t space = requestLine.find(' ');
    const size_t end = space == std::string::npos ? std::string::npos : requestLine.find(' ', space + 1);
    if (requestLine.compare(0, 4, "GET ") != 0 || end == std::string::npos) return answer;
    // In "GET /?code=x&state=y HTTP/1.1" the blanks are at 3 and 20, which gives the 16 characters
    // "/?code=x&state=y". A line without the second blank was cut off and is refused above, so
    // half a code is never used.
    const std::string target = requestLine.substr(space + 1, end - space - 1);
    const size_t question = target.find('?');
    // Only the path "/" is the redirect address; without a '?' the whole target is compared.
    if (target.substr(0, question) != "/") return answer;
    const auto fields = QueryFields(question == std::string::npos ? std::string() : target.substr(question + 1));
    auto field = [&](const char* name) {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    // Set to the refusal first, so that leaving early at the state check can't look like success.
    answer.httpStatus = 400;
    answer.kind = RedirectAnswer::WrongState;
    // The state proves that the answer comes from the sign-in this flow started.
    if (state.empty() || field("state") != state) return answer;
    answer.httpStatus = 200;
    // An error is looked at before a code, so an answer with both ends the sign-in.
    if (!field("error").empty()) {
        answer.kind = RedirectAnswer::Error;
        answer.error = field("error");
        answer.description = field("error_description");
    } else if (!field("code").empty()) {
        answer.kind = RedirectAnswer::Code;
        answer.code = field("code");
    } else {
        // The state fits but there is neither an error nor a code: handled like a wrong state, so
        // the wait goes on.
        answer.kind = RedirectAnswer::WrongState;
        answer.httpStatus = 400;
    }
    return answer;
}

}  // namespace kestrova
