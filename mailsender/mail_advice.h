// A failed send as one value (FailureFacts: whose failure, the connection's fact, the server's
// reply, the token endpoint's and the API's refusal, each of the server's words kept apart), which
// of the failures offices meet most it is (AdviceKindOf), and what a person can do about it in the
// words of the mail log and the console (AdviceFor): one extra line after the failure's own lines.
// The settings window words the same kinds in its own words. Plain C++ over what the send learnt,
// so the table can be checked on its own.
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
    // The way the failed request took (its proxy, and the proxy's answer to CONNECT) and the server
    // it was for, as the transfer saw them.
    ProxyRoute route;
    long proxyAnswer = 0;
    std::string host, hostPort;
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

// The transfer's facts of a failed request into the send's.
void TakeTransferFacts(FailureFacts& facts, const TransferFacts& transfer);
// The send's facts of its connection as the transfer words them (ProxyProblem, ProxyAdvice).
TransferFacts TransferFactsOf(const FailureFacts& facts);

// Which of the failures offices meet most the facts show; None for one not in the table.
enum class AdviceKind {
    None,
    Proxy,                 // a proxy on the way: TransferFactsOf(facts) says which refusal
    Api,                   // a mail API's refusal: ApiAdviceKindOf says which
    PasswordSignInOff,     // the server no longer takes a password sign-in (5.7.30)
    SignInRefused,         // 535, or XOAUTH2's refusal: the password, or the access token with oauth
    MailTooLarge,
    SenderRejected,
    NoSignInOffered,
    OauthWithoutTls,       // an OAuth sign-in asked for over plain SMTP: refused before connecting
    NoXoauth2Offered,
    TokenRefused,          // the token endpoint's error: TokenAdvice's table
    ApiCertificateName,
    TokenCertificateName,
    ServerCertificateName,
    CertificateExpired,
    CertificateRevoked,
    CertificateNotVerified,
    TlsNotOffered,
    Port465SpeaksTls,
    PortSpeaksStartTls,    // 25 or 587 with SSL_starttls 2
    Refused,
    Unresolved,
    TimedOut,
};
AdviceKind AdviceKindOf(const FailureFacts& facts);

enum class ApiAdviceKind {
    None,
    Busy,
    GraphTokenRefused,     // 401
    GraphSendAsDenied,
    GraphDraftDenied,      // 403 for a mail through the draft: Mail.ReadWrite
    GraphDenied,           // 403
    GraphNoSuchMailbox,
    GraphMailboxNotOnline,
    GraphTooLarge,
    GmailTokenRefused,     // 401
    GmailScopeMissing,
    GmailNotEnabled,
    GmailHeaderRefused,
    GmailTooLarge,
};
ApiAdviceKind ApiAdviceKindOf(const FailureFacts& facts);

// The enhanced status code after the reply code ("5.7.1" in "550 5.7.1 Sender rejected"), or empty.
std::string EnhancedCode(const std::string& reply);

// The line in the log's and the console's words, which name the stored values, or empty for a
// failure not in the table.
std::string AdviceFor(const FailureFacts& facts);

// "7.3 MB", "850 KB", "512 bytes".
std::string ReadableSize(std::uint64_t bytes);

}  // namespace kestrova
