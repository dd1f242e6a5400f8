// What a person can do about the failures that offices meet most: one extra log line after the
// failure's own lines. Plain C++ over what the send learnt, so the table can be checked on its own.
#pragma once

#include "transfer_failure.h"

#include <cstdint>
#include <string>

namespace kestrova {

// Whose refusal or connection ended a send that failed.
enum class FailedSide { MailServer, TokenEndpoint, Graph, Gmail };

struct FailureFacts {
    // The server's refusal: its code (0 when there was none), its text, and the command it
    // answered ("AUTH", "MAIL", "RCPT", "DATA", "." for the end of the mail's data).
    int replyCode = 0;
    std::string reply;
    std::string command;
    // The server refused the sign-in without a 535 (XOAUTH2 refusals come as a challenge).
    bool signInRefused = false;
    // The token endpoint's refusal of the grant: the OAuth error and the provider's description.
    std::string tokenError;
    std::string tokenDescription;
    // Whose refusal or connection it was; what ended the attempt when it was not a refusal (the
    // one transfer's fact), and libcurl's own words of that.
    FailedSide side = FailedSide::MailServer;
    TransferFailure transfer = TransferFailure::None;
    std::string engine;
    // A proxy on the way refused or could not be reached: the transfer's own line for it.
    std::string proxyAdvice;
    // The sign-in the settings ask for is not on offer: no AUTH at all, or no XOAUTH2 for OAuth.
    bool noSignInOffered = false;
    bool noXoauth2Offered = false;
    // An OAuth sign-in with plain SMTP asked for: refused before anything was connected.
    bool oauthWithoutTls = false;
    // A mail API's answer: the API ("graph" or "gmail"), its HTTP status, its error code (Graph's
    // error.code, the Gmail API's error.status), the Gmail API's errors[].reason and the message;
    // whether the mail went through Graph's draft (above 4 MB); a busy answer (429, 503) whose wait
    // would pass the minute.
    std::string api;
    long httpStatus = 0;
    std::string apiCode, apiReason, apiMessage;
    bool graphDraft = false;
    bool apiBusy = false;
    // The attempt's settings.
    bool oauth = false;
    long startTls = 1;
    long port = 0;
    std::uint64_t mailBytes = 0;
};

// The enhanced status code after the reply code ("5.7.1" in "550 5.7.1 Sender rejected"), or empty.
std::string EnhancedCode(const std::string& reply);

// The line, or empty for a failure not in the table.
std::string AdviceFor(const FailureFacts& facts);

// "7.3 MB", "850 KB", "512 bytes".
std::string ReadableSize(std::uint64_t bytes);

}  // namespace kestrova
