// What the mail log says of the last fax when it was not sent, so that whoever opens the settings
// window after a "Mail not sent!!" reads why and what to do first.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct LastFailedFax {
    std::wstring when;         // its date and time in the user's format ("1/2/2027 at 2:24 PM")
    std::wstring description;  // the log's line after "failed to send email with the following error:"
    std::wstring advice;       // its "what to do:" line, or empty
};

// The end of a mail log (its last lines, in the system's ANSI code page, the first one possibly cut):
// the last fax's failure, or nothing when the last fax was sent or the log names none.
std::optional<LastFailedFax> LastFailedFaxIn(const std::string& logEnd);

// The same from the file, of which the last 64 KB are read; nothing when it cannot be read.
std::optional<LastFailedFax> ReadLastFailedFax(const std::wstring& logPath);

// The window's lines: "The last fax, on 1/2/2027 at 2:24 PM, was not sent: ...", then what to do.
std::vector<std::wstring> LastFailedFaxLines(const LastFailedFax& fax);

}  // namespace kestrova
