#include "api_request.h"

#include "curl_handles.h"
#include "mail_limits.h"
#include "mime_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestrova {

namespace {

constexpr const char* kStoppedProblem = "The attempt was stopped.";

ApiAnswer ExchangeOnce(TransferSession& transfer, const ApiRequest& request, const std::string& name) {
    TransferRequest described;
    described.url = request.url;
    described.method = request.method;
    described.headers = request.headers;
    described.headers.push_back("Accept: application/json");
    if (!request.bearer.empty()) {
        described.authorization = "Bearer " + request.bearer;
        described.credential = Credential::AccessToken;
    }
    described.upload = request.body;
    described.connectSeconds = kConnectTimeoutSeconds;
    // Nothing going up or coming back for this long, while the body goes or the answer is awaited.
    described.stalledSeconds = std::max(kReplyTimeoutSeconds, kStalledUploadSeconds);
    described.answerCap = kMaxReplyBytes;
    described.answerSeconds = kMaxReplySeconds;
    described.keepHeaders = {"retry-after"};
    TransferAnswer answer = transfer.Perform(described);
    Wipe(described.authorization);

    ApiAnswer result;
    const TransferFacts& facts = answer.facts;
    if (answer.answered) {
        result.answered = true;
        result.status = answer.status;
        result.body = std::move(answer.body);
        auto retryAfter = answer.headers.find("retry-after");
        if (retryAfter != answer.headers.end()) result.retryAfter = retryAfter->second;
        return result;
    }
    if (facts.failure == TransferFailure::UploadFailed) {
        result.bodyFailed = true;
        return result;
    }
    result.problem = TransferProblem(facts, name);
    result.proxyAdvice = ProxyAdvice(facts);
    // What the watch and the caps ended is told by the problem alone.
    const bool watched = facts.failure == TransferFailure::Stopped || facts.failure == TransferFailure::AnswerTooLarge ||
                         facts.failure == TransferFailure::AnswerTooSlow;
    if (!watched) result.transfer = facts;
    return result;
}

}  // namespace

ApiSession::ApiSession(TransferSession& transfer, std::string name)
    : transfer_(transfer), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

void ApiSession::BindTokenTo(const std::string& apiUrl) { transfer_.Bind(Credential::AccessToken, apiUrl); }

ApiAnswer ApiSession::Send(const ApiRequest& request) {
    if (!request.bearer.empty() && !transfer_.MayCarry(Credential::AccessToken, request.url)) {
        ApiAnswer refused;
        refused.problem = "The access token goes only to the mail API it was asked for (" +
                          transfer_.OriginOf(Credential::AccessToken) + "); a request to another address was not made.";
        return refused;
    }
    const CancelSignal* stop_ = transfer_.Stop();
    for (;;) {
        ApiAnswer answer = ExchangeOnce(transfer_, request, name_);
        if (!answer.answered || (answer.status != 429 && answer.status != 503) || !request.waitWhenBusy) return answer;
        const long long wait = RetryAfterSeconds(answer.retryAfter, std::time(nullptr));
        if (wait < 0) return answer;  // busy, and no word of when to come back
        // At least a second: an API that says "now" over and over is not asked as fast as it answers.
        const long long seconds = std::max(wait, 1LL);
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
        if (waited.count() + seconds > kApiWaitSeconds) {
            answer.refusedWait = wait;
            return answer;
        }
        const DWORD ms = static_cast<DWORD>(seconds * 1000);
        if (stop_ ? stop_->WaitFor(ms) : (Sleep(ms), false)) {
            ApiAnswer stopped;
            stopped.problem = kStoppedProblem;
            return stopped;
        }
        if (request.body && !request.body->rewind()) {
            ApiAnswer failed;
            failed.bodyFailed = true;
            return failed;
        }
    }
}

long long RetryAfterSeconds(const std::string& value, std::time_t now) {
    if (value.empty()) return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything beyond a day is as good as never within the minute.
        return value.size() > 6 ? 86400 : std::min(std::atoll(value.c_str()), 86400LL);
    }
    // An HTTP date (IMF-fixdate, or the obsolete forms RFC 9110 still asks recipients to read).
    const std::time_t at = curl_getdate(value.c_str(), nullptr);
    if (at == -1) return -1;
    return at <= now ? 0 : std::min<long long>(at - now, 86400);
}

std::string PathSegment(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || (c != 0 && std::strchr("-._~@", c))) {
            out += static_cast<char>(c);
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

}  // namespace kestrova
