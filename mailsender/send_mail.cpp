// The one call the job and the settings tool's test mail send through: the way mail_api names.
#include "mail.h"

#include "api_mail.h"
#include "line_filter.h"
#include "settings_values.h"
#include "smtp_mail.h"
#include "text.h"
#include "transfer.h"

namespace kestrova {

namespace {

SendOutcome SendTheWay(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                            const CancelSignal* stop) {
    // Every request of the send, to the token endpoint as to the mail's server, takes this way out.
    const std::string choice = Utf8FromWide(server.proxy);
    if (std::string problem = ProxyChoiceProblem(choice); !problem.empty()) {
        SendOutcome outcome;
        outcome.description = WideFromUtf8(problem) + L" The mail was not sent.";
        outcome.advice = "what to do: set proxy to direct, to http://host:port of the office's proxy, or leave it "
                         "empty for the system's proxy";
        return outcome;
    }
    ProxySetting proxy{choice, Utf8FromWide(server.proxyUser), Utf8FromWide(server.proxyPassword)};
    TransferSession transfer(proxy, Utf8FromWide(server.caFile), stop);
    Wipe(proxy.password);
    using Way = std::string (*)(const OutgoingMail&, const MailServer&, TransferSession&, AttemptSignIn&, SendOutcome&);
    const auto sendThe = [&](Way way) {
        SendOutcome sent = RunAttempt(signIn, [&](AttemptSignIn& attempt, SendOutcome& outcome) {
            return way(mail, server, transfer, attempt, outcome);
        });
        // The proxy the mail's last request went through.
        sent.proxy = WideFromUtf8(transfer.LastRoute().proxy);
        return sent;
    };
    switch (server.way) {
    case MailWay::Smtp: return sendThe(SendSmtpMail);
    case MailWay::Graph: return sendThe(SendGraphMail);
    case MailWay::Gmail: return sendThe(SendGmailMail);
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
    return SendTheWay(mail, server, signIn, nullptr);
}

SendOutcome SendMailUnlessStopped(const OutgoingMail& mail, const MailServer& server, const SignIn& signIn,
                                  const CancelSignal& stop) {
    return SendTheWay(mail, server, signIn, &stop);
}

}  // namespace kestrova
