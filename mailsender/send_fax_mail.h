// The mail job: composes the fax mail of the job in progress from the settings store, has the mail
// layer send it, and records the outcome in the mail log.
#pragma once

#include "mail.h"
#include "mail_log.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrova {

using MailFactory = std::function<std::unique_ptr<IMail>()>;

// An attachment path must fit 260 code units with its terminating NUL.
inline constexpr size_t kMaxAttachmentPath = 259;

// True when the mail was sent. Reads each setting right before the step that uses it and only when
// that step needs it; a missing value skips its step. Any failure, including a layer that cannot be
// made or refuses an operation, prints one line and logs two, and returns false.
bool SendFaxMail(const MailFactory& createMail, const SettingReader& readSetting);
// With the libcurl layer and the real settings store.
bool SendFaxMail();

// The program's one console line after a failed send (written as the system's ANSI text).
void PrintLine(const std::wstring& text);

}  // namespace kestrova
