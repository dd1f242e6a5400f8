#include "api_request.h"

#include "curl_handles.h"
#include "mail_limits.h"
#include "mime_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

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
