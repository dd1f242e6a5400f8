#include "api_request.h"

#include "curl_handles.h"
#include "mail_limits.h"
#include "mime_message.h"
#include "transfer.h"
#include "wiped_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace kestrova {

namespace {

constexpr const char* kStoppedProblem = "The attempt was stopped.";

// What one exchange learns while it runs: the answer's status, Retry-After and body, each bounded,
// and what ended it early.
struct Exchange {
    const ApiBody* body = nullptr;
    long status = 0;
    bool final = false;  // the answer that counts has begun (not a 100 Continue)
    std::chrono::steady_clock::time_point answerStart;
    size_t answerBytes = 0;
    std::string answer;
    std::string retryAfter;
    bool tooLarge = false;
    bool tooSlow = false;
    bool bodyFailed = false;
    const CancelSignal* stop = nullptr;
    bool stopped = false;

    static size_t OnRead(char* buffer, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Exchange*>(arg);
        try {
            const size_t n = self->body->read(buffer, size * count);
            if (n != kMimeReadFailed) return n;
        } catch (...) {
        }
        self->bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }

    static int OnSeek(void* arg, curl_off_t offset, int origin) {
        auto* self = static_cast<Exchange*>(arg);
        if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
        try {
            return self->body->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
        } catch (...) {
            return CURL_SEEKFUNC_FAIL;
        }
    }

    // One header line of an answer, the status line among them. Returning anything but the line's
    // size ends the transfer.
    static size_t OnHeader(char* data, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Exchange*>(arg);
        const size_t n = size * count;
        try {
            return self->Header(std::string(data, n)) ? n : 0;
        } catch (...) {
            return 0;
        }
    }

    bool Header(const std::string& line) {
        if (line.compare(0, 5, "HTTP/") == 0) {
            const size_t space = line.find(' ');
            status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
            // A 1xx answer (100 Continue) comes before the body goes; the one that counts follows it.
            if (status >= 200 && !final) {
                final = true;
                answerStart = std::chrono::steady_clock::now();
            }
            retryAfter.clear();
        }
        if (!final) return true;
        answerBytes += line.size();
        if (answerBytes > kMaxReplyBytes) {
            tooLarge = true;
            return false;
        }
        static const char kRetryAfter[] = "retry-after:";
        const size_t name = std::strlen(kRetryAfter);
        if (line.size() > name && std::equal(kRetryAfter, kRetryAfter + name, line.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            std::string value = line.substr(name);
            const size_t first = value.find_first_not_of(" \t");
            const size_t last = value.find_last_not_of(" \t\r\n");
            retryAfter = first == std::string::npos || last < first ? std::string() : value.substr(first, last - first + 1);
        }
        return true;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* arg) {
        auto* self = static_cast<Exchange*>(arg);
        const size_t n = size * count;
        self->answerBytes += n;
        if (self->answerBytes > kMaxReplyBytes) {
            self->tooLarge = true;
            return 0;
        }
        try {
            self->answer.append(data, n);
        } catch (...) {
            return 0;
        }
        return n;
    }

    // Called by libcurl at least once a second: an answer that has begun but not ended within its
    // time ends the transfer.
    static int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Exchange*>(arg);
        if (self->stop && self->stop->IsSet()) {
            self->stopped = true;
            return 1;
        }
        if (self->final &&
            std::chrono::steady_clock::now() - self->answerStart > std::chrono::seconds(kMaxReplySeconds)) {
            self->tooSlow = true;
            return 1;
        }
        return 0;
    }

    ~Exchange() { SecureZeroMemory(answer.data(), answer.size()); }
};

ApiAnswer ExchangeOnce(const ApiRequest& request, const std::string& caFile, const std::string& name,
                       const CancelSignal* stop) {
    ApiAnswer result;
    unique_curl easy(curl_easy_init());
    if (!easy) {
        result.problem = "The mail engine could not start.";
        return result;
    }
    CURL* curl = easy.get();
    unique_curl_slist headers;
    for (const std::string& header : request.headers) {
        if (!Append(headers, header)) throw std::bad_alloc();
    }
    if (!Append(headers, "Accept: application/json")) throw std::bad_alloc();
    if (!request.bearer.empty()) {
        WipedText authorization{"Authorization: Bearer " + request.bearer};
        if (!Append(headers, authorization.text)) throw std::bad_alloc();
    }

    Exchange exchange;
    exchange.stop = stop;
    exchange.body = request.body;
    char errorText[CURL_ERROR_SIZE] = "";
    TransferRules rules;
    rules.connectSeconds = kConnectTimeoutSeconds;
    // Nothing going up or coming back for this long, while the body goes or the answer is awaited.
    rules.stalledSeconds = std::max(kReplyTimeoutSeconds, kStalledUploadSeconds);
    rules.caFileUtf8 = caFile;
    rules.url = request.url;
    ProxyRoute route;
    CURLcode set = ApplyTransferRules(curl, rules, errorText, &route);
    auto opt = [&](CURLoption option, auto value) {
        if (set == CURLE_OK) set = curl_easy_setopt(curl, option, value);
    };
    const std::string method = request.method;
    if (method == "PUT") {
        opt(CURLOPT_UPLOAD, 1L);
        opt(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body ? request.body->size : 0));
    } else if (method == "DELETE") {
        opt(CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        opt(CURLOPT_POST, 1L);
        if (request.body) {
            opt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size));
        } else {
            opt(CURLOPT_POSTFIELDS, "");
            opt(CURLOPT_POSTFIELDSIZE, 0L);
        }
    }
    if (request.body) {
        opt(CURLOPT_READFUNCTION, &Exchange::OnRead);
        opt(CURLOPT_READDATA, &exchange);
        opt(CURLOPT_SEEKFUNCTION, &Exchange::OnSeek);
        opt(CURLOPT_SEEKDATA, &exchange);
    }
    opt(CURLOPT_HTTPHEADER, headers.get());
    opt(CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    opt(CURLOPT_HEADERDATA, &exchange);
    opt(CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
    opt(CURLOPT_WRITEDATA, &exchange);
    if (set == CURLE_OK) set = WatchTransfer(curl, &Exchange::OnProgress, &exchange);
    if (set != CURLE_OK) {
        result.problem = std::string("The mail engine refused a setting: ") + curl_easy_strerror(set);
        return result;
    }

    const TransferFacts facts = SortTransfer(curl, curl_easy_perform(curl), errorText, route);
    const std::string& engine = facts.engine;
    if (facts.failure == TransferFailure::None) {
        result.answered = true;
        result.status = exchange.status;
        result.body = exchange.answer;
        result.retryAfter = exchange.retryAfter;
    } else if (exchange.stopped) {
        result.problem = kStoppedProblem;
    } else if (exchange.bodyFailed) {
        result.bodyFailed = true;
    } else if (exchange.tooLarge) {
        result.problem = name + " sent an answer far longer than any real one (past " +
                         std::to_string(kMaxReplyBytes / 1024) + " KB); the connection was ended.";
    } else if (exchange.tooSlow) {
        result.problem = name + " kept its answer going for more than " + std::to_string(kMaxReplySeconds) +
                         " s; the connection was ended.";
    } else if (facts.failure == TransferFailure::TimedOut) {
        result.problem = name + " did not answer in time: " + engine;
        result.transfer = facts;
    } else if (facts.ProxyRefused()) {
        result.problem = name + " could not be reached: " + ProxyProblem(facts) + ".";
        result.proxyAdvice = ProxyAdvice(facts);
        result.transfer = facts;
    } else if (facts.CertificateRefused()) {
        result.problem = name + "'s certificate could not be verified: " + engine;
        result.transfer = facts;
    } else {
        result.transfer = facts;
        result.problem = name + " could not be reached: " + engine;
    }
    return result;
}

}  // namespace

ApiSession::ApiSession(std::string caFile, std::string name, const CancelSignal* stop)
    : caFile_(std::move(caFile)), name_(std::move(name)), stop_(stop), start_(std::chrono::steady_clock::now()) {}

void ApiSession::BindTokenTo(const std::string& apiUrl) { tokenOrigin_ = OriginOf(apiUrl); }

ApiAnswer ApiSession::Send(const ApiRequest& request) {
    if (!request.bearer.empty() && !MayCarryCredential(request.url, tokenOrigin_)) {
        ApiAnswer refused;
        refused.problem = "The access token goes only to the mail API it was asked for (" + tokenOrigin_ +
                          "); a request to another address was not made.";
        return refused;
    }
    for (;;) {
        ApiAnswer answer = ExchangeOnce(request, caFile_, name_, stop_);
        if (!answer.answered || (answer.status != 429 && answer.status != 503) || !request.waitWhenBusy) return answer;
        const long long wait = RetryAfterSeconds(answer.retryAfter, static_cast<long long>(std::time(nullptr)));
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

namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar, in 64 bits: i686's time_t and mktime
// end in January 2038, and a date past that must read as the same date on both builds.
long long DaysFromCivil(long long year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A number of least to most digits (a day may have one, as asctime pads it with a blank).
bool ReadNumber(const std::string& text, size_t least, size_t most, int& number) {
    if (text.size() < least || text.size() > most) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    number = std::atoi(text.c_str());
    return true;
}

int MonthOf(const std::string& name) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name == kMonths[i]) return i + 1;
    }
    return 0;
}

bool IsDayName(const std::string& name) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i) {
        if (name == kDays[i] || name == kLongDays[i]) return true;
    }
    return false;
}

// An HTTP date in seconds since 1970 (UTC): IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and the
// two obsolete forms RFC 9110 still asks recipients to read, RFC 850's ("Sunday, 06-Nov-94
// 08:49:37 GMT") and asctime's ("Sun Nov  6 08:49:37 1994"); -1 for anything else.
long long HttpDateSeconds(const std::string& value, long long now) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : value + " ") {
        if (c == ' ' || c == ',' || c == '-') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (words.size() < 5 || !IsDayName(words[0])) return -1;
    int day = 0, month = 0, year = 0;
    std::string clock;
    if (MonthOf(words[1]) != 0) {
        // asctime: month, day, time, year.
        if (words.size() != 5) return -1;
        month = MonthOf(words[1]);
        if (!ReadNumber(words[2], 1, 2, day) || !ReadNumber(words[4], 4, 4, year)) return -1;
        clock = words[3];
    } else {
        if (words.size() != 6 || words[5] != "GMT") return -1;
        month = MonthOf(words[2]);
        if (!ReadNumber(words[1], 1, 2, day) || month == 0) return -1;
        if (!ReadNumber(words[3], 4, 4, year)) {
            // RFC 850's two digits: the year with those last digits that is not more than 50 years
            // from now (RFC 9110, 5.6.7).
            if (!ReadNumber(words[3], 2, 2, year)) return -1;
            const long long thisYear = 1970 + (now >= 0 ? now : 0) / 31556952;
            long long full = thisYear - thisYear % 100 + year;
            if (full > thisYear + 50) full -= 100;
            if (full < thisYear - 49) full += 100;
            year = static_cast<int>(full);
        }
        clock = words[4];
    }
    int hour = 0, minute = 0, second = 0;
    if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':' || !ReadNumber(clock.substr(0, 2), 2, 2, hour) ||
        !ReadNumber(clock.substr(3, 2), 2, 2, minute) || !ReadNumber(clock.substr(6, 2), 2, 2, second)) {
        return -1;
    }
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int daysInMonth = kDaysIn[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day < 1 || day > daysInMonth || hour > 23 || minute > 59 || second > 60) return -1;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second;
}

}  // namespace

long long RetryAfterSeconds(const std::string& value, long long now) {
    if (value.empty()) return -1;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything beyond a day is as good as never within the minute.
        return value.size() > 6 ? 86400 : std::min(std::atoll(value.c_str()), 86400LL);
    }
    const long long at = HttpDateSeconds(value, now);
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
