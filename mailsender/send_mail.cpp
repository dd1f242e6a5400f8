// The one call the job and the settings tool's test mail send through: the way mail_api names.
#include "mail.h"

#include "api_mail.h"
#include "line_filter.h"
#include "settings_values.h"
#include "smtp_mail.h"
#include "text.h"
#include "transfer.h"

#include <vector>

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
    ProxySetting proxy{choice, Utf8FromWide(server.proxyUser), Utf8FromWide(server.proxyPassword),
                       server.proxyWindowsSignIn};
    TransferSession transfer(proxy, Utf8FromWide(server.caFile), stop);
    Wipe(proxy.password);
    // The way is decided before anything else, and before any lock is taken: an automatic
    // configuration that does not answer ends the attempt here, within its limit.
    std::vector<std::string> addresses;
    if (signIn.enabled && signIn.oauth) addresses.push_back(Utf8FromWide(signIn.oauth->tokenUrl));
    if (server.way == MailWay::Smtp && !server.address.empty()) {
        // As the SMTP client names the server; the scheme makes no other decision.
        const std::string host = Utf8FromWide(server.address);
        const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
        const long port = server.port != 0 ? server.port : (server.startTls == 2 ? 465 : 25);
        addresses.push_back("smtp://" + (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
    }
    for (const std::string& address : addresses) {
        const ProxyRoute& way = transfer.DecideNow(address);
        if (way.problem.empty()) continue;
        SendOutcome outcome;
        outcome.description = WideFromUtf8(way.problem) + L" The mail was not sent.";
        outcome.advice = way.advice;
        return outcome;
    }
    const bool systemDecided = ReadProxyWay(choice).kind == ProxyWayKind::System;
    using Way = std::string (*)(const OutgoingMail&, const MailServer&, TransferSession&, AttemptSignIn&, SendOutcome&);
    const auto sendThe = [&](Way way) {
        SendOutcome sent = RunAttempt(signIn, [&](AttemptSignIn& attempt, SendOutcome& outcome) {
            // The proxy's password too: a proxy on the way may repeat it in what it answers.
            attempt.AddSecret(transfer.ProxyPassword());
            return way(mail, server, transfer, attempt, outcome);
        });
        // The proxy the mail's last request went through, and which of the system's ways it was.
        const ProxyRoute& route = transfer.LastRoute();
        sent.proxy = WideFromUtf8(route.proxy);
        if (systemDecided && !route.source.empty() && (!route.proxy.empty() || RunsAsLocalSystem())) {
            sent.proxySource = WideFromUtf8(route.source);
        }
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
