#include "mail_log.h"

#include "line_filter.h"
#include "mail_format.h"
#include "settings.h"
#include "text.h"
#include "settings_values.h"

#include <cstdio>
#include <memory>

namespace kestrova {

namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

// Built from the fields: the runtime we link formats "%c" as "12/15/26 12:14:52", not in the
// form "Sun Mar  7 09:05:02 2021" that the log has always had.
std::string LogLinePrefix(const SYSTEMTIME& local) {
    char prefix[80];
    std::snprintf(prefix, sizeof(prefix), "%s %s %2d %02d:%02d:%02d %d : ", DayName(local.wDayOfWeek),
                  MonthName(local.wMonth), local.wDay, local.wHour, local.wMinute, local.wSecond,
                  local.wYear);
    return prefix;
}

std::wstring WriteLogLine(const std::wstring& message, const SettingReader& readSetting) {
    // The machine's own time zone and daylight-saving rule, taken anew for every line.
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = LogLinePrefix(now) + AnsiFromWide(FilterLineText(message));

    std::optional<std::wstring> path = readSetting(setting::kLog);
    if (!path || path->empty()) return {};
    // Text mode: the "\n" is stored as CR LF. A missing file is created.
    std::unique_ptr<FILE, FileCloser> file(_wfopen(path->c_str(), L"at"));
    if (file) std::fprintf(file.get(), "%s\n", line.c_str());
    return *path;
}

std::wstring WriteLogLine(const std::string& message, const SettingReader& readSetting) {
    return WriteLogLine(WideFromAnsi(message), readSetting);
}

void WriteLogLine(const std::wstring& message) { WriteLogLine(message, ReadSetting); }
void WriteLogLine(const std::string& message) { WriteLogLine(message, ReadSetting); }

}  // namespace kestrova
