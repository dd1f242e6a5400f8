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

std::wstring WhenOf(const std::string& stamp, const SYSTEMTIME& today) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string time = stamp.substr(11, 5);
    const std::string month = stamp.substr(4, 3);
    const int day = std::atoi(stamp.substr(8, 2).c_str());
    const int year = std::atoi(stamp.substr(20, 4).c_str());
    const bool isToday = today.wMonth >= 1 && today.wMonth <= 12 && month == kMonths[today.wMonth - 1] &&
                         day == today.wDay && year == today.wYear;
    if (isToday) return WideFromAnsi(time);
    return WideFromAnsi(time + " on " + stamp.substr(0, 8) + std::to_string(day) + " " + std::to_string(year));
}

}  // namespace

std::optional<LastFailedFax> LastFailedFaxIn(const std::string& logEnd, const SYSTEMTIME& today) {
    const std::vector<LogLine> lines = LogLines(logEnd);
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].message == "Email - Sent Successfully.") return std::nullopt;
        if (lines[i].message != "failed to send email with the following error:") continue;
        LastFailedFax fax;
        fax.when = WhenOf(lines[i].stamp, today);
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
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LastFailedFaxIn(bytes, now);
}

std::vector<std::wstring> LastFailedFaxLines(const LastFailedFax& fax) {
    std::vector<std::wstring> lines{L"The last fax, at " + fax.when + L", was not sent: " +
                                    (fax.description.empty() ? std::wstring(L"the mail log gives no reason") : InWindowWords(fax.description))};
    if (!fax.advice.empty()) lines.push_back(InWindowWords(fax.advice));
    return lines;
}

}  // namespace kestrova
