#include "api_mail.h"

#include "api_answer.h"
#include "line_filter.h"
#include "mail_limits.h"
#include "text.h"
#include "token_client.h"

namespace kestrova {

std::string ApiBaseUrl(const MailServer& server, const wchar_t* ownUrl, std::string& problem) {
    std::string base = Utf8FromWide(server.apiUrl.empty() ? std::wstring(ownUrl) : server.apiUrl);
    bool plain = true;
    for (const unsigned char c : base) plain = plain && c > ' ' && c != 0x7F && c != '?' && c != '#';
    // Nor a user and password before the host, which libcurl would send along.
    const size_t hostEnd = base.find('/', 8);
    plain = plain && base.substr(0, hostEnd).find('@') == std::string::npos;
    if (!IsHttpsAddress(base) || !plain) {
        problem = "The mail API's address (mail_api_url) must be an https:// address with a host, and without a "
                  "user, a query or blanks.";
        return {};
    }
    while (base.back() == '/') base.pop_back();
    return base;
}

std::string CheckApiSend(const AttemptSignIn& signIn, const OutgoingMail& mail, const char* apiName) {
    if (!signIn.UsesOAuth()) {
        return std::string(apiName) +
               " takes only an OAuth sign-in: set auth to 1 and the oauth_ values (oauth_client_id among them).";
    }
    return CheckAddresses(mail);
}

const wchar_t* OwnApiUrl(MailWay way) {
    if (way == MailWay::Graph) return L"https://graph.microsoft.com/v1.0";
    if (way == MailWay::Gmail) return L"https://gmail.googleapis.com";
    return nullptr;  // SMTP, or no way at all
}

std::string FileReadFailure(const std::wstring& path, DWORD error) {
    return "The file " + Utf8FromWide(path) + " could not be read while the mail went out (error " +
           std::to_string(error) + ").";
}

std::string ApiProblem(const AttemptSignIn& signIn, const char* apiName, const std::string& what,
                       const ApiAnswer& answer, const std::string& readFailure, FailureFacts& facts) {
    const std::string name = apiName;
    if (answer.bodyFailed) return readFailure;
    if (!answer.answered) {
        TakeTransferFacts(facts, answer.transfer);
        return answer.problem;
    }
    const ApiError error = ReadApiError(answer.body);
    facts.httpStatus = answer.status;
    facts.apiCode = error.code;
    facts.apiReason = error.reason;
    facts.apiMessage = error.message;
    // The API's own words, on one line and withheld whole when they repeat a secret; cut to their
    // length only after that, so that no cut leaves part of a secret behind.
    std::string words = error.code.empty() ? std::string() : error.code;
    if (!error.reason.empty() && error.reason != error.code) words += " (" + error.reason + ")";
    // Each line's reply frame off before the lines are joined, so a secret split over them is found.
    if (!error.message.empty()) words += (words.empty() ? "" : ": ") + JoinFramedLines(error.message);
    words = JoinLines(words, words.size());
    words = words.empty() ? std::string("it gave no error of its own") : signIn.Withhold(words);
    const std::string status = "HTTP " + std::to_string(answer.status);
    if (answer.refusedWait >= 0) {
        facts.apiBusy = true;
        return name + " is busy (" + status + ": " + words + ") and asked to wait " +
               std::to_string(answer.refusedWait) + " s, which would pass the " + std::to_string(kApiWaitSeconds) +
               " s a send may wait for it in all; " + what + " was not sent.";
    }
    return name + " refused " + what + " (" + status + "): " + words;
}

}  // namespace kestrova
