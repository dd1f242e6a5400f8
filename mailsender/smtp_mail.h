// The mail layer on libcurl: SMTP with STARTTLS or SMTPS through the system's TLS (Schannel),
// a multipart/mixed MIME mail whose attachments are streamed from disk while sending.
#pragma once

#include "mail.h"

#include <memory>

namespace kestrova {

// Optional setting beside the job's values: a PEM file of the certificate authorities to trust for
// the mail server instead of the system's store (private mail servers; tests). Server certificates
// are always verified; this only changes against what.
inline constexpr const wchar_t* kCaFileSetting = L"ssl_ca_file";

// How long a silent server may keep us waiting: for the connection up to the end of the log-in
// (greeting, EHLO, STARTTLS and AUTH all count), for any later reply, and for progress while the
// mail's data goes out. Generous enough for a server that pauses before its greeting or scans the
// mail before it answers, short enough that the job service is never left waiting on a dead one.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kReplyTimeoutSeconds = 60;
inline constexpr long kStalledUploadSeconds = 60;

std::unique_ptr<IMail> CreateSmtpMail();

}  // namespace kestrova
