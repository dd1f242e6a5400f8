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

// The moment in the user's own date and time format (the short date, the time without seconds), as
// the clock in the taskbar shows them, whatever day it is now: "1/2/2027 at 2:24 PM".
std::wstring WhenOf(const SYSTEMTIME& when);

// The window's lines: "The last fax, on 1/2/2027 at 2:24 PM, was not sent: ...", then what to do in
// the window's words.
std::vector<std::wstring> LastFailedFaxLines(const FaxFailureRecord& fax);

}  // namespace kestrova
