/*
 * Turns the record of a failed fax into lines for the window. The moment is worded first and
 * joined with the filtered reason into one line, and the advice drawn from the record's facts
 * follows when there is any.
 */
#include "last_fax.h"

#include "failure_words.h"
#include "line_filter.h"

#include <cstdio>

namespace kestrova {

std::optional<FaxFailureRecord> ReadLastFailedFax(const std::wstring& logPath) { return ReadFaxFailureRecord(logPath); }

std::wstring WhenOf(const SYSTEMTIME& when) {
    // Only the fields that are shown are copied, so an odd second in the record cannot make the
    // formatting fail.
    SYSTEMTIME time{};
    time.wYear = when.wYear;
    time.wMonth = when.wMonth;
    time.wDay = when.wDay;
    time.wHour = when.wHour;
    time.wMinute = when.wMinute;
    wchar_t date[100] = {}, clock[100] = {};
    if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, date, 100, nullptr) &&
        GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, clock, 100)) {
        return std::wstring(date) + L" at " + clock;
    }
    // A record's moment that is no date: as it was kept.
    wchar_t kept[40];
    // The remainders hold each number to its width: a month of 113 prints as 13, and the text is
    // at most 19 characters.
    std::swprintf(kept, 40, L"%04u-%02u-%02u at %02u:%02u", static_cast<unsigned>(when.wYear) % 10000,
                  static_cast<unsigned>(when.wMonth) % 100, static_cast<unsigned>(when.wDay) % 100,
                  static_cast<unsigned>(when.wHour) % 100, static_cast<unsigned>(when.wMinute) % 100);
    return kept;
}

std::vector<std::wstring> LastFailedFaxLines(const FaxFailureRecord& fax) {
    const std::wstring description =
        fax.description.empty() ? std::wstring(L"the mail job gave no reason") : FilterLineText(fax.description);
    std::vector<std::wstring> lines{L"The last fax, on " + WhenOf(fax.when) + L", was not sent: " + description};
    const std::wstring advice = FilterLineText(WindowAdvice(fax.facts));
    if (!advice.empty()) lines.push_back(advice);
    return lines;
}

}  // namespace kestrova
