#include "transfer.h"

#include "curl_handles.h"
#include "text.h"
#include "wiped_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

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

// The way to the server: none (the environment's proxy variables are overruled too), or the
// proxy with a tunnel through its CONNECT for every protocol, and the sign-in the decision allows
// it: Basic (or what the proxy offers beyond it) with proxy_user for the proxy the value names, the
// current Windows sign-in through SSPI (Negotiate, NTLM) for a proxy the office configured by name,
// nothing for one an automatic configuration chose.
CURLcode SetProxy(CURL* curl, const ProxyRoute& route, const ProxySetting& proxy) {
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
    return set;
}

bool StartsWithIgnoringCase(const std::string& text, const char* start) {
    const size_t n = std::strlen(start);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(start[i]))) {
            return false;
        }
    }
    return true;
}

// One perform: what libcurl's callbacks learn while it runs, each bounded, and what the watch or a
// cap ended.
struct Run {
    const TransferRequest& request;
    const CancelSignal* stop;
    TransferAnswer& answer;
    TransferFailure ended = TransferFailure::None;
    // The answer that counts (HTTPS: from the final status line on; SMTP: the reply being received).
    bool begun = false;
    std::chrono::steady_clock::time_point start;
    size_t bytes = 0;
    bool final = false;  // HTTPS: the answer that counts has begun (not a 100 Continue)

    Run(const TransferRequest& r, const CancelSignal* s, TransferAnswer& a) : request(r), stop(s), answer(a) {}

    bool Take(size_t n) {
        bytes += n;
        if (request.answerCap > 0 && bytes > request.answerCap) {
            ended = TransferFailure::AnswerTooLarge;
            return false;
        }
        return true;
    }

    void Begin() {
        begun = true;
        start = std::chrono::steady_clock::now();
        bytes = 0;
    }

    bool HttpHeader(const std::string& line) {
        if (line.compare(0, 5, "HTTP/") == 0) {
            const size_t space = line.find(' ');
            answer.status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
            // A 1xx answer (100 Continue) comes before the body goes; the one that counts follows it.
            if (answer.status >= 200 && !final) {
                final = true;
                Begin();
            }
            answer.headers.clear();
        }
        if (!final) return true;
        if (!Take(line.size())) return false;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return true;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(request.keepHeaders.begin(), request.keepHeaders.end(), name) == request.keepHeaders.end()) {
            return true;
        }
        const size_t first = line.find_first_not_of(" \t", colon + 1);
        const size_t last = line.find_last_not_of(" \t\r\n");
        answer.headers[name] = first == std::string::npos || last < first ? std::string() : line.substr(first, last - first + 1);
        return true;
    }

    bool MailLine(const char* data, size_t n) {
        if (!begun) Begin();
        if (!Take(n)) return false;
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const bool last = line.size() < 4 || line[3] != '-';
        if (request.listener && !request.listener->Line(line)) {
            ended = TransferFailure::ListenerEnded;
            return false;
        }
        if (last) begun = false;
        return true;
    }

    // One header line of an answer (the status line among them), or one line of an SMTP reply.
    // Returning anything but the line's size ends the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Run*>(arg);
        const size_t n = size * count;
        try {
            if (self->request.protocol == TransferProtocol::Mail) return self->MailLine(data, n) ? n : 0;
            return self->HttpHeader(std::string(data, n)) ? n : 0;
        } catch (...) {
            return 0;  // nothing may unwind through libcurl
        }
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Run*>(arg);
        const size_t n = size * count;
        if (!self->Take(n)) return 0;
        try {
            self->answer.body.append(data, n);
        } catch (...) {
            return 0;
        }
        return n;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Run*>(arg);
        try {
            const size_t n = self->request.upload->read(buffer, size * count);
            if (n != kUploadReadFailed) return n;
        } catch (...) {
        }
        self->ended = TransferFailure::UploadFailed;
        return CURL_READFUNC_ABORT;
    }

    static int OnSeek(void* arg, curl_off_t offset, int origin) {
        auto* self = static_cast<Run*>(arg);
        if (origin != SEEK_SET || offset != 0 || !self->request.upload->rewind) return CURL_SEEKFUNC_CANTSEEK;
        try {
            return self->request.upload->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
        } catch (...) {
            return CURL_SEEKFUNC_FAIL;
        }
    }

    // What we sent of the SMTP dialogue, for the listener to learn the command in flight.
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
        if (type != CURLINFO_HEADER_OUT) return 0;
        auto* self = static_cast<Run*>(arg);
        try {
            if (self->request.listener) self->request.listener->Sent(data, size);
        } catch (...) {
        }
        return 0;
    }

    // The watch: libcurl calls it at least once a second, also while nothing moves. The stop signal
    // ends the transfer, and so does an answer that has begun but not ended within its time.
    static int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Run*>(arg);
        if (self->stop && self->stop->IsSet()) {
            self->ended = TransferFailure::Stopped;
            return 1;
        }
        if (self->begun && self->request.answerSeconds > 0 &&
            std::chrono::steady_clock::now() - self->start > std::chrono::seconds(self->request.answerSeconds)) {
            self->ended = TransferFailure::AnswerTooSlow;
            return 1;
        }
        return 0;
    }
};

TransferFacts SortCode(CURLcode code, const char* errorText);
void SortOnTheWay(CURL* curl, CURLcode code, const char* errorText, TransferFacts& facts);

}  // namespace

TransferAnswer::~TransferAnswer() { Wipe(body); }

TransferSession::TransferSession(ProxySetting proxy, std::string caFileUtf8, const CancelSignal* stop)
    : proxy_(std::move(proxy)), caFile_(std::move(caFileUtf8)), stop_(stop) {
    // The system may give another way now than at the last attempt.
    ForgetProxyDecisions();
}

TransferSession::~TransferSession() { Wipe(proxy_.password); }

const ProxyRoute& TransferSession::DecideNow(const std::string& url) {
    auto decided = routes_.find(url);
    if (decided == routes_.end()) decided = routes_.emplace(url, DecideProxy(proxy_, url)).first;
    return decided->second;
}

void TransferSession::Bind(Credential credential, const std::string& url) { origins_[credential] = kestrova::OriginOf(url); }

std::string TransferSession::OriginOf(Credential credential) const {
    auto bound = origins_.find(credential);
    return bound == origins_.end() ? std::string() : bound->second;
}

bool TransferSession::MayCarry(Credential credential, const std::string& url) const {
    return credential == Credential::None || MayCarryCredential(url, OriginOf(credential));
}

TransferAnswer TransferSession::Perform(const TransferRequest& request) {
    TransferAnswer answer;
    TransferFacts& facts = answer.facts;
    facts.mail = request.protocol == TransferProtocol::Mail;
    if (!MayCarry(request.credential, request.url)) {
        facts.failure = TransferFailure::CredentialWithheld;
        return answer;
    }
    if (Stopped()) {
        facts.failure = TransferFailure::Stopped;
        return answer;
    }
    unique_curl easy(curl_easy_init());
    if (!easy) {
        facts.failure = TransferFailure::SetUpFailed;
        facts.engine = "no handle";
        return answer;
    }
    CURL* curl = easy.get();
    Run run(request, stop_, answer);
    char errorText[CURL_ERROR_SIZE] = "";

    unique_curl_slist headers;
    for (const std::string& header : request.headers) {
        if (!Append(headers, header)) throw std::bad_alloc();
    }
    if (!request.authorization.empty()) {
        std::string header = "Authorization: " + request.authorization;
        const bool appended = Append(headers, header);
        Wipe(header);
        if (!appended) throw std::bad_alloc();
    }
    unique_curl_slist recipients;
    if (request.mail) {
        for (const std::string& to : request.mail->recipients) {
            if (!Append(recipients, to)) throw std::bad_alloc();
        }
    }

    CURLcode set = CURLE_OK;
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
    };
    opt(CURLOPT_ERRORBUFFER, errorText);
    opt(CURLOPT_URL, request.url.c_str());
    opt(CURLOPT_PROTOCOLS_STR, request.protocol == TransferProtocol::Https ? "https" : "smtp,smtps");
    // A credential goes nowhere but to the address it was sent to.
    opt(CURLOPT_FOLLOWLOCATION, 0L);
    opt(CURLOPT_NOSIGNAL, 1L);
    opt(CURLOPT_CONNECTTIMEOUT, request.connectSeconds);
    if (request.totalSeconds > 0) opt(CURLOPT_TIMEOUT, request.totalSeconds);
    if (request.stalledSeconds > 0) {
        opt(CURLOPT_LOW_SPEED_LIMIT, 1L);
        opt(CURLOPT_LOW_SPEED_TIME, request.stalledSeconds);
    }
    if (set == CURLE_OK) set = SetCertificateChecks(curl, caFile_);
    facts.route = DecideNow(request.url);
    lastRoute_ = facts.route;
    if (!facts.route.problem.empty()) {
        // No way was decided: the request is not made, and says why.
        const ProxyRoute route = facts.route;
        facts = SortCode(CURLE_COULDNT_RESOLVE_PROXY, CutForLine(route.problem, CURL_ERROR_SIZE - 1).c_str());
        facts.route = route;
        facts.mail = request.protocol == TransferProtocol::Mail;
        return answer;
    }
    if (set == CURLE_OK) set = SetProxy(curl, facts.route, proxy_);
    opt(CURLOPT_HEADERFUNCTION, &Run::OnHeader);
    opt(CURLOPT_HEADERDATA, &run);
    opt(CURLOPT_WRITEFUNCTION, &Run::OnBody);
    opt(CURLOPT_WRITEDATA, &run);
    opt(CURLOPT_XFERINFOFUNCTION, &Run::OnProgress);
    opt(CURLOPT_XFERINFODATA, &run);
    opt(CURLOPT_NOPROGRESS, 0L);
    if (request.upload) {
        opt(CURLOPT_READFUNCTION, &Run::OnRead);
        opt(CURLOPT_READDATA, &run);
        opt(CURLOPT_SEEKFUNCTION, &Run::OnSeek);
        opt(CURLOPT_SEEKDATA, &run);
    }
    if (request.protocol == TransferProtocol::Mail && request.mail) {
        const MailEnvelope& mail = *request.mail;
        opt(CURLOPT_SERVER_RESPONSE_TIMEOUT, mail.replySeconds);
        // TLS asked for is TLS required: a server that does not offer STARTTLS fails the send
        // before the log-in or the mail could go out in the clear.
        opt(CURLOPT_USE_SSL, static_cast<long>(mail.tlsRequired ? CURLUSESSL_ALL : CURLUSESSL_NONE));
        if (!mail.bearer.empty()) {
            // XOAUTH2, which both Microsoft 365 and Google take, also where OAUTHBEARER is offered.
            opt(CURLOPT_USERNAME, mail.user.c_str());
            opt(CURLOPT_XOAUTH2_BEARER, mail.bearer.c_str());
            opt(CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
        } else {
            if (!mail.user.empty()) opt(CURLOPT_USERNAME, mail.user.c_str());
            if (mail.withPassword) opt(CURLOPT_PASSWORD, mail.password.c_str());
        }
        opt(CURLOPT_MAIL_FROM, mail.from.c_str());
        opt(CURLOPT_MAIL_RCPT, recipients.get());
        // The mail as the client wrote it, of the size MAIL FROM announces with SIZE=.
        opt(CURLOPT_UPLOAD, 1L);
        opt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload ? request.upload->size : 0));
        opt(CURLOPT_DEBUGFUNCTION, &Run::OnDebug);
        opt(CURLOPT_DEBUGDATA, &run);
        opt(CURLOPT_VERBOSE, 1L);
    } else {
        const std::string method = request.method;
        if (method == "PUT") {
            opt(CURLOPT_UPLOAD, 1L);
            opt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload ? request.upload->size : 0));
        } else if (method == "DELETE") {
            opt(CURLOPT_CUSTOMREQUEST, "DELETE");
        } else if (method == "POST") {
            opt(CURLOPT_POST, 1L);
            if (request.form) {
                opt(CURLOPT_POSTFIELDS, request.form->c_str());
                opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.form->size()));
            } else if (request.upload) {
                opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.upload->size));
            } else {
                opt(CURLOPT_POSTFIELDS, "");
                opt(CURLOPT_POSTFIELDSIZE, 0L);
            }
        } else {
            opt(CURLOPT_HTTPGET, 1L);
        }
        opt(CURLOPT_HTTPHEADER, headers.get());
    }
    if (set != CURLE_OK) {
        facts.failure = TransferFailure::SetUpFailed;
        facts.code = set;
        facts.engine = curl_easy_strerror(set);
        return answer;
    }

    const CURLcode code = curl_easy_perform(curl);
    const ProxyRoute route = facts.route;
    const bool mail = facts.mail;
    facts = SortCode(code, errorText);
    facts.route = route;
    facts.mail = mail;
    SortOnTheWay(curl, code, errorText, facts);
    if (code != CURLE_OK && run.ended != TransferFailure::None) {
        facts.failure = run.ended;
        if (run.ended == TransferFailure::AnswerTooLarge) facts.limit = request.answerCap;
        if (run.ended == TransferFailure::AnswerTooSlow) facts.limit = static_cast<unsigned long long>(request.answerSeconds);
    }
    if (code == CURLE_OK) {
        answer.answered = true;
        if (request.protocol == TransferProtocol::Https && !run.final) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
        }
    }
    return answer;
}

namespace {

bool HasAny(const std::string& text, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

TransferFacts SortCode(CURLcode code, const char* errorText) {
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
    case CURLE_LOGIN_DENIED: facts.failure = TransferFailure::SignInRefused; break;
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

// An IPv4 address, or an IPv6 one (libcurl gives it in brackets).
bool IsAddress(const std::string& host) {
    if (host.size() > 2 && host.front() == '[') return true;
    if (host.empty()) return false;
    for (char c : host) {
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// What the handle tells of the server and of the proxy on the way.
void SortOnTheWay(CURL* curl, CURLcode code, const char* errorText, TransferFacts& facts) {
    if (code == CURLE_OK) return;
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
    if (facts.route.proxy.empty()) return;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &facts.proxyAnswer);
    if (facts.proxyAnswer == 407) {
        facts.failure = TransferFailure::ProxySignInRefused;
    } else if (facts.proxyAnswer >= 300) {
        facts.failure = TransferFailure::ProxyRefusedTunnel;
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_COULDNT_CONNECT && facts.proxyAnswer == 0)) {
        // With a proxy on the way, the one connection we make ourselves is the one to the proxy.
        facts.failure = TransferFailure::ProxyUnreachable;
    }
}

}  // namespace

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

bool IsHttpsAddress(const std::string& address) {
    constexpr size_t kScheme = 8;  // "https://"
    if (address.size() <= kScheme || !StartsWithIgnoringCase(address, "https://")) return false;
    // A host must follow: not a path, a query, a port or a user at once.
    const char first = address[kScheme];
    return std::strchr("/?#:@", first) == nullptr && static_cast<unsigned char>(first) > ' ';
}

bool IsHttpsAddress(const std::wstring& address) { return IsHttpsAddress(Utf8FromWide(address)); }

std::string UrlEncoded(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) throw std::bad_alloc();
    std::string result = escaped;
    SecureZeroMemory(escaped, result.size());
    curl_free(escaped);
    return result;
}

std::string TransferProblem(const TransferFacts& facts, const std::string& name) {
    const std::string& engine = facts.engine;
    switch (facts.failure) {
    case TransferFailure::None: return {};
    case TransferFailure::Stopped: return "The attempt was stopped.";
    case TransferFailure::TimedOut: return name + " did not answer in time: " + engine;
    case TransferFailure::CertificateNotTrusted:
    case TransferFailure::CertificateForAnotherName:
    case TransferFailure::CertificateExpired:
    case TransferFailure::CertificateRevoked: return name + "'s certificate could not be verified: " + engine;
    case TransferFailure::AnswerTooLarge:
        return name + " sent " + (facts.mail ? "a reply" : "an answer") + " far longer than any real one (past " +
               std::to_string(facts.limit / 1024) + " KB); the connection was ended.";
    case TransferFailure::AnswerTooSlow:
        return name + " kept " + (facts.mail ? "one reply" : "its answer") + " going for more than " +
               std::to_string(facts.limit) + " s; the connection was ended.";
    case TransferFailure::ConnectionBroken: return name + "'s answer could not be read: " + engine;
    case TransferFailure::ProxyUnreachable:
    case TransferFailure::ProxySignInRefused:
    case TransferFailure::ProxyRefusedTunnel: return name + " could not be reached: " + ProxyProblem(facts) + ".";
    case TransferFailure::UploadFailed: return "What was to go to " + name + " could not be read while it went out.";
    case TransferFailure::ListenerEnded: return name + "'s dialogue was ended.";
    case TransferFailure::CredentialWithheld:
        return "A credential goes only to the address it was given for; the request to " + name + " was not made.";
    case TransferFailure::SetUpFailed: return "The mail engine could not start the request: " + engine;
    default: return name + " could not be reached: " + engine;
    }
}

}  // namespace kestrova
