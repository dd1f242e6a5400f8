// The last fax's failure, so that whoever opens the settings window after a "Mail not sent!!" reads
// why and what to do first: the facts the mail job keeps beside the mail log (mail.h's
// FaxFailureRecord), worded by the window, never read back from the log's lines.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "mail.h"

namespace kestrova {

// The record beside the mail log at logPath, when the last fax was not sent.
std::optional<FaxFailureRecord> ReadLastFailedFax(const std::wstring& logPath);

// "14:24" for today, else "09:05 on Sun Mar 7 2021".
std::wstring WhenOf(const SYSTEMTIME& when, const SYSTEMTIME& today);

// The window's lines: "The last fax, at 14:24, was not sent: ...", then what to do in the window's words.
std::vector<std::wstring> LastFailedFaxLines(const FaxFailureRecord& fax, const SYSTEMTIME& today);

}  // namespace kestrova
