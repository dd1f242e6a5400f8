#include "last_fax.h"

#include "failure_words.h"
#include "line_filter.h"

#include <cstdio>

namespace kestrova {

std::optional<FaxFailureRecord> ReadLastFailedFax(const std::wstring& logPath) { return ReadFaxFailureRecord(logPath); }

std::wstring WhenOf(const SYSTEMTIME& when, const SYSTEMTIME& today) {
    static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    wchar_t time[8];
    std::swprintf(time, 8, L"%02u:%02u", static_cast<unsigned>(when.wHour) % 100, static_cast<unsigned>(when.wMinute) % 100);
    if (when.wYear == today.wYear && when.wMonth == today.wMonth && when.wDay == today.wDay) return time;
    if (when.wMonth < 1 || when.wMonth > 12) return time;
    // The day of the week from the date itself (the record keeps the date alone).
    SYSTEMTIME date{};
    date.wYear = when.wYear;
    date.wMonth = when.wMonth;
    date.wDay = when.wDay;
    FILETIME asFileTime;
    std::wstring day;
    if (SystemTimeToFileTime(&date, &asFileTime) && FileTimeToSystemTime(&asFileTime, &date)) day = kDays[date.wDayOfWeek % 7];
    return std::wstring(time) + L" on " + (day.empty() ? L"" : day + L" ") + kMonths[when.wMonth - 1] + L" " +
           std::to_wstring(when.wDay) + L" " + std::to_wstring(when.wYear);
}

std::vector<std::wstring> LastFailedFaxLines(const FaxFailureRecord& fax, const SYSTEMTIME& today) {
    const std::wstring description =
        fax.description.empty() ? std::wstring(L"the mail job gave no reason") : FilterLineText(fax.description);
    std::vector<std::wstring> lines{L"The last fax, at " + WhenOf(fax.when, today) + L", was not sent: " + description};
    const std::wstring advice = FilterLineText(WindowAdvice(fax.facts));
    if (!advice.empty()) lines.push_back(advice);
    return lines;
}

}  // namespace kestrova
