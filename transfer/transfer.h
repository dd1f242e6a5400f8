// The one transfer under every protocol client of the product: the SMTP mail, the mail APIs and
// the OAuth token client each describe their request, and the transfer runs it on libcurl. It
// owns the handle, the perform and the watch (the stop signal, an answer's own time), the caps on
// an answer, and the rules every connection keeps: the protocol pin (https only; smtp or smtps for
// the mail), no redirects, the certificate rules of ssl_ca_file, the time to connect and without
// progress, the proxy, and the one rule that binds a credential to the origin it was given for. A
// transfer that failed is sorted into a fact, with libcurl's own text kept beside it.
#pragma once

#include "background_task.h"
#include "proxy.h"
#include "transfer_failure.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrova {

enum class TransferProtocol { Https, Mail };

// The credentials of an attempt, each bound to the one origin it was given for.
enum class Credential { None, ClientSecret, AccessToken };

// A request's body, read while it goes out (never whole in memory).
inline constexpr size_t kUploadReadFailed = static_cast<size_t>(-1);
struct Upload {
    std::uint64_t size = 0;
    // The next bytes, fewer than asked only at the end; kUploadReadFailed when the source fails.
    std::function<size_t(char* buffer, size_t size)> read;
    // Back to the first byte, for a request that goes again; empty: it cannot.
    std::function<bool()> rewind;
};

// What the SMTP client hears of its dialogue while libcurl's mail transfer runs it.
class MailListener {
public:
    virtual ~MailListener() = default;
    // One line of the server's reply, without its CR LF; false ends the transfer (ListenerEnded).
    virtual bool Line(const std::string& line) = 0;
    // The start of what we sent (a command, or an answer to a challenge): its verb is looked at.
    virtual void Sent(const char* data, size_t size) = 0;
};

// The envelope and the sign-in of the SMTP dialogue. The secrets go to the request's address only.
struct MailEnvelope {
    bool tlsRequired = false;  // CURLUSESSL_ALL: a server that does not offer STARTTLS fails the send
    std::string user;
    std::string password;  // with withPassword
    bool withPassword = false;
    std::string bearer;    // the access token for XOAUTH2
    std::string from;      // "<address>"
    std::vector<std::string> recipients;  // "<address>" each
    long replySeconds = 60;  // the longest wait for any reply
};

struct TransferRequest {
    TransferProtocol protocol = TransferProtocol::Https;
    std::string url;
    const char* method = "GET";  // GET, POST, PUT or DELETE
    std::vector<std::string> headers;  // "Content-Type: text/plain"
    std::string authorization;  // the Authorization header's value ("Bearer ...", "Basic ..."), or empty
    // Which credential of the attempt the request carries: it goes only to that credential's origin.
    Credential credential = Credential::None;
    const std::string* form = nullptr;  // a POST's body in memory
    const Upload* upload = nullptr;     // a POST's or PUT's body read as it goes, or the mail's message
    long connectSeconds = 30;
    long totalSeconds = 0;    // the whole transfer at most; 0: no such limit
    long stalledSeconds = 0;  // nothing going up or coming back for this long ends it; 0: no such limit
    // The answer (HTTP: from the final status line on, headers and body; SMTP: each reply) may grow to
    // answerCap bytes and, once begun, take answerSeconds; 0: no such limit.
    size_t answerCap = 0;
    long answerSeconds = 0;
    std::vector<std::string> keepHeaders;  // the answer's header names to keep, in lower case
    // The mail transfer's own.
    const MailEnvelope* mail = nullptr;
    MailListener* listener = nullptr;
};

struct TransferAnswer {
    bool answered = false;  // HTTPS: an answer came; status, headers and body hold it. Mail: the mail was taken
    long status = 0;
    std::map<std::string, std::string> headers;  // the kept ones, by their lower-case name, value trimmed
    std::string body;  // within the request's cap; may repeat a secret
    TransferFacts facts;  // what ended it without an answer, libcurl's words, and the way it took
    ~TransferAnswer();
};

// What every request of one attempt shares: the way out (the proxy and its sign-in), the file of
// certificate authorities, the stop signal, and the origin each credential was given for. Made by
// the caller for its attempt (the mail job's send, the test mail, a sign-in), so that two attempts
// in one program never see each other's.
class TransferSession {
public:
    // caFileUtf8: a PEM file of authorities instead of the system's store, or empty. stop, when
    // given, ends any transfer of the session within two seconds of being set.
    TransferSession(ProxySetting proxy, std::string caFileUtf8, const CancelSignal* stop = nullptr);
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // The credential was given for the origin of url (OriginOf); until bound, it goes nowhere.
    void Bind(Credential credential, const std::string& url);
    // Whether the credential may go to url.
    bool MayCarry(Credential credential, const std::string& url) const;
    std::string OriginOf(Credential credential) const;

    // The way the session's proxy gives for url, decided now and kept for the session: an attempt
    // asks before it takes any lock (an automatic configuration may take up to
    // kProxyScriptSeconds), and its requests to url meet the same decision. A route with a problem
    // fails the attempt with its advice; such a request is not made (ProxyUndecided).
    const ProxyRoute& DecideNow(const std::string& url);
    // The proxy password of the session, for the attempt's list of the secrets it withholds.
    const std::string& ProxyPassword() const { return proxy_.password; }

    // Runs one request to its end. A request whose credential may not go to its address is not
    // made (CredentialWithheld).
    TransferAnswer Perform(const TransferRequest& request);

    const CancelSignal* Stop() const { return stop_; }
    bool Stopped() const { return stop_ && stop_->IsSet(); }
    const std::string& CaFile() const { return caFile_; }
    // The way the last request took (its proxy, or none).
    const ProxyRoute& LastRoute() const { return lastRoute_; }

private:
    ProxySetting proxy_;
    std::string caFile_;
    const CancelSignal* stop_;
    std::map<Credential, std::string> origins_;
    std::map<std::string, ProxyRoute> routes_;  // DecideNow's, by address
    ProxyRoute lastRoute_;
};

// A failed transfer in our words, for a client's problem: "<name> did not answer in time: ...",
// "<name>'s certificate could not be verified: ...", "<name> could not be reached: ...". name is the
// side as its problems name it ("The OAuth token endpoint", "Microsoft Graph", "The mail server").
std::string TransferProblem(const TransferFacts& facts, const std::string& name);

// text percent-encoded for a form or an address (RFC 3986's unreserved characters stay).
std::string UrlEncoded(const std::string& text);

// For a failure at the proxy: "through the proxy http://host:port (the system's WinHTTP proxy)"
// and the line for the office's IT, "what to do: ...", naming the value or the port to open.
// Empty for any other failure.
std::string ProxyProblem(const TransferFacts& facts);
std::string ProxyAdvice(const TransferFacts& facts);
// "through the proxy http://host:port" for a transfer that took one, else empty: for a result's line.
std::string ThroughProxy(const ProxyRoute& route);

// The origin a credential belongs to (RFC 6454): the address's scheme, host and port (the scheme's
// own when none is written), in lower case, as libcurl itself reads the address it connects to;
// empty when the address is none libcurl would take. A path, a query or a user name makes no other
// origin; another host or port does.
std::string OriginOf(const std::string& url);

// The one rule of every credential (a client secret, an access token, a password): it may go to
// url only when url lies on the origin it was given for (credentialOrigin, as OriginOf gives it).
bool MayCarryCredential(const std::string& url, const std::string& credentialOrigin);

// The one rule for every address a secret, a code or a sign-in goes to (token, device, authorization
// and the mail APIs' addresses): "https://", in any case, and a host after it.
bool IsHttpsAddress(const std::string& address);
bool IsHttpsAddress(const std::wstring& address);

}  // namespace kestrova
