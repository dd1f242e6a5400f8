// The mail layer's public interface, for the mail job and for the settings tool's test mail: the
// mail, the server and the sign-in as plain data, the one mapping from the settings store to them,
// and one call that sends and says what came of it. The libcurl implementations (SMTP, Microsoft
// Graph, the Gmail API) and the tests' recording one stand behind MailSender.
#pragma once

#include <windows.h>

#include "background_task.h"
#include "mail_advice.h"
#include "settings.h"
#include "settings_values.h"
#include "token_source.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct MailAttachment {
    std::wstring path;
    std::wstring name;  // as the mail shows it: the path's file name
};

struct OutgoingMail {
    std::wstring sender;
    std::vector<std::wstring> recipients;  // each a "To" recipient
    std::wstring subject;
    std::wstring body;
    std::vector<MailAttachment> attachments;  // streamed from disk while sending, in this order
    // The settings asked for at least one file: a mail that would go without any is not sent.
    bool attachmentRequired = false;
};

struct MailServer {
    // The way the mail leaves (mail_api as MailWaySetting reads it); Unknown fails the send, and api
    // keeps the stored text for the line that names it. The API's base address (mail_api_url),
    // empty for the API's own; the SMTP values below are then unused.
    MailWay way = MailWay::Smtp;
    std::wstring api;
    std::wstring apiUrl;
    std::wstring address;
    long port = 0;      // 0: the default of the connection kind, 25 or (SMTPS) 465
    long startTls = 1;  // 0 plain SMTP, 1 TLS required through STARTTLS, 2 TLS from the first byte
    // A PEM file of certificate authorities to trust instead of the system's store (ssl_ca_file),
    // for the mail server and the OAuth token endpoint alike. Empty: the system's store.
    std::wstring caFile;
    // The way out for every request of the send (proxy as ProxySettingOf reads it, in ProxyText's
    // form: empty the system's proxy, "direct" none, or http://host:port) and the proxy's own sign-in (proxy_user; proxy_password, a secret).
    std::wstring proxy;
    std::wstring proxyUser;
    std::wstring proxyPassword;
    bool proxyWindowsSignIn = false;  // proxy_windows_signin: the Windows sign-in for a script's proxy too
};

// OAuth 2.0 at the provider's token endpoint, instead of the password. Plain data: the stored
// token's life (the lock, the second read, the compare and store) is the token source's.
struct OAuthSignIn {
    std::wstring tokenUrl;
    std::wstring clientId;
    std::wstring clientSecret;  // may be empty (a public client with a refresh token)
    std::wstring scope;
    std::wstring refreshToken;  // set: the refresh-token grant; empty: client credentials
    // Given: the token is presented as it is and its rotation only reported (outcome.newRefreshToken);
    // Stored and Typed: the token source reads the store again under the refresh lock and stores the
    // rotation the moment the provider issues it, before the mail server is contacted, since the
    // provider may already have retired the old one.
    RefreshTokenFrom refreshTokenFrom = RefreshTokenFrom::Given;
};

struct SignIn {
    bool enabled = false;  // auth above 0
    std::optional<std::wstring> user;
    std::optional<std::wstring> password;
    std::optional<OAuthSignIn> oauth;  // set: OAuth with the mailbox in user, the password unused
};

struct LeftOutAttachment {
    std::wstring path;
    DWORD error = 0;     // the system's reason; 0 when the file was read but is empty
    bool empty = false;  // the file has 0 bytes: a page the job service did not write, not a fax
};

struct SendOutcome {
    bool sent = false;
    // What went wrong: the server's refusal, the token endpoint's answer, or the engine's text.
    // Never holds a secret in any form; one line.
    std::wstring description;
    // Files that could not be read when the mail was put together; the mail went without them.
    std::vector<LeftOutAttachment> leftOut;
    // The provider answered the refresh-token grant with a new refresh token, already stored by the
    // token source (for a token from the store); the system's error code when it could not be
    // stored (0: stored, or not from the store); newerRefreshTokenStays when it was not stored
    // because another program stored a newer one while this attempt refreshed.
    std::optional<std::wstring> newRefreshToken;
    DWORD newRefreshTokenNotKept = 0;
    bool newerRefreshTokenStays = false;
    // For a failure offices often meet, what to do about it in the log's and the console's words
    // (mail_advice.h); empty otherwise.
    std::string advice;
    // The facts under the description, for a window to put in its own words: whose refusal or
    // connection it was, what ended a connection that gave no answer (None: there was an answer, or
    // no connection was made), the server's reply, the token endpoint's and the API's refusal; the
    // server's and libcurl's words among them one line each, withheld like the description.
    FailureFacts facts;
    // The proxy the mail's last request went through ("http://host:port"); empty: directly.
    std::wstring proxy;
    // Where the system's proxy came from when the system decided ("the system's WinHTTP proxy",
    // "the automatic configuration script ..."): set when a proxy was taken, and for the local
    // system account also when none was; empty when the value proxy decided.
    std::wstring proxySource;
};

// A failure's facts (their words already withheld) into its outcome, with the "what to do" line
// they call for.
void SetFailureFacts(SendOutcome& outcome, const FailureFacts& facts);

using MailSender = std::function<SendOutcome(const OutgoingMail&, const MailServer&, const SignIn&)>;

// One mail with the server and sign-in it goes through.
struct MailJob {
    OutgoingMail mail;
    MailServer server;
    SignIn signIn;
};

// Sends the mail the way server.way names: SMTP, Microsoft Graph or the Gmail API, with the same
// MIME and the same outcome's lines whichever it is. The job and the settings tool's test mail send
// through this one call.
SendOutcome SendMail(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn);
// Input that could not go on the wire safely (a server name that is not a host name, an API address
// that is not https, addresses with control characters or angle brackets) is refused before any
// connection; so is a mail whose files were all asked for and none could be read. The API ways take
// only an OAuth sign-in. Every request of the send (to the token endpoint as to the mail's server)
// goes in one transfer session of its own: the server's proxy values and ssl_ca_file.
// The same for a caller that may stop the attempt (the settings tool's Stop): any request under
// way, SMTP's too, and a wait for a busy API end within two seconds of stop being set.
SendOutcome SendMailUnlessStopped(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                                  const CancelSignal& stop);

// The address of a way's API when mail_api_url is empty (Microsoft Graph's, the Gmail API's);
// null for SMTP.
const wchar_t* OwnApiUrl(MailWay way);

// The server and the sign-in as the settings store has them: mail_api, then for SMTP server_address,
// port and SSL_starttls, for an API mail_api_url; auth, user, for SMTP password, the oauth_ values,
// ssl_ca_file and proxy (with proxy_user, proxy_password when there is a user, and
// proxy_windows_signin), read in that
// order, each only when the step that uses it needs it; a missing value leaves its part empty. The
// refresh token counts as the store's (RefreshTokenFrom::Stored).
struct MailSettings {
    MailServer server;
    SignIn signIn;
};
MailSettings ReadMailSettings(const SettingReader& readSetting);

// The last fax's failure as its facts, which the mail job keeps beside the mail log (the log's path
// with ".last-failure" added) and removes once a fax is sent, so that the settings window can word it
// even after the log was rotated or removed. Its texts are one line each, secrets withheld.
struct FaxFailureRecord {
    SYSTEMTIME when{};  // local time
    std::wstring description;
    FailureFacts facts;
};
std::wstring FaxFailureRecordPath(const std::wstring& logPath);
bool WriteFaxFailureRecord(const std::wstring& logPath, const FaxFailureRecord& record);
void ForgetFaxFailureRecord(const std::wstring& logPath);
// Nothing when there is no record, or it is none of ours.
std::optional<FaxFailureRecord> ReadFaxFailureRecord(const std::wstring& logPath);

}  // namespace kestrova
