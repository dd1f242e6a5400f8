// The mail log: one time-stamped line per event of a send attempt, appended to the file named by
// the setting "log". The file is opened and closed for every line, so it can be read or removed
// at any time between lines.
#pragma once

#include <windows.h>

#include <string>

#include "settings.h"

namespace kestrova {

// "Sun Mar  7 09:05:02 2021 : " for the given local time: the C locale's "%c" followed by " : ".
std::string LogLinePrefix(const SYSTEMTIME& local);

// Appends the prefix for now, the message and a line break (CR LF). The message first passes the
// console's and the log's one filter (line_filter.h), so it stays one line whatever it holds, and is
// written in the system's ANSI code page. When the setting is missing or the file cannot be opened
// the line is lost. The log's path, or empty when there is none.
std::wstring WriteLogLine(const std::wstring& message, const SettingReader& readSetting);
void WriteLogLine(const std::wstring& message);
// The same for a message already in the ANSI code page (the fixed texts are ASCII).
std::wstring WriteLogLine(const std::string& message, const SettingReader& readSetting);
void WriteLogLine(const std::string& message);

}  // namespace kestrova
