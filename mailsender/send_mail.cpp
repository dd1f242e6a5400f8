// The one call the job and the settings tool's test mail send through: the way mail_api names.
#include "mail.h"

#include "line_filter.h"
#include "settings_values.h"

namespace kestrova {

namespace {

SendOutcome SendTheWayNamed(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                            const CancelSignal* stop) {
    switch (MailWaySetting(server.api)) {
    case MailWay::Smtp: return SendSmtpMail(mail, server, signIn);
    case MailWay::Graph: return SendGraphMail(mail, server, signIn, stop);
    case MailWay::Gmail: return SendGmailMail(mail, server, signIn, stop);
    case MailWay::Unknown: break;
    }
    // Never SMTP instead: the office chose another way, perhaps because its SMTP is closed.
    SendOutcome outcome;
    outcome.description = L"The setting mail_api holds \"" + FilterLineText(server.api.substr(0, 40)) +
                          L"\", which names no way for the mail (empty: SMTP, graph: Microsoft Graph, gmail: the "
                          L"Gmail API); the mail was not sent.";
    outcome.advice = "what to do: set mail_api to graph or gmail, or leave it empty for SMTP";
    return outcome;
}

}  // namespace

SendOutcome SendMail(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn) {
    return SendTheWayNamed(mail, server, signIn, nullptr);
}

SendOutcome SendMailUnlessStopped(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                                  const CancelSignal& stop) {
    return SendTheWayNamed(mail, server, signIn, &stop);
}

}  // namespace kestrova
