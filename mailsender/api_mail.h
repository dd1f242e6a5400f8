// What the two API ways (SendGraphMail, SendGmailMail) share: their addresses and limits,
// the checks before a token is asked for, and a refusal in the words of the description and of the
// line that says what to do.
#pragma once

#include "api_request.h"
#include "attempt_sign_in.h"
#include "mail.h"
#include "mail_advice.h"
#include "mime_message.h"
#include "providers.h"

#include <cstdint>
#include <string>

namespace kestrova {

// Graph takes a request of up to 4 MB: the MIME in base64 goes in one sendMail while it stays
// within this (counted in thousands, so that the request's headers fit beside it); a larger mail
// goes as a draft with an upload session per attachment, in chunks of a multiple of 320 KiB.
inline constexpr std::uint64_t kGraphMaxRequestBytes = 4 * 1000 * 1000;
inline constexpr std::uint64_t kGraphChunkBytes = 12 * 320 * 1024;
// Graph takes an upload session only for a file of 3 MiB or more; a smaller one goes to the draft
// in one request, its content in the JSON.
inline constexpr std::uint64_t kGraphUploadSessionMinBytes = 3 * 1024 * 1024;
// The largest message the Gmail API's upload takes.
inline constexpr std::uint64_t kGmailMaxMessageBytes = 35 * 1024 * 1024;

// The API's base address: mail_api_url without a trailing "/", or the API's own when it is empty.
// Empty, with problem set, for one that is not https:// with a host, or that holds a user before
// the host, a query, a fragment, a blank or a control character (the paths are added to it).
std::string ApiBaseUrl(const MailServer& server, const wchar_t* ownUrl, std::string& problem);

// Before a token is asked for: an OAuth sign-in, and the mail's addresses.
std::string CheckApiSend(const AttemptSignIn& signIn, const OutgoingMail& mail, const char* apiName);

// The description of a request that did not do what it should (`what`: "the mail", "the draft of
// the mail"...), the API's words withheld where they give a secret away; facts are filled for the
// line that says what to do. readFailure says why when the body's file could not be read.
std::string ApiProblem(const AttemptSignIn& signIn, const char* apiName, const std::string& what,
                       const ApiAnswer& answer, const std::string& readFailure, FailureFacts& facts);

// "The file Z:\print\job.pdf could not be read while the mail went out (error 6)."
std::string FileReadFailure(const std::wstring& path, DWORD error);

// SendMail's API ways, in the send's transfer session (whose stop signal ends a wait for a busy API
// and a request under way) and under its sign-in (RunAttempt's body, as SendSmtpMail).
std::string SendGraphMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                          AttemptSignIn& signIn, SendOutcome& outcome);
std::string SendGmailMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                          AttemptSignIn& signIn, SendOutcome& outcome);

}  // namespace kestrova
