#include "last_fax.h"

#include "handles.h"
#include "settings_form.h"
#include "text.h"

#include <cstdlib>

namespace kestrova {

namespace {

// A log line is "Sun Mar  7 09:05:02 2021 : message".
constexpr size_t kStampLength = 24;
constexpr const char* kStampEnd = " : ";

struct LogLine {
    std::string stamp, message;
};

std::vector<LogLine> LogLines(const std::string& text) {
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.size() >= kStampLength + 3 && line.compare(kStampLength, 3, kStampEnd) == 0) {
            lines.push_back({line.substr(0, kStampLength), line.substr(kStampLength + 3)});
        }
        start = end + 2;
    }
    return lines;
}

// The log's stamp in the user's own date and time format (the short date, the time without
// seconds), as the clock in the taskbar shows them; the stamp as written when it is no date.
std::wstring WhenOf(const std::string& stamp) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME time{};
    for (WORD month = 0; month < 12; ++month) {
        if (stamp.compare(4, 3, kMonths[month]) == 0) time.wMonth = static_cast<WORD>(month + 1);
    }
    time.wDay = static_cast<WORD>(std::atoi(stamp.substr(8, 2).c_str()));
    time.wHour = static_cast<WORD>(std::atoi(stamp.substr(11, 2).c_str()));
    time.wMinute = static_cast<WORD>(std::atoi(stamp.substr(14, 2).c_str()));
    time.wSecond = static_cast<WORD>(std::atoi(stamp.substr(17, 2).c_str()));
    time.wYear = static_cast<WORD>(std::atoi(stamp.substr(20, 4).c_str()));
    wchar_t date[100] = {}, clock[100] = {};
    if (time.wMonth == 0 ||
        !GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 100, nullptr) ||
        !GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, 100)) {
        return WideFromAnsi(stamp);
    }
    return std::wstring(date) + L" at " + clock;
}

}  // namespace

std::optional<LastFailedFax> LastFailedFaxIn(const std::string& logEnd) {
    const std::vector<LogLine> lines = LogLines(logEnd);
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].message == "Email - Sent Successfully.") return std::nullopt;
        if (lines[i].message != "failed to send email with the following error:") continue;
        LastFailedFax fax;
        fax.when = WhenOf(lines[i].stamp);
        if (i + 1 < lines.size()) fax.description = WideFromAnsi(lines[i + 1].message);
        if (i + 2 < lines.size() && lines[i + 2].message.rfind("what to do:", 0) == 0) {
            fax.advice = WideFromAnsi(lines[i + 2].message);
        }
        return fax;
    }
    return std::nullopt;
}

std::optional<LastFailedFax> ReadLastFailedFax(const std::wstring& logPath) {
    unique_hfile file(CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
    constexpr LONGLONG kEnd = 64 * 1024;
    LARGE_INTEGER from{};
    from.QuadPart = size.QuadPart > kEnd ? size.QuadPart - kEnd : 0;
    if (!SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN)) return std::nullopt;
    std::string bytes(static_cast<size_t>(size.QuadPart - from.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(read);
    return LastFailedFaxIn(bytes);
}

std::vector<std::wstring> LastFailedFaxLines(const LastFailedFax& fax) {
    std::vector<std::wstring> lines{L"The last fax, on " + fax.when + L", was not sent: " +
                                    (fax.description.empty() ? std::wstring(L"the mail log gives no reason") : InWindowWords(fax.description))};
    if (!fax.advice.empty()) lines.push_back(InWindowWords(fax.advice));
    return lines;
}

}  // namespace kestrova
