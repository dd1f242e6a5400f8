// The mail job: composes the fax mail of the job in progress from the settings store, has the mail
// layer send it, and records the outcome in the mail log.
#pragma once

#include "mail.h"
#include "mail_log.h"

#include <functional>
#include <string>

namespace kestrova {

// An attachment path must fit 260 code units with its terminating NUL.
inline constexpr size_t kMaxAttachmentPath = 259;

// The settings of one job as the mail layer takes them.
using FaxMailJob = MailJob;

// Reads the job's settings in their fixed order (the mail's, then ReadMailSettings), each only when
// the step that uses it needs it; a missing value leaves its part empty. An attachment path too long for its buffer is logged and
// left out (it still counts as asked for). The refresh token is the store's: its rotation during
// the send is stored by the token source.
FaxMailJob ReadFaxMailJob(const SettingReader& readSetting);

// True when the mail was sent. Any failure prints one line and logs two (a third says what to do
// for the failures offices meet most), and returns false. A file left out of the mail gets a log
// line of its own, and so does a refresh token the provider replaced that was not stored (the store
// refused it, or another program stored a newer one meanwhile).
bool SendFaxMail(const MailSender& send, const SettingReader& readSetting);
// With the libcurl layer and the real settings store.
bool SendFaxMail();

// The program's one console line after a failed send (written as the system's ANSI text). The
// text's own line end ("\r\n" or "\n") stays; all before it passes the filter of every console
// and log line (line_filter.h).
void PrintLine(const std::wstring& text);

}  // namespace kestrova
