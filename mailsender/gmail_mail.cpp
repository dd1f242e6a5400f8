// The mail through the Gmail API: the MIME as it is (message/rfc822), streamed in one media upload
// of messages.send, for the user who signed in.
#include "api_answer.h"
#include "api_mail.h"
#include "text.h"

namespace kestrova {

namespace {

constexpr const char* kGmail = "The Gmail API";

}  // namespace

std::string SendGmailMail(const OutgoingMail& mail, const MailServer& server, TransferSession& transfer,
                          AttemptSignIn& signIn, SendOutcome& outcome) {
    std::string problem;
    const std::string base = ApiBaseUrl(server, OwnApiUrl(MailWay::Gmail), problem);
    if (!problem.empty()) return problem;
    if (std::string refused = CheckApiSend(signIn, mail, kGmail); !refused.empty()) return refused;
    // Google issues no app-only tokens for a Gmail mailbox: the user signs in, and the mail is theirs.
    if (!signIn.SignsInAsUser()) {
        return "The Gmail API sends only for a user's sign-in (a refresh token in oauth_refresh_token): sign in as "
               "the mailbox in KestrovaSettings.";
    }
    std::vector<OpenAttachment> files = OpenAttachments(mail, outcome.leftOut);
    if (mail.attachmentRequired && files.empty()) return "None of the job's files could be attached, so the mail was not sent.";

    std::vector<OpenAttachment*> all;
    for (OpenAttachment& file : files) all.push_back(&file);
    MimeMessage message(mail, all);
    FailureFacts facts;
    facts.api = "gmail";
    facts.side = FailedSide::Gmail;
    facts.oauth = true;
    facts.mailBytes = message.Size();
    // Refused here rather than after the upload: the whole mail would go up only to be turned away.
    if (message.Size() > kGmailMaxMessageBytes) {
        facts.httpStatus = 413;
        RecordFailure(facts, signIn, outcome);
        return "The mail is " + ReadableSize(message.Size()) + ", larger than the " +
               ReadableSize(kGmailMaxMessageBytes) + " the Gmail API takes; it was not sent.";
    }
    if (std::string refused = signIn.RequestAccessToken(transfer, outcome); !refused.empty()) return refused;

    const ApiBody body{message.Size(), [&message](char* b, size_t n) { return message.Read(b, n); },
                       [&message] { return message.Rewind(); }};
    ApiRequest request;
    request.url = base + "/upload/gmail/v1/users/me/messages/send?uploadType=media";
    request.headers = {"Content-Type: message/rfc822"};
    request.bearer = signIn.AccessToken();
    request.body = &body;
    ApiSession session(transfer, kGmail);
    session.BindTokenTo(base);
    const ApiAnswer answer = session.Send(request);
    if (answer.answered && answer.status == 200) {
        if (!ReadTextField(answer.body, "id").empty()) return {};
        return "The Gmail API answered without the sent message's id (HTTP 200), so whether it sent the mail is "
               "unknown.";
    }
    const std::string readFailure = message.FailedFile()
                                        ? FileReadFailure(message.FailedFile()->path, message.FailedError())
                                        : "The mail could not be read again for another try.";
    problem = ApiProblem(signIn, kGmail, "the mail", answer, readFailure, facts);
    RecordFailure(facts, signIn, outcome);
    return problem;
}

}  // namespace kestrova
