// The last fax's failure as its facts, in a small file beside the mail log, for the settings window:
// the log's lines are for people and may be rotated or removed; this record is for the window, which
// words the facts in its own words. One "name=value" line per fact, UTF-8, every value one line.
#include "mail.h"

#include "handles.h"
#include "line_filter.h"
#include "text.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace kestrova {

namespace {

// The record's first line. The reader takes a file only when this matches exactly, so changing it
// makes existing records read as none.
constexpr const char* kFormat = "kestrova-last-fax 1";

// The filter keeps each value to one line; a line break inside a value would be read back as the
// start of another field.
std::string Line(const std::wstring& text) { return Utf8FromWide(FilterLineText(text)); }
std::string Line(const std::string& text) { return Line(WideFromUtf8(text)); }

const char* SideName(FailedSide side) {
    switch (side) {
    case FailedSide::TokenEndpoint: return "token";
    case FailedSide::Graph: return "graph";
    case FailedSide::Gmail: return "gmail";
    case FailedSide::MailServer: break;
    }
    // The mail server's name, and also what a value outside the enum is written as.
    return "mail";
}

// The inverse of SideName. An unknown or missing name gives MailServer, so the two lists must be
// changed together.
FailedSide SideNamed(const std::string& name) {
    if (name == "token") return FailedSide::TokenEndpoint;
    if (name == "graph") return FailedSide::Graph;
    if (name == "gmail") return FailedSide::Gmail;
    return FailedSide::MailServer;
}

}  // namespace

std::wstring FaxFailureRecordPath(const std::wstring& logPath) { return logPath + L".last-failure"; }

bool WriteFaxFailureRecord(const std::wstring& logPath, const FaxFailureRecord& record) {
    const FailureFacts& f = record.facts;
    char when[32];
    // The reader parses this same layout, for example "2024-03-05 09:07:02", and refuses the
    // record when fewer than six numbers are found.
    std::snprintf(when, sizeof(when), "%04u-%02u-%02u %02u:%02u:%02u", record.when.wYear, record.when.wMonth,
                  record.when.wDay, record.when.wHour, record.when.wMinute, record.when.wSecond);
    // The names are the contract with ReadFaxFailureRecord: a field renamed on one side only is
    // read as empty or 0. Enums other than side go out as their numbers, so reordering their
    // values changes what an existing record means.
    const std::pair<const char*, std::string> fields[] = {
        {"when", when},
        {"description", Line(record.description)},
        {"side", SideName(f.side)},
        {"transfer", std::to_string(static_cast<int>(f.transfer))},
        {"engine", Line(f.engine)},
        {"proxy", Line(f.route.proxy)},
        {"proxy_source", Line(f.route.source)},
        {"proxy_chosen_by", std::to_string(static_cast<int>(f.route.chosenBy))},
        {"proxy_credential", std::to_string(static_cast<int>(f.route.credential))},
        {"proxy_account_withheld", f.route.accountWithheld ? "1" : "0"},
        {"proxy_answer", std::to_string(f.proxyAnswer)},
        {"host", Line(f.host)},
        {"host_port", Line(f.hostPort)},
        {"reply_code", std::to_string(f.replyCode)},
        {"reply", Line(f.reply)},
        {"command", Line(f.command)},
        {"sign_in_refused", f.signInRefused ? "1" : "0"},
        {"token_error", Line(f.tokenError)},
        {"token_description", Line(f.tokenDescription)},
        {"no_sign_in_offered", f.noSignInOffered ? "1" : "0"},
        {"no_xoauth2_offered", f.noXoauth2Offered ? "1" : "0"},
        {"oauth_without_tls", f.oauthWithoutTls ? "1" : "0"},
        {"api", Line(f.api)},
        {"http_status", std::to_string(f.httpStatus)},
        {"api_code", Line(f.apiCode)},
        {"api_reason", Line(f.apiReason)},
        {"api_message", Line(f.apiMessage)},
        {"graph_draft", f.graphDraft ? "1" : "0"},
        {"api_busy", f.apiBusy ? "1" : "0"},
        {"oauth", f.oauth ? "1" : "0"},
        {"starttls", std::to_string(f.startTls)},
        {"port", std::to_string(f.port)},
        {"mail_bytes", std::to_string(f.mailBytes)},
    };
    std::string text = std::string(kFormat) + "\r\n";
    for (const auto& [name, value] : fields) text += std::string(name) + "=" + value + "\r\n";
    // Written whole under another name, then put in place in one step: a reader never sees half.
    const std::wstring path = FaxFailureRecordPath(logPath), written = path + L".new";
    {
        // Opened without sharing, and any leftover from an earlier try is overwritten. The
        // enclosing block closes the handle before the move below, which could not rename the file
        // while it is open like this.
        unique_hfile file(CreateFileW(written.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
        if (!file) return false;
        DWORD done = 0;
        // A short write counts as a failure too, so a truncated record is not put in place.
        if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done != text.size()) {
            // Closed first, since the file cannot be deleted while this unshared handle is open.
            file.reset();
            DeleteFileW(written.c_str());
            return false;
        }
    }
    // When the move fails, only the new file is removed; an earlier record stays under its own
    // name.
    if (!MoveFileExW(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(written.c_str());
        return false;
    }
    return true;
}

// The result is ignored: with no record there, nothing is left to forget.
void ForgetFaxFailureRecord(const std::wstring& logPath) { DeleteFileW(FaxFailureRecordPath(logPath).c_str()); }

// Gives nothing when the file cannot be opened or read, its first line is another one, or its time
// does not parse. Other missing or odd fields do not refuse the record; they fall back to empty, 0
// or the default.
std::optional<FaxFailureRecord> ReadFaxFailureRecord(const std::wstring& logPath) {
    // Sharing delete lets ForgetFaxFailureRecord remove the file while it is being read here.
    unique_hfile file(CreateFileW(FaxFailureRecordPath(logPath).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    // A record is a few KB; anything far larger is not one.
    std::string text(64 * 1024, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) return std::nullopt;
    text.resize(read);
    std::map<std::string, std::string> values;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without its line break runs to the end of the text; start then passes the
        // size and the loop ends.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (first) {
            if (line != kFormat) return std::nullopt;
            first = false;
            continue;
        }
        const size_t equals = line.find('=');
        // Split at the first "=", so a value may hold more of them: "reply=a=b" gives "a=b" for
        // reply. A name that comes twice keeps its last value.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Still true only when the file was empty and no format line was seen.
    if (first) return std::nullopt;
    // Looking up a missing name adds it as an empty string, so an absent field reads as "" here
    // and as 0 through number.
    auto text_ = [&](const char* name) { return values[name]; };
    auto number = [&](const char* name) { return std::atoll(values[name].c_str()); };
    FaxFailureRecord record;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(text_("when").c_str(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6) {
        return std::nullopt;
    }
    record.when.wYear = static_cast<WORD>(year);
    record.when.wMonth = static_cast<WORD>(month);
    record.when.wDay = static_cast<WORD>(day);
    record.when.wHour = static_cast<WORD>(hour);
    record.when.wMinute = static_cast<WORD>(minute);
    record.when.wSecond = static_cast<WORD>(second);
    record.description = WideFromUtf8(text_("description"));
    FailureFacts& f = record.facts;
    f.side = SideNamed(text_("side"));
    const long long transfer = number("transfer");
    // Checked before the cast, so a number outside the enum leaves the default in place. Other
    // must stay the last value: one added after it would be dropped here until this bound is
    // moved.
    if (transfer > 0 && transfer <= static_cast<long long>(TransferFailure::Other)) {
        f.transfer = static_cast<TransferFailure>(transfer);
    }
    f.engine = text_("engine");
    f.route.proxy = text_("proxy");
    f.route.source = text_("proxy_source");
    const long long chosenBy = number("proxy_chosen_by");
    // The same check, with Wpad as the last value accepted.
    if (chosenBy > 0 && chosenBy <= static_cast<long long>(ProxyChosenBy::Wpad)) {
        f.route.chosenBy = static_cast<ProxyChosenBy>(chosenBy);
    }
    const long long credential = number("proxy_credential");
    // Here NamedAccount is the upper bound.
    if (credential > 0 && credential <= static_cast<long long>(ProxyCredential::NamedAccount)) {
        f.route.credential = static_cast<ProxyCredential>(credential);
    }
    // Flags are true only for 1, as the writer puts it; a missing line gives false.
    f.route.accountWithheld = number("proxy_account_withheld") == 1;
    // Plain numbers are taken without a range check, and 0 may mean either a written 0 or a
    // missing line.
    f.proxyAnswer = static_cast<long>(number("proxy_answer"));
    f.host = text_("host");
    f.hostPort = text_("host_port");
    f.replyCode = static_cast<int>(number("reply_code"));
    f.reply = text_("reply");
    f.command = text_("command");
    f.signInRefused = number("sign_in_refused") == 1;
    f.tokenError = text_("token_error");
    f.tokenDescription = text_("token_description");
    f.noSignInOffered = number("no_sign_in_offered") == 1;
    f.noXoauth2Offered = number("no_xoauth2_offered") == 1;
    f.oauthWithoutTls = number("oauth_without_tls") == 1;
    f.api = text_("api");
    f.httpStatus = static_cast<long>(number("http_status"));
    f.apiCode = text_("api_code");
    f.apiReason = text_("api_reason");
    f.apiMessage = text_("api_message");
    f.graphDraft = number("graph_draft") == 1;
    f.apiBusy = number("api_busy") == 1;
    f.oauth = number("oauth") == 1;
    // Kept as a number, not compared with 1 like the flags above, so that its other values survive
    // the round trip.
    f.startTls = static_cast<long>(number("starttls"));
    f.port = static_cast<long>(number("port"));
    // Parsed as a signed 64-bit number, then stored in the unsigned field.
    f.mailBytes = static_cast<std::uint64_t>(number("mail_bytes"));
    return record;
}

}  // namespace kestrova
