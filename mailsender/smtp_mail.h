// The mail layer's SMTP way on libcurl (SendSmtpMail in mail.h): SMTP with STARTTLS or SMTPS through
// the system's TLS (Schannel), the mail of mime_message.h streamed from disk while sending, and the
// sign-in with a password or with an OAuth access token (XOAUTH2). Its limits are those of
// mail_limits.h.
#pragma once

#include "mail.h"
#include "mail_limits.h"
