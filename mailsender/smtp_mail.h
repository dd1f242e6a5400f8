// The mail layer's SMTP way: the SMTP dialogue with STARTTLS or SMTPS, run by the transfer as
// libcurl's mail transfer through the system's TLS (Schannel), the mail of mime_message.h streamed
// from disk while sending, and the sign-in with a password or with an OAuth access token (XOAUTH2).
// Its limits are those of mail_limits.h.
#pragma once

#include "attempt_sign_in.h"
#include "mail.h"
#include "mail_limits.h"
#include "transfer.h"

namespace kestrova {

// SendMail's SMTP way, in the send's transfer session and under its sign-in (RunAttempt's body):
// what went wrong, or nothing when the server took the mail.
std::string SendSmtpMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                         AttemptSignIn& signIn, SendOutcome& outcome);

}  // namespace kestrova
