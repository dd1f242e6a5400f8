// The HTTPS requests of the mail APIs (Microsoft Graph, the Gmail API), described for the transfer
// under the mail layer's limits (mail_limits.h: time to connect, time without progress, time and
// size of the answer), and the waits a busy API asks for (429 or 503 with Retry-After), within one
// minute in all for one send.
#pragma once

#include <windows.h>

#include "transfer.h"
#include "wiped_text.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kestrova {

// All the waits of one send, from its first request on: a wait that would pass this fails at once.
inline constexpr long long kApiWaitSeconds = 60;

// A request's body, read while it goes out (never whole in memory).
using ApiBody = Upload;

struct ApiRequest {
    const char* method = "POST";  // POST, PUT or DELETE
    std::string url;
    std::vector<std::string> headers;  // "Content-Type: text/plain"
    std::string bearer;                // the access token for Authorization; empty: none goes
    const ApiBody* body = nullptr;     // none: an empty body
    bool waitWhenBusy = true;          // false: a 429 or 503 ends the request at once
};

struct ApiAnswer {
    bool answered = false;  // an HTTP answer came; status, body and retryAfter hold it
    long status = 0;
    std::string body;  // at most kMaxReplyBytes; may repeat a secret (withhold it before it is shown)
    std::string retryAfter;
    // Why there is no answer, in our words and the engine's; empty when there is one.
    std::string problem;
    TransferFacts transfer;  // what ended the request without an answer, and libcurl's words
    bool bodyFailed = false;  // the body's source could not be read
    std::string proxyAdvice;  // for a proxy that refused: the line for the office's IT
    // A busy answer asked for a wait that would pass the minute: the seconds it asked for; else -1.
    long long refusedWait = -1;

    ApiAnswer() = default;
    ApiAnswer(const ApiAnswer&) = default;
    ApiAnswer(ApiAnswer&&) = default;
    ApiAnswer& operator=(const ApiAnswer&) = default;
    ApiAnswer& operator=(ApiAnswer&&) = default;
    ~ApiAnswer() { Wipe(body); }
};

// The requests of one send to one API.
class ApiSession {
public:
    // transfer: the attempt's (its proxy, ssl_ca_file, and its stop signal, which ends a wait for a
    // busy API and a request under way soon after it is set); name: the API as its problems name it
    // ("Microsoft Graph").
    ApiSession(TransferSession& transfer, std::string name);

    // The access token was asked for the API at this address (mail_api_url, or the provider's own):
    // a request that carries it goes only to the address's origin. Until this is set, none goes.
    void BindTokenTo(const std::string& apiUrl);

    // One request. A 429 or 503 with Retry-After is waited for and sent again while the send's
    // minute lasts (unless waitWhenBusy is false); the answer that ends it is returned. A request
    // with the token to another origin than the bound one is not made.
    ApiAnswer Send(const ApiRequest& request);

private:
    TransferSession& transfer_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

// Retry-After (RFC 9110): delay-seconds, or an HTTP date; the seconds from now (seconds since 1970,
// UTC, in 64 bits on both builds) to wait (0 for a time gone by), or -1 for a value that is neither.
long long RetryAfterSeconds(const std::string& value, long long now);

// text as one path segment: every byte but the unreserved ones (RFC 3986) and "@" percent-encoded,
// so that outside text (a mailbox, a message's id) can add no segment, query or fragment. Text that
// is empty, "." or ".." would still be no segment of its own: the callers refuse it.
std::string PathSegment(const std::string& text);

}  // namespace kestrova
