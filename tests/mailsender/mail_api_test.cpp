// The fax mail through Microsoft Graph and the Gmail API end to end: the real KestrovaSendEmail (and
// KestrovaSettings /test) under Wine, the real settings store, the loopback token endpoint and an
// HTTPS stand-in of both APIs behind the run's own CA (smtp_with_server.sh starts them all).
#include "mail_send_fixture.h"

#include "expect_lines.h"
#include "mail.h"
#include "withhold_secrets.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

enum class Way { GraphApp, GraphUser, Gmail };

// The header block without its Date and Message-ID lines (each one line: neither is ever folded),
// and all after it as it is.
std::string WithoutDateAndMessageId(const std::string& raw) {
    const size_t end = raw.find("\r\n\r\n");
    std::string out;
    for (size_t at = 0; at < end && end != std::string::npos;) {
        const size_t next = raw.find("\r\n", at) + 2;
        const std::string line = raw.substr(at, next - at);
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0) out += line;
        at = next;
    }
    return end == std::string::npos ? std::string() : out + raw.substr(end + 2);
}

// The server's event lines that begin with `start`.
std::vector<std::string> EventsStarting(const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : EventLines(LoopbackSmtp::Get().Events())) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}

class ApiSend : public MailSend {
protected:
    void SetUp() override {
        MailSend::SetUp();
        if (IsSkipped()) return;
        ASSERT_FALSE(SmtpServer::Get().Port(L"api").empty()) << "the server has no API stand-in";
    }

    // The stand-in's base address for a way, behaving as `mode` says (smtp_test_server.py, MailApi).
    static std::wstring ApiUrl(Way way, const std::wstring& mode) {
        return L"https://localhost:" + SmtpServer::Get().Port(L"api") + L"/" + mode + (way == Way::Gmail ? L"" : L"/v1.0");
    }

    // The job through a way's stand-in, with the way's sign-in and scope, `changes` on top. The SMTP
    // values of the job stay stored: nothing may fall back on them.
    Run RunApiJob(Way way, const std::wstring& mode, const Changes& changes = {}) {
        Changes values = {
            {L"mail_api", way == Way::Gmail ? L"gmail" : L"graph"},
            {L"mail_api_url", ApiUrl(way, mode)},
            {L"oauth_token_url", TokenUrl(L"/token")},
            {L"oauth_client_id", SmtpServer::Get().oauthClientId},
            {L"oauth_client_secret", SmtpServer::Get().oauthClientSecret},
            {L"oauth_scope", way == Way::GraphApp    ? L"https://graph.microsoft.com/.default"
                             : way == Way::GraphUser ? L"https://graph.microsoft.com/Mail.Send offline_access"
                                                     : L"https://www.googleapis.com/auth/gmail.send"},
        };
        if (way != Way::GraphApp) values[L"oauth_refresh_token"] = CurrentRefreshToken();
        for (const auto& [name, value] : changes) values[name] = value;
        refreshTokens_.push_back(CurrentRefreshToken());
        Run run = RunFreshJob(values);
        refreshTokens_.push_back(CurrentRefreshToken());
        return run;
    }

    // No secret of the run in any form on the console or in the log: the password, the client
    // secret, every refresh token, and the access tokens (all "ya29." and random).
    void ExpectNoSecrets(const Run& run) {
        ExpectNoSecret(run, SmtpServer::Get().password);
        ExpectNoSecret(run, SmtpServer::Get().oauthClientSecret);
        ExpectNoSecret(run, L"ya29.");
        for (const std::wstring& token : refreshTokens_) ExpectNoSecret(run, token);
    }

    // A file of `megabytes` that no two runs share and no encoding step could get right by chance.
    std::string BigFile(const wchar_t* name, size_t megabytes) {
        std::string bytes(megabytes << 20, '\0');
        unsigned state = 2463534242u + static_cast<unsigned>(megabytes);
        for (char& c : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        WriteFileBytes(dir_ + L"\\print\\" + name + L".pdf", bytes);
        return bytes;
    }

    std::vector<std::wstring> refreshTokens_;
};

TEST_F(ApiSend, EveryWayDeliversTheSmtpPathsMailByteForByte) {
    // Read now: the next run's mail takes the folder of this one.
    const Received smtp = ExpectSent(RunFreshJob({}));
    const std::string reference = WithoutDateAndMessageId(smtp["raw.eml"]);
    const std::string smtpMessageId = smtp["message_id"];
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(smtp["listener"], "starttls");
    struct Case {
        const char* what;
        Way way;
        const char* listener;
        std::string path;  // the request's, after the stand-in's mode
        const char* token;  // the kind of sign-in that issued the bearer token the API got
    } cases[] = {
        {"Graph, app-only: the mailbox in user", Way::GraphApp, "graph",
         "v1.0/users/" + Utf8FromWide(SmtpServer::Get().user) + "/sendMail", "app"},
        {"Graph, a user's sign-in: /me", Way::GraphUser, "graph", "v1.0/me/sendMail", "user"},
        {"the Gmail API, a user's sign-in", Way::Gmail, "gmail", "upload/gmail/v1/users/me/messages/send", "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunApiJob(c.way, L"ok");
        Received mail = ExpectSent(run);
        EXPECT_EQ(mail["listener"], c.listener);
        EXPECT_EQ(mail["path"], c.path);
        EXPECT_EQ(mail["token"], c.token);
        const std::string received = WithoutDateAndMessageId(mail["raw.eml"]);
        EXPECT_EQ(received.size(), reference.size());
        EXPECT_TRUE(received == reference) << "the MIME differs from the SMTP path's from byte "
                                           << std::mismatch(received.begin(), received.end(), reference.begin(),
                                                            reference.end()).first - received.begin();
        EXPECT_TRUE(mail["part-1.bin"] == tiff_) << "TIFF not byte-identical";
        EXPECT_TRUE(mail["part-2.bin"] == pdf_) << "PDF not byte-identical";
        EXPECT_EQ(mail["defects"], "");
        EXPECT_TRUE(std::regex_match(mail["message_id"], std::regex("<[0-9a-f]{32}@kestrova\\.test>")));
        EXPECT_NE(mail["message_id"], smtpMessageId) << "each mail its own Message-ID";
        EXPECT_TRUE(std::regex_match(mail["date"], std::regex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                              "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000")))
            << mail["date"];
        ExpectNoSecrets(run);
    }
}

// Graph's draft for a mail above 4 MB, a file under 3 MiB added to it in one request and a larger
// one through an upload session (the stand-in refuses a session for a smaller file, and a chunk out
// of order, of a size that is not a multiple of 320 KiB, above 4 MiB, or with an Authorization
// header), and the Gmail API's one streamed upload of 20 MB; the same 20 MB through SMTP beside it.
TEST_F(ApiSend, LargeMailsGoThroughGraphsUploadSessionsAndGmailsMediaUpload) {
    struct Case {
        const char* what;
        std::optional<Way> way;  // none: SMTP
        size_t megabytes;
    } cases[] = {
        {"6 MB through Graph's draft, the TIFF in one request, the PDF through an upload session", Way::GraphApp, 6},
        {"20 MB through the Gmail API", Way::Gmail, 20},
        {"20 MB through SMTP", std::nullopt, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string big = BigFile(L"big", c.megabytes);
        Run run = c.way ? RunApiJob(*c.way, L"ok", {{L"pdf_name", L"big"}}) : RunFreshJob({{L"pdf_name", L"big"}});
        Received mail = ExpectSent(run);
        EXPECT_EQ(mail["part-1.name"], "job1.tiff");
        EXPECT_EQ(mail["part-1.type"], "image/tiff");
        EXPECT_TRUE(mail["part-1.bin"] == tiff_) << "TIFF not byte-identical";
        EXPECT_EQ(mail["part-2.name"], "big.pdf");
        EXPECT_EQ(mail["part-2.type"], "application/pdf");
        EXPECT_TRUE(mail["part-2.bin"] == big) << "PDF not byte-identical";
        if (c.way == Way::GraphApp) {
            EXPECT_EQ(mail["structure"], "multipart/mixed\ntext/plain") << "the draft holds the text only";
            const std::vector<std::string> posts = EventsStarting("api POST /v1.0/users/");
            EXPECT_EQ(posts.size(), 4u) << "the draft, the TIFF, the PDF's upload session and the send: "
                                        << SmtpServer::Get().Events();
            // Graph takes an upload session only for 3 MiB or more: the TIFF goes in one request.
            EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                                    [](const std::string& p) { return p.find("/attachments token=") != std::string::npos; }),
                      1);
            EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                                    [](const std::string& p) { return p.find("/createUploadSession ") != std::string::npos; }),
                      1);
            EXPECT_TRUE(EventsStarting("api POST /v1.0/users/" + Utf8FromWide(SmtpServer::Get().user) + "/sendMail").empty());
            const auto chunks = EventsStarting("api PUT upload ");
            EXPECT_EQ(chunks.size(), 2u) << "the 6 MB in two chunks";
            for (const std::string& chunk : chunks) EXPECT_NE(chunk.find(" auth=no"), std::string::npos) << chunk;
            EXPECT_TRUE(EventsStarting("api DELETE").empty()) << "a sent draft is not deleted";
        }
        std::printf("%s: %.1f s, peak working set %.1f MB\n", c.what, run.seconds, run.peakMemory / 1048576.0);
        ExpectNoSecrets(run);
    }
}

// 429 and 503 with Retry-After are waited for and tried again, all waits of one send within a
// minute; a wait that would pass it fails at once.
TEST_F(ApiSend, BusyApisAreWaitedForWithinTheMinute) {
    const std::wstring nonce = std::to_wstring(GetTickCount64());
    struct Case {
        const char* what;
        Way way;
        std::wstring mode;
        size_t requests;           // how many reached the API
        const char* description;   // nullptr: sent
        const char* advice;
    } cases[] = {
        {"Graph: 429 with Retry-After: 1 twice, then 202", Way::GraphApp, L"busy-2-1-a" + nonce, 3, nullptr, nullptr},
        {"Gmail: 503 with Retry-After as an HTTP date, then 200", Way::Gmail, L"busy503-1-date-b" + nonce, 2, nullptr,
         nullptr},
        {"Graph: 429 asking for 120 s fails at once", Way::GraphApp, L"busy-1-120-c" + nonce, 1,
         "Microsoft Graph is busy (HTTP 429: ApplicationThrottled: Application is over its MailboxConcurrency "
         "limit.) and asked to wait 120 s, which would pass the 60 s a send may wait for it in all; the mail was not "
         "sent.",
         "what to do: Microsoft Graph is busy with this mailbox or app: send again in a few minutes"},
        {"Gmail: 429 asking for 31 s twice: the second wait would pass the minute", Way::Gmail,
         L"busy-9-31-d" + nonce, 2,
         "The Gmail API is busy (HTTP 429: RESOURCE_EXHAUSTED (rateLimitExceeded): Too many requests.) and asked to "
         "wait 31 s, which would pass the 60 s a send may wait for it in all; the mail was not sent.",
         "what to do: the Gmail API is busy with this mailbox or app: send again in a few minutes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunApiJob(c.way, c.mode);
        const char* request = c.way == Way::Gmail ? "api POST /upload/gmail/" : "api POST /v1.0/users/";
        EXPECT_EQ(EventsStarting(request).size(), c.requests) << SmtpServer::Get().Events();
        if (!c.description) {
            ExpectSent(run);
        } else {
            ExpectFailure(run, 0, c.advice);
            ASSERT_NO_FATAL_FAILURE(ExpectLines(run.Messages(), {kFailureLine, c.description, c.advice}));
            EXPECT_TRUE(SmtpServer::Get().Mails().empty());
        }
        ExpectNoSecrets(run);
    }
}

// A draft whose send Graph keeps refusing as busy is deleted once, through the send's own session
// and within its minute: a busy answer to the delete (429 asking for 55 s) is not waited on, so the
// job ends soon after the send's wait instead of a minute later.
TEST_F(ApiSend, DraftThatCouldNotBeSentIsDeletedOnceWithoutWaitingOnABusyGraph) {
    BigFile(L"big", 6);
    Run run = RunApiJob(Way::GraphApp, L"draftbusy-" + std::to_wstring(GetTickCount64()), {{L"pdf_name", L"big"}});
    const char* description =
        "Microsoft Graph is busy (HTTP 503: ApplicationThrottled: Application is over its MailboxConcurrency limit.) "
        "and asked to wait 58 s, which would pass the 60 s a send may wait for it in all; the draft of the mail was not "
        "sent.";
    const char* advice = "what to do: Microsoft Graph is busy with this mailbox or app: send again in a few minutes";
    ExpectFailure(run, 0, advice);
    ASSERT_NO_FATAL_FAILURE(ExpectLines(run.Messages(), {kFailureLine, description, advice}));
    EXPECT_EQ(EventsStarting("api DELETE /v1.0/users/").size(), 1u) << SmtpServer::Get().Events();
    // The send waited 20 s; a wait for the delete would have added 55 s more.
    EXPECT_LT(run.seconds, 65.0) << "the job took " << run.seconds << " s";
    EXPECT_TRUE(SmtpServer::Get().Mails().empty());
    ExpectNoSecrets(run);
}

// The same draft sent the way the settings window sends its test mail, with a stop signal: Stop
// during Graph's 20 s wait ends the attempt at once, whatever the draft's delete would have met.
TEST_F(ApiSend, StopEndsTheDraftsWaitAtOnce) {
    BigFile(L"big", 6);
    OutgoingMail mail;
    mail.sender = SmtpServer::Get().user;
    mail.recipients = {L"4930123456@fax.kestrova.test"};
    mail.subject = L"Fax";
    mail.body = L"Dear Sir,\r\n";
    mail.attachments = {{dir_ + L"\\print\\big.pdf", L"big.pdf"}};
    MailServer server;
    server.way = MailWay::Graph;
    server.apiUrl = ApiUrl(Way::GraphApp, L"draftbusy-stop" + std::to_wstring(GetTickCount64()));
    server.caFile = SmtpServer::Get().dir + L"\\ca.pem";
    SignIn signIn;
    signIn.enabled = true;
    signIn.user = SmtpServer::Get().user;
    OAuthSignIn oauth;
    oauth.tokenUrl = TokenUrl(L"/token");
    oauth.clientId = SmtpServer::Get().oauthClientId;
    oauth.clientSecret = SmtpServer::Get().oauthClientSecret;
    oauth.scope = L"https://graph.microsoft.com/.default";
    signIn.oauth = oauth;

    CancelSignal stop;
    std::atomic<ULONGLONG> stoppedAt{0};
    std::thread stopper([&] {
        // Stop once the draft's send has been refused and its wait begun.
        auto sendAsked = [] {
            for (const std::string& line : EventsStarting("api POST /v1.0/users/")) {
                if (line.find("/send ") != std::string::npos) return true;
            }
            return false;
        };
        for (int i = 0; i < 600 && !sendAsked(); ++i) Sleep(50);
        Sleep(500);
        stoppedAt = GetTickCount64();
        stop.Set();
    });
    SendOutcome outcome = SendMailUnlessStopped(mail, server, signIn, stop);
    const ULONGLONG ended = GetTickCount64();
    stopper.join();
    EXPECT_FALSE(outcome.sent);
    ASSERT_NE(stoppedAt.load(), 0u);
    EXPECT_LT(ended - stoppedAt.load(), 2000u) << "the attempt went on " << ended - stoppedAt.load() << " ms after Stop";
    EXPECT_TRUE(SmtpServer::Get().Mails().empty());
    EXPECT_EQ(Utf8FromWide(outcome.description).find(Utf8FromWide(SmtpServer::Get().oauthClientSecret)), std::string::npos);
}

// Every other answer fails the send with the API's error in its words (masked, one line) and, for
// the refusals offices meet, what to do: the log's exact lines.
TEST_F(ApiSend, RefusalsGiveTheApisWordsAndWhatToDo) {
    BigFile(L"big", 6);
    const std::string graph401 =
        "what to do: Microsoft Graph did not take the access token, which is usually one issued for another service: "
        "oauth_scope must be https://graph.microsoft.com/.default for the app-only sign-in, or "
        "https://graph.microsoft.com/Mail.Send offline_access for a user's sign-in (then sign in again in "
        "KestrovaSettings)";
    const std::string gmail401 =
        "what to do: the Gmail API did not take the access token: oauth_scope must be "
        "https://www.googleapis.com/auth/gmail.send; sign in again in KestrovaSettings";
    struct Case {
        const char* what;
        Way way;
        std::wstring mode;
        Changes changes;
        std::string description;
        std::string advice;  // empty: none
    } cases[] = {
        {"Graph: a token for another audience (the SMTP scope)", Way::GraphApp, L"ok",
         {{L"oauth_scope", L"https://outlook.office365.com/.default"}},
         "Microsoft Graph refused the mail (HTTP 401): InvalidAuthenticationToken: Access token validation failure. "
         "Invalid audience.",
         graph401},
        {"Graph: permission not granted", Way::GraphApp, L"refuse-denied", {},
         "Microsoft Graph refused the mail (HTTP 403): ErrorAccessDenied: Access is denied. Check credentials and try "
         "again.",
         "what to do: the app may not send as this mailbox: grant it Mail.Send (the application permission for the "
         "app-only sign-in, the delegated one for a user's) with an administrator's consent; with RBAC for "
         "Applications, the mailbox in user must be inside the app's management scope"},
        {"Graph: a draft above 4 MB without Mail.ReadWrite", Way::GraphUser, L"refuse-denied", {{L"pdf_name", L"big"}},
         "Microsoft Graph refused the draft of this mail above 4 MB (HTTP 403): ErrorAccessDenied: Access is denied. "
         "Check credentials and try again.",
         "what to do: a mail above 4 MB goes through a draft, which needs the permission Mail.ReadWrite besides "
         "Mail.Send: grant it to the app (as an application permission for the app-only sign-in, delegated for a "
         "user's) with an administrator's consent; with RBAC for Applications the mailbox in user must be in the "
         "app's scope for both"},
        {"Graph: the sender is not the mailbox's", Way::GraphApp, L"refuse-sendas", {},
         "Microsoft Graph refused the mail (HTTP 403): ErrorSendAsDenied: The user account which was used to submit "
         "this request does not have the right to send mail on behalf of the specified sending account.",
         "what to do: the mailbox in user may not send as the address in sender: make sender the mailbox's own "
         "address, or give the mailbox Send As rights for it"},
        {"Graph: no such user", Way::GraphApp, L"refuse-invaliduser", {},
         "Microsoft Graph refused the mail (HTTP 404): ErrorInvalidUser: The requested user 'fax@kestrova.test' is "
         "invalid.",
         "what to do: Microsoft Graph knows no such mailbox in this tenant: put the mailbox's address (its user "
         "principal name) in user"},
        {"Graph: a mailbox outside Exchange Online", Way::GraphApp, L"refuse-notrest", {},
         "Microsoft Graph refused the mail (HTTP 404): MailboxNotEnabledForRESTAPI: The mailbox is either inactive, "
         "soft-deleted, or is hosted on-premise.",
         "what to do: the mailbox is not in Exchange Online (on-premises, inactive, soft-deleted or without an "
         "Exchange Online licence), so Graph cannot send from it: use a mailbox in Exchange Online, or SMTP "
         "(mail_api empty)"},
        {"Graph: too large", Way::GraphApp, L"refuse-toolarge", {},
         "Microsoft Graph refused the mail (HTTP 413): ErrorMessageSizeExceeded: The message exceeds the maximum "
         "supported size.",
         "what to do: the mail (about ..."},
        {"Graph: a status of no table, without an error of its own", Way::GraphApp, L"refuse-teapot", {},
         "Microsoft Graph refused the mail (HTTP 418): it gave no error of its own", ""},
        {"Graph: the token repeated in the refusal", Way::GraphApp, L"echo", {},
         std::string("Microsoft Graph refused the mail (HTTP 401): ") + kWithheldReply, graph401},
        {"Graph: the token repeated in pieces over lines framed as a reply's", Way::GraphApp, L"framed", {},
         std::string("Microsoft Graph refused the mail (HTTP 401): ") + kWithheldReply, graph401},
        {"Gmail: a token for SMTP's scope", Way::Gmail, L"ok", {{L"oauth_scope", L"https://mail.google.com/"}},
         "The Gmail API refused the mail (HTTP 401): UNAUTHENTICATED (authError): Request had invalid authentication "
         "credentials. Expected OAuth 2 access token, login cookie or other valid authentication credential.",
         gmail401},
        {"Gmail: the scope not granted", Way::Gmail, L"refuse-scope", {},
         "The Gmail API refused the mail (HTTP 403): PERMISSION_DENIED (insufficientPermissions): Request had "
         "insufficient authentication scopes.",
         "what to do: the sign-in does not grant the Gmail API's scope: add https://www.googleapis.com/auth/gmail.send "
         "to the app's OAuth consent screen, put it in oauth_scope and sign in again in KestrovaSettings"},
        {"Gmail: an invalid header", Way::Gmail, L"refuse-header", {},
         "The Gmail API refused the mail (HTTP 400): INVALID_ARGUMENT (invalidArgument): Invalid To header",
         "what to do: the Gmail API refused a header of the mail: sender must be the signed-in Gmail account's "
         "address or one of its send-as addresses, and recipient a valid address"},
        {"Gmail: the API not enabled", Way::Gmail, L"refuse-disabled", {},
         "The Gmail API refused the mail (HTTP 403): PERMISSION_DENIED (accessNotConfigured): Gmail API has not been "
         "used in project 4711 before or it is disabled.",
         "what to do: the Gmail API is not enabled in the app's Google Cloud project: enable it under APIs & "
         "Services, then send again"},
        {"Gmail: the token repeated, also in base64", Way::Gmail, L"echo", {},
         std::string("The Gmail API refused the mail (HTTP 401): ") + kWithheldReply, gmail401},
        {"Gmail: 200 without the message's id", Way::Gmail, L"noid", {},
         "The Gmail API answered without the sent message's id (HTTP 200), so whether it sent the mail is unknown.",
         ""},
        {"a way no one knows: never SMTP instead", Way::GraphApp, L"ok", {{L"mail_api", L"smtp"}},
         "The setting mail_api holds \"smtp\", which names no way for the mail (empty: SMTP, graph: Microsoft Graph, "
         "gmail: the Gmail API); the mail was not sent.",
         "what to do: set mail_api to graph or gmail, or leave it empty for SMTP"},
        {"Graph with the password sign-in", Way::GraphApp, L"ok", {{L"oauth_client_id", L""}},
         "Microsoft Graph takes only an OAuth sign-in: set auth to 1 and the oauth_ values (oauth_client_id among "
         "them).",
         ""},
        {"an API address without TLS", Way::Gmail, L"ok",
         {{L"mail_api_url", L"http://localhost:" + SmtpServer::Get().Port(L"api") + L"/ok"}},
         "The mail API's address (mail_api_url) must be an https:// address with a host, and without a user, a "
         "query or blanks.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run run = RunApiJob(c.way, c.mode, c.changes);
        ExpectFailure(run, 0, c.advice.empty() ? nullptr : "");
        std::vector<std::string> lines = {kFailureLine, c.description};
        if (!c.advice.empty()) lines.push_back(c.advice);
        ASSERT_NO_FATAL_FAILURE(ExpectLines(run.Messages(), lines));
        EXPECT_TRUE(SmtpServer::Get().Mails().empty()) << "no mail, by any way";
        EXPECT_TRUE(EventsStarting("starttls").empty()) << "nothing through SMTP";
        ExpectNoSecrets(run);
    }
}

// KestrovaSettings' test mail goes the way the settings choose, through the same layer.
TEST_F(ApiSend, TheSettingsToolsTestMailGoesTheChosenWay) {
    struct Case {
        const char* what;
        Way way;
        const wchar_t* mode;
        const char* listener;  // nullptr: refused
        std::string output;
    } cases[] = {
        {"Graph, app-only", Way::GraphApp, L"ok", "graph", "Sending a test mail to office@kestrova.test...\r\nSent.\r\n"},
        {"the Gmail API", Way::Gmail, L"ok", "gmail", "Sending a test mail to office@kestrova.test...\r\nSent.\r\n"},
        {"Graph, refused", Way::GraphApp, L"refuse-invaliduser", nullptr,
         "Sending a test mail to office@kestrova.test...\r\nNot sent: Microsoft Graph refused the mail (HTTP 404): "
         "ErrorInvalidUser: The requested user 'fax@kestrova.test' is invalid.\r\nwhat to do: Microsoft Graph knows no "
         "such mailbox in this tenant: put the mailbox's address (its user principal name) in user\r\n"},
        // The access token repeated in pieces over lines framed as a reply's: withheld on the console too.
        {"Graph, the token repeated over framed lines", Way::GraphApp, L"framed", nullptr,
         std::string("Sending a test mail to office@kestrova.test...\r\nNot sent: Microsoft Graph refused the mail "
                     "(HTTP 401): ") + kWithheldReply +
             "\r\nwhat to do: Microsoft Graph did not take the access token, which is usually one issued for another "
             "service: oauth_scope must be https://graph.microsoft.com/.default for the app-only sign-in, or "
             "https://graph.microsoft.com/Mail.Send offline_access for a user's sign-in (then sign in again in "
             "KestrovaSettings)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The job's values, stored without sending: the test mail reads the same store.
        CreateSettingsKey();
        SmtpServer::Get().Forget();
        Changes values = {{L"mail_api", c.way == Way::Gmail ? L"gmail" : L"graph"},
                          {L"mail_api_url", ApiUrl(c.way, c.mode)},
                          {L"oauth_token_url", TokenUrl(L"/token")},
                          {L"oauth_client_id", SmtpServer::Get().oauthClientId},
                          {L"oauth_client_secret", SmtpServer::Get().oauthClientSecret},
                          {L"oauth_scope", c.way == Way::Gmail ? L"https://www.googleapis.com/auth/gmail.send"
                                                                : L"https://graph.microsoft.com/.default"}};
        if (c.way == Way::Gmail) values[L"oauth_refresh_token"] = CurrentRefreshToken();
        StoreJob(values);
        ProcessResult result = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
        EXPECT_EQ(result.exitCode, c.listener ? 0u : 1u);
        EXPECT_EQ(result.output, c.output);
        const auto mails = SmtpServer::Get().Mails();
        ASSERT_EQ(mails.size(), c.listener ? 1u : 0u);
        if (c.listener) {
            Received mail{mails[0]};
            EXPECT_EQ(mail["listener"], c.listener);
            EXPECT_EQ(mail["subject"], "Kestrova Fax test mail");
            EXPECT_EQ(mail["to"], "office@kestrova.test");
        }
        EXPECT_FALSE(ShowsSecret(result.output, Utf8FromWide(SmtpServer::Get().oauthClientSecret)));
        EXPECT_EQ(result.output.find("ya29."), std::string::npos);
    }
}

}  // namespace
